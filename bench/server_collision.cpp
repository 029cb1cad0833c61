// The collision model: loading a map with its facets against reading its
// bytes (goal: within 10 times), and point-to-leaf, cluster and area look-ups against
// the brute-force test of every leaf against the node planes on its path
// (goal: 100 times faster). The map is the largest of Debian's free maps
// when the tests fetched them into the build tree, else a generated map
// of 200 rooms.

#include "MapGen.h"
#include "server/CollisionModel.h"
#include "server/PatchCollide.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

namespace {

const std::string& MapBytes() {
    static std::string bytes = [] {
        std::string root = std::string(KORVAN_BUILD_BIN_DIR) + "/../thirdparty-maps";
        std::string best;
        std::error_code ec;
        for (const auto& e : std::filesystem::recursive_directory_iterator(root, ec))
            if (e.path().extension() == ".bsp" &&
                (best.empty() || e.file_size() > std::filesystem::file_size(best)))
                best = e.path().string();
        if (!best.empty()) {
            std::ifstream in(best, std::ios::binary);
            std::stringstream s;
            s << in.rdbuf();
            return s.str();
        }
        MapGen::MapDescription d = MapGen::TwinRooms(46);
        d.rooms.clear();
        for (int i = 0; i < 200; i++)
            d.rooms.push_back({{float(i * 256), 0, 0}, {float(i * 256 + 256), 512, 256}});
        std::vector<uint8_t> b = MapGen::WriteBsp(MapGen::Build(d));
        return std::string(b.begin(), b.end());
    }();
    return bytes;
}

void BM_ReadMapBytes(benchmark::State& state) {
    const std::string& bytes = MapBytes();
    for (auto _ : state) {
        std::string copy(bytes);
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_ReadMapBytes);

void BM_LoadMap(benchmark::State& state) {
    const std::string& bytes = MapBytes();
    for (auto _ : state) {
        CM_LoadMapFromBytes("bench", bytes, "");
        benchmark::DoNotOptimize(cm.numLeafs);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_LoadMap);

// Every triangle soup of the map gets facets too, as with the worldspawn
// key; the largest free map has no patches, so this is where its facets
// are built.
void BM_LoadMapAllTriangles(benchmark::State& state) {
    const std::string& bytes = MapBytes();
    Cvar::SetValueForce("cm_forceTriangles", "1");
    size_t facets = 0;
    for (auto _ : state) {
        CM_LoadMapFromBytes("bench", bytes, "");
        benchmark::DoNotOptimize(cm.numLeafs);
    }
    for (const auto& s : cm.surfaces)
        facets += s ? s->pc->facets.size() : 0;
    Cvar::SetValueForce("cm_forceTriangles", "0");
    state.counters["facets"] = static_cast<double>(facets);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_LoadMapAllTriangles)->Unit(benchmark::kMillisecond);

// Facets of curved patches as maps hold them: 7 x 7 control points within
// 128 units of the origin, which subdivide to several hundred facets each.
void BM_PatchFacets(benchmark::State& state) {
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> coord(-128, 127);
    std::vector<std::vector<Vec3>> patches(16);
    for (auto& points : patches) {
        points.resize(49);
        for (Vec3& p : points)
            p = {float(coord(rng)), float(coord(rng)), float(coord(rng))};
    }
    FacetBuilder builder;
    size_t facets = 0, i = 0;
    for (auto _ : state) {
        auto pc = CM_GeneratePatchFacets(builder, 7, 7, patches[i++ % patches.size()].data());
        facets += pc->facets.size();
    }
    state.counters["facets per patch"] = static_cast<double>(facets) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PatchFacets)->Unit(benchmark::kMillisecond);

std::vector<std::array<float, 3>> Points() {
    CM_LoadMapFromBytes("bench", MapBytes(), "");
    std::mt19937 rng(1);
    float lo[3], hi[3];
    for (int j = 0; j < 3; j++) {
        lo[j] = cm.subModels[0].mins[j];
        hi[j] = cm.subModels[0].maxs[j];
    }
    std::vector<std::array<float, 3>> points(1024);
    for (auto& p : points)
        for (int j = 0; j < 3; j++)
            p[j] = std::uniform_real_distribution<float>(lo[j], hi[j])(rng);
    return points;
}

void BM_PointLookup(benchmark::State& state) {
    auto points = Points();
    size_t i = 0;
    for (auto _ : state) {
        int leaf = CM_PointLeafnum(points[i++ & 1023].data());
        benchmark::DoNotOptimize(CM_LeafCluster(leaf) + CM_LeafArea(leaf));
    }
}
BENCHMARK(BM_PointLookup);

int BruteForceLeaf(const float p[3]) {
    for (int leaf = 0; leaf < cm.numLeafs; leaf++) {
        std::function<bool(int)> onPath = [&](int node) -> bool {
            const CollisionMapPlane& pl = cm.planes[cm.nodes[node].plane];
            float d = pl.normal[0] * p[0] + pl.normal[1] * p[1] + pl.normal[2] * p[2] - pl.dist;
            for (int side = 0; side < 2; side++) {
                int child = cm.nodes[node].children[side];
                if ((side == 0 ? d >= 0 : d < 0) && (child < 0 ? -1 - child == leaf : onPath(child)))
                    return true;
            }
            return false;
        };
        if (onPath(0))
            return leaf;
    }
    return -1;
}

void BM_PointLookupBruteForce(benchmark::State& state) {
    auto points = Points();
    size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(BruteForceLeaf(points[i++ & 1023].data()));
}
BENCHMARK(BM_PointLookupBruteForce);

}  // namespace

BENCHMARK_MAIN();
