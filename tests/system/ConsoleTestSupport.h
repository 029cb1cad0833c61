#pragma once

// Helpers of the console tests: a log target that records lines, a home
// path of one's own for the history file, and a command that records the
// command lines it runs.

#include <stdlib.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "core/core.h"
#include "filesystem/filesystem.h"

namespace ConsoleTest {

// Takes over the in-game console's slot while it lives.
class LogLines : public Log::Target {
public:
    LogLines() {
        Log::RegisterTarget(Log::GRAPHICAL_CONSOLE, this);
        Log::DispatchToTargets("", 1 << Log::GRAPHICAL_CONSOLE);
        Take();
    }
    ~LogLines() override { Log::RegisterTarget(Log::GRAPHICAL_CONSOLE, nullptr); }

    bool Process(const std::vector<std::string>& lines) override {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.insert(lines_.end(), lines.begin(), lines.end());
        return true;
    }
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> lock(mutex_);
        return std::exchange(lines_, {});
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A fresh directory as FS::homePath while it lives.
class TempHome {
public:
    TempHome() : saved_(FS::homePath) {
        std::filesystem::create_directories(KORVAN_TEST_TMP_ROOT);
        std::string pattern = std::string(KORVAN_TEST_TMP_ROOT) + "/console-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (!mkdtemp(buffer.data())) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = buffer.data();
        FS::homePath = path_;
    }
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;
    ~TempHome() {
        FS::homePath = saved_;
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

private:
    std::string saved_;
    std::string path_;
};

// Records the whole line of every run of the command.
class RecordingCmd : public Cmd::CmdBase {
public:
    explicit RecordingCmd(std::string name) : CmdBase(Cmd::BASE), name_(std::move(name)) {
        Cmd::AddCommand(name_, this, "records its runs");
    }
    ~RecordingCmd() override { Cmd::RemoveCommand(name_); }
    void Run(const Cmd::Args& args) const override { runs.push_back(args.ArgVector()); }

    mutable std::vector<std::vector<std::string>> runs;

private:
    std::string name_;
};

}  // namespace ConsoleTest
