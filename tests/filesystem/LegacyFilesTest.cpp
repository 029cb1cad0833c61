/*
 * Drives the C-style file functions, which work on numbered handles from one shared table, against
 * a loaded pak and a real home folder. Reads look in the pak before the home, while writes go to
 * the home, some through a ".tmp" file that replaces the target on close. Failures surface in
 * three ways, and the tests keep them apart: a return value, a log line, or a drop whose message
 * DropMessage returns. Handles also carry an owner number, which limits access and allows a group
 * to be closed together.
 */
#include <gtest/gtest.h>

#include "FsTestSupport.h"

#include <signal.h>
#include <sys/resource.h>

#include "support/Drops.h"

namespace {

using FsTest::Exists;
using FsTest::ReadFileText;
using FsTest::WriteFile;

// Drops in quick succession become fatal, so each one waits a little.
using TestSupport::DropMessage;

// Puts both.txt in the pak and in the home with different lengths, 8 and 9 bytes, so a result
// shows which copy was opened.
class LegacyFilesTest : public FsTest::FsFixture {
protected:
    void SetUp() override {
        FsFixture::SetUp();
        FsTest::MakeZip(pkg + "/p_1.kzp",
                        {{"both.txt", "from pak"}, {"sound/a.wav", "w"}, {"sound/b.ogg", "o"}});
        Init();
        ASSERT_FALSE(Load("p"));
        WriteFile(H("both.txt"), "from home");
        WriteFile(H("home.txt"), "home only");
    }
    void TearDown() override {
        // The handle table outlives a test, so handles of the owners used here are closed in case
        // a test stopped early; otherwise they would use up entries for the next one.
        FS_CloseAllHandlesOfOwner(0);
        FS_CloseAllHandlesOfOwner(7);
        FS_CloseAllHandlesOfOwner(8);
        FsFixture::TearDown();
    }
    std::string H(const std::string& rel) { return home + "/" + rel; }
};

TEST_F(LegacyFilesTest, PackageCopyComesFirstAndIsReadOnly) {
    // Without a handle pointer the call only tests existence, giving 1 or 0 and not a length.
    EXPECT_EQ(FS_FOpenFileRead("both.txt", nullptr), 1);
    EXPECT_EQ(FS_FOpenFileRead("home.txt", nullptr), 1);
    EXPECT_EQ(FS_FOpenFileRead("none.txt", nullptr), 0);

    fileHandle_t h = -5;
    ASSERT_EQ(FS_FOpenFileRead("both.txt", &h), 8);
    ASSERT_GT(h, 0);
    char buf[32] = {};
    EXPECT_EQ(FS_Read(buf, 4, h), 4);
    EXPECT_EQ(FS_TellHandle(h), 4);
    // Asking for more than is left is no error: 4 of the 8 bytes remain, so 4 are returned.
    EXPECT_EQ(FS_Read(buf + 4, 100, h), 4);
    EXPECT_STREQ(buf, "from pak");
    EXPECT_EQ(DropMessage([&] { FS_Write("x", 1, h); }), "FS_CheckHandle: writing to file in pak");
    // Origin 2 counts from the start, so -10 lies before the file. The seek still returns 0, and
    // the read that follows gets nothing.
    EXPECT_EQ(FS_Seek(h, -10, 2), 0);
    EXPECT_EQ(FS_Read(buf, 4, h), 0);
    // Three bytes remain afterwards, so this seek landed on position 5 of 8.
    EXPECT_EQ(FS_Seek(h, -3, 1), 0);
    EXPECT_EQ(FS_Read(buf, 10, h), 3);
    EXPECT_EQ(DropMessage([&] { FS_Seek(h, 0, 3); }), "Bad origin in FS_Seek");
    EXPECT_EQ(DropMessage([&] { FS_Read(buf, -1, h); }), "FS_Read: invalid length");
    EXPECT_EQ(FS_CloseHandle(h), 0);
    EXPECT_EQ(DropMessage([&] { FS_Read(buf, 1, h); }), "FS_CheckHandle: closed handle");
    // Handle 64 lies outside the table and is invalid, while 0 is inside it but not open, hence
    // the two different messages.
    EXPECT_EQ(DropMessage([&] { FS_CheckHandle(64, false); }), "FS_CheckHandle: invalid handle");
    EXPECT_EQ(DropMessage([&] { FS_CheckHandle(0, false); }), "FS_CheckHandle: closed handle");
    // Closing handle 0 is accepted, so callers need not test for a failed open first.
    EXPECT_EQ(FS_CloseHandle(0), 0);

    ASSERT_EQ(FS_FOpenFileRead("home.txt", &h), 9);
    // In the 9 bytes of "home only", offset 5 from the start leaves the 4 bytes "only".
    EXPECT_EQ(FS_Seek(h, 5, 2), 0);
    EXPECT_EQ(FS_TellHandle(h), 5);
    EXPECT_EQ(FS_Read(buf, 20, h), 4);
    EXPECT_EQ(std::string(buf, 4), "only");
    FS_CloseHandle(h);

    // Preset so that the check proves the handle is reset to 0. With a handle wanted, a missing
    // file gives -1 and not 0.
    h = 3;
    EXPECT_EQ(FS_FOpenFileRead("none.txt", &h), -1);
    EXPECT_EQ(h, 0);
}

TEST_F(LegacyFilesTest, TableHoldsSixtyThreeHandles) {
    std::vector<fileHandle_t> handles;
    for (int i = 0; i < 63; i++) {
        fileHandle_t h;
        ASSERT_GE(FS_FOpenFileRead("home.txt", &h), 0);
        EXPECT_NE(h, 0);
        handles.push_back(h);
    }
    // Sorted so the test does not depend on the order in which entries are handed out. Usable
    // numbers run from 1 to 63, as 0 stands for no file.
    std::sort(handles.begin(), handles.end());
    EXPECT_EQ(handles.front(), 1);
    EXPECT_EQ(handles.back(), 63);
    fileHandle_t h;
    EXPECT_EQ(DropMessage([&] { FS_FOpenFileRead("home.txt", &h); }), "FS_AllocHandle: none free");
    EXPECT_EQ(DropMessage([&] { FS_OpenWriteHandle("w.txt", false); }), "FS_AllocHandle: none free");
    // A missing file with no handle wanted takes no entry.
    EXPECT_EQ(FS_FOpenFileRead("none.txt", nullptr), 0);
    for (fileHandle_t handle : handles) {
        EXPECT_EQ(FS_CloseHandle(handle), 0);
    }
}

TEST_F(LegacyFilesTest, WritesThroughTemporaryFilesReplaceOnlyOnClose) {
    WriteFile(H("config/autogen.cfg"), "old settings");
    // With true as second argument the text goes to a ".tmp" file, and the old settings stay
    // readable until the close.
    fileHandle_t h = FS_OpenWriteHandle("config/autogen.cfg", true);
    ASSERT_NE(h, 0);
    FS_WriteFormatted(h, "seta %s \"%d\"\n", "x", 5);
    EXPECT_EQ(ReadFileText(H("config/autogen.cfg")), "old settings");
    EXPECT_TRUE(Exists(H("config/autogen.cfg.tmp")));
    EXPECT_EQ(FS_CloseHandle(h), 0);
    EXPECT_EQ(ReadFileText(H("config/autogen.cfg")), "seta x \"5\"\n");
    EXPECT_FALSE(Exists(H("config/autogen.cfg.tmp")));

    // Formatted text is cut at 4,095 characters.
    h = FS_OpenWriteHandle("long.txt", false);
    // A std::string can be passed for %s here, unlike with the C printf.
    FS_WriteFormatted(h, "%s", std::string(5000, 'l'));
    FS_CloseHandle(h);
    EXPECT_EQ(ReadFileText(H("long.txt")).size(), 4095u);

    // An invalid path gives handle 0 and does not drop.
    EXPECT_EQ(FS_OpenWriteHandle("../escape.txt", false), 0);
    EXPECT_FALSE(Exists(tmp / "escape.txt"));
}

// A write that fails part-way (here: the file-size limit, as a full disk
// would) must leave the file it was replacing as it was.
TEST_F(LegacyFilesTest, FailedWriteKeepsTheOldFile) {
    WriteFile(H("config/autogen.cfg"), "old settings");
    fileHandle_t h = FS_OpenWriteHandle("config/autogen.cfg", true);
    ASSERT_NE(h, 0);

    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Exceeding the size limit raises SIGXFSZ, which ends the process by default. Ignoring it
    // turns the excess into an ordinary write error.
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previous);
    // Only the soft limit is lowered; the hard limit is kept, so an unprivileged process can raise
    // the soft one again.
    struct rlimit small = saved;
    small.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);

    std::string big(64 * 1024, 'x');
    FS_Write(big.data(), static_cast<int>(big.size()), h);
    // The result is kept and checked only after the limit is restored, because the limit holds for
    // the whole process, including the test's own output. The failure must be known by the time of
    // the close, which then drops the temporary file and does not rename it.
    int closed = FS_CloseHandle(h);

    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &previous, nullptr);

    EXPECT_EQ(closed, -1);
    EXPECT_EQ(ReadFileText(H("config/autogen.cfg")), "old settings");
    EXPECT_FALSE(Exists(H("config/autogen.cfg.tmp")));
}

TEST_F(LegacyFilesTest, OwnerGoingAwayDiscardsUnfinishedWrites) {
    WriteFile(H("game/save.dat"), "saved");
    // Mode 4 writes through a temporary file, and the last argument, 7, is the owner recorded for
    // the handle.
    auto temp = FS_Game_FOpenFileByMode("save.dat", true, 4, 7);
    ASSERT_EQ(temp.result, 0);
    FS_Write("partial", 7, temp.handle);
    // With mode 3 the data is on disk after each write, so it can be read before the close.
    auto appended = FS_Game_FOpenFileByMode("log.txt", true, 3, 7);
    ASSERT_EQ(appended.result, 0);
    FS_Write("line\n", 5, appended.handle);
    EXPECT_EQ(ReadFileText(H("game/log.txt")), "line\n");  // flushed after each write

    EXPECT_EQ(DropMessage([&] { FS_CheckHandleOwner(temp.handle, 8); }),
              "VM 8 tried to access file handle it doesn't own");
    FS_CheckHandleOwner(temp.handle, 7);
    // Handle 0 passes the owner check, as it refers to no file.
    FS_CheckHandleOwner(0, 8);

    log.Clear();
    // Both handles are closed, but the unfinished save is thrown away and not renamed over the old
    // one: a partial file must not replace a whole one.
    FS_CloseAllHandlesOfOwner(7);
    EXPECT_TRUE(log.Has("[FS] Closed 2 outstanding handles for owner 7")) << log.Joined();
    EXPECT_EQ(ReadFileText(H("game/save.dat")), "saved");
    EXPECT_FALSE(Exists(H("game/save.dat.tmp")));
    EXPECT_EQ(DropMessage([&] { FS_CheckHandle(temp.handle, false); }), "FS_CheckHandle: closed handle");
    FS_CloseAllHandlesOfOwner(7);
    EXPECT_TRUE(log.Has("[FS] Closed 0 outstanding handles for owner 7"));
}

TEST_F(LegacyFilesTest, GameModesStayInsideTheGameFolder) {
    WriteFile(H("game/in.txt"), "game data");
    // With false as second argument no handle is opened; the result is 1 if the file exists and 0
    // if not.
    EXPECT_EQ(FS_Game_FOpenFileByMode("in.txt", false, 0, 7).result, 1);
    // This file exists in the home, but outside its game folder, so it must not be found.
    EXPECT_EQ(FS_Game_FOpenFileByMode("home.txt", false, 0, 7).result, 0);
    // The package tree is not consulted.
    EXPECT_EQ(FS_Game_FOpenFileByMode("both.txt", false, 0, 7).result, 0);
    auto read = FS_Game_FOpenFileByMode("in.txt", true, 0, 7);
    EXPECT_EQ(read.result, 9);
    ASSERT_NE(read.handle, 0);
    FS_CloseHandle(read.handle);
    auto missing = FS_Game_FOpenFileByMode("none.txt", true, 0, 7);
    EXPECT_EQ(missing.result, -1);
    EXPECT_EQ(missing.handle, 0);
    // Putting "game/" in front does not make the path acceptable; the parent step is still
    // refused, here with a result of -1 and a log line.
    auto escape = FS_Game_FOpenFileByMode("../home.txt", true, 2, 7);
    EXPECT_EQ(escape.result, -1);
    EXPECT_TRUE(log.HasContaining("Failed to open 'game/../home.txt' for appending: ")) << log.Joined();
    auto write = FS_Game_FOpenFileByMode("out.txt", true, 1, 7);
    ASSERT_EQ(write.result, 0);
    FS_Write("w", 1, write.handle);
    FS_CloseHandle(write.handle);
    EXPECT_EQ(ReadFileText(H("game/out.txt")), "w");
    // Modes 0 to 4 are valid, so 5 and -1 test just beyond each end.
    EXPECT_EQ(DropMessage([&] { FS_Game_FOpenFileByMode("x", true, 5, 7); }),
              "FS_Game_FOpenFileByMode: bad mode 5");
    EXPECT_EQ(DropMessage([&] { FS_Game_FOpenFileByMode("x", true, -1, 7); }),
              "FS_Game_FOpenFileByMode: bad mode -1");
}

TEST_F(LegacyFilesTest, WholeFilesAndLists) {
    void* buffer = nullptr;
    EXPECT_EQ(FS_ReadWholeFile("both.txt", &buffer), 8);
    ASSERT_NE(buffer, nullptr);
    // The buffer can be read as a C string, so a zero byte follows the data; the returned length
    // of 8 does not count it.
    EXPECT_STREQ(static_cast<char*>(buffer), "from pak");
    FS_FreeWholeFile(buffer);
    EXPECT_EQ(FS_ReadWholeFile("home.txt", nullptr), 9);
    // Any non-null value will do: the failed read must overwrite it with null.
    buffer = &buffer;
    EXPECT_EQ(FS_ReadWholeFile("none", &buffer), -1);
    EXPECT_EQ(buffer, nullptr);
    FS_FreeWholeFile(nullptr);

    FS_WriteWholeFile("shots/s.tga", "tga", 3);
    EXPECT_EQ(ReadFileText(H("shots/s.tga")), "tga");
    FS_WriteWholeFile("/abs.tga", "tga", 3);
    EXPECT_TRUE(log.HasContaining("Failed to write file '/abs.tga': Filename contains invalid characters"));
    // A negative length writes nothing and leaves the file as it was.
    FS_WriteWholeFile("shots/s.tga", "tga", -1);
    EXPECT_TRUE(log.HasContaining("Failed to write file 'shots/s.tga': invalid length"));
    EXPECT_EQ(ReadFileText(H("shots/s.tga")), "tga");

    WriteFile(H("sound/c.wav"), "c");
    WriteFile(H("sound/a.wav"), "home copy");
    std::filesystem::create_directories(H("sound/sub"));
    int count = -1;
    // Pak and home results are joined without removing duplicates, so a.wav appears twice. A null
    // pointer follows the last entry, at list[count].
    char** list = FS_ListFilesArray("sound", ".wav", &count);
    std::vector<std::string> names;
    for (int i = 0; i < count; i++) {
        names.push_back(list[i]);
    }
    EXPECT_EQ(list[count], nullptr);
    FS_FreeFileArray(list);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.wav", "a.wav", "c.wav"}));
    // The extension "/" selects folders, and their names come back without the slash.
    list = FS_ListFilesArray("sound", "/", &count);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(list[0], "sub");
    FS_FreeFileArray(list);
    // An empty result is still a list that has to be freed.
    list = FS_ListFilesArray("nowhere", nullptr, &count);
    EXPECT_EQ(count, 0);
    FS_FreeFileArray(list);
    FS_FreeFileArray(nullptr);

    EXPECT_EQ(FS_DeleteHomeFile("sound/c.wav"), 0);
    EXPECT_FALSE(Exists(H("sound/c.wav")));
    // The return value is 0 here as well, so only the log tells a failed delete from a good one.
    EXPECT_EQ(FS_DeleteHomeFile("../x"), 0);
    EXPECT_TRUE(log.HasContaining("Failed to delete file '../x': Filename contains invalid characters"));
}

TEST_F(LegacyFilesTest, HugePackageFileRefusedBeforeReading) {
    // A member that claims 1.2 GB; the claim alone must refuse it.
    std::string path = pkg + "/huge_1.kzp";
    FsTest::MakeZip(path, {{"huge.bin", std::string(100000, 'h'), true}});
    std::string bytes = ReadFileText(path);
    // Only the recorded size is changed; the stored data is left alone, so a refusal must come
    // from that number.
    FsTest::PatchMember(bytes, 0, 24, 1207959552u);
    WriteFile(path, bytes);
    // The pak was added after Init, so a new scan is needed before Load can find it.
    FS::PakPath::UnloadAllPaks();
    ASSERT_FALSE(Load("huge"));
    fileHandle_t h = 1;
    EXPECT_EQ(FS_FOpenFileRead("huge.bin", &h), -1);
    EXPECT_EQ(h, 0);
    EXPECT_TRUE(log.Has(
        "^3Warn: FS_FOpenFileRead: Failed to open 'huge.bin' for reading: size 1207959552 is too large"))
        << log.Joined();
}

TEST_F(LegacyFilesTest, DownloadedFileMovesIntoPlace) {
    WriteFile(H("pkg/new_1.kzp.tmp"), "downloaded");
    // The caller gives the final name; the source is that name with ".tmp" added.
    FS_MoveDownloadedFile("pkg/new_1.kzp");
    EXPECT_EQ(ReadFileText(H("pkg/new_1.kzp")), "downloaded");
    EXPECT_FALSE(Exists(H("pkg/new_1.kzp.tmp")));

    FS_MoveDownloadedFile("pkg/absent_1.kzp");
    EXPECT_TRUE(log.HasContaining("Failed to move 'pkg/absent_1.kzp.tmp' to 'pkg/absent_1.kzp': "))
        << log.Joined();

    // A name whose temporary name would not fit the client's buffer is
    // refused rather than cut into another name.
    std::string longName = "pkg/" + std::string(248, 'n');
    // The path is 4 + 248 = 252 characters, and ".tmp" makes it 256. The last component is 252
    // characters, within the usual limit of 255, so the file can exist on disk and the refusal
    // must come from the function itself.
    WriteFile(H(longName + ".tmp"), "long");
    FS_MoveDownloadedFile(longName.c_str());
    EXPECT_FALSE(Exists(H(longName)));
    EXPECT_TRUE(log.HasContaining("File name too long"));
}

}  // namespace
