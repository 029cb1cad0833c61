/*
 * Stores the command each key runs for each team, tracks which keys are down and carries out key
 * releases. The bindings and the remaining key state live in two function-local statics that the
 * free functions share. ClearKeyStates queues a keyup command for each held key, stamped with the
 * current sequence number. CL_KeyUp_f parses arguments of that form, publishes the key data around
 * the button commands, and then runs the release commands. CL_SetKeyData_f accepts key data only
 * while its number still matches the sequence.
 */
#include <algorithm>
#include <cstdlib>

#include "client/client.h"
#include "client/input/KeyBindings.h"

namespace Keyboard {

// The position in this list is the team number used in BindingEntry::binding and in the saved
// teambind lines, so the order must not change. Slot 0 holds the default binding.
const char* const teamNames[NUM_TEAMS] = {"default", "aliens", "humans", "spectators"};

bool bindingsChanged = false;

namespace {

struct KeyState {
    int bindingTeam = 3;
    int sequence = 0;
    int keysDown = 0;
    KeyData keyData;
    KeyUpHooks keyUpHooks;
};

KeyState& State() {
    static KeyState state;
    return state;
}

}  // namespace

BindingTable& Bindings() {
    static BindingTable bindings;
    return bindings;
}

// The three ranges lie end to end, each starting where the one before it stops, so no two keys
// share a slot. The character a, code 97, lands 97 places after the last scancode.
int BindingTable::DirectSlot(Key key) {
    int id = key.id();
    switch (key.kind()) {
        case Key::KEYNUM:
            return id >= 0 && id <= MAX_KEYNUM ? id : -1;
        case Key::SCANCODE:
            return id >= 0 && id <= MAX_SCANCODE ? MAX_KEYNUM + 1 + id : -1;
        case Key::CHARACTER:
            return id >= 0 && id < DIRECT_CHARACTERS ? MAX_KEYNUM + 1 + MAX_SCANCODE + 1 + id : -1;
        default:
            return -1;
    }
}

BindingEntry& BindingTable::operator[](Key key) {
    int slot = DirectSlot(key);
    if (slot >= 0 && direct_[slot]) {
        return *direct_[slot];
    }
    // This is the only place that adds entries, and it records the address at once. Find relies on
    // that for keys in the indexed ranges.
    BindingEntry& entry = entries_[key];
    if (slot >= 0) {
        direct_[slot] = &entry;
    }
    return entry;
}

BindingEntry* BindingTable::Find(Key key) {
    int slot = DirectSlot(key);
    if (slot >= 0) {
        // An empty slot already proves that the key has no entry, so the map is not searched.
        return direct_[slot];
    }
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : &it->second;
}

// Both have to be emptied together, or the index would keep pointers to destroyed entries.
void BindingTable::Clear() {
    entries_.clear();
    direct_.fill(nullptr);
}

BindingEntry& GetBindingEntry(Key key) {
    return Bindings()[key];
}

BindingEntry* FindBindingEntry(Key key) {
    return Bindings().Find(key);
}

bool IsDown(Key key) {
    // Looks the key up without creating an entry, so asking about unbound keys does not grow the
    // table.
    const BindingEntry* entry = FindBindingEntry(key);
    return entry && entry->down;
}

void SetBinding(Key key, int team, const std::string& command) {
    if (!key.IsValid()) {
        return;
    }
    BindingEntry& entry = GetBindingEntry(key);
    // An empty command leaves this without a value, so the same assignments below also remove a
    // binding.
    std::optional<std::string> value;
    if (!command.empty()) {
        value = command;
    }
    // Team -1 stands for everyone: the team slots are emptied so that none of them stands beside
    // the new default.
    if (team == -1) {
        for (int slot = 1; slot < NUM_TEAMS; slot++) {
            entry.binding[slot].reset();
        }
        entry.binding[0] = value;
    } else if (team >= 0 && team < NUM_TEAMS) {
        entry.binding[team] = value;
    }
    bindingsChanged = true;
}

// Returns -1 for empty text and also for text it can't match. Text that parses as a number is
// never tried as a name, so -3 gives -1 straight away.
int ParseTeam(Str::StringRef text) {
    if (text.empty()) {
        return -1;
    }
    int number = 0;
    if (Str::ParseInt32(number, text)) {
        return number >= 0 && number < NUM_TEAMS ? number : -1;
    }
    for (int team = 0; team < NUM_TEAMS; team++) {
        if (Str::StartsWithIgnoreCase(text, teamNames[team])) {
            return team;
        }
    }
    return -1;
}

void ClearKeyStates() {
    KeyState& state = State();
    state.keysDown = 0;
    for (auto& [key, entry] : Bindings()) {
        if (entry.down) {
            entry.down = false;
            Cmd::BufferCommandText(
                fmt::sprintf("keyup %d %s 0", state.sequence, Cmd::EscapeArgument(KeyToString(key))));
        }
    }
    // Changed only after the loop, so the queued keyup commands carry the old number. Key data
    // sent later with that number no longer matches in CL_SetKeyData_f, which then clears the
    // data.
    state.sequence = std::rand();
}

std::string SaveBindings() {
    std::vector<std::string> lines;
    for (const auto& [key, entry] : Bindings()) {
        for (int team = 0; team < NUM_TEAMS; team++) {
            if (!entry.binding[team]) {
                continue;
            }
            std::string keyText = Cmd::EscapeArgument(KeyToString(key));
            std::string command = Cmd::EscapeArgument(*entry.binding[team]);
            if (team == 0) {
                // The extra spaces make this as wide as the teambind form with a one-digit team,
                // so the keys line up in one column.
                lines.push_back(fmt::sprintf("bind       %s %s\n", keyText, command));
            } else {
                lines.push_back(fmt::sprintf("teambind %d %s %s\n", team, keyText, command));
            }
        }
    }
    // The map has no fixed order. Sorting gives the same text for the same bindings.
    std::sort(lines.begin(), lines.end());
    // Put in front after the sort, because sorted among the other lines it would come last and
    // follow the bindings it is meant to precede.
    std::string text = "unbindall\n";
    for (const std::string& line : lines) {
        text += line;
    }
    return text;
}

void WriteBindings(fileHandle_t f) {
    std::string text = SaveBindings();
    FS_Write(text.data(), static_cast<int>(text.size()), f);
}

void FreeBindings() {
    Bindings().Clear();
}

int KeyDataSequence() {
    return State().sequence;
}

int BindingTeam() {
    return State().bindingTeam;
}

void SetBindingTeam(int team) {
    State().bindingTeam = team;
}

// Hands out the counter itself, so callers change it in place; ClearKeyStates sets it back to 0.
int& KeysDownCount() {
    return State().keysDown;
}

const KeyData& CurrentKeyData() {
    return State().keyData;
}

std::vector<std::string>& HeldBackBindCommands() {
    static std::vector<std::string> commands;
    return commands;
}

void SetKeyUpHooks(const KeyUpHooks& hooks) {
    State().keyUpHooks = hooks;
}

namespace {

bool ReadInt(Str::StringRef text, int& out) {
    return Str::ParseInt32(out, text);
}

}  // namespace

}  // namespace Keyboard

void CL_SetKeyData_f() {
    Keyboard::KeyState& state = Keyboard::State();
    int argc = Cmd::LegacyArgCount();
    int serial = 0;
    int time = 0;
    // Needs exactly three arguments after the command name and a matching sequence number. Every
    // other form, including the bare setkeydata, falls through and resets the key data.
    if (argc == 4 && Keyboard::ReadInt(Cmd_GetArgument(1), serial) && serial == state.sequence) {
        state.keyData.key = Keyboard::KeyFromText(Cmd_GetArgument(2));
        if (!Keyboard::ReadInt(Cmd_GetArgument(3), time)) {
            time = 0;
        }
        state.keyData.time = time;
        return;
    }
    state.keyData = Keyboard::KeyData();
}

void CL_KeyUp_f() {
    Keyboard::KeyState& state = Keyboard::State();
    if (Cmd::LegacyArgCount() < 4) {
        return;
    }
    int serial = 0;
    int time = 0;
    Keyboard::ReadInt(Cmd_GetArgument(1), serial);
    Keyboard::ReadInt(Cmd_GetArgument(3), time);
    Keyboard::Key key = Keyboard::KeyFromText(Cmd_GetArgument(2));
    if (!key.IsValid()) {
        return;
    }
    // Built from the parsed key and not from the argument, so the command below gets the key's
    // standard text, escaped as a single argument.
    std::string keyText = Cmd::EscapeArgument(Keyboard::KeyToString(key));
    if (state.keyUpHooks.buttonsHeldBy) {
        std::vector<std::string> buttons = state.keyUpHooks.buttonsHeldBy(key);
        if (!buttons.empty()) {
            // The key data is set first so that the button commands can read it through
            // CurrentKeyData, and it is cleared once they have run. A held button named attack is
            // released with -attack.
            Cmd::ExecuteCommand(fmt::sprintf("setkeydata %u %s %d", static_cast<unsigned>(serial), keyText, time));
            for (const std::string& button : buttons) {
                Cmd::ExecuteCommand("-" + button);
            }
            Cmd::ExecuteCommand("setkeydata");
        }
    }
    // Runs after the buttons are released, and by then the key data set for them has been cleared
    // again. Both hooks are optional, so each is tested before its call.
    if (state.keyUpHooks.takeReleaseCommands) {
        for (const std::string& command : state.keyUpHooks.takeReleaseCommands(key)) {
            Cmd::ExecuteCommand(command);
        }
    }
}
