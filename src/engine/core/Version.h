#pragma once

// The texts by which this build names itself. The version number comes from
// the build (the project's version), so every text that carries it agrees.
// The platform word stays "i686" whatever the build machine: servers and
// tools key on it.

#ifndef KORVAN_VERSION
#error "KORVAN_VERSION must be defined by the build"
#endif

namespace Version {
inline constexpr const char* PRODUCT_NAME = "Stonewhistle";
inline constexpr const char* PRODUCT_VERSION = KORVAN_VERSION;
inline constexpr const char* PLATFORM_STRING = "Linux i686";
inline constexpr const char* ENGINE_NAME = "Korvan Engine";
inline constexpr const char* ENGINE_VERSION = KORVAN_VERSION;
// "Stonewhistle 0.55 Linux i686"
inline constexpr const char* VERSION_BANNER = "Stonewhistle " KORVAN_VERSION " Linux i686";
// "Korvan Engine 0.55"
inline constexpr const char* ENGINE_BANNER = "Korvan Engine " KORVAN_VERSION;
}  // namespace Version
