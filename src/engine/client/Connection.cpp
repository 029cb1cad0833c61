/*
 * Drives the client's side of joining and leaving a server. Starting a new connection, by command
 * or for a local map, first goes through CL_Disconnect and only then fills in the address and
 * state, because the disconnect resets both. CL_SendConnectionRequest then sends the packet that
 * fits the state, no more than one every three seconds, while the replies handled in
 * ConnectionlessPackets.cpp move the state on.
 */
#include "client/cgame/CGameMessages.h"
#include "client/ClientLocal.h"
#include "audio/audio.h"

#include <cstring>

namespace {

bool ClientRunning() {
    return Cvar_GetInteger("cl_running") != 0;
}

// The limit counts bytes, so a multi-byte character that straddles it is cut in two.
std::string Truncated(Str::StringRef text, size_t limit) {
    return std::string(text.data(), std::min(text.size(), limit));
}

// Command output: listed lines are never taken for repeats.
template <typename... Args>
void Print(Str::StringRef format, Args&&... args) {
    Log::DefaultLogger().WithoutSuppression().Notice(format, std::forward<Args>(args)...);
}

void Connect_f() {
    int argc = Cmd::LegacyArgCount();
    if (argc != 2 && argc != 3) {
        Log::Notice("%s", "[-4|-6] <server>");
        return;
    }
    netAddressType_t family = ADDR_UNSPEC;
    std::string server = Cmd_GetArgument(argc - 1);
    if (argc == 3) {
        std::string option = Cmd_GetArgument(1);
        if (option == "-4") {
            family = ADDR_IP;
        } else if (option == "-6") {
            family = ADDR_IP6;
        } else {
            // An unknown option does not stop the command; the address is then resolved with
            // ADDR_UNSPEC.
            Log::Warn("only -4 or -6 as address type understood.");
        }
    }

    if (Str::StartsWithIgnoreCase("qmz://", server))
        server.erase(0, 6);
    // The password cvar belongs to the user info, so this text travels in the connect packet.
    // Without an '@' the cvar keeps the value it had.
    size_t at = server.find('@');
    if (at != std::string::npos) {
        Cvar_Set("password", Truncated(server.substr(0, at), 63).c_str());
        server.erase(0, at + 1);
    }
    size_t slash = server.find('/');
    if (slash != std::string::npos)
        server.resize(slash);
    server = Truncated(server, 255);

    // Rebuilt from the original arguments rather than the trimmed server text, so that a reconnect
    // sets the password and the address family again.
    std::vector<std::string> words;
    for (int i = 0; i < argc; i++)
        words.emplace_back(Cmd_GetArgument(i));
    std::string line = Truncated(Cmd::JoinEscapedArgs(Cmd::Args(std::move(words)), 0), 1023);

    ClientStatic& cls = CL_Static();
    Audio::StopAllSounds();
    CL_Connection().printText.clear();
    const ListenServerHooks& listenServer = CL_ListenServer();
    if (Cvar_GetInteger("sv_running") != 0 && server == "loopback" && listenServer.shutdownServer)
        listenServer.shutdownServer("Server quit");
    // Set before the zero-length server frame, so that this frame already sees the request.
    Cvar_Set("sv_killserver", "1");
    if (listenServer.runServerFrame)
        listenServer.runServerFrame(0);

    try {
        CL_Disconnect(true);
    } catch (const Sys::DropErr& err) {
        Sys::Error("CL_Disconnect error during /connect: %s", err.what());
    }
    cls.serverText = server;
    cls.reconnectLine = line;

    // Filled in only now: CL_Disconnect has replaced the whole ClientConnection, and an address
    // written earlier would be lost.
    ClientConnection& clc = CL_Connection();
    if (!NET_StringToAddress(server.c_str(), &clc.serverAddress, family)) {
        Log::Notice("Bad server address");
        cls.state = CA_DISCONNECTED;
        return;
    }
    // A port of 0 means the text named none. The field holds network byte order, hence htons.
    if (clc.serverAddress.port == 0)
        clc.serverAddress.port = htons(CL_DEFAULT_SERVER_PORT);
    std::string addressText = Net::FormatAddress(clc.serverAddress);
    Log::Debug("%s resolved to %s", server, addressText);
    // A loopback server needs no challenge, so its handshake starts with the connect packet.
    cls.state = clc.serverAddress.type == ADDR_LOOPBACK ? CA_CHALLENGING : CA_CONNECTING;
    Cvar_Set("com_errorMessage", "");
    cls.keyCatchers = 0;
    // Far enough in the past for the next CL_SendConnectionRequest to pass its 3000 msec test at
    // once: at realtime 0 the gap is already 99999.
    clc.handshakeTime = -99999;
    clc.handshakeCount = 0;
    Cvar_GetOrCreate("cl_currentServerAddress", "", 0);
    Cvar_Set("cl_currentServerAddress", server.c_str());
    Cvar_GetOrCreate("cl_currentServerIP", "", 0);
    Cvar_Set("cl_currentServerIP", addressText.c_str());
}

// A server text with an empty line is what CL_PrepareMapLoad leaves behind for a local game, which
// has no connect command to replay.
void Reconnect_f() {
    const ClientStatic& cls = CL_Static();
    if (cls.serverText.empty()) {
        Log::Notice("Can't reconnect to nothing.");
    } else if (cls.reconnectLine.empty()) {
        Log::Notice("Can't reconnect to localhost.");
    } else {
        Cmd::BufferCommandText(cls.reconnectLine + "\n");
    }
}

// Throws instead of calling CL_Disconnect, so nothing further up the call chain goes on until a
// handler catches the drop.
void Disconnect_f() {
    throw Sys::DropErr(false, "Disconnecting.");
}

void Configstrings_f() {
    if (CL_Static().state != CA_ACTIVE) {
        Print("Not connected to a server.");
        return;
    }
    const ClientActive& cl = CL_Active();
    for (int i = 0; i < CL_MAX_CONFIGSTRINGS; i++) {
        // Empty slots are skipped, but the number printed is still the slot's own index.
        if (!cl.configStrings[i].empty())
            Print("%4i: %s", i, cl.configStrings[i]);
    }
}

void Clientinfo_f() {
    const ClientStatic& cls = CL_Static();
    Print("--------- Client Information ---------");
    Print("state: %s", std::to_string(cls.state));
    Print("Server: %s", cls.serverText);
    Print("User info settings:");
    // The join password is a secret: it is shown masked.
    InfoMap info = InfoStringToMap(Cvar::GetInfoString(Cvar::USER_INFO, false));
    // The longest key sets the column: with "name" and "password" the width is 8, so "name" is
    // padded by four blanks and the values line up.
    size_t width = 0;
    for (const auto& [key, value] : info)
        width = std::max(width, key.size());
    for (const auto& [key, value] : info) {
        // An empty password is shown as empty, so the user can see that none is set; the mask has
        // eight asterisks whatever the real length.
        bool secret = Str::EqualsIgnoreCase(key, "password") && !value.empty();
        Print("%-*s %s", static_cast<int>(width), key, secret ? std::string("********") : value);
    }
    Print("%s", std::string(38, '-'));
}

}  // namespace

const std::string& CL_ServerText() {
    return CL_Static().serverText;
}

// The USER_INFO flag is what puts a cvar into the info string that CL_SendConnectionRequest builds
// and Clientinfo_f lists.
void CL_RegisterConnectionCommands() {
    Cvar_GetOrCreate("name", "UnnamedPlayer", Cvar::ARCHIVE_ON_SET | Cvar::USER_INFO);
    Cvar_GetOrCreate("password", "", Cvar::USER_INFO);
    Cvar_GetOrCreate("snaps", "40", Cvar::USER_INFO);
    Cvar_GetOrCreate("rate", "25000", Cvar::ARCHIVE_ON_SET | Cvar::USER_INFO);
    Cmd_AddLegacyCommand("connect", Connect_f);
    Cmd_AddLegacyCommand("reconnect", Reconnect_f);
    Cmd_AddLegacyCommand("disconnect", Disconnect_f);
    Cmd_AddLegacyCommand("configstrings", Configstrings_f);
    Cmd_AddLegacyCommand("clientinfo", Clientinfo_f);
}

// Everything in ClientActive returns to its default, view angles and cgame sensitivity included.
// The object itself stays, so references from CL_Active remain valid.
void CL_ClearClientState() {
    // Copied over from a cleared one, the state keeps its storage: every
    // gamestate clears it, and a fresh state would allocate and zero the
    // quarter megabyte of baselines each time.
    static const ClientActive cleared;
    CL_Active() = cleared;
}

void CL_SendDisconnect() {
    if (CL_Static().state < CA_CONNECTED || !ClientRunning() || !CL_Connection().netchan) {
        return;
    }
    CL_QueueReliableCommand("disconnect");
    // Written three times because packets can be lost, and after the disconnect no channel is left
    // to resend the command.
    for (int i = 0; i < 3; i++) {
        CL_WriteCommandPacket();
    }
}

// The order matters: the server is told and the demos are closed while the old connection still
// exists, then the records are reset, and the cgame restarts last.
void CL_Disconnect(bool forced) {
    if (!ClientRunning()) {
        return;
    }
    ClientStatic& cls = CL_Static();
    ClientConnection& clc = CL_Connection();
    // Must precede the reset of clc below, which destroys the netchan this message leaves on.
    CL_SendDisconnect();
    CL_MumbleLinkUnlink();
    clc.downloadTempName.clear();
    clc.downloadName.clear();
    Cvar_Set("cl_downloadName", "");
    cls.downloadFile = FS::File();
    CL_CloseAVI();
    CL_StopDemoRecording();
    CL_CloseDemoPlayback();
    clc.demoplaying = false;
    if (forced) {
        Cvar::SetValueForce("sv_cheats", "1");
    }
    CL_ClearClientState();
    clc = ClientConnection();
    // Done before the cgame restarts, so that it starts with the base and extra paks instead of
    // those of the server just left.
    FS::PakPath::UnloadAllPaks();
    FS_LoadBaseAndExtraPaks();
    // Kept because the test below needs the state from before the reset: a disconnect while
    // already disconnected leaves a running cgame alone.
    ClientConnectionState old = cls.state;
    cls.state = CA_DISCONNECTED;
    if (cgvm.IsRunning() && old > CA_DISCONNECTED) {
        CL_StopCGame();
        cgvm.Start();
        cgvm.SendRendererConfig(CL_RendererConfigRecord());
    }
    CL_SetBindingTeam(0);
}

// Can be called again and again: outside the two handshake states, during demo playback or within
// 3000 msec of the last request it does nothing.
void CL_SendConnectionRequest() {
    ClientStatic& cls = CL_Static();
    ClientConnection& clc = CL_Connection();
    if (clc.demoplaying || (cls.state != CA_CONNECTING && cls.state != CA_CHALLENGING)) {
        return;
    }
    // Widened to 64 bits because handshakeTime can be negative: a large realtime minus -99999
    // could overflow an int.
    if (int64_t{cls.realtime} - clc.handshakeTime < 3000) {
        return;
    }
    clc.handshakeTime = cls.realtime;
    clc.handshakeCount++;

    if (cls.state == CA_CONNECTING) {
        Net::SendOutOfBand(NS_CLIENT, clc.serverAddress, std::string("getchallenge"));
        return;
    }

    char info[MAX_INFO_STRING];
    Q_strncpyz(info, Cvar::GetInfoString(Cvar::USER_INFO, false), sizeof(info));
    Info_SetValueForKey(info, "protocol", std::to_string(CL_PROTOCOL_VERSION).c_str(), false);
    Info_SetValueForKey(info, "qport", std::to_string(Net::qportVariable.Get()).c_str(), false);
    Info_SetValueForKey(info, "challenge", clc.challenge.c_str(), false);
    Info_SetValueForKey(info, "pubkey", CL_PublicKeyText().c_str(), false);
    // Quoted so that the info string reaches the server as a single argument.
    std::string text = Truncated("connect " + std::string(Cmd_QuoteString(info)), 1023);

    uint8_t buffer[MAX_MSGLEN];
    msg_t msg;
    InitNetMessage(&msg, buffer, sizeof(buffer));
    std::memcpy(buffer, NET_OutOfBandMarker(), 4);
    std::memcpy(buffer + 4, text.data(), text.size());
    msg.size = static_cast<int32_t>(4 + text.size());
    // Compression starts at byte 12, past the 4 marker bytes and the 8 characters of "connect ",
    // so the command word stays readable before decompression.
    Huff_CompressTail(&msg, 12);
    NET_SendLoopOrPacket(NS_CLIENT, msg.size, msg.data, clc.serverAddress);
    // The complete user info has just gone out, so earlier changes to it no longer count as
    // pending.
    Cvar::changedFlags &= ~Cvar::USER_INFO;
}

void CL_PrepareMapLoad() {
    ClientStatic& cls = CL_Static();
    // Already on the local server: the channel and its sequence numbers are kept, and only the
    // game state is cleared to await the next gamestate.
    if (cls.state >= CA_CONNECTED && cls.serverText == "loopback") {
        CL_ClearClientState();
        cls.state = CA_CONNECTED;
        // The server sends the new gamestate when this client's next packet
        // arrives; as on a freshly opened channel, that packet leaves at
        // once instead of a second after the last one of the old map.
        CL_Connection().lastPacketSentTime = -9999;
        return;
    }
    try {
        CL_Disconnect(false);
    } catch (const Sys::DropErr& err) {
        Sys::Error("CL_Disconnect error during map load: %s", err.what());
    }
    cls.serverText = "loopback";
    cls.reconnectLine.clear();
    cls.state = CA_CHALLENGING;
    ClientConnection& clc = CL_Connection();
    // Lets the request below leave at once: even at realtime 0 the gap is 3000, which is not under
    // the limit.
    clc.handshakeTime = -3000;
    NET_StringToAddress("loopback", &clc.serverAddress, ADDR_UNSPEC);
    CL_SendConnectionRequest();
}
