#pragma once

// Helpers of the platform tests: a log capture and the one renderer of the
// GL cases, started once per process in a private X server.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/core.h"
#include "filesystem/filesystem.h"
#include "renderer/renderer.h"

namespace PlatformTest {

// Collects the log lines written while it exists, through the log-file
// target slot, which nothing else uses in these tests.
class LogCapture : public Log::Target {
public:
    LogCapture() { Log::RegisterTarget(Log::LOGFILE, this); }
    ~LogCapture() override { Log::RegisterTarget(Log::LOGFILE, nullptr); }

    bool Process(const std::vector<std::string>& batch) override {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const std::string& line : batch) {
            lines_.push_back(Color::RemoveColorCodes(line));
        }
        return true;
    }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    int Count(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        int n = 0;
        for (const auto& l : lines_) {
            n += l.find(text) != std::string::npos;
        }
        return n;
    }
    bool Has(const std::string& text) { return Count(text) > 0; }
    // Index of the first line at or after `from` containing the text, -1 if none.
    int Find(const std::string& text, int from = 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (size_t i = from; i < lines_.size(); i++) {
            if (lines_[i].find(text) != std::string::npos) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// The shared renderer of the GL cases, started on first use.
struct GLRendererState {
    bool started = false;
    std::string home;
};
GLRendererState& GLRenderer();

inline void RunCommand(const std::string& command) {
    Cmd::BufferCommandText(command);
    Cmd::ExecuteCommandBuffer();
}

}  // namespace PlatformTest
