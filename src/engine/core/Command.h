#pragma once

// The console command system: one process-wide registry of command objects
// keyed by name without regard to ASCII case, execution of command lines in a
// command environment, completion, and the command buffer through which every
// thread hands command text to the main thread.
//
// Threads: the registry, the current environment and every command run on the
// main thread only. Cmd::BufferCommandText and Cmd::QueueCommandText may be
// called from any thread; the buffer's mutex is the only lock here.
// Ownership: the registry never owns nor deletes a command object; whoever
// registers one removes its name before destroying it.

#include "core/CommandArgs.h"
#include "core/Str.h"

#include <fmt/printf.h>

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace Cmd {

// Command kind bits; the listing commands select by them.
enum : int {
    BASE = 0x1,
    CVAR = 0x2,
    ALIAS = 0x4,
    SYSTEM = 0x8,
    RENDERER = 0x10,
    AUDIO = 0x20,
    SGAME = 0x40,
    CGAME = 0x80,
    KEY_BINDING = 0x100,
    OLD_STYLE = static_cast<int>(0x80000000u),
};

// (candidate, description) pairs; the description may be empty.
using CompletionResult = std::vector<std::pair<std::string, std::string>>;

// Sorts the candidates and collapses those that share the next "."- or
// "_"-terminated name segment after their common prefix into that segment.
void SortCompletions(CompletionResult& candidates);

// Where a running command prints, and where its follow-up text is queued.
class Environment {
public:
    virtual ~Environment() = default;
    // Shows a finished line to whoever issued the command.
    virtual void Print(Str::StringRef text) = 0;
    // Queues text to run right after the current command.
    virtual void ExecuteAfter(Str::StringRef text, bool parseCvars) = 0;
};

// The console's environment: prints through the log, queues at the front of
// the command buffer.
class DefaultEnvironment : public Environment {
public:
    void Print(Str::StringRef text) override;
    void ExecuteAfter(Str::StringRef text, bool parseCvars) override;
};

// Never null; the default environment unless a command runs in another one.
Environment* GetEnv();

class CmdBase {
public:
    virtual ~CmdBase() = default;
    // args[0] is the command name exactly as typed.
    virtual void Run(const Args& args) const = 0;
    // argNum counts the command name as 0; prefix is the typed part of that word.
    virtual CompletionResult Complete(int argNum, const Args& args, Str::StringRef prefix) const;

    int GetFlags() const { return flags; }

protected:
    explicit CmdBase(int flags) : flags(flags) {}

    // "usage: <name as typed> <syntax>", with " — <description>" when given.
    void ShowUsage(const Args& args, Str::StringRef syntax, Str::StringRef description = "") const;

    template <typename... T>
    void Print(const char* format, const T&... values) const {
        GetEnv()->Print(fmt::sprintf(format, values...));
    }
    void Print(Str::StringRef text) const { GetEnv()->Print(text); }

private:
    int flags;
};

// A file-scope command object: registers itself when constructed and stays
// registered for the life of the process.
class StaticCmd : public CmdBase {
protected:
    StaticCmd(std::string name, int flags, std::string description);
    StaticCmd(std::string name, std::string description);
};

struct CommandRecord {
    std::string description;
    const CmdBase* command;
};

// Keys keep the spelling with which they were registered.
using CommandMap =
    std::unordered_map<std::string, CommandRecord, Str::CaseInsensitiveHash, Str::CaseInsensitiveEqual>;

// Created on first use, so static initialisers in any order can register.
CommandMap& GetCommandMap();

// The case-insensitive look-up shared by the command and alias maps.
template <typename Map>
auto* FindCommand(Map& map, Str::StringRef name) {
    auto it = map.find(name);
    return it == map.end() ? nullptr : &it->second;
}

// An invalid or already registered name (any case) only logs a warning on
// "common.commands": the first registration stays.
void AddCommand(const std::string& name, const CmdBase* command, std::string description);
void RemoveCommand(Str::StringRef name);
bool CommandExists(Str::StringRef name);
void ChangeDescription(Str::StringRef name, std::string description);

// An optional leading "+" or "-", then A-Z a-z 0-9 "_" "."; empty is valid.
bool IsValidCommandName(Str::StringRef name);
// A-Z a-z 0-9 "_" "." only; empty is valid.
bool IsValidCvarName(Str::StringRef name);

// Executes exactly one command line. A non-null environment is current while
// the command runs; afterwards (also after an exception) the default one is.
void ExecuteCommand(Str::StringRef text, bool parseCvars = false, Environment* env = nullptr);
// Queues text right after the current command, through the current environment.
void ExecuteAfter(Str::StringRef text, bool parseCvars = false);

// Lines that name no registered command go to this hook; the application
// sets it (the default does nothing). Main thread only.
using UnknownCommandHook = std::function<void(const Args& args)>;
void SetUnknownCommandHook(UnknownCommandHook hook);

// The C interface's usage line: argument 0 of the legacy argument list, printed
// through the log rather than the environment.
void ShowUsageLine(const char* syntax);

CompletionResult CompleteArgument(const Args& args, int argNum);
CompletionResult CompleteCommandNames(Str::StringRef prefix);

struct CompletionItem {
    const char* name;
    const char* description;
};
// Appends, in table order, the entries whose name starts with the prefix.
void AddPrefixCompletions(CompletionResult& res, Str::StringRef prefix, const CompletionItem* table,
                          size_t count);
template <size_t N>
void AddPrefixCompletions(CompletionResult& res, Str::StringRef prefix, const CompletionItem (&table)[N]) {
    AddPrefixCompletions(res, prefix, table, N);
}

}  // namespace Cmd

// Appends ".cfg" to a name (in a 64-byte buffer) whose last path component has
// no "."; the result is cut to 63 characters.
void Cmd_AddCfgExtension(char* name);

#include "core/CommandBuffer.h"
#include "core/Alias.h"
