// Delayed commands and aliases that schedule them, over a run of frames:
// however the text schedules itself (an alias that delays itself twice, a
// delay of a delay, frames and milliseconds mixed), every frame runs a
// bounded number of commands, so the engine stays responsive, and each
// input ends. "tick" counts what runs.

#include "core/Alias.h"
#include "core/core.h"
#include "support/VariableReset.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

constexpr int CHAIN_COMMANDS = 256;
static_assert(CHAIN_COMMANDS < static_cast<int>(Cmd::MAX_PENDING_DELAYS));

int ticks = 0;

class TickCmd : public Cmd::StaticCmd {
public:
    TickCmd() : StaticCmd("tick", Cmd::BASE, "counts the commands a fuzz input runs") {}
    void Run(const Cmd::Args&) const override { ticks++; }
};
const TickCmd tickCmd;

class Quiet : public Cmd::Environment {
public:
    void Print(Str::StringRef) override {}
    void ExecuteAfter(Str::StringRef text, bool parseCvars) override {
        Cmd::BufferCommandText(text, parseCvars, this, false);
    }
};

struct Setup {
    Setup() {
        variables.Remember();
        // Fewer commands a chain than delays may be pending, so that a
        // frame bounded by the pending delays alone is told apart from one
        // bounded by its chain.
        Cmd::AliasChainLimits limits;
        limits.depth = 8;
        limits.expansions = 32;
        limits.bytes = 8192;
        limits.commands = CHAIN_COMMANDS;
        Cmd::SetAliasChainLimits(limits);
    }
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
    ticks = 0;
    Cmd::BufferCommandText(text, true, &quiet, true);
    try {
        Cmd::ExecuteCommandBuffer();
    } catch (const Sys::DropErr&) {
    }
    // The text's own commands, at most one per byte, and the chain of what
    // they queued.
    if (ticks > static_cast<int>(size) + CHAIN_COMMANDS) {
        __builtin_trap();
    }
    for (int frame = 0; frame < 32; frame++) {
        ticks = 0;
        Cmd::RunDelayedCommands();
        try {
            Cmd::ExecuteCommandBuffer();
        } catch (const Sys::DropErr&) {
        }
        // The delays due in a frame share one chain, however many there
        // are pending.
        if (ticks > CHAIN_COMMANDS) {
            __builtin_trap();
        }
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
