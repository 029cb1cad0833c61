// The cgame host with the test module in it: start (services, message 0
// with the clock), the routing of the module's requests by major number,
// the command ring's records, the input and configuration messages, and the
// stop, also when the module fails to answer the shutdown message.

#include "support/VmTestSupport.h"

#include "client/client.h"

namespace {

using VmTest::CaptureTarget;
using VmTest::ExpectDrop;

using VmTest::LibraryPathTypes;
using VmTest::LogReports;
using VmTest::PrepareModule;
using VmTest::RunAction;

class CGameHost : public testing::TestWithParam<int> {};

TEST_P(CGameHost, StartsWithItsServicesAndTheClockAndStops) {
    const std::string name = "cgame_start_logreport";
    PrepareModule(name, GetParam());
    CaptureTarget log(Log::LOGFILE);
    CGameVM host(name);
    VmTest::ExpectStartSendsTheClock(host, log, "cgame.static", [&] { host.Start(); });
    ASSERT_NE(host.GetServices(), nullptr);
    EXPECT_EQ(host.GetServices()->GetName(), "CGame");
    EXPECT_EQ(host.GetServices()->GetId(), 1);

    VmTest::ExpectCommandsGoWithTheModule(
        host, log, GetParam(), "cgame", Cmd::CGAME, [&] { host.Stop(); }, "cgame.shutdown");
    // Nothing to stop.
    host.Stop();
    EXPECT_TRUE(LogReports(log).empty());
}

INSTANTIATE_TEST_SUITE_P(LibraryPathTypes, CGameHost, testing::ValuesIn(LibraryPathTypes()));

TEST(CGameHostRequests, AreRoutedByMajorNumber) {
    const std::string name = "cgame_route_logreport";
    PrepareModule(name, VM::TYPE_NATIVE_EXE);
    CaptureTarget log(Log::LOGFILE);
    CGameVM host(name);

    VmTest::ExpectActionsDrop(host, log, [&] { host.Start(); },
                              {
                                  {"badmajor 0 38", "Bad CGame QVM syscall minor number: 38"},
                                  {"badmajor 0 92", "Bad CGame QVM syscall minor number: 92"},
                                  {"badmajor 0 100", "Bad CGame QVM syscall minor number: 100"},
                                  {"badmajor 7 2", "Bad CGame Command Buffer syscall minor number: 2"},
                                  {"badmajor 8 0", "Bad major game syscall number: 8"},
                                  {"badmajor 65535 0", "Bad major game syscall number: 65535"},
                              });
    host.Stop();
}

TEST(CGameHostRing, RecordsOfTheDrawingAndSoundMinorsAreTakenOthersDrop) {
    const std::string name = "cgame_ring_logreport";
    PrepareModule(name, VM::TYPE_NATIVE_EXE);
    CaptureTarget log(Log::LOGFILE);
    CGameVM host(name);
    host.Start();

    // A region too small for the header is refused.
    ExpectDrop([&] { RunAction(host, "ringsetup 127"); }, "Buffer is too small, size is 127");

    host.Start();
    RunAction(host, "ringsetup 4096");
    EXPECT_TRUE(host.GetCmdBuffer().IsSetUp());
    for (int minor : {14, 20, 22, 28, 31, 32, 39, 46, 53, 66, 68, 69})
        RunAction(host, "ringrecord 0 " + std::to_string(minor) + " 64 zero");
    RunAction(host, "ringconsume");
    std::vector<std::string> reports = LogReports(log);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().rfind("ringconsume ", 0), 0u) << reports.back();
    // An empty ring is consumed at once.
    RunAction(host, "ringconsume");

    struct Case {
        int major;
        int minor;
        const char* drop;
    } cases[] = {
        {1, 14, "Bad major CGame Command Buffer number: 1"},
        {7, 0, "Bad major CGame Command Buffer number: 7"},
        {0, 0, "Bad minor CGame QVM Command Buffer number: 0"},
        {0, 13, "Bad minor CGame QVM Command Buffer number: 13"},
        {0, 21, "Bad minor CGame QVM Command Buffer number: 21"},
        {0, 29, "Bad minor CGame QVM Command Buffer number: 29"},
        {0, 38, "Bad minor CGame QVM Command Buffer number: 38"},
        {0, 54, "Bad minor CGame QVM Command Buffer number: 54"},
        {0, 67, "Bad minor CGame QVM Command Buffer number: 67"},
        {0, 70, "Bad minor CGame QVM Command Buffer number: 70"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.drop);
        host.Start();
        RunAction(host, "ringsetup 256");
        RunAction(host, "ringrecord " + std::to_string(c.major) + " " + std::to_string(c.minor) + " 0");
        ExpectDrop([&] { RunAction(host, "ringconsume"); }, c.drop);
    }
    host.Stop();
}

TEST(CGameHostMessages, InputAndConfigurationReachTheModule) {
    const std::string name = "cgame_input_logreport";
    PrepareModule(name, VM::TYPE_NATIVE_EXE);
    CaptureTarget log(Log::LOGFILE);
    CGameVM host(name);

    // Nothing is sent while no module runs.
    EXPECT_FALSE(host.SendKeyPress(Keyboard::Key(Keyboard::Key::KEYNUM, 10), 0));
    host.SendMouseMotion(1, 2);
    host.SendTextInput('a');

    host.Start();
    LogReports(log);
    // The test module consumes keys of even id.
    EXPECT_TRUE(host.SendKeyPress(Keyboard::Key(Keyboard::Key::KEYNUM, 10), 0));
    EXPECT_FALSE(host.SendKeyPress(Keyboard::Key(Keyboard::Key::SCANCODE, 7), 1));
    EXPECT_FALSE(host.SendKeyPress(Keyboard::Key(Keyboard::Key::INVALID, 10), 0));
    EXPECT_FALSE(host.SendKeyPress(Keyboard::Key(5, 10), 0));
    host.SendMouseMotion(3, -4);
    host.SendPointerPosition(640, 480);
    host.SendTextInput(0x263A);
    host.SendFocusChange(true);
    host.SendFocusChange(false);
    VM::RendererConfigBytes config{};
    config[0] = 7;
    config[VM::RENDERER_CONFIG_SIZE - 1] = 9;
    host.SendRendererConfig(config);
    EXPECT_EQ(LogReports(log), (std::vector<std::string>{
                                   "cgame.keydown 2 10 0",
                                   "cgame.keydown 3 7 1",
                                   "cgame.mouse 3 -4",
                                   "cgame.mousepos 640 480",
                                   "cgame.char 9786",
                                   "cgame.focus 1",
                                   "cgame.focus 0",
                                   "cgame.vidmode 7 9",
                               }));
    host.Stop();
}

TEST(CGameHostStop, AFailedShutdownMessageIsOnlyANotice) {
    const std::string name = "cgame_failshutdown_logreport";
    PrepareModule(name, VM::TYPE_NATIVE_EXE);
    CaptureTarget log(Log::LOGFILE);
    CGameVM host(name);
    VmTest::ExpectAFailedShutdownIsANotice(host, log, "cgame", [&] { host.Stop(); });
}

TEST(CGameHostGlobal, TheClientsHostIsTheCgameWithACheatProtectedType) {
    EXPECT_EQ(cgvm.GetName(), "cgame");
    EXPECT_FALSE(cgvm.IsRunning());
    EXPECT_EQ(cgvm.GetCmdBuffer().GetName(), "client");
    const Cvar::LegacyView* type = Cvar_FindRecord("vm.cgame.type");
    ASSERT_NE(type, nullptr);
    EXPECT_NE(type->flags & Cvar::CHEAT, 0);
    // Stopping a cgame that does not run does nothing.
    CL_StopCGame();
    EXPECT_FALSE(cgvm.IsRunning());
}

}  // namespace

namespace {

// A value the cgame wrote runs as the cgame's text when the client frame
// takes it as the active action.
TEST(CGameHostRequests, AnActiveActionTheModuleWroteRunsAsItsText) {
    const std::string name = "cgame_action_logreport";
    PrepareModule(name, VM::TYPE_NATIVE_EXE);
    Cvar::SetValue("vm.actiontest.type", "0");
    CGameVM host(name);
    host.Start();
    RunAction(host, "setcvar activeAction set vm.actiontest.type 2");
    CL_MumbleLinkFrame();
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(Cvar::GetValue("vm.actiontest.type"), "0");
    EXPECT_EQ(Cvar::GetValue("activeAction"), "");
    host.Stop();
    // The user's own action runs.
    Cvar::SetValue("activeAction", "set vm.actiontest.type 1");
    CL_MumbleLinkFrame();
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(Cvar::GetValue("vm.actiontest.type"), "1");
}

}  // namespace
