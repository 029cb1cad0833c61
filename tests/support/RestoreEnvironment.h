#pragma once

// The X server's variables leave with it, so that later tests of the same
// program see the environment they started with.

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace TestSupport {

class RestoreEnvironment {
public:
    RestoreEnvironment() {
        for (const char* name : names) {
            const char* value = getenv(name);
            saved.emplace_back(value != nullptr, value ? value : "");
        }
    }
    ~RestoreEnvironment() {
        for (size_t i = 0; i < saved.size(); i++) {
            if (saved[i].first) {
                setenv(names[i], saved[i].second.c_str(), 1);
            } else {
                unsetenv(names[i]);
            }
        }
    }
    RestoreEnvironment(const RestoreEnvironment&) = delete;
    RestoreEnvironment& operator=(const RestoreEnvironment&) = delete;

private:
    static constexpr const char* names[] = {"DISPLAY", "SDL_VIDEODRIVER", "MESA_SHADER_CACHE_DIR"};
    std::vector<std::pair<bool, std::string>> saved;
};

}  // namespace TestSupport
