#pragma once

// The in-game console: its buffer of wrapped, colour-coded display lines,
// its log target, its input line, its commands, and the screen update that
// draws it. Main thread only, except GraphicalTarget::Process (any thread,
// under the console's own mutex).
//
// The buffer keeps the newest CONSOLE_MAX_LINES lines: older ones go, and
// every index into the buffer (scroll line, shown position, closed marker)
// moves with them, so a long session cannot exhaust memory.

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "client/client.h"

constexpr size_t CONSOLE_MAX_LINES = 16384;
constexpr int CONSOLE_DEFAULT_WIDTH = 78;

// Layout values of the drawn console, recomputed on every drawn frame.
struct ConsoleLayout {
    int borderWidth = 0;
    int topBorder = 0;
    int sideBorder = 0;
    int hMargin = 0;
    int vMargin = 0;
    int vPad = 0;
    int vPadBottom = 3;
    int hPad = 0;
    float alpha = 1.0f;
    int height = 0;
};

struct ConsoleRecord {
    std::deque<std::string> lines;
    int width = -1;
    int scrollLine = 0;
    float displayScroll = 0.0f;
    int visibleLines = 0;
    int closedMarker = 0;
    float openFraction = 0.0f;
    bool isOpen = false;
    bool wrapInitialised = false;
    int inputWidth = CONSOLE_DEFAULT_WIDTH;
    ConsoleLayout layout;
    // The typed command: the edit line every console uses, with its place
    // in the history that all consoles share. Its window is what the
    // console draws of it, one character fewer than the input width (the
    // cursor's room at the end), and it scrolls a character at a time.
    Console::Field input{0, CONSOLE_DEFAULT_WIDTH - 1};
    // INS flips it: typed characters replace the one at the cursor.
    bool overwrite = false;
};

ConsoleRecord& Con_Record();

// Feeds one log line into the buffer, wrapping words at the width.
void Con_AddLine(Str::StringRef text);
// Starts a new display line and applies `con_scrollLock`.
void Con_PushLine();
// Re-wraps to the width the screen gives; false when the width had to be
// reset (no screen, or less than one character).
bool Con_RewrapLines();
// Re-wraps every line to a width of `newWidth` characters (below 1 resets
// the buffer and answers false).
bool Con_RewrapTo(int newWidth);
void Con_Clear();
// Empties the input line, gives the keyboard back and closes at once;
// only while the client runs.
void Con_CloseImmediately();
// Opens or closes the console (flips KEYCATCH_CONSOLE).
void Con_Toggle();
// Edits the console's input line from a key.
void Con_FieldKeyInput(Keyboard::Key key);
// The input line's width in characters (its window one fewer).
void Con_SetInputWidth(int width);
// Replaces the input line, cursor at the end (editbind).
void Con_SetInputLine(const std::string& text);
// The indexes of the lines that match any of the terms (colour codes
// removed, ASCII case ignored).
bool Con_LineMatches(const std::string& line, const std::vector<std::string>& terms);

// Forgets the console font and shaders (the renderer went away).
void SCR_ForgetConsoleFont();

namespace Console {
// Inserts a code point at the input line's cursor (overwriting in
// overwrite mode).
void InputAddChar(int ch);
// Clipboard text as it may enter the input line: well-formed UTF-8 only
// (no overlong forms, surrogates, C1 controls or byte-order marks), at
// most 1023 bytes, control characters as blanks.
std::string FilterClipboard(Str::StringRef text);
void PasteClipboard();
}  // namespace Console

// The log target of slot 0. Lines wait in the dispatcher's backlog until the
// renderer has opened its window; with `cl_noprint` set they are dropped.
class GraphicalTarget : public Log::Target {
public:
    bool Process(const std::vector<std::string>& lines) override;

    // Lines taken but not yet moved into the console buffer.
    std::vector<std::string> TakePendingLines();

private:
    std::mutex mutex;
    std::vector<std::string> pending;
};
