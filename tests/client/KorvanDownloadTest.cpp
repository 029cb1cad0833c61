// Package downloads between two real executables on 127.0.0.1: a listen
// server that loads a package the client lacks, and a client in an empty
// home path that fetches it in blocks, from a package server (python3's
// http.server) after a redirect, or, when the package server holds a wrong
// copy, deletes that copy, refuses the next redirect and fetches it in
// blocks; a package server whose check file does not hold the whole text is
// refused and the blocks come instead. Every road ends in the level.

#include "server/ServerTestSupport.h"
#include "support/TempDir.h"

#include "HttpServerSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using namespace ServerTest;

// Starting the level builds every GLSL program: slow on a software
// renderer under the sanitizers.
constexpr auto LEVEL_TIMEOUT = std::chrono::seconds(120);

int FreePort() {
    UdpSocket probe;
    return probe.Port();
}

std::vector<std::string> KorvanArgs(const std::string& home, int port) {
    return {"-homepath", home, "-set", "net_enabled", "1", "-set", "net_ip", "127.0.0.1", "-set", "net_port",
            std::to_string(port), "-set", "r_mode", "-1", "-set", "r_customwidth", "160", "-set",
            "r_customheight", "120", "-set", "r_fullscreen", "0", "-set", "common.breakpad.enabled", "0"};
}

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// A zip package of a few blocks whose content differs with `seed`.
void MakePackage(const std::string& path, int seed) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::string script = path + ".py";
    WriteAll(script,
             "import zipfile,sys,random\n"
             "r=random.Random(int(sys.argv[2]))\n"
             "z=zipfile.ZipFile(sys.argv[1],'w')\n"
             "z.writestr('data/noise.bin',bytes(r.getrandbits(8) for _ in range(5000)))\n"
             "z.close()\n");
    ASSERT_EQ(std::system(("python3 '" + script + "' '" + path + "' " + std::to_string(seed)).c_str()), 0);
    std::filesystem::remove(script);
}

TEST(KorvanDownload, ARemoteClientFetchesTheServersPackageAndEntersTheLevel) {
    TestSupport::TempDir serverHome("dlserver");
    MakePackage(serverHome.path() + "/pkg/dltest_1.0.kzp", 1);
    std::string package = ReadAll(serverHome.path() + "/pkg/dltest_1.0.kzp");
    // The package server: its check file and a right and a wrong copy.
    TestSupport::TempDir web("dlweb");
    WriteAll(web.path() + "/right/PAKSERVER", "ALLOW_UNRESTRICTED_DOWNLOAD");
    WriteAll(web.path() + "/right/dltest_1.0.kzp", package);
    WriteAll(web.path() + "/wrong/PAKSERVER", "ALLOW_UNRESTRICTED_DOWNLOAD");
    MakePackage(web.path() + "/wrong/dltest_1.0.kzp", 2);
    // A check file that holds only the start of its text, or nothing.
    WriteAll(web.path() + "/partial/PAKSERVER", "ALLOW_UN");
    WriteAll(web.path() + "/partial/dltest_1.0.kzp", package);
    WriteAll(web.path() + "/empty/PAKSERVER", "");
    WriteAll(web.path() + "/empty/dltest_1.0.kzp", package);
    ClientHttpTest::HttpServer http(web.path());
    ASSERT_NE(http.Port(), 0);

    int port = FreePort();
    std::vector<std::string> args = KorvanArgs(serverHome.path(), port);
    for (const char* a : {"-set", "server.private", "0", "-set", "fs_extrapaks", "dltest", "+devmap", "twinrooms"})
        args.emplace_back(a);
    Korvan server(args);
    ASSERT_NE(server.WaitFor("-----------------------------------", 0, LEVEL_TIMEOUT), std::string::npos) << server.Output();

    struct Case {
        const char* name;
        bool www;
        const char* folder;
        std::vector<std::string> clientSays;
        bool fellBack;  // the server sent the blocks after a failed redirect
    };
    const Case cases[] = {
        {"in blocks", false, "", {}, false},
        {"redirected", true, "right", {}, false},
        {"package server allowing only in part", true, "partial", {"Download server failed PAKSERVER check"}, true},
        {"empty check file", true, "empty", {"Download server failed PAKSERVER check"}, true},
        // Last: the package stays marked as bad for the rest of the process.
        {"wrong copy on the package server",
         true,
         "wrong",
         {"file dltest_1.0_", "obtained through download redirect has wrong checksum", "refusing redirect to "},
         true},
    };
    TestSupport::TempDir home("dlclient");
    std::vector<std::string> clientArgs = KorvanArgs(home.path(), FreePort());
    // The base and map packages are folders beside the executable.
    for (const char* a : {"-set", "client.allowRemotePakDir", "1"})
        clientArgs.emplace_back(a);
    Korvan client(clientArgs);
    ASSERT_NE(client.WaitFor("--- Common Initialization Complete ---", 0, LEVEL_TIMEOUT), std::string::npos) << client.Output();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        size_t serverMark = server.Size();
        server.Command(std::string("sv_wwwDownload ") + (c.www ? "1" : "0"));
        server.Command("sv_wwwBaseURL \"" + http.Url(c.folder) + "\"");
        server.Command("echo \"settings\" \"made\"");
        ASSERT_NE(server.WaitFor("settings made", serverMark, LEVEL_TIMEOUT), std::string::npos);

        // Each case starts without the package.
        std::filesystem::remove_all(home.path() + "/pkg");
        size_t mark = client.Size();
        client.Command("set activeAction \"echo \\\"entered\\\" \\\"level\\\"\"");
        client.Command("connect 127.0.0.1:" + std::to_string(port));
        ASSERT_NE(client.WaitFor("entered level", mark, LEVEL_TIMEOUT), std::string::npos)
            << client.Output().substr(mark) << "\nserver:\n"
            << server.Output().substr(serverMark);
        std::string out = client.Output().substr(mark);
        EXPECT_EQ(out.find("Invalid pak reference"), std::string::npos) << out;
        size_t at = 0;
        for (const std::string& text : c.clientSays) {
            at = out.find(text, at);
            EXPECT_NE(at, std::string::npos) << text << " in\n" << out;
        }
        EXPECT_EQ(ReadAll(home.path() + "/pkg/dltest_1.0.kzp"), package);
        std::string served = server.Output().substr(serverMark);
        EXPECT_EQ(served.find("Redirecting client") != std::string::npos, c.www) << served;
        EXPECT_EQ(served.find("falling back to regular downloading") != std::string::npos, c.fellBack) << served;
        EXPECT_EQ(out.find("Failed to initialize download"), std::string::npos) << out;
        client.Command("disconnect");
    }
}

}  // namespace
