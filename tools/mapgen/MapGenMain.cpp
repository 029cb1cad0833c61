// korvan_mapgen <version> <output.bsp> [unaligned]: writes the twin-rooms
// map of that BSP version, lit as a light compiler leaves a map: every
// surface on a lightmap of full, even light (so that the rooms look as their
// textures do), and a light grid with one point per grid step over the
// world's bounds, a dim ambient light and a brighter one from above.

#include "MapGen.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The grid steps the renderer lays over the world's bounds, at its default
// spacing (the map names no "gridsize"), counted as the renderer counts
// them.
void FillLightGrid(MapGen::BspData& bsp) {
    if (bsp.models.empty()) {
        return;
    }
    const float spacing[3] = {64, 64, 128};
    const MapGen::Model& world = bsp.models[0];
    int64_t points = 1;
    for (int i = 0; i < 3; i++) {
        float origin = spacing[i] * std::ceil(world.mins[i] / spacing[i]);
        float top = spacing[i] * std::floor(world.maxs[i] / spacing[i]);
        double count = std::trunc((static_cast<double>(top) - origin) / spacing[i]) + 1.0;
        points *= count >= 1.0 ? static_cast<int64_t>(count) : 0;
    }
    // Ambient, directed, then the direction's latitude and longitude bytes
    // (0, 0: straight down).
    static constexpr uint8_t point[8] = {48, 48, 48, 160, 160, 150, 0, 0};
    bsp.lightGrid.clear();
    for (int64_t p = 0; p < points; p++) {
        bsp.lightGrid.insert(bsp.lightGrid.end(), point, point + 8);
    }
}

// Two 128 x 128 lightmaps of full light, the first used by every surface at
// its middle texel.
void FillLightmaps(MapGen::BspData& bsp) {
    constexpr size_t LIGHTMAP_BYTES = 128 * 128 * 3;
    bsp.lightmaps.assign(2 * LIGHTMAP_BYTES, 255);
    for (MapGen::Surface& surface : bsp.surfaces) {
        surface.lightmapNum = 0;
        surface.lightmapWidth = 1;
        surface.lightmapHeight = 1;
        for (int32_t v = 0; v < surface.numVerts; v++) {
            MapGen::DrawVert& vert = bsp.drawVerts[surface.firstVert + v];
            vert.lightmap[0] = 64.5f / 128;
            vert.lightmap[1] = 64.5f / 128;
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <46|47> <output.bsp> [unaligned]\n", argv[0]);
        return 2;
    }
    int version = std::atoi(argv[1]);
    bool unaligned = argc > 3 && std::strcmp(argv[3], "unaligned") == 0;
    MapGen::BspData bsp = MapGen::Build(MapGen::TwinRooms(version));
    FillLightGrid(bsp);
    FillLightmaps(bsp);
    std::vector<uint8_t> bytes = MapGen::WriteBsp(bsp, unaligned);
    FILE* f = std::fopen(argv[2], "wb");
    if (!f) {
        std::perror(argv[2]);
        return 1;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = std::fclose(f) == 0 && ok;
    return ok ? 0 : 1;
}
