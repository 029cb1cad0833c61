/*
 * Creates the back end's console variables and keeps the returned views in one static record.
 * RB_RegisterVars fills it at start-up; before that the entries are null and RB_Int and RB_Float
 * give their fallbacks.
 */
#include "renderer/backend/BackendVars.h"

#include "renderer/backend/backend.h"

BackendVars& RB_Vars() {
    static BackendVars vars{};
    return vars;
}

void RB_RegisterVars() {
    BackendVars& v = RB_Vars();
    // Most are the platform's; creating them again adopts its records.
    v.r_showTris = Cvar_GetOrCreate("r_showTris", "0", Cvar::CHEAT);
    // r_showBatches and r_showLightBatches make Tess_End lay a wireframe over the batches,
    // coloured by batch number; the second does so only for lighting batches.
    v.r_showBatches = Cvar_GetOrCreate("r_showBatches", "0", Cvar::CHEAT);
    v.r_showLightBatches = Cvar_GetOrCreate("r_showLightBatches", "0", Cvar::CHEAT);
    // Tess_End skips batches whose shader sorts above this value; 0 turns the filter off.
    v.r_debugSort = Cvar_GetOrCreate("r_debugSort", "0", Cvar::CHEAT);
    v.r_offsetFactor = Cvar_GetOrCreate("r_offsetFactor", "-1", Cvar::CHEAT);
    v.r_offsetUnits = Cvar_GetOrCreate("r_offsetUnits", "-2", Cvar::CHEAT);
    v.r_noFog = Cvar_GetOrCreate("r_noFog", "0", Cvar::CHEAT);
    v.r_wolfFog = Cvar_GetOrCreate("r_wolfFog", "1", Cvar::CHEAT);
    v.r_showSky = Cvar_GetOrCreate("r_showSky", "0", Cvar::CHEAT);
    v.r_nobind = Cvar_GetOrCreate("r_nobind", "0", Cvar::CHEAT);
    // At 0, ClearBufferCommand leaves the colour buffer alone in views of a world with a sky.
    v.r_clear = Cvar_GetOrCreate("r_clear", "1", 0);
    v.r_liquidMapping = Cvar_GetOrCreate("r_liquidMapping", "0", 0x21);
    v.r_autosprite2Style = Cvar_GetOrCreate("r_autosprite2Style", "1", 0);
    v.r_normalScale = Cvar_GetOrCreate("r_normalScale", "1.0", 0x1);
    v.r_reliefDepthScale = Cvar_GetOrCreate("r_reliefDepthScale", "0.02", Cvar::CHEAT);
    v.r_specularExponentMin = Cvar_GetOrCreate("r_specularExponentMin", "0.001", Cvar::CHEAT);
    v.r_specularExponentMax = Cvar_GetOrCreate("r_specularExponentMax", "16", Cvar::CHEAT);
    v.r_glowMapping = Cvar_GetOrCreate("r_glowMapping", "1", 0x20);
}
