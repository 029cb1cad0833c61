/*
 * Keeps a case-insensitive map from alias name to command text, and registers one shared proxy
 * command under the name of each alias. Running an alias finds its record by the name it was
 * called with and queues the body plus the caller's arguments, tagged with a chain that counts
 * depth, expansions and bytes, so that text calling itself comes to a stop. The map and the
 * command registry must change together: creating, deleting and clearing aliases each touch both.
 * The run id and its flag are shared by all alias calls.
 */
#include "core/Alias.h"

#include "core/AliasExpansion.h"
#include "core/CommandLog.h"
#include "core/CommandOrigin.h"
#include "core/Cvar.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <unordered_map>

namespace Cmd {

namespace detail {
extern const int aliasCommandsAnchor = 0;
}  // namespace detail

namespace {

// A body that names its own alias, directly or through others, would
// otherwise keep the command buffer from ever emptying. The size counts
// because an alias that passes its arguments on to itself escapes them
// again each time, which doubles every backslash: a few calls deep the text
// is megabytes, and a thousand calls copied it for minutes.
AliasChainLimits chainLimits;

struct AliasRecord {
    std::string body;
    // The aliasRunId of the latest expansion. A new alias stores the current id, and the next
    // outermost call advances the id before comparing, so a first call isn't refused.
    uint32_t lastRun;
    // Of the text that defined the body: the body runs with it, whoever
    // calls the alias.
    OriginPtr origin;
};

using AliasMap =
    std::unordered_map<std::string, AliasRecord, Str::CaseInsensitiveHash, Str::CaseInsensitiveEqual>;

AliasMap& GetAliasMap() {
    static AliasMap map;
    return map;
}

// Never reset: it wraps at 32 bits, which must not be signed overflow.
uint32_t aliasRunId = 0;
bool inAliasRun = false;

// The empty needle is handled apart because std::search would return text.begin(), which equals
// text.end() for an empty text and would read as no match.
bool ContainsIgnoreCase(Str::StringRef text, Str::StringRef needle) {
    return needle.empty() || std::search(text.begin(), text.end(), needle.begin(), needle.end(),
                                         Str::CharEqualsIgnoreCase) != text.end();
}

// One object without state serves every alias: args[0], the name the command was called by,
// selects the record.
class AliasProxy : public CmdBase {
public:
    AliasProxy() : CmdBase(ALIAS) {}

    void Run(const Args& args) const override {
        std::string arguments = JoinEscapedArgs(args, 1);
        AliasRecord* alias = FindCommand(GetAliasMap(), args[0]);
        if (!alias) {
            Print("alias %s doesn't exist", args[0]);
            return;
        }

        bool outermost = !inAliasRun;
        if (outermost) {
            inAliasRun = true;
            aliasRunId++;
        }
        // A destructor clears the flag, so the early return below resets it too. A flag left set
        // would keep aliasRunId from advancing, and an alias would then be refused after one
        // expansion.
        struct EndRun {
            bool outermost;
            ~EndRun() {
                if (outermost) {
                    inAliasRun = false;
                }
            }
        } endRun{outermost};

        const AliasContext& running = RunningAliasContext();
        // A command that already carries a chain passes it on, so both share one set of counters;
        // otherwise a fresh chain starts here.
        std::shared_ptr<AliasChain> chain = running.chain ? running.chain : std::make_shared<AliasChain>();
        int depth = running.depth + 1;
        // The 1 is the space between body and arguments: a 9-byte body with 5 bytes of arguments
        // counts 15.
        size_t textSize = alias->body.size() + 1 + arguments.size();
        // The first bytes test must come before the subtraction, which is unsigned and would wrap
        // to a huge allowance if lowered limits left the chain already over. With the default
        // 1048576 and 1048000 bytes used, 576 remain: a text of 576 passes, one of 577 is refused.
        if (alias->lastRun == aliasRunId || depth > chainLimits.depth ||
            chain->expansions >= chainLimits.expansions || chain->bytes > chainLimits.bytes ||
            textSize > chainLimits.bytes - chain->bytes) {
            // A runaway chain reports once, then stops quietly wherever it
            // still branches.
            if (!chain->reported) {
                chain->reported = true;
                Print("recursive alias call at alias %s", args[0]);
            }
            return;
        }
        alias->lastRun = aliasRunId;
        chain->expansions++;
        chain->bytes += textSize;
        // Both scopes must be alive when ExecuteAfter queues the text, since they set the chain,
        // depth and origin it carries.
        QueuedAliasContextScope queued(AliasContext{chain, depth});
        OriginScope origin(alias->origin);
        ExecuteAfter(alias->body + " " + arguments, true);
    }
};

const AliasProxy aliasProxy;

class AliasCmd : public StaticCmd {
public:
    AliasCmd() : StaticCmd("alias", BASE, "creates or views an alias") {}

    void Run(const Args& args) const override {
        if (args.size() < 2) {
            ShowUsage(args, "<name>", "view an alias");
            ShowUsage(args, "<name> <exec>", "create an alias");
            return;
        }
        const std::string& name = args[1];
        AliasMap& aliases = GetAliasMap();
        if (args.size() == 2) {
            if (const AliasRecord* alias = FindCommand(aliases, name)) {
                Print("%s ⇒ %s", name, alias->body);
            } else {
                Print("Alias %s does not exist", name);
            }
            return;
        }

        std::string body = JoinArgs(args, 2);
        // Existing aliases are tested first, because their proxy is itself a registered command
        // and the builtin check would refuse the redefinition. Replacing changes only the record;
        // the proxy finds the new body on its next call.
        if (AliasRecord* alias = FindCommand(aliases, name)) {
            alias->body = std::move(body);
            alias->origin = CurrentOrigin();
        } else if (CommandExists(name)) {
            Print("Can't override a builtin function with an alias");
        } else if (IsValidCommandName(name)) {
            aliases.emplace(name, AliasRecord{std::move(body), aliasRunId, CurrentOrigin()});
            AddCommand(name, &aliasProxy, "a user-defined alias command");
            // Aliases are not archived, but the frame rewrites the generated
            // configuration when these bits show up.
            Cvar::changedFlags |= Cvar::ARCHIVE_ON_SET | Cvar::ARCHIVED;
        } else {
            Print("Invalid alias name '%s'", name);
        }
    }

    CompletionResult Complete(int argNum, const Args& args, Str::StringRef prefix) const override {
        if (argNum == 1) {
            return CompleteAliasNames(prefix);
        }
        if (argNum > 1) {
            // The words after the name form a command line of their own, so the index shifts by
            // two: in "alias a vstr x" argument 3 completes as argument 1 of vstr.
            Args nested(JoinEscapedArgs(args, 2));
            return CompleteArgument(nested, argNum - 2);
        }
        return {};
    }
};

class UnaliasCmd : public StaticCmd {
public:
    UnaliasCmd() : StaticCmd("unalias", BASE, "deletes an alias") {}

    void Run(const Args& args) const override {
        if (args.size() != 2) {
            ShowUsage(args, "<name>", "delete an alias");
            return;
        }
        AliasMap& aliases = GetAliasMap();
        auto it = aliases.find(Str::StringRef(args[1]));
        if (it != aliases.end()) {
            // Both stores lose the name; a proxy left registered alone would only print that the
            // alias doesn't exist. An unknown name is ignored without a message.
            aliases.erase(it);
            RemoveCommand(args[1]);
        }
    }

    CompletionResult Complete(int argNum, const Args&, Str::StringRef prefix) const override {
        return argNum == 1 ? CompleteAliasNames(prefix) : CompletionResult();
    }
};

class ClearAliasesCmd : public StaticCmd {
public:
    ClearAliasesCmd() : StaticCmd("clearAliases", BASE, "deletes all the aliases") {}

    void Run(const Args&) const override {
        CommandMap& commands = GetCommandMap();
        for (auto it = commands.begin(); it != commands.end();) {
            if (it->second.command->GetFlags() & ALIAS) {
                it = commands.erase(it);
            } else {
                ++it;
            }
        }
        GetAliasMap().clear();
    }
};

class ListAliasesCmd : public StaticCmd {
public:
    ListAliasesCmd() : StaticCmd("listAliases", BASE, "lists aliases") {}

    void Run(const Args& args) const override {
        std::string filter = args.size() > 1 ? args[1] : std::string();
        std::vector<const std::pair<const std::string, AliasRecord>*> listed;
        // Shorter names are padded to this width so the arrows line up: beside a name of 7
        // characters, one of 3 gets 4 spaces.
        size_t longest = 0;
        for (const auto& entry : GetAliasMap()) {
            if (ContainsIgnoreCase(entry.first, filter)) {
                listed.push_back(&entry);
                longest = std::max(longest, entry.first.size());
            }
        }
        for (const auto* entry : listed) {
            Print("  %s%s ⇒ %s", entry->first, std::string(longest - entry->first.size(), ' '),
                  entry->second.body);
        }
        Print("%zu aliases", listed.size());
    }
};

const AliasCmd aliasCmd;
const UnaliasCmd unaliasCmd;
const ClearAliasesCmd clearAliasesCmd;
const ListAliasesCmd listAliasesCmd;

}  // namespace

CompletionResult CompleteAliasNames(Str::StringRef prefix) {
    CompletionResult result;
    for (const auto& entry : GetAliasMap()) {
        if (Str::StartsWithIgnoreCase(prefix, entry.first)) {
            result.emplace_back(entry.first, std::string());
        }
    }
    return result;
}

void SetAliasChainLimits(const AliasChainLimits& limits) {
    chainLimits = limits;
}

// With a limit of 3, three calls return true and the fourth warns and returns false; later ones
// return false quietly, and the count stays at 3.
bool CountChainCommand(AliasChain& chain) {
    if (chain.commands < chainLimits.commands) {
        chain.commands++;
        return true;
    }
    if (!chain.stopped) {
        chain.stopped = true;
        CommandLog().Warn("Command text stopped after %d commands: it keeps queuing more",
                          chainLimits.commands);
    }
    return false;
}

}  // namespace Cmd
