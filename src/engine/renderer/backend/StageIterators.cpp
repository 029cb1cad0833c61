// The stage iterators: each walks the stages of the batch's shader, skips
// those whose condition is 0, computes the stage's colour and texture
// matrices and hands the stage to its renderer.

#include "renderer/backend/Batch.h"
#include "renderer/backend/Passes.h"
#include "renderer/backend/ShaderEval.h"
#include "renderer/backend/StageRenderers.h"
#include "renderer/frontend/View.h"
#include "renderer/gl/gl.h"
#include "renderer/gl/Vars.h"
#include "renderer/programs/Catalogue.h"
#include "renderer/world/world.h"

namespace {

// Only a result of exactly 0 switches a stage off; a negative or fractional value keeps it on. The
// 1.0f handed to the evaluator is the value for a stage with no condition, so such a stage is
// drawn.
bool StageEnabled(const shaderStage_t& stage, const char* shaderName) {
    return R_EvalShaderExpression(&stage.ifExp, 1.0f, shaderName) != 0.0f;
}

// Returns before any formatting, so a frame without tracing doesn't pay for building these
// strings. Triangles are counted as indexes over 3, so 12 indexes are logged as 4 triangles.
void Trace(const char* name, bool withLight = false) {
    if (!GL_TraceEnabled()) {
        return;
    }
    Batch& b = RB_Batch();
    const char* shader = b.surfaceShader ? b.surfaceShader->name : "NULL";
    if (withLight) {
        GL_LogTraceComment(fmt::sprintf("--- %s( %s, %s, %i vertices, %i triangles ) ---\n", name, shader,
                                        b.lightShader ? b.lightShader->name : "NULL", RB_Tess().numVertexes,
                                        RB_Tess().numIndexes / 3)
                               .c_str());
    } else {
        GL_LogTraceComment(fmt::sprintf("--- %s( %s, %i vertices, %i triangles ) ---\n", name, shader,
                                        RB_Tess().numVertexes, RB_Tess().numIndexes / 3)
                               .c_str());
    }
}

// Picks the face culling for the whole batch from its shader, or front-sided without one. An
// entity flagged RF_SWAPCULL exchanges front and back, while any other cull type, such as
// two-sided, passes through unchanged.
cullType_t BatchCull() {
    shader_t* s = RB_Batch().surfaceShader;
    int cull = s ? s->cullType : CT_FRONT_SIDED;
    const trRefEntity_t* e = RB_State().currentEntity;
    if (e && (e->e.renderfx & RF_SWAPCULL)) {
        if (cull == CT_FRONT_SIDED) {
            cull = CT_BACK_SIDED;
        } else if (cull == CT_BACK_SIDED) {
            cull = CT_FRONT_SIDED;
        }
    }
    return static_cast<cullType_t>(cull);
}

// The shared start; returns whether polygon offset was turned on.
bool Preamble(bool polygonOffsetAllowed) {
    Batch& b = RB_Batch();
    // The sprite deform has to come before the stream upload below, because it reshapes the
    // batch's vertices on the CPU; uploaded first, the undeformed quads would be drawn.
    if (b.surfaceShader && b.surfaceShader->autoSpriteMode) {
        Tess_AutospriteDeform(b.surfaceShader->autoSpriteMode);
    }
    if (RB_BatchUsesStream()) {
        Tess_UpdateVBOs();
    }
    GL_Cull(BatchCull());
    // Negative offset values pull the surface towards the viewer in the depth test, which lets a
    // decal win over the wall it lies on. The return value tells the caller that it must disable
    // the offset after its last draw.
    if (polygonOffsetAllowed && b.surfaceShader && b.surfaceShader->polygonOffset) {
        glEnable(GL_POLYGON_OFFSET_FILL);
        GL_PolygonOffset(RB_Float(RB_Vars().r_offsetFactor, -1.0f), RB_Float(RB_Vars().r_offsetUnits, -2.0f));
        return true;
    }
    return false;
}

// A stage without a renderer of its own goes to the default one, so a null colorRenderer is a
// valid setting.
void CallRenderer(shaderStage_t* stage) {
    if (stage->colorRenderer) {
        stage->colorRenderer(stage);
    } else {
        RB_DefaultStageRenderer(stage);
    }
}

// Draws the batch once more as a blended fog layer over what its stages left. It expresses the fog
// as two vectors in the entity's own space, one for the distance along the view direction and one
// for the depth below the fog surface, so the program can evaluate both with dot products on
// untransformed vertices.
void RenderFog() {
    Batch& b = RB_Batch();
    shader_t* shader = b.surfaceShader;
    // Fog number 0 and below mean that the batch lies in no fog volume. Views without a world are
    // skipped too, since the fog record is looked up in the world.
    if (RB_Int(RB_Vars().r_noFog) || !RB_Int(RB_Vars().r_wolfFog) || b.fogNum <= 0 || !shader ||
        !shader->fogPass || shader->noFog || (RB_State().refdef.rdflags & RDF_NOWORLDMODEL)) {
        return;
    }
    const RB_FogRecord* fog = RB_WorldFog(b.fogNum);
    if (!fog) {
        return;
    }
    // A fog record with a negative brush number is not applied to opaque surfaces here; shaders
    // sorted after SS_OPAQUE still get it.
    if (fog->originalBrushNumber < 0 && shader->sort <= static_cast<float>(SS_OPAQUE)) {
        return;
    }
    if (GL_TraceEnabled()) {
        GL_LogTraceComment(fmt::sprintf("--- Render_fog( fogNum = %i, originalBrushNumber = %i ) ---\n", b.fogNum,
                                        fog->originalBrushNumber)
                               .c_str());
    }
    GLShader_fogQuake3* program = gl_fogQuake3Shader;
    if (!program) {
        return;
    }
    const BackEndState& s = RB_State();
    const Matrix4& M = GL_ModelViewMatrix();
    float scale = fog->tcScale;
    Vec3 delta{s.orientation.origin.x - s.viewParms.orientation.origin.x,
               s.orientation.origin.y - s.viewParms.orientation.origin.y,
               s.orientation.origin.z - s.viewParms.orientation.origin.z};
    const Vec3& forward = s.viewParms.orientation.axis[0];
    // Elements 2, 6 and 10 are the third row of the column-major modelview matrix. The eye looks
    // down negative z, so negating them gives the distance ahead of the viewer. The last element
    // adds the distance of the entity's origin along the view direction plus a small bias of
    // 1/512: with a scale of 0.001 and an origin 500 units ahead it is 0.5 + 0.00195.
    float distance[4] = {-M[2] * scale, -M[6] * scale, -M[10] * scale,
                         scale * (delta.x * forward.x + delta.y * forward.y + delta.z * forward.z) + 0x1p-9f};
    // These defaults serve a fog without a surface: the dot product with any point is then 1, as
    // is the eye's value, so no point counts as outside.
    float depth[4] = {0, 0, 0, 1};
    float eyeT = 1.0f;
    if (fog->hasSurface) {
        const Vec3& n = fog->surfaceNormal;
        const orientationr_t& o = s.orientation;
        // Turns the world-space fog plane into the entity's space by projecting its normal on each
        // entity axis. The fourth element is the signed distance of the entity's origin from the
        // plane: for an unrotated entity at height 100 and an upward plane at 64, the vector is
        // (0, 0, 1, 36), and a vertex at local height -40 gives -4.
        for (int i = 0; i < 3; i++) {
            depth[i] = n.x * o.axis[i].x + n.y * o.axis[i].y + n.z * o.axis[i].z;
        }
        depth[3] = o.origin.x * n.x + o.origin.y * n.y + o.origin.z * n.z - fog->surfaceDist;
        // The eye goes through the same plane equation as the vertices, so the two signs can be
        // compared directly.
        eyeT = o.viewOrigin.x * depth[0] + o.viewOrigin.y * depth[1] + o.viewOrigin.z * depth[2] + depth[3];
    }
    uint32_t bits = GLSTATE_SRCBLEND_SRC_ALPHA | GLSTATE_DSTBLEND_ONE_MINUS_SRC_ALPHA;
    // With the equal depth test, fog lands only on pixels whose stored depth this very surface
    // produced, and not on the holes of an alpha-tested one.
    if (shader->fogPass == 1) {
        bits |= GLSTATE_DEPTHFUNC_EQUAL;
    }
    GL_State(bits);
    // Macros are set before the bind because they decide which variant of the program is bound,
    // and uniforms follow because they belong to the bound variant. The renderers of the stages
    // keep the same order.
    program->GLCompileMacro_USE_VERTEX_SKINNING::SetEnabled(RB_Tess().vboVertexSkinning);
    program->GLCompileMacro_USE_VERTEX_ANIMATION::SetEnabled(RB_Tess().vboVertexAnimation);
    GL_BindProgram(program, 0);
    program->SetUniform_InverseLightFactor(R_MapInverseLightFactor());
    program->SetUniform_FogDistanceVector(distance);
    program->SetUniform_FogDepthVector(depth);
    program->SetUniform_FogEyeT(eyeT);
    float color[4] = {fog->color[0], fog->color[1], fog->color[2], 1.0f};
    program->SetUniform_Color(color);
    program->SetUniform_ModelMatrix(s.orientation.transformMatrix.m);
    program->SetUniform_ModelViewProjectionMatrix(GL_ModelViewProjectionMatrix().m);
    GL_BindToTMU(0, R_Builtins().fogImage ? R_Builtins().fogImage : R_Builtins().whiteImage);
    GL_VertexAttribPointers(program->BindVertexAttribs());
    // The lookup sampler holds on unit 0 until this object leaves scope, so it must be created
    // before the draw.
    ScopedPassSampler table(0, PassSampler::Lookup);
    Tess_SubmitDraw();
    R_Statistics().c_fogBatches++;
}

}  // namespace

void Tess_StageIteratorColor() {
    Trace("Tess_StageIteratorColor");
    bool offset = Preamble(true);
    Batch& b = RB_Batch();
    shader_t* shader = b.surfaceShader;
    if (shader && shader->stages) {
        for (int i = 0; i < shader->numStages; i++) {
            shaderStage_t* stage = &shader->stages[i];
            if (!stage->active || !StageEnabled(*stage, shader->name)) {
                continue;
            }
            // Colour and matrices are left in the batch, where the renderer reads them. They must
            // be computed anew for each stage, because Render_lightMapping can overwrite the batch
            // colour.
            Tess_ComputeColor(stage);
            Tess_ComputeTexMatrices(stage);
            CallRenderer(stage);
        }
    }
    // Fog is drawn before polygon offset is disabled, so that its depths match those the stages
    // wrote; otherwise the equal depth test in RenderFog would reject an offset surface.
    RenderFog();
    if (offset) {
        glDisable(GL_POLYGON_OFFSET_FILL);
    }
}

// Sends each enabled stage to Render_generic3D, whatever renderer the stage names. It asks
// Preamble for no polygon offset, so there is nothing to undo at the end, and it adds no fog.
void Tess_StageIteratorPortal() {
    Trace("Tess_StageIteratorPortal");
    Preamble(false);
    shader_t* shader = RB_Batch().surfaceShader;
    if (shader && shader->stages) {
        for (int i = 0; i < shader->numStages; i++) {
            shaderStage_t* stage = &shader->stages[i];
            if (!stage->active || !StageEnabled(*stage, shader->name)) {
                continue;
            }
            Render_generic3D(stage);
        }
    }
}

void Tess_StageIteratorShadowFill() {
    Trace("Tess_StageIteratorShadowFill");
    Preamble(true);
    Batch& b = RB_Batch();
    shader_t* shader = b.surfaceShader;
    if (shader && shader->stages) {
        for (int i = 0; i < shader->numStages; i++) {
            shaderStage_t* stage = &shader->stages[i];
            if (!stage->active || !StageEnabled(*stage, shader->name)) {
                continue;
            }
            Tess_ComputeTexMatrices(stage);
            // Stages that take no part in the shadow fill, such as a glow layer, are passed over,
            // so one shader can mix both kinds.
            if (stage->inShadowFillPass) {
                RB_RenderShadowFill(stage);
            }
        }
    }
    // Disabling a capability that is already off has no effect in OpenGL, so this needs no check
    // of what Preamble returned.
    glDisable(GL_POLYGON_OFFSET_FILL);
}

// Adds the current light to the batch, with one draw for each pair of a lit surface stage and an
// attenuation stage of the light's shader: two surface stages and one such light stage make two
// draws. The blend state is set once, ahead of the loops.
void Tess_StageIteratorLighting() {
    Trace("Tess_StageIteratorLighting", true);
    Batch& b = RB_Batch();
    shader_t* shader = b.surfaceShader;
    const trRefLight_t* light = RB_State().currentLight;
    if (shader && shader->autoSpriteMode) {
        Tess_AutospriteDeform(shader->autoSpriteMode);
    }
    if (RB_BatchUsesStream()) {
        Tess_UpdateVBOs();
    }
    // One negative component is enough to make the whole light subtractive. The blend then scales
    // the target by one minus the source, so a source of 0.25 turns 0.8 into 0.6.
    bool negative = light && (light->l.color[0] < 0.0f || light->l.color[1] < 0.0f || light->l.color[2] < 0.0f);
    if (negative) {
        GL_State(GLSTATE_SRCBLEND_ZERO | GLSTATE_DSTBLEND_ONE_MINUS_SRC_COLOR);
    } else if (shader && shader->sort <= static_cast<float>(SS_OPAQUE)) {
        // Opaque surfaces already have their depth in the buffer, and the equal test keeps hidden
        // layers from being lit. Later sorts use the plain additive blend.
        GL_State(GLSTATE_SRCBLEND_ONE | GLSTATE_DSTBLEND_ONE | GLSTATE_DEPTHFUNC_EQUAL);
    } else {
        GL_State(GLSTATE_SRCBLEND_ONE | GLSTATE_DSTBLEND_ONE);
    }
    GL_Cull(BatchCull());
    bool offset = false;
    if (shader && shader->polygonOffset) {
        glEnable(GL_POLYGON_OFFSET_FILL);
        GL_PolygonOffset(RB_Float(RB_Vars().r_offsetFactor, -1.0f), RB_Float(RB_Vars().r_offsetUnits, -2.0f));
        offset = true;
    }
    shader_t* lightShader = b.lightShader;
    if (shader && shader->stages && light && lightShader && lightShader->stages) {
        for (int i = 0; i < shader->numStages; i++) {
            shaderStage_t* stage = &shader->stages[i];
            if (!stage->active || !StageEnabled(*stage, shader->name)) {
                continue;
            }
            Tess_ComputeTexMatrices(stage);
            for (int j = 0; j < lightShader->numStages; j++) {
                shaderStage_t* lightStage = &lightShader->stages[j];
                if (lightStage->type != ST_ATTENUATIONMAP_XY || !StageEnabled(*lightStage, lightShader->name)) {
                    continue;
                }
                // The batch colour comes from the light's stage here, while the texture matrices
                // computed above belong to the surface stage.
                Tess_ComputeColor(lightStage);
                GL_LogTraceComment("--- R_ComputeFinalAttenuation ---\n");
                Matrix4 m;
                RB_ComputeTextureMatrix(lightStage->bundles[TB_COLORMAP], lightShader->name, m);
                Matrix4 attenuation;
                // Omni and projected lights keep their per-entity matrix
                // apart from the front end's.
                const Matrix4& perEntity =
                    light->l.rlType == RL_DIRECTIONAL ? light->attenuationMatrix : light->attenuationMatrix2;
                MatrixMultiply(m, perEntity, attenuation);
                if (!stage->inLightingPass) {
                    continue;
                }
                switch (light->l.rlType) {
                case RL_OMNI: Render_forwardLighting_DBS_omni(stage, lightStage, light, attenuation); break;
                case RL_PROJ: Render_forwardLighting_DBS_proj(stage, lightStage, light, attenuation); break;
                case RL_DIRECTIONAL:
                    Render_forwardLighting_DBS_directional(stage, lightStage, light, attenuation);
                    break;
                default: break;
                }
            }
        }
    }
    if (offset) {
        glDisable(GL_POLYGON_OFFSET_FILL);
    }
}

void Tess_StageIteratorDebug() {
    if (GL_TraceEnabled()) {
        GL_LogTraceComment(fmt::sprintf("--- Tess_StageIteratorDebug( %i vertices, %i triangles ) ---\n",
                                        RB_Tess().numVertexes, RB_Tess().numIndexes / 3)
                               .c_str());
    }
    // Without streamed data the buffers bound for the batch are drawn as they are, with no upload
    // or attribute change.
    if (!RB_BatchUsesStream()) {
        Tess_SubmitDraw();
        return;
    }
    Tess_UpdateVBOs();
    const VertexAttribLayout* layout = GL_StateCache().currentVBOLayout;
    // The mask enables just those of the three attributes that the bound layout really holds;
    // without a layout none is enabled.
    GL_VertexAttribPointers(layout ? layout->attribs & (ATTR_POSITION | ATTR_TEXCOORD | ATTR_COLOR) : 0u);
    Tess_SubmitDraw();
}

namespace {

// Undoes the matrix changes of the sky iterator. Outside portals the projection was never
// replaced, so only the modelview is reloaded, from the current orientation.
void RestoreSkyMatrices(const BackEndState& s, const Matrix4& projection, const Matrix4& modelView) {
    if (s.viewParms.portalLevel > 0) {
        GL_LoadProjectionMatrix(projection);
        GL_LoadModelViewMatrix(modelView);
    } else {
        GL_LoadModelViewMatrix(s.orientation.modelViewMatrix);
    }
}

}  // namespace

void Tess_StageIteratorSky() {
    Batch& b = RB_Batch();
    Trace("Tess_StageIteratorSky");
    // Cleared ahead of the early return, so the request doesn't stay pending when no sky can be
    // drawn.
    b.skyFlush = false;
    BackEndState& s = RB_State();
    shader_t* shader = b.surfaceShader;
    GLShader_skybox* program = gl_skyboxShader;
    if (!shader || !program || (s.refdef.rdflags & RDF_NOWORLDMODEL) || !R_World()) {
        return;
    }
    // These are copies, not references, because the loads below change the current matrices.
    Matrix4 savedProjection = GL_ProjectionMatrix();
    Matrix4 savedModelView = GL_ModelViewMatrix();
    if (s.viewParms.portalLevel > 0) {
        GL_LoadProjectionMatrix(s.viewParms.projectionMatrix);
    }
    // The sky box keeps the view's rotation and sits at the eye.
    Matrix4 mv = s.viewParms.world.modelViewMatrix;
    // Elements 12 to 14 are the translation of a column-major matrix; with them at zero the box
    // never comes closer as the viewer moves.
    mv[12] = mv[13] = mv[14] = 0.0f;
    GL_LoadModelViewMatrix(mv);
    GL_Cull(CT_BACK_SIDED);
    bool showSky = RB_Int(RB_Vars().r_showSky) != 0;
    // Both ends of the range are equal, so every sky fragment gets one depth: 1.0 puts it behind
    // all geometry, and 0.0, with r_showSky set, in front.
    glDepthRange(showSky ? 0.0 : 1.0, showSky ? 0.0 : 1.0);

    Tessellator& t = RB_Tess();
    // The batch's own sky surfaces are dropped here, and the box built below takes their place.
    // Its geometry stays in the tessellator for all the draws that follow.
    t.Reset();
    Tess_MapStreamBuffers(true);
    if (!RB_TessellateSkyBox(t)) {
        // This exit must restore the depth range and matrices just as the normal end does, or
        // later surfaces would be drawn with the sky's.
        glDepthRange(0.0, 1.0);
        RestoreSkyMatrices(s, savedProjection, savedModelView);
        return;
    }
    GL_BindProgram(program, 0);
    program->SetUniform_ModelMatrix(s.orientation.transformMatrix.m);
    program->SetUniform_ModelViewProjectionMatrix(GL_ModelViewProjectionMatrix().m);
    program->SetUniform_ViewOrigin(&s.viewParms.orientation.origin.x);
    program->SetUniform_InverseLightFactor(R_MapInverseLightFactor());
    GL_VertexAttribPointers(ATTR_POSITION);
    if (shader->sky.outerbox) {
        GL_State(GLSTATE_DEPTHMASK_TRUE);
        GL_BindToTMU(0, shader->sky.outerbox);
        program->SetUniform_UseCloudMap(false);
        program->SetUniform_AlphaThreshold(1.5f);
        Tess_SubmitDraw();
    }
    // The wireframe ignores the depth test, so the box's edges show through whatever covers them.
    if (RB_Int(RB_Vars().r_showTris)) {
        GL_State(GLSTATE_POLYMODE_LINE | GLSTATE_DEPTHFUNC_ALWAYS);
        GL_BindToTMU(0, R_Builtins().whiteCubeImage);
        Tess_SubmitDraw();
    }
    // From here the same box is drawn once per cloud stage, with the cloud image on unit 1.
    program->SetUniform_UseCloudMap(true);
    program->SetUniform_CloudHeight(shader->sky.cloudHeight);
    if (shader->stages) {
        for (int i = 0; i < shader->numStages; i++) {
            shaderStage_t* stage = &shader->stages[i];
            if (!stage->active || !StageEnabled(*stage, shader->name)) {
                continue;
            }
            Tess_ComputeTexMatrices(stage);
            program->SetUniform_TextureMatrix(b.svarsTexMatrices[TB_COLORMAP].m);
            Image* cloud = stage->bundles[TB_COLORMAP].image[0];
            GL_BindToTMU(1, cloud ? cloud : R_Builtins().whiteImage);
            program->SetUniform_AlphaTest(stage->stateBits);
            GL_State(stage->stateBits);
            if (stage->type == ST_COLORMAP) {
                Tess_SubmitDraw();
            }
        }
    }
    glDepthRange(0.0, 1.0);
    // Set only after the sky was really drawn; the early exits leave it untouched.
    s.skyRenderedThisView = true;
    RestoreSkyMatrices(s, savedProjection, savedModelView);
}
