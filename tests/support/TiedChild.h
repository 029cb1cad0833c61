#pragma once

// Programs a test starts (the real executable, X servers, helper servers)
// that must end with the test program however it ends: killed at CTest's
// time limit, crashed, or left through exit() or _exit(). A test that
// leaves before its destructors run would otherwise leave them running
// with no parent, holding displays, ports and files of the build tree.
//
// The child asks the kernel for a signal when its parent goes
// (PR_SET_PDEATHSIG) before it runs the program, and ends at once if the
// parent has already gone by then. The kernel sends the signal when the
// thread that started the child ends, so start children from the thread
// that owns them for their whole life (a test body, a GoogleTest
// environment), not from a short-lived worker.
//
// Between fork and exec the child makes only async-signal-safe calls: the
// test programs run threads of their own.

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace TestSupport {

// In a forked child, before exec: `signal` comes when `parent` goes.
inline void DieWithParent(pid_t parent, int signal) {
    prctl(PR_SET_PDEATHSIG, signal);
    if (getppid() != parent) {
        _exit(127);
    }
}

// posix_spawn's file actions and call, for a child tied to its parent.
class TiedSpawn {
public:
    // The signal the child gets when its parent goes.
    explicit TiedSpawn(int deathSignal = SIGKILL) : deathSignal_(deathSignal) {}

    // Descriptor `from` becomes `to` in the child (close-on-exec cleared).
    TiedSpawn& Dup(int from, int to) {
        actions_.push_back({Action::DUP, from, to, {}, 0});
        return *this;
    }
    // `path` opened with `flags` becomes descriptor `to`.
    TiedSpawn& Open(int to, const std::string& path, int flags) {
        actions_.push_back({Action::OPEN, -1, to, path, flags});
        return *this;
    }
    TiedSpawn& Close(int fd) {
        actions_.push_back({Action::CLOSE, fd, -1, {}, 0});
        return *this;
    }
    // The child's working folder, after the descriptor actions before it.
    TiedSpawn& Chdir(const std::string& path) {
        actions_.push_back({Action::CHDIR, -1, -1, path, 0});
        return *this;
    }
    // The child leads a process group of its own, so that what it starts
    // in turn can be signalled with it.
    TiedSpawn& OwnGroup() {
        ownGroup_ = true;
        return *this;
    }

    // Like posix_spawn (posix_spawnp when `searchPath`): 0 once the program
    // runs, or the errno of what failed.
    int Start(pid_t* pid, const char* path, char* const argv[], char* const envp[], bool searchPath = false) {
        // Reports a failure before the program runs; closed by a successful
        // exec, which the parent sees as an empty read.
        int report[2];
        if (pipe2(report, O_CLOEXEC) != 0) {
            return errno;
        }
        pid_t parent = getpid();
        pid_t child = fork();
        if (child < 0) {
            int err = errno;
            close(report[0]);
            close(report[1]);
            return err;
        }
        if (child == 0) {
            close(report[0]);
            RunChild(parent, report[1], path, argv, envp, searchPath);
        }
        close(report[1]);
        if (ownGroup_) {
            // Also here: whichever of the two runs first sets it.
            setpgid(child, child);
        }
        int err = 0;
        ssize_t got;
        do {
            got = read(report[0], &err, sizeof(err));
        } while (got < 0 && errno == EINTR);
        close(report[0]);
        if (got > 0) {
            int status;
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            return err != 0 ? err : ECHILD;
        }
        *pid = child;
        return 0;
    }

private:
    struct Action {
        enum Kind { DUP, OPEN, CLOSE, CHDIR } kind;
        int from;
        int to;
        std::string path;
        int flags;
    };

    [[noreturn]] void RunChild(pid_t parent, int report, const char* path, char* const argv[],
                               char* const envp[], bool searchPath) {
        auto fail = [&report]() {
            int err = errno;
            ssize_t ignored = write(report, &err, sizeof(err));
            (void)ignored;
            _exit(127);
        };
        if (ownGroup_) {
            setpgid(0, 0);
        }
        DieWithParent(parent, deathSignal_);
        // The report pipe must not land on a descriptor an action sets.
        if (report <= 2) {
            int moved = fcntl(report, F_DUPFD_CLOEXEC, 3);
            if (moved < 0) {
                fail();
            }
            report = moved;
        }
        for (const Action& a : actions_) {
            switch (a.kind) {
                case Action::DUP:
                    if (a.from == a.to) {
                        if (fcntl(a.to, F_SETFD, 0) != 0) {
                            fail();
                        }
                    } else if (dup2(a.from, a.to) < 0) {
                        fail();
                    }
                    break;
                case Action::OPEN: {
                    int fd = open(a.path.c_str(), a.flags, 0600);
                    if (fd < 0) {
                        fail();
                    }
                    if (fd != a.to) {
                        if (dup2(fd, a.to) < 0) {
                            fail();
                        }
                        close(fd);
                    }
                    break;
                }
                case Action::CLOSE:
                    close(a.from);
                    break;
                case Action::CHDIR:
                    if (chdir(a.path.c_str()) != 0) {
                        fail();
                    }
                    break;
            }
        }
        if (searchPath) {
            execvpe(path, argv, envp);
        } else {
            execve(path, argv, envp);
        }
        fail();
        _exit(127);
    }

    int deathSignal_;
    bool ownGroup_ = false;
    std::vector<Action> actions_;
};

}  // namespace TestSupport
