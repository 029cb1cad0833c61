#pragma once

// The server browser's records: the local-network and master lists, the ping
// and status slots and the master links. Main thread only.

#include <array>
#include <string>

#include "net/net.h"

constexpr int MAX_OTHER_SERVERS = 128;
constexpr int MAX_LISTED_SERVERS = 4096;
constexpr int MAX_PING_SLOTS = 16;
constexpr int MAX_STATUS_SLOTS = 16;
constexpr int MAX_PACKET_SERVERS = 256;
constexpr int MAX_SERVER_LINKS = 4096;

// Address and port equal; empty records (and kinds that cannot be compared)
// never match, without the network layer's notice for them.
inline bool CL_SameServer(const netAddress_t& a, const netAddress_t& b) {
    if (a.type != b.type || (a.type != ADDR_IP && a.type != ADDR_IP6 && a.type != ADDR_LOOPBACK)) {
        return false;
    }
    return NET_CompareAddress(a, b);
}

struct ServerListEntry {
    netAddress_t address{};
    std::string hostName;
    int load = -1;
    std::string mapName;
    std::string game;
    std::string label;
    int netType = 0;
    int clients = 0;
    int bots = 0;
    int maxClients = 0;
    int minPing = 0;
    int maxPing = 0;
    int pingState = 0;  // 0 no answer yet, 1 answered, 2 timed out
    int ping = -1;
    int pingAttempts = 0;
    bool visible = false;
    int needPassword = 0;
    std::string gameName;
};

struct PingSlot {
    netAddress_t address{};  // free while the port is 0
    int start = 0;
    int time = 0;  // -1 while outstanding, else the round trip
    std::string challenge;
    std::string info;
};

struct ServerStatusSlot {
    std::string text;
    netAddress_t address{};
    int time = 0;
    int startTime = 0;
    bool pending = false;
    bool print = false;
    bool retrieved = true;  // a slot starts free
};

// Both halves of one dual-stack server (type ADDR_IP_DUAL).
struct ServerLink {
    netAddress_t address{};
};

struct ServerBrowser {
    std::array<ServerListEntry, MAX_OTHER_SERVERS> local;
    int localCount = 0;
    std::array<ServerListEntry, MAX_LISTED_SERVERS> global;
    int globalCount = 0;  // -1 while a master query waits for its first reply
    int globalPacketCount = 0;
    int pingUpdateSource = 0;  // 0 local network, 1 masters
    std::array<PingSlot, MAX_PING_SLOTS> pings;
    std::array<ServerStatusSlot, MAX_STATUS_SLOTS> status;
    std::array<ServerLink, MAX_SERVER_LINKS> links;
    int linkCount = 0;
    int lastPingSendTime = -99999;
    // The masters the last "globalservers" asked: replies and link tables
    // from anyone else are not listened to.
    std::vector<netAddress_t> queriedMasters;
};

ServerBrowser& CL_ServerBrowser();

// Operations shared by the commands, the packet handlers and the cgame's
// browser calls.
PingSlot& CL_GetFreePing();
void CL_NewPingChallenge(PingSlot& slot);
void CL_SendPingRequest(const netAddress_t& address, const std::string& challenge);
// With info null only the ping state and ping change.
void CL_UpdateServerEntries(const netAddress_t& address, const char* info, int pingState, int ping);
void CL_FillServerEntry(ServerListEntry& entry, const char* info, int pingState, int ping);
ServerStatusSlot& CL_GetStatusSlot(const netAddress_t& address);
// The entry's info string; empty for a bad source or index.
std::string CL_ServerInfoString(int source, int index);
// The list of a source (0 local, 1 masters) or null.
ServerListEntry* CL_ServerListOf(int source, int* size, int** count);
