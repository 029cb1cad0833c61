// The ".hdr" lightmap reader over arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "renderer/world/Lightmaps.h"
#include "renderer/world/WorldDrop.h"

// Feeds the whole input to LoadHdrLightmap as the file's content; a WorldLoadError is an accepted
// refusal, any other exception escapes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    try {
        LoadHdrLightmap("maps/fuzz/lm_0000.hdr", bytes);
    } catch (const WorldLoadError&) {
    }
    return 0;
}
