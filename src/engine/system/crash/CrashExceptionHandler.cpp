#include "system/crash/CrashExceptionHandler.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <iterator>

#include "system/crash/CrashRequestFormat.h"

namespace Crash {
namespace {

constexpr int kCrashSignals[] = {SIGILL, SIGFPE, SIGSEGV, SIGABRT, SIGBUS, SIGTRAP};
constexpr size_t kSignalCount = std::size(kCrashSignals);
constexpr size_t kAltStackSize = 64 * 1024;
static_assert(NGREG == RequestFormat::kRegisterCount, "the request carries exactly the mcontext registers");

// What the signal handler reads. Written only while no handler of ours is
// installed, so the handler never sees it change.
struct HandlerState {
    std::atomic<int> channel{-1};
    std::atomic<bool> installed{false};
    // 0 while nobody reports, the reporting thread's id during a report, -1
    // once a report is over.
    std::atomic<pid_t> reporter{0};
    struct sigaction previous[kSignalCount];
};
HandlerState state;

int64_t MonotonicMs() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

void Put32(uint8_t* out, size_t offset, uint32_t value) {
    memcpy(out + offset, &value, sizeof(value));
}

void Put64(uint8_t* out, size_t offset, uint64_t value) {
    memcpy(out + offset, &value, sizeof(value));
}

void WaitForAck(int fd) {
    const int64_t deadline = MonotonicMs() + ExceptionHandler::kAckTimeoutMs;
    for (;;) {
        const int64_t left = deadline - MonotonicMs();
        if (left <= 0) {
            return;
        }
        pollfd entry{fd, POLLIN, 0};
        int rc = poll(&entry, 1, static_cast<int>(left));
        if (rc < 0 && errno == EINTR) {
            continue;  // the crash server stopping us to read our threads
        }
        if (rc > 0) {
            char byte;
            ssize_t ignored = recv(fd, &byte, 1, MSG_DONTWAIT);
            (void)ignored;
        }
        return;
    }
}

void ReportCrash(int sig, const siginfo_t* info, const ucontext_t* context, pid_t tid) {
    const int channel = state.channel.load();
    if (channel < 0) {
        return;
    }
    uint8_t request[RequestFormat::kSize] = {};
    Put32(request, RequestFormat::kMagicOffset, RequestFormat::kMagic);
    Put32(request, RequestFormat::kVersionOffset, RequestFormat::kVersion);
    Put32(request, RequestFormat::kSignalOffset, static_cast<uint32_t>(sig));
    Put32(request, RequestFormat::kCodeOffset, static_cast<uint32_t>(info ? info->si_code : 0));
    Put32(request, RequestFormat::kThreadOffset, static_cast<uint32_t>(tid));
    Put32(request, RequestFormat::kErrnoOffset, static_cast<uint32_t>(info ? info->si_errno : 0));
    Put64(request, RequestFormat::kFaultAddressOffset,
          info ? static_cast<uint64_t>(reinterpret_cast<uintptr_t>(info->si_addr)) : 0);
    Put32(request, RequestFormat::kRegisterCountOffset, RequestFormat::kRegisterCount);
    for (size_t i = 0; i < RequestFormat::kRegisterCount; i++) {
        Put64(request, RequestFormat::kRegistersOffset + i * 8,
              context ? static_cast<uint64_t>(context->uc_mcontext.gregs[i]) : 0);
    }

    int ack[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ack) != 0) {
        return;
    }
    iovec iov{request, sizeof(request)};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    memset(control, 0, sizeof(control));
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    cmsghdr* cm = CMSG_FIRSTHDR(&msg);
    cm->cmsg_level = SOL_SOCKET;
    cm->cmsg_type = SCM_RIGHTS;
    cm->cmsg_len = CMSG_LEN(sizeof(int));
    memcpy(CMSG_DATA(cm), &ack[1], sizeof(int));
    ssize_t sent;
    do {
        // Never blocks: a crash server that stopped reading must not hang us.
        sent = sendmsg(channel, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (sent < 0 && errno == EINTR);
    close(ack[1]);
    if (sent == static_cast<ssize_t>(sizeof(request))) {
        WaitForAck(ack[0]);
    }
    close(ack[0]);
}

void RestorePreviousHandlers() {
    for (size_t i = 0; i < kSignalCount; i++) {
        sigaction(kCrashSignals[i], &state.previous[i], nullptr);
    }
}

void WaitForOtherReporter() {
    const int64_t deadline = MonotonicMs() + ExceptionHandler::kAckTimeoutMs + 1000;
    while (state.reporter.load() > 0 && MonotonicMs() < deadline) {
        timespec pause{0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

void OnCrashSignal(int sig, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    const pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
    pid_t expected = 0;
    if (state.reporter.compare_exchange_strong(expected, tid)) {
        ReportCrash(sig, info, static_cast<const ucontext_t*>(context), tid);
        RestorePreviousHandlers();
        state.reporter.store(-1);
    } else {
        // Another thread crashed first. Its report covers every thread, and
        // the crash path that follows it ends the process: let it finish.
        if (expected != tid) {
            WaitForOtherReporter();
        }
        RestorePreviousHandlers();
    }
    // The signal is blocked until this handler returns, so it stays pending
    // and reaches the previous handler (or the default action) right after.
    // This also covers signals that would not come back by themselves: a
    // breakpoint, abort(), a signal sent by kill.
    syscall(SYS_tgkill, getpid(), tid, sig);
    errno = savedErrno;
}

}  // namespace

std::unique_ptr<ExceptionHandler> ExceptionHandler::Install(Sys::UniqueFd clientEnd) {
    if (state.installed.load() || !clientEnd) {
        return nullptr;
    }
    auto handler = std::make_unique<ExceptionHandler>(PrivateTag{});
    handler->channel_ = std::move(clientEnd);

    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        void* region =
            mmap(nullptr, kAltStackSize + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (region != MAP_FAILED) {
            mprotect(region, page, PROT_NONE);
            stack_t ours{};
            ours.ss_sp = static_cast<char*>(region) + page;
            ours.ss_size = kAltStackSize;
            if (sigaltstack(&ours, nullptr) == 0) {
                handler->altStack_ = region;
                handler->altStackSize_ = kAltStackSize + page;
            } else {
                munmap(region, kAltStackSize + page);
            }
        }
    }

    for (size_t i = 0; i < kSignalCount; i++) {
        if (sigaction(kCrashSignals[i], nullptr, &state.previous[i]) != 0) {
            return nullptr;
        }
    }
    state.channel.store(handler->channel_.Get());
    state.reporter.store(0);
    struct sigaction action {};
    action.sa_sigaction = OnCrashSignal;
    sigemptyset(&action.sa_mask);
    for (int sig : kCrashSignals) {
        sigaddset(&action.sa_mask, sig);
    }
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    for (size_t i = 0; i < kSignalCount; i++) {
        if (sigaction(kCrashSignals[i], &action, nullptr) != 0) {
            for (size_t j = 0; j < i; j++) {
                sigaction(kCrashSignals[j], &state.previous[j], nullptr);
            }
            state.channel.store(-1);
            return nullptr;
        }
    }
    state.installed.store(true);
    return handler;
}

ExceptionHandler::~ExceptionHandler() {
    for (size_t i = 0; i < kSignalCount; i++) {
        // Leave alone a handler somebody installed over ours.
        struct sigaction current {};
        if (sigaction(kCrashSignals[i], nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO) &&
            current.sa_sigaction == OnCrashSignal) {
            sigaction(kCrashSignals[i], &state.previous[i], nullptr);
        }
    }
    state.channel.store(-1);
    state.installed.store(false);
    if (altStack_ != nullptr) {
        stack_t current{};
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        // Only the thread that installed the stack can take it down; on any
        // other thread the mapping is left to the process's end.
        if (sigaltstack(nullptr, &current) == 0 && current.ss_sp == static_cast<char*>(altStack_) + page) {
            stack_t off{};
            off.ss_flags = SS_DISABLE;
            if (sigaltstack(&off, nullptr) == 0) {
                munmap(altStack_, altStackSize_);
            }
        }
    }
}

}  // namespace Crash
