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
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/Deadline.h"
#include "support/KorvanProcess.h"

extern char** environ;

namespace TTYTest {

inline std::string KorvanBinary() {
    return TestSupport::KorvanBinary();
}

using TestSupport::RunTool;

// The real executable's command for a terminal, as the test driver makes
// every run of it (support/KorvanProcess.h): `args` after the program, the
// driver's changes to the environment (no display, the tests' caches) put
// before it with env(1), the warm program cache in the home path.
inline std::vector<std::string> KorvanCommand(const std::vector<std::string>& args,
                                              const TestSupport::EnvChanges& env = {},
                                              TestSupport::KorvanDisplay display = TestSupport::KorvanDisplay::NONE) {
    TestSupport::KorvanOptions options;
    options.args = args;
    options.env = env;
    options.display = display;
    TestSupport::PreparedKorvan run = TestSupport::PrepareKorvan(options);
    std::vector<std::string> command = {"env"};
    for (const TestSupport::EnvChange& change : run.changes) {
        if (!change.value) {
            command.insert(command.end(), {"-u", change.name});
        }
    }
    for (const TestSupport::EnvChange& change : run.changes) {
        if (change.value) {
            command.push_back(change.name + "=" + *change.value);
        }
    }
    command.insert(command.end(), run.argv.begin(), run.argv.end());
    return command;
}

// Polls a file until it holds the text (a log file written line by line,
// "-set logs.logFile.forceFlush 1"): start-up's lines may have scrolled
// off a small terminal by the time the screen is read, the log keeps them.
inline bool WaitForFileText(const std::string& path, const std::string& text,
                            std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    TestSupport::Deadline deadline(timeout);
    for (;;) {
        std::ifstream in(path, std::ios::binary);
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (content.find(text) != std::string::npos) {
            return true;
        }
        if (deadline.Passed()) {
            return false;
        }
        std::this_thread::sleep_for(std::min(deadline.Left(), std::chrono::milliseconds(50)));
    }
}

using TestSupport::ShellQuote;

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

    // Polls the screen until the pattern (a regular expression) shows;
    // the deadline is scaled to the machine (support/Deadline.h).
    bool WaitFor(const std::string& pattern, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        std::regex re(pattern);
        return Poll([&] { return std::regex_search(Screen(), re); }, timeout);
    }
    // Polls until the pattern no longer shows.
    bool WaitForNo(const std::string& pattern, std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
        std::regex re(pattern);
        return Poll([&] { return !std::regex_search(Screen(), re); }, timeout);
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
    // tmux tells nobody when its screen changes: the screen is read again
    // every 50 ms until it shows what is awaited.
    template <typename Done>
    bool Poll(Done done, std::chrono::milliseconds timeout) {
        TestSupport::Deadline deadline(timeout);
        for (;;) {
            if (done()) {
                return true;
            }
            if (deadline.Passed()) {
                return false;
            }
            std::this_thread::sleep_for(std::min(deadline.Left(), std::chrono::milliseconds(50)));
        }
    }

    std::string socket_;
    std::string socketPath_;
};

}  // namespace TTYTest
