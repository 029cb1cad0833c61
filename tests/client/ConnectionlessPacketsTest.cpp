// The client's connectionless commands as its packet handler meets them:
// each one checked against the connection state and the sender before it
// moves the handshake on, ends the connection or is ignored.

#include <gtest/gtest.h>

#include "ClientNetSupport.h"
#include "client/ClientState.h"
#include "support/LogCapture.h"

namespace {

using namespace ClientNetTest;

// Feeds hand-made packets to CL_HandlePacket and checks what becomes of the connection state, the
// drop text and the log. Bytes go through Deliver, or through DropOf where a drop has to be told
// from a quiet return. The handshake table names the state before and after, so an ignored packet
// is one that leaves the state unmoved. CL_Static() and CL_Connection() outlive a test, which is
// why the fixture resets what it uses both before and after.
constexpr int SERVER_PORT = 27960;

// The buffer is grown to MAX_MSGLEN to match the capacity the message is set up with, while
// msg.size gets the true length: for "abc" the handler is told of 3 bytes, not of the zero
// padding.
void Deliver(const netAddress_t& from, const std::string& bytes) {
    std::vector<uint8_t> buffer(bytes.begin(), bytes.end());
    buffer.resize(MAX_MSGLEN);
    msg_t msg;
    InitNetMessage(&msg, buffer.data(), MAX_MSGLEN);
    msg.size = static_cast<int32_t>(bytes.size());
    CL_HandlePacket(from, &msg);
}

// An empty result means that no drop was thrown, so callers compare with "" to demand a quiet
// return.
std::string DropOf(const netAddress_t& from, const std::string& bytes) {
    try {
        Deliver(from, bytes);
    } catch (const Sys::DropErr& err) {
        return err.message();
    }
    return "";
}

class ConnectionlessPackets : public testing::Test {
protected:
    void SetUp() override {
        CL_Connection() = ClientConnection();
        CL_Static().realtime = 100000;
        CL_Connection().serverAddress = server_;
        Cvar_GetOrCreate("com_errorMessage", "", 0);
        // Cleared because the disconnect test calls SetUp again for each case: the text left by
        // the case that drops would otherwise still be there for the next one, which expects none.
        Cvar_Set("com_errorMessage", "");
    }
    void TearDown() override {
        CL_Connection() = ClientConnection();
        CL_Static().state = CA_DISCONNECTED;
    }
    static bool Logged(TestSupport::LogCapture& log, const std::string& text) {
        for (const std::string& line : log.Lines())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

    netAddress_t server_ = LoopbackAddress(SERVER_PORT);
    // Same host, next port: 27961 against 27960, so the sender check has to look at the port too.
    netAddress_t stranger_ = LoopbackAddress(SERVER_PORT + 1);
};

TEST_F(ConnectionlessPackets, TheHandshakeRepliesCountOnlyFromTheServerInTheirState) {
    struct Case {
        const char* what;
        ClientConnectionState before;
        bool fromServer;
        const char* text;
        ClientConnectionState after;
        const char* logged;  // null: nothing to see
    };
    const Case cases[] = {
        {"challenge", CA_CONNECTING, true, "challengeResponse 5eed", CA_CHALLENGING, nullptr},
        {"challenge from another port", CA_CONNECTING, false, "challengeResponse 5eed", CA_CONNECTING, nullptr},
        {"challenge without its value", CA_CONNECTING, true, "challengeResponse", CA_CONNECTING, nullptr},
        {"challenge once connected", CA_CONNECTED, true, "challengeResponse 5eed", CA_CONNECTED,
         "Unwanted challenge response received.  Ignored."},
        {"connect reply before the challenge", CA_CONNECTING, true, "connectResponse", CA_CONNECTING,
         "connectResponse packet while not connecting. Ignored."},
        {"connect reply from another port", CA_CHALLENGING, false, "connectResponse", CA_CHALLENGING,
         "connectResponse from a different address. Ignored."},
        {"connect reply", CA_CHALLENGING, true, "connectResponse", CA_CONNECTED, nullptr},
        {"second connect reply", CA_PRIMED, true, "connectResponse", CA_PRIMED, "Dup connect received. Ignored."},
        {"unknown command", CA_CONNECTED, true, "bogus words", CA_CONNECTED, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one test, so the connection is reset by hand. The state is set after
        // that, and the log capture starts last so that it holds only what the packet caused.
        SetUp();
        CL_Static().state = c.before;
        TestSupport::LogCapture log(Log::TTY_CONSOLE);
        EXPECT_EQ(DropOf(c.fromServer ? server_ : stranger_, OutOfBand(c.text)), "");
        EXPECT_EQ(CL_Static().state, c.after);
        if (c.logged) {
            EXPECT_TRUE(Logged(log, c.logged));
        }
        if (c.after == CA_CHALLENGING && c.before == CA_CONNECTING) {
            EXPECT_EQ(CL_Connection().challenge, "5eed");
            // The clock stands at 100000, so this value lies 199999 behind it.
            EXPECT_EQ(CL_Connection().handshakeTime, -99999);
        }
        if (c.before == CA_CHALLENGING && c.after == CA_CONNECTED) {
            // Asserted, not just expected, since the next line reads through netchan.
            ASSERT_TRUE(CL_Connection().netchan);
            EXPECT_TRUE(NET_CompareAddress(CL_Connection().netchan->remoteAddress, server_));
        }
        if (c.before == CA_CHALLENGING && c.after == CA_CHALLENGING) {
            EXPECT_TRUE(Logged(log, "should have been"));
        }
    }
}

// The server's "disconnect" ends the connection only once its sequenced
// packets have stopped for three seconds: before that it may be anyone's.
TEST_F(ConnectionlessPackets, ADisconnectCountsOnlyFromTheServerThatFellSilent) {
    struct Case {
        const char* what;
        bool fromServer;
        int silentFor;
        bool drops;
    };
    const Case cases[] = {
        {"while packets flow", true, 2999, false},
        {"after three seconds of silence", true, 3000, true},
        {"from another port", false, 60000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        CL_Static().state = CA_ACTIVE;
        // With the clock at 100000, a silence of 2999 gives 97001 and is ignored, while 3000 gives
        // 97000 and drops: the limit itself counts as silent.
        CL_Connection().lastPacketTime = CL_Static().realtime - c.silentFor;
        std::string drop = DropOf(c.fromServer ? server_ : stranger_, OutOfBand("disconnect"));
        EXPECT_EQ(drop, c.drops ? "Server disconnected for unknown reason" : "");
        EXPECT_EQ(Cvar::GetValue("com_errorMessage"), c.drops ? "Server disconnected for unknown reason" : "");
    }
}

// A packet too short for a marker still counts as a sign of life.
TEST_F(ConnectionlessPackets, ARuntPacketOnlyRefreshesTheReceiveTime) {
    CL_Static().state = CA_ACTIVE;
    // Far from the clock's 100000, so that the refresh shows.
    CL_Connection().lastPacketTime = 5;
    TestSupport::LogCapture log(Log::TTY_CONSOLE);
    Deliver(server_, "abc");
    EXPECT_EQ(CL_Connection().lastPacketTime, CL_Static().realtime);
    EXPECT_TRUE(Logged(log, ": Runt packet"));
    EXPECT_EQ(CL_Static().state, CA_ACTIVE);
}

}  // namespace
