#pragma once

// The client's long-lived state records, shared with the engine frame, the
// event loop, the client frame and the client's own files (connection,
// server messages, client packet, cgame host, demos, downloads). Main
// thread only.
//
// `CL_Static` survives connections, `CL_Connection` is one connection (reset
// whole by CL_Disconnect), `CL_Active` is the game state of that connection
// (reset by every gamestate and by CL_ClearClientState).

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "filesystem/filesystem.h"
#include "net/net.h"
#include "renderer/renderer.h"

enum ClientConnectionState : int {
    CA_UNINITIALIZED = 0,
    CA_DISCONNECTED = 1,
    CA_CONNECTING = 2,   // sending "getchallenge"
    CA_CHALLENGING = 3,  // sending "connect"
    CA_CONNECTED = 4,    // waiting for the gamestate
    CA_DOWNLOADING = 5,  // gamestate received, downloading
    CA_LOADING = 6,
    CA_PRIMED = 7,  // waiting for the first snapshot
    CA_ACTIVE = 8,
};

// Key-catcher bits: who has the keyboard and the mouse.
enum : int {
    KEYCATCH_CONSOLE = 0x1,
    KEYCATCH_UI = 0x2,
    KEYCATCH_CGAME = 0x4,  // the cgame has taken the mouse
};

constexpr int CMD_BACKUP = 64;
constexpr int CMD_MASK = CMD_BACKUP - 1;
constexpr int PACKET_BACKUP = 32;
constexpr int PACKET_MASK = PACKET_BACKUP - 1;
constexpr int MAX_RELIABLE_COMMANDS = 256;
constexpr int MAX_JOYSTICK_AXIS = 6;
constexpr int SNAPFLAG_NOT_ACTIVE = 0x2;
constexpr int CL_MAX_CONFIGSTRINGS = 1024;
constexpr int CL_MAX_PS_BYTES = 600;
constexpr int CL_MAX_PACKET_USERCMDS = 32;
constexpr int CL_PROTOCOL_VERSION = 86;
constexpr int CL_DEFAULT_SERVER_PORT = 27960;
// The player state's command time: the server time of the last user
// command the server ran for this client.
constexpr int PS_COMMAND_TIME_OFFSET = 112;

// Server-to-client and client-to-server operation codes.
enum : int {
    svc_bad,
    svc_nop,
    svc_gamestate,
    svc_configstring,
    svc_baseline,
    svc_serverCommand,
    svc_download,
    svc_snapshot,
    svc_EOF
};
enum : int { clc_bad, clc_nop, clc_move, clc_moveNoDelta, clc_clientCommand, clc_EOF };

// One user command, in the order of its delta coding; the cgame receives
// these 24 bytes as they stand.
struct usercmd_t {
    int32_t serverTime;
    std::array<int32_t, 3> angles;
    int8_t forwardmove;
    int8_t rightmove;
    int8_t upmove;
    uint8_t tapDirection;
    uint8_t weapon;
    uint8_t flags;
    uint16_t buttons;
};
static_assert(sizeof(usercmd_t) == 24, "usercmd_t is a wire record");

// What a snapshot is besides its entities.
struct clSnapshotHeader {
    bool valid = false;
    int snapFlags = 0;
    int serverTime = 0;
    int messageNum = 0;
    int deltaNum = 0;  // message number of the base snapshot, -1 without one
    int ping = 0;
    std::array<uint8_t, 32> areamask{};
    int cmdNum = 0;
    std::array<uint8_t, CL_MAX_PS_BYTES> ps{};
    int serverCommandNum = 0;
};

struct clSnapshot_t : clSnapshotHeader {
    std::vector<entityState_t> entities;
};

struct outPacket_t {
    int cmdNumber;
    int serverTime;
    int realtime;  // when the packet was sent
};

class CurlDownload;

// Per-connection game state.
struct ClientActive {
    // Mouse motion accumulated for the current user command.
    int mouseDx = 0;
    int mouseDy = 0;
    // The motion the previous command took, which `m_filter` averages in.
    int previousMouseDx = 0;
    int previousMouseDy = 0;
    std::array<int, MAX_JOYSTICK_AXIS> joystickAxis{};
    // Pitch, yaw, roll in degrees, moved by the mouse and the look buttons.
    std::array<float, 3> viewangles{};

    // The current snapshot. Its entities are those of its ring slot: only a
    // newer valid snapshot replaces that slot, and it replaces this too.
    clSnapshotHeader snap{};
    bool newSnapshots = false;  // a valid snapshot arrived since the timing step
    int oldFrameServerTime = 0;
    int serverTime = 0;
    int oldServerTime = 0;
    int serverTimeDelta = 0;
    bool extrapolatedSnapshot = false;

    std::array<usercmd_t, CMD_BACKUP> cmds{};
    int cmdNumber = 0;
    // The engine frame time of the last user command, and the msec the
    // next command covers.
    int lastCommandFrameTime = 0;
    int commandMsec = 0;
    std::array<outPacket_t, PACKET_BACKUP> outPackets{};
    // What the cgame asked every user command to carry.
    int cgameWeapon = 0;
    int cgameFlags = 0;
    float cgameSensitivity = 1.0f;
    // Double taps of the five movement directions (index 1..5; 0 = none).
    std::array<int, 6> tapPress{};
    std::array<int, 6> tapRelease{};
    int lastTapTime = 0;

    int timeoutcount = 0;

    int serverId = 0;
    // "maps/<mapname>.bsp" of the gamestate.
    std::string mapname;
    std::array<std::string, CL_MAX_CONFIGSTRINGS> configStrings;
    std::vector<entityState_t> baselines = std::vector<entityState_t>(MAX_GENTITIES);
    std::array<clSnapshot_t, PACKET_BACKUP> snapshots{};
    // The snapshot being parsed; a valid one trades its entity list with
    // its ring slot, so the lists keep their room from message to message.
    clSnapshot_t parsing{};
};

// The connection to one server.
struct ClientConnection {
    int clientNum = 0;
    netAddress_t serverAddress{};
    int lastPacketTime = 0;      // realtime of the last packet from the server
    int lastPacketSentTime = 0;  // realtime of the last packet sent
    int handshakeTime = 0;
    int handshakeCount = 0;
    std::string challenge;
    // The last text of a "print" packet (the reason of a server's refusal).
    std::string printText;

    // Packets the handler stopped at without reading them (runts, sequenced
    // packets without a connection or from another address).
    int packetsIgnored = 0;
    netAddress_t lastIgnoredFrom{};

    // The channel, open from the connect reply on.
    std::unique_ptr<netchan_t> netchan;
    int lastMessageNum = 0;

    int reliableSequence = 0;
    int reliableAcknowledge = 0;
    std::array<std::string, MAX_RELIABLE_COMMANDS> reliableCommands;

    int lastServerCommand = 0;
    int lastExecutedServerCommand = 0;
    std::array<std::string, MAX_RELIABLE_COMMANDS> serverCommands;

    bool demoplaying = false;
    bool demorecording = false;
    bool demowaiting = false;  // recording waits for a full snapshot
    bool firstDemoFrameSkipped = false;
    int timeDemoFrames = 0;
    int timeDemoStart = 0;     // the clock at the first timedemo frame
    int timeDemoBaseTime = 0;  // the server time timedemo playback starts from

    // Home-relative names of the download in progress; empty when none.
    std::string downloadTempName;
    std::string downloadName;
    // Pairs of (local name, remote name) still to download, as the server
    // listed them.
    std::vector<std::pair<std::string, std::string>> downloadList;
    bool downloadListFromServer = false;
};

// State that lives across connections.
struct ClientStatic {
    // Out of line, where the download objects are complete: they are the
    // client's own.
    ClientStatic();
    ~ClientStatic();
    ClientStatic(ClientStatic&&);
    ClientStatic& operator=(ClientStatic&&);

    ClientConnectionState state = CA_UNINITIALIZED;
    int keyCatchers = 0;

    int realtime = 0;
    int frametime = 0;
    int realFrametime = 0;
    int framecount = 0;

    // The server text of the last connect (no scheme, password or path)
    // and its whole command line, replayed by reconnect.
    std::string serverText;
    std::string reconnectLine;

    bool rendererStarted = false;
    bool soundStarted = false;
    // Set by the cgame's initialisation for one frame, for the input code.
    bool cgameInitializedThisFrame = false;

    GLConfig glconfig{};
    GLCapabilities glconfig2{};
    // The renderer's timing of the last frame, for the com_speeds line.
    int rendererFrontEndMsec = 0;
    int rendererBackEndMsec = 0;

    qhandle_t charSetShader = 0;
    qhandle_t whiteShader = 0;
    qhandle_t consoleShader = 0;
    fontInfo_t* consoleFont = nullptr;
    bool useLegacyConsoleFont = true;

    bool aviCapturing = false;

    // HTTP downloads.
    bool httpDownloadRequested = false;
    bool httpAbortRequested = false;
    bool httpAborting = false;
    std::string httpDownloadUrl;
    std::unique_ptr<CurlDownload> packageServerCheck;
    std::unique_ptr<CurlDownload> fileDownload;
    FS::File downloadFile;
    // "@"-separated names fetched over HTTP, at most 1024 characters.
    std::string redirectedList;
};

ClientStatic& CL_Static();
ClientActive& CL_Active();
ClientConnection& CL_Connection();
