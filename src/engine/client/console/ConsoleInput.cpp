/*
 * Turns key presses and clipboard text into edits of the console's input line, scrolling of its
 * buffer and execution of typed commands. Con_FieldKeyInput handles editing and control keys,
 * while InputAddChar inserts the characters themselves, both typed and pasted. Scrolling only sets
 * scrollLine in the shared ConsoleRecord; Con_RunFrame then moves the shown position towards it.
 * Pasted text passes through FilterClipboard before it reaches the input line.
 */
#include <SDL.h>

#include <climits>

#include "client/client.h"
#include "client/console/Console.h"
#include "client/input/KeyBindings.h"

namespace {

using Keyboard::Key;

bool Held(int keynum) {
    return Keyboard::IsDown(Key::FromKeynum(keynum));
}

// An empty buffer gives -1, the same value Con_Clear stores in scrollLine.
int LastLine(const ConsoleRecord& con) {
    return static_cast<int>(con.lines.size()) - 1;
}

void ScrollUp(ConsoleRecord& con, int amount) {
    int firstPage = con.visibleLines - 1;
    if (LastLine(con) < firstPage) {
        return;
    }
    con.scrollLine = std::max(firstPage, con.scrollLine - amount);
}

void ScrollDown(ConsoleRecord& con, int amount) {
    con.scrollLine = std::min(LastLine(con), con.scrollLine + amount);
}

// Has two stops. closedMarker holds the last line present when the console finished closing, so
// the first press goes to the page just after it and the next to the top of the buffer. With
// marker 100, 20 visible lines and scrollLine 500, the first press gives 120; since 120 is not
// above 120, the second gives 19. A marker of 0 skips the first stop.
void ScrollToTop(ConsoleRecord& con) {
    int last = LastLine(con);
    int marker = con.closedMarker;
    if (marker != 0 && con.scrollLine > marker + std::min(con.visibleLines, last)) {
        con.scrollLine = std::min(marker + con.visibleLines, last);
    } else {
        con.scrollLine = con.visibleLines - 1;
    }
}

// Enter: the echo enters the console, the line runs as every console runs
// a typed line (in play, plain text is said), and joins the shared history.
void RunLine(ConsoleRecord& con) {
    // In modes 0 and 1 Enter returns to the newest line. Mode 1 follows new lines only while the
    // view is at the end, so this also makes it follow the command's output.
    if (Cvar_GetInteger("con_scrollLock") <= 1) {
        con.scrollLine = LastLine(con);
    }
    // Logged before the line is executed, so the echo precedes any output of the command.
    Log::LogPreformatted(fmt::sprintf("]%s", Str::Utf32ToUtf8(con.input.GetText())));
    std::string defaultCommand = CL_Static().state == CA_ACTIVE ? Cvar_GetString("cl_consoleCommand") : "";
    Console::ExecuteLine(con.input, defaultCommand);
    if (CL_Static().state == CA_DISCONNECTED) {
        SCR_DrawScreenField();
    }
}

bool NumLockOn() {
    return (SDL_GetModState() & KMOD_NUM) != 0;
}

void CharacterWithCtrl(ConsoleRecord& con, int ch) {
    switch (ch) {
        case 'l':
            Cmd::BufferCommandText("clear");
            break;
        case 'p':
            Console::HistoryPrev(con.input);
            break;
        case 'n':
            Console::HistoryNext(con.input);
            break;
        case 'a':
            con.input.CursorStart();
            break;
        case 'c':
        case 'u':
            con.input.Clear();
            break;
        case 'd':
            con.input.DeleteNext(1);
            break;
        case 'e':
            con.input.CursorEnd();
            break;
        case 'k':
            // The count exceeds any possible line length, so everything after the cursor goes.
            con.input.DeleteNext(UINT_MAX);
            break;
        case 'v':
            Console::PasteClipboard();
            break;
        default:
            break;
    }
}

}  // namespace

void Con_FieldKeyInput(Key key) {
    if (!key.IsValid()) {
        return;
    }
    // With one of these modifiers held, the console ignores the key altogether.
    if (Held(Keyboard::K_ALT) || Held(Keyboard::K_COMMAND) || Held(Keyboard::K_MODE) || Held(Keyboard::K_WINDOWS)) {
        return;
    }
    ConsoleRecord& con = Con_Record();
    bool ctrl = Held(Keyboard::K_CTRL);
    bool shift = Held(Keyboard::K_SHIFT);
    if (key.kind() == Key::CHARACTER) {
        if (ctrl) {
            CharacterWithCtrl(con, key.id());
        }
        // Plain characters are inserted through InputAddChar; handling them here as well would
        // enter them twice.
        return;
    }
    if (key.kind() != Key::KEYNUM) {
        return;
    }
    int k = key.id();
    // The range test relies on the keypad enumerators from K_KP_HOME to K_KP_PGDN being
    // contiguous. With Num Lock on, these keys stand for digits and signs, so they must not scroll
    // or edit.
    bool keypad = (k >= Keyboard::K_KP_HOME && k <= Keyboard::K_KP_PGDN) || k == Keyboard::K_KP_INS ||
                  k == Keyboard::K_KP_DEL || k == Keyboard::K_KP_EQUALS;
    if (keypad && NumLockOn()) {
        return;
    }
    int half = con.visibleLines / 2;
    switch (k) {
        case Keyboard::K_ENTER:
        case Keyboard::K_KP_ENTER:
            RunLine(con);
            break;
        case Keyboard::K_ESCAPE:
            // Con_Toggle works both ways; without this test Escape could open a closed console.
            if (CL_Static().keyCatchers & KEYCATCH_CONSOLE) {
                Con_Toggle();
            }
            break;
        case Keyboard::K_TAB:
            Console::CompleteLine(con.input);
            break;
        case Keyboard::K_UPARROW:
        case Keyboard::K_KP_UPARROW:
            Console::HistoryPrev(con.input);
            break;
        case Keyboard::K_DOWNARROW:
        case Keyboard::K_KP_DOWNARROW:
            Console::HistoryNext(con.input);
            break;
        case Keyboard::K_MWHEELUP:
            if (shift) {
                Console::HistoryPrev(con.input);
            } else {
                ScrollUp(con, half);
                // Ctrl adds a full page to the half page already scrolled: with 20 visible lines,
                // 10 + 20 = 30 lines per wheel step.
                if (ctrl) {
                    ScrollUp(con, con.visibleLines);
                }
            }
            break;
        case Keyboard::K_MWHEELDOWN:
            if (shift) {
                Console::HistoryNext(con.input);
            } else {
                ScrollDown(con, half);
                if (ctrl) {
                    ScrollDown(con, con.visibleLines);
                }
            }
            break;
        case Keyboard::K_PGUP:
        case Keyboard::K_KP_PGUP:
            ScrollUp(con, half);
            break;
        case Keyboard::K_PGDN:
        case Keyboard::K_KP_PGDN:
            ScrollDown(con, half);
            break;
        case Keyboard::K_HOME:
            if (ctrl) {
                ScrollToTop(con);
            } else {
                con.input.CursorStart();
            }
            break;
        // Unlike the main Home key, the keypad one does nothing without Ctrl.
        case Keyboard::K_KP_HOME:
            if (ctrl) {
                ScrollToTop(con);
            }
            break;
        case Keyboard::K_END:
            if (ctrl) {
                con.scrollLine = LastLine(con);
            } else {
                con.input.CursorEnd();
            }
            break;
        case Keyboard::K_KP_END:
            if (ctrl) {
                con.scrollLine = LastLine(con);
            }
            break;
        case Keyboard::K_BACKSPACE:
            con.input.DeletePrev(1);
            break;
        case Keyboard::K_DEL:
            con.input.DeleteNext(1);
            break;
        case Keyboard::K_LEFTARROW:
            con.input.CursorLeft();
            break;
        case Keyboard::K_RIGHTARROW:
            con.input.CursorRight();
            break;
        case Keyboard::K_INS:
            if (shift) {
                Console::PasteClipboard();
            } else {
                con.overwrite = !con.overwrite;
            }
            break;
        default:
            break;
    }
}

namespace Console {

void InputAddChar(int ch) {
    ConsoleRecord& con = Con_Record();
    if (con.overwrite) {
        con.input.DeleteNext(1);
    }
    con.input.AddChar(static_cast<char32_t>(ch));
}

// Decodes one sequence at a time and copies its original bytes if the code point is accepted.
// Malformed input costs one byte, after which decoding resumes at the next; a well-formed sequence
// with a rejected code point is skipped whole.
std::string FilterClipboard(Str::StringRef text) {
    std::string out;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    size_t size = text.size();
    size_t i = 0;
    while (i < size) {
        unsigned char b = p[i];
        // The lead byte's high bits give the sequence length. Stray continuation bytes (0x80 to
        // 0xBF) and bytes from 0xF8 up give 0 and are dropped.
        int length = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
        if (length == 0 || i + length > size) {
            i++;
            continue;
        }
        uint32_t cp = length == 1 ? b : length == 2 ? b & 0x1F : length == 3 ? b & 0x0F : b & 0x07;
        bool ok = true;
        for (int k = 1; k < length; k++) {
            if ((p[i + k] & 0xC0) != 0x80) {
                ok = false;
                break;
            }
            // Each continuation byte adds six bits: E2 82 AC starts as 2, becomes 0x82, then
            // 0x20AC.
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if (!ok) {
            // Only the lead byte is dropped, because the byte that broke the sequence may start a
            // valid letter: C3 41 still yields the A.
            i++;
            continue;
        }
        // Smallest code point that needs each length, indexed by length. The bytes C0 AF decode to
        // 0x2F, below the 0x80 required for two bytes, so they are rejected as overlong.
        static constexpr uint32_t minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
        bool bad = cp < minimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) ||
                   (cp >= 0x80 && cp <= 0x9F) || cp == 0xFEFF || cp == 0xFFFE;
        if (!bad) {
            // Stops before a letter that would cross the limit, so none is cut in half: after 1022
            // bytes, a two-byte letter ends the text.
            if (out.size() + length > 1023) {
                break;
            }
            // Line feeds become blanks too, so a paste of several lines stays one input line.
            if (cp < 32 || cp == 127) {
                out += ' ';
            } else {
                out.append(text.data() + i, length);
            }
        }
        i += length;
    }
    return out;
}

void PasteClipboard() {
    char* clipboard = SDL_GetClipboardText();
    if (!clipboard) {
        return;
    }
    std::string text = FilterClipboard(Str::StringRef(clipboard));
    // SDL allocated this buffer, so SDL_free must release it; by now the filtered text is a
    // separate string.
    SDL_free(clipboard);
    for (char32_t ch : Str::Utf8ToUtf32(text)) {
        if (ch > 31 && ch != 127) {
            // Going through InputAddChar makes a paste obey overwrite mode like typed text.
            InputAddChar(static_cast<int>(ch));
        }
    }
}

}  // namespace Console
