/*
 * Checks commands put off by time or by frames: how the delay word is read, when and in what order
 * the commands fire, how they are removed by name, and what bounds them. Cmd::RunDelayedCommands
 * puts the due commands at the end of the command buffer, and Cmd::ExecuteCommandBuffer then runs
 * them; the fixture's Frame does both. Scripts go in through env, whose Take gives the lines
 * printed, and the delayProbe command records what fired. Pending delays outlive a test, so the
 * fixture clears them before and after.
 */
#include "core/Command.h"

#include "CommandTestSupport.h"
#include "CoreLogCapture.h"
#include "core/Alias.h"
#include "core/Cvar.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using CommandTest::RecordingCmd;
using CommandTest::RecordingEnvironment;
using Words = std::vector<std::string>;

class DelayTest : public ::testing::Test {
protected:
    void SetUp() override { env.Run("undelayAll"); }
    // Members are destroyed after TearDown, so env can still run the command here.
    void TearDown() override { env.Run("undelayAll"); }

    // One frame's share of the delays: fire, then drain.
    void Frame() {
        // Firing only queues the commands, so it must come before the drain for them to run in
        // this same frame.
        Cmd::RunDelayedCommands();
        Cmd::ExecuteCommandBuffer();
    }
    Words Fired() {
        Words out;
        for (const auto& call : probe.calls) {
            out.push_back(call.size() > 1 ? call[1] : "");
        }
        probe.calls.clear();
        return out;
    }

    RecordingEnvironment env;
    RecordingCmd probe{"delayProbe"};
};

TEST_F(DelayTest, UsageLines) {
    env.Run("delay 5");
    EXPECT_EQ(env.Take(),
              (Words{"usage: delay (name) <delay>(unit) <command>\n"
                     "  executes <command> after the delay,\n"
                     "  no unit means a time in millisecond,\n"
                     "  unit can be ms (millisecond), s (second), m (minute), h (hour), f (frame)"}));
    env.Run("undelay");
    EXPECT_EQ(env.Take(),
              (Words{"usage: undelay <name> (command) — removes all commands with <name> in them.\n"
                     "if (command) is specified, the removal will be limited only to delays whose "
                     "commands contain (command)."}));
}

TEST_F(DelayTest, DelayWordsAndTheirMessages) {
    struct Case {
        const char* line;
        const char* message;  // null: accepted
    };
    // A first word without a leading digit is taken as a name, and the delay is then looked for in
    // the second word. The unit is judged before the number: 5mm and 5xs fail on the unit, while
    // 1.5s has a good unit and fails as a number. 99999999999 does not fit 32 bits. A name and a
    // delay with no command are accepted.
    const Case cases[] = {
        {"delay 10 delayProbe", nullptr},
        {"delay 10ms delayProbe", nullptr},
        {"delay 3s delayProbe", nullptr},
        {"delay 2m delayProbe", nullptr},
        {"delay 1h delayProbe", nullptr},
        {"delay 4f delayProbe", nullptr},
        {"delay named 4f delayProbe", nullptr},
        {"delay named 4f", nullptr},
        {"delay named x delayProbe", "delay: missing delay"},
        {"delay named \"\" delayProbe", "delay: missing delay"},
        {"delay named -5 delayProbe", "delay: missing delay"},
        {"delay 5x delayProbe",
         "delay: optional unit suffixes are ms (millisecond), s (second), m (minute), h (hour), f (frame)"},
        {"delay 5xs delayProbe",
         "delay: optional unit suffixes are ms (millisecond), s (second), m (minute), h (hour), f (frame)"},
        {"delay 5mm delayProbe",
         "delay: optional unit suffixes are ms (millisecond), s (second), m (minute), h (hour), f (frame)"},
        {"delay 1.5s delayProbe", "delay: the delay must be a positive integer"},
        {"delay 0 delayProbe", "delay: the delay must be a positive integer"},
        {"delay 0f delayProbe", "delay: the delay must be a positive integer"},
        {"delay 99999999999 delayProbe", "delay: the delay must be a positive integer"},
    };
    for (const Case& c : cases) {
        env.Run(c.line);
        Words lines = env.Take();
        if (c.message) {
            EXPECT_EQ(lines, Words{c.message}) << c.line;
        } else {
            EXPECT_TRUE(lines.empty()) << c.line;
        }
    }
}

TEST_F(DelayTest, LongDelaysAreComputedIn64BitsAndRefusedWhenTheClockCannotHoldThem) {
    // On a steady clock that counts nanoseconds in 64 bits the limit is about 9.22e18. 2147483647
    // s is 2.1e18 and 2000000 h is 7.2e18, so both fit; 2147483647 h is 7.7e21 and must be
    // refused.
    env.Run("delay 2147483647 delayProbe; delay 2147483647s delayProbe; delay 2000000h delayProbe");
    EXPECT_TRUE(env.Take().empty());
    env.Run("delay 2147483647h delayProbe");
    Words lines = env.Take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("delay: the delay is too long", 0), 0u) << lines[0];
    Frame();
    EXPECT_TRUE(Fired().empty());  // none of the long ones is due, and none fired early by wrapping
}

TEST_F(DelayTest, FrameDelaysFireAfterTheirCountInCreationOrder) {
    // A delay of 1f fires in the second Frame after it was set and 2f in the third. Delays due in
    // the same frame keep the order in which they were made.
    env.Run("delay 2f delayProbe second; delay 1f delayProbe first; delay 2f delayProbe third");
    Frame();
    EXPECT_TRUE(Fired().empty());
    Frame();
    EXPECT_EQ(Fired(), (Words{"first"}));
    Frame();
    EXPECT_EQ(Fired(), (Words{"second", "third"}));
    Frame();
    EXPECT_TRUE(Fired().empty());
}

TEST_F(DelayTest, TimeDelaysFireOnceTheirTimeHasCome) {
    env.Run("delay 1 delayProbe soon; delay 1h delayProbe later");
    // The delay took its due time from the clock while it ran.
    auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(1);
    // Due was read after the delay had been set, so once the clock is past it the delay's own time
    // has come too. The one-hour delay stays pending.
    while (std::chrono::steady_clock::now() <= due) {
        std::this_thread::yield();
    }
    Cmd::QueueCommandText("delayProbe queuedBefore");
    Frame();
    // Fired delays go to the end of the buffer.
    EXPECT_EQ(Fired(), (Words{"queuedBefore", "soon"}));
    Frame();
    EXPECT_TRUE(Fired().empty());
}

TEST_F(DelayTest, ADigitInWordOneIsAlwaysTheDelay) {
    env.Run("delay 1f 2f delayProbe");
    Frame();
    Frame();
    // The command is "2f delayProbe": an unknown command, so the probe never ran.
    EXPECT_TRUE(Fired().empty());
    Cmd::CompletionResult names = Cmd::CompleteArgument(Cmd::Args("delay "), 1);
    EXPECT_TRUE(names.empty());
}

TEST_F(DelayTest, EscapedCommandKeepsItsWords) {
    // The words are joined into a text that is cut again when it fires, so they have to be escaped
    // on the way; otherwise "a;b" would end the command early.
    env.Run("delay 1f delayProbe \"two words\" \"a;b\"", false);
    Frame();
    Frame();
    ASSERT_EQ(probe.calls.size(), 1u);
    EXPECT_EQ(probe.calls[0], (Words{"delayProbe", "two words", "a;b"}));
}

TEST_F(DelayTest, UndelayByNameAndCommand) {
    env.Run(
        "delay GroupOne 1f delayProbe a; delay groupTwo 1f delayProbe b; delay group 1f delayProbe c;"
        "delay 1f delayProbe unnamed; delay other 1f delayProbe keep");
    EXPECT_EQ(Cmd::CompleteArgument(Cmd::Args("undelay GRO"), 1),
              (Cmd::CompletionResult{{"GroupOne", ""}, {"groupTwo", ""}, {"group", ""}}));
    // Both parts match without regard to case and anywhere in the text. Three names contain
    // "group", but only groupTwo's command contains "delayProbe b", so that one alone is removed.
    env.Run("undelay GROUP delayProbe B");
    Frame();
    Frame();
    EXPECT_EQ(Fired(), (Words{"a", "c", "unnamed", "keep"}));

    env.Run("delay GroupOne 1f delayProbe a; delay groupTwo 1f delayProbe b; delay 1f delayProbe unnamed");
    env.Run("undelay oup");
    Frame();
    Frame();
    EXPECT_EQ(Fired(), (Words{"unnamed"}));

    env.Run("delay named 1f delayProbe a; delay 1f delayProbe unnamed");
    // An empty name is found in every name, and an unnamed delay is no exception, so both go.
    env.Run("undelay \"\"");
    Frame();
    Frame();
    Words fired = Fired();
    // The message after the check is built only on failure, when fired has a first element.
    EXPECT_TRUE(fired.empty()) << fired[0];

    env.Run("delay x 1f delayProbe a; delay 1f delayProbe b; undelayAll extra words");
    Frame();
    Frame();
    EXPECT_TRUE(Fired().empty());
    EXPECT_TRUE(env.Take().empty());
}

TEST_F(DelayTest, CompletionListsPendingNamesWithRepeats) {
    env.Run("delay dupName 5f x; delay dupName 6f y; delay DupOther 5f z; delay 5f w");
    // Names are matched from their start without regard to case. Two delays may share a name and
    // are then listed twice; the unnamed one is not offered.
    EXPECT_EQ(Cmd::CompleteArgument(Cmd::Args("delay dup"), 1),
              (Cmd::CompletionResult{{"dupName", ""}, {"dupName", ""}, {"DupOther", ""}}));
    EXPECT_TRUE(Cmd::CompleteArgument(Cmd::Args("delay dup 5f"), 2).empty());
}

// Past 1024 pending delays "delay" refuses with a warning; the ones taken
// all fire.
TEST_F(DelayTest, PendingDelaysAreCappedAndTheRestRefusedWithAWarning) {
    LogCapture::CaptureTarget log;
    std::string text;
    // 1074 delays are asked for, so n0 to n1023 are taken and the last 50 refused.
    for (size_t i = 0; i < Cmd::MAX_PENDING_DELAYS + 50; i++) {
        text += "delay 1f delayProbe n" + std::to_string(i) + ";";
    }
    env.Run(text);
    EXPECT_TRUE(log.Has("delay: 1024 delayed commands are pending already, the most there may be; refused"));
    Frame();
    Frame();
    Words fired = Fired();
    ASSERT_EQ(fired.size(), Cmd::MAX_PENDING_DELAYS);
    EXPECT_EQ(fired.front(), "n0");
    EXPECT_EQ(fired.back(), "n1023");
    // Fired, they make room again.
    env.Run("delay 1f delayProbe again");
    Frame();
    Frame();
    EXPECT_EQ(Fired(), (Words{"again"}));
}

// The 106 bytes a fuzzer found: an alias that runs itself, its text, and
// delays of itself, each delay doubling the work of the one before. Run with
// the engine's limits for a few frames far enough apart for its 2 ms delays
// to fire, every frame's work stays within one text's share, and the user
// can stop it.
TEST_F(DelayTest, AnAliasThatKeepsDelayingItselfIsBoundedInEveryFrame) {
    LogCapture::CaptureTarget log;
    int unknown = 0;
    // The script is mostly unknown commands, so counting them measures the work done in a frame.
    Cmd::SetUnknownCommandHook([&](const Cmd::Args&) { unknown++; });
    // The literal is broken before "el" because a hex escape takes in as many hex digits as
    // follow, and the e would become part of \x1a. The length check below catches a slip of that
    // kind.
    const std::string text =
        "alias a \"d\xe3\x95\x90\xdf\x87\xc4\xdf\x9e\xdd; a; delay 2f echo x; later; "
        "exec\x90\xdf\x87\xc4\xdf\x9e\xdd; a; "
        "delay 2 a a \x87\"e\"dcho x; a\"; a;\x1a\x1a"
        "el\x80z n.+ 1";
    ASSERT_EQ(text.size(), 106u);
    Cmd::BufferCommandText(text, true, nullptr, true);
    std::vector<int> work;
    for (int frame = 0; frame < 6; frame++) {
        unknown = 0;
        Cmd::ExecuteCommandBuffer();
        // 3 ms is longer than the script's 2 ms delays, so they are due when RunDelayedCommands is
        // called.
        auto due = std::chrono::steady_clock::now() + std::chrono::milliseconds(3);
        while (std::chrono::steady_clock::now() < due) {
            std::this_thread::yield();
        }
        Cmd::RunDelayedCommands();
        Cmd::ExecuteCommandBuffer();
        work.push_back(unknown);
    }
    for (int w : work) {
        EXPECT_LE(w, 65536);
    }
    EXPECT_GT(work.back(), 0) << "the script keeps itself going, within its bounds";
    // Both are needed to stop it: a delay left pending would call the alias again, and the alias
    // would set new delays.
    env.Run("undelayAll; clearAliases");
    unknown = 0;
    Frame();
    Frame();
    EXPECT_EQ(unknown, 0);
    // The hook refers to the local counter, so it has to be removed before the test returns.
    Cmd::SetUnknownCommandHook(nullptr);
}

}  // namespace
