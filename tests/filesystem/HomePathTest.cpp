/*
 * Exercises home-folder access, system-path helpers and the File object against real temporary
 * directories. The home tests start the file system in SetUp, then create or inspect files
 * directly on disk, so what a call reports is compared with what the disk holds. The SysPath and
 * File tests work on full paths in temporary directories of their own and do not start the file
 * system. Expected failures are read from an error_code passed to the call.
 */
#include <gtest/gtest.h>

#include <fcntl.h>

#include <cstdint>

#include "FsTestSupport.h"

namespace {

using FsTest::Exists;
using FsTest::ReadFileText;
using FsTest::WriteFile;

class HomePathTest : public FsTest::FsFixture {
protected:
    void SetUp() override {
        FsFixture::SetUp();
        Init();
    }
    // Builds on FS::homePath, which Initialize sets, so it is meaningful only after Init has run
    // in SetUp.
    std::string H(const std::string& rel) { return FS::homePath + "/" + rel; }
};

TEST_F(HomePathTest, WritingCreatesDirectoriesReadingDoesNot) {
    std::error_code err;
    // A failed read must leave no trace: if parent folders were made before the open,
    // "screenshots" would exist afterwards.
    FS::File missing = FS::HomePath::OpenWithMode("screenshots/a/b.png", FS::OpenMode::READ, err);
    EXPECT_FALSE(missing);
    EXPECT_EQ(err, std::errc::no_such_file_or_directory);
    EXPECT_FALSE(Exists(H("screenshots")));

    FS::File file = FS::HomePath::OpenWithMode("screenshots/a/b.png", FS::OpenMode::WRITE, err);
    ASSERT_TRUE(file) << err.message();
    file.Write("png!", 4);
    file.Close();
    // Closing a file that is already closed must count as success and leave the error code clear.
    file.Close(err);
    EXPECT_FALSE(err);
    EXPECT_EQ(ReadFileText(H("screenshots/a/b.png")), "png!");
    struct stat st;
    ASSERT_EQ(stat(H("screenshots/a").c_str(), &st), 0);
    // The mask drops the file-type bits, leaving the permissions: created folders are open to
    // their owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // Linux lets a directory be opened read-only and fails only on the later read, so the error
    // has to be raised at open time.
    FS::File dir = FS::HomePath::OpenWithMode("screenshots", FS::OpenMode::READ, err);
    EXPECT_FALSE(dir);
    EXPECT_EQ(err, std::errc::is_a_directory);

    FS::File append = FS::HomePath::OpenWithMode("screenshots/a/b.png", FS::OpenMode::APPEND);
    append.Write("++", 2);
    append.Close();
    // EDIT keeps the existing content: the 4 bytes "png!" plus the 2 appended make the length 6.
    FS::File edit = FS::HomePath::OpenWithMode("screenshots/a/b.png", FS::OpenMode::EDIT);
    EXPECT_EQ(edit.ReadAll(), "png!++");
    EXPECT_EQ(edit.Length(), 6);
    edit.Close();
    // EDIT also creates a missing file, together with its folder.
    FS::File fresh = FS::HomePath::OpenWithMode("e/new.txt", FS::OpenMode::EDIT);
    EXPECT_TRUE(fresh);
    EXPECT_TRUE(Exists(H("e/new.txt")));
}

TEST_F(HomePathTest, InvalidPathsNeverReachTheDisk) {
    // This file is a witness: its content is compared after the loop to show that no rejected path
    // touched it.
    WriteFile(tmp / "outside.txt", "keep");
    // Each entry breaks the naming rules differently: a parent step, an absolute path, a leading
    // dot, an empty component, a parent step further in, a space, and no name at all.
    const char* bad[] = {"../outside.txt",      "/etc/passwd", ".hidden", "a//b",
                         "a/../../outside.txt", "x y",         ""};
    for (const char* path : bad) {
        std::error_code err;
        EXPECT_FALSE(FS::HomePath::OpenWithMode(path, FS::OpenMode::WRITE, err)) << path;
        EXPECT_EQ(err, FS::filesystem_error::invalid_filename) << path;
        FS::HomePath::DeleteFile(path, err);
        EXPECT_EQ(err, FS::filesystem_error::invalid_filename) << path;
        EXPECT_FALSE(FS::HomePath::FileExists(path)) << path;
        // MoveFile takes the destination first, so here the bad path is the target and "pkg" the
        // source.
        FS::HomePath::MoveFile(path, "pkg", err);
        EXPECT_EQ(err, FS::filesystem_error::invalid_filename) << path;
    }
    EXPECT_EQ(ReadFileText(tmp / "outside.txt"), "keep");
    std::error_code err;
    FS::DirectoryRange range = FS::HomePath::ListFiles("../", err);
    // A failed listing yields a range that is already finished, so looping over it does nothing.
    EXPECT_TRUE(range.Finished());
    EXPECT_EQ(err, FS::filesystem_error::invalid_filename);
}

TEST_F(HomePathTest, ExistsDeleteAndList) {
    WriteFile(H("config/a.cfg"), "a");
    // Written straight to disk because HomePath rejects names with a leading dot; the listing
    // below must leave it out.
    WriteFile(H("config/.b.cfg"), "b");
    std::filesystem::create_directories(H("config/sub"));
    EXPECT_TRUE(FS::HomePath::FileExists("config/a.cfg"));
    EXPECT_TRUE(FS::HomePath::FileExists("config"));
    std::vector<std::string> names;
    for (const std::string& name : FS::HomePath::ListFiles("config")) {
        names.push_back(name);
    }
    // Directory order is not defined, so the names are sorted before comparing. Subfolders are
    // listed with a trailing slash.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.cfg", "sub/"}));
    FS::HomePath::DeleteFile("config/a.cfg");
    EXPECT_FALSE(FS::HomePath::FileExists("config/a.cfg"));
    std::error_code err;
    FS::HomePath::DeleteFile("config/a.cfg", err);
    EXPECT_EQ(err, std::errc::no_such_file_or_directory);
    // An empty path is valid for listing, where it means the home itself, though it is refused for
    // opening. The "config" folder guarantees at least one entry, so begin must differ from the
    // end marker.
    EXPECT_TRUE(FS::HomePath::ListFiles("", err).begin() != FS::DirectoryRange().end());
}

TEST_F(HomePathTest, MoveWithinAndAcrossDevices) {
    WriteFile(H("a.txt"), "A");
    FS::HomePath::MoveFile("b/b.txt", "a.txt");
    EXPECT_FALSE(Exists(H("a.txt")));
    EXPECT_EQ(ReadFileText(H("b/b.txt")), "A");

    // A folder on another file system, reached through a link in the home.
    char shm[] = "/dev/shm/korvan-fs-XXXXXX";
    // mkdtemp overwrites the X characters in place, which is why the name is a writable array and
    // not a pointer to a literal.
    if (mkdtemp(shm) == nullptr) {
        GTEST_SKIP() << "no /dev/shm";
    }
    std::string other = shm;
    struct stat a, b;
    stat(other.c_str(), &a);
    stat(FS::homePath.c_str(), &b);
    // On one device a plain rename would succeed and the copying path would go untested. The
    // folder is removed first because GTEST_SKIP returns from the test.
    if (a.st_dev == b.st_dev) {
        std::filesystem::remove_all(other);
        GTEST_SKIP() << "/dev/shm is on the home's device";
    }
    ASSERT_EQ(symlink(other.c_str(), H("far").c_str()), 0);
    // Large enough to need several rounds with a modest buffer: 300,000 bytes take five reads of
    // 64 KiB.
    std::string big(300000, 'x');
    WriteFile(H("big.bin"), big);
    WriteFile(H("far/old.bin"), "old contents");
    FS::HomePath::MoveFile("far/old.bin", "big.bin");
    EXPECT_FALSE(Exists(H("big.bin")));
    // Read through the real folder and not the link, which shows that the move went through the
    // link to the other device.
    EXPECT_EQ(ReadFileText(other + "/old.bin"), big);
    // No temporary file is left beside the destination.
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(other)) {
        left.push_back(e.path().filename());
    }
    EXPECT_EQ(left, std::vector<std::string>{"old.bin"});

    // A failed copy leaves the destination as it was.
    WriteFile(H("far/keep.bin"), "precious");
    std::error_code err;
    FS::HomePath::MoveFile("far/keep.bin", "does-not-exist.bin", err);
    EXPECT_EQ(err, std::errc::no_such_file_or_directory);
    EXPECT_EQ(ReadFileText(other + "/keep.bin"), "precious");
    std::filesystem::remove_all(other);
}

TEST(SysPath, CreatePathToStopsAtTheLastSlash) {
    FsTest::TempDir tmp;
    // Only components followed by a slash are created: "a/b/c" makes a and a/b, while "a/b/c/"
    // makes c as well.
    FS::SysPath::CreatePathTo(tmp / "a/b/c");
    EXPECT_TRUE(Exists(tmp / "a/b"));
    EXPECT_FALSE(Exists(tmp / "a/b/c"));
    FS::SysPath::CreatePathTo(tmp / "a/b/c/");
    EXPECT_TRUE(Exists(tmp / "a/b/c"));
    // A regular file in a parent's place makes creating anything below it fail.
    WriteFile(tmp / "file", "");
    std::error_code err;
    FS::SysPath::CreatePathTo(tmp / "file/x/y", err);
    EXPECT_TRUE(err);
}

TEST(SysPath, TimestampAndRecursiveListing) {
    FsTest::TempDir tmp;
    WriteFile(tmp / "top.txt", "t");
    WriteFile(tmp / "d/one.txt", "1");
    WriteFile(tmp / "d/e/two.txt", "2");
    std::filesystem::create_directories(tmp / "empty");
    // The link points from d/e back to d, a cycle. The listing must show it as "d/e/up/" and not
    // descend, or it would go round again and again.
    ASSERT_EQ(symlink("..", (tmp / "d/e/up").c_str()), 0);
    int64_t stamp = FS::SysPath::FileTimestamp(tmp / "top.txt");
    // The stamp is in nanoseconds but holds whole seconds, so the remainder is zero.
    EXPECT_EQ(stamp % 1000000000, 0);
    EXPECT_NEAR(static_cast<double>(stamp / 1000000000), static_cast<double>(time(nullptr)), 5.0);
    std::error_code err;
    FS::SysPath::FileTimestamp(tmp / "none", err);
    EXPECT_EQ(err, std::errc::no_such_file_or_directory);
    // A time past the year 2262 does not fit in nanoseconds and saturates
    // (where the file system can hold such a time at all).
    FsTest::TempDir other;
    std::string future = other / "future.txt";
    WriteFile(future, "f");
    // The first entry is the access time, the second the modification time. INT64_MAX / 1000000000
    // is 9223372036 seconds, so 15032385535 cannot be expressed in nanoseconds.
    struct timespec times[2] = {{15032385535, 0}, {15032385535, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, future.c_str(), times, 0), 0);
    struct stat st;
    // Read back because a file system may store a smaller time than the one asked for.
    ASSERT_EQ(stat(future.c_str(), &st), 0);
    if (st.st_mtime > INT64_MAX / 1000000000) {
        EXPECT_EQ(FS::SysPath::FileTimestamp(future), INT64_MAX);
    }

    std::vector<std::string> all;
    for (const std::string& path : FS::SysPath::ListFilesRecursive(tmp.path())) {
        all.push_back(path);
    }
    std::vector<std::string> sorted = all;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, (std::vector<std::string>{"d/", "d/e/", "d/e/two.txt", "d/e/up/", "d/one.txt", "empty/",
                                                "top.txt"}));
    // Directories come before their contents.
    auto pos = [&](const std::string& p) { return std::find(all.begin(), all.end(), p) - all.begin(); };
    // Checked on the unsorted list; the order of siblings is undefined, so only parent before
    // child is compared.
    EXPECT_LT(pos("d/"), pos("d/one.txt"));
    EXPECT_LT(pos("d/e/"), pos("d/e/two.txt"));
    FS::RecursiveDirectoryRange none = FS::SysPath::ListFilesRecursive(tmp / "missing", err);
    EXPECT_TRUE(none.Finished());
    EXPECT_TRUE(err);
}

TEST(File, ReadWriteCopyAndClose) {
    FsTest::TempDir tmp;
    std::string src = tmp / "src";
    std::string data;
    for (int i = 0; i < 200000; i++) {
        // As 7 is odd, the low byte runs through all 256 values before repeating, so zero bytes
        // and line ends are covered too.
        data += static_cast<char>(i * 7);
    }
    WriteFile(src, data);
    FS::File in = FS::SysPath::OpenWithMode(src, FS::OpenMode::READ);
    char head[10];
    EXPECT_EQ(in.Read(head, 10), 10u);
    FS::File out = FS::SysPath::OpenWithMode(tmp / "dst", FS::OpenMode::WRITE);
    // Copying starts at the current position: 10 bytes were read already, so 199,990 reach the
    // destination.
    in.CopyTo(out);
    out.Close();
    EXPECT_EQ(ReadFileText(tmp / "dst"), data.substr(10));
    char tail[10];
    std::error_code err;
    // End of file is a read of 0 bytes without an error.
    EXPECT_EQ(in.Read(tail, 10, err), 0u);
    EXPECT_FALSE(err);
    // Moving hands over the open file and leaves the source empty. The repeated Close below must
    // be harmless in the throwing form too.
    FS::File moved = std::move(in);
    EXPECT_FALSE(in);
    EXPECT_TRUE(moved);
    moved.Close();
    moved.Close();
}

}  // namespace
