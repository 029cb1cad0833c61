/*
 * Checks the delta coders for entity and player states at the level of single bits: what a change
 * costs, what is read back, and which damaged input ends in a drop. Tests write into a Buffer,
 * rewind it and read the same message, so the reads must follow the writes in order and width.
 * Field positions come from the coder's own tables, and fields are reached by offset as raw 32-bit
 * values. The player-state table and cl_shownet are shared by the whole process, so tests install
 * the table they need and switch tracing off again. The last tests cover the field usage listing
 * and the trace lines.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/Drops.h"

using TestSupport::ExpectDrop;
#include "net/net.h"

namespace {

// Keeps a message together with the storage it writes to. Rewind turns the same message from
// writing to reading; several writes before it simply queue up.
struct Buffer {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(MAX_MSGLEN);
    msg_t msg;
    Buffer() { InitNetMessage(&msg, bytes.data()); }
    void Rewind() { MSG_BeginReading(&msg); }
};

// The index is the field's place in the wire table, which differs from struct order in places.
// Copying raw bytes serves integer and float fields alike and keeps patterns such as NaN intact.
void SetField(entityState_t& s, int index, uint32_t raw) {
    std::memcpy(reinterpret_cast<uint8_t*>(&s) + MSG_EntityStateFields()[index].offset, &raw, 4);
}
uint32_t FloatBits(float f) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    return v;
}

// A delta names its fields only by their place in this table, so moving a row changes the meaning
// of messages even if the struct stays the same. Note loopSound (156) before constantLight (152).
// Width 0 marks a float. The entity number at offset 0 has no row because it travels ahead of the
// fields.
TEST(EntityTable, LayoutIsTheWireFormat) {
    struct Row {
        const char* name;
        int offset;
        int bits;
    };
    // Name, offset and width of every field, in wire order.
    const Row rows[] = {
        {"eType", 4, 8},
        {"eFlags", 8, 24},
        {"pos.trType", 12, 8},
        {"pos.trTime", 16, 32},
        {"pos.trDuration", 20, 32},
        {"pos.trBase[ 0 ]", 24, 0},
        {"pos.trBase[ 1 ]", 28, 0},
        {"pos.trBase[ 2 ]", 32, 0},
        {"pos.trDelta[ 0 ]", 36, 0},
        {"pos.trDelta[ 1 ]", 40, 0},
        {"pos.trDelta[ 2 ]", 44, 0},
        {"apos.trType", 48, 8},
        {"apos.trTime", 52, 32},
        {"apos.trDuration", 56, 32},
        {"apos.trBase[ 0 ]", 60, 0},
        {"apos.trBase[ 1 ]", 64, 0},
        {"apos.trBase[ 2 ]", 68, 0},
        {"apos.trDelta[ 0 ]", 72, 0},
        {"apos.trDelta[ 1 ]", 76, 0},
        {"apos.trDelta[ 2 ]", 80, 0},
        {"time", 84, 32},
        {"time2", 88, 32},
        {"origin[ 0 ]", 92, 0},
        {"origin[ 1 ]", 96, 0},
        {"origin[ 2 ]", 100, 0},
        {"origin2[ 0 ]", 104, 0},
        {"origin2[ 1 ]", 108, 0},
        {"origin2[ 2 ]", 112, 0},
        {"angles[ 0 ]", 116, 0},
        {"angles[ 1 ]", 120, 0},
        {"angles[ 2 ]", 124, 0},
        {"angles2[ 0 ]", 128, 0},
        {"angles2[ 1 ]", 132, 0},
        {"angles2[ 2 ]", 136, 0},
        {"otherEntityNum", 140, 13},
        {"otherEntityNum2", 144, 13},
        {"groundEntityNum", 148, 13},
        {"loopSound", 156, 8},
        {"constantLight", 152, 32},
        {"modelindex", 160, 9},
        {"modelindex2", 164, 9},
        {"frame", 172, 16},
        {"clientNum", 168, 8},
        {"solid", 176, 24},
        {"event", 180, 10},
        {"eventParm", 184, 8},
        {"eventSequence", 188, 8},
        {"events[ 0 ]", 192, 8},
        {"events[ 1 ]", 196, 8},
        {"events[ 2 ]", 200, 8},
        {"events[ 3 ]", 204, 8},
        {"eventParms[ 0 ]", 208, 8},
        {"eventParms[ 1 ]", 212, 8},
        {"eventParms[ 2 ]", 216, 8},
        {"eventParms[ 3 ]", 220, 8},
        {"weapon", 224, 8},
        {"legsAnim", 228, 10},
        {"torsoAnim", 232, 10},
        {"generic1", 240, 10},
        {"misc", 236, 16},
        {"weaponAnim", 244, 10},
    };
    const auto& fields = MSG_EntityStateFields();
    // The sizes must agree before the loop, which indexes both tables with one counter.
    ASSERT_EQ(fields.size(), std::size(rows));
    for (size_t i = 0; i < fields.size(); i++) {
        EXPECT_EQ(fields[i].name, rows[i].name);
        EXPECT_EQ(fields[i].offset, rows[i].offset) << rows[i].name;
        EXPECT_EQ(fields[i].bits, rows[i].bits) << rows[i].name;
    }
}

// The bits a single changed field costs after the 13-bit number, the two
// flag bits and the count; then what is read back.
TEST(EntityDelta, ExactBitsOfChosenChanges) {
    // One field changed between two otherwise equal states. The count sent is the field's index
    // plus one, so the index also decides how many unchanged fields are paid for.
    struct Case {
        int field;
        uint32_t fromValue;
        uint32_t value;
        int fieldBits;      // bits of the field itself (after its changed bit)
        uint32_t readBack;  // raw value after decoding
    };
    const Case cases[] = {
        {60, 0, 5, 1 + 10, 5},                                     // weaponAnim: count 61, 60 zero bits first
        {60, 7, 0, 1, 0},                                          // zero takes the zero path
        {5, 0, FloatBits(1.5f), 1 + 1 + 32, FloatBits(1.5f)},      // 32-bit float
        {5, 0, FloatBits(100.0f), 1 + 1 + 13, FloatBits(100.0f)},  // integral float
        {5, 0, FloatBits(-4096.0f), 1 + 1 + 13, FloatBits(-4096.0f)},  // lowest integral
        {5, 0, FloatBits(4096.0f), 1 + 1 + 32, FloatBits(4096.0f)},    // just outside
        {5, 0, FloatBits(-0.0f), 1, FloatBits(0.0f)},                  // a change, sent as zero
        {5, 0, FloatBits(std::nanf("")), 1, FloatBits(0.0f)},          // NaN compares as zero
        {0, 0, 200, 1 + 8, 200},
        {36, 0, 8191, 1 + 13, 8191},
    };
    for (const Case& c : cases) {
        entityState_t from{};
        from.number = 42;
        SetField(from, c.field, c.fromValue);
        entityState_t to = from;
        SetField(to, c.field, c.value);
        Buffer b;
        MSG_WriteDeltaEntity(&b.msg, &from, &to, false);
        // Number 13, removed flag 1, changed flag 1, count 8, one zero bit per field before this
        // one, its own changed bit, then its value. For weaponAnim that is 13 + 1 + 1 + 8 + 60 + 1
        // + 11 = 95. These are the bits asked for, not the length after Huffman coding.
        int expected = 13 + 1 + 1 + 8 + c.field + 1 + c.fieldBits;
        EXPECT_EQ(b.msg.bitsRequested, expected) << c.field;

        b.Rewind();
        EXPECT_EQ(MSG_ReadBits(&b.msg, 13), 42);
        EXPECT_EQ(MSG_ReadBits(&b.msg, 1), 0);
        EXPECT_EQ(MSG_ReadBits(&b.msg, 1), 1);
        EXPECT_EQ(MSG_ReadBits(&b.msg, 8), c.field + 1);
        // The first pass checked the header by hand. The second leaves it to the decoder, which
        // expects the number to have been read already and gets it as an argument.
        b.Rewind();
        MSG_ReadBits(&b.msg, 13);
        entityState_t out;
        MSG_ReadDeltaEntity(&b.msg, &from, &out, 42);
        uint32_t raw;
        std::memcpy(&raw, reinterpret_cast<uint8_t*>(&out) + MSG_EntityStateFields()[c.field].offset, 4);
        // Compared as raw bits: as floats, -0.0 and 0.0 would be equal and the lost sign would go
        // unnoticed.
        EXPECT_EQ(raw, c.readBack) << c.field;
        EXPECT_EQ(out.number, 42);
    }
}

TEST(EntityDelta, IntegralFloatCarriesBiasedValue) {
    entityState_t from{};
    entityState_t to{};
    to.pos.trBase[0] = 100.0f;
    Buffer b;
    MSG_WriteDeltaEntity(&b.msg, &from, &to, false);
    b.Rewind();
    // Read back with the widths they were written with: the Huffman code
    // makes the bits depend on how a value was cut.
    for (int width : {13, 1, 1, 8, 1, 1, 1, 1, 1, 1}) {
        MSG_ReadBits(&b.msg, width);
    }
    EXPECT_EQ(MSG_ReadBits(&b.msg, 1), 1);  // not zero
    EXPECT_EQ(MSG_ReadBits(&b.msg, 1), 0);  // integral form
    // 100 + 4096. The bias maps -4096..4095 onto 0..8191, just what 13 bits hold; 4096 would
    // become 8192 and so takes the 32-bit form.
    EXPECT_EQ(MSG_ReadBits(&b.msg, 13), 4196);
}

TEST(EntityDelta, UnchangedForcedAndRemoved) {
    entityState_t s{};
    s.number = 7;
    s.eType = 3;
    Buffer b;
    MSG_WriteDeltaEntity(&b.msg, &s, &s, false);
    // Without force an unchanged entity leaves no trace, not even its number.
    EXPECT_EQ(b.msg.bitsRequested, 0);
    MSG_WriteDeltaEntity(&b.msg, &s, &s, true);
    // Forced, it costs the number and two zero flags: 13 + 1 + 1.
    EXPECT_EQ(b.msg.bitsRequested, 15);
    MSG_WriteDeltaEntity(&b.msg, nullptr, nullptr, true);
    // With neither an old nor a new state there is nothing to name, and force makes no difference.
    EXPECT_EQ(b.msg.bitsRequested, 15);
    MSG_WriteDeltaEntity(&b.msg, &s, nullptr, false);
    // A removal ends after its flag: 13 + 1, with no changed bit.
    EXPECT_EQ(b.msg.bitsRequested, 15 + 14);

    b.Rewind();
    entityState_t out;
    // Only two of the four calls wrote something, so the stream holds the forced entity and then
    // the removal.
    EXPECT_EQ(MSG_ReadBits(&b.msg, 13), 7);
    MSG_ReadDeltaEntity(&b.msg, &s, &out, 7);
    EXPECT_EQ(std::memcmp(&out, &s, sizeof(s)), 0);
    EXPECT_EQ(MSG_ReadBits(&b.msg, 13), 7);
    MSG_ReadDeltaEntity(&b.msg, &s, &out, 7);
    entityState_t removed{};
    // A removed entity reads back as an all-zero state with this number, which is how a caller can
    // tell it from a live one.
    removed.number = ENTITYNUM_NONE;
    EXPECT_EQ(std::memcmp(&out, &removed, sizeof(out)), 0);
}

// Makes up to `changes` edits: a field may be drawn twice or be given the value it had. The number
// stays that of the base, as no table row covers it.
entityState_t RandomEntity(std::mt19937& rng, const entityState_t& base, int changes) {
    entityState_t s = base;
    const auto& fields = MSG_EntityStateFields();
    for (int i = 0; i < changes; i++) {
        const netField_t& f = fields[rng() % fields.size()];
        uint32_t v;
        if (f.bits == 0) {
            // Zero, a whole number within the 13-bit range, and positive and negative values that
            // are mostly fractions, so the float forms all get used.
            float choices[] = {0.0f, static_cast<float>(static_cast<int>(rng() % 8192) - 4096),
                               static_cast<float>(rng()) / 1000.0f,
                               -static_cast<float>(rng() % 100000) / 7.0f};
            v = FloatBits(choices[rng() % 4]);
        } else {
            int n = f.bits < 0 ? -f.bits : f.bits;
            // Values are cut to the field's width, since higher bits would not survive the trip.
            // Width 32 is handled apart because shifting a 32-bit 1 by 32 is undefined.
            v = n == 32 ? static_cast<uint32_t>(rng()) : static_cast<uint32_t>(rng()) & ((1u << n) - 1);
            if (rng() % 4 == 0) {
                v = 0;
            }
        }
        std::memcpy(reinterpret_cast<uint8_t*>(&s) + f.offset, &v, 4);
    }
    return s;
}

TEST(EntityDelta, RandomStatesRoundTrip) {
    std::mt19937 rng(99);
    entityState_t base{};
    for (int round = 0; round < 2000; round++) {
        entityState_t from = RandomEntity(rng, base, 20);
        // Set before `to` is derived, so both states carry the same number.
        from.number = static_cast<int>(rng() % MAX_GENTITIES);
        entityState_t to = RandomEntity(rng, from, static_cast<int>(rng() % 8));
        Buffer b;
        // Forced, because `to` may equal `from`; otherwise nothing would be written and the number
        // read below would not be there.
        MSG_WriteDeltaEntity(&b.msg, &from, &to, true);
        b.Rewind();
        int number = MSG_ReadBits(&b.msg, 13);
        ASSERT_EQ(number, to.number);
        entityState_t out;
        MSG_ReadDeltaEntity(&b.msg, &from, &out, number);
        ASSERT_EQ(std::memcmp(&out, &to, sizeof(to)), 0) << round;
        // The decoder must not have consumed more than was written.
        ASSERT_FALSE(MSG_ReadPastEnd(&b.msg));
    }
}

TEST(EntityDelta, CorruptInputDrops) {
    entityState_t from{};
    entityState_t out;
    Buffer b;
    // Not removed, changed, and a count of 62 where the table has 61 fields. No number is written
    // because the reader takes it as an argument.
    MSG_WriteBits(&b.msg, 0, 1);
    MSG_WriteBits(&b.msg, 1, 1);
    MSG_WriteBits(&b.msg, 62, 8);
    b.Rewind();
    ExpectDrop([&] { MSG_ReadDeltaEntity(&b.msg, &from, &out, 1); }, "invalid entityState field count");
    // 8192 is one more than the largest number 13 bits can carry.
    ExpectDrop([&] { MSG_ReadDeltaEntity(&b.msg, &from, &out, 8192); }, "Bad delta entity number: 8192");
    // The count read past the end of a truncated message.
    Buffer t;
    // The value 2 in two bits, lowest first: 0 for not removed, 1 for changed. Cutting the size to
    // one byte then leaves no whole count to read.
    MSG_WriteBits(&t.msg, 2, 2);
    t.msg.size = 1;
    t.Rewind();
    ExpectDrop([&] { MSG_ReadDeltaEntity(&t.msg, &from, &out, 1); }, "invalid entityState field count");
}

// A player-state layout of 128 bytes for the tests.
std::vector<netField_t> TestTable() {
    // The widths cover the kinds the coder tells apart: unsigned, float (0), signed (negative) and
    // an array of 16 values. stats fills bytes 20 to 83, bytes 84 to 123 belong to no field, and
    // last ends exactly at 128.
    return {
        {"commandTime", 0, 32, 0}, {"origin[0]", 4, 0, 0}, {"origin[1]", 8, 0, 0},
        {"weapon", 12, 5, 0},      {"delta", 16, -16, 0},  {"stats", 20, NETF_ARRAY16, 0},
        {"last", 124, 8, 0},
    };
}

TEST(PlayerStateTable, RefusesMalformedTables) {
    MSG_SetPlayerStateNetcodeTable(TestTable(), 128);
    EXPECT_EQ(MSG_PlayerStateSize(), 128);
    auto refused = [](std::vector<netField_t> table, int size) {
        ExpectDrop([&] { MSG_SetPlayerStateNetcodeTable(table, size); }, "bad playerstate netcode table");
    };
    refused(TestTable(), 114);
    refused(TestTable(), 602);
    refused(TestTable(), 118);
    refused({{"wide", 0, 33, 0}}, 128);
    // The array needs 16 * 4 = 64 bytes; starting at 68 it would end at 132, past the state's 128.
    refused({{"arr", 128 - 60, NETF_ARRAY16, 0}}, 128);
    // Offset 2 is not on a 4-byte boundary, while fields are read and written as whole 32-bit
    // values.
    refused({{"odd", 2, 8, 0}}, 128);
    refused({{"out", 128, 8, 0}}, 128);
    // 256 fields would need a count of 256 in 8 bits.
    std::vector<netField_t> many(256, netField_t{"f", 0, 8, 0});
    refused(many, 128);
    // 255 is the largest count that 8 bits can carry, so this table is accepted.
    many.resize(255);
    MSG_SetPlayerStateNetcodeTable(many, 128);
    EXPECT_EQ(MSG_PlayerStateFields().size(), 255u);
    // The earlier table stays installed after a refusal.
    refused(TestTable(), 114);
    EXPECT_EQ(MSG_PlayerStateFields().size(), 255u);
}

TEST(PlayerStateDelta, ExactBitsAndArrays) {
    // Replaces whatever table an earlier test left installed.
    MSG_SetPlayerStateNetcodeTable(TestTable(), 128);
    std::vector<uint8_t> from(128, 0);
    std::vector<uint8_t> to(128, 0);
    int32_t v = 40000;
    // Element 3 of stats. 40000 doesn't fit a signed 16-bit value, which shows below in what is
    // read back.
    std::memcpy(&to[20 + 4 * 3], &v, 4);
    Buffer b;
    MSG_WriteDeltaPlayerState(&b.msg, from.data(), to.data());
    // count (8), five unchanged fields, the array: 1 + mask 16 + one value 16.
    EXPECT_EQ(b.msg.bitsRequested, 8 + 5 + 1 + 16 + 16);
    b.Rewind();
    // The filler differs from both states, so a byte the decoder failed to set would show.
    std::vector<uint8_t> out(128, 0xEE);
    MSG_ReadDeltaPlayerState(&b.msg, from.data(), out.data());
    int32_t got;
    std::memcpy(&got, &out[20 + 12], 4);
    // Array values travel as 16 bits and are sign-extended on reading: 40000 - 65536 = -25536.
    EXPECT_EQ(got, -25536);
    EXPECT_EQ(out[0], 0);

    // Integers go out whole, zero included; integral floats in 13 bits.
    std::vector<uint8_t> to2(128, 0);
    float f = 12.0f;
    std::memcpy(&to2[4], &f, 4);
    Buffer c;
    // The old state is now the one holding 40000, so the array counts as changed again, back to
    // zero. The sum is 8 + 1 + 15 + 3 + 33 = 60.
    MSG_WriteDeltaPlayerState(&c.msg, to.data(), to2.data());
    // count 6: commandTime 0, origin[0] 1+1+13, origin[1] 0, weapon 0, delta 0, array 1+16+16.
    EXPECT_EQ(c.msg.bitsRequested, 8 + 1 + (1 + 1 + 13) + 1 + 1 + 1 + (1 + 16 + 16));
}

TEST(PlayerStateDelta, RandomStatesRoundTrip) {
    MSG_SetPlayerStateNetcodeTable(TestTable(), 128);
    std::mt19937 rng(5);
    std::vector<uint8_t> from(128, 0);
    for (int round = 0; round < 1000; round++) {
        // Starting from a copy keeps the bytes outside the table equal in both states, which the
        // whole-state comparison below relies on.
        std::vector<uint8_t> to = from;
        for (const netField_t& fld : MSG_PlayerStateFields()) {
            if (rng() % 3) {
                continue;
            }
            if (fld.bits == NETF_ARRAY16) {
                for (int k = 0; k < 16; k++) {
                    if (rng() % 2) {
                        // Drawn as int16_t and widened, so the value equals what the reader's sign
                        // extension gives back.
                        int32_t x = static_cast<int16_t>(rng());
                        std::memcpy(&to[fld.offset + 4 * k], &x, 4);
                    }
                }
            } else if (fld.bits == 0) {
                float x = rng() % 2 ? static_cast<float>(static_cast<int>(rng() % 8192) - 4096)
                                    : static_cast<float>(rng()) / 3.0f;
                std::memcpy(&to[fld.offset], &x, 4);
            } else {
                int n = fld.bits < 0 ? -fld.bits : fld.bits;
                uint32_t x = n == 32 ? rng() : rng() & ((1u << n) - 1);
                // A signed field is kept in sign-extended form: for width 16, 0x8000 becomes
                // 0xFFFF8000. Left as 0x8000 it would come back different.
                if (fld.bits < 0 && (x & (1u << (n - 1)))) {
                    x |= ~((1u << n) - 1);
                }
                std::memcpy(&to[fld.offset], &x, 4);
            }
        }
        Buffer b;
        MSG_WriteDeltaPlayerState(&b.msg, round % 10 ? from.data() : nullptr, to.data());
        b.Rewind();
        std::vector<uint8_t> out(128, 0x55);
        // The reader must be given the same base as the writer, null included, or the unchanged
        // fields would be filled from another state.
        MSG_ReadDeltaPlayerState(&b.msg, round % 10 ? from.data() : nullptr, out.data());
        if (round % 10 == 0) {
            // Against the zero state only the table's fields are rebuilt.
            for (const netField_t& fld : MSG_PlayerStateFields()) {
                // The array field spans 16 values of 4 bytes; the others occupy 4 bytes.
                int n = fld.bits == NETF_ARRAY16 ? 64 : 4;
                ASSERT_EQ(std::memcmp(&out[fld.offset], &to[fld.offset], n), 0) << round;
            }
        } else {
            ASSERT_EQ(out, to) << round;
        }
        // Each state becomes the next round's base, so changes build up over the run.
        from = to;
    }
}

TEST(PlayerStateDelta, CorruptCountDrops) {
    MSG_SetPlayerStateNetcodeTable(TestTable(), 128);
    Buffer b;
    MSG_WriteBits(&b.msg, 8, 8);  // the table has 7 fields
    b.Rewind();
    std::vector<uint8_t> out(128);
    ExpectDrop([&] { MSG_ReadDeltaPlayerState(&b.msg, nullptr, out.data()); },
               "invalid playerState field count");
}

}  // namespace

#include "NetLogCapture.h"

namespace {

TEST(FieldInfo, ListsTablesByUse) {
    MSG_SetPlayerStateNetcodeTable(TestTable(), 128);
    // Make weaponAnim the most used entity field. The counts run from the
    // start of the process, so it must pass what cases before wrote.
    int32_t mostUsed = 0;
    int32_t weaponAnimUsed = 0;
    for (const netField_t& f : MSG_EntityStateFields()) {
        // The field's own uses are kept apart from the highest count among the others, which is
        // the mark it has to beat.
        if (f.name == "weaponAnim") {
            weaponAnimUsed = f.used;
        } else {
            mostUsed = std::max(mostUsed, f.used);
        }
    }
    // The shortfall plus a margin of 1000. If another field stood at 1500 and weaponAnim at 300,
    // 2200 writes would bring it to 2500.
    int writes = 1000 + std::max(0, mostUsed - weaponAnimUsed);
    entityState_t from{};
    entityState_t to{};
    std::vector<uint8_t> bytes(MAX_MSGLEN);
    msg_t msg;
    InitNetMessage(&msg, bytes.data());
    for (int i = 0; i < writes; i++) {
        // Never zero, so the field differs from `from` in every write.
        to.weaponAnim = i + 1;
        MSG_WriteDeltaEntity(&msg, &from, &to, false);
        // Starts the message over, so the buffer can't fill up however many writes are needed.
        msg.size = 0;
        msg.bitPos = 0;
    }
    LogCapture log;
    MSG_PrintFieldInfo();
    std::vector<std::string> lines = log.Lines();
    ASSERT_GE(lines.size(), 3u + 61 + 3 + 7);
    EXPECT_EQ(lines[0], "Entitystate fields in order of priority");
    EXPECT_EQ(lines[1], "netField_t entityStateFields[] = {");
    EXPECT_EQ(lines[2], "{ NETF (weaponAnim), 10 },");
    EXPECT_EQ(lines[63], "};");
    EXPECT_EQ(lines[64], "Playerstate fields in order of priority");
    EXPECT_EQ(lines[65], "netField_t playerStateFields[] = {");
    // Searched for instead of indexed, because the order depends on how much earlier tests used
    // each field. The array's width prints as 99.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "{ PSF(stats), 99 },"), lines.end());
}

}  // namespace

namespace {

// The coders' traces under cl_shownet: one line per entity or player state,
// naming every field that was read.
TEST(DeltaTrace, EntityReadNamesEveryFieldRead) {
    entityState_t from{};
    from.number = 42;
    // Non-zero here so that dropping it to zero below counts as a change; the same goes for
    // pos.trBase[0].
    from.eType = 5;
    from.pos.trBase[0] = 1.5f;
    entityState_t to = from;
    to.eType = 0;               // an integer sent as zero
    to.eFlags = 7;              // an integer
    to.pos.trBase[0] = 0.0f;    // a float sent as zero
    to.pos.trBase[1] = 1.5f;    // a 32-bit float
    to.pos.trBase[2] = 100.0f;  // an integral float
    Buffer b;
    MSG_WriteDeltaEntity(&b.msg, &from, &to, false);
    // The line starts with the read position after the field count.
    b.Rewind();
    for (int width : {13, 1, 1, 8}) {
        MSG_ReadBits(&b.msg, width);
    }
    // The position is found by reading the header, since the Huffman code makes the number of
    // bytes consumed depend on the values.
    std::string head = fmt::sprintf("%3i: #42  ", b.msg.readPos);
    b.Rewind();
    ASSERT_EQ(MSG_ReadBits(&b.msg, 13), 42);

    Cvar_Set("cl_shownet", "2");
    LogCapture log;
    entityState_t out;
    MSG_ReadDeltaEntity(&b.msg, &from, &out, 42);
    // Switched off at once, as the setting would otherwise carry over into later tests.
    Cvar_Set("cl_shownet", "0");

    // Lines logged before the capture existed may arrive with it.
    std::vector<std::string> lines;
    for (const std::string& l : log.Lines()) {
        if (l.find("#42 ") != std::string::npos) {
            lines.push_back(l);
        }
    }
    ASSERT_EQ(lines.size(), 1u);
    const std::string& line = lines[0];
    // A match at position 0 means the line begins with the expected head.
    EXPECT_EQ(line.rfind(head, 0), 0u) << line;
    // Both zero forms print as a plain 0, a 32-bit float with six decimals, and an integral float
    // as a whole number.
    for (const char* part : {"eType:0 ", "eFlags:7 ", "pos.trBase[ 0 ]:0 ", "pos.trBase[ 1 ]:1.500000 ",
                             "pos.trBase[ 2 ]:100 "}) {
        EXPECT_NE(line.find(part), std::string::npos) << part << " in " << line;
    }
    EXPECT_EQ(line.substr(line.size() - 6), " bits)") << line;
}

TEST(DeltaTrace, PlayerStateWriteIsOneLine) {
    MSG_SetPlayerStateNetcodeTable(TestTable(), 128);
    std::vector<uint8_t> from(128, 0);
    std::vector<uint8_t> to(128, 0);
    to[12] = 3;  // weapon
    Buffer b;
    Cvar_Set("cl_shownet", "2");
    LogCapture log;
    MSG_WriteDeltaPlayerState(&b.msg, from.data(), to.data());
    Cvar_Set("cl_shownet", "0");
    // count 4, three unchanged fields, weapon: 1 + 5.
    EXPECT_EQ(log.Count("playerstate"), 1);
    // The length is taken from the message's write position, which after Huffman coding need not
    // equal the 8 + 3 + 1 + 5 = 17 bits asked for.
    EXPECT_TRUE(log.Has("W|  0: playerstate  (" + std::to_string(b.msg.bitPos) + " bits)"));
}

}  // namespace
