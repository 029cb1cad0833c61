#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "CrashRequest.h"

namespace CrashServer {

struct DumpResult {
    bool written = false;
    std::string name;   // file name inside the dump folder, when written
    std::string error;  // why not, otherwise
};

// Writes the dump of one crash into the folder open as `folderFd`: a text
// file ("crash-korvan-<ms since epoch>-<pid>.dmp", mode 0600) with the
// signal, its code and fault address, the registers and symbolised backtrace
// of every thread (the crashing one from the signal's context), and the
// loaded modules with their build ids. The engine's threads are stopped
// under ptrace while it is gathered. The file appears under its final name
// only once complete.
//
// `engineStatus` receives the engine's wait status if it ended meanwhile.
DumpResult WriteCrashDump(int folderFd, pid_t pid, const CrashRequest& request,
                          std::optional<int>& engineStatus);

// The parts of the text that do not need the process, for tests.
std::string SignalName(int signal);
std::string SignalCodeName(int signal, int code);

}  // namespace CrashServer
