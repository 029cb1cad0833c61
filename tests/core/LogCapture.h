#pragma once

// Test helpers: a log target that records what reaches it, and a child
// process runner for code that ends the process.

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/Log.h"

namespace LogCapture {

// Records every line it is given while ready; not ready, it refuses them.
class CaptureTarget : public Log::Target {
public:
    // Starts empty: what earlier code left in the slot's backlog is
    // delivered at once and discarded.
    explicit CaptureTarget(Log::TargetId id = Log::GRAPHICAL_CONSOLE) : id_(id) {
        Log::RegisterTarget(id_, this);
        Log::DispatchToTargets("", 1 << id_);
        Take();
    }
    ~CaptureTarget() override { Log::RegisterTarget(id_, nullptr); }

    bool Process(const std::vector<std::string>& lines) override {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_++;
        if (!ready_) {
            return false;
        }
        lines_.insert(lines_.end(), lines.begin(), lines.end());
        return true;
    }

    void SetReady(bool ready) {
        std::lock_guard<std::mutex> lock(mutex_);
        ready_ = ready;
    }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> out;
        out.swap(lines_);
        return out;
    }
    bool Contains(const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const std::string& l : lines_) {
            if (l == line) {
                return true;
            }
        }
        return false;
    }
    int Calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

private:
    Log::TargetId id_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
    bool ready_ = true;
    int calls_ = 0;
};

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

// Runs `body` in a forked child whose log lines go to a pipe. A body that
// returns ends the child with status 99.
inline ChildResult RunInChild(const std::function<void(int fd)>& body) {
    int fds[2];
    if (pipe(fds) != 0) {
        return {};
    }
    pid_t pid = fork();
    if (pid == 0) {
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

}  // namespace LogCapture
