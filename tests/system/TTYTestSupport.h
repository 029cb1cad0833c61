#pragma once

// Helpers of the terminal-console tests: the real executable run in a tmux
// session of its own (a private tmux server per test), driven by keys and
// read back from the screen.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/TiedChild.h"

extern char** environ;

namespace TTYTest {

inline std::string KorvanBinary() {
    const char* dir = getenv("KORVAN_BIN_DIR");
    return std::string(dir && *dir ? dir : KORVAN_BUILD_BIN_DIR) + "/korvan";
}

// Runs a program to its end; its standard output is returned.
inline std::string RunTool(const std::vector<std::string>& args, int* status = nullptr) {
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    std::vector<std::string> store = args;
    std::vector<char*> argv;
    for (std::string& a : store) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid;
    int rc = TestSupport::TiedSpawn()
                 .Dup(out[1], 1)
                 .Open(0, "/dev/null", O_RDONLY)
                 .Start(&pid, argv[0], argv.data(), environ, true);
    close(out[1]);
    if (rc != 0) {
        close(out[0]);
        throw std::runtime_error("cannot run " + args[0]);
    }
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof(buffer))) > 0;) {
        text.append(buffer, static_cast<size_t>(n));
    }
    close(out[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    if (status) {
        *status = st;
    }
    return text;
}

// Single quotes for sh.
inline std::string ShellQuote(const std::string& word) {
    std::string quoted = "'";
    for (char c : word) {
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

// One tmux server and session; the pane runs the command and then shows
// "[exit N]" with its status.
class Tmux {
public:
    Tmux(int width, int height, const std::vector<std::string>& env,
         const std::vector<std::string>& command) {
        static std::atomic<int> counter{0};
        socket_ = "korvan-tty-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
        // The server would outlive a test process that ends before this
        // object does (killed at its time limit, crashed): the pane takes it
        // down once the test process is gone.
        std::string script = "(tail --pid=" + std::to_string(getpid()) + " -f /dev/null; tmux -L " + socket_ +
                             " kill-server) </dev/null >/dev/null 2>&1 & env";
        for (const std::string& e : env) {
            script += " " + ShellQuote(e);
        }
        for (const std::string& word : command) {
            script += " " + ShellQuote(word);
        }
        script += "; echo \"[exit $?]\"; sleep 100000";
        Run({"new-session", "-d", "-x", std::to_string(width), "-y", std::to_string(height), "sh", "-c",
             script});
        socketPath_ = Run({"display-message", "-p", "#{socket_path}"});
        while (!socketPath_.empty() && socketPath_.back() == '\n') {
            socketPath_.pop_back();
        }
    }
    Tmux(const Tmux&) = delete;
    Tmux& operator=(const Tmux&) = delete;
    ~Tmux() {
        try {
            Run({"kill-server"});
        } catch (...) {
        }
        // The server leaves its socket file behind.
        if (!socketPath_.empty()) {
            unlink(socketPath_.c_str());
        }
    }

    std::string Screen(bool escapes = false) {
        return escapes ? Run({"capture-pane", "-p", "-e"}) : Run({"capture-pane", "-p"});
    }
    std::vector<std::string> Rows() {
        std::vector<std::string> rows;
        std::istringstream in(Screen());
        for (std::string row; std::getline(in, row);) {
            rows.push_back(row);
        }
        return rows;
    }

    // Column and row of the terminal's cursor.
    std::pair<int, int> Cursor() {
        std::istringstream in(Run({"display-message", "-p", "#{cursor_x} #{cursor_y}"}));
        std::pair<int, int> position{-1, -1};
        in >> position.first >> position.second;
        return position;
    }

    // Polls the screen until the pattern (a regular expression) shows.
    bool WaitFor(const std::string& pattern, std::chrono::seconds timeout = std::chrono::seconds(60)) {
        std::regex re(pattern);
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (std::regex_search(Screen(), re)) {
                return true;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    // Polls until the pattern no longer shows.
    bool WaitForNo(const std::string& pattern, std::chrono::seconds timeout = std::chrono::seconds(60)) {
        std::regex re(pattern);
        auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            if (!std::regex_search(Screen(), re)) {
                return true;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }

    // Typed text, byte for byte.
    void Type(const std::string& text) { Run({"send-keys", "-l", text}); }
    // tmux key names: Enter, Up, C-u, PPage, F1...
    void Keys(const std::vector<std::string>& keys) {
        std::vector<std::string> args = {"send-keys"};
        args.insert(args.end(), keys.begin(), keys.end());
        Run(args);
    }
    // Raw bytes, whatever they are.
    void Bytes(const std::vector<int>& bytes) {
        std::vector<std::string> args = {"send-keys", "-H"};
        for (int b : bytes) {
            char hex[3];
            snprintf(hex, sizeof(hex), "%02x", b & 0xff);
            args.push_back(hex);
        }
        Run(args);
    }
    void Resize(int width, int height) {
        Run({"resize-window", "-x", std::to_string(width), "-y", std::to_string(height)});
    }

    std::string Run(const std::vector<std::string>& args) {
        std::vector<std::string> full = {"tmux", "-L", socket_, "-f", "/dev/null"};
        full.insert(full.end(), args.begin(), args.end());
        return RunTool(full);
    }

private:
    std::string socket_;
    std::string socketPath_;
};

}  // namespace TTYTest
