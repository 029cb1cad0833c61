/*
 * Draws the forward lighting of a view by walking its interaction list, in which neighbouring
 * entries with the same light form a group. For a group, the light becomes current, its pass state
 * is set up, and its surfaces go out in batches that break when the entity or shader changes.
 * Batches pass through a replaceable table of hooks, so the walk itself does not name the
 * tessellator. The light's view and projection matrices must be ready before its per-entity
 * matrices are derived, which is why the pass setup runs ahead of the entity setup. Once the walk
 * ends, the current light, model-view matrix, depth range and scissor are put back for the view.
 */
#include <algorithm>
#include <cmath>

#include "renderer/backend/Batch.h"
#include "renderer/backend/LightsShared.h"
#include "renderer/backend/ScreenSpaceDraw.h"
#include "renderer/frontend/View.h"
#include "renderer/gl/Vars.h"
#include "renderer/programs/Catalogue.h"
#include "renderer/resources/resources.h"

using namespace Renderer;

namespace {

// Returned by reference so that SetCurrentLight can write the pointer through it; it is null
// outside a light's pass.
trRefLight_t*& CurrentLight() {
    static trRefLight_t* light = nullptr;
    return light;
}

// A null entity stands for the world, which is not depth-hacked.
bool DepthHacked(const trRefEntity_t* entity) {
    return entity && (entity->e.renderfx & RF_DEPTHHACK);
}

}  // namespace

namespace LightPasses {
// Declared ahead of their definitions because ShowSplitMaps below already calls them.
void LoadModelView(const Matrix4& m);
void LoadProjection(const Matrix4& m);
}  // namespace LightPasses

namespace {

// The sun's split maps in a row of squares over the view, for inspection.
void ShowSplitMaps(const trRefLight_t& light) {
    if (!gl_debugShadowMapShader) {
        return;
    }
    const ViewParams& view = RB_State().viewParms;
    const BuiltinImages& images = R_BuiltinImages();
    // Paired with GL_PopMatrix at the end, since the loads in between replace the view matrices
    // that RB_SetupLightingPass has just loaded.
    GL_PushMatrix();
    Matrix4 ortho = RB_PassOrtho(static_cast<float>(view.viewportX), static_cast<float>(view.viewportY),
                                 static_cast<float>(view.viewportWidth), static_cast<float>(view.viewportHeight));
    LightPasses::LoadProjection(ortho);
    Matrix4 identity;
    MatrixIdentity(identity);
    LightPasses::LoadModelView(identity);
    GL_State(GLSTATE_DEPTHTEST_DISABLE);
    GL_Cull(CT_TWO_SIDED);
    int splits = std::clamp(IntOf(Vars().r_parallelShadowSplits), 0, MAX_SHADOWMAP_SPLITS);
    GL_BindProgram(gl_debugShadowMapShader, 0);
    // The bound is inclusive, so 3 splits show four squares, at x = 0, 200, 400 and 600. A missing
    // image leaves a gap, because the position follows the index. With the clamp, the highest
    // index read is MAX_SHADOWMAP_SPLITS itself.
    for (int i = 0; i <= splits; i++) {
        if (!images.sunShadowMapFBOImage[i]) {
            continue;
        }
        gl_debugShadowMapShader->SetUniform_CurrentMapBindless(GL_BindToTMU(0, images.sunShadowMapFBOImage[i]));
        Tess_InstantQuad(*gl_debugShadowMapShader, 200.0f * i, 70.0f, 200.0f, 200.0f);
    }
    if (gl_genericShader) {
        // The split frusta as lines, seen through each split's own matrix.
        GL_State(GLSTATE_POLYMODE_LINE | GLSTATE_DEPTHTEST_DISABLE);
        GL_BindProgram(gl_genericShader, 0);
        float modulate[4] = {0, 0, 0, 0}, white[4] = {1, 1, 1, 1};
        gl_genericShader->SetUniform_ColorModulate(modulate);
        gl_genericShader->SetUniform_Color(white);
        gl_genericShader->SetUniform_AlphaThreshold(1.5f);
        gl_genericShader->SetUniform_TextureMatrix(identity.data());
        gl_genericShader->SetUniform_ColorMapBindless(GL_BindToTMU(0, images.whiteImage));
        for (int i = 0; i <= splits; i++) {
            Matrix4 splitViewProjection;
            MatrixMultiply(light.projectionMatrix, light.viewMatrix, splitViewProjection);
            gl_genericShader->SetUniform_ModelViewProjectionMatrix(splitViewProjection.data());
            // The near and far faces and the four sides of the unit cube the
            // split's projection maps its frustum to.
            const Vec3 c[8] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                               {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
            const int faces[6][4] = {{0, 1, 2, 3}, {4, 5, 6, 7}, {0, 1, 5, 4},
                                     {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
            Tessellator& t = RB_Tess();
            Tess_ResetAndUnmap();
            Tess_MapStreamBuffers(false);
            for (const int* face : faces) {
                const Vec3 corners[4] = {c[face[0]], c[face[1]], c[face[2]], c[face[3]]};
                Tess_AddQuadStampExt2(t, corners, white);
            }
            Tess_UpdateVBOs();
            GL_VertexAttribPointers(gl_genericShader->BindVertexAttribs());
            Tess_SubmitDraw();
            Tess_ResetAndUnmap();
        }
    }
    GL_SetViewport(view.viewportX, view.viewportY, view.viewportWidth, view.viewportHeight);
    // Back to the scissor the lighting pass had set before this display was drawn.
    if (light.firstInteraction) {
        GL_SetScissor(light.firstInteraction->scissorX, light.firstInteraction->scissorY,
                      light.firstInteraction->scissorWidth, light.firstInteraction->scissorHeight);
    }
    GL_PopMatrix();
}

}  // namespace

namespace LightPasses {

void LoadModelView(const Matrix4& m) {
    GL_LoadModelViewMatrix(m);
}

void LoadProjection(const Matrix4& m) {
    GL_LoadProjectionMatrix(m);
}

// Builds a scale followed by a translation, column-major with the offset in elements 12 to 14.
// With scale 0.5 and offset 0.5, the range -1..1 becomes 0..1. The elements not set here keep what
// Matrix4's default constructor gives them.
Matrix4 Bias(float sx, float sy, float sz, float tx, float ty, float tz) {
    Matrix4 m;
    m[0] = sx;
    m[5] = sy;
    m[10] = sz;
    m[12] = tx;
    m[13] = ty;
    m[14] = tz;
    m[15] = 1.0f;
    return m;
}

Matrix4 ModelMatrix(const trRefEntity_t* entity) {
    Matrix4 m;
    if (!entity) {
        MatrixIdentity(m);
    } else {
        MatrixFromVectors(m, entity->e.axis[0], entity->e.axis[1], entity->e.axis[2], entity->e.origin);
    }
    return m;
}

// Makes an entity current, null meaning the world, and returns whether the depth range is now
// narrowed. The caller must hand that result back on the next call: going from a depth-hacked
// entity to a plain one restores 0..1, while plain to plain leaves the depth range alone.
bool SetEntity(const trRefEntity_t* entity, bool depthHackWasSet) {
    BackEndState& state = RB_State();
    state.currentEntity = entity;
    if (!entity) {
        state.orientation = state.viewParms.world;
    } else {
        R_RotateForEntity(entity, state.viewParms, state.orientation);
    }
    LoadModelView(state.orientation.modelViewMatrix);
    bool hack = DepthHacked(entity);
    if (hack) {
        glDepthRange(0.0, 0.3);
    } else if (depthHackWasSet) {
        glDepthRange(0.0, 1.0);
    }
    return hack;
}

// The light is held in two places, here and in the back-end state; setting both together keeps
// them in step.
void SetCurrentLight(trRefLight_t* light) {
    CurrentLight() = light;
    RB_State().currentLight = light;
}

void InteractionScissor(const interaction_t& ia) {
    GL_SetScissor(ia.scissorX, ia.scissorY, ia.scissorWidth, ia.scissorHeight);
}

void ViewScissor() {
    const ViewParams& v = RB_State().viewParms;
    GL_SetScissor(v.scissorX, v.scissorY, v.scissorWidth, v.scissorHeight);
}

}  // namespace LightPasses

using namespace LightPasses;

namespace {

// Any iterator other than LIGHTING selects the shadow fill stage.
void BeginLightBatch(LightBatchIterator iterator, shader_t* shader, shader_t* lightShader, bool skipTangents) {
    Tess_Begin(iterator == LightBatchIterator::LIGHTING ? &Tess_StageIteratorLighting : &Tess_StageIteratorShadowFill,
               shader, lightShader, skipTangents, -1, 0, false);
}

LightBatchHooks DefaultHooks() {
    LightBatchHooks hooks;
    hooks.begin = BeginLightBatch;
    hooks.tessellate = RB_TessellateSurface;
    hooks.end = Tess_End;
    return hooks;
}

}  // namespace

// The defaults are filled in on the first call; after that the same table is returned by
// reference, so a hook replaced by a caller stays replaced for later passes. RB_RenderInteractions
// tolerates null members.
LightBatchHooks& RB_LightBatchHooks() {
    static LightBatchHooks hooks = DefaultHooks();
    return hooks;
}

trRefLight_t* RB_CurrentLight() {
    return CurrentLight();
}

// A null shader counts as unlit, so callers may pass an interaction's shader unchecked.
bool RB_ShaderInteractsWithLights(const shader_t* shader) {
    return shader && !shader->noLight && !shader->isSky;
}

bool RB_ShaderCastsShadows(const shader_t* shader) {
    return shader && !shader->noShadows;
}

bool RB_ShaderUsesAlphaTest(const shader_t*) {
    // The shader records carry no alpha test yet: every shadow caster only
    // writes depth.
    return false;
}

// Derives the light's position and attenuation matrix for one entity, overwriting those of the
// entity before. It reads viewMatrix and projectionMatrix, which RB_SetupLightingPass fills for
// omni lights, so that must have run first.
void RB_SetupLightForEntity(trRefLight_t* light, const trRefEntity_t* entity) {
    if (!light) {
        return;
    }
    if (!entity) {
        light->transformed = light->l.origin;
    } else {
        // The offset is projected on the entity's axes, undoing its rotation. An entity at (10, 0,
        // 0) with unrotated axes sees a light at (15, 0, 0) at (5, 0, 0). The axes are not
        // normalised, so scaled axes scale the result too.
        Vec3 d{light->l.origin.x - entity->e.origin.x, light->l.origin.y - entity->e.origin.y,
               light->l.origin.z - entity->e.origin.z};
        for (int i = 0; i < 3; i++) {
            const Vec3& a = entity->e.axis[i];
            light->transformed[i] = d.x * a.x + d.y * a.y + d.z * a.z;
        }
    }
    // Read right to left: model space to world, to light space, then through the light's
    // projection. The bias in the cases below is applied last.
    Matrix4 lightModel;
    MatrixMultiply(light->viewMatrix, ModelMatrix(entity), lightModel);
    Matrix4 projected;
    MatrixMultiply(light->projectionMatrix, lightModel, projected);
    switch (light->l.rlType) {
        case RL_OMNI:
            // The projection has divided by the radius, so the sphere's extent maps to 0..1. With
            // radius 200, an offset of 100 along an axis gives 0.5 and then 0.75.
            MatrixMultiply(Bias(0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f), projected, light->attenuationMatrix2);
            break;
        case RL_PROJ: {
            // Depth gets a scale but no offset. Lengths above 1 are capped, so 10 gives a scale of
            // 1 and 0.5 gives 2; zero or less falls back to 1 and avoids the division.
            float falloff = std::min(light->falloffLength, 1.0f);
            float z = falloff > 0.0f ? 1.0f / falloff : 1.0f;
            MatrixMultiply(Bias(0.5f, 0.5f, z, 0.5f, 0.5f, 0.0f), projected, light->attenuationMatrix2);
            break;
        }
        // The result goes to attenuationMatrix, whereas the other two types write
        // attenuationMatrix2, so readers have to choose by light type.
        case RL_DIRECTIONAL:
            MatrixMultiply(Bias(0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f), projected, light->attenuationMatrix);
            break;
    }
}

// Binds the main framebuffer and the view's state for one light. A null light returns early and
// leaves all of that untouched.
void RB_SetupLightingPass(trRefLight_t* light) {
    RB_PassTrace("--- Rendering lighting ---\n");
    if (!light) {
        return;
    }
    BackEndState& state = RB_State();
    const ViewParams& view = state.viewParms;
    if (RB_PassTracing()) {
        long first = light->firstInteraction && view.interactions ? light->firstInteraction - view.interactions : 0;
        GL_LogTraceComment(va("----- First Light Interaction: %i -----\n", static_cast<int>(first)));
    }
    R_BindFBO(R_FrameBuffers().mainFBO[state.currentMainFBO & 1]);
    GL_SetViewport(view.viewportX, view.viewportY, view.viewportWidth, view.viewportHeight);
    if (light->firstInteraction) {
        InteractionScissor(*light->firstInteraction);
    }
    LoadProjection(view.projectionMatrix);
    // The orientation may still be that of the last entity drawn for the preceding light;
    // SetEntity replaces it at this light's first batch.
    LoadModelView(state.orientation.modelViewMatrix);
    if (light->l.rlType == RL_OMNI) {
        // An omni light's projection is just a scale by 1 / radius. A radius of zero gives scale 0
        // rather than a division by zero, which puts every point at the light's centre.
        float r = light->l.radius > 0.0f ? 1.0f / light->l.radius : 0.0f;
        light->projectionMatrix = Bias(r, r, r, 0, 0, 0);
        MatrixAffineInverse(light->transformMatrix, light->viewMatrix);
    } else if (light->l.rlType == RL_DIRECTIONAL && r_showShadowMaps.Float() != 0.0f) {
        ShowSplitMaps(*light);
    }
}

void RB_RenderInteractions() {
    RB_PassTrace("--- RB_RenderInteractions ---\n");
    bool speeds = IntOf(Vars().r_speeds) == 8;
    int start = 0;
    if (speeds) {
        // Waits for work queued earlier, so that the time measured covers this pass alone; the
        // matching glFinish at the end waits for the pass itself.
        glFinish();
        start = Sys::Milliseconds();
    }
    LightBatchHooks& hooks = RB_LightBatchHooks();
    // Lives outside the light loop because a narrowed depth range can carry over from one light's
    // last entity to the next light's first.
    bool depthHack = false;
    bool any = false;
    // Grouping compares neighbours only, so a light whose entries were not adjacent would be set
    // up once per run of entries.
    for (interaction_t* group = R_NextLightGroup(nullptr); group; group = R_NextLightGroup(group)) {
        trRefLight_t* light = group->light;
        SetCurrentLight(light);
        RB_SetupLightingPass(light);
        // The setup used the scissor of light->firstInteraction, or none if that was null; the
        // group's own first entry decides here.
        InteractionScissor(*group);
        const trRefEntity_t* oldEntity = nullptr;
        const shader_t* oldShader = nullptr;
        bool first = true;
        bool open = false;
        interaction_t* next = R_NextLightGroup(group);
        interaction_t* end = next ? next : RB_State().viewParms.interactions + RB_State().viewParms.numInteractions;
        for (interaction_t* ia = group; ia < end; ia++) {
            // Skipped entries leave oldEntity and oldShader alone, so they do not split a batch
            // that continues after them.
            if (!RB_ShaderInteractsWithLights(ia->shader) || !(ia->type & IA_LIGHT)) {
                continue;
            }
            RB_PassTrace("----- Rendering new light -----\n");
            any = true;
            if (first || ia->entity != oldEntity || ia->shader != oldShader) {
                // The old batch is closed while its own entity's matrices, depth range and light
                // values are still in place; SetEntity below would change them under it.
                if (open && hooks.end) {
                    hooks.end();
                }
                if (hooks.begin) {
                    hooks.begin(LightBatchIterator::LIGHTING, ia->shader, light ? light->shader : nullptr, false);
                    open = true;
                }
                // The test on first matters for the world: its entity is null, like the initial
                // oldEntity, and without it the world's matrices would not be loaded. A change of
                // shader alone skips this work.
                if (first || ia->entity != oldEntity) {
                    depthHack = SetEntity(ia->entity, depthHack);
                    RB_SetupLightForEntity(light, ia->entity);
                }
                oldEntity = ia->entity;
                oldShader = ia->shader;
                first = false;
            }
            if (hooks.tessellate && ia->surface) {
                hooks.tessellate(ia->surface);
            }
        }
        // The group's last batch has to end before the next light becomes current.
        if (open && hooks.end) {
            hooks.end();
        }
    }
    SetCurrentLight(nullptr);
    if (any || depthHack) {
        LoadModelView(RB_State().viewParms.world.modelViewMatrix);
    }
    // The last entity drawn was depth-hacked and no later SetEntity call restored the full range.
    if (depthHack) {
        glDepthRange(0.0, 1.0);
    }
    ViewScissor();
    RB_PASS_CHECK_ERRORS();
    if (speeds) {
        glFinish();
        R_Statistics().c_forwardLightingTime += Sys::Milliseconds() - start;
    }
}
