/*
 * Renders each light's shadow maps and then its lighting, one light group at a time. For each pass
 * of a light, the map is bound and cleared with the light's matrices set, the casters are drawn,
 * and some maps are blurred; after the last pass the lit surfaces are drawn. Shadow and lighting
 * draws share one batching walk over the view's interaction array, where a light's entries lie
 * next to each other. Matrices are stored in the light and overwritten by each pass, so a
 * directional light's combined matrix is saved before the next pass begins.
 */
#include <algorithm>
#include <cmath>

#include "renderer/backend/LightsShared.h"
#include "renderer/backend/ScreenSpaceDraw.h"
#include "renderer/frontend/View.h"
#include "renderer/gl/Vars.h"
#include "renderer/programs/Catalogue.h"
#include "renderer/programs/GLSLCaps.h"
#include "renderer/programs/ProgramServices.h"
#include "renderer/resources/resources.h"

using namespace Renderer;
using namespace LightPasses;

namespace {

Vec3 Cross(const Vec3& a, const Vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

float Dot(const Vec3& a, const Vec3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

Vec3 Normalized(Vec3 v) {
    // A zero or NaN vector falls back to the x axis rather than dividing by zero.
    float l = std::sqrt(Dot(v, v));
    return l > 0.0f ? Vec3{v.x / l, v.y / l, v.z / l} : Vec3{1, 0, 0};
}

// The split whose map is being set up: the caster bounds test its frustum.
int& CurrentSplit() {
    static int split = 0;
    return split;
}

int SplitCount() {
    return std::clamp(IntOf(Vars().r_parallelShadowSplits), 0, MAX_SHADOWMAP_SPLITS);
}

// An omni light takes one pass per cube face. A directional light takes one more pass than the
// split setting: a setting of 3 gives passes 0 to 3, and 0 gives a single pass.
int PassCount(const trRefLight_t& light) {
    switch (light.l.rlType) {
        case RL_OMNI:
            return 6;
        case RL_PROJ:
            return 1;
        default:
            return std::max(1, SplitCount() + 1);
    }
}

int Level(const trRefLight_t& light) {
    // Keeps the level inside the map arrays. A negative level means no shadow and is filtered out
    // by the main loop, not here.
    return std::clamp(light.shadowLOD, 0, 4);
}

// The light's view: forward against its direction, from the view origin.
void DirectionalAxes(const trRefLight_t& light, Vec3 axes[3]) {
    Vec3 forward = Normalized({-light.direction.x, -light.direction.y, -light.direction.z});
    // The helper must not be nearly parallel to forward, or the cross product shrinks towards
    // zero. For a light direction of (0, 0, 1), forward is (0, 0, -1), so the x axis is used; side
    // becomes (0, 1, 0) and up (1, 0, 0).
    Vec3 helper = std::fabs(forward.z) < 0.9f ? Vec3{0, 0, 1} : Vec3{1, 0, 0};
    Vec3 side = Normalized(Cross(helper, forward));
    Vec3 up = Normalized(Cross(forward, side));
    axes[0] = forward;
    axes[1] = side;
    axes[2] = up;
}

Matrix4 ViewFromAxes(const Vec3 axes[3], const Vec3& origin) {
    Matrix4 transform;
    // The axes and origin place the light in the world; the inverse brings world points into its
    // space, and the flip matrix then reorders the axes for GL.
    MatrixFromVectors(transform, axes[0], axes[1], axes[2], origin);
    Matrix4 inverse;
    MatrixAffineInverse(transform, inverse);
    Matrix4 view;
    MatrixMultiply(R_FlipMatrix(), inverse, view);
    return view;
}

// The point on three planes; false when they do not meet in one point.
bool Intersect(const Plane& a, const Plane& b, const Plane& c, Vec3& out) {
    Vec3 bc = Cross(b.normal, c.normal);
    // Cramer's rule: the determinant nears zero when two planes are parallel or all three share a
    // direction. Planes x = 2, y = 3 and z = 4 give a determinant of 1 and the point (2, 3, 4).
    float det = Dot(a.normal, bc);
    if (std::fabs(det) < 1e-6f) {
        return false;
    }
    Vec3 ca = Cross(c.normal, a.normal), ab = Cross(a.normal, b.normal);
    for (int i = 0; i < 3; i++) {
        out[i] = (a.dist * bc[i] + b.dist * ca[i] + c.dist * ab[i]) / det;
    }
    return true;
}

void ExtendBounds(Vec3 bounds[2], const Vec3& p) {
    for (int i = 0; i < 3; i++) {
        bounds[0][i] = std::min(bounds[0][i], p[i]);
        bounds[1][i] = std::max(bounds[1][i], p[i]);
    }
}

// Starts inside out, so the first point added sets both ends. If no point is added the box stays
// inverted, and callers must not use it as a range.
void ClearBounds(Vec3 bounds[2]) {
    bounds[0] = {99999.0f, 99999.0f, 99999.0f};
    bounds[1] = {-99999.0f, -99999.0f, -99999.0f};
}

// An orthographic projection of the light-space box onto the unit cube.
Matrix4 OrthoOver(const Vec3 bounds[2]) {
    Matrix4 m;
    // A flat box gets a small thickness on each axis, which keeps the projection from dividing by
    // zero.
    float dx = std::max(bounds[1].x - bounds[0].x, 1e-3f), dy = std::max(bounds[1].y - bounds[0].y, 1e-3f);
    float dz = std::max(bounds[1].z - bounds[0].z, 1e-3f);
    // The view looks down negative z, so depths are negated: a box from z -300 to -100 gives near
    // 100 and far 300.
    MatrixOrthoProjection(m, bounds[0].x, bounds[0].x + dx, bounds[0].y, bounds[0].y + dy, -bounds[0].z - dz,
                          -bounds[0].z);
    return m;
}

void TraceBounds(const char* format, const Vec3 b[2]) {
    if (RB_PassTracing()) {
        GL_LogTraceComment(va(format, b[0].x, b[0].y, b[0].z, b[1].x, b[1].y, b[1].z));
    }
}

void SetupDirectional(trRefLight_t* light, int split) {
    const ViewParams& view = RB_State().viewParms;
    Vec3 axes[3];
    DirectionalAxes(*light, axes);
    light->viewMatrix = ViewFromAxes(axes, view.orientation.origin);
    int splits = SplitCount();
    if (splits > 0) {
        // Must precede the RB_ShadowCasterBounds calls below, which test against this split's
        // planes.
        CurrentSplit() = std::clamp(split, 0, MAX_SHADOWMAP_SPLITS);
        const Plane* planes = view.splitFrustum[CurrentSplit()];
        // Corners: the sides pairwise with the near (4) and far (5) planes.
        const int sides[4][2] = {{0, 2}, {0, 3}, {1, 3}, {1, 2}};
        Vec3 corners[8];
        for (int c = 0; c < 8; c++) {
            if (!Intersect(planes[sides[c & 3][0]], planes[sides[c & 3][1]], planes[c < 4 ? 4 : 5],
                           corners[c])) {
                // Planes that do not meet in a point give the view origin, which keeps the bounds
                // finite.
                corners[c] = view.orientation.origin;
            }
        }
        if (RB_PassTracing()) {
            GL_LogTraceComment(
                va("split frustum %i: near = %5.3f, far = %5.3f\n", split, planes[4].dist, planes[5].dist));
            GL_LogTraceComment("pyramid nearCorners\n");
            for (int c = 0; c < 8; c++) {
                if (c == 4) {
                    GL_LogTraceComment("pyramid farCorners\n");
                }
                GL_LogTraceComment(va("(%5.3f, %5.3f, %5.3f)\n", corners[c].x, corners[c].y, corners[c].z));
            }
        }
        Vec3 splitBounds[2];
        ClearBounds(splitBounds);
        for (const Vec3& c : corners) {
            Vec3 p;
            MatrixTransformPoint(light->viewMatrix, c, p);
            ExtendBounds(splitBounds, p);
        }
        Matrix4 base = OrthoOver(splitBounds);
        Matrix4 viewProjection;
        MatrixMultiply(base, light->viewMatrix, viewProjection);
        Vec3 casterBounds[2], receiverBounds[2];
        int count = view.numInteractions;
        const interaction_t* first = light->firstInteraction;
        if (first && view.interactions) {
            // Counts from the light's first interaction to the end of the array, so the bounds
            // loop cannot run past it; that loop stops by itself at the next light.
            count = static_cast<int>(view.interactions + view.numInteractions - first);
        }
        int casters = RB_ShadowCasterBounds(viewProjection, first, count, casterBounds, true);
        RB_ShadowCasterBounds(viewProjection, first, count, receiverBounds, false);
        Vec3 clipSplit[2] = {{-1, -1, -1}, {1, 1, 1}};
        if (RB_PassTracing()) {
            GL_LogTraceComment(va("shadow casters = %i\n", casters));
        }
        TraceBounds("split frustum light space clip bounds (%5.3f, %5.3f, %5.3f) (%5.3f, %5.3f, %5.3f)\n",
                    clipSplit);
        TraceBounds("shadow caster light space clip bounds (%5.3f, %5.3f, %5.3f) (%5.3f, %5.3f, %5.3f)\n",
                    casterBounds);
        TraceBounds("light receiver light space clip bounds (%5.3f, %5.3f, %5.3f) (%5.3f, %5.3f, %5.3f)\n",
                    receiverBounds);
        // Without casters the crop stays the whole clip cube and the split is used uncropped.
        Vec3 crop[2] = {clipSplit[0], clipSplit[1]};
        if (casters > 0) {
            // Sideways the crop never grows beyond the split, but depth keeps the casters' full
            // range, because a caster between the light and the split still shadows it.
            crop[0] = {std::max(casterBounds[0].x, -1.0f), std::max(casterBounds[0].y, -1.0f),
                       casterBounds[0].z};
            crop[1] = {std::min(casterBounds[1].x, 1.0f), std::min(casterBounds[1].y, 1.0f),
                       casterBounds[1].z};
        }
        // Spreads the cropped area over the whole map for more texels per unit. An x range of -0.5
        // to 0.25 gives scale 2.667 and offset 0.333, which maps it to -1..1. Depth is mapped to
        // 0..1. The small minimum guards against an empty range.
        float sx = 2.0f / std::max(crop[1].x - crop[0].x, 1e-6f),
              sy = 2.0f / std::max(crop[1].y - crop[0].y, 1e-6f);
        float sz = 1.0f / std::max(crop[1].z - crop[0].z, 1e-6f);
        Matrix4 cropMatrix = Bias(sx, sy, sz, -(crop[1].x + crop[0].x) * 0.5f * sx,
                                  -(crop[1].y + crop[0].y) * 0.5f * sy, -crop[0].z * sz);
        MatrixMultiply(cropMatrix, base, light->projectionMatrix);
    } else {
        // With no splits, one map covers the light's world bounds: all eight corners are taken
        // into light space and boxed there.
        Vec3 bounds[2];
        ClearBounds(bounds);
        for (int c = 0; c < 8; c++) {
            Vec3 corner{light->worldBounds[c & 1].x, light->worldBounds[(c >> 1) & 1].y,
                        light->worldBounds[(c >> 2) & 1].z};
            Vec3 p;
            MatrixTransformPoint(light->viewMatrix, corner, p);
            ExtendBounds(bounds, p);
        }
        light->projectionMatrix = OrthoOver(bounds);
    }
    LoadProjection(light->projectionMatrix);
}

// The first three entries of each cube face are the angles handed to MatrixFromAngles; the fourth
// is the field of view for both axes, whose sign alternates between opposite faces.
const float faceAngles[6][4] = {{0, 0, 90, 90},   {0, 180, 90, -90}, {0, 90, 0, 90},
                                {0, -90, 0, -90}, {-90, 90, 0, 90},  {90, 90, 0, -90}};

// Walks the interactions of one light from `first` in batches: an
// interaction for which `skip` holds is passed over; one that `joins` the
// batch begun by `head` is added to it; any other ends the open batch and
// begins a new one through the hooks, after `enter` (given the previous
// head, null for the first) has set up its entity.
template <typename Skip, typename Joins, typename Enter>
void WalkLightInteractions(trRefLight_t* light, interaction_t* first, LightBatchIterator iterator,
                           bool skipTangents, const char* kind, Skip skip, Joins joins, Enter enter) {
    LightBatchHooks& hooks = RB_LightBatchHooks();
    const ViewParams& view = RB_State().viewParms;
    interaction_t* end = view.interactions + view.numInteractions;
    const interaction_t* head = nullptr;
    bool open = false;
    int index = 0;
    // Ends at the first interaction of another light, which relies on a light's interactions being
    // contiguous. The index counts skipped ones too, so trace numbers match positions in the
    // array.
    for (interaction_t* ia = first; ia < end && ia->light == light; ia++, index++) {
        if (skip(*ia)) {
            continue;
        }
        // Compared with the head of the batch, not with the interaction just before; a skipped one
        // in between does not break the batch.
        if (head && joins(*head, *ia)) {
            if (RB_PassTracing()) {
                GL_LogTraceComment(va("----- Batching %s Interaction: %i -----\n", kind, index));
            }
        } else {
            // The open batch ends before `enter` changes the entity and its matrices, so it is
            // finished under the state it was collected with.
            if (open && hooks.end) {
                hooks.end();
            }
            if (RB_PassTracing()) {
                GL_LogTraceComment(va("----- Beginning %s Interaction: %i -----\n", kind, index));
            }
            if (hooks.begin) {
                hooks.begin(iterator, ia->shader, light->shader, skipTangents);
                open = true;
            }
            enter(*ia, head);
            head = ia;
        }
        if (hooks.tessellate && ia->surface) {
            hooks.tessellate(ia->surface);
        }
    }
    if (RB_PassTracing()) {
        GL_LogTraceComment(va("----- Last Interaction: %i -----\n", index));
    }
    // The last batch has no successor to end it.
    if (open && hooks.end) {
        hooks.end();
    }
}

// Draws the light's shadow casters of one pass (or its clip map casters).
void DrawShadowCasters(trRefLight_t* light, int pass, int required) {
    const ViewParams& view = RB_State().viewParms;
    interaction_t* first = light->firstInteraction;
    if (!first || !view.interactions) {
        return;
    }
    auto skip = [&](const interaction_t& ia) {
        const trRefEntity_t* e = ia.entity;
        if ((e && (e->e.renderfx & (RF_DEPTHHACK | RF_NOSHADOW))) || !ia.shader || ia.shader->isSky ||
            ia.shader->sort > 4.0f || !RB_ShaderCastsShadows(ia.shader) || !(ia.type & required)) {
            return true;
        }
        // Each bit stands for one cube face: pass 2 tests mask 4. An interaction is left out of
        // the faces its bits do not name.
        return light->l.rlType == RL_OMNI && !(ia.cubeSideBits & (1u << pass));
    };
    auto joins = [](const interaction_t& head, const interaction_t& ia) {
        // Without an alpha test the material does not decide which texels are covered, so opaque
        // surfaces of different shaders can share a batch. Alpha-tested ones need their own
        // shader. The entity must match because its matrix holds for the whole batch.
        return ia.entity == head.entity &&
               (ia.shader == head.shader ||
                (!RB_ShaderUsesAlphaTest(ia.shader) && !RB_ShaderUsesAlphaTest(head.shader)));
    };
    auto enter = [&](const interaction_t& ia, const interaction_t* previous) {
        const trRefEntity_t* e = ia.entity;
        // Matrices are rebuilt only when the entity changes; a null `previous` forces the first
        // setup even for the world, whose entity is null.
        if (previous && e == previous->entity) {
            return;
        }
        BackEndState& state = RB_State();
        state.currentEntity = e;
        Matrix4 model = ModelMatrix(e);
        MatrixMultiply(light->viewMatrix, model, state.orientation.modelViewMatrix);
        state.orientation.transformMatrix = model;
        LoadModelView(state.orientation.modelViewMatrix);
        RB_SetupLightForEntity(light, e);
        // Read after RB_SetupLightForEntity, which runs for this entity first.
        state.orientation.viewOrigin = light->transformed;
    };
    WalkLightInteractions(light, first, LightBatchIterator::SHADOW_FILL, true, "Shadow", skip, joins, enter);
}

// Lets the main loop leave out the clip map's setup, clear and draw when the light has no such
// caster.
bool AnyClipCaster(const trRefLight_t* light) {
    const ViewParams& view = RB_State().viewParms;
    if (!light->firstInteraction || !view.interactions) {
        return false;
    }
    const interaction_t* end = view.interactions + view.numInteractions;
    for (const interaction_t* ia = light->firstInteraction; ia < end && ia->light == light; ia++) {
        if (ia->type & IA_SHADOWCLIP) {
            return true;
        }
    }
    return false;
}

// Softens the map just drawn: blurred across into the level's spare image
// of the same size, then down back into the map.
void BlurShadowMap(const trRefLight_t& light, int pass) {
    const FrameBuffers& fbs = R_FrameBuffers();
    const BuiltinImages& images = R_BuiltinImages();
    FBO_t* fbo;
    image_t* map;
    image_t* blur;
    if (light.l.rlType == RL_PROJ) {
        int level = Level(light);
        fbo = fbs.shadowMapFBO[level];
        map = images.shadowMapFBOImage[level];
        // The spare images follow the maps at an offset of 5: level 2 blurs through image 7.
        blur = images.shadowMapFBOImage[level + 5];
    } else {
        int split = std::clamp(pass, 0, MAX_SHADOWMAP_SPLITS);
        fbo = fbs.sunShadowMapFBO[split];
        map = images.sunShadowMapFBOImage[split];
        blur = images.sunShadowMapFBOImage[split + 5];
    }
    if (!fbo || !map || !blur || !gl_blurXShader || !gl_blurYShader) {
        return;
    }
    R_BindFBO(fbo);
    // Reading an image while it is the render target is undefined in GL, so each direction reads
    // one image and writes the other. The second direction ends in the map itself, where the
    // lighting looks for the result.
    R_AttachFBOTexture2D(GL_TEXTURE_2D, blur->glTexture, 0);
    RB_PassViewport(0, 0, fbo->width, fbo->height);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    GL_Cull(CT_TWO_SIDED);
    GL_State(GLSTATE_DEPTHTEST_DISABLE);
    float w = static_cast<float>(fbo->width), h = static_cast<float>(fbo->height);
    Matrix4 ortho = RB_PassOrtho(0, 0, w, h);
    // The size of one texel in texture coordinates: 1/512 for a map 512 wide.
    float texScale[2] = {1.0f / w, 1.0f / h};
    GL_BindProgram(gl_blurXShader, 0);
    gl_blurXShader->SetUniform_DeformMagnitude(1.0f);
    gl_blurXShader->SetUniform_TexScale(texScale);
    gl_blurXShader->SetUniform_ColorMapBindless(GL_BindToTMU(0, map));
    RB_PassQuad(*gl_blurXShader, ortho, 0, 0, w, h);
    R_AttachFBOTexture2D(GL_TEXTURE_2D, map->glTexture, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    GL_BindProgram(gl_blurYShader, 0);
    gl_blurYShader->SetUniform_DeformMagnitude(1.0f);
    gl_blurYShader->SetUniform_TexScale(texScale);
    gl_blurYShader->SetUniform_ColorMapBindless(GL_BindToTMU(0, blur));
    RB_PassQuad(*gl_blurYShader, ortho, 0, 0, w, h);
}

}  // namespace

void RB_SetupShadowMap(trRefLight_t* light, int p, bool clipPass) {
    if (!light) {
        return;
    }
    GL_BindNullProgram();
    // glClear obeys the depth mask, so depth writes must be on before the clear below.
    GL_State(GLSTATE_DEPTHMASK_TRUE);
    const BuiltinImages& images = R_BuiltinImages();
    // Takes unit 0 away from any shadow image, such as one BlurShadowMap left there, before such
    // an image becomes the render target.
    GL_BindToTMU(0, images.whiteImage);
    const FrameBuffers& fbs = R_FrameBuffers();
    int level = Level(*light);
    FBO_t* fbo = nullptr;
    switch (light->l.rlType) {
        case RL_PROJ: {
            RB_PassTrace("--- Rendering projective shadowMap ---\n");
            fbo = fbs.shadowMapFBO[level];
            image_t* image = clipPass ? images.shadowClipMapFBOImage[level] : images.shadowMapFBOImage[level];
            if (!fbo || !image) {
                return;
            }
            R_BindFBO(fbo);
            R_AttachFBOTexture2D(GL_TEXTURE_2D, image->glTexture, 0);
            // A projective light brings its matrices with it; the other two kinds compute theirs
            // in this switch.
            LoadProjection(light->projectionMatrix);
            break;
        }
        case RL_OMNI: {
            if (RB_PassTracing()) {
                GL_LogTraceComment(va("----- Rendering shadowCube side: %i -----\n", p));
            }
            fbo = fbs.shadowMapFBO[level];
            image_t* image =
                clipPass ? images.shadowClipCubeFBOImage[level] : images.shadowCubeFBOImage[level];
            if (!fbo || !image || p < 0 || p > 5) {
                return;
            }
            R_BindFBO(fbo);
            R_AttachFBOTexture2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + p, image->glTexture, 0);
            Matrix4 rotation;
            MatrixFromAngles(rotation, faceAngles[p][0], faceAngles[p][1], faceAngles[p][2]);
            Vec3 axes[3] = {{rotation[0], rotation[1], rotation[2]},
                            {rotation[4], rotation[5], rotation[6]},
                            {rotation[8], rotation[9], rotation[10]}};
            light->viewMatrix = ViewFromAxes(axes, light->l.origin);
            float fov = faceAngles[p][3];
            // The far plane is the light's radius but stays just beyond the near plane at 1: a
            // radius of 0 gives 1.001, not an empty depth range.
            MatrixPerspectiveFromFov(light->projectionMatrix, fov, fov, 1.0f,
                                     std::max(light->l.radius, 1.0f + 1e-3f));
            LoadProjection(light->projectionMatrix);
            break;
        }
        case RL_DIRECTIONAL: {
            RB_PassTrace("--- Rendering directional shadowMap ---\n");
            int split = std::clamp(p, 0, MAX_SHADOWMAP_SPLITS);
            fbo = fbs.sunShadowMapFBO[split];
            image_t* image =
                clipPass ? images.sunShadowClipMapFBOImage[split] : images.sunShadowMapFBOImage[split];
            if (!fbo || !image) {
                return;
            }
            R_BindFBO(fbo);
            R_AttachFBOTexture2D(GL_TEXTURE_2D, image->glTexture, 0);
            SetupDirectional(light, split);
            break;
        }
    }
    if (IntOf(Vars().r_checkGLErrors) > 0) {
        R_CheckFBO(fbo);
    }
    // The scissor also limits glClear, so it has to cover the whole map first.
    RB_PassViewport(0, 0, fbo->width, fbo->height);
    GL_ColorMask(true, true, true, true);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (RB_PassTracing()) {
        const ViewParams& view = RB_State().viewParms;
        long first =
            light->firstInteraction && view.interactions ? light->firstInteraction - view.interactions : 0;
        GL_LogTraceComment(va("----- First Shadow Interaction: %i -----\n", static_cast<int>(first)));
    }
}

int RB_ShadowCasterBounds(const Matrix4& lightViewProjection, const interaction_t* first, int count,
                          Vec3 boundsOut[2], bool casters) {
    ClearBounds(boundsOut);
    LightBatchHooks& hooks = RB_LightBatchHooks();
    // With no count the caller falls back to the uncropped split, so a missing bounds hook costs
    // resolution only.
    if (!first || count <= 0 || !hooks.worldSurfaceBounds) {
        return 0;
    }
    const ViewParams& view = RB_State().viewParms;
    const trRefLight_t* light = first->light;
    const Plane* planes = view.splitFrustum[CurrentSplit()];
    int counted = 0;
    for (int n = 0; n < count; n++) {
        const interaction_t& ia = first[n];
        if (ia.light != light) {
            break;
        }
        // Only world surfaces are counted; an interaction with an entity is passed over, as the
        // bounds hook gives world-space boxes.
        if (!(ia.type & (casters ? IA_SHADOW : IA_LIGHT)) || ia.entity) {
            continue;
        }
        Vec3 b[2];
        if (!ia.surface || !hooks.worldSurfaceBounds(ia.surface, b)) {
            continue;
        }
        bool outside = false;
        for (int k = 0; k < 6 && !outside; k++) {
            if (casters && k == 4) {
                continue;  // casters in front of the split still shadow it
            }
            const Plane& pl = planes[k];
            // The corner farthest along the normal: when it is behind, all are.
            Vec3 far{pl.normal.x >= 0 ? b[1].x : b[0].x, pl.normal.y >= 0 ? b[1].y : b[0].y,
                     pl.normal.z >= 0 ? b[1].z : b[0].z};
            // Plane normals point into the frustum. With normal (1, 0, 0) and distance 10, a box
            // from x 2 to 8 has its farthest corner at 8 and is outside.
            outside = Dot(pl.normal, far) < pl.dist;
        }
        if (outside) {
            continue;
        }
        counted++;
        for (int c = 0; c < 8; c++) {
            Vec4 corner{b[c & 1].x, b[(c >> 1) & 1].y, b[(c >> 2) & 1].z, 1.0f};
            Vec4 clip;
            MatrixTransform4(lightViewProjection, corner, clip);
            // A zero w has no finite position, so that corner is left out of the box.
            if (clip.w != 0.0f) {
                ExtendBounds(boundsOut, {clip.x / clip.w, clip.y / clip.w, clip.z / clip.w});
            }
        }
    }
    return counted;
}

void RB_RenderInteractionsShadowMapped() {
    RB_PassTrace("--- RB_RenderInteractionsShadowMapped ---\n");
    bool speeds = IntOf(Vars().r_speeds) == 8;
    // Waiting for the GPU on both sides makes the measured time cover only this work; the wait
    // happens only when the timing is wanted, as it stalls the pipeline.
    int start = speeds ? (glFinish(), Sys::Milliseconds()) : 0;
    // The clears for the maps use this colour, so texels no caster covers start at 1. It is set
    // back to black at the end.
    GL_ClearColor(1, 1, 1);
    bool depthHack = false;
    for (interaction_t* group = R_NextLightGroup(nullptr); group; group = R_NextLightGroup(group)) {
        trRefLight_t* light = group->light;
        if (!light) {
            continue;
        }
        // The shadow walk and the caster bounds start from this pointer, so it has to be filled in
        // before the passes.
        if (!light->firstInteraction) {
            light->firstInteraction = group;
        }
        LightPasses::SetCurrentLight(light);
        int passes = PassCount(*light);
        for (int p = 0; p < passes; p++) {
            if (light->l.noShadows || light->shadowLOD < 0) {
                if (RB_PassTracing()) {
                    GL_LogTraceComment(va("----- Skipping shadowCube side: %i -----\n", p));
                }
                continue;
            }
            RB_SetupShadowMap(light, p, false);
            DrawShadowCasters(light, p, IA_SHADOW);
            // The clip map is a separate image, so it needs its own setup and clear before its
            // casters are drawn.
            if (AnyClipCaster(light)) {
                RB_SetupShadowMap(light, p, true);
                DrawShadowCasters(light, p, IA_SHADOWCLIP);
            }
            if (light->l.rlType == RL_DIRECTIONAL && p <= MAX_SHADOWMAP_SPLITS) {
                Matrix4 projected;
                MatrixMultiply(light->projectionMatrix, light->viewMatrix, projected);
                // Saved now because the next split overwrites the light's matrices. The bias turns
                // clip coordinates from -1..1 into 0..1 for the texture lookup: -1 becomes 0 and 1
                // becomes 1. The test on p keeps the index within the array.
                MatrixMultiply(Bias(0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f), projected, light->shadowMatrices[p]);
            }
            if (glslCaps().shadowMapping && !light->l.inverseShadows &&
                r_softShadowsPP.Float() != 0.0f && light->l.rlType != RL_OMNI) {
                BlurShadowMap(*light, p);
            }
        }
        // Comes after all shadow passes, which have changed the framebuffer, the viewport and the
        // matrices.
        RB_SetupLightingPass(light);
        auto skip = [](const interaction_t& ia) { return !(ia.type & IA_LIGHT); };
        auto joins = [](const interaction_t& head, const interaction_t& ia) {
            // Stricter than the shadow walk: lit surfaces show their material, so the shader must
            // be the same even when both are opaque.
            return ia.shader == head.shader && ia.entity == head.entity;
        };
        auto enter = [&](const interaction_t& ia, const interaction_t* previous) {
            if (!previous || ia.entity != previous->entity) {
                // The flag carries over from light to light, so SetEntity knows whether the
                // previous entity left the depth range altered.
                depthHack = SetEntity(ia.entity, depthHack);
                RB_SetupLightForEntity(light, ia.entity);
            }
        };
        WalkLightInteractions(light, group, LightBatchIterator::LIGHTING, light->l.inverseShadows, "Light",
                              skip, joins, enter);
    }
    LightPasses::SetCurrentLight(nullptr);
    // Puts back what the last entity and light may have changed: model-view matrix, depth range,
    // scissor and clear colour.
    LoadModelView(RB_State().viewParms.world.modelViewMatrix);
    glDepthRange(0.0, 1.0);
    ViewScissor();
    GL_ClearColor(0, 0, 0);
    RB_PASS_CHECK_ERRORS();
    if (speeds) {
        glFinish();
        R_Statistics().c_forwardLightingTime += Sys::Milliseconds() - start;
    }
}
