/*
 * Stops the threads of a process under ptrace, records their names and registers, and lets them
 * run again when the StoppedProcess is destroyed. Stop lists the threads repeatedly, since one
 * that is still running can start others, until a listing brings no newly attached thread. The
 * attached_ list ties the parts together: Stop uses it to skip threads already handled, and the
 * destructor detaches what is in it. ptrace accepts requests only from the attaching thread, so
 * the object must be destroyed on the thread that called Stop.
 */
#include "ProcessThreads.h"

#include <dirent.h>
#include <fmt/format.h>
#include <sys/ptrace.h>
#include <sys/user.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <memory>

namespace CrashServer {
namespace {

// Threads started while the others are being stopped show up in a later
// listing; a process that keeps spawning threads faster than this gets a
// partial dump rather than none.
constexpr int kMaxListingRounds = 16;

// Gives an empty name if the thread has gone and its comm file cannot be opened.
std::string ThreadName(pid_t pid, pid_t tid) {
    std::ifstream in(fmt::format("/proc/{}/task/{}/comm", pid, tid));
    std::string name;
    std::getline(in, name);
    return name;
}

Registers FromUserRegs(const user_regs_struct& u) {
    Registers r;
    r.rax = u.rax;
    r.rbx = u.rbx;
    r.rcx = u.rcx;
    r.rdx = u.rdx;
    r.rsi = u.rsi;
    r.rdi = u.rdi;
    r.rbp = u.rbp;
    r.rsp = u.rsp;
    r.r8 = u.r8;
    r.r9 = u.r9;
    r.r10 = u.r10;
    r.r11 = u.r11;
    r.r12 = u.r12;
    r.r13 = u.r13;
    r.r14 = u.r14;
    r.r15 = u.r15;
    r.rip = u.rip;
    r.eflags = u.eflags;
    return r;
}

struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};

}  // namespace

// Returns an empty list if the process has no readable task folder. Stop then ends after one
// round.
std::vector<pid_t> ListThreads(pid_t pid) {
    std::vector<pid_t> tids;
    std::unique_ptr<DIR, DirCloser> dir(opendir(fmt::format("/proc/{}/task", pid).c_str()));
    if (!dir) {
        return tids;
    }
    while (dirent* entry = readdir(dir.get())) {
        std::string_view name = entry->d_name;
        pid_t tid = 0;
        auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), tid);
        // The whole name must be a positive number, which drops "." and "..".
        if (ec == std::errc() && end == name.data() + name.size() && tid > 0) {
            tids.push_back(tid);
        }
    }
    std::sort(tids.begin(), tids.end());
    return tids;
}

StoppedProcess StoppedProcess::Stop(pid_t pid, std::optional<int>& engineStatus, std::string& note) {
    StoppedProcess process;
    for (int round = 0; round < kMaxListingRounds; round++) {
        bool foundNew = false;
        for (pid_t tid : ListThreads(pid)) {
            if (std::find(process.attached_.begin(), process.attached_.end(), tid) !=
                process.attached_.end()) {
                continue;
            }
            if (ptrace(PTRACE_SEIZE, tid, nullptr, nullptr) != 0) {
                // ESRCH means the thread ended after it was listed, which is normal and gets no
                // note.
                if (errno != ESRCH) {
                    note += fmt::format("cannot attach to thread {}: {}; ", tid, std::strerror(errno));
                }
                continue;
            }
            process.attached_.push_back(tid);
            foundNew = true;
            ThreadState thread;
            thread.tid = tid;
            thread.name = ThreadName(pid, tid);
            // PTRACE_SEIZE attaches without stopping, so the stop has to be requested separately
            // and then waited for.
            ptrace(PTRACE_INTERRUPT, tid, nullptr, nullptr);
            int status = 0;
            pid_t got;
            do {
                got = waitpid(tid, &status, __WALL);
            } while (got < 0 && errno == EINTR);
            if (got != tid) {
                note += fmt::format("cannot wait for thread {}: {}; ", tid, std::strerror(errno));
                process.threads_.push_back(thread);
                continue;
            }
            if (!WIFSTOPPED(status)) {
                // It ended on the way; nothing to detach from.
                process.attached_.pop_back();
                // The main thread's id equals the pid, so its status is that of the process. This
                // waitpid has consumed it, so it must be passed on to the caller.
                if (tid == pid) {
                    engineStatus = status;
                }
                continue;
            }
            // The stop asked for above carries PTRACE_EVENT_STOP in the bits from 16 up. A plain
            // signal stop has 0 there: status 0x0b7f gives WSTOPSIG 11, SIGSEGV.
            if ((status >> 16) != PTRACE_EVENT_STOP) {
                // A signal arrived first; it is delivered again on detach.
                thread.pendingSignal = WSTOPSIG(status);
            }
            user_regs_struct regs;
            if (ptrace(PTRACE_GETREGS, tid, nullptr, &regs) == 0) {
                thread.registers = FromUserRegs(regs);
                thread.haveRegisters = true;
            }
            process.threads_.push_back(thread);
        }
        if (!foundNew) {
            break;
        }
    }
    return process;
}

StoppedProcess::StoppedProcess(StoppedProcess&& other) noexcept
    : threads_(std::move(other.threads_)), attached_(std::move(other.attached_)) {
    // The moved-from object is destroyed too and must find nothing to detach, or the threads would
    // resume under the new owner.
    other.attached_.clear();
}

StoppedProcess::~StoppedProcess() {
    for (pid_t tid : attached_) {
        int signal = 0;
        for (const ThreadState& thread : threads_) {
            if (thread.tid == tid) {
                signal = thread.pendingSignal;
            }
        }
        // The last argument is the signal to deliver as the thread resumes; 0 delivers none.
        // Without it, a signal intercepted during the stop would be lost.
        ptrace(PTRACE_DETACH, tid, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(signal)));
    }
}

}  // namespace CrashServer
