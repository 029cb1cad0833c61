/*
 * Tests the log file by running a complete start, logging and flush in a child process for each
 * case, then reading the file it left. Settings are forced before Init, and messages are logged
 * both before and after the file is opened. The home folder is shared by the runs within a test,
 * so a later run meets the file of an earlier one, which is how truncating and appending are told
 * apart.
 */
#include <gtest/gtest.h>

#include "FsTestSupport.h"

namespace {

using FsTest::Exists;
using FsTest::ReadFileText;

// Each run is a child process, as the log file lives for the whole process.
class LogFileTest : public FsTest::FsFixture {
protected:
    FsTest::ChildResult RunWith(const std::vector<std::pair<std::string, std::string>>& settings,
                                const std::string& message) {
        return FsTest::RunInChild([&] {
            for (const auto& s : settings) {
                Cvar::SetValueForce(s.first, s.second);
            }
            Init();
            Log::Notice("before the file: %s", message);
            Log::OpenLogFile();
            Log::Notice("%s", message);
            Log::Warn("multi\nline");
            std::error_code err;
            // Flushed explicitly because _exit does not write out buffered data. The status is 0
            // only if the flush succeeded.
            Log::FlushLogFile(err);
            _exit(err ? 1 : 0);
        });
    }
};

TEST_F(LogFileTest, TruncatedByDefaultAppendedOnRequest) {
    ASSERT_EQ(RunWith({}, "run one").status, 0);
    std::string first = ReadFileText(home + "/korvan.log");
    EXPECT_NE(first.find("[FS] Home path: "), std::string::npos) << first;
    // One search over adjoining lines shows that the message logged before the file was opened is
    // kept and written ahead of the later ones, with none lost or repeated between.
    EXPECT_NE(first.find("before the file: run one\nrun one\n^3Warn: multi\nline\n"), std::string::npos)
        << first;

    ASSERT_EQ(RunWith({}, "run two").status, 0);
    std::string second = ReadFileText(home + "/korvan.log");
    EXPECT_EQ(second.find("run one"), std::string::npos);
    EXPECT_NE(second.find("run two\n"), std::string::npos);

    ASSERT_EQ(
        RunWith({{"logs.logFile.overwrite", "0"}, {"logs.logFile.forceFlush", "1"}}, "run three").status, 0);
    std::string third = ReadFileText(home + "/korvan.log");
    // If "run two" had been overwritten, find would return npos, the largest value, and the
    // comparison would fail.
    EXPECT_LT(third.find("run two"), third.find("run three"));
}

TEST_F(LogFileTest, InactiveCreatesNothing) {
    ASSERT_EQ(RunWith({{"logs.logFile.active", "0"}}, "quiet").status, 0);
    EXPECT_FALSE(Exists(home + "/korvan.log"));
}

TEST_F(LogFileTest, FolderInTheNameIsCreated) {
    // The folder does not exist beforehand; opening the log has to create it inside the home.
    ASSERT_EQ(RunWith({{"logs.logFile.filename", "logs/today.log"}}, "dated").status, 0);
    EXPECT_NE(ReadFileText(home + "/logs/today.log").find("dated\n"), std::string::npos);
}

TEST_F(LogFileTest, InvalidNameIsFatal) {
    auto result = RunWith({{"logs.logFile.filename", "../outside.log"}}, "never");
    EXPECT_NE(result.status, 0);
    EXPECT_NE(result.status, 99);
    EXPECT_NE(
        result.output.find("Could not open log file ../outside.log: Filename contains invalid characters"),
        std::string::npos)
        << result.output;
    EXPECT_FALSE(Exists(tmp / "outside.log"));
}

}  // namespace

namespace {

TEST_F(LogFileTest, OutsideControlBytesCannotForgeLinesAndOnlyTheUserReadsIt) {
    // A file left readable by others from an earlier run is tightened too.
    FsTest::WriteFile(home + "/korvan.log", "old\n");
    // Set explicitly, since the mode of a new file depends on the umask.
    chmod((home + "/korvan.log").c_str(), 0644);
    // The zero byte is added as a single character because a string built from a literal ends at
    // the first one. The bytes C2 9B are the UTF-8 form of the control character U+009B.
    std::string forged = std::string("pak member \x1b[2J\rWarn: fake") + '\0' + "tail \xc2\x9b" + "ok";
    ASSERT_EQ(RunWith({{"logs.logFile.overwrite", "0"}}, forged).status, 0);
    std::string text = ReadFileText(home + "/korvan.log");
    // Escape, carriage return and zero each become one "?", and the two bytes of U+009B become a
    // single "?" together. The printable "[2J" stays, harmless without its escape.
    EXPECT_NE(text.find("pak member ?[2J?Warn: fake?tail ?ok\n"), std::string::npos) << text;
    EXPECT_EQ(text.find('\x1b'), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat((home + "/korvan.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Removed so that the next run creates the file itself, which checks the mode of a new file
    // and not only the tightening of an existing one.
    std::filesystem::remove(home + "/korvan.log");
    ASSERT_EQ(RunWith({}, "fresh").status, 0);
    ASSERT_EQ(stat((home + "/korvan.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

}  // namespace
