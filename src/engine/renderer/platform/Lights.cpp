#include "renderer/backend/backend.h"
#include "renderer/platform/View.h"
#include "renderer/platform/Vars.h"
#include "renderer/world/world.h"

using namespace Renderer;

// Each scene light's world bounds; a light wholly outside the view is
// counted and skipped. Interactions come from the world and model code.
void R_SetupLightInteractions(ViewParams& view) {
    trRefdef_t& rd = R_CurrentRefdef();
    RendererStatistics& stats = R_Statistics();
    for (int i = 0; i < rd.numLights; i++) {
        trRefLight_t& light = rd.lights[i];
        Vec3 r{light.l.radius, light.l.radius, light.l.radius};
        light.worldBounds[0] = light.l.origin - r;
        light.worldBounds[1] = light.l.origin + r;
        stats.c_lights++;
        if (R_CullBox(view.frustum, 5, light.worldBounds) == CULL_OUT) {
            stats.c_box_cull_light_out++;
            continue;
        }
    }
}

void R_AddModelSurfaces(trRefEntity_t* entity, const model_t* model) {
    entity->localBounds[0] = model->bounds[0];
    entity->localBounds[1] = model->bounds[1];
    R_SetCurrentEntity(entity);
    entity->cull = R_CullLocalBox(entity->localBounds);
    if (entity->cull == CULL_OUT) {
        return;
    }
    R_SetupEntityLighting(R_CurrentRefdef(), entity, nullptr);
}
