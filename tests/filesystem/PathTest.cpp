/*
 * Checks the path rules and the error reporting of the filesystem code against tables of inputs
 * and expected results. The path tests are pure text checks: validity as a file or as a directory,
 * then joining and splitting. The error tests first fix the texts behind the numeric codes. They
 * then follow one failure along both ways a caller can receive it, written into a std::error_code
 * it passes in or thrown when it passes FS::throw_sentinel instead.
 */
#include <gtest/gtest.h>

#include "filesystem/filesystem.h"

namespace {

// One path with two expected answers, because validity depends on what the path is to name.
// IsValid is asked twice per row, with false for asFile and true for asDirectory.
struct ValidityCase {
    const char* path;
    bool asFile;
    bool asDirectory;
};

TEST(PathValidity, FollowsTheCharacterAndComponentRules) {
    // The two columns differ in just three rows: the empty path, "maps/" and "a/" name directories
    // but not files. A dot must stand between two other allowed characters, so "a.b.c" passes
    // while ".hidden", "a.", "a..b" and "a/.b" fail.
    const ValidityCase cases[] = {
        {"maps/foo.bsp", true, true},
        {"scripts/a_b-c+d~e.shader", true, true},
        {"x", true, true},
        {"a.b.c", true, true},
        {"", false, true},
        {"maps/", false, true},
        {".hidden", false, false},
        {"/etc/passwd", false, false},
        {"a//b", false, false},
        {"a/./b", false, false},
        {"a/../b", false, false},
        {"../x", false, false},
        {"a/.b", false, false},
        {"a..b", false, false},
        {"a.", false, false},
        {"a b", false, false},
        {"a\\b", false, false},
        {"c:x", false, false},
        {"caf\xc3\xa9", false, false},
        {"a/", false, true},
        {"/", false, false},
        {"./", false, false},
        {"a/b.", false, false},
    };
    for (const ValidityCase& c : cases) {
        EXPECT_EQ(FS::Path::IsValid(c.path, false), c.asFile) << c.path;
        EXPECT_EQ(FS::Path::IsValid(c.path, true), c.asDirectory) << c.path;
    }
    // The explicit length 3 carries the NUL into the check. Taken as a plain C string the literal
    // would end after "a", a good file name, and the rejection would not be tested.
    EXPECT_FALSE(FS::Path::IsValid(Str::StringRef("a\0b", 3), false));
}

TEST(PathOperations, JoinDirNameBaseNameExtension) {
    // Join adds a slash only where one is needed: not after "home/", and not when either side is
    // empty.
    EXPECT_EQ(FS::Path::Join("home", "x"), "home/x");
    EXPECT_EQ(FS::Path::Join("home/", "x"), "home/x");
    EXPECT_EQ(FS::Path::Join("", "x"), "x");
    EXPECT_EQ(FS::Path::Join("home", ""), "home");

    // A trailing slash belongs to the last component, so "a/b/" gives "a" just as "a/b" does.
    const std::pair<const char*, const char*> dirNames[] = {
        {"a/b/c", "a/b"}, {"a/b", "a"}, {"a/b/", "a"}, {"a", ""}, {"a/", ""}, {"/", ""}, {"", ""}};
    for (const auto& c : dirNames) {
        EXPECT_EQ(FS::Path::DirName(c.first), c.second) << c.first;
    }
    // BaseName keeps the trailing slash that DirName passes over: "a/b/c/" gives "c/".
    const std::pair<const char*, const char*> baseNames[] = {
        {"a/b/c/", "c/"}, {"a/b", "b"}, {"abc", "abc"}, {"/", ""}, {"a/", "a/"}};
    for (const auto& c : baseNames) {
        EXPECT_EQ(FS::Path::BaseName(c.first), c.second) << c.first;
    }
    // A final slash counts as the extension "/", which lets callers tell directories apart. A dot
    // in an earlier component does not count, so "d.x/f" has none.
    const std::pair<const char*, const char*> extensions[] = {
        {"maps/", "/"}, {"a.b.c", ".c"}, {"a.", "."}, {"d.x/f", ""}, {"", ""}, {"x.cfg", ".cfg"}};
    for (const auto& c : extensions) {
        EXPECT_EQ(FS::Path::Extension(c.first), c.second) << c.first;
    }
    // What is removed is exactly what Extension returns for the same path: "a.b.c" splits into
    // "a.b" and ".c", and "d.x/f" stays whole.
    const std::pair<const char*, const char*> stripped[] = {
        {"maps/", "maps"}, {"a.b.c", "a.b"}, {"a.", "a"}, {"d.x/f", "d.x/f"}, {"", ""}};
    for (const auto& c : stripped) {
        EXPECT_EQ(FS::Path::StripExtension(c.first), c.second) << c.first;
    }
}

TEST(FilesystemErrors, CategoriesNameTheirCodes) {
    EXPECT_STREQ(FS::filesystem_category().name(), "filesystem");
    EXPECT_STREQ(FS::minizip_category().name(), "unzip");
    // Codes 7 and 0 have no text of their own and get the fallback. Zero is not a success message
    // in this category.
    const std::pair<int, const char*> fsMessages[] = {{1, "Filename contains invalid characters"},
                                                      {2, "No such file"},
                                                      {3, "No such directory"},
                                                      {4, "Pak checksum incorrect"},
                                                      {5, "Missing dependency"},
                                                      {6, "I/O error"},
                                                      {7, "Unknown error"},
                                                      {0, "Unknown error"}};
    for (const auto& c : fsMessages) {
        EXPECT_EQ(FS::filesystem_category().message(c.first), c.second) << c.first;
    }
    // Here 0 does mean success, and -101, in the gap between -100 and -102, gets the fallback.
    const std::pair<int, const char*> zipMessages[] = {{0, "Success"},
                                                       {-1, "I/O error"},
                                                       {-100, "End of list of file"},
                                                       {-102, "Invalid parameter"},
                                                       {-103, "Bad zip file"},
                                                       {-104, "Internal error"},
                                                       {-105, "CRC error"},
                                                       {-101, "Unknown error"}};
    for (const auto& c : zipMessages) {
        EXPECT_EQ(FS::minizip_category().message(c.first), c.second) << c.first;
    }
}

TEST(FilesystemErrors, OutParameterOrThrowingSentinel) {
    // Starts out holding an error of another category, so the checks after Close prove that a
    // successful call resets the code instead of leaving it alone.
    std::error_code err = std::make_error_code(std::errc::io_error);
    FS::File file;
    file.Close(err);
    EXPECT_FALSE(err);
    EXPECT_EQ(&err.category(), &std::system_category());

    FS::SetFilesystemError(err, FS::filesystem_error::no_such_file, "maps/foo.bsp");
    EXPECT_EQ(err, FS::filesystem_error::no_such_file);
    // The path is not in this text, since an error_code holds only a number and a category.
    EXPECT_EQ(err.message(), "No such file");

    try {
        FS::SetFilesystemError(FS::throw_sentinel, FS::filesystem_error::no_such_file, "maps/foo.bsp");
        // FAIL records a failure and returns from the test without throwing, so the catch below
        // cannot swallow it.
        FAIL() << "no throw";
    } catch (const FS::filesystem_exception& e) {
        EXPECT_STREQ(e.what(), "No such file [maps/foo.bsp]");
        EXPECT_EQ(e.code(), FS::filesystem_error::no_such_file);
    }
    try {
        FS::SetMinizipError(FS::throw_sentinel, -103);
        FAIL() << "no throw";
    } catch (const std::system_error& e) {
        // Categories are told apart by address, so the comparison is of pointers.
        EXPECT_EQ(&e.code().category(), &FS::minizip_category());
        EXPECT_STREQ(e.what(), "Bad zip file");
    }
    // The sentinel is shared by the callers that want exceptions. An error stored in it would
    // still be there for the next one.
    EXPECT_FALSE(FS::throw_sentinel);

    // An invalid home path is reported with the path in the thrown text.
    try {
        FS::HomePath::OpenWithMode("../escape", FS::OpenMode::WRITE, FS::throw_sentinel);
        FAIL() << "no throw";
    } catch (const FS::filesystem_exception& e) {
        EXPECT_STREQ(e.what(), "Filename contains invalid characters [../escape]");
    }
}

}  // namespace
