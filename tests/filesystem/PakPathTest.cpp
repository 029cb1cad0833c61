/*
 * Reads, copies and lists files from loaded packages, both zip archives and directories. Tests
 * write packages, call Init() and load them by name, and then work through the file map those
 * loads produced. Symbolic links inside archives get most of the attention: a read follows them up
 * to fs_maxSymlinkDepth, while a copy takes the link's own text.
 */
#include <gtest/gtest.h>

#include "FsTestSupport.h"

namespace {

using FsTest::MakeZip;
using FsTest::WriteFile;
using FsTest::ZipEntry;

class PakPathTest : public FsTest::FsFixture {
protected:
    // Sorts the names because the order in which a range yields them is not part of what is
    // tested.
    std::vector<std::string> Sorted(FS::PakPath::DirectoryRange range) {
        std::vector<std::string> out;
        for (const std::string& name : range) {
            out.push_back(name);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
};

TEST_F(PakPathTest, ReadsIgnoreCaseAndUseTheStoredName) {
    WriteFile(pkg + "/d_1.kzpdir/maps/foo.bsp", "dir map");
    MakeZip(pkg + "/z_1.kzp", {{"Big.txt", std::string(200000, 'z'), true}, {"stored.txt", "stored"}});
    Init();
    ASSERT_FALSE(Load("d"));
    ASSERT_FALSE(Load("z"));
    // The lookup ignores case, but the file is opened under its stored name maps/foo.bsp. Opening
    // the requested spelling would fail on a case-sensitive file system.
    EXPECT_EQ(FS::PakPath::ReadFile("Maps/Foo.bsp"), "dir map");
    EXPECT_EQ(FS::PakPath::ReadFile("big.TXT"), std::string(200000, 'z'));
    EXPECT_EQ(FS::PakPath::ReadFile("stored.txt"), "stored");
    EXPECT_EQ(FS::PakPath::FileSize("big.txt"), 200000u);
    EXPECT_EQ(FS::PakPath::LocateFile("MAPS/FOO.BSP")->name, "d");
    EXPECT_EQ(FS::PakPath::LocateFile("nothing"), nullptr);

    std::error_code err;
    // With an error_code argument the read returns an empty string and sets the code; without one
    // it throws, and the message has the path in brackets.
    EXPECT_EQ(FS::PakPath::ReadFile("missing.txt", err), "");
    EXPECT_EQ(err, FS::filesystem_error::no_such_file);
    try {
        FS::PakPath::ReadFile("missing.txt");
        FAIL();
    } catch (const FS::filesystem_exception& e) {
        EXPECT_STREQ(e.what(), "No such file [missing.txt]");
    }
}

TEST_F(PakPathTest, SymbolicLinkMembers) {
    // An entry with the fourth field set is a link, and its content is the target path. Targets
    // are relative to the link's directory: from scripts/, "../other/a.shader" leads to
    // other/a.shader.
    MakeZip(pkg + "/l_1.kzp", {{"other/a.shader", "other shader"},
                               {"scripts/a.shader", "../other/a.shader", false, true},
                               {"top.shader", "../other/a.shader", false, true},
                               {"abs", "/etc/passwd", false, true},
                               {"dot", "./other/a.shader", false, true},
                               {"inner", "other/../other/a.shader", false, true},
                               {"chain", "scripts/a.shader", false, true},
                               {"missing", "nothing/here", false, true},
                               {"elsewhere", "in-other-pak.txt", false, true},
                               {"case", "OTHER/A.SHADER", false, true}});
    MakeZip(pkg + "/m_1.kzp", {{"in-other-pak.txt", "x"}});
    Init();
    ASSERT_FALSE(Load("l"));
    ASSERT_FALSE(Load("m"));
    EXPECT_EQ(FS::PakPath::ReadFile("scripts/a.shader"), "other shader");
    EXPECT_TRUE(log.Has("^5Debug: [FS] Symlink resolved: 'scripts/a.shader' → 'other/a.shader'"))
        << log.Joined();

    // A null logLine means that just the error code is checked for that row.
    struct Case {
        const char* path;
        std::error_code code;
        const char* logLine;
    };
    // top.shader has no parent directory to climb to. Absolute targets, "./" and ".." in the
    // middle are invalid names. chain needs two steps while the limit is one. elsewhere fails
    // although m holds the file, because a link is resolved within its own archive. case fails
    // because a target must match the stored spelling exactly, unlike an ordinary read.
    const Case cases[] = {
        {"top.shader", FS::filesystem_error::no_such_directory, nullptr},
        {"abs", FS::filesystem_error::invalid_filename,
         "^3Warn: [FS] Symlink resolved to invalid filename 'abs' → '/etc/passwd'"},
        {"dot", FS::filesystem_error::invalid_filename,
         "^3Warn: [FS] Symlink resolved to invalid filename 'dot' → './other/a.shader'"},
        {"inner", FS::filesystem_error::invalid_filename, nullptr},
        {"chain", FS::filesystem_error::no_such_file,
         "^3Warn: [FS] Failed to open symlinked zip archive file 'scripts/a.shader': maximum depth of 1 "
         "exceeded"},
        {"missing", FS::filesystem_error::no_such_file,
         "^3Warn: [FS] Symlink points to nonexistent file 'missing' → 'nothing/here'"},
        {"elsewhere", FS::filesystem_error::no_such_file, nullptr},
        {"case", FS::filesystem_error::no_such_file, nullptr},
    };
    for (const Case& c : cases) {
        std::error_code err;
        EXPECT_EQ(FS::PakPath::ReadFile(c.path, err), "") << c.path;
        EXPECT_EQ(err, c.code) << c.path;
        if (c.logLine != nullptr) {
            EXPECT_TRUE(log.Has(c.logLine)) << c.path << "\n" << log.Joined();
        }
    }

    Cvar::SetValue("fs_maxSymlinkDepth", "2");
    // chain leads to scripts/a.shader and from there to other/a.shader, which is two links and
    // just fits the limit of 2.
    EXPECT_EQ(FS::PakPath::ReadFile("chain"), "other shader");
    // A limit of 0 refuses even a single link; members that are not links do not use up any depth.
    Cvar::SetValue("fs_maxSymlinkDepth", "0");
    std::error_code err;
    FS::PakPath::ReadFile("scripts/a.shader", err);
    EXPECT_EQ(err, FS::filesystem_error::no_such_file);
    EXPECT_TRUE(
        log.Has("^3Warn: [FS] Failed to open symlinked zip archive file 'scripts/a.shader': maximum depth of "
                "0 exceeded"));
}

TEST_F(PakPathTest, SelfLinkStopsAtTheDepthLimit) {
    // The link names itself, so each step arrives at the same member again. The depth limit is
    // what ends the read.
    MakeZip(pkg + "/s_1.kzp", {{"loop", "loop", false, true}});
    Init();
    ASSERT_FALSE(Load("s"));
    Cvar::SetValue("fs_maxSymlinkDepth", "50");
    std::error_code err;
    FS::PakPath::ReadFile("loop", err);
    EXPECT_EQ(err, FS::filesystem_error::no_such_file);
}

TEST_F(PakPathTest, CopyFileCopiesMembersAndLinkText) {
    MakeZip(pkg + "/c_1.kzp",
            {{"data.bin", std::string(150000, 'd'), true}, {"link", "data.bin", false, true}});
    WriteFile(pkg + "/e_1.kzpdir/dir.txt", "from dir");
    Init();
    ASSERT_FALSE(Load("c"));
    ASSERT_FALSE(Load("e"));
    // Writes the member to a file and reads it back. Reopening replaces the old contents: the
    // short link text would otherwise be followed by what is left of the 150000 bytes copied
    // before it.
    auto copy = [&](const std::string& path) {
        std::string out = tmp / "copy";
        {
            FS::File dest = FS::SysPath::OpenWithMode(out, FS::OpenMode::WRITE);
            FS::PakPath::CopyFile(path, dest);
            // The file is closed before it is read back, so buffered data has reached the disk.
            dest.Close();
        }
        return FsTest::ReadFileText(out);
    };
    EXPECT_EQ(copy("data.bin"), std::string(150000, 'd'));
    // A copy does not follow the link: the result is the target path as text, not the data behind
    // it.
    EXPECT_EQ(copy("link"), "data.bin");
    EXPECT_EQ(copy("DIR.TXT"), "from dir");
    FS::File dest = FS::SysPath::OpenWithMode(tmp / "copy", FS::OpenMode::WRITE);
    std::error_code err;
    // A path that no loaded package has throws even though an error_code is passed in, so callers
    // cannot rely on the code alone.
    EXPECT_THROW(FS::PakPath::CopyFile("absent", dest, err), FS::filesystem_exception);
}

TEST_F(PakPathTest, ListingsOfThePackageTree) {
    // Scripts2 begins with the same letters as scripts apart from case, and must not show up in
    // its listings: a match needs the whole directory name.
    MakeZip(pkg + "/r_1.kzp", {{"scripts/a.shader", ""},
                               {"scripts/sub/b.shader", ""},
                               {"maps/x.bsp", ""},
                               {"maps/y.bsp", ""},
                               {"top.cfg", ""},
                               {"Scripts2/c.txt", ""}});
    Init();
    ASSERT_FALSE(Load("r"));
    EXPECT_EQ(Sorted(FS::PakPath::ListFiles("scripts")), (std::vector<std::string>{"a.shader"}));
    // A trailing slash makes no difference to the listing.
    EXPECT_EQ(Sorted(FS::PakPath::ListFiles("scripts/")), (std::vector<std::string>{"a.shader"}));
    // The empty path is the root of the tree, and files in subdirectories are left out.
    EXPECT_EQ(Sorted(FS::PakPath::ListFiles("")), (std::vector<std::string>{"top.cfg"}));
    EXPECT_EQ(Sorted(FS::PakPath::ListFilesRecursive("maps")), (std::vector<std::string>{"x.bsp", "y.bsp"}));
    // Names are given relative to the listed directory, so the nested file appears as
    // sub/b.shader.
    EXPECT_EQ(Sorted(FS::PakPath::ListFilesRecursive("scripts")),
              (std::vector<std::string>{"a.shader", "sub/b.shader"}));
    // The prefix is compared byte for byte.
    EXPECT_TRUE(Sorted(FS::PakPath::ListFiles("SCRIPTS")).empty());
    // An unknown directory gives an empty range and not an error.
    EXPECT_TRUE(Sorted(FS::PakPath::ListFiles("nowhere")).empty());
}

}  // namespace
