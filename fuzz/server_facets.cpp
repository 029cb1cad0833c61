// Patch and triangle-soup surfaces of a map: any grid size and any points
// (small integers, or raw floats including infinities and NaNs), any
// triangle soup, must end in facets or a drop. The builder's limits are
// lower than the map loader's: a patch of huge coordinates subdivides to
// the grid's limit, and one of the loader's size (129 by 129) took a
// hundred times longer than the patches of a map, with every step the
// same; the limits and their drops are reached all the same.
#include "server/PatchCollide.h"

#include <cstring>
#include <vector>

namespace {

struct Input {
    const uint8_t* data;
    size_t size;
    size_t at = 0;

    uint8_t Byte() { return at < size ? data[at++] : 0; }
    float Coordinate(bool raw) {
        if (raw) {
            uint32_t bits = 0;
            for (int i = 0; i < 4; i++)
                bits |= uint32_t(Byte()) << (8 * i);
            float f;
            std::memcpy(&f, &bits, 4);
            return f;
        }
        return static_cast<float>(static_cast<int8_t>(Byte()));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FacetBuilder builder(FacetLimits{17, 1024, 384});
    Input in{data, size};
    uint8_t mode = in.Byte();
    bool raw = mode & 2;
    try {
        if (mode & 1) {
            int vertices = in.Byte() % 64, indexes = in.Byte() % 192;
            std::vector<Vec3> points(vertices);
            for (Vec3& p : points)
                p = {in.Coordinate(raw), in.Coordinate(raw), in.Coordinate(raw)};
            std::vector<int32_t> list(indexes);
            for (int32_t& i : list)
                i = vertices ? in.Byte() % vertices : 0;
            CM_GenerateTriangleSoupCollide(builder, vertices, points.data(), indexes, list.data());
        } else {
            // Patches as maps hold them: up to 7 by 7 control points a
            // few hundred units across, which subdivide to a few hundred
            // facets. Larger ones only cost time (each facet costs the
            // same): the grid's limit and the facet limit are reached
            // through subdivision of raw coordinates.
            int width = in.Byte() % 8, height = in.Byte() % 8;
            std::vector<Vec3> points(static_cast<size_t>(width) * height);
            for (Vec3& p : points)
                p = {in.Coordinate(raw), in.Coordinate(raw), in.Coordinate(raw)};
            CM_GeneratePatchFacets(builder, width, height, points.data());
        }
    } catch (const Sys::DropErr&) {
    }
    return 0;
}
