#pragma once

// Core system services every folder uses: drops and fatal errors, the
// process exit, the clocks and the kernel's random bytes.
//
// A drop (Sys::Drop) throws Sys::DropErr to the frame loop, which recovers;
// raised off the main thread, or as the fifth of a run of drops each less
// than 100 ms after the one before, it becomes a fatal error. A fatal error
// (Sys::Error, any thread) logs, runs the application's shutdown with the
// error flag and exits with status 1; a second one exits at once with 255.
//
// Core never calls up into the application: the application installs its
// shutdown and drop handlers here, and wraps its start-up and each frame in
// RunGuardedInitialization and RunGuardedFrame.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include <fmt/printf.h>

#include "core/Cvar.h"
#include "core/Str.h"

namespace Sys {

// The exception of a drop. Deliberately not a std::exception, so that
// handlers of those never swallow a drop.
class DropErr {
public:
    DropErr(bool error, std::string message) : error_(error), message_(std::move(message)) {}
    // False for a clean, expected abandonment such as "Disconnecting.".
    bool is_error() const { return error_; }
    const char* what() const { return message_.c_str(); }
    const std::string& message() const { return message_; }

private:
    bool error_;
    std::string message_;
};

[[noreturn]] void Drop(Str::StringRef message);
template <typename Arg, typename... Args>
[[noreturn]] void Drop(Str::StringRef format, Arg&& arg, Args&&... args) {
    Drop(Str::StringRef(fmt::sprintf(fmt::string_view(format.data(), format.size()), std::forward<Arg>(arg),
                                     std::forward<Args>(args)...)));
}

// The clock Drop reads to tell quick drops (under 100 ms apart) from others,
// in nanoseconds; the steady clock unless replaced. Tests and fuzzers, which
// provoke drops in quick succession on purpose, install a clock they
// advance themselves. Main thread only; nullptr restores the steady clock.
using DropClock = int64_t (*)();
void SetDropClock(DropClock clock);

[[noreturn]] void Error(Str::StringRef message);
template <typename Arg, typename... Args>
[[noreturn]] void Error(Str::StringRef format, Arg&& arg, Args&&... args) {
    Error(Str::StringRef(fmt::sprintf(fmt::string_view(format.data(), format.size()), std::forward<Arg>(arg),
                                      std::forward<Args>(args)...)));
}

// Ends the process: with common.pedanticShutdown through exit() (exit
// handlers and static destructors run), otherwise through _exit().
[[noreturn]] void OSExit(int status);
// Set by OSExit just before the process ends; log lines are dropped then.
bool IsProcessExiting();

// The application's shutdown (the system shutdown sequence), run by a fatal
// error before the exit and by a drop under common.shutdownOnDrop.
using ShutdownHandler = void (*)(bool error, Str::StringRef message);
void SetShutdownHandler(ShutdownHandler handler);
// The application's recovery from a drop that escaped a frame.
using DropHandler = void (*)(bool error, Str::StringRef message);
void SetDropHandler(DropHandler handler);

// Runs system initialisation; any exception escaping it is a fatal error.
void RunGuardedInitialization(const std::function<void()>& initialize);
// Runs one frame: a drop is logged and handed to the drop handler (and ends
// the process under common.shutdownOnDrop); other exceptions are fatal.
void RunGuardedFrame(const std::function<void()>& frame);

extern Cvar::Cvar<bool> shutdownOnDrop;    // "common.shutdownOnDrop"
extern Cvar::Cvar<bool> pedanticShutdown;  // "common.pedanticShutdown"

// Milliseconds of the steady clock since the first call (which fixes the
// origin). Any thread.
int Milliseconds();

// Local time fields, in the order and meaning of struct tm (month 0-11,
// years since 1900).
struct RealTime {
    int tm_sec;
    int tm_min;
    int tm_hour;
    int tm_mday;
    int tm_mon;
    int tm_year;
    int tm_wday;
    int tm_yday;
    int tm_isdst;
};
// Wall-clock seconds; fills `localTime` when given.
int64_t GetRealTime(RealTime* localTime = nullptr);

// Fills the buffer from the kernel; failure is fatal. Any thread.
void GenRandomBytes(void* buffer, size_t size);

// Sets a variable of the process environment, as setenv(name, value, 1)
// does, while other threads may be reading the environment: a name lookup
// reads it inside getaddrinfo, and setenv may free the array such a reader
// walks. The arrays and texts made here are kept for the life of the
// process instead. For the few variables the engine sets for libraries it
// loads; any thread.
void SetEnvironmentVariable(const char* name, const char* value);

}  // namespace Sys
