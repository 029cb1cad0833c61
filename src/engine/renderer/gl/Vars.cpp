// The renderer's variables: the static ones, constructed before main (the
// window's and the driver detection's are defined with their code), and the
// legacy ones R_Init registers through the legacy interface, with their
// range checks.

#include "renderer/gl/Vars.h"

#include <string>
#include <string_view>
#include <unordered_map>

#include "renderer/gl/gl.h"

namespace Renderer {

// Arguments here run name, description, flags, default; the Range forms add the lowest and highest
// accepted value at the end. Being namespace-scope objects, these exist before R_Init runs. Those
// listed in R_LatchStaticVars are latched there as well, so a new variable whose change must wait
// for a renderer restart needs a line in that function too.
Cvar::Cvar<bool> r_glDebugProfile("r_glDebugProfile", "Enable GL debug message callback", 0, false);
// The trailing 0, 0, 0, 7 are flags, default, minimum and maximum, so the mode starts at 0 (none)
// and the bounds match the eight modes of the description. A new mode needs both the text and the
// maximum changed.
Cvar::Range<Cvar::Cvar<int>> r_glDebugMode("r_glDebugMode",
                                           "GL debug message callback mode: 0: none, 1: error, 2: deprecated, 3: "
                                           "undefined, 4: portability, 5: performance,6: other, 7: all",
                                           0, 0, 0, 7);
Cvar::Range<Cvar::Cvar<int>> r_realtimeLightingRenderer("r_realtimeLightingRenderer",
                                                        "renderer for real time lights: 0: legacy, 1: tiled", 0, 1,
                                                        0, 1);
Cvar::Cvar<bool> r_realtimeLighting("r_realtimeLighting", "enable realtime light rendering", 0, true);
// The value is an exponent, so the default of 2 multiplies the light by 2^2 = 4. It is a plain
// Cvar with no Range, so nothing here bounds it.
Cvar::Cvar<int> r_overbrightDefaultExponent("r_overbrightDefaultExponent",
                                            "default map light color shift (multiply by 2^x)", 0, 2);
Cvar::Cvar<bool> r_overbrightDefaultClamp("r_overbrightDefaultClamp",
                                          "clamp lightmap colors to 1 (in absence of map worldspawn value)", 0, false);
Cvar::Cvar<bool> r_overbrightIgnoreMapSettings(
    "r_overbrightIgnoreMapSettings",
    "force usage of r_overbrightDefaultClamp / r_overbrightDefaultExponent, ignoring worldspawn", 0, false);
Cvar::Range<Cvar::Cvar<int>> r_lightMode(
    "r_lightMode", "lighting mode: 0: fullbright (cheat), 1: vertex light, 2: grid light (cheat), 3: light map", 0, 3,
    0, 3);
Cvar::Cvar<bool> r_colorGrading("r_colorGrading", "Use color grading", 0, true);
Cvar::Cvar<bool> r_preferBindlessTextures("r_preferBindlessTextures",
                                          "use bindless textures even when material system is off", 0, false);
Cvar::Cvar<bool> r_materialSystem("r_materialSystem", "Use Material System", 0, false);
Cvar::Cvar<bool> r_gpuFrustumCulling("r_gpuFrustumCulling", "Use frustum culling on the GPU for the Material System",
                                     0, true);
Cvar::Cvar<bool> r_gpuOcclusionCulling("r_gpuOcclusionCulling",
                                       "Use occlusion culling on the GPU for the Material System", 0, false);
// The default 1 builds on map load. This variable is not in R_LatchStaticVars, unlike most of the
// other startup choices.
Cvar::Range<Cvar::Cvar<int>> r_lazyShaders("r_lazyShaders",
                                           "build GLSL shaders (0) on startup, (1) on map load or (2) when used", 0, 1,
                                           0, 2);
Cvar::Range<Cvar::Cvar<int>> cg_shadows("cg_shadows", "shadowing mode", 0, 1, 0, 6);
Cvar::Range<Cvar::Cvar<int>> r_imageFitScreen(
    "r_imageFitScreen",
    "downscale “fitscreen” images to fit the screen size: 0: disable, 1: downscale as much as possible without "
    "being smaller than screen size (default), 2: downscale to never be larger then screen size",
    0, 1, 0, 2);
Cvar::Cvar<bool> r_reflectionMapping("r_reflectionMapping", "Use static reflections", 0, false);
Cvar::Range<Cvar::Cvar<int>> r_autoBuildCubeMaps(
    "r_autoBuildCubeMaps",
    "Automatically build cube maps when a map is loaded: 0: off, 1: build and store on disk if not found, 2: always "
    "build",
    0, 0, 0, 2);
Cvar::Range<Cvar::Cvar<int>> r_cubeProbeSize("r_cubeProbeSize", "Size of the static reflections cubemaps", 0, 32, 1,
                                             32768);
// The default spacing is 256 and the accepted range 64 to 1024. The lower bound is well above
// zero, so code that divides by an accepted spacing never divides by zero.
Cvar::Range<Cvar::Cvar<int>> r_cubeProbeSpacing("r_cubeProbeSpacing", "Spacing between the static reflections cubemaps",
                                                0, 256, 64, 1024);
Cvar::Cvar<bool> r_highPrecisionRendering("r_highPrecisionRendering",
                                          "use high precision frame buffers for rendering and blending", 0, true);
// Unlike its neighbours with flags of 0, this one carries ARCHIVE_ON_SET. The Modified wrapper is
// part of the type, so the extern declaration in the header must repeat it exactly.
Cvar::Modified<Cvar::Cvar<bool>> r_fullscreen("r_fullscreen", "use full-screen window", Cvar::ARCHIVE_ON_SET, true);
Cvar::Cvar<bool> r_showVertexColors("r_showVertexColors", "show vertex colors used for vertex lighting", Cvar::CHEAT,
                                    false);
Cvar::Cvar<bool> r_showReflectionMaps("r_showReflectionMaps", "Show only the static reflections on surfaces", 0, false);
Cvar::Range<Cvar::Cvar<int>> r_showCubeProbes("r_showCubeProbes",
                                              "Show static reflections cubemap placement: 0: off, 1: grid, 2: unique only",
                                              0, 0, 0, 2);
// No Range is given because -1 has to be a legal value: it is both the default and the off state.
// Readers must test for it before using the number as a face index.
Cvar::Cvar<int> r_showCubeProbeFace(
    "r_showCubeProbeFace", "Render from the perspective of a selected static reflection cubemap face, -1 to disable", 0,
    -1);
Cvar::Range<Cvar::Cvar<int>> r_showGlobalMaterials(
    "r_showGlobalMaterials", "Show material system materials: 0: off, 1: depth, 2: opaque, 3: opaque + transparent", 0,
    0, 0, 3);
Cvar::Cvar<bool> r_materialDebug("r_materialDebug", "Enable material debug SSBO", 0, false);
// The shader code's switches: DarkPlaces materials and blends, and the
// distance up to which a portal with no range of its own is drawn.
Cvar::Cvar<bool> r_dpMaterial("r_dpMaterial", "Enable DarkPlaces material compatibility", 0, false);
Cvar::Cvar<bool> r_dpBlend("r_dpBlend", "Enable DarkPlaces blend compatibility, process GT0 as GE128", 0, false);
Cvar::Cvar<float> r_portalDefaultRange("r_portalDefaultRange", "Default portal range", 0, 1024.0f);
// The back end's sky switch, and the visibility walk's cluster report.
Cvar::Cvar<bool> r_drawSky("r_drawSky", "Draw the sky", 0, true);
Cvar::Cvar<bool> r_showCluster("r_showCluster", "print PVS cluster at current location", Cvar::CHEAT, false);
// The scene's switch for the dynamic lights the game adds.
Cvar::Cvar<bool> r_drawDynamicLights("r_drawDynamicLights", "render dynamic lights", 0, true);

// The table is a function-local static, so it is built on the first call, whichever code asks
// first, and its braces set every pointer to null. R_RegisterLegacyVars fills most of the fields;
// it leaves r_sdlDriver, r_allowResize, r_centerWindow and r_displayIndex alone, so readers must
// cope with null there, as IntOf, FloatOf and StringOf do.
LegacyVars& Vars() {
    static LegacyVars vars{};
    return vars;
}


// Looks the record up by name on first use and keeps the pointer in view_, which is mutable so
// that const readers can fill it. Two threads may both miss and both search; they then store the
// same pointer, so no lock is needed around the pair of steps.
const Cvar::LegacyView* LegacyVar::Record() const {
    // The acquire load pairs with the release store below: a thread that sees the pointer also
    // sees what the storing thread could see of the record when it stored it.
    const Cvar::LegacyView* view = view_.load(std::memory_order_acquire);
    if (!view) {
        // The C view of a record stays where it is until the registry is freed.
        view = Cvar::FindLegacyView(name_);
        // Only a hit is kept. A read made before the variable is registered returns null and
        // leaves view_ empty, so a later read searches again and finds the record once it exists.
        // Storing the miss would pin the fallback for good.
        if (view) {
            view_.store(view, std::memory_order_release);
        }
    }
    return view;
}

// The declared fallback is a float and the cast drops its fraction: 1.41 for r_shadowMapDepthScale
// becomes 1, and 0.125 for r_forceAmbient becomes 0. Use Float for variables of that kind.
int LegacyVar::Int() const {
    return Int(static_cast<int>(fallback_));
}

// The fallback applies when there is no record, no text, or empty text. A text of 0 is a real
// value: r_ignore set to 0 returns 0 here, not its fallback of 1.
int LegacyVar::Int(int fallback) const {
    const Cvar::LegacyView* view = Record();
    return view && view->string && view->string[0] ? view->integer : fallback;
}

// Follows the same three tests as Int, but returns the record's number with its fraction, and the
// declared fallback unconverted.
float LegacyVar::Float() const {
    const Cvar::LegacyView* view = Record();
    return view && view->string && view->string[0] ? view->value : fallback_;
}

// Decides in three stages: the fallback when there is no text, then the text read as a boolean,
// then the record's integer. The order matters, because a word the boolean parser accepts need not
// have a useful integer value.
bool LegacyVar::Bool() const {
    const Cvar::LegacyView* view = Record();
    if (!view || !view->string || !view->string[0]) {
        return fallback_ != 0.0f;
    }
    bool value = false;
    if (Cvar::ParseCvarValue(view->string, value)) {
        return value;
    }
    // Reached for text the boolean parser refuses. Here any nonzero integer counts as true,
    // negative ones included.
    return view->integer != 0;
}

// Asks the registry by name rather than going through the cached view, so for a latched variable
// the text can already be the new one while Int, Float and Bool still give the value of the last
// registration.
std::string LegacyVar::Text() const {
    return Cvar::GetValue(name_);
}

// This can be const because it changes the registry's record and no member of this object. The
// cached pointer needs no reset, since it refers to the record and holds no copy of its value.
void LegacyVar::Set(const std::string& text) const {
    Cvar::SetValue(name_, text);
}

// The second argument is what a read yields without a record or text; it is not the registered
// default, which stands in legacyVars. The two can differ: r_gamma falls back to 0 but is
// registered as 1.0, and r_bloomPasses falls back to 0 but is registered as 2. Construction only
// stores the name and the number, so it does not depend on the registry being ready. The extern
// declarations in the header give these const objects external linkage; without them each would be
// private to this file.
const LegacyVar r_FXAA("r_FXAA", 0.0f);
const LegacyVar r_ambientScale("r_ambientScale", 1.0f);
const LegacyVar r_bloom("r_bloom", 0.0f);
const LegacyVar r_bloomBlur("r_bloomBlur", 0.0f);
const LegacyVar r_bloomPasses("r_bloomPasses", 0.0f);
const LegacyVar r_cullShadowPyramidFaces("r_cullShadowPyramidFaces", 0.0f);
const LegacyVar r_debugShadowMaps("r_debugShadowMaps", 0.0f);
const LegacyVar r_deluxeMapping("r_deluxeMapping", 1.0f);
const LegacyVar r_drawworld("r_drawworld", 1.0f);
const LegacyVar r_evsmPostProcess("r_evsmPostProcess", 0.0f);
const LegacyVar r_exportTextures("r_exportTextures", 0.0f);
const LegacyVar r_facePlaneCull("r_facePlaneCull", 1.0f);
const LegacyVar r_forceAmbient("r_forceAmbient", 0.125f);
const LegacyVar r_gamma("r_gamma", 0.0f);
const LegacyVar r_glowMapping("r_glowMapping", 1.0f);
const LegacyVar r_halfLambertLighting("r_halfLambertLighting", 0.0f);
const LegacyVar r_heatHaze("r_heatHaze", 1.0f);
const LegacyVar r_highQualityNormalMapping("r_highQualityNormalMapping", 0.0f);
const LegacyVar r_ignoreMaterialMaxDimension("r_ignoreMaterialMaxDimension", 0.0f);
const LegacyVar r_ignoreMaterialMinDimension("r_ignoreMaterialMinDimension", 0.0f);
const LegacyVar r_imageMaxDimension("r_imageMaxDimension", 0.0f);
const LegacyVar r_lightBleedReduction("r_lightBleedReduction", 0.0f);
const LegacyVar r_lightStyles("r_lightStyles", 1.0f);
const LegacyVar r_liquidMapping("r_liquidMapping", 0.0f);
const LegacyVar r_lockpvs("r_lockpvs", 0.0f);
const LegacyVar r_logFile("r_logFile", 0.0f);
const LegacyVar r_mergeLeafSurfaces("r_mergeLeafSurfaces", 1.0f);
const LegacyVar r_noFog("r_noFog", 0.0f);
const LegacyVar r_noLightFrustums("r_noLightFrustums", 1.0f);
const LegacyVar r_noMarksOnTrisurfs("r_noMarksOnTrisurfs", 1.0f);
const LegacyVar r_nocull("r_nocull", 0.0f);
const LegacyVar r_nocurves("r_nocurves", 0.0f);
const LegacyVar r_noportals("r_noportals", 0.0f);
const LegacyVar r_normalMapping("r_normalMapping", 1.0f);
const LegacyVar r_novis("r_novis", 0.0f);
// The offsets fall back to the same negative numbers the table registers, -1 here and -2 for
// r_offsetUnits.
const LegacyVar r_offsetFactor("r_offsetFactor", -1.0f);
const LegacyVar r_offsetUnits("r_offsetUnits", -2.0f);
const LegacyVar r_overDarkeningFactor("r_overDarkeningFactor", 30.0f);
const LegacyVar r_parallelShadowSplits("r_parallelShadowSplits", 2.0f);
const LegacyVar r_physicalMapping("r_physicalMapping", 1.0f);
const LegacyVar r_picMip("r_picMip", 0.0f);
const LegacyVar r_precomputedLighting("r_precomputedLighting", 1.0f);
const LegacyVar r_printShaders("r_printShaders", 0.0f);
const LegacyVar r_reliefMapping("r_reliefMapping", 0.0f);
const LegacyVar r_replaceMaterialMinDimensionIfPresentWithMaxDimension("r_replaceMaterialMinDimensionIfPresentWithMaxDimension", 0.0f);
const LegacyVar r_rimExponent("r_rimExponent", 3.0f);
const LegacyVar r_rimLighting("r_rimLighting", 0.0f);
const LegacyVar r_shadowBlur("r_shadowBlur", 0.0f);
const LegacyVar r_shadowMapDepthScale("r_shadowMapDepthScale", 1.41f);
const LegacyVar r_shadowMapLinearFilter("r_shadowMapLinearFilter", 1.0f);
const LegacyVar r_shadowMapSizeUltra("r_shadowMapSizeUltra", 1024.0f);
const LegacyVar r_shadowMapSizeVeryHigh("r_shadowMapSizeVeryHigh", 512.0f);
const LegacyVar r_shadowMapSizeHigh("r_shadowMapSizeHigh", 256.0f);
const LegacyVar r_shadowMapSizeMedium("r_shadowMapSizeMedium", 128.0f);
const LegacyVar r_shadowMapSizeLow("r_shadowMapSizeLow", 64.0f);
const LegacyVar r_shadowMapSizeSunUltra("r_shadowMapSizeSunUltra", 1024.0f);
const LegacyVar r_shadowMapSizeSunVeryHigh("r_shadowMapSizeSunVeryHigh", 1024.0f);
const LegacyVar r_shadowMapSizeSunHigh("r_shadowMapSizeSunHigh", 1024.0f);
const LegacyVar r_shadowMapSizeSunMedium("r_shadowMapSizeSunMedium", 1024.0f);
const LegacyVar r_shadowMapSizeSunLow("r_shadowMapSizeSunLow", 1024.0f);
const LegacyVar r_showBspNodes("r_showBspNodes", 0.0f);
const LegacyVar r_showDeluxeMaps("r_showDeluxeMaps", 0.0f);
const LegacyVar r_showEntityTransforms("r_showEntityTransforms", 0.0f);
const LegacyVar r_showLightGrid("r_showLightGrid", 0.0f);
const LegacyVar r_showLightInteractions("r_showLightInteractions", 0.0f);
const LegacyVar r_showLightMaps("r_showLightMaps", 0.0f);
const LegacyVar r_showLightScissors("r_showLightScissors", 0.0f);
const LegacyVar r_showLightTiles("r_showLightTiles", 0.0f);
const LegacyVar r_showLightTransforms("r_showLightTransforms", 0.0f);
const LegacyVar r_showMaterialMaps("r_showMaterialMaps", 0.0f);
const LegacyVar r_showNormalMaps("r_showNormalMaps", 0.0f);
const LegacyVar r_showParallelShadowSplits("r_showParallelShadowSplits", 0.0f);
const LegacyVar r_showShadowLod("r_showShadowLod", 0.0f);
const LegacyVar r_showShadowMaps("r_showShadowMaps", 0.0f);
const LegacyVar r_showSkeleton("r_showSkeleton", 0.0f);
const LegacyVar r_showTris("r_showTris", 0.0f);
const LegacyVar r_singleShader("r_singleShader", 0.0f);
const LegacyVar r_smp("r_smp", 0.0f);
const LegacyVar r_softShadows("r_softShadows", 0.0f);
const LegacyVar r_softShadowsPP("r_softShadowsPP", 0.0f);
const LegacyVar r_specularMapping("r_specularMapping", 1.0f);
const LegacyVar r_specularScale("r_specularScale", 1.0f);
const LegacyVar r_ssao("r_ssao", 0.0f);
const LegacyVar r_stitchCurves("r_stitchCurves", 1.0f);
const LegacyVar r_subdivisions("r_subdivisions", 4.0f);
const LegacyVar r_vboCurves("r_vboCurves", 1.0f);
const LegacyVar r_vboFaces("r_vboFaces", 1.0f);
const LegacyVar r_vboModels("r_vboModels", 1.0f);
const LegacyVar r_vboTriangles("r_vboTriangles", 1.0f);
const LegacyVar r_ignore("r_ignore", 1.0f);
const LegacyVar r_znear("r_znear", 3.0f);

}  // namespace Renderer

using namespace Renderer;

// Index 0 is Ultra and index 4 is Low, the order of the sizes array in R_RegisterLegacyVars. Both
// tables hold zeros until that function runs, and they are copies: a later change of a size
// variable does not show here until it runs again.
int shadowMapResolutions[5];
int sunShadowMapResolutions[5];

namespace {

// One registration: the three fields go unchanged to Cvar_GetOrCreate.
struct LegacyVarRow {
    // Must point to text that lives as long as the program, as the literals below do, because
    // R_RegisterLegacyVars uses it as a map key without copying it.
    const char* name;
    const char* defaultValue;
    // A set of bits, so rows combine them: 0x21 is 0x20 with 0x1, and 0x220 is 0x200 with 0x20.
    // RB_RegisterVars registers some of the same names again and should be kept in step with the
    // rows here.
    int flags;
};

// The variables R_Init registers, by flags and default.
constexpr LegacyVarRow legacyVars[] = {
    {"r_checkGLErrors", "-1", 0}, {"r_exportTextures", "0", 0}, {"r_lodBias", "0", 0}, {"r_printShaders", "0", 0},
    {"r_speeds", "0", 0}, {"r_realtimeLightingCastShadows", "1", 0}, {"r_facePlaneCull", "1", 0},
    {"r_max_portal_levels", "5", 0},
    {"r_lightScissors", "1", 0x1}, {"r_gamma", "1.0", 0x1}, {"r_normalScale", "1.0", 0x1},
    {"r_textureMode", "GL_LINEAR_MIPMAP_LINEAR", 0x1},
    {"r_showImages", "0", 0x100},
    {"r_glMajorVersion", "", 0x20}, {"r_glMinorVersion", "", 0x20}, {"r_glProfile", "", 0x20},
    {"r_glAllowSoftware", "0", 0x20}, {"r_glExtendedValidation", "0", 0x20}, {"r_colorbits", "0", 0x20},
    {"r_smp", "0", 0x20}, {"r_evsmPostProcess", "0", 0x20}, {"r_highQualityNormalMapping", "0", 0x20},
    {"r_softShadows", "0", 0x20}, {"r_softShadowsPP", "0", 0x20}, {"r_forceAmbient", "0.125", 0x20},
    {"r_vboModels", "1", 0x20}, {"r_vboVertexSkinning", "1", 0x20}, {"r_mergeLeafSurfaces", "1", 0x20},
    {"r_glowMapping", "1", 0x20}, {"r_shadowBlur", "2", 0x20}, {"r_subdivisions", "4", 0x20},
    {"r_maxpolys", "10000", 0x20}, {"r_maxpolyverts", "100000", 0x20},
    {"r_shadowMapSizeUltra", "1024", 0x20}, {"r_shadowMapSizeSunUltra", "1024", 0x20},
    {"r_shadowMapSizeSunVeryHigh", "1024", 0x20}, {"r_shadowMapSizeSunHigh", "1024", 0x20},
    {"r_shadowMapSizeSunMedium", "1024", 0x20}, {"r_shadowMapSizeSunLow", "1024", 0x20},
    {"r_shadowMapSizeVeryHigh", "512", 0x20}, {"r_shadowMapSizeHigh", "256", 0x20},
    {"r_shadowMapSizeMedium", "128", 0x20}, {"r_shadowMapSizeLow", "64", 0x20},
    {"r_mode", "-2", 0x21}, {"r_picMip", "0", 0x21}, {"r_imageMaxDimension", "0", 0x21},
    {"r_ignoreMaterialMinDimension", "0", 0x21}, {"r_ignoreMaterialMaxDimension", "0", 0x21},
    {"r_replaceMaterialMinDimensionIfPresentWithMaxDimension", "0", 0x21}, {"r_bloom", "0", 0x21},
    {"r_FXAA", "0", 0x21}, {"r_ssao", "0", 0x21}, {"r_liquidMapping", "0", 0x21}, {"r_reliefMapping", "0", 0x21},
    {"r_rimLighting", "0", 0x21}, {"r_lightStyles", "1", 0x21}, {"r_heatHaze", "1", 0x21},
    {"r_physicalMapping", "1", 0x21}, {"r_specularMapping", "1", 0x21}, {"r_deluxeMapping", "1", 0x21},
    {"r_normalMapping", "1", 0x21}, {"r_halfLambertLighting", "1", 0x21}, {"r_customwidth", "1600", 0x21},
    {"r_customheight", "1024", 0x21},
    {"r_offsetFactor", "-1", 0x200}, {"r_offsetUnits", "-2", 0x200}, {"r_noFog", "0", 0x200}, {"r_zfar", "0", 0x200},
    {"r_finish", "0", 0x200}, {"r_debugSort", "0", 0x200}, {"r_nocurves", "0", 0x200},
    {"r_noLightVisCull", "0", 0x200}, {"r_noInteractionSort", "0", 0x200}, {"r_showSmp", "0", 0x200},
    {"r_skipBackEnd", "0", 0x200}, {"r_measureOverdraw", "0", 0x200}, {"r_norefresh", "0", 0x200},
    {"r_nocull", "0", 0x200}, {"r_novis", "0", 0x200}, {"r_logFile", "0", 0x200}, {"r_debugSurface", "0", 0x200},
    {"r_nobind", "0", 0x200}, {"r_lockpvs", "0", 0x200}, {"r_noportals", "0", 0x200},
    {"r_shadowLodBias", "0", 0x200}, {"r_noShadowPyramids", "0", 0x200}, {"r_cullShadowPyramidFaces", "0", 0x200},
    {"r_showTris", "0", 0x200}, {"r_showSky", "0", 0x200}, {"r_showShadowLod", "0", 0x200},
    {"r_showShadowMaps", "0", 0x200}, {"r_showSkeleton", "0", 0x200}, {"r_showEntityTransforms", "0", 0x200},
    {"r_showLightTransforms", "0", 0x200}, {"r_showLightInteractions", "0", 0x200},
    {"r_showLightScissors", "0", 0x200}, {"r_showLightBatches", "0", 0x200}, {"r_showLightGrid", "0", 0x200},
    {"r_showBatches", "0", 0x200}, {"r_showBspNodes", "0", 0x200}, {"r_specularExponentMin", "0.001", 0x200},
    {"r_reliefDepthScale", "0.02", 0x200}, {"r_shadowLodScale", "0.8", 0x200},
    {"r_parallelShadowSplitWeight", "0.9", 0x200}, {"r_noMarksOnTrisurfs", "1", 0x200}, {"r_wolfFog", "1", 0x200},
    {"r_vboFaces", "1", 0x200}, {"r_vboCurves", "1", 0x200}, {"r_vboTriangles", "1", 0x200},
    {"r_drawworld", "1", 0x200}, {"r_drawentities", "1", 0x200}, {"r_drawpolies", "1", 0x200},
    {"r_ignore", "1", 0x200}, {"r_noLightFrustums", "1", 0x200}, {"r_bloomBlur", "1.0", 0x200},
    {"r_lightScale", "2", 0x200}, {"r_bloomPasses", "2", 0x200}, {"r_znear", "3", 0x200}, {"r_lodScale", "5", 0x200},
    {"r_specularExponentMax", "16", 0x200}, {"r_drawBuffer", "GL_BACK", 0x200},
    {"r_singleShader", "0", 0x220}, {"r_debugShadowMaps", "0", 0x220}, {"r_lightBleedReduction", "0", 0x220},
    {"r_showLightTiles", "0", 0x220}, {"r_showLightMaps", "0", 0x220}, {"r_showDeluxeMaps", "0", 0x220},
    {"r_showNormalMaps", "0", 0x220}, {"r_showMaterialMaps", "0", 0x220}, {"r_showParallelShadowSplits", "0", 0x220},
    {"r_precomputedLighting", "1", 0x220}, {"r_stitchCurves", "1", 0x220}, {"r_shadowMapLinearFilter", "1", 0x220},
    {"r_ambientScale", "1.0", 0x220}, {"r_specularScale", "1.0", 0x220}, {"r_shadowMapDepthScale", "1.41", 0x220},
    {"r_parallelShadowSplits", "2", 0x220}, {"r_rimExponent", "3", 0x220}, {"r_overDarkeningFactor", "30.0", 0x220},
};

// Limits for one variable, handed to R_CheckRangeCvar after registration.
struct RangeCheck {
    const char* name;
    // Both bounds are themselves allowed values.
    float minimum, maximum;
    // When true, a fraction is cut off before the bounds are tested.
    bool integral;
};

// Each name must also be a row of legacyVars. A name that is not there resolves to null, and its
// check is skipped without a message. No check depends on another, so the order of rows is free.
constexpr RangeCheck rangeChecks[] = {
    {"r_forceAmbient", 0, 0.3f, false}, {"r_parallelShadowSplits", 0, 4, true}, {"r_lightScissors", 0, 2, true},
    {"r_rimExponent", 0.5f, 8, false}, {"r_softShadows", 0, 6, true},
    {"r_shadowMapSizeUltra", 32, 2048, true}, {"r_shadowMapSizeVeryHigh", 32, 2048, true},
    {"r_shadowMapSizeHigh", 32, 2048, true}, {"r_shadowMapSizeMedium", 32, 2048, true},
    {"r_shadowMapSizeLow", 32, 2048, true}, {"r_shadowMapSizeSunUltra", 32, 2048, true},
    {"r_shadowMapSizeSunVeryHigh", 512, 2048, true}, {"r_shadowMapSizeSunHigh", 512, 2048, true},
    {"r_shadowMapSizeSunMedium", 512, 2048, true}, {"r_shadowMapSizeSunLow", 512, 2048, true},
    {"r_maxpolys", 600, 30000, true}, {"r_maxpolyverts", 3000, 200000, true},
};

}  // namespace

// Works in four steps: create the records, check their ranges, publish the pointers in Vars(),
// then copy the shadow-map sizes. Records must come first because the later steps find them
// through the local map, and the checks come before the copy so that it takes the integers the
// records hold after any correction.
void Renderer::R_RegisterLegacyVars() {
    // The records as registered, by name, for the checks and the views
    // below.
    std::unordered_map<std::string_view, Cvar::LegacyView*> registered;
    for (const LegacyVarRow& v : legacyVars) {
        // The keys are views of the literals in legacyVars, so nothing is copied and they outlive
        // the map. If a name stood in two rows, the entry would keep the result of the later call.
        registered[v.name] = Cvar_GetOrCreate(v.name, v.defaultValue, v.flags);
    }
    // Uses find rather than the map's index operator, which would add an empty entry for an
    // unknown name. A misspelt name therefore gives null, which the check skips and IntOf turns
    // into 0.
    auto V = [&registered](std::string_view name) -> Cvar::LegacyView* {
        auto it = registered.find(name);
        return it == registered.end() ? nullptr : it->second;
    };
    for (const RangeCheck& r : rangeChecks) {
        R_CheckRangeCvar(V(r.name), r.minimum, r.maximum, r.integral);
    }
    // These are plain pointers, unlike the atomic one in LegacyVar, so another thread may read
    // them only once something else has ordered it after this function.
    LegacyVars& l = Vars();
    // Field and name are paired by hand from here on. A new variable needs a row in legacyVars, a
    // field in LegacyVars and an assignment here; without the last, the field stays null and IntOf
    // reports 0.
    l.r_mode = V("r_mode");
    l.r_customwidth = V("r_customwidth");
    l.r_customheight = V("r_customheight");
    l.r_glMajorVersion = V("r_glMajorVersion");
    l.r_glMinorVersion = V("r_glMinorVersion");
    l.r_glProfile = V("r_glProfile");
    l.r_colorbits = V("r_colorbits");
    l.r_glAllowSoftware = V("r_glAllowSoftware");
    l.r_glExtendedValidation = V("r_glExtendedValidation");
    l.r_drawBuffer = V("r_drawBuffer");
    l.r_smp = V("r_smp");
    l.r_showSmp = V("r_showSmp");
    l.r_skipBackEnd = V("r_skipBackEnd");
    l.r_speeds = V("r_speeds");
    l.r_finish = V("r_finish");
    l.r_textureMode = V("r_textureMode");
    l.r_checkGLErrors = V("r_checkGLErrors");
    l.r_measureOverdraw = V("r_measureOverdraw");
    l.r_logFile = V("r_logFile");
    l.r_maxpolys = V("r_maxpolys");
    l.r_maxpolyverts = V("r_maxpolyverts");
    l.r_vboVertexSkinning = V("r_vboVertexSkinning");
    l.r_picMip = V("r_picMip");
    l.r_imageMaxDimension = V("r_imageMaxDimension");
    l.r_ignoreMaterialMinDimension = V("r_ignoreMaterialMinDimension");
    l.r_ignoreMaterialMaxDimension = V("r_ignoreMaterialMaxDimension");
    l.r_replaceMaterialMinDimensionIfPresentWithMaxDimension =
        V("r_replaceMaterialMinDimensionIfPresentWithMaxDimension");
    l.r_showNormalMaps = V("r_showNormalMaps");
    l.r_showMaterialMaps = V("r_showMaterialMaps");
    l.r_showLightMaps = V("r_showLightMaps");
    l.r_showDeluxeMaps = V("r_showDeluxeMaps");
    l.r_normalMapping = V("r_normalMapping");
    l.r_deluxeMapping = V("r_deluxeMapping");
    l.r_specularMapping = V("r_specularMapping");
    l.r_physicalMapping = V("r_physicalMapping");
    l.r_znear = V("r_znear");
    l.r_zfar = V("r_zfar");
    l.r_norefresh = V("r_norefresh");
    l.r_drawentities = V("r_drawentities");
    l.r_drawpolies = V("r_drawpolies");
    l.r_nocull = V("r_nocull");
    l.r_lodScale = V("r_lodScale");
    l.r_lodBias = V("r_lodBias");
    l.r_novis = V("r_novis");
    l.r_noportals = V("r_noportals");
    l.r_max_portal_levels = V("r_max_portal_levels");
    l.r_lightScissors = V("r_lightScissors");
    l.r_noLightVisCull = V("r_noLightVisCull");
    l.r_noInteractionSort = V("r_noInteractionSort");
    l.r_noLightFrustums = V("r_noLightFrustums");
    l.r_noShadowPyramids = V("r_noShadowPyramids");
    l.r_cullShadowPyramidFaces = V("r_cullShadowPyramidFaces");
    l.r_shadowLodBias = V("r_shadowLodBias");
    l.r_shadowLodScale = V("r_shadowLodScale");
    l.r_debugSort = V("r_debugSort");
    l.r_lockpvs = V("r_lockpvs");
    l.r_showImages = V("r_showImages");
    l.r_parallelShadowSplits = V("r_parallelShadowSplits");
    l.r_parallelShadowSplitWeight = V("r_parallelShadowSplitWeight");
    l.r_lightScale = V("r_lightScale");
    l.r_debugSurface = V("r_debugSurface");
    l.r_forceAmbient = V("r_forceAmbient");
    l.r_ambientScale = V("r_ambientScale");
    l.r_realtimeLightingCastShadows = V("r_realtimeLightingCastShadows");

    // The order fixes what each index of the two resolution tables means, and the count must match
    // both the loop bound and the length of those arrays.
    const char* sizes[] = {"Ultra", "VeryHigh", "High", "Medium", "Low"};
    for (int i = 0; i < 5; i++) {
        // With i = 1 the name is r_shadowMapSizeVeryHigh, whose registered default is 512, while
        // the sun line below builds r_shadowMapSizeSunVeryHigh, with 1024. The joined string is a
        // temporary, but it lives until the statement ends, which is after the lookup has finished
        // with its view.
        shadowMapResolutions[i] = IntOf(V(std::string("r_shadowMapSize") + sizes[i]));
        sunShadowMapResolutions[i] = IntOf(V(std::string("r_shadowMapSizeSun") + sizes[i]));
    }
}

// Covers only the variables named here. Others defined above, such as r_lazyShaders,
// r_gpuFrustumCulling, r_showCubeProbes and r_portalDefaultRange, are left out and so are not
// latched by this function.
void Renderer::R_LatchStaticVars() {
    Cvar::Latch(r_glDebugProfile);
    Cvar::Latch(r_imageFitScreen);
    Cvar::Latch(r_overbrightDefaultExponent);
    Cvar::Latch(r_overbrightDefaultClamp);
    Cvar::Latch(r_overbrightIgnoreMapSettings);
    Cvar::Latch(r_lightMode);
    Cvar::Latch(r_colorGrading);
    Cvar::Latch(r_drawSky);
    Cvar::Latch(r_realtimeLightingRenderer);
    Cvar::Latch(r_realtimeLighting);
    Cvar::Latch(r_preferBindlessTextures);
    Cvar::Latch(r_materialSystem);
    Cvar::Latch(r_reflectionMapping);
    Cvar::Latch(r_autoBuildCubeMaps);
    Cvar::Latch(r_cubeProbeSize);
    Cvar::Latch(r_cubeProbeSpacing);
    Cvar::Latch(r_highPrecisionRendering);
    Cvar::Latch(cg_shadows);
    Cvar::Latch(r_showVertexColors);
    Cvar::Latch(r_showReflectionMaps);
    Cvar::Latch(r_showGlobalMaterials);
    Cvar::Latch(r_materialDebug);
}

// Corrects the variable through the cvar interface instead of writing to the view, so the registry
// and its readers stay in agreement. The whole-number test comes first: with bounds 0 to 4, a
// value of 2.7 is cut to 2 and passes, while 9.5 ends at 4 by the upper bound.
void R_CheckRangeCvar(Cvar::LegacyView* cv, float minimum, float maximum, bool integral) {
    // Lets callers pass a lookup result directly, null included.
    if (!cv) {
        return;
    }
    // Going to int and back drops the fraction, so 2.7 becomes 2 and differs, while 2 stays equal.
    // The cut is toward zero, which turns -0.5 into 0.
    if (integral && cv->value != static_cast<float>(static_cast<int>(cv->value))) {
        Log::Warn("cvar '%s' must be integral (%f)", cv->name, cv->value);
        Cvar_Set(cv->name, va("%d", static_cast<int>(cv->value)));
    }
    // The comparisons are strict, so a value on the bound passes: for r_shadowMapSizeSunLow, 512
    // is kept and 256 is raised to 512. At most one branch runs, since the minimum does not exceed
    // the maximum.
    if (cv->value < minimum) {
        Log::Warn("cvar '%s' out of range (%g < %g)", cv->name, cv->value, minimum);
        Cvar_SetNumber(cv->name, minimum);
    } else if (cv->value > maximum) {
        Log::Warn("cvar '%s' out of range (%g > %g)", cv->name, cv->value, maximum);
        // Takes the bound as a number, so a fractional limit such as the 0.3 of r_forceAmbient
        // needs no formatting here: 0.5 is set to 0.3.
        Cvar_SetNumber(cv->name, maximum);
    }
}

// A second table beside Vars(), built on first call in the same way. Some names, such as
// r_debugSort and r_normalMapping's neighbour r_noFog, may be read through other routes too, but a
// field here is filled only by RB_RegisterVars.
BackendVars& RB_Vars() {
    static BackendVars vars{};
    return vars;
}

// Calls Cvar_GetOrCreate for itself instead of copying pointers from Vars(), so it needs no
// earlier call of R_RegisterLegacyVars. The price is that defaults and flags are written twice: a
// change to one of these in legacyVars must be repeated here. No range checks are made.
void RB_RegisterVars() {
    BackendVars& v = RB_Vars();
    // Most are in the legacy table too; creating them again adopts the records.
    v.r_showTris = Cvar_GetOrCreate("r_showTris", "0", Cvar::CHEAT);
    v.r_showBatches = Cvar_GetOrCreate("r_showBatches", "0", Cvar::CHEAT);
    v.r_showLightBatches = Cvar_GetOrCreate("r_showLightBatches", "0", Cvar::CHEAT);
    v.r_debugSort = Cvar_GetOrCreate("r_debugSort", "0", Cvar::CHEAT);
    v.r_offsetFactor = Cvar_GetOrCreate("r_offsetFactor", "-1", Cvar::CHEAT);
    v.r_offsetUnits = Cvar_GetOrCreate("r_offsetUnits", "-2", Cvar::CHEAT);
    v.r_noFog = Cvar_GetOrCreate("r_noFog", "0", Cvar::CHEAT);
    v.r_wolfFog = Cvar_GetOrCreate("r_wolfFog", "1", Cvar::CHEAT);
    v.r_showSky = Cvar_GetOrCreate("r_showSky", "0", Cvar::CHEAT);
    v.r_nobind = Cvar_GetOrCreate("r_nobind", "0", Cvar::CHEAT);
    // This and r_autosprite2Style are the two names here without a row in legacyVars, so their
    // default and flags are given in this function alone.
    v.r_clear = Cvar_GetOrCreate("r_clear", "1", 0);
    // Default and flags repeat the row in legacyVars, as do those of r_normalScale and
    // r_glowMapping below.
    v.r_liquidMapping = Cvar_GetOrCreate("r_liquidMapping", "0", 0x21);
    v.r_autosprite2Style = Cvar_GetOrCreate("r_autosprite2Style", "1", 0);
    v.r_normalScale = Cvar_GetOrCreate("r_normalScale", "1.0", 0x1);
    v.r_reliefDepthScale = Cvar_GetOrCreate("r_reliefDepthScale", "0.02", Cvar::CHEAT);
    v.r_specularExponentMin = Cvar_GetOrCreate("r_specularExponentMin", "0.001", Cvar::CHEAT);
    v.r_specularExponentMax = Cvar_GetOrCreate("r_specularExponentMax", "16", Cvar::CHEAT);
    v.r_glowMapping = Cvar_GetOrCreate("r_glowMapping", "1", 0x20);
}
