/*
 * Chooses what each client sees, codes it as a delta and paces the sending, and also takes in the
 * clients' moves. SV_BuildAndSendSnapshot has BuildSnapshot copy the visible entities into a ring
 * shared by all clients, WriteSnapshot code them against a frame the client acknowledged, and
 * SV_TransmitClientMessage send or queue the result. SV_ReadUserMoves closes the loop: it sets the
 * delta base for the next snapshot and brings a primed client into the world. A frame is found by
 * the channel's outgoing sequence, so building, writing and the transmit bookkeeping must happen
 * before that number moves on.
 */
#include "server/ServerLocal.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// Frees the entry at the head and transmits it; stops when a message goes
// out in fragments again.
void SendQueue(ServerClient& cl) {
    std::deque<QueuedMessage>& queue = svs.sendQueues[SV_ClientNum(cl)];
    while (!cl.channel.hasUnsent && !queue.empty()) {
        QueuedMessage message = std::move(queue.front());
        queue.pop_front();
        Netchan_Transmit(&cl.channel, static_cast<int>(message.data.size()), message.data.data());
    }
}

// Each cluster is one bit of the row: cluster 19 is bit 3 of byte 2, as 19 >> 3 is 2 and 19 & 7 is
// 3.
bool InPVS(const uint8_t* pvs, int cluster) {
    // Clusters outside the map's rows count as not visible.
    if (!pvs || cluster < 0 || cluster >= std::max(cm.numClusters, 0) ||
        (cluster >> 3) >= std::max(cm.clusterBytes, 0))
        return false;
    return (pvs[cluster >> 3] & (1 << (cluster & 7))) != 0;
}

// What lets the clients that receive the same change share its coding:
// every state copied into the pool gets a tag, the same as the previous copy
// of that entity's while the state is the same, and per entity number the
// bits of the last delta written are kept with the tags of its two states.
// The clients of a frame mostly acknowledge the same frame, so one of them
// codes each change and the others copy its bits; the tags also hold the
// entity numbers, so the walk over two frames reads no state it need not.
struct SharedDeltas {
    std::vector<entityState_t> lastState;  // per entity number, with its tag
    // A tag of 0 means that no state was recorded for the number yet.
    std::vector<uint64_t> lastTag;
    uint64_t lastId = 0;
    struct Kept {
        uint64_t fromTag = 0, toTag = 0;
        EntityDeltaBits bits;
    };
    std::vector<Kept> kept;  // per entity number

    // Whether two states are the same: word by word without a branch, as
    // they mostly are.
    static bool Same(const void* a, const void* b) {
        // The loop reads whole 8-byte words, so a size that is no multiple of 8 would make the
        // last read run past the end. Padding bytes, if there are any, are compared as well.
        static_assert(sizeof(entityState_t) % 8 == 0);
        const auto* pa = static_cast<const uint8_t*>(a);
        const auto* pb = static_cast<const uint8_t*>(b);
        uint64_t differ = 0;
        for (size_t i = 0; i < sizeof(entityState_t); i += 8) {
            uint64_t x, y;
            std::memcpy(&x, pa + i, 8);
            std::memcpy(&y, pb + i, 8);
            differ |= x ^ y;
        }
        return differ == 0;
    }

    // The tag of the state of entity `number` (248 bytes at `state`).
    uint64_t TagOf(int number, const void* state) {
        // The three arrays grow together, so a number that has a tag also has an entry in `kept`.
        // Doubling, capped at MAX_GENTITIES, keeps the resizes few.
        if (lastTag.size() <= size_t(number)) {
            size_t size = std::max<size_t>(size_t(number) + 1, std::min<size_t>(MAX_GENTITIES, 2 * lastTag.size()));
            lastTag.resize(size, 0);
            lastState.resize(size);
            kept.resize(size);
        }
        if (lastTag[number] && Same(&lastState[number], state))
            return lastTag[number];
        std::memcpy(&lastState[number], state, sizeof(entityState_t));
        // The id is raised before use, so even entity 0 gets a nonzero tag. If GENTITYNUM_BITS
        // were 10, id 3 for entity 5 would give 3 * 1024 + 5 = 3077, and the low 10 bits give back
        // 5.
        return lastTag[number] = ++lastId << GENTITYNUM_BITS | uint64_t(number);
    }
};
static_assert(MAX_GENTITIES == 1 << GENTITYNUM_BITS, "a tag's low bits hold any entity number");

SharedDeltas& Shared() {
    static SharedDeltas shared;
    return shared;
}

// The pool's tags, cleared when they do not match the pool.
std::vector<uint64_t>& PoolTags() {
    // After a resize the old tags would describe other entries. Zeroed ones make the readers fall
    // back on the states themselves until the slots are filled again.
    if (svs.snapshotEntityTags.size() != svs.snapshotEntities.size())
        svs.snapshotEntityTags.assign(svs.snapshotEntities.size(), 0);
    return svs.snapshotEntityTags;
}

// The delta of one entity between two pool entries and their tags, coded
// once for all clients that send the same pair.
void WriteSharedDelta(msg_t* msg, const entityState_t* from, uint64_t fromTag, const entityState_t* to,
                      uint64_t toTag) {
    // Without both tags nothing proves which states these are, so the delta is coded directly and
    // not kept.
    if (!fromTag || !toTag) {
        MSG_WriteDeltaEntity(msg, from, to, false);
        return;
    }
    // The same state: an unforced delta writes nothing.
    if (fromTag == toTag)
        return;
    // There is one kept coding per entity number. Clients with different base frames therefore
    // replace each other's entry, which costs a new coding but never gives wrong bits, since both
    // tags must match.
    SharedDeltas::Kept& kept = Shared().kept[toTag & (MAX_GENTITIES - 1)];
    if (kept.fromTag == fromTag && kept.toTag == toTag && MSG_WriteKeptDelta(msg, kept.bits))
        return;
    MSG_WriteDeltaEntityKept(msg, from, to, false, &kept.bits);
    kept.fromTag = fromTag;
    kept.toTag = toTag;
}

struct EntityList {
    int numbers[MAX_SNAPSHOT_ENTITIES];
    int count = 0;
};

// The entity is marked even when the list is full: it is then left out of this snapshot and not
// looked at again by later passes.
void AddEntity(SvEntity& svEnt, int number, EntityList& list) {
    svEnt.snapshotCounter = sv.snapshotCounter;
    if (list.count < MAX_SNAPSHOT_ENTITIES)
        list.numbers[list.count++] = number;
}

// Adds what can be seen from one origin and calls itself for further origins. All passes of a
// snapshot share the list, the area bits and the snapshotCounter marks, so the result is the union
// of the views without duplicates. `clientNum` is the number in the player state, which need not
// be the receiving client's own.
void AddVisibleEntities(const float origin[3], ClientSnapshotFrame& frame, EntityList& list, int clientNum,
                        bool first) {
    if (sv.state == SERVER_DEAD)
        return;
    int leaf = CM_PointLeafnum(origin);
    int clientArea = CM_LeafArea(leaf);
    int clientCluster = CM_LeafCluster(leaf);
    int bytes = (cm.numAreas + 7) / 8;
    if (cm_noAreas.Get() || clientArea == -1) {
        std::memset(frame.areaBits, 255, bytes);
    } else {
        // Areas with the same floodNum are connected. The bits are or-ed in, so a pass from a
        // second origin adds its areas to those of the first.
        for (int i = 0; i < cm.numAreas; i++)
            if (cm.areas[i].floodNum == cm.areas[clientArea].floodNum)
                frame.areaBits[i >> 3] |= uint8_t(1 << (i & 7));
    }
    frame.areaBytes = bytes;
    const uint8_t* pvs = CM_ClusterPVS(clientCluster);
    uint8_t* own = SV_GentityNum(clientNum);
    // Only the outermost pass follows the viewer's own second origin; without `first` this call
    // would repeat itself without end.
    if (first && (EntInt(own, SharedEntity::SERVER_FLAGS) & 0x8000)) {
        float o2[3] = {EntFloat(own, 104), EntFloat(own, 108), EntFloat(own, 112)};
        AddVisibleEntities(o2, frame, list, clientNum, false);
    }
    for (int e = 0; e < sv.numEntities; e++) {
        uint8_t* ent = SV_GentityNum(e);
        if (!ent[SharedEntity::LINKED])
            continue;
        // Field 0 must equal the index, because the merge in WriteSnapshot relies on the numbers
        // of the copied states being in list order.
        if (EntInt(ent, 0) != e) {
            Log::Debug("FIXING ENT->S.NUMBER!!!");
            EntSetInt(ent, 0, e);
        }
        int flags = EntInt(ent, SharedEntity::SERVER_FLAGS);
        int single = EntInt(ent, SharedEntity::SINGLE_CLIENT);
        if (flags & 0x1)
            continue;
        // 0x800 limits the entity to the client in SINGLE_CLIENT and 0x2000 hides it from that
        // client. With both set nobody gets it.
        if (flags & 0x800) {
            if (single != clientNum || (flags & 0x2000))
                continue;
        } else if ((flags & 0x2000) && single == clientNum) {
            continue;
        }
        if (flags & 0x2) {
            // The two masks hold 32 clients each: client 37 is tested with bit 5 of the high one.
            uint32_t mask = static_cast<uint32_t>(
                EntInt(ent, clientNum < 32 ? SharedEntity::CLIENT_MASK_LOW : SharedEntity::CLIENT_MASK_HIGH));
            if (!(mask & (1u << (clientNum & 31))))
                continue;
        }
        SvEntity& svEnt = sv.entities[e];
        // Already taken by another pass or as the target of another entity, or it is the viewer
        // itself, which BuildSnapshot marks beforehand.
        if (svEnt.snapshotCounter == sv.snapshotCounter)
            continue;
        auto distance = [](const uint8_t* a, const uint8_t* b) {
            float d[3];
            for (int j = 0; j < 3; j++)
                d[j] = EntFloat(a, 92 + j * 4) - EntFloat(b, 92 + j * 4);
            return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
        };
        // These cases skip the area and cluster tests, but not the client filters above. They also
        // leave before the handling of 0x4, 0x400 and 0x40 below.
        if (sv_novis.Get() || (flags & 0x20) ||
            ((flags & 0x40000) && distance(ent, own) <= EntFloat(ent, SharedEntity::VISIBLE_DISTANCE))) {
            AddEntity(svEnt, e, list);
            continue;
        }
        // Here the single origin cluster decides, with no area test and none of the cluster list.
        if (flags & 0x4000) {
            if (InPVS(pvs, EntInt(ent, SharedEntity::ORIGIN_CLUSTER)))
                AddEntity(svEnt, e, list);
            continue;
        }
        // An entity may touch two areas, and one of them being connected to the viewer's is
        // enough.
        if (!CM_AreasConnected(clientArea, EntInt(ent, SharedEntity::AREA)) &&
            !CM_AreasConnected(clientArea, EntInt(ent, SharedEntity::AREA2)))
            continue;
        int clusterCount = EntInt(ent, SharedEntity::CLUSTER_COUNT);
        if (clusterCount == 0)
            continue;
        // A negative count means visible without a test, and zero was turned away above. At most
        // 16 listed clusters are tested.
        bool visible = clusterCount < 0;
        int tested = std::min(clusterCount, 16);
        int i = 0;
        for (; !visible && i < tested; i++)
            visible = InPVS(pvs, EntInt(ent, SharedEntity::CLUSTERS + i * 4));
        if (!visible) {
            // With up to 16 clusters, a nonzero LAST_CLUSTER extends the list as a range: if the
            // last listed one is 40 and LAST_CLUSTER is 45, clusters 40 to 45 are tried. With more
            // than 16, the entity counts as visible even though none of the tested ones was.
            if (clusterCount <= 16) {
                int last = EntInt(ent, SharedEntity::LAST_CLUSTER);
                if (!last)
                    continue;
                int from = EntInt(ent, SharedEntity::CLUSTERS + (tested - 1) * 4);
                for (int c = from; !visible && c <= last; c++)
                    visible = InPVS(pvs, c);
                if (!visible)
                    continue;
            } else {
                visible = true;
            }
        }
        // This entity only stands in for another: when it is visible, the one named at offset 140
        // is added instead, and it is not sent itself.
        if (flags & 0x4) {
            int other = EntInt(ent, 140);
            uint8_t* target = SV_GentityNum(other);
            if (target[SharedEntity::LINKED] && sv.entities[other].snapshotCounter != sv.snapshotCounter)
                AddEntity(sv.entities[other], other, list);
            continue;
        }
        if (flags & 0x400) {
            for (int k = 0; k < sv.numEntities; k++) {
                uint8_t* ment = SV_GentityNum(k);
                if (k == e || !ment[SharedEntity::LINKED] || (EntInt(ment, SharedEntity::SERVER_FLAGS) & 0x1) ||
                    sv.entities[k].snapshotCounter == sv.snapshotCounter || EntInt(ment, 140) != e)
                    continue;
                if (EntInt(ment, 0) != k) {
                    Log::Debug("FIXING vis dummy multiple ment->S.NUMBER!!!");
                    EntSetInt(ment, 0, k);
                }
                AddEntity(sv.entities[k], k, list);
            }
            continue;
        }
        AddEntity(svEnt, e, list);
        // A visible entity of this kind opens a second view from the origin at offset 104. It was
        // marked just above, so two of them that see each other cannot recurse forever.
        if (flags & 0x40) {
            float range = static_cast<float>(EntInt(ent, 240));
            float d2 = 0;
            for (int j = 0; j < 3; j++) {
                float d = EntFloat(ent, 92 + j * 4) - origin[j];
                d2 += d * d;
            }
            // Squares are compared to spare the root. A range of 0 means no limit.
            if (range != 0 && d2 > range * range)
                continue;
            float o2[3] = {EntFloat(ent, 104), EntFloat(ent, 108), EntFloat(ent, 112)};
            AddVisibleEntities(o2, frame, list, clientNum, false);
        }
    }
}

void BuildSnapshot(ServerClient& cl) {
    // A new counter value unmarks all entities at once, with no loop to reset them.
    sv.snapshotCounter++;
    ClientSnapshotFrame& frame = cl.snapshots[cl.channel.outgoingSeq & PACKET_MASK];
    std::memset(frame.areaBits, 0, sizeof(frame.areaBits));
    frame.numEntities = 0;
    // The frame stays behind with zero entities, so a later WriteSnapshot still finds a valid,
    // empty list.
    if (!cl.entity || cl.state == CS_ZOMBIE)
        return;
    const uint8_t* ps = SV_GameClientNum(SV_ClientNum(cl));
    std::memset(frame.playerState, 0, sizeof(frame.playerState));
    std::memcpy(frame.playerState, ps, std::min(sv.gameClientSize, MAX_PS_BYTES));
    int psClient = EntInt(frame.playerState, 84);
    if (psClient < 0 || psClient >= MAX_GENTITIES)
        Sys::Drop("SV_SvEntityForGentity: bad gEnt");
    // Marked before the gathering, so the entity whose player state is sent is not sent a second
    // time as an entity.
    sv.entities[psClient].snapshotCounter = sv.snapshotCounter;
    float origin[3];
    if (EntInt(cl.entity, SharedEntity::SERVER_FLAGS) & 0x10000) {
        for (int j = 0; j < 3; j++)
            origin[j] = EntFloat(cl.entity, 104 + j * 4);
    } else {
        for (int j = 0; j < 3; j++)
            origin[j] = EntFloat(frame.playerState, j * 4);
    }
    origin[2] += static_cast<float>(EntInt(frame.playerState, 80));
    // Static, so it outlives the call and the count must be reset for each client.
    static EntityList list;
    list.count = 0;
    AddVisibleEntities(origin, frame, list, psClient, true);
    // The gathering mostly adds the numbers in order already.
    if (!std::is_sorted(list.numbers, list.numbers + list.count))
        std::sort(list.numbers, list.numbers + list.count);
    // The merge in WriteSnapshot needs strictly rising numbers. The marks should already rule out
    // duplicates, so one here means broken state.
    for (int i = 1; i < list.count; i++)
        if (list.numbers[i] == list.numbers[i - 1])
            Sys::Drop("SV_QsortEntityNumbers: duplicated entity");
    // Up to here a set bit meant a connected area; the client gets the opposite. With areas 0 and
    // 2 connected, 0x05 becomes 0xFA.
    for (uint8_t& b : frame.areaBits)
        b = uint8_t(~b);
    // This is a running count, not a slot: in a ring of 1000 entries, count 1003 lies in slot 3.
    // The full count lets WriteSnapshot tell whether the entries were overwritten since.
    frame.firstEntity = svs.nextSnapshotEntities;
    std::vector<uint64_t>& tags = PoolTags();
    SharedDeltas& shared = Shared();
    for (int i = 0; i < list.count; i++) {
        int slot = svs.nextSnapshotEntities % svs.numSnapshotEntities;
        const uint8_t* ent = SV_GentityNum(list.numbers[i]);
        // Compared before the copy: the pool's entry is cold, and reading
        // back what was just stored there would wait for its line.
        tags[slot] = shared.TagOf(list.numbers[i], ent);
        std::memcpy(&svs.snapshotEntities[slot], ent, sizeof(entityState_t));
        // The count only rises, so the server stops before it could overflow an int.
        if (++svs.nextSnapshotEntities >= 0x7ffffffe)
            Sys::Error("svs.nextSnapshotEntities wrapped");
        frame.numEntities++;
    }
}

// Writes the frame that BuildSnapshot stored under the current sequence. The delta base is
// dropped, and the whole state sent, when the client is not active, has acknowledged nothing
// usable, or its old frame is too old.
void WriteSnapshot(ServerClient& cl, msg_t* msg) {
    ClientSnapshotFrame& frame = cl.snapshots[cl.channel.outgoingSeq & PACKET_MASK];
    const ClientSnapshotFrame* old = nullptr;
    int deltaNum = 0;
    if (cl.deltaBase > 0 && cl.state == CS_ACTIVE) {
        deltaNum = cl.channel.outgoingSeq - cl.deltaBase;
        if (deltaNum > PACKET_BACKUP - 4) {
            Log::Debug("%s^*: Delta request from out of date packet.", cl.name);
            deltaNum = 0;
        } else {
            old = &cl.snapshots[cl.deltaBase & PACKET_MASK];
            // New snapshots overwrite the ring's oldest entries. With 1000 slots and a count of
            // 1500, a frame that starts at 500 or before is refused and one at 501 is still
            // accepted.
            if (old->firstEntity <= svs.nextSnapshotEntities - svs.numSnapshotEntities) {
                Log::Debug("%s^*: Delta request from out of date entities.", cl.name);
                old = nullptr;
                deltaNum = 0;
            }
        }
    }
    MSG_WriteUInt8(msg, svc_snapshot);
    MSG_WriteInt32(msg, sv.time);
    // 0 tells the client that there is no base; otherwise it is the distance back to the base
    // frame.
    MSG_WriteUInt8(msg, deltaNum);
    int flags = svs.snapshotFlagBit | (cl.rateLimited ? 1 : 0) | (cl.state != CS_ACTIVE ? 2 : 0);
    MSG_WriteUInt8(msg, flags);
    MSG_WriteUInt8(msg, frame.areaBytes);
    MSG_WriteBytes(msg, frame.areaBits, frame.areaBytes);
    MSG_WriteDeltaPlayerState(msg, old ? old->playerState : nullptr, frame.playerState);
    MSG_WriteInt16(msg, frame.numEntities);
    int oldIndex = 0, newIndex = 0;
    int oldCount = old ? old->numEntities : 0;
    // Both frames are runs of the ring. The tags give the entity numbers;
    // a state is read only when its delta is coded here, or without a tag.
    const entityState_t* ring = svs.snapshotEntities.data();
    const uint64_t* tags = PoolTags().data();
    const int ringSize = svs.numSnapshotEntities;
    // The remainder is taken once, and the loop then steps and wraps by comparison. An empty ring
    // would otherwise mean a division by zero.
    int newSlot = ringSize > 0 ? frame.firstEntity % ringSize : 0;
    int oldSlot = old && ringSize > 0 ? old->firstEntity % ringSize : 0;
    auto numberAt = [&](int slot) {
        uint64_t tag = tags[slot];
        return tag ? int(tag & (MAX_GENTITIES - 1)) : ring[slot].number;
    };
    // Merges two rising lists. Old 1, 2, 5 against new 2, 5, 7 writes a removal of 1, deltas for 2
    // and 5, and 7 as new. A list that has run out yields MAX_GENTITIES, above any real number, so
    // the other one is drained.
    while (oldIndex < oldCount || newIndex < frame.numEntities) {
        int newNum = newIndex < frame.numEntities ? numberAt(newSlot) : MAX_GENTITIES;
        int oldNum = oldIndex < oldCount ? numberAt(oldSlot) : MAX_GENTITIES;
        if (newNum == oldNum) {
            WriteSharedDelta(msg, &ring[oldSlot], tags[oldSlot], &ring[newSlot], tags[newSlot]);
            oldIndex++;
            newIndex++;
            oldSlot = oldSlot + 1 == ringSize ? 0 : oldSlot + 1;
            newSlot = newSlot + 1 == ringSize ? 0 : newSlot + 1;
        } else if (newNum < oldNum) {
            // The client has no earlier state of this entity in the base frame, so the baseline
            // from the gamestate serves. Forced, because even an entity equal to its baseline must
            // be announced.
            MSG_WriteDeltaEntity(msg, &sv.entities[newNum].baseline, &ring[newSlot], true);
            newIndex++;
            newSlot = newSlot + 1 == ringSize ? 0 : newSlot + 1;
        } else {
            MSG_WriteDeltaEntity(msg, &ring[oldSlot], nullptr, true);
            oldIndex++;
            oldSlot = oldSlot + 1 == ringSize ? 0 : oldSlot + 1;
        }
    }
    // This number ends the entity list, so no real entity can use it.
    MSG_WriteBits(msg, MAX_GENTITIES - 1, GENTITYNUM_BITS);
    for (int i = 0; i < Cvar_GetInteger("sv_padPackets"); i++)
        MSG_WriteUInt8(msg, svc_nop);
}

}  // namespace

void SV_CountSharedDeltas() {
    for (SharedDeltas::Kept& kept : Shared().kept)
        MSG_CountKeptDelta(kept.bits);
}

void SV_SendQueuedMessages(ServerClient& cl) {
    SendQueue(cl);
}

// Gives the milliseconds to wait after a message. The size is capped at 1500 and 48 bytes are
// added for each message: 1452 bytes at a rate of 25000 give (1452000 + 48000) / 25000 = 60. A
// limit of 0 means none, and a rate of 0 or less becomes 1 to avoid dividing by zero.
int SV_RateDelay(const ServerClient& cl, int size) {
    size = std::min(size, 1500);
    int maxRate = Cvar_GetInteger("sv_maxRate");
    if (maxRate && maxRate < 1000) {
        Cvar_Set("sv_MaxRate", "1000");
        maxRate = 1000;
    }
    int limit = cl.dlName[0] ? Cvar_GetInteger("sv_dl_maxRate") : maxRate;
    int rate = cl.rate;
    if (limit && rate > limit)
        rate = limit;
    if (rate <= 0)
        rate = 1;
    return (size * 1000 + 48000) / rate;
}

// Sends a finished message or queues it, then sets when the client is next due. The frame's size
// and time are stored first, while outgoingSeq still names this message.
void SV_TransmitClientMessage(ServerClient& cl, msg_t* msg) {
    ClientSnapshotFrame& frame = cl.snapshots[cl.channel.outgoingSeq & PACKET_MASK];
    frame.messageSize = msg->size;
    frame.messageSent = svs.time;
    frame.messageAcked = -1;
    MSG_WriteUInt8(msg, svc_EOF);
    // An earlier message is still going out in fragments, so this one must wait its turn. Its
    // bytes are copied because the callers reuse their static buffers, and the channel is moved on
    // by one fragment.
    if (cl.channel.hasUnsent) {
        QueuedMessage queued;
        queued.data.assign(msg->data, msg->data + msg->size);
        svs.sendQueues[SV_ClientNum(cl)].push_back(std::move(queued));
        Netchan_TransmitNextFragment(&cl.channel);
    } else {
        Netchan_Transmit(&cl.channel, msg->size, msg->data);
    }
    const netAddress_t& to = cl.channel.remoteAddress;
    if (to.type == ADDR_LOOPBACK || (Cvar_GetInteger("sv_lanForceRate") && NET_IsLANAddress(to))) {
        // A time already past makes the client due again at once, with no rate limit.
        cl.nextSendTime = svs.time - 1;
        return;
    }
    int delay = SV_RateDelay(cl, msg->size);
    if (cl.dlName[0]) {
        cl.nextSendTime = svs.time + delay;
        // During a download only the rate sets the pace; the snapshot interval is ignored.
        cl.rateLimited = true;
    } else if (delay < cl.snapshotInterval) {
        // The rate allows more than the client asked for, so the interval decides: with an
        // interval of 50, a delay of 30 waits 50. A delay of 50 or 60 takes the branch below and
        // marks the client as limited.
        cl.nextSendTime = svs.time + cl.snapshotInterval;
        cl.rateLimited = false;
    } else {
        cl.nextSendTime = svs.time + delay;
        cl.rateLimited = true;
        if (cl.state != CS_ACTIVE)
            cl.nextSendTime = std::max(cl.nextSendTime, svs.time + 1000);
    }
}

// Sends what a client needs before its first snapshot: pending commands, the nonempty
// configstrings and the entity baselines. WriteSnapshot later codes new entities against those
// same baselines, so both sides must hold equal ones.
void SV_SendClientGameState(ServerClient& cl) {
    Log::Debug("SV_SendClientGameState() for %s", cl.name);
    Log::Debug("Going from CS_CONNECTED to CS_PRIMED for %s", cl.name);
    cl.state = CS_PRIMED;
    cl.gamestateSeq = cl.channel.outgoingSeq;
    static uint8_t buffer[MAX_MSGLEN];
    msg_t msg;
    InitNetMessage(&msg, buffer, sizeof(buffer));
    MSG_WriteInt32(&msg, cl.lastCommandSeq);
    SV_WriteReliableCommands(cl, &msg);
    MSG_WriteUInt8(&msg, svc_gamestate);
    MSG_WriteInt32(&msg, cl.reliableSeq);
    for (int i = 0; i < MAX_CONFIGSTRINGS; i++) {
        if (sv.configstrings[i].empty())
            continue;
        MSG_WriteUInt8(&msg, svc_configstring);
        MSG_WriteInt16(&msg, i);
        MSG_WriteBigString(&msg, sv.configstrings[i].c_str());
    }
    entityState_t nullState{};
    for (int i = 0; i < MAX_GENTITIES; i++) {
        // Number 0 stands for an unset baseline, so entity 0 is skipped as well.
        if (!sv.entities[i].baseline.number)
            continue;
        MSG_WriteUInt8(&msg, svc_baseline);
        MSG_WriteDeltaEntity(&msg, &nullState, &sv.entities[i].baseline, true);
    }
    MSG_WriteUInt8(&msg, svc_EOF);
    MSG_WriteInt32(&msg, SV_ClientNum(cl));
    // A cut gamestate would leave the client with a broken world: like an
    // oversized snapshot, it is not sent and the client is dropped.
    if (msg.overflowed) {
        Log::Warn("msg overflowed for %s", cl.name);
        SV_DropClientIfLive(cl, "Msg overflowed");
        return;
    }
    Log::Debug("Sending %i bytes in gamestate to client: %i", msg.size, SV_ClientNum(cl));
    SV_TransmitClientMessage(cl, &msg);
}

// Turns a primed client into an active one. The entity is set up before the game is told. A
// deltaBase of -1 makes the next snapshot a full one, and storing `cmd` as the last move keeps
// SV_ReadUserMoves from running it again.
void SV_EnterWorld(ServerClient& cl, const UserCmd& cmd) {
    Log::Debug("Going from CS_PRIMED to CS_ACTIVE for %s", cl.name);
    cl.state = CS_ACTIVE;
    int clientNum = SV_ClientNum(cl);
    uint8_t* ent = SV_GentityNum(clientNum);
    EntSetInt(ent, 0, clientNum);
    cl.entity = ent;
    cl.deltaBase = -1;
    cl.nextSendTime = svs.time;
    cl.lastMove = cmd;
    gvm.SendMsg<VM::GameClientBeginMsg>(clientNum);
}

// Decodes a packet of moves, each as a delta to the one before and the first to an all-zero
// command, then runs the new ones. The acknowledged message becomes the delta base even if the
// count is refused.
void SV_ReadUserMoves(ServerClient& cl, msg_t* msg, bool delta) {
    cl.deltaBase = delta ? cl.messageAck : -1;
    int count = MSG_ReadUInt8(msg);
    if (count < 1) {
        Log::Notice("cmdCount < 1");
        return;
    }
    if (count > MAX_PACKET_USERCMDS) {
        Log::Notice("cmdCount > MAX_PACKET_USERCMDS");
        return;
    }
    UserCmd cmds[MAX_PACKET_USERCMDS];
    UserCmd prev{};
    for (int i = 0; i < count; i++) {
        UserCmd c = prev;
        // A client's time may stand anywhere: the step wraps around as on
        // the wire instead of overflowing.
        if (MSG_ReadBits(msg, 1))
            c.serverTime = static_cast<int32_t>(static_cast<uint32_t>(prev.serverTime) +
                                                static_cast<uint32_t>(MSG_ReadBits(msg, 8)));
        else
            c.serverTime = MSG_ReadBits(msg, 32);
        if (MSG_ReadBits(msg, 1)) {
            for (int j = 0; j < 3; j++)
                c.angles[j] = MSG_ReadIfChanged(msg, prev.angles[j], 16);
            auto move = [&](int8_t old) {
                int8_t v = static_cast<int8_t>(MSG_ReadIfChanged(msg, static_cast<uint8_t>(old), 8));
                // -128 has no positive counterpart in 8 bits, so it is brought to -127 to keep the
                // range symmetric.
                return v == -128 ? int8_t(-127) : v;
            };
            c.forwardmove = move(prev.forwardmove);
            c.rightmove = move(prev.rightmove);
            c.upmove = move(prev.upmove);
            c.bytes[2] = uint8_t(MSG_ReadIfChanged(msg, prev.bytes[2], 8));
            c.bytes[3] = uint8_t(MSG_ReadIfChanged(msg, prev.bytes[3], 8));
            c.bytes[0] = uint8_t(MSG_ReadIfChanged(msg, prev.bytes[0], 8));
            c.bytes[1] = uint8_t(MSG_ReadIfChanged(msg, prev.bytes[1], 8));
            c.byte19 = uint8_t(MSG_ReadIfChanged(msg, prev.byte19, 3));
        }
        cmds[i] = c;
        prev = c;
    }
    // Only packets that decoded to here count as an acknowledgement; SV_TransmitClientMessage had
    // set this to -1.
    cl.snapshots[cl.messageAck & PACKET_MASK].messageAcked = svs.time;
    if (cl.state == CS_PRIMED)
        SV_EnterWorld(cl, cmds[0]);
    if (cl.state != CS_ACTIVE) {
        // A client that is not in the game gets no deltas.
        cl.deltaBase = -1;
        return;
    }
    for (int i = 0; i < count; i++) {
        // Skips commands that already ran or lie beyond the packet's last one. With the last move
        // at 100, times 90, 100, 110 and 120 run only 110 and 120.
        if (cmds[i].serverTime > cmds[count - 1].serverTime || cmds[i].serverTime <= cl.lastMove.serverTime)
            continue;
        cl.lastMove = cmds[i];
        // Tested each time, since an earlier think may have changed the client's state.
        if (cl.state == CS_ACTIVE)
            gvm.SendMsg<VM::GameClientThinkMsg>(SV_ClientNum(cl));
    }
}

// Sends one message to a client. Those neither active nor zombie still get their reliable commands
// and download blocks, just no snapshot. For an active bot the frame is built but nothing is
// written.
void SV_BuildAndSendSnapshot(ServerClient& cl) {
    if (cl.state == CS_ACTIVE || cl.state == CS_ZOMBIE)
        BuildSnapshot(cl);
    if (SV_IsActiveBot(cl))
        return;
    static uint8_t buffer[MAX_MSGLEN];
    msg_t msg;
    InitNetMessage(&msg, buffer, sizeof(buffer));
    MSG_WriteInt32(&msg, cl.lastCommandSeq);
    SV_WriteReliableCommands(cl, &msg);
    if (cl.state == CS_ACTIVE || cl.state == CS_ZOMBIE)
        WriteSnapshot(cl, &msg);
    SV_WriteDownloadBlocks(cl, &msg);
    // A cut message could not be read properly, so the client is dropped and nothing is
    // transmitted or counted.
    if (msg.overflowed) {
        Log::Warn("msg overflowed for %s", cl.name);
        SV_DropClientIfLive(cl, "Msg overflowed");
        return;
    }
    SV_TransmitClientMessage(cl, &msg);
    sv.sentBytesThisFrame += msg.size;
    sv.rawBytesThisFrame += msg.bitsRequested / 8;
}
