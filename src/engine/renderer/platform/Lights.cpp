/*
 * Readies a model entity for drawing: makes it current, takes over the model's bounds, culls that
 * box, and sets up lighting only when the result is not CULL_OUT.
 */
#include "renderer/backend/backend.h"
#include "renderer/platform/View.h"
#include "renderer/platform/Vars.h"
#include "renderer/world/world.h"

using namespace Renderer;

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
