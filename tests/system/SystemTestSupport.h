#pragma once

// Helpers of the system tests: fresh temporary directories and the real
// korvan executable run as a child process with its output captured.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "support/PipeWrite.h"
#include "support/ShaderCache.h"
#include "support/TempDir.h"
#include "support/TiedChild.h"

extern char** environ;

namespace SystemTest {

class TempDir : public TestSupport::TempDir {
public:
    TempDir() : TestSupport::TempDir("system") {}
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteFile(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline std::string KorvanPath() {
    return std::string(KORVAN_EXECUTABLE);
}

// Environment changes of one run: name and value; a null value unsets it.
using EnvChanges = std::vector<std::pair<std::string, const char*>>;

// One run of the executable: stdin from a pipe (closed unless kept open),
// stdout and stderr collected separately, no display in the environment so
// that no error box can wait for a user. Runs use the tests' GL shader
// cache, not the user's, unless the changes name one.
class KorvanProcess {
public:
    explicit KorvanProcess(const std::vector<std::string>& args, bool keepStdinOpen = false,
                           const EnvChanges& changes = {})
        : shaderCache_(TestSupport::ShaderCacheDir()) {
        EnvChanges envChanges = changes;
        bool cacheNamed = false;
        for (const auto& change : changes) {
            cacheNamed = cacheNamed || change.first == "MESA_SHADER_CACHE_DIR";
        }
        if (!cacheNamed) {
            envChanges.emplace_back("MESA_SHADER_CACHE_DIR", shaderCache_.c_str());
        }
        int in[2], out[2], err[2];
        if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) {
            throw std::runtime_error("pipe failed");
        }
        TestSupport::TiedSpawn spawn;
        spawn.Dup(in[0], 0).Dup(out[1], 1).Dup(err[1], 2);

        std::vector<std::string> argStore = {KorvanPath()};
        argStore.insert(argStore.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : argStore) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);

        std::vector<std::string> envStore;
        for (char** e = environ; *e; e++) {
            std::string entry = *e;
            if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("WAYLAND_DISPLAY=", 0) == 0) {
                continue;
            }
            bool changed = false;
            for (const auto& [name, value] : envChanges) {
                changed = changed || entry.rfind(name + "=", 0) == 0;
            }
            if (!changed) {
                envStore.push_back(entry);
            }
        }
        for (const auto& [name, value] : envChanges) {
            if (value) {
                envStore.push_back(name + "=" + value);
            }
        }
        std::vector<char*> envp;
        for (std::string& e : envStore) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);

        int rc = spawn.Start(&pid_, argv[0], argv.data(), envp.data());
        close(in[0]);
        close(out[1]);
        close(err[1]);
        if (rc != 0) {
            throw std::runtime_error("the executable did not start");
        }
        stdin_ = in[1];
        stdout_ = out[0];
        stderr_ = err[0];
        if (!keepStdinOpen) {
            CloseStdin();
        }
    }
    KorvanProcess(const KorvanProcess&) = delete;
    KorvanProcess& operator=(const KorvanProcess&) = delete;
    ~KorvanProcess() {
        if (!exited_) {
            kill(pid_, SIGKILL);
            Wait(std::chrono::seconds(10));
        }
        CloseStdin();
        close(stdout_);
        close(stderr_);
    }

    pid_t pid() const { return pid_; }

    void WriteStdin(const std::string& text) { TestSupport::WriteToPipe(stdin_, text); }
    // Waits until the process has read everything written to its input;
    // false after the timeout.
    bool WaitUntilStdinRead(std::chrono::seconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            int pending = 0;
            if (stdin_ < 0 || ioctl(stdin_, FIONREAD, &pending) != 0 || pending == 0) {
                return true;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            // Its output shows what it did with the input read so far.
            Pump(1);
        }
    }
    void CloseStdin() {
        if (stdin_ >= 0) {
            close(stdin_);
            stdin_ = -1;
        }
    }
    void Signal(int sig) { kill(pid_, sig); }

    // Collects output until the process ends or the time is up; true when
    // it ended (the status is then in status()).
    bool Wait(std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!exited_) {
            Pump(20);
            int status;
            pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                exited_ = true;
                status_ = status;
                break;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
        }
        // Whatever is left in the pipes.
        while (Pump(0)) {
        }
        return true;
    }

    // Waits until the collected stderr contains the text.
    bool WaitForStderr(const std::string& text, std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        while (err_.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline || exited_) {
                return err_.find(text) != std::string::npos;
            }
            Pump(20);
        }
        return true;
    }

    // Waits until no signal is pending for the process: the one sent last
    // has been taken by the thread that waits for it. Signals of one kind
    // sent before that would merge into one.
    bool WaitUntilSignalsTaken(std::chrono::milliseconds timeout) {
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
            std::string line;
            bool pending = false;
            while (std::getline(status, line)) {
                if (line.rfind("ShdPnd:", 0) == 0 || line.rfind("SigPnd:", 0) == 0) {
                    pending = pending || line.find_first_not_of("0\t ", 7) != std::string::npos;
                }
            }
            if (!pending) {
                return true;
            }
            if (std::chrono::steady_clock::now() > deadline || exited_) {
                return false;
            }
            Pump(1);
        }
    }

    bool ExitedWith(int code) const { return exited_ && WIFEXITED(status_) && WEXITSTATUS(status_) == code; }
    bool KilledBy(int sig) const { return exited_ && WIFSIGNALED(status_) && WTERMSIG(status_) == sig; }
    std::string Describe() const {
        if (!exited_) {
            return "still running";
        }
        if (WIFEXITED(status_)) {
            return "exit status " + std::to_string(WEXITSTATUS(status_));
        }
        return "signal " + std::to_string(WTERMSIG(status_));
    }
    const std::string& Stdout() const { return out_; }
    const std::string& Stderr() const { return err_; }

private:
    // True when something was read.
    bool Pump(int timeoutMs) {
        pollfd fds[2] = {{stdout_, POLLIN, 0}, {stderr_, POLLIN, 0}};
        if (poll(fds, 2, timeoutMs) <= 0) {
            return false;
        }
        bool any = false;
        char buffer[65536];
        for (int i = 0; i < 2; i++) {
            if (fds[i].revents & (POLLIN | POLLHUP)) {
                ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
                if (n > 0) {
                    (i == 0 ? out_ : err_).append(buffer, static_cast<size_t>(n));
                    any = true;
                }
            }
        }
        return any;
    }

    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    int stderr_ = -1;
    bool exited_ = false;
    int status_ = 0;
    std::string out_;
    std::string err_;
    std::string shaderCache_;
};

// The options every test run starts with: its own home path, and no crash
// server in between the test and the engine.
inline std::vector<std::string> BaseArgs(const TempDir& home) {
    return {"-homepath", home.path(), "-set", "common.breakpad.enabled", "0"};
}

inline std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace SystemTest
