#include "system/Shutdown.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <unistd.h>

#include "filesystem/filesystem.h"
#include "system/application/Application.h"
#include "system/FrameGate.h"
#include "system/SingleInstance.h"
#include "system/terminal/ConsoleTerminal.h"
#include "system/terminal/CursesConsole.h"

namespace Sys {

namespace {

// How long a shutdown on another thread waits for the main thread to reach
// its frame gate before it tears things down anyway (a main thread stuck in
// a frozen command never gets there).
constexpr int MAIN_THREAD_GRACE_MS = 500;

std::atomic<bool> shutdownStarted{false};
// Set on the thread that runs the sequence. A fatal error raised on that
// thread while the sequence runs (a quit's, or a drop's under
// common.shutdownOnDrop) runs it once more from the start, so that its
// message still gets the terminal restored and the log file flushed; the
// application skips the parts it is already taking down.
thread_local bool shutdownOnThisThread = false;

class QuitCmd : public Cmd::StaticCmd {
public:
    QuitCmd() : StaticCmd("quit", Cmd::BASE, "quits the program") {}

    void Run(const Cmd::Args& args) const override {
        std::string message = Cmd::JoinArgs(args, 1);
        if (message.empty()) {
            Log::Notice("Quitting");
        } else {
            Log::Notice("Quitting: %s", message);
        }
        Shutdown(false, message);
        OSExit(0);
    }
};

const QuitCmd quitCmdRegistration;

}  // namespace

void Shutdown(bool error, Str::StringRef message) {
    bool reentered = shutdownOnThisThread;
    if (!reentered && shutdownStarted.exchange(true)) {
        // Another thread is already taking the engine down and ends the
        // process with its own status. The main thread (a "quit" it ran, a
        // drop under common.shutdownOnDrop) must not exit first with
        // another one: it parks, as at its frame gate.
        if (IsMainThread()) {
            ParkMainThread();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(MAIN_THREAD_GRACE_MS));
        return;
    }
    shutdownOnThisThread = true;
    if (!reentered) {
        StopMainThreadFrames(MAIN_THREAD_GRACE_MS);
    }

    fflush(nullptr);

    RemoveSingleInstanceChannel();

    Application::GetApp().Shutdown(error, message);

    if (pedanticShutdown.Get()) {
        FS_CloseAllHandlesOfOwner(0);
        Cvar::Shutdown();
    }

    // The curses screen goes with the console, and with it the fatal error
    // it showed: the error is written again on the terminal it leaves.
    bool cursesWasActive = Console::CursesActive();
    Console::ShutdownTerminal();
    if (error && cursesWasActive && !message.empty()) {
        std::string line = message.str() + "\n";
        ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
        (void)ignored;
    }

    std::error_code err;
    Log::FlushLogFile(err);
    if (err) {
        Log::Warn("Error flushing log file");
    }
}

}  // namespace Sys
