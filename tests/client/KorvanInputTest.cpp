// The real executable in a private X server, driven by xdotool: the console
// key opens the console, a typed line runs and is echoed, SHIFT+ESCAPE
// closes it, the bindings file is written from typed bind commands, and on
// the bundled map the bound keys fly the player and the mouse looks around.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KorvanPicture.h"
#include "support/RestoreEnvironment.h"
#include "support/TempDir.h"
#include "support/KorvanProcess.h"
#include "support/XvfbDisplay.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

// The executable in this test's own X server (the one xdotool types into),
// its output merged, through the tests' driver (support/KorvanProcess.h).
class Korvan {
public:
    explicit Korvan(const std::vector<std::string>& args) : process_(Options(args)) {}

    bool WaitFor(const std::string& text, std::chrono::milliseconds limit = 60s) {
        return process_.WaitFor(text, 0, limit) != std::string::npos;
    }
    bool WaitExit(std::chrono::milliseconds limit = 60s) { return process_.Wait(limit); }
    std::string Output() const { return process_.Output(); }

private:
    static TestSupport::KorvanOptions Options(const std::vector<std::string>& args) {
        TestSupport::KorvanOptions options;
        options.args = args;
        options.display = TestSupport::KorvanDisplay::INHERIT;
        options.mergeOutput = true;
        return options;
    }

    TestSupport::KorvanProcess process_;
};

// Windows are found by their class ("korvan"): xdotool's name search does
// not match the UTF-8 title that SDL sets under this X server.
int Xdotool(const std::string& args) {
    auto limit = std::chrono::duration_cast<std::chrono::seconds>(TestSupport::Scaled(60s)).count();
    return system(("timeout " + std::to_string(limit) + " xdotool " + args + " >/dev/null 2>&1").c_str());
}

using TestSupport::RestoreEnvironment;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(KorvanInput, ConsoleTypingAndBindingsThroughTheWindow) {
    const char* binDir = getenv("KORVAN_BIN_DIR");
    if (!binDir || !std::filesystem::exists(std::string(binDir) + "/korvan")) {
        GTEST_SKIP() << "no korvan executable beside the tests";
    }
    if (system("command -v xdotool >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "xdotool is not installed";
    }
    RestoreEnvironment restore;
    TestSupport::XvfbDisplay display;
    TestSupport::TempDir home("korvaninput");
    Korvan korvan({"-homepath", home.path(), "-set", "common.breakpad.enabled", "0",
                   "-set", "r_fullscreen", "0"});
    // The cgame starts once the window stands.
    ASSERT_TRUE(korvan.WaitFor("Loaded cgame VM module")) << korvan.Output();
    ASSERT_EQ(Xdotool("search --sync --onlyvisible --class korvan windowfocus --sync"), 0) << korvan.Output();

    Xdotool("search --onlyvisible --class korvan windowfocus --sync key grave");
    Xdotool("search --onlyvisible --class korvan windowfocus --sync type 'echo typed_into_console'");
    Xdotool("search --onlyvisible --class korvan windowfocus --sync key Return");
    ASSERT_TRUE(korvan.WaitFor("]echo typed_into_console")) << korvan.Output();
    EXPECT_TRUE(korvan.WaitFor("\ntyped_into_console")) << korvan.Output();

    // The grave accent that opened the console never reached its line.
    EXPECT_EQ(korvan.Output().find("]`"), std::string::npos) << korvan.Output();

    Xdotool("search --onlyvisible --class korvan windowfocus --sync type 'bind F5 echo bound_f5'");
    Xdotool("search --onlyvisible --class korvan windowfocus --sync key Return");
    ASSERT_TRUE(korvan.WaitFor("]bind F5 echo bound_f5")) << korvan.Output();
    Xdotool("search --onlyvisible --class korvan windowfocus --sync type 'editbind F5'");
    Xdotool("search --onlyvisible --class korvan windowfocus --sync key Return");
    ASSERT_TRUE(korvan.WaitFor("]editbind F5")) << korvan.Output();
    // editbind left "/bind F5 "echo bound_f5"" in the line; Enter runs it.
    Xdotool("search --onlyvisible --class korvan windowfocus --sync key Return");
    ASSERT_TRUE(korvan.WaitFor("]/bind F5 \"echo bound_f5\"")) << korvan.Output();

    Xdotool("search --onlyvisible --class korvan windowfocus --sync key shift+Escape");
    Xdotool("search --onlyvisible --class korvan windowfocus --sync key grave");
    Xdotool("search --onlyvisible --class korvan windowfocus --sync type 'quit'");
    Xdotool("search --onlyvisible --class korvan windowfocus --sync key Return");
    ASSERT_TRUE(korvan.WaitExit()) << korvan.Output();
    std::string bindings = ReadFile(home / "config/keybindings.cfg");
    EXPECT_NE(bindings.find("unbindall\nbind       F5 \"echo bound_f5\"\n"), std::string::npos) << bindings;
}

}  // namespace

namespace {

TEST(KorvanInput, BoundMouseButtonAndWheelRunOnceTheClientIsConnected) {
    const char* binDir = getenv("KORVAN_BIN_DIR");
    if (!binDir || !std::filesystem::exists(std::string(binDir) + "/korvan")) {
        GTEST_SKIP() << "no korvan executable beside the tests";
    }
    if (system("command -v xdotool >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "xdotool is not installed";
    }
    RestoreEnvironment restore;
    TestSupport::XvfbDisplay display;
    TestSupport::TempDir home("korvanmouse");
    Korvan korvan({"-homepath", home.path(), "-set", "common.breakpad.enabled", "0",
                   "-set", "r_fullscreen", "0", "-set", "activeAction", "echo level_active", "+bind", "MOUSE1",
                   "echo clicked_one", "+bind", "MWHEELUP", "echo wheel_up", "+devmap", "twinrooms"});
    // Buttons pressed before the level has started run nothing or are
    // dropped by its start, so the clicks wait for the active state.
    ASSERT_TRUE(korvan.WaitFor("\nlevel_active", 180s)) << korvan.Output();
    ASSERT_EQ(Xdotool("search --sync --onlyvisible --class korvan windowfocus --sync mousemove 100 100"), 0);
    Xdotool("search --onlyvisible --class korvan windowfocus --sync click 1");
    ASSERT_TRUE(korvan.WaitFor("\nclicked_one")) << korvan.Output();
    Xdotool("search --onlyvisible --class korvan windowfocus --sync click 4");
    EXPECT_TRUE(korvan.WaitFor("\nwheel_up")) << korvan.Output();
}

}  // namespace

namespace {

// The pictures F6 saves ("screenshotTGA" with its automatic names), each
// taken once the renderer has written it whole and then removed: a wait for
// the view to change may take many on a loaded machine.
class Shots {
public:
    explicit Shots(std::filesystem::path folder) : folder_(std::move(folder)) {}

    // Presses F6 and waits for the new picture; false when none came.
    bool Take(KorvanTest::Picture& out) {
        Xdotool("search --onlyvisible --class korvan windowfocus --sync key F6");
        TestSupport::Deadline deadline(30s);
        while (!deadline.Passed()) {
            std::error_code error;
            for (const auto& entry : std::filesystem::directory_iterator(folder_, error)) {
                if (KorvanTest::ReadTga(entry.path(), out)) {
                    std::filesystem::remove(entry.path(), error);
                    return true;
                }
            }
            std::this_thread::sleep_for(std::min(deadline.Left(), std::chrono::milliseconds(50)));
        }
        return false;
    }

private:
    std::filesystem::path folder_;
};

// The road a player takes on the bundled map: the keys bound by the base
// data fly the player, the mouse turns the view, and a line typed into the
// console while playing is said to everyone.
TEST(KorvanInput, BoundKeysFlyTheMouseLooksAndTheConsoleSays) {
    const char* binDir = getenv("KORVAN_BIN_DIR");
    if (!binDir || !std::filesystem::exists(std::string(binDir) + "/korvan")) {
        GTEST_SKIP() << "no korvan executable beside the tests";
    }
    if (system("command -v xdotool >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "xdotool is not installed";
    }
    RestoreEnvironment restore;
    TestSupport::XvfbDisplay display;
    TestSupport::TempDir home("korvanroad");
    // A small window: every frame and picture costs less on a loaded machine.
    Korvan korvan({"-homepath", home.path(), "-set", "common.breakpad.enabled", "0",
                   "-set", "r_fullscreen", "0", "-set", "r_mode", "-1", "-set", "r_customwidth", "320", "-set",
                   "r_customheight", "240", "-set", "activeAction", "echo level_active", "-set",
                   "logs.level.client.mouse", "verbose", "+bind", "F6", "screenshotTGA", "+devmap", "twinrooms"});
    // The level's start releases every key held until then and drops the
    // presses that come while it loads; keys are pressed once it is over.
    ASSERT_TRUE(korvan.WaitFor("\nlevel_active", 180s)) << korvan.Output();
    ASSERT_EQ(Xdotool("search --sync --onlyvisible --class korvan windowfocus --sync"), 0) << korvan.Output();
    Shots shots(home / "screenshots");

    KorvanTest::Picture start;
    ASSERT_TRUE(shots.Take(start)) << korvan.Output();
    ASSERT_GT(KorvanTest::LitShare(start), 0.8) << korvan.Output();

    // W is held until the view has moved on: on a loaded machine the listen
    // server's frames, and so the player's moves, may come slowly.
    Xdotool("search --onlyvisible --class korvan windowfocus --sync keydown w");
    KorvanTest::Picture flown;
    bool moved = false;
    for (TestSupport::Deadline until(60s); !moved && !until.Passed();) {
        moved = shots.Take(flown) && KorvanTest::ChangedShare(start, flown) > 0.3;
    }
    Xdotool("search --onlyvisible --class korvan windowfocus --sync keyup w");
    ASSERT_TRUE(moved) << korvan.Output();

    // Without the grabbed pointer the motion would only move a cursor.
    KorvanTest::Picture turned;
    bool looked = false;
    for (TestSupport::Deadline until(60s); !looked && !until.Passed();) {
        Xdotool("search --onlyvisible --class korvan windowfocus --sync mousemove_relative -- -400 0");
        looked = shots.Take(turned) && KorvanTest::ChangedShare(flown, turned) > 0.3;
    }
    EXPECT_TRUE(looked) << korvan.Output();

    // While playing, a line without a leading slash becomes "say"; the
    // sample game repeats it to everyone, quotes taken out.
    Xdotool("search --onlyvisible --class korvan windowfocus --sync key grave");
    Xdotool("search --onlyvisible --class korvan windowfocus --sync type 'hello there'");
    Xdotool("search --onlyvisible --class korvan windowfocus --sync key Return");
    EXPECT_TRUE(korvan.WaitFor("\n0: hello there\n")) << korvan.Output();
    Xdotool("search --onlyvisible --class korvan windowfocus --sync type 'she said \"hi\"'");
    Xdotool("search --onlyvisible --class korvan windowfocus --sync key Return");
    EXPECT_TRUE(korvan.WaitFor("\n0: she said hi\n")) << korvan.Output();

    // SHIFT, the speed key, swaps walking and running: the base data leaves
    // running off, so that holding it goes faster.
    Xdotool("search --onlyvisible --class korvan windowfocus --sync type '/cl_run'");
    Xdotool("search --onlyvisible --class korvan windowfocus --sync key Return");
    EXPECT_TRUE(korvan.WaitFor("\"cl_run\" - \"0")) << korvan.Output();

    Xdotool("search --onlyvisible --class korvan windowfocus --sync type '/quit'");
    Xdotool("search --onlyvisible --class korvan windowfocus --sync key Return");
    EXPECT_TRUE(korvan.WaitExit()) << korvan.Output();

    // The bundled data holds all the map and the renderer ask for: no warning
    // names a missing image, the light grid or a built-in image.
    std::istringstream lines(korvan.Output());
    for (std::string line; std::getline(lines, line);) {
        if (line.find("Warn:") == std::string::npos) {
            continue;
        }
        for (const char* fault : {"lights/", "light grid", "cannot be loaded", "find image"}) {
            EXPECT_EQ(line.find(fault), std::string::npos) << line;
        }
    }
}

}  // namespace
