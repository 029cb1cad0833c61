// Naming and checking the private directory of the single-instance socket.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "SystemTestSupport.h"
#include "system/SingleInstancePaths.h"

namespace {

TEST(SingleInstancePaths, DirectoryNameIsTheDigestOfTheHomePath) {
    EXPECT_EQ(Sys::InstanceDirectoryName("", ""), ".stonewhistle-D41D8CD98F00B204E9800998ECF8427E");
    // The second argument stands between the fixed prefix and the 32 hexadecimal digits.
    EXPECT_EQ(Sys::InstanceDirectoryName("/home/user", "-dev"),
              ".stonewhistle-dev-172A819ACDA4CD9AA2F1541B25EA0A9E");
}

TEST(SingleInstancePaths, TemporaryDirectoryFromTMPDIR) {
    const char* saved = getenv("TMPDIR");
    // The value is copied because the setenv calls below may invalidate the pointer, which
    // afterwards only tells whether the variable was set.
    std::string savedValue = saved ? saved : "";
    setenv("TMPDIR", "/some/where", 1);
    EXPECT_EQ(Sys::TemporaryDirectory(), "/some/where");
    // An empty value counts as unset, so it gives "/tmp" rather than an empty path.
    setenv("TMPDIR", "", 1);
    EXPECT_EQ(Sys::TemporaryDirectory(), "/tmp");
    unsetenv("TMPDIR");
    EXPECT_EQ(Sys::TemporaryDirectory(), "/tmp");
    if (saved) {
        setenv("TMPDIR", savedValue.c_str(), 1);
    }
}

TEST(SingleInstancePaths, OnlyAPrivateDirectoryOfOursIsUsable) {
    SystemTest::TempDir dir;
    std::string good = dir / "good";
    ASSERT_EQ(mkdir(good.c_str(), 0700), 0);
    std::string open = dir / "open";
    ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
    // The umask can take bits away from the mode given to mkdir, but not from one set by chmod, so
    // the mode is exactly 0755.
    chmod(open.c_str(), 0755);
    std::string file = dir / "file";
    SystemTest::WriteFile(file, "");
    std::string link = dir / "link";
    // The target is the usable directory, so only the link itself can be the reason to refuse it.
    ASSERT_EQ(symlink(good.c_str(), link.c_str()), 0);

    // The problem stays empty for a missing directory too, as that is no refusal. A path below a
    // plain file fails for another reason than absence, so it is refused with the system's own
    // error text.
    struct Case {
        std::string path;
        Sys::PrivateDirectory state;
        const char* problem;
    } cases[] = {
        {good, Sys::PrivateDirectory::USABLE, ""},
        {dir / "missing", Sys::PrivateDirectory::MISSING, ""},
        {open, Sys::PrivateDirectory::REFUSED, "its mode is 0755, not 0700"},
        {file, Sys::PrivateDirectory::REFUSED, "it is not a directory"},
        {link, Sys::PrivateDirectory::REFUSED, "it is a symbolic link"},
        {file + "/below", Sys::PrivateDirectory::REFUSED, "Not a directory"},
    };
    for (const Case& c : cases) {
        std::string problem;
        EXPECT_EQ(Sys::InspectPrivateDirectory(c.path, problem), c.state) << c.path;
        EXPECT_EQ(problem, c.problem) << c.path;
    }

    // Another user's directory, where this test may hand one over.
    std::string foreign = dir / "foreign";
    ASSERT_EQ(mkdir(foreign.c_str(), 0700), 0);
    // Giving a directory away takes privileges. Without them chown fails and this last check is
    // left out.
    if (chown(foreign.c_str(), 65534, 65534) == 0) {
        std::string problem;
        EXPECT_EQ(Sys::InspectPrivateDirectory(foreign, problem), Sys::PrivateDirectory::REFUSED);
        EXPECT_EQ(problem, "it belongs to user 65534");
    }
}

}  // namespace
