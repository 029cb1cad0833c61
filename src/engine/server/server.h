#pragma once

// The listen server as the engine frame, the event loop and the application
// drive it.
//
// Threads: main thread only.
// Failure: every packet error is handled inside; a server time about to
// wrap is the drop "Restarting server due to time wrapping".
//
// The server runs maps spawned by `map` and `devmap`: the collision model
// of the map, the sgame module, client slots over the network layer,
// connectionless requests, the remote console and master heartbeats.

#include "core/core.h"
#include "net/net.h"

#include "server/GameVM.h"

#include <functional>

// The application's frame time stamp (the server id of a spawn) and whether
// it has a client; set before each frame.
void SV_SetFrameInfo(int frameTimeStamp, bool applicationHasClient);
// The client's map-loading step, run by a spawn while `cl_running` is set;
// the application installs it.
void SV_SetClientMapLoadStep(std::function<void()> step);

// One server frame of `msec` milliseconds.
void SV_RunFrame(int msec);
// One datagram for the server.
void SV_PacketEvent(const netAddress_t& from, msg_t* msg);
// Stops a running server; does nothing unless `sv_running` is non-zero.
void SV_ShutdownServer(const char* reason);
// Tells the connected clients and the master servers that the server goes.
void SV_AnnounceShutdown(const char* reason);
// Registers the server console commands when a server runs.
void SV_RegisterCommands();
// Stops the sgame module when it runs: shutdown message (not a restart),
// then the module and its services are released.
void SV_StopGameVM();

// Readable between frames: the server time not yet spent on game frames
// and the game module's share of the last frame, in milliseconds.
int SV_TimeResidual();
int SV_GameModuleTime();

// The cluster visibility of the collision map the server loaded: `clusters`
// rows of `rowBytes` bytes, bit c of row r set when cluster r may see
// cluster c. Empty (null rows) when no map is loaded or the map has no
// visibility data, where every cluster sees every other. The rows belong to
// the collision map and go with the next map load or clear: whoever keeps
// them takes a copy.
struct CM_Visibility {
    const uint8_t* rows = nullptr;
    int clusters = 0;
    int rowBytes = 0;
};
CM_Visibility CM_VisibilityData();

// The collision model's trace statistics, read and reset by the frame.
struct CM_TraceCounters {
    int traces;
    int brushTraces;
    int patchTraces;
    int triangleSoupTraces;
    int pointContents;
};
CM_TraceCounters& CM_GetTraceCounters();

// "can cheats be used in the current game"; read-only, so only forced sets
// change it.
extern Cvar::Callback<Cvar::Cvar<bool>> sv_cheats;
