// Delta coding of 1024 entity states, each with a few changed fields, as a
// snapshot carries them.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "net/net.h"

namespace {

// Prepares pairs of old and new entity states once, then times writing all the differences into a
// message and reading them back. Encoding starts from an empty message each pass; decoding writes
// one message up front and rereads it. Both report entities per second.
constexpr int kEntities = 1024;

// The two lists run in parallel: to[i] is the later state of from[i], and i is also the entity's
// number.
struct Snapshot {
    std::vector<entityState_t> from;
    std::vector<entityState_t> to;
};

const Snapshot& States() {
    static const Snapshot snap = [] {
        Snapshot s;
        // A fixed seed makes the states the same in each run, so results can be compared.
        std::mt19937 rng(77);
        for (int i = 0; i < kEntities; i++) {
            entityState_t e{};
            e.number = i;
            e.eType = static_cast<int>(rng() % 12);
            e.modelindex = static_cast<int>(rng() % 256);
            e.pos.trBase[0] = static_cast<float>(rng() % 4000);
            e.pos.trBase[1] = static_cast<float>(rng() % 4000) + 0.25f;
            e.pos.trTime = static_cast<int>(rng());
            // Stores a copy of the old state before the changes below turn e into the new one.
            s.from.push_back(e);
            // Moving entities: position, time and an animation frame change.
            e.pos.trBase[0] += 3.0f;
            e.pos.trBase[1] += 1.5f;
            e.pos.trTime += 50;
            // Every fourth entity changes four fields instead of three: 256 of the 1024.
            if (i % 4 == 0) {
                e.frame++;
            }
            s.to.push_back(e);
        }
        return s;
    }();
    return snap;
}

void BM_EntityDeltaEncode(benchmark::State& state) {
    const Snapshot& s = States();
    std::vector<uint8_t> buffer(MAX_MSGLEN * 4);
    for (auto _ : state) {
        msg_t msg;
        // Starting the message anew each pass makes the writes begin at the front of the buffer
        // again.
        InitNetMessage(&msg, buffer.data(), static_cast<int>(buffer.size()));
        for (int i = 0; i < kEntities; i++) {
            MSG_WriteDeltaEntity(&msg, &s.from[i], &s.to[i], false);
        }
        benchmark::DoNotOptimize(msg.size);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kEntities);
}
BENCHMARK(BM_EntityDeltaEncode);

void BM_EntityDeltaDecode(benchmark::State& state) {
    const Snapshot& s = States();
    std::vector<uint8_t> buffer(MAX_MSGLEN * 4);
    msg_t msg;
    InitNetMessage(&msg, buffer.data(), static_cast<int>(buffer.size()));
    for (int i = 0; i < kEntities; i++) {
        MSG_WriteDeltaEntity(&msg, &s.from[i], &s.to[i], false);
    }
    state.counters["bytes"] = msg.size;
    std::vector<entityState_t> out(kEntities);
    for (auto _ : state) {
        // Rewinds to the start, so one encoded message serves all passes.
        MSG_BeginReading(&msg);
        for (int i = 0; i < kEntities; i++) {
            // The entity number comes ahead of its delta and is read by the caller. Reading must
            // follow the order of writing and use the same from state, since the delta holds only
            // differences.
            int number = MSG_ReadBits(&msg, GENTITYNUM_BITS);
            MSG_ReadDeltaEntity(&msg, &s.from[i], &out[i], number);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kEntities);
}
BENCHMARK(BM_EntityDeltaDecode);

}  // namespace

BENCHMARK_MAIN();
