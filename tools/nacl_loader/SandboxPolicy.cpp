#include "SandboxPolicy.h"

#include <asm/prctl.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sched.h>
#include <seccomp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <memory>

namespace NaClLoader {
namespace {

struct FilterDeleter {
    void operator()(void* ctx) const { seccomp_release(ctx); }
};
using Filter = std::unique_ptr<void, FilterDeleter>;

// System calls on descriptors the module already holds, memory, time,
// threads and exit. Creating descriptors is limited to memfd_create, whose
// anonymous memory is how a module shares a region with the engine.
constexpr int kAllowed[] = {
    SCMP_SYS(read),
    SCMP_SYS(write),
    SCMP_SYS(readv),
    SCMP_SYS(writev),
    SCMP_SYS(pread64),
    SCMP_SYS(close),
    SCMP_SYS(fstat),
    SCMP_SYS(sendmsg),
    SCMP_SYS(recvmsg),
    SCMP_SYS(recvfrom),
    SCMP_SYS(poll),
    SCMP_SYS(ppoll),
    SCMP_SYS(mmap),
    SCMP_SYS(munmap),
    SCMP_SYS(mprotect),
    SCMP_SYS(mremap),
    SCMP_SYS(madvise),
    SCMP_SYS(brk),
    SCMP_SYS(memfd_create),
    SCMP_SYS(futex),
    SCMP_SYS(set_robust_list),
    SCMP_SYS(rseq),
    SCMP_SYS(set_tid_address),
    SCMP_SYS(exit),
    SCMP_SYS(exit_group),
    SCMP_SYS(rt_sigaction),
    SCMP_SYS(rt_sigprocmask),
    SCMP_SYS(rt_sigreturn),
    SCMP_SYS(sigaltstack),
    SCMP_SYS(restart_syscall),
    SCMP_SYS(getpid),
    SCMP_SYS(gettid),
    SCMP_SYS(clock_gettime),
    SCMP_SYS(clock_getres),
    SCMP_SYS(gettimeofday),
    SCMP_SYS(time),
    SCMP_SYS(clock_nanosleep),
    SCMP_SYS(nanosleep),
    SCMP_SYS(sched_yield),
    SCMP_SYS(getrandom),
    SCMP_SYS(sched_getaffinity),
};

// Probes the C library makes by itself; they fail instead of killing.
struct Refusal {
    int syscall;
    int error;
};
constexpr Refusal kRefused[] = {
    {SCMP_SYS(clone3), ENOSYS},      // thread creation falls back to clone, whose flags can be checked
    {SCMP_SYS(newfstatat), ENOSYS},  // may name a path; stdio copes without it
    {SCMP_SYS(statx), ENOSYS},      {SCMP_SYS(readlink), EACCES},  // start-up asks for /proc/self/exe
    {SCMP_SYS(readlinkat), EACCES}, {SCMP_SYS(ioctl), ENOTTY},     // isatty() on a stream
};

// A full comparison: the SCMP_Ax macros leave the second datum unset.
scmp_arg_cmp Arg(unsigned index, scmp_compare op, scmp_datum_t a, scmp_datum_t b = 0) {
    return scmp_arg_cmp{index, op, a, b};
}

}  // namespace

std::string ConfineModule() {
    Filter filter(seccomp_init(SCMP_ACT_KILL_PROCESS));
    if (!filter) {
        return "cannot create the seccomp filter";
    }
    void* ctx = filter.get();
    int rc = seccomp_attr_set(ctx, SCMP_FLTATR_ACT_BADARCH, SCMP_ACT_KILL_PROCESS);
    if (rc == 0) {
        rc = seccomp_attr_set(ctx, SCMP_FLTATR_CTL_NNP, 1);
    }
    for (int nr : kAllowed) {
        if (rc == 0) {
            rc = seccomp_rule_add(ctx, SCMP_ACT_ALLOW, nr, 0);
        }
    }
    for (const Refusal& r : kRefused) {
        if (rc == 0) {
            rc = seccomp_rule_add(ctx, SCMP_ACT_ERRNO(r.error), r.syscall, 0);
        }
    }
    const scmp_datum_t self = static_cast<scmp_datum_t>(getpid());
    // New threads only, with exactly the flags of the C library's thread
    // creation: no new process, namespace, parent or tracing.
    const scmp_datum_t threadFlags = CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD |
                                     CLONE_SYSVSEM | CLONE_SETTLS | CLONE_PARENT_SETTID |
                                     CLONE_CHILD_CLEARTID;
    if (rc == 0) {
        rc = seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(clone), 1,
                              Arg(0, SCMP_CMP_MASKED_EQ, 0xffffffffu, threadFlags));
    }
    // Positioned writes, seeking and resizing only on descriptors of its
    // own: the standard streams may be a log that is not the module's to
    // rewrite.
    for (int nr : {SCMP_SYS(pwrite64), SCMP_SYS(lseek), SCMP_SYS(ftruncate)}) {
        if (rc == 0) {
            rc = seccomp_rule_add(ctx, SCMP_ACT_ALLOW, nr, 1, Arg(0, SCMP_CMP_GE, 3));
        }
    }
    // Signals to its own threads only (abort, pthread_kill).
    if (rc == 0) {
        rc = seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(tgkill), 1, Arg(0, SCMP_CMP_EQ, self));
    }
    for (scmp_datum_t code : {scmp_datum_t{ARCH_SET_FS}, scmp_datum_t{ARCH_GET_FS}}) {
        if (rc == 0) {
            rc = seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(arch_prctl), 1, Arg(0, SCMP_CMP_EQ, code));
        }
    }
    // Reading its own limits, never setting them.
    if (rc == 0) {
        rc = seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(prlimit64), 2, Arg(0, SCMP_CMP_EQ, 0),
                              Arg(2, SCMP_CMP_EQ, 0));
    }
    // Seals: regions shared with the engine are sealed against shrinking.
    for (scmp_datum_t cmd : {scmp_datum_t{F_GETFD}, scmp_datum_t{F_SETFD}, scmp_datum_t{F_GETFL},
                             scmp_datum_t{F_SETFL}, scmp_datum_t{F_ADD_SEALS}, scmp_datum_t{F_GET_SEALS}}) {
        if (rc == 0) {
            rc = seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(fcntl), 1, Arg(1, SCMP_CMP_EQ, cmd));
        }
    }
    // send() on the connected socket; an address would reach other sockets.
    if (rc == 0) {
        rc = seccomp_rule_add(ctx, SCMP_ACT_ALLOW, SCMP_SYS(sendto), 1, Arg(4, SCMP_CMP_EQ, 0));
    }
    if (rc != 0) {
        return fmt::format("cannot build the seccomp filter: {}", std::strerror(-rc));
    }
    rc = seccomp_load(ctx);
    if (rc != 0) {
        return fmt::format("cannot install the seccomp filter: {}", std::strerror(-rc));
    }
    return {};
}

}  // namespace NaClLoader
