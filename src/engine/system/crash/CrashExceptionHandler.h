#pragma once

#include <memory>

#include "core/core.h"

namespace Crash {

// The engine side of out-of-process crash dumps. While one exists, a crash
// signal (SIGILL, SIGFPE, SIGSEGV, SIGABRT, SIGBUS, SIGTRAP) on any thread
// is first handed to the crash server over the report channel: the handler
// sends the signal, the fault address and the registers, and waits (at most
// kAckTimeoutMs) for the server to say the dump is written. Then it puts back
// the handlers that were installed before it and raises the signal again on
// the same thread, so the engine's own crash path (or the default action)
// runs as if the handler had never been there.
//
// The handler is async-signal-safe: no allocation, no locks, only system
// calls. It runs on an alternate signal stack (installed for the thread that
// creates the handler, when that thread has none), so a stack overflow is
// reported too.
//
// At most one exists at a time; the process keeps it in one process-wide
// pointer. Destroying it restores the previous handlers.
class ExceptionHandler {
public:
    static constexpr int kAckTimeoutMs = 10000;

    // Takes the client end of the report channel. Returns null (and installs
    // nothing) when another handler exists or the signal set-up fails.
    static std::unique_ptr<ExceptionHandler> Install(Sys::UniqueFd clientEnd);

private:
    struct PrivateTag {
        explicit PrivateTag() = default;
    };

public:
    // Only Install constructs one.
    explicit ExceptionHandler(PrivateTag) {}
    ExceptionHandler(const ExceptionHandler&) = delete;
    ExceptionHandler& operator=(const ExceptionHandler&) = delete;
    ~ExceptionHandler();

private:
    Sys::UniqueFd channel_;
    void* altStack_ = nullptr;  // mapped by us, with a guard page below
    size_t altStackSize_ = 0;
};

}  // namespace Crash
