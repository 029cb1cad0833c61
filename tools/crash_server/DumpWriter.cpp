/*
 * Gathers the state of a crashed process as text and stores it as a file in an already open
 * folder. WriteCrashDump stops the threads, hands their registers to an Unwinder, and composes the
 * whole text in memory while the threads are still held. Only after they are released does it
 * touch the disk, writing a hidden temporary file that is then renamed to its final name. A
 * missing unwinder or missing registers leave gaps in the text but do not prevent the dump;
 * failures to create, write or name the file are returned in the result.
 */
#include "DumpWriter.h"

#include <fcntl.h>
#include <fmt/chrono.h>
#include <fmt/format.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>

#include "ProcessThreads.h"
#include "common/UniqueFd.h"
#include "Unwinder.h"

namespace CrashServer {
namespace {

constexpr size_t kMaxFrames = 256;
// The plain name is tried first and then the suffixes -1 to -99.
constexpr int kMaxNameAttempts = 100;

std::string FormatRegisters(const Registers& r) {
    return fmt::format(
        "    rax 0x{:016x}  rbx 0x{:016x}  rcx 0x{:016x}  rdx 0x{:016x}\n"
        "    rsi 0x{:016x}  rdi 0x{:016x}  rbp 0x{:016x}  rsp 0x{:016x}\n"
        "    r8  0x{:016x}  r9  0x{:016x}  r10 0x{:016x}  r11 0x{:016x}\n"
        "    r12 0x{:016x}  r13 0x{:016x}  r14 0x{:016x}  r15 0x{:016x}\n"
        "    rip 0x{:016x}  eflags 0x{:08x}\n",
        r.rax, r.rbx, r.rcx, r.rdx, r.rsi, r.rdi, r.rbp, r.rsp, r.r8, r.r9, r.r10, r.r11, r.r12, r.r13, r.r14,
        r.r15, r.rip, r.eflags);
}

std::string FormatBacktrace(Unwinder* unwinder, pid_t tid) {
    if (unwinder == nullptr) {
        return "  Backtrace: not available\n";
    }
    std::string text = "  Backtrace:\n";
    std::vector<Frame> frames = unwinder->Backtrace(tid, kMaxFrames);
    for (size_t i = 0; i < frames.size(); i++) {
        const Frame& f = frames[i];
        text += fmt::format("    #{:<3} 0x{:016x} in {}", i, f.pc, f.function.empty() ? "??" : f.function);
        if (!f.function.empty()) {
            text += fmt::format("+0x{:x}", f.offset);
        }
        if (!f.module.empty()) {
            text += fmt::format(" ({})", f.module);
        }
        if (!f.source.empty()) {
            text += fmt::format(" at {}", f.source);
        }
        text += "\n";
    }
    if (frames.empty()) {
        text += "    (no frames)\n";
    }
    return text;
}

struct CodeName {
    int signal;  // 0: any signal
    int code;
    const char* name;
};

// The same code number recurs under different signals, so an entry is found by signal and code
// together. Codes that do not depend on the signal are stored under signal 0.
constexpr CodeName kCodeNames[] = {
    {SIGSEGV, SEGV_MAPERR, "SEGV_MAPERR"},
    {SIGSEGV, SEGV_ACCERR, "SEGV_ACCERR"},
    {SIGSEGV, 3, "SEGV_BNDERR"},
    {SIGSEGV, 4, "SEGV_PKUERR"},
    {SIGBUS, BUS_ADRALN, "BUS_ADRALN"},
    {SIGBUS, BUS_ADRERR, "BUS_ADRERR"},
    {SIGBUS, BUS_OBJERR, "BUS_OBJERR"},
    {SIGBUS, 4, "BUS_MCEERR_AR"},
    {SIGBUS, 5, "BUS_MCEERR_AO"},
    {SIGFPE, FPE_INTDIV, "FPE_INTDIV"},
    {SIGFPE, FPE_INTOVF, "FPE_INTOVF"},
    {SIGFPE, FPE_FLTDIV, "FPE_FLTDIV"},
    {SIGFPE, FPE_FLTOVF, "FPE_FLTOVF"},
    {SIGFPE, FPE_FLTUND, "FPE_FLTUND"},
    {SIGFPE, FPE_FLTRES, "FPE_FLTRES"},
    {SIGFPE, FPE_FLTINV, "FPE_FLTINV"},
    {SIGFPE, FPE_FLTSUB, "FPE_FLTSUB"},
    {SIGILL, ILL_ILLOPC, "ILL_ILLOPC"},
    {SIGILL, ILL_ILLOPN, "ILL_ILLOPN"},
    {SIGILL, ILL_ILLADR, "ILL_ILLADR"},
    {SIGILL, ILL_ILLTRP, "ILL_ILLTRP"},
    {SIGILL, ILL_PRVOPC, "ILL_PRVOPC"},
    {SIGILL, ILL_PRVREG, "ILL_PRVREG"},
    {SIGILL, ILL_COPROC, "ILL_COPROC"},
    {SIGILL, ILL_BADSTK, "ILL_BADSTK"},
    {SIGTRAP, TRAP_BRKPT, "TRAP_BRKPT"},
    {SIGTRAP, TRAP_TRACE, "TRAP_TRACE"},
    {0, SI_USER, "SI_USER"},
    {0, SI_KERNEL, "SI_KERNEL"},
    {0, SI_QUEUE, "SI_QUEUE"},
    {0, SI_TIMER, "SI_TIMER"},
    {0, SI_MESGQ, "SI_MESGQ"},
    {0, SI_ASYNCIO, "SI_ASYNCIO"},
    {0, SI_SIGIO, "SI_SIGIO"},
    {0, SI_TKILL, "SI_TKILL"},
};

// Must run while the threads are stopped, because the unwinder is asked for backtraces here. The
// crashed thread comes first and takes its registers from the request, as its ptrace registers
// would describe the moment it was stopped and not the fault. It is printed even when it is absent
// from the stopped threads.
std::string ComposeDump(pid_t pid, const CrashRequest& request, const StoppedProcess& process,
                        Unwinder* unwinder, const std::string& notes) {
    const auto now = std::chrono::system_clock::now();
    // Stays empty when the crashed thread could not be listed, and the dump then shows "" as its
    // name.
    std::string crashedName;
    for (const ThreadState& t : process.Threads()) {
        if (t.tid == request.thread) {
            crashedName = t.name;
        }
    }
    std::string text = "Korvan crash dump\nFormat: 1\n";
    text += fmt::format("Engine pid: {}\n", pid);
    text += fmt::format("Crashed thread: {} \"{}\"\n", request.thread, crashedName);
    text += fmt::format("Signal: {} ({})\n", request.signal, SignalName(request.signal));
    text += fmt::format("Signal code: {} ({})\n", request.code, SignalCodeName(request.signal, request.code));
    text += fmt::format("Fault address: 0x{:016x}\n", request.faultAddress);
    text += fmt::format("Time: {:%Y-%m-%d %H:%M:%S} UTC\n", std::chrono::floor<std::chrono::seconds>(now));
    if (!notes.empty()) {
        text += fmt::format("Notes: {}\n", notes);
    }

    text += fmt::format("\nThread {} \"{}\" (crashed)\n  Registers:\n", request.thread, crashedName);
    text += FormatRegisters(request.registers);
    text += fmt::format("    trapno 0x{:x}  err 0x{:x}  cr2 0x{:016x}\n", request.trapNumber,
                        request.errorCode, request.cr2);
    text += FormatBacktrace(unwinder, request.thread);
    for (const ThreadState& t : process.Threads()) {
        if (t.tid == request.thread) {
            continue;
        }
        text += fmt::format("\nThread {} \"{}\"\n", t.tid, t.name);
        // Without registers there is no starting point for a backtrace, so that is left out as
        // well.
        if (!t.haveRegisters) {
            text += "  Registers: not available\n";
            continue;
        }
        text += "  Registers:\n" + FormatRegisters(t.registers);
        text += FormatBacktrace(unwinder, t.tid);
    }

    text += "\nModules:\n";
    if (unwinder != nullptr) {
        for (const LoadedModule& m : unwinder->Modules()) {
            text += fmt::format("  0x{:016x}-0x{:016x} {}", m.low, m.high, m.path);
            if (!m.buildId.empty()) {
                text += " build-id " + m.buildId;
            }
            text += "\n";
        }
    }
    return text;
}

// write may take only part of the text, so the loop resumes after the bytes already accepted: if
// the first call takes 4096 of 10000, the next starts at 4096. An interrupted call is repeated;
// any other failure or a zero return gives up.
bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// sigabbrev_np leaves out the prefix and returns null for numbers it has no name for: SIGSEGV
// comes back as "SEGV" and becomes "SIGSEGV", while a real-time signal such as 40 becomes "signal
// 40".
std::string SignalName(int signal) {
    const char* abbrev = sigabbrev_np(signal);
    return abbrev ? fmt::format("SIG{}", abbrev) : fmt::format("signal {}", signal);
}

std::string SignalCodeName(int signal, int code) {
    // Positive codes other than SI_KERNEL mean something per signal; the
    // rest say who sent the signal.
    const bool perSignal = code > 0 && code != SI_KERNEL;
    // Code 1 with SIGBUS is looked up under SIGBUS and gives BUS_ADRALN; code -6 with SIGABRT is
    // looked up under 0 and gives SI_TKILL. A code without an entry ends as "unknown".
    for (const CodeName& entry : kCodeNames) {
        if (entry.code == code && entry.signal == (perSignal ? signal : 0)) {
            return entry.name;
        }
    }
    return "unknown";
}

DumpResult WriteCrashDump(int folderFd, pid_t pid, const CrashRequest& request,
                          std::optional<int>& engineStatus) {
    DumpResult result;
    std::string notes;
    std::string text;
    {
        // Declared before the unwinder so that it is destroyed after it: the threads stay stopped
        // for as long as the unwinder exists.
        StoppedProcess process = StoppedProcess::Stop(pid, engineStatus, notes);
        std::map<pid_t, Registers> registers;
        for (const ThreadState& t : process.Threads()) {
            if (t.haveRegisters) {
                registers[t.tid] = t.registers;
            }
        }
        // Comes after the loop so that the context from the signal replaces what ptrace reported
        // for this thread, or adds the thread if it was not stopped. The backtrace then starts at
        // the fault.
        registers[request.thread] = request.registers;
        std::string unwindError;
        std::unique_ptr<Unwinder> unwinder = Unwinder::Open(pid, std::move(registers), unwindError);
        // Not fatal: the reason goes into the notes, which must be complete before the text is
        // composed.
        if (!unwinder) {
            notes += unwindError;
        }
        text = ComposeDump(pid, request, process, unwinder.get(), notes);
        // The threads run on once `process` goes; the dump is in memory.
    }

    // Taken after the threads are released, so the stamp in the file name can be later than the
    // "Time:" line inside.
    const long long ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
    const std::string base = fmt::format("crash-korvan-{}-{}", ms, pid);
    const std::string temporary = "." + base + ".dmp.tmp";
    // O_EXCL refuses an existing file and O_NOFOLLOW a symbolic link, so the text goes only into a
    // file created here.
    Tools::UniqueFd file(
        openat(folderFd, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!file) {
        result.error = fmt::format("cannot create {}: {}", temporary, strerror(errno));
        return result;
    }
    // close can report a write error that write itself did not, so its result counts too. Release
    // gives up ownership first, which keeps the descriptor from being closed twice.
    if (!WriteAll(file.Get(), text) || close(file.Release()) != 0) {
        // The message is built before unlinkat, which could overwrite errno.
        result.error = fmt::format("cannot write {}: {}", temporary, strerror(errno));
        unlinkat(folderFd, temporary.c_str(), 0);
        return result;
    }
    for (int attempt = 0; attempt < kMaxNameAttempts; attempt++) {
        std::string name = attempt == 0 ? base + ".dmp" : fmt::format("{}-{}.dmp", base, attempt);
        // RENAME_NOREPLACE makes the kernel fail with EEXIST instead of overwriting an older dump,
        // with no gap between check and rename. Only that error is worth another name; any other
        // would just repeat.
        if (renameat2(folderFd, temporary.c_str(), folderFd, name.c_str(), RENAME_NOREPLACE) == 0) {
            result.written = true;
            result.name = name;
            return result;
        }
        if (errno != EEXIST) {
            break;
        }
    }
    result.error = fmt::format("cannot name the dump: {}", strerror(errno));
    unlinkat(folderFd, temporary.c_str(), 0);
    return result;
}

}  // namespace CrashServer
