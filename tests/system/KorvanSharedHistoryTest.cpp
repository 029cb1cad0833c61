// The terminal's console and the window's console share one history and one
// completion: the real executable runs its curses console in a tmux
// terminal and its window on a private X server, typed into with xdotool.
// A line run on either console comes back with Up on the other, Tab in the
// window completes and lists as the terminal does, and the history file
// holds the lines of both.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "SystemTestSupport.h"
#include "TTYTestSupport.h"
#include "support/RestoreEnvironment.h"
#include "support/XvfbDisplay.h"

namespace {

using SystemTest::TempDir;
using TTYTest::Tmux;

using TestSupport::RestoreEnvironment;

// Keys and text for the window, found by its class: xdotool's name search
// does not match the UTF-8 title SDL sets under this X server.
int Window(const std::string& action) {
    return system(("timeout 60 xdotool search --sync --onlyvisible --class korvan windowfocus --sync " +
                   action + " >/dev/null 2>&1")
                      .c_str());
}

TEST(KorvanSharedHistory, TheTerminalAndTheWindowShareHistoryAndCompletion) {
    if (system("command -v xdotool >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "xdotool is not installed";
    }
    RestoreEnvironment restore;
    TestSupport::XvfbDisplay display;
    TempDir home;
    TestSupport::ShortTempDir tmp;
    // The X server's variables reach the terminal's program through the
    // tmux server, which starts from this environment. The log is taller
    // than everything start-up prints, so nothing read scrolls away.
    Tmux tmux(120, 80,
              {"TMPDIR=" + tmp.path(), "LANG=C.UTF-8", "LC_ALL=C.UTF-8", "TERM=tmux-256color",
               "ALSOFT_DRIVERS=null"},
              TTYTest::KorvanCommand({"-curses", "-homepath", home.path(), "-set", "common.breakpad.enabled", "0",
                                      "-set", "r_fullscreen", "0", "-set", "r_mode", "-1", "-set", "r_customwidth",
                                      "320", "-set", "r_customheight", "240"},
                                     {}, TestSupport::KorvanDisplay::INHERIT));
    ASSERT_TRUE(tmux.WaitFor("Loaded cgame VM module")) << tmux.Screen();
    ASSERT_EQ(Window(""), 0) << "no window";

    // The terminal echoes its lines as "-> ", the window's console as "]".
    tmux.Type("/echo from-terminal");
    tmux.Keys({"Enter"});
    ASSERT_TRUE(tmux.WaitFor("\n-> /echo from-terminal *\nfrom-terminal *\n")) << tmux.Screen();

    // The console key opens the window's console; Up brings the terminal's
    // line, which runs again.
    Window("key grave");
    Window("key Up");
    Window("key Return");
    ASSERT_TRUE(tmux.WaitFor("\n\\]/echo from-terminal *\nfrom-terminal *\n")) << tmux.Screen();

    Window("type '/echo from-window'");
    Window("key Return");
    ASSERT_TRUE(tmux.WaitFor("\n\\]/echo from-window *\nfrom-window *\n")) << tmux.Screen();

    // The terminal steps back to the window's line (the newest, though its
    // own came last from here) and runs it.
    tmux.Keys({"Up"});
    ASSERT_TRUE(tmux.WaitFor("\\] -> /echo from-window *\\s*$")) << tmux.Screen();
    tmux.Keys({"Enter"});
    ASSERT_TRUE(tmux.WaitFor("\n-> /echo from-window *\nfrom-window *\n")) << tmux.Screen();

    // Tab in the window completes as on the terminal: a lone candidate
    // gets the leading "/" and a blank; several are listed with their
    // descriptions, the line after the completion first.
    Window("type listAl");
    Window("key Tab");
    Window("key Return");
    ASSERT_TRUE(tmux.WaitFor("\n\\]/listAliases *\n[0-9]+ aliases *\n")) << tmux.Screen();
    Window("type /listC");
    Window("key Tab");
    ASSERT_TRUE(tmux.WaitFor("\n-> /listC *\n(   listC.*\n)*   listCvars +lists variables *\n"))
        << tmux.Screen();
    Window("key ctrl+u");

    tmux.Type("/quit");
    tmux.Keys({"Enter"});
    ASSERT_TRUE(tmux.WaitFor("\\[exit 0\\]")) << tmux.Screen();
    EXPECT_EQ(SystemTest::ReadFile(home / "conhistory"),
              "/echo from-terminal\n/echo from-window\n/listAliases \n/quit\n");
}

}  // namespace
