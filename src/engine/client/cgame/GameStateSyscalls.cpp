/*
 * Serves the cgame's requests for snapshots, server commands and user commands, and its client
 * commands and user command values. Fetching a snapshot also runs the server commands that came up
 * to it: CL_FetchServerCommand lets the engine act on each and decides whether the module sees it.
 * Long configstrings arrive in pieces, gathered in BigConfigString across calls, so commands must
 * be fetched in order.
 */
#include "client/cgame/CGameMessages.h"
#include "client/ClientLocal.h"

#include <cstring>

namespace {

using namespace CGameSyscall;

// Holds the "cs" command being put together: bcs0 replaces it, bcs1 and bcs2 append to it. It is
// not cleared after bcs2.
std::string BigConfigString;

// Stores a changed configstring and answers true even when the value is the same, so the module
// gets the command either way.
bool ConfigstringModified(const Cmd::Args& args) {
    if (args.Argc() < 3) {
        Sys::Drop("CL_ConfigstringModified: wrong command received");
    }
    long index = std::strtol(args.Argv(1).c_str(), nullptr, 10);
    if (index < 0 || index >= CL_MAX_CONFIGSTRINGS) {
        Sys::Drop("CL_ConfigstringModified: bad index %i",
                  static_cast<int>(std::clamp<long>(index, INT32_MIN, INT32_MAX)));
    }
    ClientActive& cl = CL_Active();
    const std::string& value = args.Argv(2);
    if (cl.configStrings[index] != value) {
        cl.configStrings[index] = value;
        // Configstring 1 holds the system info: the server id and the variables set from it are
        // refreshed only when its text changes.
        if (index == 1) {
            cl.serverId =
                static_cast<int>(std::strtol(Info_ValueForKey(value.c_str(), "sv_serverid"), nullptr, 10));
            CL_SetSystemInfoVariables(value);
        }
    }
    return true;
}

void AppendBigPiece(const Cmd::Args& args, bool last) {
    std::string quoted = Cmd_QuoteString(args.Argv(2).c_str());
    // The closing quote of the last piece counts too, so the finished text stays within
    // BIG_INFO_STRING - 1 characters.
    if (BigConfigString.size() + quoted.size() + (last ? 1 : 0) > BIG_INFO_STRING - 1) {
        Sys::Drop("bcs exceeded BIG_INFO_STRING");
    }
    BigConfigString += quoted;
    if (last)
        BigConfigString += '"';
}

void GetSnapshot(int32_t number, bool& valid, int32_t& flags, int32_t& ping, int32_t& serverTime,
                 AreaMask& areamask, PlayerStateBytes& ps, std::vector<entityState_t>& entities,
                 std::vector<std::string>& commands) {
    ClientActive& cl = CL_Active();
    ClientConnection& clc = CL_Connection();
    // A snapshot newer than the latest is a protocol violation and drops; one too old or unusable
    // just returns, with valid not set.
    if (number > cl.snap.messageNum) {
        Sys::Drop("CL_GetSnapshot: snapshotNumber > cl.snapshot.messageNum");
    }
    // Only the last PACKET_BACKUP snapshots are still in the ring; older slots have been reused.
    // The 64-bit difference cannot overflow for a very negative number.
    if (int64_t{cl.snap.messageNum} - number > PACKET_BACKUP - 1) {
        return;
    }
    const clSnapshot_t& snap = cl.snapshots[number & PACKET_MASK];
    if (!snap.valid) {
        return;
    }
    flags = snap.snapFlags;
    serverTime = snap.serverTime;
    ping = snap.ping;
    areamask = snap.areamask;
    ps = snap.ps;
    entities = snap.entities;

    // Commands after the last one run, up to the snapshot's own, are due. If 10 was the last and
    // the snapshot carries 13, then 11, 12 and 13 run; asking again gives first 14 and last 13, so
    // none.
    int64_t first = int64_t{clc.lastExecutedServerCommand} + 1;
    int64_t last = snap.serverCommandNum;
    // The first command due has already been overwritten in the ring. In a demo this is tolerated:
    // the snapshot is given without commands and the counter still moves on.
    if (first <= int64_t{clc.lastServerCommand} - MAX_RELIABLE_COMMANDS) {
        if (!clc.demoplaying) {
            Sys::Drop("CL_FillServerCommand: a reliable command was cycled out");
        }
    } else if (last > clc.lastServerCommand) {
        Sys::Drop("CL_FillServerCommand: requested a command not received");
    } else {
        for (int64_t n = first; n <= last; n++) {
            const std::string& text =
                clc.serverCommands[static_cast<size_t>(n & (MAX_RELIABLE_COMMANDS - 1))];
            // The text goes out as received unless CL_FetchServerCommand replaces it, as it does
            // for bcs2.
            std::string out = text;
            if (CL_FetchServerCommand(text, out))
                commands.push_back(std::move(out));
        }
    }
    clc.lastExecutedServerCommand = static_cast<int>(last);
    valid = true;
}

void GetUserCmd(int32_t number, bool& valid, usercmd_t& cmd) {
    const ClientActive& cl = CL_Active();
    if (number > cl.cmdNumber) {
        Sys::Drop("CL_GetUserCmd: %i >= %i", number, cl.cmdNumber);
    }
    // The slot for this number has been reused by a newer command, so valid is not set and cmd is
    // left alone.
    if (int64_t{number} <= int64_t{cl.cmdNumber} - CMD_BACKUP) {
        return;
    }
    valid = true;
    cmd = cl.cmds[number & CMD_MASK];
}

}  // namespace

// Acts on one server command and answers whether the module should get it. Only bcs2 writes to
// out, so the caller fills it beforehand.
bool CL_FetchServerCommand(const std::string& text, std::string& out) {
    Cmd::Args args(text);
    int n = args.Argc();
    if (n == 0)
        return false;
    const std::string& c = args.Argv(0);
    if (c == "disconnect") {
        if (n >= 2)
            Sys::Drop("^3Server disconnected:\n^7%s", args.Argv(1));
        Sys::Drop("^3Server disconnected:\n^7(reason unknown)");
    }
    if (c == "bcs0") {
        if (n < 3)
            return false;
        std::string joined = "cs " + args.Argv(1) + " " + Cmd::JoinEscapedArgs(args, 2);
        BigConfigString = joined.substr(0, BIG_INFO_STRING - 1);
        return false;
    }
    if (c == "bcs1") {
        if (n < 3)
            return false;
        AppendBigPiece(args, false);
        return false;
    }
    if (c == "bcs2") {
        if (n < 3)
            return false;
        AppendBigPiece(args, true);
        out = BigConfigString;
        // After a bcs0 the joined text starts with "cs", so this second pass ends in the cs branch
        // below and stores the configstring. The module sees one ordinary cs command in place of
        // the pieces.
        return CL_FetchServerCommand(std::string(BigConfigString), out);
    }
    if (c == "cs") {
        return ConfigstringModified(args);
    }
    if (c == "map_restart") {
        // The stored user commands are wiped before the module hears of the restart.
        CL_Active().cmds = {};
        return true;
    }
    if (c == "popup") {
        return false;
    }
    if (c == "pubkey_decrypt") {
        if (n == 1) {
            Log::Warn("^3Server sent a pubkey_decrypt command, but sent nothing to decrypt!");
            return false;
        }
        CL_DecryptServerChallenge(args.Argv(1));
        return false;
    }
    // Commands the engine does not know are left to the module.
    return true;
}

// Snapshots, server commands and user commands.
bool CG_GameStateSyscall(int minor, IPC::Reader& reader, IPC::Channel& channel) {
    // False means the number belongs to another group: QVMSyscall then tries the next handler and
    // drops when none takes it.
    switch (minor) {
        case 0:
            IPC::HandleMsg<SendClientCommandMsg>(
                channel, reader, [](std::string& text) { CL_QueueReliableCommand(text.c_str()); });
            break;
        case 4:
            IPC::HandleMsg<GetCurrentSnapshotNumberMsg>(channel, reader, [](int32_t& number, int32_t& time) {
                number = CL_Active().snap.messageNum;
                time = CL_Active().snap.serverTime;
            });
            break;
        case 5:
            IPC::HandleMsg<GetSnapshotMsg>(channel, reader, GetSnapshot);
            break;
        case 6:
            IPC::HandleMsg<GetCurrentCmdNumberMsg>(channel, reader,
                                                   [](int32_t& number) { number = CL_Active().cmdNumber; });
            break;
        case 7:
            IPC::HandleMsg<GetUserCmdMsg>(channel, reader, GetUserCmd);
            break;
        case 8:
            IPC::HandleMsg<SetUserCmdValueMsg>(channel, reader,
                                               [](int32_t weapon, int32_t flags, float sensitivity) {
                                                   ClientActive& cl = CL_Active();
                                                   cl.cgameWeapon = weapon;
                                                   cl.cgameFlags = flags;
                                                   cl.cgameSensitivity = sensitivity;
                                               });
            break;
        default:
            return false;
    }
    return true;
}
