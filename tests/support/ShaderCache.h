#pragma once

// The GL shader cache of the test runs: one folder in the build tree's test
// area, the one XvfbDisplay gives the GL tests, so that the real korvan the
// tests start neither writes into the user's cache nor compiles every
// shader cold.

#include <filesystem>
#include <string>
#include <system_error>

namespace TestSupport {

inline std::string ShaderCacheDir() {
    std::string cache = std::string(KORVAN_TEST_TMP_ROOT) + "/mesa-shader-cache";
    std::error_code ignored;
    std::filesystem::create_directories(cache, ignored);
    return cache;
}

}  // namespace TestSupport
