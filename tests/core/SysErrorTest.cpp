/*
 * Checks how the engine ends or recovers from errors by running each risky body in a child process
 * and comparing its exit status and captured output with exact expectations. A body that returns
 * normally gives status 99, so that value means the process survived, while fatal paths give 1,
 * 255 or a status of their own. Handlers and cvars are set inside the child, so one case cannot
 * leak them into the next. The small handler functions log what they receive, which makes the
 * order of handler calls visible in the output.
 */
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "CoreLogCapture.h"
#include "support/Drops.h"
#include "core/core.h"

namespace {

using LogCapture::ChildResult;
using LogCapture::RunInChild;

// The drop clock of each case, moved by hand: a forked child starts far from
// any earlier drop.
using TestSupport::ManualDropClock;

// With no further arguments the text is not treated as a format: "%d" comes through unchanged in
// the first message. The second call has arguments and is formatted to "formatted 7 x".
TEST(SysDrop, ThrowsDropErrWithTheErrorFlag) {
    ChildResult child = RunInChild([](int) {
        ManualDropClock clock;
        try {
            Sys::Drop("plain %d text");
        } catch (const Sys::DropErr& err) {
            Log::Notice("caught '%s' error=%d", err.what(), err.is_error() ? 1 : 0);
        }
        // The step is longer than the 100 ms pause that clears the count in
        // PauseResetsTheQuickDropCount, so the second drop is not counted as a quick one.
        clock.Advance(std::chrono::milliseconds(120));
        try {
            Sys::Drop("formatted %d %s", 7, "x");
        } catch (const Sys::DropErr& err) {
            Log::Notice("caught '%s' error=%d", err.what(), err.is_error() ? 1 : 0);
        }
    });
    ASSERT_TRUE(child.exited);
    EXPECT_EQ(child.status, 99);
    EXPECT_EQ(child.output, "caught 'plain %d text' error=1\ncaught 'formatted 7 x' error=1\n");
}

TEST(SysDrop, FifthQuickDropIsFatal) {
    ChildResult child = RunInChild([](int) {
        ManualDropClock clock;
        // The drops fall at 0, 5, 10, 15 and 20 ms of the manual clock. Four are thrown and
        // caught; the fifth ends the process inside Sys::Drop, so the catch block never logs
        // "recovered from quick drop 5".
        for (int i = 1; i <= 5; i++) {
            try {
                Sys::Drop("quick drop %d", i);
            } catch (const Sys::DropErr& err) {
                Log::Notice("recovered from %s", err.what());
            }
            clock.Advance(std::chrono::milliseconds(5));
        }
    });
    ASSERT_TRUE(child.exited);
    EXPECT_EQ(child.status, 1);
    EXPECT_EQ(child.output,
              "recovered from quick drop 1\nrecovered from quick drop 2\nrecovered from quick drop 3\n"
              "recovered from quick drop 4\n^3Warn: quick drop 5\n");
}

TEST(SysDrop, PauseResetsTheQuickDropCount) {
    ChildResult child = RunInChild([](int) {
        ManualDropClock clock;
        auto drop = [](int i) {
            try {
                Sys::Drop("drop %d", i);
            } catch (const Sys::DropErr&) {
                Log::Notice("recovered %d", i);
            }
        };
        // Four drops with no time between them bring the count to one short of the fatal fifth.
        for (int i = 1; i <= 4; i++) {
            drop(i);
        }
        // After this pause drops 5 to 8 count as 1 to 4 again. Without it drop 5 would be the
        // fifth quick one and the child would exit with 1.
        clock.Advance(std::chrono::milliseconds(100));
        for (int i = 5; i <= 8; i++) {
            drop(i);
        }
    });
    ASSERT_TRUE(child.exited);
    EXPECT_EQ(child.status, 99);
    EXPECT_NE(child.output.find("recovered 8\n"), std::string::npos);
}

// The catch block on the worker is there to show that it is not reached: off the main thread a
// drop ends the process instead of throwing, so "worker recovered" must be missing from the
// output.
TEST(SysDrop, DropOnAWorkerThreadIsFatal) {
    ChildResult child = RunInChild([](int) {
        std::thread worker([] {
            try {
                Sys::Drop("worker drop");
            } catch (const Sys::DropErr&) {
                Log::Notice("worker recovered");
            }
        });
        // Joining keeps the child's main thread from returning 99 before the worker has dropped,
        // and a std::thread destroyed while still joinable would call std::terminate.
        worker.join();
    });
    ASSERT_TRUE(child.exited);
    EXPECT_EQ(child.status, 1);
    EXPECT_EQ(child.output, "^3Warn: worker drop\n");
}

// Logging both arguments puts the handler call into the child's output, where its place relative
// to the other lines is compared too.
void ShutdownLogs(bool error, Str::StringRef message) {
    Log::Notice("shutdown error=%d message=%s", error ? 1 : 0, message.str());
}

TEST(SysError, LogsShutsDownAndExitsWithOne) {
    ChildResult child = RunInChild([](int) {
        Sys::SetShutdownHandler(ShutdownLogs);
        Sys::Error("fatal %s %d", "thing", 42);
    });
    ASSERT_TRUE(child.exited);
    EXPECT_EQ(child.status, 1);
    // The warning comes before the shutdown handler runs, and the handler receives the formatted
    // message without the "^3Warn: " prefix.
    EXPECT_EQ(child.output, "^3Warn: fatal thing 42\nshutdown error=1 message=fatal thing 42\n");
}

TEST(SysError, TheMessageIsShownEvenAfterTheSameWarningsWereSuppressed) {
    ChildResult child = RunInChild([](int) {
        Cvar::SetValue("logs.suppression.enabled", "on");
        // Enough equal warnings to trigger suppression for this text, so the fatal message that
        // follows would be swallowed if it took the same path.
        for (int i = 0; i < 50; i++) {
            Log::Warn("the same fatal text");
        }
        Sys::Error("the same fatal text");
    });
    ASSERT_TRUE(child.exited);
    EXPECT_EQ(child.status, 1);
    // Only the tail is compared, because how many repeats get through before suppression starts is
    // not the point here.
    const std::string last = "^3Warn: the same fatal text\n";
    ASSERT_GE(child.output.size(), last.size());
    EXPECT_EQ(child.output.substr(child.output.size() - last.size()), last) << child.output;
    // Unsuppressed, the 50 warnings and the fatal line would give 51 line feeds. Fewer than 50
    // proves that suppression was active, without which the tail check would mean nothing.
    EXPECT_LT(std::count(child.output.begin(), child.output.end(), '\n'), 50)
        << "the repeats were suppressed";
}

// Raises a second fatal error while the first is still shutting down.
void ShutdownFailsAgain(bool, Str::StringRef) {
    Sys::Error("second fatal error");
}

TEST(SysError, SecondFatalErrorExitsAt255Silently) {
    ChildResult child = RunInChild([](int) {
        Sys::SetShutdownHandler(ShutdownFailsAgain);
        Sys::Error("first fatal error");
    });
    ASSERT_TRUE(child.exited);
    // The nested error neither logs nor calls the handler again, which would recurse; it exits at
    // once with 255, and only the first message is seen.
    EXPECT_EQ(child.status, 255);
    EXPECT_EQ(child.output, "^3Warn: first fatal error\n");
}

TEST(SysError, PedanticShutdownRunsExitHandlers) {
    for (bool pedantic : {false, true}) {
        ChildResult child = RunInChild([pedantic](int fd) {
            // atexit takes a plain function pointer, so its lambda cannot capture the descriptor
            // and reads it from a static. Each loop pass forks a new child, so the static is
            // initialised afresh with that child's descriptor.
            static int pipeFd = fd;
            Cvar::SetValue("common.pedanticShutdown", pedantic ? "on" : "off");
            atexit([] {
                // Writes straight to the pipe, so the line does not depend on logging still
                // working during exit. 13 is the length of the text with its line feed.
                ssize_t ignored = write(pipeFd, "exit handler\n", 13);
                (void)ignored;
            });
            Sys::Error("bye");
        });
        ASSERT_TRUE(child.exited);
        EXPECT_EQ(child.status, 1);
        // With the cvar off the process ends without running atexit handlers, so only the warning
        // appears.
        EXPECT_EQ(child.output, pedantic ? "^3Warn: bye\nexit handler\n" : "^3Warn: bye\n") << pedantic;
    }
}

TEST(SysError, OutOfMemoryIsFatal) {
    // The handler must already be installed in the parent. Calling it directly in the child tests
    // the out-of-memory path without exhausting memory, and the null check keeps the child from
    // calling a null pointer.
    std::new_handler handler = std::get_new_handler();
    ASSERT_NE(handler, nullptr);
    ChildResult child = RunInChild([handler](int) { handler(); });
    ASSERT_TRUE(child.exited);
    EXPECT_EQ(child.status, 1);
    EXPECT_EQ(child.output, "^3Warn: Out of memory\n");
}

TEST(SysError, OSExitUsesTheGivenStatus) {
    ChildResult child = RunInChild([](int) { Sys::OSExit(7); });
    ASSERT_TRUE(child.exited);
    EXPECT_EQ(child.status, 7);
}

TEST(SysGuard, ExceptionsEscapingInitialisationAreFatal) {
    struct Case {
        std::function<void()> init;
        const char* output;
    };
    // Each kind of exception has its own wording: a DropErr, another std::exception with its type
    // name, and anything else. "St13runtime_error" is the mangled name used by GCC and Clang,
    // where 13 is the length of "runtime_error"; other ABIs would print another name.
    const Case cases[] = {
        {[] { throw Sys::DropErr(true, "no packages"); },
         "^3Warn: Error during initialization: no packages\n"},
        {[] { throw std::runtime_error("boom"); }, "^3Warn: Unhandled exception (St13runtime_error): boom\n"},
        {[] { throw 5; }, "^3Warn: Unhandled exception of unknown type\n"},
    };
    for (const Case& c : cases) {
        ChildResult child = RunInChild([&c](int) { Sys::RunGuardedInitialization(c.init); });
        ASSERT_TRUE(child.exited);
        EXPECT_EQ(child.status, 1);
        EXPECT_EQ(child.output, c.output);
    }
    // The counterpart of the cases above: an initialisation that does not throw returns to the
    // body, which then ends with 99.
    ChildResult child = RunInChild([](int) { Sys::RunGuardedInitialization([] {}); });
    EXPECT_EQ(child.status, 99);
}

void DropHandlerLogs(bool error, Str::StringRef message) {
    Log::Notice("drop handler error=%d message=%s", error ? 1 : 0, message.str());
}

// Fails while a drop is being handled, which FrameFailuresAreFatal needs.
void DropHandlerDrops(bool, Str::StringRef) {
    Sys::Drop("handler failed");
}

// The error flag chooses the log form: true gives a "^3Warn: " line, false the bare text. In both
// cases the handler runs after that line, and the third frame shows that the process carries on.
TEST(SysGuard, FrameDropsAreLoggedAndHandled) {
    ChildResult child = RunInChild([](int) {
        Sys::SetDropHandler(DropHandlerLogs);
        Sys::RunGuardedFrame([] { throw Sys::DropErr(true, "Server disconnected"); });
        Sys::RunGuardedFrame([] { throw Sys::DropErr(false, "Disconnecting."); });
        Sys::RunGuardedFrame([] { Log::Notice("a quiet frame"); });
    });
    ASSERT_TRUE(child.exited);
    EXPECT_EQ(child.status, 99);
    EXPECT_EQ(child.output,
              "^3Warn: Server disconnected\ndrop handler error=1 message=Server disconnected\n"
              "Disconnecting.\ndrop handler error=0 message=Disconnecting.\na quiet frame\n");
}

TEST(SysGuard, ShutdownOnDropEndsTheProcess) {
    struct Case {
        bool error;
        int status;
        const char* output;
    };
    // The drop's error flag decides the exit status, 1 or 0, but the shutdown handler is told
    // error=0 in both cases because the shutdown itself is a deliberate quit.
    const Case cases[] = {
        {true, 1,
         "^3Warn: lost\ndrop handler error=1 message=lost\n"
         "shutdown error=0 message=Quitting: shut down engine on game drop\n"},
        {false, 0,
         "lost\ndrop handler error=0 message=lost\n"
         "shutdown error=0 message=Quitting: shut down engine on game drop\n"},
    };
    for (const Case& c : cases) {
        ChildResult child = RunInChild([&c](int) {
            Sys::SetDropHandler(DropHandlerLogs);
            Sys::SetShutdownHandler(ShutdownLogs);
            Cvar::SetValue("common.shutdownOnDrop", "on");
            Sys::RunGuardedFrame([&c] { throw Sys::DropErr(c.error, "lost"); });
        });
        ASSERT_TRUE(child.exited);
        EXPECT_EQ(child.status, c.status);
        EXPECT_EQ(child.output, c.output);
    }
}

TEST(SysGuard, FrameFailuresAreFatal) {
    ChildResult child = RunInChild([](int) {
        // The first drop is logged before the handler runs, so its message survives even though
        // the handler's own drop then ends the process.
        Sys::SetDropHandler(DropHandlerDrops);
        Sys::RunGuardedFrame([] { throw Sys::DropErr(true, "first"); });
    });
    ASSERT_TRUE(child.exited);
    EXPECT_EQ(child.status, 1);
    EXPECT_EQ(child.output, "^3Warn: first\n^3Warn: Error during error handling: handler failed\n");

    child = RunInChild([](int) { Sys::RunGuardedFrame([] { throw std::out_of_range("index"); }); });
    EXPECT_EQ(child.status, 1);
    EXPECT_EQ(child.output, "^3Warn: Unhandled exception (St12out_of_range): index\n");

    child = RunInChild([](int) { Sys::RunGuardedFrame([] { throw 1.5; }); });
    EXPECT_EQ(child.status, 1);
    EXPECT_EQ(child.output, "^3Warn: Unhandled exception of unknown type\n");
}

// These reads take place in the parent. The cases above change the cvars only in forked children,
// so the declared defaults are still in place here.
TEST(SysCvars, DeclaredWithTheirFlagsAndDefaults) {
    EXPECT_EQ(Cvar::GetValue("common.shutdownOnDrop"), "off");
    EXPECT_EQ(Cvar::GetValue("common.pedanticShutdown"), "off");
}

}  // namespace
