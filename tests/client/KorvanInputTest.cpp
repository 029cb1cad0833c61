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
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KorvanPicture.h"
#include "support/TempDir.h"
#include "support/TiedChild.h"
#include "support/XvfbDisplay.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

// The child's stdout and stderr, merged, read as they come.
class Korvan {
public:
    explicit Korvan(const std::vector<std::string>& args) {
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe failed");
        }
        std::vector<std::string> store = args;
        std::vector<char*> argv;
        for (std::string& a : store) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        // Tied to this test program: one killed at its time limit leaves no
        // executable behind holding the X server and the home path.
        int rc = TestSupport::TiedSpawn()
                     .Open(0, "/dev/null", O_RDONLY)
                     .Dup(out[1], 1)
                     .Dup(out[1], 2)
                     .Start(&pid_, argv[0], argv.data(), environ);
        close(out[1]);
        if (rc != 0) {
            close(out[0]);
            throw std::runtime_error("cannot start " + args[0]);
        }
        fd_ = out[0];
    }
    ~Korvan() {
        if (pid_ > 0 && !exited_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(fd_);
    }

    // Reads until the text shows up, the child closes its output, or the
    // safety limit passes.
    bool WaitFor(const std::string& text, std::chrono::seconds limit = 60s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (output_.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline || !ReadSome(200)) {
                return output_.find(text) != std::string::npos;
            }
        }
        return true;
    }
    bool WaitExit(std::chrono::seconds limit = 60s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            ReadSome(200);
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exited_ = true;
                while (ReadSome(0)) {
                }
                return true;
            }
        }
        return false;
    }
    const std::string& Output() const { return output_; }

private:
    bool ReadSome(int timeoutMs) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) {
            return true;
        }
        char buffer[4096];
        ssize_t n = read(fd_, buffer, sizeof(buffer));
        if (n <= 0) {
            return false;
        }
        output_.append(buffer, static_cast<size_t>(n));
        return true;
    }

    pid_t pid_ = -1;
    int fd_ = -1;
    bool exited_ = false;
    std::string output_;
};

// Windows are found by their class ("korvan"): xdotool's name search does
// not match the UTF-8 title that SDL sets under this X server.
int Xdotool(const std::string& args) {
    return system(("timeout 60 xdotool " + args + " >/dev/null 2>&1").c_str());
}

// The X server's variables leave with it, so that later tests of the same
// program see the environment they started with.
class RestoreEnvironment {
public:
    RestoreEnvironment() {
        for (const char* name : names) {
            const char* value = getenv(name);
            saved.emplace_back(value != nullptr, value ? value : "");
        }
    }
    ~RestoreEnvironment() {
        for (size_t i = 0; i < saved.size(); i++) {
            if (saved[i].first) {
                setenv(names[i], saved[i].second.c_str(), 1);
            } else {
                unsetenv(names[i]);
            }
        }
    }

private:
    static constexpr const char* names[] = {"DISPLAY", "SDL_VIDEODRIVER", "MESA_SHADER_CACHE_DIR"};
    std::vector<std::pair<bool, std::string>> saved;
};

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
    Korvan korvan({std::string(binDir) + "/korvan", "-homepath", home.path(), "-set", "common.breakpad.enabled", "0",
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
    Korvan korvan({std::string(binDir) + "/korvan", "-homepath", home.path(), "-set", "common.breakpad.enabled", "0",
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
// taken once the renderer has written it whole.
class Shots {
public:
    explicit Shots(std::filesystem::path folder) : folder_(std::move(folder)) {}

    // Presses F6 and waits for the new picture; false when none came.
    bool Take(KorvanTest::Picture& out) {
        Xdotool("search --onlyvisible --class korvan windowfocus --sync key F6");
        auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            std::error_code error;
            for (const auto& entry : std::filesystem::directory_iterator(folder_, error)) {
                if (seen_.count(entry.path()) == 0 && KorvanTest::ReadTga(entry.path(), out)) {
                    seen_.insert(entry.path());
                    return true;
                }
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

private:
    std::filesystem::path folder_;
    std::set<std::filesystem::path> seen_;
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
    Korvan korvan({std::string(binDir) + "/korvan", "-homepath", home.path(), "-set", "common.breakpad.enabled", "0",
                   "-set", "r_fullscreen", "0", "-set", "activeAction", "echo level_active", "-set",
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
    for (auto until = std::chrono::steady_clock::now() + 60s; !moved && std::chrono::steady_clock::now() < until;) {
        moved = shots.Take(flown) && KorvanTest::ChangedShare(start, flown) > 0.3;
    }
    Xdotool("search --onlyvisible --class korvan windowfocus --sync keyup w");
    ASSERT_TRUE(moved) << korvan.Output();

    // Without the grabbed pointer the motion would only move a cursor.
    KorvanTest::Picture turned;
    bool looked = false;
    for (auto until = std::chrono::steady_clock::now() + 60s; !looked && std::chrono::steady_clock::now() < until;) {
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
