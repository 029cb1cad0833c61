#pragma once

// The shared renderer of the back end's GL cases, started once per process
// in a private X server, and a log capture.

#include <mutex>
#include <string>
#include <vector>

#include "core/core.h"
#include "filesystem/filesystem.h"
#include "renderer/renderer.h"
#include "support/TempDir.h"
#include "support/GLTestContext.h"

namespace CoreTest {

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

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

struct RendererState {
    bool started = false;
    std::string home;
    std::string packages;  // a package folder of the search paths
    const RendererExports* re = nullptr;
};
// Starts the renderer (640x480 window) on first use.
RendererState& SharedRenderer();

inline void RunCommand(const std::string& command) {
    Cmd::BufferCommandText(command);
    Cmd::ExecuteCommandBuffer();
}

}  // namespace CoreTest
