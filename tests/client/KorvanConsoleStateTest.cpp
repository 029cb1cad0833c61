// The console and the listen server's session, in the real executable in a
// private X server: outside a level the translucent console is drawn on a
// cleared screen; listings are shown whole however often they are typed;
// the listen server's own address answers the client's queries; a demo
// recorded on the listen server plays in the same session.

#include "KorvanPicture.h"
#include "server/ServerTestSupport.h"
#include "support/TempDir.h"
#include "support/XvfbDisplay.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

using namespace ServerTest;

constexpr auto LEVEL_TIMEOUT = std::chrono::seconds(120);

struct Rgb {
    int r = 0, g = 0, b = 0;
};

std::string Describe(const Rgb& c) {
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ")";
}

bool Near(const Rgb& a, const Rgb& b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size()))
        n++;
    return n;
}

class KorvanConsoleState : public ::testing::Test {
protected:
    // Takes a screenshot and reads it back; y counts from the top.
    bool Shoot(Korvan& korvan, const std::string& home, KorvanTest::Picture& shot) {
        std::filesystem::remove_all(home + "/screenshots");
        size_t from = korvan.Output().size();
        korvan.Command("screenshotTGA");
        if (korvan.WaitFor("Wrote screenshots/", from) == std::string::npos)
            return false;
        // The file is written with the frame that follows the command.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            std::error_code err;
            for (const auto& entry : std::filesystem::directory_iterator(home + "/screenshots", err))
                if (KorvanTest::ReadTga(entry.path(), shot))
                    return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    static Rgb At(const KorvanTest::Picture& shot, int x, int y) {
        const uint8_t* p = shot.Pixel(x, shot.height - 1 - y);
        return {p[2], p[1], p[0]};
    }
};

TEST_F(KorvanConsoleState, TheListenServerSessionClearedListedQueriedAndReplayed) {
    TestSupport::XvfbDisplay display;
    TestSupport::TempDir home("consolestate");
    setenv("SDL_VIDEODRIVER", "x11", 1);
    int port;
    {
        UdpSocket probe;
        port = probe.Port();
    }
    const std::string own = "127.0.0.1:" + std::to_string(port);
    Korvan korvan({"-homepath", home.path(), "-set", "net_enabled", "1", "-set", "net_ip", "127.0.0.1", "-set",
                   "net_port", std::to_string(port), "-set", "server.private", "1", "-set", "r_fullscreen", "0", "-set", "r_mode", "-1", "-set",
                   "r_customwidth", "640", "-set", "r_customheight", "480", "-set", "common.breakpad.enabled",
                   "0", "-set", "con_animationType", "0", "-set", "cl_consoleFont", "", "+toggleConsole"});
    ASSERT_NE(korvan.WaitFor("Loaded cgame VM module", 0, LEVEL_TIMEOUT), std::string::npos) << korvan.Output();

    // Disconnected, the console (0, 0.18, 0.3) at alpha 0.5 lies over black.
    // Drawn over the last frame instead, it darkens towards its own colour
    // from frame to frame: (0, 46, 77) after a few dozen frames.
    KorvanTest::Picture shot;
    size_t from = korvan.Output().size();
    korvan.Command("delay 40f echo \"forty\" \"frames\"");
    ASSERT_NE(korvan.WaitFor("forty frames", from), std::string::npos) << korvan.Output();
    ASSERT_TRUE(Shoot(korvan, home.path(), shot)) << korvan.Output();
    ASSERT_EQ(shot.width, 640);
    // Inside the left padding, where no text is drawn.
    Rgb background = At(shot, 12, 100);
    EXPECT_TRUE(Near(background, {0, 23, 38}, 4)) << Describe(background);

    // A level, then the next one, which reaches the client as a new
    // gamestate of the same connection.
    for (const char* map : {"twinrooms", "twinrooms47"}) {
        from = korvan.Output().size();
        korvan.Command("set activeAction \"echo \\\"level\\\" \\\"active\\\"\"");
        korvan.Command(std::string("devmap ") + map);
        ASSERT_NE(korvan.WaitFor("level active", from, LEVEL_TIMEOUT), std::string::npos) << korvan.Output();
    }

    // Listings of many lines, each typed twice in a row: every line both
    // times, and no repeat notice.
    from = korvan.Output().size();
    for (const char* listing : {"serverinfo", "serverinfo", "systeminfo", "systeminfo", "showip", "showip"})
        korvan.Command(listing);
    korvan.Command("echo \"all\" \"listed\"");
    ASSERT_NE(korvan.WaitFor("all listed", from), std::string::npos) << korvan.Output();
    std::string listed = korvan.Output().substr(from);
    EXPECT_EQ(listed.find("further messages like this"), std::string::npos) << listed;
    EXPECT_EQ(Count(listed, "Server info settings:"), 2u) << listed;
    EXPECT_EQ(Count(listed, "System info settings:"), 2u) << listed;
    // Both listings of each whole: the same lines, the second not cut short.
    for (const char* heading : {"Server info settings:", "System info settings:"}) {
        size_t first = listed.find(heading);
        size_t second = listed.find(heading, first + 1);
        ASSERT_NE(second, std::string::npos) << listed;
        std::string once = listed.substr(first, second - first);
        EXPECT_EQ(listed.substr(second, once.size()), once) << listed;
        EXPECT_GE(Count(once, "\n"), 9u) << once;
    }
    EXPECT_EQ(Count(listed, "sv_serverid"), 2u) << listed;
    size_t addresses = Count(listed, "IP: ") + Count(listed, "IP6: ");
    EXPECT_GE(addresses, 2u) << listed;
    EXPECT_EQ(addresses % 2, 0u) << listed;

    // The loggers whose units declare their own have the table's defaults.
    from = korvan.Output().size();
    korvan.Command("logs.level.client.mouse");
    korvan.Command("logs.level.renderer.video");
    korvan.Command("echo \"levels\" \"shown\"");
    ASSERT_NE(korvan.WaitFor("levels shown", from), std::string::npos) << korvan.Output();
    std::string levels = korvan.Output().substr(from);
    EXPECT_EQ(Count(levels, "default: \"warning"), 2u) << levels;
    EXPECT_EQ(Count(levels, "- \"warning"), 2u) << levels;

    // The listen server's own address answers the client's queries: the
    // replies reach the client though the server reads the socket.
    from = korvan.Output().size();
    korvan.Command("serverstatus " + own);
    ASSERT_NE(korvan.WaitFor("num: score: ping: name:", from), std::string::npos) << korvan.Output().substr(from);
    EXPECT_NE(korvan.Output().find("Server settings:", from), std::string::npos);
    from = korvan.Output().size();
    korvan.Command("set logs.level.client.serverinfo debug");
    korvan.Command("ping " + own);
    ASSERT_NE(korvan.WaitFor("ms from " + own, from), std::string::npos) << korvan.Output().substr(from);
    korvan.Command("set logs.level.client.serverinfo warning");

    // A demo recorded on this listen server plays in the same session: the
    // server is gone before the gamestate is read, so the demo's packages
    // are loaded and its map found.
    from = korvan.Output().size();
    korvan.Command("demo_record bd");
    ASSERT_NE(korvan.WaitFor("recording to demos/bd.dm_86.", from), std::string::npos) << korvan.Output();
    korvan.Command("delay 40f demo_record_stop");
    ASSERT_NE(korvan.WaitFor("Stopped demo.", from, LEVEL_TIMEOUT), std::string::npos) << korvan.Output();
    from = korvan.Output().size();
    korvan.Command("set demo.timedemo 1");
    korvan.Command("demo_play bd");
    size_t completed = korvan.WaitFor("Demo completed", from, LEVEL_TIMEOUT);
    std::string played = korvan.Output().substr(from);
    ASSERT_NE(completed, std::string::npos) << played;
    EXPECT_EQ(played.find("not found"), std::string::npos) << played;
    EXPECT_NE(played.find(" fps"), std::string::npos) << played;
}

}  // namespace
