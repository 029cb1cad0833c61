#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <new>
#include <typeinfo>

#include "core/Log.h"
#include "core/Sys.h"

namespace Sys {

Cvar::Cvar<bool> shutdownOnDrop("common.shutdownOnDrop", "shut down engine on game drop", Cvar::TEMPORARY,
                                false);
Cvar::Cvar<bool> pedanticShutdown("common.pedanticShutdown", "run useless shutdown procedures before exit", 0,
                                  false);

namespace {

// Recorded by a file-scope initialiser, so it names the thread that runs
// main.
const pthread_t mainThread = pthread_self();

// Drop escalation state; touched only on the main thread.
int64_t lastDropTime = 0;
int quickDropCount = 0;

std::atomic<bool> inError{false};
std::atomic<bool> exiting{false};
std::atomic<ShutdownHandler> shutdownHandler{nullptr};
std::atomic<DropHandler> dropHandler{nullptr};

[[noreturn]] void OutOfMemory() {
    Error("Out of memory");
}

struct InstallNewHandler {
    InstallNewHandler() { std::set_new_handler(OutOfMemory); }
} installNewHandler;

int64_t SteadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

DropClock dropClock = SteadyNanoseconds;

// The run-time type name with one leading '*' removed (the compiler marks
// names of types with internal linkage that way).
const char* ExceptionTypeName(const std::exception& err) {
    const char* name = typeid(err).name();
    return name[0] == '*' ? name + 1 : name;
}

[[noreturn]] void UnhandledException(const std::exception& err) {
    Error("Unhandled exception (%s): %s", ExceptionTypeName(err), err.what());
}

}  // namespace

void Drop(Str::StringRef message) {
    if (!pthread_equal(pthread_self(), mainThread)) {
        Error(message);
    }
    int64_t now = dropClock();
    if (now - lastDropTime > 99'999'999) {
        quickDropCount = 0;
    } else if (++quickDropCount > 3) {
        Error(message);
    }
    lastDropTime = now;
    throw DropErr(true, message.str());
}

void SetDropClock(DropClock clock) {
    dropClock = clock ? clock : SteadyNanoseconds;
}

void Error(Str::StringRef message) {
    if (inError.exchange(true)) {
        // A fatal error while another one is handled: nothing can be trusted.
        _exit(-1);
    }
    // The text may live in something that the shutdown tears down.
    std::string text = message.str();
    // Never taken for log spam: the last words must be seen even when the
    // same text was just repeated as warnings.
    Log::DefaultLogger().WithoutSuppression().Warn(text);
    if (ShutdownHandler handler = shutdownHandler.load()) {
        handler(true, text);
    }
    OSExit(1);
}

void OSExit(int status) {
    exiting.store(true);
    if (pedanticShutdown.Get()) {
        exit(status);
    }
    _exit(status);
}

bool IsProcessExiting() {
    return exiting.load(std::memory_order_relaxed);
}

void SetShutdownHandler(ShutdownHandler handler) {
    shutdownHandler.store(handler);
}

void SetDropHandler(DropHandler handler) {
    dropHandler.store(handler);
}

void RunGuardedInitialization(const std::function<void()>& initialize) {
    try {
        initialize();
    } catch (const DropErr& err) {
        Error("Error during initialization: %s", err.what());
    } catch (const std::exception& err) {
        UnhandledException(err);
    } catch (...) {
        Error("Unhandled exception of unknown type");
    }
}

namespace {

void HandleDrop(const DropErr& err) {
    if (err.is_error()) {
        Log::Warn(err.message());
    } else {
        Log::Notice(err.message());
    }
    if (DropHandler handler = dropHandler.load()) {
        handler(err.is_error(), err.message());
    }
    if (shutdownOnDrop.Get()) {
        if (ShutdownHandler handler = shutdownHandler.load()) {
            handler(false, "Quitting: shut down engine on game drop");
        }
        OSExit(err.is_error() ? 1 : 0);
    }
}

}  // namespace

void RunGuardedFrame(const std::function<void()>& frame) {
    try {
        try {
            frame();
        } catch (const DropErr& err) {
            try {
                HandleDrop(err);
            } catch (const DropErr& nested) {
                Error("Error during error handling: %s", nested.what());
            }
        }
    } catch (const std::exception& err) {
        UnhandledException(err);
    } catch (...) {
        Error("Unhandled exception of unknown type");
    }
}

}  // namespace Sys
