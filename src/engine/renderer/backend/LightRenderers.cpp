// The per-light renderers of the forward lighting pass, the shadow-map
// fill and the processor-side autosprite deforms.

#include <cmath>
#include <cstring>
#include <vector>

#include "renderer/backend/Batch.h"
#include "renderer/backend/ShaderEval.h"
#include "renderer/backend/StageRenderers.h"
#include "renderer/frontend/View.h"
#include "renderer/gl/gl.h"
#include "renderer/gl/Vars.h"
#include "renderer/programs/Catalogue.h"
#include "renderer/programs/ProgramServices.h"

using namespace Renderer;

namespace {

// A texture unit keeps its last binding, so a missing image has to be replaced by something
// neutral rather than skipped.
Image* OrWhite(Image* image) {
    return image ? image : R_Builtins().whiteImage;
}

// A negative shadowLOD means the light has no shadow map to read. The answer picks both the shader
// variant and whether the shadow uniforms and images are set, so the two cannot disagree.
bool Shadowing(const trRefLight_t* light) {
    return Renderer::cg_shadows.Get() > 1 && !light->l.noShadows && light->shadowLOD >= 0;
}

// Needs the program already bound with its macros chosen, as BindLightProgram does. It fills
// texture units 0 and 1; the callers use the units from 2 up.
template <typename P>
void CommonLightUniforms(P* program, shaderStage_t* stage, const trRefLight_t* light,
                         const Matrix4& attenuation) {
    Batch& b = RB_Batch();
    const BackEndState& s = RB_State();
    program->SetUniform_ColorModulate(stage->rgbGen, stage->alphaGen);
    program->SetUniform_Color(b.svarsColor);
    // Without a current entity the alpha is 255, fully opaque.
    GLSLServices::SetCurrentEntityAlpha(s.currentEntity ? s.currentEntity->e.shaderRGBA[3] : 255);
    program->SetUniform_AlphaTest(stage->stateBits);
    program->SetUniform_InverseLightFactor(R_MapInverseLightFactor());
    program->SetUniform_ViewOrigin(&s.viewParms.orientation.origin.x);
    program->SetUniform_LightColor(b.svarsColor);
    program->SetUniform_LightRadius(light->l.radius);
    program->SetUniform_LightScale(light->l.scale);
    program->SetUniform_LightAttenuationMatrix(attenuation.m);
    program->SetUniform_ModelMatrix(s.orientation.transformMatrix.m);
    program->SetUniform_ModelViewProjectionMatrix(GL_ModelViewProjectionMatrix().m);
    if (RB_Tess().vboVertexSkinning) {
        // The bone array is handed over as plain floats and each bone counts as two elements: 30
        // bones are sent as 60.
        program->SetUniform_Bones(RB_Tess().numBones * 2, reinterpret_cast<const float*>(RB_Tess().bones));
    }
    if (RB_Tess().vboVertexAnimation) {
        program->SetUniform_VertexInterpolation(GL_StateCache().vertexAttribsInterpolation);
    }
    RB_BindBundle(0, stage->bundles[TB_DIFFUSEMAP]);
    if (stage->type != ST_LIGHTMAP) {
        program->SetUniform_TextureMatrix(b.svarsTexMatrices[TB_DIFFUSEMAP].m);
    }
    // The fallback is the flat image and not white, because white read as a normal would be
    // tilted.
    Image* normal = stage->bundles[TB_NORMALMAP].image[0];
    GL_BindToTMU(1, normal ? normal : R_Builtins().flatImage);
    float scale[3];
    RB_ComputeNormalScale(*stage, b.surfaceShader ? b.surfaceShader->name : nullptr, scale);
    program->SetUniform_NormalScale(scale);
}

// The macros choose which variant of the program gets bound, so they are set before
// GL_BindProgram. A change after the bind would not reach the draw.
template <typename P>
void SetMacros(P* program, shaderStage_t* stage, bool shadowing) {
    program->GLCompileMacro_USE_VERTEX_SKINNING::SetEnabled(RB_Tess().vboVertexSkinning);
    program->GLCompileMacro_USE_VERTEX_ANIMATION::SetEnabled(RB_Tess().vboVertexAnimation);
    program->GLCompileMacro_USE_HEIGHTMAP_IN_NORMALMAP::SetEnabled(stage->heightMapInNormalMap);
    program->GLCompileMacro_USE_RELIEF_MAPPING::SetEnabled(stage->enableReliefMapping);
    program->GLCompileMacro_USE_SHADOWING::SetEnabled(shadowing);
}

// Gives the range first and the minimum second, so that a factor from 0 to 1 times out[0] plus
// out[1] spans the whole range. With 0.001 and 16 the result is 15.999 and 0.001.
void SpecularExponent(float out[2], shaderStage_t* stage) {
    const char* n = RB_Batch().surfaceShader ? RB_Batch().surfaceShader->name : nullptr;
    float mn = R_EvalShaderExpression(&stage->specularExponentMinExp,
                                      RB_Float(RB_Vars().r_specularExponentMin, 0.001f), n);
    float mx = R_EvalShaderExpression(&stage->specularExponentMaxExp,
                                      RB_Float(RB_Vars().r_specularExponentMax, 16.0f), n);
    out[0] = mx - mn;
    out[1] = mn;
}

// The light stage may be null; the light then gets white in place of a pattern.
Image* AttenuationXY(shaderStage_t* lightStage) {
    return OrWhite(lightStage ? lightStage->bundles[TB_COLORMAP].image[0] : nullptr);
}

// The light plays no part in the choice: each one gets the no-falloff image, or white if that is
// not there.
Image* AttenuationZ(const trRefLight_t* light) {
    (void)light;
    return R_Builtins().noFalloffImage ? R_Builtins().noFalloffImage : R_Builtins().whiteImage;
}

// The level indexes the five shadow maps and their resolutions, so it is held to 0 to 4: a
// shadowLOD of 7 uses map 4.
int ShadowLevel(const trRefLight_t* light) {
    return std::clamp(light->shadowLOD, 0, 4);
}

}  // namespace

namespace {

// The macros, program and shared uniforms of a light renderer; whether
// the light's shadow map is read.
template <typename P>
bool BindLightProgram(P* program, shaderStage_t* stage, const trRefLight_t* light,
                      const Matrix4& attenuation) {
    // Worked out once, then both compiled into the variant and returned, so the caller binds
    // shadow maps just when the bound shader reads them.
    bool shadowing = Shadowing(light);
    SetMacros(program, stage, shadowing);
    GL_BindProgram(program, stage->deformIndex);
    CommonLightUniforms(program, stage, light, attenuation);
    return shadowing;
}

// Takes texture unit 2 and sets the exponent range that goes with the material map.
template <typename P>
void BindMaterialMap(P* program, shaderStage_t* stage) {
    GL_BindToTMU(2, OrWhite(stage->bundles[TB_MATERIALMAP].image[0]));
    float e[2];
    SpecularExponent(e, stage);
    program->SetUniform_SpecularExponent(e);
}

// The draw that ends every light renderer.
template <typename P>
void SubmitLit(P* program, const char* trace) {
    // Has to come last: the draw uses whatever program, uniforms and textures are bound by then.
    // The attribute set comes from the bound program, since variants may read different ones.
    GL_LogTraceComment(trace);
    GL_VertexAttribPointers(program->BindVertexAttribs());
    Tess_SubmitDraw();
    RB_CheckErrors(__FILE__, __LINE__);
}

// Omni and projective lights differ only in their shadow images and the
// projective light's shadow matrix (which only its program has).
template <typename P>
void RenderPositionalLight(P* program, shaderStage_t* stage, shaderStage_t* lightStage,
                           const trRefLight_t* light, const Matrix4& attenuation, Image* const* shadowImages,
                           Image* const* shadowClipImages, const char* trace) {
    // Without its program the light adds nothing to the surface.
    if (!program) {
        return;
    }
    bool shadowing = BindLightProgram(program, stage, light, attenuation);
    program->SetUniform_LightOrigin(&light->l.origin.x);
    if (stage->enableSpecularMapping) {
        BindMaterialMap(program, stage);
    }
    // Units 3, 4 and 6 are filled for lit and shadowed surfaces alike; 5 and 7 are left for the
    // shadow images below.
    GL_BindToTMU(3, AttenuationXY(lightStage));
    GL_BindToTMU(4, AttenuationZ(light));
    GL_BindToTMU(6, OrWhite(R_Builtins().randomNormalsImage));
    if (shadowing) {
        int level = ShadowLevel(light);
        // The size of one texel in texture coordinates: a map 1024 wide gives about 0.00098. The
        // same level picks the image, so the two match.
        program->SetUniform_ShadowTexelSize(1.0f / static_cast<float>(shadowMapResolutions[level]));
        program->SetUniform_ShadowBlur(r_shadowBlur.Float());
        // Settled at compile time: for a program without this uniform the call is dropped instead
        // of failing to build.
        if constexpr (requires { program->SetUniform_ShadowMatrix(1, false, light->shadowMatrices[0].m); }) {
            program->SetUniform_ShadowMatrix(1, false, light->shadowMatrices[0].m);
        }
        GL_BindToTMU(5, OrWhite(shadowImages[level]));
        GL_BindToTMU(7, OrWhite(shadowClipImages[level]));
    }
    SubmitLit(program, trace);
}

}  // namespace

void Render_forwardLighting_DBS_omni(shaderStage_t* stage, shaderStage_t* lightStage,
                                     const trRefLight_t* light, const Matrix4& attenuation) {
    RenderPositionalLight(gl_forwardLightingShader_omniXYZ, stage, lightStage, light, attenuation,
                          R_Builtins().shadowCubeFBOImage, R_Builtins().shadowClipCubeFBOImage,
                          "--- Render_forwardLighting_DBS_omni ---\n");
}

void Render_forwardLighting_DBS_proj(shaderStage_t* stage, shaderStage_t* lightStage,
                                     const trRefLight_t* light, const Matrix4& attenuation) {
    RenderPositionalLight(gl_forwardLightingShader_projXYZ, stage, lightStage, light, attenuation,
                          R_Builtins().shadowMapFBOImage, R_Builtins().shadowClipMapFBOImage,
                          "--- Render_forwardLighting_DBS_proj ---\n");
}

// The attenuation stage goes unused, so units 3 and 4 are not bound here. Unlike the positional
// lights, the material map is bound whether or not the stage has specular mapping enabled.
void Render_forwardLighting_DBS_directional(shaderStage_t* stage, shaderStage_t*, const trRefLight_t* light,
                                            const Matrix4& attenuation) {
    GLShader_forwardLighting_directionalSun* program = gl_forwardLightingShader_directionalSun;
    if (!program) {
        return;
    }
    bool shadowing = BindLightProgram(program, stage, light, attenuation);
    program->SetUniform_LightDir(&light->direction.x);
    program->SetUniform_ViewMatrix(RB_State().viewParms.world.viewMatrix.m);
    BindMaterialMap(program, stage);
    if (shadowing) {
        int level = ShadowLevel(light);
        program->SetUniform_ShadowTexelSize(1.0f / static_cast<float>(sunShadowMapResolutions[level]));
        program->SetUniform_ShadowBlur(r_shadowBlur.Float());
        // The full array of matrices is sent from its first element, however many splits are in
        // use.
        program->SetUniform_ShadowMatrix(MAX_SHADOWMAP_SPLITS + 1, false, light->shadowMatrices[0].m);
        program->SetUniform_ShadowParallelSplitDistances(RB_State().viewParms.parallelSplitDistances);
        // N splits make N + 1 maps, hence the loop's inclusive end: 0 splits bind units 5 and 10,
        // 3 splits bind 5 to 8 and 10 to 13. The two ranges stay apart only up to 4 splits, and
        // the clamp also bounds the image index.
        int splits =
            std::clamp(Renderer::IntOf(Renderer::Vars().r_parallelShadowSplits), 0, MAX_SHADOWMAP_SPLITS);
        for (int i = 0; i <= splits; i++) {
            GL_BindToTMU(5 + i, OrWhite(R_Builtins().sunShadowMapFBOImage[i]));
            GL_BindToTMU(10 + i, OrWhite(R_Builtins().sunShadowClipMapFBOImage[i]));
        }
    }
    SubmitLit(program, "--- Render_forwardLighting_DBS_directional ---\n");
}

// Draws the current batch into the shadow map of the light in the back end's state. That light may
// be null, in which case its origin and radius are not set.
void RB_RenderShadowFill(shaderStage_t* stage) {
    GL_LogTraceComment("--- Render_shadowFill ---\n");
    GLShader_shadowFill* program = gl_shadowFillShader;
    const BackEndState& s = RB_State();
    const trRefLight_t* light = s.currentLight;
    if (!program) {
        return;
    }
    Batch& b = RB_Batch();
    // Blending is stripped because the values written are to be stored as they are, not mixed with
    // what the map holds. The other state bits, alpha test included, stay.
    GL_State(stage->stateBits & ~(GLSTATE_SRCBLEND_BITS | GLSTATE_DSTBLEND_BITS));
    bool directional = light && light->l.rlType == RL_DIRECTIONAL;
    // A frame-animated buffer holds its positions scaled down, so even a
    // single frame (no interpolation) is read through the animation fetch.
    program->GLCompileMacro_USE_VERTEX_SKINNING::SetEnabled(RB_Tess().vboVertexSkinning);
    program->GLCompileMacro_USE_VERTEX_ANIMATION::SetEnabled(RB_Tess().vboVertexAnimation);
    program->GLCompileMacro_LIGHT_DIRECTIONAL::SetEnabled(directional);
    GL_BindProgram(program, stage->deformIndex);
    GL_VertexAttribPointers(program->BindVertexAttribs());
    if (r_debugShadowMaps.Float() != 0.0f) {
        static const float colors[8][4] = {{0.2f, 0.2f, 0.2f, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {1, 1, 0, 1},
                                           {0, 0, 1, 1},          {0, 1, 1, 1}, {1, 0, 1, 1}, {1, 1, 1, 1}};
        // Successive batches get different colours. A negative count has a negative remainder, so
        // -3 is turned into index 3.
        program->SetUniform_Color(colors[std::abs(R_Statistics().c_batches % 8)]);
    }
    GLSLServices::SetCurrentEntityAlpha(s.currentEntity ? s.currentEntity->e.shaderRGBA[3] : 255);
    program->SetUniform_AlphaTest(stage->stateBits);
    // A directional light's rays have no source point, so only the other kinds set an origin and
    // radius.
    if (light && !directional) {
        program->SetUniform_LightOrigin(&light->l.origin.x);
        program->SetUniform_LightRadius(light->l.radius);
    }
    program->SetUniform_ModelMatrix(s.orientation.transformMatrix.m);
    program->SetUniform_ModelViewProjectionMatrix(GL_ModelViewProjectionMatrix().m);
    if (RB_Tess().vboVertexSkinning) {
        program->SetUniform_Bones(RB_Tess().numBones * 2, reinterpret_cast<const float*>(RB_Tess().bones));
    }
    if (RB_Tess().vboVertexAnimation) {
        // A negative factor is raised to zero, as it would extrapolate beyond the stored frames.
        program->SetUniform_VertexInterpolation(std::max(GL_StateCache().vertexAttribsInterpolation, 0.0f));
    }
    // Only an alpha-tested stage needs its image, to cut the holes out of the shadow. Others use
    // white and skip the texture matrix.
    if (stage->stateBits & GLSTATE_ATEST_BITS) {
        GL_BindToTMU(0, OrWhite(stage->bundles[TB_COLORMAP].image[0]));
        program->SetUniform_TextureMatrix(b.svarsTexMatrices[TB_COLORMAP].m);
    } else {
        GL_BindToTMU(0, R_Builtins().whiteImage);
    }
    Tess_SubmitDraw();
    RB_CheckErrors(__FILE__, __LINE__);
}

// Turns the quads of the batch toward the viewer on the processor. Mode 1 rebuilds each as a
// square facing the view; other modes swing each quad about its long axis and keep its indexes. It
// reads the vertexes back, so they must be in the processor array and not in a mapped stream
// window.
void Tess_AutospriteDeform(int mode) {
    Batch& b = RB_Batch();
    Tessellator& t = RB_Tess();
    if (t.verts != t.cpuVerts.get()) {
        Log::Warn("Tess_AutospriteDeform: CPU vertex buffer not active");
        return;
    }
    const char* name = b.surfaceShader ? b.surfaceShader->name : "";
    int numVertexes = t.numVertexes, numIndexes = t.numIndexes;
    // Each quad must be exactly four vertexes and six indexes, so 8 vertexes need 12 indexes. A
    // batch that breaks this is emptied, so that nothing of it is drawn.
    if (numVertexes % 4 != 0) {
        Log::Warn("Autosprite shader %s had odd vertex count", name);
        t.numVertexes = t.numIndexes = 0;
        return;
    }
    if (numIndexes != numVertexes / 4 * 6) {
        Log::Warn("Autosprite shader %s had odd index count", name);
        t.numVertexes = t.numIndexes = 0;
        return;
    }
    // The source quads are read from a copy: the sprites are written over
    // the same arrays.
    std::vector<TessVertex> source(t.verts, t.verts + numVertexes);
    std::vector<uint32_t> sourceIndexes(t.indexes, t.indexes + numIndexes);
    const BackEndState& s = RB_State();
    const ViewParams& view = s.viewParms;
    const trRefEntity_t* e = s.currentEntity;
    bool world = !e || e == RB_WorldEntity();
    // Vertexes are in the entity's own space, so view directions are projected onto its axes
    // before use. This turns directions only; it does not carry over a position.
    auto toEntity = [&](const Vec3& v) {
        if (world) {
            return v;
        }
        const Vec3* a = s.orientation.axis;
        return Vec3{DotProduct(v, a[0]), DotProduct(v, a[1]), DotProduct(v, a[2])};
    };
    if (mode == 1) {
        // The stamps are appended to the batch, so the counts go back to zero before the quads are
        // added anew.
        t.numVertexes = t.numIndexes = 0;
        Vec3 left = toEntity(view.orientation.axis[1]);
        Vec3 up = toEntity(view.orientation.axis[2]);
        // Half the square root of two turns the distance from centre to corner into half a side: a
        // 10 by 10 square has a corner 7.07 away, which gives 5.
        float factor = 0.70710677f;
        if (e && e->e.nonNormalizedAxes) {
            // Projecting on scaled axes stretches left and up as well, so the factor is divided by
            // that scale: axes of length 2 make it about 0.354. A zero length is passed over to
            // avoid dividing by it.
            float len = std::sqrt(DotProduct(e->e.axis[0], e->e.axis[0]));
            if (len > 0.0f) {
                factor /= len;
            }
        }
        for (int q = 0; q < numVertexes; q += 4) {
            Vec3 c{0, 0, 0};
            for (int k = 0; k < 4; k++) {
                c = c + source[q + k].xyz;
            }
            c = c * 0.25f;
            Vec3 d = source[q].xyz - c;
            float radius = std::sqrt(DotProduct(d, d)) * factor;
            Vec3 l = left * radius;
            // An odd number of mirrors reverses the winding, so left is flipped to keep the
            // sprite's front toward the viewer.
            if (view.mirrorLevel & 1) {
                l = l * -1.0f;
            }
            float color[4];
            for (int k = 0; k < 4; k++) {
                // The first vertex's colour serves the whole sprite, brought from bytes to the
                // range 0 to 1.
                color[k] = source[q].color[k] / 255.0f;
            }
            Tess_AddQuadStampExt(t, c, l, up * radius, color, view.orientation.axis[0]);
        }
        return;
    }
    Vec3 forward = toEntity(view.orientation.axis[0]);
    bool towardViewer = RB_Int(RB_Vars().r_autosprite2Style) != 0;
    for (int q = 0; q < numVertexes / 4; q++) {
        Vec3 p[3];
        for (int k = 0; k < 3; k++) {
            uint32_t index = sourceIndexes[q * 6 + k];
            // The quad's first triangle is enough to find its edges. An index beyond the batch
            // falls back to the quad's first vertex instead of reading outside the copy.
            p[k] = index < static_cast<uint32_t>(numVertexes) ? source[index].xyz : source[q * 4].xyz;
        }
        struct Edge {
            Vec3 start, dir;
            float length2;
        } edges[3];
        for (int j = 0; j < 3; j++) {
            edges[j].start = p[j];
            edges[j].dir = p[(j + 1) % 3] - p[j];
            edges[j].length2 = DotProduct(edges[j].dir, edges[j].dir);
        }
        // Sorting by length tells the edges' roles. A quad 10 by 40 has squared lengths 100, 1600
        // and 1700: the short edge is its width, the middle one the axis it turns about, and the
        // long one the diagonal, whose midpoint is the quad's centre.
        std::sort(edges, edges + 3, [](const Edge& a, const Edge& b) { return a.length2 < b.length2; });
        const Edge& shortEdge = edges[0];
        const Edge& middle = edges[1];
        const Edge& longEdge = edges[2];
        Vec3 f = forward;
        // Each quad then faces the eye itself rather than the view plane. The eye is a world
        // position, so this holds only for vertexes in world space.
        if (world && towardViewer) {
            Vec3 mid = longEdge.start + longEdge.dir * 0.5f;
            f = mid - view.orientation.origin;
            R_NormalizeVector3(f);
        }
        // The new width direction is square to both the axis and the line of sight. When the two
        // are parallel it is zero and is left so, to avoid a division by zero.
        Vec3 side = CrossProduct(middle.dir, f);
        float sideLength = std::sqrt(DotProduct(side, side));
        if (sideLength > 0.0f) {
            side = side * (1.0f / sideLength);
        }
        Vec3 sdir = shortEdge.dir;
        float shortLength = std::sqrt(shortEdge.length2);
        if (shortLength > 0.0f) {
            sdir = sdir * (1.0f / shortLength);
        }
        // Where the quad's centre line lies along the short edge: an edge from 0 to 10 gives 5.
        float d = DotProduct(shortEdge.start, sdir) + shortLength / 2.0f;
        Vec3 n = CrossProduct(side, middle.dir);
        R_NormalizeVector3(n);
        // The cross product may point either way, so it is turned against the line of sight to
        // face the viewer.
        if (DotProduct(f, n) > 0.0f) {
            n = n * -1.0f;
        }
        for (int k = 0; k < 4; k++) {
            TessVertex& v = t.verts[q * 4 + k];
            v = source[q * 4 + k];
            // Swaps each corner's offset from the centre line for an equal one along side: a
            // corner at -5 moves to -5 along side, so the width is kept. With a short edge of zero
            // length there is no direction to swap, and the corner stays put.
            if (shortLength > 0.0f) {
                float along = DotProduct(v.xyz, sdir) - d;
                v.xyz = v.xyz + (side - sdir) * along;
            }
            // Only the normal is known here, so the tangent and binormal are passed as zero. All
            // four corners get the same normal.
            if (!t.skipTangents) {
                R_BuildTangentFrame(Vec3{0, 0, 0}, Vec3{0, 0, 0}, n, v.qtangents);
            }
        }
    }
}
