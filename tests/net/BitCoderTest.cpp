#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ReferenceCoder.h"

namespace {

// Random scripts drive the engine's coder and the bit-by-bit reference through
// the same writes and reads: every byte, size, cursor and value must agree.
// Script bytes are biased towards the operations' ranges so that most runs
// write a few deltas before reading.
TEST(BitCoder, MatchesTheBitByBitReference) {
    std::mt19937 rng(13);
    for (int run = 0; run < 3000; run++) {
        std::vector<uint8_t> script(static_cast<size_t>(8 + rng() % 600));
        for (uint8_t& b : script) {
            b = static_cast<uint8_t>(rng());
        }
        std::string diff = RefCoder::Check(script.data(), script.size());
        ASSERT_TRUE(diff.empty()) << "run " << run << ": " << diff;
    }
}

// A long message of entity deltas with few changes, as servers send them,
// read back through the zero-run path of the entity reader.
TEST(BitCoder, SparseEntityDeltasMatchTheReference) {
    std::mt19937 rng(20);
    std::vector<uint8_t> a(MAX_MSGLEN), b(MAX_MSGLEN);
    msg_t engine, ref;
    InitNetMessage(&engine, a.data(), MAX_MSGLEN);
    InitNetMessage(&ref, b.data(), MAX_MSGLEN);
    std::vector<entityState_t> from, to;
    for (int i = 0; i < 400; i++) {
        entityState_t e{};
        e.number = i;
        e.pos.trTime = static_cast<int>(rng());
        e.pos.trBase[0] = static_cast<float>(rng() % 4000) + 0.5f;
        entityState_t f = e;
        f.pos.trTime += 50;
        f.pos.trBase[0] += 2.0f;
        if (i % 3 == 0) {
            f.weaponAnim = static_cast<int>(rng() % 1024);  // the table's last field
        }
        if (i % 5 == 0) {
            f.origin[1] = 12.0f;  // a small whole number
        }
        from.push_back(e);
        to.push_back(f);
        MSG_WriteDeltaEntity(&engine, &e, &f, false);
        RefCoder::WriteDeltaEntity(&ref, &e, &f);
    }
    ASSERT_EQ(engine.size, ref.size);
    ASSERT_EQ(engine.bitsRequested, ref.bitsRequested);
    ASSERT_EQ(engine.overflowed, ref.overflowed);
    ASSERT_EQ(0, std::memcmp(a.data(), b.data(), static_cast<size_t>(engine.size)));
    MSG_BeginReading(&engine);
    for (size_t i = 0; i < from.size() && !engine.overflowed; i++) {
        ASSERT_EQ(MSG_ReadBits(&engine, GENTITYNUM_BITS), from[i].number);
        entityState_t got{};
        ASSERT_TRUE(Net::ReadDeltaEntity(&engine, &from[i], &got, from[i].number));
        ASSERT_EQ(0, std::memcmp(&got, &to[i], sizeof(got))) << "entity " << i;
    }
}

}  // namespace
