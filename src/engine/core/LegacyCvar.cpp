/*
 * Reaches console variables by name. The setters turn their value into text and pass it through
 * Cvar_Set to the registry, while the getters look the view up afresh and read it or give a
 * fallback.
 */
#include "core/LegacyCvar.h"

#include <string>

#include <fmt/printf.h>

Cvar::LegacyView* Cvar_GetOrCreate(const char* name, const char* defaultValue, int flags) {
    Cvar::Register(nullptr, name, "", flags, defaultValue);
    return Cvar::FindLegacyView(name);
}

Cvar::LegacyView* Cvar_FindRecord(const char* name) {
    return Cvar::FindLegacyView(name);
}

void Cvar_Set(const char* name, const char* value) {
    if (!value) {
        Cvar_ResetToDefault(name);
        return;
    }
    Cvar::InternalSetValue(name, value, true, false);
}

// Does nothing for an unknown name. The text passed on is never null, so Cvar_Set does not call
// back here.
void Cvar_ResetToDefault(const char* name) {
    if (Cvar::LegacyView* view = Cvar::FindLegacyView(name)) {
        // A copy: the set replaces the view's strings.
        std::string resetValue = view->resetString;
        Cvar_Set(name, resetValue.c_str());
    }
}

void Cvar_SetNumber(const char* name, float value) {
    // Only values inside the int range may be converted (NaN fails both).
    if (value >= -2147483648.0f && value < 2147483648.0f) {
        int whole = static_cast<int>(value);
        // 3.0 survives the round trip and is set as "3"; 0.5 becomes 0, differs, and is set as
        // "0.500000".
        if (static_cast<float>(whole) == value) {
            Cvar_Set(name, fmt::sprintf("%i", whole).c_str());
            return;
        }
    }
    Cvar_Set(name, fmt::sprintf("%f", value).c_str());
}

// The text belongs to the view and a set replaces it, so copy it to keep it across one.
const char* Cvar_GetString(const char* name) {
    Cvar::LegacyView* view = Cvar::FindLegacyView(name);
    return view ? view->string : "";
}

float Cvar_GetFloat(const char* name, float fallback) {
    Cvar::LegacyView* view = Cvar::FindLegacyView(name);
    return view ? view->value : fallback;
}

int Cvar_GetInteger(const char* name, int fallback) {
    Cvar::LegacyView* view = Cvar::FindLegacyView(name);
    return view ? view->integer : fallback;
}
