#pragma once

// The client's long-lived state records, shared with the engine frame, the
// event loop and the client frame. Main thread only.

#include <array>
#include <memory>
#include <string>
#include <vector>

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

struct usercmd_t {
    int serverTime;
    std::array<int, 3> angles;
    int buttons;
    int8_t forwardmove;
    int8_t rightmove;
    int8_t upmove;
};

struct clSnapshot_t {
    bool valid;
    int snapFlags;
    int serverTime;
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
    std::array<int, MAX_JOYSTICK_AXIS> joystickAxis{};

    clSnapshot_t snap{};
    bool newSnapshots = false;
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

    int timeoutcount = 0;
};

// The connection to one server.
struct ClientConnection {
    netAddress_t serverAddress{};
    int lastPacketTime = 0;      // realtime of the last packet from the server
    int lastPacketSentTime = 0;  // realtime of the last packet sent

    // Packets that reached the client's handler, which cannot read them yet.
    int packetsIgnored = 0;
    netAddress_t lastIgnoredFrom{};

    int reliableSequence = 0;
    int reliableAcknowledge = 0;
    std::array<std::string, MAX_RELIABLE_COMMANDS> reliableCommands;

    bool demoplaying = false;
    bool demorecording = false;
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
    ClientConnectionState state = CA_UNINITIALIZED;
    int keyCatchers = 0;

    int realtime = 0;
    int frametime = 0;
    int realFrametime = 0;
    int framecount = 0;

    bool rendererStarted = false;
    bool soundStarted = false;
    // Set by the cgame's initialisation for one frame, for the input code.
    bool cgameInitializedThisFrame = false;

    GLConfig glconfig{};
    GLCapabilities glconfig2{};
    // The renderer's timing of the last frame, for the com_speeds line.
    int rendererFrontEndMsec = 0;
    int rendererBackEndMsec = 0;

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
