// The client's parse of one server message holding a 256-entity snapshot
// delta-coded against the previous one, with a few fields changed in every
// entity (position, time, every fourth an animation frame), against copying
// the same 256 entity states: the goal is the parse within 10 copies.
// BM_CodeChain is what any reader of those bits must spend at least: the
// same number of Huffman codes of random bytes decoded one after another,
// each code's table look-up waiting for the length of the code before.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "client/ClientLocal.h"
#include "net/BitStream.h"

namespace {

constexpr int kEntities = 256;
constexpr int kMessageNum = 100;

struct Fixture {
    std::vector<entityState_t> from;
    std::vector<entityState_t> to;
    std::vector<uint8_t> message;
};

// A player state of 16 integer fields from byte 0; the client reads its
// command time at byte 112.
std::vector<netField_t> PlayerStateTable() {
    std::vector<netField_t> table;
    for (int i = 0; i < 16; i++)
        table.push_back(netField_t{"field" + std::to_string(i), i * 4, 32, 0});
    table.push_back(netField_t{"commandTime", 112, 32, 0});
    return table;
}

const Fixture& Snapshot() {
    static const Fixture f = [] {
        Fixture s;
        std::mt19937 rng(20);
        for (int i = 0; i < kEntities; i++) {
            entityState_t e{};
            e.number = i * 3;
            e.eType = static_cast<int>(rng() % 12);
            e.modelindex = static_cast<int>(rng() % 256);
            e.pos.trBase[0] = static_cast<float>(rng() % 4000);
            e.pos.trBase[1] = static_cast<float>(rng() % 4000) + 0.25f;
            e.pos.trTime = static_cast<int>(rng());
            s.from.push_back(e);
            e.pos.trBase[0] += 3.0f;
            e.pos.trBase[1] += 1.5f;
            e.pos.trTime += 50;
            if (i % 4 == 0)
                e.frame++;
            s.to.push_back(e);
        }
        MSG_SetPlayerStateNetcodeTable(PlayerStateTable(), CL_MAX_PS_BYTES);
        std::vector<uint8_t> buffer(MAX_MSGLEN);
        msg_t msg;
        InitNetMessage(&msg, buffer.data(), MAX_MSGLEN);
        MSG_WriteInt32(&msg, 0);  // reliable acknowledge
        MSG_WriteUInt8(&msg, svc_snapshot);
        MSG_WriteInt32(&msg, 5000);  // server time
        MSG_WriteUInt8(&msg, 1);     // delta against the previous message
        MSG_WriteUInt8(&msg, 0);
        MSG_WriteUInt8(&msg, 4);
        MSG_WriteBytes(&msg, "\0\0\0\0", 4);
        std::array<uint8_t, CL_MAX_PS_BYTES> oldPs{}, newPs{};
        newPs[0] = 1;
        MSG_WriteDeltaPlayerState(&msg, oldPs.data(), newPs.data());
        MSG_WriteInt16(&msg, kEntities);
        for (int i = 0; i < kEntities; i++)
            MSG_WriteDeltaEntity(&msg, &s.from[i], &s.to[i], false);
        MSG_WriteBits(&msg, ENTITYNUM_NONE, GENTITYNUM_BITS);
        MSG_WriteUInt8(&msg, svc_EOF);
        s.message.assign(buffer.begin(), buffer.begin() + msg.size);
        return s;
    }();
    return f;
}

void PreparePreviousSnapshot(const Fixture& f) {
    ClientActive& cl = CL_Active();
    clSnapshot_t& old = cl.snapshots[(kMessageNum - 1) & PACKET_MASK];
    old = clSnapshot_t{};
    old.valid = true;
    old.messageNum = kMessageNum - 1;
    old.entities = f.from;
    cl.snap = old;
    CL_Connection().lastMessageNum = kMessageNum;
}

void BM_ParseDeltaSnapshot(benchmark::State& state) {
    const Fixture& f = Snapshot();
    PreparePreviousSnapshot(f);
    std::vector<uint8_t> buffer(MAX_MSGLEN);
    for (auto _ : state) {
        std::copy(f.message.begin(), f.message.end(), buffer.begin());
        msg_t msg;
        InitNetMessage(&msg, buffer.data(), MAX_MSGLEN);
        msg.size = static_cast<int>(f.message.size());
        MSG_BeginReading(&msg);
        CL_ParseServerMessage(&msg);
        // The next round parses against the same previous snapshot again.
        CL_Active().snap.messageNum = kMessageNum - 1;
        benchmark::DoNotOptimize(CL_Active().snapshots[kMessageNum & PACKET_MASK].entities.data());
    }
    const clSnapshot_t& parsed = CL_Active().snapshots[kMessageNum & PACKET_MASK];
    if (!parsed.valid || parsed.entities.size() != kEntities || parsed.entities[1].pos.trTime != f.to[1].pos.trTime)
        state.SkipWithError("the snapshot did not parse as written");
    state.SetItemsProcessed(state.iterations() * kEntities);
}

void BM_CopyEntityStates(benchmark::State& state) {
    const Fixture& f = Snapshot();
    std::vector<entityState_t> copy;
    for (auto _ : state) {
        copy = f.to;
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kEntities);
}

// Per entity of the snapshot: the number's code, the field count's, four for
// the trajectory time, one for the whole-number position, four for the other
// position and, every fourth entity, two for the frame.
constexpr int kCodesPerFourEntities = 4 * 11 + 2;

void BM_CodeChain(benchmark::State& state) {
    constexpr int kCodes = kEntities / 4 * kCodesPerFourEntities;
    const Huffman::HuffmanCode& code = Huffman::kFixedCode;
    std::mt19937 rng(20);
    std::vector<uint8_t> stream(kCodes * 2 + 64);
    uint64_t acc = 0;
    int held = 0;
    size_t out = 0;
    for (int i = 0; i < kCodes; i++) {
        uint32_t byte = rng() & 0xFF;
        acc |= static_cast<uint64_t>(code.code[byte]) << held;
        held += code.length[byte];
        for (; held >= 8; held -= 8, acc >>= 8)
            stream[out++] = static_cast<uint8_t>(acc);
    }
    stream[out] = static_cast<uint8_t>(acc);
    for (auto _ : state) {
        Net::RunBitReader in(stream.data(), 0);
        uint32_t sum = 0;
        for (int i = 0; i < kCodes; i += 4) {
            in.Refill();
            for (int k = 0; k < 4; k++)
                sum += in.Symbol();
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kEntities);
}

BENCHMARK(BM_CopyEntityStates);
BENCHMARK(BM_CodeChain);
BENCHMARK(BM_ParseDeltaSnapshot);

}  // namespace

BENCHMARK_MAIN();
