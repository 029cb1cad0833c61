#pragma once

// Test helpers: a log target that records what reaches it, and the child
// process runner for code that ends the process.

#include <mutex>
#include <string>
#include <vector>

#include "core/Log.h"
#include "support/ChildProcess.h"

namespace LogCapture {

// Records every line it is given while ready; not ready, it refuses them.
class CaptureTarget : public Log::Target {
public:
    // Starts empty: what earlier code left in the slot's backlog is
    // delivered at once and discarded.
    explicit CaptureTarget(Log::TargetId id = Log::GRAPHICAL_CONSOLE) : id_(id) {
        Log::RegisterTarget(id_, this);
        Log::DispatchToTargets("", 1 << id_);
        Take();
    }
    ~CaptureTarget() override { Log::RegisterTarget(id_, nullptr); }

    bool Process(const std::vector<std::string>& lines) override {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_++;
        if (!ready_) {
            return false;
        }
        lines_.insert(lines_.end(), lines.begin(), lines.end());
        return true;
    }

    void SetReady(bool ready) {
        std::lock_guard<std::mutex> lock(mutex_);
        ready_ = ready;
    }
    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> out;
        out.swap(lines_);
        return out;
    }
    bool Contains(const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const std::string& l : lines_) {
            if (l == line) {
                return true;
            }
        }
        return false;
    }
    int Calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

private:
    Log::TargetId id_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
    bool ready_ = true;
    int calls_ = 0;
};

using TestSupport::ChildResult;
using TestSupport::RunInChild;

}  // namespace LogCapture
