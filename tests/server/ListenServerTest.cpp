// The real executable runs a generated map as a listen server; a client on
// 127.0.0.1 goes through queries, challenge, connect, gamestate, moves and
// snapshots, a listener stands in for the master server, and the remote
// console runs commands.

#include "ServerTestSupport.h"

#include "core/core.h"
#include "server/ServerLocal.h"
#include "support/TempDir.h"
#include "support/VmTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <regex>

namespace {

using namespace ServerTest;

float PsFloat(const std::vector<uint8_t>& ps, int offset) {
    float f;
    std::memcpy(&f, ps.data() + offset, 4);
    return f;
}

class ListenServer : public testing::Test {
protected:
    void SetUp() override {
        InstallSamplePlayerState();
        // A package of exactly 5000 bytes for the downloads: a zip with a
        // comment that fills it up.
        std::string pkg = home_.path() + "/pkg";
        std::filesystem::create_directories(pkg);
        std::string script = "import zipfile,sys,os\n"
                             "p=sys.argv[1]\n"
                             "z=zipfile.ZipFile(p,'w'); z.writestr('a.txt','x'*100); z.close()\n"
                             "n=os.path.getsize(p)\n"
                             "z=zipfile.ZipFile(p,'a'); z.comment=b'c'*(5000-n); z.close()\n";
        VmTest::WriteFile(home_.path() + "/mkpkg.py", script);
        ASSERT_EQ(VmTest::RunCommand("python3 " + TestSupport::ShellQuote(home_.path() + "/mkpkg.py") + " " +
                                     TestSupport::ShellQuote(pkg + "/dltest_1.0.kzp")), 0);
        int port;
        {
            UdpSocket probe;
            port = probe.Port();
        }
        server_ = std::make_unique<Korvan>(std::vector<std::string>{
            "-homepath", home_.path(), "-set", "server.private", "0", "-set", "net_enabled", "1", "-set",
            "net_ip", "127.0.0.1", "-set", "net_port", std::to_string(port), "-set", "sv_master1",
            "127.0.0.1:" + std::to_string(master_.Port()), "-set", "sv_master2", "", "-set",
            "rcon.server.password", "sesame", "-set", "sv_reconnectlimit", "0",
            // The server reads packets once a frame, and under the sanitizers
            // on a loaded machine a frame can take seconds: a challenge must
            // not expire between a test taking it and using it.
            "-set", "server.challenge.timeout", "600",
            // The local client draws the map every frame: a small window
            // keeps the server's frames quick on a software renderer.
            "-set", "r_mode", "-1", "-set", "r_customwidth", "160", "-set", "r_customheight", "120", "-set",
            "r_fullscreen", "0", "-set", "activeAction", "echo \"local\" \"active\"", "+devmap", "twinrooms"});
        ASSERT_NE(server_->WaitFor("-----------------------------------"), std::string::npos) << server_->Output();
        // The local client's load (its renderer, the map, the cgame) holds
        // the main loop, and with it the server's frames: on a loaded
        // machine a remote client that asked during the load could wait
        // longer than a test does.
        ASSERT_NE(server_->WaitFor("local active"), std::string::npos) << server_->Output();
        port_ = ServerPort(*server_);
        ASSERT_NE(port_, 0);
    }

    TestSupport::TempDir home_{"listenserver"};
    UdpSocket master_;
    std::unique_ptr<Korvan> server_;
    int port_ = 0;
};

TEST_F(ListenServer, SpawnsAndAnswersQueries) {
    std::string out = server_->Output();
    EXPECT_NE(out.find("----- Server Initialization -----"), std::string::npos);
    EXPECT_NE(out.find("Map: twinrooms"), std::string::npos);

    auto beat = master_.WaitFor([](const std::string& s) { return s == OutOfBand("heartbeat Stonewhistle\n"); });
    EXPECT_TRUE(beat) << "heartbeat to the master";

    TestClient c(port_, 1234);
    c.SendText("getinfo xyz");
    auto info = c.Reply("infoResponse\n");
    ASSERT_TRUE(info);
    EXPECT_NE(info->find("\\gamename\\qmz"), std::string::npos);
    EXPECT_NE(info->find("\\challenge\\xyz"), std::string::npos);
    EXPECT_NE(info->find("\\mapname\\twinrooms"), std::string::npos);
    EXPECT_NE(info->find("\\protocol\\86"), std::string::npos);

    c.SendText("getstatus abc");
    auto status = c.Reply("statusResponse\n");
    ASSERT_TRUE(status);
    EXPECT_NE(status->find("\\challenge\\abc"), std::string::npos);

    c.SendText("ping");
    EXPECT_TRUE(c.Reply("ack\n"));

    c.SendText("rconinfo");
    auto rinfo = c.Reply("rconInfoResponse\n");
    ASSERT_TRUE(rinfo);
    // The timeout is the fixture's setting, not the default of 5.
    EXPECT_EQ(*rinfo, "rconInfoResponse\n\\challenge\\1\\encryption\\AES256\\key\\SHA256\\secure\\2\\timeout\\600\n");

    // Refusals of connect requests.
    c.SendConnect("\\protocol\\85\\qport\\1234");
    auto old = c.Reply("print\n");
    ASSERT_TRUE(old);
    EXPECT_EQ(*old, "print\nServer uses protocol version 86 (yours is 85).");
    c.SendConnect("\\protocol\\86\\qport\\1234\\challenge\\00ff");
    auto bad = c.Reply("print\n");
    ASSERT_TRUE(bad);
    EXPECT_EQ(*bad, "print\n[err_dialog]No or bad challenge for address.");

    // A sequenced packet from nobody the server knows.
    c.SendPacket();
    EXPECT_TRUE(c.Reply("disconnect"));

    server_->Command("quit");
    auto dead = master_.WaitFor([](const std::string& s) { return s == OutOfBand("heartbeat Stonewhistle-dead\n"); });
    EXPECT_TRUE(dead);
    EXPECT_NE(server_->WaitFor("----- Server Shutdown -----"), std::string::npos);
}

TEST_F(ListenServer, AClientConnectsMovesAndGetsSnapshots) {
    TestClient c(port_, 4321);
    c.SendText("getchallenge");
    auto challenge = c.Reply("challengeResponse ");
    ASSERT_TRUE(challenge);
    std::string hex = challenge->substr(std::strlen("challengeResponse "));
    EXPECT_TRUE(std::regex_match(hex, std::regex("[0-9a-f]{16}"))) << hex;

    c.SendConnect("\\protocol\\86\\qport\\4321\\name\\Tester\\rate\\90000\\snaps\\40\\challenge\\" + hex +
                  "\\pubkey\\ABCD");
    ASSERT_TRUE(c.Reply("connectResponse"));
    // The challenge was used up.
    TestClient other(port_, 999);
    other.SendConnect("\\protocol\\86\\qport\\999\\challenge\\" + hex);
    EXPECT_TRUE(other.Reply("print\n[err_dialog]No or bad challenge"));

    c.SendPacket();
    std::optional<ServerMessage> gamestate;
    for (int i = 0; i < 10 && !(gamestate && gamestate->gamestate); i++)
        gamestate = c.ReadMessage();
    ASSERT_TRUE(gamestate && gamestate->gamestate) << server_->Output();
    // The listen server's local client takes one of the first two slots too.
    EXPECT_TRUE(gamestate->clientNum == 0 || gamestate->clientNum == 1) << gamestate->clientNum;
    ASSERT_TRUE(gamestate->configstrings.count(0));
    EXPECT_NE(gamestate->configstrings[0].find("\\mapname\\twinrooms"), std::string::npos);
    ASSERT_TRUE(gamestate->configstrings.count(1));
    std::smatch id;
    ASSERT_TRUE(std::regex_search(gamestate->configstrings[1], id, std::regex("\\\\sv_serverid\\\\(-?[0-9]+)")));
    c.serverId = std::stoi(id[1]);

    // Moves: straight ahead along +x at full speed, 50 ms apart.
    int time = 1000;
    std::optional<ServerMessage> snap;
    std::vector<float> xs;
    for (int step = 0; step < 40 && xs.size() < 6; step++) {
        time += 50;
        c.SendPacket({{time, 0, 127, 0, 0}});
        auto m = c.ReadMessage(std::chrono::milliseconds(2000));
        if (getenv("KORVAN_DEBUG_TEST") && m)
            fprintf(stderr, "msg snap=%d gs=%d ps=%zu delta=%d flags=%d cmds=%zu\n", m->snapshot, m->gamestate,
                    m->playerState.size(), m->deltaNum, m->snapFlags, m->commands.size());
        // Moves from before the server's time are not run: the moves start
        // from the first snapshot's time.
        if (m && m->snapshot && xs.empty() && time < m->serverTime) {
            time = m->serverTime;
            continue;
        }
        if (m && m->snapshot && !m->playerState.empty()) {
            snap = m;
            xs.push_back(PsFloat(m->playerState, 0));
        }
    }
    ASSERT_GE(xs.size(), 3u) << server_->Output();
    EXPECT_GT(xs.back(), xs.front()) << "the client flies along +x";
    EXPECT_FLOAT_EQ(PsFloat(snap->playerState, 4), 128.0f);
    EXPECT_EQ(snap->snapFlags & 2, 0) << "active";

    // A client command reaches the sgame, whose reply comes back reliably.
    c.QueueCommand("say hello");
    bool heard = false;
    for (int step = 0; step < 40 && !heard; step++) {
        time += 50;
        c.SendPacket({{time, 0, 0, 0, 0}});
        auto m = c.ReadMessage(std::chrono::milliseconds(2000));
        for (auto& [seq, text] : m ? m->commands : decltype(m->commands){})
            heard |= text.find(std::to_string(gamestate->clientNum) + ": hello") != std::string::npos;
    }
    EXPECT_TRUE(heard);

    size_t mark = server_->Size();
    server_->Command("status");
    ASSERT_NE(server_->WaitFor("(end server status)", mark), std::string::npos);
    std::string status = server_->Output().substr(mark);
    EXPECT_NE(status.find("Tester"), std::string::npos) << status;
    EXPECT_TRUE(std::regex_search(status, std::regex("players:  [12] / 20"))) << status;

    // Shutdown tells the client why.
    server_->Command("quit");
    bool disconnect = false;
    for (int i = 0; i < 10 && !disconnect; i++) {
        auto m = c.ReadMessage(std::chrono::milliseconds(3000));
        if (!m)
            break;
        for (auto& [seq, text] : m->commands)
            disconnect |= text == "disconnect";
    }
    EXPECT_TRUE(disconnect);
}

// A map restart keeps the client and tells it; a new slot count waits for
// the restart, which then respawns the map with the count bounded to 1..64
// and to the highest slot in use (the local client holds one slot too).
TEST_F(ListenServer, MapRestartKeepsClientsAndAppliesTheSlotCount) {
    TestClient c(port_, 777);
    ASSERT_TRUE(ConnectToGameState(c, 777, "Keeper")) << server_->Output();
    // Only an active client is told of the restart; one still waiting for
    // its first move would get a new gamestate instead.
    int time = 1000;
    bool active = false;
    for (int step = 0; step < 40 && !active; step++) {
        time += 50;
        c.SendPacket({{time, 0, 0, 0, 0}});
        auto m = c.ReadMessage(std::chrono::milliseconds(2000));
        active = m && m->snapshot;
    }
    ASSERT_TRUE(active) << server_->Output();

    size_t mark = server_->Size();
    server_->Command("map_restart");
    bool told = false;
    for (int step = 0; step < 40 && !told; step++) {
        time += 50;
        c.SendPacket({{time, 0, 0, 0, 0}});
        auto m = c.ReadMessage(std::chrono::milliseconds(2000));
        for (auto& [seq, text] : m ? m->commands : decltype(m->commands){})
            told |= text == "map_restart\n";
    }
    EXPECT_TRUE(told) << server_->Output().substr(mark);
    EXPECT_EQ(server_->Output().find("variable change", mark), std::string::npos);
    EXPECT_NE(Status(*server_).find("Keeper"), std::string::npos);

    struct Case {
        const char* value;
        const char* players;
    };
    const Case cases[] = {
        {"8", "players:  2 / 8"},
        {"100", "players:  2 / 64"},
        {"0", "players:  2 / 2"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.value);
        server_->Command(std::string("sv_maxclients ") + k.value);
        // The count waits for the restart.
        std::string before = Status(*server_);
        EXPECT_EQ(before.find(k.players), std::string::npos) << before;
        mark = server_->Size();
        server_->Command("map_restart");
        ASSERT_NE(server_->WaitFor("sv_maxclients variable change \xe2\x80\x94 restarting.", mark),
                  std::string::npos)
            << server_->Output().substr(mark);
        ASSERT_NE(server_->WaitFor("-----------------------------------", mark), std::string::npos)
            << server_->Output().substr(mark);
        std::string after = Status(*server_);
        EXPECT_NE(after.find(k.players), std::string::npos) << after;
    }
}

// The remote console's throttle counts from the last request (or the
// clock's start): its rules are about time, so the test lets the time pass
// while it listens on its socket.
void LetTimePass(UdpSocket& socket, std::chrono::milliseconds span) {
    auto start = Clock::now();
    while (Clock::now() - start < span)
        socket.Receive(std::chrono::milliseconds(50));
}

// An srcon request bound to a fresh challenge, encrypted with the fixture's
// password, sent once the throttle lets it through.
void SendSecureRcon(TestClient& c, const std::string& command) {
    c.SendText("getchallenge");
    auto challenge = c.Reply("challengeResponse ");
    ASSERT_TRUE(challenge);
    std::string text = challenge->substr(std::strlen("challengeResponse ")) + " " + command;
    Crypto::Data plain(text.begin(), text.end());
    std::string password = "sesame";
    Crypto::Data key = Crypto::SHA256(Crypto::Data(password.begin(), password.end()));
    Crypto::Data cipher;
    ASSERT_TRUE(Crypto::AES256Encrypt(plain, key, cipher));
    Crypto::Data b64 = Crypto::Base64Encode(cipher);
    LetTimePass(c.Socket(), std::chrono::milliseconds(200));
    c.SendText("srcon CHALLENGE " + std::string(b64.begin(), b64.end()));
}

TEST_F(ListenServer, RemoteConsoleAcceptsOnlyChallengeBoundRequests) {
    TestClient c(port_, 55);
    LetTimePass(c.Socket(), std::chrono::milliseconds(700));
    // Plain rcon is refused by default: it carries the password in the clear.
    c.SendText("rcon sesame echo plain");
    auto refused = c.Reply("error\n");
    ASSERT_TRUE(refused);
    EXPECT_EQ(*refused, "error\nWeak security");
    EXPECT_EQ(server_->Output().find("sesame"), server_->Output().rfind("sesame")) << "logged password";

    // An encrypted request bound to a fresh challenge.
    auto srcon = [&](const std::string& command) { SendSecureRcon(c, command); };
    srcon("echo remote_hello");
    ASSERT_FALSE(HasFatalFailure());
    // A refusal comes as an error packet: waiting for either says which.
    auto output = c.ReplyEither("print\n", "error\n");
    ASSERT_TRUE(output);
    ASSERT_EQ(output->rfind("print\n", 0), 0u) << *output;
    EXPECT_NE(output->find("remote_hello"), std::string::npos);
    EXPECT_NE(server_->WaitFor("Rcon from 127.0.0.1:\necho remote_hello"), std::string::npos);

    // Output past 32762 characters comes in several packets of whole lines:
    // 400 lines of 101 characters (echo ends its words with a blank), run by
    // text the commands queue. A request holds at most a line of 1024
    // characters, so the text is built up by several.
    const std::string word(100, 'w');
    const std::string line = word + " ";
    std::string forty, fourHundred;
    for (int i = 0; i < 40; i++)
        forty += "vstr rcon_l;";
    for (int i = 0; i < 10; i++)
        fourHundred += "vstr rcon_f;";
    for (const auto& [name, value] : {std::pair<std::string, std::string>{"rcon_l", "echo " + word},
                                       std::pair<std::string, std::string>{"rcon_f", forty},
                                       std::pair<std::string, std::string>{"rcon_400", fourHundred}}) {
        srcon("set " + name + " \"" + value + "\"");
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_NE(server_->WaitFor("Rcon from 127.0.0.1:\nset " + name + " "), std::string::npos);
    }
    srcon("vstr rcon_400");
    ASSERT_FALSE(HasFatalFailure());
    std::vector<std::string> packets;
    int lines = 0;
    while (lines < 400) {
        auto packet = c.Reply("print\n");
        ASSERT_TRUE(packet) << lines << " lines came";
        std::string body = packet->substr(std::strlen("print\n"));
        EXPECT_LE(body.size(), 32762u);
        ASSERT_FALSE(body.empty());
        EXPECT_EQ(body.back(), '\n') << "a line was cut";
        for (size_t at = 0; at < body.size();) {
            size_t end = body.find('\n', at);
            ASSERT_NE(end, std::string::npos);
            EXPECT_EQ(body.substr(at, end - at), line);
            lines++;
            at = end + 1;
        }
        packets.push_back(body);
    }
    EXPECT_EQ(lines, 400);
    ASSERT_EQ(packets.size(), 2u);
    EXPECT_EQ(packets[0].size(), 321u * 102) << "the first packet holds as many lines as fit";
}

// Connects and takes the gamestate; the client then waits in CS_PRIMED.
void Connect(TestClient& c, int qport) {
    c.SendText("getchallenge");
    auto challenge = c.Reply("challengeResponse ");
    ASSERT_TRUE(challenge);
    c.SendConnect("\\protocol\\86\\qport\\" + std::to_string(qport) + "\\name\\Fetcher\\challenge\\" +
                  challenge->substr(std::strlen("challengeResponse ")));
    ASSERT_TRUE(c.Reply("connectResponse"));
    c.SendPacket();
    for (int i = 0; i < 10; i++) {
        auto m = c.ReadMessage();
        std::smatch id;
        if (m && m->gamestate &&
            std::regex_search(m->configstrings[1], id, std::regex("\\\\sv_serverid\\\\(-?[0-9]+)"))) {
            c.serverId = std::stoi(id[1]);
            return;
        }
    }
    FAIL() << "no gamestate";
}

TEST_F(ListenServer, PackagesDownloadInBlocksOrRedirect) {
    ASSERT_EQ(std::filesystem::file_size(home_.path() + "/pkg/dltest_1.0.kzp"), 5000u);

    TestClient c(port_, 77);
    Connect(c, 77);
    c.QueueCommand("download dltest_1.0.kzp");
    std::optional<ServerMessage> redirect;
    for (int i = 0; i < 20 && !(redirect && !redirect->redirect.empty()); i++) {
        c.SendPacket();
        redirect = c.ReadMessage(std::chrono::milliseconds(2000));
    }
    ASSERT_TRUE(redirect && !redirect->redirect.empty()) << server_->Output();
    EXPECT_EQ(redirect->redirect, "dl.stonewhistle.net/pkg/dltest_1.0.kzp");
    EXPECT_EQ(redirect->redirectSize, 5000);
    EXPECT_EQ(redirect->redirectOffset, static_cast<int>(std::strlen("dl.stonewhistle.net/pkg")) + 1);

    // The client fetched it over HTTP.
    c.QueueCommand("wwwdl ack");
    ASSERT_TRUE(c.WaitForCommand(c.QueueCommand("wwwdl done")));
    server_->Command("sv_wwwDownload 0");
    server_->Command("echo www_off");
    ASSERT_NE(server_->WaitFor("www_off"), std::string::npos);
    c.QueueCommand("download dltest_1.0.kzp");
    std::vector<std::pair<int, size_t>> got;
    int acked = -1;
    for (int i = 0; i < 60 && !(got.size() == 4); i++) {
        c.SendPacket();
        auto m = c.ReadMessage(std::chrono::milliseconds(2000));
        if (!m)
            continue;
        for (auto& [block, bytes] : m->blocks) {
            if (block > acked) {
                got.emplace_back(block, bytes.size());
                acked = block;
                c.QueueCommand("nextdl " + std::to_string(block));
            }
        }
    }
    std::vector<std::pair<int, size_t>> expected = {{0, 2048}, {1, 2048}, {2, 904}, {3, 0}};
    EXPECT_EQ(got, expected) << server_->Output();
    c.SendPacket();
    // The slot number depends on whether the local client came first.
    EXPECT_NE(server_->WaitFor(" : file \"dltest_1.0.kzp\" completed"), std::string::npos);

    // A package nobody has is refused.
    c.QueueCommand("download nothing_1.0.kzp");
    std::string refusal;
    for (int i = 0; i < 20 && refusal.empty(); i++) {
        c.SendPacket();
        auto m = c.ReadMessage(std::chrono::milliseconds(2000));
        if (m)
            refusal = m->refusal;
    }
    EXPECT_EQ(refusal, "File \"nothing_1.0.kzp\" not found on server for autodownloading.\n");
}

// The sample game keeps each player's entity linked in the area of the
// room it flies in: a player in the same room is in the snapshots, one
// that flew through the wall into the other room (its area portal closed)
// is not.
TEST_F(ListenServer, PlayersAreSeenOnlyFromTheirOwnRoom) {
    TestClient flyer(port_, 1111), watcher(port_, 2222);
    int flyerNum = -1;
    ASSERT_TRUE(ConnectToGameState(flyer, 1111, "Flyer", &flyerNum)) << server_->Output();
    ASSERT_TRUE(ConnectToGameState(watcher, 2222, "Watcher")) << server_->Output();
    auto sees = [&](const ServerMessage& m) {
        return std::any_of(m.entities.begin(), m.entities.end(),
                           [&](const entityState_t& e) { return e.number == flyerNum; });
    };
    // Both stand still at the spawn point until the watcher sees the flyer.
    int time = 0;
    bool seen = false;
    for (int step = 0; step < 60 && !seen; step++) {
        time = time ? time + 50 : 0;
        flyer.SendPacket({{time, 0, 0, 0, 0}});
        flyer.ReadMessage(std::chrono::milliseconds(200));
        watcher.SendPacket({{time, 0, 0, 0, 0}});
        auto m = watcher.ReadMessage(std::chrono::milliseconds(2000));
        if (m && m->snapshot && time == 0)
            time = m->serverTime;
        seen = m && m->snapshot && sees(*m);
    }
    ASSERT_TRUE(seen) << server_->Output();
    // Two seconds along +x at full speed: about 640 units, from x 128 in
    // the first room to the second (512 to 1024; the first move also covers
    // the time since the last one the server ran). Messages are read as
    // they come, so that the last one read is the newest.
    auto newest = [](TestClient& c, std::chrono::milliseconds wait) {
        std::optional<ServerMessage> last;
        for (auto m = c.ReadMessage(wait); m; m = c.ReadMessage(std::chrono::milliseconds(1)))
            if (m->snapshot)
                last = m;
        return last;
    };
    for (int step = 0; step < 40; step++) {
        time += 50;
        flyer.SendPacket({{time, 0, 127, 0, 0}});
        watcher.SendPacket({{time, 0, 0, 0, 0}});
        newest(flyer, std::chrono::milliseconds(1));
        newest(watcher, std::chrono::milliseconds(1));
    }
    float flyerX = 0;
    bool lost = false;
    for (int step = 0; step < 40 && !(lost && flyerX > 700); step++) {
        time += 50;
        flyer.SendPacket({{time, 0, 0, 0, 0}});
        watcher.SendPacket({{time, 0, 0, 0, 0}});
        if (auto f = newest(flyer, std::chrono::milliseconds(500)); f && !f->playerState.empty())
            flyerX = PsFloat(f->playerState, 0);
        if (auto m = newest(watcher, std::chrono::milliseconds(500)))
            lost = !sees(*m);
    }
    EXPECT_GT(flyerX, 700) << server_->Output();
    EXPECT_LT(flyerX, 1000) << server_->Output();
    EXPECT_TRUE(lost) << server_->Output();
}

// The local client's "connect" stops the listen server before it
// disconnects: at once with "Server quit" when it connects to "loopback",
// otherwise through one server frame with "sv_killserver" set. A remote
// client is told why.
struct StopCase {
    const char* name;
    bool loopback;
    const char* reason;
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class ListenServerStop : public ListenServer, public testing::WithParamInterface<StopCase> {};

TEST_P(ListenServerStop, ALocalConnectStopsTheServerAndTellsItsClients) {
    TestClient c(port_, 4321);
    ASSERT_TRUE(ConnectToGameState(c, 4321, "Bystander")) << server_->Output();
    // A socket of the test's own, which nobody answers from: the client
    // only tries to connect there.
    UdpSocket elsewhere;
    std::string target = GetParam().loopback ? "loopback" : "127.0.0.1:" + std::to_string(elsewhere.Port());
    size_t mark = server_->Size();
    server_->Command("connect " + target);
    size_t shutdown = server_->WaitFor("----- Server Shutdown -----", mark);
    ASSERT_NE(shutdown, std::string::npos) << server_->Output().substr(mark);
    // The server has gone before the client disconnects, which loads the
    // packages again.
    size_t reload = server_->WaitFor("Loading pakdir", mark);
    ASSERT_NE(reload, std::string::npos) << server_->Output().substr(mark);
    EXPECT_LT(shutdown, reload) << server_->Output().substr(mark);
    std::string expected = fmt::sprintf("print \"%s\"", GetParam().reason);
    bool told = false, disconnect = false;
    for (int i = 0; i < 10 && !(told && disconnect); i++) {
        auto m = c.ReadMessage(std::chrono::milliseconds(3000));
        if (!m)
            break;
        for (auto& [seq, text] : m->commands) {
            told |= text.rfind(expected, 0) == 0;
            disconnect |= text == "disconnect";
        }
    }
    EXPECT_TRUE(told) << expected;
    EXPECT_TRUE(disconnect);
    mark = server_->Size();
    server_->Command("/echo sv_running is $sv_running$");
    EXPECT_NE(server_->WaitFor("sv_running is 0", mark), std::string::npos) << server_->Output().substr(mark);
}

INSTANTIATE_TEST_SUITE_P(Targets, ListenServerStop,
                         testing::Values(StopCase{"Loopback", true, "Server quit"},
                                         StopCase{"Elsewhere", false, "Server was killed."}),
                         [](const testing::TestParamInfo<StopCase>& info) { return info.param.name; });

}  // namespace

namespace {

// The end of a long output, for failure messages.
std::string Tail(const std::string& text) {
    return text.size() > 4000 ? text.substr(text.size() - 4000) : text;
}

// Moves until the server sends snapshots: the client is then active.
bool BecomeActive(TestClient& c, int& time) {
    for (int step = 0; step < 60; step++) {
        c.SendPacket({{time, 0, 0, 0, 0}});
        auto m = c.ReadMessage(std::chrono::milliseconds(2000));
        if (m && m->snapshot) {
            time = std::max(time, m->serverTime);
            return true;
        }
    }
    return false;
}

// What a client heard: the commands that held `text`, by sequence number
// (each comes again in every message until acknowledged), and whether the
// server said goodbye.
struct Heard {
    std::map<int, std::string> commands;
    bool disconnected = false;
};

void Listen(TestClient& c, int time, const std::string& text, Heard& heard) {
    c.SendPacket({{time, 0, 0, 0, 0}});
    for (auto m = c.ReadMessage(std::chrono::milliseconds(200)); m;
         m = c.ReadMessage(std::chrono::milliseconds(1))) {
        for (auto& [seq, command] : m->commands) {
            if (command.find(text) != std::string::npos)
                heard.commands[seq] = command;
            heard.disconnected |= command.rfind("disconnect", 0) == 0;
        }
    }
}

}  // namespace

// The sample game repeats every "say" to everyone. A remote client that
// sends 255 of them in one go gets only a few through: the others' reliable
// commands and messages never overflow, the local client stays in the game
// and the listen server keeps running. A client that stops acknowledging
// while others chat is the only one dropped when its own message would
// overflow.
TEST_F(ListenServer, OneRemoteClientsFloodDropsNobodyElse) {
    TestClient flooder(port_, 3001), watcher(port_, 3002), sleeper(port_, 3003);
    int time = 0;
    for (auto [client, qport, name] :
         {std::tuple{&flooder, 3001, "Flooder"}, std::tuple{&watcher, 3002, "Watcher"},
          std::tuple{&sleeper, 3003, "Sleeper"}}) {
        ASSERT_TRUE(ConnectToGameState(*client, qport, name)) << Tail(server_->Output());
        ASSERT_TRUE(BecomeActive(*client, time)) << Tail(server_->Output());
    }
    ASSERT_TRUE(std::regex_search(Status(*server_), std::regex("players:  4 / 20")));

    // 255 lines of 200 characters, forty to a packet, all sent before the
    // server could answer: they arrive within a frame or two. Repeated to
    // everyone, they are more than any message holds.
    const std::string flood(200, 'f');
    auto start = Clock::now();
    int first = 0;
    for (int i = 1; i <= 255; i++) {
        int seq = flooder.QueueCommand("say " + flood);
        if (i == 1)
            first = seq;
        if (i % 40 == 0 || i == 255) {
            flooder.SendCommands(first, seq);
            first = seq + 1;
        }
    }
    int last = flooder.QueueCommand("say done");
    ASSERT_TRUE(flooder.WaitForCommand(last)) << Tail(server_->Output());
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    // The watcher hears a few of them: the burst, and what the allowance
    // gave back meanwhile.
    Heard heard;
    for (int i = 0; i < 10; i++) {
        time += 50;
        Listen(watcher, time, flood, heard);
        ASSERT_FALSE(heard.disconnected) << Tail(server_->Output());
    }
    EXPECT_GE(heard.commands.size(), 1u);
    EXPECT_LE(heard.commands.size(), 8u + 2 * static_cast<unsigned>(seconds + 1)) << seconds << " s";

    // The flooder is slowed, not thrown out: its lines go through again.
    Heard again;
    for (auto deadline = Clock::now() + Timeout(); again.commands.empty() && Clock::now() < deadline;) {
        time += 50;
        flooder.QueueCommand("say after the flood");
        flooder.SendPacket({{time, 0, 0, 0, 0}});
        flooder.ReadMessage(std::chrono::milliseconds(50));
        Listen(watcher, time, "after the flood", again);
    }
    EXPECT_FALSE(again.commands.empty()) << Tail(server_->Output());

    // The sleeper has not acknowledged anything since it became active:
    // lines said at the allowed rate fill its messages until one would
    // overflow, and it alone is dropped.
    size_t mark = server_->Size();
    bool sleeperDropped = false;
    for (auto deadline = Clock::now() + Timeout(); !sleeperDropped && Clock::now() < deadline;) {
        time += 50;
        flooder.QueueCommand("say " + std::string(1000, 's'));
        flooder.SendPacket({{time, 0, 0, 0, 0}});
        flooder.ReadMessage(std::chrono::milliseconds(50));
        Heard chat;
        Listen(watcher, time, flood, chat);
        ASSERT_FALSE(chat.disconnected) << Tail(server_->Output().substr(mark));
        sleeperDropped = server_->Output().find("msg overflowed for Sleeper", mark) != std::string::npos;
    }
    EXPECT_TRUE(sleeperDropped) << Tail(server_->Output().substr(mark));

    // With sv_floodProtect on, a listen server refuses a remote client's
    // second line within 800 ms too, once the allowance has come back.
    server_->Command("sv_floodProtect 1");
    for (auto until = Clock::now() +
                      std::chrono::milliseconds(COMMAND_ALLOWANCE_BURST * COMMAND_ALLOWANCE_INTERVAL + 500);
         Clock::now() < until;) {
        watcher.Socket().Receive(std::chrono::milliseconds(25));
        flooder.Socket().Receive(std::chrono::milliseconds(25));
    }
    flooder.QueueCommand("say strict one");
    ASSERT_TRUE(flooder.WaitForCommand(flooder.QueueCommand("say strict two"))) << Tail(server_->Output());
    Heard strict;
    for (int i = 0; i < 10; i++) {
        time += 50;
        Listen(watcher, time, "strict ", strict);
    }
    ASSERT_EQ(strict.commands.size(), 1u) << Tail(server_->Output());
    EXPECT_NE(strict.commands.begin()->second.find("strict one"), std::string::npos);

    std::string out = server_->Output();
    for (const char* name : {"Flooder", "Watcher"})
        EXPECT_EQ(out.find(std::string("msg overflowed for ") + name), std::string::npos) << Tail(out);
    EXPECT_EQ(out.find("Server command overflow"), std::string::npos) << Tail(out);
    EXPECT_EQ(out.find("Server disconnected"), std::string::npos) << Tail(out);
    EXPECT_EQ(out.find("----- Server Shutdown -----"), std::string::npos) << Tail(out);
    std::string status = Status(*server_);
    EXPECT_NE(status.find("Flooder"), std::string::npos) << status;
    EXPECT_NE(status.find("Watcher"), std::string::npos) << status;
    // The dropped slot is free again; the local client plays on.
    EXPECT_TRUE(std::regex_search(status, std::regex("players:  3 / 20"))) << status;
    EXPECT_TRUE(std::regex_search(status, std::regex(" [0-9]+ loopback "))) << status;
}

// Every userinfo change makes the sample game change the player's
// configuration string. A remote client that renames itself 300 times in one
// go, more than any client's command queue holds before it can acknowledge,
// drops nobody: a string changed several times within a frame goes out once,
// with its last text. The local client plays on and the last name holds.
TEST_F(ListenServer, ARenameFloodDropsNobodyAndTheLastNameHolds) {
    TestClient renamer(port_, 3101), watcher(port_, 3102);
    int time = 0;
    for (auto [client, qport, name] :
         {std::tuple{&renamer, 3101, "Renamer"}, std::tuple{&watcher, 3102, "Watcher"}}) {
        ASSERT_TRUE(ConnectToGameState(*client, qport, name)) << Tail(server_->Output());
        ASSERT_TRUE(BecomeActive(*client, time)) << Tail(server_->Output());
    }
    size_t mark = server_->Size();
    int first = 0;
    constexpr int RENAMES = 300;
    for (int i = 1; i <= RENAMES; i++) {
        int seq = renamer.QueueCommand("userinfo \"\\\\name\\\\Renamer" + std::to_string(i) + "\"");
        if (i == 1)
            first = seq;
        if (i % 50 == 0 || i == RENAMES) {
            renamer.SendCommands(first, seq);
            first = seq + 1;
        }
    }
    ASSERT_TRUE(renamer.WaitForCommand(renamer.QueueCommand("say renamed"))) << Tail(server_->Output());

    Heard heard;
    std::string status;
    for (auto deadline = Clock::now() + Timeout(); Clock::now() < deadline;) {
        time += 50;
        renamer.SendPacket({{time, 0, 0, 0, 0}});
        renamer.ReadMessage(std::chrono::milliseconds(20));
        Listen(watcher, time, "Renamer", heard);
        ASSERT_FALSE(heard.disconnected) << Tail(server_->Output().substr(mark));
        status = Status(*server_);
        if (status.find("Renamer" + std::to_string(RENAMES)) != std::string::npos && !heard.commands.empty() &&
            heard.commands.rbegin()->second.find("Renamer" + std::to_string(RENAMES)) != std::string::npos)
            break;
    }
    EXPECT_NE(status.find("Renamer" + std::to_string(RENAMES)), std::string::npos) << status;
    ASSERT_FALSE(heard.commands.empty());
    EXPECT_NE(heard.commands.rbegin()->second.find("Renamer" + std::to_string(RENAMES)), std::string::npos)
        << heard.commands.rbegin()->second;
    EXPECT_LT(heard.commands.size(), static_cast<size_t>(RENAMES));
    EXPECT_NE(status.find("Watcher"), std::string::npos) << status;
    EXPECT_TRUE(std::regex_search(status, std::regex(" [0-9]+ loopback "))) << status;
    std::string out = server_->Output().substr(mark);
    EXPECT_EQ(out.find("Server command overflow"), std::string::npos) << Tail(out);
    EXPECT_EQ(out.find("Server disconnected"), std::string::npos) << Tail(out);
    EXPECT_EQ(out.find("----- Server Shutdown -----"), std::string::npos) << Tail(out);
}

// A remote client's name, chat and remote console command reach the
// server's terminal (and its local client's console) with their control
// characters replaced.
TEST_F(ListenServer, ClientTextsReachTheTerminalWithoutControls) {
    size_t start = server_->Size();
    TestClient c(port_, 4001);
    int time = 0;
    ASSERT_TRUE(ConnectToGameState(c, 4001,
                                   "\x1b]2;pwn\x07"
                                   "Evil"))
        << Tail(server_->Output());
    ASSERT_TRUE(BecomeActive(c, time)) << Tail(server_->Output());
    c.QueueCommand("say \"hi \x1b[2J\x07 there\"");
    bool heard = false;
    for (auto deadline = Clock::now() + Timeout(); !heard && Clock::now() < deadline;) {
        time += 50;
        c.SendPacket({{time, 0, 0, 0, 0}});
        c.ReadMessage(std::chrono::milliseconds(100));
        heard = server_->Output().find("hi ?[2J? there", start) != std::string::npos;
    }
    EXPECT_TRUE(heard) << Tail(server_->Output().substr(start));
    EXPECT_NE(Status(*server_).find("?]2;pwn?Evil"), std::string::npos);

    LetTimePass(c.Socket(), std::chrono::milliseconds(700));
    SendSecureRcon(c, "echo \"\x1b]0;x\x07rcon\"");
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_NE(server_->WaitFor("?]0;x?rcon", start), std::string::npos)
        << Tail(server_->Output().substr(start));

    std::string out = server_->Output().substr(start);
    EXPECT_EQ(out.find_first_of("\x1b\x07"), std::string::npos) << Tail(out);
}

namespace {

// The lines of the server's output since `from` that say a command text of
// `name` was ignored, by the command's first word.
std::map<std::string, int> IgnoredWords(const std::string& output, const std::string& name) {
    std::map<std::string, int> words;
    std::regex line("client text ignored for " + name + "\\^\\*: ([a-z]+)");
    for (auto it = std::sregex_iterator(output.begin(), output.end(), line); it != std::sregex_iterator();
         ++it)
        words[(*it)[1]]++;
    return words;
}

}  // namespace

// The game's team, spawn-point, score and tap-out commands are exempt from
// the flood rule and the command allowance: a remote client past its burst
// still gets them to the game while its chat is refused. And a client that
// stops acknowledging while the game changes configuration strings (another
// client renaming itself again and again) is the one dropped when its
// command queue overflows: the renaming client, a client that keeps up and
// the local client stay.
TEST_F(ListenServer, ExemptCommandsPassAndTheClientThatOverflowsAloneIsDropped) {
    TestClient chatter(port_, 5001), watcher(port_, 5002), sleeper(port_, 5003);
    int time = 0;
    for (auto [client, qport, name] :
         {std::tuple{&chatter, 5001, "Chatter"}, std::tuple{&watcher, 5002, "Watcher"},
          std::tuple{&sleeper, 5003, "Sleeper"}}) {
        ASSERT_TRUE(ConnectToGameState(*client, qport, name)) << Tail(server_->Output());
        ASSERT_TRUE(BecomeActive(*client, time)) << Tail(server_->Output());
    }
    {
        SCOPED_TRACE("exempt commands");
        server_->Command("logs.level.default debug");
        server_->Command("echo debug_on");
        ASSERT_NE(server_->WaitFor("debug_on"), std::string::npos);
        const char* exempt[] = {"team blue",   "setspawnpt 2", "score",
                                "forcetapout", "teamvote yes", "scores"};
        for (bool floodProtect : {false, true}) {
            server_->Command(floodProtect ? "sv_floodProtect 1" : "sv_floodProtect 0");
            size_t mark = server_->Size();
            // Past the burst in one packet, then the exempt ones and one
            // more line of chat.
            int first = chatter.QueueCommand("say burst");
            for (int i = 1; i < COMMAND_ALLOWANCE_BURST + 4; i++)
                chatter.QueueCommand("say burst");
            for (const char* text : exempt)
                chatter.QueueCommand(text);
            int last = chatter.QueueCommand("say refused");
            chatter.SendCommands(first, last);
            ASSERT_TRUE(chatter.WaitForCommand(last)) << Tail(server_->Output().substr(mark));
            ASSERT_NE(server_->WaitFor("client text ignored for Chatter^*: say", mark), std::string::npos)
                << Tail(server_->Output().substr(mark));
            Status(*server_);
            auto ignored = IgnoredWords(server_->Output().substr(mark), "Chatter");
            EXPECT_GE(ignored["say"], 1) << Tail(server_->Output().substr(mark));
            for (const char* word : {"team", "teamvote", "setspawnpt", "score", "scores", "forcetapout"})
                EXPECT_EQ(ignored[word], 0)
                    << word << (floodProtect ? " with" : " without") << " sv_floodProtect\n"
                    << Tail(server_->Output().substr(mark));
            // The allowance back before the next round.
            for (auto until = Clock::now() + std::chrono::milliseconds(
                                                 COMMAND_ALLOWANCE_BURST * COMMAND_ALLOWANCE_INTERVAL + 500);
                 Clock::now() < until;) {
                watcher.Socket().Receive(std::chrono::milliseconds(25));
                chatter.Socket().Receive(std::chrono::milliseconds(25));
                sleeper.Socket().Receive(std::chrono::milliseconds(1));
            }
            time += 4000;
            chatter.SendPacket({{time, 0, 0, 0, 0}});
            watcher.SendPacket({{time, 0, 0, 0, 0}});
            sleeper.SendPacket({{time, 0, 0, 0, 0}});
        }
        server_->Command("sv_floodProtect 0");
        server_->Command("logs.level.default warning");
    }
    {
        SCOPED_TRACE("command queue overflow");
        // Every rename is a configuration string the game changes, sent to
        // every client as a command. The sleeper acknowledges none of them.
        size_t mark = server_->Size();
        bool dropped = false, watcherDropped = false;
        for (int n = 0; !dropped && n < 2 * MAX_RELIABLE_COMMANDS; n++) {
            time += 20;
            chatter.QueueCommand("userinfo \"\\\\name\\\\Chatter" + std::to_string(n) + "\"");
            chatter.SendPacket({{time, 0, 0, 0, 0}});
            watcher.SendPacket({{time, 0, 0, 0, 0}});
            for (TestClient* c : {&chatter, &watcher})
                for (auto m = c->ReadMessage(std::chrono::milliseconds(10)); m;
                     m = c->ReadMessage(std::chrono::milliseconds(1)))
                    for (auto& [seq, command] : m->commands) {
                        if (c != &watcher)
                            continue;
                        watcherDropped |= command.rfind("disconnect", 0) == 0;
                        // The server tells everyone who went and why.
                        dropped |= command.find("Sleeper") != std::string::npos &&
                                   command.find("Server command overflow") != std::string::npos;
                    }
        }
        EXPECT_TRUE(dropped) << Tail(server_->Output().substr(mark));
        EXPECT_EQ(server_->Output().find("msg overflowed", mark), std::string::npos);
        EXPECT_FALSE(watcherDropped) << Tail(server_->Output().substr(mark));
        std::string status;
        for (auto deadline = Clock::now() + Timeout(); Clock::now() < deadline;) {
            time += 50;
            chatter.SendPacket({{time, 0, 0, 0, 0}});
            watcher.SendPacket({{time, 0, 0, 0, 0}});
            chatter.ReadMessage(std::chrono::milliseconds(20));
            watcher.ReadMessage(std::chrono::milliseconds(20));
            status = Status(*server_);
            if (status.find("Sleeper") == std::string::npos)
                break;
        }
        EXPECT_EQ(status.find("Sleeper"), std::string::npos) << status;
        EXPECT_NE(status.find("Chatter"), std::string::npos) << status;
        EXPECT_NE(status.find("Watcher"), std::string::npos) << status;
        EXPECT_TRUE(std::regex_search(status, std::regex(" [0-9]+ loopback "))) << status;
        std::string out = server_->Output().substr(mark);
        EXPECT_EQ(out.find("Server disconnected"), std::string::npos) << Tail(out);
        EXPECT_EQ(out.find("----- Server Shutdown -----"), std::string::npos) << Tail(out);
    }
}
