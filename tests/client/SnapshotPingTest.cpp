// The ping a snapshot carries: the age of the newest client packet whose
// commands the server had run by the snapshot's player state.

#include "client/ClientLocal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Encodes a full snapshot by hand, runs it through CL_ParseServerMessage and reads the ping from
// the current snapshot. The player state is cut down to its command time, the one field these
// cases vary. That field table is global, so SetUp saves the old one before replacing it and
// TearDown puts it back.
class SnapshotPing : public testing::Test {
protected:
    void SetUp() override {
        savedFields_ = MSG_PlayerStateFields();
        savedSize_ = MSG_PlayerStateSize();
        MSG_SetPlayerStateNetcodeTable({netField_t{"commandTime", PS_COMMAND_TIME_OFFSET, 32, 0}}, CL_MAX_PS_BYTES);
        CL_ClearClientState();
        CL_Connection() = ClientConnection();
    }
    void TearDown() override {
        CL_ClearClientState();
        CL_Connection() = ClientConnection();
        // A size of 0 means no table was installed before, so there is nothing to restore.
        if (savedSize_ > 0)
            MSG_SetPlayerStateNetcodeTable(savedFields_, savedSize_);
    }

    // Parses a full snapshot numbered `messageNum` whose player state's
    // command time is `commandTime`; the ping it got.
    static int Parse(int messageNum, int32_t commandTime) {
        std::vector<uint8_t> buffer(MAX_MSGLEN);
        msg_t msg;
        InitNetMessage(&msg, buffer.data(), MAX_MSGLEN);
        MSG_WriteInt32(&msg, 0);
        MSG_WriteUInt8(&msg, svc_snapshot);
        MSG_WriteInt32(&msg, messageNum * 50);
        MSG_WriteUInt8(&msg, 0);
        MSG_WriteUInt8(&msg, 0);
        MSG_WriteUInt8(&msg, 0);
        std::array<uint8_t, CL_MAX_PS_BYTES> from{}, to{};
        std::memcpy(to.data() + PS_COMMAND_TIME_OFFSET, &commandTime, sizeof(commandTime));
        MSG_WriteDeltaPlayerState(&msg, from.data(), to.data());
        MSG_WriteInt16(&msg, 0);
        MSG_WriteBits(&msg, ENTITYNUM_NONE, GENTITYNUM_BITS);
        MSG_WriteUInt8(&msg, svc_EOF);
        // The message does not carry its own number, so the connection must hold it before the
        // parse.
        CL_Connection().lastMessageNum = messageNum;
        msg_t in;
        InitNetMessage(&in, buffer.data(), MAX_MSGLEN);
        in.size = msg.size;
        MSG_BeginReading(&in);
        CL_ParseServerMessage(&in);
        // A rejected snapshot would leave the previous one current, and its old ping would be
        // returned.
        EXPECT_TRUE(CL_Active().snap.valid);
        return CL_Active().snap.ping;
    }

    std::vector<netField_t> savedFields_;
    int savedSize_ = 0;
};

TEST_F(SnapshotPing, TheNewestPacketTheServerHadRunGivesIt) {
    CL_Connection().netchan = std::make_unique<netchan_t>();
    CL_Connection().netchan->outgoingSeq = 40;
    // Packet n was sent at 1000 + 10 n carrying commands up to 500 + 10 n.
    for (int n = 0; n < 40; n++) {
        // Forty packets go into a ring of 32, so 32 to 39 overwrite 0 to 7 and packet 8 is the
        // oldest left.
        outPacket_t& sent = CL_Active().outPackets[n & PACKET_MASK];
        sent.realtime = 1000 + 10 * n;
        sent.serverTime = 500 + 10 * n;
    }
    CL_Static().realtime = 1500;
    struct Case {
        const char* what;
        int32_t commandTime;
        int ping;
    };
    // Command time 855 lies between packet 35 with 850 and packet 36 with 860. Packet 35 counts,
    // sent at 1350, so the ping is 1500 - 1350 = 150. Time 570 belongs to the overwritten packet 7
    // and gives 999.
    const Case cases[] = {
        {"the newest packet", 500 + 10 * 39, 1500 - 1390},
        {"between two packets", 500 + 10 * 35 + 5, 1500 - 1350},
        {"the oldest packet kept", 500 + 10 * 8, 1500 - 1080},
        {"older than every packet kept", 500 + 10 * 7, 999},
    };
    int message = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Parse(message++, c.commandTime), c.ping);
    }
}

TEST_F(SnapshotPing, WithoutAChannelItIsTheUnknownPing) {
    // The cleared packets have server time 0, which 100000 would cover, so 999 must come from the
    // absent channel.
    EXPECT_EQ(Parse(3, 100000), 999);
}

}  // namespace
