/*
 * Loads packages together with their dependencies and checks which package ends up owning a path,
 * which errors and warnings appear, and what is recorded about each package. A test writes its
 * packages, calls Init() to have them found and then loads them by name; Load returns an error
 * code, so ASSERT_FALSE means that the load succeeded. Loaded packages and the file map are shared
 * state that grows with each load, and the first package to claim a path keeps it, so the order of
 * the loads matters. The last test calls the DEPS and DELETED parsers directly, without the
 * fixture.
 */
#include <gtest/gtest.h>

#include "FsTestSupport.h"
#include "filesystem/PakLists.h"

namespace {

using FsTest::MakeZip;
using FsTest::WriteFile;

class PakLoadTest : public FsTest::FsFixture {
protected:
    // Gives the name of the package that supplies a path, or an empty string if no loaded package
    // has it.
    std::string Owner(const std::string& path) {
        const FS::LoadedPakInfo* pak = FS::PakPath::LocateFile(path);
        return pak == nullptr ? "" : pak->name;
    }
    // Lists names in load order without versions, so two versions of one package would look alike
    // here.
    std::vector<std::string> LoadedNames() {
        std::vector<std::string> out;
        for (const FS::LoadedPakInfo& p : FS::PakPath::GetLoadedPaks()) {
            out.push_back(p.name);
        }
        return out;
    }
};

TEST_F(PakLoadTest, FirstPackageKeepsAPathInAnyCase) {
    MakeZip(pkg + "/one_1.kzp", {{"textures/a.jpg", "one"}});
    MakeZip(pkg + "/two_1.kzp", {{"textures/a.jpg", "two"}});
    MakeZip(pkg + "/three_1.kzp", {{"Textures/A.jpg", "three"}});
    Init();
    ASSERT_FALSE(Load("one"));
    ASSERT_FALSE(Load("two"));
    ASSERT_FALSE(Load("three"));
    EXPECT_EQ(FS::PakPath::ReadFile("TEXTURES/a.JPG"), "one");
    // The three paths differ at most in case and share one map entry, which belongs to the package
    // loaded first.
    EXPECT_EQ(FS::PakPath::GetFileMap().size(), 1u);
    EXPECT_EQ(FS::PakPath::GetFileMap().begin()->first, "textures/a.jpg");
    EXPECT_TRUE(log.Has("[FS] Loading pak '" + FS::homePath + "/pkg/one_1.kzp'...")) << log.Joined();
}

TEST_F(PakLoadTest, DependenciesLoadAfterAndLoseToTheirDependent) {
    MakeZip(pkg + "/a_1.kzp", {{"DEPS", "b\n"}, {"shared.txt", "from a"}});
    MakeZip(pkg + "/b_1.kzp", {{"shared.txt", "from b"}, {"only-b.txt", "b"}});
    Init();
    ASSERT_FALSE(Load("a"));
    // The dependent is recorded and claims its paths before its dependencies load, so b finds
    // shared.txt already taken and adds just only-b.txt.
    EXPECT_EQ(LoadedNames(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(FS::PakPath::ReadFile("shared.txt"), "from a");
    EXPECT_EQ(FS::PakPath::ReadFile("only-b.txt"), "b");
    // DEPS itself is no file.
    EXPECT_FALSE(FS::PakPath::FileExists("DEPS"));
}

TEST_F(PakLoadTest, DeletedListHidesFilesOfNamedPackagesOnly) {
    MakeZip(pkg + "/a_1.kzp",
            {{"DELETED", "b maps/old.bsp\n  \nb maps/cr.bsp\r\nbad\nb maps/sp.bsp  \n"}, {"DEPS", "b\nc\n"}});
    MakeZip(pkg + "/b_1.kzp", {{"maps/old.bsp", "b old"}, {"maps/cr.bsp", "b cr"}, {"maps/sp.bsp", "b sp"}});
    MakeZip(pkg + "/c_1.kzp", {{"maps/old.bsp", "c old"}});
    Init();
    ASSERT_FALSE(Load("a"));
    // b loads before c and would own this path. With b's copy hidden the path stays free, and c's
    // copy takes it.
    EXPECT_EQ(Owner("maps/old.bsp"), "c");
    // A path with "\r" or trailing blanks names no member.
    EXPECT_EQ(Owner("maps/cr.bsp"), "b");
    EXPECT_EQ(Owner("maps/sp.bsp"), "b");
    EXPECT_TRUE(log.Has("^5Debug: Ignoring deleted file maps/old.bsp from " + FS::homePath + "/pkg/b_1.kzp"))
        << log.Joined();
    EXPECT_TRUE(log.Has("^3Warn: [FS] Invalid deleted file list specification on line 4 in " + FS::homePath +
                        "/pkg/a_1.kzp/DELETED"));
    EXPECT_TRUE(
        log.Has("^5Debug: [FS] Deleted file maps/old.bsp from b in " + FS::homePath + "/pkg/a_1.kzp"));
}

TEST_F(PakLoadTest, DependencyLinesAndVersions) {
    // The first line loses its outer blanks and "\r" and asks for b 1.0. The second has three
    // words, so it is warned about and skipped: c is not loaded, yet loading a succeeds.
    MakeZip(pkg + "/a_1.kzp", {{"DEPS", "  b 1.0  \r\nc 1 x\n\n"}});
    MakeZip(pkg + "/b_1.0.kzp", {{"b10", ""}});
    MakeZip(pkg + "/b_2.0.kzp", {{"b20", ""}});
    MakeZip(pkg + "/c_1.kzp", {{"c", ""}});
    MakeZip(pkg + "/n_1.kzp", {{"DEPS", "b\n"}});
    MakeZip(pkg + "/m_1.kzp", {{"DEPS", "b 3.0\n"}});
    MakeZip(pkg + "/q_1.kzp", {{"DEPS", "zzz\n"}});
    Init();
    ASSERT_FALSE(Load("a"));
    EXPECT_TRUE(FS::PakPath::FileExists("b10"));
    EXPECT_FALSE(FS::PakPath::FileExists("c"));
    EXPECT_TRUE(log.Has("^3Warn: [FS] Invalid dependency specification on line 2 in " + FS::homePath +
                        "/pkg/a_1.kzp/DEPS"));
    // n names b without a version and gets the latest, 2.0. Version 1.0 is loaded already and does
    // not satisfy it, so both versions end up loaded side by side.
    ASSERT_FALSE(Load("n"));
    EXPECT_TRUE(FS::PakPath::FileExists("b20"));

    // A version in DEPS must be matched by an existing package: 1.0 and 2.0 are there, but neither
    // stands in for 3.0.
    std::error_code err = Load("m");
    EXPECT_EQ(err, FS::filesystem_error::missing_dependency);
    EXPECT_TRUE(log.Has("^3Warn: [FS] Could not find pak 'b' with version '3.0' required by '" +
                        FS::homePath + "/pkg/m_1.kzp'"));
    err = Load("q");
    EXPECT_EQ(err, FS::filesystem_error::missing_dependency);
    EXPECT_TRUE(
        log.Has("^3Warn: [FS] Could not find pak 'zzz' required by '" + FS::homePath + "/pkg/q_1.kzp'"));
    // Thrown without the path.
    try {
        // A failed package stays recorded as loaded, so it has to be unloaded before its DEPS are
        // examined again.
        FS::PakPath::UnloadAllPaks();
        FS::PakPath::LoadPakRecursive(*FS::FindLatestPak("q"), std::nullopt, "", true, FS::throw_sentinel);
        FAIL();
    } catch (const FS::filesystem_exception&) {
        FAIL() << "a missing dependency names no path";
    } catch (const std::system_error& e) {
        EXPECT_STREQ(e.what(), "Missing dependency");
    }
}

TEST_F(PakLoadTest, DependencyCycleEnds) {
    MakeZip(pkg + "/a_1.kzp", {{"DEPS", "b"}, {"a", ""}});
    MakeZip(pkg + "/b_1.kzp", {{"DEPS", "a"}, {"b", ""}});
    Init();
    ASSERT_FALSE(Load("a"));
    // a is recorded before its dependencies are followed. When b asks for a, it is found among the
    // loaded packages and the recursion ends.
    EXPECT_EQ(LoadedNames(), (std::vector<std::string>{"a", "b"}));
    // Loaded again: nothing new.
    ASSERT_FALSE(Load("b"));
    EXPECT_EQ(LoadedNames().size(), 2u);
}

TEST_F(PakLoadTest, LegacyPackagesCountNothingAndKeepListsAsFiles) {
    // No package x exists, so obeying this DEPS would fail with a missing dependency. The
    // successful load shows that legacy packages treat it as an ordinary file.
    MakeZip(pkg + "/old.pk3", {{"DEPS", "x"}, {"DELETED", "y z"}, {"file", "f"}});
    std::filesystem::create_directories(pkg + "/olddir.pk3dir");
    WriteFile(pkg + "/olddir.pk3dir/DEPS", "nothing");
    Cvar::SetValue("fs_legacypaks", "1");
    Init();
    ASSERT_FALSE(Load("old"));
    ASSERT_FALSE(Load("olddir"));
    // Both legacy packages contain DEPS; the text comes from old because it was loaded first.
    EXPECT_EQ(FS::PakPath::ReadFile("DEPS"), "x");
    EXPECT_TRUE(FS::PakPath::FileExists("DELETED"));
    // A legacy archive has a checksum of 0, as none of its contents count. A directory has no
    // checksum at all and no open descriptor, hence -1.
    EXPECT_EQ(FS::PakPath::GetLoadedPaks()[0].realChecksum, 0u);
    EXPECT_FALSE(FS::PakPath::GetLoadedPaks()[1].realChecksum);
    EXPECT_EQ(FS::PakPath::GetLoadedPaks()[1].fd, -1);
    EXPECT_TRUE(log.HasContaining("Loading legacy pak '"));
    EXPECT_TRUE(log.HasContaining("Loading legacy pakdir '"));
}

TEST_F(PakLoadTest, ChecksumInNameAndExpectedChecksum) {
    std::string plain = tmp / "c.kzp";
    MakeZip(plain, {{"data", "payload"}});
    std::string real = FsTest::PythonPakChecksum(plain);
    std::filesystem::create_directories(pkg);
    // Both files hold the same bytes; just the checksum in the name differs, one true and one
    // false.
    std::filesystem::copy_file(plain, pkg + "/good_1_" + real + ".kzp");
    std::filesystem::copy_file(plain, pkg + "/liar_1_0a1b2c3d.kzp");
    Init();
    ASSERT_FALSE(Load("good", std::stoul(real, nullptr, 16)));
    EXPECT_FALSE(log.HasContaining("doesn't match"));
    // A false checksum in the file name causes a warning, while a mismatch with the checksum the
    // caller expects is an error, as the second load of liar shows.
    ASSERT_FALSE(Load("liar"));
    EXPECT_TRUE(log.Has("^3Warn: [FS] Pak checksum doesn't match filename: " + FS::homePath +
                        "/pkg/liar_1_0a1b2c3d.kzp"));
    // This removes good as well, so "data" found after the failing load must come from liar.
    FS::PakPath::UnloadAllPaks();
    std::error_code err = Load("liar", 0x0a1b2c3d);
    EXPECT_EQ(err, FS::filesystem_error::wrong_pak_checksum);
    // The failed package stays loaded until the next unload.
    EXPECT_TRUE(FS::PakPath::FileExists("data"));
}

TEST_F(PakLoadTest, PathPrefixLimitsTheLoadAndTheChecksum) {
    std::string plain = tmp / "m.kzp";
    MakeZip(plain, {{"maps/x.bsp", "x"}, {"other.txt", "o"}, {"DEPS", "nothing"}});
    std::filesystem::create_directories(pkg);
    std::string full = FsTest::PythonPakChecksum(plain);
    std::filesystem::copy_file(plain, pkg + "/map-x_1_" + full + ".kzp");
    Init();
    // With a prefix, just the members below it enter the file map and the checksum. The result
    // therefore differs from the whole-archive checksum in the file name, and the mismatch warning
    // appears. The false argument keeps DEPS from being followed; otherwise the absent package
    // 'nothing' would make the whole load further down fail.
    ASSERT_FALSE(Load("map-x", std::nullopt, "maps/", false));
    EXPECT_TRUE(FS::PakPath::FileExists("maps/x.bsp"));
    EXPECT_FALSE(FS::PakPath::FileExists("other.txt"));
    EXPECT_EQ(fmt::sprintf("%08x", *FS::PakPath::GetLoadedPaks()[0].realChecksum),
              FsTest::PythonPakChecksum(plain, "maps/"));
    EXPECT_TRUE(log.HasContaining("Pak checksum doesn't match filename"));
    // A prefix load does not cover a whole load.
    ASSERT_FALSE(Load("map-x", std::nullopt, "", false));
    // The whole load adds a second record beside the prefix load, because other.txt was not
    // covered before.
    EXPECT_EQ(FS::PakPath::GetLoadedPaks().size(), 2u);
    EXPECT_TRUE(FS::PakPath::FileExists("other.txt"));
    // maps/sub/ lies inside what is already loaded, so no third record is added.
    ASSERT_FALSE(Load("map-x", std::nullopt, "maps/sub/", false));
    EXPECT_EQ(FS::PakPath::GetLoadedPaks().size(), 2u);
}

TEST_F(PakLoadTest, DirectoryTwinOfAnArchive) {
    std::string src = pkg + "/t_1.kzpdir";
    WriteFile(src + "/scripts/a.shader", "shader");
    WriteFile(src + "/DEPS", "dep\n");
    WriteFile(src + "/DELETED", "dep gone.txt\n");
    // DEPS and DELETED act as lists at the top of a package; the same name in a subdirectory is an
    // ordinary file.
    WriteFile(src + "/sub/DEPS", "not a list");
    WriteFile(src + "/.hidden", "h");
    MakeZip(pkg + "/t_1.kzp", {{"scripts/a.shader", "zipped"}});
    MakeZip(pkg + "/dep_1.kzp", {{"gone.txt", "g"}, {"kept.txt", "k"}});
    Init();
    // The archive sorts after its directory twin, so it is the one found.
    EXPECT_EQ(FS::FindPak("t", "1")->type, FS::PAK_ZIP);
    // The sorted list is dep_1, then the t_1 directory, then the t_1 archive. The second entry
    // from the end is therefore the directory, which FindPak would not return.
    const FS::PakInfo& dir = FS::GetAvailablePaks()[FS::GetAvailablePaks().size() - 2];
    ASSERT_EQ(dir.type, FS::PAK_DIR);
    std::error_code err;
    FS::PakPath::LoadPakRecursive(dir, std::nullopt, "", true, err);
    ASSERT_FALSE(err) << err.message();
    EXPECT_EQ(FS::PakPath::ReadFile("Scripts/A.shader"), "shader");
    EXPECT_EQ(FS::PakPath::ReadFile("sub/DEPS"), "not a list");
    EXPECT_FALSE(FS::PakPath::FileExists(".hidden"));
    EXPECT_FALSE(FS::PakPath::FileExists("DEPS"));
    EXPECT_FALSE(FS::PakPath::FileExists("gone.txt"));
    // kept.txt proves that the dependency was loaded, so gone.txt is absent because of the DELETED
    // list and not because dep_1 is missing.
    EXPECT_TRUE(FS::PakPath::FileExists("kept.txt"));
    EXPECT_EQ(FS::PakPath::GetLoadedPaks()[0].timestamp, 0);
    EXPECT_FALSE(FS::PakPath::GetLoadedPaks()[0].realChecksum);
    ASSERT_FALSE(Load("t"));
    // The archive's copy says "zipped". The directory claimed the path first, so its text stays in
    // place.
    EXPECT_EQ(FS::PakPath::ReadFile("scripts/a.shader"), "shader");
}

TEST_F(PakLoadTest, UnopenableArchiveLeavesARecord) {
    std::filesystem::create_directories(pkg + "/dir_1.kzp");
    WriteFile(pkg + "/junk_1.kzp", "not a zip at all");
    Init();
    // Discovery never takes a directory for an archive; a stale record can.
    FS::PakInfo stale;
    stale.name = "dir";
    stale.version = "1";
    stale.type = FS::PAK_ZIP;
    stale.path = pkg + "/dir_1.kzp";
    std::error_code err;
    FS::PakPath::LoadPakRecursive(stale, std::nullopt, "", true, err);
    EXPECT_EQ(err, std::errc::is_a_directory);
    // The failed package is still appended to the list, but nothing could be opened, so there is
    // no descriptor.
    EXPECT_EQ(FS::PakPath::GetLoadedPaks().back().fd, -1);
    err = Load("junk");
    EXPECT_EQ(err.value(), -103);
    // This file opens normally and fails when it is read as a zip, so its record does hold a
    // descriptor.
    EXPECT_NE(FS::PakPath::GetLoadedPaks().back().fd, -1);
}

TEST(PakLists, ParseDepsAndDeleted) {
    auto deps = FS::ParseDepsList("a\n\n  b 1.0 \r\nc 1 2\n\t\nd");
    ASSERT_EQ(deps.size(), 4u);
    EXPECT_EQ(deps[0].pakName, "a");
    EXPECT_EQ(deps[0].second, "");
    EXPECT_EQ(deps[1].lineNumber, 3);
    EXPECT_EQ(deps[1].second, "1.0");
    EXPECT_FALSE(deps[2].valid);
    EXPECT_EQ(deps[2].lineNumber, 4);
    EXPECT_EQ(deps[3].pakName, "d");
    // The path is everything after the first gap, inner spaces, trailing blanks and "\r" included.
    // A name followed by blanks alone is invalid, and a tab separates as well as a space does.
    auto deleted = FS::ParseDeletedList("b maps/x y \r\nlonely \n\n c\tp");
    ASSERT_EQ(deleted.size(), 3u);
    EXPECT_EQ(deleted[0].second, "maps/x y \r");
    EXPECT_FALSE(deleted[1].valid);
    EXPECT_EQ(deleted[2].lineNumber, 4);
    EXPECT_EQ(deleted[2].second, "p");
}

}  // namespace
