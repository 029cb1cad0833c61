// The plain terminal console and the line reader, on the real executable:
// a terminal driven through tmux, and standard input from a pipe.

#include <gtest/gtest.h>

#include "SystemTestSupport.h"
#include "TTYTestSupport.h"

namespace {

using namespace std::chrono_literals;
using SystemTest::TempDir;
using TTYTest::Tmux;

constexpr const char* READY = "--- Common Initialization Complete ---";

struct PlainConsole {
    explicit PlainConsole(const std::vector<std::string>& extraArgs = {},
                          const std::string& term = "xterm-256color", int width = 100,
                          // Tall enough that all of start-up's lines, the renderer's
                          // report included, stay on the screen being read.
                          int height = 200)
        // OpenAL Soft's null device: probing for a sound card would print
        // the audio libraries' complaints over the screen being read.
        : tmux(width, height,
               {"TMPDIR=" + tmp.path(), "LANG=C.UTF-8", "LC_ALL=C.UTF-8", "TERM=" + term, "ALSOFT_DRIVERS=null"},
               Command(extraArgs)) {}

    std::vector<std::string> Command(const std::vector<std::string>& extraArgs) {
        std::vector<std::string> args = SystemTest::BaseArgs(home);
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        return TTYTest::KorvanCommand(args);
    }

    void Quit() {
        tmux.Keys({"C-u"});
        tmux.Type("/quit");
        tmux.Keys({"Enter"});
        ASSERT_TRUE(tmux.WaitFor("\\[exit 0\\]")) << tmux.Screen();
    }

    TempDir home;
    TestSupport::ShortTempDir tmp;
    Tmux tmux;
};

TEST(TTYConsole, TypedLinesRunAndAreKeptInTheHistory) {
    PlainConsole console;
    ASSERT_TRUE(console.tmux.WaitFor(READY)) << console.tmux.Screen();
    console.tmux.Type("/echo plain-hello");
    console.tmux.Keys({"Enter"});
    // The typed line stays on the screen, the output follows, then a fresh
    // prompt.
    ASSERT_TRUE(console.tmux.WaitFor("\\]/echo plain-hello\nplain-hello *\n\\] *\n"))
        << console.tmux.Screen();

    console.tmux.Keys({"Up"});
    ASSERT_TRUE(console.tmux.WaitFor("\n\\]/echo plain-hello *\\s*$")) << console.tmux.Screen();
    // An erase throws away whatever else is pending, so one key at a time.
    for (const char* left : {"hell", "hel", "he", "h", ""}) {
        console.tmux.Keys({"BSpace"});
        ASSERT_TRUE(console.tmux.WaitFor("\n\\]/echo plain-" + std::string(left) + "\\s*$"))
            << console.tmux.Screen();
    }
    console.tmux.Type("again");
    console.tmux.Keys({"Enter"});
    ASSERT_TRUE(console.tmux.WaitFor("\nplain-again *\n")) << console.tmux.Screen();

    console.Quit();
    EXPECT_EQ(SystemTest::ReadFile(console.home / "conhistory"),
              "/echo plain-hello\n/echo plain-again\n/quit\n");
}

TEST(TTYConsole, TabCompletesAndListsCandidates) {
    PlainConsole console;
    ASSERT_TRUE(console.tmux.WaitFor(READY)) << console.tmux.Screen();
    console.tmux.Type("listC");
    console.tmux.Keys({"Tab"});
    ASSERT_TRUE(console.tmux.WaitFor("-> /listC\n(.*\n)*   listCmds +lists all the commands"))
        << console.tmux.Screen();
    ASSERT_TRUE(console.tmux.WaitFor("\n\\]/listC *\n")) << console.tmux.Screen();
    console.tmux.Type("v");
    console.tmux.Keys({"Tab"});
    ASSERT_TRUE(console.tmux.WaitFor("\n\\]/listCvars *\n")) << console.tmux.Screen();
    // The unique match got its blank.
    EXPECT_EQ(console.tmux.Cursor().first, 12);
    console.Quit();
}

TEST(TTYConsole, AnyBytesAreSurvived) {
    PlainConsole console;
    ASSERT_TRUE(console.tmux.WaitFor(READY)) << console.tmux.Screen();
    // Invalid UTF-8, cut and unknown escape sequences, NUL and control bytes.
    console.tmux.Bytes({0xff, 0xfe, 0xc3, 0x28, 0x1b, 0x5b, 0x31, 0x3b, 0x35, 0x41, 0x1b, 0x1b, 0x4f, 0x00});
    console.tmux.Bytes({0x1b, 0x5b});
    // (Not Ctrl-C: the terminal turns it into SIGINT, which quits.)
    console.tmux.Bytes({0x01, 0x02, 0x05, 0x7f, 0x7f, 0x08, 0x1b, 0x4f});
    console.tmux.Keys(
        {"F1", "Home", "End", "PPage", "NPage", "DC", "IC", "Left", "Right", "Down", "Down", "C-l"});
    console.tmux.Type(std::string(300, 'x'));
    // An erase or an unknown byte throws away what is pending with it, which
    // may be what is typed next: type until the line shows.
    bool typed = false;
    for (int attempt = 0; attempt < 20 && !typed; attempt++) {
        console.tmux.Keys({"C-u"});
        console.tmux.Type("/echo still-alive");
        typed = console.tmux.WaitFor("\\]/echo still-alive\\s*$", std::chrono::seconds(3));
    }
    ASSERT_TRUE(typed) << console.tmux.Screen();
    console.tmux.Keys({"Enter"});
    ASSERT_TRUE(console.tmux.WaitFor("\nstill-alive *\n")) << console.tmux.Screen();
    console.Quit();
}

TEST(TTYConsole, ControlSequencesInLogTextDoNotReachTheTerminal) {
    // A screen clear and a window title in text from outside (here the
    // command line).
    PlainConsole console({"+echo",
                          "before\x1b[2J\x1b]2;owned\x07"
                          "after"});
    ASSERT_TRUE(console.tmux.WaitFor("before\\?\\[2J\\?\\]2;owned\\?after")) << console.tmux.Screen();
    // Start-up text printed before the echo is still on the screen: the
    // banner, or, once the renderer's start-up has scrolled it away, the
    // cgame's start that follows it.
    std::string screen = console.tmux.Screen();
    EXPECT_TRUE(screen.find("Stonewhistle 0.55") != std::string::npos ||
                screen.find("Loaded cgame VM module") != std::string::npos)
        << "the screen was not cleared: " << screen;
    console.Quit();
}

TEST(TTYConsole, ColourCodesBecomeAnsiOrStayLiteral) {
    {
        PlainConsole console;
        ASSERT_TRUE(console.tmux.WaitFor(READY)) << console.tmux.Screen();
        console.tmux.Type("/echo ^1red^*plain");
        console.tmux.Keys({"Enter"});
        ASSERT_TRUE(console.tmux.WaitFor("\nredplain *\n")) << console.tmux.Screen();
        std::string escapes = console.tmux.Screen(true);
        EXPECT_NE(escapes.find("\x1b[31mred"), std::string::npos) << escapes;
        console.Quit();
    }
    {
        PlainConsole console({"-set", "com_ansiColor", "0"});
        ASSERT_TRUE(console.tmux.WaitFor(READY)) << console.tmux.Screen();
        console.tmux.Type("/echo ^1red");
        console.tmux.Keys({"Enter"});
        ASSERT_TRUE(console.tmux.WaitFor("\n\\^1red *\n")) << console.tmux.Screen();
        console.Quit();
    }
}

TEST(TTYConsole, DumbTerminalReadsWholeLines) {
    PlainConsole console({}, "dumb");
    ASSERT_TRUE(console.tmux.WaitFor("tty console mode disabled")) << console.tmux.Screen();
    ASSERT_TRUE(console.tmux.WaitFor(READY)) << console.tmux.Screen();
    console.tmux.Type("/echo dumb-line");
    console.tmux.Keys({"Enter"});
    ASSERT_TRUE(console.tmux.WaitFor("\ndumb-line *\n")) << console.tmux.Screen();
    console.tmux.Type("/quit");
    console.tmux.Keys({"Enter"});
    ASSERT_TRUE(console.tmux.WaitFor("\\[exit 0\\]")) << console.tmux.Screen();
}

// Without its crash server the engine ends at once; the terminal it had
// taken over (raw modes, or a curses screen with standard error elsewhere)
// must be the shell's again, with the reason on it.
TEST(TTYConsole, MissingCrashServerGivesTheTerminalBack) {
    for (bool curses : {false, true}) {
        TempDir home;
        TestSupport::ShortTempDir tmp;
        TempDir emptyLibPath;
        // "$0" is env(1), which runs the engine in the driver's environment.
        std::vector<std::string> command = {"sh", "-c", "\"$0\" \"$@\"; echo \"[korvan $?]\"; stty -a"};
        for (const std::string& word :
             TTYTest::KorvanCommand({"-homepath", home.path(), "-libpath", emptyLibPath.path()})) {
            command.push_back(word);
        }
        if (curses) {
            command.push_back("-curses");
        }
        Tmux tmux(120, 40, {"TMPDIR=" + tmp.path(), "LANG=C.UTF-8", "LC_ALL=C.UTF-8", "TERM=tmux-256color"},
                  command);
        // The modes as the shell finds them afterwards.
        ASSERT_TRUE(tmux.WaitFor("eol2 = ")) << curses << "\n" << tmux.Screen();
        std::string screen = tmux.Screen();
        ASSERT_NE(screen.find("[korvan 1]"), std::string::npos) << curses << "\n" << screen;
        EXPECT_NE(screen.find("Failed to exec crash_server\n"), std::string::npos) << curses << "\n"
                                                                                   << screen;
        std::string modes = screen.substr(screen.find("[korvan 1]"));
        EXPECT_TRUE(std::regex_search(modes, std::regex("[ \n]icanon[ \n]"))) << curses << "\n" << modes;
        EXPECT_TRUE(std::regex_search(modes, std::regex("[ \n]echo[ \n]"))) << curses << "\n" << modes;
        EXPECT_TRUE(std::regex_search(modes, std::regex("[ \n]onlcr[ \n]"))) << curses << "\n" << modes;
    }
}

TEST(TTYConsole, PipedLinesRunWholeUntilEndOfFile) {
    TempDir home;
    TestSupport::ShortTempDir tmp;
    SystemTest::KorvanProcess korvan(SystemTest::BaseArgs(home), true, {{"TMPDIR", tmp.path().c_str()}});
    ASSERT_TRUE(korvan.WaitForStderr(READY, 60s)) << korvan.Stderr();
    EXPECT_NE(korvan.Stderr().find("tty console mode disabled"), std::string::npos);

    // One long line, written in pieces that each are read before the next
    // is written, is one command.
    std::string word(6000, 'w');
    std::string line = "echo first " + word + "\n";
    for (size_t i = 0; i < line.size(); i += 1000) {
        korvan.WriteStdin(line.substr(i, 1000));
        ASSERT_TRUE(korvan.WaitUntilStdinRead(60s)) << korvan.Stderr();
    }
    ASSERT_TRUE(korvan.WaitForStderr("first " + word + " \n", 60s)) << korvan.Stderr().substr(0, 2000);
    EXPECT_EQ(korvan.Stderr().find("Unknown command"), std::string::npos);

    // Two lines at once, the last one without a line feed: it runs at the
    // end of the input.
    korvan.WriteStdin("echo second\nquit");
    korvan.CloseStdin();
    ASSERT_TRUE(korvan.Wait(60s)) << korvan.Stderr();
    EXPECT_TRUE(korvan.ExitedWith(0)) << korvan.Describe();
    EXPECT_NE(korvan.Stderr().find("second \nQuitting\n"), std::string::npos) << korvan.Stderr();
}

}  // namespace
