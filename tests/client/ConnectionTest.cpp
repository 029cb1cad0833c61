// The real client against the listen server of its own process and against
// servers written here on 127.0.0.1 (own socket, the network layer's
// encoder), which check the handshake and send hostile messages, and on
// [::1].

#include "server/ServerTestSupport.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <regex>

namespace {

using namespace ServerTest;

// The client's side of the conversation, seen from a server's socket.
class FakeServer {
public:
    int Port() const { return socket_.Port(); }
    int ClientPort() const { return socket_.LastSenderPort(); }

    // The next datagram that satisfies `match`.
    std::optional<std::string> WaitFor(const std::function<bool(const std::string&)>& match,
                                       std::chrono::milliseconds timeout = Timeout()) {
        return socket_.WaitFor(match, timeout);
    }
    void Send(const std::string& bytes) { socket_.Reply(bytes); }
    void SendText(const std::string& text) { Send(OutOfBand(text)); }
    // One sequenced message: the channel's sequence number, then the body
    // the writer fills after the acknowledgement of the client's commands.
    void SendMessage(const std::function<void(msg_t*)>& body) {
        static uint8_t buffer[MAX_MSGLEN];
        msg_t msg;
        InitNetMessage(&msg, buffer, sizeof(buffer));
        MSG_WriteInt32(&msg, 0);
        body(&msg);
        std::string packet(4, '\0');
        int32_t seq = sequence_++;
        std::memcpy(packet.data(), &seq, 4);
        packet.append(reinterpret_cast<const char*>(msg.data), static_cast<size_t>(msg.size));
        Send(packet);
    }

    // Answers the handshake of a client that was told to connect; the
    // connect request's text (decompressed), or nothing.
    std::optional<std::string> Handshake() {
        if (!WaitFor([](const std::string& d) { return d == OutOfBand("getchallenge"); }))
            return std::nullopt;
        SendText("challengeResponse 51ab");
        auto request = WaitFor([](const std::string& d) { return StartsWith(d, OutOfBand("connect ")); });
        if (!request)
            return std::nullopt;
        std::vector<uint8_t> bytes(request->begin(), request->end());
        bytes.resize(MAX_MSGLEN);
        msg_t msg;
        InitNetMessage(&msg, bytes.data(), static_cast<int>(bytes.size()));
        msg.size = static_cast<int32_t>(request->size());
        Huff_DecompressTail(&msg, 12);
        std::string text(reinterpret_cast<const char*>(msg.data) + 4, static_cast<size_t>(msg.size) - 4);
        SendText("connectResponse");
        sequence_ = 1;
        // The first client packet of the open channel.
        if (!WaitFor([](const std::string& d) { return !StartsWith(d, OutOfBand("")); }))
            return std::nullopt;
        return text;
    }

private:
    UdpSocket socket_;
    int32_t sequence_ = 1;
};

std::vector<std::string> ClientArgs(const std::string& home) {
    int port;
    {
        UdpSocket probe;
        port = probe.Port();
    }
    return {"-homepath", home, "-set", "net_enabled", "1", "-set", "net_ip", "127.0.0.1", "-set", "net_port",
            std::to_string(port), "-set", "r_mode", "-1", "-set", "r_customwidth", "160", "-set",
            "r_customheight", "120", "-set", "r_fullscreen", "0"};
}

// Asks for the client information until it shows the state.
bool WaitForState(Korvan& korvan, int state) {
    auto deadline = Clock::now() + Timeout();
    while (Clock::now() < deadline) {
        size_t mark = korvan.Size();
        korvan.Command("clientinfo");
        size_t end = korvan.WaitFor("--------------------------------------\n", mark, std::chrono::seconds(5));
        if (end != std::string::npos &&
            korvan.Output().substr(mark, end - mark).find("state: " + std::to_string(state) + "\n") !=
                std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

TEST(ClientConnection, TheLocalClientOfAListenServerBecomesActive) {
    TestSupport::TempDir home("clientlocal");
    std::vector<std::string> args = ClientArgs(home.path());
    // Every frame advances the clocks by 50 ms and runs one server frame,
    // however long it takes here, so frames count the same on any machine.
    // Repeated lines stay in: the frames are counted by their timing lines.
    for (const char* a : {"-set", "common.fixedFrameTime", "50", "-set", "sv_fps", "20", "-set",
                          "common.framerate.max", "20", "-set", "logs.suppression.enabled", "0", "-set",
                          "server.private", "1", "+devmap",
                          "twinrooms"})
        args.emplace_back(a);
    Korvan korvan(args);
    ASSERT_TRUE(WaitForState(korvan, 8)) << korvan.Output();

    size_t mark = korvan.Size();
    korvan.Command("configstrings");
    korvan.Command("clientinfo");
    ASSERT_NE(korvan.WaitFor("--------------------------------------\n", mark), std::string::npos);
    std::string out = korvan.Output().substr(mark);
    EXPECT_TRUE(std::regex_search(out, std::regex("   0: .*\\\\mapname\\\\twinrooms"))) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("   1: .*\\\\sv_serverid\\\\-?[0-9]+"))) << out;
    EXPECT_NE(out.find("--------- Client Information ---------\nstate: 8\nServer: loopback\nUser info settings:\n"),
              std::string::npos)
        << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("\nname +UnnamedPlayer\n"))) << out;

    // Without an address the status request goes to the server played on,
    // which answers status queries at this privacy setting.
    mark = korvan.Size();
    korvan.Command("serverstatus");
    size_t players = korvan.WaitFor("num: score: ping: name:\n", mark);
    ASSERT_NE(players, std::string::npos) << korvan.Output().substr(mark);
    EXPECT_NE(korvan.WaitFor("UnnamedPlayer", players), std::string::npos) << korvan.Output().substr(mark);
    out = korvan.Output().substr(mark, players - mark);
    EXPECT_NE(out.find("Server settings:\n"), std::string::npos) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("\nmapname {17}twinrooms\n"))) << out;

    // A changed name reaches the server as user info.
    korvan.Command("set name Renamed");
    bool renamed = false;
    for (auto deadline = Clock::now() + Timeout(); !renamed && Clock::now() < deadline;) {
        mark = korvan.Size();
        korvan.Command("status");
        ASSERT_NE(korvan.WaitFor("(end server status)", mark), std::string::npos);
        renamed = korvan.Output().find("Renamed", mark) != std::string::npos;
    }
    EXPECT_TRUE(renamed) << korvan.Output();

    // A new map keeps the local client connected. Its first packet on the
    // new map leaves at once, not a second after its last one, so the
    // gamestate and the first snapshot follow within a few frames.
    mark = korvan.Size();
    korvan.Command("set com_speeds 1; set cl_shownet 3; devmap twinrooms");
    size_t spawned = korvan.WaitFor("Map: twinrooms\n", mark);
    ASSERT_NE(spawned, std::string::npos) << korvan.Output().substr(mark);
    size_t gamestate = korvan.WaitFor(":svc_gamestate\n", spawned);
    ASSERT_NE(gamestate, std::string::npos) << korvan.Output().substr(mark);
    size_t snapshot = korvan.WaitFor("   snapshot:", gamestate);
    ASSERT_NE(snapshot, std::string::npos) << korvan.Output().substr(mark);
    ASSERT_NE(korvan.WaitFor("\n", snapshot), std::string::npos);
    size_t parsedIn = korvan.WaitFor("frame:", snapshot);
    ASSERT_NE(parsedIn, std::string::npos);
    korvan.Command("set com_speeds 0; set cl_shownet 0");
    out = korvan.Output();
    auto frameAt = [&](size_t from) {
        size_t at = out.find("frame:", from);
        std::smatch m;
        std::string rest = at == std::string::npos ? "" : out.substr(at, 32);
        return std::regex_search(rest, m, std::regex("^frame:([0-9]+) ")) ? std::stoi(m[1]) : -1;
    };
    int spawnFrame = frameAt(spawned);
    int snapshotFrame = frameAt(snapshot);
    ASSERT_GE(spawnFrame, 0) << out.substr(mark);
    ASSERT_GE(snapshotFrame, 0) << out.substr(mark);
    EXPECT_LE(snapshotFrame - spawnFrame, 4) << out.substr(mark);
}

// Number of times `text` appears in `out`.
int Count(const std::string& out, const std::string& text) {
    int n = 0;
    for (size_t at = out.find(text); at != std::string::npos; at = out.find(text, at + text.size()))
        n++;
    return n;
}

// Leaving the listen server is a drop without error: the cgame is started
// afresh for the disconnected client, the level's modules go, and the
// renderer comes up again in the window it had. A new map then connects.
TEST(ClientConnection, DisconnectFromTheListenServerBringsTheModulesUpAgainInTheSameWindow) {
    TestSupport::TempDir home("clientleave");
    std::vector<std::string> args = ClientArgs(home.path());
    for (const char* a : {"-set", "logs.suppression.enabled", "0", "-set", "logs.level.glconfig", "debug", "+devmap",
                          "twinrooms"})
        args.emplace_back(a);
    Korvan korvan(args);
    ASSERT_TRUE(WaitForState(korvan, 8)) << korvan.Output();

    size_t mark = korvan.Size();
    korvan.Command("disconnect");
    ASSERT_TRUE(WaitForState(korvan, 1)) << korvan.Output().substr(mark);
    std::string out = korvan.Output().substr(mark);
    // Once by the disconnect, once with the renderer after the drop.
    EXPECT_EQ(Count(out, "Loaded cgame VM module in"), 2) << out;
    EXPECT_EQ(Count(out, "Calling GetRefAPI"), 1) << out;
    EXPECT_EQ(Count(out, "Shutting down OpenGL subsystem"), 0) << out;
    EXPECT_EQ(Count(out, "Initializing OpenGL display"), 0) << out;
    EXPECT_EQ(Count(out, "Error during cgame shutdown"), 0) << out;
    // Leaving is no error.
    mark = korvan.Size();
    korvan.Command("/echo error=[$com_errorMessage$]");
    EXPECT_NE(korvan.WaitFor("error=[]", mark), std::string::npos) << korvan.Output().substr(mark);

    mark = korvan.Size();
    korvan.Command("devmap twinrooms");
    ASSERT_TRUE(WaitForState(korvan, 8)) << korvan.Output().substr(mark);
    EXPECT_EQ(Count(korvan.Output().substr(mark), "Initializing OpenGL display"), 0);
}

class RemoteServer : public testing::Test {
protected:
    void SetUp() override {
        korvan_ = std::make_unique<Korvan>(ClientArgs(home_.path()));
        ASSERT_NE(korvan_->WaitFor("--- Common Initialization Complete ---"), std::string::npos);
    }
    // Connects the client and answers its handshake.
    std::string Connect() {
        korvan_->Command("connect 127.0.0.1:" + std::to_string(server_.Port()));
        auto text = server_.Handshake();
        EXPECT_TRUE(text) << korvan_->Output();
        return text.value_or("");
    }
    size_t WaitFor(const std::string& text, size_t from) { return korvan_->WaitFor(text, from); }

    TestSupport::TempDir home_{"clientremote"};
    FakeServer server_;
    std::unique_ptr<Korvan> korvan_;
};

TEST_F(RemoteServer, HandshakeCarriesTheUserInfoAndRepeats) {
    korvan_->Command("connect 127.0.0.1:" + std::to_string(server_.Port()));
    // Unanswered, the challenge request comes again (every 3 s).
    ASSERT_TRUE(server_.WaitFor([](const std::string& d) { return d == OutOfBand("getchallenge"); }));
    ASSERT_TRUE(server_.WaitFor([](const std::string& d) { return d == OutOfBand("getchallenge"); },
                                std::chrono::seconds(6)));
    // A reply from another port is not the server's.
    UdpSocket stranger;
    stranger.SendTo(server_.ClientPort(), OutOfBand("challengeResponse bogus"));
    std::string request = Connect();
    Cmd::Args words(request);
    ASSERT_EQ(words.Argc(), 2) << request;
    EXPECT_EQ(words.Argv(0), "connect");
    std::string text = words.Argv(1);
    for (const char* part : {"\\protocol\\86", "\\challenge\\51ab", "\\name\\UnnamedPlayer", "\\rate\\25000",
                             "\\snaps\\40"})
        EXPECT_NE(text.find(part), std::string::npos) << part << " in " << text;
    EXPECT_TRUE(std::regex_search(text, std::regex("\\\\qport\\\\[0-9]+"))) << text;
    EXPECT_EQ(text.find("bogus"), std::string::npos);

    size_t mark = korvan_->Size();
    korvan_->Command("clientinfo");
    ASSERT_NE(WaitFor("state: 4\nServer: 127.0.0.1:" + std::to_string(server_.Port()), mark), std::string::npos)
        << korvan_->Output().substr(mark);
    // A second connect reply is a duplicate.
    server_.SendText("connectResponse");
    EXPECT_NE(WaitFor("Dup connect received. Ignored.", mark), std::string::npos);
}

// The server text loses its scheme, gives its join password to the user
// info and loses its path; "reconnect" replays the whole line, the family
// option included.
TEST_F(RemoteServer, ConnectTakesTheServerTextApartAndReconnectReplaysIt) {
    size_t mark = korvan_->Size();
    korvan_->Command("reconnect");
    EXPECT_NE(WaitFor("Can't reconnect to nothing.", mark), std::string::npos) << korvan_->Output().substr(mark);
    korvan_->Command("configstrings");
    EXPECT_NE(WaitFor("Not connected to a server.", mark), std::string::npos) << korvan_->Output().substr(mark);

    std::string server = "127.0.0.1:" + std::to_string(server_.Port());
    // Quoted, or "//" would start a comment.
    korvan_->Command("connect -5 \"QMZ://join@" + server + "/some/path\"");
    EXPECT_NE(WaitFor("only -4 or -6 as address type understood.", mark), std::string::npos)
        << korvan_->Output().substr(mark);
    auto request = server_.Handshake();
    ASSERT_TRUE(request) << korvan_->Output().substr(mark);
    EXPECT_NE(Cmd::Args(*request).Argv(1).find("\\password\\join"), std::string::npos) << *request;

    mark = korvan_->Size();
    korvan_->Command("clientinfo");
    size_t end = WaitFor("--------------------------------------\n", mark);
    ASSERT_NE(end, std::string::npos) << korvan_->Output().substr(mark);
    std::string info = korvan_->Output().substr(mark, end - mark);
    EXPECT_NE(info.find("state: 4\nServer: " + server + "\n"), std::string::npos) << info;
    EXPECT_TRUE(std::regex_search(info, std::regex("\npassword +\\*{8}\n"))) << info;
    EXPECT_EQ(info.find("join"), std::string::npos) << info;

    mark = korvan_->Size();
    korvan_->Command("reconnect");
    EXPECT_NE(WaitFor("only -4 or -6 as address type understood.", mark), std::string::npos)
        << korvan_->Output().substr(mark);
    request = server_.Handshake();
    ASSERT_TRUE(request) << korvan_->Output().substr(mark);
    EXPECT_NE(Cmd::Args(*request).Argv(1).find("\\password\\join"), std::string::npos) << *request;
}

// Before the gamestate there is no level to start: a renderer restart
// brings back the window, the renderer and the cgame, and the client stays
// waiting for the gamestate.
TEST_F(RemoteServer, ARendererRestartBeforeTheGamestateStartsNoLevel) {
    Connect();
    korvan_->Command("set logs.level.glconfig notice");
    size_t mark = korvan_->Size();
    korvan_->Command("vid_restart");
    ASSERT_NE(WaitFor("Loaded cgame VM module in", mark), std::string::npos) << korvan_->Output().substr(mark);
    ASSERT_TRUE(WaitForState(*korvan_, 4)) << korvan_->Output().substr(mark);
    std::string out = korvan_->Output().substr(mark);
    EXPECT_EQ(Count(out, "Initializing OpenGL display"), 1) << out;
    EXPECT_EQ(Count(out, "Loaded cgame VM module in"), 1) << out;
}

TEST_F(RemoteServer, OnlyTheServerMayPrintOrBeEchoed) {
    Connect();
    size_t mark = korvan_->Size();
    UdpSocket stranger;
    stranger.SendTo(server_.ClientPort(), OutOfBand("print\nfrom a stranger"));
    stranger.SendTo(server_.ClientPort(), OutOfBand("echo reflected"));
    EXPECT_FALSE(stranger.Receive(std::chrono::milliseconds(500)));
    server_.SendText("echo answered");
    EXPECT_TRUE(server_.WaitFor([](const std::string& d) { return d == OutOfBand("answered"); }));
    server_.SendText("print\nfrom the server");
    ASSERT_NE(WaitFor("from the server", mark), std::string::npos);
    EXPECT_EQ(korvan_->Output().find("from a stranger", mark), std::string::npos);
    // An error line loses its colours and stops at 255 characters.
    server_.SendText("error\n^1red " + std::string(300, 'e'));
    ASSERT_NE(WaitFor("red eee", mark), std::string::npos);
    std::string out = korvan_->Output().substr(mark);
    EXPECT_NE(out.find("red " + std::string(251, 'e') + "\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("^1red"), std::string::npos);
}

TEST_F(RemoteServer, HostileMessagesDropAndTheClientConnectsAgain) {
    struct Case {
        const char* name;
        std::function<void(FakeServer&)> send;
        const char* drop;
    };
    auto gamestate = [](std::function<void(msg_t*)> ops) {
        return [ops](FakeServer& s) {
            s.SendMessage([&](msg_t* msg) {
                MSG_WriteUInt8(msg, 2);  // gamestate
                MSG_WriteInt32(msg, 0);
                ops(msg);
                MSG_WriteUInt8(msg, 8);
                MSG_WriteInt32(msg, 0);
                MSG_WriteUInt8(msg, 8);
            });
        };
    };
    const Case cases[] = {
        {"unknown operation",
         [](FakeServer& s) { s.SendMessage([](msg_t* msg) { MSG_WriteUInt8(msg, 77); }); },
         "CL_ParseServerMessage: Illegible server message 77"},
        {"configuration string 1024", gamestate([](msg_t* msg) {
             MSG_WriteUInt8(msg, 3);
             MSG_WriteInt16(msg, 1024);
             MSG_WriteBigString(msg, "x");
         }),
         "configstring > MAX_CONFIGSTRINGS"},
        {"configuration string -1", gamestate([](msg_t* msg) {
             MSG_WriteUInt8(msg, 3);
             MSG_WriteInt16(msg, -1);
             MSG_WriteBigString(msg, "x");
         }),
         "configstring > MAX_CONFIGSTRINGS"},
        {"bad gamestate operation", gamestate([](msg_t* msg) { MSG_WriteUInt8(msg, 9); }),
         "CL_ParseGamestate: bad command byte"},
        {"dialog", [](FakeServer& s) { s.SendText("print\n[ERR_DIALOG]go away"); }, "Server disconnected:\n^7go away"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Connect();
        size_t mark = korvan_->Size();
        c.send(server_);
        EXPECT_NE(WaitFor(c.drop, mark), std::string::npos) << korvan_->Output().substr(mark);
    }
}

// The packages beside the executable, named as a server lists them.
std::string BundledPaks() {
    std::string list;
    std::string dir = std::string(getenv("KORVAN_BIN_DIR") ? getenv("KORVAN_BIN_DIR") : KORVAN_BUILD_BIN_DIR) + "/pkg";
    std::error_code err;
    for (const auto& entry : std::filesystem::directory_iterator(dir, err)) {
        std::string name = entry.path().filename().string();
        if (name.size() > 7 && name.compare(name.size() - 7, 7, ".kzpdir") == 0)
            list += (list.empty() ? "" : " ") + name.substr(0, name.size() - 3);
    }
    return list;
}

class HostileSnapshots : public RemoteServer {
public:
    void SetUp() override {
        RemoteServer::SetUp();
        korvan_->Command("set client.allowRemotePakDir 1");
        korvan_->Command("set cl_timeout 60");
    }
    // Connects, sends the gamestate of the bundled map and a first full
    // snapshot, and waits for the level.
    void Enter() {
        Connect();
        size_t mark = korvan_->Size();
        korvan_->Command("set activeAction \"echo \\\"in\\\" \\\"level\\\"\"");
        server_.SendMessage([](msg_t* msg) {
            MSG_WriteUInt8(msg, 2);
            MSG_WriteInt32(msg, 0);
            MSG_WriteUInt8(msg, 3);
            MSG_WriteInt16(msg, 0);
            MSG_WriteBigString(msg, "\\mapname\\twinrooms\\sv_hostname\\hostile");
            MSG_WriteUInt8(msg, 3);
            MSG_WriteInt16(msg, 1);
            MSG_WriteBigString(msg, ("\\sv_serverid\\7\\sv_paks\\" + BundledPaks()).c_str());
            MSG_WriteUInt8(msg, 8);
            MSG_WriteInt32(msg, 0);
            MSG_WriteUInt8(msg, 8);
        });
        serverTime_ = 1000;
        Snapshot(0, 0, 0, EndOfEntities);
        ASSERT_NE(korvan_->WaitFor("in level", mark, std::chrono::seconds(120)), std::string::npos) << korvan_->Output().substr(mark);
    }
    // One snapshot message: the delta base, the area mask's size, the
    // player state's field count, the entity count, then the entities.
    void Snapshot(int delta, int areaBytes, int psFields, const std::function<void(msg_t*)>& entities,
                  int entityCount = 0) {
        int time = serverTime_ += 50;
        server_.SendMessage([&](msg_t* msg) {
            MSG_WriteUInt8(msg, 7);
            MSG_WriteInt32(msg, time);
            MSG_WriteUInt8(msg, delta);
            MSG_WriteUInt8(msg, 0);
            MSG_WriteUInt8(msg, areaBytes);
            for (int i = 0; i < areaBytes; i++)
                MSG_WriteUInt8(msg, 0xff);
            MSG_WriteBits(msg, psFields, 8);
            for (int i = 0; i < psFields; i++)
                MSG_WriteBits(msg, 0, 1);
            MSG_WriteInt16(msg, entityCount);
            entities(msg);
        });
    }
    // The entity list's end mark, then the message's.
    static void EndOfEntities(msg_t* msg) {
        MSG_WriteBits(msg, ENTITYNUM_NONE, GENTITYNUM_BITS);
        MSG_WriteUInt8(msg, 8);
    }
    int serverTime_ = 1000;
};

TEST_F(HostileSnapshots, EachDropsOrIsIgnoredAndTheClientConnectsAgain) {
    auto endOfEntities = &HostileSnapshots::EndOfEntities;
    struct Case {
        const char* name;
        std::function<void(HostileSnapshots&)> send;
        const char* said;  // logged on the way
        bool drops;
    };
    const Case cases[] = {
        {"area mask of 33 bytes", [&](HostileSnapshots& t) { t.Snapshot(0, 33, 0, endOfEntities); },
         "CL_ParseSnapshot: Invalid size 33 for areamask.", true},
        {"more player-state fields than the table",
         [&](HostileSnapshots& t) { t.Snapshot(0, 0, 255, endOfEntities); }, "CL_ParseSnapshot: bad player state",
         true},
        {"entity list cut short",
         [](HostileSnapshots& t) {
             t.Snapshot(0, 0, 0, [](msg_t* msg) { MSG_WriteBits(msg, 5, 4); });
         },
         "CL_ParsePacketEntities: Unexpected end of message", true},
        {"delta from a snapshot never sent", [&](HostileSnapshots& t) { t.Snapshot(2, 0, 0, endOfEntities); },
         "Delta from invalid frame (not supposed to happen!).", false},
        {"negative entity count", [&](HostileSnapshots& t) { t.Snapshot(0, 0, 0, endOfEntities, -5); }, nullptr,
         false},
        {"server time going back",
         [&](HostileSnapshots& t) {
             t.serverTime_ -= 1000;
             t.Snapshot(0, 0, 0, endOfEntities);
         },
         "cl.snap.serverTime < cl.oldFrameServerTime", true},
    };
    // What the client survives, it survives in the same connection.
    bool connected = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!connected)
            Enter();
        if (HasFatalFailure())
            return;
        connected = !c.drops;
        size_t mark = korvan_->Size();
        c.send(*this);
        if (c.said) {
            EXPECT_NE(WaitFor(c.said, mark), std::string::npos) << korvan_->Output().substr(mark);
        }
        if (c.drops)
            continue;
        // Still connected: the server's print is shown, and no drop came.
        server_.SendText("print\nserver still talking\n");
        EXPECT_NE(WaitFor("server still talking", mark), std::string::npos) << korvan_->Output().substr(mark);
        EXPECT_EQ(korvan_->Output().find("Server disconnected", mark), std::string::npos);
    }
}

// A server on [::1], answered by hand: the handshake runs over IPv6 as it
// does over IPv4 and opens the channel.
TEST(ClientConnection, OverIPv6TheHandshakeOpensTheChannel) {
    struct Socket {
        int fd;
        ~Socket() {
            if (fd >= 0)
                close(fd);
        }
    } server{socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0)};
    int fd = server.fd;
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0)
        GTEST_SKIP() << "no IPv6 loopback here";
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    int port = ntohs(a.sin6_port);
    sockaddr_in6 client{};
    auto receive = [&](const std::string& prefix) -> bool {
        auto deadline = Clock::now() + Timeout();
        while (Clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 1000) <= 0)
                continue;
            char buffer[65536];
            socklen_t fromLen = sizeof(client);
            ssize_t n = recvfrom(fd, buffer, sizeof(buffer), 0, reinterpret_cast<sockaddr*>(&client), &fromLen);
            if (n > 0 && StartsWith(std::string(buffer, static_cast<size_t>(n)), OutOfBand(prefix)))
                return true;
        }
        return false;
    };
    auto reply = [&](const std::string& text) {
        std::string bytes = OutOfBand(text);
        sendto(fd, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&client), sizeof(client));
    };

    TestSupport::TempDir home("clientv6");
    std::vector<std::string> args = ClientArgs(home.path());
    for (const char* a : {"-set", "net_enabled", "2", "-set", "net_ip6", "::1"})
        args.emplace_back(a);
    Korvan korvan(args);
    ASSERT_NE(korvan.WaitFor("--- Common Initialization Complete ---"), std::string::npos);
    korvan.Command("connect -6 [::1]:" + std::to_string(port));
    EXPECT_TRUE(receive("getchallenge")) << korvan.Output();
    reply("challengeResponse 77cd");
    EXPECT_TRUE(receive("connect ")) << korvan.Output();
    reply("connectResponse");
    EXPECT_TRUE(WaitForState(korvan, 4)) << korvan.Output();
    size_t mark = korvan.Size();
    korvan.Command("clientinfo");
    EXPECT_NE(korvan.WaitFor("Server: [::1]:" + std::to_string(port) + "\n", mark), std::string::npos)
        << korvan.Output().substr(mark);
}

}  // namespace
