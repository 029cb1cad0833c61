/*
 * Checks the console commands that list and locate files, and the name completion behind them,
 * against one loaded package and a home folder with different contents. Where a file turns up
 * therefore tells which side was searched. Listings and candidates are sorted before comparison,
 * because their order is not part of what is tested.
 */
#include <gtest/gtest.h>

#include "FsTestSupport.h"

namespace {

using FsTest::MakeZip;
using FsTest::RunCommand;
using FsTest::WriteFile;

// Reduces a completion result to its sorted names, expecting every description to be empty.
// Duplicates are kept, so a test can see when a folder is offered twice.
std::vector<std::string> Candidates(const Cmd::CompletionResult& result) {
    std::vector<std::string> out;
    for (const auto& c : result) {
        EXPECT_EQ(c.second, "");
        out.push_back(c.first);
    }
    std::sort(out.begin(), out.end());
    return out;
}

class FSCommandsTest : public FsTest::FsFixture {
protected:
    void SetUp() override {
        FsFixture::SetUp();
        // The members cover mixed case, other extensions, nested folders, and names that share a
        // prefix with a folder, such as script.cfg and scripts/.
        MakeZip(pkg + "/p_1.kzp", {{"maps/a.bsp", ""},
                                   {"maps/B.BSP", ""},
                                   {"maps/readme.txt", ""},
                                   {"maps/sub/c.bsp", ""},
                                   {"scripts/a.shader", ""},
                                   {"scripts/deep/b.shader", ""},
                                   {"script.cfg", ""},
                                   {"cfg/x.cfg", ""},
                                   {"cfg/y.txt", ""}});
        Init();
        ASSERT_FALSE(Load("p"));
        // These exist only in the home folder, so they must not show up in package lookups.
        WriteFile(home + "/maps/home.bsp", "");
        std::filesystem::create_directories(home + "/maps/homedir");
    }
};

TEST_F(FSCommandsTest, DirListsPackagesThenHome) {
    std::vector<std::string> out = RunCommand("dir maps");
    ASSERT_GE(out.size(), 7u);
    EXPECT_EQ(out[0], "In Paks:");
    EXPECT_EQ(out[1], "--------");
    // Only the names are sorted; the headings are checked at their exact positions. The blank line
    // at index 5 proves that exactly three package names were listed, so maps/sub/c.bsp was left
    // out as it lies deeper.
    std::vector<std::string> paks(out.begin() + 2, out.begin() + 5);
    std::sort(paks.begin(), paks.end());
    EXPECT_EQ(paks, (std::vector<std::string>{"B.BSP", "a.bsp", "readme.txt"}));
    EXPECT_EQ(out[5], "\n");
    EXPECT_EQ(out[6], "In Homepath");
    EXPECT_EQ(out[7], "-----------");
    std::vector<std::string> homeNames(out.begin() + 8, out.end());
    std::sort(homeNames.begin(), homeNames.end());
    EXPECT_EQ(homeNames, (std::vector<std::string>{"home.bsp", "homedir/"}));

    out = RunCommand("dir maps *.bsp");
    std::vector<std::string> filtered;
    for (const std::string& line : out) {
        // Lines with ".txt" are collected as well, so readme.txt would spoil the comparison if the
        // filter let it through. B.BSP must match "*.bsp", so the filter ignores case.
        if (line.find(".bsp") != std::string::npos || line.find(".BSP") != std::string::npos ||
            line.find(".txt") != std::string::npos) {
            filtered.push_back(line);
        }
    }
    std::sort(filtered.begin(), filtered.end());
    EXPECT_EQ(filtered, (std::vector<std::string>{"B.BSP", "a.bsp", "home.bsp"}));
}

TEST_F(FSCommandsTest, DirOfMissingOrEscapingPaths) {
    // Both paths end the same way: the package section stays empty without a message, and only the
    // home section reports an error.
    for (const char* path : {"nowhere", "../.."}) {
        std::vector<std::string> out = RunCommand(std::string("dir ") + path);
        EXPECT_EQ(out, (std::vector<std::string>{"In Paks:", "--------", "\n", "In Homepath", "-----------",
                                                 "^1ERROR^*: Path does not exist"}))
            << path;
    }
    EXPECT_EQ(RunCommand("dir"), std::vector<std::string>{"usage: dir <path> [filter]"});
    EXPECT_EQ(RunCommand("dir a b c"), std::vector<std::string>{"usage: dir <path> [filter]"});
}

TEST_F(FSCommandsTest, ListPathsAndWhich) {
    std::vector<std::string> out = RunCommand("listPaths");
    EXPECT_EQ(out, (std::vector<std::string>{"Home path: " + FS::homePath,
                                             "Loaded pak: " + FS::homePath + "/pkg/p_1.kzp"}));
    // The package member is scripts/a.shader, so the lookup ignores case, yet the message repeats
    // the name as it was typed.
    EXPECT_EQ(
        RunCommand("which Scripts/A.shader"),
        std::vector<std::string>{"File \"Scripts/A.shader\" found in \"" + FS::homePath + "/pkg/p_1.kzp\""});
    // The file exists in the home folder, but the command looks only in packages.
    EXPECT_EQ(RunCommand("which maps/home.bsp"),
              std::vector<std::string>{"File not found: \"maps/home.bsp\""});
    EXPECT_EQ(RunCommand("which"), std::vector<std::string>{"usage: which <file>"});
}

TEST_F(FSCommandsTest, PackageCompletion) {
    // Names are cut after the next slash. Both scripts/a.shader and scripts/deep/b.shader become
    // "scripts/", which is why it appears twice.
    EXPECT_EQ(Candidates(FS::PakPath::CompleteFilename("sc", "", "")),
              (std::vector<std::string>{"script.cfg", "scripts/", "scripts/"}));
    // The extension filter is compared byte for byte.
    EXPECT_EQ(Candidates(FS::PakPath::CompleteFilename("maps/", "", ".bsp")),
              (std::vector<std::string>{"maps/a.bsp", "maps/sub/"}));
    // The folder given as the second argument is searched but left out of the candidate.
    EXPECT_EQ(Candidates(FS::PakPath::CompleteFilename("x", "cfg", ".cfg")),
              (std::vector<std::string>{"x.cfg"}));
    // The extension is tested on the full name before it is cut: cfg/x.cfg yields "cfg/" once,
    // cfg/y.txt adds no second one, and scripts/ is missing because it holds no .cfg file.
    EXPECT_EQ(Candidates(FS::PakPath::CompleteFilename("", "", ".cfg")),
              (std::vector<std::string>{"cfg/", "script.cfg"}));
    Cmd::Args args(std::string("which sc"));
    EXPECT_EQ(Candidates(Cmd::CompleteArgument(args, 1)).size(), 3u);
}

TEST_F(FSCommandsTest, HomeCompletion) {
    WriteFile(home + "/demos/first.dm_86", "");
    WriteFile(home + "/demos/second.dm_86", "");
    WriteFile(home + "/demos/notes.txt", "");
    std::filesystem::create_directories(home + "/demos/x");
    // With these flags the extension is stripped, so first.dm_86 is offered as "first".
    EXPECT_EQ(Candidates(FS::HomePath::CompleteFilename("fi", "demos", ".dm_86", false, true)),
              (std::vector<std::string>{"first"}));
    // Subfolders are not entered in this mode, although demos/x exists.
    EXPECT_TRUE(FS::HomePath::CompleteFilename("x/", "demos", ".dm_86", false, true).empty());
    EXPECT_TRUE(FS::HomePath::CompleteFilename("x/a", "demos", ".dm_86", false, true).empty());

    WriteFile(home + "/config/sub/a.cfg", "");
    WriteFile(home + "/config/sub/b.txt", "");
    // An empty folder is still offered from the home side, whereas package folders are offered
    // only through the files they hold.
    std::filesystem::create_directories(home + "/config/sub/deeper");
    WriteFile(home + "/config/top.cfg", "");
    // With the flags reversed, subfolders are offered and the extension stays. The typed "sub/"
    // remains part of each candidate, and b.txt is filtered out.
    EXPECT_EQ(Candidates(FS::HomePath::CompleteFilename("sub/", "config", ".cfg", true, false)),
              (std::vector<std::string>{"sub/a.cfg", "sub/deeper/"}));
    EXPECT_EQ(Candidates(FS::HomePath::CompleteFilename("", "config", ".cfg", true, false)),
              (std::vector<std::string>{"sub/", "top.cfg"}));
    // A missing folder gives no candidates and must not throw.
    EXPECT_TRUE(FS::HomePath::CompleteFilename("", "nothing", ".cfg", true, false).empty());
    Cmd::Args args(std::string("exec -q t"));
    // The option takes position 1, so the file name is completed at position 2, from the home's
    // config folder.
    EXPECT_EQ(Candidates(Cmd::CompleteArgument(args, 2)), (std::vector<std::string>{"top.cfg"}));
    Cmd::Args presetArgs(std::string("preset cf"));
    // The same kind of completion for preset draws on the package, where cfg/x.cfg is cut to its
    // folder.
    EXPECT_EQ(Candidates(Cmd::CompleteArgument(presetArgs, 1)), (std::vector<std::string>{"cfg/"}));
}

}  // namespace
