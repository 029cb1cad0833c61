#pragma once

// Runs test code that ends the process (fatal errors, exits) in a forked
// child, and collects how the child ended and what it logged.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "core/core.h"
#include "support/TiedChild.h"

namespace TestSupport {

// Takes and forgets lines.
class DiscardTarget : public Log::Target {
public:
    bool Process(const std::vector<std::string>&) override { return true; }
};

// Writes every line, newline-terminated, to a file descriptor (a pipe to
// the parent of a child process).
class FdTarget : public Log::Target {
public:
    explicit FdTarget(int fd) : fd_(fd) { Log::RegisterTarget(Log::GRAPHICAL_CONSOLE, this); }
    bool Process(const std::vector<std::string>& lines) override {
        for (const std::string& line : lines) {
            std::string text = line + "\n";
            ssize_t ignored = write(fd_, text.data(), text.size());
            (void)ignored;
        }
        return true;
    }

private:
    int fd_;
};

struct ChildResult {
    bool exited = false;  // ended by exit (not by a signal)
    int status = -1;      // its exit status
    int signal = 0;       // the signal that ended it, if any
    std::string output;   // every log line the child dispatched
};

// Runs `body` in a forked child whose log lines go to a pipe, the pipe's
// write end given to the body. A body that returns ends the child with
// status 99.
inline ChildResult RunInChild(const std::function<void(int fd)>& body) {
    int fds[2];
    if (pipe(fds) != 0) {
        return {};
    }
    // What stdio holds yet would otherwise be written twice, by both.
    fflush(nullptr);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        DieWithParent(parent, SIGKILL);
        close(fds[0]);
        // The child starts with what the parent left in the slot's backlog;
        // only its own lines go to the pipe.
        static DiscardTarget discard;
        Log::RegisterTarget(Log::GRAPHICAL_CONSOLE, &discard);
        Log::DispatchToTargets("", 1);
        static FdTarget target(fds[1]);
        body(fds[1]);
        _exit(99);
    }
    close(fds[1]);
    ChildResult result;
    char buffer[4096];
    ssize_t got;
    while ((got = read(fds[0], buffer, sizeof(buffer))) > 0) {
        result.output.append(buffer, static_cast<size_t>(got));
    }
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    result.exited = WIFEXITED(status);
    result.status = result.exited ? WEXITSTATUS(status) : -1;
    result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return result;
}

}  // namespace TestSupport
