// The material system's functions of each stage kind: the processor that
// picks a stage's program permutation while materials are formed, the
// updater that writes a surface's per-stage values into its material slot,
// and the binder that binds the program and its per-view values before a
// material's draw.

#include <cmath>

#include "core/core.h"
#include "renderer/backend/ShaderEval.h"
#include "renderer/backend/StageRenderers.h"
#include "renderer/backend/backend.h"
#include "renderer/platform/Init.h"
#include "renderer/platform/View.h"
#include "renderer/programs/Catalogue.h"
#include "renderer/resources/Material.h"
#include "renderer/resources/ShaderInternal.h"

namespace {

// The stage callbacks take void pointers so that all families fit the same function pointer types.
// These casts are unchecked: the caller must pass a MaterialRecord as material and a
// MaterialSurface as drawSurf.
MaterialRecord& Record(void* material) { return *static_cast<MaterialRecord*>(material); }
MaterialSurface& Surface(void* drawSurf) { return *static_cast<MaterialSurface*>(drawSurf); }

// A light factor of 4 gives 0.25. Zero or a negative factor gives 1, which avoids the division by
// zero.
float InverseLightFactor() {
    float f = R_MapLightFactor();
    return f > 0.0f ? 1.0f / f : 1.0f;
}

Image* OrWhite(Image* image) { return image ? image : R_Builtins().whiteImage; }

// Picks the animation frame from the view's time: at 2.5 seconds and speed 4, t is 10, and with 4
// images that is frame 2. A null frame falls back to image 0, which can be null as well, so
// callers wrap the result in OrWhite.
Image* BundleImage(const TextureBundle& bundle) {
    if (bundle.numImageAnimations > 1) {
        float t = RB_State().refdef.floatTime * bundle.imageAnimationSpeed;
        // Converting NaN, infinity or a value beyond the int64_t range to an integer is undefined,
        // so such times show frame 0.
        int64_t frame = std::isfinite(t) && std::fabs(t) < 1.0e15f ? static_cast<int64_t>(t) : 0;
        frame %= bundle.numImageAnimations;
        // The remainder takes the sign of the dividend: frame -3 of 4 images stays -3 and becomes
        // 1 here.
        if (frame < 0) {
            frame += bundle.numImageAnimations;
        }
        return bundle.image[frame] ? bundle.image[frame] : bundle.image[0];
    }
    return bundle.image[0];
}

// Seconds since the entity's own shader start, which is kept in milliseconds: a view time of 10
// with shaderTime 1500 gives 8.5. Without a current entity it is the plain view time.
float DeformTime() {
    const trRefEntity_t* e = RB_State().currentEntity;
    return RB_State().refdef.floatTime - (e ? static_cast<float>(e->e.shaderTime) * 0.001f : 0.0f);
}

// Static data is written once; dynamic stages every time.
bool NeedsWrite(MaterialSurface& d, const shaderStage_t& stage, uint32_t j) {
    // Returning true also marks stage j as written, so the caller must go on to fill the slot. The
    // updaters therefore test for a missing program before they call this; the other order would
    // mark a static stage as done with nothing in its slot.
    if (d.initialized[j] && !stage.dynamic && !stage.colorDynamic && !stage.texMatricesDynamic) {
        return false;
    }
    d.initialized[j] = true;
    return true;
}

// The offset counts whole records and RecordWords counts 32-bit words, so the addition is done on
// the uint32_t pointer before the cast to bytes. Records of 24 words with offset 3 start at word
// 72, which is byte 288.
uint8_t* SlotOf(uint32_t* materials, const MaterialRecord& m, const MaterialSurface& d, uint32_t j) {
    return reinterpret_cast<uint8_t*>(materials + size_t(m.RecordWords()) * d.materialsSSBOOffset[j]);
}

// Stores the program and its permutation in the record. Families with compile macros must set them
// before calling this, because only the deform index is passed along. A ShaderException is logged
// and leaves program 0 instead of stopping the forming of materials; with a null program,
// m.program is not touched.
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

// Lighting modes of a surface for a stage: light mode (0 none, 1 vertex,
// 2 grid, 3 light map) and deluxe mode (0 none, 1 grid, 2 deluxe map).
void LightingModes(const MaterialSurface& d, const shaderStage_t& stage, int& light, int& deluxe) {
    // Set first so that the early returns below mean an unlit stage.
    light = 0;
    deluxe = 0;
    const shader_t* shader = d.shader;
    constexpr int SURF_NOLIGHTMAP = 0x400;
    bool firstVertex = shader->numStages > 0 && shader->stages[0].rgbGen == CGEN_VERTEX;
    // A shader flagged as having no light map is unlit, unless its first stage takes its colour
    // from the vertices; then it goes on to the normal choice.
    if ((shader->surfaceFlags & SURF_NOLIGHTMAP) && !firstVertex) {
        return;
    }
    // This type runs through the light mapping program but stays unlit, whatever the surface
    // offers.
    if (stage.type == ST_COLLAPSE_COLORMAP) {
        return;
    }
    // R_LightMode is asked only for BSP surfaces; others use vertex light. A surface without a
    // light map drops from mode 3 to 1, and since deluxe mapping needs mode 3, it loses that too.
    light = d.bspSurface ? R_LightMode() : 1;
    if (light == 3 && !d.lightMap) {
        light = 1;
    }
    deluxe = light == 3 && d.deluxeMap ? 2 : 0;
}

// The macros are set on the shared program and also kept in the record, because other materials
// change the program's macros before this one is updated or drawn. RestoreGeneric later brings
// back the same set.
void ProcessGeneric(void* material, shaderStage_t* stage, void*) {
    MaterialRecord& m = Record(material);
    GLShader_genericMaterial* p = gl_genericShaderMaterial;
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
}

// Must cover the same macros as ProcessGeneric. One that is missing here would keep the setting of
// whichever material used the program last, and the permutation bound could differ from the one
// selected for the record.
void RestoreGeneric(const MaterialRecord& m, GLShader_genericMaterial* p) {
    p->GLCompileMacro_USE_VERTEX_ANIMATION::SetEnabled(false);
    p->GLCompileMacro_USE_TCGEN_ENVIRONMENT::SetEnabled(m.tcGenEnvironment);
    p->GLCompileMacro_USE_TCGEN_LIGHTMAP::SetEnabled(m.tcGen_Lightmap);
    p->GLCompileMacro_USE_DEPTH_FADE::SetEnabled(m.hasDepthFade);
}

// Sets the stage's values as uniforms on the shared program, then has the program write them into
// the surface's slot. The write has to come last, as it takes the values set up to that point.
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
    p->SetUniform_InverseLightFactor(stage.applyLightFactor ? InverseLightFactor() : 1.0f);
    p->SetUniform_ColorModulate(stage.rgbGen, stage.alphaGen);
    float colour[4];
    RB_ComputeColor(stage, d.shader->name, colour);
    p->SetUniform_Color(colour);
    Matrix4 texMatrix;
    RB_ComputeTextureMatrix(stage.bundles[TB_COLORMAP], d.shader->name, texMatrix);
    p->SetUniform_TextureMatrix(texMatrix.m);
    p->SetUniform_Time(DeformTime());
    // A style light map stage draws the surface's own light map; the other generic stages draw
    // their first bundle, animated if it has several images.
    Image* image = stage.type == ST_STYLELIGHTMAP ? OrWhite(d.lightMap) : OrWhite(BundleImage(stage.bundles[0]));
    p->SetUniform_ColorMapBindless(GL_BindToTMU(0, image));
    if (stage.hasDepthFade) {
        p->SetUniform_DepthMapBindless(GL_BindToTMU(1, OrWhite(R_Builtins().currentDepthImage)));
        p->SetUniform_DepthScale(stage.depthFade);
    }
    p->SetUniform_VertexInterpolation(0.0f);
    p->WriteUniformsToMaterialBuffer(SlotOf(materials, m, d, j));
}

// Runs per draw and sets what depends on the view or the current orientation; the per-surface
// values were already written to the slot by UpdateGeneric.
void BindGeneric(void* material) {
    MaterialRecord& m = Record(material);
    GLShader_genericMaterial* p = gl_genericShaderMaterial;
    if (!p) {
        return;
    }
    RestoreGeneric(m, p);
    GL_BindProgram(p, m.deformIndex);
    // Only the environment mapping permutation gets the view vectors, so the flag tested is the
    // one the permutation was restored from.
    if (m.tcGenEnvironment) {
        p->SetUniform_ViewOrigin(&RB_State().orientation.viewOrigin.x);
        p->SetUniform_ViewUp(&RB_State().orientation.axis[2].x);
    }
    p->SetUniform_ModelMatrix(RB_State().orientation.transformMatrix.m);
    p->SetUniform_ModelViewProjectionMatrix(GL_ModelViewProjectionMatrix().m);
}

// Reflective specular is a separate argument because it can change from view to view, while the
// other macros follow from the record alone. Both conditions must hold: passing true does not
// enable it for a material without specular mapping.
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

// Unlike the generic family this one also reads the surface: its lighting modes and BSP flag go
// into the record next to the stage's settings. The same stage can therefore need different
// permutations on different surfaces.
void ProcessLightMapping(void* material, shaderStage_t* stage, void* drawSurf) {
    MaterialRecord& m = Record(material);
    MaterialSurface& d = Surface(drawSurf);
    int light = 0;
    int deluxe = 0;
    LightingModes(d, *stage, light, deluxe);
    m.vertexAnimation = false;
    m.bspSurface = d.bspSurface;
    // The numeric modes become separate switches, which RestoreLightMapping reads back later
    // without needing the surface.
    m.enableDeluxeMapping = deluxe == 2;
    m.enableGridLighting = light == 2;
    m.enableGridDeluxeMapping = deluxe == 1;
    m.hasHeightMapInNormalMap = stage->heightMapInNormalMap;
    m.enableReliefMapping = stage->enableReliefMapping;
    m.enableSpecularMapping = stage->enableSpecularMapping;
    m.enablePhysicalMapping = stage->enablePhysicalMapping;
    m.enableNormalMapping = stage->enableNormalMapping;
    GLShader_lightMappingMaterial* p = gl_lightMappingShaderMaterial;
    if (p) {
        RestoreLightMapping(m, p, true);
    }
    Select(m, p, stage);
}

void UpdateLightMapping(uint32_t* materials, void* material, void* drawSurf, uint32_t j) {
    MaterialRecord& m = Record(material);
    MaterialSurface& d = Surface(drawSurf);
    shaderStage_t& stage = d.shader->stages[j];
    GLShader_lightMappingMaterial* p = gl_lightMappingShaderMaterial;
    if (!p || !NeedsWrite(d, stage, j)) {
        return;
    }
    int light = 0;
    int deluxe = 0;
    // Worked out by the same function as in ProcessLightMapping, so the textures and colours
    // chosen below fit the lighting switches in the record. A change to the rules belongs in
    // LightingModes, not in one of its callers.
    LightingModes(d, stage, light, deluxe);
    RestoreLightMapping(m, p, true);
    GL_BindProgram(p, stage.deformIndex);
    p->SetUniform_ModelMatrix(RB_State().orientation.transformMatrix.m);
    p->SetUniform_VertexInterpolation(0.0f);
    p->SetUniform_Time(DeformTime());
    float ilf = InverseLightFactor();
    // The sign carries a flag beside the value: it is negative for a lit stage that does not apply
    // the light factor. With a light factor of 2, such a stage sends -0.5, while one that applies
    // the factor, or is unlit, sends 0.5.
    p->SetUniform_InverseLightFactor(!stage.applyLightFactor && light != 0 ? -ilf : ilf);
    p->SetUniform_ColorModulate(light == 1 ? CGEN_VERTEX : stage.rgbGen, stage.alphaGen);
    float colour[4];
    RB_ComputeColor(stage, d.shader->name, colour);
    // Goes with the forced CGEN_VERTEX above: in vertex light mode the stage's constant colour
    // gives up its RGB and only its alpha is kept.
    if (light == 1) {
        colour[0] = colour[1] = colour[2] = 0.0f;
    }
    p->SetUniform_Color(colour);
    p->SetUniform_AlphaTest(stage.stateBits);
    p->SetUniform_DiffuseMapBindless(GL_BindToTMU(0, OrWhite(BundleImage(stage.bundles[TB_DIFFUSEMAP]))));
    if (stage.type != ST_LIGHTMAP) {
        Matrix4 texMatrix;
        RB_ComputeTextureMatrix(stage.bundles[TB_DIFFUSEMAP], d.shader->name, texMatrix);
        p->SetUniform_TextureMatrix(texMatrix.m);
    }
    Image* normal = stage.bundles[TB_NORMALMAP].image[0];
    if (normal) {
        p->SetUniform_NormalMapBindless(GL_BindToTMU(1, normal));
        if (stage.enableNormalMapping) {
            float scale[3];
            RB_ComputeNormalScale(stage, d.shader->name, scale);
            p->SetUniform_NormalScale(scale);
        }
    }
    if (Image* materialMap = stage.bundles[TB_MATERIALMAP].image[0]) {
        p->SetUniform_MaterialMapBindless(GL_BindToTMU(3, materialMap));
        float mn = R_EvalShaderExpression(&stage.specularExponentMinExp, 0.001f, d.shader->name);
        float mx = R_EvalShaderExpression(&stage.specularExponentMaxExp, 16.0f, d.shader->name);
        // Sent as range and minimum rather than as two limits: a minimum of 0.001 and a maximum of
        // 16 become 15.999 and 0.001.
        float e[2] = {mx - mn, mn};
        p->SetUniform_SpecularExponent(e);
    }
    // Both maps are set in every mode, so a slot does not pick up the maps of the surface written
    // before it. Modes without a light map get white, those without a deluxe map get black.
    Image* lightMap = light == 3 ? OrWhite(d.lightMap) : R_Builtins().whiteImage;
    Image* deluxeMap = deluxe == 2 && d.deluxeMap ? d.deluxeMap : R_Builtins().blackImage;
    p->SetUniform_LightMapBindless(GL_BindToTMU(4, lightMap));
    p->SetUniform_DeluxeMapBindless(GL_BindToTMU(5, deluxeMap));
    if (Image* glow = stage.bundles[TB_GLOWMAP].image[0]) {
        p->SetUniform_GlowMapBindless(GL_BindToTMU(6, glow));
    }
    if (stage.enableReliefMapping) {
        float depth = R_EvalShaderExpression(&stage.depthScaleExp, 0.02f, d.shader->name);
        // The stage's depth is scaled by the shader-wide factor: 0.02 with a factor of 2 gives
        // 0.04.
        p->SetUniform_ReliefDepthScale(depth * d.shader->reliefDepthScale);
        p->SetUniform_ReliefOffsetBias(d.shader->reliefOffsetBias);
    }
    p->WriteUniformsToMaterialBuffer(SlotOf(materials, m, d, j));
}

void BindLightMapping(void* material) {
    MaterialRecord& m = Record(material);
    GLShader_lightMappingMaterial* p = gl_lightMappingShaderMaterial;
    if (!p) {
        return;
    }
    // A view with this flag bit set is drawn without reflective specular. The record itself is not
    // changed, so the next view without the bit gets the material's full permutation again.
    bool reflective = !(RB_State().refdef.rdflags & 0x80);
    RestoreLightMapping(m, p, reflective);
    // Comes after the macros are restored and uses the deform index that Select stored, so that
    // the bind matches this material and not the last one drawn.
    GL_BindProgram(p, m.deformIndex);
    p->SetUniform_ViewOrigin(&RB_State().orientation.viewOrigin.x);
    p->SetUniform_numLights(0);
    p->SetUniform_ModelMatrix(RB_State().orientation.transformMatrix.m);
    p->SetUniform_ModelViewProjectionMatrix(GL_ModelViewProjectionMatrix().m);
}

// The families that only need their program and matrices.
template <typename P, P*& Handle>
void ProcessPlain(void* material, shaderStage_t* stage, void*) {
    // Handle is a reference to the global program pointer, not a copy of its value, so each call
    // sees the pointer as it is at that moment, null included.
    Select(Record(material), Handle, stage);
}

// There are no macros to restore, since ProcessPlain sets none; the deform index from the record
// is enough to bind the program.
template <typename P, P*& Handle>
void BindPlain(void* material) {
    P* p = Handle;
    if (!p) {
        return;
    }
    GL_BindProgram(p, Record(material).deformIndex);
    p->SetUniform_ModelViewProjectionMatrix(GL_ModelViewProjectionMatrix().m);
}

void UpdateScreen(uint32_t* materials, void* material, void* drawSurf, uint32_t j) {
    MaterialRecord& m = Record(material);
    MaterialSurface& d = Surface(drawSurf);
    shaderStage_t& stage = d.shader->stages[j];
    GLShader_screenMaterial* p = gl_screenShaderMaterial;
    if (!p || !NeedsWrite(d, stage, j)) {
        return;
    }
    // Bound with deform index 0 just while the values are set; for the draw, BindPlain binds with
    // the index kept in the record.
    GL_BindProgram(p, 0);
    p->SetUniform_CurrentMapBindless(GL_BindToTMU(0, OrWhite(BundleImage(stage.bundles[0]))));
    p->WriteUniformsToMaterialBuffer(SlotOf(materials, m, d, j));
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
    // OrWhite does not fit here, as the uniform takes a cube map: a sky without an image gets the
    // black cube instead.
    Image* cube = stage.bundles[TB_COLORMAP].image[0] ? stage.bundles[TB_COLORMAP].image[0]
                                                      : R_Builtins().blackCubeImage;
    p->SetUniform_ColorMapCubeBindless(GL_BindToTMU(0, cube));
    p->SetUniform_AlphaThreshold(1.5f);
    p->SetUniform_InverseLightFactor(InverseLightFactor());
    p->WriteUniformsToMaterialBuffer(SlotOf(materials, m, d, j));
}

// Families whose per-surface values are the program's defaults here: the
// record is written so that the slot holds the program's stored values.
template <typename P, P*& Handle>
void UpdatePlain(uint32_t* materials, void* material, void* drawSurf, uint32_t j) {
    MaterialRecord& m = Record(material);
    MaterialSurface& d = Surface(drawSurf);
    P* p = Handle;
    // NeedsWrite applies here too, so a static stage copies the program's stored values once per
    // surface and keeps them, while a dynamic one copies them at each update.
    if (!p || !NeedsWrite(d, d.shader->stages[j], j)) {
        return;
    }
    p->WriteUniformsToMaterialBuffer(SlotOf(materials, m, d, j));
}

// Callable placeholders for stage types without a family, so that their function pointers are not
// null.
void ProcessNothing(void*, shaderStage_t*, void*) {}
void BindNothing(void*) {}
void UpdateNothing(uint32_t*, void*, void*, uint32_t) {}

}  // namespace

// Sets the three functions of a stage together. They must come from families that agree on the
// record: BindLightMapping, for example, reads switches that only ProcessLightMapping fills. The
// choice rests on stage.type alone, so it has to be made again if the type changes afterwards.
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
    // Grouped with the light mapping stages although ST_COLORMAP is generic; LightingModes keeps
    // this type unlit.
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
        stage.materialProcessor = ProcessPlain<GLShader_skyboxMaterial, gl_skyboxShaderMaterial>;
        stage.shaderBinder = BindPlain<GLShader_skyboxMaterial, gl_skyboxShaderMaterial>;
        // The sky shares the plain processor and binder but needs its own updater for the cube map
        // and light factor.
        stage.surfaceDataUpdater = UpdateSkybox;
        break;
    case ST_SCREENMAP:
        stage.materialProcessor = ProcessPlain<GLShader_screenMaterial, gl_screenShaderMaterial>;
        stage.shaderBinder = BindPlain<GLShader_screenMaterial, gl_screenShaderMaterial>;
        stage.surfaceDataUpdater = UpdateScreen;
        break;
    case ST_HEATHAZEMAP:
        stage.materialProcessor = ProcessPlain<GLShader_heatHazeMaterial, gl_heatHazeShaderMaterial>;
        stage.shaderBinder = BindPlain<GLShader_heatHazeMaterial, gl_heatHazeShaderMaterial>;
        stage.surfaceDataUpdater = UpdatePlain<GLShader_heatHazeMaterial, gl_heatHazeShaderMaterial>;
        break;
    case ST_LIQUIDMAP:
        stage.materialProcessor = ProcessPlain<GLShader_liquidMaterial, gl_liquidShaderMaterial>;
        stage.shaderBinder = BindPlain<GLShader_liquidMaterial, gl_liquidShaderMaterial>;
        stage.surfaceDataUpdater = UpdatePlain<GLShader_liquidMaterial, gl_liquidShaderMaterial>;
        break;
    case ST_PORTALMAP:
        // Null, in contrast to the default case, so code that calls these pointers must test them
        // for portal stages.
        stage.materialProcessor = nullptr;
        stage.shaderBinder = nullptr;
        stage.surfaceDataUpdater = nullptr;
        break;
    default:
        stage.materialProcessor = ProcessNothing;
        stage.shaderBinder = BindNothing;
        stage.surfaceDataUpdater = UpdateNothing;
        break;
    }
}
