// The cgame host with the test module in it: start (services, message 0
// with the clock), the routing of the module's requests by major number,
// the command ring's records, the input and configuration messages, and the
// stop, also when the module fails to answer the shutdown message.

#include "support/VmTestSupport.h"

#include "client/client.h"

namespace {

using VmTest::CaptureTarget;
using VmTest::ExpectDrop;

// The test module under these names reports through the log file's target.
const std::string REPORT_PREFIX = "report: ";

std::vector<std::string> Reports(CaptureTarget& log) {
    std::vector<std::string> reports;
    for (const std::string& line : log.Take())
        if (line.rfind(REPORT_PREFIX, 0) == 0)
            reports.push_back(line.substr(REPORT_PREFIX.size()));
    return reports;
}

void Prepare(const std::string& name, int type) {
    VmTest::Paths::Get();
    VmTest::InstallModule(name, type);
    Cvar::SetValue("vm." + name + ".type", std::to_string(type));
}

void Do(VM::VMBase& host, const std::string& line) {
    host.SendMsg<VM::ExecuteCommandMsg>(line);
}

std::vector<int> LibraryPathTypes() {
    std::vector<int> types = {VM::TYPE_NATIVE_EXE, VM::TYPE_NATIVE_DLL};
    if (VmTest::SandboxLoaderBuilt())
        types.push_back(VM::TYPE_NACL_LIBPATH);
    return types;
}

class CGameHost : public testing::TestWithParam<int> {};

TEST_P(CGameHost, StartsWithItsServicesAndTheClockAndStops) {
    const std::string name = "cgame_start_logreport";
    Prepare(name, GetParam());
    CaptureTarget log(Log::LOGFILE);
    CGameVM host(name);
    Cvar::SetValue("vm." + name + ".logSyscalls", "on");

    int before = Sys::Milliseconds();
    host.Start();
    int after = Sys::Milliseconds();
    Cvar::SetValue("vm." + name + ".logSyscalls", "off");
    ASSERT_TRUE(host.IsRunning());
    ASSERT_NE(host.GetServices(), nullptr);
    EXPECT_EQ(host.GetServices()->GetName(), "CGame");
    EXPECT_EQ(host.GetServices()->GetId(), 1);
    EXPECT_EQ(Reports(log), std::vector<std::string>{"cgame.static"});

    Do(host, "staticclock");
    std::vector<std::string> clock = Reports(log);
    ASSERT_EQ(clock.size(), 1u);
    int sent = std::stoi(clock[0].substr(std::string("staticclock ").size()));
    EXPECT_GE(sent, before);
    EXPECT_LE(sent, after);

    std::string trace = VmTest::ReadFile(VmTest::Paths::Get().home + "/" + name + ".syscallLog");
    EXPECT_EQ(trace.rfind("E->V start 0 0 ", 0), 0u) << trace;
    EXPECT_NE(trace.find("\nE->V end 0 0 "), std::string::npos) << trace;

    Do(host, "addcmd tm_cgame_cmd from the cgame");
    ASSERT_TRUE(Cmd::CommandExists("tm_cgame_cmd"));
    EXPECT_EQ(Cmd::FindCommand(Cmd::GetCommandMap(), "tm_cgame_cmd")->command->GetFlags(), Cmd::CGAME);

    // A second start replaces the module and its services.
    host.Start();
    EXPECT_FALSE(Cmd::CommandExists("tm_cgame_cmd"));
    Reports(log);

    Do(host, "addcmd tm_cgame_cmd again");
    host.Stop();
    EXPECT_EQ(Reports(log), std::vector<std::string>{"cgame.shutdown"});
    EXPECT_FALSE(host.IsRunning());
    EXPECT_EQ(host.GetServices(), nullptr);
    EXPECT_FALSE(Cmd::CommandExists("tm_cgame_cmd"));
    host.Stop();
    EXPECT_TRUE(Reports(log).empty());
}

INSTANTIATE_TEST_SUITE_P(LibraryPathTypes, CGameHost, testing::ValuesIn(LibraryPathTypes()));

TEST(CGameHostRequests, AreRoutedByMajorNumber) {
    const std::string name = "cgame_route_logreport";
    Prepare(name, VM::TYPE_NATIVE_EXE);
    CaptureTarget log(Log::LOGFILE);
    CGameVM host(name);

    host.Start();
    Cvar::SetValue("vmtest_client_value", "served");
    Do(host, "getcvar vmtest_client_value");
    EXPECT_EQ(Reports(log).back(), "value=served");

    struct Case {
        const char* action;
        const char* drop;
    } cases[] = {
        {"badmajor 0 1", "Bad CGame QVM syscall minor number: 1"},
        {"badmajor 0 100", "Bad CGame QVM syscall minor number: 100"},
        {"badmajor 7 2", "Bad CGame Command Buffer syscall minor number: 2"},
        {"badmajor 8 0", "Bad major game syscall number: 8"},
        {"badmajor 65535 0", "Bad major game syscall number: 65535"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        host.Start();
        ExpectDrop([&] { Do(host, c.action); }, c.drop);
    }
    host.Stop();
}

TEST(CGameHostRing, RecordsOfTheDrawingAndSoundMinorsAreTakenOthersDrop) {
    const std::string name = "cgame_ring_logreport";
    Prepare(name, VM::TYPE_NATIVE_EXE);
    CaptureTarget log(Log::LOGFILE);
    CGameVM host(name);
    host.Start();

    // A region too small for the header is refused.
    ExpectDrop([&] { Do(host, "ringsetup 127"); }, "Buffer is too small, size is 127");

    host.Start();
    Do(host, "ringsetup 4096");
    EXPECT_TRUE(host.GetCmdBuffer().IsSetUp());
    for (int minor : {14, 20, 22, 28, 31, 32, 39, 46, 53, 66, 68, 69})
        Do(host, "ringrecord 0 " + std::to_string(minor) + " 12");
    Do(host, "ringconsume");
    std::vector<std::string> reports = Reports(log);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().rfind("ringconsume ", 0), 0u) << reports.back();
    // An empty ring is consumed at once.
    Do(host, "ringconsume");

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
        Do(host, "ringsetup 256");
        Do(host, "ringrecord " + std::to_string(c.major) + " " + std::to_string(c.minor) + " 0");
        ExpectDrop([&] { Do(host, "ringconsume"); }, c.drop);
    }
    host.Stop();
}

TEST(CGameHostMessages, InputAndConfigurationReachTheModule) {
    const std::string name = "cgame_input_logreport";
    Prepare(name, VM::TYPE_NATIVE_EXE);
    CaptureTarget log(Log::LOGFILE);
    CGameVM host(name);

    // Nothing is sent while no module runs.
    EXPECT_FALSE(host.SendKeyPress(Keyboard::Key(Keyboard::Key::KEYNUM, 10), 0));
    host.SendMouseMotion(1, 2);
    host.SendTextInput('a');

    host.Start();
    Reports(log);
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
    EXPECT_EQ(Reports(log), (std::vector<std::string>{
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
    Prepare(name, VM::TYPE_NATIVE_EXE);
    CaptureTarget log(Log::LOGFILE);
    CGameVM host(name);
    host.Start();
    Do(host, "addcmd tm_cgame_failing registered");
    pid_t pid = host.GetProcessId();

    VmTest::PaceDrop();
    host.Stop();
    EXPECT_TRUE(log.Contains("Error during cgame shutdown: IPC: Socket closed by remote end"));
    EXPECT_FALSE(host.IsRunning());
    EXPECT_EQ(host.GetServices(), nullptr);
    EXPECT_FALSE(Cmd::CommandExists("tm_cgame_failing"));
    EXPECT_EQ(kill(pid, 0), -1) << "the process was collected";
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
