/*
 * Runs the map and model loaders over the game data packages under KORVAN_WORLD_DATA_DIR. Each
 * test lists a package's files by extension, reads each into memory and hands the bytes to the
 * loader for that format. A thrown WorldLoadError is recorded as a failure for that one file, and
 * the loop goes on to the next. A package without matching files is passed over, and a test that
 * finds none at all reports itself as skipped, so a checkout without the data still succeeds.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <fstream>
#include <sstream>

#include "renderer/world/MapLoader.h"
#include "renderer/world/ModelLoaders.h"
#include "renderer/world/SkeletalAnimation.h"
#include "renderer/world/WorldTestSupport.h"

namespace {

// The error_code overload makes a missing directory an empty list instead of an exception, which
// the callers read as "package not there". The extension is compared exactly, with its dot and its
// case. Sorting is needed because directory iteration has no fixed order, and failures should come
// in the same order on every run.
std::vector<std::filesystem::path> FilesIn(const std::filesystem::path& root, const std::string& extension) {
    std::vector<std::filesystem::path> files;
    std::error_code err;
    if (!std::filesystem::is_directory(root, err)) {
        return files;
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root, err)) {
        if (entry.is_regular_file() && entry.path().extension() == extension) {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

std::filesystem::path Package(const std::string& name) {
    return std::filesystem::path(KORVAN_WORLD_DATA_DIR) / name;
}

std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Sizes that sum up a loaded world. The defaulted comparison covers each field, so a field added
// here must also be filled in CountsOf, in the same order.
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

// Every map of blobandconquer-data and nexuiz-data (unaligned lumps, entity
// text without a final NUL, empty visibility) loads, and a version-47 copy
// of each gives the same world.
TEST(WorldDataCorpus, MapsLoad) {
    bool any = false;
    for (const char* package : {"blobandconquer-data", "nexuiz-data"}) {
        SCOPED_TRACE(package);
        auto maps = FilesIn(Package(package), ".bsp");
        if (maps.empty()) {
            std::cerr << package << " is not in " << KORVAN_WORLD_DATA_DIR << " (offline?): skipped\n";
            continue;
        }
        any = true;
        for (const auto& path : maps) {
            SCOPED_TRACE(path.string());
            std::string bytes = ReadAll(path);
            // A new environment for each load, so that submodels registered by one map do not
            // count for the next.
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
            // The version follows the four identifying bytes as a little-endian integer. For 46
            // its upper three bytes are zero, so changing the byte at offset 4 is enough to make
            // it 47.
            bytes[4] = 47;
            MemoryMapEnvironment env47;
            MapLoadResult again = LoadMapFromBytes(name, bytes, env47, {});
            EXPECT_EQ(CountsOf(*again.world), original);
        }
    }
    if (!any) {
        GTEST_SKIP() << "no map corpus in " << KORVAN_WORLD_DATA_DIR << " (offline?)";
    }
}

// The models of nexuiz-data (MD3), redeclipse-data and cube2-data (MD5
// meshes and animations, IQM, animation-only IQM) load, or are refused with
// a warning (null); none crashes or drops.
TEST(WorldDataCorpus, ModelsLoadOrAreRefused) {
    struct Kind {
        const char* package;
        const char* extension;
        int atLeast;  // files that must load when the package is there
    };
    const Kind kinds[] = {
        {"nexuiz-data", ".md3", 150},      {"redeclipse-data", ".md5mesh", 20}, {"redeclipse-data", ".md5anim", 50},
        {"redeclipse-data", ".iqm", 60},   {"cube2-data", ".iqm", 40},          {"cube2-data", ".md5mesh", 1},
        {"redeclipse-data", ".md3", 5},
    };
    bool any = false;
    // A material lookup that finds nothing: the loaders must cope with null materials, since no
    // shaders exist here.
    auto none = [](const std::string&) -> const void* { return nullptr; };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(std::string(kind.package) + " " + kind.extension);
        auto files = FilesIn(Package(kind.package), kind.extension);
        if (files.empty()) {
            continue;
        }
        any = true;
        int loaded = 0;
        std::string refusals;
        for (const auto& path : files) {
            SCOPED_TRACE(path.string());
            std::string bytes = ReadAll(path);
            std::string name = path.filename().string();
            std::string ext = kind.extension;
            // Captures the warnings of this file alone, so that the last line below is the reason
            // for its own refusal.
            WorldLogCapture log;
            try {
                bool ok = false;
                if (ext == ".md3") {
                    ok = LoadMD3(name, bytes, none) != nullptr;
                } else if (ext == ".md5mesh") {
                    ok = LoadMD5Mesh(name, bytes, none, 256) != nullptr;
                } else if (ext == ".md5anim") {
                    ok = ParseMD5Animation(name, bytes) != nullptr;
                } else {
                    ok = LoadIQM(name, bytes, none) != nullptr;
                }
                // A true result adds 1, a null one adds 0 and leaves its name and last warning in
                // the list of refusals.
                loaded += ok;
                if (!ok) {
                    auto lines = log.Lines();
                    refusals += name + ": " + (lines.empty() ? std::string("(no warning)") : lines.back()) + "\n";
                }
            } catch (const WorldLoadError& e) {
                ADD_FAILURE() << "drop: " << e.what();
            }
        }
        // Refusals are allowed as long as enough files load. The minimum catches a loader that
        // starts to refuse good files, and the list then shows why.
        EXPECT_GE(loaded, kind.atLeast) << "of " << files.size() << "; refused:\n" << refusals;
    }
    if (!any) {
        GTEST_SKIP() << "no model corpus in " << KORVAN_WORLD_DATA_DIR << " (offline?)";
    }
}
