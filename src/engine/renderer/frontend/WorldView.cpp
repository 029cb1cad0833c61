// The loaded world in the view being built: the world's visibility walk fed
// with the current view, its surfaces appended to the view's draw list, and
// the world's surfaces a light reaches recorded as interactions.

#include "renderer/frontend/View.h"
#include "renderer/gl/Vars.h"
#include "renderer/world/world.h"
#include "renderer/world/WorldVisibility.h"

using namespace Renderer;

namespace {

VisibilitySettings VisibilityFromVariables() {
    static bool lastShowCluster = false;
    VisibilitySettings settings;
    settings.drawWorld = r_drawworld.Int() != 0;
    settings.lockPvs = r_lockpvs.Int() != 0;
    settings.noVis = r_novis.Int() != 0;
    settings.showCluster = r_showCluster.Get();
    settings.showClusterModified = settings.showCluster != lastShowCluster;
    lastShowCluster = settings.showCluster;
    settings.noCull = r_nocull.Int() != 0;
    settings.noCurves = r_nocurves.Int() != 0;
    settings.facePlaneCull = r_facePlaneCull.Int() != 0;
    return settings;
}

void AppendWorldSurface(SurfaceRecord* data, const WorldShader* shader, int lightmapIndex, int fogNumber) {
    R_AppendDrawSurface(R_SurfaceTypeOf(data), R_WorldShaderMaterial(shader), lightmapIndex, fogNumber, true);
}

// The walk's surfaces go into the view's draw list; its boxes are tested
// by `cull` (world or entity space).
WorldWalkOutput ViewOutput(int (*cull)(const Vec3 bounds[2])) {
    WorldWalkOutput output;
    output.append = AppendWorldSurface;
    output.cullBox = [cull](const Vec3& mins, const Vec3& maxs) {
        const Vec3 bounds[2] = {mins, maxs};
        return cull(bounds);
    };
    return output;
}

}  // namespace

void R_UpdateVisibleLeaves() {
    if (!R_World()) {
        return;
    }
    const ViewParams& v = R_CurrentView();
    trRefdef_t& rd = R_CurrentRefdef();
    ViewForWorld view;
    view.origin = v.orientation.origin;
    view.visibilityPoint = v.pvsOrigin;
    for (int i = 0; i < 5; i++) {
        view.frustum[i] = v.frustum[i];
    }
    view.flags = rd.rdflags;
    view.areaMask = rd.areamask;
    view.areaMaskBytes = sizeof(rd.areamask);
    view.areaMaskModified = rd.areamaskModified;
    WorldWalkOutput output = ViewOutput(R_CullWorldBox);
    VisibilitySettings settings = VisibilityFromVariables();
    // The material system draws the main view's static surfaces only; portal
    // and mirror views walk them all.
    settings.leaveMaterialSurfaces = v.portalLevel == 0;
    Vec3 visMins, visMaxs;
    if (!R_WalkVisibleWorld(view, settings, output, visMins, visMaxs)) {
        return;
    }
    ViewParams& writable = R_CurrentView();
    writable.visBounds[0] = visMins;
    writable.visBounds[1] = visMaxs;
}

void R_AddBrushSurface(void* surface, int fogNum, int planeBits) {
    if (!surface) {
        return;
    }
    const ViewParams& v = R_CurrentView();
    ViewForWorld view;
    view.origin = v.orientation.viewOrigin;
    // A moved model's faces keep their planes in the model's own space: the
    // eye is carried there to cull them.
    if (const trRefEntity_t* entity = R_CurrentEntity(); entity && entity->e.reType == RT_MODEL) {
        orientationr_t local;
        R_RotateForEntity(entity, v, local);
        view.origin = local.viewOrigin;
    }
    WorldWalkOutput output = ViewOutput(R_CullLocalBox);
    R_WalkBrushSurface(surface, fogNum, planeBits, view, VisibilityFromVariables(), output);
}

void R_AddSubmodelSurfaces(const WorldSubmodel& submodel, int fogNum) {
    R_ForEachSubmodelWorldSurface(submodel, [fogNum](void* surface) { R_AddBrushSurface(surface, fogNum, 0x1F); });
}

void R_AddLightInteractionsRecursive(mnode_t* node, trRefLight_t* light, int planeBits, int interactionType) {
    // Only the whole world is walked: the walk starts at the root.
    if (node || !light || !R_World()) {
        return;
    }
    const ViewParams& v = R_CurrentView();
    ViewForWorld view;
    view.origin = v.orientation.origin;
    for (int i = 0; i < 5; i++) {
        view.frustum[i] = v.frustum[i];
    }
    LightForWorld target;
    target.mins = light->worldBounds[0];
    target.maxs = light->worldBounds[1];
    target.directional = light->l.rlType == RL_DIRECTIONAL;
    target.origin = light->l.origin;
    target.direction = light->direction;
    LightWalkSettings settings;
    settings.noCull = r_nocull.Int() != 0;
    settings.noCurves = r_nocurves.Int() != 0;
    settings.facePlaneCull = r_facePlaneCull.Int() != 0;
    settings.noLightFrustums = r_noLightFrustums.Int() != 0;
    settings.cullShadowPyramidFaces = r_cullShadowPyramidFaces.Int() != 0;
    LightWalkOutput output;
    output.add = [light](SurfaceRecord* data, const WorldShader* shader, int sides, int bits) {
        R_AddLightInteraction(light, R_SurfaceTypeOf(data), R_WorldShaderMaterial(shader), sides, bits);
    };
    output.cullLightBox = [light](const Vec3& mins, const Vec3& maxs) {
        const Vec3 bounds[2] = {mins, maxs};
        return R_CullLightBox(light, bounds);
    };
    output.cubeSideBits = [light](const Vec3& mins, const Vec3& maxs) {
        const Vec3 bounds[2] = {mins, maxs};
        return R_InteractionCubeSideBits(light, bounds);
    };
    R_WalkLightInteractions(target, view, settings, planeBits, interactionType, output);
}
