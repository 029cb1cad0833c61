// The release folder (build/dist) between two real executables on
// 127.0.0.1: a listen server started as the README says, on the bundled
// packages as archives named with their checksums, and a second korvan
// that joins it into the level without being told to accept package
// folders. A server that loads the same packages from the folders of the
// build's bin/pkg is refused by that client, as it must be.

#include "server/ServerTestSupport.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>

namespace {

using namespace ServerTest;

constexpr const char* kRefusal =
    "The server is configured to load game data from a directory which makes it incompatible with remote "
    "clients.";

int FreePort() {
    UdpSocket probe;
    return probe.Port();
}

// Offscreen, small windows, on 127.0.0.1 only.
Korvan Start(const std::string& program, const std::string& home, int port, const std::vector<std::string>& more) {
    TestSupport::KorvanOptions options = ServerOptions(TestSupport::BaseArgs(home));
    options.program = program;
    options.display = TestSupport::KorvanDisplay::NONE;
    for (const std::string& a :
         {std::string("-set"), std::string("net_enabled"), std::string("1"), std::string("-set"), std::string("net_ip"),
          std::string("127.0.0.1"), std::string("-set"), std::string("net_port"), std::to_string(port),
          std::string("-set"), std::string("r_mode"), std::string("-1"), std::string("-set"),
          std::string("r_customwidth"), std::string("160"), std::string("-set"), std::string("r_customheight"),
          std::string("120")}) {
        options.args.push_back(a);
    }
    options.args.insert(options.args.end(), more.begin(), more.end());
    return Korvan(options);
}

struct Join {
    std::string server;
    std::string client;
    bool entered = false;
};

// A server of `program` on the bundled map, and a remote client of the
// release folder that connects to it.
Join ServeAndJoin(const std::string& program) {
    TestSupport::TempDir serverHome("release-server"), clientHome("release-client");
    int port = FreePort();
    Korvan server = Start(program, serverHome.path(), port, {"+devmap", "twinrooms"});
    Join join;
    if (server.WaitFor("-----------------------------------") == std::string::npos) {
        join.server = server.Output();
        return join;
    }
    size_t serverMark = server.Size();
    server.Command("sv_paks");
    server.WaitFor("\"sv_paks\"", serverMark);
    Korvan client = Start(TestSupport::KorvanDistBinary(), clientHome.path(), FreePort(),
                          {"-set", "activeAction", "echo \"entered\" \"level\"", "+connect",
                           "127.0.0.1:" + std::to_string(port)});
    // In the level, or refused.
    client.WaitUntil([](const std::string& out) {
        return out.find("entered level") != std::string::npos || out.find(kRefusal) != std::string::npos;
    });
    join.client = client.Output();
    join.entered = join.client.find("entered level") != std::string::npos;
    join.server = server.Output();
    return join;
}

TEST(KorvanRelease, ARemoteClientJoinsTheServerOfTheArchives) {
    ASSERT_TRUE(std::filesystem::exists(TestSupport::KorvanDistBinary())) << "the release folder is not built";
    Join join = ServeAndJoin(TestSupport::KorvanDistBinary());
    ASSERT_TRUE(join.entered) << "client:\n" << join.client << "\nserver:\n" << join.server;
    EXPECT_EQ(join.client.find(kRefusal), std::string::npos) << join.client;
    // Every package the server announces carries its checksum: archives.
    std::smatch paks;
    ASSERT_TRUE(std::regex_search(join.server, paks, std::regex("\"sv_paks\" - \"([^\"^]*)")))
        << join.server;
    std::string announced = paks[1];
    EXPECT_TRUE(std::regex_search(announced, std::regex("(^| )stonewhistle_0\\.55_[0-9a-f]{8}\\.kzp( |$)")))
        << announced;
    std::istringstream words(announced);
    for (std::string word; words >> word;) {
        EXPECT_TRUE(std::regex_match(word, std::regex("[^_ ]+_[^_ ]+_[0-9a-f]{8}\\.kzp"))) << word;
    }
}

TEST(KorvanRelease, ARemoteClientRefusesTheServerOfThePackageFolders) {
    Join join = ServeAndJoin(TestSupport::KorvanBinary());
    EXPECT_FALSE(join.entered) << join.client;
    EXPECT_NE(join.client.find(kRefusal), std::string::npos) << join.client;
}

}  // namespace
