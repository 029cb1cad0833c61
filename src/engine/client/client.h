#pragma once

// The client and its input and console as the application, the engine
// frame, the event loop and the client frame use them: connection state,
// timing and snapshot fields, the cgame's input messages, key bindings,
// the in-game console, start and stop of the client's modules.
//
// Threads: main thread only, except the console's log target, which the
// log dispatch may call from any thread.
// Failure: transport errors of cgame messages and protocol errors are
// drops; nothing here is fatal except a missing renderer.
//
// The connection to a server (the local one, "loopback", or one on the
// network), its messages, the client packet, the user commands, the cgame
// host, demo recording and playback and package downloads are real.

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio.h"
#include "core/core.h"
#include "filesystem/filesystem.h"
#include "net/net.h"
#include "renderer/renderer.h"
#include "sys/sys.h"
#include "vm/vm.h"

#include "client/cgame/CGameVM.h"
#include "client/ClientState.h"
#include "client/console/Console.h"
#include "client/Download.h"
#include "client/input/KeyBindings.h"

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
// Shuts the renderer down with its window and starts it again (vid_restart).
void CL_VidRestart();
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
void CL_NextDownload();
// The HTTP download's step of the client frame (state 5 with a redirect).
void CL_HttpDownloadFrame();
// With a package fetched since the last reload: loads the server's
// packages again and sends "donedl". Otherwise starts the level.
void CL_LoadDownloadedPaks();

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
