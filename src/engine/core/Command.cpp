#include "core/Command.h"

#include "core/AliasExpansion.h"
#include "core/CommandLog.h"
#include "core/CommandOriginRun.h"
#include "core/LegacyCommandArgs.h"
#include "core/Log.h"
#include "core/StringUtil.h"

#include <cstring>
#include <optional>
#include <utility>

namespace Cmd {

Log::Logger& CommandLog() {
    static Log::Logger logger("common.commands", "", Log::Level::WARNING);
    return logger;
}

namespace {

// Makes the level variable exist once static initialisation is over, even if
// no command has used the logger yet.
[[maybe_unused]] Log::Logger& commandLogAtStartup = CommandLog();

// The alias and delay commands only register themselves, so nothing else
// would pull their objects out of the library.
[[gnu::used]] const int* const builtinCommandAnchors[] = {&detail::aliasCommandsAnchor,
                                                          &detail::delayCommandsAnchor};

constinit DefaultEnvironment defaultEnvironment;
constinit Environment* currentEnvironment = &defaultEnvironment;

UnknownCommandHook& GetUnknownCommandHook() {
    static UnknownCommandHook hook;
    return hook;
}

bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '.';
}

// The default environment is current again when a command ends, however it
// ends: the environment it ran in may not outlive the call.
class RestoreDefaultEnvironment {
public:
    RestoreDefaultEnvironment() = default;
    RestoreDefaultEnvironment(const RestoreDefaultEnvironment&) = delete;
    RestoreDefaultEnvironment& operator=(const RestoreDefaultEnvironment&) = delete;
    ~RestoreDefaultEnvironment() { currentEnvironment = &defaultEnvironment; }
};

}  // namespace

void DefaultEnvironment::Print(Str::StringRef text) {
    Log::LogPreformatted(text);
}

void DefaultEnvironment::ExecuteAfter(Str::StringRef text, bool parseCvars) {
    BufferCommandText(text, parseCvars, this, false);
}

Environment* GetEnv() {
    return currentEnvironment;
}

void ExecuteAfter(Str::StringRef text, bool parseCvars) {
    GetEnv()->ExecuteAfter(text, parseCvars);
}

CompletionResult CmdBase::Complete(int, const Args&, Str::StringRef) const {
    return {};
}

void CmdBase::ShowUsage(const Args& args, Str::StringRef syntax, Str::StringRef description) const {
    std::string name = args.empty() ? std::string() : args[0];
    if (description.empty()) {
        Print("%s: %s %s", "usage", name, syntax.str());
    } else {
        Print("%s: %s %s — %s", "usage", name, syntax.str(), description.str());
    }
}

StaticCmd::StaticCmd(std::string name, int flags, std::string description) : CmdBase(flags) {
    AddCommand(name, this, std::move(description));
}

StaticCmd::StaticCmd(std::string name, std::string description)
    : StaticCmd(std::move(name), 0, std::move(description)) {}

CommandMap& GetCommandMap() {
    static CommandMap map;
    return map;
}

bool IsValidCommandName(Str::StringRef name) {
    size_t i = 0;
    if (!name.empty() && (name[0] == '+' || name[0] == '-')) {
        i = 1;
    }
    for (; i < name.size(); i++) {
        if (!IsNameChar(name[i])) {
            return false;
        }
    }
    return true;
}

bool IsValidCvarName(Str::StringRef name) {
    for (char c : name) {
        if (!IsNameChar(c)) {
            return false;
        }
    }
    return true;
}

void AddCommand(const std::string& name, const CmdBase* command, std::string description) {
    if (!IsValidCommandName(name)) {
        CommandLog().Warn("Cmd::AddCommand: Invalid command name '%s'", name);
        return;
    }
    CommandMap& map = GetCommandMap();
    if (FindCommand(map, name)) {
        CommandLog().Warn("Cmd::AddCommand: %s already defined", name);
        return;
    }
    map.emplace(name, CommandRecord{std::move(description), command});
}

void RemoveCommand(Str::StringRef name) {
    CommandMap& map = GetCommandMap();
    auto it = map.find(name);
    if (it != map.end()) {
        map.erase(it);
    }
}

bool CommandExists(Str::StringRef name) {
    return FindCommand(GetCommandMap(), name) != nullptr;
}

void ChangeDescription(Str::StringRef name, std::string description) {
    if (CommandRecord* record = FindCommand(GetCommandMap(), name)) {
        record->description = std::move(description);
    }
}

void SetUnknownCommandHook(UnknownCommandHook hook) {
    GetUnknownCommandHook() = std::move(hook);
}

void ExecuteCommand(Str::StringRef text, bool parseCvars, Environment* env) {
    CommandLog().Debug("Execing command '%s'", text.str());

    RefusalReportScope refusals;
    std::string expanded;
    if (parseCvars) {
        // A refused expansion leaves a hole in the line: the command does
        // not run at all.
        uint64_t refusedBefore = RefusalCount();
        std::optional<std::string> result = ExpandCvarsBounded(text);
        if (!result || RefusalCount() != refusedBefore) {
            return;
        }
        expanded = std::move(*result);
        text = expanded;
    }
    Args args(text);
    SetLegacyArgs(args);
    if (args.empty()) {
        return;
    }

    const CommandRecord* record = FindCommand(GetCommandMap(), args[0]);
    if (!record) {
        if (const UnknownCommandHook& hook = GetUnknownCommandHook()) {
            hook(args);
        }
        return;
    }

    // The record may go away while the command runs (a command that removes
    // itself), so only the object pointer is kept.
    const CmdBase* command = record->command;
    RestoreDefaultEnvironment restore;
    if (env) {
        currentEnvironment = env;
    }
    command->Run(args);
}

void ShowUsageLine(const char* syntax) {
    const Args& args = GetLegacyArgs();
    std::string name = args.empty() ? std::string() : args[0];
    Log::LogPreformatted(fmt::sprintf("%s: %s %s", "usage", name, syntax));
}

}  // namespace Cmd

void Cmd_AddCfgExtension(char* name) {
    constexpr int nameSize = 64;
    size_t length = std::strlen(name);
    // The first character is never examined, so a name whose only "." leads
    // still gets the extension; an empty name is left as it is.
    if (length == 0) {
        return;
    }
    for (size_t i = length - 1; i >= 1; i--) {
        if (name[i] == '/') {
            break;
        }
        if (name[i] == '.') {
            return;
        }
    }
    std::string base(name);
    Com_sprintf(name, nameSize, "%s.cfg", base);
}
