// Synchronous calls with the module's requests served while the engine
// waits, nested calls in both directions, the sync-allowed guard, replies
// of the wrong length, and the syscall log.

#include "support/VmTestSupport.h"

#include <fstream>
#include <sstream>

namespace {

using VmTest::ExpectDrop;
using VmTest::InstallModule;
using VmTest::TestHost;

std::vector<std::string> Lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// "E->V start 0 9" of "E->V start 0 9 123456".
std::string WithoutTime(const std::string& line) {
    return line.substr(0, line.rfind(' '));
}

class SyncProtocol : public testing::Test {
protected:
    void SetUp() override { InstallModule(name_, VM::TYPE_NATIVE_EXE); }
    std::string name_ = "sgame_sync";
};

TEST_F(SyncProtocol, TheSyscallLogTracesEachMessageOnce) {
    std::string logPath = VmTest::Paths::Get().home + "/" + name_ + ".syscallLog";
    std::filesystem::remove(logPath);
    Cvar::SetValue("vm." + name_ + ".logSyscalls", "on");
    TestHost host(name_);
    Cvar::SetValue("vm." + name_ + ".logSyscalls", "on");
    host.Start(VM::TYPE_NATIVE_EXE);

    host.SendMsg<VM::GameRunFrameMsg>(100);
    std::vector<std::string> lines = Lines(logPath);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(WithoutTime(lines[0]), "E->V start 0 9");
    EXPECT_EQ(WithoutTime(lines[1]), "E->V end 0 9");
    long long t0 = std::stoll(lines[0].substr(lines[0].rfind(' ') + 1));
    long long t1 = std::stoll(lines[1].substr(lines[1].rfind(' ') + 1));
    EXPECT_LE(t0, t1);

    // Two requests of the module while the engine waits: a synchronous
    // variable read, then a one-way report.
    host.Do("getcvar nothing_here");
    lines = Lines(logPath);
    ASSERT_EQ(lines.size(), 8u);
    std::vector<std::string> tail;
    for (size_t i = 2; i < lines.size(); i++)
        tail.push_back(WithoutTime(lines[i]));
    EXPECT_EQ(tail, (std::vector<std::string>{"E->V start 3 0", "V->E start 4 1", "V->E end 4 1",
                                              "V->E start 0 100", "V->E end 0 100", "E->V end 3 0"}));

    // Stopping closes the log: nothing more is written.
    host.Stop();
    EXPECT_EQ(Lines(logPath).size(), 8u);
    Cvar::SetValue("vm." + name_ + ".logSyscalls", "off");
}

TEST_F(SyncProtocol, WithoutTheLogNoFileIsMade) {
    std::string logPath = VmTest::Paths::Get().home + "/" + name_ + ".syscallLog";
    std::filesystem::remove(logPath);
    TestHost host(name_);
    host.Start(VM::TYPE_NATIVE_EXE);
    host.Do("echo x");
    host.Stop();
    EXPECT_FALSE(std::filesystem::exists(logPath));
}

TEST_F(SyncProtocol, NestedCallsInBothDirections) {
    TestHost host(name_);
    host.Start(VM::TYPE_NATIVE_EXE);
    host.Do("regcvar tm_nest 0 1 a module variable");
    host.TakeReports();
    // The module sets its own variable: the engine calls back into the
    // module (0x40000) while the module waits for the set to be answered.
    host.Do("nested tm_nest 5");
    EXPECT_EQ(host.TakeReports(), (std::vector<std::string>{"cvar tm_nest 5", "nested done"}));
    EXPECT_EQ(Cvar::GetValue("tm_nest"), "5");
}

TEST_F(SyncProtocol, CallsNestedWithoutEndAreCutOff) {
    TestHost host(name_);
    host.Start(VM::TYPE_NATIVE_EXE);
    host.Do("regcvar tm_recurse 0 1 a module variable");
    host.TakeReports();
    // Each change of the variable makes the module set it again.
    ExpectDrop([&] { host.Do("recurse tm_recurse"); }, "IPC: Synchronous calls nested more than 64 deep");
    std::vector<std::string> reports = host.TakeReports();
    EXPECT_GE(reports.size(), 60u);
    EXPECT_LE(reports.size(), 64u);
    // The depth is counted down again on the way out.
    host.Stop();
    host.Start(VM::TYPE_NATIVE_EXE);
    host.Do("regcvar tm_nest2 0 1 a module variable");
    host.Do("nested tm_nest2 5");
    EXPECT_EQ(host.LastReport(), "nested done");
}

TEST_F(SyncProtocol, NoCallIntoTheModuleWhileAOneWayMessageIsServed) {
    TestHost host(name_);
    host.Start(VM::TYPE_NATIVE_EXE);
    // The module sends a one-way message whose handler tries a call.
    ExpectDrop(
        [&] { host.Do("badmajor 0 101"); },
        "Attempting to send a SyncMessage while handling a Message or in VM toplevel with id: 0x30000");
    EXPECT_TRUE(host.GetRootChannel().syncAllowed) << "the flag is restored";
    EXPECT_TRUE(host.TakeReports().empty()) << "the module was not asked anything";
}

TEST_F(SyncProtocol, RepliesMayCarryMoreThanTheResultsButNotLess) {
    InstallModule("cgame_sync", VM::TYPE_NATIVE_EXE);
    TestHost host("cgame_sync");
    host.Start(VM::TYPE_NATIVE_EXE);
    // The module answers key-down with a bool the message does not expect.
    using KeyDownWithoutResult = IPC::SyncMessage<IPC::Message<IPC::Id<0, 4>, VM::ModuleKey, bool>>;
    host.SendMsg<KeyDownWithoutResult>(VM::ModuleKey{1, 2}, false);
    // And key-up with nothing where a bool is expected.
    using KeyUpWithResult = IPC::SyncMessage<IPC::Message<IPC::Id<0, 5>, VM::ModuleKey>, IPC::Reply<bool>>;
    ExpectDrop([&] { host.SendMsg<KeyUpWithResult>(VM::ModuleKey{1, 2}); }, "IPC: Unexpected end of message");
}

TEST_F(SyncProtocol, AModuleThatTakesTooLongTimesOut) {
    TestHost host(name_);
    host.Start(VM::TYPE_NATIVE_EXE);
    auto start = std::chrono::steady_clock::now();
    ExpectDrop([&] { host.Do("hang 3000"); }, "IPC: Timed out while waiting for VM message");
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
}

}  // namespace
