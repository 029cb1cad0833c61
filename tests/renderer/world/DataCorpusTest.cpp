#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "renderer/world/MapLoader.h"
#include "renderer/world/WorldTestSupport.h"

namespace {

std::vector<std::filesystem::path> MapsIn(const std::filesystem::path& root) {
    std::vector<std::filesystem::path> maps;
    std::error_code err;
    if (!std::filesystem::is_directory(root, err)) {
        return maps;
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root, err)) {
        if (entry.path().extension() == ".bsp") {
            maps.push_back(entry.path());
        }
    }
    std::sort(maps.begin(), maps.end());
    return maps;
}

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Counts {
    size_t surfaces, nodes, leafSurfaces, fogs, merged;
    int clusters;
    bool operator==(const Counts&) const = default;
};

Counts CountsOf(const World& w) {
    return {w.surfaces.size(), w.nodes.size(), w.leafSurfaces.size(), w.fogs.size(), w.mergedSurfaces.size(),
            w.clusterCount};
}

}  // namespace

// Every map of blobandconquer-data loads, and a version-47 copy of each gives
// the same world.
TEST(WorldDataCorpus, BlobAndConquerMapsLoad) {
    auto maps = MapsIn(std::filesystem::path(KORVAN_WORLD_DATA_DIR) / "blobandconquer-data");
    if (maps.empty()) {
        GTEST_SKIP() << "blobandconquer-data is not in " << KORVAN_WORLD_DATA_DIR << " (offline?)";
    }
    for (const auto& path : maps) {
        SCOPED_TRACE(path.string());
        std::string bytes = ReadAll(path);
        MemoryMapEnvironment env;
        std::string name = "maps/" + path.filename().string();
        Counts original{};
        try {
            MapLoadResult result = LoadMapFromBytes(name, bytes, env, {});
            original = CountsOf(*result.world);
            EXPECT_GT(original.surfaces, 0u);
        } catch (const WorldLoadError& e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        bytes[4] = 47;
        MemoryMapEnvironment env47;
        MapLoadResult again = LoadMapFromBytes(name, bytes, env47, {});
        EXPECT_EQ(CountsOf(*again.world), original);
    }
}
