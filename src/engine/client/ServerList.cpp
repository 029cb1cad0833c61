/*
 * Finds game servers, measures their ping and shows their status. The console commands send
 * getinfo or getstatus packets, and the replies are matched by address against slots in one shared
 * ServerBrowser. An info reply either completes an outstanding ping, which refreshes that server's
 * entries in the local and global lists, or adds a new server to the local list while that list is
 * the one being updated. Slots are reused when none is free, so whoever obtains one must fill in
 * its address and state.
 */
#include "client/ClientLocal.h"
#include "client/Periphery.h"
#include "client/ServerList.h"

#include <cstdio>
#include <cstring>

namespace {

Log::Logger serverInfoLog("client.serverinfo", "", Log::Level::WARNING);

Cvar::Range<Cvar::Cvar<int>> maxPing("cl_maxPing", "ping timeout for server list", 0, 800, 100, 9999);
Cvar::Range<Cvar::Cvar<int>> pingSpacing("cl_pingSpacing", "milliseconds between ping packets (1st attempt)", 0,
                                         5, 0, 5000);
Cvar::Range<Cvar::Cvar<int>> pingSpacingRetry1(
    "cl_pingSpacingRetry1", "milliseconds between ping packets for 1st retry or -1 to disable retry", 0, 50, -1,
    5000);
Cvar::Range<Cvar::Cvar<int>> pingSpacingRetry2(
    "cl_pingSpacingRetry2", "milliseconds between ping packets for 2nd retry or -1 to disable retry", 0, 125, -1,
    5000);

// Info replies must carry exactly this number; CL_HandleInfoResponse drops others before looking
// at anything else.
constexpr int PROTOCOL_VERSION = 86;
constexpr const char* GAME_NAME = "qmz";
constexpr size_t MAX_TRAILER_CHARS = 255;

// Copies up to length bytes or to the terminator, whichever comes first, so the text need not end
// within length.
std::string Cut(const char* text, size_t length) {
    return std::string(text, strnlen(text, length));
}

// A server's free text shown to the user: no colour codes of its choosing,
// and no more than one line's worth.
std::string SanitizeServerText(Str::StringRef text) {
    std::string plain;
    // Colour tokens match neither branch and so disappear, while an escape token is reduced to one
    // caret. The length is cut afterwards, so removed codes do not count towards the limit.
    for (const Color::Token& token : Color::Parser(text)) {
        if (token.Type() == Color::Token::Kind::CHARACTER) {
            plain.append(token.Begin(), token.Size());
        } else if (token.Type() == Color::Token::Kind::ESCAPE) {
            plain += '^';
        }
    }
    if (plain.size() > MAX_TRAILER_CHARS) {
        plain.resize(MAX_TRAILER_CHARS);
    }
    return plain;
}

// Text that does not start with a number reads as 0, the same as a real 0.
int InfoInt(const char* info, const char* key) {
    return atoi(Info_ValueForKey(info, key));
}

// "[-4|-6] <server>" resolved, or nothing (the usage or the warning shown).
bool ParseServerArgument(netAddress_t& address) {
    // The count includes the command's own name, so 2 means a server alone and 3 a flag followed
    // by a server.
    int argc = Cmd::LegacyArgCount();
    netAddressType_t family = ADDR_UNSPEC;
    std::string server;
    if (argc == 2) {
        server = Cmd_GetArgument(1);
    } else if (argc == 3) {
        std::string flag = Cmd_GetArgument(1);
        if (flag == "-4") {
            family = ADDR_IP;
        } else if (flag == "-6") {
            family = ADDR_IP6;
        } else {
            // An unknown flag is not fatal: the family stays unspecified and the server is still
            // looked up.
            Log::Warn("only -4 or -6 as address type understood.");
        }
        server = Cmd_GetArgument(2);
    } else {
        Cmd::ShowUsageLine("[-4|-6] <server>");
        return false;
    }
    return NET_StringToAddress(server.c_str(), &address, family) != 0;
}

// Starts a new scan of the local network by emptying the local list and broadcasting getinfo. The
// replies arrive later in CL_HandleInfoResponse, which adds servers to this list as long as
// pingUpdateSource is 0.
void LocalServers_f() {
    ServerBrowser& browser = CL_ServerBrowser();
    serverInfoLog.Verbose("Scanning for servers on the local network…");
    browser.localCount = 0;
    browser.pingUpdateSource = 0;
    for (ServerListEntry& entry : browser.local) {
        // The visible flag is the one thing that survives the reset of an entry.
        bool visible = entry.visible;
        entry = ServerListEntry();
        entry.visible = visible;
    }
    // The marker is copied with an explicit length of 4, so it needs no terminator.
    std::string packet = std::string(NET_OutOfBandMarker(), 4) + "getinfo xxx";
    // Datagrams can get lost, so the round is sent twice: 2 passes, 4 ports and 2 address types
    // make 16 packets. A server that answers more than once is still listed once, because
    // CL_HandleInfoResponse skips known addresses.
    for (int pass = 0; pass < 2; pass++) {
        for (int port = PORT_SERVER; port < PORT_SERVER + 4; port++) {
            netAddress_t to{};
            to.port = htons(static_cast<uint16_t>(port));
            to.type = ADDR_BROADCAST;
            NET_SendLoopOrPacket(NS_CLIENT, static_cast<int>(packet.size()), packet.data(), to);
            to.type = ADDR_MULTICAST6;
            NET_SendLoopOrPacket(NS_CLIENT, static_cast<int>(packet.size()), packet.data(), to);
        }
    }
}

// Starts one ping. The result is not awaited here: CL_HandleInfoResponse finds the slot again by
// address and challenge and works out the time.
void Ping_f() {
    netAddress_t address{};
    if (!ParseServerArgument(address)) {
        return;
    }
    ServerBrowser& browser = CL_ServerBrowser();
    PingSlot* slot = nullptr;
    for (PingSlot& candidate : browser.pings) {
        // Port 0 marks an unused slot. These are taken first, so that a record is evicted only
        // when every slot is in use.
        if (candidate.address.port == 0) {
            slot = &candidate;
            break;
        }
    }
    if (!slot) {
        slot = &CL_GetFreePing();
    }
    slot->address = address;
    slot->start = Sys::Milliseconds();
    // -1 means the reply is outstanding; CL_HandleInfoResponse considers only slots in this state.
    slot->time = -1;
    slot->info.clear();
    CL_NewPingChallenge(*slot);
    // With no info text, the listed entries for this server keep their details and just have their
    // ping state and time set to 0.
    CL_UpdateServerEntries(address, nullptr, 0, 0);
    CL_SendPingRequest(address, slot->challenge);
}

void ServerStatus_f() {
    netAddress_t address{};
    // Without an argument the current server is asked, which needs an active connection that is
    // not a demo.
    if (Cmd::LegacyArgCount() == 1) {
        if (CL_Static().state != CA_ACTIVE || CL_Connection().demoplaying) {
            Log::Notice("Not connected to a server.");
            Cmd::ShowUsageLine("[-4|-6] <server>");
            return;
        }
        address = CL_Connection().serverAddress;
    } else if (!ParseServerArgument(address)) {
        return;
    }
    Net::SendOutOfBand(NS_CLIENT, address, std::string("getstatus"));
    ServerStatusSlot& slot = CL_GetStatusSlot(address);
    slot.address = address;
    slot.pending = true;
    // Makes CL_ServerStatusResponse write the answer to the console as well as store it.
    slot.print = true;
}

}  // namespace

ServerBrowser& CL_ServerBrowser() {
    static ServerBrowser browser;
    return browser;
}

// Source 0 is the local list and 1 the global one. For other values the list and the count pointer
// are null and the size is 0, so callers must test the result before using either. The count
// points into the browser itself, and writing through it changes the real list.
ServerListEntry* CL_ServerListOf(int source, int* size, int** count) {
    ServerBrowser& browser = CL_ServerBrowser();
    if (source == 0) {
        *size = MAX_OTHER_SERVERS;
        *count = &browser.localCount;
        return browser.local.data();
    }
    if (source == 1) {
        *size = MAX_LISTED_SERVERS;
        *count = &browser.globalCount;
        return browser.global.data();
    }
    *size = 0;
    *count = nullptr;
    return nullptr;
}

// Returns the slot with the earliest start time, whether or not its ping was answered. Its old
// contents are still in place, so the caller has to overwrite them.
PingSlot& CL_GetFreePing() {
    ServerBrowser& browser = CL_ServerBrowser();
    PingSlot* oldest = &browser.pings[0];
    for (PingSlot& slot : browser.pings) {
        // With <=, the last of several equally old slots is chosen.
        if (slot.start <= oldest->start) {
            oldest = &slot;
        }
    }
    if (oldest->time == -1) {
        serverInfoLog.Verbose("CL_GetFreePing: evicting outstanding ping request");
    } else {
        serverInfoLog.Verbose("CL_GetFreePing: evicting completed ping record");
    }
    return *oldest;
}

void CL_NewPingChallenge(PingSlot& slot) {
    // 6 bytes encode to exactly 8 Base64 characters without padding. A fresh value per ping ties a
    // reply to this request and not to an earlier one to the same server.
    Crypto::Data bytes(6);
    Sys::GenRandomBytes(bytes.data(), bytes.size());
    Crypto::Data text = Crypto::Base64Encode(bytes);
    slot.challenge.assign(text.begin(), text.end());
}

void CL_SendPingRequest(const netAddress_t& address, const std::string& challenge) {
    Net::SendOutOfBandPrint(NS_CLIENT, address, "getinfo %s", challenge);
}

// Copies a reply's values into a list entry, with texts cut to 127 bytes. A null info leaves those
// fields untouched and sets just the ping state and time.
void CL_FillServerEntry(ServerListEntry& entry, const char* info, int pingState, int ping) {
    if (info) {
        entry.clients = InfoInt(info, "clients");
        entry.bots = InfoInt(info, "bots");
        entry.hostName = Cut(Info_ValueForKey(info, "hostname"), 127);
        entry.load = InfoInt(info, "serverload");
        entry.mapName = Cut(Info_ValueForKey(info, "mapname"), 127);
        entry.maxClients = InfoInt(info, "sv_maxclients");
        entry.game = Cut(Info_ValueForKey(info, "game"), 127);
        entry.netType = InfoInt(info, "nettype");
        entry.minPing = InfoInt(info, "minping");
        entry.maxPing = InfoInt(info, "maxping");
        entry.needPassword = InfoInt(info, "g_needpass");
        entry.gameName = Cut(Info_ValueForKey(info, "gamename"), 127);
    }
    entry.pingState = pingState;
    entry.ping = ping;
}

void CL_UpdateServerEntries(const netAddress_t& address, const char* info, int pingState, int ping) {
    ServerBrowser& browser = CL_ServerBrowser();
    // Neither loop stops at a match, because the same server can appear in both lists.
    for (ServerListEntry& entry : browser.local) {
        if (CL_SameServer(entry.address, address)) {
            CL_FillServerEntry(entry, info, pingState, ping);
        }
    }
    for (ServerListEntry& entry : browser.global) {
        if (CL_SameServer(entry.address, address)) {
            CL_FillServerEntry(entry, info, pingState, ping);
        }
    }
}

// Chooses a slot in order of preference: the one already used for this address, then one whose
// answer has been retrieved, then the one with the earliest startTime. The slot is not reset or
// given the new address here; the caller does that.
ServerStatusSlot& CL_GetStatusSlot(const netAddress_t& address) {
    ServerBrowser& browser = CL_ServerBrowser();
    for (ServerStatusSlot& slot : browser.status) {
        if (CL_SameServer(slot.address, address)) {
            return slot;
        }
    }
    for (ServerStatusSlot& slot : browser.status) {
        if (slot.retrieved) {
            return slot;
        }
    }
    ServerStatusSlot* oldest = &browser.status[0];
    for (ServerStatusSlot& slot : browser.status) {
        if (slot.startTime < oldest->startTime) {
            oldest = &slot;
        }
    }
    return *oldest;
}

std::string CL_ServerInfoString(int source, int index) {
    int size = 0;
    int* count = nullptr;
    ServerListEntry* list = CL_ServerListOf(source, &size, &count);
    // The index is checked against the list's capacity, not against the number of servers found,
    // so an entry not yet filled yields its default values.
    if (!list || index < 0 || index >= size) {
        return {};
    }
    const ServerListEntry& e = list[index];
    char info[MAX_INFO_STRING] = "";
    Info_SetValueForKey(info, "hostname", e.hostName.c_str(), false);
    Info_SetValueForKey(info, "serverload", va("%i", e.load), false);
    Info_SetValueForKey(info, "mapname", e.mapName.c_str(), false);
    Info_SetValueForKey(info, "label", e.label.c_str(), false);
    Info_SetValueForKey(info, "clients", va("%i", e.clients), false);
    Info_SetValueForKey(info, "bots", va("%i", e.bots), false);
    Info_SetValueForKey(info, "sv_maxclients", va("%i", e.maxClients), false);
    Info_SetValueForKey(info, "ping", va("%i", e.ping), false);
    Info_SetValueForKey(info, "minping", va("%i", e.minPing), false);
    Info_SetValueForKey(info, "maxping", va("%i", e.maxPing), false);
    Info_SetValueForKey(info, "game", e.game.c_str(), false);
    Info_SetValueForKey(info, "nettype", va("%d", e.netType), false);
    Info_SetValueForKey(info, "addr", Net::FormatAddress(e.address).c_str(), false);
    // The key differs from the one in server replies, where CL_FillServerEntry reads "g_needpass".
    Info_SetValueForKey(info, "needpass", va("%i", e.needPassword), false);
    Info_SetValueForKey(info, "gamename", e.gameName.c_str(), false);
    return info;
}

// Handles one info reply. After the protocol and game checks it tries to complete an outstanding
// ping and, if one matches, stops there. Otherwise the reply may add a local server, and text
// following the info string is shown to the user. The message is read in sequence, so the info
// string has to be taken before that text.
void CL_HandleInfoResponse(const netAddress_t& from, msg_t* msg) {
    ServerBrowser& browser = CL_ServerBrowser();
    std::string info = Cut(MSG_ReadString(msg), MAX_INFO_STRING - 1);
    if (InfoInt(info.c_str(), "protocol") != PROTOCOL_VERSION) {
        serverInfoLog.Verbose("Different protocol info packet: %s", info);
        return;
    }
    std::string gameName = Info_ValueForKey(info.c_str(), "gamename");
    if (gameName.empty() || !Str::EqualsIgnoreCase(gameName, GAME_NAME)) {
        serverInfoLog.Verbose("Different game info packet: %s", info);
        return;
    }

    for (PingSlot& slot : browser.pings) {
        // Skips slots that are already answered, unused or meant for another server.
        if (slot.time != -1 || slot.address.port == 0 || !CL_SameServer(slot.address, from)) {
            continue;
        }
        // A wrong challenge drops the whole packet, so it cannot be taken for a newly found local
        // server further down.
        if (Info_ValueForKey(info.c_str(), "challenge") != slot.challenge) {
            serverInfoLog.Verbose("wrong challenge for ping response from %s", Net::FormatAddress(from));
            return;
        }
        slot.time = Sys::Milliseconds() - slot.start;
        serverInfoLog.Debug("ping time %dms from %s", slot.time, Net::FormatAddress(from));
        // The network type is added to a copy, which goes into the slot; the received text stays
        // unchanged for the list entries.
        char copy[MAX_INFO_STRING];
        Q_strncpyz(copy, info.c_str(), sizeof(copy));
        // 1 stands for IPv4, 2 for IPv6 and 0 for other address types.
        int type = 0;
        if (from.type == ADDR_IP || from.type == ADDR_BROADCAST) {
            type = 1;
        } else if (from.type == ADDR_IP6) {
            type = 2;
        }
        Info_SetValueForKey(copy, "nettype", va("%d", type), false);
        slot.info = copy;
        CL_UpdateServerEntries(from, info.c_str(), 1, slot.time);
        return;
    }

    if (browser.pingUpdateSource == 0) {
        int i = 0;
        for (; i < MAX_OTHER_SERVERS; i++) {
            ServerListEntry& entry = browser.local[i];
            // Entries are filled from the front, so the first one with port 0 ends the used part,
            // and no known server can come after it.
            if (entry.address.port == 0) {
                break;
            }
            if (CL_SameServer(entry.address, from)) {
                return;
            }
        }
        if (i == MAX_OTHER_SERVERS) {
            serverInfoLog.Notice("MAX_OTHER_SERVERS hit, dropping infoResponse");
            return;
        }
        ServerListEntry& entry = browser.local[i];
        // Only address and type are known to the entry now. Host name, map and the rest follow
        // when a ping to this server is answered and CL_UpdateServerEntries finds the address.
        bool visible = entry.visible;
        entry = ServerListEntry();
        entry.visible = visible;
        entry.address = from;
        entry.netType = from.type;
        // The new entry is the last one used, so its index plus one is the count: a server stored
        // at index 2 makes it 3.
        browser.localCount = i + 1;
    }

    std::string trailer = MSG_ReadString(msg);
    if (!trailer.empty()) {
        // One trailing newline is removed, since the log call ends the line itself.
        if (trailer.back() == '\n') {
            trailer.pop_back();
        }
        Log::Notice("%s: %s", Net::FormatAddress(from), SanitizeServerText(trailer));
    }
}

void CL_ServerInfoPacket(const netAddress_t& from, msg_t* msg) {
    CL_HandleInfoResponse(from, msg);
}

// Stores a status reply in the slot for its sender and prints it if the console command asked for
// that. A sender without a slot is ignored. The first line holds the settings; the lines after it,
// up to an empty one, each describe a player.
void CL_ServerStatusResponse(const netAddress_t& from, msg_t* msg) {
    ServerBrowser& browser = CL_ServerBrowser();
    ServerStatusSlot* slot = nullptr;
    for (ServerStatusSlot& candidate : browser.status) {
        if (CL_SameServer(candidate.address, from)) {
            slot = &candidate;
            break;
        }
    }
    if (!slot) {
        return;
    }
    std::string info = Cut(MSG_ReadLine(msg), BIG_INFO_STRING - 1);
    std::string text = info;
    if (slot->print) {
        Log::ListingNotice("Server settings:");
        for (const auto& [key, value] : InfoStringToMap(info)) {
            Log::ListingNotice("%-24s%s", key, value);
        }
    }
    text += "\\";
    if (slot->print) {
        Log::ListingNotice("\nPlayers:");
        Log::ListingNotice("num: score: ping: name:");
    }
    for (int player = 0;; player++) {
        std::string line = MSG_ReadLine(msg);
        if (line.empty()) {
            break;
        }
        // The 2 covers the backslash before this line and the closing one. A line that does not
        // fit is left out of the stored text but still printed, and a shorter one after it may
        // still be added.
        if (text.size() + line.size() + 2 < BIG_INFO_STRING) {
            text += "\\" + line;
        }
        if (slot->print) {
            // Values that cannot be parsed stay 0.
            int score = 0, ping = 0;
            sscanf(line.c_str(), "%d %d", &score, &ping);
            // The name is all that follows the second blank, so it may contain blanks itself. In 5
            // 40 "Bob" the blanks are at 1 and 4 and the name starts at 5, quotes included; with
            // fewer than two blanks it is "unknown".
            size_t first = line.find(' ');
            size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
            std::string name = second == std::string::npos ? "unknown" : line.substr(second + 1);
            Log::ListingNotice("%-2d   %-3d    %-3d   %s", player, score, ping, name);
        }
    }
    text += "\\";
    // The cut matters when the settings alone nearly fill the limit, because the two separators
    // are added without a check.
    slot->text = text.substr(0, BIG_INFO_STRING - 1);
    slot->time = Sys::Milliseconds();
    slot->address = from;
    slot->pending = false;
    if (slot->print) {
        slot->retrieved = true;
    }
}

// Makes the console commands available; until this has run, none of the four names is registered
// here.
void CL_RegisterServerListCommands() {
    Cmd_AddLegacyCommand("localservers", LocalServers_f);
    Cmd_AddLegacyCommand("ping", Ping_f);
    Cmd_AddLegacyCommand("serverstatus", ServerStatus_f);
    Cmd_AddLegacyCommand("globalservers", CL_GlobalServers_f);
}
