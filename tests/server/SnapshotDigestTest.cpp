// The server's snapshot messages pinned by a digest: four clients in a
// generated room, over a dozen frames of entities whose changes touch every
// kind of field, that leave and come back (removals, and deltas against
// their baselines), that stay unchanged, one sent to a single client, and
// the last entity number; the clients acknowledge one frame back, two
// frames back, or now and then nothing (full snapshots), so some of them
// share each delta and some do not. Every packet the channel sends goes
// into a digest taken from the server as it stood when the format was
// settled: a single bit of any client's message changes it.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <vector>

#include "support/Digest.h"
#include "SnapshotServer.h"

namespace {

constexpr int CLIENTS = 4;
constexpr int CLIENT_SIZE = TestSupport::SNAPSHOT_CLIENT_SIZE;
constexpr int LAST = ENTITYNUM_NONE - 1;  // the largest number an entity can have

using TestSupport::Digest;

void SetFloat(uint8_t* ent, size_t offset, float f) {
    std::memcpy(ent + offset, &f, 4);
}

class SnapshotWorld {
public:
    SnapshotWorld() {
        MSG_SetPlayerStateNetcodeTable({{"commandTime", 112, 32, 0},
                                        {"origin[0]", 0, 0, 0},
                                        {"origin[1]", 4, 0, 0},
                                        {"origin[2]", 8, 0, 0},
                                        {"viewheight", 80, -16, 0},
                                        {"clientNum", 84, 8, 0},
                                        {"score", 16, -16, 0}},
                                       CLIENT_SIZE);
        TestSupport::StartSnapshotServer(region_, CLIENTS, MAX_GENTITIES - 1, true);
        // Baselines for some of the entities that come and go; the others
        // come back against an all-zero baseline.
        for (int n : Movers()) {
            if (n % 3 == 0) {
                entityState_t& b = sv.entities[n].baseline;
                b.number = n;
                b.eType = 2;
                b.modelindex = n % 200;
                b.origin[0] = 16.0f;
            }
        }
    }

    static std::vector<int> Movers() {
        std::vector<int> numbers;
        for (int n = CLIENTS; n < CLIENTS + 40; n++)
            numbers.push_back(n);
        numbers.push_back(1000);
        numbers.push_back(LAST);
        return numbers;
    }

    // Entity n at frame f: which fields change, and to what, follows a
    // table of kinds.
    void Place(int n, int f) {
        uint8_t* ent = SV_GentityNum(n);
        int kind = (n + f) % 12;
        bool present = n < CLIENTS || (n + f) % 7 != 3;
        ent[SharedEntity::LINKED] = present ? 1 : 0;
        if (!present)
            return;
        EntSetInt(ent, 0, n);
        EntSetInt(ent, offsetof(entityState_t, eType), n < CLIENTS ? 1 : 2);
        EntSetInt(ent, offsetof(entityState_t, modelindex), n % 200);
        float x = float(16 + (n * 7) % 200), y = float(16 + (n * 13) % 200), z = 24.0f;
        // Some entities stand still for some frames: their deltas are empty.
        if (n % 5 != 0 || f % 3 == 0) {
            x += float(f % 9);
            switch (kind) {
                case 0: SetFloat(ent, offsetof(entityState_t, pos.trBase), x + 0.375f); break;
                case 1: SetFloat(ent, offsetof(entityState_t, pos.trBase) + 4, -4096.0f); break;
                case 2: SetFloat(ent, offsetof(entityState_t, pos.trBase) + 4, 4096.0f + float(f)); break;
                case 3: SetFloat(ent, offsetof(entityState_t, apos.trDelta) + 8, -0.0f); break;
                case 4:
                    SetFloat(ent, offsetof(entityState_t, angles2),
                             f % 2 ? std::numeric_limits<float>::quiet_NaN() : 90.0f);
                    break;
                case 5: EntSetInt(ent, offsetof(entityState_t, pos.trTime), sv.time * 7 + n); break;
                case 6: EntSetInt(ent, offsetof(entityState_t, eFlags), f % 2 ? 0 : 0xABCDEF); break;
                case 7: EntSetInt(ent, offsetof(entityState_t, weaponAnim), 0x3FF - f); break;
                case 8: EntSetInt(ent, offsetof(entityState_t, constantLight), static_cast<int>(0xFFFFFFFFu - f)); break;
                case 9: EntSetInt(ent, offsetof(entityState_t, eType), 255); break;
                case 10: EntSetInt(ent, offsetof(entityState_t, otherEntityNum), LAST - f); break;
                default: EntSetInt(ent, offsetof(entityState_t, frame), f * 257); break;
            }
        }
        float origin[3] = {x, y, z};
        for (int j = 0; j < 3; j++)
            std::memcpy(ent + offsetof(entityState_t, origin) + j * 4, &origin[j], 4);
        int flags = 0;
        if (n == CLIENTS + 10) {
            flags |= 0x800;  // only client 3 sees it
            EntSetInt(ent, SharedEntity::SINGLE_CLIENT, 3);
        }
        EntSetInt(ent, SharedEntity::SERVER_FLAGS, flags);
        TestSupport::LinkAt(n, origin, CLIENTS);
        if (n < CLIENTS)
            EntSetInt(SV_GameClientNum(n), 16, f - 5);  // the score
    }

    // One frame: every client gets its snapshot; the packets go into the
    // digest as the channel sends them.
    void Frame(int f, Digest& digest, int& packets, int& entities) {
        sv.time += 25;
        svs.time += 25;
        for (int n = 0; n < CLIENTS; n++)
            Place(n, f);
        for (int n : Movers())
            Place(n, f);
        for (int i = 0; i < CLIENTS; i++) {
            ServerClient& cl = svs.clients[i];
            int seq = cl.channel.outgoingSeq;
            switch (i) {
                case 1: cl.deltaBase = seq > 2 ? seq - 2 : -1; break;
                case 2: cl.deltaBase = f % 4 == 3 ? -1 : seq - 1; break;
                default: cl.deltaBase = seq - 1; break;
            }
            SV_BuildAndSendSnapshot(cl);
            entities += cl.snapshots[seq & PACKET_MASK].numEntities;
            Drain(digest, packets);
            while (cl.channel.hasUnsent) {
                Netchan_TransmitNextFragment(&cl.channel);
                SV_SendQueuedMessages(cl);
                Drain(digest, packets);
            }
        }
    }

    static void Drain(Digest& digest, int& packets) {
        std::vector<uint8_t> bytes(MAX_MSGLEN);
        msg_t msg;
        InitNetMessage(&msg, bytes.data(), MAX_MSGLEN);
        netAddress_t from;
        while (NET_GetLoopPacket(NS_CLIENT, &from, &msg)) {
            digest.Add(&msg.size, sizeof(msg.size));
            digest.Add(msg.data, static_cast<size_t>(msg.size));
            packets++;
        }
    }

private:
    std::vector<uint8_t> region_;
};

TEST(SnapshotDigest, EveryClientsMessageStaysBitForBit) {
    SnapshotWorld world;
    Digest digest;
    int packets = 0, entities = 0;
    for (int f = 0; f < 14; f++)
        world.Frame(f, digest, packets, entities);
    // Each sees the three other players and most of the 42 others.
    EXPECT_GT(entities, 14 * CLIENTS * 36);
    EXPECT_LT(entities, 14 * CLIENTS * 45);
    EXPECT_EQ(packets, 14 * CLIENTS);
    // How often each field went out changed, as "fieldinfo" shows it.
    SV_CountSharedDeltas();
    Digest uses;
    for (const netField_t& field : MSG_EntityStateFields())
        uses.Add(&field.used, sizeof(field.used));
    EXPECT_EQ(uses.value, 0x92f0c16f7ef2d058ull) << std::hex << uses.value;
    EXPECT_EQ(digest.value, 0xd7351cd4d14d8918ull) << std::hex << digest.value;
}

}  // namespace
