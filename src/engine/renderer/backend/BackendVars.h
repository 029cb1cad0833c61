#pragma once

// The back end's console variables, registered at renderer start (main
// thread) and read by the thread that runs the command lists.

#include "core/core.h"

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
