/*
 * Starts a map on the server, restarts it in place and takes the server down again. A spawn stops
 * the old game module, sizes the client slots, loads the paks and the collision map, starts the
 * module, lets it run a few frames and then brings the clients already connected back in. A
 * restart keeps the loaded map and paks and replaces just the game module. The state in `svs`
 * outlives a map change and holds the client slots, while `sv` is cleared for each spawn. sv.state
 * stays at SERVER_LOADING until the game has settled.
 */
#include "server/ServerLocal.h"

#include <cstdlib>
#include <cstring>

namespace {

std::function<void()> clientMapLoadStep;

// Brings `sv_maxclients` into the range from `minimum` to MAX_CLIENTS: with a minimum of 6, a
// value of 4 becomes 6. A value already in range takes the early return.
void BoundMaxClients(int minimum) {
    Cvar::LegacyView* view = Cvar_GetOrCreate("sv_maxclients", "20", 0x24);
    view->modified = false;
    if (view->integer < minimum)
        Cvar_Set("sv_maxclients", std::to_string(minimum).c_str());
    else if (view->integer > MAX_CLIENTS)
        Cvar_Set("sv_maxclients", std::to_string(MAX_CLIENTS).c_str());
    else
        return;
    // The variable is latched: the bounded value waits as a latched change
    // until it is registered again, and the slots are counted right after.
    Cvar_GetOrCreate("sv_maxclients", "20", 0x24);
    // Setting and registering again may mark the variable as modified; cleared here, because a
    // spawn and a restart read that mark as a request for a new slot count.
    view->modified = false;
}

// Builds a fresh zeroed slot array and carries over the connected clients at their old index,
// since the index is the client number the game module is given. Slots at or above `count` are
// lost, so the caller has to pass a count above the highest connected one.
void ResizeClients(size_t count) {
    std::vector<ServerClient> clients(count);
    if (count > 0)
        std::memset(static_cast<void*>(clients.data()), 0, count * sizeof(ServerClient));
    for (size_t i = 0; i < count && i < svs.clients.size(); i++)
        if (svs.clients[i].state >= CS_CONNECTED)
            std::memcpy(static_cast<void*>(&clients[i]), &svs.clients[i], sizeof(ServerClient));
    svs.clients = std::move(clients);
    svs.sendQueues.resize(count);
    svs.downloads.resize(count);
    // 20 slots give 40960 entries; SV_SpawnServer sizes the snapshot arrays from this number, so
    // it has to run after any resize.
    svs.numSnapshotEntities = static_cast<int>(count) * 2048;
}

// Runs six game frames of 100 ms, 600 ms in all, before clients take part. Both clocks move
// together, and after the frame, so the first one still runs at the current time.
void SettleFrames() {
    for (int i = 0; i < 6; i++) {
        SV_RunGameFrame(sv.time);
        svs.time += 100;
        sv.time += 100;
    }
}

void OneMoreFrame() {
    SV_RunGameFrame(sv.time);
    svs.time += 100;
    sv.time += 100;
}

// Builds the space-separated value of `sv_paks`. Paks with a path prefix are passed over.
std::string LoadedPaksList() {
    std::string list;
    for (const FS::LoadedPakInfo& pak : FS::PakPath::GetLoadedPaks()) {
        if (!pak.pathPrefix.empty())
            continue;
        // The file name a client splits and looks up: with its extension,
        // and with the checksum only where an archive has one.
        std::optional<uint32_t> checksum;
        if (!pak.version.empty() && pak.type == FS::PAK_ZIP)
            checksum = pak.realChecksum;
        std::string name = FS::FormatPakFileName(pak.name, pak.version, checksum);
        if (!list.empty())
            list += ' ';
        list += name;
    }
    return list.substr(0, 8191);
}

}  // namespace

// An empty function switches the step off, as the spawn tests it before the call.
void SV_SetClientMapLoadStep(std::function<void()> step) {
    clientMapLoadStep = std::move(step);
}

void SV_SpawnServer(const std::string& pakName, const std::string& mapName) {
    // The game module goes first, while the collision map and server state it works on still
    // exist.
    SV_StopGameVM();
    Log::Notice("----- %s -----", "Server Initialization");
    Log::Notice("Map: %s", mapName);
    if (Cvar_GetInteger("cl_running") && clientMapLoadStep)
        clientMapLoadStep();
    CM_ClearMap();
    SV_ClearServerState();

    if (SV_Running()) {
        Cvar::LegacyView* maxClients = Cvar_FindRecord("sv_maxclients");
        if (maxClients && maxClients->modified) {
            // Connected clients must keep their slots: with clients in slots 0 and 5 the minimum
            // becomes 6, and with none it is max(1, 0) = 1.
            int highest = -1;
            for (int i = 0; i < SV_MaxClients(); i++)
                if (svs.clients[i].state >= CS_CONNECTED)
                    highest = i;
            // Read before BoundMaxClients, which can put a latched value into force.
            int before = SV_MaxClients();
            BoundMaxClients(std::max(1, highest + 1));
            if (Cvar_GetInteger("sv_maxclients") != before)
                ResizeClients(Cvar_GetInteger("sv_maxclients"));
        }
    } else {
        if (svs.initialized)
            Sys::Error("SV_Startup: svs.initialized");
        BoundMaxClients(1);
        // Leaves ResizeClients nothing to carry over on a fresh start.
        svs.clients.clear();
        ResizeClients(Cvar_GetInteger("sv_maxclients"));
        svs.initialized = true;
        Cvar::SetValueForce("sv_running", "1");
        NET_OpenSocketsFromCvars(true);
        NET_JoinMulticast6();
    }
    svs.snapshotEntities.assign(svs.numSnapshotEntities, entityState_t{});
    svs.snapshotEntityTags.assign(svs.numSnapshotEntities, 0);
    // Flips between two values (0, 4, 0, ...) at each spawn and restart, so that snapshots from
    // before and after can be told apart.
    svs.snapshotFlagBit ^= 4;
    svs.nextSnapshotEntities = 0;
    std::srand(static_cast<unsigned>(Sys::Milliseconds()));

    FS::PakPath::UnloadAllPaks();
    FS_LoadBaseAndExtraPaks();
    if (!FS_LoadPakByName(pakName))
        Sys::Drop("Could not load map pak '%s'\n", pakName);
    CM_LoadMap(mapName);
    Cvar_Set("mapname", mapName.c_str());
    Cvar::SetValueForce("pakname", pakName);
    // A restart later changes serverId alone; restartedServerId keeps the id of the spawn.
    sv.serverId = sv.restartedServerId = SV_FrameTimeStamp();
    Cvar::SetValueForce("sv_serverid", std::to_string(sv.serverId));
    sv.state = SERVER_LOADING;

    gvm.Start();
    SV_InitGameVM();
    SettleFrames();

    // Baselines are taken after the settling frames, so they hold the state the entities reached
    // there. Entity 0 and unlinked entities get none.
    for (int n = 1; n < sv.numEntities; n++) {
        uint8_t* ent = SV_GentityNum(n);
        if (!ent[SharedEntity::LINKED])
            continue;
        // The number is written first so that the copy below carries it.
        EntSetInt(ent, 0, n);
        std::memcpy(&sv.entities[n].baseline, ent, sizeof(entityState_t));
    }
    for (int i = 0; i < SV_MaxClients(); i++) {
        ServerClient& cl = svs.clients[i];
        if (cl.state < CS_CONNECTED)
            continue;
        bool bot = SV_IsActiveBot(cl);
        char reason[MAX_STRING_CHARS];
        // A true result means the game refused the client, with the text in `reason`.
        if (VM::GameClientConnect(gvm, reason, sizeof(reason), i, false, bot)) {
            SV_DropClientSlot(cl, reason);
            continue;
        }
        // A bot enters the world at once, while any other client falls back to CS_CONNECTED even
        // if it was active on the old map.
        if (bot) {
            cl.state = CS_ACTIVE;
            cl.entity = SV_GentityNum(i);
            EntSetInt(cl.entity, 0, i);
            cl.deltaBase = -1;
            cl.nextSendTime = svs.time;
            gvm.SendMsg<VM::GameClientBeginMsg>(i);
        } else {
            cl.state = CS_CONNECTED;
        }
    }
    OneMoreFrame();
    Cvar::SetValueForce("sv_paks", LoadedPaksList());
    // The flags are cleared because the strings published here already contain the changes.
    Cvar::changedFlags &= ~Cvar::SYSTEM_INFO;
    SV_SetConfigstring(1, Cvar::GetInfoString(Cvar::SYSTEM_INFO, true));
    SV_SetConfigstring(0, Cvar::GetInfoString(Cvar::SERVER_INFO, false));
    Cvar::changedFlags &= ~Cvar::SERVER_INFO;
    sv.state = SERVER_GAME;
    SV_ForceHeartbeats();
    SV_UpdateConfigstrings();
    SV_AddOperatorCommands();
    Log::Notice("-----------------------------------");
}

void SV_MapRestart_f() {
    // The id is the frame's time stamp, so a second restart in the same frame would not get a new
    // one; it is ignored.
    if (SV_FrameTimeStamp() == sv.serverId)
        return;
    if (!SV_Running()) {
        Log::Notice("Server is not running.");
        return;
    }
    Cvar::LegacyView* maxClients = Cvar_FindRecord("sv_maxclients");
    if (maxClients && maxClients->modified) {
        Log::Notice("sv_maxclients variable change \xe2\x80\x94 restarting.");
        // A new slot count needs the full spawn. Both names are copied because the spawn sets
        // these variables again.
        std::string map = std::string(Cvar_GetString("mapname")).substr(0, 63);
        std::string pak = std::string(Cvar_GetString("pakname")).substr(0, 255);
        SV_SpawnServer(pak, map);
        return;
    }
    sv.serverId = SV_FrameTimeStamp();
    svs.snapshotFlagBit ^= 4;
    Cvar::SetValueForce("sv_serverid", std::to_string(sv.serverId));
    sv.state = SERVER_LOADING;
    sv.restarting = true;
    if (gvm.IsRunning()) {
        gvm.Shutdown(true);
        SV_ClearGameData();
        gvm.Start();
        SV_InitGameVM();
    }
    SettleFrames();
    sv.state = SERVER_GAME;
    sv.restarting = false;
    for (int i = 0; i < SV_MaxClients(); i++) {
        ServerClient& cl = svs.clients[i];
        if (cl.state < CS_CONNECTED)
            continue;
        bool bot = SV_IsActiveBot(cl);
        // Queued before the game is asked, so a client it then refuses has the command too.
        SV_AddReliableCommand(cl, "map_restart\n");
        char reason[MAX_STRING_CHARS];
        if (VM::GameClientConnect(gvm, reason, sizeof(reason), i, false, bot)) {
            SV_DropClientSlot(cl, reason);
            if (!bot)
                Log::Notice("SV_MapRestart_f: dropped client %i: denied!", i);
            continue;
        }
        // Unlike after a spawn, clients that are not bots also become active right away.
        cl.state = CS_ACTIVE;
        SV_EnterWorld(cl, cl.lastMove);
    }
    OneMoreFrame();
}

void SV_AnnounceShutdown(const char* reason) {
    Log::Notice("----- %s -----", "Server Shutdown");
    if (!svs.clients.empty()) {
        std::string text = fmt::sprintf("print %s", Cmd::EscapeArgument(reason));
        // A client that loses the packets of the first round can still get those of the second.
        for (int round = 0; round < 2; round++) {
            for (ServerClient& cl : svs.clients) {
                if (cl.state < CS_CONNECTED)
                    continue;
                if (cl.channel.remoteAddress.type != ADDR_LOOPBACK) {
                    SV_SendReliableCommand(&cl, "%s", text);
                    SV_SendReliableCommand(&cl, "disconnect");
                }
                // Sends a snapshot to loopback clients as well, and needs the game's client data,
                // so it comes before the module is stopped.
                if (sv.gameClients) {
                    cl.nextSendTime = -1;
                    SV_BuildAndSendSnapshot(cl);
                }
            }
        }
    }
    SV_StopGameVM();
    SV_ForceHeartbeats();
    SV_SendHeartbeats("Stonewhistle-dead");
}

void SV_ShutdownServer(const char* reason) {
    if (!SV_Running())
        return;
    SV_AnnounceShutdown(reason);
    NET_LeaveMulticast6();
    SV_RemoveOperatorCommands();
    SV_ClearServerState();
    CM_ClearMap();
    // Drops the client slots and the `initialized` mark, which the next start insists on finding
    // unset. The load value has to be set after this.
    svs = ServerStatic();
    svs.serverLoad = -1;
    SV_ClearChallenges();
    Cvar::SetValueForce("sv_running", "0");
    NET_OpenSocketsFromCvars(true);
    SV_ResolveMasterServers(0);
    Net::StopDNSResolver();
    Log::Notice("---------------------------");
}
