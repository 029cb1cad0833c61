/*
 * Checks the way of a log message from the level filter through marks, prefix and suppression of
 * repeats to the targets picked by a bit mask, with a backlog for a target that cannot take lines
 * yet. The fixture captures what reaches the graphical console and drives the suppression clock by
 * hand, so interval cases need no sleeping. The suppression table, the variables and the target
 * slots are shared by the whole process, so the fixture clears or restores what the next test
 * depends on. Take empties the capture, so each check sees only the lines since the previous one.
 */
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CoreLogCapture.h"
#include "core/LogSuppression.h"
#include "core/core.h"

namespace {

using LogCapture::CaptureTarget;

// Every test gets the default suppression settings back, and uses format
// texts of its own so that entries of other tests do not interfere. The
// suppression reads a clock the tests advance: it starts from the real
// clock and never runs backwards, so the entries of earlier tests stay in
// the past.
class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The clock must be in place before the old texts are forgotten, because that step relies
        // on advancing it.
        now = std::max(now.load(), Sys::Milliseconds());
        Log::SetSuppressionClock([] { return now.load(); });
        ForgetSuppressedTexts();
    }
    // A text that reached its count stays dropped while its entry is in
    // the table, past any interval: an earlier run of the same case in this
    // process would leave its texts dropped. A table of one entry, whose
    // entry is out of date and short of its count, takes a new text in
    // its place; grown again, the table holds only new entries beside it.
    void ForgetSuppressedTexts() {
        // With a count of a million the one entry left is short of its count, whatever an earlier
        // test did to it. The advance of 2000000 ms is a thousand default intervals, which puts it
        // out of date.
        Cvar::SetValue("logs.suppression.count", "1000000");
        Cvar::SetValue("logs.suppression.bufferSize", "1");
        Advance(2000000);
        // A new size is applied by the next message, not by SetValue, so this message is what cuts
        // the table down and must come before the size goes back to 50.
        Log::Notice("forgetting suppressed texts");
        Cvar::SetValue("logs.suppression.count", "10");
        Cvar::SetValue("logs.suppression.bufferSize", "50");
        // Drops the message just sent, so a test starts with an empty capture.
        target.Take();
    }
    // Runs even after a failed assertion, so changed settings do not reach the next test. The
    // level variables are not restored; a test therefore needs logger names of its own.
    void TearDown() override {
        Log::SetSuppressionClock(nullptr);
        Cvar::SetValue("logs.suppression.enabled", "on");
        Cvar::SetValue("logs.suppression.interval", "2000");
        Cvar::SetValue("logs.suppression.count", "10");
        Cvar::SetValue("logs.suppression.bufferSize", "50");
    }
    static void Advance(int milliseconds) { now += milliseconds; }

    // Atomic because messages sent from worker threads read it through the suppression clock.
    static inline std::atomic<int> now{0};
    CaptureTarget target;
};

TEST_F(LogTest, LevelWordsAreExactAndCaseSensitive) {
    struct Case {
        const char* text;
        bool accepted;
        Log::Level level;
    };
    const Case cases[] = {
        {"debug", true, Log::Level::DEBUG},
        {"all", true, Log::Level::DEBUG},
        {"verbose", true, Log::Level::VERBOSE},
        {"notice", true, Log::Level::NOTICE},
        {"info", true, Log::Level::NOTICE},
        {"warning", true, Log::Level::WARNING},
        {"warn", true, Log::Level::WARNING},
        {"DEBUG", false, {}},
        {"2", false, {}},
        {"", false, {}},
        {"warning ", false, {}},
    };
    for (const Case& c : cases) {
        Log::Level level = Log::Level::VERBOSE;
        EXPECT_EQ(Log::ParseCvarValue(c.text, level), c.accepted) << c.text;
        // A refused word has no level to compare, so the level given in those cases means nothing.
        if (c.accepted) {
            EXPECT_EQ(level, c.level) << c.text;
        }
    }
}

TEST_F(LogTest, LoggerCreatesItsLevelVariable) {
    // The constructor creates the variable as "logs.level." plus the logger's name, with the given
    // level as its default. Without a level the default is notice.
    Log::Logger logger("test.levelvar", "", Log::Level::WARNING);
    EXPECT_EQ(Cvar::GetValue("logs.level.test.levelvar"), "warning");
    Log::Logger noticeLogger("test.levelvar2");
    EXPECT_EQ(Cvar::GetValue("logs.level.test.levelvar2"), "notice");

    target.Take();
    // The variable's name alone, run as a command, prints its description.
    Cmd::ExecuteCommand("logs.level.test.levelvar");
    ASSERT_EQ(target.Lines().size(), 1u);
    EXPECT_EQ(
        target.Lines()[0],
        "\"logs.level.test.levelvar\" - \"warning^*\" - log level - Log::Level - logs from 'test.levelvar' "
        "below the level specified are filtered ^*- default: \"warning^*\"");
}

TEST_F(LogTest, LevelMarksAndLoggerPrefix) {
    Log::Logger fs("test.fs", "[FS]");
    Log::Logger plain("test.plain");
    // Debug and verbose lines are below the default level and would not arrive without this.
    Cvar::SetValue("logs.level.test.fs", "all");
    Cvar::SetValue("logs.level.test.plain", "all");
    target.Take();

    fs.Debug("reading %s", "a.cfg");
    fs.Warn("missing %d files", 3);
    fs.Notice("plain notice");
    fs.Verbose("verbose %s", "line");
    plain.Warn("no prefix");
    plain.Debug("dbg");
    // Only debug and warning lines carry a mark, and it stands before the logger's prefix.
    EXPECT_EQ(target.Take(), (std::vector<std::string>{
                                 "^5Debug: [FS] reading a.cfg",
                                 "^3Warn: [FS] missing 3 files",
                                 "[FS] plain notice",
                                 "[FS] verbose line",
                                 "^3Warn: no prefix",
                                 "^5Debug: dbg",
                             }));
}

// The level is checked before formatting, so a dropped message costs no formatting and its
// arguments are not looked at.
TEST_F(LogTest, MessagesBelowTheLevelAreDroppedUnformatted) {
    Log::Logger logger("test.below");  // notice
    target.Take();
    // This format would throw if it were formatted.
    EXPECT_NO_THROW(logger.Debug("%d", std::string("not a number")));
    EXPECT_NO_THROW(logger.Verbose("%d", std::string("not a number")));
    EXPECT_TRUE(target.Lines().empty());

    // Raising the level takes effect with the next message.
    Cvar::SetValue("logs.level.test.below", "warning");
    logger.Notice("hidden");
    logger.Warn("shown");
    EXPECT_EQ(target.Take(), std::vector<std::string>{"^3Warn: shown"});
}

TEST_F(LogTest, LevelVariableKeepsItsValueOnBadText) {
    Log::Logger logger("test.badlevel");
    target.Take();
    // Both texts are refused with one line each, the first for its case and the second because
    // numbers are not level words.
    Cmd::ExecuteCommand("logs.level.test.badlevel DEBUG");
    Cmd::ExecuteCommand("logs.level.test.badlevel 2");
    EXPECT_EQ(Cvar::GetValue("logs.level.test.badlevel"), "notice");
    std::vector<std::string> lines = target.Take();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(
        lines[0],
        "Value 'DEBUG^*' is not valid for cvar logs.level.test.badlevel: value \"DEBUG^*\" is not of type "
        "'log level' as expected");
    logger.Debug("still hidden");
    EXPECT_TRUE(target.Lines().empty());
}

TEST_F(LogTest, FinishedTextIsNotFormatted) {
    // Without arguments the text is taken as finished, so percent signs in it are harmless.
    Log::Notice("100%d done %s");
    EXPECT_EQ(target.Take(), std::vector<std::string>{"100%d done %s"});
}

TEST_F(LogTest, TenRepeatsWithinTheIntervalAreSuppressed) {
    for (int i = 0; i < 15; i++) {
        Log::Notice("tenRepeats %d", i);
    }
    std::vector<std::string> lines = target.Take();
    ASSERT_EQ(lines.size(), 10u);
    for (int i = 0; i < 9; i++) {
        EXPECT_EQ(lines[i], "tenRepeats " + std::to_string(i));
    }
    EXPECT_EQ(lines[9], "tenRepeats 9 [further messages like this will be suppressed]");

    // Warnings are suppressed too; the notice comes before the warning mark.
    for (int i = 0; i < 11; i++) {
        Log::Warn("warnRepeats");
    }
    lines = target.Take();
    ASSERT_EQ(lines.size(), 10u);
    EXPECT_EQ(lines[9], "^3Warn: warnRepeats [further messages like this will be suppressed]");
}

TEST_F(LogTest, SuppressionCountsOfOneAndTwo) {
    // With a count of 1 the first line is also the last one let through, and it goes out without
    // the notice.
    Cvar::SetValue("logs.suppression.count", "1");
    for (int i = 0; i < 5; i++) {
        Log::Notice("countOne");
    }
    EXPECT_EQ(target.Take(), std::vector<std::string>{"countOne"});

    Cvar::SetValue("logs.suppression.count", "2");
    for (int i = 0; i < 5; i++) {
        Log::Notice("countTwo");
    }
    EXPECT_EQ(target.Take(), (std::vector<std::string>{
                                 "countTwo", "countTwo [further messages like this will be suppressed]"}));
}

TEST_F(LogTest, RepeatsSlowerThanTheIntervalAreNeverSuppressed) {
    Cvar::SetValue("logs.suppression.interval", "30");
    Cvar::SetValue("logs.suppression.count", "2");
    // Each repeat comes 31 ms after the last, just outside the interval of 30, so the count of 2
    // is never reached and all four lines appear unchanged.
    for (int i = 0; i < 4; i++) {
        Log::Notice("slowRepeat");
        Advance(31);
    }
    EXPECT_EQ(target.Take(), std::vector<std::string>(4, "slowRepeat"));
}

TEST_F(LogTest, SilencedTextStaysSilencedUntilItsEntryIsReplaced) {
    Cvar::SetValue("logs.suppression.interval", "20");
    Cvar::SetValue("logs.suppression.count", "2");
    Cvar::SetValue("logs.suppression.bufferSize", "3");
    Log::Notice("silenced");
    Log::Notice("silenced");  // reaches the count
    // 4000 ms is 200 intervals, which shows that time alone does not release a text that reached
    // its count.
    Advance(4000);
    Log::Notice("silenced");  // still dropped long after the interval
    EXPECT_EQ(target.Take().size(), 2u);
    // Entries of equal time are chosen in table order; keep the times apart.
    Advance(1);

    // Two other texts take the other slots; the third new text replaces the
    // oldest entry, which is the silenced one (its time is its last drop).
    Log::Notice("other1");
    Log::Notice("other2");
    Log::Notice("other3");
    // Its entry is gone, so the text counts as new and prints without the notice.
    Log::Notice("silenced");
    EXPECT_EQ(target.Take(), (std::vector<std::string>{"other1", "other2", "other3", "silenced"}));
}

TEST_F(LogTest, ShrinkingTheBufferForgetsEntries) {
    Cvar::SetValue("logs.suppression.count", "2");
    Cvar::SetValue("logs.suppression.bufferSize", "1");
    Log::Notice("shrinkFiller");  // the only entry
    Cvar::SetValue("logs.suppression.bufferSize", "2");
    Log::Notice("shrinkA");  // the new, older second entry
    Log::Notice("shrinkA");
    Log::Notice("shrinkA");  // dropped
    // The table takes its new size with the next message.
    Cvar::SetValue("logs.suppression.bufferSize", "1");
    // This message makes the table shrink to one entry, which cuts off the second entry, where
    // shrinkA was counted.
    Log::Notice("shrinkB");
    // The size must go back up before the last shrinkA. The lost count stays lost, so that line
    // prints as a first one, without the notice.
    Cvar::SetValue("logs.suppression.bufferSize", "50");
    Log::Notice("shrinkA");  // its entry was cut off
    EXPECT_EQ(target.Take(),
              (std::vector<std::string>{"shrinkFiller", "shrinkA",
                                        "shrinkA [further messages like this will be suppressed]", "shrinkB",
                                        "shrinkA"}));
}

TEST_F(LogTest, DebugDisabledSuppressionAndUnsuppressedCopiesPrintEveryLine) {
    Log::Logger logger("test.nosuppress");
    Cvar::SetValue("logs.level.test.nosuppress", "debug");
    // Debug lines are exempt from suppression: all 1000 arrive although the default count is 10.
    for (int i = 0; i < 1000; i++) {
        logger.Debug("debug repeat");
    }
    EXPECT_EQ(target.Take().size(), 1000u);

    for (int i = 0; i < 20; i++) {
        // The copy skips suppression only; level and prefix still apply as for the logger itself.
        logger.WithoutSuppression().Notice("Loading pak '%s'...", "x.kzp");
    }
    EXPECT_EQ(target.Take(), std::vector<std::string>(20, "Loading pak 'x.kzp'..."));

    Cvar::SetValue("logs.suppression.enabled", "off");
    for (int i = 0; i < 30; i++) {
        Log::Notice("disabled repeat");
    }
    EXPECT_EQ(target.Take().size(), 30u);
}

TEST_F(LogTest, PreformattedTextSkipsLevelPrefixAndSuppression) {
    // Twelve lines are two more than the default count, so suppression would show here.
    for (int i = 0; i < 12; i++) {
        Log::LogPreformatted("%s preformatted");
    }
    EXPECT_EQ(target.Take(), std::vector<std::string>(12, "%s preformatted"));
}

TEST_F(LogTest, BacklogWaitsForAnUnreadyTarget) {
    target.SetReady(false);
    // The fixture has already caused calls to Process, so only the difference is meaningful.
    int callsBefore = target.Calls();
    for (int i = 0; i < 512; i++) {
        // Bit 0 of the mask is the graphical console. The target is offered the lines again at
        // each dispatch, so 512 refusals make 512 calls.
        Log::DispatchToTargets("held " + std::to_string(i), 1);
    }
    EXPECT_EQ(target.Calls() - callsBefore, 512);
    target.SetReady(true);
    // The held lines go out first, in the order they came, and the new line follows in the same
    // delivery.
    Log::DispatchToTargets("first ready", 1);
    std::vector<std::string> lines = target.Take();
    ASSERT_EQ(lines.size(), 513u);
    EXPECT_EQ(lines[0], "held 0");
    EXPECT_EQ(lines[511], "held 511");
    EXPECT_EQ(lines[512], "first ready");
}

TEST_F(LogTest, BacklogIsEmptiedPast512Lines) {
    target.SetReady(false);
    // The 513th line goes over the limit of 512 and empties the whole backlog, itself included,
    // rather than pushing out the oldest line.
    for (int i = 0; i < 513; i++) {
        Log::DispatchToTargets("lost " + std::to_string(i), 1);
    }
    target.SetReady(true);
    Log::DispatchToTargets("fresh", 1);
    EXPECT_EQ(target.Take(), std::vector<std::string>{"fresh"});
}

TEST_F(LogTest, MaskSelectsTargets) {
    // The mask has one bit per target: 1 is the console, 4 the log file, and 5 both.
    CaptureTarget logfile(Log::LOGFILE);
    Log::DispatchToTargets("console only", 1);
    Log::DispatchToTargets("file only", 4);
    Log::DispatchToTargets("console and file", 5);
    EXPECT_EQ(target.Take(), (std::vector<std::string>{"console only", "console and file"}));
    EXPECT_EQ(logfile.Take(), (std::vector<std::string>{"file only", "console and file"}));
}

// Occupies the terminal slot for its lifetime and gives it up in the destructor, so that the slot
// does not keep a pointer to a dead object. Process throws while fail is set; after that it keeps
// the latest batch only, replacing the one before.
class ThrowingTarget : public Log::Target {
public:
    ThrowingTarget() { Log::RegisterTarget(Log::TTY_CONSOLE, this); }
    ~ThrowingTarget() override { Log::RegisterTarget(Log::TTY_CONSOLE, nullptr); }
    bool Process(const std::vector<std::string>& lines) override {
        if (fail) {
            throw std::runtime_error("write failed");
        }
        seen = lines;
        return true;
    }
    bool fail = true;
    std::vector<std::string> seen;
};

TEST_F(LogTest, TargetErrorReachesTheCallerAndKeepsTheBatch) {
    ThrowingTarget tty;
    // The exception passes through to the caller, but the line stays in the backlog and is
    // delivered with the next one.
    EXPECT_THROW(Log::DispatchToTargets("one", 2), std::runtime_error);
    tty.fail = false;
    Log::DispatchToTargets("two", 2);
    // The slot may hold older lines from code that ran before, so only the last two are certain.
    ASSERT_GE(tty.seen.size(), 2u);
    EXPECT_EQ(tty.seen[tty.seen.size() - 2], "one");
    EXPECT_EQ(tty.seen.back(), "two");
}

TEST_F(LogTest, ManyThreadsLogWhileTheMainThreadChangesSettings) {
    Log::Logger logger("test.threads");
    constexpr int threads = 4;
    constexpr int perThread = 300;
    std::atomic<bool> go{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; t++) {
        // The thread number is copied because the loop changes it; the rest is captured by
        // reference and stays alive until the joins below.
        workers.emplace_back([&, t] {
            // The workers wait here for the flag, so that their logging overlaps the changes of
            // settings below.
            while (!go.load()) {
            }
            for (int i = 0; i < perThread; i++) {
                logger.WithoutSuppression().Notice("thread %d line %d", t, i);
                logger.Notice("thread %d suppressed %d", t, i);
                logger.Debug("thread %d debug %d", t, i);
            }
        });
    }
    go = true;
    // The count runs from 1 to 20 and the table size from 1 to 60, so the table grows and shrinks
    // under messages from other threads. The level alternates, ending at notice.
    for (int i = 0; i < 200; i++) {
        Cvar::SetValue("logs.suppression.count", std::to_string(1 + i % 20));
        Cvar::SetValue("logs.suppression.bufferSize", std::to_string(1 + i % 60));
        Cvar::SetValue("logs.level.test.threads", i % 2 ? "notice" : "warning");
    }
    for (std::thread& w : workers) {
        w.join();
    }
    int unsuppressed = 0;
    for (const std::string& line : target.Lines()) {
        // Matches only the unsuppressed texts; the other two formats do not contain this word.
        if (line.find(" line ") != std::string::npos) {
            unsuppressed++;
        }
    }
    // Lines may be hidden by the level while it is "warning", never otherwise.
    EXPECT_LE(unsuppressed, threads * perThread);
    Cvar::SetValue("logs.level.test.threads", "notice");
    // The workers are joined, so nothing can come after this line.
    logger.WithoutSuppression().Notice("after");
    EXPECT_EQ(target.Lines().back(), "after");
}

TEST(LogExit, NothingIsDispatchedOnceTheProcessExits) {
    // Ending the process would end the test run too, so this happens in a child whose output and
    // exit status are compared afterwards.
    LogCapture::ChildResult child = LogCapture::RunInChild([](int) {
        Cvar::SetValue("common.pedanticShutdown", "on");
        // The handler runs during exit, after the last normal message, and its line must be
        // missing from the output.
        atexit([] { Log::Notice("logged during exit"); });
        Log::Notice("before exit");
        Sys::OSExit(3);
    });
    ASSERT_TRUE(child.exited) << "signal " << child.signal << " output " << child.output;
    EXPECT_EQ(child.status, 3);
    EXPECT_EQ(child.output, "before exit\n");
}

}  // namespace
