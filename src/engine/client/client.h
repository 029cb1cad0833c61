#pragma once

// The client, its input and its in-game console as the application, the
// engine frame, the event loop and the client frame use them: the state
// records, the cgame host, the steps of the client's start, frame and
// shutdown, the key dispatch and the bindings file, the console's frame
// step and the screen update. Everything else is private to client/ and
// its rooms:
// - here: the connection and its messages, the client packet, demos,
//   downloads, the server browser, the remote console client, the RSA key
//   pair, AVI capture, the positional-audio link;
// - cgame/: the cgame host, its system calls by family and its command
//   ring;
// - console/: the in-game console's buffer, commands, input line, drawing
//   and the screen update;
// - input/: key bindings and their commands, the key dispatch, the user
//   commands built from buttons, mouse and joystick.
//
// Threads: main thread only, except the console's log target, which the
// log dispatch may call from any thread.
// Failure: transport errors of cgame messages and protocol errors are
// drops; nothing here is fatal except a missing renderer.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "core/core.h"
#include "sys/sys.h"

#include "client/ClientState.h"
#include "client/cgame/CGameVM.h"

// The listen server that may run in the same process, as the client needs
// it: a connect stops it (at once for "loopback", otherwise by one server
// frame with "sv_killserver" set), the client's module shutdown stops the
// sgame when no server runs, and a world map takes its visibility from the
// server's collision map (rows of `rowBytes` bytes per cluster, none when
// `rows` stays null; the rows stay the server's). The application installs
// them; the client never calls the server itself. Unset members do nothing.
struct ListenServerHooks {
    void (*shutdownServer)(const char* reason) = nullptr;
    void (*runServerFrame)(int msec) = nullptr;
    void (*stopGameVM)() = nullptr;
    void (*visibilityData)(const uint8_t*& rows, int& clusters, int& rowBytes) = nullptr;
};
void CL_SetListenServerHooks(const ListenServerHooks& hooks);

// Loads the renderer (fatal "Couldn't load a renderer." when it cannot),
// starts audio (failure only warns) and the cgame; nothing unless
// `cl_running` is non-zero.
void CL_StartRenderer();
void CL_Disconnect(bool forced);
void CL_StopClientModules();
void CL_StopCGame();
void CL_SendDisconnect();
void CL_StopDemoRecording();
void CL_CloseAVI();
// Asks the renderer for this frame's picture while an AVI capture runs.
void CL_TakeVideoFrame();
void CL_LoadRSAKeys();
// Releases the key pair (full shutdown only).
void CL_FreeRSAKeys();
void CL_ClearClientState();
// More than 256 unacknowledged commands is the drop "Client command overflow".
void CL_QueueReliableCommand(const char* text);
void CL_HandlePacket(const netAddress_t& from, msg_t* msg);
void CL_WriteCommandPacket();
void CL_SendConnectionRequest();
// The client's part of a map spawn: keeps or starts a connection to the
// server named "loopback".
void CL_PrepareMapLoad();
void CL_BuildUserCommand(usercmd_t& cmd);
void CL_ReadDemoMessage();
void CL_MumbleLinkFrame();
void CL_MumbleLinkUpdate();
// The HTTP download's step of the client frame (state 5 with a redirect).
void CL_HttpDownloadFrame();

// The renderer entry points the client holds; null until CL_StartRenderer.
const RendererExports* CL_Renderer();
// Forgets the renderer's entry points and the console font (after RE_Shutdown).
void CL_ForgetRenderer();

// Command registration steps of the client's initialisation, run by the
// application in its order.
void Con_RegisterCommands();  // "toggleConsole", "clear", "condump", "search", "searchDown", "grep"
void IN_RegisterCommands();   // "centerview", the "+"/"-" button pairs, "keyup"
void CL_RegisterCommands();   // "cmd" ... "updatescreen"
// The commands removed again by the full client shutdown.
void CL_RemoveCommands();
// "in_restart": restarts the input code.
void IN_Restart_f();

namespace Keyboard {

constexpr int NUM_TEAMS = 4;

struct BindingEntry {
    bool down = false;
    // One command text per binding team (0 is the default team).
    std::array<std::optional<std::string>, NUM_TEAMS> binding;
};

// Created when missing; entries are never removed.
BindingEntry& GetBindingEntry(Key key);
BindingEntry* FindBindingEntry(Key key);
void WriteBindings(fileHandle_t f);
// Forgets every binding (full shutdown only).
void FreeBindings();
// Keys down at the moment, counted by first presses.
int& KeysDownCount();
// Set when a binding changes; the frame clears it when it writes
// "keybindings.cfg".
extern bool bindingsChanged;
// Binding commands that came before the window existed; the frame queues
// them once the video subsystem runs.
std::vector<std::string>& HeldBackBindCommands();

}  // namespace Keyboard

// The whole dispatch of one key event: held keys, special keys, the
// console line, the cgame, the bindings; releases queue "keyup".
void CL_KeyEvent(const Sys::KeyEvent& event);
// A typed character: the console line (when it has the keyboard or the
// client is disconnected), then the cgame.
void CL_CharEvent(int ch);
// The console key: toggles the console and releases every key.
void CL_ConsoleKeyEvent();
// "setkeydata": the key data of the bound command that follows.
void CL_SetKeyData_f();

// The console frame step: open fraction, smooth scrolling, and the log
// lines collected since the last step.
void Con_RunFrame();
void Con_RunFrame(int frameMsec);
// Draws the screen for the current state and ends the renderer's frame.
void SCR_DrawScreenField();

// Stops the package downloads and releases the HTTP library, when it was
// started.
void DL_Cleanup();
