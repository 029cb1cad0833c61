#pragma once

// Helpers of the module-hosting tests (the vm tests and those of the
// client's and server's hosts): drops paced so that they never escalate, a
// log target that records lines, descriptor counting, one temporary home and
// library path per test process (with the test module copied in under the
// names the tests ask for), and a module host that records what the test
// module reports.

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/core.h"
#include "support/Drops.h"
#include "support/LogCapture.h"
#include "filesystem/filesystem.h"
#include "vm/vm.h"

namespace VmTest {

using TestSupport::ExpectDrop;

// Drops no longer need pacing (support/Drops.h); kept so that tests written
// before the drop clock still build.
inline void PaceDrop() {}

// The message of the drop `f` raises, or "" when none.
template <typename F>
std::string DropText(F&& f) {
    return TestSupport::DropMessage(std::forward<F>(f), "");
}

// The terminal's slot by default, with whatever its backlog holds.
class CaptureTarget : public TestSupport::LogCapture {
public:
    explicit CaptureTarget(Log::TargetId id = Log::TTY_CONSOLE) : TestSupport::LogCapture(id, Backlog::KEEP) {}
};

inline int CountOpenFds() {
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return -1;
    while (dirent* e = readdir(dir))
        if (e->d_name[0] != '.')
            count++;
    closedir(dir);
    return count - 1;  // the directory's own descriptor
}

inline bool IsOpenFd(int fd) {
    return fcntl(fd, F_GETFD) != -1;
}

inline std::string BinDir() {
    const char* env = std::getenv("KORVAN_BIN_DIR");
    return env ? env : KORVAN_BUILD_BIN_DIR;
}

inline bool BinFileExists(const std::string& name) {
    return access((BinDir() + "/" + name).c_str(), F_OK) == 0;
}

inline bool SandboxLoaderBuilt() {
    return BinFileExists("nacl_loader") && BinFileExists("nacl_helper_bootstrap") &&
           BinFileExists("irt_core-i686.nexe");
}

inline std::string ReadFile(const std::string& path) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f)
        return "";
    std::string data;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0)
        data.append(buffer, n);
    fclose(f);
    return data;
}

inline void WriteFile(const std::string& path, const std::string& data) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    FILE* f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
}

inline int RunCommand(const std::string& command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The one home and library path of this test process, made (and the file
// system started on them) at the first use and removed at exit.
struct Paths {
    static Paths& Get();
    ~Paths();
    std::string root, home, lib;
};

// Copies the test module's file of that loading type into the library path
// as "<name><suffix>" (a copy, so that each name is its own library).
void InstallModule(const std::string& name, int type);
// The same file as raw bytes, for packing into a package.
std::string ModuleFilePath(int type);

// Reports, ring records and the host side of the tests' module messages.
struct RingRecord {
    int major;
    int minor;
    std::vector<uint8_t> payload;
};

class RecordingRing : public IPC::CommandBufferHost {
public:
    RecordingRing() : IPC::CommandBufferHost("client") {}
    std::vector<RingRecord> records;

protected:
    void HandleCommandBufferSyscall(int major, int minor, IPC::Reader& reader) override {
        RingRecord record{major, minor, {}};
        size_t n = reader.BytesLeft();
        const uint8_t* p = reader.ReadInPlace(n);
        record.payload.assign(p, p + n);
        records.push_back(std::move(record));
    }
};

// A module host for the tests: major 0 minor 100 carries the module's
// reports, minor 101 (one-way) makes the host try a call into the module,
// majors 1 to 6 reach the common services, major 7 the command ring.
class TestHost : public VM::VMBase {
public:
    explicit TestHost(std::string name, int typeFlags = 0) : VM::VMBase(std::move(name), typeFlags) {}
    ~TestHost() override { Stop(); }

    // Installs nothing: the module file must be in the library path.
    void Start(int type);
    void Stop();
    // Runs an action of the test module through message 0x30000.
    void Do(const std::string& line) { SendMsg<VM::ExecuteCommandMsg>(line); }
    // The reports since the last call.
    std::vector<std::string> TakeReports();
    std::string LastReport();

    std::unique_ptr<VM::CommonVMServices> services;
    RecordingRing ring;
    std::vector<std::string> reports;

protected:
    void Syscall(uint32_t id, IPC::Reader reader, IPC::Channel& channel) override;
};

// For the engine's own hosts, which refuse the reports of minor 100: a
// test module whose name holds "_logreport" sends its reports as log texts
// for the log file's target, "report: <text>". The reports among the lines
// a capture of that target took since the last call.
inline std::vector<std::string> LogReports(CaptureTarget& logFileCapture) {
    const std::string prefix = "report: ";
    std::vector<std::string> reports;
    for (const std::string& line : logFileCapture.Take())
        if (line.rfind(prefix, 0) == 0)
            reports.push_back(line.substr(prefix.size()));
    return reports;
}

// Installs the test module as `name` of that type and selects the type.
inline void PrepareModule(const std::string& name, int type) {
    Paths::Get();
    InstallModule(name, type);
    Cvar::SetValue("vm." + name + ".type", std::to_string(type));
}

// Runs an action of the test module through message 0x30000.
inline void RunAction(VM::VMBase& host, const std::string& line) {
    host.SendMsg<VM::ExecuteCommandMsg>(line);
}

// Runs `start` (a host's own start) with the syscall log on and checks
// that the module got message 0 ("<role>.static") with the millisecond
// clock of the start, traced as the engine's call.
template <typename Start>
void ExpectStartSendsTheClock(VM::VMBase& host, CaptureTarget& log, const std::string& staticReport,
                              Start&& start) {
    const std::string logVar = "vm." + host.GetName() + ".logSyscalls";
    Cvar::SetValue(logVar, "on");
    int before = Sys::Milliseconds();
    start();
    int after = Sys::Milliseconds();
    Cvar::SetValue(logVar, "off");
    ASSERT_TRUE(host.IsActive());
    EXPECT_EQ(LogReports(log), std::vector<std::string>{staticReport});

    RunAction(host, "staticclock");
    std::vector<std::string> clock = LogReports(log);
    ASSERT_EQ(clock.size(), 1u);
    int sent = std::stoi(clock[0].substr(std::string("staticclock ").size()));
    EXPECT_GE(sent, before);
    EXPECT_LE(sent, after);

    std::string trace = ReadFile(Paths::Get().home + "/" + host.GetName() + ".syscallLog");
    EXPECT_EQ(trace.rfind("E->V start 0 0 ", 0), 0u) << trace;
    EXPECT_NE(trace.find("\nE->V end 0 0 "), std::string::npos) << trace;
}

// What an engine host's module registers goes with it: a command it adds
// carries the host's `flag`, a second start (a new process unless the
// module of loading type `type` is a library) drops it, and `stop`, the
// host's own stop, which the module answers with `shutdownReport`, leaves
// nothing behind. `role` names the module ("cgame", "sgame"). The module
// runs when this is called.
template <typename Host, typename Stop>
void ExpectCommandsGoWithTheModule(Host& host, CaptureTarget& log, int type, const std::string& role,
                                   int flag, Stop&& stop, const std::string& shutdownReport) {
    const std::string command = "tm_" + role + "_cmd";
    RunAction(host, "addcmd " + command + " from the " + role);
    ASSERT_TRUE(Cmd::CommandExists(command));
    EXPECT_EQ(Cmd::FindCommand(Cmd::GetCommandMap(), command)->command->GetFlags(), flag);

    // A second start replaces the module and its services.
    pid_t first = host.GetProcessId();
    host.Start();
    EXPECT_FALSE(Cmd::CommandExists(command));
    if (type != VM::TYPE_NATIVE_DLL) {
        EXPECT_NE(host.GetProcessId(), first);
    }
    LogReports(log);

    RunAction(host, "addcmd " + command + " again");
    stop();
    EXPECT_EQ(LogReports(log), std::vector<std::string>{shutdownReport});
    EXPECT_FALSE(host.IsRunning());
    EXPECT_EQ(host.GetServices(), nullptr);
    EXPECT_FALSE(Cmd::CommandExists(command));
}

// A module (named "<role>_failshutdown..." so that it ends instead of
// answering) that fails the shutdown message: `stop`, the host's own stop,
// says so in a notice and leaves nothing behind all the same, the module's
// process collected.
template <typename Host, typename Stop>
void ExpectAFailedShutdownIsANotice(Host& host, CaptureTarget& log, const std::string& role, Stop&& stop) {
    host.Start();
    const std::string command = "tm_" + role + "_failing";
    RunAction(host, "addcmd " + command + " registered");
    pid_t pid = host.GetProcessId();

    stop();
    EXPECT_TRUE(log.Contains("Error during " + role + " shutdown: IPC: Socket closed by remote end"));
    EXPECT_FALSE(host.IsRunning());
    EXPECT_EQ(host.GetServices(), nullptr);
    EXPECT_FALSE(Cmd::CommandExists(command));
    EXPECT_EQ(kill(pid, 0), -1) << "the process was collected";
}

// Each action, run in a module freshly started by `start`, ends in its
// drop; before that, a request of the common services (major 4) is served.
struct ActionDrop {
    const char* action;
    const char* drop;
};
template <typename Start>
void ExpectActionsDrop(VM::VMBase& host, CaptureTarget& log, Start&& start,
                       std::initializer_list<ActionDrop> cases) {
    start();
    Cvar::SetValue("vmtest_host_value", "served");
    RunAction(host, "getcvar vmtest_host_value");
    std::vector<std::string> reports = LogReports(log);
    EXPECT_EQ(reports.empty() ? "" : reports.back(), "value=served");
    for (const ActionDrop& c : cases) {
        SCOPED_TRACE(c.action);
        start();
        ExpectDrop([&] { RunAction(host, c.action); }, c.drop);
    }
}

// The loading types that take the module from the library path, those of
// the sandbox loader only when it was built.
inline std::vector<int> LibraryPathTypes() {
    std::vector<int> types = {VM::TYPE_NATIVE_EXE, VM::TYPE_NATIVE_DLL};
    if (SandboxLoaderBuilt())
        types.push_back(VM::TYPE_NACL_LIBPATH);
    return types;
}

}  // namespace VmTest
