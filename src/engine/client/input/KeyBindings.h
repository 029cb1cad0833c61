#pragma once

// Key bindings, the keys held down, and the key dispatch of key, character
// and console-key events. Main thread only.
// Failure: rejected arguments print their reason and change nothing.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "client/client.h"

namespace Keyboard {

// "default", "aliens", "humans", "spectators": slot 0 binds for everyone,
// slots 1-3 override it for one team.
extern const char* const teamNames[NUM_TEAMS];

// Every entry, in the table's order.
template <typename F>
void ForEachBinding(F&& visit);
// Team -1 clears slots 1-3 and sets slot 0; an empty command clears.
// Invalid keys change nothing.
void SetBinding(Key key, int team, const std::string& command);
// -1 for text that names no team (number 0-3 or a team-name prefix).
int ParseTeam(Str::StringRef text);
bool IsDown(Key key);

// Releases every key that is down ("keyup %d %s 0") and draws a new
// KeyDataSequence.
void ClearKeyStates();
// The bindings file body after its first line: "unbindall", then the
// sorted "bind" and "teambind" lines.
std::string SaveBindings();

// Leads the key texts "keyup %d %s %u" and "setkeydata %d %s %u\n%s".
int KeyDataSequence();
// The team slot that bindings use (1 to 3; initially 3).
int BindingTeam();
void SetBindingTeam(int team);

// The key and time that the last accepted "setkeydata" stored; the invalid
// key and 0 otherwise. Button commands read them.
struct KeyData {
    Key key;
    int time = 0;
};
const KeyData& CurrentKeyData();


// What "keyup" asks of the user-command builder and the cgame's key
// services: the names of the buttons the key holds (cgame buttons first,
// then the movement buttons), and the release commands registered for the
// key (taken, so they run once). Unset hooks give nothing.
struct KeyUpHooks {
    std::vector<std::string> (*buttonsHeldBy)(Key key) = nullptr;
    std::vector<std::string> (*takeReleaseCommands)(Key key) = nullptr;
};
void SetKeyUpHooks(const KeyUpHooks& hooks);

}  // namespace Keyboard

// A release of one key: its down state, the "keyup %d %s %u" text, the
// cgame unless the console has the keyboard.
void CL_DispatchKeyEvent(Keyboard::Key key, bool down, unsigned time);
// A repeated key: to the console line when it has focus, else to the cgame.
void CL_RouteCharEvent(Keyboard::Key key);
// Alt+enter, alt+tab and shift+escape; true when the key was consumed.
bool CL_HandleSpecialKeys(Keyboard::Key key);
// "keyup": releases the buttons the key holds.
void CL_KeyUp_f();

#include "client/input/KeyBindingTable.h"
