// The map loader without GL over arbitrary bytes, with the visibility and
// decal queries on what loads. A refused map is a WorldLoadError.
#include <cstddef>
#include <cstdint>
#include <string>

#include "renderer/world/DecalProjection.h"
#include "renderer/world/MapLoader.h"
#include "renderer/world/StandaloneMapEnvironment.h"
#include "renderer/world/WorldDrop.h"
#include "renderer/world/WorldVisibility.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    StandaloneMapEnvironment env;
    try {
        MapLoadSettings settings;
        MapLoadResult result = LoadMapFromBytes("maps/fuzz.bsp", bytes, env, settings);
        World& world = *result.world;
        Vec3 a{1, 2, 3}, b{-100, 50, 20};
        InPVSWorld(world, a, b);
        InPVSExternal(world, b, a);
        int stamp = 0;
        Vec3 square[4] = {{0, -8, -8}, {0, 8, -8}, {0, 8, 8}, {0, -8, 8}};
        Vec3 points[64];
        markFragment_t fragments[8];
        ProjectDecal(world, stamp, 4, square, {32, 0, 0}, 64, points, 8, fragments, false);
    } catch (const WorldLoadError&) {
    }
    return 0;
}
