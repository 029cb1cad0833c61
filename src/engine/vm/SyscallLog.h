#pragma once

// The optional trace of a module's messages: one line per start and end of
// every message in either direction, "<direction> <start|end> <major>
// <minor> <monotonic nanoseconds>\n", written with one write each. Replies
// and the exit message are not traced. Main thread only.

#include "filesystem/filesystem.h"

#include <cstdint>
#include <string>

namespace VM {

enum class Direction { ENGINE_TO_VM, VM_TO_ENGINE };
enum class Phase { START, END };

class SyscallLog {
public:
    // Creates or truncates "<name>.syscallLog" in the home path; a failure
    // only warns, and nothing is traced then.
    void Open(const std::string& moduleName);
    void Close();
    bool IsOpen() const { return static_cast<bool>(file_); }

    // Nothing when closed; a write error only warns.
    void Log(Direction direction, Phase phase, uint32_t id);

private:
    FS::File file_;
};

}  // namespace VM
