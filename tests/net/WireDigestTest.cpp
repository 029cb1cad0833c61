// The entity deltas' wire format pinned by digests: a table of changes that
// touches every kind of field (plain and wide integers, zero, floats that
// travel as 13-bit integers at both ends of their range and just beyond it,
// floats that travel whole, negative zero and NaN), removals, forced and
// unchanged entities and the largest entity numbers is written by the
// engine's coder, and the bytes and cursors of the messages, and every
// state read back from them by the single-entity reader and the list
// reader, go into digests that were taken from the coder as it stood when
// the format was settled. Any change of a single bit of a delta, or of what
// a reader makes of it, changes a digest.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "net/net.h"
#include "support/Digest.h"

namespace {

using TestSupport::Digest;

uint32_t Bits(float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    return v;
}

void SetField(entityState_t& s, int index, uint32_t raw) {
    std::memcpy(reinterpret_cast<uint8_t*>(&s) + MSG_EntityStateFields()[index].offset, &raw, 4);
}

// Values of each kind of field, the boundaries of their encodings first.
const float kFloats[] = {0.0f,     -0.0f,    1.0f,    -1.0f, 4095.0f, -4096.0f, 4096.0f, -4097.0f, 0.5f,
                         -1234.75f, 1e9f,    -3e-7f,  std::numeric_limits<float>::quiet_NaN(),
                         std::numeric_limits<float>::infinity()};
const uint32_t kIntegers[] = {0u, 1u, 0x7Fu, 0xFFu, 0x100u, 0x1FFFu, 0xFFFFu, 0xABCDEFu, 0xFFFFFFFFu, 0x80000000u};

// A base state with something in every field.
entityState_t BaseState(int number) {
    entityState_t s{};
    s.number = number;
    const std::vector<netField_t>& fields = MSG_EntityStateFields();
    for (int i = 0; i < NUM_ENTITY_FIELDS; i++) {
        if (fields[i].bits == NETF_FLOAT)
            SetField(s, i, Bits(static_cast<float>(i * 3 - 40)));
        else
            SetField(s, i, static_cast<uint32_t>(i + 1));
    }
    return s;
}

// Pairs of states (from, to): each field alone through each value of its
// kind, then several fields at once, the first and the last field alone,
// and unchanged states, for entity numbers up to the last one.
struct Change {
    entityState_t from;
    entityState_t to;
};

std::vector<Change> ChangeTable() {
    std::vector<Change> table;
    const std::vector<netField_t>& fields = MSG_EntityStateFields();
    const int numbers[] = {0, 1, 63, 64, 1023, 4095, 8190};
    int n = 0;
    for (int i = 0; i < NUM_ENTITY_FIELDS; i++) {
        if (fields[i].bits == NETF_FLOAT) {
            for (float f : kFloats) {
                Change c{BaseState(numbers[n++ % 7]), {}};
                c.to = c.from;
                SetField(c.to, i, Bits(f));
                table.push_back(c);
            }
        } else {
            for (uint32_t v : kIntegers) {
                Change c{BaseState(numbers[n++ % 7]), {}};
                c.to = c.from;
                SetField(c.to, i, v);
                table.push_back(c);
            }
        }
    }
    // Several fields at once, spread over the table.
    for (int k = 0; k < 16; k++) {
        Change c{BaseState(numbers[k % 7]), {}};
        c.to = c.from;
        for (int i = k % 5; i < NUM_ENTITY_FIELDS; i += 3 + k % 4) {
            uint32_t v = fields[i].bits == NETF_FLOAT ? Bits(kFloats[(i + k) % 14]) : kIntegers[(i + k) % 10];
            SetField(c.to, i, v);
        }
        table.push_back(c);
    }
    // Against an all-zero state, as baselines and full snapshots are.
    for (int number : numbers) {
        Change c{entityState_t{}, BaseState(number)};
        table.push_back(c);
    }
    // Unchanged.
    for (int number : numbers)
        table.push_back(Change{BaseState(number), BaseState(number)});
    return table;
}

// A state as it arrives: integers keep the bits of their width, floats that
// compare equal to zero, and NaN, travel as zero.
entityState_t AsTravelled(entityState_t s) {
    const std::vector<netField_t>& fields = MSG_EntityStateFields();
    for (int i = 0; i < NUM_ENTITY_FIELDS; i++) {
        if (fields[i].bits != NETF_FLOAT) {
            uint32_t v;
            std::memcpy(&v, reinterpret_cast<uint8_t*>(&s) + fields[i].offset, 4);
            if (fields[i].bits < 32)
                SetField(s, i, v & ((1u << fields[i].bits) - 1));
            continue;
        }
        float f;
        std::memcpy(&f, reinterpret_cast<uint8_t*>(&s) + fields[i].offset, 4);
        if (f == 0.0f || std::isnan(f))
            SetField(s, i, 0);
    }
    return s;
}

struct Buffer {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(MAX_MSGLEN);
    msg_t msg;
    Buffer() { InitNetMessage(&msg, bytes.data()); }
};

void AddMessage(Digest& d, const msg_t& msg) {
    d.Add(msg.data, static_cast<size_t>(msg.size));
    d.Add(msg.size);
    d.Add(msg.bitPos);
    d.Add(msg.bitsRequested);
    d.Add(msg.overflowed ? 1 : 0);
}

TEST(WireDigest, EntityDeltasAndTheirReadingStayBitForBit) {
    std::vector<Change> table = ChangeTable();
    ASSERT_GT(table.size(), 600u);

    // Each change on its own message, forced and not, then removed; the
    // messages start at a bit offset that moves through a whole byte.
    Digest written, read;
    for (size_t k = 0; k < table.size(); k++) {
        const Change& c = table[k];
        for (bool force : {false, true}) {
            Buffer b;
            MSG_WriteBits(&b.msg, 0x55, static_cast<int>(1 + k % 8));
            MSG_WriteDeltaEntity(&b.msg, &c.from, &c.to, force);
            MSG_WriteDeltaEntity(&b.msg, &c.from, nullptr, force);
            AddMessage(written, b.msg);

            MSG_BeginReading(&b.msg);
            MSG_ReadBits(&b.msg, static_cast<int>(1 + k % 8));
            for (int entry = 0; entry < 2; entry++) {
                if (entry == 0 && !force && std::memcmp(&c.from, &c.to, sizeof(c.to)) == 0)
                    continue;  // nothing was written for it
                int number = MSG_ReadBits(&b.msg, GENTITYNUM_BITS);
                entityState_t out{};
                ASSERT_TRUE(Net::ReadDeltaEntity(&b.msg, &c.from, &out, number));
                read.Add(&out, sizeof(out));
                read.Add(b.msg.readPos);
                read.Add(b.msg.bitPos);
            }
        }
    }

    // The whole table as the lists of two snapshots: the first against
    // nothing (from baselines), the second against the first with every
    // third entity removed and others added, up to the last number, each
    // list read back by the list reader against the list before it.
    std::vector<entityState_t> baselines(MAX_GENTITIES);
    for (int i = 0; i < MAX_GENTITIES; i++)
        baselines[i] = BaseState(i);
    std::vector<entityState_t> first, second;
    for (size_t k = 0; k < table.size() && first.size() < 400; k++) {
        entityState_t s = table[k].to;
        s.number = static_cast<int>(first.size() * 20);
        first.push_back(s);
    }
    for (size_t i = 0; i < first.size(); i++) {
        if (i % 3 == 1)
            continue;
        entityState_t s = table[(i * 7) % table.size()].to;
        s.number = first[i].number;
        second.push_back(s);
        if (i % 5 == 0) {
            entityState_t added = table[(i * 11) % table.size()].to;
            added.number = first[i].number + 1 + static_cast<int>(i % 19);
            second.push_back(added);
        }
    }
    entityState_t last = table.back().to;
    last.number = ENTITYNUM_NONE - 1;
    second.push_back(last);

    Digest lists;
    std::vector<entityState_t> none, parsed;
    const std::vector<entityState_t>* previous = &none;
    for (const std::vector<entityState_t>* list : {&first, &second}) {
        Buffer b;
        MSG_WriteBits(&b.msg, 3, 3);
        size_t o = 0, n = 0;
        const std::vector<entityState_t>& old = *previous;
        while (o < old.size() || n < list->size()) {
            int oldNum = o < old.size() ? old[o].number : MAX_GENTITIES;
            int newNum = n < list->size() ? (*list)[n].number : MAX_GENTITIES;
            if (oldNum == newNum) {
                MSG_WriteDeltaEntity(&b.msg, &old[o++], &(*list)[n++], false);
            } else if (newNum < oldNum) {
                MSG_WriteDeltaEntity(&b.msg, &baselines[newNum], &(*list)[n++], true);
            } else {
                MSG_WriteDeltaEntity(&b.msg, &old[o++], nullptr, true);
            }
        }
        MSG_WriteBits(&b.msg, ENTITYNUM_NONE, GENTITYNUM_BITS);
        AddMessage(lists, b.msg);

        MSG_BeginReading(&b.msg);
        MSG_ReadBits(&b.msg, 3);
        std::vector<entityState_t> out;
        int badNumber = 0;
        ASSERT_EQ(Net::ReadEntityList(&b.msg, parsed.data(), parsed.size(), baselines.data(), out, &badNumber),
                  Net::EntityListEnd::Done);
        ASSERT_EQ(out.size(), list->size());
        for (size_t i = 0; i < out.size(); i++) {
            entityState_t expected = AsTravelled((*list)[i]);
            ASSERT_EQ(std::memcmp(&out[i], &expected, sizeof(entityState_t)), 0) << "entry " << i;
        }
        lists.Add(out.data(), out.size() * sizeof(entityState_t));
        lists.Add(b.msg.readPos);
        lists.Add(b.msg.bitPos);
        previous = list;
        parsed = out;
    }

    EXPECT_EQ(written.value, 0xb66cb093716dcb8eull) << std::hex << written.value;
    EXPECT_EQ(read.value, 0x4d0503e09344ffe2ull) << std::hex << read.value;
    EXPECT_EQ(lists.value, 0xbf4b30a89d8f98a2ull) << std::hex << lists.value;
}

// A delta kept from one message and copied into another writes what the
// coder writes there itself, at every bit offset, with the same size,
// cursor and requested bits; near the capacity the copy is refused, and the
// use counts come out the same once added.
TEST(WireDigest, KeptDeltasWriteWhatTheCoderWrites) {
    std::vector<Change> table = ChangeTable();
    std::vector<int32_t> usesBefore;
    for (const netField_t& f : MSG_EntityStateFields())
        usesBefore.push_back(f.used);
    std::vector<int64_t> expectedUses(NUM_ENTITY_FIELDS, 0);
    std::vector<int> copies;
    int longOnes = 0;
    for (size_t k = 0; k < table.size(); k++) {
        const Change& c = table[k];
        bool force = k % 3 == 0;
        EntityDeltaBits kept;
        Buffer source;
        MSG_WriteBits(&source.msg, 1, static_cast<int>(1 + k % 5));
        int start = source.msg.bitPos;
        MSG_WriteDeltaEntityKept(&source.msg, &c.from, &c.to, force, &kept);
        if (kept.bits < 0) {
            // Only what is longer than kept bits hold is left out.
            ASSERT_GT(source.msg.bitPos - start, 64 * EntityDeltaBits::kWords) << k;
            longOnes++;
        }
        copies.push_back(kept.bits < 0 ? 0 : 8);
        for (int offset = 0; offset < 8; offset++) {
            Buffer a, b;
            if (offset) {
                MSG_WriteBits(&a.msg, 0x5A, offset);
                MSG_WriteBits(&b.msg, 0x5A, offset);
            }
            MSG_WriteDeltaEntity(&a.msg, &c.from, &c.to, force);
            if (kept.bits < 0) {
                EXPECT_FALSE(MSG_WriteKeptDelta(&b.msg, kept));
                continue;
            }
            ASSERT_TRUE(MSG_WriteKeptDelta(&b.msg, kept)) << k;
            ASSERT_EQ(a.msg.size, b.msg.size) << k;
            ASSERT_EQ(a.msg.bitPos, b.msg.bitPos) << k;
            ASSERT_EQ(a.msg.bitsRequested, b.msg.bitsRequested) << k;
            ASSERT_EQ(std::memcmp(a.bytes.data(), b.bytes.data(), static_cast<size_t>(a.msg.size)), 0) << k;
        }
        MSG_CountKeptDelta(kept);
    }
    EXPECT_GT(longOnes, 0);
    EXPECT_LT(longOnes, 20);
    // The kept writes counted once each, like the coder's own: each change
    // was written 1 + 8 times by the coder and 8 times from kept bits.
    const std::vector<netField_t>& fields = MSG_EntityStateFields();
    for (size_t k = 0; k < table.size(); k++)
        for (int i = 0; i < NUM_ENTITY_FIELDS; i++) {
            uint32_t x, y;
            std::memcpy(&x, reinterpret_cast<const uint8_t*>(&table[k].from) + fields[i].offset, 4);
            std::memcpy(&y, reinterpret_cast<const uint8_t*>(&table[k].to) + fields[i].offset, 4);
            if (x != y)
                expectedUses[i] += 9 + copies[k];
        }
    for (int i = 0; i < NUM_ENTITY_FIELDS; i++)
        EXPECT_EQ(fields[i].used - usesBefore[i], expectedUses[i]) << fields[i].name;

    // Too near the capacity for the copy: refused, the message untouched.
    const Change& big = table[table.size() - 30];
    EntityDeltaBits kept;
    Buffer source;
    MSG_WriteDeltaEntityKept(&source.msg, &big.from, &big.to, true, &kept);
    ASSERT_GT(kept.bits, 0);
    Buffer full;
    full.msg.maxsize = 40;
    EXPECT_FALSE(MSG_WriteKeptDelta(&full.msg, kept));
    EXPECT_EQ(full.msg.size, 0);
    EXPECT_EQ(full.msg.bitsRequested, 0);
    // A full message keeps nothing.
    EntityDeltaBits none;
    MSG_WriteDeltaEntityKept(&full.msg, &big.from, &big.to, true, &none);
    EXPECT_EQ(none.bits, -1);
}

}  // namespace
