// Command text run with every built-in command of the framework and the file
// system present: aliases (recursive ones included), delays, exec of files
// in an empty home path, variables, conditions and arithmetic. Text from
// configuration files, the terminal, a server or a module reaches exactly
// this. Each input starts from no aliases, no delays and the same variables
// with the same values.

#include "core/Alias.h"
#include "core/CvarMap.h"
#include "core/core.h"
#include "filesystem/filesystem.h"
#include "support/TempHome.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

// Text that re-queues itself ("set x \"vstr x\"; vstr x", a file that execs
// itself) keeps the buffer from ever emptying, as it does in the engine; the
// follow-up texts of one input (vstr, exec, if) are therefore counted here
// and refused past a budget.
class Quiet : public Cmd::Environment {
public:
    void Print(Str::StringRef) override {}
    void ExecuteAfter(Str::StringRef text, bool parseCvars) override {
        if (followUps++ < 256) {
            Cmd::BufferCommandText(text, parseCvars, this, false);
        }
    }
    int followUps = 0;
};

struct Setup {
    Setup() : home(folder.Path()) {
        FS::Initialize(home, home, {home});
        // Files for exec, dir and which to find, one of which runs itself.
        FS::HomePath::OpenWrite("a.cfg").Write("echo a; set fuzz.a 1\n", 21);
        FS::HomePath::OpenWrite("loop.cfg").Write("exec loop.cfg\n", 14);
        for (const auto& [name, record] : Cvar::GetCvarMap()) {
            initial.emplace(record.get(), record->value);
        }
    }
    // Values carried from one input to the next would let a run of inputs
    // grow one without bound ("concat v v v" in each), and a time-out
    // would then depend on every input before it. Variables an input
    // created go again with their commands, or every input would leave the
    // registry (walked here and by every listing) larger than it found it.
    // One the engine registered on the way keeps the value it started with.
    void ResetVariables() {
        std::vector<std::pair<std::string, std::string>> resets;
        std::vector<std::string> created;
        for (const auto& [name, record] : Cvar::GetCvarMap()) {
            auto it = initial.find(record.get());
            if (it == initial.end()) {
                if ((record->flags & Cvar::USER_CREATED) && !record->proxy) {
                    created.push_back(name);
                    continue;
                }
                it = initial.emplace(record.get(), record->resetValue).first;
            }
            if (record->value != it->second) {
                resets.emplace_back(name, it->second);
            }
        }
        for (const auto& [name, value] : resets) {
            Cvar::SetValueForce(name, value);
        }
        for (const std::string& name : created) {
            Cvar::GetCvarMap().erase(name);
            auto* command = Cmd::FindCommand(Cmd::GetCommandMap(), name);
            if (command && (command->command->GetFlags() & Cmd::CVAR)) {
                Cmd::RemoveCommand(name);
            }
        }
    }
    FuzzSupport::TempHome folder{"cmd"};
    std::string home;
    std::unordered_map<const Cvar::CvarRecord*, std::string> initial;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup setup;
    static Quiet quiet;
    if (size > 4096) {
        return 0;
    }
    std::string text(reinterpret_cast<const char*>(data), size);
    quiet.followUps = 0;
    Cmd::BufferCommandText(text, true, &quiet, true);
    // Frames run delays; a bounded number keeps every input short.
    for (int frame = 0; frame < 4; frame++) {
        try {
            Cmd::ExecuteCommandBuffer();
        } catch (const Sys::DropErr&) {
        }
        Cmd::RunDelayedCommands();
    }
    Cmd::ExecuteCommand("undelayAll");
    Cmd::ExecuteCommand("clearAliases");
    try {
        Cmd::ExecuteCommandBuffer();
    } catch (const Sys::DropErr&) {
    }
    setup.ResetVariables();
    return 0;
}
