// The programs tests start end with the test process however it ends: a
// child process starts a private X server and a program that would run
// forever, reports their process ids, and is then killed with SIGKILL (as
// CTest ends a test at its time limit), so that no destructor runs.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/TiedChild.h"
#include "support/XvfbDisplay.h"

namespace {

// A descriptor that becomes readable when the process ends, whoever its
// parent is.
int OpenPidFd(pid_t pid) {
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

bool EndsWithin(int pidFd, int milliseconds) {
    pollfd p{pidFd, POLLIN, 0};
    int rc;
    do {
        rc = poll(&p, 1, milliseconds);
    } while (rc < 0 && errno == EINTR);
    return rc == 1;
}

enum class Start { DISPLAY, PROGRAM };

// Forks a child that starts `what`, then kills the child. Returns the
// started process's pid descriptor, or -1 with the reason in `why`.
int StartInKilledChild(Start what, std::string& why) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        why = "pipe failed";
        return -1;
    }
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        pid_t started = -1;
        try {
            if (what == Start::DISPLAY) {
                static TestSupport::XvfbDisplay display;
                started = display.pid();
            } else {
                std::vector<std::string> args = {"tail", "-f", "/dev/null"};
                std::vector<char*> argv;
                for (std::string& a : args) {
                    argv.push_back(a.data());
                }
                argv.push_back(nullptr);
                if (TestSupport::TiedSpawn().Start(&started, "tail", argv.data(), environ, true) != 0) {
                    started = -1;
                }
            }
        } catch (const std::exception&) {
            started = -1;
        }
        ssize_t ignored = write(fds[1], &started, sizeof(started));
        (void)ignored;
        for (;;) {
            pause();
        }
    }
    close(fds[1]);
    pid_t started = -1;
    ssize_t got = read(fds[0], &started, sizeof(started));
    close(fds[0]);
    int pidFd = got == sizeof(started) && started > 0 ? OpenPidFd(started) : -1;
    kill(child, SIGKILL);
    int status;
    waitpid(child, &status, 0);
    if (got != sizeof(started) || started <= 0) {
        why = "the child could not start it";
    } else if (pidFd < 0) {
        why = "pidfd_open failed";
    }
    return pidFd;
}

TEST(TiedChild, EndsWithAKilledParent) {
    struct Case {
        const char* what;
        Start start;
    };
    for (const Case& c :
         {Case{"private X server", Start::DISPLAY}, Case{"long-running program", Start::PROGRAM}}) {
        std::string why;
        int pidFd = StartInKilledChild(c.start, why);
        ASSERT_GE(pidFd, 0) << c.what << ": " << why;
        // Bounded only in case of failure: the process ends as soon as the
        // kernel delivers the parent-death signal.
        bool ended = EndsWithin(pidFd, 60000);
        EXPECT_TRUE(ended) << c.what << " outlived the process that started it";
        if (!ended) {
            syscall(SYS_pidfd_send_signal, pidFd, SIGKILL, nullptr, 0);
        }
        close(pidFd);
    }
}

TEST(TiedChild, ReportsAProgramThatCannotRun) {
    std::vector<std::string> args = {"korvan-no-such-program"};
    std::vector<char*> argv = {args[0].data(), nullptr};
    pid_t pid = -1;
    EXPECT_EQ(TestSupport::TiedSpawn().Start(&pid, argv[0], argv.data(), environ, true), ENOENT);
    EXPECT_EQ(pid, -1);
}

// A child forked from the display's owner that leaves through exit() runs
// the display's destructor; the owner's server must stay up.
TEST(TiedChild, AForkedChildsExitLeavesTheOwnersDisplay) {
    TestSupport::XvfbDisplay display;
    int pidFd = OpenPidFd(display.pid());
    ASSERT_GE(pidFd, 0);
    fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        display.~XvfbDisplay();
        exit(0);
    }
    int status;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_FALSE(EndsWithin(pidFd, 0));
    close(pidFd);
}

}  // namespace
