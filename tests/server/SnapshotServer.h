#pragma once

// A server as the snapshot tests and the snapshot benchmark drive it, without
// a module: the generated twin-rooms map, the shared game region of
// `entities` entities laid out as the sample game lays them out, the
// snapshot pool, and `clients` active clients whose entities are the first
// ones. Loopback clients' packets can be read back from the client side's
// loopback queue; the others go to 127.0.0.1, which no socket is open for.

#include "MapGen.h"
#include "server/ServerLocal.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace TestSupport {

constexpr int SNAPSHOT_ENTITY_SIZE = 448;
constexpr int SNAPSHOT_CLIENT_SIZE = 116;

// The game region stays in `region`.
inline void StartSnapshotServer(std::vector<uint8_t>& region, int clients, int entities, bool loopback) {
    std::vector<uint8_t> bytes = MapGen::WriteBsp(MapGen::Build(MapGen::TwinRooms(46)));
    CM_LoadMapFromBytes("snapshots", std::string(bytes.begin(), bytes.end()), "");
    Cvar_GetOrCreate("sv_maxclients", std::to_string(clients).c_str(), 0x24);
    region.assign(size_t(MAX_GENTITIES) * SNAPSHOT_ENTITY_SIZE + size_t(clients) * SNAPSHOT_CLIENT_SIZE, 0);
    SV_ClearServerState();
    sv.state = SERVER_GAME;
    sv.time = 1000;
    svs.time = 100000;
    svs.clients.resize(size_t(clients));
    std::memset(static_cast<void*>(svs.clients.data()), 0, size_t(clients) * sizeof(ServerClient));
    svs.sendQueues.assign(size_t(clients), {});
    svs.downloads.resize(size_t(clients));
    svs.numSnapshotEntities = clients * 2048;
    svs.snapshotEntities.assign(size_t(svs.numSnapshotEntities), entityState_t{});
    svs.nextSnapshotEntities = 0;
    SV_LocateGameData(region.data(), region.size(), entities, SNAPSHOT_ENTITY_SIZE, SNAPSHOT_CLIENT_SIZE);
    for (int i = 0; i < clients; i++) {
        ServerClient& cl = svs.clients[size_t(i)];
        cl.state = CS_ACTIVE;
        netAddress_t address{};
        if (loopback) {
            address.type = ADDR_LOOPBACK;
        } else {
            address.type = ADDR_IP;
            address.ipv4[0] = 127;
            address.ipv4[3] = 1;
            address.port = htons(static_cast<uint16_t>(28000 + i));
        }
        Netchan_Setup(&cl.channel, NS_SERVER, address, i);
        cl.rate = 90000;
        cl.snapshotInterval = 25;
        cl.deltaBase = -1;
        cl.entity = SV_GentityNum(i);
        std::snprintf(cl.name, sizeof(cl.name), "player%d", i);
    }
}

// Links an entity where `origin` stands, with its leaf's area and cluster,
// as a game keeps it; for a client's entity (number below the clients')
// its player state stands there too, with the view height, the client
// number and the command time the server reads.
inline void LinkAt(int number, const float origin[3], int clients) {
    uint8_t* ent = SV_GentityNum(number);
    ent[SharedEntity::LINKED] = 1;
    int leaf = CM_PointLeafnum(origin);
    EntSetInt(ent, SharedEntity::AREA, CM_LeafArea(leaf));
    EntSetInt(ent, SharedEntity::AREA2, -1);
    EntSetInt(ent, SharedEntity::CLUSTER_COUNT, 1);
    EntSetInt(ent, SharedEntity::CLUSTERS, CM_LeafCluster(leaf));
    if (number < clients) {
        uint8_t* ps = SV_GameClientNum(number);
        std::memcpy(ps, origin, 12);
        EntSetInt(ps, 80, 26);
        EntSetInt(ps, 84, number);
        EntSetInt(ps, 112, sv.time);
    }
}

}  // namespace TestSupport
