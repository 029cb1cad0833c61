// Starting and stopping modules of every loading type: the version message
// and its refusals, the start-up time-out, stopping by the exit message, by
// waiting, by killing and by detaching, and the loaders' command lines.

#include "support/LogCapture.h"
#include "support/VmTestSupport.h"
#include "vm/LoaderCommandLine.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using VmTest::CaptureTarget;
using VmTest::CountOpenFds;
using VmTest::ExpectDrop;
using VmTest::InstallModule;
using VmTest::TestHost;

std::string TypeName(int type) {
    static const char* names[] = {"nacl", "nacllib", "exe", "dll"};
    return names[type];
}

class EveryType : public testing::TestWithParam<int> {
protected:
    void SetUp() override {
        VmTest::Paths::Get();
        if (GetParam() <= VM::TYPE_NACL_LIBPATH && !VmTest::SandboxLoaderBuilt())
            GTEST_SKIP() << "the sandbox loader programs are not built";
        baseline_ = CountOpenFds();
    }
    void TearDown() override {
        if (!IsSkipped()) {
            EXPECT_EQ(CountOpenFds(), baseline_) << "descriptors left open";
        }
    }

    // The module under `name`, put where its type looks for it. Type 0 takes
    // it from a package: the package is made and loaded here.
    void Install(const std::string& name) {
        int type = GetParam();
        if (type != VM::TYPE_NACL) {
            InstallModule(name, type);
            return;
        }
        InstallModule(name, VM::TYPE_NACL_LIBPATH);
        std::string staging = VmTest::Paths::Get().root + "/stage-" + name;
        std::filesystem::create_directories(staging);
        std::filesystem::copy_file(VmTest::ModuleFilePath(VM::TYPE_NACL), staging + "/" + name + "-i686.nexe",
                                   std::filesystem::copy_options::overwrite_existing);
        std::string pak = VmTest::Paths::Get().home + "/pkg/mod" + FilterName(name) + "_1.0.kzp";
        ASSERT_EQ(
            VmTest::RunCommand("cd '" + staging + "' && zip -q -0 '" + pak + "' " + name + "-i686.nexe"), 0);
        std::filesystem::remove(VmTest::Paths::Get().lib + "/" + name + "-i686.nexe");
        FS::ScanAvailablePaks();
        const FS::PakInfo* info = FS::FindLatestPak("mod" + FilterName(name));
        ASSERT_NE(info, nullptr);
        FS::PakPath::LoadPakRecursive(*info, std::nullopt, "", false);
        // The file system keeps each loaded archive open.
        baseline_ = CountOpenFds();
    }

    static std::string FilterName(const std::string& name) {
        std::string out;
        for (char c : name)
            if (isalnum(static_cast<unsigned char>(c)))
                out += c;
        return out;
    }

    std::string Name(const std::string& base) { return base + "_" + TypeName(GetParam()); }

    int baseline_ = 0;
};

TEST_P(EveryType, StartsTheModuleAndStopsItByTheExitMessage) {
    std::string name = Name("sgame");
    Install(name);
    CaptureTarget log;
    {
        TestHost host(name);
        host.Start(GetParam());
        EXPECT_TRUE(host.IsActive());
        EXPECT_TRUE(log.ContainsSubstring("Loaded " + name + " VM module in "));
        host.SendMsg<VM::GameStaticInitMsg>(Sys::Milliseconds());
        EXPECT_EQ(host.TakeReports(), std::vector<std::string>{"sgame.static"});
        host.Stop();
        EXPECT_FALSE(host.IsActive());
        EXPECT_EQ(host.GetProcessId(), -1);
        host.Stop();  // twice does nothing
    }
    if (GetParam() == VM::TYPE_NACL) {
        EXPECT_TRUE(
            log.Contains("Extracting VM module " + name + "-i686.nexe from mod" + FilterName(name) + "..."));
    }
    if (GetParam() == VM::TYPE_NATIVE_DLL) {
        EXPECT_TRUE(log.Contains("Waiting for the VM thread..."));
    }
}

TEST_P(EveryType, RefusesModulesOfAnotherVersion) {
    struct Case {
        const char* mode;
        std::string drop;
    };
    const Case cases[] = {
        {"oldversion",
         "Couldn't load the %s gamelogic module: it is built for an older version of Korvan engine"},
        {"newversion",
         "Couldn't load the %s gamelogic module: it is built for a newer version of Korvan engine"},
        {"badabi",
         "Couldn't load the %s gamelogic module: it uses ABI version 0.54 but this Korvan engine uses 0.55"},
        {"abiflag",
         "Couldn't load the %s gamelogic module: it has compatibility-breaking ABI changes but Korvan engine "
         "uses the "
         "vanilla 0.55 ABI"},
        {"shortversion", "IPC: Unexpected end of message"},
    };
    for (const Case& c : cases) {
        std::string name = Name(std::string("sgame_") + c.mode);
        SCOPED_TRACE(name);
        Install(name);
        TestHost host(name);
        std::string drop = c.drop;
        size_t at = drop.find("%s");
        if (at != std::string::npos)
            drop.replace(at, 2, name);
        ExpectDrop([&] { host.Start(GetParam()); }, drop);
        EXPECT_FALSE(host.IsActive()) << "nothing of a refused module stays";
    }
}

TEST_P(EveryType, ModulesThatNeverAnswerTimeOutAfterTwoSeconds) {
    if (GetParam() == VM::TYPE_NATIVE_DLL)
        GTEST_SKIP() << "an in-process module gets no time-out";
    std::string name = Name("sgame_silent");
    Install(name);
    TestHost host(name);
    auto start = std::chrono::steady_clock::now();
    ExpectDrop([&] { host.Start(GetParam()); }, "IPC: Timed out while waiting for VM message");
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(1900));
    EXPECT_LT(took, std::chrono::milliseconds(6000));
    EXPECT_FALSE(host.IsActive());
}

TEST_P(EveryType, AModuleThatDiesMidCallEndsTheCallWithADrop) {
    std::string name = Name("sgame");
    Install(name);
    TestHost host(name);
    host.Start(GetParam());
    ExpectDrop([&] { host.Do("die"); }, "IPC: Socket closed by remote end");
    host.Stop();
    // The host can start the module again afterwards.
    host.Start(GetParam());
    host.Do("echo again");
    EXPECT_EQ(host.LastReport(), "echo again");
}

INSTANTIATE_TEST_SUITE_P(Types, EveryType, testing::Values(0, 1, 2, 3),
                         [](const testing::TestParamInfo<int>& info) { return TypeName(info.param); });

// Waits until the process has ended but not been collected.
void WaitForZombie(pid_t pid) {
    for (int i = 0; i < 500; i++) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        size_t close = text.rfind(')');
        if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z')
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "process " << pid << " did not end";
}

// The threads of this process.
size_t ThreadCount() {
    std::error_code ignored;
    size_t n = 0;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", ignored);
         it != std::filesystem::directory_iterator(); it.increment(ignored)) {
        n++;
    }
    return n;
}

// Waits (at most ten seconds) until the process has no more than `count`
// threads.
bool WaitForThreadCount(size_t count) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ThreadCount() > count) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

TEST(VmLifecycle, ReportsHowAModuleProcessEnded) {
    CaptureTarget log;
    InstallModule("sgame_exit3init", VM::TYPE_NATIVE_EXE);
    {
        TestHost host("sgame_exit3init");
        host.Start(VM::TYPE_NATIVE_EXE);
        pid_t pid = host.GetProcessId();
        ExpectDrop([&] { host.SendMsg<VM::GameStaticInitMsg>(0); }, "IPC: Socket closed by remote end");
        WaitForZombie(pid);
        host.Stop();
    }
    EXPECT_TRUE(log.Contains("^3Warn: VM exited with non-zero exit code 3"));

    InstallModule("sgame_abortinit", VM::TYPE_NATIVE_EXE);
    {
        TestHost host("sgame_abortinit");
        host.Start(VM::TYPE_NATIVE_EXE);
        pid_t pid = host.GetProcessId();
        ExpectDrop([&] { host.SendMsg<VM::GameStaticInitMsg>(0); }, "IPC: Socket closed by remote end");
        WaitForZombie(pid);
        host.Stop();
    }
    EXPECT_TRUE(log.Contains("^3Warn: VM exited with signal 6: Aborted"));

    // A module still running when it is stopped is killed and collected.
    InstallModule("sgame", VM::TYPE_NATIVE_EXE);
    TestHost host("sgame");
    host.Start(VM::TYPE_NATIVE_EXE);
    pid_t pid = host.GetProcessId();
    host.Stop();
    EXPECT_EQ(kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH) << "the process is gone and collected";
}

TEST(VmLifecycle, DetachesAnInProcessModuleThatDoesNotStop) {
    CaptureTarget log;
    InstallModule("sgame_stuckexit", VM::TYPE_NATIVE_DLL);
    TestHost host("sgame_stuckexit");
    size_t threads = ThreadCount();
    host.Start(VM::TYPE_NATIVE_DLL);
    auto start = std::chrono::steady_clock::now();
    host.Stop();
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(log.Contains("The VM thread doesn't seem to stop, detaching it (bad things WILL ensue)"));
    EXPECT_GE(took, std::chrono::milliseconds(450));
    EXPECT_LT(took, std::chrono::milliseconds(1400));
    EXPECT_FALSE(host.IsActive());
    // The library stays loaded: the detached thread finishes its sleep and
    // returns into it without harm, then ends.
    EXPECT_TRUE(WaitForThreadCount(threads))
        << ThreadCount() << " threads, " << threads << " before the module";

    // An in-process module whose entry returned long ago is joined at once.
    InstallModule("sgame_dll", VM::TYPE_NATIVE_DLL);
    TestHost quick("sgame_dll");
    quick.Start(VM::TYPE_NATIVE_DLL);
    ExpectDrop([&] { quick.Do("die"); }, "IPC: Socket closed by remote end");
    start = std::chrono::steady_clock::now();
    quick.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(400));
}

// The type variable may change while a module runs; the next start must
// still stop the module that actually runs, whatever its type.
TEST(VmLifecycle, ChangingTheTypeBetweenStartsStopsTheRunningModule) {
    CaptureTarget log;
    InstallModule("sgame_switch", VM::TYPE_NATIVE_DLL);
    InstallModule("sgame_switch", VM::TYPE_NATIVE_EXE);
    TestHost host("sgame_switch");

    host.Start(VM::TYPE_NATIVE_DLL);
    log.Take();
    host.Start(VM::TYPE_NATIVE_EXE);
    EXPECT_TRUE(log.Contains("Waiting for the VM thread...")) << "the in-process module was joined";
    pid_t pid = host.GetProcessId();
    ASSERT_GT(pid, 0);
    host.Do("echo from the process");
    EXPECT_EQ(host.LastReport(), "echo from the process");

    host.Start(VM::TYPE_NATIVE_DLL);
    EXPECT_EQ(host.GetProcessId(), -1);
    EXPECT_EQ(kill(pid, 0), -1);
    EXPECT_EQ(errno, ESRCH) << "the module process was killed and collected";
    host.Do("echo from the thread");
    EXPECT_EQ(host.LastReport(), "echo from the thread");
    host.Stop();
    EXPECT_FALSE(host.IsActive());
}

TEST(VmLifecycle, InvalidTypeAndMissingFiles) {
    VmTest::Paths::Get();
    CaptureTarget log;
    // The registry keeps the variable's value from an earlier run of the
    // case in this process; the new host would take it up.
    Cvar::SetValue("vm.sgame_missing.type", "0");
    TestHost host("sgame_missing");
    // The type variable refuses values outside 0 to 3, so the host keeps 0.
    Cvar::SetValue("vm.sgame_missing.type", "7");
    EXPECT_EQ(Cvar::GetValue("vm.sgame_missing.type"), "0");

    Cvar::SetValue("vm.sgame_missing.type", "3");
    std::string drop = VmTest::DropText([&] { host.Create(); });
    EXPECT_EQ(drop.rfind("VM: Failed to load shared library VM " + VmTest::Paths::Get().lib +
                             "/sgame_missing-native-dll.so: ",
                         0),
              0u)
        << drop;

    Cvar::SetValue("vm.sgame_missing.type", "2");
    EXPECT_EQ(VmTest::DropText([&] { host.Create(); }),
              "VM: Failed to spawn process: No such file or directory");
}

TEST(VmLifecycle, InProcessLibrariesAreLoadedByAbsolutePathOnly) {
    // Before the file system has settled its paths the library path is empty,
    // and a bare file name would make the loader search elsewhere.
    if (!FS::libPath.empty())
        GTEST_SKIP() << "the file system was started by an earlier test of this process";
    TestHost host("sgame_relative");
    Cvar::SetValue("vm.sgame_relative.type", "3");
    ExpectDrop([&] { host.Create(); },
               "VM: Failed to load shared library VM sgame_relative-native-dll.so: the library path is not "
               "absolute");
}

TEST(VmLifecycle, LibraryWithoutVmMainIsRefused) {
    std::string lib = VmTest::Paths::Get().lib + "/sgame_novmmain-native-dll.so";
    // Any shared library without the symbol will do.
    ASSERT_EQ(VmTest::RunCommand("printf 'int notVmMain(void){return 0;}' | cc -x c -shared -fPIC -o '" +
                                 lib + "' -"),
              0);
    TestHost host("sgame_novmmain");
    Cvar::SetValue("vm.sgame_novmmain.type", "3");
    std::string drop = VmTest::DropText([&] { host.Create(); });
    EXPECT_EQ(drop.rfind("VM: Could not find vmMain function in " + lib + ": ", 0), 0u) << drop;
}

// The fatal start-up errors end the process: each runs in a child.
TEST(VmLifecycleDeathTest, MissingSandboxFilesAreFatal) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char* remove;
        const char* message;
    };
    const Case cases[] = {
        {"sgame_fatal-i686.nexe", "VM module file not found: "},
        {"nacl_loader", "NaCl loader not found: "},
        {"irt_core-i686.nexe", "NaCl integrated runtime not found: "},
        {"nacl_helper_bootstrap", "NaCl bootstrap helper not found: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.remove);
        EXPECT_EXIT(
            {
                // A fresh library path of this child alone, removed by the
                // fatal error's shutdown since the child ends without exit().
                VmTest::Paths::Get();
                Sys::SetShutdownHandler([](bool, Str::StringRef) {
                    std::error_code ignored;
                    std::filesystem::remove_all(VmTest::Paths::Get().root, ignored);
                });
                std::string lib = FS::libPath;
                for (const char* f : {"sgame_fatal-i686.nexe", "nacl_loader", "irt_core-i686.nexe",
                                      "nacl_helper_bootstrap"}) {
                    std::ofstream(lib + "/" + f) << "x";
                }
                std::filesystem::remove(lib + "/" + c.remove);
                TestSupport::StderrTarget target(Log::TTY_CONSOLE);
                TestHost host("sgame_fatal");
                Cvar::SetValue("vm.sgame_fatal.type", "1");
                host.Create();
            },
            testing::ExitedWithCode(1), c.message);
    }
}

TEST(VmLoaderCommandLine, SandboxLoaderArguments) {
    VM::NaClLoaderOptions options;
    options.libPath = "/lib/x";
    options.modulePath = "/home/cgame-i686.nexe";
    options.moduleDescriptor = 17;
    options.verbosity = 1;
    EXPECT_EQ(VM::NaClLoaderCommandLine(options),
              (std::vector<std::string>{
                  "/lib/x/nacl_helper_bootstrap", "/lib/x/nacl_loader", "--r_debug=0xXXXXXXXXXXXXXXXX",
                  "--reserved_at_zero=0xXXXXXXXXXXXXXXXX", "-v", "-B", "/lib/x/irt_core-i686.nexe", "-e",
                  "-i", "100:17", "--", "/home/cgame-i686.nexe", "100"}));
    options.bootstrap = false;
    options.qualification = false;
    options.debug = true;
    options.verbosity = 5;
    EXPECT_EQ(VM::NaClLoaderCommandLine(options),
              (std::vector<std::string>{"/lib/x/nacl_loader", "-Q", "-g", "-vvvvv", "-B",
                                        "/lib/x/irt_core-i686.nexe", "-e", "-i", "100:17", "--",
                                        "/home/cgame-i686.nexe", "100"}));
    options.verbosity = 0;
    EXPECT_EQ(VM::NaClLoaderCommandLine(options).size(), 11u);

    EXPECT_EQ(VM::NativeExeCommandLine("/lib/sgame-native-exe", 9, false),
              (std::vector<std::string>{"/lib/sgame-native-exe", "9"}));
    // The debugger server listens on this machine only.
    EXPECT_EQ(
        VM::NativeExeCommandLine("/lib/sgame-native-exe", 9, true),
        (std::vector<std::string>{"/usr/bin/gdbserver", "127.0.0.1:4014", "/lib/sgame-native-exe", "9"}));
}

TEST(VmLifecycle, SandboxLoaderLogGetsTheLoadersStandardError) {
    if (!VmTest::SandboxLoaderBuilt())
        GTEST_SKIP() << "the sandbox loader programs are not built";
    CaptureTarget log;
    InstallModule("sgame_loaderlog", VM::TYPE_NACL_LIBPATH);
    Cvar::SetValue("vm.sgame_loaderlog.debugLoader", "3");
    TestHost host("sgame_loaderlog");
    Cvar::SetValue("vm.sgame_loaderlog.debugLoader", "3");
    host.Start(VM::TYPE_NACL_LIBPATH);
    host.Stop();
    EXPECT_TRUE(std::filesystem::exists(VmTest::Paths::Get().home + "/sgame_loaderlog.nacl_loader.log"));
    EXPECT_TRUE(log.ContainsSubstring("Using loader args:  " + FS::libPath + "/nacl_helper_bootstrap "));
    EXPECT_TRUE(log.ContainsSubstring(" -vvv -B "));
    EXPECT_TRUE(log.Contains("Loading VM module sgame_loaderlog-i686.nexe..."));
}

}  // namespace
