/*
 * Runs argument-less callbacks as registry commands. One shared proxy is registered for names that
 * are still free; when run, it finds the callback by the first word, and the callback reads its
 * words by index from a recorded list. The proxy does not fill that list, so SetLegacyArgs has to
 * come first.
 */
#include "core/LegacyCommand.h"

#include "core/LegacyCommandArgs.h"
#include "core/StringUtil.h"

#include <unordered_map>

namespace Cmd {

namespace {

using CallbackMap =
    std::unordered_map<std::string, xcommand_t, Str::CaseInsensitiveHash, Str::CaseInsensitiveEqual>;

// Built on first use, so commands can be added while file-scope objects are still being
// initialised.
CallbackMap& GetCallbackMap() {
    static CallbackMap map;
    return map;
}

Args& LegacyArgs() {
    static Args args;
    return args;
}

// Stands for every name that has a callback; offers no completion.
class ProxyCmd : public CmdBase {
public:
    ProxyCmd() : CmdBase(OLD_STYLE) {}

    void Run(const Args& args) const override {
        CallbackMap& map = GetCallbackMap();
        auto it = map.find(args[0]);
        if (it != map.end() && it->second) {
            // The iterator is not used after this call, so a callback may add or remove commands,
            // its own included.
            it->second();
        }
    }
};

const ProxyCmd& GetProxyCmd() {
    static const ProxyCmd proxy;
    return proxy;
}

}  // namespace

void SetLegacyArgs(const Args& args) {
    LegacyArgs() = args;
}

const Args& GetLegacyArgs() {
    return LegacyArgs();
}

int LegacyArgCount() {
    return LegacyArgs().Argc();
}

void PrintToCurrentEnvironment(Str::StringRef text) {
    GetEnv()->Print(text.str());
}

}  // namespace Cmd

// If the proxy already holds the name, the new callback takes effect on the next run, since the
// lookup is repeated each time.
void Cmd_AddLegacyCommand(const char* name, xcommand_t callback) {
    Cmd::GetCallbackMap()[name] = callback;
    if (!Cmd::CommandExists(name)) {
        Cmd::AddCommand(name, &Cmd::GetProxyCmd(), "--");
    }
}

void Cmd_RemoveLegacyCommand(const char* name) {
    auto& map = Cmd::GetCallbackMap();
    auto it = map.find(Str::StringRef(name));
    if (it != map.end()) {
        map.erase(it);
    }
    Cmd::RemoveCommand(name);
}

const char* Cmd_GetArgument(int index) {
    constexpr int numBuffers = 132;
    // One row per index, so words 0 to 131 can be held side by side.
    static char buffers[numBuffers][MAX_TOKEN_CHARS];
    const Cmd::Args& args = Cmd::GetLegacyArgs();
    // A long command line can have more words than there are buffers; those
    // read as absent rather than outside the table.
    if (index < 0 || index >= args.Argc() || index >= numBuffers) {
        return "";
    }
    Q_strncpyz(buffers[index], args[index].c_str(), MAX_TOKEN_CHARS);
    return buffers[index];
}

const char* Cmd_QuoteString(const char* text) {
    return Cmd_QuoteToRotatingBuffer(text);
}
