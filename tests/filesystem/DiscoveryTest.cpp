/*
 * Builds package trees on disk, lets the file system scan them, and compares the resulting package
 * list and log lines. The fixture searches the library folder before the home folder, and several
 * expectations depend on that order. The last test exercises the directory iterator on its own,
 * without the fixture.
 */
#include <gtest/gtest.h>

#include "FsTestSupport.h"

namespace {

using FsTest::WriteFile;

class DiscoveryTest : public FsTest::FsFixture {
protected:
    // Renders each package as name, "_version" if it has one, and "/" for a directory, so version
    // 1 of directory "a" becomes "a_1/". The scan's order is kept, so the tests check the sorting
    // as well.
    std::vector<std::string> Names() {
        std::vector<std::string> out;
        for (const FS::PakInfo& p : FS::GetAvailablePaks()) {
            out.push_back(p.name + (p.version.empty() ? "" : "_" + p.version) +
                          (p.type == FS::PAK_DIR ? "/" : ""));
        }
        return out;
    }
};

TEST_F(DiscoveryTest, ArchivesDirectoriesAndLegacyOnRequest) {
    FsTest::MakeZip(pkg + "/a_1.kzp", {{"x", "x"}});
    std::filesystem::create_directories(pkg + "/a_1.kzpdir");
    FsTest::MakeZip(pkg + "/b.pk3", {{"x", "x"}});
    WriteFile(pkg + "/c.txt", "c");
    FsTest::MakeZip(pkg + "/maps/m_2.kzp", {{"x", "x"}});
    WriteFile(pkg + "/.hidden_1.kzp", "");
    WriteFile(pkg + "/sp ace_1.kzp", "");
    Init();
    // The directory a_1 sorts ahead of the archive with the same name and version. The hidden file
    // and the one with a blank in its name are missing from the list.
    EXPECT_EQ(Names(), (std::vector<std::string>{"a_1/", "a_1", "maps/m_2"}));
    EXPECT_TRUE(log.Has("[FS] Ignoring file: b.pk3")) << log.Joined();
    EXPECT_TRUE(log.Has("[FS] Ignoring file: c.txt"));
    EXPECT_TRUE(log.HasContaining("Found pakdir: '" + FS::homePath + "/pkg/a_1.kzpdir/'..."));
    EXPECT_TRUE(log.HasContaining("Found pak: '" + FS::homePath + "/pkg/maps/m_2.kzp'..."));

    // The setting takes effect only at the next scan. b.pk3 then appears without a version, as its
    // name has none.
    Cvar::SetValue("fs_legacypaks", "1");
    FS::ScanAvailablePaks();
    EXPECT_EQ(Names(), (std::vector<std::string>{"a_1/", "a_1", "b", "maps/m_2"}));
    EXPECT_TRUE(log.HasContaining("Found legacy pak: '" + FS::homePath + "/pkg/b.pk3'..."));
}

TEST_F(DiscoveryTest, FoldersAndPackageDirectories) {
    FsTest::MakeZip(pkg + "/x.pk3dir/inner_1.kzp", {{"x", "x"}});
    FsTest::MakeZip(pkg + "/p_1.kzpdir/hidden_2.kzp", {{"x", "x"}});
    std::filesystem::create_directories(pkg + "/d_1_0123abcd.kzpdir");
    Init();
    // x.pk3dir is an ordinary folder here, so the archive inside is listed with the folder in its
    // name. p_1.kzpdir is itself a package and is not searched, so hidden_2 is missing.
    EXPECT_EQ(Names(), (std::vector<std::string>{"p_1/", "x.pk3dir/inner_1"}));
    EXPECT_TRUE(log.Has("^3Warn: [FS] Invalid pak name: '" + FS::homePath + "/pkg/d_1_0123abcd.kzpdir/'"))
        << log.Joined();
    Cvar::SetValue("fs_legacypaks", "1");
    FS::ScanAvailablePaks();
    // With legacy packages on, x.pk3dir becomes a package too and inner_1 is no longer listed.
    EXPECT_EQ(Names(), (std::vector<std::string>{"p_1/", "x/"}));
}

TEST_F(DiscoveryTest, SameFileInTwoSearchPathsLaterPathWins) {
    FsTest::MakeZip(lib + "/pkg/a_1.kzp", {{"lib.txt", "l"}});
    FsTest::MakeZip(pkg + "/a_1.kzp", {{"home.txt", "h"}});
    Init();
    // Neither copy replaces the other in the list; the search path order only decides which one
    // FindLatestPak returns.
    ASSERT_EQ(FS::GetAvailablePaks().size(), 2u);
    EXPECT_EQ(FS::GetAvailablePaks()[0].path, std::filesystem::canonical(lib).string() + "/pkg/a_1.kzp");
    EXPECT_EQ(FS::FindLatestPak("a")->path, FS::homePath + "/pkg/a_1.kzp");
}

TEST_F(DiscoveryTest, SymbolicLinkLoopsEnd) {
    FsTest::MakeZip(pkg + "/sub/s_1.kzp", {{"x", "x"}});
    // Link targets are relative to the link's own folder, so "up" leads back to pkg, as "self"
    // does. The package must still be found exactly once.
    ASSERT_EQ(symlink("..", (pkg + "/sub/up").c_str()), 0);
    ASSERT_EQ(symlink(".", (pkg + "/self").c_str()), 0);
    ASSERT_EQ(symlink("../pkg", (pkg + "/sub/again").c_str()), 0);
    // A dangling link is no folder at all.
    ASSERT_EQ(symlink("nowhere", (pkg + "/dangling").c_str()), 0);
    Init();
    EXPECT_EQ(Names(), (std::vector<std::string>{"sub/s_1"}));
    EXPECT_TRUE(log.HasContaining("Ignoring directory loop: ")) << log.Joined();
}

TEST_F(DiscoveryTest, LinkedFolderOutsideTheTreeIsWalked) {
    FsTest::MakeZip(tmp / "shared/z_3.kzp", {{"x", "x"}});
    // No package is written below pkg here, so the folder must be made before a link can be placed
    // in it.
    std::filesystem::create_directories(pkg);
    ASSERT_EQ(symlink((tmp / "shared").c_str(), (pkg + "/linked").c_str()), 0);
    Init();
    // The package is named after the link, not after the folder it points to.
    EXPECT_EQ(Names(), (std::vector<std::string>{"linked/z_3"}));
}

TEST(DirectoryRange, YieldsValidNamesDirectoriesWithSlash) {
    FsTest::TempDir tmp;
    WriteFile(tmp / ".hidden", "");
    WriteFile(tmp / "with blank", "");
    WriteFile(tmp / "a.kzp", "");
    std::filesystem::create_directories(tmp / "maps");
    ASSERT_EQ(symlink("maps", (tmp / "linkdir").c_str()), 0);
    ASSERT_EQ(symlink("gone", (tmp / "dangling").c_str()), 0);
    std::vector<std::string> names;
    for (const std::string& name : FS::SysPath::ListFiles(tmp.path() + "/")) {
        names.push_back(name);
    }
    // The system returns directory entries in no fixed order.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.kzp", "linkdir/", "maps/"}));

    std::error_code err;
    // The overload with an error code reports failure through it and returns a finished range,
    // while the other one throws.
    FS::DirectoryRange none = FS::SysPath::ListFiles(tmp / "absent", err);
    EXPECT_TRUE(none.Finished());
    EXPECT_EQ(err, std::errc::no_such_file_or_directory);
    EXPECT_THROW(FS::SysPath::ListFiles(tmp / "absent"), std::system_error);
}

}  // namespace
