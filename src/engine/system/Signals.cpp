#include "system/Signals.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <system_error>
#include <thread>

#include "core/core.h"

namespace Sys {

namespace {

constexpr int crashSignals[] = {SIGILL, SIGFPE, SIGSEGV, SIGABRT, SIGBUS, SIGTRAP};
constexpr int terminationSignals[] = {SIGTERM, SIGINT, SIGQUIT, SIGPIPE, SIGHUP};

sigset_t TerminationSet() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : terminationSignals) {
        sigaddset(&set, sig);
    }
    return set;
}

// Async-signal-safe: no allocation, no locks, no stdio.
void WriteCrashMessage(int sig) {
    char buffer[160];
    size_t len = 0;
    auto append = [&](const char* text) {
        while (*text && len < sizeof(buffer) - 1) {
            buffer[len++] = *text++;
        }
    };
    append("Crashed with signal ");
    char digits[12];
    int n = 0;
    unsigned value = static_cast<unsigned>(sig);
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value && n < static_cast<int>(sizeof(digits)));
    while (n > 0) {
        buffer[len++] = digits[--n];
    }
    append(": ");
    const char* description = sigdescr_np(sig);
    append(description ? description : "Unknown signal");
    append("\n");
    ssize_t ignored = write(STDERR_FILENO, buffer, len);
    (void)ignored;
}

void CrashHandler(int sig) {
    // The fault may have hit inside malloc or while a lock was held, and the
    // fatal-error sequence below allocates and locks: say what happened in
    // a way that cannot block first, and let an alarm end a sequence that
    // deadlocks.
    WriteCrashMessage(sig);
    alarm(CRASH_SHUTDOWN_SECONDS);
    Error("Crashed with signal %d: %s", sig, strsignal(sig));
}

void SleepUninterrupted(timespec duration) {
    while (nanosleep(&duration, &duration) == -1 && errno == EINTR) {
    }
}

// Runs on the signal thread only, with every signal blocked. That thread
// does nothing but sleep, so the handler may lock and allocate: the only
// code it interrupts is sleep().
void TerminationHandler(int) {
    static std::optional<std::chrono::steady_clock::time_point> deadline;
    if (deadline) {
        if (std::chrono::steady_clock::now() < *deadline) {
            return;
        }
        _exit(255);
    }

    Cmd::QueueCommandText("quit");

    SleepUninterrupted({2, 0});
    sigset_t set = TerminationSet();
    int sig = 0;
    if (sigwait(&set, &sig) != 0) {
        return;
    }
    deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    Error("Forcing shutdown from signal: %s", strsignal(sig));
}

void SignalThreadBody() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : terminationSignals) {
        sigaddset(&set, sig);
        struct sigaction action {};
        action.sa_handler = TerminationHandler;
        sigfillset(&action.sa_mask);
        action.sa_flags = 0;
        sigaction(sig, &action, nullptr);
    }
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    for (;;) {
        sleep(1000000);
    }
}

}  // namespace

void InstallCrashHandlers() {
    for (int sig : crashSignals) {
        struct sigaction action {};
        action.sa_handler = CrashHandler;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND | SA_NODEFER;
        sigaction(sig, &action, nullptr);
    }
}

void BlockTerminationSignals() {
    sigset_t set = TerminationSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void StartSignalThread() {
    try {
        std::thread(SignalThreadBody).detach();
    } catch (const std::system_error& err) {
        Error("Could not create signal handling thread: %s", err.what());
    }
}

}  // namespace Sys
