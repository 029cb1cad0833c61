// Command text run with every built-in command of the framework and the file
// system present: aliases (recursive ones included), delays, exec of files
// in an empty home path, variables, conditions and arithmetic. Text from
// configuration files, the terminal, a server or a module reaches exactly
// this. Each input starts from no aliases, no delays and the same variables
// with the same values.

#include "core/Alias.h"
#include "core/core.h"
#include "filesystem/filesystem.h"
#include "support/AliasLimits.h"
#include "support/TempHome.h"
#include "support/VariableReset.h"

#include <cstddef>
#include <cstdint>
#include <string>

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
        variables.Remember();
        FuzzSupport::LowerAliasChainLimits();
    }
    FuzzSupport::TempHome folder{"cmd"};
    std::string home;
    FuzzSupport::VariableReset variables;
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
    setup.variables.Reset();
    return 0;
}
