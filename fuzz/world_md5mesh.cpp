// The MD5 mesh reader over arbitrary text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "renderer/world/ModelLoaders.h"
#include "renderer/world/WorldDrop.h"

// Hands the input to LoadMD5Mesh as the file's text and drops the result; a WorldLoadError counts
// as a normal end.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    try {
        LoadMD5Mesh("models/fuzz.md5mesh", text, nullptr, 4);
    } catch (const WorldLoadError&) {
    }
    return 0;
}
