// The sgame host with the test module in it: start (services, message 0
// with the clock, its trace), the routing of the module's requests by major
// number, and the shutdown, also when the module fails to answer it; and
// what a hostile module may try: bad shared regions and numbers, floods of
// server commands, oversized configuration strings.

#include "support/VmTestSupport.h"

#include "server/ServerLocal.h"
#include "server/server.h"

#include <cstring>
#include <memory>

namespace {

using VmTest::CaptureTarget;
using VmTest::ExpectDrop;

using VmTest::LibraryPathTypes;
using VmTest::LogReports;
using VmTest::PrepareModule;
using VmTest::RunAction;

class GameHost : public testing::TestWithParam<int> {};

TEST_P(GameHost, StartsWithItsServicesAndTheClockAndShutsDown) {
    const std::string name = "sgame_start_logreport";
    PrepareModule(name, GetParam());
    CaptureTarget log(Log::LOGFILE);
    GameVM host(name);
    VmTest::ExpectStartSendsTheClock(host, log, "sgame.static", [&] { host.Start(); });
    ASSERT_NE(host.GetServices(), nullptr);
    EXPECT_EQ(host.GetServices()->GetName(), "SGame");
    EXPECT_EQ(host.GetServices()->GetId(), 2);
    EXPECT_FALSE(host.GetGameData());

    VmTest::ExpectCommandsGoWithTheModule(
        host, log, GetParam(), "sgame", Cmd::SGAME, [&] { host.Shutdown(true); }, "sgame.shutdown 1");

    // Nothing to shut down.
    host.Shutdown(false);
    EXPECT_TRUE(LogReports(log).empty());

    host.Start();
    host.Shutdown(false);
    EXPECT_EQ(LogReports(log), (std::vector<std::string>{"sgame.static", "sgame.shutdown 0"}));
}

INSTANTIATE_TEST_SUITE_P(LibraryPathTypes, GameHost, testing::ValuesIn(LibraryPathTypes()));

TEST(GameHostRequests, AreRoutedByMajorNumber) {
    const std::string name = "sgame_route_logreport";
    PrepareModule(name, VM::TYPE_NATIVE_EXE);
    CaptureTarget log(Log::LOGFILE);
    GameVM host(name);

    VmTest::ExpectActionsDrop(host, log, [&] { host.Start(); },
                              {
                                  {"badmajor 0 22", "Bad game system trap: 22"},
                                  {"badmajor 0 21", "Bad game system trap: 21"},
                                  // The sgame has no command ring.
                                  {"badmajor 7 0", "Unhandled common engine syscall major number 7"},
                                  {"badmajor 8 0", "Bad major game syscall number: 8"},
                                  {"badmajor 65535 1", "Bad major game syscall number: 65535"},
                              });
    host.Shutdown(false);
    EXPECT_FALSE(host.IsRunning());
}

TEST(GameHostShutdown, AFailedShutdownMessageIsOnlyANotice) {
    const std::string name = "sgame_failshutdown_logreport";
    PrepareModule(name, VM::TYPE_NATIVE_EXE);
    CaptureTarget log(Log::LOGFILE);
    GameVM host(name);
    VmTest::ExpectAFailedShutdownIsANotice(host, log, "sgame", [&] { host.Shutdown(false); });
    // A second stop has nothing left to do.
    host.Shutdown(false);
}

// The sgame host over a test module of its own, the server's state cleared
// before and after.
class HostileGame : public testing::Test {
protected:
    GameVM& Host(const std::string& name) {
        PrepareModule(name, VM::TYPE_NATIVE_EXE);
        SV_ClearServerState();
        host_ = std::make_unique<GameVM>(name);
        return *host_;
    }
    void TearDown() override {
        if (host_)
            host_->Shutdown(false);
        host_.reset();
        svs.clients.clear();
        svs.sendQueues.clear();
        svs.downloads.clear();
        SV_ClearServerState();
    }
    CaptureTarget log{Log::LOGFILE};
    std::unique_ptr<GameVM> host_;
};

// A hostile sgame's shared region and the numbers of its calls: sizes
// and numbers out of their ranges are a drop naming the call; a client
// number out of range in a drop or a server command is ignored.
TEST_F(HostileGame, BadRegionsAndNumbersAreRefused) {
    GameVM& host = Host("sgame_hostilecalls_logreport");
    const char* params = "SV_LocateGameData: Invalid game data parameters";
    VmTest::ExpectActionsDrop(
        host, log, [&] { host.Start(); },
        {
            {"locate 8193 448 116 4000000", params},
            {"locate -1 448 116 4000000", params},
            {"locate 10 446 116 4000000", params},
            {"locate 10 440 116 4000000", params},
            {"locate 10 448 80 4000000", params},
            {"locate 10 448 -116 4000000", params},
            {"locate 10 448 116 4096", "SV_LocateGameData: Shared memory region too small"},
            {"locate 10 448 116 4000000 unsealed",
             "SV_LocateGameData: the shared memory region is not sealed against shrinking"},
            {"gamecall 2 8192", "SV_GentityNum: bad num 8192"},
            {"gamecall 2 -1", "SV_GentityNum: bad num -1"},
            {"gamecall 6 1024 100", "SV_GetConfigstring: bad index 1024"},
            {"gamecall 6 0 0", "SV_GetConfigstring: bufferSize == 0"},
            {"gamecall 8 64", "SV_SetUserinfo: bad index 64"},
            {"gamecall 9 0 1024", "SV_GetUserinfo: bad index 0"},
            {"gamecall 11 -1", "SV_GetUsercmd: bad clientNum:-1"},
            {"setcs 1024 1", "SV_SetConfigstring: bad index 1024"},
            {"setcs -1 1", "SV_SetConfigstring: bad index -1"},
        });
    host.Start();
    for (const char* action : {"servercmds 64 3 20", "servercmds -3 3 20", "gamecall 3 -5", "gamecall 3 64"})
        RunAction(host, action);
    Cvar::SetValue("vmtest_host_value", "still served");
    RunAction(host, "getcvar vmtest_host_value");
    std::vector<std::string> reports = LogReports(log);
    EXPECT_EQ(reports.empty() ? "" : reports.back(), "value=still served");
}

// A hostile sgame's flood of server commands: the client whose queue of
// unacknowledged commands overflows is dropped, alone; one too long is not
// sent, with a warning.
TEST_F(HostileGame, AServerCommandFloodDropsOnlyItsClient) {
    GameVM& host = Host("sgame_flood_logreport");
    svs.clients.resize(2);
    svs.sendQueues.resize(2);
    svs.downloads.resize(2);
    for (ServerClient& cl : svs.clients) {
        std::memset(static_cast<void*>(&cl), 0, sizeof(cl));
        cl.state = CS_ACTIVE;
        cl.channel.remoteAddress.type = ADDR_IP;
    }
    host.Start();
    RunAction(host, "servercmds 1 " + std::to_string(MAX_RELIABLE_COMMANDS) + " 20");
    EXPECT_EQ(svs.clients[1].state, CS_ACTIVE) << "a full queue is no overflow yet";
    RunAction(host, "servercmds 1 1 20");
    EXPECT_EQ(svs.clients[1].state, CS_ZOMBIE);
    EXPECT_EQ(svs.clients[0].state, CS_ACTIVE);
    // The other client hears who went and why.
    ServerClient& other = svs.clients[0];
    ASSERT_EQ(other.reliableSeq, 1);
    EXPECT_NE(std::string(other.reliableRing[1]).find("Server command overflow"), std::string::npos)
        << other.reliableRing[1];
    log.Take();
    RunAction(host, "servercmds 0 1 2000");
    EXPECT_EQ(other.reliableSeq, 1);
    bool warned = false;
    for (const std::string& line : log.Take())
        warned =
            warned || line.find("Not sending reliable command because it is too long!") != std::string::npos;
    EXPECT_TRUE(warned);
}

// A hostile sgame's configuration strings: one too long for a client to
// join, or one that would leave the gamestate too large to send, is
// refused with a warning naming its index, and every string already
// stored (its own old value too) stays.
TEST_F(HostileGame, ConfigstringsPastTheirBoundsAreRefusedAloneWithAWarning) {
    GameVM& host = Host("sgame_cs_logreport");
    host.Start();
    auto length = [](int index) { return sv.configstrings[index].size(); };
    struct Step {
        std::string action;
        int index;
        size_t stored;
        const char* warning;
    };
    const Step steps[] = {
        {"setcs 5 100", 5, 100, nullptr},
        {"setcs 6 9000", 6, 0, "configstring 6 of 9000 characters refused: too long for a client"},
        // "cs 5 ", the text and a pair of quotes for each of its nine
        // pieces: 8191 characters, the most a client joins.
        {"setcs 5 8168", 5, 8168, nullptr},
        {"setcs 5 8169", 5, 8168, "configstring 5 of 8169 characters refused: too long for a client"},
        // Each quote is escaped: twice the characters.
        {"setcs 7 4100 \"", 7, 0, "configstring 7 of 4100 characters refused: too long for a client"},
        {"setcs 8 7000", 8, 7000, nullptr},
        // 8172 + 7004 stored, 904 more is past the gamestate's 16000.
        {"setcs 9 900", 9, 0,
         "configstring 9 of 900 characters refused: the configuration strings would hold 16080 characters, "
         "more than the gamestate's 16000"},
        {"setcs 9 820", 9, 820, nullptr},
        {"setcs 10 1", 10, 0, "configstring 10 of 1 characters refused"},
        // A shorter string gives its room back.
        {"setcs 5 0", 5, 0, nullptr},
        {"setcs 10 8000", 10, 8000, nullptr},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.action);
        RunAction(host, step.action);
        EXPECT_EQ(length(step.index), step.stored);
        std::vector<std::string> lines = log.Take();
        std::string joined;
        for (const std::string& line : lines)
            joined += line + "\n";
        if (step.warning)
            EXPECT_NE(joined.find(std::string("SV_SetConfigstring: ") + step.warning), std::string::npos)
                << joined;
        else
            EXPECT_EQ(joined.find("refused"), std::string::npos) << joined;
    }
    EXPECT_EQ(length(8), 7000u);
    EXPECT_EQ(length(9), 820u);
}

TEST(GameHostGlobal, TheServersHostIsTheSgameAndIdle) {
    EXPECT_EQ(gvm.GetName(), "sgame");
    EXPECT_FALSE(gvm.IsRunning());
    EXPECT_EQ(gvm.GetServices(), nullptr);
    // Stopping an idle server's module does nothing.
    SV_StopGameVM();
    EXPECT_FALSE(gvm.IsRunning());
    const Cvar::LegacyView* type = Cvar_FindRecord("vm.sgame.type");
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->flags & Cvar::CHEAT, 0);
}

}  // namespace
