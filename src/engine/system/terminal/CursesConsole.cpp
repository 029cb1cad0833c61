/*
 * Runs the full-screen log console: a scrolling log pad, an edit line, a clock and an optional
 * frame-rate display. Printing adds text to the pad and to a stored copy, from which a relayout
 * refills a new pad at the new width. The main thread polls once per event-loop pass, handles the
 * waiting keys and then redraws once. Drawing helpers mostly stage their changes with the
 * noutrefresh calls, and a closing doupdate sends them to the terminal. One mutex covers the
 * curses calls; it is not recursive, so key handlers are called without it and lock for
 * themselves.
 */
#include "system/terminal/CursesConsole.h"

#include <curses.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "system/application/Application.h"
#include "system/terminal/ConsoleColour.h"
#include "core/core.h"
#include "system/terminal/CursesKeys.h"
#include "system/terminal/CursesLogText.h"
#include "system/terminal/ConsoleTerminal.h"

namespace Console {

namespace {

constexpr int PAD_LINES = 1024;
// Colour pairs 0 to 15 are the terminal colours on the default background.
constexpr short DEFAULT_PAIR = 32;
// The bottom row is packed from the left: "[12:34] " fills the 8 clock columns, the prompt "-> "
// takes columns 8 to 10, and the edit line starts at 11.
constexpr int CLOCK_WIDTH = 8;
constexpr int PROMPT_COLUMN = 8;
constexpr int INPUT_COLUMN = 11;
constexpr int FPS_WIDTH = 8;
constexpr int SCROLL_STEP = 5;
// Twelve columns leave the edit window one column. Five rows leave two for the log beside the
// title, the lower rule and the edit line.
constexpr int MIN_COLUMNS = 12;
constexpr int MIN_ROWS = 5;
constexpr const char* TITLE = "^2[ ^3Stonewhistle Console ^2]";
constexpr const char* PROMPT = "^3-> ";
constexpr const char* MORE = "(more)";
constexpr Color::Rgba GREEN{0.0f, 1.0f, 0.0f, 1.0f};
constexpr Color::Rgba RED{1.0f, 0.0f, 0.0f, 1.0f};

// One curses window or pad.
class Window {
public:
    Window() = default;
    // Owns the window it is given. A failed newwin or newpad yields a null one, so the drawing
    // helpers test for null before they draw.
    explicit Window(WINDOW* window) : window_(window) {}
    Window(Window&& other) noexcept : window_(std::exchange(other.window_, nullptr)) {}
    Window& operator=(Window&& other) noexcept {
        if (this != &other) {
            Reset();
            window_ = std::exchange(other.window_, nullptr);
        }
        return *this;
    }
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    ~Window() { Reset(); }

    void Reset() {
        if (window_) {
            delwin(window_);
            window_ = nullptr;
        }
    }
    WINDOW* get() const { return window_; }
    explicit operator bool() const { return window_ != nullptr; }

private:
    WINDOW* window_ = nullptr;
};

struct CursesConsole {
    // Guards every curses call and everything below except the field and
    // the input encoding, which belong to the main thread.
    std::mutex mutex;
    // Written under the mutex, but atomic because CursesActive and the first test in
    // CursesPollInput read it without locking.
    std::atomic<bool> active{false};
    bool laidOut = false;
    Window pad;
    Window input;
    Window clock;
    Window fps;
    // Index of the pad line shown in the top log row, never below 0.
    int scroll = 0;
    int lineCount = 1;
    CursesLogText logText;
    // Where the cursor stands in the input window, as last drawn.
    int inputColumn = 0;
    // Starts at a value that no current time matches, so the first poll draws the clock.
    int64_t lastClockSecond = -1;
    int savedStderr = -1;

    Field field;
    InputEncoding encoding = InputEncoding::UNDECIDED;
};

CursesConsole& Curses() {
    static CursesConsole console;
    return console;
}

// The signal handler may not call curses or take the mutex, so it only sets this flag; the next
// CursesPollInput does the layout.
volatile sig_atomic_t relayoutRequested = 0;

void OnResize(int) {
    relayoutRequested = 1;
}

// Holds null until CursesStart creates the variable, since its default depends on the
// application's traits.
std::unique_ptr<Cvar::Cvar<bool>>& ShowFPS() {
    static std::unique_ptr<Cvar::Cvar<bool>> showFPS;
    return showFPS;
}

void SetColour(WINDOW* window, const Color::Rgba& colour) {
    // Pairs 0 to 15 are set up in CursesStart to match the colour numbers, so the index serves
    // directly as the pair.
    short pair = com_ansiColor.Get() ? static_cast<short>(TerminalColourIndex(colour)) : DEFAULT_PAIR;
    wcolor_set(window, pair, nullptr);
}

// With codes hidden the text is shown as the log means it; with codes
// shown (the edit line) every code stays visible and still colours what
// follows it.
void PutText(WINDOW* window, Str::StringRef text, bool codesHidden) {
    if (!window) {
        return;
    }
    // Each call starts in the default colours, so a colour does not carry over from one printed
    // text to the next.
    wcolor_set(window, DEFAULT_PAIR, nullptr);
    std::string pending;
    // Curses applies the current colour to characters as they are added, so the collected text has
    // to go out before the colour changes.
    auto flush = [&] {
        if (!pending.empty()) {
            waddnstr(window, pending.data(), static_cast<int>(pending.size()));
            pending.clear();
        }
    };
    Color::Parser parser(text, Color::Rgba{});
    for (const Color::Token& token : parser) {
        switch (token.Type()) {
            case Color::Token::Kind::COLOR:
                flush();
                if (token.Color().a != 0.0f) {
                    SetColour(window, token.Color());
                } else {
                    wcolor_set(window, DEFAULT_PAIR, nullptr);
                }
                // Added after the colour change, so a visible code appears in the colour it
                // selects.
                if (!codesHidden) {
                    pending.append(token.Begin(), token.Size());
                }
                break;
            case Color::Token::Kind::ESCAPE:
                if (codesHidden) {
                    pending += '^';
                } else {
                    pending.append(token.Begin(), token.Size());
                }
                break;
            case Color::Token::Kind::CHARACTER:
                if (token.Size() == 1 && *token.Begin() == '\n') {
                    flush();
                    wcolor_set(window, DEFAULT_PAIR, nullptr);
                    waddch(window, '\n');
                } else {
                    pending.append(token.Begin(), token.Size());
                }
                break;
            case Color::Token::Kind::END:
                break;
        }
    }
    flush();
}

// The rest of this namespace runs with the console's lock held.

int PadLineCount(const CursesConsole& console) {
    if (!console.pad) {
        return 1;
    }
    // A row counts once something stands on it: after "a\nb" the cursor is at row 1, column 1, and
    // after "a\nb\n" at row 2, column 0; both give 2.
    return getcury(console.pad.get()) + (getcurx(console.pad.get()) != 0 ? 1 : 0);
}

void ShowPad(const CursesConsole& console) {
    if (console.pad) {
        // The log occupies screen rows 1 to LINES - 3, which is LINES - 3 rows: 21 on a 24-row
        // terminal. This only stages the change; the caller's doupdate shows it.
        pnoutrefresh(console.pad.get(), console.scroll, 0, 1, 0, LINES - 3, COLS - 1);
    }
}

// The terminal's cursor follows the window staged last, so this comes after other drawing. It uses
// the stored column instead of the field, because CursesPrint calls it from other threads and the
// field belongs to the main thread.
void PlaceCursor(const CursesConsole& console) {
    if (console.input) {
        wmove(console.input.get(), 0, console.inputColumn);
        wnoutrefresh(console.input.get());
    }
}

// Reads the field, so it must run on the main thread, as must the layout that calls it. With the
// cursor at 40 and the view starting at 30, the cursor lands in column 10.
void DrawInput(CursesConsole& console) {
    if (!console.input) {
        return;
    }
    werase(console.input.get());
    PutText(console.input.get(), Str::Utf32ToUtf8(console.field.GetViewText()), false);
    console.inputColumn = static_cast<int>(console.field.GetCursorPos() - console.field.GetViewStartPos());
    PlaceCursor(console);
}

void DrawClock(CursesConsole& console) {
    Sys::RealTime now;
    Sys::GetRealTime(&now);
    if (console.clock) {
        werase(console.clock.get());
        // The colon shows in odd seconds and gives way to a blank in even ones, so the clock
        // visibly ticks.
        PutText(console.clock.get(),
                fmt::sprintf("^0[^3%02d%c%02d^0] ", now.tm_hour, now.tm_sec % 2 ? ':' : ' ', now.tm_min),
                true);
        wnoutrefresh(console.clock.get());
    }

    const std::unique_ptr<Cvar::Cvar<bool>>& showFPS = ShowFPS();
    if (showFPS && showFPS->Get()) {
        if (!console.fps) {
            console.fps = Window(newwin(1, FPS_WIDTH, 0, COLS - FPS_WIDTH));
        }
        if (console.fps) {
            std::string text = fmt::sprintf("FPS:%4.0f", Application::GetApp().GetFrameRateAverage());
            // The frame rate is padded to four digits: 144 gives "FPS: 144", exactly 8 characters.
            // From 10000 on the text would be 9 long and overrun the window.
            if (text.size() > static_cast<size_t>(FPS_WIDTH)) {
                text = "FPS: ...";
            }
            werase(console.fps.get());
            PutText(console.fps.get(), text, true);
            wnoutrefresh(console.fps.get());
        }
    } else if (console.fps) {
        console.fps.Reset();
        // Deleting the window does not restore the top rule beneath it; the relayout redraws that
        // row.
        relayoutRequested = 1;
    }
}

// Fills the columns from `from` up to but not including `to`, in the colour the caller has set on
// stdscr.
void DrawHorizontalLine(int row, int from, int to) {
    for (int column = from; column < to; column++) {
        mvwaddch(stdscr, row, column, ACS_HLINE);
    }
}

void LayoutLocked(CursesConsole& console) {
    // The first layout takes the size newterm found. Later ones ask the terminal and discard the
    // old windows, which were made for the old size.
    if (console.laidOut) {
        winsize size{};
        if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) {
            return;
        }
        // Too small for the fixed parts of the layout: keep the old screen.
        if (size.ws_col < MIN_COLUMNS || size.ws_row < MIN_ROWS) {
            return;
        }
        // Updates LINES and COLS, so it has to come before they are read below and by the drawing
        // helpers.
        resizeterm(size.ws_row, size.ws_col);
        console.pad.Reset();
        console.input.Reset();
        console.clock.Reset();
        console.fps.Reset();
        erase();
        wnoutrefresh(stdscr);
    }
    console.laidOut = true;
    int rows = LINES;
    int columns = COLS;

    console.pad = Window(newpad(PAD_LINES, std::max(columns, 1)));
    if (console.pad) {
        // Once the pad is full, new lines push the oldest ones out at the top instead of being
        // refused.
        scrollok(console.pad.get(), TRUE);
        idlok(console.pad.get(), TRUE);
        PutText(console.pad.get(), console.logText.Text(), true);
    }
    console.lineCount = PadLineCount(console);
    console.scroll = std::max(0, console.lineCount + 3 - rows);
    ShowPad(console);

    console.input = Window(newwin(1, columns - INPUT_COLUMN, rows - 1, INPUT_COLUMN));
    // One column less than the window, so a full view leaves room for the cursor behind it: 80
    // columns give a window of 69 and a field of 68.
    console.field.SetWidth(columns - INPUT_COLUMN - 1);
    DrawInput(console);

    console.clock = Window(newwin(1, CLOCK_WIDTH, rows - 1, 0));
    DrawClock(console);

    SetColour(stdscr, GREEN);
    DrawHorizontalLine(0, 0, columns);
    DrawHorizontalLine(rows - 2, 0, columns);
    // The length leaves out colour codes: the title shows 24 characters, so it starts at column 28
    // of 80.
    wmove(stdscr, 0, std::max(0, (columns - Color::VisibleLength(TITLE)) / 2));
    PutText(stdscr, TITLE, true);
    wmove(stdscr, rows - 1, PROMPT_COLUMN);
    PutText(stdscr, PROMPT, true);
    wnoutrefresh(stdscr);
    // Last, so that the terminal's cursor ends up in the edit line.
    PlaceCursor(console);
    doupdate();
}

void ScrollUpLocked(CursesConsole& console) {
    if (console.scroll <= 0) {
        return;
    }
    console.scroll = std::max(0, console.scroll - SCROLL_STEP);
    ShowPad(console);
    // Lines remain below the visible part, so the lower rule says so. From 79 with 100 lines on 24
    // rows, one step gives 74, which is below 79. The marker covers the six columns from COLS - 7
    // that ScrollDownLocked later redraws as rule.
    if (console.scroll < console.lineCount - LINES + 3) {
        SetColour(stdscr, RED);
        mvwaddstr(stdscr, LINES - 2, COLS - 7, MORE);
        wnoutrefresh(stdscr);
    }
}

void ScrollDownLocked(CursesConsole& console) {
    int visible = LINES - 3;
    // Needed for a short log as well as at the bottom: with 5 lines and 21 visible rows, the min
    // below would otherwise set the scroll position to -16.
    if (console.scroll + visible >= console.lineCount) {
        return;
    }
    console.scroll = std::min(console.scroll + SCROLL_STEP, console.lineCount - visible);
    ShowPad(console);
    if (console.scroll >= console.lineCount - visible && COLS >= 7) {
        SetColour(stdscr, GREEN);
        DrawHorizontalLine(LINES - 2, COLS - 7, COLS - 1);
        wnoutrefresh(stdscr);
    }
}

// Carries out what the key handler asks for. The methods that touch curses take the mutex
// themselves, so the caller must not hold it.
class CursesIO : public CursesConsoleIO {
public:
    explicit CursesIO(CursesConsole& console) : console_(console) {}

    int ReadSequenceByte() override {
        std::lock_guard<std::mutex> lock(console_.mutex);
        // Waits up to 2 ms for the next byte of a key sequence, then goes back to non-blocking
        // reads, on which the polling loop relies to end.
        wtimeout(stdscr, 2);
        int key = wgetch(stdscr);
        wtimeout(stdscr, 0);
        return key == ERR ? -1 : key;
    }
    void Execute(Field& field) override {
        // The log line comes back through CursesPrint, which takes the mutex; holding it here
        // would deadlock. The command itself may log too.
        Log::LogPreformatted(fmt::sprintf("^3-> ^*%s", Str::Utf32ToUtf8(field.GetText())));
        ExecuteLine(field, com_consoleCommand.Get());
        ClearInputWindow();
    }
    void Complete(Field& field) override { CompleteLine(field); }
    void ClearInputWindow() override {
        std::lock_guard<std::mutex> lock(console_.mutex);
        if (console_.input) {
            werase(console_.input.get());
        }
    }
    void ScrollLogUp() override {
        std::lock_guard<std::mutex> lock(console_.mutex);
        ScrollUpLocked(console_);
    }
    void ScrollLogDown() override {
        std::lock_guard<std::mutex> lock(console_.mutex);
        ScrollDownLocked(console_);
    }
    void RequestRelayout() override { relayoutRequested = 1; }

private:
    CursesConsole& console_;
};

bool StartsWith(const char* text, const char* prefix) {
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

}  // namespace

bool CursesStart() {
    std::unique_ptr<Cvar::Cvar<bool>>& showFPS = ShowFPS();
    if (!showFPS) {
        const Application::Traits& traits = Application::GetApp().GetTraits();
        // The display defaults to on unless the application is a client other than a terminal
        // client.
        showFPS = std::make_unique<Cvar::Cvar<bool>>("common.cursesShowFPS", "show FPS in curses console", 0,
                                                     traits.isClient ? traits.isTTYClient : true);
    }

    const char* term = getenv("TERM");
    if (term && (StartsWith(term, "xterm") || StartsWith(term, "screen"))) {
        // Has to be set before newterm, which reads TERM because its first argument is null.
        Sys::SetEnvironmentVariable("TERM", "xterm-256color");
    }
    // Curses takes the character encoding from the locale, so this precedes newterm. Only the
    // character type is changed; number formatting stays as it was.
    setlocale(LC_CTYPE, "");

    CursesConsole& console = Curses();
    std::lock_guard<std::mutex> lock(console.mutex);
    // Unlike initscr, newterm reports a terminal it cannot drive instead of
    // ending the process.
    SCREEN* screen = newterm(nullptr, stdout, stdin);
    if (!screen) {
        return false;
    }
    set_term(screen);
    cbreak();
    noecho();
    nonl();
    intrflush(stdscr, FALSE);
    // Makes wgetch return ERR when no key waits. A blocking read would stall the event loop and
    // keep the mutex from printing threads.
    nodelay(stdscr, TRUE);
    keypad(stdscr, TRUE);
    meta(stdscr, TRUE);
    refresh();
    if (has_colors()) {
        start_color();
        // Lets -1 stand for the terminal's own foreground or background in the pairs below.
        use_default_colors();
        init_pair(DEFAULT_PAIR, -1, -1);
        for (short i = 0; i < 16; i++) {
            init_pair(i, i, -1);
        }
    }

    struct sigaction action {};
    action.sa_handler = OnResize;
    sigemptyset(&action.sa_mask);
    // Lets system calls that a resize interrupts resume where the system supports it, instead of
    // failing with EINTR elsewhere in the engine.
    action.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &action, nullptr);

    // Standard error would write over the screen. It is pointed at
    // /dev/null rather than closed, so that no file opened later takes
    // descriptor 2 and receives stray error output.
    console.savedStderr = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devNull >= 0) {
        dup2(devNull, STDERR_FILENO);
        close(devNull);
    }

    console.active = true;
    LayoutLocked(console);
    return true;
}

void CursesShutdown() {
    CursesConsole& console = Curses();
    std::lock_guard<std::mutex> lock(console.mutex);
    // Makes a second shutdown, or one without a start, do nothing.
    if (!console.active) {
        return;
    }
    erase();
    refresh();
    endwin();
    console.active = false;
    // Runs after endwin, so later error output reaches the normal screen. ForkCrashServer depends
    // on this: it shuts the terminal down before writing its failure message to standard error.
    if (console.savedStderr >= 0) {
        dup2(console.savedStderr, STDERR_FILENO);
        close(console.savedStderr);
        console.savedStderr = -1;
    }
}

bool CursesActive() {
    return Curses().active;
}

void CursesLayout() {
    CursesConsole& console = Curses();
    std::lock_guard<std::mutex> lock(console.mutex);
    if (console.active) {
        LayoutLocked(console);
    }
}

bool CursesPrint(Str::StringRef text) {
    CursesConsole& console = Curses();
    std::lock_guard<std::mutex> lock(console.mutex);
    if (!console.active) {
        return false;
    }
    int rows = LINES;
    // Decided before the text goes in, because the line count then changes. With 24 rows and 100
    // lines, position 79 reaches 100 and follows the log; after a scroll up to 74 only 95 is
    // reached, and the view stays put.
    bool following = console.scroll < console.lineCount && console.scroll + rows - 3 >= console.lineCount;
    PutText(console.pad.get(), text, true);
    console.lineCount = PadLineCount(console);
    if (following) {
        console.scroll = std::max(0, console.lineCount + 3 - rows);
        ShowPad(console);
    }
    // Kept even when the view does not move, because the next layout rebuilds the pad from this
    // copy.
    console.logText.Append(text);
    PlaceCursor(console);
    doupdate();
    return true;
}

void CursesPollInput() {
    CursesConsole& console = Curses();
    if (!console.active) {
        return;
    }
    bool clockDrawn = false;
    {
        // The lock is limited to this block; the key handling below must start without it.
        std::lock_guard<std::mutex> lock(console.mutex);
        int64_t now = Sys::GetRealTime();
        if (now != console.lastClockSecond) {
            console.lastClockSecond = now;
            DrawClock(console);
            clockDrawn = true;
        }
    }

    CursesIO io(console);
    bool keyHandled = false;
    for (;;) {
        int key;
        {
            std::lock_guard<std::mutex> lock(console.mutex);
            // Tested again for each key, because the command run by the previous one may have shut
            // the console down.
            if (!console.active) {
                return;
            }
            key = wgetch(stdscr);
        }
        if (key == ERR) {
            break;
        }
        keyHandled = true;
        HandleCursesKey(console.field, console.encoding, key, io);
    }

    std::lock_guard<std::mutex> lock(console.mutex);
    if (!console.active) {
        return;
    }
    if (relayoutRequested) {
        // Cleared before the layout, so that a resize arriving during it sets the flag again and
        // is picked up by the next poll.
        relayoutRequested = 0;
        LayoutLocked(console);
    } else if (keyHandled || clockDrawn) {
        // One redraw serves all keys of this pass, and its doupdate also sends the scrolling and
        // clock changes staged earlier.
        DrawInput(console);
        doupdate();
    }
}

}  // namespace Console
