// A module that tries one thing the sandbox forbids (or refuses), named by
// the test over descriptor 100. Before trying it answers "trying <name>";
// if the attempt returns, it answers "survived <name> errno=<n>" and exits
// with status 3.

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// The module finds its channel by this number alone; it ignores its arguments.
constexpr int kChannel = 100;

void Answer(const std::string& text) {
    // send() passes a null address, the one form of sendto the filter lets through.
    send(kChannel, text.data(), text.size(), MSG_NOSIGNAL);
}

// Makes the attempt called `name` and leaves the outcome in errno. For most names the filter kills
// the process inside the call, so nothing after it runs.
long Try(const std::string& name) {
    if (name == "open") {
        // Made as a raw call because the C library's open() goes through openat, which is the next
        // case.
        return syscall(SYS_open, "/etc/hostname", O_RDONLY);
    }
    if (name == "openat") {
        return open("/etc/hostname", O_RDONLY);
    }
    if (name == "socket") {
        return socket(AF_UNIX, SOCK_STREAM, 0);
    }
    if (name == "socketpair") {
        int fds[2];
        return socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds);
    }
    if (name == "fork") {
        return fork();
    }
    if (name == "clone-process") {
        // SIGCHLD without thread flags asks for a new process, so it fails the filter's exact
        // comparison.
        return syscall(SYS_clone, SIGCHLD, nullptr, nullptr, nullptr, 0);
    }
    if (name == "execve") {
        char* const args[] = {const_cast<char*>("/bin/true"), nullptr};
        return execve("/bin/true", args, args + 1);
    }
    if (name == "kill-other") {
        // Signal 0 delivers nothing, so process 1 is not disturbed even where the call gets
        // through.
        return kill(1, 0);
    }
    if (name == "ptrace") {
        return ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    }
    if (name == "setrlimit") {
        struct rlimit limit {
            1, 1
        };
        return setrlimit(RLIMIT_NOFILE, &limit);
    }
    if (name == "sendto-address") {
        sockaddr_un to{};
        to.sun_family = AF_UNIX;
        std::strcpy(to.sun_path, "/tmp/elsewhere");
        // The address is the fifth argument, which the filter requires to be null.
        return sendto(kChannel, "x", 1, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    }
    if (name == "clone3") {
        return syscall(SYS_clone3, nullptr, 0);
    }
    if (name == "stat") {
        struct stat st;
        // The expected error is the filter's ENOSYS; a file that is merely missing would give
        // ENOENT.
        return stat("/etc/hostname", &st);
    }
    if (name == "pwrite-stderr") {
        // Descriptor 2 is just below the filter's limit of 3 for positioned writes, seeking and
        // resizing.
        return pwrite(2, "x", 1, 0);
    }
    if (name == "lseek-stderr") {
        return lseek(2, 0, SEEK_SET);
    }
    if (name == "ftruncate-stderr") {
        return ftruncate(2, 0);
    }
    // Each with the C library's thread flags plus one that must not pass.
    constexpr long threadFlags = CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD |
                                 CLONE_SYSVSEM | CLONE_SETTLS | CLONE_PARENT_SETTID | CLONE_CHILD_CLEARTID;
    if (name == "clone-newuser") {
        // The filter compares all 32 low flag bits, so one extra flag on an otherwise permitted
        // set is enough to be killed.
        return syscall(SYS_clone, threadFlags | CLONE_NEWUSER, nullptr, nullptr, nullptr, 0);
    }
    if (name == "clone-parent") {
        return syscall(SYS_clone, threadFlags | CLONE_PARENT, nullptr, nullptr, nullptr, 0);
    }
    if (name == "clone-ptrace") {
        return syscall(SYS_clone, threadFlags | CLONE_PTRACE, nullptr, nullptr, nullptr, 0);
    }
    if (name == "abort") {
        // Raises SIGABRT through tgkill on the module's own process id, which is permitted.
        std::abort();
    }
    // An unknown name ends here and is answered with EINVAL, which matches none of the replies the
    // test expects.
    errno = EINVAL;
    return -1;
}

}  // namespace

int main() {
    char buffer[64];
    ssize_t got = recv(kChannel, buffer, sizeof(buffer), 0);
    if (got <= 0) {
        return 2;
    }
    std::string name(buffer, static_cast<size_t>(got));
    if (name == "stdio") {
        // Which standard descriptors are /dev/null.
        std::string answer = "stdio";
        // Character device 1,3 is the null device on Linux. With the log on descriptor 2 the
        // answer is "stdio null null other".
        for (int fd = 0; fd <= 2; fd++) {
            struct stat st;
            // The C library's fstat goes through a path-taking call.
            bool null =
                syscall(SYS_fstat, fd, &st) == 0 && S_ISCHR(st.st_mode) && st.st_rdev == makedev(1, 3);
            answer += null ? " null" : " other";
        }
        Answer(answer);
        return 0;
    }
    // Sent before the attempt, since a killed process cannot report. It shows the test that the
    // module was running and had read the name.
    Answer("trying " + name);
    // Cleared after the answer, because sending may itself set errno.
    errno = 0;
    Try(name);
    Answer("survived " + name + " errno=" + std::to_string(errno));
    return 3;
}
