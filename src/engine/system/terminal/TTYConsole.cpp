#include "system/terminal/TTYConsole.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/select.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "system/terminal/ConsoleColour.h"
#include "core/core.h"
#include "system/terminal/TTYKeys.h"
#include "system/terminal/TTYLineReader.h"
#include "system/terminal/ConsoleTerminal.h"

namespace Console {

namespace {

struct PlainConsole {
    std::atomic<bool> active{false};
    termios savedAttributes{};
    // Read by the SIGCONT handler, written before it is installed.
    termios rawAttributes{};
    int erase = -1;

    // Guards what is on the screen: the hide counter, the edit line as last
    // shown, and every write to the terminal.
    std::mutex mutex;
    int hideCount = 0;
    std::string shownLine;
    size_t shownLength = 0;

    // Main thread only.
    Field field;
};

PlainConsole& Plain() {
    static PlainConsole console;
    return console;
}

// 0 when everything was written, else the errno of the failure. A full
// non-blocking terminal is waited for.
int WriteAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno != EAGAIN) {
                return errno;
            }
            fd_set writable;
            FD_ZERO(&writable);
            FD_SET(fd, &writable);
            if (select(fd + 1, nullptr, &writable, nullptr, nullptr) < 0 && errno != EINTR) {
                return errno;
            }
            continue;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return 0;
}

// Never through the terminal itself, so that the report cannot loop.
void ReportWriteError(int error) {
    if (error != 0) {
        Log::DispatchToTargets(fmt::sprintf("Error writing to the terminal: %d", error),
                               (1 << Log::GRAPHICAL_CONSOLE) | (1 << Log::LOGFILE));
    }
}

// Under the console's lock; returns the first write error.
int TTYWrite(const std::string& text) {
    return WriteAll(STDOUT_FILENO, text.data(), text.size());
}

int HideLocked(PlainConsole& console) {
    int error = 0;
    if (console.hideCount == 0) {
        std::string erase;
        for (size_t i = 0; i < console.shownLength + 1; i++) {
            erase += "\b \b";
        }
        error = TTYWrite(erase);
    }
    console.hideCount++;
    return error;
}

int ShowLocked(PlainConsole& console) {
    console.hideCount--;
    if (console.hideCount == 0) {
        return TTYWrite("]" + console.shownLine);
    }
    return 0;
}

void SetShownLine(PlainConsole& console, const Field& field) {
    console.shownLine = Str::Utf32ToUtf8(field.GetText());
    console.shownLength = field.GetText().size();
}

void TTYHideInput() {
    PlainConsole& console = Plain();
    if (!console.active) {
        return;
    }
    int error;
    {
        std::lock_guard<std::mutex> lock(console.mutex);
        error = HideLocked(console);
    }
    ReportWriteError(error);
}

void TTYShowInput(const Field& field) {
    PlainConsole& console = Plain();
    if (!console.active) {
        return;
    }
    int error;
    {
        std::lock_guard<std::mutex> lock(console.mutex);
        SetShownLine(console, field);
        error = ShowLocked(console);
    }
    ReportWriteError(error);
}

class TerminalIO : public PlainConsoleIO {
public:
    int ReadByte() override {
        unsigned char byte;
        for (;;) {
            ssize_t n = read(STDIN_FILENO, &byte, 1);
            if (n == 1) {
                return byte;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            return -1;
        }
    }
    void DiscardPendingInput() override {
        while (ReadByte() >= 0) {
        }
    }
    void HideInput() override { TTYHideInput(); }
    void ShowInput(const Field& field) override { TTYShowInput(field); }
    void Execute(Field& field) override {
        ExecuteLine(field, com_consoleCommand.Get());
        PlainConsole& console = Plain();
        int error;
        {
            std::lock_guard<std::mutex> lock(console.mutex);
            SetShownLine(console, field);
            error = TTYWrite("\n]" + console.shownLine);
        }
        ReportWriteError(error);
    }
    void Complete(Field& field) override { CompleteLine(field); }
};

bool TerminalConsoleWanted() {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO) || !isatty(STDERR_FILENO)) {
        return false;
    }
    const char* term = getenv("TERM");
    return !term || (strcmp(term, "raw") != 0 && strcmp(term, "dumb") != 0);
}

void SetStdinBlocking(bool blocking) {
    int flags = fcntl(STDIN_FILENO, F_GETFL);
    if (flags >= 0) {
        fcntl(STDIN_FILENO, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
    }
}

// After a stop the shell has put its own modes back. Only async-signal-safe
// calls here: the raw modes and the non-blocking input are applied again
// from what TTYInit prepared.
void OnContinue(int) {
    int savedErrno = errno;
    PlainConsole& console = Plain();
    SetStdinBlocking(false);
    if (console.active) {
        tcsetattr(STDIN_FILENO, TCSADRAIN, &console.rawAttributes);
    }
    errno = savedErrno;
}

}  // namespace

void TTYInit() {
    signal(SIGTTIN, SIG_IGN);
    signal(SIGTTOU, SIG_IGN);
    struct sigaction action {};
    action.sa_handler = OnContinue;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGCONT, &action, nullptr);

    SetStdinBlocking(false);

    PlainConsole& console = Plain();
    if (!TerminalConsoleWanted()) {
        Log::Notice("tty console mode disabled");
        console.active = false;
        StartLineReader();
        return;
    }
    if (tcgetattr(STDIN_FILENO, &console.savedAttributes) != 0) {
        Log::Notice("tty console mode disabled");
        StartLineReader();
        return;
    }
    cc_t erase = console.savedAttributes.c_cc[VERASE];
    console.erase = erase == _POSIX_VDISABLE ? -1 : erase;
    termios raw = console.savedAttributes;
    raw.c_lflag &= ~(ECHO | ICANON);
    raw.c_iflag &= ~(INPCK | ISTRIP);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    console.rawAttributes = raw;
    tcsetattr(STDIN_FILENO, TCSADRAIN, &raw);
    console.active = true;
}

void TTYShutdown() {
    PlainConsole& console = Plain();
    if (console.active.exchange(false)) {
        {
            // A failure here has nowhere left to be reported.
            std::lock_guard<std::mutex> lock(console.mutex);
            TTYWrite("\b \b");
        }
        tcsetattr(STDIN_FILENO, TCSADRAIN, &console.savedAttributes);
    }
    SetStdinBlocking(true);
}

bool TTYActive() {
    return Plain().active;
}

void TTYPollInput() {
    PlainConsole& console = Plain();
    if (!console.active) {
        return;
    }
    TerminalIO io;
    int byte = io.ReadByte();
    if (byte < 0) {
        return;
    }
    HandlePlainKey(console.field, byte, console.erase, io);
}

void TTYPrint(Str::StringRef text) {
    PlainConsole& console = Plain();
    int error = 0;
    {
        std::lock_guard<std::mutex> lock(console.mutex);
        bool active = console.active;
        if (active) {
            error = HideLocked(console);
        }
        // Failures of the log text itself are not reported: with standard
        // error gone, every report would fail the same way. Only a terminal
        // gets the text made safe; a pipe or file gets it as it is.
        if (active || isatty(STDERR_FILENO)) {
            std::string safe = TerminalSafeText(text);
            if (active && com_ansiColor.Get()) {
                safe = AnsiColouredText(safe);
            }
            WriteAll(STDERR_FILENO, safe.data(), safe.size());
        } else {
            WriteAll(STDERR_FILENO, text.data(), text.size());
        }
        if (active) {
            int showError = ShowLocked(console);
            error = error ? error : showError;
        }
    }
    ReportWriteError(error);
}

}  // namespace Console
