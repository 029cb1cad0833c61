#include "core/Sys.h"

#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "core/LogNoDestroy.h"

extern char** environ;

namespace Sys {

namespace {

// What a reader may still hold: every array and text ever made here. Never
// torn down, since libraries read the environment in exit handlers too.
struct KeptEnvironment {
    std::mutex mutex;
    std::deque<std::string> texts;
    std::deque<std::vector<char*>> arrays;
};

KeptEnvironment& Kept() {
    static Log::NoDestroy<KeptEnvironment> kept;
    return kept.get();
}

}  // namespace

void SetEnvironmentVariable(const char* name, const char* value) {
    KeptEnvironment& kept = Kept();
    std::lock_guard<std::mutex> lock(kept.mutex);
    size_t nameSize = std::strlen(name);
    std::string& text = kept.texts.emplace_back(name);
    text += '=';
    text += value;
    std::vector<char*>& array = kept.arrays.emplace_back();
    bool replaced = false;
    for (char** entry = environ; entry && *entry; entry++) {
        if (std::strncmp(*entry, name, nameSize) == 0 && (*entry)[nameSize] == '=') {
            if (!replaced) {
                array.push_back(text.data());
                replaced = true;
            }
            continue;
        }
        array.push_back(*entry);
    }
    if (!replaced) {
        array.push_back(text.data());
    }
    array.push_back(nullptr);
    // A reader sees the old array or the new one, both whole; the old one
    // stays.
    __atomic_store_n(&environ, array.data(), __ATOMIC_RELEASE);
}

}  // namespace Sys
