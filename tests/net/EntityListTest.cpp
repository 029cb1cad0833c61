// The entity list reader against two others that read the same bits one
// entity at a time: the engine's own single-entity readers, as the client
// used them before, and the bit-by-bit reference coder. Lists written by the
// server's coder must come out as written; damaged, cut and hostile streams
// must stop at the same point, with the same message cursors, in all three.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ReferenceCoder.h"

namespace {

struct ListResult {
    Net::EntityListEnd end = Net::EntityListEnd::Done;
    int badNumber = 0;
    std::vector<entityState_t> list;
    int32_t bitPos = 0;
    int32_t readPos = 0;
};

// The client's loop before the list reader, on the engine's readers.
ListResult ReadOneByOne(msg_t* msg, const std::vector<entityState_t>& old, const entityState_t* baselines) {
    ListResult r;
    size_t o = 0;
    auto finish = [&](Net::EntityListEnd end) {
        r.end = end;
        r.bitPos = msg->bitPos;
        r.readPos = msg->readPos;
        return r;
    };
    while (true) {
        int number = MSG_ReadBits(msg, GENTITYNUM_BITS);
        if (MSG_ReadPastEnd(msg))
            return finish(Net::EntityListEnd::PastEnd);
        if (number == ENTITYNUM_NONE)
            break;
        if (number < 0 || number >= MAX_GENTITIES) {
            r.badNumber = number;
            return finish(Net::EntityListEnd::BadNumber);
        }
        while (o < old.size() && old[o].number < number)
            r.list.push_back(old[o++]);
        entityState_t state = o < old.size() && old[o].number == number ? old[o++] : baselines[number];
        if (!Net::ReadDeltaEntity(msg, &state, &state, number))
            return finish(Net::EntityListEnd::BadCount);
        if (state.number != ENTITYNUM_NONE)
            r.list.push_back(state);
    }
    r.list.insert(r.list.end(), old.begin() + static_cast<std::ptrdiff_t>(o), old.end());
    return finish(Net::EntityListEnd::Done);
}

// The same loop on the bit-by-bit reference.
ListResult ReadBitByBit(msg_t* msg, const std::vector<entityState_t>& old, const entityState_t* baselines) {
    ListResult r;
    r.end = RefCoder::ReadEntityList(msg, old, baselines, r.list, &r.badNumber);
    r.bitPos = msg->bitPos;
    r.readPos = msg->readPos;
    return r;
}

ListResult ReadList(msg_t* msg, const std::vector<entityState_t>& old, const entityState_t* baselines) {
    ListResult r;
    r.end = Net::ReadEntityList(msg, old.data(), old.size(), baselines, r.list, &r.badNumber);
    r.bitPos = msg->bitPos;
    r.readPos = msg->readPos;
    return r;
}

std::string Differs(const ListResult& a, const ListResult& b) {
    if (a.end != b.end)
        return "end " + std::to_string(static_cast<int>(a.end)) + " vs " +
               std::to_string(static_cast<int>(b.end));
    if (a.bitPos != b.bitPos || a.readPos != b.readPos)
        return "cursor " + std::to_string(a.bitPos) + "/" + std::to_string(a.readPos) + " vs " +
               std::to_string(b.bitPos) + "/" + std::to_string(b.readPos);
    if (a.end == Net::EntityListEnd::BadNumber && a.badNumber != b.badNumber)
        return "bad number " + std::to_string(a.badNumber) + " vs " + std::to_string(b.badNumber);
    if (a.end != Net::EntityListEnd::Done)
        return {};
    if (a.list.size() != b.list.size())
        return "list of " + std::to_string(a.list.size()) + " vs " + std::to_string(b.list.size());
    for (size_t i = 0; i < a.list.size(); i++) {
        if (std::memcmp(&a.list[i], &b.list[i], sizeof(entityState_t)) != 0)
            return "entity " + std::to_string(i) + " (#" + std::to_string(a.list[i].number) + ")";
    }
    return {};
}

// Reads the bytes with all three readers from `bitPos`, each over its own
// copy of the buffer, and reports the first disagreement.
std::string CompareReaders(const std::vector<uint8_t>& bytes, int size, int bitPos,
                           const std::vector<entityState_t>& old, const entityState_t* baselines,
                           ListResult* listOut = nullptr) {
    std::vector<uint8_t> a = bytes, b = bytes, c = bytes;
    msg_t ma, mb, mc;
    for (auto [m, buf] : {std::pair{&ma, &a}, std::pair{&mb, &b}, std::pair{&mc, &c}}) {
        InitNetMessage(m, buf->data(), static_cast<int>(buf->size()));
        m->size = size;
        m->bitPos = bitPos;
        m->readPos = (bitPos >> 3) + 1;
    }
    ListResult list = ReadList(&ma, old, baselines);
    ListResult single = ReadOneByOne(&mb, old, baselines);
    ListResult ref = ReadBitByBit(&mc, old, baselines);
    if (listOut)
        *listOut = list;
    std::string d = Differs(list, single);
    if (!d.empty())
        return "against the single-entity readers: " + d;
    d = Differs(list, ref);
    if (!d.empty())
        return "against the reference: " + d;
    return {};
}

// A value of the kinds the coder treats apart: zero, small and large whole
// floats, fractions, NaN, negative zero, small and large integers.
uint32_t RandomValue(std::mt19937& rng, bool floatField) {
    float f;
    switch (rng() % 8) {
        case 0:
            return 0;
        case 1:
            f = static_cast<float>(static_cast<int>(rng() % 9000) - 4500);
            break;
        case 2:
            f = static_cast<float>(rng() % 4000) + 0.25f;
            break;
        case 3:
            return floatField ? 0x7FC00000u : rng() % 7;
        case 4:
            return 0x80000000u;
        case 5:
            return rng() % 256;
        default:
            return static_cast<uint32_t>(rng());
    }
    uint32_t v;
    std::memcpy(&v, &f, 4);
    return v;
}

void Mutate(std::mt19937& rng, entityState_t& e, int changes) {
    const std::vector<netField_t>& fields = MSG_EntityStateFields();
    for (int c = 0; c < changes; c++) {
        const netField_t& f = fields[rng() % fields.size()];
        uint32_t v = RandomValue(rng, f.bits == NETF_FLOAT);
        if (f.bits != NETF_FLOAT && f.bits < 32)
            v &= (1u << f.bits) - 1;
        std::memcpy(reinterpret_cast<uint8_t*>(&e) + f.offset, &v, 4);
    }
}

// A snapshot pair as a server makes it: an old list, a new one with kept,
// changed, removed and new entities, and the message between them.
struct Snapshot {
    std::vector<entityState_t> old, expected;
    std::vector<uint8_t> bytes;
    int size = 0;
};

Snapshot MakeSnapshot(std::mt19937& rng, const std::vector<entityState_t>& baselines, int entities) {
    Snapshot s;
    std::vector<int> numbers;
    for (int n = static_cast<int>(rng() % 8);
         static_cast<int>(numbers.size()) < entities && n < ENTITYNUM_NONE;
         n += 1 + static_cast<int>(rng() % 6))
        numbers.push_back(n);
    for (int n : numbers) {
        entityState_t e = baselines[static_cast<size_t>(n)];
        Mutate(rng, e, static_cast<int>(rng() % 5));
        e.number = n;
        if (rng() % 5)
            s.old.push_back(e);
    }
    s.bytes.assign(MAX_MSGLEN, 0);
    msg_t msg;
    InitNetMessage(&msg, s.bytes.data(), MAX_MSGLEN);
    size_t o = 0;
    for (int n : numbers) {
        const entityState_t* from = o < s.old.size() && s.old[o].number == n ? &s.old[o++] : nullptr;
        uint32_t what = rng() % 10;
        if (from && what == 0) {
            MSG_WriteDeltaEntity(&msg, from, nullptr, false);  // removed
            continue;
        }
        entityState_t to = from ? *from : baselines[static_cast<size_t>(n)];
        to.number = n;
        if (what < 8)
            Mutate(rng, to, 1 + static_cast<int>(rng() % (what == 7 ? 40 : 4)));
        // NaN and negative zero travel as zero.
        for (const netField_t& f : MSG_EntityStateFields()) {
            float v;
            std::memcpy(&v, reinterpret_cast<const uint8_t*>(&to) + f.offset, 4);
            if (f.bits == NETF_FLOAT && (v == 0.0f || std::isnan(v)))
                std::memset(reinterpret_cast<uint8_t*>(&to) + f.offset, 0, 4);
        }
        if (from) {
            MSG_WriteDeltaEntity(&msg, from, &to, what == 9);  // 9: unchanged but sent
        } else {
            MSG_WriteDeltaEntity(&msg, &baselines[static_cast<size_t>(n)], &to, true);
        }
        s.expected.push_back(to);
    }
    MSG_WriteBits(&msg, ENTITYNUM_NONE, GENTITYNUM_BITS);
    // The old entities the message passed over unnamed stay as they were.
    for (const entityState_t& e : s.old) {
        if (std::find(numbers.begin(), numbers.end(), e.number) == numbers.end())
            s.expected.push_back(e);
    }
    std::sort(s.expected.begin(), s.expected.end(),
              [](const entityState_t& a, const entityState_t& b) { return a.number < b.number; });
    s.size = msg.size;
    return s;
}

std::vector<entityState_t> Baselines(std::mt19937& rng) {
    std::vector<entityState_t> baselines(MAX_GENTITIES);
    for (int n = 0; n < MAX_GENTITIES; n++) {
        baselines[static_cast<size_t>(n)].number = n;
        if (n % 3 == 0)
            Mutate(rng, baselines[static_cast<size_t>(n)], 3);
    }
    return baselines;
}

TEST(EntityList, ServerListsReadAsWrittenByAllReaders) {
    std::mt19937 rng(7);
    const std::vector<entityState_t> baselines = Baselines(rng);
    for (int run = 0; run < 60; run++) {
        Snapshot s = MakeSnapshot(rng, baselines, 1 + static_cast<int>(rng() % 300));
        ListResult list;
        std::string d = CompareReaders(s.bytes, s.size, 0, s.old, baselines.data(), &list);
        ASSERT_TRUE(d.empty()) << "run " << run << ": " << d;
        ASSERT_EQ(list.end, Net::EntityListEnd::Done) << "run " << run;
        ASSERT_EQ(list.list.size(), s.expected.size()) << "run " << run;
        for (size_t i = 0; i < s.expected.size(); i++)
            ASSERT_EQ(0, std::memcmp(&list.list[i], &s.expected[i], sizeof(entityState_t)))
                << "run " << run << ", entity " << i;
    }
}

// Damaged copies of server lists: flipped bits, a cut size, a capacity that
// ends inside the list (the reader's checked tail and its reads of zeros
// beyond the capacity), a start inside a code, and an old list out of order.
TEST(EntityList, DamagedListsStopWhereTheOtherReadersStop) {
    std::mt19937 rng(11);
    const std::vector<entityState_t> baselines = Baselines(rng);
    int finished[4] = {};
    for (int run = 0; run < 1500; run++) {
        Snapshot s = MakeSnapshot(rng, baselines, 1 + static_cast<int>(rng() % 120));
        std::vector<uint8_t> bytes = s.bytes;
        int size = s.size;
        int bitPos = 0;
        std::vector<entityState_t> old = s.old;
        switch (run % 5) {
            case 0:
                for (int k = 1 + static_cast<int>(rng() % 3); k > 0; k--)
                    bytes[rng() % static_cast<uint32_t>(size)] ^= static_cast<uint8_t>(1u << (rng() % 8));
                break;
            case 1:
                size = static_cast<int>(rng() % static_cast<uint32_t>(size + 1));
                break;
            case 2:
                // The capacity itself ends early: nothing beyond it may be read.
                bytes.resize(std::max<size_t>(1, rng() % static_cast<uint32_t>(size + 40)));
                size = std::min<int>(size, static_cast<int>(bytes.size()));
                break;
            case 3:
                bitPos = static_cast<int>(rng() % 64);
                break;
            default:
                std::shuffle(old.begin(), old.end(), rng);
                break;
        }
        ListResult list;
        std::string d = CompareReaders(bytes, size, bitPos, old, baselines.data(), &list);
        ASSERT_TRUE(d.empty()) << "run " << run << ": " << d;
        finished[static_cast<int>(list.end)]++;
    }
    // Every way of stopping was met.
    for (int end = 0; end < 4; end++)
        EXPECT_GT(finished[end], 0) << "end " << end;
}

// Random bytes at random capacities, with every message size from empty to
// the capacity and beyond.
TEST(EntityList, RandomBytesReadAlike) {
    std::mt19937 rng(3);
    const std::vector<entityState_t> baselines(MAX_GENTITIES);
    std::vector<entityState_t> old;
    for (int n = 0; n < 200; n += 2) {
        entityState_t e{};
        e.number = n;
        e.frame = n;
        old.push_back(e);
    }
    for (int run = 0; run < 3000; run++) {
        std::vector<uint8_t> bytes(1 + rng() % 900);
        // Mostly zero bits: long lists of unchanged fields and entities.
        uint32_t density = rng() % 4;
        for (uint8_t& b : bytes) {
            b = static_cast<uint8_t>(rng());
            for (uint32_t k = 0; k < density; k++)
                b &= static_cast<uint8_t>(rng());
        }
        int size = static_cast<int>(rng() % (bytes.size() + 8));
        std::string d = CompareReaders(bytes, size, static_cast<int>(rng() % 16), old, baselines.data());
        ASSERT_TRUE(d.empty()) << "run " << run << ": " << d;
    }
}

}  // namespace
