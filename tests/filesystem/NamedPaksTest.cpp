/*
 * Loads packages by name in two ways and checks the outcome: from the fs_basepak and fs_extrapaks
 * settings, and from the space-separated list of file names that a server sends. A test writes its
 * archives under pkg first and calls Init() afterwards, then runs the load and looks at the loaded
 * list, the log or the drop message. Loads that are expected to end the program run in a child
 * process, whose output is then searched.
 */
#include <gtest/gtest.h>

#include "FsTestSupport.h"

#include "support/Drops.h"

namespace {

using FsTest::MakeZip;

using TestSupport::DropMessage;

class NamedPaksTest : public FsTest::FsFixture {
protected:
    void TearDown() override {
        // Cvars outlive a single test, so the settings go back here.
        // MissingDefaultBaseOrExtraIsFatal depends on that: it expects 'stonewhistle' as the base
        // without setting it.
        Cvar::SetValue("fs_basepak", "stonewhistle");
        Cvar::SetValue("fs_extrapaks", "");
        Cvar::SetValue("client.allowRemotePakDir", "0");
        FsFixture::TearDown();
    }
    // Joins name and version in load order, so one comparison checks the order and the chosen
    // version together.
    std::vector<std::string> LoadedNames() {
        std::vector<std::string> out;
        for (const FS::LoadedPakInfo& p : FS::PakPath::GetLoadedPaks()) {
            out.push_back(p.name + "_" + p.version);
        }
        return out;
    }
};

TEST_F(NamedPaksTest, ExtrasFirstThenBaseWithFallback) {
    MakeZip(pkg + "/stonewhistle_0.55.kzp", {{"shared.txt", "base"}, {"base.txt", "b"}});
    MakeZip(pkg + "/stonewhistle_0.54.kzp", {{"old.txt", "o"}});
    MakeZip(pkg + "/x_1.kzp", {{"shared.txt", "extra x"}});
    // A DELETED line holds a package name and a path. This one hides base.txt of stonewhistle,
    // which is why that file is absent later although its package is loaded.
    MakeZip(pkg + "/y_1.kzp", {{"DELETED", "stonewhistle base.txt\n"}});
    Init();
    // The value is split into words with quotes honoured, so x "y" yields the two names x and y.
    Cvar::SetValue("fs_extrapaks", "x \"y\"");
    Cvar::SetValue("fs_basepak", "mygame");
    FS_LoadBaseAndExtraPaks();
    // Version 0.55 is taken over 0.54 because a bare name means the latest version. Since x loads
    // before the base, its shared.txt wins.
    EXPECT_EQ(LoadedNames(), (std::vector<std::string>{"x_1", "y_1", "stonewhistle_0.55"}));
    EXPECT_EQ(FS::PakPath::ReadFile("shared.txt"), "extra x");
    EXPECT_FALSE(FS::PakPath::FileExists("base.txt"));
    EXPECT_TRUE(log.Has("^3Warn: Pak not found: 'mygame'")) << log.Joined();
    EXPECT_TRUE(log.Has("Could not load base pak 'mygame', falling back to default: 'stonewhistle'"));
    // A package that is already loaded still counts as success.
    EXPECT_TRUE(FS_LoadPakByName("x"));
    EXPECT_FALSE(FS_LoadPakByName("absent"));
}

TEST_F(NamedPaksTest, MissingDefaultBaseOrExtraIsFatal) {
    MakeZip(pkg + "/other_1.kzp", {{"a", "a"}});
    Init();
    auto base = FsTest::RunInChild([] { FS_LoadBaseAndExtraPaks(); });
    EXPECT_NE(base.status, 99);
    EXPECT_NE(base.output.find("Pak not found: 'stonewhistle'"), std::string::npos) << base.output;
    EXPECT_NE(base.output.find("Could not load default base pak 'stonewhistle'"), std::string::npos);
    // The missing package is itself the default, so there is nothing left to fall back to.
    EXPECT_EQ(base.output.find("falling back"), std::string::npos);

    // One missing extra is fatal even though 'other' exists. No stonewhistle package exists here
    // either, but extras load before the base, so the failure names the extra.
    auto extra = FsTest::RunInChild([] {
        Cvar::SetValue("fs_extrapaks", "other nothere");
        FS_LoadBaseAndExtraPaks();
    });
    EXPECT_NE(extra.status, 99);
    EXPECT_NE(extra.output.find("Could not load extra pak 'nothere'"), std::string::npos) << extra.output;
}

TEST_F(NamedPaksTest, BrokenBaseFallsBackAndBothStayRecorded) {
    FsTest::WriteFile(pkg + "/broken_1.kzp", "junk");
    MakeZip(pkg + "/stonewhistle_1.kzp", {{"ok", "ok"}});
    Init();
    Cvar::SetValue("fs_basepak", "broken");
    FS_LoadBaseAndExtraPaks();
    EXPECT_TRUE(log.HasContaining("Failed to load pak 'broken': Bad zip file")) << log.Joined();
    // A failed load keeps its record, so the broken package stays ahead of the fallback.
    EXPECT_EQ(LoadedNames(), (std::vector<std::string>{"broken_1", "stonewhistle_1"}));
}

TEST_F(NamedPaksTest, ServerListsRecordWhatIsMissing) {
    std::string plain = tmp / "base.kzp";
    MakeZip(plain, {{"data", "local"}});
    std::filesystem::create_directories(pkg);
    std::string real = FsTest::PythonPakChecksum(plain);
    std::filesystem::copy_file(plain, pkg + "/base_1.0.kzp");
    // This copy carries its true checksum in its name, computed by the Python helper, so the
    // server's reference to it can be met.
    std::filesystem::copy_file(plain, pkg + "/good_2_" + real + ".kzp");
    MakeZip(pkg + "/legacy.pk3", {{"leg", "l"}});
    Cvar::SetValue("fs_legacypaks", "1");
    Init();

    EXPECT_TRUE(FS_LoadPaksNamedByServer("", false));
    EXPECT_TRUE(FS::PakPath::GetLoadedPaks().empty());

    // Two of the five references can be met: good and legacy.pk3. A local base 1.0 exists, but its
    // contents do not have the checksum 0a1b2c3d, so it counts as missing along with the two
    // absent ones. The missing list keeps the server's order.
    EXPECT_FALSE(FS_LoadPaksNamedByServer(
        "base_1.0_0a1b2c3d.kzp good_2_" + real + ".kzp legacy.pk3 gone_3_00000001.kzp gonelegacy.pk3",
        false));
    const auto& missing = FS::GetMissingPaks();
    ASSERT_EQ(missing.size(), 3u);
    EXPECT_EQ(missing[0].name, "base");
    EXPECT_EQ(missing[0].version, "1.0");
    EXPECT_EQ(missing[0].checksum, 0x0a1b2c3du);
    EXPECT_EQ(FS::FormatPakFileName(missing[0].name, missing[0].version, missing[0].checksum),
              "base_1.0_0a1b2c3d.kzp");
    EXPECT_EQ(missing[1].name, "gone");
    EXPECT_EQ(missing[2].name, "gonelegacy");
    EXPECT_EQ(missing[2].version, "");
    // Loading goes on past a missing entry: legacy.pk3 stands after base in the list and is still
    // loaded.
    EXPECT_TRUE(FS::PakPath::FileExists("leg"));

    FS::PakPath::UnloadAllPaks();
    EXPECT_TRUE(FS_LoadPaksNamedByServer("good_2_" + real + ".kzp", false));
    // Entries recorded by the earlier call do not carry over.
    EXPECT_TRUE(FS::GetMissingPaks().empty());
}

TEST_F(NamedPaksTest, ServerDirectoryPackagesAndBadWords) {
    MakeZip(pkg + "/base_1.0.kzp", {{"data", "d"}});
    FsTest::WriteFile(pkg + "/broken_2.kzp", "junk");
    Init();
    // A reference with a version but no checksum stands for a directory package on the server. It
    // is refused unless the second argument or client.allowRemotePakDir permits it.
    EXPECT_EQ(DropMessage([] { FS_LoadPaksNamedByServer("base_1.0.kzp", false); }),
              "The server is configured to load game data from a directory which makes it incompatible with "
              "remote clients.");
    EXPECT_EQ(DropMessage([] { FS_LoadPaksNamedByServer("nonsense", false); }),
              "Invalid pak reference from server: nonsense");
    EXPECT_TRUE(FS_LoadPaksNamedByServer("base_1.0.kzp", true));
    EXPECT_TRUE(FS::PakPath::FileExists("data"));
    // With the setting on, passing false no longer stops these references, so they get as far as
    // the lookup and the load and fail there instead.
    Cvar::SetValue("client.allowRemotePakDir", "1");
    EXPECT_EQ(DropMessage([] { FS_LoadPaksNamedByServer("base_9.kzp", false); }),
              "Pak base version 9 not found");
    EXPECT_EQ(DropMessage([] { FS_LoadPaksNamedByServer("broken_2.kzp", false); }),
              "Failed to load pak broken version 2: Bad zip file");
}

}  // namespace
