// The material system's functions of each stage kind: the processor that
// picks a stage's program permutation while materials are formed, the
// updater that writes a surface's per-stage values into its material slot,
// and the binder that binds the program and its per-view values before a
// material's draw.

#include <fmt/printf.h>

#include <cmath>

#include "core/core.h"
#include "renderer/backend/backend.h"
#include "renderer/backend/material/Material.h"
#include "renderer/backend/ShaderEval.h"
#include "renderer/backend/StageRenderers.h"
#include "renderer/frontend/Scene.h"
#include "renderer/frontend/View.h"
#include "renderer/gl/gl.h"
#include "renderer/gl/Vars.h"
#include "renderer/programs/Catalogue.h"
#include "renderer/resources/ShaderInternal.h"
#include "renderer/world/world.h"

namespace {

// The stage function pointers carry their arguments as void*, and these two helpers turn them
// back. The casts are unchecked, so callers must pass a MaterialRecord and a MaterialSurface, in
// that order.
MaterialRecord& Record(void* material) { return *static_cast<MaterialRecord*>(material); }
MaterialSurface& Surface(void* drawSurf) { return *static_cast<MaterialSurface*>(drawSurf); }

Image* OrWhite(Image* image) { return image ? image : R_Builtins().whiteImage; }

// Without bindless textures the samplers stay GL uniforms, so the images of
// each unit belong to the material (surfaces showing others get a material
// of their own) and its binder binds them. A bundle that animates or plays
// a video is kept whole, so that the binder shows its current frame.
void SetUnit(MaterialRecord& m, int unit, const TextureBundle* bundle, Image* image) {
    // With bindless textures the handles travel in the material slot instead, so nothing is
    // recorded. A unit outside the record's array is dropped silently.
    if (R_ImageConfig().bindlessTextures || unit < 0 || unit >= static_cast<int>(m.units.size())) {
        return;
    }
    // A still bundle is reduced to its first image, so the record then holds the image itself and
    // no pointer into the stage. An animated or video bundle is kept by pointer, so its stage must
    // outlive the material.
    if (bundle && bundle->numImageAnimations <= 1 && !bundle->isVideoMap) {
        image = bundle->image[0];
        bundle = nullptr;
    }
    // One of the two fields is filled: the image is null when a bundle is kept, and a missing
    // image becomes the white one.
    m.units[static_cast<size_t>(unit)] = MaterialUnit{bundle, bundle ? nullptr : OrWhite(image)};
}

void BindUnits(const MaterialRecord& m) {
    if (R_ImageConfig().bindlessTextures) {
        return;
    }
    for (size_t unit = 0; unit < m.units.size(); unit++) {
        const MaterialUnit& u = m.units[unit];
        // The bundle is tested first because its frame has to be looked up at draw time. A unit
        // with neither field set is skipped and keeps whatever was bound to it before.
        if (u.bundle) {
            RB_BindBundle(static_cast<int>(unit), *u.bundle);
        } else if (u.image) {
            GL_BindToTMU(static_cast<int>(unit), u.image);
        }
    }
}

// Seconds since the current entity's own start time, which is held in milliseconds: at floatTime
// 12.5 a shaderTime of 2000 gives 10.5. With no current entity it is the plain view time.
float DeformTime() {
    const trRefEntity_t* e = RB_State().currentEntity;
    return RB_State().refdef.floatTime - (e ? static_cast<float>(e->e.shaderTime) * 0.001f : 0.0f);
}

// Static data is written once; dynamic stages every time.
bool NeedsWrite(MaterialSurface& d, const shaderStage_t& stage, uint32_t j) {
    if (d.initialized[j] && !stage.dynamic && !stage.colorDynamic && !stage.texMatricesDynamic) {
        return false;
    }
    // The stage is marked before the caller has written anything, so a true result must be
    // followed by the write. Callers test their program first for this reason: a missing program
    // returns before the mark is set.
    d.initialized[j] = true;
    return true;
}

// The offset counts whole records, and the sum is done on a word pointer before the cast to bytes:
// with 32 words a record, offset 5 is word 160, which is byte 640.
uint8_t* SlotOf(uint32_t* materials, const MaterialRecord& m, const MaterialSurface& d, uint32_t j) {
    return reinterpret_cast<uint8_t*>(materials + size_t(m.RecordWords()) * d.materialsSSBOOffset[j]);
}

// Stores the program and the GL name of its permutation in the record. Only the deform index is
// passed on, so the caller must have set the compile macros beforehand. A null program leaves
// m.program as it was; a ShaderException is logged and leaves it 0, so one bad permutation does
// not stop the others from being formed.
template <typename P>
void Select(MaterialRecord& m, P* program, const shaderStage_t* stage) {
    m.shader = program;
    m.deformIndex = stage->deformIndex;
    if (!program) {
        return;
    }
    try {
        m.program = program->SelectPermutation(m.deformIndex);
    } catch (const ShaderException& e) {
        Log::Warn("Material program %s: %s", static_cast<GLShader*>(program)->name, e.what());
        m.program = 0;
    }
}

// How a surface is lit for a stage, as the ordinary light-mapping renderer
// decides it: light mode (0 none, 1 vertex, 2 grid, 3 light map), deluxe
// mode (0 none, 1 grid, 2 deluxe map) and the images those take.
struct SurfaceLighting {
    int light = 0;
    int deluxe = 0;
    // Holds exactly when light is 0, on both ways out of LightingOf.
    bool fullbright = false;
    Image* lightMap = nullptr;
    Image* deluxeMap = nullptr;
};

// Run once when the material is formed and again when the surface's values are written. Both must
// reach the same answer, since the first picks the macros and images and the second the uniforms
// that go with them.
SurfaceLighting LightingOf(const MaterialSurface& d, const shaderStage_t& stage) {
    SurfaceLighting l;
    // Neutral images from the start, so both samplers have something to read whichever path is
    // taken below.
    l.lightMap = R_Builtins().whiteImage;
    l.deluxeMap = R_Builtins().blackImage;
    const shader_t* shader = d.shader;
    constexpr int SURF_NOLIGHTMAP = 0x400;
    bool firstVertex = shader->numStages > 0 && shader->stages[0].rgbGen == CGEN_VERTEX;
    // A surface flagged as having no light map is still lit if its first stage takes vertex
    // colours. Collapsed colour maps are fullbright whatever the flags say. The stage count is
    // tested above before stages[0] is read.
    if (((shader->surfaceFlags & SURF_NOLIGHTMAP) && !firstVertex) || stage.type == ST_COLLAPSE_COLORMAP) {
        l.fullbright = true;
        return l;
    }
    const WorldImages& world = RB_WorldImages();
    if (!world.loaded) {
        // With no world there are no world or model modes to follow; deluxe stays 0.
        l.light = R_LightMode();
    } else if (d.bspSurface) {
        l.light = world.worldLightMode;
        l.deluxe = world.worldDeluxeMode;
    } else {
        l.light = world.modelLightMode;
        l.deluxe = world.modelDeluxeMode;
    }
    // Mode 3 needs an image. A BSP surface without one drops to vertex light, while a model
    // without one stays in mode 3 and samples the white image set above.
    if (l.light == 3) {
        if (d.lightMap) {
            l.lightMap = d.lightMap;
        } else if (d.bspSurface) {
            // Its vertex colours carry the light, with no direction.
            l.light = 1;
            l.deluxe = 0;
        }
    } else if (l.light == 2) {
        if (world.lightGrid1) {
            l.lightMap = world.lightGrid1;
        } else {
            // Grid light without its texture falls back to vertex light. The deluxe mode is left
            // for the test below to settle.
            l.light = 1;
        }
    }
    // A deluxe mode survives only if its image exists: mode 2 on a surface with no deluxe map ends
    // as 0 with the black image, and the deluxe macros then stay off.
    if (l.deluxe == 1 && world.lightGrid2) {
        l.deluxeMap = world.lightGrid2;
    } else if (l.deluxe == 2 && d.deluxeMap) {
        l.deluxeMap = d.deluxeMap;
    } else {
        l.deluxe = 0;
    }
    l.fullbright = l.light == 0;
    return l;
}

// The fallback covers a setting whose view is null, not one that is set to 0.
bool Setting(Cvar::LegacyView* view, bool fallback) {
    return view ? view->integer != 0 : fallback;
}

void ProcessGeneric(void* material, shaderStage_t* stage, void* drawSurf) {
    MaterialRecord& m = Record(material);
    GLShader_genericMaterial* p = gl_genericShaderMaterial;
    // The choices are kept in the record as well as set on the program, because the program is
    // shared and RestoreGeneric has to set them again before later uses.
    m.vertexAnimation = false;
    m.tcGenEnvironment = stage->tcGenEnvironment;
    m.tcGen_Lightmap = stage->tcGenLightmap;
    m.hasDepthFade = stage->hasDepthFade;
    if (p) {
        p->GLCompileMacro_USE_VERTEX_ANIMATION::SetEnabled(false);
        p->GLCompileMacro_USE_TCGEN_ENVIRONMENT::SetEnabled(m.tcGenEnvironment);
        p->GLCompileMacro_USE_TCGEN_LIGHTMAP::SetEnabled(m.tcGen_Lightmap);
        p->GLCompileMacro_USE_DEPTH_FADE::SetEnabled(m.hasDepthFade);
    }
    Select(m, p, stage);
    // A style light map samples the surface's own light map, so surfaces with different light maps
    // record different images here. UpdateGeneric makes the same choice for unit 0.
    if (stage->type == ST_STYLELIGHTMAP) {
        SetUnit(m, 0, nullptr, Surface(drawSurf).lightMap);
    } else {
        SetUnit(m, 0, &stage->bundles[TB_COLORMAP], nullptr);
    }
    if (stage->hasDepthFade) {
        SetUnit(m, 1, nullptr, R_Builtins().currentDepthImage);
    }
}

// The macros are state of the one shared program object, and whichever material was handled last
// has left its own there. Call this before GL_BindProgram, or the bind may take another material's
// permutation.
void RestoreGeneric(const MaterialRecord& m, GLShader_genericMaterial* p) {
    p->GLCompileMacro_USE_VERTEX_ANIMATION::SetEnabled(false);
    p->GLCompileMacro_USE_TCGEN_ENVIRONMENT::SetEnabled(m.tcGenEnvironment);
    p->GLCompileMacro_USE_TCGEN_LIGHTMAP::SetEnabled(m.tcGen_Lightmap);
    p->GLCompileMacro_USE_DEPTH_FADE::SetEnabled(m.hasDepthFade);
}

// Sets the surface's values as uniforms on the shared program, then copies them into the slot for
// stage j. The current entity and orientation must already be those of this surface, as the
// matrices and the time come from them.
void UpdateGeneric(uint32_t* materials, void* material, void* drawSurf, uint32_t j) {
    MaterialRecord& m = Record(material);
    MaterialSurface& d = Surface(drawSurf);
    shaderStage_t& stage = d.shader->stages[j];
    GLShader_genericMaterial* p = gl_genericShaderMaterial;
    if (!p || !NeedsWrite(d, stage, j)) {
        return;
    }
    RestoreGeneric(m, p);
    GL_BindProgram(p, stage.deformIndex);
    p->SetUniform_ModelMatrix(RB_State().orientation.transformMatrix.m);
    p->SetUniform_ModelViewProjectionMatrix(GL_ModelViewProjectionMatrix().m);
    p->SetUniform_AlphaTest(stage.stateBits);
    // A factor of 1 leaves the colour unscaled for stages that don't apply the light factor.
    p->SetUniform_InverseLightFactor(stage.applyLightFactor ? R_MapInverseLightFactor() : 1.0f);
    p->SetUniform_ColorModulate(stage.rgbGen, stage.alphaGen);
    float colour[4];
    RB_ComputeColor(stage, d.shader->name, colour);
    p->SetUniform_Color(colour);
    Matrix4 texMatrix;
    RB_ComputeTextureMatrix(stage.bundles[TB_COLORMAP], d.shader->name, texMatrix);
    p->SetUniform_TextureMatrix(texMatrix.m);
    p->SetUniform_Time(DeformTime());
    // The bind calls return the handle that goes into the slot, so images are bound here even
    // though the draw comes later.
    p->SetUniform_ColorMapBindless(stage.type == ST_STYLELIGHTMAP ? GL_BindToTMU(0, OrWhite(d.lightMap))
                                                                  : RB_BindBundle(0, stage.bundles[0]));
    if (stage.hasDepthFade) {
        p->SetUniform_DepthMapBindless(GL_BindToTMU(1, OrWhite(R_Builtins().currentDepthImage)));
        p->SetUniform_DepthScale(stage.depthFade);
    }
    p->SetUniform_VertexInterpolation(0.0f);
    // This must come last: it copies what the program holds at this moment, and a uniform set
    // afterwards would miss the slot.
    p->WriteUniformsToMaterialBuffer(SlotOf(materials, m, d, j));
}

// Runs before the material's draw and sets what depends on the view, which the slots cannot hold
// because static stages are written once.
void BindGeneric(void* material) {
    MaterialRecord& m = Record(material);
    GLShader_genericMaterial* p = gl_genericShaderMaterial;
    if (!p) {
        return;
    }
    RestoreGeneric(m, p);
    GL_BindProgram(p, m.deformIndex);
    // Only environment texture coordinates depend on where the eye is, so other permutations are
    // spared these uniforms.
    if (m.tcGenEnvironment) {
        p->SetUniform_ViewOrigin(&RB_State().orientation.viewOrigin.x);
        p->SetUniform_ViewUp(&RB_State().orientation.axis[2].x);
    }
    p->SetUniform_ModelMatrix(RB_State().orientation.transformMatrix.m);
    p->SetUniform_ModelViewProjectionMatrix(GL_ModelViewProjectionMatrix().m);
    BindUnits(m);
}

// Does for the light-mapping program what RestoreGeneric does for the generic one. Reflection is
// passed in and not read from the record, because it can change from view to view while the
// material stays the same.
void RestoreLightMapping(const MaterialRecord& m, GLShader_lightMappingMaterial* p, bool reflective) {
    p->GLCompileMacro_USE_BSP_SURFACE::SetEnabled(m.bspSurface);
    p->GLCompileMacro_USE_VERTEX_ANIMATION::SetEnabled(false);
    p->GLCompileMacro_USE_DELUXE_MAPPING::SetEnabled(m.enableDeluxeMapping);
    p->GLCompileMacro_USE_GRID_LIGHTING::SetEnabled(m.enableGridLighting);
    p->GLCompileMacro_USE_GRID_DELUXE_MAPPING::SetEnabled(m.enableGridDeluxeMapping);
    p->GLCompileMacro_USE_HEIGHTMAP_IN_NORMALMAP::SetEnabled(m.hasHeightMapInNormalMap);
    p->GLCompileMacro_USE_RELIEF_MAPPING::SetEnabled(m.enableReliefMapping);
    p->GLCompileMacro_USE_REFLECTIVE_SPECULAR::SetEnabled(reflective && m.enableSpecularMapping);
    p->GLCompileMacro_USE_PHYSICAL_MAPPING::SetEnabled(m.enablePhysicalMapping);
}

// Reflections need the probes rendered and a view that allows them.
bool ReflectionsOn() {
    return RB_ReflectionProbesReady() && !(RB_State().refdef.rdflags & RDF_NOCUBEMAP);
}

void ProcessLightMapping(void* material, shaderStage_t* stage, void* drawSurf) {
    MaterialRecord& m = Record(material);
    MaterialSurface& d = Surface(drawSurf);
    SurfaceLighting l = LightingOf(d, *stage);
    m.vertexAnimation = false;
    m.bspSurface = d.bspSurface;
    // The mode numbers become macros here. Deluxe is a single number, so the deluxe map (2) and
    // the grid's direction (1) cannot both be on; grid light (2) is chosen separately.
    m.enableDeluxeMapping = l.deluxe == 2;
    m.enableGridLighting = l.light == 2;
    m.enableGridDeluxeMapping = l.deluxe == 1;
    m.hasHeightMapInNormalMap = stage->heightMapInNormalMap;
    m.enableReliefMapping = stage->enableReliefMapping;
    m.enableSpecularMapping = stage->enableSpecularMapping;
    m.enablePhysicalMapping = stage->enablePhysicalMapping;
    m.enableNormalMapping = stage->enableNormalMapping;
    GLShader_lightMappingMaterial* p = gl_lightMappingShaderMaterial;
    if (p) {
        RestoreLightMapping(m, p, ReflectionsOn());
    }
    Select(m, p, stage);

    // The unit numbers are a contract with the other two functions: 0 diffuse, 1 normal, 2 height,
    // 3 material, 4 light, 5 deluxe, 6 glow. BindLightMapping takes 7 and 8 for the probes, so
    // those must stay free here.
    SetUnit(m, 0, &stage->bundles[TB_DIFFUSEMAP], nullptr);
    Image* normal = stage->bundles[TB_NORMALMAP].image[0];
    // A height map packed into the normal map needs unit 1 even with normal mapping switched off.
    // A stage without a normal map gets the flat image.
    if (Setting(Renderer::Vars().r_normalMapping, false) || stage->heightMapInNormalMap) {
        SetUnit(m, 1, nullptr, normal ? normal : R_Builtins().flatImage);
    }
    // Height needs a unit of its own only when it is not already packed into the normal map.
    if (stage->enableReliefMapping && !stage->heightMapInNormalMap) {
        SetUnit(m, 2, nullptr, stage->bundles[TB_HEIGHTMAP].image[0]);
    }
    if (stage->enableSpecularMapping || stage->enablePhysicalMapping) {
        SetUnit(m, 3, nullptr, stage->bundles[TB_MATERIALMAP].image[0]);
    }
    SetUnit(m, 4, nullptr, l.lightMap);
    SetUnit(m, 5, nullptr, l.deluxeMap);
    if (Setting(RB_Vars().r_glowMapping, false)) {
        Image* glow = stage->bundles[TB_GLOWMAP].image[0];
        SetUnit(m, 6, nullptr, glow ? glow : R_Builtins().blackImage);
    }
}

// Follows the same path as UpdateGeneric: check, restore the macros, bind, set the uniforms, copy
// them to the slot. The lighting is worked out afresh from the surface, as the record keeps only
// the macros it led to.
void UpdateLightMapping(uint32_t* materials, void* material, void* drawSurf, uint32_t j) {
    MaterialRecord& m = Record(material);
    MaterialSurface& d = Surface(drawSurf);
    shaderStage_t& stage = d.shader->stages[j];
    GLShader_lightMappingMaterial* p = gl_lightMappingShaderMaterial;
    if (!p || !NeedsWrite(d, stage, j)) {
        return;
    }
    SurfaceLighting l = LightingOf(d, stage);
    RestoreLightMapping(m, p, ReflectionsOn());
    GL_BindProgram(p, stage.deformIndex);
    p->SetUniform_ModelMatrix(RB_State().orientation.transformMatrix.m);
    p->SetUniform_VertexInterpolation(0.0f);
    p->SetUniform_Time(DeformTime());
    float ilf = R_MapInverseLightFactor();
    // The size is the same either way and the sign carries the choice: with a factor of 0.5, a
    // fullbright stage or one that applies the factor sends 0.5, and other stages send -0.5.
    p->SetUniform_InverseLightFactor(stage.applyLightFactor || l.fullbright ? ilf : -ilf);
    // Under vertex light the stage's own colour rule gives way to the vertex colours. The constant
    // colour's red, green and blue are cleared below to match, while its alpha is kept.
    p->SetUniform_ColorModulate(l.light == 1 ? CGEN_VERTEX : stage.rgbGen, stage.alphaGen);
    float colour[4];
    RB_ComputeColor(stage, d.shader->name, colour);
    if (l.light == 1) {
        colour[0] = colour[1] = colour[2] = 0.0f;
    }
    p->SetUniform_Color(colour);
    p->SetUniform_AlphaTest(stage.stateBits);
    p->SetUniform_DiffuseMapBindless(RB_BindBundle(0, stage.bundles[TB_DIFFUSEMAP]));
    if (stage.type != ST_LIGHTMAP) {
        Matrix4 texMatrix;
        RB_ComputeTextureMatrix(stage.bundles[TB_DIFFUSEMAP], d.shader->name, texMatrix);
        p->SetUniform_TextureMatrix(texMatrix.m);
    }
    Image* normal = stage.bundles[TB_NORMALMAP].image[0];
    if (normal) {
        p->SetUniform_NormalMapBindless(GL_BindToTMU(1, normal));
        float scale[3];
        RB_ComputeNormalScale(stage, d.shader->name, scale);
        p->SetUniform_NormalScale(scale);
    }
    if (Image* materialMap = stage.bundles[TB_MATERIALMAP].image[0]) {
        p->SetUniform_MaterialMapBindless(GL_BindToTMU(3, materialMap));
        float mn = R_EvalShaderExpression(&stage.specularExponentMinExp,
                                          RB_Float(RB_Vars().r_specularExponentMin, 0.001f), d.shader->name);
        float mx = R_EvalShaderExpression(&stage.specularExponentMaxExp,
                                          RB_Float(RB_Vars().r_specularExponentMax, 16.0f), d.shader->name);
        // Sent as span and base, not as minimum and maximum: 0.001 and 16 become {15.999, 0.001}.
        float e[2] = {mx - mn, mn};
        p->SetUniform_SpecularExponent(e);
    }
    p->SetUniform_LightMapBindless(GL_BindToTMU(4, l.lightMap));
    p->SetUniform_DeluxeMapBindless(GL_BindToTMU(5, l.deluxeMap));
    if (Image* glow = stage.bundles[TB_GLOWMAP].image[0]) {
        p->SetUniform_GlowMapBindless(GL_BindToTMU(6, glow));
    }
    if (stage.enableReliefMapping) {
        float depth = R_EvalShaderExpression(&stage.depthScaleExp, RB_Float(RB_Vars().r_reliefDepthScale, 0.02f),
                                             d.shader->name);
        // The stage's depth is scaled by the shader's own factor: 0.02 with a factor of 2 gives
        // 0.04.
        p->SetUniform_ReliefDepthScale(depth * d.shader->reliefDepthScale);
        p->SetUniform_ReliefOffsetBias(d.shader->reliefOffsetBias);
    }
    p->WriteUniformsToMaterialBuffer(SlotOf(materials, m, d, j));
}

// Sets the per-view values of the light-mapping program. The reflection probes are chosen here
// too, since they depend on the eye and not on the surface.
void BindLightMapping(void* material) {
    MaterialRecord& m = Record(material);
    GLShader_lightMappingMaterial* p = gl_lightMappingShaderMaterial;
    if (!p) {
        return;
    }
    BackEndState& s = RB_State();
    // No current entity counts as the world. Other entities get no reflections from this path, as
    // the probes below are picked for the world's surfaces.
    bool world = !s.currentEntity || s.currentEntity == RB_WorldEntity();
    bool reflective = ReflectionsOn() && world;
    RestoreLightMapping(m, p, reflective);
    GL_BindProgram(p, m.deformIndex);
    const WorldImages& images = RB_WorldImages();
    if (images.loaded) {
        p->SetUniform_LightGridOrigin(&images.lightGridOrigin.x);
        p->SetUniform_LightGridScale(&images.lightGridScale.x);
    }
    p->SetUniform_ViewOrigin(&s.orientation.viewOrigin.x);
    p->SetUniform_numLights(0);
    p->SetUniform_ModelMatrix(s.orientation.transformMatrix.m);
    p->SetUniform_ModelViewProjectionMatrix(GL_ModelViewProjectionMatrix().m);
    // The same condition that switches on the reflective macro in RestoreLightMapping, so the cube
    // maps are bound when that permutation is in use. Change the two together.
    if (reflective && m.enableSpecularMapping) {
        // The world's surfaces take the probes nearest to the eye.
        Vec3 at = s.orientation.viewOrigin;
        ReflectionProbeSpot probes[2];
        // These starting weights give an interpolation of 0, all on the first image, should the
        // search leave them untouched.
        float weights[2] = {1.0f, 0.0f};
        int found = R_NearestCubeProbes(at, probes, weights, 2);
        // Both images are filled whatever is found: with no probe both are the black cube, and
        // with one probe the second repeats the first, so blending between them changes nothing.
        Image* first = found > 0 && probes[0].cubemap ? probes[0].cubemap : R_Builtins().blackCubeImage;
        Image* second = found > 1 && probes[1].cubemap ? probes[1].cubemap : first;
        float distances[2] = {found > 0 ? VectorLength(probes[0].position - at) : 0.0f,
                              found > 1 ? VectorLength(probes[1].position - at) : 0.0f};
        // The text is built only while tracing, to spare the formatting on ordinary draws.
        if (GL_TraceEnabled()) {
            GL_LogTraceComment(fmt::sprintf("Probe 0 distance = %f, probe 1 distance = %f, interpolation = %f\n",
                                            distances[0], distances[1], 1.0f - weights[0])
                                   .c_str());
        }
        p->SetUniform_EnvironmentMap0Bindless(GL_BindToTMU(7, first));
        p->SetUniform_EnvironmentMap1Bindless(GL_BindToTMU(8, second));
        // The uniform is the share of the second probe: a first weight of 0.75 sends 0.25.
        p->SetUniform_EnvironmentInterpolation(1.0f - weights[0]);
    }
    BindUnits(m);
}

// The families that only need their program and matrices.
template <typename P, P*& Handle>
void ProcessPlain(void* material, shaderStage_t* stage, void*) {
    // Handle is a reference to the global pointer, so its value is read at each call. The
    // functions can therefore be chosen for a stage before the program is loaded.
    Select(Record(material), Handle, stage);
}

// There are no macros to restore here, so the deform index alone settles the permutation. The
// skybox and screen stages use this binder too, and BindUnits then binds the image they recorded
// in unit 0.
template <typename P, P*& Handle>
void BindPlain(void* material) {
    P* p = Handle;
    if (!p) {
        return;
    }
    GL_BindProgram(p, Record(material).deformIndex);
    p->SetUniform_ModelViewProjectionMatrix(GL_ModelViewProjectionMatrix().m);
    BindUnits(Record(material));
}

void ProcessScreen(void* material, shaderStage_t* stage, void*) {
    MaterialRecord& m = Record(material);
    Select(m, gl_screenShaderMaterial, stage);
    // Passed as a bundle so that an animated or video screen map keeps changing after the material
    // is formed.
    SetUnit(m, 0, &stage->bundles[0], nullptr);
}

void UpdateScreen(uint32_t* materials, void* material, void* drawSurf, uint32_t j) {
    MaterialRecord& m = Record(material);
    MaterialSurface& d = Surface(drawSurf);
    shaderStage_t& stage = d.shader->stages[j];
    GLShader_screenMaterial* p = gl_screenShaderMaterial;
    if (!p || !NeedsWrite(d, stage, j)) {
        return;
    }
    GL_BindProgram(p, 0);
    p->SetUniform_CurrentMapBindless(RB_BindBundle(0, stage.bundles[0]));
    p->WriteUniformsToMaterialBuffer(SlotOf(materials, m, d, j));
}

// Used both when the material is formed and when its slot is written, so the bound image and the
// bindless handle agree, including the black cube for a stage with none.
Image* SkyCube(const shaderStage_t& stage) {
    Image* cube = stage.bundles[TB_COLORMAP].image[0];
    return cube ? cube : R_Builtins().blackCubeImage;
}

void ProcessSkybox(void* material, shaderStage_t* stage, void*) {
    MaterialRecord& m = Record(material);
    Select(m, gl_skyboxShaderMaterial, stage);
    SetUnit(m, 0, nullptr, SkyCube(*stage));
}

void UpdateSkybox(uint32_t* materials, void* material, void* drawSurf, uint32_t j) {
    MaterialRecord& m = Record(material);
    MaterialSurface& d = Surface(drawSurf);
    shaderStage_t& stage = d.shader->stages[j];
    GLShader_skyboxMaterial* p = gl_skyboxShaderMaterial;
    if (!p || !NeedsWrite(d, stage, j)) {
        return;
    }
    GL_BindProgram(p, 0);
    p->SetUniform_ColorMapCubeBindless(GL_BindToTMU(0, SkyCube(stage)));
    p->SetUniform_AlphaThreshold(1.5f);
    p->SetUniform_InverseLightFactor(R_MapInverseLightFactor());
    p->WriteUniformsToMaterialBuffer(SlotOf(materials, m, d, j));
}

void ProcessHeatHaze(void* material, shaderStage_t* stage, void*) {
    MaterialRecord& m = Record(material);
    GLShader_heatHazeMaterial* p = gl_heatHazeShaderMaterial;
    m.vertexAnimation = false;
    if (p) {
        p->GLCompileMacro_USE_VERTEX_ANIMATION::SetEnabled(false);
    }
    Select(m, p, stage);
    Image* normal = stage->bundles[TB_NORMALMAP].image[0];
    // The normal map takes unit 0 in this family, not 1 as in light mapping; BindHeatHaze uses
    // unit 1 for the rendered scene.
    SetUnit(m, 0, nullptr, normal ? normal : R_Builtins().flatImage);
}

void UpdateHeatHaze(uint32_t* materials, void* material, void* drawSurf, uint32_t j) {
    MaterialRecord& m = Record(material);
    MaterialSurface& d = Surface(drawSurf);
    shaderStage_t& stage = d.shader->stages[j];
    GLShader_heatHazeMaterial* p = gl_heatHazeShaderMaterial;
    if (!p || !NeedsWrite(d, stage, j)) {
        return;
    }
    p->GLCompileMacro_USE_VERTEX_ANIMATION::SetEnabled(false);
    GL_BindProgram(p, stage.deformIndex);
    // The magnitude is 1 for a stage that gives no expression of its own.
    p->SetUniform_DeformMagnitude(R_EvalShaderExpression(&stage.deformMagnitudeExp, 1.0f, d.shader->name));
    Image* normal = stage.bundles[TB_NORMALMAP].image[0];
    p->SetUniform_NormalMapBindless(GL_BindToTMU(0, normal ? normal : R_Builtins().flatImage));
    if (normal) {
        Matrix4 texMatrix;
        RB_ComputeTextureMatrix(stage.bundles[TB_NORMALMAP], d.shader->name, texMatrix);
        p->SetUniform_TextureMatrix(texMatrix.m);
        float scale[3];
        RB_ComputeNormalScale(stage, d.shader->name, scale);
        p->SetUniform_NormalScale(scale);
    }
    p->WriteUniformsToMaterialBuffer(SlotOf(materials, m, d, j));
}

// The distorted copy goes into the other main frame buffer; the material
// draw then brings it back (MaterialSystem::DrawWorldMaterials).
void BindHeatHaze(void* material) {
    MaterialRecord& m = Record(material);
    GLShader_heatHazeMaterial* p = gl_heatHazeShaderMaterial;
    FrameBuffers& fb = R_FrameBuffers();
    // Without both main frame buffers there is nowhere to put the copy, so nothing is bound.
    // R_MaterialShaderDrawable makes the same test, which keeps such shaders from being reported
    // as drawable.
    if (!p || !fb.mainFBO[0] || !fb.mainFBO[1]) {
        return;
    }
    p->GLCompileMacro_USE_VERTEX_ANIMATION::SetEnabled(false);
    GL_BindProgram(p, m.deformIndex);
    Matrix4 mvT, pT;
    const Matrix4& mv = GL_ModelViewMatrix();
    const Matrix4& proj = GL_ProjectionMatrix();
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            // Rows and columns swap places: with r 0 and c 3, element 12 of the source goes to
            // element 3.
            mvT.m[r * 4 + c] = mv.m[c * 4 + r];
            pT.m[r * 4 + c] = proj.m[c * 4 + r];
        }
    }
    p->SetUniform_ModelMatrix(RB_State().orientation.transformMatrix.m);
    p->SetUniform_ModelViewProjectionMatrix(GL_ModelViewProjectionMatrix().m);
    p->SetUniform_ModelViewMatrixTranspose(mvT.m);
    p->SetUniform_ProjectionMatrixTranspose(pT.m);
    // Masked to 0 or 1, so that 1 - current below is the other buffer.
    int current = RB_State().currentMainFBO & 1;
    p->SetUniform_CurrentMapBindless(GL_BindToTMU(1, OrWhite(R_Builtins().currentRenderImage[current])));
    p->SetUniform_DeformEnable(1.0f);
    BindUnits(m);
    // The scene is read from the current buffer's image and drawn into the other one, because
    // sampling an image while rendering into it is undefined in GL.
    R_BindFBO(fb.mainFBO[1 - current]);
}

// Families whose per-surface values are the program's defaults here: the
// record is written so that the slot holds the program's stored values.
template <typename P, P*& Handle>
void UpdatePlain(uint32_t* materials, void* material, void* drawSurf, uint32_t j) {
    MaterialRecord& m = Record(material);
    MaterialSurface& d = Surface(drawSurf);
    P* p = Handle;
    // The program test comes first so that a stage is not marked as written while its program is
    // missing.
    if (!p || !NeedsWrite(d, d.shader->stages[j], j)) {
        return;
    }
    p->WriteUniformsToMaterialBuffer(SlotOf(materials, m, d, j));
}

void ProcessNothing(void*, shaderStage_t*, void*) {}
void BindNothing(void*) {}
void UpdateNothing(uint32_t*, void*, void*, uint32_t) {}

}  // namespace

// Sets the three functions of a stage as a set. They must belong to the same program family,
// because the binder and updater rely on what the processor left in the record. A type added here
// needs its program test in R_MaterialShaderDrawable as well.
void R_ChooseMaterialFunctions(shaderStage_t& stage) {
    switch (stage.type) {
    case ST_COLORMAP:
    case ST_STYLELIGHTMAP:
    case ST_STYLECOLORMAP:
        stage.materialProcessor = ProcessGeneric;
        stage.shaderBinder = BindGeneric;
        stage.surfaceDataUpdater = UpdateGeneric;
        break;
    case ST_DIFFUSEMAP:
    case ST_LIGHTMAP:
    case ST_COLLAPSE_COLORMAP:
    case ST_COLLAPSE_DIFFUSEMAP:
        stage.materialProcessor = ProcessLightMapping;
        stage.shaderBinder = BindLightMapping;
        stage.surfaceDataUpdater = UpdateLightMapping;
        break;
    case ST_REFLECTIONMAP:
    case ST_COLLAPSE_REFLECTIONMAP:
        stage.materialProcessor = ProcessPlain<GLShader_reflectionMaterial, gl_reflectionShaderMaterial>;
        stage.shaderBinder = BindPlain<GLShader_reflectionMaterial, gl_reflectionShaderMaterial>;
        stage.surfaceDataUpdater = UpdatePlain<GLShader_reflectionMaterial, gl_reflectionShaderMaterial>;
        break;
    case ST_SKYBOXMAP:
        stage.materialProcessor = ProcessSkybox;
        // The skybox has no macros to restore, so the plain binder is enough; its own updater is
        // still needed for the cube map.
        stage.shaderBinder = BindPlain<GLShader_skyboxMaterial, gl_skyboxShaderMaterial>;
        stage.surfaceDataUpdater = UpdateSkybox;
        break;
    case ST_SCREENMAP:
        stage.materialProcessor = ProcessScreen;
        stage.shaderBinder = BindPlain<GLShader_screenMaterial, gl_screenShaderMaterial>;
        stage.surfaceDataUpdater = UpdateScreen;
        break;
    case ST_HEATHAZEMAP:
        stage.materialProcessor = ProcessHeatHaze;
        stage.shaderBinder = BindHeatHaze;
        stage.surfaceDataUpdater = UpdateHeatHaze;
        break;
    case ST_LIQUIDMAP:
        stage.materialProcessor = ProcessPlain<GLShader_liquidMaterial, gl_liquidShaderMaterial>;
        stage.shaderBinder = BindPlain<GLShader_liquidMaterial, gl_liquidShaderMaterial>;
        stage.surfaceDataUpdater = UpdatePlain<GLShader_liquidMaterial, gl_liquidShaderMaterial>;
        break;
    case ST_PORTALMAP:
        // Portal stages get null pointers, not the empty functions, so callers must not call
        // through them. R_MaterialShaderDrawable returns false for a shader that has such a stage.
        stage.materialProcessor = nullptr;
        stage.shaderBinder = nullptr;
        stage.surfaceDataUpdater = nullptr;
        break;
    default:
        // Types not listed are harmless: they do nothing here and do not count against the shader
        // in R_MaterialShaderDrawable.
        stage.materialProcessor = ProcessNothing;
        stage.shaderBinder = BindNothing;
        stage.surfaceDataUpdater = UpdateNothing;
        break;
    }
}

// One stage without its program rules out the whole shader, since the functions above would skip
// that stage and leave the surface half drawn. A shader with no stages passes.
bool R_MaterialShaderDrawable(const shader_t& shader) {
    for (int j = 0; j < shader.numStages; j++) {
        const shaderStage_t& stage = shader.stages[j];
        switch (stage.type) {
        case ST_COLORMAP:
        case ST_STYLELIGHTMAP:
        case ST_STYLECOLORMAP:
            if (!gl_genericShaderMaterial) {
                return false;
            }
            break;
        case ST_DIFFUSEMAP:
        case ST_LIGHTMAP:
        case ST_COLLAPSE_COLORMAP:
        case ST_COLLAPSE_DIFFUSEMAP:
            if (!gl_lightMappingShaderMaterial) {
                return false;
            }
            break;
        case ST_REFLECTIONMAP:
        case ST_COLLAPSE_REFLECTIONMAP:
            if (!gl_reflectionShaderMaterial) {
                return false;
            }
            break;
        case ST_SKYBOXMAP:
            if (!gl_skyboxShaderMaterial) {
                return false;
            }
            break;
        case ST_SCREENMAP:
            if (!gl_screenShaderMaterial) {
                return false;
            }
            break;
        case ST_HEATHAZEMAP:
            // Heat haze needs more than its program: it reads one main frame buffer while drawing
            // into the other, so both must exist.
            if (!gl_heatHazeShaderMaterial || !R_FrameBuffers().mainFBO[0] || !R_FrameBuffers().mainFBO[1]) {
                return false;
            }
            break;
        case ST_LIQUIDMAP:
            if (!gl_liquidShaderMaterial) {
                return false;
            }
            break;
        case ST_PORTALMAP:
            return false;
        default:
            break;
        }
    }
    return true;
}
