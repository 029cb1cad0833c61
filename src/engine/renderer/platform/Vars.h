/*
 * Declares the renderer's settings in two forms: typed variables that exist as globals, and a
 * record of pointers to legacy variables. Code reaches the legacy ones through Vars() and reads
 * them with IntOf, FloatOf or StringOf, which accept a null pointer, so a setting can be asked for
 * before registration.
 */
#pragma once

// The platform's console variables: the static ones, constructed before
// main, and the legacy ones R_Init registers (null until then).

#include "core/core.h"

namespace Renderer {

// Window (constructed with the window code).
extern Cvar::Modified<Cvar::Cvar<bool>> r_noBorder;
// The nesting of Modified, Range and Cvar is part of the type, so it must match the definition
// exactly. C++ sets no order between static constructors of different source files, so another
// global's constructor must not read these.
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

// Extension switches and workaround switches, in registration order.
struct ExtensionSwitches;
// The type is only named here: passing the reference around works, but touching a member needs the
// full definition.
ExtensionSwitches& Switches();

// The legacy variables.
struct LegacyVars {
    // Each name needs its own asterisk; without it a name would declare an object instead of a
    // pointer.
    Cvar::LegacyView *r_mode, *r_customwidth, *r_customheight;
    Cvar::LegacyView *r_glMajorVersion, *r_glMinorVersion, *r_glProfile, *r_colorbits;
    Cvar::LegacyView *r_glAllowSoftware, *r_glExtendedValidation, *r_drawBuffer;
    Cvar::LegacyView *r_sdlDriver, *r_allowResize, *r_centerWindow, *r_displayIndex;
    Cvar::LegacyView *r_smp, *r_showSmp, *r_skipBackEnd, *r_speeds, *r_finish, *r_textureMode;
    // r_checkGLErrors gates GL_ReportErrors: null, 0 or a negative value turns the glGetError loop
    // off.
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
// Returns a reference to the record, so a pointer stored through it is seen by later readers.
LegacyVars& Vars();

// The integer value of a legacy variable, 0 before it exists.
inline int IntOf(const Cvar::LegacyView* v) {
    return v ? v->integer : 0;
}
// A missing variable reads as 0.0f, so a scale taken through this before registration is zero, not
// one.
inline float FloatOf(const Cvar::LegacyView* v) {
    return v ? v->value : 0.0f;
}
// The text is borrowed from the variable, not copied; a null variable gives an empty string, so
// the result can be compared without a null test.
inline const char* StringOf(const Cvar::LegacyView* v) {
    return v ? v->string : "";
}

}  // namespace Renderer
