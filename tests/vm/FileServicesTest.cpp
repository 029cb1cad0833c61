// The file services of modules: legacy handles (major 1), the file-system
// requests with the package snapshot (major 6) and crash dumps (major 2),
// against real files and zip packages under a temporary home path.

#include "support/VmTestSupport.h"

#include <set>
#include <sstream>

namespace {

using VmTest::CaptureTarget;
using VmTest::ExpectDrop;
using VmTest::InstallModule;
using VmTest::TestHost;

std::string Home() {
    return VmTest::Paths::Get().home;
}

// A zip package in the home path's package folder with the given members.
void MakeZipPackage(const std::string& fileName,
                    const std::vector<std::pair<std::string, std::string>>& members) {
    std::string staging = VmTest::Paths::Get().root + "/zip-" + fileName;
    std::filesystem::remove_all(staging);
    std::string list;
    for (const auto& [path, data] : members) {
        VmTest::WriteFile(staging + "/" + path, data);
        list += " '" + path + "'";
    }
    std::string pak = Home() + "/pkg/" + fileName;
    std::filesystem::remove(pak);
    ASSERT_EQ(VmTest::RunCommand("cd '" + staging + "' && zip -q -X '" + pak + "'" + list), 0);
}

void LoadPackage(const std::string& name) {
    FS::ScanAvailablePaks();
    const FS::PakInfo* info = FS::FindLatestPak(name);
    ASSERT_NE(info, nullptr) << name;
    FS::PakPath::LoadPakRecursive(*info, std::nullopt, "", false);
}

std::set<std::string> NameSet(const std::string& commaList) {
    std::set<std::string> names;
    std::stringstream in(commaList);
    std::string name;
    while (std::getline(in, name, ','))
        if (!name.empty())
            names.insert(name);
    return names;
}

// "flist <count> <size> <zeros> a,b," split up.
struct FileList {
    int count;
    size_t size;
    bool zeros;
    std::vector<std::string> names;
};
FileList ParseList(const std::string& report) {
    std::stringstream in(report);
    std::string word;
    FileList list;
    in >> word >> list.count >> list.size >> list.zeros;
    std::string rest;
    in >> rest;
    std::stringstream names(rest);
    while (std::getline(names, word, ','))
        if (!word.empty())
            list.names.push_back(word);
    return list;
}

class FileServices : public testing::Test {
protected:
    static void SetUpTestSuite() {
        VmTest::Paths::Get();
        FS::PakPath::UnloadAllPaks();
        MakeZipPackage("vmfiles_1.0.kzp", {{"pakonly.txt", "from the package"},
                                           {"lists/aaa.cfg", "1"},
                                           {"lists/bbb.cfg", "2"},
                                           {"lists/ccc.cfg", "3"},
                                           {"lists/deeper/d.cfg", "4"},
                                           {"lists/deeper/e.cfg", "5"}});
        MakeZipPackage("vmsecond_1.0.kzp", {{"second.txt", "two"}});
        MakeZipPackage("vmextra_1.0.kzp", {{"maps/extra.bsp", "map"}, {"other/extra.txt", "other"}});
        VmTest::WriteFile(Home() + "/pkg/vmdir_1.0.kzpdir/dirfile.txt", "in a directory package");
        std::filesystem::remove_all(Home() + "/game");
        VmTest::WriteFile(Home() + "/game/lists/z.cfg", "z");
        VmTest::WriteFile(Home() + "/game/lists/notes.txt", "n");
        std::filesystem::create_directories(Home() + "/game/lists/subdir");
        std::filesystem::create_directories(Home() + "/game/empty");
        InstallModule("sgame_files", VM::TYPE_NATIVE_EXE);
        InstallModule("cgame_files", VM::TYPE_NATIVE_EXE);
    }
    void SetUp() override {
        // Two archives and a directory, in this order, whatever ran before.
        FS::PakPath::UnloadAllPaks();
        LoadPackage("vmfiles");
        LoadPackage("vmsecond");
        LoadPackage("vmdir");
        host_ = std::make_unique<TestHost>("sgame_files");
        host_->Start(VM::TYPE_NATIVE_EXE);
    }
    void TearDown() override { host_.reset(); }

    // Runs an action and returns the module's last report.
    std::string Ask(const std::string& action) {
        host_->reports.clear();
        host_->Do(action);
        return host_->LastReport();
    }

    std::unique_ptr<TestHost> host_;
};

TEST_F(FileServices, LegacyHandlesReadWriteSeekAndClose) {
    EXPECT_EQ(Ask("fopen notes.txt 1 1"), "fopen 0 1");
    EXPECT_EQ(Ask("fwrite 1 hello world"), "fwrite 11");
    host_->Do("fclose 1");
    EXPECT_EQ(VmTest::ReadFile(Home() + "/game/notes.txt"), "hello world");

    EXPECT_EQ(Ask("fopen notes.txt 0 0"), "fopen 1 0");
    EXPECT_EQ(Ask("fopen missing.txt 0 0"), "fopen 0 0");
    EXPECT_EQ(Ask("fopen pakonly.txt 0 0"), "fopen 0 0") << "only the home path's game folder counts";
    EXPECT_EQ(Ask("fopen ../escape.txt 0 0"), "fopen 0 0");

    EXPECT_EQ(Ask("fopen notes.txt 1 0"), "fopen 11 1");
    EXPECT_EQ(Ask("fread 1 5"), "fread 5 hello");
    EXPECT_EQ(Ask("ftell 1"), "ftell 5");
    EXPECT_EQ(Ask("flen 1"), "flen 11");
    EXPECT_EQ(Ask("ftell 1"), "ftell 5") << "asking for the length keeps the position";
    EXPECT_EQ(Ask("fseek 1 0 2"), "fseek 0");
    EXPECT_EQ(Ask("fread 1 0"), "fread 0 ");
    EXPECT_EQ(Ask("fread 1 1000000000"), "fread 11 hello world") << "only what the file holds";
    host_->Do("fclose 1");
    host_->Do("fclose 0");

    // Appending, and writing without a handle, which is refused.
    EXPECT_EQ(Ask("fopen notes.txt 1 2"), "fopen 0 1");
    EXPECT_EQ(Ask("fwrite 1 !"), "fwrite 1");
    host_->Do("fclose 1");
    EXPECT_EQ(VmTest::ReadFile(Home() + "/game/notes.txt"), "hello world!");
    EXPECT_EQ(Ask("fopen other.txt 0 1"), "fopen -1 0");
    EXPECT_FALSE(std::filesystem::exists(Home() + "/game/other.txt"));
}

TEST_F(FileServices, TemporaryFileModeReplacesTheFileOnlyOnClose) {
    VmTest::WriteFile(Home() + "/game/config.txt", "old");
    EXPECT_EQ(Ask("fopen config.txt 1 4"), "fopen 0 1");
    Ask("fwrite 1 new");
    EXPECT_EQ(VmTest::ReadFile(Home() + "/game/config.txt"), "old");
    host_->Do("fclose 1");
    EXPECT_EQ(VmTest::ReadFile(Home() + "/game/config.txt"), "new");

    // A module that goes away with such a handle open changes nothing.
    Ask("fopen config.txt 1 4");
    Ask("fwrite 1 lost");
    host_->Stop();
    EXPECT_EQ(VmTest::ReadFile(Home() + "/game/config.txt"), "new");
    EXPECT_FALSE(std::filesystem::exists(Home() + "/game/config.txt.tmp"));
}

TEST_F(FileServices, PackageFilesOpenThroughTheirOwnRequest) {
    EXPECT_EQ(Ask("fpak pakonly.txt"), "fpak 16 1");
    EXPECT_EQ(Ask("fread 1 4"), "fread 4 from");
    EXPECT_EQ(Ask("flen 1"), "flen 16");
    ExpectDrop([&] { host_->Do("fwrite 1 no"); }, "FS_CheckHandle: writing to file in pak");
    host_->Stop();
    host_->Start(VM::TYPE_NATIVE_EXE);
    EXPECT_EQ(Ask("fpak missing.txt"), "fpak -1 0");
    EXPECT_EQ(Ask("fpak pakonly.txt"), "fpak 16 1") << "the stopped module's handle was closed";
}

TEST_F(FileServices, HandleMisuseIsADrop) {
    VmTest::WriteFile(Home() + "/game/owned.txt", "owned");
    struct Case {
        const char* action;
        const char* drop;
    };
    const Case cases[] = {
        {"fopen owned.txt 1 5", "FS_Game_FOpenFileByMode: bad mode 5"},
        {"fread 64 1", "FS_CheckHandle: invalid handle"},
        {"fread 5 1", "FS_CheckHandle: closed handle"},
        {"fread 0 1", "FS_CheckHandle: closed handle"},
        {"ftell -1", "FS_CheckHandle: invalid handle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        ExpectDrop([&] { host_->Do(c.action); }, c.drop);
        host_->Stop();
        host_->Start(VM::TYPE_NATIVE_EXE);
    }
    EXPECT_EQ(Ask("fopen owned.txt 1 0"), "fopen 5 1");
    ExpectDrop([&] { host_->Do("fread 1 -1"); }, "FS_Read: invalid length");
}

TEST_F(FileServices, ModulesUseOnlyTheirOwnHandles) {
    VmTest::WriteFile(Home() + "/game/shared.txt", "cgame's");
    TestHost cgame("cgame_files");
    cgame.Start(VM::TYPE_NATIVE_EXE);
    cgame.Do("fopen shared.txt 1 0");
    EXPECT_EQ(cgame.LastReport(), "fopen 7 1");
    ExpectDrop([&] { host_->Do("fread 1 1"); }, "VM 2 tried to access file handle it doesn't own");
    host_->Stop();
    host_->Start(VM::TYPE_NATIVE_EXE);
    // Package handles too.
    cgame.Do("fpak pakonly.txt");
    EXPECT_EQ(cgame.LastReport(), "fpak 16 2");
    ExpectDrop([&] { host_->Do("fread 2 1"); }, "VM 2 tried to access file handle it doesn't own");
}

TEST_F(FileServices, FileLists) {
    // The package's names come first; two of its 8-byte names fill a
    // 22-byte buffer so far that the third does not fit, and the listing
    // stops there although the home path's "z.cfg" would still fit.
    FileList small = ParseList(Ask("flist lists .cfg 22"));
    EXPECT_EQ(small.count, 2);
    EXPECT_EQ(small.size, 22u);
    EXPECT_TRUE(small.zeros);
    for (const std::string& name : small.names)
        EXPECT_TRUE(name == "aaa.cfg" || name == "bbb.cfg" || name == "ccc.cfg") << name;

    FileList all = ParseList(Ask("flist lists .cfg 1000"));
    EXPECT_EQ(all.count, 4);
    EXPECT_EQ(std::set<std::string>(all.names.begin(), all.names.end()),
              (std::set<std::string>{"aaa.cfg", "bbb.cfg", "ccc.cfg", "z.cfg"}));
    EXPECT_EQ(all.names.back(), "z.cfg") << "the home path after the packages";

    FileList any = ParseList(Ask("flist lists - 1000"));
    EXPECT_EQ(any.count, 5) << "every file, no directory";

    // A package folder is named once, however many files it holds, before
    // the home path's folders.
    FileList dirs = ParseList(Ask("flist lists / 1000"));
    EXPECT_EQ(dirs.names, (std::vector<std::string>{"deeper", "subdir"}));

    // All levels of the packages, one level of the home path.
    FileList deep = ParseList(Ask("flistr lists .cfg 1000"));
    EXPECT_EQ(
        std::set<std::string>(deep.names.begin(), deep.names.end()),
        (std::set<std::string>{"aaa.cfg", "bbb.cfg", "ccc.cfg", "deeper/d.cfg", "deeper/e.cfg", "z.cfg"}));
    EXPECT_EQ(deep.names.back(), "z.cfg");

    FileList mods = ParseList(Ask("flist $modlist - 100"));
    EXPECT_EQ(mods.count, 0);
    EXPECT_EQ(mods.size, 100u);
    EXPECT_TRUE(mods.zeros);

    FileList none = ParseList(Ask("flist lists - 0"));
    EXPECT_EQ(none.count, 0);
    EXPECT_EQ(none.size, 0u);

    // A module-chosen size is capped before the buffer is made.
    FileList huge = ParseList(Ask("flist lists - 100000000"));
    EXPECT_EQ(huge.size, 1u << 20);
    EXPECT_EQ(huge.count, 5);
}

TEST_F(FileServices, FindAndLoadPackages) {
    EXPECT_EQ(Ask("findpak vmextra"), "findpak 1");
    EXPECT_EQ(Ask("findpak vmnothing"), "findpak 0");
    EXPECT_EQ(Ask("loadpak vmnothing -"), "loadpak 0");
    EXPECT_EQ(Ask("loadpak vmextra maps/"), "loadpak 1");
    EXPECT_TRUE(FS::PakPath::FileExists("maps/extra.bsp"));
    EXPECT_FALSE(FS::PakPath::FileExists("other/extra.txt"));
}

TEST_F(FileServices, ErrorsAndConsoleCommands) {
    ExpectDrop([&] { host_->Do("error the module gives up"); }, "SGame VM: the module gives up");
    host_->Stop();
    host_->Start(VM::TYPE_NATIVE_EXE);
    host_->Do("sendcmd set vmfiles_queued yes");
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(Cvar::GetValue("vmfiles_queued"), "yes");
}

TEST_F(FileServices, SnapshotCarriesTheArchiveDescriptorsInOrder) {
    std::string report = Ask("snapshot");
    EXPECT_NE(report.find("home=" + Home() + " "), std::string::npos) << report;
    EXPECT_NE(report.find(" lib=" + FS::libPath + " "), std::string::npos) << report;
    EXPECT_NE(report.find(" fds=2 zipfds=2 "), std::string::npos) << report;
    EXPECT_NE(report.find(" paks=vmfiles:0:1,vmsecond:0:1,vmdir:1:0,"), std::string::npos) << report;
    EXPECT_NE(report.find(" files=" + std::to_string(FS::PakPath::GetFileMap().size()) + " "),
              std::string::npos);
    EXPECT_NE(report.find("vmextra_1.0,"), std::string::npos) << "available packages too";
}

TEST_F(FileServices, HomeFilesBelowTheGameFolder) {
    VmTest::WriteFile(Home() + "/game/a.txt", "a");
    for (const char* bad : {"../x", "/etc/passwd", ".hidden", "a/../../x"})
        EXPECT_EQ(Ask(std::string("fexists ") + bad), "fexists 0") << bad;
    EXPECT_EQ(Ask("fexists a.txt"), "fexists 1");

    std::string stamp = Ask("ftime a.txt");
    ASSERT_NE(stamp, "ftime none");
    long long seconds = std::stoll(stamp.substr(6));
    EXPECT_NEAR(static_cast<double>(seconds), static_cast<double>(time(nullptr)), 120.0);
    EXPECT_EQ(Ask("ftime ../x"), "ftime none");
    EXPECT_EQ(Ask("ftime missing.txt"), "ftime none");

    EXPECT_EQ(Ask("fmove a.txt b.txt"), "fmove 1");
    EXPECT_TRUE(std::filesystem::exists(Home() + "/game/b.txt"));
    EXPECT_FALSE(std::filesystem::exists(Home() + "/game/a.txt"));
    EXPECT_EQ(Ask("fmove b.txt ../b.txt"), "fmove 0");
    EXPECT_EQ(Ask("fdelete b.txt"), "fdelete 1");
    EXPECT_EQ(Ask("fdelete b.txt"), "fdelete 0");

    EXPECT_EQ(Ask("fls missingdir"), "fls none");
    EXPECT_EQ(Ask("fls empty"), "fls ");
    EXPECT_EQ(NameSet(Ask("fls lists").substr(4)), (std::set<std::string>{"z.cfg", "notes.txt", "subdir/"}));
    std::set<std::string> everything = NameSet(Ask("flsr -").substr(4));
    EXPECT_TRUE(everything.count("lists/")) << "directories with their slash";
    EXPECT_TRUE(everything.count("lists/z.cfg"));
    EXPECT_TRUE(everything.count("empty/"));
    EXPECT_EQ(Ask("flsr ../"), "fls none");
}

TEST_F(FileServices, PackageTimestampsAndLoadingByIndex) {
    const std::vector<FS::LoadedPakInfo>& loaded = FS::PakPath::GetLoadedPaks();
    int zipIndex = -1, dirIndex = -1;
    for (size_t i = 0; i < loaded.size(); i++) {
        if (loaded[i].name == "vmfiles")
            zipIndex = static_cast<int>(i);
        if (loaded[i].name == "vmdir")
            dirIndex = static_cast<int>(i);
    }
    ASSERT_GE(zipIndex, 0);
    ASSERT_GE(dirIndex, 0);
    EXPECT_EQ(Ask("paktime " + std::to_string(zipIndex) + " pakonly.txt"), "paktime none");
    EXPECT_NE(Ask("paktime " + std::to_string(dirIndex) + " dirfile.txt"), "paktime none");
    EXPECT_EQ(Ask("paktime " + std::to_string(dirIndex) + " ../dirfile.txt"), "paktime none");
    EXPECT_EQ(Ask("paktime 999 dirfile.txt"), "paktime none");

    size_t before = loaded.size();
    EXPECT_EQ(Ask("loadidx 99999 - 0"), "loadidx done");
    EXPECT_EQ(FS::PakPath::GetLoadedPaks().size(), before);
}

TEST_F(FileServices, CrashDumps) {
    CaptureTarget log;
    EXPECT_EQ(Ask("crashregion 1"), "crashregion 7 65536 65536");
    EXPECT_EQ(Ask("crashregion 65536"), "crashregion 7 65536 65536");
    ExpectDrop([&] { host_->Do("crashregion 0"); },
               "IPC: Failed to create shared memory object of size 0: Invalid argument");
    host_->Stop();
    host_->Start(VM::TYPE_NATIVE_EXE);
    ExpectDrop([&] { host_->Do("crashregion 2000000"); },
               "IPC: Failed to create shared memory object of size 2031616: larger than any crash dump");
    host_->Stop();
    host_->Start(VM::TYPE_NATIVE_EXE);

    std::filesystem::remove_all(Home() + "/crashdump");
    EXPECT_EQ(Ask("crashwrite 589824"), "crashwrite done");
    std::vector<std::filesystem::path> dumps;
    for (const auto& e : std::filesystem::directory_iterator(Home() + "/crashdump"))
        dumps.push_back(e.path());
    ASSERT_EQ(dumps.size(), 1u);
    EXPECT_EQ(dumps[0].filename().string().rfind("crash-nacl-SGame-", 0), 0u);
    EXPECT_EQ(std::filesystem::file_size(dumps[0]), 589824u);
    EXPECT_TRUE(log.Contains("Wrote crash dump to " + dumps[0].string()));

    EXPECT_EQ(Ask("crashwrite 589825"), "crashwrite done");
    EXPECT_TRUE(log.Contains("^3Warn: Ignoring NaCl crash dump request: size too large"));
    auto count = [&] {
        return std::distance(std::filesystem::directory_iterator(Home() + "/crashdump"),
                             std::filesystem::directory_iterator());
    };
    EXPECT_EQ(count(), 1);

    // A module that asks without end gets a few dumps per start, with one
    // warning.
    for (int i = 0; i < 20; i++)
        EXPECT_EQ(Ask("crashwrite 1000"), "crashwrite done");
    std::vector<std::string> lines = log.Take();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "^3Warn: Ignoring NaCl crash dump requests: too many dumps from this module"),
              1);
    EXPECT_LE(count(), 1 + VM::MAX_CRASH_DUMPS_PER_START);

    // Whatever the starts, the folder stops growing at its cap.
    VmTest::WriteFile(Home() + "/crashdump/filler", std::string(VM::MAX_CRASH_DUMP_FOLDER - 1000, 'F'));
    host_->Stop();
    host_->Start(VM::TYPE_NATIVE_EXE);
    auto before = count();
    EXPECT_EQ(Ask("crashwrite 2000"), "crashwrite done");
    EXPECT_EQ(Ask("crashwrite 2000"), "crashwrite done");
    EXPECT_EQ(count(), before);
    lines = log.Take();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "^3Warn: Ignoring NaCl crash dump requests: the crash dump folder is full"),
              1);
    std::filesystem::remove_all(Home() + "/crashdump");
}

// The snapshot's descriptors reach a module in the sandbox, which can read
// the archives with them.
TEST_F(FileServices, SandboxedModulesReadTheArchivesThemselves) {
    if (!VmTest::SandboxLoaderBuilt())
        GTEST_SKIP() << "the sandbox loader programs are not built";
    InstallModule("sgame_filesbox", VM::TYPE_NACL_LIBPATH);
    TestHost sandboxed("sgame_filesbox");
    sandboxed.Start(VM::TYPE_NACL_LIBPATH);
    sandboxed.Do("snapshot");
    EXPECT_NE(sandboxed.LastReport().find(" fds=2 zipfds=2 "), std::string::npos) << sandboxed.LastReport();
    sandboxed.Do("ringsetup 4096");
    EXPECT_EQ(sandboxed.LastReport(), "ringsetup done");
}

}  // namespace
