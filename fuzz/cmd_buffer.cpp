// The command buffer over any text, queued as the user's or as outside
// text. The first byte chooses: bit 0 outside text, bit 1 expansion, bit 2
// queue at the front, bit 3 a user's prelude: the text up to the first NUL
// runs first as the user's (aliases and variables for the outside text to
// find). Outside text must never change the secret nor get its value into a
// variable it wrote, and whatever the text, the buffer drains. Each input
// starts from no aliases, no delays and the variables as they were, so that
// an input does the same whatever ran before it, and frees all it allocated
// (memory held after an input makes the fuzzer scan the heap for leaks).
// Alias chains stop far sooner than in the engine: a runaway chain (which
// the fuzzer writes in a few bytes) then costs a few dozen commands rather
// than thousands, and its stop is reached all the same.
#include "core/Alias.h"
#include "core/CvarMap.h"
#include "core/core.h"
#include "support/AliasLimits.h"
#include "support/VariableReset.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

constexpr const char* SECRET_VALUE = "q7Zx-secret-Vw3";

struct Setup {
    Setup() {
        Cvar::SetValue("logs.level.default", "error");
        Cvar::SetValue("logs.level.common.commands", "error");
        Cvar_GetOrCreate("fuzz.password", "", Cvar::SECRET);
        Cmd::ExecuteCommandBuffer();
        variables.Remember();
        FuzzSupport::LowerAliasChainLimits();
    }
    Cmd::OriginPtr outside = Cmd::MakeOrigin(Cmd::OriginKind::MODULE, "fuzz");
    FuzzSupport::VariableReset variables;
};

void Queue(const std::string& text, bool outside, uint8_t mode, const Setup& setup) {
    Cmd::OriginScope scope(outside ? setup.outside : nullptr);
    Cmd::BufferCommandText(text, (mode & 2) != 0, nullptr, (mode & 4) == 0);
}

void Drain() {
    // Delays run once due.
    Cmd::ExecuteCommandBuffer();
    Cmd::RunDelayedCommands();
    Cmd::ExecuteCommandBuffer();
}

// Whether a variable other than the secret holds the secret's value; with
// `written`, only among those that outside text wrote last. The records
// are walked as they lie: sorting every name for each input cost more than
// the input itself.
bool SecretCopied(bool written) {
    for (const auto& [name, record] : Cvar::GetCvarMap()) {
        if ((!written || record->writer) && record->value.find(SECRET_VALUE) != std::string::npos &&
            !Str::EqualsIgnoreCase(name, "fuzz.password"))
            return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup setup;
    if (size == 0)
        return 0;
    uint8_t mode = data[0];
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    bool prelude = false;
    if (mode & 8) {
        size_t nul = text.find('\0');
        if (nul != std::string::npos) {
            Queue(text.substr(0, nul), false, mode, setup);
            Drain();
            text.erase(0, nul + 1);
            prelude = true;
        }
    }
    // Set after the prelude, which may change anything as the user may.
    Cvar::SetValue("fuzz.password", SECRET_VALUE);
    // A user's prelude may copy the secret anywhere it likes; outside text
    // may then copy that copy. Without a prelude no variable holds it.
    bool userCopies = (mode & 1) && prelude && SecretCopied(false);
    Queue(text, (mode & 1) != 0, mode, setup);
    Drain();

    if ((mode & 1) && !userCopies && text.find(SECRET_VALUE) == std::string::npos && SecretCopied(true))
        std::abort();
    // A delay of the user's prelude may come due while the outside text
    // drains and set the secret as the user may: then only a value outside
    // text wrote is a fault.
    if ((mode & 1) && Cvar::GetValue("fuzz.password") != SECRET_VALUE &&
        (!prelude || Cvar::ValueOrigin("fuzz.password")))
        std::abort();

    Cmd::ExecuteCommand("undelayAll");
    Cmd::ExecuteCommand("clearAliases");
    Cmd::ExecuteCommandBuffer();
    setup.variables.Reset();
    Cmd::ReleaseCommandBufferStorage();
    return 0;
}
