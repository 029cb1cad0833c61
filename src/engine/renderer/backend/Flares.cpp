// The flares a frame's views passed: each flare surface the back end meets
// is recorded once per scene and portal level with where it lands in the
// window, how deep, and how bright it is seen from there. The records come
// from a fixed pool; a full pool records no more. Once the view's surfaces
// are drawn, each flare of the view is tested against the depth there and
// drawn over the view as a square of its shader, fading in while it is in
// sight and out while it is hidden.

#include <algorithm>
#include <array>
#include <cmath>

#include "renderer/backend/backend.h"
#include "renderer/backend/Batch.h"
#include "renderer/backend/ScreenSpaceDraw.h"
#include "renderer/backend/StageRenderers.h"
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

// A flare comes into sight or goes out of it over this long.
constexpr int kFadeMilliseconds = 150;
// A flare sits on the surface that casts it: a little way behind the depth
// drawn there it is still in sight.
constexpr float kDepthSlack = 24.0f;
// The square's size as a share of a 640 pixel wide view, for a flare shader
// that gives none ("deformVertexes flare").
constexpr float kDefaultFlareSize = 40.0f;

float Intensity(const FlareRecord& f, int now) {
    float t = static_cast<float>(now - f.fadeStart) / static_cast<float>(kFadeMilliseconds);
    t = std::clamp(t, 0.0f, 1.0f);
    return f.visible ? t : 1.0f - t;
}

bool OfThisView(const FlareRecord& f, const ViewParams& view) {
    return f.sceneNum == view.frameSceneNum && f.portalLevel == view.portalLevel && f.addedFrame == view.frameCount;
}

// Flares not seen in this frame or the one before go back to the pool: a
// flare that shows again starts faded out anyway.
void ReleaseStale(int frameCount) {
    FlarePool& p = Pool();
    FlareRecord** link = &p.active;
    while (FlareRecord* f = *link) {
        if (f->addedFrame < frameCount - 1) {
            *link = f->next;
            f->next = p.free;
            p.free = f;
        } else {
            link = &f->next;
        }
    }
}

// The eye-space depth of what the view drew at the flare's pixel.
float DrawnEyeDepth(const FlareRecord& f, const ViewParams& view) {
    float depth = 1.0f;
    glReadPixels(f.windowX, f.windowY, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    const Matrix4& p = view.projectionMatrix;
    float ndc = 2.0f * depth - 1.0f;
    float d = ndc * p.m[11] - p.m[10];
    return d != 0.0f ? p.m[14] / d : -1.0e30f;
}

void TestFlare(FlareRecord& f, const ViewParams& view, int now) {
    R_Statistics().c_flareTests++;
    bool visible = -f.eyeZ - -DrawnEyeDepth(f, view) < kDepthSlack;
    if (visible != f.visible) {
        // The fade turns round from where it stands.
        float intensity = Intensity(f, now);
        f.visible = visible;
        float done = visible ? intensity : 1.0f - intensity;
        f.fadeStart = now - static_cast<int>(done * kFadeMilliseconds);
    }
}

float FlareSize(const shader_t& shader) {
    for (int i = 0; i < shader.numDeforms && i < MAX_SHADER_DEFORMS; i++) {
        if (shader.deforms[i].flareSize > 0.0f) {
            return shader.deforms[i].flareSize;
        }
    }
    return kDefaultFlareSize;
}

void DrawFlare(const FlareRecord& f, const ViewParams& view, float intensity) {
    float color[4];
    for (int i = 0; i < 3; i++) {
        color[i] = std::clamp(f.color[i] * intensity, 0.0f, 1.0f);
    }
    color[3] = 1.0f;
    // A flare of no colour adds no light.
    if (color[0] <= 0.0f && color[1] <= 0.0f && color[2] <= 0.0f) {
        return;
    }
    R_Statistics().c_flareRenders++;
    float size = static_cast<float>(view.viewportWidth) * (FlareSize(*f.shader) / 640.0f + 8.0f / -f.eyeZ);
    float half = size * 0.5f;
    Tess_Begin(&Tess_StageIteratorColor, f.shader, nullptr, false, -1, 0, false);
    Tessellator& t = RB_Tess();
    Vec3 centre{static_cast<float>(f.windowX), static_cast<float>(f.windowY), 0.0f};
    Tess_AddQuadStampExt(t, centre, Vec3{-half, 0.0f, 0.0f}, Vec3{0.0f, half, 0.0f}, color, Vec3{0.0f, 0.0f, -1.0f});
    Tess_End();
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
    // The depth pre-pass draws the flare's depth companion: the colour
    // pass records it.
    const shader_t* batchShader = RB_Batch().surfaceShader;
    if (!batchShader || batchShader->sort <= static_cast<float>(SS_DEPTH)) {
        return;
    }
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
    // Unseen in the frame before, it starts faded out; met again in the
    // same frame, it keeps its state.
    if (f->addedFrame != view.frameCount - 1 && f->addedFrame != view.frameCount) {
        f->visible = false;
        f->fadeStart = s.refdef.time - 2000;
    }
    f->addedFrame = view.frameCount;
    f->fogNum = RB_Batch().fogNum;
    f->shader = RB_Batch().surfaceShader;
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

void RB_RenderFlares() {
    BackEndState& s = RB_State();
    const ViewParams& view = s.viewParms;
    ReleaseStale(view.frameCount);
    std::array<FlareRecord*, MAX_FLARES> flares;
    size_t count = 0;
    for (FlareRecord* f = Pool().active; f; f = f->next) {
        if (OfThisView(*f, view) && f->shader && !f->shader->isSky && !f->shader->isPortal) {
            flares[count++] = f;
        }
    }
    if (count == 0) {
        return;
    }
    RB_PassTrace("--- RB_RenderFlares ---\n");
    Tess_End();
    const int now = s.refdef.time;
    for (size_t i = 0; i < count; i++) {
        TestFlare(*flares[i], view, now);
    }
    // The squares are drawn in window pixels over the view, in front of
    // everything: the depth test has been done.
    GL_PushMatrix();
    GL_LoadProjectionMatrix(RB_PassOrtho(static_cast<float>(view.viewportX), static_cast<float>(view.viewportY),
                                         static_cast<float>(view.viewportWidth),
                                         static_cast<float>(view.viewportHeight)));
    Matrix4 identity;
    MatrixIdentity(identity);
    GL_LoadModelViewMatrix(identity);
    s.orientation = orientationr_t{};
    s.orientation.transformMatrix = identity;
    s.orientation.modelViewMatrix = identity;
    s.currentEntity = RB_WorldEntity();
    glDepthRange(0, 0);
    for (size_t i = 0; i < count; i++) {
        float intensity = Intensity(*flares[i], now);
        if (intensity > 0.0f) {
            DrawFlare(*flares[i], view, intensity);
        }
    }
    glDepthRange(0, 1);
    GL_PopMatrix();
    s.orientation = view.world;
    GL_LoadModelViewMatrix(view.world.modelViewMatrix);
    RB_PASS_CHECK_ERRORS();
}
