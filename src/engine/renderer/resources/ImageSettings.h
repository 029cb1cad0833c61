#pragma once

// The renderer variables the image code reads, by name: the renderer's
// start-up registers them; before it does (or in a program without it) the
// defaults hold.

#include <string>

#include "core/core.h"

inline int R_CvarInt(const char* name, int fallback) {
    std::string v = Cvar::GetValue(name);
    if (v.empty()) {
        return fallback;
    }
    char* end = nullptr;
    double d = std::strtod(v.c_str(), &end);
    if (end == v.c_str()) {
        return fallback;
    }
    return static_cast<int>(d);
}

inline float R_CvarFloat(const char* name, float fallback) {
    std::string v = Cvar::GetValue(name);
    if (v.empty()) {
        return fallback;
    }
    char* end = nullptr;
    double d = std::strtod(v.c_str(), &end);
    return end == v.c_str() ? fallback : static_cast<float>(d);
}

inline bool R_CvarBool(const char* name, bool fallback) {
    std::string v = Cvar::GetValue(name);
    if (v.empty()) {
        return fallback;
    }
    if (v == "on" || v == "true") {
        return true;
    }
    if (v == "off" || v == "false") {
        return false;
    }
    return std::atoi(v.c_str()) != 0;
}

inline std::string R_CvarString(const char* name, const char* fallback) {
    std::string v = Cvar::GetValue(name);
    return v.empty() ? std::string(fallback) : v;
}
