// The sgame host with the test module in it: start (services, message 0
// with the clock, its trace), the routing of the module's requests by major
// number, and the shutdown, also when the module fails to answer it.

#include "support/VmTestSupport.h"

#include "server/server.h"

namespace {

using VmTest::CaptureTarget;
using VmTest::ExpectDrop;

// The test module under this name reports through the log file's target.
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

class GameHost : public testing::TestWithParam<int> {};

TEST_P(GameHost, StartsWithItsServicesAndTheClockAndShutsDown) {
    const std::string name = "sgame_start_logreport";
    Prepare(name, GetParam());
    CaptureTarget log(Log::LOGFILE);
    GameVM host(name);
    Cvar::SetValue("vm." + name + ".logSyscalls", "on");

    int before = Sys::Milliseconds();
    host.Start();
    int after = Sys::Milliseconds();
    Cvar::SetValue("vm." + name + ".logSyscalls", "off");
    ASSERT_TRUE(host.IsRunning());
    ASSERT_NE(host.GetServices(), nullptr);
    EXPECT_EQ(host.GetServices()->GetName(), "SGame");
    EXPECT_EQ(host.GetServices()->GetId(), 2);
    EXPECT_FALSE(host.GetGameData());
    EXPECT_EQ(Reports(log), std::vector<std::string>{"sgame.static"});

    Do(host, "staticclock");
    std::vector<std::string> clock = Reports(log);
    ASSERT_EQ(clock.size(), 1u);
    int sent = std::stoi(clock[0].substr(std::string("staticclock ").size()));
    EXPECT_GE(sent, before);
    EXPECT_LE(sent, after);

    // Message 0 is traced as the engine's own call, start and end.
    std::string trace = VmTest::ReadFile(VmTest::Paths::Get().home + "/" + name + ".syscallLog");
    EXPECT_EQ(trace.rfind("E->V start 0 0 ", 0), 0u) << trace;
    EXPECT_NE(trace.find("\nE->V end 0 0 "), std::string::npos) << trace;

    // Commands the module registers are the server game's.
    Do(host, "addcmd tm_sgame_cmd from the sgame");
    ASSERT_TRUE(Cmd::CommandExists("tm_sgame_cmd"));
    EXPECT_EQ(Cmd::FindCommand(Cmd::GetCommandMap(), "tm_sgame_cmd")->command->GetFlags(), Cmd::SGAME);

    // A second start replaces the module and its services.
    pid_t first = host.GetProcessId();
    host.Start();
    EXPECT_FALSE(Cmd::CommandExists("tm_sgame_cmd"));
    if (GetParam() != VM::TYPE_NATIVE_DLL) {
        EXPECT_NE(host.GetProcessId(), first);
    }
    Reports(log);

    Do(host, "addcmd tm_sgame_cmd again");
    host.Shutdown(true);
    EXPECT_EQ(Reports(log), std::vector<std::string>{"sgame.shutdown 1"});
    EXPECT_FALSE(host.IsRunning());
    EXPECT_EQ(host.GetServices(), nullptr);
    EXPECT_FALSE(Cmd::CommandExists("tm_sgame_cmd"));

    // Nothing to shut down.
    host.Shutdown(false);
    EXPECT_TRUE(Reports(log).empty());

    host.Start();
    host.Shutdown(false);
    EXPECT_EQ(Reports(log), (std::vector<std::string>{"sgame.static", "sgame.shutdown 0"}));
}

INSTANTIATE_TEST_SUITE_P(LibraryPathTypes, GameHost, testing::ValuesIn(LibraryPathTypes()));

TEST(GameHostRequests, AreRoutedByMajorNumber) {
    const std::string name = "sgame_route_logreport";
    Prepare(name, VM::TYPE_NATIVE_EXE);
    CaptureTarget log(Log::LOGFILE);
    GameVM host(name);

    // Majors 1 to 6 reach the common services.
    host.Start();
    Cvar::SetValue("vmtest_server_value", "served");
    Do(host, "getcvar vmtest_server_value");
    EXPECT_EQ(Reports(log).back(), "value=served");

    struct Case {
        const char* action;
        const char* drop;
    } cases[] = {
        {"badmajor 0 0", "Bad game system trap: 0"},
        {"badmajor 0 21", "Bad game system trap: 21"},
        // The sgame has no command ring.
        {"badmajor 7 0", "Unhandled common engine syscall major number 7"},
        {"badmajor 8 0", "Bad major game syscall number: 8"},
        {"badmajor 65535 1", "Bad major game syscall number: 65535"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        host.Start();
        ExpectDrop([&] { Do(host, c.action); }, c.drop);
    }
    host.Shutdown(false);
    EXPECT_FALSE(host.IsRunning());
}

TEST(GameHostShutdown, AFailedShutdownMessageStillReleasesTheModule) {
    const std::string name = "sgame_failshutdown_logreport";
    Prepare(name, VM::TYPE_NATIVE_EXE);
    CaptureTarget log(Log::LOGFILE);
    GameVM host(name);
    host.Start();
    Do(host, "addcmd tm_sgame_failing registered");
    pid_t pid = host.GetProcessId();

    ExpectDrop([&] { host.Shutdown(false); }, "IPC: Socket closed by remote end");
    EXPECT_FALSE(host.IsRunning());
    EXPECT_EQ(host.GetServices(), nullptr);
    EXPECT_FALSE(Cmd::CommandExists("tm_sgame_failing"));
    EXPECT_EQ(kill(pid, 0), -1) << "the process was collected";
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
