#pragma once

#include <optional>
#include <string>

#include "core/core.h"

namespace Crash {

// The two ends of the report channel (AF_UNIX, SOCK_SEQPACKET). The server
// end has SO_PASSCRED, is non-blocking and is inherited across exec; the
// client end is close-on-exec.
struct ReportChannel {
    Sys::UniqueFd serverEnd;
    Sys::UniqueFd clientEnd;
};

// Creates the channel; on failure returns nothing with errno set.
std::optional<ReportChannel> CreateReportChannel();

// The argument vector the crash server is started with: program, server-end
// descriptor number, dump folder, engine process id.
struct CrashServerCommand {
    std::string program;
    std::string serverEnd;
    std::string folder;
};
CrashServerCommand MakeCrashServerCommand(const ReportChannel& channel, std::string program,
                                          std::string folder);

// Forks. The parent process becomes the crash server: it execs the command
// with the child's process id as last argument and never returns. If the
// exec fails it kills the child and waits until it is gone, calls
// `restoreTerminal` (when given) so that the terminal the engine had taken
// over is usable again and standard error reaches it, writes "Failed to
// exec crash_server\n" to standard error and exits with status 1. In the
// child, which carries on as the engine with only the calling thread, the
// server end is closed (a sandboxed module spawned later must not inherit
// it), the process is tied to the crash server's life (SIGKILL when it dies,
// so that killing what the user sees as the engine's process ends the engine
// too) and 0 is returned. When fork fails, returns its errno and nothing has
// changed.
int ForkCrashServer(ReportChannel& channel, const CrashServerCommand& command,
                    void (*restoreTerminal)() = nullptr);

}  // namespace Crash
