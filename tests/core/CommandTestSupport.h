#pragma once

// Test helpers for the command system: an environment that records what
// commands print, and a command that records how it was called.

#include "core/Command.h"

#include <functional>
#include <string>
#include <vector>

namespace CommandTest {

// Prints into a list; follow-up text goes to the front of the command buffer
// with this environment attached, as the console's environment does.
class RecordingEnvironment : public Cmd::Environment {
public:
    void Print(Str::StringRef text) override { lines.push_back(text.str()); }
    void ExecuteAfter(Str::StringRef text, bool parseCvars) override {
        Cmd::BufferCommandText(text, parseCvars, this, false);
    }

    // Queues the text at the end of the buffer in this environment and drains.
    void Run(Str::StringRef text, bool parseCvars = true) {
        Cmd::BufferCommandText(text, parseCvars, this, true);
        Cmd::ExecuteCommandBuffer();
    }
    std::vector<std::string> Take() {
        std::vector<std::string> out;
        out.swap(lines);
        return out;
    }

    std::vector<std::string> lines;
};

// Registers under a name and records each call's words.
class RecordingCmd : public Cmd::CmdBase {
public:
    explicit RecordingCmd(std::string name, int flags = Cmd::BASE, std::string description = "records")
        : CmdBase(flags), name_(std::move(name)) {
        Cmd::AddCommand(name_, this, std::move(description));
    }
    ~RecordingCmd() override { Cmd::RemoveCommand(name_); }

    void Run(const Cmd::Args& args) const override {
        calls.push_back(args.ArgVector());
        if (onRun) {
            onRun(args);
        }
    }

    mutable std::vector<std::vector<std::string>> calls;
    std::function<void(const Cmd::Args&)> onRun;

private:
    std::string name_;
};

}  // namespace CommandTest
