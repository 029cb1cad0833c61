#pragma once

// A fresh directory, removed with its contents when the owner goes. TempDir
// lies under the build tree's test area; ShortTempDir under the system's
// temporary folder, for what must stay short wherever the build tree lies
// (a Unix socket's path has at most 107 characters).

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
    explicit TempDir(const std::string& prefix = "test") : TempDir(KORVAN_TEST_TMP_ROOT, prefix) {}
    TempDir(const std::string& parent, const std::string& prefix) {
        std::filesystem::create_directories(parent);
        std::string pattern = parent + "/" + prefix + "-XXXXXX";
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

// The system's temporary folder is "/tmp" here on purpose, not $TMPDIR, which
// may itself be long.
class ShortTempDir : public TempDir {
public:
    explicit ShortTempDir(const std::string& prefix = "korvan") : TempDir("/tmp", prefix) {}
};

}  // namespace TestSupport
