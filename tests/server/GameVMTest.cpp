// The sgame host with the test module in it: start (services, message 0
// with the clock, its trace), the routing of the module's requests by major
// number, and the shutdown, also when the module fails to answer it.

#include "support/VmTestSupport.h"

#include "server/server.h"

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
