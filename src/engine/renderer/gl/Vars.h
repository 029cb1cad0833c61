#pragma once

// The renderer's console variables, which every layer of the renderer reads:
// the static ones, constructed before main, and the legacy ones R_Init
// registers (null until then). Registered on the main thread; read by the
// thread that runs the command lists too.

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

