#pragma once

// Helpers of the system tests: fresh temporary directories and the real
// korvan executable run as a child process with its output captured
// (support/KorvanProcess.h).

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

#include "support/KorvanProcess.h"
#include "support/TempDir.h"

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
    return TestSupport::KorvanBinary();
}

using TestSupport::EnvChanges;
// One run of the executable: stdin from a pipe (closed unless kept open),
// stdout and stderr collected apart, no display in the environment so that
// no error box can wait for a user.
using TestSupport::KorvanProcess;

// The options every test run starts with: its own home path, and no crash
// server in between the test and the engine.
inline std::vector<std::string> BaseArgs(const TempDir& home) {
    return TestSupport::BaseArgs(home.path());
}

inline std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace SystemTest
