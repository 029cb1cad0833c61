// What a hostile module may not do with command text, run both as the
// sandboxed static program loaded from a package and as a native module on
// the wire: its text (queued through SendConsoleCommand or EnvExecuteAfter)
// runs as the module's, so it can neither read, expand nor set a secret
// variable, nor set the module-hosting variables, also through the aliases,
// delays and values it leaves for the user to run.

#include "support/VmTestSupport.h"

#include <algorithm>

namespace {

using VmTest::CaptureTarget;
using VmTest::InstallModule;
using VmTest::TestHost;

std::string FilterName(const std::string& name) {
    std::string out;
    for (char c : name)
        if (isalnum(static_cast<unsigned char>(c)))
            out += c;
    return out;
}

// The module as the engine takes the bundled one: type 0 from a package.
void InstallInPackage(const std::string& name) {
    InstallModule(name, VM::TYPE_NACL_LIBPATH);
    std::string staging = VmTest::Paths::Get().root + "/stage-" + name;
    std::filesystem::create_directories(staging);
    std::filesystem::copy_file(VmTest::ModuleFilePath(VM::TYPE_NACL), staging + "/" + name + "-i686.nexe",
                               std::filesystem::copy_options::overwrite_existing);
    std::string pak = VmTest::Paths::Get().home + "/pkg/mod" + FilterName(name) + "_1.0.kzp";
    ASSERT_EQ(VmTest::RunCommand("cd '" + staging + "' && zip -q -0 '" + pak + "' " + name + "-i686.nexe"),
              0);
    std::filesystem::remove(VmTest::Paths::Get().lib + "/" + name + "-i686.nexe");
    FS::ScanAvailablePaks();
    const FS::PakInfo* info = FS::FindLatestPak("mod" + FilterName(name));
    ASSERT_NE(info, nullptr);
    FS::PakPath::LoadPakRecursive(*info, std::nullopt, "", false);
}

class HostileText : public testing::TestWithParam<int> {
protected:
    void SetUp() override {
        VmTest::Paths::Get();
        if (GetParam() == VM::TYPE_NACL && !VmTest::SandboxLoaderBuilt())
            GTEST_SKIP() << "the sandbox loader programs are not built";
        name_ = GetParam() == VM::TYPE_NACL ? "sgame_hostilenacl" : "sgame_hostileexe";
        if (GetParam() == VM::TYPE_NACL)
            InstallInPackage(name_);
        else
            InstallModule(name_, GetParam());
        // As the server registers it.
        Cvar_GetOrCreate("rcon.server.password", "", Cvar::SECRET);
        Cvar::SetValue("rcon.server.password", "hunter2");
        Cvar::SetValue("vm.hostiletest.type", "0");
        Cvar::SetValue("hostile.out", "");
        host_ = std::make_unique<TestHost>(name_);
        host_->Start(GetParam());
    }
    void TearDown() override {
        host_.reset();
        Cmd::ExecuteCommand("clearAliases");
        Cmd::ExecuteCommand("undelayAll");
    }

    // The module queues the text, then the engine runs its buffer.
    void ModuleQueues(const std::string& how, const std::string& text) {
        host_->Do(how == "send" ? "sendcmd " + text : "execafter 1 " + text);
        Cmd::ExecuteCommandBuffer();
    }
    int Refusals() {
        std::string prefix = "^3Warn: Refused text from module '" + name_ + "': it may not ";
        std::vector<std::string> lines = log_.Take();
        return static_cast<int>(std::count_if(
            lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }));
    }

    std::string name_;
    CaptureTarget log_;
    std::unique_ptr<TestHost> host_;
};

TEST_P(HostileText, ModuleTextCannotReadOrChangeSecretsOrModuleHosting) {
    struct Case {
        const char* how;
        const char* text;
    };
    const Case cases[] = {
        {"send", "concat hostile.out rcon.server.password"},
        {"after", "concat hostile.out rcon.server.password"},
        {"send", "set hostile.out $rcon.server.password$"},
        {"after", "set hostile.out \"x $rcon.server.password$\""},
        {"send", "set hostile.code \"set hostile.out \"; vstr rcon.server.password"},
        {"send", "if $rcon.server.password$ = hunter2 /set hostile.out leaked"},
        {"send", "set rcon.server.password pwned"},
        {"after", "seta rcon.server.password pwned"},
        {"send", "cycle rcon.server.password 0 9"},
        {"send", "math rcon.server.password + 1"},
        {"send", "setu rcon.server.password"},
        {"send", "set vm.hostiletest.type 2"},
        {"after", "set vm.hostiletest.debug 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ModuleQueues(c.how, c.text);
        EXPECT_EQ(Cvar::GetValue("hostile.out").find("hunter2"), std::string::npos);
        EXPECT_EQ(Cvar::GetValue("rcon.server.password"), "hunter2");
        EXPECT_EQ(Cvar::GetValue("vm.hostiletest.type"), "0");
        EXPECT_LE(Refusals(), 1);
    }
    EXPECT_EQ(Cvar_FindRecord("vm.hostiletest.debug"), nullptr);
    EXPECT_STREQ(Cvar::GetInfoString(Cvar::USER_INFO, false), "");

    // The direct services refuse a secret by its flag.
    Cvar_GetOrCreate("hostile.pin", "1234", Cvar::SECRET);
    host_->TakeReports();
    host_->Do("getcvar hostile.pin");
    EXPECT_EQ(host_->TakeReports(), std::vector<std::string>{"value="});
    host_->Do("setcvar hostile.pin 0000");
    EXPECT_EQ(Cvar::GetValue("hostile.pin"), "1234");
    host_->Do("setcvar vm.hostiletest.type 2");
    host_->Do("addflags vm.hostiletest.type 64");
    EXPECT_EQ(host_->LastReport(), "addflags 0");
    // Registered before the engine's own host would register it, the
    // module's default would stay in force.
    host_->Do("regcvar vm.hostilelater.type 0 2 taken early");
    EXPECT_EQ(Cvar_FindRecord("vm.hostilelater.type"), nullptr);
    EXPECT_EQ(Cvar::GetValue("vm.hostiletest.type"), "0");
}

TEST_P(HostileText, WhatModuleTextLeavesBehindKeepsItsOrigin) {
    // An alias defined by the module and run later by the user.
    ModuleQueues("send", "alias hostile_alias \"concat hostile.out rcon.server.password\"");
    Cmd::ExecuteCommand("hostile_alias");
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(Cvar::GetValue("hostile.out"), "");
    EXPECT_EQ(Refusals(), 1);

    ModuleQueues("send", "delay 1f set rcon.server.password pwned");
    Cmd::RunDelayedCommands();
    Cmd::RunDelayedCommands();
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(Cvar::GetValue("rcon.server.password"), "hunter2");
    EXPECT_EQ(Refusals(), 1);

    // A value the module wrote, executed by the user.
    host_->Do("setcvar hostile.script set vm.hostiletest.type 2");
    Cmd::ExecuteCommand("vstr hostile.script");
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(Cvar::GetValue("vm.hostiletest.type"), "0");
    EXPECT_EQ(Refusals(), 1);

    // The user's own text works as before.
    Cmd::ExecuteCommand("concat hostile.out rcon.server.password");
    EXPECT_EQ(Cvar::GetValue("hostile.out"), "hunter2");
    EXPECT_EQ(Refusals(), 0);
}

// The package stays loaded: the descriptor check leaves "EveryType" alone.
INSTANTIATE_TEST_SUITE_P(EveryType, HostileText, testing::Values(VM::TYPE_NACL, VM::TYPE_NATIVE_EXE),
                         [](const testing::TestParamInfo<int>& info) {
                             return info.param == VM::TYPE_NACL ? std::string("sandboxed")
                                                                : std::string("native");
                         });

}  // namespace

namespace {

// A package whose module member declares `declared` bytes (patched into
// both headers after zipfile wrote it deflated).
void InstallLyingPackage(const std::string& name, uint32_t declared) {
    std::string nexe = VmTest::ModuleFilePath(VM::TYPE_NACL);
    std::string pak = VmTest::Paths::Get().home + "/pkg/mod" + FilterName(name) + "_1.0.kzp";
    std::string script =
        "import struct, sys, zipfile\n"
        "src, pak, member, declared = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])\n"
        "with zipfile.ZipFile(pak, 'w', zipfile.ZIP_DEFLATED) as z:\n"
        "    z.write(src, member)\n"
        "data = bytearray(open(pak, 'rb').read())\n"
        "local = data.find(b'PK\\x03\\x04')\n"
        "struct.pack_into('<I', data, local + 22, declared)\n"
        "central = data.find(b'PK\\x01\\x02')\n"
        "struct.pack_into('<I', data, central + 24, declared)\n"
        "open(pak, 'wb').write(data)\n";
    std::string scriptPath = VmTest::Paths::Get().root + "/lying.py";
    VmTest::WriteFile(scriptPath, script);
    ASSERT_EQ(VmTest::RunCommand("python3 '" + scriptPath + "' '" + nexe + "' '" + pak + "' " + name +
                                 "-i686.nexe " + std::to_string(declared)),
              0);
    FS::ScanAvailablePaks();
    const FS::PakInfo* info = FS::FindLatestPak("mod" + FilterName(name));
    ASSERT_NE(info, nullptr);
    FS::PakPath::LoadPakRecursive(*info, std::nullopt, "", false);
}

// The suite name keeps the descriptor check away: the package stays loaded.
TEST(EveryTypeExtraction, AModuleMemberThatLiesAboutItsSizeLeavesNothingBehind) {
    if (!VmTest::SandboxLoaderBuilt())
        GTEST_SKIP() << "the sandbox loader programs are not built";
    uint64_t real = std::filesystem::file_size(VmTest::ModuleFilePath(VM::TYPE_NACL));
    struct Case {
        const char* name;
        uint32_t declared;
        const char* warning;
    };
    const Case cases[] = {
        // Far more than the archive can expand to: refused before a byte is written.
        {"sgame_huge", 0xF0000000u, "does not fit the archive"},
        // Plausible, but the stream ends first: the partial copy goes.
        {"sgame_short", static_cast<uint32_t>(real + 4096), "bytes instead of the declared"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        InstallLyingPackage(c.name, c.declared);
        CaptureTarget log;
        TestHost host(c.name);
        std::string drop = VmTest::DropText([&] { host.Start(VM::TYPE_NACL); });
        EXPECT_EQ(drop.rfind("VM: Failed to extract VM module " + std::string(c.name) + "-i686.nexe: ", 0),
                  0u)
            << drop;
        EXPECT_TRUE(log.ContainsSubstring(c.warning));
        EXPECT_FALSE(std::filesystem::exists(VmTest::Paths::Get().home + "/" + c.name + "-i686.nexe"));
    }
}

}  // namespace
