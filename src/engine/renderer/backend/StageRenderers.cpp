// The stage renderers: each binds one program with the macros the batch
// needs, sets its uniforms, binds its images to their fixed units and
// submits the batch.

#include "renderer/backend/StageRenderers.h"

#include "renderer/backend/Batch.h"
#include "renderer/backend/Passes.h"
#include "renderer/backend/ShaderEval.h"
#include "renderer/frontend/View.h"
#include "renderer/gl/gl.h"
#include "renderer/gl/Vars.h"
#include "renderer/programs/Catalogue.h"
#include "renderer/programs/GLSLCaps.h"
#include "renderer/programs/ProgramServices.h"
#include "renderer/resources/Cinematics.h"
#include "renderer/world/world.h"

namespace {

// The entity's shaderTime is in milliseconds and is taken off the scene's seconds, so an effect
// can start from its own zero: at scene time 12.5 with a shaderTime of 2000 the result is 10.5.
// Without an entity it is plain scene time.
float SceneTimeForEntity() {
    const trRefEntity_t* e = RB_State().currentEntity;
    return RB_State().refdef.floatTime - (e ? static_cast<float>(e->e.shaderTime) * 0.001f : 0.0f);
}

const Matrix4& ModelMatrix() {
    return RB_State().orientation.transformMatrix;
}

void SetEntityAlpha() {
    const trRefEntity_t* e = RB_State().currentEntity;
    // Without an entity the alpha is 255, which is fully opaque.
    GLSLServices::SetCurrentEntityAlpha(e ? e->e.shaderRGBA[3] : 255);
}

// Where an entity looks up its reflection probes: its origin, the view's
// for the world.
Vec3 ProbePoint() {
    const trRefEntity_t* e = RB_State().currentEntity;
    // A missing entity counts as the world, so both use the viewer's position.
    if (e && e != RB_WorldEntity()) {
        return e->e.origin;
    }
    return RB_State().viewParms.orientation.origin;
}

Image* OrWhite(Image* image) {
    return image ? image : R_Builtins().whiteImage;
}

// Uploads the matrices and, where the batch needs them, the skinning or animation data. Call it
// after the program is bound. The program type must offer all of these uniforms, even if a batch
// uses none of the optional ones, because the template compiles every branch.
template <typename P>
void ModelUniforms(P* program) {
    program->SetUniform_ModelMatrix(ModelMatrix().m);
    program->SetUniform_ModelViewProjectionMatrix(GL_ModelViewProjectionMatrix().m);
    if (RB_Tess().vboVertexSkinning) {
        // Each bone takes two entries in the uniform array, so 20 bones are passed as a count of
        // 40.
        program->SetUniform_Bones(RB_Tess().numBones * 2, reinterpret_cast<const float*>(RB_Tess().bones));
    }
    if (RB_Tess().vboVertexAnimation) {
        program->SetUniform_VertexInterpolation(GL_StateCache().vertexAttribsInterpolation);
    }
}

bool MaterialSystemCollecting() {
    return false;
}

}  // namespace

// Hands over the scene time in both its forms, as the bound image may depend on the moment. The
// entity's shaderTime isn't subtracted here, in contrast to SceneTimeForEntity.
uint64_t RB_BindBundle(int unit, const TextureBundle& bundle) {
    const BackEndState& s = RB_State();
    return R_BindCinematicImage(unit, bundle, s.refdef.time, s.refdef.floatTime);
}

// Draws a stage with one image, coloured by the batch colour and the vertex colours as rgbGen and
// alphaGen ask. It reads the colour and the TB_COLORMAP matrix from the batch, so those must hold
// this stage's values before the call.
void Render_generic3D(shaderStage_t* stage) {
    GL_LogTraceComment("--- Render_generic3D ---\n");
    Batch& b = RB_Batch();
    if (MaterialSystemCollecting()) {
        Tess_SubmitDraw();
        return;
    }
    GLShader_generic* program = gl_genericShader;
    if (!program) {
        return;
    }
    GL_State(stage->stateBits);
    program->GLCompileMacro_USE_VERTEX_SKINNING::SetEnabled(RB_Tess().vboVertexSkinning);
    program->GLCompileMacro_USE_VERTEX_ANIMATION::SetEnabled(RB_Tess().vboVertexAnimation);
    program->GLCompileMacro_USE_TCGEN_ENVIRONMENT::SetEnabled(stage->tcGenEnvironment);
    program->GLCompileMacro_USE_TCGEN_LIGHTMAP::SetEnabled(stage->tcGenLightmap);
    program->GLCompileMacro_USE_DEPTH_FADE::SetEnabled(stage->hasDepthFade);
    GL_BindProgram(program, stage->deformIndex);
    // A style lightmap stage takes the lightmap of the batch instead of an image of its own; if
    // there is none, white leaves the surface unchanged.
    if (stage->type == ST_STYLELIGHTMAP) {
        GL_BindToTMU(0, OrWhite(RB_WorldLightmap(b.lightmapNum)));
    } else {
        RB_BindBundle(0, stage->bundles[TB_COLORMAP]);
    }
    // Depth fade compares against the scene's depth, so the depth image goes to unit 1 only for
    // stages that were built with the macro above.
    if (stage->hasDepthFade) {
        GL_BindToTMU(1, R_Builtins().currentDepthImage);
        program->SetUniform_DepthScale(stage->depthFade);
    }
    // The environment mapping uses the eye as the orientation holds it, in the space of the
    // entity, which matches untransformed vertices.
    if (stage->tcGenEnvironment) {
        const orientationr_t& o = RB_State().orientation;
        program->SetUniform_ViewOrigin(&o.viewOrigin.x);
        program->SetUniform_ViewUp(&o.axis[2].x);
    }
    SetEntityAlpha();
    program->SetUniform_AlphaTest(stage->stateBits);
    // A factor of 1 leaves the colour of a stage as it is when the map's light factor doesn't
    // apply to it.
    program->SetUniform_InverseLightFactor(stage->applyLightFactor ? R_MapInverseLightFactor() : 1.0f);
    program->SetUniform_ColorModulate(stage->rgbGen, stage->alphaGen);
    program->SetUniform_Color(b.svarsColor);
    ModelUniforms(program);
    program->SetUniform_Time(SceneTimeForEntity());
    program->SetUniform_TextureMatrix(b.svarsTexMatrices[TB_COLORMAP].m);
    GL_VertexAttribPointers(program->BindVertexAttribs());
    Tess_SubmitDraw();
    RB_CheckErrors(__FILE__, __LINE__);
}

// Draws a stage of the interface. Outside a 2D projection it passes the stage on to
// Render_generic3D, so a caller can use it without checking the projection. It has no skinning or
// animation, as those macros belong to the 3D program.
void Render_generic2D(shaderStage_t* stage) {
    GL_LogTraceComment("--- Render_generic2D ---\n");
    if (!RB_State().projection2D) {
        Render_generic3D(stage);
        return;
    }
    Batch& b = RB_Batch();
    GLShader_generic2D* program = gl_generic2DShader;
    if (!program) {
        return;
    }
    GL_State(stage->stateBits);
    program->GLCompileMacro_USE_DEPTH_FADE::SetEnabled(stage->hasDepthFade);
    GL_BindProgram(program, stage->deformIndex);
    RB_BindBundle(0, stage->bundles[TB_COLORMAP]);
    if (stage->hasDepthFade) {
        GL_BindToTMU(1, R_Builtins().currentDepthImage);
        program->SetUniform_DepthScale(stage->depthFade);
    }
    SetEntityAlpha();
    program->SetUniform_AlphaTest(stage->stateBits);
    program->SetUniform_ColorModulate(stage->rgbGen, stage->alphaGen);
    program->SetUniform_Color(b.svarsColor);
    program->SetUniform_ModelMatrix(ModelMatrix().m);
    program->SetUniform_ModelViewProjectionMatrix(GL_ModelViewProjectionMatrix().m);
    program->SetUniform_TextureMatrix(b.svarsTexMatrices[TB_COLORMAP].m);
    // With depth clamping, geometry beyond the near or far plane is kept instead of being clipped
    // away. It is turned off again after the draw so that later 3D batches are clipped as usual;
    // where the extension is absent, both steps are skipped.
    bool clamp = GLEW_ARB_depth_clamp;
    if (clamp) {
        glEnable(GL_DEPTH_CLAMP);
    }
    GL_VertexAttribPointers(program->BindVertexAttribs());
    Tess_SubmitDraw();
    if (clamp) {
        glDisable(GL_DEPTH_CLAMP);
    }
    RB_CheckErrors(__FILE__, __LINE__);
}

// Draws a surface with its static light. It first settles where the light comes from, then sets
// macros and state from the result, and last binds the images. As used here, lightMode 0 means
// full brightness, 1 vertex colours, 2 the light grid and 3 a lightmap or the white image;
// deluxeMode 1 takes directions from the grid and 2 from a deluxe map. A missing image changes the
// mode as well, so the macros agree with what is bound.
void Render_lightMapping(shaderStage_t* stage) {
    GL_LogTraceComment("--- Render_lightMapping ---\n");
    if (MaterialSystemCollecting()) {
        Tess_SubmitDraw();
        return;
    }
    Batch& b = RB_Batch();
    GLShader_lightMapping* program = gl_lightMappingShader;
    if (!program) {
        return;
    }
    shader_t* shader = b.surfaceShader;
    int colorGen = stage->rgbGen;
    Image* lightmap = R_Builtins().whiteImage;
    Image* deluxemap = R_Builtins().blackImage;
    bool fullbright = false;
    // A shader marked as having no lightmap is still lit if its first stage uses vertex colours,
    // since the light may be stored there.
    bool firstStageVertex = shader && shader->numStages > 0 && shader->stages[0].rgbGen == CGEN_VERTEX;
    constexpr int SURF_NOLIGHTMAP = 0x400;
    const WorldImages& world = RB_WorldImages();
    int lightMode = 0;
    int deluxeMode = 0;
    if ((shader && (shader->surfaceFlags & SURF_NOLIGHTMAP) && !firstStageVertex) ||
        stage->type == ST_COLLAPSE_COLORMAP) {
        fullbright = true;
    } else {
        // A view without the world (a model shown on the interface) is
        // lit as if no map were loaded: the map's light grid says nothing
        // about where such a model stands.
        const bool worldless = (RB_State().refdef.rdflags & RDF_NOWORLDMODEL) != 0;
        // World surfaces keep the map's modes even in a view without a world; only other batches
        // are sent down this branch by such a view.
        if (!world.loaded || (worldless && !b.bspSurface)) {
            lightMode = R_LightMode();
            // Model and polygon vertex colours hold no light (a model's are
            // 0), and there is no grid here: vertex or grid light would
            // draw them black, so they take the white light image instead.
            if (!b.bspSurface && (lightMode == 1 || lightMode == 2)) {
                lightMode = 3;
            }
        } else if (b.bspSurface) {
            lightMode = world.worldLightMode;
            deluxeMode = world.worldDeluxeMode;
        } else {
            lightMode = world.modelLightMode;
            deluxeMode = world.modelDeluxeMode;
        }
        // Mode 3 without a lightmap ends in two ways: a world surface switches to its vertex
        // colours, while a model stays in mode 3 with the white image chosen at the top.
        if (lightMode == 3) {
            if (Image* lm = RB_WorldLightmap(b.lightmapNum)) {
                lightmap = lm;
            } else if (b.bspSurface) {
                // Its vertex colours carry the light, with no direction.
                lightMode = 1;
                deluxeMode = 0;
            }
        } else if (lightMode == 2) {
            // As an example, a model in mode 2 on a map without a grid leaves here in mode 3 with
            // the white image still in place, so gridLighting below is false and the program never
            // samples a grid.
            if (world.lightGrid1) {
                lightmap = world.lightGrid1;
            } else {
                // Without a grid only the world's vertex colours carry light.
                lightMode = b.bspSurface ? 1 : 3;
            }
        }
        // Runs after the light fallbacks, because they may have cleared deluxeMode. If the wanted
        // image is missing, the mode drops to 0 and the black image stays bound, so no direction
        // data is expected from it.
        if (deluxeMode == 1 && world.lightGrid2) {
            deluxemap = world.lightGrid2;
        } else if (deluxeMode == 2 && RB_WorldDeluxemap(b.lightmapNum)) {
            deluxemap = RB_WorldDeluxemap(b.lightmapNum);
        } else {
            deluxeMode = 0;
        }
        if (lightMode == 1) {
            // With the constant colour at zero, the light comes from the vertex colours alone.
            // This writes to the batch, not to a local copy, so the next stage has to compute its
            // colour again.
            b.svarsColor[0] = b.svarsColor[1] = b.svarsColor[2] = 0.0f;
            colorGen = CGEN_VERTEX;
        }
        if (lightMode == 0) {
            fullbright = true;
        }
    }
    // Read only now that the fallbacks have settled both modes. A stage forced to full brightness
    // keeps both at 0, so neither grid macro is set for it.
    bool gridLighting = lightMode == 2;
    bool gridDeluxe = deluxeMode == 1;
    uint32_t stateBits = stage->stateBits;
    // For showing the lightmaps, blending and alpha testing are stripped so the surface replaces
    // what is behind it. SetUniform_AlphaTest below gets these same bits, which keeps program and
    // GL state in step.
    if (lightMode == 3 && Renderer::IntOf(Renderer::Vars().r_showLightMaps)) {
        stateBits &= ~(GLSTATE_SRCBLEND_BITS | GLSTATE_DSTBLEND_BITS | GLSTATE_ATEST_BITS);
    }
    GL_State(stateBits);
    program->GLCompileMacro_USE_BSP_SURFACE::SetEnabled(b.bspSurface);
    program->GLCompileMacro_USE_VERTEX_SKINNING::SetEnabled(RB_Tess().vboVertexSkinning);
    program->GLCompileMacro_USE_VERTEX_ANIMATION::SetEnabled(RB_Tess().vboVertexAnimation);
    program->GLCompileMacro_USE_DELUXE_MAPPING::SetEnabled(deluxeMode == 2);
    program->GLCompileMacro_USE_GRID_LIGHTING::SetEnabled(gridLighting);
    program->GLCompileMacro_USE_GRID_DELUXE_MAPPING::SetEnabled(gridDeluxe);
    program->GLCompileMacro_USE_HEIGHTMAP_IN_NORMALMAP::SetEnabled(stage->heightMapInNormalMap);
    program->GLCompileMacro_USE_RELIEF_MAPPING::SetEnabled(stage->enableReliefMapping);
    // Reflections need a specular stage, finished probes and a view that allows cube maps. This
    // flag also guards the probe binding further down, so macro and images go together.
    bool reflective = stage->enableSpecularMapping && RB_ReflectionProbesReady() &&
                      !(RB_State().refdef.rdflags & RDF_NOCUBEMAP);
    program->GLCompileMacro_USE_REFLECTIVE_SPECULAR::SetEnabled(reflective);
    program->GLCompileMacro_USE_PHYSICAL_MAPPING::SetEnabled(stage->enablePhysicalMapping);
    GL_BindProgram(program, stage->deformIndex);
    // World surfaces need no bones or vertex interpolation. The two matrices are set for both
    // kinds below this branch.
    if (b.bspSurface) {
        program->SetUniform_ViewOrigin(&RB_State().orientation.viewOrigin.x);
    } else {
        program->SetUniform_ViewOrigin(&RB_State().viewParms.orientation.origin.x);
        ModelUniforms(program);
    }
    program->SetUniform_ModelMatrix(ModelMatrix().m);
    program->SetUniform_ModelViewProjectionMatrix(GL_ModelViewProjectionMatrix().m);
    // Tiled lights: every light of the scene is in the light buffer and the
    // light tiles list, per screen tile, the ones that reach it.
    int tiledLights = 0;
    Image* lightTiles = R_BuiltinImages().lighttileRenderImage;
    // All of these must hold before tiles are used. Otherwise the count stays 0, and neither the
    // light buffer nor the tile image is bound.
    if (glslCaps().realtimeLighting && Renderer::r_realtimeLightingRenderer.Get() == 1 && RB_DynamicLightBuffer() &&
        lightTiles) {
        // A negative count is raised to 0, so it can't reach the program as a loop limit.
        tiledLights = std::max(0, RB_DynamicLightCount());
    }
    program->SetUniform_numLights(tiledLights);
    if (tiledLights > 0) {
        program->SetUniformBlock_Lights(RB_DynamicLightBuffer());
        program->SetUniform_LightTilesBindless(GL_BindToTMU(9, lightTiles));
    }
    program->SetUniform_Time(SceneTimeForEntity());
    float ilf = R_MapInverseLightFactor();
    // The sign carries a flag and the size carries the factor: with a factor of 0.5 the program
    // gets 0.5 when the factor applies and -0.5 when it doesn't.
    program->SetUniform_InverseLightFactor(stage->applyLightFactor || fullbright ? ilf : -ilf);
    program->SetUniform_ColorModulate(colorGen, stage->alphaGen);
    program->SetUniform_Color(b.svarsColor);
    SetEntityAlpha();
    program->SetUniform_AlphaTest(stateBits);
    if (stage->enableReliefMapping && shader) {
        float depth = R_EvalShaderExpression(&stage->depthScaleExp,
                                             RB_Float(RB_Vars().r_reliefDepthScale, 0.02f), shader->name);
        // The stage's depth is multiplied by the shader's own scale, so 0.02 with a shader scale
        // of 2 gives 0.04.
        program->SetUniform_ReliefDepthScale(depth * shader->reliefDepthScale);
        program->SetUniform_ReliefOffsetBias(shader->reliefOffsetBias);
        // Heights packed in the normal map arrive through unit 1, so unit 2 is needed only for a
        // separate height map.
        if (!stage->heightMapInNormalMap) {
            GL_BindToTMU(2, OrWhite(stage->bundles[TB_HEIGHTMAP].image[0]));
        }
    }
    RB_BindBundle(0, stage->bundles[TB_DIFFUSEMAP]);
    if (stage->type != ST_LIGHTMAP) {
        program->SetUniform_TextureMatrix(b.svarsTexMatrices[TB_DIFFUSEMAP].m);
    }
    Image* normal = stage->bundles[TB_NORMALMAP].image[0];
    // A normal map that also holds heights is bound even with normal mapping turned off, because
    // relief mapping still reads it.
    if (Renderer::IntOf(Renderer::Vars().r_normalMapping) || stage->heightMapInNormalMap) {
        GL_BindToTMU(1, normal ? normal : R_Builtins().flatImage);
    }
    if (normal) {
        float scale[3];
        RB_ComputeNormalScale(*stage, shader ? shader->name : nullptr, scale);
        program->SetUniform_NormalScale(scale);
    }
    if (stage->enableSpecularMapping || stage->enablePhysicalMapping) {
        GL_BindToTMU(3, OrWhite(stage->bundles[TB_MATERIALMAP].image[0]));
        if (stage->enableSpecularMapping) {
            const char* n = shader ? shader->name : nullptr;
            float mn = R_EvalShaderExpression(&stage->specularExponentMinExp,
                                              RB_Float(RB_Vars().r_specularExponentMin, 0.001f), n);
            float mx = R_EvalShaderExpression(&stage->specularExponentMaxExp,
                                              RB_Float(RB_Vars().r_specularExponentMax, 16.0f), n);
            // Stored as span and base, not as two limits: a minimum of 1 and a maximum of 16
            // become (15, 1), so a gloss value from 0 to 1 can be scaled by the first and shifted
            // by the second.
            float e[2] = {mx - mn, mn};
            program->SetUniform_SpecularExponent(e);
        }
    }
    if (reflective) {
        ReflectionProbeSpot probes[2];
        // These weights stand if no probe is found. The interpolation is then 0, and the black
        // cube is bound to both units.
        float weights[2] = {1.0f, 0.0f};
        int found = R_NearestCubeProbes(ProbePoint(), probes, weights, 2);
        Image* first = found > 0 && probes[0].cubemap ? probes[0].cubemap : R_Builtins().blackCubeImage;
        // With a single usable probe, both units get the same cube, so the blend weight makes no
        // difference.
        Image* second = found > 1 && probes[1].cubemap ? probes[1].cubemap : first;
        Vec3 at = ProbePoint();
        float distances[2] = {found > 0 ? VectorLength(probes[0].position - at) : 0.0f,
                              found > 1 ? VectorLength(probes[1].position - at) : 0.0f};
        GL_LogTraceComment(va("Probe 0 distance = %f, probe 1 distance = %f, interpolation = %f\n",
                              distances[0], distances[1], 1.0f - weights[0]));
        GL_BindToTMU(7, first);
        GL_BindToTMU(8, second);
        // The program gets the share of the second probe: a weight of 0.75 for the first one is
        // sent as 0.25.
        program->SetUniform_EnvironmentInterpolation(1.0f - weights[0]);
    }
    if (gridLighting || gridDeluxe) {
        program->SetUniform_LightGridOrigin(&world.lightGridOrigin.x);
        program->SetUniform_LightGridScale(&world.lightGridScale.x);
    }
    // Both units are bound in every mode, with white and black as the neutral images, so no image
    // from an earlier batch remains in them.
    GL_BindToTMU(4, lightmap);
    GL_BindToTMU(5, deluxemap);
    if (RB_Int(RB_Vars().r_glowMapping)) {
        // Black is the fallback here, not white, because a missing glow map must add no light.
        GL_BindToTMU(6, OrWhite(stage->bundles[TB_GLOWMAP].image[0] ? stage->bundles[TB_GLOWMAP].image[0]
                                                                    : R_Builtins().blackImage));
    }
    GL_VertexAttribPointers(program->BindVertexAttribs());
    Tess_SubmitDraw();
    RB_CheckErrors(__FILE__, __LINE__);
}

// Draws the batch's own vertices with the stage's cube image, or the black cube without one.
// Unlike the sky iterator, it changes neither matrices nor depth range and builds no box.
void Render_skybox(shaderStage_t* stage) {
    GL_LogTraceComment("--- Render_skybox ---\n");
    if (MaterialSystemCollecting()) {
        Tess_SubmitDraw();
        return;
    }
    GLShader_skybox* program = gl_skyboxShader;
    if (!program) {
        return;
    }
    GL_State(stage->stateBits);
    GL_BindProgram(program, 0);
    GL_BindToTMU(0, stage->bundles[TB_COLORMAP].image[0] ? stage->bundles[TB_COLORMAP].image[0]
                                                         : R_Builtins().blackCubeImage);
    program->SetUniform_ViewOrigin(&RB_State().viewParms.orientation.origin.x);
    program->SetUniform_ModelMatrix(ModelMatrix().m);
    program->SetUniform_ModelViewProjectionMatrix(GL_ModelViewProjectionMatrix().m);
    program->SetUniform_AlphaThreshold(1.5f);
    program->SetUniform_InverseLightFactor(R_MapInverseLightFactor());
    GL_VertexAttribPointers(program->BindVertexAttribs());
    Tess_SubmitDraw();
    RB_CheckErrors(__FILE__, __LINE__);
}

void Render_screen(shaderStage_t* stage) {
    GL_LogTraceComment("--- Render_screen ---\n");
    if (MaterialSystemCollecting()) {
        Tess_SubmitDraw();
        return;
    }
    GLShader_screen* program = gl_screenShader;
    if (!program) {
        return;
    }
    GL_State(stage->stateBits);
    GL_BindProgram(program, 0);
    // Only positions are enabled as an array below, so OpenGL takes this one constant value as the
    // colour of every vertex.
    glVertexAttrib4fv(ATTR_INDEX_COLOR, RB_Batch().svarsColor);
    program->SetUniform_ModelViewProjectionMatrix(GL_ModelViewProjectionMatrix().m);
    RB_BindBundle(0, stage->bundles[TB_COLORMAP]);
    GL_VertexAttribPointers(ATTR_POSITION);
    Tess_SubmitDraw();
    RB_CheckErrors(__FILE__, __LINE__);
}

void Render_portal(shaderStage_t* stage) {
    GL_LogTraceComment("--- Render_portal ---\n");
    GLShader_portal* program = gl_portalShader;
    if (!program) {
        return;
    }
    shader_t* shader = RB_Batch().surfaceShader;
    GL_State(stage->stateBits);
    GL_BindProgram(program, 0);
    glVertexAttrib4fv(ATTR_INDEX_COLOR, RB_Batch().svarsColor);
    // A range of zero or less falls back to 256, which also keeps the division below from dividing
    // by zero. The program gets 1/256, or 0.00390625, in that case.
    float range = shader && shader->portalRange > 0.0f ? shader->portalRange : 256.0f;
    program->SetUniform_InversePortalRange(1.0f / range);
    program->SetUniform_ModelViewMatrix(GL_ModelViewMatrix().m);
    program->SetUniform_ModelViewProjectionMatrix(GL_ModelViewProjectionMatrix().m);
    RB_BindBundle(0, stage->bundles[TB_COLORMAP]);
    // Colour is left out of the arrays, so the constant set above applies to the whole surface.
    GL_VertexAttribPointers(ATTR_POSITION | ATTR_TEXCOORD);
    Tess_SubmitDraw();
    RB_CheckErrors(__FILE__, __LINE__);
}

// Distorts the picture behind the surface in two draws. OpenGL leaves it undefined to sample an
// image while rendering into it, so the first draw reads the current image and writes the other
// buffer, and the second brings the same pixels back.
void Render_heatHaze(shaderStage_t* stage) {
    GL_LogTraceComment("--- Render_heatHaze ---\n");
    if (MaterialSystemCollecting()) {
        Tess_SubmitDraw();
        return;
    }
    Batch& b = RB_Batch();
    GLShader_heatHaze* program = gl_heatHazeShader;
    FrameBuffers& fb = R_FrameBuffers();
    // The mask limits the index to 0 or 1, so that 1 - current names the other buffer in
    // everything below.
    int current = RB_State().currentMainFBO & 1;
    if (!program || !fb.mainFBO[0] || !fb.mainFBO[1]) {
        return;
    }
    shader_t* shader = b.surfaceShader;
    // Alpha testing and depth writes are removed, so the haze covers its full surface and leaves
    // the scene's depth as it was.
    GL_State(stage->stateBits & ~(GLSTATE_ATEST_BITS | GLSTATE_DEPTHMASK_TRUE));
    program->GLCompileMacro_USE_VERTEX_SKINNING::SetEnabled(RB_Tess().vboVertexSkinning);
    program->GLCompileMacro_USE_VERTEX_ANIMATION::SetEnabled(RB_Tess().vboVertexAnimation);
    GL_BindProgram(program, stage->deformIndex);
    float magnitude =
        R_EvalShaderExpression(&stage->deformMagnitudeExp, 1.0f, shader ? shader->name : nullptr);
    Matrix4 mvT, pT;
    const Matrix4& mv = GL_ModelViewMatrix();
    const Matrix4& p = GL_ProjectionMatrix();
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            // Swaps rows and columns, so that element 12 of the source, the x translation, ends up
            // as element 3.
            mvT.m[r * 4 + c] = mv.m[c * 4 + r];
            pT.m[r * 4 + c] = p.m[c * 4 + r];
        }
    }
    program->SetUniform_ModelViewMatrixTranspose(mvT.m);
    program->SetUniform_ProjectionMatrixTranspose(pT.m);
    ModelUniforms(program);
    // Time matters only for moving vertices here, so a shader without deforms skips it.
    if (shader && shader->numDeforms) {
        program->SetUniform_Time(SceneTimeForEntity());
    }
    Image* normal = stage->bundles[TB_NORMALMAP].image[0];
    GL_BindToTMU(0, normal ? normal : R_Builtins().flatImage);
    // The flat image needs neither a texture matrix nor a scale, as it is the same all over.
    if (normal) {
        program->SetUniform_TextureMatrix(b.svarsTexMatrices[TB_NORMALMAP].m);
        float scale[3];
        RB_ComputeNormalScale(*stage, shader ? shader->name : nullptr, scale);
        program->SetUniform_NormalScale(scale);
    }
    Image* images[2] = {R_Builtins().currentRenderImage[0], R_Builtins().currentRenderImage[1]};
    // The distorted pixels go to the other image first, then come back.
    program->SetUniform_DeformMagnitude(magnitude);
    R_BindFBO(fb.mainFBO[1 - current]);
    GL_BindToTMU(1, OrWhite(images[current]));
    GL_VertexAttribPointers(program->BindVertexAttribs());
    Tess_SubmitDraw();
    // With a magnitude of 0 the second draw copies without distorting again. It covers the same
    // pixels as the first and leaves the current buffer bound for the batches that follow.
    program->SetUniform_DeformMagnitude(0.0f);
    R_BindFBO(fb.mainFBO[current]);
    GL_BindToTMU(1, OrWhite(images[1 - current]));
    Tess_SubmitDraw();
    RB_CheckErrors(__FILE__, __LINE__);
}

// Draws a liquid surface from the rendered scene, the portal image and the depth image, bound to
// units 0 to 2, with the normal map on unit 3. The numbers passed with the expressions are the
// values for stages that don't set them, such as a Fresnel power of 2.
void Render_liquid(shaderStage_t* stage) {
    GL_LogTraceComment("--- Render_liquid ---\n");
    if (MaterialSystemCollecting()) {
        Tess_SubmitDraw();
        return;
    }
    Batch& b = RB_Batch();
    GLShader_liquid* program = gl_liquidShader;
    if (!program) {
        return;
    }
    shader_t* shader = b.surfaceShader;
    const char* n = shader ? shader->name : nullptr;
    // Blending is stripped because the scene behind the liquid is read as a texture and mixed in
    // the program; blending as well would count it twice. Depth writes are off too.
    GL_State(stage->stateBits & ~(GLSTATE_SRCBLEND_BITS | GLSTATE_DSTBLEND_BITS | GLSTATE_DEPTHMASK_TRUE));
    program->GLCompileMacro_USE_HEIGHTMAP_IN_NORMALMAP::SetEnabled(stage->heightMapInNormalMap);
    program->GLCompileMacro_USE_RELIEF_MAPPING::SetEnabled(stage->enableReliefMapping);
    GL_BindProgram(program, 0);
    program->SetUniform_ViewOrigin(&RB_State().viewParms.orientation.origin.x);
    program->SetUniform_RefractionIndex(R_EvalShaderExpression(&stage->refractionIndexExp, 1.0f, n));
    program->SetUniform_FresnelPower(R_EvalShaderExpression(&stage->fresnelPowerExp, 2.0f, n));
    program->SetUniform_FresnelScale(R_EvalShaderExpression(&stage->fresnelScaleExp, 1.0f, n));
    program->SetUniform_FresnelBias(R_EvalShaderExpression(&stage->fresnelBiasExp, 0.05f, n));
    program->SetUniform_FogDensity(R_EvalShaderExpression(&stage->fogDensityExp, 0.001f, n));
    // The stage colour serves as the fog colour, so the colour settings of the shader tint the
    // liquid.
    program->SetUniform_FogColor(b.svarsColor);
    program->SetUniform_UnprojectMatrix(RB_State().viewParms.unprojectionMatrix.m);
    program->SetUniform_ModelMatrix(ModelMatrix().m);
    program->SetUniform_ModelViewProjectionMatrix(GL_ModelViewProjectionMatrix().m);
    // The same 0 or 1 index as in Render_heatHaze selects the image of the buffer in use.
    int current = RB_State().currentMainFBO & 1;
    GL_BindToTMU(0, OrWhite(R_Builtins().currentRenderImage[current]));
    GL_BindToTMU(1, OrWhite(R_Builtins().portalRenderImage));
    GL_BindToTMU(2, OrWhite(R_Builtins().currentDepthImage));
    Image* normal = stage->bundles[TB_NORMALMAP].image[0];
    GL_BindToTMU(3, normal ? normal : R_Builtins().flatImage);
    if (normal) {
        float scale[3];
        RB_ComputeNormalScale(*stage, n, scale);
        program->SetUniform_NormalScale(scale);
    }
    program->SetUniform_TextureMatrix(b.svarsTexMatrices[TB_NORMALMAP].m);
    GL_VertexAttribPointers(program->BindVertexAttribs());
    Tess_SubmitDraw();
    RB_CheckErrors(__FILE__, __LINE__);
}

// Draws a surface that reflects its nearest probe, with no blend between two as in
// Render_lightMapping. Here the cube map is on unit 0 and the normal map on unit 1.
void Render_reflection_CB(shaderStage_t* stage) {
    GL_LogTraceComment("--- Render_reflection_CB ---\n");
    if (MaterialSystemCollecting()) {
        Tess_SubmitDraw();
        return;
    }
    Batch& b = RB_Batch();
    GLShader_reflection* program = gl_reflectionShader;
    if (!program) {
        return;
    }
    GL_State(stage->stateBits);
    program->GLCompileMacro_USE_HEIGHTMAP_IN_NORMALMAP::SetEnabled(stage->heightMapInNormalMap);
    program->GLCompileMacro_USE_RELIEF_MAPPING::SetEnabled(stage->enableReliefMapping);
    program->GLCompileMacro_USE_VERTEX_SKINNING::SetEnabled(RB_Tess().vboVertexSkinning);
    program->GLCompileMacro_USE_VERTEX_ANIMATION::SetEnabled(RB_Tess().vboVertexAnimation);
    GL_BindProgram(program, stage->deformIndex);
    // Without prepared probes the black cube stands in for the nearest one.
    ReflectionProbeSpot probe;
    float weight = 0.0f;
    // The order of the tests matters: the search runs only once the probes are ready, and the cube
    // map is read only after the search has filled in the record.
    bool found = RB_ReflectionProbesReady() && R_NearestCubeProbes(ProbePoint(), &probe, &weight, 1) > 0 &&
                 probe.cubemap;
    GL_BindToTMU(0, found ? probe.cubemap : R_Builtins().blackCubeImage);
    Image* normal = stage->bundles[TB_NORMALMAP].image[0];
    GL_BindToTMU(1, normal ? normal : R_Builtins().flatImage);
    program->SetUniform_ViewOrigin(&RB_State().viewParms.orientation.origin.x);
    ModelUniforms(program);
    program->SetUniform_TextureMatrix(b.svarsTexMatrices[TB_NORMALMAP].m);
    program->SetUniform_InverseLightFactor(R_MapInverseLightFactor());
    GL_VertexAttribPointers(program->BindVertexAttribs());
    Tess_SubmitDraw();
    RB_CheckErrors(__FILE__, __LINE__);
}
