/*
 * Implements the console commands that set, reset and list variables. The setting and resetting
 * commands go through the registry's unforced SetValue, so its refusals apply to them as to other
 * callers, and then adjust flags as a separate step. Listing walks the record map directly
 * instead, and so has to hide secret descriptions itself. The command objects are built together
 * by InitCvarCommands and share no state of their own; everything they change lives in the
 * registry.
 */
#include <algorithm>
#include <string>

#include <fmt/printf.h>

#include "core/Command.h"
#include "core/CvarMap.h"
#include "core/StringUtil.h"

namespace Cvar {

namespace {

// "set", "setu", "sets", "seta": a set followed by the command's flags.
class SetCmd : public Cmd::StaticCmd {
public:
    SetCmd(std::string name, std::string description, int flags)
        : StaticCmd(std::move(name), Cmd::BASE, std::move(description)), flags_(flags) {}

    void Run(const Cmd::Args& args) const override {
        // A name alone is enough: "set x" passes this test, and the join below then starts past
        // the last word. With "set x a b" the words from index 2 on, "a" and "b", form one value.
        if (args.size() < 2) {
            ShowUsage(args, "<variable> <value>");
            return;
        }
        SetValue(args[1], Cmd::JoinArgs(args, 2));
        // Also after a refused set: "seta" archives the current value then.
        AddFlags(args[1], flags_);
    }

    Cmd::CompletionResult Complete(int argNum, const Cmd::Args&, Str::StringRef prefix) const override {
        if (argNum == 1) {
            return CompleteName(prefix);
        }
        return {};
    }

private:
    // Bits handed to AddFlags after each set; 0 for plain "set".
    int flags_;
};

class ResetCmd : public Cmd::StaticCmd {
public:
    ResetCmd() : StaticCmd("reset", Cmd::BASE, "resets the named variables") {}

    void Run(const Cmd::Args& args) const override {
        if (args.size() < 2) {
            ShowUsage(args, "<variable>…");
            return;
        }
        for (size_t i = 1; i < args.size(); i++) {
            const std::string& name = args[i];
            CvarRecord* record = FindRecord(name);
            if (!record) {
                // An unknown name is reported and skipped, so the names after it are still reset.
                Print("Cvar '%s' doesn't exist", name);
                continue;
            }
            // Copied, so that the text passed to SetValue does not refer into the record being
            // changed.
            std::string resetValue = record->resetValue;
            SetValue(name, resetValue);
            // Has to follow the set: an accepted set adds ARCHIVED to an ARCHIVE_ON_SET variable,
            // which would undo an earlier clearing.
            ClearFlags(name, ARCHIVED);
        }
    }

    Cmd::CompletionResult Complete(int argNum, const Cmd::Args&, Str::StringRef prefix) const override {
        if (argNum != 0) {
            return CompleteName(prefix);
        }
        return {};
    }
};

class ListCvars : public Cmd::StaticCmd {
public:
    ListCvars() : StaticCmd("listCvars", Cmd::BASE, "lists variables") {}

    void Run(const Cmd::Args& args) const override {
        // The option shifts the filter by one word: "listCvars -raw cg_*" takes it from args[2],
        // "listCvars cg_*" from args[1].
        bool raw = args.size() >= 2 && IsRawOption(args[1]);
        std::string filter;
        if (raw) {
            filter = args.size() >= 3 ? args[2] : "";
        } else {
            filter = args.size() >= 2 ? args[1] : "";
        }

        // Rows are gathered before printing because the name column needs the longest key first.
        // They point into the map, so nothing may remove a record until the last row is printed.
        std::vector<std::pair<const std::string*, const CvarRecord*>> rows;
        size_t width = 0;
        for (const auto& [key, record] : GetCvarMap()) {
            if (Com_WildcardMatch(filter.c_str(), key.c_str(), false)) {
                rows.emplace_back(&key, record.get());
                width = std::max(width, key.size());
            }
        }
        for (const auto& [key, record] : rows) {
            // The description begins with the quoted value, so printing it for a secret variable
            // would reveal the value to outside text.
            std::string description = record->description;
            if ((record->flags & SECRET) && Cmd::IsOutsideText()) {
                description = "<hidden>";
            }
            if (raw) {
                description = DoubleCarets(description);
            }
            Print("  %-*s %s %s", static_cast<int>(width), *key, FlagLetters(record->flags), description);
        }
        Print("%zu cvars", rows.size());
    }

    Cmd::CompletionResult Complete(int argNum, const Cmd::Args& args, Str::StringRef prefix) const override {
        static const Cmd::CompletionItem options[] = {{"-raw", "display colour controls"}};
        // The first word may be a name or the option, so both kinds of candidate are offered.
        if (argNum == 1) {
            Cmd::CompletionResult result = CompleteName(prefix);
            Cmd::AddPrefixCompletions(result, prefix, options);
            return result;
        }
        // A second word is completed only after something that starts with "-", since without an
        // option the filter is the first word.
        if (argNum == 2 && args.size() >= 2 && !args[1].empty() && args[1][0] == '-') {
            return CompleteName(prefix);
        }
        return {};
    }

private:
    // "-r" in either case starts the option; what follows is not checked.
    static bool IsRawOption(const std::string& arg) {
        // "-r", "-RAW" and "-rx" all match; the size test keeps a lone "-" from being read past
        // its end.
        return arg.size() >= 2 && arg[0] == '-' && Str::ToLowerChar(arg[1]) == 'r';
    }

    // Turns "^1" into "^^1", so that the colour control is displayed instead of applied.
    static std::string DoubleCarets(const std::string& text) {
        std::string out;
        out.reserve(text.size());
        for (char c : text) {
            out += c;
            if (c == '^') {
                out += '^';
            }
        }
        return out;
    }

    // One fixed position per property, nine characters in all, so the columns line up:
    // SERVER_INFO, ARCHIVED and CHEAT together give "S____A_C_". TEMPORARY hides ARCHIVED in their
    // shared position, as WriteVariables skips such a variable anyway.
    static std::string FlagLetters(int flags) {
        std::string letters;
        letters += (flags & SERVER_INFO) ? 'S' : '_';
        letters += (flags & SYSTEM_INFO) ? 's' : '_';
        letters += (flags & USER_INFO) ? 'U' : '_';
        letters += (flags & READ_ONLY) ? 'R' : '_';
        letters += (flags & INIT_ONLY) ? 'I' : '_';
        letters += (flags & TEMPORARY) ? 'T' : (flags & ARCHIVED) ? 'A' : '_';
        letters += (flags & (LATCHED | LEGACY_LATCH)) ? 'L' : '_';
        letters += (flags & CHEAT) ? 'C' : '_';
        letters += (flags & USER_CREATED) ? '?' : '_';
        return letters;
    }
};

}  // namespace

// The function-local statics are constructed on the first call only and last until the program
// exits, so calling this again creates no second set of commands.
void InitCvarCommands() {
    static const SetCmd setCmd("set", "sets the value of a cvar", 0);
    static const SetCmd setuCmd("setu", "sets the value of a cvar", USER_INFO);
    static const SetCmd setsCmd("sets", "sets the value of a cvar", SERVER_INFO);
    static const SetCmd setaCmd("seta", "sets the value of a cvar and marks the cvar as archived", ARCHIVED);
    static const ResetCmd resetCmd;
    static const ListCvars listCvarsCmd;
}

}  // namespace Cvar
