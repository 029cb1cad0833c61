// The entity string over arbitrary text: the worldspawn keys and the token
// walk of RE_NextEntityToken.
#include <cstddef>
#include <cstdint>
#include <string>

#include "renderer/world/EntityString.h"
#include "renderer/world/StandaloneMapEnvironment.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    World world;
    MapLightingState lighting;
    StandaloneMapEnvironment env;
    LoadEntityString(world, text, env, MapLoadSettings{}, lighting);
    char token[64];
    for (int i = 0; i < 10000 && NextEntityToken(world, token, sizeof(token)); i++) {
    }
    return 0;
}
