// The curses console on the real executable in a tmux terminal: layout,
// typing, scroll-back, resizing.

#include <gtest/gtest.h>

#include "SystemTestSupport.h"
#include "TTYTestSupport.h"

namespace {

using SystemTest::TempDir;
using TTYTest::Tmux;

// Start-up's last line, looked for in the log file (WaitReady).
constexpr const char* READY = "--- Common Initialization Complete ---";
// Three bytes of UTF-8 for one screen column, so string lengths in these tests count bytes and not
// columns: 80 columns of line are 240 bytes.
constexpr const char* HLINE = "\xe2\x94\x80";  // how tmux shows ACS_HLINE

// One run of the program in its own tmux window, with its own home and temporary directories. A
// test waits for WaitReady before it types anything and, unless the program ends by itself,
// finishes with Quit.
struct CursesConsole {
    explicit CursesConsole(int width = 80, int height = 24, const std::vector<std::string>& extraArgs = {})
        : tmux(width, height,
               // OpenAL Soft's null device: no sound-card warnings in the
               // small window being read.
               {"TMPDIR=" + tmp.path(), "LANG=C.UTF-8", "LC_ALL=C.UTF-8", "TERM=tmux-256color",
                "ALSOFT_DRIVERS=null"},
               Command(extraArgs)) {}

    // Called from the constructor's initialiser list to build tmux's argument, so it may use only
    // members declared before tmux; home is one of them.
    std::vector<std::string> Command(const std::vector<std::string>& extraArgs) {
        std::vector<std::string> args = {"-curses"};
        for (const std::string& a : SystemTest::BaseArgs(home)) {
            args.push_back(a);
        }
        // The log file line by line, for WaitReady.
        args.insert(args.end(), {"-set", "logs.logFile.forceFlush", "1"});
        args.insert(args.end(), extraArgs.begin(), extraArgs.end());
        return TTYTest::KorvanCommand(args);
    }

    // Start-up has ended. Its last line is soon scrolled off the small
    // window by what follows (the renderer's report, the network's), so it
    // is looked for in the log file.
    bool WaitReady() { return TTYTest::WaitForFileText(home / "korvan.log", READY); }

    // Returns as soon as the keys are sent. The caller has to wait for some output before it reads
    // the screen.
    void Run(const std::string& line) {
        tmux.Type(line);
        tmux.Keys({"Enter"});
    }

    // C-u empties the edit line first: text left there, such as a line recalled with Up, would
    // otherwise run together with "/quit". Waiting for the exit status also means that files the
    // program writes on its way out can be read afterwards.
    void Quit() {
        tmux.Keys({"C-u"});
        Run("/quit");
        ASSERT_TRUE(tmux.WaitFor("\\[exit 0\\]")) << tmux.Screen();
    }

    // The order of these three matters. Both directories must exist before tmux starts the program
    // in them, and members are destroyed in reverse, so tmux goes before the directories do.
    TempDir home;
    TestSupport::ShortTempDir tmp;
    Tmux tmux;
};

// Compares the end of the row with (columns - from) line characters; what stands before them is
// not looked at. The size check comes first because the subtraction after it is unsigned and would
// wrap on a shorter row.
bool AllHorizontalLine(const std::string& row, size_t from, size_t columns) {
    std::string expected;
    for (size_t i = from; i < columns; i++) {
        expected += HLINE;
    }
    return row.size() >= expected.size() &&
           row.compare(row.size() - expected.size(), expected.size(), expected) == 0;
}

TEST(CursesConsole, LayoutTitleClockPromptAndTypedLines) {
    CursesConsole console;
    ASSERT_TRUE(console.WaitReady()) << console.tmux.Screen();
    std::vector<std::string> rows = console.tmux.Rows();
    ASSERT_EQ(rows.size(), 24u);
    // (80 - 24) / 2 = 28 line characters, then the title.
    std::string title;
    for (int i = 0; i < 28; i++) {
        title += HLINE;
    }
    title += "[ Stonewhistle Console ]";
    // The comparison is in bytes: 28 line characters of 3 bytes and 24 of title text make 108.
    EXPECT_EQ(rows[0].substr(0, title.size()), title);
    EXPECT_TRUE(AllHorizontalLine(rows[22], 0, 80)) << rows[22];
    // The clock's separator may be a colon or a space, so the match does not depend on the moment
    // the screen is read.
    EXPECT_TRUE(std::regex_match(rows[23], std::regex("\\[[0-2][0-9][: ][0-5][0-9]\\] -> *"))) << rows[23];

    // Typed without Enter, to see the text on the edit line before it moves to the log.
    console.tmux.Type("/echo curses-hello");
    ASSERT_TRUE(console.tmux.WaitFor("\\] -> /echo curses-hello")) << console.tmux.Screen();
    console.tmux.Keys({"Enter"});
    // The log shows the command after a bare arrow, without the clock, and its output on the next
    // row. The " *" allows for blanks that fill up a row.
    ASSERT_TRUE(console.tmux.WaitFor("\n-> /echo curses-hello *\ncurses-hello *\n")) << console.tmux.Screen();
    ASSERT_TRUE(console.tmux.WaitFor("\\] -> *\\s*$")) << "the edit line is empty again";

    // Ctrl-T at the end of "ab" gives "ba"; the codes of the edit line
    // stay visible.
    console.tmux.Type("ab");
    console.tmux.Keys({"C-t"});
    console.tmux.Type(" ^1x é");
    ASSERT_TRUE(console.tmux.WaitFor("\\] -> ba \\^1x é *\\s*$")) << console.tmux.Screen();
    // Throws the edited text away, so it neither runs nor turns up in the history checked at the
    // end.
    console.tmux.Keys({"C-u"});
    console.Run("/echo é");
    ASSERT_TRUE(console.tmux.WaitFor("\né *\n")) << console.tmux.Screen();

    console.tmux.Keys({"Up"});
    ASSERT_TRUE(console.tmux.WaitFor("\\] -> /echo é *\\s*$")) << console.tmux.Screen();
    console.Quit();
    // Only lines entered with Enter are in the file. The "ba" line was cleared, and the recalled
    // "/echo é" was never entered a second time, so it appears once.
    EXPECT_EQ(SystemTest::ReadFile(console.home / "conhistory"), "/echo curses-hello\n/echo é\n/quit\n");
}

TEST(CursesConsole, ScrollBackShowsMoreAndStaysPut) {
    CursesConsole console;
    ASSERT_TRUE(console.WaitReady()) << console.tmux.Screen();
    // Gives the log more lines than its 21 rows can show, so that there is something to scroll
    // back to. The count of cvars is waited for because it ends the listing.
    console.Run("/listCvars");
    ASSERT_TRUE(console.tmux.WaitFor("\n[0-9]+ cvars *\n")) << console.tmux.Screen();
    EXPECT_EQ(console.tmux.Screen().find("(more)"), std::string::npos);

    console.tmux.Keys({"PPage"});
    // The marker sits on the lower line with one line character after it, at the right edge.
    ASSERT_TRUE(console.tmux.WaitFor("\\(more\\)" + std::string(HLINE) + "\n")) << console.tmux.Screen();
    std::vector<std::string> scrolled = console.tmux.Rows();
    // New lines do not move a view that is scrolled up.
    console.Run("/echo while-scrolled");
    // An empty edit line shows that the command was taken, so the rows read next are those after
    // its output.
    ASSERT_TRUE(console.tmux.WaitFor("\\] -> *\\s*$")) << console.tmux.Screen();
    std::vector<std::string> after = console.tmux.Rows();
    // Rows 1 to 21 hold the log. Row 0 is the title, 22 the lower line and 23 the edit line with
    // its clock, which may change by itself.
    for (int row = 1; row <= 21; row++) {
        EXPECT_EQ(after[row], scrolled[row]) << row;
    }
    EXPECT_NE(after[22].find("(more)"), std::string::npos);

    // Five pages up in all, then ten down: the surplus in the second loop brings the view to the
    // newest line and shows that paging past the end does no harm.
    for (int i = 0; i < 4; i++) {
        console.tmux.Keys({"PPage"});
    }
    for (int i = 0; i < 10; i++) {
        console.tmux.Keys({"NPage"});
    }
    ASSERT_TRUE(console.tmux.WaitForNo("\\(more\\)")) << console.tmux.Screen();
    // The line printed while the view was scrolled up was kept, and is now the last one above the
    // lower line.
    ASSERT_TRUE(console.tmux.WaitFor("\nwhile-scrolled *\n" + std::string(HLINE))) << console.tmux.Screen();
    EXPECT_TRUE(AllHorizontalLine(console.tmux.Rows()[22], 0, 80));
    // Following the newest line again.
    console.Run("/echo following");
    ASSERT_TRUE(console.tmux.WaitFor("\nfollowing *\n" + std::string(HLINE))) << console.tmux.Screen();
    console.Quit();
}

TEST(CursesConsole, ResizingLaysTheScreenOutAgain) {
    CursesConsole console(60, 20);
    ASSERT_TRUE(console.WaitReady()) << console.tmux.Screen();
    console.Run("/echo before-resize");
    ASSERT_TRUE(console.tmux.WaitFor("\nbefore-resize *\n")) << console.tmux.Screen();

    // Too narrow: the layout is kept, and nothing breaks.
    console.tmux.Resize(11, 20);
    console.tmux.Type("x");
    // BSpace removes the "x" again; left there, it would stand in front of the "/echo
    // after-resize" typed later.
    console.tmux.Keys({"C-l", "BSpace"});

    // The smallest size that gets a new layout.
    console.tmux.Resize(12, 5);
    // Five rows: the title, two of log, a line of exactly 12 characters, and the edit line, known
    // by the bracket of its clock.
    ASSERT_TRUE(console.tmux.WaitFor("^[^\n]*\n[^\n]*\n[^\n]*\n(" + std::string(HLINE) + "){12}\n\\["))
        << console.tmux.Screen();

    console.tmux.Resize(40, 10);
    // (40 - 24) / 2 = 8 line characters before the title, the same sum as 28 at 80 columns.
    ASSERT_TRUE(console.tmux.WaitFor("^(" + std::string(HLINE) + "){8}\\[ Stonewhistle Console \\]"))
        << console.tmux.Screen();
    ASSERT_TRUE(console.tmux.WaitFor("\nbefore-resize *\n")) << "the log is printed again";
    console.Run("/echo after-resize");
    ASSERT_TRUE(console.tmux.WaitFor("\nafter-resize *\n")) << console.tmux.Screen();
    console.Quit();
}

// Nothing is checked while the odd input goes in. The proof is that a command still runs
// afterwards and that the program still quits with status 0.
TEST(CursesConsole, AnyBytesAreSurvived) {
    CursesConsole console(80, 24, {"-set", "com_ansiColor", "0"});
    ASSERT_TRUE(console.WaitReady()) << console.tmux.Screen();
    console.tmux.Bytes({0xff, 0xfe, 0xc3, 0x28, 0x1b, 0x5b, 0x31, 0x3b, 0x35, 0x41, 0x1b, 0x1b, 0x4f, 0x00});
    console.tmux.Bytes({0xf4, 0x90, 0x80, 0x80, 0xed, 0xa0, 0x80, 0xe0, 0x80});
    console.tmux.Keys(
        {"F1", "F12", "Home", "End", "DC", "IC", "Left", "Right", "Down", "C-a", "C-e", "C-k", "C-d"});
    // Far wider than the 80 columns of the window, so the edit line has to cope with text it
    // cannot show whole; the C-u after it must clear all of it.
    console.tmux.Type(std::string(300, 'x'));
    console.tmux.Keys({"C-u"});
    console.Run("/echo still-alive ^1literal");
    // The output has lost the "^1", unlike the edit line, where such codes stay visible.
    ASSERT_TRUE(console.tmux.WaitFor("\nstill-alive literal *\n")) << console.tmux.Screen();
    console.Quit();
}

TEST(CursesConsole, AFatalErrorStaysOnTheTerminalAfterTheScreenIsGone) {
    CursesConsole console;
    ASSERT_TRUE(console.WaitReady()) << console.tmux.Screen();
    console.Run("/injectFault error");
    // The program ends by itself here, with status 1, so there is no Quit.
    ASSERT_TRUE(console.tmux.WaitFor("\\[exit 1\\]")) << console.tmux.Screen();
    EXPECT_NE(console.tmux.Screen().find("error from injectFault command"), std::string::npos)
        << console.tmux.Screen();
}

}  // namespace
