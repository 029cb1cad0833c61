// The client's share of the frame, run frame by frame on the real client
// state: the connection time-out, the pace of command packets, the end of
// demo playback.

#include "system/application/ClientFrame.h"

#include <gtest/gtest.h>

#include "client/client.h"
#include "core/core.h"
#include "system/application/CommonState.h"

namespace {

class ClientFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        CL_Static() = ClientStatic();
        CL_Active() = ClientActive();
        CL_Connection() = ClientConnection();
        Cvar_GetOrCreate("cl_timeout", "200", 0);
        Cvar_Set("cl_timeout", "200");
        Cvar_GetOrCreate("cl_maxpackets", "125", 0);
        Cvar_GetOrCreate("timescale", "1", 0);
        Cvar_Set("timescale", "1");
    }
    void TearDown() override {
        CL_Static() = ClientStatic();
        CL_Connection() = ClientConnection();
    }
};

TEST_F(ClientFrameTest, ServerSilenceDropsOnTheSixthFrameOverTheLimit) {
    struct Case {
        const char* timeout;
        int frames;        // frames of 1000 ms without a packet
        int dropsAtFrame;  // 0: no drop
    };
    const Case cases[] = {
        {"1", 10, 7},
        {"3", 10, 9},
        // Outsized settings mean "never" rather than overflowing.
        {"3000000", 10, 0},
        {"2147483647", 10, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeout);
        CL_Static() = ClientStatic();
        CL_Active() = ClientActive();
        CL_Connection() = ClientConnection();
        CL_Static().state = CA_CONNECTED;
        Cvar_Set("cl_timeout", c.timeout);
        int droppedAt = 0;
        for (int frame = 1; frame <= c.frames && droppedAt == 0; frame++) {
            try {
                CL_RunFrame(1000);
            } catch (const Sys::DropErr& err) {
                EXPECT_EQ(err.message(), "Server connection timed out.");
                EXPECT_EQ(Cvar::GetValue("com_errorMessage"), "Server connection timed out.");
                droppedAt = frame;
            }
        }
        EXPECT_EQ(droppedAt, c.dropsAtFrame);
    }
}

TEST_F(ClientFrameTest, CommandPacketsFollowStateDownloadAndAddress) {
    struct Case {
        ClientConnectionState state;
        bool downloading;
        int frameMsec;
        int frames;
        int packets;
    };
    const Case cases[] = {
        // Before play: one a second, or one per 50 ms while downloading.
        {CA_CONNECTED, false, 100, 20, 2},
        {CA_CONNECTED, true, 10, 10, 2},
        // In play with a loopback server: every frame, except that a
        // download still holds them to one per 50 ms.
        {CA_PRIMED, false, 10, 10, 10},
        {CA_PRIMED, true, 10, 10, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.state << " " << c.downloading);
        CL_Static() = ClientStatic();
        CL_Active() = ClientActive();
        CL_Connection() = ClientConnection();
        CL_Static().state = c.state;
        CL_Connection().serverAddress.type = ADDR_LOOPBACK;
        CL_Connection().netchan = std::make_unique<netchan_t>();
        Netchan_Setup(CL_Connection().netchan.get(), NS_CLIENT, CL_Connection().serverAddress, 0);
        if (c.downloading) {
            CL_Connection().downloadName = "pkg/map_1.kzp";
        }
        int packets = 0;
        for (int frame = 0; frame < c.frames; frame++) {
            // The server keeps answering.
            CL_Connection().lastPacketTime = CL_Static().realtime + c.frameMsec;
            int before = CL_Connection().lastPacketSentTime;
            CL_RunFrame(c.frameMsec);
            packets += CL_Connection().lastPacketSentTime != before;
        }
        EXPECT_EQ(packets, c.packets);
    }
}

TEST_F(ClientFrameTest, DemoPlaybackThatEndsStopsReadingAndRestoresTimescale) {
    ClientStatic& cls = CL_Static();
    ClientActive& cl = CL_Active();
    cls.state = CA_ACTIVE;
    CL_Connection().demoplaying = true;
    cl.snap.valid = true;
    cl.snap.serverTime = 0;
    Cvar_Set("timescale", "0.5");

    // No demo file is open: the first read meets the end, which is the
    // drop whose handling disconnects.
    try {
        CL_RunFrame(10);
        ADD_FAILURE() << "no drop";
    } catch (const Sys::DropErr& err) {
        EXPECT_STREQ(err.what(), "Demo completed");
        EXPECT_FALSE(err.is_error());
    }
    EXPECT_EQ(cls.state, CA_ACTIVE);
    EXPECT_EQ(Cvar::GetValue("timescale"), "1");
}

// Each new snapshot pulls the client's idea of the server clock towards the
// snapshot's time: a far-off clock is reset, a fairly close one halves the
// gap, a close one creeps forward, or back when it ran ahead of the
// snapshots; other timescales leave it alone.
TEST_F(ClientFrameTest, NewSnapshotsSteerTheServerClock) {
    struct Case {
        const char* what;
        int ahead;  // snapshot time past the client's idea of it
        const char* timescale;
        int delta;  // afterwards
    };
    const Case cases[] = {
        {"close behind", 50, "1", 1001},
        {"ahead of the snapshots", 0, "1", 998},
        {"far enough to halve the gap", 300, "1", 1150},
        {"too far off", 800, "1", 1800},
        {"close at another timescale", 50, "0.5", 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        ClientStatic& cls = CL_Static();
        ClientActive& cl = CL_Active();
        cls.state = CA_ACTIVE;
        cls.realtime = 10000;
        CL_Connection().serverAddress.type = ADDR_LOOPBACK;
        CL_Connection().netchan = std::make_unique<netchan_t>();
        Netchan_Setup(CL_Connection().netchan.get(), NS_CLIENT, CL_Connection().serverAddress, 0);
        CL_Connection().lastPacketTime = 10010;
        Cvar_Set("timescale", c.timescale);
        cl.serverTimeDelta = 1000;
        cl.snap.valid = true;
        cl.snap.serverTime = 10010 + 1000 + c.ahead;
        cl.newSnapshots = true;
        CL_RunFrame(10);
        EXPECT_EQ(cl.serverTimeDelta, c.delta);
        EXPECT_FALSE(cl.newSnapshots);
        if (c.ahead == 800) {
            EXPECT_EQ(cl.serverTime, cl.snap.serverTime);
        }
    }
}

}  // namespace
