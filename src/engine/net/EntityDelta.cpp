/*
 * Codes entity states as deltas against a base state: a field that differs travels with its value,
 * an equal one as at most a single zero bit. The writers compare two states into a 64-bit mask of
 * changed fields and write from that mask; a finished delta can also be captured as bits and
 * appended to further messages. The readers undo this for one entity, or for a whole list that is
 * merged with the previous list. Both directions work from the same field table and the same null
 * entity, so a change to the table's order or widths changes the format for writer and reader
 * alike.
 */
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>

#include "core/core.h"
#include "net/BitStream.h"
#include "net/NetInternal.h"
#include "net/DeltaCommon.h"
#include "net/Msg.h"

namespace DeltaCoding {

// The lookup happens on the first call, but the integer is read again each time, so a changed
// setting takes effect at the next entity. Without a view the result is 0, which leaves tracing
// off.
int ShowNet() {
    // The variable belongs to the application; its view lives until the
    // registry is torn down at the very end of the process.
    static Cvar::LegacyView* view = Cvar_GetOrCreate("cl_shownet", "0", 0);
    return view ? view->integer : 0;
}

// The last 0 starts the use count. Rows given 0 bits are the float fields, which the coders pick
// out by NETF_FLOAT and write in one of three forms instead of at a fixed width.
#define ENTITY_FIELD(name, member, bits)                                     \
    netField_t {                                                             \
        name, static_cast<int32_t>(offsetof(entityState_t, member)), bits, 0 \
    }

namespace {

// The order is the wire order: the per-field bits follow it, and the field
// count stops at the last changed field.
std::vector<netField_t> MSG_BuildEntityStateFieldTable() {
    // Each word of entityState_t except the number needs exactly one row. A word without a row
    // would keep rank 0 in the layout, and its changes would be taken for changes of eType. The 61
    // rows fit the 64-bit masks used below; more than 64 would not.
    return {
        ENTITY_FIELD("eType", eType, 8),
        ENTITY_FIELD("eFlags", eFlags, 24),
        ENTITY_FIELD("pos.trType", pos.trType, 8),
        ENTITY_FIELD("pos.trTime", pos.trTime, 32),
        ENTITY_FIELD("pos.trDuration", pos.trDuration, 32),
        ENTITY_FIELD("pos.trBase[ 0 ]", pos.trBase[0], 0),
        ENTITY_FIELD("pos.trBase[ 1 ]", pos.trBase[1], 0),
        ENTITY_FIELD("pos.trBase[ 2 ]", pos.trBase[2], 0),
        ENTITY_FIELD("pos.trDelta[ 0 ]", pos.trDelta[0], 0),
        ENTITY_FIELD("pos.trDelta[ 1 ]", pos.trDelta[1], 0),
        ENTITY_FIELD("pos.trDelta[ 2 ]", pos.trDelta[2], 0),
        ENTITY_FIELD("apos.trType", apos.trType, 8),
        ENTITY_FIELD("apos.trTime", apos.trTime, 32),
        ENTITY_FIELD("apos.trDuration", apos.trDuration, 32),
        ENTITY_FIELD("apos.trBase[ 0 ]", apos.trBase[0], 0),
        ENTITY_FIELD("apos.trBase[ 1 ]", apos.trBase[1], 0),
        ENTITY_FIELD("apos.trBase[ 2 ]", apos.trBase[2], 0),
        ENTITY_FIELD("apos.trDelta[ 0 ]", apos.trDelta[0], 0),
        ENTITY_FIELD("apos.trDelta[ 1 ]", apos.trDelta[1], 0),
        ENTITY_FIELD("apos.trDelta[ 2 ]", apos.trDelta[2], 0),
        ENTITY_FIELD("time", time, 32),
        ENTITY_FIELD("time2", time2, 32),
        ENTITY_FIELD("origin[ 0 ]", origin[0], 0),
        ENTITY_FIELD("origin[ 1 ]", origin[1], 0),
        ENTITY_FIELD("origin[ 2 ]", origin[2], 0),
        ENTITY_FIELD("origin2[ 0 ]", origin2[0], 0),
        ENTITY_FIELD("origin2[ 1 ]", origin2[1], 0),
        ENTITY_FIELD("origin2[ 2 ]", origin2[2], 0),
        ENTITY_FIELD("angles[ 0 ]", angles[0], 0),
        ENTITY_FIELD("angles[ 1 ]", angles[1], 0),
        ENTITY_FIELD("angles[ 2 ]", angles[2], 0),
        ENTITY_FIELD("angles2[ 0 ]", angles2[0], 0),
        ENTITY_FIELD("angles2[ 1 ]", angles2[1], 0),
        ENTITY_FIELD("angles2[ 2 ]", angles2[2], 0),
        ENTITY_FIELD("otherEntityNum", otherEntityNum, 13),
        ENTITY_FIELD("otherEntityNum2", otherEntityNum2, 13),
        ENTITY_FIELD("groundEntityNum", groundEntityNum, 13),
        ENTITY_FIELD("loopSound", loopSound, 8),
        ENTITY_FIELD("constantLight", constantLight, 32),
        ENTITY_FIELD("modelindex", modelindex, 9),
        ENTITY_FIELD("modelindex2", modelindex2, 9),
        ENTITY_FIELD("frame", frame, 16),
        ENTITY_FIELD("clientNum", clientNum, 8),
        ENTITY_FIELD("solid", solid, 24),
        ENTITY_FIELD("event", event, 10),
        ENTITY_FIELD("eventParm", eventParm, 8),
        ENTITY_FIELD("eventSequence", eventSequence, 8),
        ENTITY_FIELD("events[ 0 ]", events[0], 8),
        ENTITY_FIELD("events[ 1 ]", events[1], 8),
        ENTITY_FIELD("events[ 2 ]", events[2], 8),
        ENTITY_FIELD("events[ 3 ]", events[3], 8),
        ENTITY_FIELD("eventParms[ 0 ]", eventParms[0], 8),
        ENTITY_FIELD("eventParms[ 1 ]", eventParms[1], 8),
        ENTITY_FIELD("eventParms[ 2 ]", eventParms[2], 8),
        ENTITY_FIELD("eventParms[ 3 ]", eventParms[3], 8),
        ENTITY_FIELD("weapon", weapon, 8),
        ENTITY_FIELD("legsAnim", legsAnim, 10),
        ENTITY_FIELD("torsoAnim", torsoAnim, 10),
        ENTITY_FIELD("generic1", generic1, 10),
        ENTITY_FIELD("misc", misc, 16),
        ENTITY_FIELD("weaponAnim", weaponAnim, 10),
    };
}

#undef ENTITY_FIELD

}  // namespace

// Built on first use. Callers may raise the use counts, but offsets, widths and order must stay as
// they are, because Layout() copies them once and would not follow a later edit.
std::vector<netField_t>& EntityFields() {
    static std::vector<netField_t> fields = MSG_BuildEntityStateFieldTable();
    return fields;
}

}  // namespace DeltaCoding

using namespace DeltaCoding;

const std::vector<netField_t>& MSG_EntityStateFields() {
    return EntityFields();
}

namespace {

// The value 1 does not trace entities: -1 and everything from 2 upwards do.
bool TraceEntities() {
    int shownet = ShowNet();
    return shownet == -1 || shownet > 1;
}

// Stands in for a missing base. Writer and reader must both fall back to it, since a delta gives
// the right state only over the base it was made from.
const entityState_t& NullEntity() {
    static const entityState_t zero{};
    return zero;
}

}  // namespace

namespace {

// The most a changed entity can take: number, flags and count, then per
// field its flags and a 32-bit value of four 11-bit codes.
constexpr int64_t kMaxEntityBytes = (GENTITYNUM_BITS + 10 + NUM_ENTITY_FIELDS * 48) / 8 + 1;

// The table as compact arrays, and for each word of the record the table
// position of its field (the record's order is not the wire's).
struct EntityLayout {
    int32_t offset[NUM_ENTITY_FIELDS];
    int32_t bits[NUM_ENTITY_FIELDS];
    // The inverse of offset: a field at byte offset 12 is word 3, and rankOfWord[3] is its table
    // position. The extra entry is for the number, which has no row.
    int32_t rankOfWord[NUM_ENTITY_FIELDS + 1];
    // The most bits a changed field takes after its flag.
    int32_t maxBits[NUM_ENTITY_FIELDS];
};
constexpr int kEntityWords = static_cast<int>(sizeof(entityState_t) / 4);
// Guards the comparison in WritePresentEntity, which walks the record word by word and would
// misread it if a field were narrower than a word or padding crept in.
static_assert(kEntityWords == NUM_ENTITY_FIELDS + 1, "one word per field and the number");

const EntityLayout& Layout() {
    static const EntityLayout layout = [] {
        EntityLayout l{};
        const std::vector<netField_t>& fields = EntityFields();
        for (int i = 0; i < NUM_ENTITY_FIELDS; i++) {
            l.offset[i] = fields[i].offset;
            l.bits[i] = fields[i].bits;
            l.rankOfWord[fields[i].offset / 4] = i;
            int bits = fields[i].bits == NETF_FLOAT ? 32 : fields[i].bits;
            // A value goes as its odd bits (width modulo 8) in plain form and then one code per
            // whole byte. A 13-bit field takes at most 1 + 5 + 11 = 17 bits with its zero flag, a
            // full float 2 + 4 * 11 = 46 with its two flags.
            l.maxBits[i] =
                (fields[i].bits == NETF_FLOAT ? 2 : 1) + (bits & 7) + (bits >> 3) * Huffman::MAX_CODE_BITS;
        }
        return l;
    }();
    return layout;
}

// Needs a nonzero mask and a count one above its highest set bit. If eType (0) and pos.trTime (3)
// changed, the count is 4 and the body is a one and eType's value, two zeros, then a one and
// trTime's value. Being a template, it gives both writers the same sequence of fields and flags.
template <class Writer>
void WriteEntityFields(Writer& w, const EntityLayout& layout, const entityState_t* to, uint64_t changed, int count) {
    w.Bits(static_cast<uint32_t>(to->number), GENTITYNUM_BITS);
    // The two flags are "removed" and "has changed fields"; the readers test them in this order.
    w.Bit(0);
    w.Bit(1);
    w.Bits(static_cast<uint32_t>(count), 8);
    for (int i = 0; i < count; i++) {
        // Field count - 1 has changed, so a changed field lies ahead.
        int unchanged = __builtin_ctzll(changed >> i);
        w.Zeros(unchanged);
        i += unchanged;
        uint32_t newValue = Word(to, layout.offset[i]);
        w.Bit(1);
        if (layout.bits[i] == NETF_FLOAT) {
            float f = AsFloat(newValue);
            int32_t small;
            // NaN takes the zero path too, as it always has on the wire.
            if (f == 0.0f || std::isnan(f)) {
                // Minus zero also compares equal to 0.0f, so it is sent as zero and arrives as
                // plus zero.
                w.Bit(0);
            } else if (IsSmallIntegralFloat(f, &small)) {
                // 5.0 travels as 5 + 4096 = 4101 and -4096.0 as 0. A value such as 0.5 is not
                // whole and goes to the 32-bit form below.
                w.Bit(1);
                w.Bit(0);
                w.Bits(static_cast<uint32_t>(small + FLOAT_INT_BIAS), FLOAT_INT_BITS);
            } else {
                w.Bit(1);
                w.Bit(1);
                w.Bits(newValue, 32);
            }
        } else if (newValue == 0) {
            // A field that changed to zero costs two bits in all: the changed flag and this one.
            w.Bit(0);
        } else {
            w.Bit(1);
            w.Bits(newValue, layout.bits[i]);
        }
    }
}

}  // namespace

namespace {

// The delta of a present `to`; the fields that differ in *changed.
void WritePresentEntity(msg_t* msg, const entityState_t* from, const entityState_t* to, bool force,
                        uint64_t* changedOut);

}  // namespace

// A null `to` means the entity is gone: its number and a single one bit are written. If both
// states are null there is nothing to tell and the message stays untouched.
void MSG_WriteDeltaEntity(msg_t* msg, const entityState_t* from, const entityState_t* to, bool force) {
    if (!to) {
        if (!from) {
            return;
        }
        if (TraceEntities()) {
            Net::TraceLog().Notice("W|%3i: #%-3i remove", msg->size, from->number);
        }
        MSG_WriteBits(msg, from->number, GENTITYNUM_BITS);
        MSG_WriteBits(msg, 1, 1);
        return;
    }
    uint64_t changed;
    WritePresentEntity(msg, from, to, force, &changed);
}

// Writes the delta as usual and then copies the resulting bits out of the message, so that the
// same delta can be repeated by MSG_WriteKeptDelta without comparing the states again.
void MSG_WriteDeltaEntityKept(msg_t* msg, const entityState_t* from, const entityState_t* to, bool force,
                              EntityDeltaBits* kept) {
    // Uses still owed to the previous delta must be booked first, because its mask is overwritten
    // below.
    MSG_CountKeptDelta(*kept);
    // Marks the record as empty until the copy has succeeded; each early return leaves it so, and
    // MSG_WriteKeptDelta then refuses it.
    kept->bits = -1;
    bool wasFull = msg->overflowed;
    int64_t start = msg->bitPos;
    // Unsigned, so that the difference taken below stays defined even if the counter wraps.
    uint32_t requested = static_cast<uint32_t>(msg->bitsRequested);
    uint64_t changed;
    WritePresentEntity(msg, from, to, force, &changed);
    int64_t bits = msg->bitPos - start;
    // A delta that was cut off by a full message, or is longer than the buffer, must not be
    // repeated. Zero bits are fine: an unchanged entity written without force is kept as an empty
    // delta.
    if (wasFull || msg->overflowed || msg->rawMode || start < 0 || bits < 0 ||
        bits > 64 * EntityDeltaBits::kWords) {
        return;
    }
    // The bits as they now stand in the message, from the cursor before.
    std::fill(std::begin(kept->words), std::end(kept->words), 0);
    // Bit p of the message is bit p % 8 of byte p / 8, so with a start of 13 the first bit comes
    // from bit 5 of byte 1. It lands in bit 0 of the first word, whatever the alignment was in the
    // message.
    for (int64_t i = 0; i < bits; i++) {
        int64_t p = start + i;
        uint64_t bit = (msg->data[p >> 3] >> (p & 7)) & 1;
        kept->words[i >> 6] |= bit << (i & 63);
    }
    kept->bits = static_cast<int32_t>(bits);
    kept->requested = static_cast<int32_t>(static_cast<uint32_t>(msg->bitsRequested) - requested);
    kept->changed = changed;
}

// On false nothing was appended, and the caller has to write the delta in the ordinary way.
bool MSG_WriteKeptDelta(msg_t* msg, EntityDeltaBits& kept) {
    if (kept.bits < 0) {
        return false;
    }
    Net::BitWriter w;
    // The bits may start anywhere within a byte: 20 bits from bit 7 reach into 4 bytes, and 20 / 8
    // + 2 allows for them.
    if (!w.Begin(msg, kept.bits / 8 + 2)) {
        return false;
    }
    w.Append(kept.words, kept.bits, kept.requested);
    w.End();
    // Just a tally, to keep repeats cheap; the per-field counts are brought up to date by
    // MSG_CountKeptDelta. Until then MSG_PrintFieldInfo does not see these uses.
    kept.uncounted++;
    return true;
}

void MSG_CountKeptDelta(EntityDeltaBits& kept) {
    if (kept.uncounted) {
        std::vector<netField_t>& fields = EntityFields();
        // rest &= rest - 1 clears the lowest set bit, so the loop runs once per changed field: a
        // mask of 10100 binary visits field 2 and then field 4.
        for (uint64_t rest = kept.changed; rest; rest &= rest - 1) {
            fields[__builtin_ctzll(rest)].used += kept.uncounted;
        }
        kept.uncounted = 0;
    }
}

namespace {

// Compares the states, books the use counts and picks a writer. *changedOut is set even when
// nothing is written, since MSG_WriteDeltaEntityKept stores it.
void WritePresentEntity(msg_t* msg, const entityState_t* from, const entityState_t* to, bool force,
                        uint64_t* changedOut) {
    if (to->number < 0 || to->number >= MAX_GENTITIES) {
        Sys::Error("MSG_WriteDeltaEntity: Bad entity number: %i", to->number);
    }
    if (!from) {
        from = &NullEntity();
    }
    const EntityLayout& layout = Layout();
    // Bit i: field i of the table differs.
    uint64_t changed = 0;
    // Starts at word 1 because the number is sent on its own and is no field. Words are compared
    // as raw bits, so floats with equal values but different bits count as changed.
    for (int word = 1; word < kEntityWords; word++) {
        // 64 bits wide because it is shifted by up to 60 places; a plain int could not be.
        uint64_t differs = Word(from, 4 * word) != Word(to, 4 * word);
        changed |= differs << layout.rankOfWord[word];
    }
    *changedOut = changed;
    // One above the highest changed field: a mask of 1001 binary has 60 leading zeros, which gives
    // 4. Zero is handled apart because __builtin_clzll is undefined for it.
    int count = changed ? 64 - __builtin_clzll(changed) : 0;
    if (changed) {
        std::vector<netField_t>& fields = EntityFields();
        for (uint64_t rest = changed; rest; rest &= rest - 1) {
            fields[__builtin_ctzll(rest)].used++;
        }
    }
    if (count == 0) {
        // Without force an unchanged entity leaves no trace in the message, and the list reader
        // carries the old state over by itself. With force, the number and two zero bits say
        // "present, unchanged".
        if (force) {
            MSG_WriteBits(msg, to->number, GENTITYNUM_BITS);
            MSG_WriteBits(msg, 0, 1);
            MSG_WriteBits(msg, 0, 1);
        }
        return;
    }
    Net::BitWriter fast;
    // The fast writer is used when the message has room for the largest possible entity, so this
    // is settled once and not per field.
    if (fast.Begin(msg, kMaxEntityBytes)) {
        WriteEntityFields(fast, layout, to, changed, count);
        fast.End();
    } else {
        Net::MessageWriter slow(msg);
        WriteEntityFields(slow, layout, to, changed, count);
    }
}

}  // namespace

// Checks the number itself although Net::ReadDeltaEntity does so too: that one returns false for
// either error, and with the number ruled out here a false can only mean the field count.
void MSG_ReadDeltaEntity(msg_t* msg, const entityState_t* from, entityState_t* to, int number) {
    if (number < 0 || number >= MAX_GENTITIES) {
        Sys::Drop("Bad delta entity number: %i", number);
    }
    if (!Net::ReadDeltaEntity(msg, from, to, number)) {
        Sys::Drop("invalid entityState field count");
    }
}

namespace {

// The body of an entity after its number; false for a corrupt field count.
// The trace line is started here and finished by the caller.
template <class Reader>
bool ReadEntityFields(msg_t* msg, const entityState_t* from, entityState_t* to, int number, bool trace,
                      std::string& line, bool& done) {
    Reader in(msg);
    if (in.Bit() == 1) {
        in.End();
        *to = entityState_t{};
        // The slow loop of Net::ReadEntityList recognises a removal by comparing this number with
        // ENTITYNUM_NONE, so the two must agree.
        to->number = MAX_GENTITIES - 1;
        if (trace) {
            Net::TraceLog().Notice("%3i: #%-3i remove", msg->readPos, number);
        }
        done = true;
        return true;
    }
    if (in.Bit() == 0) {
        in.End();
        *to = *from;
        to->number = number;
        done = true;
        return true;
    }
    int count = static_cast<int32_t>(in.Bits(8));
    // Must come before the loop, as the count bounds the index into the layout arrays. *to is
    // still untouched when this fails.
    if (in.PastEnd() || count < 0 || count > NUM_ENTITY_FIELDS) {
        in.End();
        return false;
    }
    const EntityLayout& layout = Layout();
    const std::vector<netField_t>& fields = EntityFields();
    if (trace) {
        line = fmt::sprintf("%3i: #%-3i ", in.ReadPos(), number);
    }
    // The fields are read over a copy of from: to may be from itself.
    if (to != from) {
        *to = *from;
    }
    to->number = number;
    for (int i = 0; i < count; i++) {
        // Unchanged fields are one zero bit each; a run of them goes at once.
        i += in.Zeros(count - i);
        // Reached when the rest of the counted fields are all unchanged. The writer ends on a
        // changed field, but a damaged stream need not.
        if (i >= count) {
            break;
        }
        in.Bit();
        uint32_t value;
        if (layout.bits[i] == NETF_FLOAT) {
            if (in.Bit() == 0) {
                value = FloatBits(0.0f);
                if (trace) {
                    line += fmt::sprintf("%s:%i ", fields[i].name, 0);
                }
            } else if (in.Bit() == 0) {
                // Undoes the bias of the writer: 4101 read here gives 5.
                int32_t small = static_cast<int32_t>(in.Bits(FLOAT_INT_BITS)) - FLOAT_INT_BIAS;
                value = FloatBits(static_cast<float>(small));
                if (trace) {
                    line += fmt::sprintf("%s:%i ", fields[i].name, small);
                }
            } else {
                value = in.Bits(32);
                if (trace) {
                    line += fmt::sprintf("%s:%f ", fields[i].name, AsFloat(value));
                }
            }
        } else {
            value = in.Bit() == 0 ? 0u : in.Bits(layout.bits[i]);
            if (trace) {
                line += fmt::sprintf("%s:%i ", fields[i].name, static_cast<int32_t>(value));
            }
        }
        SetWord(to, layout.offset[i], value);
    }
    in.End();
    return true;
}

}  // namespace

// Reports errors by its result instead of dropping. A removal or an unchanged entity is a success
// too; `done` then skips the trace line, which is finished here for entities with fields.
bool Net::ReadDeltaEntity(msg_t* msg, const entityState_t* from, entityState_t* to, int number) {
    if (number < 0 || number >= MAX_GENTITIES) {
        return false;
    }
    if (!from) {
        from = &NullEntity();
    }
    bool trace = TraceEntities();
    int64_t startBit = 8 * static_cast<int64_t>(msg->readPos) + msg->bitPos;

    std::string line;
    bool done = false;
    bool ok;
    if (Net::InnerBitReader::Fits(msg, kMaxEntityBytes)) {
        ok = ReadEntityFields<Net::InnerBitReader>(msg, from, to, number, trace, line, done);
    } else {
        ok = ReadEntityFields<Net::BitReader>(msg, from, to, number, trace, line, done);
    }
    if (!ok || done) {
        return ok;
    }
    if (trace) {
        int64_t endBit = 8 * static_cast<int64_t>(msg->readPos) + msg->bitPos;
        line += fmt::sprintf(" (%i bits)", static_cast<int>(endBit - startBit));
        Net::TraceLog().Notice(line);
    }
    return true;
}

namespace {

// The most one entry of a list takes: the number (five plain bits and a
// code), the two flags, the field count's code, and per field its flag, two
// float flags and four codes.
constexpr int64_t kMaxEntryBits = 5 + 11 + 2 + 11 + NUM_ENTITY_FIELDS * (3 + 4 * Huffman::MAX_CODE_BITS);
// Rounded up to whole bytes: with 61 fields it is 29 + 61 * 47 = 2896 bits, or 362 bytes.
constexpr int64_t kMaxEntryBytes = (kMaxEntryBits + 7) / 8;

// The entity number (13 bits: five plain, one code) from a refilled reader.
[[gnu::always_inline]] inline int ReadNumber(Net::RunBitReader& in) {
    static_assert(GENTITYNUM_BITS == 13, "five plain bits and one code");
    uint32_t low = static_cast<uint32_t>(in.Peek()) & 31;
    in.Consume(5);
    // Number 100 is 3 * 32 + 4: the plain bits hold 4 and the code stands for 3. A symbol of 256
    // would give 8192, more than 13 bits can hold, which is why the caller checks the range.
    return static_cast<int>(low | in.Symbol() << 5);
}

// The changed fields of an entity after its field count, read over `to`.
[[gnu::always_inline]] inline void ReadFields(Net::RunBitReader& in, const EntityLayout& layout, int count,
                                              entityState_t* to) {
    int i = 0;
    while (true) {
        in.Refill();
        // The unchanged fields before the next changed one are a run of
        // zero bits; its one bit is the changed field's flag.
        int run = __builtin_ctzll(in.Peek() | (uint64_t{1} << 56));
        int left = count - i;
        // Nothing but unchanged fields is left. A count of 0 also ends here, with no bits
        // consumed.
        if (run >= left) {
            in.Consume(static_cast<unsigned>(left));
            return;
        }
        // All 56 bits were zero, so the next changed field lies further on; its flag has not been
        // consumed yet.
        if (run == 56) {
            in.Consume(56);
            i += 56;
            continue;
        }
        i += run;
        in.Consume(static_cast<unsigned>(run + 1));
        // The refill above mostly holds the field's value too.
        if (run + 1 + layout.maxBits[i] > 56) {
            in.Refill();
        }
        uint64_t flags = in.Peek();
        uint32_t value;
        int bits = layout.bits[i];
        if (!(flags & 1)) {
            in.Consume(1);
            value = 0;
        } else if (bits != NETF_FLOAT) {
            // Only one flag belongs to an integer field; the bit after it is already part of the
            // value.
            in.Consume(1);
            value = in.Bits(bits);
        } else if (!(flags & 2)) {
            in.Consume(2);
            int32_t small = static_cast<int32_t>(in.Bits(FLOAT_INT_BITS)) - FLOAT_INT_BIAS;
            value = FloatBits(static_cast<float>(small));
        } else {
            in.Consume(2);
            value = in.Bits(32);
        }
        SetWord(to, layout.offset[i], value);
        if (++i >= count) {
            return;
        }
    }
}

}  // namespace

// Merges the old list with the entries of the message into out. Old numbers must ascend, and
// neither old nor baselines may point into out, which can reallocate. With old 3, 5, 9 and an
// entry for 7, out gets 3 and 5 as they are, 7 read over its baseline, and 9 at the end. For any
// result but Done, out may hold part of the list.
Net::EntityListEnd Net::ReadEntityList(msg_t* msg, const entityState_t* old, size_t oldCount,
                                       const entityState_t* baselines, std::vector<entityState_t>& out,
                                       int* badNumber) {
    const entityState_t* oldEnd = old ? old + oldCount : old;
    // An exhausted or null list reports MAX_GENTITIES, which is above each valid number, so the
    // loops and comparisons below need no separate end test.
    auto oldNumber = [&] { return old != oldEnd ? old->number : MAX_GENTITIES; };
    // Old entities before `number` are kept as they are, in one go.
    auto keepOldBefore = [&](int number) {
        if (oldNumber() < number) {
            const entityState_t* run = old;
            while (oldNumber() < number) {
                old++;
            }
            out.insert(out.end(), run, old);
        }
    };

    // While an entry cannot reach the capacity, the entries are read through
    // one cursor held in registers; the trace wants the readers that write it.
    int64_t limit = static_cast<int64_t>(msg->maxsize) - kMaxEntryBytes - Net::RunBitReader::kSlack;
    if (!msg->rawMode && msg->bitPos >= 0 && (msg->bitPos >> 3) <= limit && !TraceEntities()) {
        const EntityLayout& layout = Layout();
        const int64_t size = msg->size;
        Net::RunBitReader in(msg->data, msg->bitPos);
        // Must run before each way out of the fast loop, since the cursor lives in `in` and the
        // slow loop or the caller goes on from the message's own fields.
        auto store = [&] {
            int64_t pos = in.Pos();
            msg->bitPos = static_cast<int32_t>(pos);
            msg->readPos = static_cast<int32_t>((pos >> 3) + 1);
        };
        do {
            // One refill covers the whole head of an entry: 16 bits of number, 2 flags and 11 bits
            // of count make 29, below the 56 that are there.
            in.Refill();
            int number = ReadNumber(in);
            // The same as asking whether the readPos that store() would set exceeds size.
            if ((in.Pos() >> 3) >= size) {
                store();
                return EntityListEnd::PastEnd;
            }
            if (number == ENTITYNUM_NONE) {
                store();
                out.insert(out.end(), old, oldEnd);
                return EntityListEnd::Done;
            }
            if (number >= MAX_GENTITIES) {
                store();
                *badNumber = number;
                return EntityListEnd::BadNumber;
            }
            keepOldBefore(number);
            // Works only after the smaller old numbers are passed. Taking the old entity also
            // steps over it, so a removal below drops it simply by adding nothing to out.
            const entityState_t* base = oldNumber() == number ? old++ : &baselines[number];
            uint64_t flags = in.Peek();
            if (flags & 1) {
                in.Consume(1);  // removed
                continue;
            }
            out.push_back(*base);
            entityState_t& to = out.back();
            to.number = number;
            if (!(flags & 2)) {
                in.Consume(2);  // unchanged
                continue;
            }
            in.Consume(2);
            uint32_t count = in.Symbol();
            if ((in.Pos() >> 3) >= size || count > NUM_ENTITY_FIELDS) {
                store();
                return EntityListEnd::BadCount;
            }
            ReadFields(in, layout, static_cast<int>(count), &to);
        } while ((in.Ptr() - msg->data) <= limit);
        store();
    }

    // Reads whatever the fast loop did not: the whole list, or the entries near the end of the
    // buffer. `old` and `out` carry on from where it stopped.
    while (true) {
        int number = MSG_ReadBits(msg, GENTITYNUM_BITS);
        if (MSG_ReadPastEnd(msg)) {
            return EntityListEnd::PastEnd;
        }
        if (number == ENTITYNUM_NONE) {
            break;
        }
        // A damaged stream can decode to a number beyond the entity table.
        if (number < 0 || number >= MAX_GENTITIES) {
            *badNumber = number;
            return EntityListEnd::BadNumber;
        }
        keepOldBefore(number);
        const entityState_t* base = oldNumber() == number ? old++ : &baselines[number];
        // The base is copied into the list first and then serves as both source and target, so the
        // fields are read in place.
        entityState_t& state = out.emplace_back(*base);
        if (!Net::ReadDeltaEntity(msg, &state, &state, number)) {
            return EntityListEnd::BadCount;
        }
        // The entry was a removal, so the copy added above is taken back.
        if (state.number == ENTITYNUM_NONE) {
            out.pop_back();
        }
    }
    out.insert(out.end(), old, oldEnd);
    return EntityListEnd::Done;
}
