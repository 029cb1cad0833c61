/*
 * Console commands that set, show, remove and edit key bindings, and one that picks a command by
 * the modifier keys held. Each command is a class with a static object that carries its name and
 * description. The commands that take a key first turn the typed words into a team slot and a key,
 * stop with a message when either is not recognized, and then work on the binding table through
 * SetBinding and FindBindingEntry. Team -1 means that no team was named, which SetBinding treats
 * differently from slot 0. The Complete methods rely on the same word positions as Run, so the two
 * must change together.
 */
#include <SDL.h>

#include "client/client.h"
#include "client/console/Console.h"
#include "client/input/KeyBindings.h"

namespace Keyboard {

namespace {

// The comparison ignores case, so "AL" offers "aliens"; an empty prefix offers every team name.
void CompleteTeam(Cmd::CompletionResult& out, Str::StringRef prefix) {
    for (const char* name : teamNames) {
        if (Str::StartsWithIgnoreCase(prefix, name)) {
            out.emplace_back(name, "");
        }
    }
}

// Completes the command being bound as if it stood on a line of its own: the words before `from`
// are dropped and the argument number shifts with them. In "bind x say hi", `from` is 2, so
// argument 3 becomes argument 1 of "say hi".
Cmd::CompletionResult CompleteCommandLine(const Cmd::Args& args, int from, int argNum) {
    // The start is clamped because args may hold fewer than `from` words while the next one has
    // not been typed yet.
    std::vector<std::string> words(args.begin() + std::min<size_t>(from, args.size()), args.end());
    // One empty word stands in for a command name not begun, so that there is a word 0 to
    // complete.
    if (words.empty()) {
        words.emplace_back();
    }
    return Cmd::CompleteArgument(Cmd::Args(std::move(words)), argNum - from);
}

// Serves both "bind" and "teambind": team_ makes a team the first argument and so moves the key
// from word 1 to word 2.
class BindCmd : public Cmd::StaticCmd {
public:
    BindCmd(const char* name, const char* description, bool team)
        : StaticCmd(name, Cmd::KEY_BINDING, description), team_(team) {}

    void Run(const Cmd::Args& args) const override {
        // Until SDL video is up, the whole line, command name included, is held back unchecked.
        // Each word is escaped so that the stored text splits into the same words again.
        if (!SDL_WasInit(SDL_INIT_VIDEO)) {
            HeldBackBindCommands().push_back(Cmd::JoinEscapedArgs(args, 0));
            return;
        }
        int keyIndex = team_ ? 2 : 1;
        if (args.Argc() < keyIndex + 1) {
            ShowUsage(args, team_ ? "<team> <key> [<command>]" : "<key> [<command>]", "attach a command to a key");
            return;
        }
        // -1 makes SetBinding fill slot 0 and clear the three team slots. "teambind default"
        // passes 0 instead, so the two are not interchangeable.
        int team = -1;
        if (team_) {
            team = ParseTeam(args.Argv(1));
            if (team == -1) {
                Print("\"%s\" is not a valid team", args.Argv(1));
                return;
            }
        }
        Key key = KeyFromText(args.Argv(keyIndex));
        if (!key.IsValid()) {
            Print("\"%s\" is not a recognized key", args.Argv(keyIndex));
            return;
        }
        // Without a command word this is a query: "bind" shows each filled slot, "teambind" only
        // the one asked for. An explicit empty command is not a query: bind x "" has three words,
        // goes on to SetBinding and clears the binding.
        if (args.Argc() == keyIndex + 1) {
            bool printed = false;
            if (const BindingEntry* entry = FindBindingEntry(key)) {
                for (int slot = 0; slot < NUM_TEAMS; slot++) {
                    if ((team_ && slot != team) || !entry->binding[slot]) {
                        continue;
                    }
                    Print("%s [%s] → %s", DescribeKey(key), teamNames[slot],
                          Cmd_QuoteString(entry->binding[slot]->c_str()));
                    printed = true;
                }
            }
            if (!printed) {
                Print("%s is not bound", DescribeKey(key));
            }
            return;
        }
        // All words after the key become one command, so "bind x say hi" needs no quotes.
        SetBinding(key, team, Cmd::JoinArgs(args, keyIndex + 1));
    }

    Cmd::CompletionResult Complete(int argNum, const Cmd::Args& args, Str::StringRef prefix) const override {
        Cmd::CompletionResult out;
        int keyIndex = team_ ? 2 : 1;
        if (team_ && argNum == 1) {
            CompleteTeam(out, prefix);
        } else if (argNum == keyIndex) {
            CompleteKeyName(out, prefix);
        } else if (argNum > keyIndex) {
            return CompleteCommandLine(args, keyIndex + 1, argNum);
        }
        return out;
    }

private:
    bool team_;
};

BindCmd bindRegistration("bind", "Set or view command to be executed when a key is pressed", false);
BindCmd teambindRegistration("teambind", "Set key binding for a specific team", true);

// "[<team>] <key>": the team slot (-1 without one) and the key, or false
// after printing why not.
bool ParseTeamAndKey(const Cmd::CmdBase& cmd, const Cmd::Args& args, int& team, Key& key) {
    // Callers let only two or three words through. With two, the single argument is taken as a key
    // even if it could also name a team: "unbind 1" asks for the key 1, "unbind 1 x" for the key x
    // in slot 1.
    team = -1;
    if (args.Argc() == 3) {
        team = ParseTeam(args.Argv(1));
        if (team == -1) {
            Cmd::GetEnv()->Print(fmt::sprintf("\"%s\" is not a valid team", args.Argv(1)));
            return false;
        }
    }
    const std::string& keyText = args.Argv(args.Argc() - 1);
    key = KeyFromText(keyText);
    if (!key.IsValid()) {
        Cmd::GetEnv()->Print(fmt::sprintf("\"%s\" is not a recognized key", keyText));
        return false;
    }
    (void)cmd;
    return true;
}

Cmd::CompletionResult CompleteTeamAndKey(int argNum, const Cmd::Args& args, Str::StringRef prefix) {
    Cmd::CompletionResult out;
    // The first argument may be a team or a key, so both are offered; a second one makes sense
    // only after a valid team.
    if (argNum == 1) {
        CompleteTeam(out, prefix);
        CompleteKeyName(out, prefix);
    } else if (argNum == 2 && args.Argc() > 1 && ParseTeam(args.Argv(1)) != -1) {
        CompleteKeyName(out, prefix);
    }
    return out;
}

class UnbindCmd : public Cmd::StaticCmd {
public:
    UnbindCmd() : StaticCmd("unbind", Cmd::KEY_BINDING, "Removes a key binding") {}

    void Run(const Cmd::Args& args) const override {
        if (args.Argc() != 2 && args.Argc() != 3) {
            ShowUsage(args, "[<team>] <key>", "remove commands from a key");
            return;
        }
        int team;
        Key key;
        // Without a team, the empty command clears all the slots of the key; with one, it is aimed
        // at that slot.
        if (ParseTeamAndKey(*this, args, team, key)) {
            SetBinding(key, team, "");
        }
    }

    Cmd::CompletionResult Complete(int argNum, const Cmd::Args& args, Str::StringRef prefix) const override {
        return CompleteTeamAndKey(argNum, args, prefix);
    }
};
UnbindCmd unbindRegistration;

class UnbindAllCmd : public Cmd::StaticCmd {
public:
    UnbindAllCmd() : StaticCmd("unbindall", Cmd::KEY_BINDING, "Removes all key bindings") {}

    void Run(const Cmd::Args&) const override {
        // The keys are gathered first and cleared afterwards, so that SetBinding does not change
        // the table while ForEachBinding is walking it.
        std::vector<Key> keys;
        ForEachBinding([&](Key key, BindingEntry&) { keys.push_back(key); });
        for (Key key : keys) {
            SetBinding(key, -1, "");
        }
    }
};
UnbindAllCmd unbindAllRegistration;

// Writes the line that would bind the key again into the console input, for the user to change and
// submit. Nothing is bound here.
class EditBindCmd : public Cmd::StaticCmd {
public:
    EditBindCmd() : StaticCmd("editbind", Cmd::KEY_BINDING, "Puts a key binding in the text field for editing") {}

    void Run(const Cmd::Args& args) const override {
        if (args.Argc() != 2 && args.Argc() != 3) {
            ShowUsage(args, "[<team>] <key>");
            return;
        }
        int team;
        Key key;
        if (!ParseTeamAndKey(*this, args, team, key)) {
            return;
        }
        std::string line;
        // Escaped so that the key name reads back as one word when the line is submitted.
        std::string keyText = Cmd::EscapeArgument(KeyToString(key));
        if (team == -1) {
            line = "/bind " + keyText + " ";
        } else {
            line = fmt::sprintf("/teambind %s %s ", teamNames[team], keyText);
        }
        const BindingEntry* entry = FindBindingEntry(key);
        // Without a team, only the slot 0 command is shown, yet submitting the resulting "/bind"
        // also clears the key's team slots.
        int slot = team == -1 ? 0 : team;
        if (entry && entry->binding[slot]) {
            line += Cmd::EscapeArgument(*entry->binding[slot]);
        }
        // Con_Toggle is called only when the console does not have the keyboard already, since a
        // toggle would otherwise close it.
        if (!(CL_Static().keyCatchers & KEYCATCH_CONSOLE)) {
            Con_Toggle();
        }
        Con_SetInputLine(line);
    }

    Cmd::CompletionResult Complete(int argNum, const Cmd::Args& args, Str::StringRef prefix) const override {
        return CompleteTeamAndKey(argNum, args, prefix);
    }
};
EditBindCmd editBindRegistration;

class ListBindsCmd : public Cmd::StaticCmd {
public:
    ListBindsCmd() : StaticCmd("listBinds", Cmd::KEY_BINDING, "Lists all key bindings") {}

    void Run(const Cmd::Args&) const override {
        ForEachBinding([&](Key key, const BindingEntry& entry) {
            // Slot names are printed only for keys with a team override; a key bound just in slot
            // 0 gets the short form.
            bool teamBound = entry.binding[1] || entry.binding[2] || entry.binding[3];
            if (teamBound) {
                for (int slot = 0; slot < NUM_TEAMS; slot++) {
                    if (entry.binding[slot]) {
                        Print("%s [%s] → %s", DescribeKey(key), teamNames[slot], *entry.binding[slot]);
                    }
                }
            } else if (entry.binding[0]) {
                Print("%s → %s", DescribeKey(key), *entry.binding[0]);
            }
        });
    }
};
ListBindsCmd listBindsRegistration;

// `bit` marks the modifier in the two masks of ScoreModifiers. "command" and "cmd" are two
// spellings that share bit 8.
struct Modifier {
    const char* name;
    int bit;
    int keynum;
};

constexpr Modifier modifiers[] = {
    {"shift", 1, K_SHIFT},     {"ctrl", 2, K_CTRL},       {"alt", 4, K_ALT},
    {"command", 8, K_COMMAND}, {"cmd", 8, K_COMMAND},     {"mode", 16, K_MODE},
    {"super", 32, K_WINDOWS},  {"compose", 64, K_COMPOSE}, {"menu", 128, K_MENU},
};

// The score of one modifier list: the number of modifiers named when every
// one is in its required state, 0 when one is not, -1 to end the command.
int ScoreModifiers(const std::string& list) {
    // Masks of the modifiers required down and required up. "shift,!ctrl" gives held 1 and notHeld
    // 2, and scores 2 when shift is down and ctrl is up.
    int held = 0;
    int notHeld = 0;
    size_t i = 0;
    while (i < list.size()) {
        while (i < list.size() && (list[i] == ' ' || list[i] == ',')) {
            i++;
        }
        if (i >= list.size()) {
            break;
        }
        // The "!" must touch its name: followed by a space or by nothing, it matches no modifier
        // and the result is -1.
        bool negated = list[i] == '!';
        if (negated) {
            i++;
        }
        const Modifier* found = nullptr;
        for (const Modifier& m : modifiers) {
            size_t n = strlen(m.name);
            // The name must end at a separator or at the end of the list, so "shifty" does not
            // pass for "shift".
            if (list.size() - i >= n && Str::EqualsIgnoreCase(Str::StringRef(list.data() + i, n), m.name) &&
                (i + n == list.size() || list[i + n] == ' ' || list[i + n] == ',')) {
                found = &m;
                i += n;
                break;
            }
        }
        if (!found) {
            Log::Notice("unknown modifier key name in \"%s\"", list);
            return -1;
        }
        (negated ? notHeld : held) |= found->bit;
        if (held & notHeld & found->bit) {
            Log::Notice("can't have %s both pressed and not pressed", found->name);
            return -1;
        }
    }
    if (!held && !notHeld) {
        return -1;
    }
    int count = 0;
    for (const Modifier& m : modifiers) {
        // The second spelling of bit 8 is skipped; otherwise that one modifier would count twice.
        if (m.bit == 8 && strcmp(m.name, "cmd") == 0) {
            continue;
        }
        bool down = IsDown(Key::FromKeynum(m.keynum));
        if (held & m.bit) {
            if (!down) {
                return 0;
            }
            count++;
        } else if (notHeld & m.bit) {
            if (down) {
                return 0;
            }
            count++;
        }
    }
    return count;
}

// Runs the command of the pair with the highest score, so the most specific match wins: with shift
// and ctrl down, "shift,ctrl" scores 2 and beats "shift" with 1.
class ModcaseCmd : public Cmd::StaticCmd {
public:
    ModcaseCmd()
        : StaticCmd("modcase", Cmd::KEY_BINDING, "Conditionally performs an action based on modifier keys") {}

    void Run(const Cmd::Args& args) const override {
        int argc = args.Argc();
        if (argc < 3) {
            ShowUsage(args, "<modifiers> <command> [<modifiers> <command>] … [<command>]");
            return;
        }
        int best = 0;
        const std::string* chosen = nullptr;
        int i = 1;
        for (; i + 1 < argc; i += 2) {
            int score = ScoreModifiers(args.Argv(i));
            // A malformed list ends the whole command, even when an earlier pair has already
            // matched.
            if (score < 0) {
                return;
            }
            // The strict comparison lets the first of equal scores win and keeps a pair that
            // scores 0 from being chosen.
            if (score > best) {
                best = score;
                chosen = &args.Argv(i + 1);
            }
        }
        // An odd word left after the pairs is the fallback. With argc 4 the loop stops at i = 3,
        // which is that word; with argc 3 it also stops at 3, and there is none.
        if (!chosen && i < argc) {
            chosen = &args.Argv(i);
        }
        if (!chosen) {
            return;
        }
        Str::StringRef command = *chosen;
        // One leading slash or backslash, as typed at the console, is dropped before the command
        // runs.
        if (!command.empty() && (command[0] == '/' || command[0] == '\\')) {
            command = Str::StringRef(command.data() + 1, command.size() - 1);
        }
        if (command.empty()) {
            return;
        }
        Cmd::ExecuteAfter(command, true);
    }
};
ModcaseCmd modcaseRegistration;

}  // namespace

}  // namespace Keyboard
