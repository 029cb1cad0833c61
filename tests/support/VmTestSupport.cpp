/*
 * Gives the tests that host modules a private home and library tree, puts the test module into it
 * under the names they ask for, and runs it in a host that records its reports. Paths::Get()
 * builds the tree on first use, so TestHost::Start and InstallModule both go through it.
 * InstallModule must come before Start, which only selects the type and creates the module.
 * Requests from the module then arrive in TestHost::Syscall, which sorts them by major and minor
 * number. Separately, a listener compares the process's open descriptors before and after each
 * test.
 */
#include "support/VmTestSupport.h"

#include <fstream>

namespace VmTest {

Paths& Paths::Get() {
    static Paths paths = [] {
        Paths p;
        std::string base = KORVAN_TEST_TMP_ROOT;
        std::filesystem::create_directories(base);
        // mkdtemp overwrites the six X's in this buffer with a unique ending, so each process gets
        // its own folder under the shared base.
        std::string pattern = base + "/vm-XXXXXX";
        char* made = mkdtemp(pattern.data());
        if (!made)
            std::abort();
        p.root = std::filesystem::canonical(made).string();
        p.home = p.root + "/home";
        p.lib = p.root + "/lib";
        std::filesystem::create_directories(p.home + "/pkg");
        std::filesystem::create_directories(p.lib + "/pkg");
        FS::Initialize(p.home, p.lib, {p.lib + "/pkg", p.home + "/pkg"});
        // Tests look for lines that a whole run repeats often.
        Cvar::SetValue("logs.suppression.enabled", "off");
        return p;
    }();
    // Tests of other parts in the same program may have pointed the file
    // system elsewhere since: the modules are found only in these paths.
    if (FS::homePath != paths.home || FS::libPath != paths.lib) {
        FS::Initialize(paths.home, paths.lib, {paths.lib + "/pkg", paths.home + "/pkg"});
    }
    return paths;
}

// Destroying a Paths with a root deletes the tree, so hold the reference from Get() and not a
// copy. An error here is dropped, since remove_all with an error code does not throw for it.
Paths::~Paths() {
    if (!root.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
}

std::string ModuleFilePath(int type) {
    switch (type) {
        case VM::TYPE_NACL:
        case VM::TYPE_NACL_LIBPATH:
            return BinDir() + "/testmodule-i686.nexe";
        case VM::TYPE_NATIVE_EXE:
            return BinDir() + "/testmodule-native-exe";
        default:
            return BinDir() + "/testmodule-native-dll.so";
    }
}

void InstallModule(const std::string& name, int type) {
    Paths& paths = Paths::Get();
    const char* suffix = type == VM::TYPE_NATIVE_EXE   ? "-native-exe"
                         : type == VM::TYPE_NATIVE_DLL ? "-native-dll.so"
                                                       : "-i686.nexe";
    std::string dest = paths.lib + "/" + name + suffix;
    // Copied beside and renamed into place: the old file may still be
    // running.
    std::string temporary = dest + ".new";
    std::filesystem::copy_file(ModuleFilePath(type), temporary,
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(temporary, std::filesystem::perms::owner_all);
    std::filesystem::rename(temporary, dest);
    if (type == VM::TYPE_NACL || type == VM::TYPE_NACL_LIBPATH) {
        for (const char* program : {"nacl_loader", "nacl_helper_bootstrap", "irt_core-i686.nexe"}) {
            std::string link = paths.lib + "/" + program;
            // The links serve every installed name, so later installs skip them; create_symlink
            // would throw on a name that exists.
            if (access(link.c_str(), F_OK) != 0)
                std::filesystem::create_symlink(BinDir() + "/" + program, link);
        }
    }
}

void TestHost::Start(int type) {
    Paths::Get();
    Cvar::SetValue("vm." + GetName() + ".type", std::to_string(type));
    // Only the start of the name counts: "cgame_x" gets the cgame's services, and a name without
    // that prefix gets the sgame's.
    bool cgame = GetName().rfind("cgame", 0) == 0;
    // Made before Create(), because Syscall uses this pointer unchecked for majors 1 to 6.
    services = std::make_unique<VM::CommonVMServices>(*this, cgame ? "CGame" : "SGame", cgame ? 1 : 2,
                                                      cgame ? Cmd::CGAME : Cmd::SGAME);
    Create();
}

void TestHost::Stop() {
    // The module goes first, while the services its calls would reach still exist. The destructor
    // comes here again after an explicit Stop().
    Free();
    services.reset();
}

std::vector<std::string> TestHost::TakeReports() {
    std::vector<std::string> out;
    out.swap(reports);
    return out;
}

std::string TestHost::LastReport() {
    return reports.empty() ? "" : reports.back();
}

using ReportMsg = IPC::Message<IPC::Id<0, 100>, std::string>;
using PokeMsg = IPC::Message<IPC::Id<0, 101>>;

void TestHost::Syscall(uint32_t id, IPC::Reader reader, IPC::Channel& channel) {
    int major = IPC::MajorOf(id);
    int minor = IPC::MinorOf(id);
    if (major == 0 && minor == 100) {
        IPC::HandleMsg<ReportMsg>(channel, reader, [this](std::string& text) { reports.push_back(text); });
    } else if (major == 0 && minor == 101) {
        IPC::HandleMsg<PokeMsg>(channel, reader, [this]() { Do("echo poked"); });
    } else if (major >= 1 && major <= 6) {
        services->Syscall(major, minor, reader, channel);
    } else if (major == 7 && minor == 0) {
        ring.HandleSetup(channel, reader);
    } else if (major == 7 && minor == 1) {
        ring.HandleConsume(channel, reader);
    } else {
        // Unknown minors of majors 0 and 7 end here too: major 7 minor 2 drops with "7" in the
        // text.
        Sys::Drop("Bad major game syscall number: %d", major);
    }
}

}  // namespace VmTest

namespace VmTest {
namespace {

// Every test leaves the process with the descriptors it found, except those
// that load packages on purpose (the file system keeps archives open).
class DescriptorLeakCheck : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override { before_ = CountOpenFds(); }
    void OnTestEnd(const testing::TestInfo& info) override {
        std::string suite = info.test_suite_name();
        if (suite == "FileServices" || suite.find("EveryType") != std::string::npos || info.result()->Skipped())
            return;
        // Compares counts, not descriptors: a test that closes one and leaves another open still
        // passes.
        EXPECT_EQ(CountOpenFds(), before_) << "descriptors left open by " << suite << "." << info.name();
    }
    int before_ = 0;
};

// The flag exists for its initializer, which registers the listener during static initialization,
// without a call from main.
const bool descriptorCheckInstalled = [] {
    // The listener list takes ownership.
    testing::UnitTest::GetInstance()->listeners().Append(std::make_unique<DescriptorLeakCheck>().release());
    return true;
}();

}  // namespace
}  // namespace VmTest
