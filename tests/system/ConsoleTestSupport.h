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
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "filesystem/filesystem.h"

namespace ConsoleTest {

// Takes over the in-game console's slot while it lives.
class LogLines : public TestSupport::LogCapture {
public:
    LogLines() : TestSupport::LogCapture(Log::GRAPHICAL_CONSOLE) {}
};

// A fresh directory as FS::homePath while it lives.
class TempHome : public TestSupport::TempDir {
public:
    TempHome() : TestSupport::TempDir("console"), saved_(FS::homePath) { FS::homePath = path(); }
    ~TempHome() { FS::homePath = saved_; }

private:
    std::string saved_;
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
