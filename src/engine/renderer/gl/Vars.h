#pragma once

// The renderer's console variables, which every layer of the renderer reads:
// the static ones, constructed before main, and the legacy ones R_Init
// registers (null until then). Registered on the main thread; read by the
// thread that runs the command lists too.

#include <atomic>
#include <string>

#include "core/core.h"

namespace Renderer {

// Window (constructed with the window code).
extern Cvar::Modified<Cvar::Cvar<bool>> r_noBorder;
extern Cvar::Modified<Cvar::Range<Cvar::Cvar<int>>> r_swapInterval;
extern Cvar::Cvar<std::string> r_availableModes;
extern Cvar::Range<Cvar::Cvar<int>> r_glDebugSeverity;
extern Cvar::Cvar<std::string> r_glForceDriver;
extern Cvar::Cvar<std::string> r_glForceHardware;

// Renderer statics (constructed with R_Init's code).
extern Cvar::Cvar<bool> r_glDebugProfile;
extern Cvar::Range<Cvar::Cvar<int>> r_glDebugMode;
extern Cvar::Modified<Cvar::Cvar<bool>> r_fullscreen;
extern Cvar::Range<Cvar::Cvar<int>> r_realtimeLightingRenderer;
extern Cvar::Cvar<bool> r_realtimeLighting;
extern Cvar::Range<Cvar::Cvar<int>> r_lightMode;
extern Cvar::Cvar<bool> r_colorGrading;
extern Cvar::Cvar<bool> r_materialSystem;
extern Cvar::Range<Cvar::Cvar<int>> r_lazyShaders;
extern Cvar::Cvar<bool> r_reflectionMapping;
extern Cvar::Range<Cvar::Cvar<int>> r_autoBuildCubeMaps;
extern Cvar::Cvar<bool> r_showVertexColors;
extern Cvar::Range<Cvar::Cvar<int>> cg_shadows;
extern Cvar::Cvar<int> r_overbrightDefaultExponent;
extern Cvar::Cvar<bool> r_overbrightDefaultClamp;
extern Cvar::Cvar<bool> r_overbrightIgnoreMapSettings;
extern Cvar::Cvar<bool> r_preferBindlessTextures;
extern Cvar::Cvar<bool> r_gpuFrustumCulling;
extern Cvar::Cvar<bool> r_gpuOcclusionCulling;
extern Cvar::Range<Cvar::Cvar<int>> r_imageFitScreen;
extern Cvar::Range<Cvar::Cvar<int>> r_cubeProbeSize;
extern Cvar::Range<Cvar::Cvar<int>> r_cubeProbeSpacing;
extern Cvar::Cvar<bool> r_highPrecisionRendering;
extern Cvar::Cvar<bool> r_showReflectionMaps;
extern Cvar::Range<Cvar::Cvar<int>> r_showCubeProbes;
extern Cvar::Cvar<int> r_showCubeProbeFace;
extern Cvar::Range<Cvar::Cvar<int>> r_showGlobalMaterials;
extern Cvar::Cvar<bool> r_materialDebug;
extern Cvar::Cvar<bool> r_dpMaterial;
extern Cvar::Cvar<bool> r_dpBlend;
extern Cvar::Cvar<float> r_portalDefaultRange;
extern Cvar::Cvar<bool> r_drawSky;
extern Cvar::Cvar<bool> r_showCluster;
extern Cvar::Cvar<bool> r_drawDynamicLights;
// The anisotropy switch of the extension probes.
const Cvar::Range<Cvar::Cvar<float>>& R_AnisotropySwitch();
// The driver and hardware workaround switches, each registered as
// "workaround." followed by its name.
enum class Workaround : int {
    AMD_ADRENALIN_DISABLE_BINDLESS_TEXTURE,
    AMD_OGLP_DISABLE_BINDLESS_TEXTURE,
    MESA_ATI_RV300_DISABLE_RGBA16_BLEND,
    MESA_ATI_RV300_USE_FLOAT_VERTEX,
    MESA_ATI_RV600_DISABLE_HYPERZ,
    MESA_BROADCOM_VC4_USE_FLOAT_VERTEX,
    MESA_FORCE_S3TC,
    MESA_INTEL_GMA3_FORCE_FRAGMENT_SHADER,
    MESA_INTEL_GMA3_STUB_OCCLUSION_QUERY,
    MESA_V241_DISABLE_BINDLESS_TEXTURE,
    NVIDIA_V340_DISABLE_TEXTURE_GATHER,
    MISSING_ARB_FBO_USE_EXT_FBO,
    INTEL_USE_FIRST_PROVOKING_VERTEX,
};
bool R_Workaround(Workaround which);

// Extension switches and workaround switches, in registration order.
struct ExtensionSwitches;
ExtensionSwitches& Switches();

// The legacy variables.
struct LegacyVars {
    Cvar::LegacyView *r_mode, *r_customwidth, *r_customheight;
    Cvar::LegacyView *r_glMajorVersion, *r_glMinorVersion, *r_glProfile, *r_colorbits;
    Cvar::LegacyView *r_glAllowSoftware, *r_glExtendedValidation, *r_drawBuffer;
    Cvar::LegacyView *r_sdlDriver, *r_allowResize, *r_centerWindow, *r_displayIndex;
    Cvar::LegacyView *r_smp, *r_showSmp, *r_skipBackEnd, *r_speeds, *r_finish, *r_textureMode;
    Cvar::LegacyView *r_checkGLErrors, *r_measureOverdraw, *r_logFile, *r_maxpolys, *r_maxpolyverts;
    Cvar::LegacyView *r_vboVertexSkinning, *r_picMip, *r_imageMaxDimension, *r_ignoreMaterialMinDimension,
        *r_ignoreMaterialMaxDimension, *r_replaceMaterialMinDimensionIfPresentWithMaxDimension;
    Cvar::LegacyView *r_showNormalMaps, *r_showMaterialMaps, *r_showLightMaps, *r_showDeluxeMaps;
    Cvar::LegacyView *r_normalMapping, *r_deluxeMapping, *r_specularMapping, *r_physicalMapping;
    Cvar::LegacyView *r_znear, *r_zfar, *r_norefresh, *r_drawentities, *r_drawpolies, *r_nocull, *r_novis;
    Cvar::LegacyView *r_noportals, *r_max_portal_levels, *r_lightScissors, *r_noLightVisCull,
        *r_noInteractionSort, *r_noLightFrustums, *r_noShadowPyramids, *r_cullShadowPyramidFaces,
        *r_shadowLodBias, *r_shadowLodScale, *r_debugSort, *r_lockpvs, *r_showImages, *r_parallelShadowSplits,
        *r_parallelShadowSplitWeight, *r_debugSurface, *r_lightScale, *r_forceAmbient, *r_ambientScale, *r_realtimeLightingCastShadows;
    Cvar::LegacyView *r_lodScale, *r_lodBias;
};
LegacyVars& Vars();

// The integer value of a legacy variable, 0 before it exists.
inline int IntOf(const Cvar::LegacyView* v) {
    return v ? v->integer : 0;
}
inline float FloatOf(const Cvar::LegacyView* v) {
    return v ? v->value : 0.0f;
}
inline const char* StringOf(const Cvar::LegacyView* v) {
    return v ? v->string : "";
}

// A variable R_Init registers through the legacy interface (the table of
// gl/Vars.cpp gives its default and flags), read as the legacy C view reads
// it: its integer, number or truth (a latched variable's as of the last
// registration), or the fallback while no record of the name exists or its
// text is empty (before R_Init, in a program without it). Any thread may
// read; the record is found once and kept.
class LegacyVar {
public:
    LegacyVar(const char* name, float fallback) : name_(name), fallback_(fallback) {}
    LegacyVar(const LegacyVar&) = delete;
    LegacyVar& operator=(const LegacyVar&) = delete;

    int Int() const;
    // With another fallback than the declared one.
    int Int(int fallback) const;
    float Float() const;
    bool Bool() const;
    // The record's current text ("" without one), and an ordinary set of it.
    std::string Text() const;
    void Set(const std::string& text) const;
    const char* Name() const { return name_; }

private:
    // Null while no record exists.
    const Cvar::LegacyView* Record() const;
    const char* name_;
    float fallback_;
    mutable std::atomic<const Cvar::LegacyView*> view_{nullptr};
};

// The legacy variables the renderer reads beyond the records of Vars().
extern const LegacyVar r_FXAA;
extern const LegacyVar r_ambientScale;
extern const LegacyVar r_bloom;
extern const LegacyVar r_bloomBlur;
extern const LegacyVar r_bloomPasses;
extern const LegacyVar r_cullShadowPyramidFaces;
extern const LegacyVar r_debugShadowMaps;
extern const LegacyVar r_deluxeMapping;
extern const LegacyVar r_drawworld;
extern const LegacyVar r_evsmPostProcess;
extern const LegacyVar r_exportTextures;
extern const LegacyVar r_facePlaneCull;
extern const LegacyVar r_forceAmbient;
extern const LegacyVar r_gamma;
extern const LegacyVar r_glowMapping;
extern const LegacyVar r_halfLambertLighting;
extern const LegacyVar r_heatHaze;
extern const LegacyVar r_highQualityNormalMapping;
extern const LegacyVar r_ignoreMaterialMaxDimension;
extern const LegacyVar r_ignoreMaterialMinDimension;
extern const LegacyVar r_imageMaxDimension;
extern const LegacyVar r_lightBleedReduction;
extern const LegacyVar r_lightStyles;
extern const LegacyVar r_liquidMapping;
extern const LegacyVar r_lockpvs;
extern const LegacyVar r_logFile;
extern const LegacyVar r_mergeLeafSurfaces;
extern const LegacyVar r_noFog;
extern const LegacyVar r_noLightFrustums;
extern const LegacyVar r_noMarksOnTrisurfs;
extern const LegacyVar r_nocull;
extern const LegacyVar r_nocurves;
extern const LegacyVar r_noportals;
extern const LegacyVar r_normalMapping;
extern const LegacyVar r_novis;
extern const LegacyVar r_offsetFactor;
extern const LegacyVar r_offsetUnits;
extern const LegacyVar r_overDarkeningFactor;
extern const LegacyVar r_parallelShadowSplits;
extern const LegacyVar r_physicalMapping;
extern const LegacyVar r_picMip;
extern const LegacyVar r_precomputedLighting;
extern const LegacyVar r_printShaders;
extern const LegacyVar r_reliefMapping;
extern const LegacyVar r_replaceMaterialMinDimensionIfPresentWithMaxDimension;
extern const LegacyVar r_rimExponent;
extern const LegacyVar r_rimLighting;
extern const LegacyVar r_shadowBlur;
extern const LegacyVar r_shadowMapDepthScale;
extern const LegacyVar r_shadowMapLinearFilter;
extern const LegacyVar r_shadowMapSizeUltra;
extern const LegacyVar r_shadowMapSizeVeryHigh;
extern const LegacyVar r_shadowMapSizeHigh;
extern const LegacyVar r_shadowMapSizeMedium;
extern const LegacyVar r_shadowMapSizeLow;
extern const LegacyVar r_shadowMapSizeSunUltra;
extern const LegacyVar r_shadowMapSizeSunVeryHigh;
extern const LegacyVar r_shadowMapSizeSunHigh;
extern const LegacyVar r_shadowMapSizeSunMedium;
extern const LegacyVar r_shadowMapSizeSunLow;
extern const LegacyVar r_showBspNodes;
extern const LegacyVar r_showDeluxeMaps;
extern const LegacyVar r_showEntityTransforms;
extern const LegacyVar r_showLightGrid;
extern const LegacyVar r_showLightInteractions;
extern const LegacyVar r_showLightMaps;
extern const LegacyVar r_showLightScissors;
extern const LegacyVar r_showLightTiles;
extern const LegacyVar r_showLightTransforms;
extern const LegacyVar r_showMaterialMaps;
extern const LegacyVar r_showNormalMaps;
extern const LegacyVar r_showParallelShadowSplits;
extern const LegacyVar r_showShadowLod;
extern const LegacyVar r_showShadowMaps;
extern const LegacyVar r_showSkeleton;
extern const LegacyVar r_showTris;
extern const LegacyVar r_singleShader;
extern const LegacyVar r_smp;
extern const LegacyVar r_softShadows;
extern const LegacyVar r_softShadowsPP;
extern const LegacyVar r_specularMapping;
extern const LegacyVar r_specularScale;
extern const LegacyVar r_ssao;
extern const LegacyVar r_stitchCurves;
extern const LegacyVar r_subdivisions;
extern const LegacyVar r_vboCurves;
extern const LegacyVar r_vboFaces;
extern const LegacyVar r_vboModels;
extern const LegacyVar r_vboTriangles;
extern const LegacyVar r_ignore;
extern const LegacyVar r_znear;

// Registers the legacy variables with their range checks and copies the
// shadow-map sizes into the resolution tables; latches the static variables
// whose changes wait for a renderer restart (R_Init, main thread).
void R_RegisterLegacyVars();
void R_LatchStaticVars();

}  // namespace Renderer

// The shadow-map resolution tables (five levels each).
extern int shadowMapResolutions[5];
extern int sunShadowMapResolutions[5];

// A fraction of an integral variable warns and is cut; a value outside the
// bounds is set to the bound with a warning.
void R_CheckRangeCvar(Cvar::LegacyView* cv, float minimum, float maximum, bool integral);

// The back end's variables, registered at renderer start (RB_RegisterVars).
struct BackendVars {
    Cvar::LegacyView *r_showTris, *r_showBatches, *r_showLightBatches, *r_debugSort, *r_offsetFactor,
        *r_offsetUnits, *r_noFog, *r_wolfFog, *r_showSky, *r_nobind, *r_clear, *r_liquidMapping,
        *r_autosprite2Style, *r_normalScale, *r_reliefDepthScale, *r_specularExponentMin,
        *r_specularExponentMax, *r_glowMapping;
};
// Null entries until RB_RegisterVars ran.
BackendVars& RB_Vars();

inline int RB_Int(const Cvar::LegacyView* v) {
    return v ? v->integer : 0;
}
inline float RB_Float(const Cvar::LegacyView* v, float fallback = 0.0f) {
    return v ? v->value : fallback;
}

// Registers the back end's variables (main thread, at renderer start).
void RB_RegisterVars();

