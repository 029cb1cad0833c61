#pragma once

// Collects the log lines written while it exists (through the log-file
// target slot, which nothing else uses in these tests).

#include <mutex>
#include <string>
#include <vector>

#include "core/core.h"

class LogCapture : public Log::Target {
public:
    LogCapture() { Log::RegisterTarget(Log::LOGFILE, this); }
    ~LogCapture() override { Log::RegisterTarget(Log::LOGFILE, nullptr); }

    bool Process(const std::vector<std::string>& batch) override {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.insert(lines_.end(), batch.begin(), batch.end());
        return true;
    }

    std::vector<std::string> Lines() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    // Number of lines containing the text.
    int Count(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        int n = 0;
        for (const auto& l : lines_) {
            if (l.find(text) != std::string::npos) {
                n++;
            }
        }
        return n;
    }
    bool Has(const std::string& text) { return Count(text) > 0; }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};
