/*
 * Turns network packets into changes of server client slots, and queues numbered text commands
 * back to clients. SV_PacketEvent matches a datagram to a slot by address and qport, lets the
 * channel accept it and has ParseClientMessage read acknowledgements, commands and moves in that
 * order. SVC_DirectConnect fills a slot, and SV_DropClientSlot turns it into a zombie. Commands in
 * both directions carry sequence numbers: outgoing ones stay in a ring until acknowledged,
 * incoming ones must arrive without a gap. The state lives in svs.clients, with send queues and
 * downloads in parallel arrays under the same index.
 */
#include "server/ServerLocal.h"

#include <cstring>

namespace {

// Text without leading digits gives 0 and trailing text is ignored: "86x" is 86, and a missing key
// is 0.
int LeadingInt(const std::string& text) {
    return static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
}

// Cuts the text to fit and terminates it: 40 characters into a 32-byte field leave 31 and the
// zero. size must be at least 1, since size - 1 would wrap around at 0.
void CopyText(char* dest, size_t size, Str::StringRef text) {
    size_t n = std::min(text.size(), size - 1);
    std::memcpy(dest, text.data(), n);
    dest[n] = '\0';
}

int ConnectedCount() {
    int count = 0;
    for (const ServerClient& cl : svs.clients)
        if (cl.state > CS_ZOMBIE)
            count++;
    return count;
}

void Reply(const netAddress_t& to, const std::string& text) {
    Net::SendOutOfBand(NS_SERVER, to, text);
}

// Client commands the engine handles itself; `restricted` marks those that
// also run for messages from before a map change.
struct ClientCommand {
    const char* name;
    void (*handler)(ServerClient&, const Cmd::Args&);
    bool restricted;
};

// A client may leave while its messages still carry the old map's id, so disconnect is the one
// restricted entry. The rest wait until the client has the current map.
const ClientCommand clientCommands[] = {
    {"userinfo", SV_ClientCmd_userinfo, false},
    {"disconnect", SV_ClientCmd_disconnect, true},
    {"download", SV_ClientCmd_download, false},
    {"nextdl", SV_ClientCmd_nextdl, false},
    {"stopdl", SV_ClientCmd_stopdl, false},
    {"donedl", SV_ClientCmd_donedl, false},
    {"wwwdl", SV_WWWDownload, false},
};

Log::Logger clientCommandsLog("server.clientCommands", "", Log::Level::WARNING);

// The local client of a listen server is the user's own: nothing it sends is
// ever refused as flooding.
bool IsRemoteClient(const ServerClient& cl) {
    // Bots count as local here as well, so neither the flood rule nor the allowance holds them
    // back.
    return cl.channel.remoteAddress.type != ADDR_LOOPBACK && cl.channel.remoteAddress.type != ADDR_BOT;
}

// sv_floodProtect's rule: one command per 800 ms from an active remote
// client, the exempt ones aside. It holds on a listen server too: the local
// client running beside the server is no reason to let a remote one flood.
bool FloodExempt(const std::string& text) {
    // The first three are prefix tests on the raw line, so arguments may follow; the last must be
    // the whole line, in either case.
    return text.compare(0, 4, "team") == 0 || text.compare(0, 10, "setspawnpt") == 0 ||
           text.compare(0, 5, "score") == 0 || Str::EqualsIgnoreCase(text, "forcetapout");
}

// A refused command does not extend the wait: one let through at 1000 sets the next time to 1800,
// a second at 1500 is refused, and one at 1800 passes. Exempt commands return before the time is
// touched, so they do not delay the command after them.
bool FloodRuleAllows(ServerClient& cl, const std::string& text) {
    if (FloodExempt(text))
        return true;
    if (IsRemoteClient(cl) && cl.state == CS_ACTIVE && Cvar_GetInteger("sv_floodProtect") &&
        svs.time < cl.nextCommandTime)
        return false;
    if (svs.time >= cl.nextCommandTime)
        cl.nextCommandTime = svs.time + 800;
    return true;
}

// The exempt commands pass the allowance too: a game's scoreboard and team
// choice must answer however much the player chatted.
bool WithinCommandAllowance(ServerClient& cl, const std::string& text) {
    // The order matters: the allowance is charged by the last call, which local clients and exempt
    // commands do not reach.
    return !IsRemoteClient(cl) || FloodExempt(text) ||
           SV_TakeCommandAllowance(cl.commandAllowanceTime, svs.time);
}

}  // namespace

// Keeps the whole allowance in one time stamp, which each allowed command pushes one interval
// ahead. Say the burst is 3 and the interval 100: at time 1000 an idle client moves it to 1100,
// 1200 and 1300, the fourth command would need 400 against a full 300 and is refused, and at 1100
// one more passes.
bool SV_TakeCommandAllowance(int32_t& usedUntil, int32_t now) {
    constexpr int64_t FULL = int64_t{COMMAND_ALLOWANCE_BURST} * COMMAND_ALLOWANCE_INTERVAL;
    // A clock that went back (a new server) leaves no more than a burst's
    // debt.
    int64_t start = std::clamp<int64_t>(usedUntil, now, now + FULL);
    // Computed in 64 bits, so that adding a burst to a large server time cannot overflow.
    bool allowed = start + COMMAND_ALLOWANCE_INTERVAL - now <= FULL;
    usedUntil = static_cast<int32_t>(allowed ? start + COMMAND_ALLOWANCE_INTERVAL : start);
    return allowed;
}

bool SV_IsActiveBot(const ServerClient& cl) {
    return cl.channel.remoteAddress.type == ADDR_BOT && cl.state == CS_ACTIVE;
}

// Handles a connect request: checks protocol, reconnect interval and challenge, picks a slot,
// wipes it and asks the game. Nothing in a slot changes until those checks have passed, and the
// slot becomes CS_CONNECTED after the game has agreed.
void SVC_DirectConnect(const netAddress_t& from, const Cmd::Args& args) {
    if (args.Argc() < 2)
        return;
    Log::Debug("SVC_DirectConnect ()");
    InfoMap userinfo = InfoStringToMap(args.Argv(1));
    int protocol = LeadingInt(userinfo["protocol"]);
    if (protocol != PROTOCOL_VERSION) {
        Net::SendOutOfBandPrint(NS_SERVER, from, "print\nServer uses protocol version %i (yours is %i).",
                                PROTOCOL_VERSION, protocol);
        Log::Debug("    rejected connect from version %i", protocol);
        return;
    }
    int qport = LeadingInt(userinfo["qport"]);
    int maxClients = SV_MaxClients();
    ServerClient* reconnecting = nullptr;
    for (ServerClient& cl : svs.clients) {
        // Either the qport or the port is enough, because address translation may change the port
        // between attempts. The slot's state is not looked at, so a zombie left by the same client
        // is taken over too.
        if (NET_CompareBaseAdr(from, cl.channel.remoteAddress) &&
            (cl.channel.qport == qport || from.port == cl.channel.remoteAddress.port)) {
            reconnecting = &cl;
            break;
        }
    }
    // The refusal is logged but not answered. With a limit of 3, a client that connected at 10000
    // is turned away until 13000.
    if (reconnecting && svs.time - reconnecting->connectTime < Cvar_GetInteger("sv_reconnectlimit") * 1000) {
        Log::Debug("%s: reconnect rejected: too soon", NET_AddressToText(from));
        return;
    }
    if (from.type == ADDR_LOOPBACK) {
        userinfo["ip"] = "loopback";
    } else {
        if (!SV_CheckChallenge(from, userinfo["challenge"], nullptr)) {
            Reply(from, "print\n[err_dialog]No or bad challenge for address.");
            return;
        }
        // Overwrites whatever "ip" the client sent itself.
        userinfo["ip"] = NET_AddressToText(from);
    }
    ServerClient* slot = reconnecting;
    if (slot) {
        Log::Notice("%s:reconnect", NET_AddressToText(from));
    } else {
        const std::string& password = userinfo["password"];
        const char* privatePassword = Cvar_GetString("sv_privatePassword");
        int privateSlots = sv_privateClients.Get();
        // An empty password does not match even when sv_privatePassword is empty, or everyone
        // would reach the private slots.
        bool privateOk = !password.empty() && password == privatePassword;
        // Private slots are the lowest ones: with 4 of 20 private, ordinary clients search 4 to 19
        // and password holders 0 to 19. The minimum keeps the start within the slot count.
        int start = privateOk ? 0 : std::min(privateSlots, maxClients);
        for (int i = start; i < maxClients && !slot; i++)
            if (svs.clients[i].state == CS_FREE)
                slot = &svs.clients[i];
        // The local user may displace a bot when no slot is free. There must be a public slot,
        // since the bot check over an empty range would come out true.
        if (!slot && from.type == ADDR_LOOPBACK && maxClients > privateSlots) {
            bool allBots = true;
            for (int i = start; i < maxClients; i++)
                allBots &= SV_IsActiveBot(svs.clients[i]);
            if (!allBots)
                Sys::Error("server is full on local connect");
            slot = &svs.clients[maxClients - 1];
            if (slot->state != CS_ZOMBIE)
                SV_DropClientSlot(*slot, "only bots on server");
        }
        if (!slot) {
            Net::SendOutOfBandPrint(NS_SERVER, from, "print\n%s", Cvar_GetString("sv_fullmsg"));
            Log::Debug("Rejected a connection.");
            return;
        }
    }
    // The private password is a secret of the server: the sgame reads the
    // stored userinfo, so the key does not stay in it.
    if (!userinfo["password"].empty() && userinfo["password"] == Cvar_GetString("sv_privatePassword"))
        userinfo.erase("password");
    // Take the index before the wipe; it also selects the slot's entries in the parallel arrays.
    int clientNum = SV_ClientNum(*slot);
    // Clearing bytes requires ServerClient to hold plain data only. The send queue and the
    // download are kept outside it and have to be reset on their own.
    std::memset(static_cast<void*>(slot), 0, sizeof(ServerClient));
    svs.sendQueues[clientNum].clear();
    svs.downloads[clientNum] = ClientDownload();
    ServerClient& cl = *slot;
    Log::Notice("Client %i connecting", clientNum);
    if (sv.gentities) {
        cl.entity = SV_GentityNum(clientNum);
        EntSetInt(cl.entity, SharedEntity::SERVER_FLAGS, 0);
    }
    Netchan_Setup(&cl.channel, NS_SERVER, from, qport);
    // The key moves to its own field and leaves the map before the userinfo is stored, so the
    // stored string lacks it.
    CopyText(cl.pubkey, sizeof(cl.pubkey), userinfo["pubkey"]);
    userinfo.erase("pubkey");
    CopyText(cl.userinfo, sizeof(cl.userinfo), InfoMapToString(userinfo));

    char reason[MAX_STRING_CHARS];
    // A true result means refusal, with the text in reason. The userinfo has to be stored before
    // this call because the game reads it.
    if (VM::GameClientConnect(gvm, reason, sizeof(reason), clientNum, true, false)) {
        Net::SendOutOfBandPrint(NS_SERVER, from, "print\n[err_dialog]%s", reason);
        Log::Debug("Game rejected a connection: %s.", reason);
        cl.state = CS_FREE;
        return;
    }
    SV_ApplyUserinfo(cl);
    Reply(from, "connectResponse");
    Log::Debug("Going from CS_FREE to CS_CONNECTED for %s", cl.name);
    cl.state = CS_CONNECTED;
    // Below any acknowledgement that ParseClientMessage accepts, so the first message with a
    // different server id gets the gamestate sent.
    cl.gamestateSeq = -1;
    cl.lastReceiveTime = cl.connectTime = cl.nextSendTime = svs.time;
    // Counted after the state is set, so this client is included. The heartbeat marks the server
    // as no longer empty, or as full.
    int count = ConnectedCount();
    if (count == 1 || count == maxClients)
        SV_ForceHeartbeats();
}

// Derives name, rate and snapshot interval from the stored userinfo, so cl.userinfo must be set
// first. Runs at connect and after each userinfo command.
void SV_ApplyUserinfo(ServerClient& cl) {
    CopyText(cl.name, sizeof(cl.name), Info_ValueForKey(cl.userinfo, "name"));
    if (NET_IsLANAddress(cl.channel.remoteAddress) && static_cast<int>(serverPrivate.Get()) > 2 &&
        Cvar_GetInteger("sv_lanForceRate") == 1) {
        cl.rate = 99999;
    } else {
        const char* rate = Info_ValueForKey(cl.userinfo, "rate");
        // A missing rate gives 5000; text that is not a number parses as 0 and is raised to 1000.
        cl.rate = *rate ? std::clamp(static_cast<int>(std::strtol(rate, nullptr, 10)), 1000, 90000) : 5000;
    }
    const char* snaps = Info_ValueForKey(cl.userinfo, "snaps");
    if (!*snaps) {
        cl.snapshotInterval = 50;
    } else {
        int n = static_cast<int>(std::strtol(snaps, nullptr, 10));
        // At least 1, because the division below uses the smaller of this and the client's value.
        int fps = std::max(1, Cvar_GetInteger("sv_fps"));
        // Milliseconds between snapshots, no more often than the server runs frames: with sv_fps
        // 40, snaps 20 gives 50 and snaps 100 gives 25. Zero or less means one per second.
        cl.snapshotInterval = n <= 0 ? 1000 : 1000 / std::min(n, fps);
    }
    // Written again on every pass, since a userinfo command replaces the whole string, including
    // this key.
    Info_SetValueForKey(cl.userinfo, "ip", NET_AddressToText(cl.channel.remoteAddress), false);
}

// Stores the text and refreshes just the name; rate and snapshot interval keep their values. Null
// counts as empty, and an index out of range is a drop.
void SV_SetUserinfo(int clientNum, const char* text) {
    if (clientNum < 0 || clientNum >= SV_MaxClients())
        Sys::Drop("SV_SetUserinfo: bad index %i", clientNum);
    ServerClient& cl = svs.clients[clientNum];
    CopyText(cl.userinfo, sizeof(cl.userinfo), text ? text : "");
    CopyText(cl.name, sizeof(cl.name), Info_ValueForKey(cl.userinfo, "name"));
}

void SV_ClientCmd_userinfo(ServerClient& cl, const Cmd::Args& args) {
    if (args.Argc() < 2)
        return;
    CopyText(cl.userinfo, sizeof(cl.userinfo), args.Argv(1));
    // The derived fields are updated before the game hears of the change.
    SV_ApplyUserinfo(cl);
    gvm.SendMsg<VM::GameClientUserinfoChangedMsg>(SV_ClientNum(cl));
}

void SV_ClientCmd_disconnect(ServerClient& cl, const Cmd::Args&) {
    if (cl.state != CS_ZOMBIE)
        SV_DropClientSlot(cl, "disconnected");
}

void SV_DropClientSlot(ServerClient& cl, const char* reason) {
    // Must be asked before the state changes, as the test requires CS_ACTIVE.
    bool bot = SV_IsActiveBot(cl);
    int clientNum = SV_ClientNum(cl);
    Log::Debug("Going to CS_ZOMBIE for %s", cl.name);
    // Set before any command is queued: an overflow during the drop then finds a zombie in
    // SV_DropClientIfLive and does not start a second drop.
    cl.state = CS_ZOMBIE;
    if (gvm.IsRunning())
        gvm.SendMsg<VM::GameClientDisconnectMsg>(clientNum);
    if (bot) {
        SV_BotFreeClient(clientNum);
    } else {
        // The name is copied here because SV_SetUserinfo below empties it.
        std::string name = Cmd_QuoteString(cl.name);
        SV_SendReliableCommand(nullptr, "print %s\"^* \"%s\"\n\"", name, Cmd_QuoteString(reason));
        SV_SendReliableCommand(&cl, "disconnect %s\n", Cmd_QuoteString(reason));
    }
    SV_SetUserinfo(clientNum, "");
    svs.sendQueues[clientNum].clear();
    SV_CloseClientDownload(cl);
    // The slot is already a zombie and not counted, so this holds when the last client has left.
    if (ConnectedCount() == 0)
        SV_ForceHeartbeats();
}

void SV_DropClientIfLive(ServerClient& cl, const char* reason) {
    if (cl.state != CS_ZOMBIE)
        SV_DropClientSlot(cl, reason);
}

// Reliable commands.

void SV_AddReliableCommand(ServerClient& cl, const char* text) {
    cl.reliableSeq++;
    // One more than the ring holds would land on the oldest command not yet acknowledged, so the
    // client is dropped. With a ring of 64 and an acknowledgement of 10, commands 11 to 74 fit and
    // 75 overflows.
    if (cl.reliableSeq - cl.reliableAck == MAX_RELIABLE_COMMANDS + 1) {
        Log::Debug("===== pending server commands =====");
        for (int i = cl.reliableAck + 1; i <= cl.reliableSeq; i++)
            Log::Debug("cmd %5d: %s", i, cl.reliableRing[i & (MAX_RELIABLE_COMMANDS - 1)]);
        Log::Debug("cmd %5d: %s", cl.reliableSeq + 1, text);
        SV_DropClientIfLive(cl, "Server command overflow");
        return;
    }
    // The mask picks the slot in place of a modulo, which needs MAX_RELIABLE_COMMANDS to be a
    // power of two.
    CopyText(cl.reliableRing[cl.reliableSeq & (MAX_RELIABLE_COMMANDS - 1)], MAX_STRING_CHARS, text);
}

// Sends to one client, or with null to those past CS_CONNECTED, active bots left out. A text of
// 1023 characters or more is refused whole, since half a command could mean something else.
void SV_SendReliableText(ServerClient* cl, const std::string& text) {
    std::string message = text.substr(0, MAX_MSGLEN - 1);
    if (message.size() >= 1023) {
        Log::Warn("^1Not sending reliable command because it is too long! [%.50s...]", message);
        return;
    }
    if (cl) {
        SV_AddReliableCommand(*cl, message.c_str());
        return;
    }
    for (ServerClient& c : svs.clients)
        if (c.state > CS_CONNECTED && !SV_IsActiveBot(c))
            SV_AddReliableCommand(c, message.c_str());
}

// Writes everything not yet acknowledged, on each call again, so a lost packet needs no special
// handling. The number lets the receiver tell repeats apart.
void SV_WriteReliableCommands(ServerClient& cl, msg_t* msg) {
    for (int i = cl.reliableAck + 1; i <= cl.reliableSeq; i++) {
        MSG_WriteUInt8(msg, svc_serverCommand);
        MSG_WriteInt32(msg, i);
        MSG_WriteString(msg, cl.reliableRing[i & (MAX_RELIABLE_COMMANDS - 1)]);
    }
}

// Returns false when the rest of the message must not be read. True does not mean that the command
// ran: repeats and refused commands give true as well.
bool SV_ReadClientCommand(ServerClient& cl, msg_t* msg, bool restricted) {
    int seq = MSG_ReadInt32(msg);
    std::string text = MSG_ReadString(msg);
    // A repeat of a command already handled. Its text has been read by now, so the message stands
    // at the next item.
    if (seq <= cl.lastCommandSeq)
        return true;
    Log::Debug("clientCommand: %s^* : %i : %s", cl.name, seq, text);
    // A gap cannot be filled later: after 7, receiving 10 means that 8 and 9 are lost, and the
    // client is dropped.
    if (seq > cl.lastCommandSeq + 1) {
        Log::Notice("Client %s lost %i clientCommands", cl.name, seq - cl.lastCommandSeq - 1);
        SV_DropClientIfLive(cl, "Lost reliable commands");
        return false;
    }
    // Evaluated for engine commands too, so they start the 800 ms wait, but they run whatever the
    // verdict.
    bool allowed = FloodRuleAllows(cl, text);
    Log::Debug("EXCL: %s", text);
    Cmd::Args args(text);
    if (args.Argc() > 0) {
        clientCommandsLog.Debug("Client %s sent command '%s'", cl.name, text);
        const ClientCommand* match = nullptr;
        for (const ClientCommand& c : clientCommands)
            if (args.Argv(0) == c.name && (!restricted || c.restricted))
                match = &c;
        if (match) {
            // The allowance is charged after the flood rule has agreed, so a command refused there
            // costs nothing.
            match->handler(cl, args);
        } else if (allowed && WithinCommandAllowance(cl, text)) {
            if (sv.state == SERVER_GAME)
                gvm.SendMsg<VM::GameClientCommandMsg>(SV_ClientNum(cl), text);
        } else {
            Log::Debug("client text ignored for %s^*: %s", cl.name, args.Argv(0));
        }
    }
    // Advanced for ignored commands as well, or a repeat would be run later and the next command
    // would look like a gap.
    cl.lastCommandSeq = seq;
    CopyText(cl.lastCommandText, sizeof(cl.lastCommandText), text);
    return true;
}

// Prints the second word as a format: $1$ or $1t$ stands for the first word after it, $$ for a
// dollar sign. "Hi $1$, $$5" with the argument Bob prints "Hi Bob, $5". A number without a
// matching argument is left as plain text.
void SV_PrintCommandText(const char* text) {
    Cmd::Args args(text);
    int n = args.Argc() - 2;
    std::string format = args.Argc() > 1 ? args.Argv(1) : "";
    std::string out;
    for (size_t i = 0; i < format.size() && out.size() < 1023;) {
        if (format[i] != '$') {
            out += format[i++];
            continue;
        }
        if (i + 1 < format.size() && format[i + 1] == '$') {
            out += '$';
            i += 2;
            continue;
        }
        size_t j = i + 1;
        // The cast matters because isdigit is undefined for negative values, which bytes above 127
        // may be.
        while (j < format.size() && isdigit(static_cast<unsigned char>(format[j])))
            j++;
        size_t end = j;
        if (end < format.size() && format[end] == 't')
            end++;
        if (j > i + 1 && end < format.size() && format[end] == '$') {
            int number = std::atoi(format.substr(i + 1, j - i - 1).c_str());
            if (number >= 1 && number <= n) {
                out += args.Argv(number + 1);
                i = end + 1;
                continue;
            }
        }
        // Not a placeholder: only the dollar sign is copied, and scanning resumes right after it.
        out += '$';
        i++;
    }
    // One long argument can carry the text past the limit that the loop tests.
    out.resize(std::min<size_t>(out.size(), 1023));
    Log::Notice("%s", out);
}

// Packets.

namespace {

// Reads the header of three numbers, then the body. Messages from another map are limited to
// commands; current ones may hold commands followed by one block of moves.
void ParseClientMessage(ServerClient& cl, msg_t* msg) {
    int serverId = MSG_ReadInt32(msg);
    cl.messageAck = MSG_ReadInt32(msg);
    if (cl.messageAck < 0)
        return;
    cl.reliableAck = MSG_ReadInt32(msg);
    // An acknowledgement must lie within the last ring's worth of commands, which bounds the loop
    // in SV_WriteReliableCommands. Otherwise all count as acknowledged and the message is ignored.
    if (cl.reliableAck < 0 || cl.reliableAck < cl.reliableSeq - MAX_RELIABLE_COMMANDS ||
        cl.reliableAck > cl.reliableSeq) {
        cl.reliableAck = cl.reliableSeq;
        return;
    }
    // A client in the middle of a download may still carry an old id, so its messages go on to the
    // normal path.
    if (serverId != sv.serverId && !cl.dlName[0] && !strstr(cl.lastCommandText, "nextdl")) {
        if (serverId >= sv.restartedServerId && serverId < sv.serverId) {
            Log::Debug("%s^*: ignoring pre map_restart / outdated client message", cl.name);
            return;
        }
        // The client has seen a packet later than its gamestate yet still names another map, so
        // the gamestate did not arrive and is sent again.
        if (cl.messageAck > cl.gamestateSeq) {
            Log::Debug("%s^*: sending gamestate", cl.name);
            SV_SendClientGameState(cl);
        }
        while (MSG_ReadUInt8(msg) == clc_clientCommand && !MSG_ReadPastEnd(msg)) {
            if (!SV_ReadClientCommand(cl, msg, true) || cl.state == CS_ZOMBIE)
                return;
        }
        return;
    }
    int clientNum = SV_ClientNum(cl);
    while (true) {
        int c = MSG_ReadUInt8(msg);
        if (MSG_ReadPastEnd(msg) || c == clc_EOF)
            return;
        if (c == clc_clientCommand) {
            // The disconnect command returns true but leaves a zombie, so the state needs its own
            // check.
            if (!SV_ReadClientCommand(cl, msg, false) || cl.state == CS_ZOMBIE)
                return;
            continue;
        }
        if (c == clc_usercmd || c == clc_usercmdNoDelta)
            SV_ReadUserMoves(cl, msg, c == clc_usercmd);
        else
            Log::Warn("bad command byte for client %i", clientNum);
        if (MSG_ReadUInt8(msg) != clc_EOF)
            Log::Warn("missing clc_EOF byte for client %i", clientNum);
        return;
    }
}

}  // namespace

// Four bytes of 0xff mark a packet outside any connection; others belong to a channel and are
// matched to a slot.
void SV_PacketEvent(const netAddress_t& from, msg_t* msg) {
    bool speeds = Cvar_GetInteger("com_speeds") != 0;
    int start = speeds ? Sys::Milliseconds() : 0;
    if (msg->size >= 4 && std::memcmp(msg->data, "\xff\xff\xff\xff", 4) == 0) {
        SV_ConnectionlessPacket(from, msg);
    } else {
        MSG_BeginReading(msg);
        msg->rawMode = true;
        // Skips the sequence number to reach the qport behind it.
        MSG_ReadInt32(msg);
        // The mask removes the sign: -25536 becomes 40000, comparable with the number parsed at
        // connect.
        int qport = MSG_ReadInt16(msg) & 0xffff;
        bool matched = false;
        for (ServerClient& cl : svs.clients) {
            if (cl.state == CS_FREE || !NET_CompareBaseAdr(from, cl.channel.remoteAddress) ||
                cl.channel.qport != qport)
                continue;
            // Set before the channel decides, so a refused packet from a known client is not
            // answered with "disconnect".
            matched = true;
            // The port is taken over only from a packet the channel
            // accepted, so a forged datagram cannot redirect the client.
            if (!Netchan_AcceptPacket(&cl.channel, msg))
                break;
            msg->rawMode = false;
            // The header is read in bytes and the body in bits, so the position is converted: byte
            // 6 is bit 48.
            msg->bitPos = msg->readPos * 8;
            if (cl.channel.remoteAddress.port != from.port) {
                SV_NetLog().Notice("SV_PacketEvent: fixing up a translated port");
                cl.channel.remoteAddress.port = from.port;
            }
            // A zombie's packets still pass the channel, but they do not renew its receive time
            // and are not parsed.
            if (cl.state == CS_ZOMBIE)
                break;
            cl.lastReceiveTime = svs.time;
            ParseClientMessage(cl, msg);
            break;
        }
        if (!matched)
            Net::SendOutOfBand(NS_SERVER, from, std::string("disconnect"));
    }
    if (speeds && Cvar_GetInteger("com_speeds") == 3)
        Log::Notice("SV_PacketEvent time: %i", Sys::Milliseconds() - start);
}
