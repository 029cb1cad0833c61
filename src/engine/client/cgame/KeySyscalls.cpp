/*
 * Serves the cgame's requests about keys, bindings, button commands, key catchers and the mouse
 * mode. Keys cross the boundary as a kind and an id: ToWire sends them out, and CL_KeyFromModule
 * checks those coming in, giving NO_KEY for any it refuses. Two pieces of state live here, the
 * release commands recorded per key and whether the binding team has been set yet.
 */
#include "client/cgame/CGameMessages.h"
#include "client/ClientLocal.h"
#include "client/input/KeyBindings.h"

#include <SDL.h>

#include <unordered_map>

namespace {

using namespace CGameSyscall;

// Splits a comma-separated list into at most 16 slots, where the position is the slot number. An
// empty entry keeps its place: "attack,,use" gives "+attack", an empty name and "+use".
void RegisterButtonCommands(const std::string& text) {
    std::vector<std::string> names;
    size_t start = 0;
    while (start < text.size()) {
        // Tested before a name is added, so the warning comes only when text is left after 16
        // slots.
        if (names.size() == 16) {
            Log::Warn("cgame: some button commands left unregistered (\"%s\")", text.substr(start));
            break;
        }
        size_t end = text.find(',', start);
        if (end == std::string::npos)
            end = text.size();
        // A leading character that is not part of the name keeps the slots'
        // "+name" form.
        names.push_back(end > start ? "+" + text.substr(start, std::min<size_t>(end - start, 98))
                                    : std::string());
        // Steps over the comma. After the last name this lies past the end of the text, which ends
        // the loop.
        start = end + 1;
    }
    CL_RegisterCGameButtons(names);
}

Cvar::Cvar<int> p_team("p_team", "team number of your team", Cvar::READ_ONLY, 0);

struct BindingTeamState {
    // True until the first CL_SetBindingTeam, so that call does its work even for team 0, which
    // p_team already holds by default.
    bool forced = true;
};

BindingTeamState& TeamState() {
    static BindingTeamState state;
    return state;
}

std::unordered_map<Keyboard::Key, std::vector<std::string>>& KeyReleaseCommands() {
    static std::unordered_map<Keyboard::Key, std::vector<std::string>> commands;
    return commands;
}

// Remembers what to run when the key now being handled is released. A command "+attack" stores
// "-attack" for that key; arguments are not kept, and commands without a plus store nothing.
// Several commands on one key pile up in order.
void RecordKeyRelease() {
    Keyboard::Key key = Keyboard::CurrentKeyData().key;
    if (!key.IsValid())
        return;
    std::string command = Cmd_GetArgument(0);
    if (command.empty() || command[0] != '+')
        return;
    KeyReleaseCommands()[key].push_back("-" + command.substr(1));
}

std::vector<WireKey> ToWire(const std::vector<Keyboard::Key>& keys) {
    std::vector<WireKey> out;
    out.reserve(keys.size());
    for (Keyboard::Key key : keys)
        out.push_back({key.kind(), key.id()});
    return out;
}

void GetKeysForBinds(int32_t team, std::vector<std::string>& commands,
                     std::vector<std::vector<WireKey>>& keys) {
    // There is one list per command, in the same order, even when the team is out of range and all
    // lists stay empty.
    keys.assign(commands.size(), {});
    if (team < 0 || team >= Keyboard::NUM_TEAMS)
        return;
    for (size_t i = 0; i < commands.size(); i++) {
        std::vector<Keyboard::Key> found;
        Keyboard::ForEachBinding([&](const Keyboard::Key& key, const Keyboard::BindingEntry& entry) {
            // A binding for the team hides the one in slot 0, which counts only where the team has
            // none. If a key has "reload" in slot 0 and "build" for team 2, then team 2 finds it
            // under "build" alone.
            const std::optional<std::string>& bound = entry.binding[static_cast<size_t>(team)]
                                                          ? entry.binding[static_cast<size_t>(team)]
                                                          : entry.binding[0];
            if (bound && Str::EqualsIgnoreCase(*bound, commands[i]))
                found.push_back(key);
        });
        keys[i] = ToWire(found);
    }
}

// Writes the keys to cl_consoleKeys as escaped names with spaces between. Refused keys are left
// out, and an empty list empties the variable.
void SetConsoleKeys(std::vector<WireKey>& keys) {
    std::string text;
    for (const WireKey& wire : keys) {
        Keyboard::Key key = CL_KeyFromModule(wire);
        if (!key.IsValid())
            continue;
        if (!text.empty())
            text += ' ';
        text += Cmd::EscapeArgument(Keyboard::KeyToString(key));
    }
    Cvar::SetValue("cl_consoleKeys", text);
}

int32_t KeyCharForScancode(int32_t scancode) {
    // SDL's tables and the US table have no entries past the last scancode.
    if (scancode < 1 || scancode > Keyboard::MAX_SCANCODE)
        return 0;
    SDL_Keycode c = SDL_GetKeyFromScancode(static_cast<SDL_Scancode>(scancode));
    // SDL gives keys without a character a code with bit 30 set, F1 being 0x4000003A, which is
    // above 0x10FFFF. Those and control codes such as Return (13) fall through to the US table.
    if (c >= 0x20 && c <= 0x10FFFF)
        return c;
    return static_cast<signed char>(Keyboard::CharForScancode(scancode));
}

void SetBinding(WireKey& wire, int32_t team, std::string& command) {
    Keyboard::Key key = CL_KeyFromModule(wire);
    if (!key.IsValid()) {
        Log::Warn("Invalid key in SetBindingMsg");
        return;
    }
    Keyboard::SetBinding(key, team, command);
}

void KeysDown(std::vector<WireKey>& wires, std::vector<bool>& down) {
    down.clear();
    down.reserve(wires.size());
    for (const WireKey& wire : wires) {
        Keyboard::Key key = CL_KeyFromModule(wire);
        // For Num Lock the answer is whether the lock is on, not whether the key is held.
        if (key == Keyboard::Key::FromKeynum(Keyboard::K_KP_NUMLOCK))
            down.push_back((SDL_GetModState() & KMOD_NUM) != 0);
        else if (key.IsValid())
            down.push_back(Keyboard::GetBindingEntry(key).down);
        else
            down.push_back(false);
    }
}

}  // namespace

// Turns a key sent by the module into an engine key, with NO_KEY for an unknown kind or an id out
// of range. Callers must test IsValid before using it to look up bindings.
Keyboard::Key CL_KeyFromModule(const VM::ModuleKey& key) {
    switch (key.kind) {
        case Keyboard::Key::KEYNUM:
            if (key.id >= 1 && key.id <= Keyboard::MAX_KEYNUM)
                return Keyboard::Key::FromKeynum(key.id);
            break;
        case Keyboard::Key::SCANCODE:
            if (key.id >= 1 && key.id <= Keyboard::MAX_SCANCODE)
                return Keyboard::Key::FromScancode(key.id);
            break;
        case Keyboard::Key::CHARACTER: {
            int32_t c = key.id;
            // Private-use code points stand for no agreed character, so they are refused.
            bool privateUse = (c >= 0xE000 && c <= 0xF8FF) || c >= 0xF0000;
            if (c >= 32 && c <= 0x10FFFF && !privateUse)
                return Keyboard::Key::FromCharacter(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            break;
        }
        default:
            break;
    }
    return Keyboard::NO_KEY;
}

// Hands over the commands recorded for a key and forgets them, so a second call for the same
// release gets an empty list.
std::vector<std::string> CL_TakeKeyReleaseCommands(Keyboard::Key key) {
    auto& table = KeyReleaseCommands();
    auto it = table.find(key);
    if (it == table.end())
        return {};
    std::vector<std::string> commands = std::move(it->second);
    table.erase(it);
    return commands;
}

void CL_ClearKeyReleaseCommands() {
    KeyReleaseCommands().clear();
}

void CL_SetBindingTeam(int team) {
    BindingTeamState& state = TeamState();
    // Repeating the current team does nothing, which avoids running the team's configuration
    // again.
    if (team == p_team.Get() && !state.forced)
        return;
    state.forced = false;
    Cvar::SetValueForce("p_team", std::to_string(team));
    // Teams 1 to 3 have bindings of their own; any other number uses those of 3, so team 0 gives
    // 3. p_team still keeps the number as it was given.
    int bindingTeam = team >= 1 && team <= 3 ? team : 3;
    if (bindingTeam != Keyboard::BindingTeam())
        Log::Debug("%sSetting binding team index to %d", "^2", bindingTeam);
    Keyboard::SetBindingTeam(bindingTeam);
    // Queued after p_team and the binding team are set, so the configuration runs with the new
    // team in force.
    Cmd::BufferCommandText("exec -f teamconfig.cfg");
}

// Keys, bindings, buttons, the key catchers and the mouse.
bool CG_KeySyscall(int minor, IPC::Reader& reader, IPC::Channel& channel) {
    switch (minor) {
        case 10:
            IPC::HandleMsg<RegisterButtonCommandsMsg>(channel, reader, RegisterButtonCommands);
            break;
        case 12:
            IPC::HandleMsg<SetBindingTeamMsg>(channel, reader, [](int32_t team) { CL_SetBindingTeam(team); });
            break;
        case 13:
            IPC::HandleMsg<RecordKeyReleaseMsg>(channel, reader, RecordKeyRelease);
            break;
        case 72:
            IPC::HandleMsg<GetKeyCatcherMsg>(channel, reader,
                                             [](int32_t& catchers) { catchers = CL_Static().keyCatchers; });
            break;
        case 73:
            IPC::HandleMsg<SetKeyCatcherMsg>(channel, reader, [](int32_t catchers) {
                ClientStatic& cls = CL_Static();
                // The module cannot clear the console's bit: if it sends 0 while the console is
                // open, KEYCATCH_CONSOLE remains and the other bits go.
                cls.keyCatchers = catchers | (cls.keyCatchers & KEYCATCH_CONSOLE);
            });
            break;
        case 79:
            IPC::HandleMsg<ClearKeyStatesMsg>(channel, reader, [] { Keyboard::ClearKeyStates(); });
            break;
        case 80:
            IPC::HandleMsg<ClearButtonStatesMsg>(channel, reader, [] { CL_ClearButtons(); });
            break;
        case 74:
            IPC::HandleMsg<GetKeysForBindsMsg>(channel, reader, GetKeysForBinds);
            break;
        case 75:
            IPC::HandleMsg<GetConsoleKeysMsg>(channel, reader, [](std::vector<WireKey>& keys) {
                keys = ToWire(Keyboard::ParseConsoleKeys());
            });
            break;
        case 76:
            IPC::HandleMsg<SetConsoleKeysMsg>(channel, reader, SetConsoleKeys);
            break;
        case 77:
            IPC::HandleMsg<KeyCharForScancodeMsg>(
                channel, reader, [](int32_t scancode, int32_t& c) { c = KeyCharForScancode(scancode); });
            break;
        case 78:
            IPC::HandleMsg<SetBindingMsg>(channel, reader, SetBinding);
            break;
        case 81:
            IPC::HandleMsg<KeysDownMsg>(channel, reader, KeysDown);
            break;
        case 82:
            IPC::HandleMsg<SetMouseModeMsg>(channel, reader, [](int32_t mode) { IN_SetMouseMode(mode); });
            break;
        default:
            return false;
    }
    return true;
}
