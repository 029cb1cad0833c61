#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "CrashRequest.h"

namespace CrashServer {

struct ThreadState {
    pid_t tid = 0;
    std::string name;  // /proc/<pid>/task/<tid>/comm
    bool haveRegisters = false;
    Registers registers;    // where ptrace stopped it
    int pendingSignal = 0;  // taken from the thread while attaching; handed back on detach
};

// Every thread of the engine stopped under ptrace, so its registers and
// stack hold still while the dump is written. Detaches (and lets the threads
// run on) when destroyed.
class StoppedProcess {
public:
    // `engineStatus` receives the wait status if the engine's main thread
    // ended while it was being attached (the crash server is its parent, so
    // that status must not be lost). `note` tells what could not be
    // attached, if anything.
    static StoppedProcess Stop(pid_t pid, std::optional<int>& engineStatus, std::string& note);

    StoppedProcess(StoppedProcess&& other) noexcept;
    StoppedProcess& operator=(StoppedProcess&&) = delete;
    StoppedProcess(const StoppedProcess&) = delete;
    StoppedProcess& operator=(const StoppedProcess&) = delete;
    ~StoppedProcess();

    const std::vector<ThreadState>& Threads() const { return threads_; }

private:
    StoppedProcess() = default;
    std::vector<ThreadState> threads_;
    std::vector<pid_t> attached_;
};

// The thread ids listed in /proc/<pid>/task, ascending.
std::vector<pid_t> ListThreads(pid_t pid);

}  // namespace CrashServer
