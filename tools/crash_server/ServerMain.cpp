// crash_server <server-end descriptor> <dump folder> <engine pid>
//
// The engine forks at start-up; the parent process execs this program and
// so becomes the engine's parent. It waits on the server end of the report
// channel for crash requests from the engine's exception handler, writes a
// dump for each into the folder, and answers so the engine can go on dying.
// When the engine ends, this process ends the same way: with its exit
// status, or by the same signal.

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "CrashRequest.h"
#include "DumpWriter.h"
#include "RequestChannel.h"
#include "common/UniqueFd.h"

namespace CrashServer {
namespace {

constexpr char kAck = 'K';
constexpr int kForwardedSignals[] = {SIGTERM, SIGINT, SIGQUIT, SIGHUP};

template <typename... Args>
void Say(fmt::format_string<Args...> format, Args&&... args) {
    std::string line = "crash_server: " + fmt::format(format, std::forward<Args>(args)...) + "\n";
    ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
    (void)ignored;
}

bool ParseNumber(std::string_view text, long long low, long long high, long long& out) {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return !text.empty() && ec == std::errc() && end == text.data() + text.size() && out >= low &&
           out <= high;
}

[[noreturn]] void EndLikeEngine(int status) {
    if (WIFEXITED(status)) {
        std::exit(WEXITSTATUS(status));
    }
    if (WIFSIGNALED(status)) {
        const int sig = WTERMSIG(status);
        // The engine's crash is in the dump already; no core of this process.
        struct rlimit noCore {
            0, 0
        };
        setrlimit(RLIMIT_CORE, &noCore);
        signal(sig, SIG_DFL);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, sig);
        sigprocmask(SIG_UNBLOCK, &set, nullptr);
        kill(getpid(), sig);
        _exit(128 + sig);  // a signal whose default is to be ignored
    }
    _exit(1);
}

void CloseInheritedDescriptors(int keep) {
    // The engine's own descriptors (log file, single-instance socket, lock)
    // came along through the exec; this process has no business with them.
    if (keep > 3) {
        close_range(3, static_cast<unsigned>(keep - 1), 0);
    }
    close_range(static_cast<unsigned>(std::max(keep + 1, 3)), UINT_MAX, 0);
}

class Server {
public:
    Server(int channel, std::string folder, pid_t engine)
        : channel_(channel), folderPath_(std::move(folder)), engine_(engine) {}

    bool SetUp() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGCHLD);
        for (int sig : kForwardedSignals) {
            sigaddset(&set, sig);
        }
        // Replaces the mask inherited from the engine's thread, which had the
        // termination signals blocked.
        sigprocmask(SIG_SETMASK, &set, nullptr);
        signal(SIGPIPE, SIG_IGN);
        signals_.Reset(signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
        if (!signals_) {
            Say("cannot watch signals: {}", std::strerror(errno));
            return false;
        }
        int status;
        pid_t got = waitpid(engine_, &status, WNOHANG);
        if (got < 0) {
            Say("process {} is not a child of this process: {}", engine_, std::strerror(errno));
            return false;
        }
        if (got == engine_) {
            EndLikeEngine(status);
        }

        int type = 0;
        socklen_t length = sizeof(type);
        const int one = 1;
        if (getsockopt(channel_.Get(), SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_SEQPACKET ||
            setsockopt(channel_.Get(), SOL_SOCKET, SO_PASSCRED, &one, sizeof(one)) != 0) {
            Say("descriptor {} is not the report channel; crashes will not be recorded", channel_.Get());
            channel_.Reset();
        } else {
            fcntl(channel_.Get(), F_SETFD, FD_CLOEXEC);
            fcntl(channel_.Get(), F_SETFL, fcntl(channel_.Get(), F_GETFL) | O_NONBLOCK);
        }
        folder_.Reset(open(folderPath_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!folder_) {
            Say("cannot open the dump folder {}: {}; crashes will not be recorded", folderPath_,
                std::strerror(errno));
        }
        return true;
    }

    [[noreturn]] void Run() {
        for (;;) {
            pollfd fds[2] = {{signals_.Get(), POLLIN, 0}, {channel_.Get(), POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno != EINTR) {
                    Say("poll: {}", std::strerror(errno));
                }
                continue;
            }
            if (fds[0].revents != 0) {
                HandleSignals();
            }
            if (fds[1].revents != 0) {
                HandleRequests((fds[1].revents & (POLLHUP | POLLERR)) != 0);
            }
            if (engineStatus_) {
                // Whatever the engine sent before it ended is still answered.
                if (channel_) {
                    HandleRequests(false);
                }
                EndLikeEngine(*engineStatus_);
            }
        }
    }

private:
    void HandleSignals() {
        signalfd_siginfo info;
        while (read(signals_.Get(), &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info))) {
            const int sig = static_cast<int>(info.ssi_signo);
            if (sig == SIGCHLD) {
                ReapChildren();
                continue;
            }
            // Someone asked what they see as the engine to stop: pass it on.
            // Signals from the terminal reach the engine's process group
            // directly, so those are not sent twice.
            if (info.ssi_code <= 0 && static_cast<pid_t>(info.ssi_pid) != engine_) {
                kill(engine_, sig);
            }
        }
    }

    void ReapChildren() {
        int status;
        pid_t got;
        while ((got = waitpid(-1, &status, WNOHANG)) > 0) {
            if (got == engine_) {
                engineStatus_ = status;
            }
        }
    }

    void HandleRequests(bool hangUp) {
        for (;;) {
            ReceivedRequest request;
            switch (ReceiveRequest(channel_.Get(), request)) {
                case ReceiveStatus::kRequest:
                    Handle(request);
                    continue;
                case ReceiveStatus::kNothing:
                    if (hangUp) {
                        channel_.Reset();  // nothing more can come
                    }
                    return;
                case ReceiveStatus::kClosed:
                    channel_.Reset();
                    return;
                case ReceiveStatus::kError:
                    Say("cannot read the report channel: {}", std::strerror(errno));
                    channel_.Reset();
                    return;
            }
        }
    }

    // Closing the request's reply descriptor without an answer (when the
    // request goes out of scope) tells the sender at once that no dump
    // was written.
    void Handle(ReceivedRequest& request) {
        if (request.truncated) {
            Say("dropped an oversized crash request");
            return;
        }
        if (!request.haveCredentials || request.credentials.pid != engine_) {
            Say("ignored a crash request from process {}: only the engine ({}) may send them",
                request.haveCredentials ? request.credentials.pid : 0, engine_);
            return;
        }
        if (request.descriptors.size() != 1) {
            Say("dropped a crash request with {} descriptors (expected 1)", request.descriptors.size());
            return;
        }
        auto parsed = ParseCrashRequest(request.bytes);
        if (auto* error = std::get_if<std::string>(&parsed)) {
            Say("dropped a malformed crash request: {}", *error);
            return;
        }
        const CrashRequest& crash = std::get<CrashRequest>(parsed);
        if (access(fmt::format("/proc/{}/task/{}", engine_, crash.thread).c_str(), F_OK) != 0) {
            Say("dropped a crash request for thread {}, which is not one of the engine's", crash.thread);
            return;
        }
        if (!folder_) {
            return;
        }
        DumpResult result = WriteCrashDump(folder_.Get(), engine_, crash, engineStatus_);
        if (result.written) {
            Say("wrote crash dump {}",
                fmt::format("{}{}{}", folderPath_,
                            !folderPath_.empty() && folderPath_.back() == '/' ? "" : "/", result.name));
        } else {
            Say("could not write a crash dump: {}", result.error);
        }
        ssize_t ignored = send(request.descriptors[0].Get(), &kAck, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
        (void)ignored;
    }

    Tools::UniqueFd channel_;
    std::string folderPath_;
    pid_t engine_;
    Tools::UniqueFd signals_;
    Tools::UniqueFd folder_;
    std::optional<int> engineStatus_;
};

}  // namespace
}  // namespace CrashServer

int main(int argc, char** argv) {
    using namespace CrashServer;
    long long fd = -1, pid = 0;
    if (argc != 4 || !ParseNumber(argv[1], 0, INT_MAX, fd) || !ParseNumber(argv[3], 1, INT_MAX, pid)) {
        std::fputs("usage: crash_server <server-end descriptor> <dump folder> <engine pid>\n", stderr);
        return 1;
    }
    CloseInheritedDescriptors(static_cast<int>(fd));
    Server server(static_cast<int>(fd), argv[2], static_cast<pid_t>(pid));
    if (!server.SetUp()) {
        return 1;
    }
    server.Run();
}
