/*
 * Holds the server's global state and drives its frame. SV_RunFrame collects elapsed milliseconds,
 * runs the game in fixed steps, then checks timeouts, passes on changed configuration strings and
 * sends the client messages, in that order. Configuration strings take two stages:
 * SV_SetConfigstring checks, stores and marks a string, and SV_UpdateConfigstrings later queues
 * the marked ones as reliable commands. The remaining functions give other code access to the
 * state kept here.
 */
#include "server/ServerLocal.h"

#include <cstring>

ServerStatic svs;
// Replaced as a whole by SV_ClearServerState, while svs keeps its clients and clock through that
// call.
ServerState sv;

Cvar::Callback<Cvar::Cvar<bool>> sv_cheats("sv_cheats", "can cheats be used in the current game",
                                           Cvar::SYSTEM_INFO | Cvar::READ_ONLY, true, Cvar::SetCheatsAllowed);
// Start-up only as well as read-only, so that "-set" on the command line
// (a forced set) can change it, and nothing can while the program runs.
Cvar::Cvar<ServerPrivate> serverPrivate(
    "server.private",
    "Controls how much the server advertises: 0 - Advertise everything, 1 - Don't advertise but reply to status "
    "queries, 2 - Don't reply to status queries but accept connections, 3 - Only accept LAN connections.",
    Cvar::READ_ONLY | Cvar::INIT_ONLY, ServerPrivate::LAN_CONNECTIONS);
// Being SERVER_INFO, this belongs to the info string that SV_RunFrame stores as configuration
// string 0; SYSTEM_INFO variables go to string 1.
Cvar::Range<Cvar::Cvar<int>> sv_privateClients("sv_privateClients", "number of password-protected client slots",
                                               Cvar::SERVER_INFO, 0, 0, MAX_CLIENTS);
Cvar::Cvar<bool> sv_novis("sv_novis", "send every entity without visibility test", Cvar::CHEAT, false);
Cvar::Cvar<std::string> pakname("pakname", "pak containing current map", Cvar::SERVER_INFO | Cvar::READ_ONLY, "");
Cvar::Cvar<std::string> sv_paks("sv_paks", "currently loaded paks", Cvar::SYSTEM_INFO | Cvar::READ_ONLY, "");

namespace {

int frameTimeStamp = 0;
bool hasClient = true;
int frameEndClock = 0;
// Milliseconds spent on pings and game steps in the last measured frame; updated only while
// com_speeds is on.
int gameModuleTime = 0;

Log::Logger serverNetLog("server.net", "", Log::Level::NOTICE);

}  // namespace

Log::Logger& SV_NetLog() {
    return serverNetLog;
}

bool SV_Running() {
    return Cvar_GetInteger("sv_running") != 0;
}

// Counts slots, free ones included, so it is the bound for loops over svs.clients and not the
// number of players.
int SV_MaxClients() {
    return static_cast<int>(svs.clients.size());
}

int SV_FrameTimeStamp() {
    return frameTimeStamp;
}

void SV_SetFrameInfo(int stamp, bool applicationHasClient) {
    frameTimeStamp = stamp;
    hasClient = applicationHasClient;
}

bool SV_HasClient() {
    return hasClient;
}

// Works by pointer distance, so cl must be an element of svs.clients itself; a copy of a record
// would give a meaningless number.
int SV_ClientNum(const ServerClient& cl) {
    return static_cast<int>(&cl - svs.clients.data());
}

int SV_TimeResidual() {
    return sv.timeResidual;
}

int SV_GameModuleTime() {
    return gameModuleTime;
}

CM_TraceCounters& CM_GetTraceCounters() {
    static CM_TraceCounters counters{};
    return counters;
}

// Also nulls the pointers to the game's entities and clients and forgets the stored configuration
// strings, so pointers into the old sv.entities must not be kept across it.
void SV_ClearServerState() {
    sv = ServerState();
}

// Configuration strings.

namespace {

// An unset string costs nothing, while "abc" costs 3 + 4 = 7.
size_t ConfigstringCharge(const std::string& text) {
    return text.empty() ? 0 : text.size() + CONFIGSTRING_OVERHEAD;
}

size_t ReassembledConfigstringSize(int index, const std::string& text) {
    // The client joins the pieces of a split string, escaped for its
    // command line, behind "cs <index> ": an escape doubles a character
    // and every piece may bring its own pair of quotes.
    size_t escaped = 0;
    // Counts more characters as doubled than SV_SendConfigstring escapes, since the client's own
    // escaping matters here. For index 5 and the text a"b the result is 5 for "cs 5 ", 4 for the
    // text and 2 for quotes: 11.
    for (char c : text)
        escaped += c == '"' || c == '\\' || c == '$' || c == '\n' || c == '/' ? 2 : 1;
    size_t pieces = text.size() / 990 + 1;
    return fmt::format("cs {} ", index).size() + escaped + 2 * pieces;
}

}  // namespace

void SV_SetConfigstring(int index, const char* value) {
    // A bad index is an error of the caller and goes to Sys::Drop, unlike an oversized string,
    // which is refused with a warning.
    if (index < 0 || index >= MAX_CONFIGSTRINGS)
        Sys::Drop("SV_SetConfigstring: bad index %i", index);
    if (!value)
        value = "";
    std::string& stored = sv.configstrings[index];
    // An unchanged string is not marked, so setting the same value repeatedly costs no traffic.
    if (stored == value)
        return;
    // A string too long for a client, or one that would leave the
    // gamestate too large to send, is refused alone: every client would
    // be dropped for it, and the strings already stored stay as they are.
    std::string text = value;
    if (ReassembledConfigstringSize(index, text) > MAX_CONFIGSTRING_CHARS) {
        Log::Warn("SV_SetConfigstring: configstring %i of %zu characters refused: too long for a client",
                  index, text.size());
        return;
    }
    // The old text's charge is part of the running sum, so the subtraction cannot wrap. Replacing
    // "abc" by "abcdef" takes off 7 and adds 10.
    size_t total = sv.configstringChars - ConfigstringCharge(stored) + ConfigstringCharge(text);
    if (total > MAX_GAMESTATE_CHARS) {
        Log::Warn(
            "SV_SetConfigstring: configstring %i of %zu characters refused: the configuration strings "
            "would hold %zu characters, more than the gamestate's %zu",
            index, text.size(), total, MAX_GAMESTATE_CHARS);
        return;
    }
    sv.configstringChars = total;
    stored = std::move(text);
    // Nothing is sent yet. Several changes before the next SV_UpdateConfigstrings go out as one,
    // with the latest text.
    sv.configstringModified[index] = true;
}

// Queues one string as a single "cs" command, or as "bcs0", any number of "bcs1" and a closing
// "bcs2" when it is long. 2000 plain characters become pieces of 990, 990 and 20. An empty string
// still sends a "cs" with empty quotes.
void SV_SendConfigstring(ServerClient& cl, int index) {
    const std::string& text = sv.configstrings[index];
    std::string piece;
    bool cut = false;
    for (size_t i = 0; i < text.size(); i++) {
        // The backslash joins the piece together with its character, so a cut cannot separate the
        // two; a piece may thus reach 991 characters.
        if (text[i] == '\\' || text[i] == '"')
            piece += '\\';
        piece += text[i];
        // Cuts only while text remains, so the closing command has something to carry and exactly
        // 990 characters still fit one "cs".
        if (piece.size() >= 990 && i + 1 < text.size()) {
            SV_SendReliableCommand(&cl, "%s %d \"%s\"", cut ? "bcs1" : "bcs0", index, piece);
            piece.clear();
            cut = true;
        }
    }
    SV_SendReliableCommand(&cl, "%s %d \"%s\"", cut ? "bcs2" : "cs", index, piece);
}

void SV_UpdateConfigstrings() {
    for (int index = 0; index < MAX_CONFIGSTRINGS; index++) {
        if (!sv.configstringModified[index])
            continue;
        // The mark is cleared even when the state below rules out sending, so such a change is not
        // broadcast later.
        sv.configstringModified[index] = false;
        if (sv.state != SERVER_GAME && !sv.restarting)
            continue;
        for (ServerClient& cl : svs.clients) {
            if (cl.state <= CS_CONNECTED)
                continue;
            // A client whose entity has this flag bit set is not sent updates of string 0, the
            // server info.
            if (index == 0 && cl.entity && (EntInt(cl.entity, SharedEntity::SERVER_FLAGS) & 0x1000))
                continue;
            SV_SendConfigstring(cl, index);
        }
    }
}

// The frame.

void SV_RunGameFrame(int time) {
    gvm.SendMsg<VM::GameRunFrameMsg>(time);
}

namespace {

// Averages the time from sending to acknowledgement over the kept snapshots: delays of 50 and 70
// ms give 60. Without an acknowledged snapshot the ping is 999, which is also the upper limit.
void ComputePings() {
    for (int i = 0; i < SV_MaxClients(); i++) {
        ServerClient& cl = svs.clients[i];
        if (cl.state != CS_ACTIVE || !cl.entity) {
            cl.ping = 999;
            continue;
        }
        if (cl.channel.remoteAddress.type == ADDR_BOT) {
            cl.ping = 0;
            continue;
        }
        int total = 0, count = 0;
        for (const ClientSnapshotFrame& f : cl.snapshots) {
            if (f.messageAcked > 0) {
                total += f.messageAcked - f.messageSent;
                count++;
            }
        }
        cl.ping = count ? std::min(total / count, 999) : 999;
        // The game's own client record gets the value too, but only for active clients that are
        // not bots, as the others left the loop body earlier.
        if (sv.gameClients)
            EntSetInt(SV_GameClientNum(i), 12, cl.ping);
    }
}

void CheckTimeouts() {
    int droppoint = svs.time - 1000 * Cvar_GetInteger("sv_timeout");
    int zombiepoint = svs.time - 1000 * Cvar_GetInteger("sv_zombietime");
    for (int i = 0; i < SV_MaxClients(); i++) {
        ServerClient& cl = svs.clients[i];
        // A receive time ahead of the clock would postpone the timeout, so it is pulled back to
        // now.
        if (cl.lastReceiveTime > svs.time)
            cl.lastReceiveTime = svs.time;
        if (SV_IsActiveBot(cl))
            continue;
        if (cl.state == CS_ZOMBIE) {
            if (cl.lastReceiveTime < zombiepoint) {
                Log::Debug("Going from CS_ZOMBIE to CS_FREE for client %d", i);
                cl.state = CS_FREE;
            } else {
                cl.silentFrames = 0;
            }
            continue;
        }
        if (cl.state >= CS_CONNECTED && cl.lastReceiveTime < droppoint) {
            // Takes six late frames in a row, so one long stall that makes svs.time jump does not
            // drop everybody at once.
            if (++cl.silentFrames > 5) {
                SV_DropClientSlot(cl, "timed out");
                // Frees the slot immediately instead of letting it wait out sv_zombietime.
                cl.state = CS_FREE;
            }
        } else {
            cl.silentFrames = 0;
        }
    }
}

void SendClientMessages() {
    int count = 0;
    for (ServerClient& cl : svs.clients) {
        if (cl.state == CS_FREE || SV_IsActiveBot(cl) || cl.nextSendTime > svs.time)
            continue;
        count++;
        // Remaining fragments of an earlier message go first; no new snapshot is built for this
        // client in the same pass.
        if (cl.channel.hasUnsent) {
            cl.nextSendTime = svs.time + SV_RateDelay(cl, cl.channel.unsentLength - cl.channel.unsentStart);
            Netchan_TransmitNextFragment(&cl.channel);
            SV_SendQueuedMessages(cl);
        } else {
            SV_BuildAndSendSnapshot(cl);
        }
    }
    if (!Cvar_GetInteger("sv_showAverageBPS") || count == 0)
        return;
    float sent = 0, raw = 0;
    // Both windows hold the last 20 passes, oldest first; the shift makes room for the current one
    // at index 19.
    for (int k = 0; k < 19; k++) {
        sv.sentBytesWindow[k] = sv.sentBytesWindow[k + 1];
        sv.rawBytesWindow[k] = sv.rawBytesWindow[k + 1];
    }
    sv.sentBytesWindow[19] = sv.sentBytesThisFrame;
    sv.rawBytesWindow[19] = sv.rawBytesThisFrame;
    for (int k = 0; k < 20; k++) {
        sent += sv.sentBytesWindow[k];
        raw += sv.rawBytesWindow[k];
    }
    sv.sentBytesPeak = std::max(sv.sentBytesPeak, sv.sentBytesThisFrame);
    sv.rawBytesPeak = std::max(sv.rawBytesPeak, sv.rawBytesThisFrame);
    if (++sv.sentWindowSteps > 19) {
        sv.sentWindowSteps = 0;
        // Multiplying by 0.05 divides the sum of 20 passes by 20. Averages of 250 sent and 1000
        // raw bytes give a compression of 75 percent.
        float bps = sent * 0.05f, ubps = raw * 0.05f;
        sv.compressionReports++;
        float cr = (1 - bps / ubps) * 100;
        sv.compressionSum += cr;
        Log::Debug("bpspc(%2.0f) bps(%2.0f) pk(%i) ubps(%2.0f) upk(%i) cr(%2.2f) acr(%2.2f)", bps / count, bps,
                   sv.sentBytesPeak, ubps, sv.rawBytesPeak, cr, sv.compressionSum / sv.compressionReports);
    }
}

// Sleeps until a packet arrives or the time is up, without reading anything. Returns at once when
// neither socket is open.
void WaitOnSockets(int msec) {
    NetActiveSockets sockets = NET_ActiveSockets();
    if ((sockets.ip < 0 && sockets.ip6 < 0) || msec < 0)
        return;
    fd_set set;
    FD_ZERO(&set);
    int highest = -1;
    for (int fd : {sockets.ip, sockets.ip6}) {
        // A closed socket has a negative descriptor, which FD_SET must not be given.
        if (fd >= 0) {
            FD_SET(fd, &set);
            highest = std::max(highest, fd);
        }
    }
    // The timeout is split into seconds and microseconds: 1250 ms becomes 1 and 250000.
    timeval timeout{msec / 1000, (msec % 1000) * 1000};
    select(highest + 1, &set, nullptr, nullptr, &timeout);
}

}  // namespace

void SV_RunFrame(int msec) {
    int clock = Sys::Milliseconds();
    svs.idleSeconds += (clock - frameEndClock) / 1000.0;
    int frameStart = clock;
    if (Cvar_GetInteger("sv_killserver")) {
        SV_ShutdownServer("Server was killed.");
        Cvar_Set("sv_killserver", "0");
        return;
    }
    if (!SV_Running())
        return;
    int loadStart = Sys::Milliseconds();
    // Zero would divide by zero below, and a negative value would give a negative step.
    if (Cvar_GetInteger("sv_fps") < 1)
        Cvar_Set("sv_fps", "10");
    int frameMsec = 1000 / Cvar_GetInteger("sv_fps");
    sv.timeResidual += msec;
    // With no local client there is nothing else to do before the next step is due, so the rest of
    // it is spent waiting for packets.
    if (!SV_HasClient() && sv.timeResidual < frameMsec) {
        WaitOnSockets(frameMsec - sv.timeResidual);
        return;
    }
    // Restarts the map before the 32-bit counters overflow; 0x78000000 ms is about 23 days. The
    // limit is reduced by the pool size instead of adding to the counter, as that sum could itself
    // overflow.
    if (svs.time > 0x78000000 || svs.nextSnapshotEntities >= 0x7ffffffe - svs.numSnapshotEntities) {
        // Queued before Sys::Drop, which abandons this frame.
        Cmd::BufferCommandText(fmt::sprintf("map %s", Cmd::EscapeArgument(Cvar_GetString("mapname"))));
        Sys::Drop(svs.time > 0x78000000 ? "Restarting server due to time wrapping"
                                        : "Restarting server due to numSnapshotEntities wrapping");
    }
    if (Cvar::changedFlags & Cvar::SERVER_INFO) {
        SV_SetConfigstring(0, Cvar::GetInfoString(Cvar::SERVER_INFO, false));
        Cvar::changedFlags &= ~Cvar::SERVER_INFO;
    }
    if (Cvar::changedFlags & Cvar::SYSTEM_INFO) {
        SV_SetConfigstring(1, Cvar::GetInfoString(Cvar::SYSTEM_INFO, true));
        Cvar::changedFlags &= ~Cvar::SYSTEM_INFO;
    }
    bool speeds = Cvar_GetInteger("com_speeds") != 0;
    int gameStart = Sys::Milliseconds();
    ComputePings();
    // Runs as many whole steps as the time allows and keeps the remainder: at sv_fps 20, 120 ms
    // give two steps of 50 and leave 20.
    while (sv.timeResidual >= frameMsec) {
        sv.timeResidual -= frameMsec;
        svs.time += frameMsec;
        sv.time += frameMsec;
        SV_RunGameFrame(sv.time);
    }
    if (speeds)
        gameModuleTime = Sys::Milliseconds() - gameStart;
    CheckTimeouts();
    sv.sentBytesThisFrame = 0;
    sv.rawBytesThisFrame = 0;
    // Must precede SendClientMessages, so that strings the game has just changed are already
    // queued when this frame's messages are built.
    SV_UpdateConfigstrings();
    SendClientMessages();
    SV_SendHeartbeats("Stonewhistle");

    int now = Sys::Milliseconds();
    svs.loadAccumMsec += now - loadStart;
    if (++svs.loadFrameCount >= 600) {
        // One sample is the mean milliseconds of 600 full frames, and the ring keeps the last six.
        svs.loadSamples[svs.loadSampleIndex % 6] = svs.loadAccumMsec / 600;
        if (++svs.loadSampleIndex > 6) {
            int sum = 0;
            for (int s : svs.loadSamples)
                sum += s;
            // Share of a step spent working, in percent: a mean of 5 ms in a 50 ms step gives 10.
            // It is first computed at the seventh sample and stays -1 until then.
            svs.serverLoad = static_cast<int>(static_cast<float>(sum / 6) / frameMsec * 100);
        }
        svs.loadAccumMsec = 0;
        svs.loadFrameCount = 0;
    }
    frameEndClock = now;
    svs.busySeconds += (frameEndClock - frameStart) / 1000.0;
    // The totals are published every 100 full frames and restarted, so readers of the last values
    // see a finished period.
    if (++svs.statFrameCount >= 100) {
        svs.lastBusySeconds = svs.busySeconds;
        svs.lastIdleSeconds = svs.idleSeconds;
        svs.busySeconds = svs.idleSeconds = 0;
        svs.statFrameCount = 0;
    }
}
