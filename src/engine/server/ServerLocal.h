#pragma once

// The server's records and the operations its files share. Private to
// server/. Main thread only.

#include "core/core.h"
#include "filesystem/filesystem.h"
#include "net/net.h"
#include "vm/vm.h"

#include "server/CollisionModel.h"
#include "server/GameVM.h"
#include "server/server.h"

#include <array>
#include <deque>
#include <memory>
#include <string>
#include <vector>

constexpr int MAX_CLIENTS = 64;
constexpr int MAX_CONFIGSTRINGS = 1024;
// One configuration string, as the gamestate carries it and as a client
// joins its pieces; and all of them, with CONFIGSTRING_OVERHEAD for each
// one set: in the worst case the message code writes a byte in 11 bits, so
// they take at most 22000 of the gamestate's 32768 bytes and leave room for
// its pending commands and baselines.
constexpr size_t MAX_CONFIGSTRING_CHARS = 8191;
constexpr size_t MAX_GAMESTATE_CHARS = 16000;
constexpr size_t CONFIGSTRING_OVERHEAD = 4;
constexpr int MAX_RELIABLE_COMMANDS = 256;
constexpr int PACKET_BACKUP = 32;
constexpr int PACKET_MASK = PACKET_BACKUP - 1;
constexpr int MAX_PACKET_USERCMDS = 32;
constexpr int MAX_SNAPSHOT_ENTITIES = 2048;
constexpr int MAX_PS_BYTES = 600;
constexpr int MAX_DOWNLOAD_WINDOW = 8;
constexpr int MAX_DOWNLOAD_BLKSIZE = 2048;
constexpr int PROTOCOL_VERSION = 86;
constexpr int HEARTBEAT_MSEC = 300000;
constexpr int PORT_MASTER = 27950;
constexpr int NUM_MASTERS = 5;

enum ServerStateId : int32_t { SERVER_DEAD = 0, SERVER_LOADING = 1, SERVER_GAME = 2 };
enum ServerClientState : int32_t { CS_FREE = 0, CS_ZOMBIE = 1, CS_CONNECTED = 2, CS_PRIMED = 3, CS_ACTIVE = 4 };

enum : int { svc_bad, svc_nop, svc_gamestate, svc_configstring, svc_baseline, svc_serverCommand, svc_download,
             svc_snapshot, svc_EOF };
enum : int { clc_bad, clc_nop, clc_usercmd, clc_usercmdNoDelta, clc_clientCommand, clc_EOF };

// The sgame's entity-record fields the engine reads, by byte offset.
namespace SharedEntity {
constexpr int LINKED = 248;
constexpr int SERVER_FLAGS = 256;
constexpr int SINGLE_CLIENT = 260;
constexpr int CLIENT_MASK_HIGH = 264;
constexpr int CLIENT_MASK_LOW = 268;
constexpr int VISIBLE_DISTANCE = 272;
constexpr int CLUSTER_COUNT = 360;
constexpr int CLUSTERS = 364;
constexpr int LAST_CLUSTER = 428;
constexpr int ORIGIN_CLUSTER = 432;
constexpr int AREA = 436;
constexpr int AREA2 = 440;
constexpr int MIN_SIZE = 444;
}  // namespace SharedEntity
constexpr int MIN_GAME_CLIENT_SIZE = 88;

struct UserCmd {
    int32_t serverTime;
    int32_t angles[3];
    int8_t forwardmove, rightmove, upmove;
    uint8_t byte19;
    uint8_t bytes[4];
};
static_assert(sizeof(UserCmd) == 24);

struct ClientSnapshotFrame {
    int32_t areaBytes;
    uint8_t areaBits[32];
    uint8_t playerState[MAX_PS_BYTES];
    int32_t numEntities;
    int32_t firstEntity;
    int32_t messageSent;
    int32_t messageAcked;
    int32_t messageSize;
};

struct QueuedMessage {
    std::vector<uint8_t> data;
};

struct ServerClient {
    ServerClientState state;
    char userinfo[MAX_STRING_CHARS];
    char reliableRing[MAX_RELIABLE_COMMANDS][MAX_STRING_CHARS];
    int32_t reliableSeq;
    int32_t reliableAck;
    int32_t messageAck;
    int32_t gamestateSeq;
    UserCmd lastMove;
    int32_t lastCommandSeq;
    char lastCommandText[MAX_STRING_CHARS];
    uint8_t* entity;
    char name[128];
    char dlName[256];
    int32_t deltaBase;
    int32_t nextCommandTime;
    // Server time up to which the commands let through to the game have
    // used the remote client's allowance (SV_TakeCommandAllowance).
    int32_t commandAllowanceTime;
    int32_t lastReceiveTime;
    int32_t connectTime;
    int32_t nextSendTime;
    bool rateLimited;
    int32_t silentFrames;
    ClientSnapshotFrame snapshots[PACKET_BACKUP];
    int32_t ping;
    int32_t rate;
    int32_t snapshotInterval;
    netchan_t channel;
    char pubkey[513];
};

struct SvEntity {
    entityState_t baseline;
    int32_t snapshotCounter;
};

struct QueryReceipt {
    netAddress_t address;
    int32_t time;
};

// A download in progress; beside the client record, which stays plain data.
struct ClientDownload {
    FS::File file;
    bool open = false;
    int32_t size = 0;
    int32_t readBytes = 0;
    int32_t ackedBlock = 0;
    int32_t readBlock = 0;
    int32_t nextBlock = 0;
    std::vector<uint8_t> blocks[MAX_DOWNLOAD_WINDOW];
    int32_t blockSizes[MAX_DOWNLOAD_WINDOW]{};
    bool endQueued = false;
    int32_t lastSendTime = 0;
    std::string url;
    bool redirected = false;
    bool httpAcked = false;
    bool fallback = false;
    int notify = 0;
};

struct ServerStatic {
    bool initialized = false;
    int32_t time = 0;
    int32_t snapshotFlagBit = 0;
    std::vector<ServerClient> clients;
    // Messages waiting behind a fragmented one, per slot.
    std::vector<std::deque<QueuedMessage>> sendQueues;
    std::vector<ClientDownload> downloads;
    int32_t numSnapshotEntities = 0;
    int32_t nextSnapshotEntities = 0;
    std::vector<entityState_t> snapshotEntities;
    // Per pool entry, a tag of its content (0: unknown): an id above the
    // entity number's 13 bits; equal tags are equal states. Whoever refills
    // the pool clears these.
    std::vector<uint64_t> snapshotEntityTags;
    QueryReceipt queryLimits[48]{};
    int32_t loadSamples[6]{};
    int32_t loadSampleIndex = 0;
    int32_t loadAccumMsec = 0;
    int32_t loadFrameCount = 0;
    int32_t serverLoad = -1;
    double busySeconds = 0, idleSeconds = 0;
    int32_t statFrameCount = 0;
    double lastBusySeconds = 0, lastIdleSeconds = 0;
};

struct ServerState {
    ServerStateId state = SERVER_DEAD;
    bool restarting = false;
    int32_t serverId = 0;
    int32_t restartedServerId = 0;
    int32_t snapshotCounter = 0;
    int32_t timeResidual = 0;
    std::array<std::string, MAX_CONFIGSTRINGS> configstrings;
    std::array<bool, MAX_CONFIGSTRINGS> configstringModified{};
    // What the stored strings take of the gamestate (text and CONFIGSTRING_OVERHEAD each).
    size_t configstringChars = 0;
    std::vector<SvEntity> entities = std::vector<SvEntity>(MAX_GENTITIES);
    size_t entityParsePoint = 0;
    uint8_t* gentities = nullptr;
    int32_t gentitySize = 0;
    int32_t numEntities = 0;
    uint8_t* gameClients = nullptr;
    int32_t gameClientSize = 0;
    int32_t time = 0;
    int32_t sentBytesWindow[20]{};
    int32_t sentWindowSteps = 0;
    int32_t sentBytesThisFrame = 0;
    int32_t sentBytesPeak = 0;
    int32_t rawBytesWindow[20]{};
    int32_t rawBytesThisFrame = 0;
    int32_t rawBytesPeak = 0;
    float compressionSum = 0;
    int32_t compressionReports = 0;
};

extern ServerStatic svs;
extern ServerState sv;

// The server's legacy variables are the application's (it creates them at
// start-up): they are read by name (Cvar_GetInteger, Cvar_GetString).
bool SV_Running();
int SV_MaxClients();
int SV_FrameTimeStamp();
bool SV_HasClient();
extern Cvar::Cvar<ServerPrivate> serverPrivate;
extern Cvar::Range<Cvar::Cvar<int>> sv_privateClients;
extern Cvar::Cvar<bool> sv_novis;
Log::Logger& SV_NetLog();

// Shared entity fields.
inline int32_t EntInt(const uint8_t* ent, int offset) {
    int32_t v;
    std::memcpy(&v, ent + offset, 4);
    return v;
}
inline float EntFloat(const uint8_t* ent, int offset) {
    float v;
    std::memcpy(&v, ent + offset, 4);
    return v;
}
inline void EntSetInt(uint8_t* ent, int offset, int32_t v) {
    std::memcpy(ent + offset, &v, 4);
}
uint8_t* SV_GentityNum(int num);
uint8_t* SV_GameClientNum(int num);
SvEntity* SV_SvEntityForGentity(const uint8_t* ent);
void SV_LocateGameData(uint8_t* base, uint64_t regionSize, int numEntities, int entitySize, int clientSize);
void SV_ClearGameData();
int SV_BotAllocateClient();
void SV_BotFreeClient(int clientNum);
int SV_ClientNum(const ServerClient& cl);

// Configuration strings and reliable commands.
void SV_SetConfigstring(int index, const char* value);
void SV_UpdateConfigstrings();
void SV_SendConfigstring(ServerClient& cl, int index);
void SV_AddReliableCommand(ServerClient& cl, const char* text);

// Whatever sv_floodProtect says, a remote client's commands reach the game
// at most one per COMMAND_ALLOWANCE_INTERVAL ms after a burst of
// COMMAND_ALLOWANCE_BURST: a game repeats a chat line to every client, so
// one client's flood would otherwise fill every other client's reliable
// commands (the local client's too, which takes a listen server down with
// it) long before its own. `usedUntil` is the client's record of what it
// used; true takes one command's share of it.
constexpr int32_t COMMAND_ALLOWANCE_INTERVAL = 500;
constexpr int32_t COMMAND_ALLOWANCE_BURST = 8;
bool SV_TakeCommandAllowance(int32_t& usedUntil, int32_t now);
void SV_SendReliableText(ServerClient* cl, const std::string& text);
template <typename... Args>
void SV_SendReliableCommand(ServerClient* cl, const char* format, Args&&... args) {
    SV_SendReliableText(cl, fmt::sprintf(format, std::forward<Args>(args)...));
}
void SV_WriteReliableCommands(ServerClient& cl, msg_t* msg);
bool SV_ReadClientCommand(ServerClient& cl, msg_t* msg, bool restricted);
void SV_PrintCommandText(const char* text);

// Clients.
bool SV_IsActiveBot(const ServerClient& cl);
void SVC_DirectConnect(const netAddress_t& from, const Cmd::Args& args);
void SV_DropClientSlot(ServerClient& cl, const char* reason);
void SV_DropClientIfLive(ServerClient& cl, const char* reason);
void SV_SetUserinfo(int clientNum, const char* text);
void SV_ApplyUserinfo(ServerClient& cl);
void SV_ClientCmd_userinfo(ServerClient& cl, const Cmd::Args& args);
void SV_ClientCmd_disconnect(ServerClient& cl, const Cmd::Args& args);

// Snapshots.
void SV_SendClientGameState(ServerClient& cl);
void SV_ReadUserMoves(ServerClient& cl, msg_t* msg, bool delta);
void SV_EnterWorld(ServerClient& cl, const UserCmd& cmd);
void SV_BuildAndSendSnapshot(ServerClient& cl);
void SV_TransmitClientMessage(ServerClient& cl, msg_t* msg);
int SV_RateDelay(const ServerClient& cl, int size);
void SV_SendQueuedMessages(ServerClient& cl);
// Adds the entity fields' uses by snapshots that copied a delta coded for
// another client to the use counts ("fieldinfo" shows them).
void SV_CountSharedDeltas();

// Downloads.
void SV_ClientCmd_download(ServerClient& cl, const Cmd::Args& args);
void SV_ClientCmd_nextdl(ServerClient& cl, const Cmd::Args& args);
void SV_ClientCmd_stopdl(ServerClient& cl, const Cmd::Args& args);
void SV_ClientCmd_donedl(ServerClient& cl, const Cmd::Args& args);
void SV_WWWDownload(ServerClient& cl, const Cmd::Args& args);
void SV_WriteDownloadBlocks(ServerClient& cl, msg_t* msg);
void SV_CloseClientDownload(ServerClient& cl);

// Connectionless requests, remote console, masters.
void SV_ConnectionlessPacket(const netAddress_t& from, msg_t* msg);
bool SV_CheckChallenge(const netAddress_t& from, Str::StringRef text, int64_t* ageNs);
void SV_ClearChallenges();
void SV_RconRequest(const netAddress_t& from, const Cmd::Args& args);
void SV_RconInfoRequest(const netAddress_t& from);
// Decodes an "rcon" or "srcon" request: the error text (empty when the
// request is complete) and the command it carries.
std::string SV_DecodeRconRequest(const Cmd::Args& args, std::string& command);
// A remote command as logged: as it came, with the words after a password
// variable's name shown as "<hidden>".
std::string SV_HideSecrets(const std::string& command);
void SV_SendHeartbeats(const char* gameName);
void SV_ResolveMasterServers(int enabled);
void SV_ForceHeartbeats();
struct MasterRecord {
    int slot = 0;
    int32_t nextHeartbeat = 0;
    std::string lastChallenge;
    int32_t lastChallengeType = 0;
};
MasterRecord& SV_Master(int index);

// Spawn, restart, game module.
void SV_SpawnServer(const std::string& pakName, const std::string& mapName);
void SV_MapRestart_f();
void SV_InitGameVM();
void SV_RunGameFrame(int time);
void SV_AddOperatorCommands();
// The server's uptime as `status` shows it: minutes and seconds, after the
// hours when there are any (never taken modulo a day).
std::string SV_UptimeText(int msec);
void SV_RemoveOperatorCommands();
void SV_ClearServerState();

