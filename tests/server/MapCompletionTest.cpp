// Completion of the map commands' first argument: versioned map packages
// by name, and with fs_legacypaks the map files of packages without a
// version.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "filesystem/FsTestSupport.h"

namespace {

std::vector<std::string> Candidates(const std::string& line) {
    Cmd::Args args(line);
    std::vector<std::string> out;
    for (const auto& c : Cmd::CompleteArgument(args, 1)) {
        EXPECT_EQ(c.second, "") << c.first;
        out.push_back(c.first);
    }
    return out;
}

class MapCompletion : public FsTest::FsFixture {
protected:
    void SetUp() override {
        FsFixture::SetUp();
        FsTest::WriteFile(pkg + "/map-arena_1.kzpdir/maps/arena.bsp", "");
        FsTest::WriteFile(pkg + "/map-atrium_2.kzpdir/maps/atrium.bsp", "");
        // A legacy archive: only its files directly under maps/ that end in
        // .bsp (and are more than the extension) name maps.
        FsTest::MakeZip(pkg + "/oldmaps.pk3", {{"maps/old.bsp", ""},
                                               {"maps/Attic.BSP", ""},
                                               {"maps/.bsp", ""},
                                               {"maps/notes.txt", ""},
                                               {"maps/sub/deep.bsp", ""},
                                               {"textures/a.bsp", ""}});
    }
};

TEST_F(MapCompletion, OffersVersionedMapPackagesAndWithLegacyPaksTheLegacyMapFiles) {
    Init();
    EXPECT_EQ(Candidates("map a"), (std::vector<std::string>{"arena", "atrium"}));
    EXPECT_EQ(Candidates("devmap ar"), (std::vector<std::string>{"arena"}));
    EXPECT_TRUE(Candidates("map o").empty()) << "legacy packages are not scanned with fs_legacypaks off";

    FS::PakPath::UnloadAllPaks();
    Cvar::SetValue("fs_legacypaks", "1");
    Init();
    // Ascending byte order, distinct, case-sensitive on the typed prefix.
    EXPECT_EQ(Candidates("map "), (std::vector<std::string>{"Attic", "arena", "atrium", "old"}));
    EXPECT_EQ(Candidates("map o"), (std::vector<std::string>{"old"}));
    EXPECT_EQ(Candidates("devmap A"), (std::vector<std::string>{"Attic"}));
}

}  // namespace
