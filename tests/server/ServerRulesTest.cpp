// The rules a listen server keeps for its slots, its clients' silence, its
// configuration strings and its own statistics, seen through the real
// executable, a UDP client speaking the protocol, and the listen server's
// own client. The cases share one process: each one starts the server
// anew otherwise.

#include "ServerTestSupport.h"

#include "server/ServerLocal.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <regex>

namespace {

using namespace ServerTest;

// Sends a connect request with a fresh challenge and tells what the server
// answered: the reply's text, or nothing when it stayed silent. A ping
// sent after the request is answered after it, so its "ack" shows that no
// answer to the request is coming.
std::optional<std::string> ConnectReply(TestClient& c, int qport, const std::string& name) {
    c.SendText("getchallenge");
    auto challenge = c.Reply("challengeResponse ");
    if (!challenge)
        return "no challenge";
    c.SendConnect("\\protocol\\86\\qport\\" + std::to_string(qport) + "\\name\\" + name + "\\challenge\\" +
                  challenge->substr(std::strlen("challengeResponse ")));
    c.SendText("ping");
    auto reply = c.Socket().WaitFor([](const std::string& s) {
        return StartsWith(s, OutOfBand("connectResponse")) || StartsWith(s, OutOfBand("print\n")) ||
               StartsWith(s, OutOfBand("ack\n"));
    });
    if (!reply)
        return "no reply";
    if (*reply == OutOfBand("ack\n"))
        return std::nullopt;
    return reply->substr(4);
}

// Keeps a client's packets coming (so it is not timed out) while waiting
// for the server's output to hold `text`.
size_t KeepTalkingUntil(Korvan& server, TestClient& c, const std::string& text, size_t from) {
    auto deadline = Clock::now() + Timeout();
    while (Clock::now() < deadline) {
        c.SendPacket();
        c.ReadMessage(std::chrono::milliseconds(100));
        size_t at = server.WaitFor(text, from, std::chrono::seconds(0));
        if (at != std::string::npos)
            return at;
    }
    return std::string::npos;
}

// The connection column of a slot's row in `status`, or empty without one.
std::string Connection(const std::string& status, int slot) {
    std::smatch m;
    std::regex row("\n" + fmt::sprintf("%3i", slot) + " +-?[0-9]+ +([A-Z0-9]+) ");
    return std::regex_search(status, m, row) ? std::string(m[1]) : std::string();
}

std::string Echo(Korvan& server, const std::string& text) {
    static int serial = 0;
    std::string tag = fmt::sprintf("echoed%d:", ++serial);
    size_t mark = server.Size();
    server.Command("/echo " + tag + text);
    size_t at = server.WaitFor(tag, mark);
    if (at == std::string::npos)
        return "";
    std::string out = server.Output();
    // echo ends its words with a blank.
    std::string line = out.substr(at, out.find('\n', at) - at);
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}

int ServerLoad(TestClient& c) {
    c.SendText("getinfo load");
    auto info = c.Reply("infoResponse\n");
    std::smatch m;
    if (!info || !std::regex_search(*info, m, std::regex("\\\\serverload\\\\(-?[0-9]+)")))
        return -2;
    return std::stoi(m[1]);
}

TEST(ServerRules, SlotsSilenceConfigstringsAndStatistics) {
    InstallSamplePlayerState();
    TestSupport::TempDir home{"serverrules"};
    int port;
    {
        UdpSocket probe;
        port = probe.Port();
    }
    Korvan server({"-homepath", home.path(), "-set", "server.private", "0", "-set", "net_enabled", "1",
                   "-set", "net_ip", "127.0.0.1", "-set", "net_port", std::to_string(port), "-set",
                   "sv_master1", "", "-set", "sv_master2", "", "-set", "logs.level.default", "debug", "-set",
                   "logs.suppression.enabled", "0",
                   // Frames as fast as the machine runs them: the load
                   // statistics need 4200 of them.
                   "-set", "common.framerate.max", "0", "-set", "r_mode", "-1", "-set", "r_customwidth",
                   "160", "-set", "r_customheight", "120", "-set", "r_fullscreen", "0", "-set",
                   "activeAction", "echo \"local\" \"active\"", "+devmap", "twinrooms"});
    ASSERT_NE(server.WaitFor("local active"), std::string::npos) << server.Output();
    port = ServerPort(server);
    ASSERT_NE(port, 0);
    TestClient a(port, 101), b(port, 202);

    // No load figure until seven samples of 600 frames were taken. Frames
    // last at least 3 ms, so 4200 of them take at least 12.6 s.
    EXPECT_EQ(ServerLoad(a), -1);
    auto firstQuery = Clock::now();

    {
        SCOPED_TRACE("map errors and layouts");
        size_t mark = server.Size();
        server.Command("map");
        EXPECT_NE(server.WaitFor("usage: map <mapname> (layoutname) \xe2\x80\x94 loads a new map", mark),
                  std::string::npos)
            << server.Output().substr(mark);
        server.Command("map no_such_map");
        EXPECT_NE(server.WaitFor("Can't find map no_such_map", mark), std::string::npos);
        EXPECT_EQ(Echo(server, "$g_layouts$"), "");
        EXPECT_EQ(server.Output().find("Server Initialization", mark), std::string::npos);

        // Runs a map command to the end of its spawn; the output from it.
        auto spawn = [&](const std::string& command) {
            size_t from = server.Size();
            server.Command(command);
            return server.WaitFor("-----------------------------------",
                                  server.WaitFor("Map: twinrooms", from));
        };
        // The slot count waits for the spawn, which keeps the local
        // client's slot.
        server.Command("sv_maxclients 2");
        mark = server.Size();
        ASSERT_NE(spawn("map twinrooms north  south"), std::string::npos) << server.Output().substr(mark);
        EXPECT_EQ(Echo(server, "$g_layouts$ cheats $sv_cheats$"), "north south cheats 0");
        ASSERT_NE(server.WaitFor("Going from CS_PRIMED to CS_ACTIVE for UnnamedPlayer", mark),
                  std::string::npos);
        // devmap at once after map, while the local client's gamestate of
        // the first level is on its way: that level's cheat setting must
        // not come back with it. Slow frames hold the gamestate queued
        // long enough for devmap to run first.
        server.Command("common.framerate.max 4");
        mark = server.Size();
        server.Command("map twinrooms north  south");
        size_t queued = server.WaitFor("SV_SendClientGameState() for UnnamedPlayer", mark);
        ASSERT_NE(queued, std::string::npos) << server.Output().substr(mark);
        server.Command("devmap twinrooms");
        size_t second = server.WaitFor("Map: twinrooms", queued);
        ASSERT_NE(server.WaitFor("-----------------------------------", second), std::string::npos)
            << server.Output().substr(mark);
        ASSERT_NE(server.WaitFor("Going from CS_PRIMED to CS_ACTIVE for UnnamedPlayer", second),
                  std::string::npos)
            << server.Output().substr(mark);
        EXPECT_EQ(Echo(server, "$g_layouts$ cheats $sv_cheats$"), "north south cheats 1")
            << server.Output().substr(mark);
        server.Command("common.framerate.max 0");
    }

    if (Clock::now() - firstQuery < std::chrono::seconds(10)) {
        EXPECT_EQ(ServerLoad(a), -1) << "a load figure from fewer than seven samples";
    }
    std::string status = Status(server);
    EXPECT_NE(status.find("players:  1 / 2"), std::string::npos) << status;
    // Minutes and seconds of the server's uptime; hours only once there
    // are some.
    EXPECT_TRUE(std::regex_search(status, std::regex("\ntime:     00:[0-5][0-9]\nmap:      twinrooms\n")))
        << status;

    {
        SCOPED_TRACE("reconnect too soon");
        // The same address and qport again within sv_reconnectlimit (3)
        // seconds of the connect: not a word in reply.
        auto before = Clock::now();
        size_t mark = server.Size();
        ASSERT_EQ(ConnectReply(a, 101, "Alpha"), "connectResponse");
        EXPECT_EQ(ConnectReply(a, 101, "Alpha"), std::nullopt);
        EXPECT_NE(server.WaitFor("127.0.0.1: reconnect rejected: too soon", mark), std::string::npos);
        // Once the limit passed, the same slot takes it again.
        std::optional<std::string> reply;
        while (!reply && Clock::now() - before < Timeout()) {
            reply = ConnectReply(a, 101, "Alpha");
            a.Socket().Receive(std::chrono::milliseconds(200));
        }
        // The server's clock stands still while it handles packets: a
        // connect is stamped up to one frame early.
        EXPECT_GE(Clock::now() - before, std::chrono::seconds(2));
        EXPECT_EQ(reply, "connectResponse");
        EXPECT_NE(server.WaitFor("127.0.0.1:reconnect", mark), std::string::npos);
        EXPECT_EQ(Connection(Status(server), 1), "CONNECTED");
    }

    ServerMessage gamestate;
    int slot = -1;
    ASSERT_TRUE(AwaitGameState(a, &slot, &gamestate)) << server.Output();
    EXPECT_EQ(slot, 1);

    {
        SCOPED_TRACE("server full");
        EXPECT_EQ(ConnectReply(b, 202, "Bravo"), "print\nServer is full.");
        server.Command("sv_fullmsg \"No room, sorry.\"");
        ASSERT_EQ(Echo(server, "$sv_fullmsg$"), "No room, sorry.");
        EXPECT_EQ(ConnectReply(b, 202, "Bravo"), "print\nNo room, sorry.");
    }

    {
        SCOPED_TRACE("configuration string in pieces");
        // Configuration string 0 grows past one piece of 990 bytes: the
        // server sends it as a first and a last piece, and the listen
        // server's own client joins them again.
        const std::string& serverInfo = gamestate.configstrings[0];
        ASSERT_LT(serverInfo.size(), 900u) << serverInfo;
        std::string value;
        for (size_t i = 0; value.size() < 1010 - serverInfo.size() - std::strlen("\\zz_long\\"); i++)
            value += static_cast<char>('a' + i % 26);
        size_t mark = server.Size();
        server.Command("sets zz_long " + value);
        // Commands come again until acknowledged: one text per number.
        std::map<int, std::string> bySeq;
        for (int i = 0; i < 60 && bySeq.size() < 2; i++) {
            a.SendPacket();
            auto m = a.ReadMessage(std::chrono::milliseconds(500));
            for (auto& [seq, text] : m ? m->commands : decltype(m->commands){})
                if (StartsWith(text, "bcs") || StartsWith(text, "cs 0 "))
                    bySeq[seq] = text;
        }
        std::vector<std::string> pieces;
        for (auto& [seq, text] : bySeq)
            pieces.push_back(text);
        ASSERT_EQ(pieces.size(), 2u) << server.Output().substr(mark);
        ASSERT_TRUE(StartsWith(pieces[0], "bcs0 0 \"")) << pieces[0];
        ASSERT_TRUE(StartsWith(pieces[1], "bcs2 0 \"")) << pieces[1];
        std::string first = pieces[0].substr(8, pieces[0].size() - 9);
        std::string last = pieces[1].substr(8, pieces[1].size() - 9);
        EXPECT_EQ(first.size(), 990u);
        // Each piece carries its part of the text escaped for a quoted
        // argument.
        auto unescape = [](const std::string& piece) {
            std::string text;
            for (size_t i = 0; i < piece.size(); i++)
                text += piece[i] == '\\' && i + 1 < piece.size() ? piece[++i] : piece[i];
            return text;
        };
        std::string joined = unescape(first) + unescape(last);
        EXPECT_NE(joined.find("\\zz_long\\" + value), std::string::npos) << joined;
        // The local client takes the command when its cgame asks for it.
        std::string listed;
        for (auto start = Clock::now(); Clock::now() - start < Timeout();) {
            mark = server.Size();
            server.Command("configstrings");
            server.Command("echo strings_listed");
            ASSERT_NE(server.WaitFor("strings_listed", mark), std::string::npos);
            listed = server.Output().substr(mark);
            if (listed.find("zz_long") != std::string::npos)
                break;
        }
        EXPECT_NE(listed.find("   0: " + joined + "\n"), std::string::npos) << listed;
        server.Command("sets zz_long \"\"");
    }

    {
        SCOPED_TRACE("bandwidth report");
        size_t mark = server.Size();
        server.Command("sv_showAverageBPS 1");
        size_t at = KeepTalkingUntil(server, a, "bpspc(", mark);
        ASSERT_NE(at, std::string::npos);
        ASSERT_NE(server.WaitFor("\n", at), std::string::npos);
        std::string out = server.Output();
        std::string line = out.substr(at - 6, out.find('\n', at) - at + 6);
        EXPECT_TRUE(std::regex_match(
            line, std::regex("bpspc\\( *[0-9]+\\) bps\\( *[0-9]+\\) pk\\([0-9]+\\) "
                             "ubps\\( *[0-9]+\\) upk\\([0-9]+\\) cr\\(-?[0-9]+\\.[0-9]{2}\\) "
                             "acr\\(-?[0-9]+\\.[0-9]{2}\\)")))
            << line;
        server.Command("sv_showAverageBPS 0");
    }

    {
        SCOPED_TRACE("zombie");
        a.QueueCommand("disconnect");
        size_t mark = server.Size();
        size_t dropped = KeepTalkingUntil(server, a, "Going to CS_ZOMBIE for Alpha", mark);
        ASSERT_NE(dropped, std::string::npos) << server.Output().substr(mark);
        auto start = Clock::now();
        EXPECT_EQ(Connection(Status(server), 1), "ZOMBIE");
        // Its packets are ignored, so they do not hold the slot: it is
        // freed sv_zombietime (2) seconds after the last one accepted.
        size_t freed = KeepTalkingUntil(server, a, "Going from CS_ZOMBIE to CS_FREE for client 1", dropped);
        ASSERT_NE(freed, std::string::npos) << server.Output().substr(mark);
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1900));
        EXPECT_EQ(Connection(Status(server), 1), "");
    }

    {
        SCOPED_TRACE("time-out on the sixth silent frame");
        // Frames of at least 500 ms, in which the server's clock advances
        // by at most 200 ms: sv_timeout (2 s) passes after 10 frames, the
        // five frames more that a silent client is spared make at least 14
        // (one less for a packet stamped a frame early), 7 s; a drop on the
        // first silent frame comes after about 5.
        server.Command("common.framerate.max 2");
        server.Command("sv_timeout 2");
        std::optional<std::string> reply;
        for (auto start = Clock::now(); reply != "connectResponse" && Clock::now() - start < Timeout();) {
            reply = ConnectReply(a, 101, "Alpha");
            a.Socket().Receive(std::chrono::milliseconds(200));
        }
        ASSERT_EQ(reply, "connectResponse");
        a.ResetSession();
        ASSERT_TRUE(AwaitGameState(a)) << server.Output();
        size_t mark = server.Size();
        a.SendPacket();
        auto silent = Clock::now();
        ASSERT_NE(server.WaitFor("Going to CS_ZOMBIE for Alpha", mark), std::string::npos)
            << server.Output().substr(mark);
        auto waited = Clock::now() - silent;
        EXPECT_GE(waited, std::chrono::milliseconds(6500))
            << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms";
        // Freed at once, without a zombie time: no other drop does that.
        EXPECT_EQ(Connection(Status(server), 1), "");
        EXPECT_EQ(server.Output().find("Going from CS_ZOMBIE to CS_FREE for client 1", mark),
                  std::string::npos);
        server.Command("common.framerate.max 0");
    }

    {
        SCOPED_TRACE("load samples");
        int load = -1;
        auto deadline = Clock::now() + Timeout();
        while (load == -1 && Clock::now() < deadline) {
            load = ServerLoad(a);
            a.Socket().Receive(std::chrono::milliseconds(200));
        }
        EXPECT_GE(load, 0);
    }

    {
        SCOPED_TRACE("sv_killserver");
        size_t mark = server.Size();
        server.Command("sv_killserver 1");
        EXPECT_NE(server.WaitFor("----- Server Shutdown -----", mark), std::string::npos);
        EXPECT_EQ(Echo(server, "kill $sv_killserver$ running $sv_running$"), "kill 0 running 0");
        mark = server.Size();
        server.Command("status");
        EXPECT_NE(server.WaitFor("Server is not running.", mark), std::string::npos);
    }
}

// The uptime in `status`, at the sizes a running server only reaches after
// hours.
TEST(ServerRules, StatusShowsHoursOnlyWhenThereAreSome) {
    const std::pair<int, const char*> cases[] = {
        {0, "00:00"},
        {59 * 60000 + 59999, "59:59"},
        {(2 * 3600 + 3 * 60 + 4) * 1000, "02:03:04"},
        {100 * 3600000, "100:00:00"},
    };
    for (const auto& [msec, text] : cases)
        EXPECT_EQ(SV_UptimeText(msec), text) << msec;
}

}  // namespace
