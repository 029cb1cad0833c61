/*
 * Sends a player state as its differences from an earlier one, driven by a table of fields that is
 * set at run time. The table must be set before any state is written or read, and both ends need
 * the same one, since only field positions and values travel. The writer sends a field count and
 * then, per field, a changed bit and the value; the reader copies the old state and overwrites the
 * changed fields. States are handled as raw memory, so the table's offsets are checked when it is
 * set.
 */
#include <cstring>
#include <string>
#include <utility>

#include "core/core.h"
#include "net/BitStream.h"
#include "net/NetInternal.h"
#include "net/DeltaCommon.h"
#include "net/Msg.h"

namespace {

constexpr int kMinStateSize = 116;
constexpr int kMaxStateSize = 600;
constexpr int kArrayValues = 16;
constexpr int kArrayBytes = kArrayValues * 4;
// The field count is sent in 8 bits.
constexpr size_t kMaxFields = 255;

struct PlayerStateTable {
    std::vector<netField_t> fields;
    // Zero means that no table has been set; writing and reading both refuse to run then.
    int stateSize = 0;
};

PlayerStateTable& Table() {
    static PlayerStateTable table;
    return table;
}

// The baseline when the caller passes none. It has the largest size a table may declare, so any
// valid offset lies inside it.
const uint8_t* ZeroState() {
    static const uint8_t zero[kMaxStateSize] = {};
    return zero;
}

bool TracePlayerState() {
    int shownet = DeltaCoding::ShowNet();
    return shownet == -2 || shownet > 1;
}

// The offsets are later used on raw memory without further checks, so each field must lie wholly
// within the state and on a 4-byte boundary.
bool ValidTable(const std::vector<netField_t>& fields, int stateSize) {
    if (stateSize % 4 != 0 || stateSize < kMinStateSize || stateSize > kMaxStateSize) {
        return false;
    }
    if (fields.size() > kMaxFields) {
        return false;
    }
    for (const netField_t& f : fields) {
        if (f.offset < 0 || f.offset % 4 != 0) {
            return false;
        }
        if (f.bits == NETF_ARRAY16) {
            // An array covers 64 bytes, so in a state of 600 bytes it may start at 536 at the
            // latest.
            if (f.offset > stateSize - kArrayBytes) {
                return false;
            }
        } else if (f.bits < -31 || f.bits > 32 || f.offset >= stateSize) {
            return false;
        }
    }
    return true;
}

}  // namespace

namespace DeltaCoding {

// Gives write access to the live table. Changes made through it skip ValidTable, so offsets and
// widths must stay within its rules.
std::vector<netField_t>& PlayerStateFields() {
    return Table().fields;
}

}  // namespace DeltaCoding

using namespace DeltaCoding;

void MSG_SetPlayerStateNetcodeTable(std::vector<netField_t> table, int stateSize) {
    // Checked before either member is touched, so the fields and the size change together.
    if (!ValidTable(table, stateSize)) {
        Sys::Drop("bad playerstate netcode table");
    }
    Table().fields = std::move(table);
    Table().stateSize = stateSize;
}

const std::vector<netField_t>& MSG_PlayerStateFields() {
    return Table().fields;
}

int MSG_PlayerStateSize() {
    return Table().stateSize;
}

namespace {

// The most a field can take on the wire: its flags and a 32-bit value of
// four 11-bit codes, or for an array the mask and sixteen 16-bit values.
int64_t MaxFieldBytes(const netField_t& f) {
    // For an array this is (1 + 22 + 352) / 8 + 1 = 47 bytes. Another field takes at most 2 + 44 =
    // 46 bits, which fit in 6 bytes.
    return f.bits == NETF_ARRAY16 ? (1 + 22 + kArrayValues * 22) / 8 + 1 : 6;
}

// A template so that the fast and the general writer share one layout. Net::ReadDeltaPlayerState
// mirrors it, so a change here needs the same change there.
template <class Writer>
void WritePlayerStateFields(Writer& w, const std::vector<netField_t>& fields, const void* from, const void* to,
                            int count) {
    w.Bits(static_cast<uint32_t>(count), 8);
    for (int i = 0; i < count; i++) {
        const netField_t& f = fields[i];
        if (f.bits == NETF_ARRAY16) {
            int mask = 0;
            for (int k = 0; k < kArrayValues; k++) {
                // Bit k of the mask stands for element k: changes in elements 0 and 3 give 1 + 8 =
                // 9, followed by those two values.
                if (Word(from, f.offset + 4 * k) != Word(to, f.offset + 4 * k)) {
                    mask |= 1 << k;
                }
            }
            if (mask == 0) {
                w.Bit(0);
                continue;
            }
            w.Bit(1);
            w.Bits(static_cast<uint32_t>(mask), 16);
            for (int k = 0; k < kArrayValues; k++) {
                if (mask & (1 << k)) {
                    // Elements are compared as 32-bit words but sent as 16 bits, so their values
                    // have to fit in 16.
                    w.Bits(Word(to, f.offset + 4 * k), 16);
                }
            }
            continue;
        }
        uint32_t oldValue = Word(from, f.offset);
        uint32_t newValue = Word(to, f.offset);
        if (oldValue == newValue) {
            w.Bit(0);
            continue;
        }
        w.Bit(1);
        if (f.bits == NETF_FLOAT) {
            int32_t small;
            // A second flag bit tells the two float forms apart: 0 for a small whole number sent
            // with a bias, 1 for the full 32-bit pattern.
            if (IsSmallIntegralFloat(AsFloat(newValue), &small)) {
                w.Bit(0);
                w.Bits(static_cast<uint32_t>(small + FLOAT_INT_BIAS), FLOAT_INT_BITS);
            } else {
                w.Bit(1);
                w.Bits(newValue, 32);
            }
        } else {
            w.Bits(newValue, f.bits);
        }
    }
}

}  // namespace

void MSG_WriteDeltaPlayerState(msg_t* msg, const void* from, const void* to) {
    PlayerStateTable& table = Table();
    if (table.stateSize == 0) {
        Sys::Drop("no netcode table");
    }
    if (!from) {
        from = ZeroState();
    }
    bool trace = TracePlayerState();
    int64_t startBit = msg->bitPos;
    // The trace is one line: its head now, the bit count at the end.
    std::string line;
    if (trace) {
        line = fmt::sprintf("W|%3i: playerstate ", msg->size);
    }
    std::vector<netField_t>& fields = table.fields;
    // Ends up one past the last changed field. With changes in fields 2 and 7 it is 8, and nothing
    // is sent for the fields after that.
    int count = 0;
    // An upper bound for the whole write, starting with the byte for the count. It adds up all
    // fields, changed or not.
    int64_t bytes = 1;
    for (size_t i = 0; i < fields.size(); i++) {
        const netField_t& f = fields[i];
        bool changed = f.bits == NETF_ARRAY16
                           ? std::memcmp(static_cast<const uint8_t*>(from) + f.offset,
                                         static_cast<const uint8_t*>(to) + f.offset, kArrayBytes) != 0
                           : Word(from, f.offset) != Word(to, f.offset);
        bytes += MaxFieldBytes(f);
        if (changed) {
            fields[i].used++;
            count = static_cast<int>(i) + 1;
        }
    }
    Net::BitWriter fast;
    // The fast writer is used only if it accepts the worst-case size; otherwise the general one
    // writes the same fields.
    if (fast.Begin(msg, bytes)) {
        WritePlayerStateFields(fast, fields, from, to, count);
        fast.End();
    } else {
        Net::MessageWriter slow(msg);
        WritePlayerStateFields(slow, fields, from, to, count);
    }
    if (trace) {
        line += fmt::sprintf(" (%i bits)", static_cast<int>(msg->bitPos - startBit));
        Net::TraceLog().Notice(line);
    }
}

// The dropping form of Net::ReadDeltaPlayerState, which reports the same failures by returning
// false.
void MSG_ReadDeltaPlayerState(msg_t* msg, const void* from, void* to) {
    if (Table().stateSize == 0) {
        Sys::Drop("no netcode table");
    }
    if (!Net::ReadDeltaPlayerState(msg, from, to)) {
        Sys::Drop("invalid playerState field count");
    }
}

bool Net::ReadDeltaPlayerState(msg_t* msg, const void* from, void* to) {
    PlayerStateTable& table = Table();
    if (table.stateSize == 0) {
        return false;
    }
    if (!from) {
        from = ZeroState();
    }
    // Fields that aren't sent keep their old value through this copy. A state may also be updated
    // in place, with from and to the same.
    if (from != to) {
        std::memmove(to, from, static_cast<size_t>(table.stateSize));
    }
    bool trace = TracePlayerState();
    int64_t startBit = 8 * static_cast<int64_t>(msg->readPos) + msg->bitPos;
    std::string line;
    if (trace) {
        line = fmt::sprintf("%3i: playerstate ", msg->readPos);
    }
    const std::vector<netField_t>& fields = table.fields;
    Net::BitReader in(msg);
    int count = static_cast<int32_t>(in.Bits(8));
    if (in.PastEnd() || count < 0 || static_cast<size_t>(count) > fields.size()) {
        in.End();
        return false;
    }
    // With a count of 8 and changes in fields 2 and 7, the first run skips 2 zeros to field 2, and
    // the next skips 4 to field 7. The loop's own step moves past the field just read.
    for (int i = 0; i < count; i++) {
        // Unchanged fields are one zero bit each; a run of them goes at once.
        i += in.Zeros(count - i);
        if (i >= count) {
            break;
        }
        // Takes the set bit at which the run of zeros stopped.
        in.Bit();
        const netField_t& f = fields[i];
        if (f.bits == NETF_ARRAY16) {
            // Past the end both read as -1: all positions, all ones.
            int mask = in.Int16() & 0xFFFF;
            if (trace && ShowNet() == 4) {
                line += fmt::sprintf("%s ", f.name);
            }
            for (int k = 0; k < kArrayValues; k++) {
                if (mask & (1 << k)) {
                    SetWord(to, f.offset + 4 * k, static_cast<uint32_t>(in.Int16()));
                }
            }
            continue;
        }
        uint32_t value;
        if (f.bits == NETF_FLOAT) {
            if (in.Bit() == 0) {
                int32_t small = static_cast<int32_t>(in.Bits(FLOAT_INT_BITS)) - FLOAT_INT_BIAS;
                value = FloatBits(static_cast<float>(small));
                if (trace) {
                    line += fmt::sprintf("%s:%i ", f.name, small);
                }
            } else {
                value = in.Bits(32);
                if (trace) {
                    line += fmt::sprintf("%s:%f ", f.name, AsFloat(value));
                }
            }
        } else {
            value = in.Bits(f.bits);
            if (trace) {
                line += fmt::sprintf("%s:%i ", f.name, static_cast<int32_t>(value));
            }
        }
        SetWord(to, f.offset, value);
    }
    // The reader is ended before the trace takes the end position from msg.
    in.End();
    if (trace) {
        int64_t endBit = 8 * static_cast<int64_t>(msg->readPos) + msg->bitPos;
        line += fmt::sprintf(" (%i bits)", static_cast<int>(endBit - startBit));
        Net::TraceLog().Notice(line);
    }
    return true;
}
