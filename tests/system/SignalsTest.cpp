#include "system/Signals.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/core.h"

namespace {

// The fatal-error sequence of a crash deadlocks (as it would on a lock the
// faulting code held): the message is out already, and the alarm ends the
// process instead of leaving it hanging.
TEST(CrashSignals, DeadlockedFatalSequenceEndsByAlarm) {
    EXPECT_EXIT(
        {
            Sys::SetShutdownHandler([](bool, Str::StringRef) {
                for (;;) {
                    pause();
                }
            });
            Sys::InstallCrashHandlers();
            raise(SIGSEGV);
        },
        ::testing::KilledBySignal(SIGALRM), "Crashed with signal 11: Segmentation fault");
}

// Without a deadlock the crash is an ordinary fatal error: status 1.
TEST(CrashSignals, CrashBecomesFatalError) {
    EXPECT_EXIT(
        {
            Sys::InstallCrashHandlers();
            raise(SIGBUS);
        },
        ::testing::ExitedWithCode(1), "Crashed with signal 7: Bus error");
}

}  // namespace
