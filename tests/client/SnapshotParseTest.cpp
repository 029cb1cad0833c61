// The snapshot parser on messages written here with the network layer's
// encoder: how a delta merges with its base's entity list and with the
// baselines, and which ring slots and current snapshot a parse leaves.

#include "client/ClientLocal.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace {

entityState_t Entity(int number, int frame = 0, int modelindex = 0) {
    entityState_t e{};
    e.number = number;
    e.frame = frame;
    e.modelindex = modelindex;
    return e;
}

class SnapshotParse : public testing::Test {
protected:
    void SetUp() override {
        savedFields_ = MSG_PlayerStateFields();
        savedSize_ = MSG_PlayerStateSize();
        MSG_SetPlayerStateNetcodeTable({netField_t{"commandTime", PS_COMMAND_TIME_OFFSET, 32, 0}}, CL_MAX_PS_BYTES);
        CL_ClearClientState();
    }
    void TearDown() override {
        CL_ClearClientState();
        if (savedSize_ > 0)
            MSG_SetPlayerStateNetcodeTable(savedFields_, savedSize_);
    }

    // A valid snapshot of `messageNum` with `entities` in its ring slot.
    static void StoreSnapshot(int messageNum, std::vector<entityState_t> entities) {
        clSnapshot_t& slot = CL_Active().snapshots[messageNum & PACKET_MASK];
        slot = clSnapshot_t{};
        slot.valid = true;
        slot.messageNum = messageNum;
        slot.serverTime = messageNum * 50;
        slot.entities = std::move(entities);
    }
    static void MakeCurrent(int messageNum) { CL_Active().snap = CL_Active().snapshots[messageNum & PACKET_MASK]; }

    // Parses one message carrying a snapshot numbered `messageNum`, delta
    // `delta` messages back; `entities` writes the entity deltas.
    static void Parse(int messageNum, int delta, const std::function<void(msg_t*)>& entities) {
        std::vector<uint8_t> buffer(MAX_MSGLEN);
        msg_t msg;
        InitNetMessage(&msg, buffer.data(), MAX_MSGLEN);
        MSG_WriteInt32(&msg, 0);
        MSG_WriteUInt8(&msg, svc_snapshot);
        MSG_WriteInt32(&msg, messageNum * 50);
        MSG_WriteUInt8(&msg, delta);
        MSG_WriteUInt8(&msg, 0);
        MSG_WriteUInt8(&msg, 0);
        std::array<uint8_t, CL_MAX_PS_BYTES> ps{};
        MSG_WriteDeltaPlayerState(&msg, ps.data(), ps.data());
        MSG_WriteInt16(&msg, 4);
        entities(&msg);
        MSG_WriteBits(&msg, ENTITYNUM_NONE, GENTITYNUM_BITS);
        MSG_WriteUInt8(&msg, svc_EOF);
        CL_Connection().lastMessageNum = messageNum;
        msg_t in;
        InitNetMessage(&in, buffer.data(), MAX_MSGLEN);
        in.size = msg.size;
        MSG_BeginReading(&in);
        CL_ParseServerMessage(&in);
    }

    static std::vector<int> Numbers(const std::vector<entityState_t>& entities) {
        std::vector<int> numbers;
        for (const entityState_t& e : entities)
            numbers.push_back(e.number);
        return numbers;
    }

    std::vector<netField_t> savedFields_;
    int savedSize_ = 0;
};

// Entities the message does not name are kept from the base, before,
// between and after the ones it does; a changed one keeps what did not
// change; a removed one goes; a new one is coded from its baseline.
TEST_F(SnapshotParse, DeltaMergesWithTheBaseAndTheBaselines) {
    const std::vector<entityState_t> base = {Entity(3, 1, 11), Entity(5, 1, 12), Entity(7, 1, 13),
                                             Entity(9, 1, 14)};
    StoreSnapshot(40, base);
    MakeCurrent(40);
    CL_Active().baselines[8] = Entity(8, 0, 42);
    Parse(41, 1, [&](msg_t* msg) {
        entityState_t changed = base[1];
        changed.frame = 6;
        MSG_WriteDeltaEntity(msg, &base[1], &changed, false);
        MSG_WriteDeltaEntity(msg, &base[2], nullptr, false);
        entityState_t fresh = Entity(8, 2, 42);
        MSG_WriteDeltaEntity(msg, &CL_Active().baselines[8], &fresh, false);
    });

    const ClientActive& cl = CL_Active();
    const clSnapshot_t& parsed = cl.snapshots[41 & PACKET_MASK];
    ASSERT_TRUE(parsed.valid);
    EXPECT_EQ(parsed.messageNum, 41);
    EXPECT_EQ(parsed.deltaNum, 40);
    ASSERT_EQ(Numbers(parsed.entities), (std::vector<int>{3, 5, 8, 9}));
    EXPECT_EQ(parsed.entities[0].modelindex, 11);
    EXPECT_EQ(parsed.entities[1].frame, 6);
    EXPECT_EQ(parsed.entities[1].modelindex, 12);
    EXPECT_EQ(parsed.entities[2].frame, 2);
    EXPECT_EQ(parsed.entities[2].modelindex, 42);
    EXPECT_EQ(parsed.entities[3].modelindex, 14);
    EXPECT_EQ(cl.snap.messageNum, 41);
    EXPECT_EQ(cl.snap.serverTime, 41 * 50);
    EXPECT_TRUE(cl.newSnapshots);
    // The base is untouched.
    EXPECT_EQ(Numbers(cl.snapshots[40 & PACKET_MASK].entities), Numbers(base));

    // The next delta, against the one just parsed, in a slot used before.
    StoreSnapshot(42 - PACKET_BACKUP, {Entity(1)});
    Parse(42, 1, [&](msg_t*) {});
    EXPECT_EQ(Numbers(cl.snapshots[42 & PACKET_MASK].entities), (std::vector<int>{3, 5, 8, 9}));
    EXPECT_EQ(cl.snap.messageNum, 42);
}

// A snapshot that cannot be decoded is read to its end and dropped: the
// ring slot it would have taken and the current snapshot stay as they were.
TEST_F(SnapshotParse, AnInvalidSnapshotLeavesTheRingAndTheCurrentOne) {
    StoreSnapshot(40, {Entity(3), Entity(5)});
    MakeCurrent(40);
    StoreSnapshot(41 - PACKET_BACKUP, {Entity(1), Entity(2), Entity(4)});
    Parse(41, 3, [](msg_t* msg) {
        entityState_t e = Entity(6, 1);
        MSG_WriteDeltaEntity(msg, nullptr, &e, true);
    });
    const ClientActive& cl = CL_Active();
    const clSnapshot_t& slot = cl.snapshots[41 & PACKET_MASK];
    EXPECT_EQ(slot.messageNum, 41 - PACKET_BACKUP);
    EXPECT_EQ(Numbers(slot.entities), (std::vector<int>{1, 2, 4}));
    EXPECT_EQ(cl.snap.messageNum, 40);
    EXPECT_FALSE(cl.newSnapshots);

    // A valid one after it still decodes against the current snapshot.
    Parse(42, 2, [](msg_t*) {});
    EXPECT_EQ(Numbers(cl.snapshots[42 & PACKET_MASK].entities), (std::vector<int>{3, 5}));
}

// A base a whole ring back shares the new snapshot's slot; the delta still
// reads the base's entities.
TEST_F(SnapshotParse, ABaseInTheSameSlotIsReadBeforeItIsReplaced) {
    StoreSnapshot(40, {Entity(3, 1), Entity(5, 1)});
    MakeCurrent(40);
    Parse(40 + PACKET_BACKUP, PACKET_BACKUP, [](msg_t* msg) {
        entityState_t from = Entity(5, 1), to = Entity(5, 9);
        MSG_WriteDeltaEntity(msg, &from, &to, false);
    });
    const clSnapshot_t& parsed = CL_Active().snapshots[40 & PACKET_MASK];
    ASSERT_TRUE(parsed.valid);
    EXPECT_EQ(parsed.messageNum, 40 + PACKET_BACKUP);
    ASSERT_EQ(Numbers(parsed.entities), (std::vector<int>{3, 5}));
    EXPECT_EQ(parsed.entities[0].frame, 1);
    EXPECT_EQ(parsed.entities[1].frame, 9);
}

}  // namespace
