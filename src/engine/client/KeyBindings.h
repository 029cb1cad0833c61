#pragma once

// Key bindings and key dispatch. Main thread only.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "filesystem/filesystem.h"
#include "sys/sys.h"

namespace Keyboard {

constexpr int NUM_TEAMS = 4;

struct BindingEntry {
    bool down = false;
    // One command text per binding team (0 is the default team).
    std::array<std::optional<std::string>, NUM_TEAMS> binding;
};

// Created when missing.
BindingEntry& GetBindingEntry(Key key);
BindingEntry* FindBindingEntry(Key key);
// Releases every key that is down and draws a new KeyDataSequence.
void ClearKeyStates();
std::string KeyToString(Key key);
// Writes every binding as a "bind" command.
void WriteBindings(fileHandle_t f);
// Frees every binding's command texts (full shutdown only).
void FreeBindings();

// Leads the key texts "keyup %d %s %u" and "setkeydata %d %s %u\n%s".
int KeyDataSequence();
// The player's team index for bindings; an index above 3 runs nothing.
int BindingTeam();
// Keys down at the moment, counted by first presses.
int& KeysDownCount();

// Set when a binding changes; the frame clears it when it writes
// "keybindings.cfg".
extern bool bindingsChanged;
// Binding commands that came before the window existed; the frame queues
// them once the video subsystem runs.
std::vector<std::string>& HeldBackBindCommands();

}  // namespace Keyboard

// Updates the key's down state and runs its binding, or sends the key-up
// text, or passes the key to the cgame.
void CL_DispatchKeyEvent(Keyboard::Key key, bool down, unsigned time);
// A repeated key: to the console line when it has focus, else to the cgame.
void CL_RouteCharEvent(Keyboard::Key key);
// Alt+enter, alt+tab and shift+escape; true when the key was consumed.
bool CL_HandleSpecialKeys(Keyboard::Key key);
// "setkeydata": the key data of the bound command that follows.
void CL_SetKeyData_f();
