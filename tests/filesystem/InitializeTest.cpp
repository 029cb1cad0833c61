/*
 * Checks how FS::Initialize turns a home, a library and a list of search paths into global state:
 * the resolved paths, the pak search order and the available paks. Results are read from those
 * globals, from the disk and from the log. Startups expected to be fatal, or to find no search
 * path, run in a child process whose exit status and output are examined, so they leave the test
 * process as it was.
 */
#include <gtest/gtest.h>

#include "FsTestSupport.h"

namespace {

using FsTest::Exists;
using FsTest::WriteFile;

class InitializeTest : public FsTest::FsFixture {};

TEST_F(InitializeTest, CreatesHomeWithPrivatePkgFolderAndLogsPaths) {
    Init();
    struct stat st;
    ASSERT_EQ(stat(pkg.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(stat(home.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Initialize resolves links, so the expected values must be resolved as well; the temporary
    // directory may itself be reached through one.
    std::string realHome = std::filesystem::canonical(home);
    std::string realLib = std::filesystem::canonical(lib);
    EXPECT_EQ(FS::homePath, realHome);
    EXPECT_EQ(FS::libPath, realLib);
    // The library has no pkg folder: dropped without a word.
    EXPECT_FALSE(log.HasContaining("Ignoring path"));
    std::vector<std::string> lines = log.Lines();
    std::vector<std::string> wanted = {"[FS] Lib path: " + realLib, "[FS] Home path: " + realHome,
                                       "[FS] Pak search path: " + realHome + "/pkg"};
    // The three lines must stand next to each other in this order, but other lines may come before
    // and after.
    auto it = std::search(lines.begin(), lines.end(), wanted.begin(), wanted.end());
    EXPECT_NE(it, lines.end()) << log.Joined();
    EXPECT_EQ(FS::GetPakSearchPaths(), std::vector<std::string>{realHome + "/pkg"});
}

TEST_F(InitializeTest, SearchPathsResolvedAndKeptOnceAtFirstPosition) {
    std::string extra = tmp / "extra";
    std::filesystem::create_directories(extra);
    std::filesystem::create_directories(lib + "/pkg");
    std::filesystem::create_directories(pkg);
    std::string link = tmp / "link-to-extra";
    ASSERT_EQ(symlink(extra.c_str(), link.c_str()), 0);
    std::string missing = tmp / "missing";
    // The library's pkg folder comes first although this list lacks it. The link resolves to
    // extra, so it and the final extra are duplicates and are dropped; the missing folder is only
    // warned about.
    Init({extra, pkg, link, missing, extra});

    std::string realHome = std::filesystem::canonical(home);
    std::vector<std::string> expected = {std::filesystem::canonical(lib + "/pkg"),
                                         std::filesystem::canonical(extra), realHome + "/pkg"};
    EXPECT_EQ(FS::GetPakSearchPaths(), expected);
    EXPECT_TRUE(log.Has("^3Warn: [FS] Ignoring path " + missing + ": No such file or directory"))
        << log.Joined();
}

TEST_F(InitializeTest, RelativePathsBecomeAbsolute) {
    std::string cwd = std::filesystem::current_path();
    std::filesystem::current_path(tmp.path());
    FS::Initialize("relhome", "lib", {"lib/pkg", "relhome/pkg"});
    // The working directory belongs to the whole process, so it is restored before any check. The
    // stored paths must stay valid after this change.
    std::filesystem::current_path(cwd);
    EXPECT_EQ(FS::homePath, std::filesystem::canonical(tmp / "relhome").string());
    EXPECT_EQ(FS::homePath[0], '/');
    EXPECT_EQ(FS::GetPakSearchPaths().back(), FS::homePath + "/pkg");
}

TEST_F(InitializeTest, NoSearchPathOnlyWarns) {
    auto result = FsTest::RunInChild([&] {
        std::filesystem::create_directories(home);
        FS::Initialize(home, lib, {});
        // The child reports through its exit status. Using _exit ends it at once, without running
        // the exit handlers inherited from the test process.
        _exit(FS::GetPakSearchPaths().empty() ? 0 : 1);
    });
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.output.find("^3Warn: [FS] No pak search paths found"), std::string::npos)
        << result.output;
}

TEST_F(InitializeTest, UncreatableHomeIsFatal) {
    // A regular file stands where a parent folder is needed, so creating the home fails with "Not
    // a directory".
    WriteFile(tmp / "file", "x");
    std::string badHome = tmp / "file/home";
    auto result = FsTest::RunInChild([&] { FS::Initialize(badHome, lib, {}); });
    EXPECT_TRUE(result.exited);
    EXPECT_NE(result.status, 99);
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.output.find("Could not create homepath: Not a directory"), std::string::npos)
        << result.output;
}

TEST_F(InitializeTest, UnresolvableLibraryIsFatal) {
    auto result = FsTest::RunInChild([&] { FS::Initialize(home, tmp / "nolib", {}); });
    EXPECT_NE(result.status, 99);
    EXPECT_NE(result.output.find("Invalid libpath: No such file or directory"), std::string::npos)
        << result.output;
}

TEST_F(InitializeTest, UnloadAllPaksLogsAndRescans) {
    Init();
    EXPECT_TRUE(FS::GetAvailablePaks().empty());
    // Added after Init has scanned the folder, so it can appear only if UnloadAllPaks scans again.
    FsTest::MakeZip(pkg + "/late_1.kzp", {{"a.txt", "a"}});
    log.Clear();
    FS::PakPath::UnloadAllPaks();
    EXPECT_TRUE(log.Has("[FS] ^5Unloading all paks")) << log.Joined();
    ASSERT_EQ(FS::GetAvailablePaks().size(), 1u);
    // The pak's name is the part before the underscore; the "_1" does not belong to it.
    EXPECT_EQ(FS::GetAvailablePaks()[0].name, "late");
}

}  // namespace
