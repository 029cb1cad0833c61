#pragma once

// A private per-user runtime folder (XDG_RUNTIME_DIR) for a test process
// and every program it starts. Without one, the sound server's client
// library, asked for the default sound device by OpenAL, makes a folder of
// its own in /tmp (and a link to it in ~/.config) and leaves it there; with
// one it keeps to it, and no test reaches the desktop's sound server.
//
// Every test program made by korvan_add_tests holds one from before main;
// RunKorvan holds one too. Made in /tmp (short), removed at exit by the
// process that made it only: a forked child that exits leaves it be, and a
// test program started under one keeps to it.

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace TestSupport {

class RuntimeDir {
public:
    RuntimeDir() : owner_(getpid()) {
        // A test program started by one that has a folder (a death test's
        // child runs the program again) uses that folder: a child that dies
        // could not remove its own.
        const char* inherited = getenv("KORVAN_TEST_RUNTIME_DIR");
        const char* current = getenv("XDG_RUNTIME_DIR");
        if (inherited && current && std::string(inherited) == current) {
            return;
        }
        std::string pattern = "/tmp/korvan-runtime-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        // mkdtemp makes it 0700, as a runtime folder must be.
        if (mkdtemp(buffer.data())) {
            path_ = buffer.data();
            setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
            setenv("KORVAN_TEST_RUNTIME_DIR", path_.c_str(), 1);
        }
    }
    ~RuntimeDir() {
        if (!path_.empty() && getpid() == owner_) {
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
    }
    RuntimeDir(const RuntimeDir&) = delete;
    RuntimeDir& operator=(const RuntimeDir&) = delete;

    const std::string& Path() const { return path_; }

private:
    pid_t owner_;
    std::string path_;
};

}  // namespace TestSupport
