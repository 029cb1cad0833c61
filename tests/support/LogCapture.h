#pragma once

// Log targets for tests: one that records the lines reaching its slot while
// it lives, and one that writes them to standard error (a death test's
// child, whose standard error is what the parent sees).

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/core.h"

namespace TestSupport {

class LogCapture : public Log::Target {
public:
    // What the slot's backlog holds (lines logged before any target sat
    // there) is delivered on registration; DISCARD drops it, so that only
    // what follows is seen.
    enum class Backlog { KEEP, DISCARD };
    // STRIP records each line without its colour codes.
    enum class Colours { KEEP, STRIP };

    explicit LogCapture(Log::TargetId id, Backlog backlog = Backlog::DISCARD, Colours colours = Colours::KEEP)
        : id_(id), stripColours_(colours == Colours::STRIP) {
        Log::RegisterTarget(id_, this);
        if (backlog == Backlog::DISCARD) {
            Log::DispatchToTargets("", 1 << id_);
            Take();
        }
    }
    ~LogCapture() override { Log::RegisterTarget(id_, nullptr); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Not ready, the target refuses lines, which stay in the slot's backlog.
    bool Process(const std::vector<std::string>& lines) override {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_++;
        if (!ready_) {
            return false;
        }
        for (const std::string& line : lines) {
            lines_.push_back(stripColours_ ? Color::RemoveColorCodes(line) : line);
        }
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
        return std::exchange(lines_, {});
    }
    void Clear() { Take(); }
    // A line equal to the text.
    bool Contains(const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const std::string& l : lines_) {
            if (l == line) {
                return true;
            }
        }
        return false;
    }
    // Lines containing the text.
    int Count(const std::string& part) {
        std::lock_guard<std::mutex> lock(mutex_);
        int n = 0;
        for (const std::string& l : lines_) {
            if (l.find(part) != std::string::npos) {
                n++;
            }
        }
        return n;
    }
    // Index of the first line at or after `from` containing the text, -1
    // when there is none.
    int Find(const std::string& part, int from = 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (size_t i = static_cast<size_t>(std::max(from, 0)); i < lines_.size(); i++) {
            if (lines_[i].find(part) != std::string::npos) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }
    bool ContainsSubstring(const std::string& part) { return Count(part) > 0; }
    bool Has(const std::string& part) { return Count(part) > 0; }
    // Every line, each ended by a line feed, for failure messages.
    std::string Joined() {
        std::string out;
        for (const std::string& l : Lines()) {
            out += l + "\n";
        }
        return out;
    }
    int Calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

private:
    Log::TargetId id_;
    bool stripColours_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
    bool ready_ = true;
    int calls_ = 0;
};

// Writes every line, newline-ended, to standard error while it lives in its
// slot.
class StderrTarget : public Log::Target {
public:
    explicit StderrTarget(Log::TargetId id) : id_(id) { Log::RegisterTarget(id_, this); }
    ~StderrTarget() override { Log::RegisterTarget(id_, nullptr); }
    StderrTarget(const StderrTarget&) = delete;
    StderrTarget& operator=(const StderrTarget&) = delete;

    bool Process(const std::vector<std::string>& lines) override {
        for (const std::string& line : lines) {
            std::fprintf(stderr, "%s\n", line.c_str());
        }
        return true;
    }

private:
    Log::TargetId id_;
};

// Repeat suppression off while it lives. For cases that look for a line
// which other cases of the same program log too: once a text has reached
// its count, the log drops it for the rest of the process.
class RepeatSuppressionOff {
public:
    RepeatSuppressionOff() { Cvar::SetValue("logs.suppression.enabled", "off"); }
    ~RepeatSuppressionOff() { Cvar::SetValue("logs.suppression.enabled", "on"); }
    RepeatSuppressionOff(const RepeatSuppressionOff&) = delete;
    RepeatSuppressionOff& operator=(const RepeatSuppressionOff&) = delete;
};

}  // namespace TestSupport
