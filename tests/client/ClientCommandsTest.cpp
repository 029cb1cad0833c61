// The client's console commands that talk to the server, on the real
// client state: what "cmd" queues for the server and when.

#include <gtest/gtest.h>

#include "client/ClientLocal.h"
#include "client/ClientState.h"
#include "support/LogCapture.h"

namespace {

// Runs console commands against the process-wide client state and inspects the reliable command
// queue they fill. Setup gives each test a fresh connection in the active state, and teardown
// leaves a disconnected one, so no queued command carries over.
class ClientCommands : public testing::Test {
protected:
    void SetUp() override {
        CL_RegisterCommands();
        CL_Connection() = ClientConnection();
        CL_Static().state = CA_ACTIVE;
    }
    void TearDown() override {
        CL_Connection() = ClientConnection();
        CL_Static().state = CA_DISCONNECTED;
    }
    static std::string Newest() {
        const ClientConnection& clc = CL_Connection();
        // The sequence keeps growing while the array is a ring, so the mask picks the slot:
        // sequence 1 reads slot 1.
        return clc.reliableCommands[clc.reliableSequence & (MAX_RELIABLE_COMMANDS - 1)];
    }
};

TEST_F(ClientCommands, CmdForwardsItsWordsEscapedOnlyInTheLevel) {
    Cmd::ExecuteCommand("cmd say \"hello there\" friend");
    EXPECT_EQ(CL_Connection().reliableSequence, 1);
    EXPECT_EQ(Newest(), "say \"hello there\" friend");

    // Nothing to forward.
    Cmd::ExecuteCommand("cmd");
    EXPECT_EQ(CL_Connection().reliableSequence, 1);

    // Each pass breaks one condition alone: first the state is not active, then it is active but a
    // demo plays.
    for (bool demo : {false, true}) {
        SCOPED_TRACE(demo ? "while a demo plays" : "before the level");
        CL_Static().state = demo ? CA_ACTIVE : CA_PRIMED;
        CL_Connection().demoplaying = demo;
        TestSupport::LogCapture log(Log::TTY_CONSOLE);
        Cmd::ExecuteCommand("cmd say hi");
        EXPECT_TRUE(log.Has("Not connected to a server."));
        EXPECT_EQ(CL_Connection().reliableSequence, 1);
    }
}

}  // namespace
