#include "client/ClientLocal.h"
#include "client/console/Console.h"

#include <cstdint>
#include <cstring>

namespace {

const char* const svcNames[] = {"svc_bad",           "svc_nop",      "svc_gamestate", "svc_configstring",
                                "svc_baseline",      "svc_serverCommand", "svc_download", "svc_snapshot",
                                "svc_EOF"};

void ShowNet(msg_t* msg, const char* text) {
    if (Cvar_GetInteger("cl_shownet") >= 2)
        Log::Notice("%3i:%s", msg->readPos - 1, text);
}

bool ListenServerRunning() {
    return Cvar_GetInteger("sv_running") != 0;
}

void ParseGamestate(msg_t* msg) {
    ClientConnection& clc = CL_Connection();
    ClientActive& cl = CL_Active();
    Con_CloseImmediately();
    clc.handshakeCount = 0;
    CL_ClearClientState();
    clc.lastServerCommand = MSG_ReadInt32(msg);
    clc.lastExecutedServerCommand = clc.lastServerCommand;

    entityState_t nullState{};
    while (true) {
        int cmd = MSG_ReadUInt8(msg);
        if (cmd == svc_EOF)
            break;
        if (cmd == svc_configstring) {
            int index = MSG_ReadInt16(msg);
            // A negative index is as far out of the table as one above it.
            if (index < 0 || index >= CL_MAX_CONFIGSTRINGS)
                Sys::Drop("configstring > MAX_CONFIGSTRINGS");
            cl.configStrings[index] = MSG_ReadBigString(msg);
        } else if (cmd == svc_baseline) {
            int number = MSG_ReadBits(msg, GENTITYNUM_BITS);
            if (number < 0 || number >= MAX_GENTITIES)
                Sys::Drop("Baseline number out of range: %i", number);
            MSG_ReadDeltaEntity(msg, &nullState, &cl.baselines[number], number);
        } else {
            Sys::Drop("CL_ParseGamestate: bad command byte");
        }
    }
    clc.clientNum = MSG_ReadInt32(msg);
    if (MSG_ReadPastEnd(msg))
        Sys::Drop("CL_ParseGamestate: bad command byte");

    // The system information: the server id and the packages.
    const std::string& systemInfo = cl.configStrings[1];
    cl.serverId = static_cast<int>(std::strtol(Info_ValueForKey(systemInfo.c_str(), "sv_serverid"), nullptr, 10));
    bool paksRight = true;
    if (!ListenServerRunning()) {
        FS::PakPath::UnloadAllPaks();
        paksRight = FS_LoadPaksNamedByServer(Info_ValueForKey(systemInfo.c_str(), "sv_paks"), clc.demoplaying);
    }
    if (!(paksRight && clc.demoplaying)) {
        if (!paksRight) {
            if (!Cvar_GetInteger("cl_allowDownload"))
                Sys::Drop("Client is missing paks but downloads are disabled");
            if (clc.demoplaying)
                Sys::Drop("Client is missing paks needed by the demo");
        }
        CL_SetSystemInfoVariables(systemInfo);
    }

    CL_Static().httpDownloadRequested = false;
    if (!paksRight && CL_BuildFetchList()) {
        CL_Static().state = CA_DOWNLOADING;
        CL_NextDownload();
    } else {
        CL_LoadDownloadedPaks();
    }
}

void ParseSnapshot(msg_t* msg) {
    ClientStatic& cls = CL_Static();
    ClientConnection& clc = CL_Connection();
    ClientActive& cl = CL_Active();

    // Every field is set below: the player state and the area mask whole,
    // the entity list from empty.
    clSnapshot_t& snap = cl.parsing;
    snap.valid = false;
    snap.ping = 0;
    snap.cmdNum = 0;
    snap.serverCommandNum = clc.lastServerCommand;
    snap.serverTime = MSG_ReadInt32(msg);
    snap.messageNum = clc.lastMessageNum;
    int deltaNum = MSG_ReadUInt8(msg);
    // Message numbers come from the peer or the demo file and may lie at
    // the bottom of the range: the base wraps around as message numbers do.
    snap.deltaNum = deltaNum ? static_cast<int>(static_cast<uint32_t>(snap.messageNum) - deltaNum) : -1;
    snap.snapFlags = MSG_ReadUInt8(msg);
    snap.entities.clear();

    const clSnapshot_t* old = nullptr;
    if (snap.deltaNum <= 0) {
        snap.valid = true;
        if (clc.demorecording) {
            clc.demowaiting = false;
        } else if (Cvar_GetInteger("cl_autorecord") && !clc.demoplaying) {
            // Not through "demo_record": the first full snapshot comes
            // before the level is entered. The recording then waits for the
            // next full one, the first message it keeps.
            CL_RecordConnection("");
        }
    } else {
        old = &cl.snapshots[snap.deltaNum & PACKET_MASK];
        if (!old->valid) {
            Log::Notice("Delta from invalid frame (not supposed to happen!).");
        } else if (old->messageNum != snap.deltaNum) {
            Log::Debug("Delta frame too old.");
        } else {
            snap.valid = true;
        }
    }

    int areaBytes = MSG_ReadUInt8(msg);
    if (areaBytes < 0 || areaBytes > static_cast<int>(snap.areamask.size()))
        Sys::Drop("CL_ParseSnapshot: Invalid size %d for areamask.", areaBytes);
    snap.areamask.fill(0);
    MSG_ReadBytes(msg, snap.areamask.data(), areaBytes);

    ShowNet(msg, "playerstate");
    if (!Net::ReadDeltaPlayerState(msg, old ? old->ps.data() : nullptr, snap.ps.data()))
        Sys::Drop("CL_ParseSnapshot: bad player state");

    ShowNet(msg, "packet entities");
    // A capacity hint only; a negative count reserves nothing. The list
    // usually has the room already.
    int count = MSG_ReadInt16(msg);
    snap.entities.reserve(static_cast<size_t>(std::clamp(count, 0, MAX_GENTITIES)));
    // The deltas are read in place over copies of their bases, and runs of
    // entities the message leaves out are copied in one go.
    int badNumber = 0;
    switch (Net::ReadEntityList(msg, old ? old->entities.data() : nullptr, old ? old->entities.size() : 0,
                                cl.baselines.data(), snap.entities, &badNumber)) {
        case Net::EntityListEnd::Done:
            break;
        case Net::EntityListEnd::PastEnd:
            Sys::Drop("CL_ParsePacketEntities: Unexpected end of message");
        case Net::EntityListEnd::BadNumber:
            // A damaged stream can decode to a number beyond the entity table.
            Sys::Drop("CL_ParsePacketEntities: bad entity number %i", badNumber);
        case Net::EntityListEnd::BadCount:
            Sys::Drop("invalid entityState field count");
    }

    if (!snap.valid)
        return;

    // Snapshots that never arrived between the current one and this one.
    int64_t first = std::max<int64_t>(int64_t{cl.snap.messageNum} + 1, int64_t{snap.messageNum} - 31);
    for (int64_t i = first; i < snap.messageNum; i++) {
        cl.snapshots[static_cast<size_t>(i & PACKET_MASK)].valid = false;
    }

    int32_t commandTime;
    std::memcpy(&commandTime, snap.ps.data() + PS_COMMAND_TIME_OFFSET, sizeof(commandTime));
    snap.ping = 999;
    if (clc.netchan) {
        for (int i = 0; i < PACKET_BACKUP; i++) {
            int64_t sequence = int64_t{clc.netchan->outgoingSeq} - 1 - i;
            if (sequence < 0)
                break;
            const outPacket_t& sent = cl.outPackets[static_cast<size_t>(sequence & PACKET_MASK)];
            if (sent.serverTime <= commandTime) {
                snap.ping = cls.realtime - sent.realtime;
                break;
            }
        }
    }
    // The slot's old list becomes the next parse's room.
    clSnapshot_t& slot = cl.snapshots[snap.messageNum & PACKET_MASK];
    static_cast<clSnapshotHeader&>(slot) = snap;
    slot.entities.swap(snap.entities);
    cl.snap = slot;
    if (Cvar_GetInteger("cl_shownet") == 3)
        Log::Notice("   snapshot:%i  delta:%i  ping:%i", cl.snap.messageNum, cl.snap.deltaNum, cl.snap.ping);
    cl.newSnapshots = true;
}


// The pairs of an info string in the order they stand, a repeated key as
// often as it stands; an empty key ends them.
std::vector<std::pair<std::string, std::string>> InfoPairsInOrder(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> pairs;
    size_t pos = !text.empty() && text[0] == '\\' ? 1 : 0;
    while (pos < text.size()) {
        size_t keyEnd = std::min(text.find('\\', pos), text.size());
        if (keyEnd == pos)
            break;
        if (keyEnd == text.size()) {
            pairs.emplace_back(text.substr(pos), "");
            break;
        }
        size_t valueEnd = std::min(text.find('\\', keyEnd + 1), text.size());
        pairs.emplace_back(text.substr(pos, keyEnd - pos), text.substr(keyEnd + 1, valueEnd - keyEnd - 1));
        pos = valueEnd + 1;
    }
    return pairs;
}

}  // namespace

void CL_SetSystemInfoVariables(const std::string& info) {
    // The listen server's variables are those of the level it runs now: the
    // gamestate of a level it already left (a map command followed at once
    // by another, before the local client read the first one) would set
    // them back to that level's, devmap's cheats among them.
    if (ListenServerRunning() && std::strtol(Info_ValueForKey(info.c_str(), "sv_serverid"), nullptr, 10) !=
                                     Cvar_GetInteger("sv_serverid"))
        return;
    Cmd::OriginScope origin(Cmd::MakeOrigin(Cmd::OriginKind::SERVER, CL_ServerText()));
    for (const auto& [key, value] : InfoPairsInOrder(info)) {
        if (Str::EqualsIgnoreCase(key, "sv_cheats")) {
            // Cheats follow the server, whatever the variable's flags.
            Cvar::SetValueForce("sv_cheats", value);
            continue;
        }
        // A server sets only what it owns: existing system-information
        // variables that are neither the user's nor the engine's secrets or
        // start-up actions. It creates none.
        const Cvar::LegacyView* view = Cvar_FindRecord(key.c_str());
        if (!view || !(view->flags & Cvar::SYSTEM_INFO))
            continue;
        if (view->flags & (Cvar::USER_INFO | Cvar::ARCHIVED | Cvar::ARCHIVE_ON_SET | Cvar::SECRET | Cvar::READ_ONLY |
                           Cvar::INIT_ONLY))
            continue;
        if (Str::EqualsIgnoreCase(key, "activeAction") || Str::StartsWithIgnoreCase("vm.", key) ||
            Str::StartsWithIgnoreCase("rcon.", key))
            continue;
        Cvar::SetValue(key, value);
    }
}

void CL_ParseServerMessage(msg_t* msg) {
    ClientConnection& clc = CL_Connection();
    int shownet = Cvar_GetInteger("cl_shownet");
    if (shownet == 1)
        Log::Notice("%i ", msg->size);
    else if (shownet >= 2)
        Log::Notice("------------------");

    int acknowledged = MSG_ReadInt32(msg);
    if (int64_t{acknowledged} < int64_t{clc.reliableSequence} - MAX_RELIABLE_COMMANDS)
        acknowledged = clc.reliableSequence;
    clc.reliableAcknowledge = acknowledged;

    while (true) {
        if (MSG_ReadPastEnd(msg))
            Sys::Drop("CL_ParseServerMessage: read past end of server message");
        int cmd = MSG_ReadUInt8(msg);
        if (cmd == svc_EOF || cmd == -1) {
            ShowNet(msg, "END OF MESSAGE");
            break;
        }
        if (Cvar_GetInteger("cl_shownet") >= 2) {
            if (cmd >= 0 && cmd <= svc_EOF)
                ShowNet(msg, svcNames[cmd]);
            else
                Log::Notice("%3i:BAD CMD %i", msg->readPos - 1, cmd);
        }
        switch (cmd) {
            case svc_nop:
                break;
            case svc_gamestate:
                ParseGamestate(msg);
                break;
            case svc_serverCommand: {
                int sequence = MSG_ReadInt32(msg);
                const char* text = MSG_ReadString(msg);
                if (sequence > clc.lastServerCommand) {
                    clc.lastServerCommand = sequence;
                    clc.serverCommands[sequence & (MAX_RELIABLE_COMMANDS - 1)] = text;
                }
                break;
            }
            case svc_download:
                CL_ParseDownload(msg);
                break;
            case svc_snapshot:
                ParseSnapshot(msg);
                break;
            default:
                Sys::Drop("CL_ParseServerMessage: Illegible server message %d", cmd);
        }
    }
}
