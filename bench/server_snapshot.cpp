// One server frame of snapshots: 64 active clients in a generated room, each
// seeing 256 or 1024 moving entities (and the other players) through the map's
// areas and visibility, every client acknowledging the previous frame so
// that each snapshot is a delta. The work is the gathering, the entity and
// player-state deltas, the Huffman code and the channel (fragments
// included; no socket is open, so nothing is sent). The baseline copies the
// same entity states, 64 x 256 or 64 x 1024 records, as the gathering does.
// Goal: a frame within a quarter of the 25 ms a frame has at `sv_fps` 40,
// also with 1024 entities.

#include "SnapshotServer.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

namespace {

constexpr int CLIENTS = 64;
constexpr int MOVING = 1024;  // the most a case links
constexpr int CLIENT_SIZE = TestSupport::SNAPSHOT_CLIENT_SIZE;
constexpr double FRAME_MS = 25.0;

struct World {
    World() {
        // The sample game's player state: position, angles, view height,
        // client number, score and command time.
        MSG_SetPlayerStateNetcodeTable(
            {{"commandTime", 112, 32, 0},    {"origin[0]", 0, 0, 0},          {"origin[1]", 4, 0, 0},
             {"origin[2]", 8, 0, 0},         {"viewangles[0]", 100, 0, 0},    {"viewangles[1]", 104, 0, 0},
             {"viewangles[2]", 108, 0, 0},   {"delta_angles[0]", 88, 16, 0},  {"delta_angles[1]", 92, 16, 0},
             {"delta_angles[2]", 96, 16, 0}, {"viewheight", 80, -16, 0},      {"clientNum", 84, 8, 0},
             {"score", 16, -16, 0}},
            CLIENT_SIZE);
        TestSupport::StartSnapshotServer(region, CLIENTS, CLIENTS + MOVING, false);
        for (int i = 0; i < CLIENTS + MOVING; i++)
            Place(i, 0);
    }

    // An entity somewhere in the first room, moved by the frame number;
    // linked with its leaf's cluster and area, as a game keeps it.
    void Place(int num, int frame) {
        uint8_t* ent = SV_GentityNum(num);
        float origin[3] = {float(16 + (num * 7 + frame) % 224), float(16 + (num * 13) % 224),
                           float(16 + (num * 5 + frame * 3) % 96)};
        EntSetInt(ent, 0, num);
        EntSetInt(ent, 4, num < CLIENTS ? 1 : 2);
        for (int j = 0; j < 3; j++) {
            std::memcpy(ent + offsetof(entityState_t, pos.trBase) + j * 4, &origin[j], 4);
            std::memcpy(ent + offsetof(entityState_t, origin) + j * 4, &origin[j], 4);
        }
        EntSetInt(ent, offsetof(entityState_t, frame), frame);
        TestSupport::LinkAt(num, origin, CLIENTS);
    }

    // The entities of a case: the first `moving` are linked, the rest not.
    void MoveAll(int moving, int frame) {
        for (int i = 0; i < CLIENTS + moving; i++)
            Place(i, frame);
        for (int i = CLIENTS + moving; i < CLIENTS + MOVING; i++)
            SV_GentityNum(i)[SharedEntity::LINKED] = 0;
    }

    // One frame: the world moves, every client gets its snapshot, and the
    // channel sends what it holds.
    int Frame(int moving, int frame) {
        sv.time += 25;
        svs.time += 25;
        MoveAll(moving, frame);
        int entities = 0;
        for (ServerClient& cl : svs.clients) {
            if (cl.channel.outgoingSeq > 1)
                cl.deltaBase = cl.channel.outgoingSeq - 1;
            SV_BuildAndSendSnapshot(cl);
            entities += cl.snapshots[(cl.channel.outgoingSeq - 1) & PACKET_MASK].numEntities;
            while (cl.channel.hasUnsent) {
                Netchan_TransmitNextFragment(&cl.channel);
                SV_SendQueuedMessages(cl);
            }
        }
        return entities;
    }

    std::vector<uint8_t> region;
};

World& TheWorld() {
    static World world;
    return world;
}

void BM_SnapshotFrame(benchmark::State& state) {
    World& world = TheWorld();
    const int moving = static_cast<int>(state.range(0));
    int frame = 0;
    // A frame first, so that the first timed one is a delta of this case.
    world.Frame(moving, frame);
    int64_t entities = 0, bytes = 0;
    for (auto _ : state) {
        sv.sentBytesThisFrame = 0;
        entities += world.Frame(moving, ++frame);
        bytes += sv.sentBytesThisFrame;
    }
    state.counters["entities_per_snapshot"] =
        benchmark::Counter(double(entities) / double(std::max<int64_t>(1, state.iterations() * CLIENTS)));
    state.counters["bytes_per_snapshot"] =
        benchmark::Counter(double(bytes) / double(std::max<int64_t>(1, state.iterations() * CLIENTS)));
    // Share of the 25 ms frame: the time per iteration over the frame's.
    state.counters["frame_share"] = benchmark::Counter(double(state.iterations()) * FRAME_MS / 1000.0,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SnapshotFrame)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);

void BM_CopyEntityStates(benchmark::State& state) {
    World& world = TheWorld();
    const int moving = static_cast<int>(state.range(0));
    std::vector<entityState_t> out(size_t(CLIENTS) * moving);
    int frame = 0;
    for (auto _ : state) {
        sv.time += 25;
        world.MoveAll(moving, ++frame);
        for (int c = 0; c < CLIENTS; c++)
            for (int e = 0; e < moving; e++)
                std::memcpy(&out[size_t(c) * moving + e], SV_GentityNum(CLIENTS + e), sizeof(entityState_t));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_CopyEntityStates)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
