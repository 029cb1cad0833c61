#pragma once

// Operations the client's own files share: the connection, the parsing of
// server messages, the client packet, the game's start for a map, and the
// hooks the demo, download and key-pair code fills. Private to client/.
// Main thread only; protocol errors are drops.

#include <string>

#include "client/client.h"

// What the application installed of the listen server; unset members are
// no server.
const ListenServerHooks& CL_ListenServer();

// Shuts the renderer down with its window and starts it again (vid_restart).
void CL_VidRestart();
// The next pair of the download list ("download %s"); with the list empty,
// CL_LoadDownloadedPaks.
void CL_NextDownload();
// With a package fetched since the last reload: loads the server's
// packages again and sends "donedl". Otherwise starts the level.
void CL_LoadDownloadedPaks();

// "loopback" or the server text of the connection.
const std::string& CL_ServerText();

// Every accepted sequenced packet and every demo record.
void CL_ParseServerMessage(msg_t* msg);
// The gamestate's download step: deletes packages a redirect fetched that
// still do not match (remembering them so their redirects are refused),
// then lists the missing packages to fetch. True when there is something
// to fetch.
bool CL_BuildFetchList();
// One svc_download block of a server message.
void CL_ParseDownload(msg_t* msg);

// Writes one user command delta-coded against `from`.
void CL_WriteDeltaUsercmd(msg_t* msg, const usercmd_t& from, const usercmd_t& to);

// The client's public RSA modulus in lower-case base 16, sent with the
// connect request; empty without a key pair.
std::string CL_PublicKeyText();

// With every package present: stops the level's modules, starts the
// renderer and the cgame for the map of the gamestate, and sends three
// packets so the server learns at once that the client is loaded.
void CL_StartGameForMap();
// Message 1 and the player-state table of the running cgame.
void CL_InitCGame();
// The first active snapshot: the connection becomes active.
void CL_EnterActiveState();

// Sets the system information of configuration string 1 as console
// variables, within the rules of what a server may set.
void CL_SetSystemInfoVariables(const std::string& info);

// Applies a configuration-string change ("cs", "bcs0".."bcs2") sent as a
// server command; false when the command was not one of them.
bool CL_HandleConfigstringCommand(const Cmd::Args& args);

void CL_RegisterConnectionCommands();

// The renderer configuration record as the renderer filled it (message 9).
VM::RendererConfigBytes CL_RendererConfigRecord();
// Unmaps the positional-audio link when it is mapped.
void CL_MumbleLinkUnlink();

// Hooks of the server browser and the remote console for the replies the
// packet handler passes on.
void CL_ServerInfoPacket(const netAddress_t& from, msg_t* msg);
void CL_ServerStatusResponse(const netAddress_t& from, msg_t* msg);
void CL_ServersResponsePacket(const netAddress_t& from, msg_t* msg, bool extended);
void CL_ServerLinksResponsePacket(const netAddress_t& from, msg_t* msg);
// A "challengeResponse" outside the handshake: for a pending remote-console
// request to the sender.
void CL_RconChallengeResponse(const netAddress_t& from, const Cmd::Args& args);
// Whether the address is where remote-console requests go.
bool CL_IsRconTarget(const netAddress_t& from);
// "rconInfoResponse" from the remote-console target; `info` is its text.
void CL_RconInfoResponse(const std::string& info);
// "demo_play": disconnects, opens the demo (the drop "couldn't open %s"
// when it cannot) and reads records until the recorded gamestate has
// brought the cgame up. Later records are read by the client frame.
void CL_PlayDemo(const std::string& name);
// The end of a playback: the timedemo line when it is on, then the clean
// drop "Demo completed", whose disconnect closes the file.
[[noreturn]] void CL_FinishDemo();
// Starts recording the connection from its current configuration strings
// and baselines; an empty name makes an automatic one. False, with a
// warning, when no recording starts.
bool CL_RecordConnection(const std::string& name);
// Closes the demo being played, if any (disconnect).
void CL_CloseDemoPlayback();
// Appends an accepted server message to the demo being recorded (called
// after it was parsed, with its bytes as they arrived); `headerBytes` of
// channel header come first.
void CL_WriteDemoMessage(msg_t* msg, int headerBytes);
// Maps the positional-audio link ("Mumble: Linking to Mumble application
// okay" or "... failed").
void CL_MumbleLinkOpen();
// Releases every held button of the user commands.
void CL_ClearButtons();
// The 16 button names the cgame registers (each with a leading character
// that is not part of the command), replacing the previous ones.
void CL_RegisterCGameButtons(const std::vector<std::string>& names);
// "pubkey_decrypt": answers the server's challenge with "pubkey_identify"
// when the key pair decrypts it.
void CL_DecryptServerChallenge(const std::string& hexCipher);
