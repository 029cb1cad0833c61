#pragma once

// A private X server for tests that open windows: Xvfb on a display number
// it picks itself (-displayfd), so parallel test processes never race for
// one. The process environment then points SDL and GL at it: DISPLAY, the
// x11 video driver, and a shader cache shared by all test processes of the
// build, which spares each process Mesa's first-compile cost.
//
// Use one per process (a GoogleTest environment or a static in the first
// test that needs it); the server is stopped when the owner goes.

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace TestSupport {

class XvfbDisplay {
public:
    explicit XvfbDisplay(const std::string& screen = "1024x768x24") {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            throw std::runtime_error("XvfbDisplay: pipe failed");
        }
        pid_ = fork();
        if (pid_ < 0) {
            throw std::runtime_error("XvfbDisplay: fork failed");
        }
        if (pid_ == 0) {
            // The write end must survive exec: Xvfb writes the display
            // number there.
            int writeFd = dup(fds[1]);
            int devNull = open("/dev/null", O_RDWR);
            if (devNull >= 0) {
                dup2(devNull, STDIN_FILENO);
                dup2(devNull, STDOUT_FILENO);
                dup2(devNull, STDERR_FILENO);
            }
            std::string fdText = std::to_string(writeFd);
            execlp("Xvfb", "Xvfb", "-displayfd", fdText.c_str(), "-screen", "0", screen.c_str(), "-nolisten",
                   "tcp", "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char c;
        while (read(fds[0], &c, 1) == 1 && c != '\n') {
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

private:
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status;
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
    }

    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace TestSupport
