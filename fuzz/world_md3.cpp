// The MD3 reader over arbitrary bytes, with tag lookups on what loads.
#include <cstddef>
#include <cstdint>
#include <string>

#include "renderer/world/ModelLoaders.h"
#include "renderer/world/WorldDrop.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    try {
        auto model = LoadMD3("models/fuzz.md3", bytes, nullptr);
        if (model) {
            const MDVTag* tag = nullptr;
            FindModelTag(*model, 3, "tag_head", 0, &tag);
        }
    } catch (const WorldLoadError&) {
    }
    return 0;
}
