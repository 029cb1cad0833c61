/*
 * Each delta here is a plain sequence of WriteBits or ReadBits calls, and those two apply the
 * bounds and move the cursors. Fields come from the engine's tables and are handled as 32-bit
 * words at byte offsets. Nothing in the stream names a field, so a reader must take flags and
 * values in exactly the order the writer put them. Check() turns a Script into operations on a
 * Pair, one message for each coder, and compares the whole state after each operation. The
 * player-state table has to be installed before a player state is coded.
 */
#pragma once

// A plain coder of game messages, one bit at a time, with the Huffman code
// walked in the tree itself: the oracle the engine's word- and table-driven
// coder is compared with. It follows the message rules one by one (overflow
// at 32 bytes left, reads past the capacity yield zeros, the read cursor
// stops a little beyond the capacity) and codes entity and player-state
// deltas field by field.
//
// Check() drives both coders through one sequence of writes and reads taken
// from a byte string and reports the first difference; the differential
// test and fuzz target share it.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "net/Huffman.h"
#include "net/net.h"

namespace RefCoder {

// Adds in unsigned arithmetic, so the total wraps instead of overflowing a signed integer. A
// negative width is added as it stands: bits = -16 lowers the total by 16.
inline void AddRequested(msg_t* msg, int bits) {
    msg->bitsRequested =
        static_cast<int32_t>(static_cast<uint32_t>(msg->bitsRequested) + static_cast<uint32_t>(bits));
}

// Appends one bit, filling each byte from its lowest bit: with bitPos 10 the bit lands in byte 1
// as bit 2. There is no bounds test here; WriteBits makes it before the first call.
inline void PutBit(msg_t* msg, uint32_t bit) {
    int64_t i = msg->bitPos >> 3;
    int off = msg->bitPos & 7;
    // The first bit of a byte clears it, because bits are only OR-ed in and stale buffer contents
    // would show through.
    if (off == 0) {
        msg->data[i] = 0;
    }
    msg->data[i] |= static_cast<uint8_t>((bit & 1) << off);
    msg->bitPos++;
}

// Outside raw mode the lowest bits & 7 bits go out as they are and the rest in groups of eight,
// each as one Huffman code: a 13-bit value gives 5 plain bits, then one code for bits 5 to 12. A
// negative width sends the same bits as the positive one; the sign matters only to the reader. A
// refused write sets overflowed and leaves data, size and bitPos alone.
inline void WriteBits(msg_t* msg, int32_t value, int bits) {
    // Comes before the capacity test and before the sign is dropped, so refused writes are counted
    // and negative widths keep their sign in the total.
    AddRequested(msg, bits);
    if (msg->maxsize - msg->size < 32) {
        msg->overflowed = true;
        return;
    }
    if (bits < 0) {
        bits = -bits;
    }
    uint32_t v = static_cast<uint32_t>(value);
    // Raw mode stores whole bytes only, lowest first, but moves bitPos by the full width: 13 bits
    // store one byte, size grows by 1 and bitPos by 13.
    if (msg->rawMode) {
        for (int k = 0; k < bits / 8; k++) {
            msg->data[msg->size + k] = static_cast<uint8_t>(v >> (8 * k));
        }
        msg->size += bits / 8;
        msg->bitPos += bits;
        return;
    }
    // bitPos needs a test of its own, since it and not size selects the byte that PutBit touches.
    if (msg->bitPos < 0 || (static_cast<int64_t>(msg->bitPos) >> 3) + 8 > msg->maxsize) {
        msg->overflowed = true;
        return;
    }
    int plain = bits & 7;
    for (int k = 0; k < plain; k++) {
        PutBit(msg, (v >> k) & 1);
    }
    const Huffman::HuffTree& tree = Huffman::FixedTree();
    for (int shift = plain; shift < bits; shift += 8) {
        uint32_t code;
        // The code leaves lowest bit first, and ReadBits takes the first bit it gets as the branch
        // at the root.
        int length = tree.CodeOf(static_cast<int>((v >> shift) & 0xFF), &code);
        for (int k = 0; k < length; k++) {
            PutBit(msg, (code >> k) & 1);
        }
    }
    // The byte under the cursor counts even before it holds a bit: bitPos 16 gives size 3.
    // ReadBits derives readPos by the same formula, which PastEnd depends on.
    msg->size = (msg->bitPos >> 3) + 1;
}

// Reads one bit and moves on. Zeros start at maxsize, not at size: between the two the buffer's
// leftover bytes are read as they are.
inline uint32_t GetBit(msg_t* msg) {
    int64_t pos = msg->bitPos;
    int64_t i = pos >> 3;
    uint32_t bit = (i >= 0 && i < msg->maxsize) ? (msg->data[i] >> (pos & 7)) & 1 : 0;
    // The cursor stops 8 bytes past the capacity, at bit 384 for a 40-byte buffer. That is far
    // enough for PastEnd to hold, and bitPos cannot overflow however long the reading goes on.
    int64_t cap = (static_cast<int64_t>(msg->maxsize) + 8) * 8;
    msg->bitPos = static_cast<int32_t>(pos + 1 > cap ? cap : pos + 1);
    return bit;
}

// Mirrors WriteBits: plain low bits first, then one tree walk for each group of eight. A negative
// width asks for sign extension. Running out of data is not reported here; callers ask PastEnd
// afterwards.
inline int32_t ReadBits(msg_t* msg, int bits) {
    bool sign = bits < 0;
    if (sign) {
        bits = -bits;
    }
    uint32_t value = 0;
    if (msg->rawMode) {
        // Raw reads are addressed by readPos, while bitPos only keeps count. Both are capped 8
        // bytes past the capacity, like the cursor in GetBit.
        int64_t at = msg->readPos;
        for (int k = 0; k < bits / 8; k++) {
            int64_t b = at + k;
            value |= static_cast<uint32_t>((b >= 0 && b < msg->maxsize) ? msg->data[b] : 0) << (8 * k);
        }
        int64_t cap = static_cast<int64_t>(msg->maxsize) + 8;
        msg->readPos = static_cast<int32_t>(at + bits / 8 > cap ? cap : at + bits / 8);
        int64_t bitCap = cap * 8;
        int64_t pos = static_cast<int64_t>(msg->bitPos) + bits;
        msg->bitPos = static_cast<int32_t>(pos > bitCap ? bitCap : pos);
    } else {
        int plain = bits & 7;
        for (int k = 0; k < plain; k++) {
            value |= GetBit(msg) << k;
        }
        const Huffman::HuffTree& tree = Huffman::FixedTree();
        for (int shift = plain; shift < bits; shift += 8) {
            const Huffman::HuffNode* node = tree.Root();
            // Only leaves carry a symbol, so the walk goes on until it meets one. Past the
            // capacity the zero bits lead it left each time, so it still ends.
            while (node->symbol == Huffman::INTERNAL) {
                node = GetBit(msg) ? node->right : node->left;
            }
            value |= static_cast<uint32_t>(node->symbol) << shift;
        }
        msg->readPos = (msg->bitPos >> 3) + 1;
    }
    // Sets the bits above the field when its top bit is set: with bits = -16, 0xFFFE becomes
    // 0xFFFFFFFE, which is -2. A width of 32 needs no extension and is kept out because shifting
    // by 32 is undefined.
    if (sign && bits < 32 && (value & (1u << (bits - 1)))) {
        value |= ~((1u << bits) - 1);
    }
    return static_cast<int32_t>(value);
}

// The test is strict because a reader that has taken exactly what was written has readPos equal to
// size.
inline bool PastEnd(const msg_t* msg) {
    return msg->readPos > msg->size;
}

// Goes through memcpy because the state is a struct or a byte buffer, which a uint32_t pointer
// could not read without breaking the aliasing rules. The offset is in bytes.
inline uint32_t Word(const void* state, int offset) {
    uint32_t v;
    std::memcpy(&v, static_cast<const uint8_t*>(state) + offset, 4);
    return v;
}

inline void SetWord(void* state, int offset, uint32_t v) {
    std::memcpy(static_cast<uint8_t*>(state) + offset, &v, 4);
}

// A float that is a whole number in -4096..4095, or none.
inline bool SmallIntegral(float f, int32_t* out) {
    // The range is tested before the cast, since converting a float that does not fit an int32_t
    // is undefined. NaN fails both comparisons and is turned away here too. Negative zero passes
    // and gives 0.
    if (!(f >= -4096.0f && f < 4096.0f) || static_cast<float>(static_cast<int32_t>(f)) != f) {
        return false;
    }
    *out = static_cast<int32_t>(f);
    return true;
}

// A changed entity (the caller has checked there is a change).
inline void WriteDeltaEntity(msg_t* msg, const entityState_t* from, const entityState_t* to) {
    const std::vector<netField_t>& fields = MSG_EntityStateFields();
    int count = 0;
    for (size_t i = 0; i < fields.size(); i++) {
        if (Word(from, fields[i].offset) != Word(to, fields[i].offset)) {
            // Ends as the index of the last changed field plus one. If only fields 2 and 5 differ,
            // count is 6 and the other four cost one zero bit each.
            count = static_cast<int>(i) + 1;
        }
    }
    // The structs can differ in bytes that no table field covers; then nothing is written, not
    // even the number.
    if (count == 0) {
        return;
    }
    WriteBits(msg, to->number, GENTITYNUM_BITS);
    // The removed flag, 0 for an entity that stays, then the flag saying that fields follow.
    // ReadDeltaEntity tests them in this order.
    WriteBits(msg, 0, 1);
    WriteBits(msg, 1, 1);
    WriteBits(msg, count, 8);
    for (int i = 0; i < count; i++) {
        uint32_t v = Word(to, fields[i].offset);
        if (Word(from, fields[i].offset) == v) {
            WriteBits(msg, 0, 1);
            continue;
        }
        WriteBits(msg, 1, 1);
        if (fields[i].bits == NETF_FLOAT) {
            float f;
            std::memcpy(&f, &v, 4);
            int32_t small;
            // Zero has a one-bit form. Negative zero and NaN take it too, so both are read back as
            // plain zero.
            if (f == 0.0f || std::isnan(f)) {
                WriteBits(msg, 0, 1);
            } else if (SmallIntegral(f, &small)) {
                WriteBits(msg, 1, 1);
                WriteBits(msg, 0, 1);
                // The bias moves -4096..4095 to 0..8191, which fills 13 bits exactly; -1 is sent
                // as 4095.
                WriteBits(msg, small + 4096, 13);
            } else {
                WriteBits(msg, 1, 1);
                WriteBits(msg, 1, 1);
                WriteBits(msg, static_cast<int32_t>(v), 32);
            }
        } else if (v == 0) {
            WriteBits(msg, 0, 1);
        } else {
            WriteBits(msg, 1, 1);
            WriteBits(msg, static_cast<int32_t>(v), fields[i].bits);
        }
    }
}

// Expects the entity number to have been read already. Fields the message does not mention keep
// their value from `from`. False means an unusable field count, and `to` is then just the base
// with the new number.
inline bool ReadDeltaEntity(msg_t* msg, const entityState_t* from, entityState_t* to, int number) {
    if (ReadBits(msg, 1) == 1) {
        *to = entityState_t{};
        // A removed entity is still a success: it comes back zeroed except for this number, and
        // ReadEntityList tests the number before keeping a state.
        to->number = MAX_GENTITIES - 1;
        return true;
    }
    *to = *from;
    to->number = number;
    if (ReadBits(msg, 1) == 0) {
        return true;
    }
    int count = ReadBits(msg, 8);
    const std::vector<netField_t>& fields = MSG_EntityStateFields();
    // Bounds the index into the field table. Running out later is not an error: once the capacity
    // is passed the flags read as zero and the remaining fields keep their base values.
    if (PastEnd(msg) || count < 0 || count > static_cast<int>(fields.size())) {
        return false;
    }
    for (int i = 0; i < count; i++) {
        if (!ReadBits(msg, 1)) {
            continue;
        }
        uint32_t v;
        if (fields[i].bits == NETF_FLOAT) {
            if (ReadBits(msg, 1) == 0) {
                v = 0;
            } else if (ReadBits(msg, 1) == 0) {
                float f = static_cast<float>(ReadBits(msg, 13) - 4096);
                std::memcpy(&v, &f, 4);
            } else {
                v = static_cast<uint32_t>(ReadBits(msg, 32));
            }
        } else {
            v = ReadBits(msg, 1) ? static_cast<uint32_t>(ReadBits(msg, fields[i].bits)) : 0;
        }
        SetWord(to, fields[i].offset, v);
    }
    return true;
}

// A list of entity deltas up to the end marker, merged with `old` and the
// baselines as the client does; the same ends as Net::ReadEntityList.
inline Net::EntityListEnd ReadEntityList(msg_t* msg, const std::vector<entityState_t>& old,
                                         const entityState_t* baselines, std::vector<entityState_t>& out,
                                         int* badNumber) {
    // Index of the first old entity not yet copied or used as a base. The merge supposes old is in
    // ascending order: with old 2, 5, 9 and deltas for 5 and 7, 2 is copied, 5 builds on the old
    // 5, 7 on its baseline, and 9 is appended at the end.
    size_t o = 0;
    while (true) {
        int number = ReadBits(msg, GENTITYNUM_BITS);
        // Tested before the number is used, and it also ends the loop on a message without an end
        // marker, since each round moves the cursor on.
        if (PastEnd(msg)) {
            return Net::EntityListEnd::PastEnd;
        }
        if (number == ENTITYNUM_NONE) {
            break;
        }
        if (number < 0 || number >= MAX_GENTITIES) {
            *badNumber = number;
            return Net::EntityListEnd::BadNumber;
        }
        while (o < old.size() && old[o].number < number) {
            out.push_back(old[o++]);
        }
        // An old entity used as a base is consumed here, so it is not copied a second time, and a
        // removed one drops out of the list. The baselines must hold MAX_GENTITIES entries.
        entityState_t base = o < old.size() && old[o].number == number ? old[o++] : baselines[number];
        entityState_t state;
        if (!ReadDeltaEntity(msg, &base, &state, number)) {
            return Net::EntityListEnd::BadCount;
        }
        if (state.number != ENTITYNUM_NONE) {
            out.push_back(state);
        }
    }
    out.insert(out.end(), old.begin() + static_cast<std::ptrdiff_t>(o), old.end());
    return Net::EntityListEnd::Done;
}

// Unlike an entity, an unchanged state still writes its count, a zero. Floats have no short form
// for zero: they are either 13-bit integers or all 32 bits, so NaN keeps its bit pattern here.
inline void WriteDeltaPlayerState(msg_t* msg, const void* from, const void* to) {
    const std::vector<netField_t>& fields = MSG_PlayerStateFields();
    auto changedAt = [&](int offset) { return Word(from, offset) != Word(to, offset); };
    int count = 0;
    for (size_t i = 0; i < fields.size(); i++) {
        bool changed = false;
        // An array field spans 16 words and counts as changed when one of them differs.
        for (int k = 0; k < (fields[i].bits == NETF_ARRAY16 ? 16 : 1); k++) {
            changed = changed || changedAt(fields[i].offset + 4 * k);
        }
        if (changed) {
            count = static_cast<int>(i) + 1;
        }
    }
    WriteBits(msg, count, 8);
    for (int i = 0; i < count; i++) {
        const netField_t& f = fields[i];
        if (f.bits == NETF_ARRAY16) {
            int mask = 0;
            for (int k = 0; k < 16; k++) {
                mask |= changedAt(f.offset + 4 * k) ? 1 << k : 0;
            }
            // This takes the place of the changed flag other fields have, so the reader can test
            // one bit before it looks at the field's kind.
            WriteBits(msg, mask ? 1 : 0, 1);
            if (mask) {
                WriteBits(msg, mask, 16);
                for (int k = 0; k < 16; k++) {
                    if (mask & (1 << k)) {
                        // Only the low 16 bits of an element travel; the reader extends their
                        // sign, so 0x00018000 comes back as 0xFFFF8000.
                        WriteBits(msg, static_cast<int32_t>(Word(to, f.offset + 4 * k)), 16);
                    }
                }
            }
            continue;
        }
        uint32_t v = Word(to, f.offset);
        if (!changedAt(f.offset)) {
            WriteBits(msg, 0, 1);
            continue;
        }
        WriteBits(msg, 1, 1);
        if (f.bits == NETF_FLOAT) {
            float fv;
            std::memcpy(&fv, &v, 4);
            int32_t small;
            if (SmallIntegral(fv, &small)) {
                WriteBits(msg, 0, 1);
                WriteBits(msg, small + 4096, 13);
            } else {
                WriteBits(msg, 1, 1);
                WriteBits(msg, static_cast<int32_t>(v), 32);
            }
        } else {
            WriteBits(msg, static_cast<int32_t>(v), f.bits);
        }
    }
}

// Gives -1 once the message has run out, whatever bits were read. A mask read past the end is
// therefore 0xFFFF, and all 16 elements are then set to -1.
inline int ReadInt16(msg_t* msg) {
    int c = static_cast<int16_t>(ReadBits(msg, 16) & 0xFFFF);
    return PastEnd(msg) ? -1 : c;
}

inline bool ReadDeltaPlayerState(msg_t* msg, const void* from, void* to) {
    const std::vector<netField_t>& fields = MSG_PlayerStateFields();
    // Both buffers must hold the installed state size. Bytes outside the table reach `to` only
    // through this copy.
    std::memcpy(to, from, static_cast<size_t>(MSG_PlayerStateSize()));
    int count = ReadBits(msg, 8);
    if (PastEnd(msg) || count < 0 || count > static_cast<int>(fields.size())) {
        return false;
    }
    for (int i = 0; i < count; i++) {
        const netField_t& f = fields[i];
        if (!ReadBits(msg, 1)) {
            continue;
        }
        if (f.bits == NETF_ARRAY16) {
            int mask = ReadInt16(msg) & 0xFFFF;
            for (int k = 0; k < 16; k++) {
                if (mask & (1 << k)) {
                    SetWord(to, f.offset + 4 * k, static_cast<uint32_t>(ReadInt16(msg)));
                }
            }
            continue;
        }
        uint32_t v;
        if (f.bits == NETF_FLOAT) {
            if (ReadBits(msg, 1) == 0) {
                float fv = static_cast<float>(ReadBits(msg, 13) - 4096);
                std::memcpy(&v, &fv, 4);
            } else {
                v = static_cast<uint32_t>(ReadBits(msg, 32));
            }
        } else {
            v = static_cast<uint32_t>(ReadBits(msg, f.bits));
        }
        SetWord(to, f.offset, v);
    }
    return true;
}

// The player state both coders use in Check(): integers of every width,
// signed ones, floats and an array, 200 bytes.
constexpr int kStateSize = 200;
// The 15 single fields take bytes 0 to 59, the array 60 to 123 and the last field 124 to 127.
// Words 32 to 49 of the state belong to no field, so a change there is not sent.
inline void InstallPlayerStateTable() {
    std::vector<netField_t> table;
    const int widths[] = {32, 8, -16, 0, 0, 5, 13, -31, 0, 1, 24, 32, 0, -7, 16};
    int offset = 0;
    for (int bits : widths) {
        table.push_back(netField_t{"f" + std::to_string(offset), offset, bits, 0});
        offset += 4;
    }
    table.push_back(netField_t{"array", offset, NETF_ARRAY16, 0});
    offset += 64;
    table.push_back(netField_t{"last", offset, 0, 0});
    MSG_SetPlayerStateNetcodeTable(table, kStateSize);
}

// Input bytes, read as a stream of small numbers; zeros once used up.
class Script {
public:
    Script(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool More() const { return at_ < size_; }
    uint32_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    uint32_t Word() { return Byte() | Byte() << 8 | Byte() << 16 | Byte() << 24; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// A field value of the kinds the coders treat apart.
inline uint32_t PickValue(Script& s) {
    uint32_t kind = s.Byte() % 8;
    float f;
    switch (kind) {
        case 0:
            return 0;
        case 1:
            // Gives whole numbers from -32768 to 32767, so both the 13-bit and the 32-bit float
            // forms are reached.
            f = static_cast<float>(static_cast<int>(s.Byte() | s.Byte() << 8) - 32768);  // small or not
            break;
        case 2:
            f = std::nanf("");
            break;
        case 3:
            return 0x80000000u;  // negative zero
        case 4:
            return s.Byte();
        default:
            return s.Word();
    }
    uint32_t v;
    std::memcpy(&v, &f, 4);
    return v;
}

// Makes 0 to 5 changes to a state of the given number of words. A change may hit the same word
// twice or store the value already there, so the state can stay as it was.
inline void Mutate(Script& s, void* state, int words) {
    int changes = static_cast<int>(s.Byte() % 6);
    for (int c = 0; c < changes; c++) {
        SetWord(state, static_cast<int>(s.Byte() % static_cast<uint32_t>(words)) * 4, PickValue(s));
    }
}

// Two messages of equal capacity over separate buffers. The messages point into the vectors, so a
// copied Pair would go on using the buffers of the first one.
struct Pair {
    explicit Pair(int size, Script& s) : a(static_cast<size_t>(size)), b(static_cast<size_t>(size)) {
        // Stale bytes in the buffer must come out the same.
        uint8_t fill = static_cast<uint8_t>(s.Byte());
        std::memset(a.data(), fill, a.size());
        std::memset(b.data(), fill, b.size());
        InitNetMessage(&engine, a.data(), size);
        InitNetMessage(&ref, b.data(), size);
    }
    std::vector<uint8_t> a, b;
    msg_t engine, ref;
};

// Returns an empty string when the two agree. The cursors and counters come first; then the
// buffers are compared over the full capacity, so a stray write beyond size is noticed too.
inline std::string Compare(const Pair& p, const char* step) {
    const msg_t& e = p.engine;
    const msg_t& r = p.ref;
    std::string where = std::string(step) + ": ";
    if (e.overflowed != r.overflowed || e.size != r.size || e.bitsRequested != r.bitsRequested ||
        e.readPos != r.readPos || e.bitPos != r.bitPos) {
        return where + "state differs (size " + std::to_string(e.size) + "/" + std::to_string(r.size) +
               ", bitPos " + std::to_string(e.bitPos) + "/" + std::to_string(r.bitPos) + ", readPos " +
               std::to_string(e.readPos) + "/" + std::to_string(r.readPos) + ", requested " +
               std::to_string(e.bitsRequested) + "/" + std::to_string(r.bitsRequested) + ", overflowed " +
               std::to_string(e.overflowed) + "/" + std::to_string(r.overflowed) + ")";
    }
    if (p.a != p.b) {
        for (size_t i = 0; i < p.a.size(); i++) {
            if (p.a[i] != p.b[i]) {
                return where + "byte " + std::to_string(i) + " differs";
            }
        }
    }
    return {};
}

// Runs one script; empty when both coders agreed on every step.
inline std::string Check(const uint8_t* data, size_t size) {
    Script s(data, size);
    // Small capacities reach the overflow rule and the reads past the end.
    int capacity = 40 + static_cast<int>(s.Byte() % 4 == 0 ? s.Byte() : s.Byte() * 16);
    Pair p(capacity, s);
    InstallPlayerStateTable();
    std::vector<entityState_t> from, to;
    std::vector<std::vector<uint8_t>> psFrom, psTo;
    std::string diff;
    int steps = 0;
    while (s.More() && steps++ < 200) {
        uint32_t op = s.Byte() % 8;
        if (op <= 2) {
            int bits = static_cast<int>(s.Byte() % 63) - 31;
            // Widths run from -31 to 31; zero is replaced by 32, which is otherwise out of reach.
            bits = bits == 0 ? 32 : bits;
            int32_t v = static_cast<int32_t>(s.Word());
            MSG_WriteBits(&p.engine, v, bits);
            WriteBits(&p.ref, v, bits);
        } else if (op <= 4) {
            entityState_t a{}, b{};
            int number = static_cast<int>(s.Byte() | (s.Byte() << 8)) % MAX_GENTITIES;
            Mutate(s, &a, 62);
            b = a;
            Mutate(s, &b, 62);
            // Set after the mutations, which may have overwritten the number; both sides of a
            // delta must name the same entity.
            a.number = b.number = number;
            // WriteDeltaEntity requires a change. Nothing has been written yet, so there is
            // nothing to compare either.
            if (std::memcmp(&a, &b, sizeof(a)) == 0) {
                continue;
            }
            MSG_WriteDeltaEntity(&p.engine, &a, &b, false);
            WriteDeltaEntity(&p.ref, &a, &b);
            from.push_back(a);
            to.push_back(b);
        } else if (op == 5) {
            std::vector<uint8_t> a(kStateSize), b;
            Mutate(s, a.data(), kStateSize / 4);
            b = a;
            Mutate(s, b.data(), kStateSize / 4);
            MSG_WriteDeltaPlayerState(&p.engine, a.data(), b.data());
            WriteDeltaPlayerState(&p.ref, a.data(), b.data());
            psFrom.push_back(a);
            psTo.push_back(b);
        } else if (op == 6) {
            uint8_t bytes[24];
            int n = static_cast<int>(s.Byte() % 24);
            for (int i = 0; i < n; i++) {
                bytes[i] = static_cast<uint8_t>(s.Byte());
            }
            MSG_WriteBytes(&p.engine, bytes, n);
            // MSG_WriteBytes has to equal a run of 8-bit writes, including the point at which it
            // overflows.
            for (int i = 0; i < n; i++) {
                WriteBits(&p.ref, bytes[i], 8);
            }
        } else if (s.Byte() & 1) {
            // The end of an entity list.
            MSG_WriteBits(&p.engine, ENTITYNUM_NONE, GENTITYNUM_BITS);
            WriteBits(&p.ref, ENTITYNUM_NONE, GENTITYNUM_BITS);
        } else {
            break;  // on to reading
        }
        diff = Compare(p, "write");
        if (!diff.empty()) {
            return diff;
        }
    }
    // Reading: what was written, then whatever follows, past the end too.
    // The size may be cut to reach the past-the-end rules inside a delta.
    if (s.Byte() % 4 == 0) {
        // Both sizes are equal here, as the last Compare showed, so one new value from 0 to the
        // current size suits both.
        p.engine.size = p.ref.size = static_cast<int32_t>(s.Byte() % static_cast<uint32_t>(p.engine.size + 1));
    }
    MSG_BeginReading(&p.engine);
    MSG_BeginReading(&p.ref);
    size_t nextEntity = 0, nextState = 0;
    steps = 0;
    while (steps++ < 300) {
        uint32_t op = s.Byte() % 5;
        bool agreed = true;
        // Once the script is used up, its zeros make each step a signed 31-bit read (0 % 63 - 31),
        // which runs through the rest of the message.
        if (op == 0 || !s.More()) {
            int bits = static_cast<int>(s.Byte() % 63) - 31;
            bits = bits == 0 ? 32 : bits;
            agreed = MSG_ReadBits(&p.engine, bits) == ReadBits(&p.ref, bits);
        } else if (op == 1) {
            // Bases are taken in writing order, then zeroed ones. They need not match what lies
            // under the cursor: the coders must agree on misread data as well.
            entityState_t base = nextEntity < from.size() ? from[nextEntity++] : entityState_t{};
            entityState_t e{}, r{};
            int number = base.number;
            bool okE = Net::ReadDeltaEntity(&p.engine, &base, &e, number);
            bool okR = ReadDeltaEntity(&p.ref, &base, &r, number);
            // After a refusal only the results must agree, not what was left in the output.
            agreed = okE == okR && (!okE || std::memcmp(&e, &r, sizeof(e)) == 0);
        } else if (op == 2) {
            std::vector<uint8_t> base = nextState < psFrom.size() ? psFrom[nextState++]
                                                                  : std::vector<uint8_t>(kStateSize);
            std::vector<uint8_t> e(kStateSize), r(kStateSize);
            bool okE = Net::ReadDeltaPlayerState(&p.engine, base.data(), e.data());
            bool okR = ReadDeltaPlayerState(&p.ref, base.data(), r.data());
            agreed = okE == okR && (!okE || e == r);
        } else if (op == 4) {
            // A list against the entities written so far as its old one.
            static const std::vector<entityState_t> baselines(MAX_GENTITIES);
            std::vector<entityState_t> e, r;
            int badE = 0, badR = 0;
            Net::EntityListEnd endE =
                Net::ReadEntityList(&p.engine, from.data(), from.size(), baselines.data(), e, &badE);
            Net::EntityListEnd endR = ReadEntityList(&p.ref, from, baselines.data(), r, &badR);
            // The bad number counts only for BadNumber and the list only for Done. The empty test
            // keeps null data pointers away from memcmp.
            agreed =
                endE == endR && (endE != Net::EntityListEnd::BadNumber || badE == badR) &&
                (endE != Net::EntityListEnd::Done ||
                 (e.size() == r.size() &&
                  (e.empty() || std::memcmp(e.data(), r.data(), e.size() * sizeof(entityState_t)) == 0)));
        } else {
            uint8_t e[24], r[24];
            int n = static_cast<int>(s.Byte() % 24);
            MSG_ReadBytes(&p.engine, e, n);
            for (int i = 0; i < n; i++) {
                int c = ReadBits(&p.ref, 8) & 0xFF;
                // MSG_ReadBytes is expected to give 0xFF for each byte read past the end.
                r[i] = static_cast<uint8_t>(PastEnd(&p.ref) ? 0xFF : c);
            }
            agreed = std::memcmp(e, r, static_cast<size_t>(n)) == 0;
        }
        if (!agreed) {
            return "read " + std::to_string(steps) + ": values differ";
        }
        diff = Compare(p, "read");
        if (!diff.empty()) {
            return diff;
        }
        // Asking the reference message is enough, since Compare has just shown equal sizes and
        // cursors.
        if (!s.More() && PastEnd(&p.ref)) {
            break;
        }
    }
    return {};
}

}  // namespace RefCoder
