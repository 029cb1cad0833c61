#pragma once

// The texts by which this build names itself. The platform word stays
// "i686" whatever the build machine: servers and tools key on it.
namespace Version {
inline constexpr const char* PRODUCT_NAME = "Stonewhistle";
inline constexpr const char* PRODUCT_VERSION = "0.55";
inline constexpr const char* PLATFORM_STRING = "Linux i686";
inline constexpr const char* ENGINE_NAME = "Korvan Engine";
inline constexpr const char* ENGINE_VERSION = "0.55";
// "Stonewhistle 0.55 Linux i686"
inline constexpr const char* VERSION_BANNER = "Stonewhistle 0.55 Linux i686";
// "Korvan Engine 0.55"
inline constexpr const char* ENGINE_BANNER = "Korvan Engine 0.55";
}  // namespace Version
