#pragma once

// A private X server for tests that open windows: Xvfb on a display number
// it picks itself (-displayfd), so parallel test processes never race for
// one. The process environment then points SDL and GL at it: DISPLAY, the
// x11 video driver, and a shader cache shared by all test processes of the
// build, which spares each process Mesa's first-compile cost.
//
// Use one per process (a GoogleTest environment or a static in the first
// test that needs it); the server is stopped when the owner goes, and
// with the process that started it however that ends.

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

// Beside this header: benchmarks include it without the tests' root.
#include "TiedChild.h"

namespace TestSupport {

class XvfbDisplay {
public:
    explicit XvfbDisplay(const std::string& screen = "1024x768x24") {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            throw std::runtime_error("XvfbDisplay: pipe failed");
        }
        // Xvfb writes the display number to the pipe's write end, which
        // must therefore survive exec. SIGTERM, not SIGKILL, when the owner
        // goes: Xvfb then removes its lock file and socket. Its own process
        // group takes what it starts (xkbcomp) along when it is stopped.
        std::string fdText = std::to_string(fds[1]);
        std::vector<std::string> args = {"Xvfb", "-displayfd", fdText, "-screen", "0",
                                         screen, "-nolisten",  "tcp",  "-noreset"};
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        TiedSpawn spawn(SIGTERM);
        spawn.OwnGroup()
            .Open(STDIN_FILENO, "/dev/null", O_RDONLY)
            .Open(STDOUT_FILENO, "/dev/null", O_WRONLY)
            .Open(STDERR_FILENO, "/dev/null", O_WRONLY)
            .Dup(fds[1], fds[1]);
        int rc = spawn.Start(&pid_, "Xvfb", argv.data(), environ, true);
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            pid_ = -1;
            throw std::runtime_error("XvfbDisplay: Xvfb did not start (is the xvfb package installed?)");
        }
        owner_ = getpid();
        std::string number;
        char c;
        for (;;) {
            ssize_t got = read(fds[0], &c, 1);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got != 1 || c == '\n') {
                break;
            }
            number += c;
        }
        close(fds[0]);
        if (number.empty()) {
            stop();
            throw std::runtime_error("XvfbDisplay: Xvfb did not start (is the xvfb package installed?)");
        }
        display_ = ":" + number;
        setenv("DISPLAY", display_.c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
#ifdef KORVAN_TEST_TMP_ROOT
        std::string cache = std::string(KORVAN_TEST_TMP_ROOT) + "/mesa-shader-cache";
        std::error_code ignored;
        std::filesystem::create_directories(cache, ignored);
        setenv("MESA_SHADER_CACHE_DIR", cache.c_str(), 0);
#endif
    }
    XvfbDisplay(const XvfbDisplay&) = delete;
    XvfbDisplay& operator=(const XvfbDisplay&) = delete;
    ~XvfbDisplay() { stop(); }

    // ":N", as DISPLAY holds it.
    const std::string& display() const { return display_; }
    // The server's process id.
    pid_t pid() const { return pid_; }

private:
    void stop() {
        // A child forked from the owner (a test that runs code in a child
        // process) inherits this object but not the server: its exit must
        // not stop its parent's display.
        if (pid_ > 0 && owner_ == getpid()) {
            kill(-pid_, SIGTERM);
            kill(pid_, SIGTERM);
            int status;
            while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
        }
        pid_ = -1;
    }

    pid_t owner_ = -1;
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace TestSupport
