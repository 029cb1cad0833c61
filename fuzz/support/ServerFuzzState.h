#pragma once

// A running server as the server's fuzz targets need it, without a map or a
// module: four slots (slot 1 connected, slot 2 active, both on loopback
// addresses, which no socket is open for), the shared game region handed
// over as a module hands it and a short entity text. The module's end of the host's socket sends
// nothing, so every call the engine makes into the module drops at once.
// Reset() puts it all back before each input.

#include "server/ServerLocal.h"
#include "Descriptors.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace FuzzServer {

constexpr int SLOTS = 4;
constexpr int ENTITY_SIZE = 448;
constexpr int CLIENT_SIZE = 116;
constexpr size_t REGION_SIZE = size_t(MAX_GENTITIES) * ENTITY_SIZE + size_t(SLOTS) * CLIENT_SIZE;

inline netAddress_t SlotAddress(int slot) {
    netAddress_t address{};
    address.type = ADDR_IP;
    address.ipv4[0] = 127;
    address.ipv4[3] = 1;
    address.port = htons(static_cast<uint16_t>(27960 + slot));
    return address;
}

inline int SlotQport(int slot) {
    return 1000 + slot;
}

class State {
public:
    State() {
        Cvar_GetOrCreate("sv_maxclients", "4", 0x24);
        auto pair = IPC::CreateSocketPair();
        moduleEnd_ = std::move(pair.second);
        // A reply too large for the socket fails instead of waiting.
        shutdown(moduleEnd_.GetDesc(), SHUT_WR);
        int fd = pair.first.GetDesc();
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        gvm.GetRootChannel().socket = std::move(pair.first);
        regionFd_ = FuzzSupport::MakeObject(FuzzSupport::ObjectKind::SEALED, REGION_SIZE);
        svs.snapshotEntities.assign(size_t(SLOTS) * 2048, entityState_t{});
        svs.numSnapshotEntities = SLOTS * 2048;
    }

    void Reset() {
        // Assigned from a kept copy, but for the entity records, which no
        // path of these targets writes: their storage stays as it is.
        std::vector<SvEntity> entities = std::move(sv.entities);
        sv = pristine_;
        sv.entities = std::move(entities);
        cm.entityString =
            "{\n\"classname\" \"worldspawn\"\n}\n{\n\"classname\" \"info_player_deathmatch\"\n"
            "\"origin\" \"64 32 16\"\n}\n";
        sv.state = SERVER_GAME;
        sv.serverId = sv.restartedServerId = 5000;
        sv.time = 1000;
        svs.time = 100000;
        svs.nextSnapshotEntities = 0;
        svs.clients.resize(SLOTS);
        std::memset(static_cast<void*>(svs.clients.data()), 0, SLOTS * sizeof(ServerClient));
        svs.sendQueues.assign(SLOTS, {});
        svs.downloads.clear();
        svs.downloads.resize(SLOTS);
        // The region reaches the host as the module hands it over, so the
        // host maps and owns it (and the clients' entities lie in it); it is
        // handed over again only when an input replaced it.
        if (!installed_ || gvm.GetGameData().GetBase() != installed_) {
            IPC::Writer w;
            w.Write<int32_t>(SLOTS);
            w.Write<int32_t>(ENTITY_SIZE);
            w.Write<int32_t>(CLIENT_SIZE);
            IPC::Reader locate;
            locate.AppendData(w.GetData().data(), w.GetData().size());
            locate.AppendHandle({fcntl(regionFd_, F_DUPFD_CLOEXEC, 0), IPC::TAG_SHARED_MEMORY, REGION_SIZE});
            gvm.HandleSyscallMessage(0, std::move(locate));
            installed_ = gvm.GetGameData().GetBase();
        } else {
            SV_LocateGameData(Base(), REGION_SIZE, SLOTS, ENTITY_SIZE, CLIENT_SIZE);
        }
        std::memset(Base(), 0, REGION_SIZE);
        for (int i = 1; i < 3; i++) {
            ServerClient& cl = svs.clients[i];
            cl.state = i == 1 ? CS_CONNECTED : CS_ACTIVE;
            Netchan_Setup(&cl.channel, NS_SERVER, SlotAddress(i), SlotQport(i));
            std::strcpy(cl.userinfo, "\\name\\player\\password\\x");
            std::strcpy(cl.name, "player");
            std::strcpy(cl.pubkey, "ab12");
            cl.rate = 25000;
            cl.snapshotInterval = 50;
            cl.deltaBase = -1;
            cl.entity = SV_GentityNum(i);
            EntSetInt(cl.entity, 0, i);
        }
    }

    // What the engine sent to the module goes unread.
    void Drain() {
        char bytes[65536];
        while (recv(moduleEnd_.GetDesc(), bytes, sizeof(bytes), MSG_DONTWAIT) > 0) {
        }
    }

    uint8_t* Base() { return static_cast<uint8_t*>(gvm.GetGameData().GetBase()); }

private:
    IPC::Socket moduleEnd_;
    int regionFd_ = -1;
    void* installed_ = nullptr;
    const ServerState pristine_ = [] {
        ServerState state;
        state.entities.clear();
        return state;
    }();
};

}  // namespace FuzzServer
