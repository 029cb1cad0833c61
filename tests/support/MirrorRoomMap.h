#pragma once

// A generated test map for the portal and mirror tests: one room, 512 x 256
// x 256, with a quad standing across it at x = 400 (a triangle soup facing
// -x, y 64..192, z 32..160) drawn with the given shader: a mirror, a
// portal, or a patch of sky; with no shader, the bare room. Further keys of
// the worldspawn follow its class name. The program links the map
// generator.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "MapGen.h"

namespace TestSupport {

inline std::string MirrorRoomMap(const std::string& soupShader,
                                 const std::vector<std::pair<std::string, std::string>>& worldKeys = {}) {
    MapGen::MapDescription desc;
    desc.rooms.push_back({{0, 0, 0}, {512, 256, 256}});
    MapGen::TriangleSoup mirror;
    mirror.points = {{400, 64, 32}, {400, 192, 32}, {400, 192, 160}, {400, 64, 160}};
    mirror.indexes = {0, 1, 2, 0, 2, 3};
    if (!soupShader.empty()) {
        desc.soups.push_back(mirror);
    }
    // Its colours are read before the camera pass: no overbright factor.
    desc.entities.push_back({{{"classname", "worldspawn"}, {"mapOverBrightBits", "0"}}});
    for (const auto& key : worldKeys) {
        desc.entities[0].keys.push_back(key);
    }
    MapGen::BspData bsp = MapGen::Build(desc);
    for (MapGen::Surface& surface : bsp.surfaces) {
        if (surface.type == MapGen::MST_TRIANGLE_SOUP) {
            bsp.shaders[surface.shader].name = soupShader;
            for (int v = surface.firstVert; v < surface.firstVert + surface.numVerts; v++) {
                bsp.drawVerts[v].normal = {-1, 0, 0};
            }
        }
    }
    std::vector<uint8_t> bytes = MapGen::WriteBsp(bsp);
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace TestSupport
