// The command buffer over any text, queued as the user's or as outside
// text. The first byte chooses: bit 0 outside text, bit 1 expansion, bit 2
// queue at the front. Outside text must never change the secret nor get its
// value into a variable it wrote, and whatever the text, the buffer drains.
// Aliases stay from one input to the next; delays do not: a delay of the
// user's that came due while outside text was being checked would change
// the secret with every right.
#include "core/core.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

constexpr const char* SECRET_VALUE = "q7Zx-secret-Vw3";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Cmd::OriginPtr outside = Cmd::MakeOrigin(Cmd::OriginKind::MODULE, "fuzz");
    static bool ready = [] {
        Cvar::SetValue("logs.level.default", "error");
        Cvar::SetValue("logs.level.common.commands", "error");
        Cvar_GetOrCreate("fuzz.password", "", Cvar::SECRET);
        return true;
    }();
    (void)ready;
    if (size == 0)
        return 0;
    Cvar::SetValue("fuzz.password", SECRET_VALUE);
    uint8_t mode = data[0];
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    {
        Cmd::OriginScope scope(mode & 1 ? outside : nullptr);
        Cmd::BufferCommandText(text, (mode & 2) != 0, nullptr, (mode & 4) == 0);
    }
    // Delays run once due; aliases stay for the next inputs, which only
    // makes the state richer.
    Cmd::ExecuteCommandBuffer();
    Cmd::RunDelayedCommands();
    Cmd::ExecuteCommandBuffer();

    if ((mode & 1) && text.find(SECRET_VALUE) == std::string::npos) {
        // A variable of the user's may hold it (the user copied it there in
        // an earlier input); outside text may copy that one freely.
        auto names = Cvar::CompleteName("");
        bool userCopy = false;
        for (const auto& [name, description] : names) {
            if (!Str::EqualsIgnoreCase(name, "fuzz.password") && !Cvar::ValueOrigin(name) &&
                Cvar::GetValue(name).find(SECRET_VALUE) != std::string::npos)
                userCopy = true;
        }
        for (const auto& [name, description] : names) {
            if (userCopy || Str::EqualsIgnoreCase(name, "fuzz.password") || !Cvar::ValueOrigin(name))
                continue;
            if (Cvar::GetValue(name).find(SECRET_VALUE) != std::string::npos)
                std::abort();
        }
    }
    if (Cvar::GetValue("fuzz.password") != SECRET_VALUE && (mode & 1))
        std::abort();
    Cmd::ExecuteCommand("undelayAll");
    return 0;
}
