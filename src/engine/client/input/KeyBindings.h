#pragma once

// Key bindings, the keys held down, and the key dispatch of key, character
// and console-key events. Main thread only.
// Failure: rejected arguments print their reason and change nothing.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "filesystem/filesystem.h"
#include "sys/sys.h"

namespace Keyboard {

constexpr int NUM_TEAMS = 4;

// "default", "aliens", "humans", "spectators": slot 0 binds for everyone,
// slots 1-3 override it for one team.
extern const char* const teamNames[NUM_TEAMS];

struct BindingEntry {
    bool down = false;
    // One command text per binding team (0 is the default team).
    std::array<std::optional<std::string>, NUM_TEAMS> binding;
};

// Created when missing; entries are never removed.
BindingEntry& GetBindingEntry(Key key);
BindingEntry* FindBindingEntry(Key key);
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
void WriteBindings(fileHandle_t f);
// Forgets every binding (full shutdown only).
void FreeBindings();

// Leads the key texts "keyup %d %s %u" and "setkeydata %d %s %u\n%s".
int KeyDataSequence();
// The team slot that bindings use (1 to 3; initially 3).
int BindingTeam();
void SetBindingTeam(int team);
// Keys down at the moment, counted by first presses.
int& KeysDownCount();

// The key and time that the last accepted "setkeydata" stored; the invalid
// key and 0 otherwise. Button commands read them.
struct KeyData {
    Key key;
    int time = 0;
};
const KeyData& CurrentKeyData();

// Set when a binding changes; the frame clears it when it writes
// "keybindings.cfg".
extern bool bindingsChanged;
// Binding commands that came before the window existed; the frame queues
// them once the video subsystem runs.
std::vector<std::string>& HeldBackBindCommands();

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

// The whole dispatch of one key event: held keys, special keys, the
// console line, the cgame, the bindings; releases queue "keyup".
void CL_KeyEvent(const Sys::KeyEvent& event);
// A typed character: the console line (when it has the keyboard or the
// client is disconnected), then the cgame.
void CL_CharEvent(int ch);
// The console key: toggles the console and releases every key.
void CL_ConsoleKeyEvent();

// A release of one key: its down state, the "keyup %d %s %u" text, the
// cgame unless the console has the keyboard.
void CL_DispatchKeyEvent(Keyboard::Key key, bool down, unsigned time);
// A repeated key: to the console line when it has focus, else to the cgame.
void CL_RouteCharEvent(Keyboard::Key key);
// Alt+enter, alt+tab and shift+escape; true when the key was consumed.
bool CL_HandleSpecialKeys(Keyboard::Key key);
// "setkeydata": the key data of the bound command that follows.
void CL_SetKeyData_f();
// "keyup": releases the buttons the key holds.
void CL_KeyUp_f();

#include "client/input/KeyBindingTable.h"
