// The server lists and their probes against UDP peers written here: ping
// challenges, local-network replies, info-reply trailers, status replies,
// the cgame's list calls and the ping scheduler.

#include <gtest/gtest.h>

#include "ClientNetSupport.h"
#include "client/ServerList.h"
#include "support/LogCapture.h"

namespace {

using namespace ClientNetTest;

// Plays the game server with loopback UDP sockets and checks what the shared browser state holds
// after each exchange. Replies go through Deliver, which receives them on the process's own socket
// and calls the handler directly. Requests travel the other way: a command or list call sends
// them, and the test socket reads them. SetUp opens the sockets before anything is sent and resets
// the browser, because it outlives a single case. Source 0 is the local list and source 1 the
// global one.
class ServerList : public testing::Test {
protected:
    void SetUp() override {
        OpenLoopbackSockets();
        CL_RegisterServerListCommands();
        Browser() = ServerBrowser();
    }
    void TearDown() override { NET_OpenSocketsFromCvars(false); }

    static ServerBrowser& Browser() { return CL_ServerBrowser(); }

    // Sends the text from the peer and hands what arrives to the handler.
    void Deliver(UdpSocket& from, const std::string& text,
                 void (*handler)(const netAddress_t&, msg_t*) = CL_HandleInfoResponse) {
        from.SendTo(ProcessPort(), OutOfBand(text));
        auto packet = ReceiveOnProcess();
        // A failed ASSERT leaves only this helper, so the calling test carries on with its own
        // checks.
        ASSERT_TRUE(packet);
        SkipCommandLine(&packet->msg);
        handler(packet->from, &packet->msg);
    }
    static std::string Info(const std::string& extra) {
        // `extra` lands directly behind the value 3, so it must open with a backslash to start a
        // new key, or with a zero byte to end the info string.
        return "infoResponse\n\\protocol\\86\\gamename\\QMZ\\hostname\\box\\mapname\\arena\\clients\\3" + extra;
    }
    static std::string Text(const std::string& s) { return s.substr(4); }
};

TEST_F(ServerList, PingMeasuresWithItsChallenge) {
    UdpSocket server;
    netAddress_t address = LoopbackAddress(server.Port());
    // The same address stands in both lists, so one reply has to update two entries. Index 7 is
    // the last one that a count of 8 covers.
    Browser().local[0].address = address;
    Browser().localCount = 1;
    Browser().global[7].address = address;
    Browser().globalCount = 8;

    Cmd::ExecuteCommand("ping 127.0.0.1:" + std::to_string(server.Port()));
    auto request = server.Receive(std::chrono::seconds(10));
    ASSERT_TRUE(request);
    ASSERT_EQ(request->rfind(OutOfBand("getinfo "), 0), 0u);
    // The out-of-band prefix takes 4 characters and "getinfo " takes 8, so the challenge starts at
    // 12.
    std::string challenge = request->substr(12);
    EXPECT_EQ(challenge.size(), 8u);

    TestSupport::LogCapture log(Log::TTY_CONSOLE);
    // The wrong-challenge line is looked for in the log below, so the level is raised before the
    // replies arrive.
    Cvar::SetValue("logs.level.client.serverinfo", "verbose");
    // This challenge also has 8 characters, so only its content can give it away.
    Deliver(server, Info("\\challenge\\wrongone"));
    EXPECT_EQ(Browser().local[0].pingState, 0);
    Deliver(server, Info("\\challenge\\" + challenge));
    Cvar::SetValue("logs.level.client.serverinfo", "warning");
    for (const ServerListEntry* e : {&Browser().local[0], &Browser().global[7]}) {
        EXPECT_EQ(e->pingState, 1);
        EXPECT_GE(e->ping, 0);
        EXPECT_EQ(e->hostName, "box");
        EXPECT_EQ(e->clients, 3);
    }
    bool wrong = false;
    for (const std::string& line : log.Lines()) {
        wrong = wrong || line.find("wrong challenge for ping response from") != std::string::npos;
    }
    EXPECT_TRUE(wrong);
    // The measured slot no longer matches; with the masters as the source
    // the reply is not listed either.
    Browser().pingUpdateSource = 1;
    Deliver(server, Info("\\challenge\\" + challenge));
    EXPECT_EQ(Browser().localCount, 1);
}

TEST_F(ServerList, LocalRepliesAreFilteredAndListedOnce) {
    UdpSocket a, b;
    struct Case {
        UdpSocket* from;
        std::string text;
        int localCount;
    };
    // The cases share one browser and depend on their order. Three rejected replies leave the
    // count at 0, the first good one from `a` makes it 1, its repeat keeps it at 1, and `b` makes
    // it 2.
    const std::vector<Case> cases = {
        {&a, "infoResponse\n\\protocol\\85\\gamename\\qmz", 0},
        {&a, "infoResponse\n\\protocol\\86\\gamename\\other", 0},
        {&a, "infoResponse\n\\protocol\\86", 0},
        {&a, Info(""), 1},
        {&a, Info(""), 1},
        {&b, Info(""), 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Deliver(*c.from, c.text);
        EXPECT_EQ(CL_ServerCount(0), c.localCount);
    }
    EXPECT_EQ(Browser().local[1].address, LoopbackAddress(b.Port()));
    // No ping was sent to this server and its reply carries no load, so both stay at -1, the value
    // for unknown.
    EXPECT_EQ(Browser().local[1].ping, -1);
    EXPECT_EQ(Browser().local[1].load, -1);
}

TEST_F(ServerList, InfoTrailerIsCutAndLosesItsColours) {
    UdpSocket server;
    TestSupport::LogCapture log(Log::TTY_CONSOLE);
    // The zero byte is added as a one-character std::string, since a C string literal would end at
    // it.
    Deliver(server, Info("") + std::string(1, '\0') + "^1red ^^caret " + std::string(300, 'x') + "\n");
    // The cut counts characters after the colours are gone: "red ^caret " is 11 long, which leaves
    // room for 244 of the 300 x's.
    std::string expected = "127.0.0.1:" + std::to_string(server.Port()) + ": " +
                           ("red ^caret " + std::string(300, 'x')).substr(0, 255);
    bool found = false;
    for (const std::string& line : log.Lines()) {
        found = found || line.find(expected) != std::string::npos;
        EXPECT_EQ(line.find("^1"), std::string::npos) << line;
        // Searching for the expected text would also match a longer line, so this check rules out
        // the uncut trailer.
        EXPECT_EQ(line.find(std::string(256, 'x')), std::string::npos);
    }
    EXPECT_TRUE(found);
}

TEST_F(ServerList, StatusRequestAndReply) {
    UdpSocket server;
    std::string address = "127.0.0.1:" + std::to_string(server.Port());
    auto first = CL_ServerStatus(address, 1024);
    EXPECT_EQ(first, std::make_pair(std::string(), 0));
    auto request = server.Receive(std::chrono::seconds(10));
    ASSERT_TRUE(request);
    EXPECT_EQ(*request, OutOfBand("getstatus"));
    // Asked again before the answer: nothing is sent.
    EXPECT_EQ(CL_ServerStatus(address, 1024).second, 0);
    EXPECT_FALSE(server.Receive(std::chrono::milliseconds(100)));

    UdpSocket stranger;
    // This reply comes from an address that was never asked, so the pending request must stay
    // unanswered.
    Deliver(stranger, "statusResponse\n\\sv_hostname\\fake\n", CL_ServerStatusResponse);
    EXPECT_EQ(CL_ServerStatus(address, 1024).second, 0);
    Deliver(server, "statusResponse\n\\sv_hostname\\box\n5 20 \"player one\"\n7 30 bot\n", CL_ServerStatusResponse);
    auto answer = CL_ServerStatus(address, 1024);
    EXPECT_EQ(answer.second, 1);
    // Each line break becomes a backslash, and one more backslash separates the server's variables
    // from the players.
    EXPECT_EQ(answer.first, "\\sv_hostname\\box\\\\5 20 \"player one\"\\7 30 bot\\");
    // A size of 10 yields 9 characters, as one is kept for the terminator.
    EXPECT_EQ(CL_ServerStatus(address, 10).first, answer.first.substr(0, 9));
    EXPECT_THROW(CL_ServerStatus(address, 0), Sys::DropErr);
    // An empty address resets the slots: each ends with port 0 and marked as retrieved.
    CL_ServerStatus("", 1024);
    for (const ServerStatusSlot& slot : Browser().status) {
        EXPECT_EQ(slot.address.port, 0);
        EXPECT_TRUE(slot.retrieved);
    }
}

TEST_F(ServerList, CgameListCallsAnswerNeutrallyOutsideTheLists) {
    Browser().global[200].ping = 42;
    Browser().globalCount = 10;
    struct Case {
        int source, index, ping;
        bool visible;
    };
    // Index 128 is just past the local list. Index 200 is past globalCount but still inside the
    // array, so its ping of 42 is read. Source 2 has no list, and -2 is no valid index.
    const Case cases[] = {{0, 128, -1, false}, {1, 200, 42, false}, {2, 0, -1, false}, {1, -2, -1, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(CL_ServerPing(c.source, c.index), c.ping);
        EXPECT_EQ(CL_ServerIsVisible(c.source, c.index), c.visible);
        EXPECT_EQ(CL_ServerInfo(c.source, c.index, 1024).empty(),
                  c.source == 2 || c.index < 0 || (c.source == 0 && c.index >= 128));
    }
    EXPECT_EQ(CL_ServerCount(2), 0);
    // Index -1 stands for the whole list, including entries beyond globalCount such as 4095.
    CL_MarkServerVisible(1, -1, true);
    EXPECT_TRUE(CL_ServerIsVisible(1, 4095));
    CL_MarkServerVisible(1, -1, false);
    for (int i = 0; i < MAX_LISTED_SERVERS; i++) {
        ASSERT_FALSE(Browser().global[i].visible) << i;
    }
    EXPECT_THROW(CL_ServerInfo(1, 0, 0), Sys::DropErr);

    Browser().global[3].hostName = "box";
    Browser().global[3].address = LoopbackAddress(27960);
    EXPECT_EQ(CL_ServerInfo(1, 3, 1024),
              "\\hostname\\box\\serverload\\-1\\clients\\0\\bots\\0\\sv_maxclients\\0\\ping\\-1\\minping\\0"
              "\\maxping\\0\\nettype\\0\\addr\\127.0.0.1:27960\\needpass\\0");
}

// Entry 5 is hidden and entry 6 already has its ping, so 18 of the 20 servers are candidates for
// 16 slots. Entries 0 to 4 and 7 to 17 fill them, and 18 and 19 get nothing.
TEST_F(ServerList, SchedulerFillsTheSlotsWithoutSpacing) {
    std::vector<std::unique_ptr<UdpSocket>> servers;
    for (int i = 0; i < 20; i++) {
        servers.push_back(std::make_unique<UdpSocket>());
        Browser().global[i].address = LoopbackAddress(servers.back()->Port());
        Browser().global[i].visible = i != 5;
    }
    Browser().global[6].pingState = 1;
    Browser().globalCount = 20;
    // With no spacing, a single call may send all the pings at once.
    Cvar::SetValue("cl_pingSpacing", "0");
    EXPECT_TRUE(CL_UpdateVisiblePings(1));
    int asked = 0;
    for (int i = 0; i < 20; i++) {
        // Servers below 18 get a long wait because a ping may be due; 5 and 6 use up all of
        // theirs.
        bool got = servers[i]->Receive(std::chrono::milliseconds(i < 18 ? 2000 : 100)).has_value();
        asked += got;
        if (i == 5 || i == 6) {
            EXPECT_FALSE(got) << i;
        }
    }
    EXPECT_EQ(asked, 16);
    // All 16 slots are taken: the next call sends nothing and goes on.
    EXPECT_TRUE(CL_UpdateVisiblePings(1));
    EXPECT_FALSE(CL_UpdateVisiblePings(2));
    Cvar::SetValue("cl_pingSpacing", "5");
}

}  // namespace
