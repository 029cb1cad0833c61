#pragma once

// A fresh directory under the build tree's test area, removed with its
// contents when the owner goes.

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace TestSupport {

class TempDir {
public:
    // The prefix names the directory, so that what a crashed test leaves
    // behind says which tests made it.
    explicit TempDir(const std::string& prefix = "test") {
        std::filesystem::create_directories(KORVAN_TEST_TMP_ROOT);
        std::string pattern = std::string(KORVAN_TEST_TMP_ROOT) + "/" + prefix + "-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (!mkdtemp(buffer.data())) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = buffer.data();
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

private:
    std::string path_;
};

}  // namespace TestSupport
