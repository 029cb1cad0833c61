// Configuration text reaching the variable registry: a name and a value
// from outside, set through the commands, typed variables and the archive.
// The archive line of a value must read back as that same value.

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/CvarMap.h"
#include "core/core.h"

namespace {

Cvar::Cvar<bool> fuzzBool("fuzz.bool", "b", 0, false);
Cvar::Range<Cvar::Cvar<int>> fuzzInt("fuzz.int", "i", 0, 0, -5, 5);
Cvar::Cvar<unsigned int> fuzzUint("fuzz.uint", "u", 0, 0u);
Cvar::Range<Cvar::Cvar<float>> fuzzFloat("fuzz.float", "f", 0, 0.0f, -1.0f, 1.0f);
Cvar::Cvar<Log::Level> fuzzLevel("fuzz.level", "l", 0, Log::Level::NOTICE);
Cvar::Cvar<int> fuzzLatched("fuzz.latched", "l", 0, 0);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string input(reinterpret_cast<const char*>(data), size);
    size_t split = input.find('\n');
    std::string name = split == std::string::npos ? input : input.substr(0, split);
    std::string value = split == std::string::npos ? "" : input.substr(split + 1);

    // The variable named by the input goes again at the end, so each input
    // starts from the same registry and the walks of listCvars and the
    // archive writer stay as short as the first.
    bool existed = Cvar::GetCvarMap().count(name) != 0;
    bool commandExisted = Cmd::CommandExists(name);

    for (const char* typed :
         {"fuzz.bool", "fuzz.int", "fuzz.uint", "fuzz.float", "fuzz.level", "fuzz.latched"}) {
        Cvar::SetValue(typed, value);
    }
    Cvar::Latch(fuzzLatched);
    Cvar::SetValue(name, value);
    Cvar::AddFlags(name, Cvar::ARCHIVED);
    Cvar_GetOrCreate(name.c_str(), value.c_str(), Cvar::LEGACY_LATCH);
    Cvar_SetNumber(name.c_str(), fuzzFloat.Get());
    bool listing = false;
    // The listing shows the input's variable. A name with wildcards would
    // list the whole registry, the same rows of fixed variables for every
    // such input, at a hundred times the cost of the rest of the input, and
    // so would an empty one, one the command takes for its "-raw" option
    // (whose filter is the next, absent, argument), or a short one that
    // starts the names of many (the filter matches names it starts); the
    // matcher itself has its own target (cmd_parse).
    if (!name.empty() && name[0] != '-' && name.find_first_of("*?") == std::string::npos) {
        int listed = 0;
        for (const auto& entry : Cvar::GetCvarMap()) {
            listed += Com_WildcardMatch(name.c_str(), entry.first.c_str(), false) ? 1 : 0;
        }
        listing = listed <= 4;
    }
    if (listing) {
        Cmd::ExecuteCommand("listCvars " + Cmd::EscapeArgument(name));
    }

    // Round trip of a plain user variable through its archive line.
    if (value.find('\n') == std::string::npos && value.find('\0') == std::string::npos) {
        Cvar::SetValue("fuzz.archived", value);
        Cvar::AddFlags("fuzz.archived", Cvar::ARCHIVED);
        std::string archive;
        Cvar::WriteVariables(archive);
        size_t start = archive.find("seta fuzz.archived ");
        if (start == std::string::npos) {
            __builtin_trap();
        }
        std::string line = archive.substr(start, archive.find('\n', start) - start);
        Cvar::SetValue("fuzz.archived", "something else");
        Cmd::ExecuteCommand(line);
        if (Cvar::GetValue("fuzz.archived") != value) {
            __builtin_trap();
        }
    }
    if (!existed) {
        auto it = Cvar::GetCvarMap().find(name);
        if (it != Cvar::GetCvarMap().end() && !it->second->proxy) {
            Cvar::GetCvarMap().erase(it);
            // Its command goes with it, or the command table grows by a
            // name an input.
            if (!commandExisted) {
                Cmd::RemoveCommand(name);
            }
        }
    }
    return 0;
}
