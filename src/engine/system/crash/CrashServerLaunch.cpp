#include "system/crash/CrashServerLaunch.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <utility>

namespace Crash {

std::optional<ReportChannel> CreateReportChannel() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) != 0) {
        return std::nullopt;
    }
    ReportChannel channel{Sys::UniqueFd(fds[0]), Sys::UniqueFd(fds[1])};
    const int server = channel.serverEnd.Get();
    const int one = 1;
    int flags;
    if (setsockopt(server, SOL_SOCKET, SO_PASSCRED, &one, sizeof(one)) != 0 ||
        (flags = fcntl(server, F_GETFL)) < 0 || fcntl(server, F_SETFL, flags | O_NONBLOCK) != 0 ||
        fcntl(server, F_SETFD, FD_CLOEXEC) != 0) {
        return std::nullopt;
    }
    // The crash server inherits the server end through exec; nothing the
    // engine starts later may inherit the client end.
    if (fcntl(server, F_SETFD, 0) != 0 || fcntl(channel.clientEnd.Get(), F_SETFD, FD_CLOEXEC) != 0) {
        return std::nullopt;
    }
    return channel;
}

CrashServerCommand MakeCrashServerCommand(const ReportChannel& channel, std::string program,
                                          std::string folder) {
    return CrashServerCommand{std::move(program), std::to_string(channel.serverEnd.Get()), std::move(folder)};
}

int ForkCrashServer(ReportChannel& channel, const CrashServerCommand& command, void (*restoreTerminal)()) {
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) {
        return errno;
    }
    if (child > 0) {
        std::string childText = std::to_string(child);
        char* argv[] = {const_cast<char*>(command.program.c_str()),
                        const_cast<char*>(command.serverEnd.c_str()),
                        const_cast<char*>(command.folder.c_str()), childText.data(), nullptr};
        execv(argv[0], argv);
        kill(child, SIGKILL);
        // Once the engine is gone nothing else draws on the terminal: raw
        // modes or a curses screen left behind would break the user's shell,
        // and under curses standard error points nowhere.
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        if (restoreTerminal != nullptr) {
            restoreTerminal();
        }
        static const char message[] = "Failed to exec crash_server\n";
        ssize_t ignored = write(STDERR_FILENO, message, sizeof(message) - 1);
        (void)ignored;
        _exit(1);
    }
    channel.serverEnd.Reset();
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) {
        // The parent was gone before the line above took effect.
        raise(SIGKILL);
    }
    return 0;
}

}  // namespace Crash
