#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CrashRequest.h"

namespace CrashServer {

struct Frame {
    uint64_t pc = 0;
    std::string function;  // demangled; empty when unknown
    uint64_t offset = 0;   // of pc from the function's start
    std::string module;    // file of the module holding pc
    std::string source;    // "file:line" when debug information has it
};

struct LoadedModule {
    uint64_t low = 0, high = 0;
    std::string path;
    std::string buildId;  // hexadecimal
};

// Unwinds and symbolises the threads of a stopped process with libdw: the
// modules come from /proc/<pid>/maps, the stack memory from /proc/<pid>/mem,
// and each thread starts from the registers given for it (for the crashing
// thread, those of the signal's context rather than of the handler).
class Unwinder {
public:
    struct State;

    static std::unique_ptr<Unwinder> Open(pid_t pid, std::map<pid_t, Registers> threads, std::string& error);
    explicit Unwinder(std::unique_ptr<State> state);  // through Open
    ~Unwinder();
    Unwinder(const Unwinder&) = delete;
    Unwinder& operator=(const Unwinder&) = delete;

    std::vector<Frame> Backtrace(pid_t tid, size_t maxFrames);
    std::vector<LoadedModule> Modules();

private:
    std::unique_ptr<State> state_;
};

}  // namespace CrashServer
