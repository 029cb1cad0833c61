#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>

#include "core/core.h"
#include "net/NetInternal.h"
#include "net/DeltaCommon.h"
#include "net/Msg.h"

namespace DeltaCoding {

int ShowNet() {
    // The variable belongs to the application; its view lives until the
    // registry is torn down at the very end of the process.
    static Cvar::LegacyView* view = Cvar_GetOrCreate("cl_shownet", "0", 0);
    return view ? view->integer : 0;
}

#define ENTITY_FIELD(name, member, bits)                                     \
    netField_t {                                                             \
        name, static_cast<int32_t>(offsetof(entityState_t, member)), bits, 0 \
    }

namespace {

// The order is the wire order: the per-field bits follow it, and the field
// count stops at the last changed field.
std::vector<netField_t> MSG_BuildEntityStateFieldTable() {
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

bool TraceEntities() {
    int shownet = ShowNet();
    return shownet == -1 || shownet > 1;
}

const entityState_t& NullEntity() {
    static const entityState_t zero{};
    return zero;
}

}  // namespace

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
    if (to->number < 0 || to->number >= MAX_GENTITIES) {
        Sys::Error("MSG_WriteDeltaEntity: Bad entity number: %i", to->number);
    }
    if (!from) {
        from = &NullEntity();
    }
    std::vector<netField_t>& fields = EntityFields();
    int count = 0;
    for (int i = 0; i < NUM_ENTITY_FIELDS; i++) {
        if (Word(from, fields[i].offset) != Word(to, fields[i].offset)) {
            fields[i].used++;
            count = i + 1;
        }
    }
    if (count == 0) {
        if (force) {
            MSG_WriteBits(msg, to->number, GENTITYNUM_BITS);
            MSG_WriteBits(msg, 0, 1);
            MSG_WriteBits(msg, 0, 1);
        }
        return;
    }
    MSG_WriteBits(msg, to->number, GENTITYNUM_BITS);
    MSG_WriteBits(msg, 0, 1);
    MSG_WriteBits(msg, 1, 1);
    MSG_WriteBits(msg, count, 8);
    for (int i = 0; i < count; i++) {
        const netField_t& field = fields[i];
        uint32_t oldValue = Word(from, field.offset);
        uint32_t newValue = Word(to, field.offset);
        if (oldValue == newValue) {
            MSG_WriteBits(msg, 0, 1);
            continue;
        }
        MSG_WriteBits(msg, 1, 1);
        if (field.bits == NETF_FLOAT) {
            float f = AsFloat(newValue);
            int32_t small;
            // NaN takes the zero path too, as it always has on the wire.
            if (f == 0.0f || std::isnan(f)) {
                MSG_WriteBits(msg, 0, 1);
            } else if (IsSmallIntegralFloat(f, &small)) {
                MSG_WriteBits(msg, 1, 1);
                MSG_WriteBits(msg, 0, 1);
                MSG_WriteBits(msg, small + FLOAT_INT_BIAS, FLOAT_INT_BITS);
            } else {
                MSG_WriteBits(msg, 1, 1);
                MSG_WriteBits(msg, 1, 1);
                MSG_WriteBits(msg, static_cast<int32_t>(newValue), 32);
            }
        } else if (newValue == 0) {
            MSG_WriteBits(msg, 0, 1);
        } else {
            MSG_WriteBits(msg, 1, 1);
            MSG_WriteBits(msg, static_cast<int32_t>(newValue), field.bits);
        }
    }
}

void MSG_ReadDeltaEntity(msg_t* msg, const entityState_t* from, entityState_t* to, int number) {
    if (number < 0 || number >= MAX_GENTITIES) {
        Sys::Drop("Bad delta entity number: %i", number);
    }
    if (!Net::ReadDeltaEntity(msg, from, to, number)) {
        Sys::Drop("invalid entityState field count");
    }
}

bool Net::ReadDeltaEntity(msg_t* msg, const entityState_t* from, entityState_t* to, int number) {
    if (number < 0 || number >= MAX_GENTITIES) {
        return false;
    }
    if (!from) {
        from = &NullEntity();
    }
    bool trace = TraceEntities();
    int64_t startBit = 8 * static_cast<int64_t>(msg->readPos) + msg->bitPos;

    if (MSG_ReadBits(msg, 1) == 1) {
        *to = entityState_t{};
        to->number = MAX_GENTITIES - 1;
        if (trace) {
            Net::TraceLog().Notice("%3i: #%-3i remove", msg->readPos, number);
        }
        return true;
    }
    if (MSG_ReadBits(msg, 1) == 0) {
        *to = *from;
        to->number = number;
        return true;
    }
    int count = MSG_ReadBits(msg, 8);
    if (MSG_ReadPastEnd(msg) || count < 0 || count > NUM_ENTITY_FIELDS) {
        return false;
    }
    const std::vector<netField_t>& fields = EntityFields();
    std::string line;
    if (trace) {
        line = fmt::sprintf("%3i: #%-3i ", msg->readPos, number);
    }
    // Copy first so that from and to may be the same record.
    entityState_t result = *from;
    result.number = number;
    for (int i = 0; i < count; i++) {
        const netField_t& field = fields[i];
        if (!MSG_ReadBits(msg, 1)) {
            continue;
        }
        uint32_t value;
        if (field.bits == NETF_FLOAT) {
            if (MSG_ReadBits(msg, 1) == 0) {
                value = FloatBits(0.0f);
                if (trace) {
                    line += fmt::sprintf("%s:%i ", field.name, 0);
                }
            } else if (MSG_ReadBits(msg, 1) == 0) {
                int32_t small = MSG_ReadBits(msg, FLOAT_INT_BITS) - FLOAT_INT_BIAS;
                value = FloatBits(static_cast<float>(small));
                if (trace) {
                    line += fmt::sprintf("%s:%i ", field.name, small);
                }
            } else {
                value = static_cast<uint32_t>(MSG_ReadBits(msg, 32));
                if (trace) {
                    line += fmt::sprintf("%s:%f ", field.name, AsFloat(value));
                }
            }
        } else {
            value = MSG_ReadBits(msg, 1) == 0 ? 0u : static_cast<uint32_t>(MSG_ReadBits(msg, field.bits));
            if (trace) {
                line += fmt::sprintf("%s:%i ", field.name, static_cast<int32_t>(value));
            }
        }
        SetWord(&result, field.offset, value);
    }
    *to = result;
    if (trace) {
        int64_t endBit = 8 * static_cast<int64_t>(msg->readPos) + msg->bitPos;
        line += fmt::sprintf(" (%i bits)", static_cast<int>(endBit - startBit));
        Net::TraceLog().Notice(line);
    }
    return true;
}
