// The flares a frame's views passed: each flare surface the back end meets
// is recorded once per scene and portal level with where it lands in the
// window, how deep, and how bright it is seen from there. The records come
// from a fixed pool; a full pool records no more.

#include <array>
#include <cmath>

#include "renderer/backend/backend.h"
#include "renderer/backend/Batch.h"
#include "renderer/gl/Vars.h"
#include "renderer/world/world.h"
#include "renderer/world/WorldTypes.h"

namespace {

struct FlarePool {
    std::array<FlareRecord, MAX_FLARES> records;
    FlareRecord* free = nullptr;
    FlareRecord* active = nullptr;
};

FlarePool& Pool() {
    // The back end's, like the tessellator it is filled from.
    static FlarePool pool;
    return pool;
}

float Ignore() {
    return Renderer::r_ignore.Float();
}

}  // namespace

void R_ClearFlares() {
    FlarePool& p = Pool();
    p.active = nullptr;
    p.free = nullptr;
    for (int i = MAX_FLARES - 1; i >= 0; i--) {
        p.records[i] = FlareRecord{};
        p.records[i].next = p.free;
        p.free = &p.records[i];
    }
}

const FlareRecord* R_ActiveFlares() {
    return Pool().active;
}

void Tess_SurfaceFlare(Tessellator& tess, const WorldFlare& flare) {
    if (tess.vbo && tess.ibo) {
        Tess_UseBuffers(tess, tess.vbo, tess.ibo);
    }
    BackEndState& s = RB_State();
    const ViewParams& view = s.viewParms;
    Vec3 point = flare.origin + flare.normal * 2.0f;
    Vec3 dir = point - view.orientation.origin;
    VectorNormalize(dir);
    point = point + dir * Ignore();
    if (DotProduct(flare.normal, dir) > 0.0f) {
        return;
    }
    R_Statistics().c_flareAdds++;
    Vec4 eye, clip;
    MatrixTransform4(s.orientation.modelViewMatrix, Vec4{point.x, point.y, point.z, 1.0f}, eye);
    MatrixTransform4(view.projectionMatrix, eye, clip);
    for (float c : {clip.x, clip.y, clip.z}) {
        if (c >= clip.w || c <= -clip.w) {
            return;
        }
    }
    float x = (clip.x / clip.w * 0.5f + 0.5f) * static_cast<float>(view.viewportWidth);
    float y = (clip.y / clip.w * 0.5f + 0.5f) * static_cast<float>(view.viewportHeight);
    if (x < 0.0f || y < 0.0f || x >= static_cast<float>(view.viewportWidth) ||
        y >= static_cast<float>(view.viewportHeight)) {
        return;
    }
    FlarePool& p = Pool();
    FlareRecord* f = p.active;
    while (f && !(f->surface == &flare && f->sceneNum == view.frameSceneNum &&
                  f->portalLevel == view.portalLevel)) {
        f = f->next;
    }
    if (!f) {
        if (!p.free) {
            return;
        }
        f = p.free;
        p.free = f->next;
        f->surface = &flare;
        f->sceneNum = view.frameSceneNum;
        f->portalLevel = view.portalLevel;
        f->addedFrame = -1;
        f->next = p.active;
        p.active = f;
    }
    if (f->addedFrame != view.frameCount - 1) {
        f->visible = false;
        f->fadeStart = s.refdef.time - 2000;
    }
    f->addedFrame = view.frameCount;
    f->fogNum = RB_Batch().fogNum;
    // Nearer than 512 units a flare is at half strength, fading out
    // between 512 and 1024.
    float z = eye.z;
    float strength = z >= -512.0f   ? 0.5f
                     : z < -1024.0f ? 0.0f
                                    : (1.0f - (-(z + 512.0f)) * 0.001953125f) * 0.5f;
    Vec3 toEye = view.orientation.origin - point;
    VectorNormalize(toEye);
    f->color = flare.color * (strength + 0.5f * DotProduct(toEye, flare.normal));
    f->windowX = view.viewportX + static_cast<int>(x);
    f->windowY = view.viewportY + static_cast<int>(y);
    f->eyeZ = z;
}
