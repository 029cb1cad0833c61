// A small stand-in for the engine's crash-dump start-up: it forks off the
// crash server exactly as the engine does (the parent becomes the server),
// installs the exception handler in the child and then crashes the way it
// is told to.
//
//   crash_victim <crash_server> <dump folder> <mode> [--chain]
//
// With --chain a handler standing for the engine's own crash-signal handler
// is installed first (one-shot, not deferred, like the engine's); it writes
// "victim: previous handler got signal N" and exits with status 40 + N.

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// The system folder's private headers: this program tests them from outside
// the engine.
#include "CrashExceptionHandler.h"
#include "CrashRequestFormat.h"
#include "CrashServerLaunch.h"

namespace {

void PreviousHandler(int sig) {
    char text[64];
    int length = std::snprintf(text, sizeof(text), "victim: previous handler got signal %d\n", sig);
    ssize_t ignored = write(STDERR_FILENO, text, static_cast<size_t>(length));
    (void)ignored;
    _exit(40 + sig);
}

void InstallPreviousHandler() {
    for (int sig : {SIGILL, SIGFPE, SIGSEGV, SIGABRT, SIGBUS, SIGTRAP}) {
        struct sigaction action {};
        action.sa_handler = PreviousHandler;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND | SA_NODEFER;
        sigaction(sig, &action, nullptr);
    }
}

// Sends `bytes` with `fds` on the client end; returns what came back on the
// reply descriptor: 'K' for a written dump, 0 when it was closed unanswered,
// -1 when there was no reply descriptor or nothing arrived.
int SendRaw(int channel, const std::vector<uint8_t>& bytes, int descriptorCount) {
    int reply[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, reply) != 0) {
        return -2;
    }
    std::vector<int> fds(static_cast<size_t>(descriptorCount), reply[1]);
    iovec iov{const_cast<uint8_t*>(bytes.data()), bytes.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 4)];
    if (!fds.empty()) {
        msg.msg_control = control;
        msg.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
        cmsghdr* cm = CMSG_FIRSTHDR(&msg);
        cm->cmsg_level = SOL_SOCKET;
        cm->cmsg_type = SCM_RIGHTS;
        cm->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
        std::memcpy(CMSG_DATA(cm), fds.data(), sizeof(int) * fds.size());
    }
    ssize_t sent = sendmsg(channel, &msg, MSG_NOSIGNAL);
    close(reply[1]);
    int result = -1;
    if (sent == static_cast<ssize_t>(bytes.size()) && descriptorCount > 0) {
        char byte = 0;
        ssize_t got = recv(reply[0], &byte, 1, 0);
        result = got == 1 ? byte : got == 0 ? 0 : -1;
    }
    close(reply[0]);
    return result;
}

std::vector<uint8_t> ValidLooking() {
    using namespace Crash::RequestFormat;
    std::vector<uint8_t> bytes(kSize, 0);
    auto put32 = [&](size_t offset, uint32_t value) { std::memcpy(bytes.data() + offset, &value, 4); };
    put32(kMagicOffset, kMagic);
    put32(kVersionOffset, kVersion);
    put32(kSignalOffset, SIGSEGV);
    put32(kThreadOffset, static_cast<uint32_t>(getpid()));
    put32(kRegisterCountOffset, kRegisterCount);
    return bytes;
}

// Requests the server must refuse without writing a dump; each must be
// answered by closing the reply descriptor.
int SendGarbage(int channel) {
    struct Case {
        std::vector<uint8_t> bytes;
        int descriptors;
    };
    std::vector<Case> cases;
    cases.push_back({std::vector<uint8_t>(16, 0xAB), 1});
    std::vector<uint8_t> badMagic = ValidLooking();
    badMagic[0] ^= 0xFF;
    cases.push_back({badMagic, 1});
    std::vector<uint8_t> badVersion = ValidLooking();
    badVersion[Crash::RequestFormat::kVersionOffset] = 9;
    cases.push_back({badVersion, 1});
    std::vector<uint8_t> badThread = ValidLooking();
    uint32_t notOurs = 1;
    std::memcpy(badThread.data() + Crash::RequestFormat::kThreadOffset, &notOurs, 4);
    cases.push_back({badThread, 1});
    std::vector<uint8_t> tooLong = ValidLooking();
    tooLong.resize(4000, 0);
    cases.push_back({tooLong, 1});
    cases.push_back({ValidLooking(), 2});
    cases.push_back({std::vector<uint8_t>(1, 0), 1});
    for (const Case& c : cases) {
        if (SendRaw(channel, c.bytes, c.descriptors) != 0) {
            return 20;
        }
    }
    // No reply descriptor at all: nothing to wait for, and no dump either.
    SendRaw(channel, ValidLooking(), 0);
    return 0;
}

}  // namespace

__attribute__((noinline)) int CrashVictimSegfault() {
    *reinterpret_cast<volatile int*>(0x1234) = 7;
    return 1;
}

__attribute__((noinline)) int CrashVictimAbort() {
    std::abort();
}

__attribute__((noinline)) int CrashVictimBreakpoint() {
    asm volatile("int3");
    return 2;
}

// Recurses until the stack runs out; the bound is never reached.
__attribute__((noinline)) int CrashVictimRecurse(int depth) {
    volatile char pad[512];
    pad[0] = static_cast<char>(depth);
    if (depth > (1 << 30)) {
        return pad[0];
    }
    return CrashVictimRecurse(depth + 1) + pad[0];
}

__attribute__((noinline)) int CrashVictimThreadCrash() {
    *reinterpret_cast<volatile int*>(0x5678) = 7;
    return 3;
}

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: crash_victim <crash_server> <dump folder> <mode> [--chain]\n");
        return 2;
    }
    const std::string mode = argv[3];
    if (argc > 4 && std::string(argv[4]) == "--chain") {
        InstallPreviousHandler();
    }
    // Like the engine, whose termination signals are blocked in the thread
    // that forks (so the crash server starts with them blocked, too).
    sigset_t termination;
    sigemptyset(&termination);
    for (int sig : {SIGTERM, SIGINT, SIGQUIT, SIGPIPE, SIGHUP}) {
        sigaddset(&termination, sig);
    }
    sigprocmask(SIG_BLOCK, &termination, nullptr);
    std::optional<Crash::ReportChannel> channel = Crash::CreateReportChannel();
    if (!channel) {
        std::perror("victim: report channel");
        return 3;
    }
    Crash::CrashServerCommand command = Crash::MakeCrashServerCommand(*channel, argv[1], argv[2]);
    if (int error = Crash::ForkCrashServer(*channel, command); error != 0) {
        std::fprintf(stderr, "victim: fork: %s\n", std::strerror(error));
        return 4;
    }
    // From here on this is the engine's side; the parent is the crash server.
    if (mode == "garbage") {
        return SendGarbage(channel->clientEnd.Get());
    }
    auto handler = Crash::ExceptionHandler::Install(std::move(channel->clientEnd));
    if (!handler) {
        std::fprintf(stderr, "victim: cannot install the exception handler\n");
        return 5;
    }
    if (mode.rfind("exit:", 0) == 0) {
        return std::atoi(mode.c_str() + 5);
    }
    if (mode == "segfault") {
        return CrashVictimSegfault() + 10;
    }
    if (mode == "abort") {
        return CrashVictimAbort() + 10;
    }
    if (mode == "breakpoint") {
        return CrashVictimBreakpoint() + 10;
    }
    if (mode == "stack-overflow") {
        return CrashVictimRecurse(0) + 10;
    }
    if (mode == "thread-segfault") {
        int result = 0;
        std::thread crasher([&] {
            pthread_setname_np(pthread_self(), "crasher");
            result = CrashVictimThreadCrash();
        });
        crasher.join();
        return result + 10;
    }
    if (mode == "wait-for-term") {
        // Stands for the engine's orderly quit on a termination signal.
        signal(SIGTERM, [](int) { _exit(33); });
        sigprocmask(SIG_UNBLOCK, &termination, nullptr);
        ssize_t ignored = write(STDOUT_FILENO, "ready\n", 6);
        (void)ignored;
        for (;;) {
            pause();
        }
    }
    if (mode == "foreign") {
        // A process that inherited the client end is not the engine: its
        // crash must be refused, and refused at once.
        pid_t other = fork();
        if (other == 0) {
            CrashVictimSegfault();
            _exit(0);
        }
        int status = 0;
        waitpid(other, &status, 0);
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV ? 0 : 9;
    }
    std::fprintf(stderr, "victim: unknown mode %s\n", mode.c_str());
    return 2;
}
