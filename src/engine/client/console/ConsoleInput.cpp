#include <SDL.h>

#include "client/client.h"
#include "client/console/Console.h"
#include "client/input/KeyBindings.h"

void ConsoleInputLine::UpdateScroll() {
    unsigned w = static_cast<unsigned>(std::max(1, width));
    if (cursor < scroll) {
        scroll = cursor;
    } else if (cursor >= scroll + w) {
        scroll = cursor - w + 1;
    }
    if (scroll > text.size()) {
        scroll = static_cast<unsigned>(text.size());
    }
}

void ConsoleInputLine::AddChar(char32_t c) {
    text.insert(text.begin() + cursor, c);
    cursor++;
    UpdateScroll();
}

void ConsoleInputLine::DeletePrev() {
    if (cursor > 0) {
        text.erase(cursor - 1, 1);
        cursor--;
        UpdateScroll();
    }
}

void ConsoleInputLine::DeleteNext() {
    if (cursor < text.size()) {
        text.erase(cursor, 1);
    }
}

void ConsoleInputLine::Clear() {
    text.clear();
    cursor = 0;
    scroll = 0;
}

void ConsoleInputLine::SetText(std::u32string newText) {
    text = std::move(newText);
    cursor = static_cast<unsigned>(text.size());
    scroll = 0;
    UpdateScroll();
}

namespace {

using Keyboard::Key;

bool Held(int keynum) {
    return Keyboard::IsDown(Key::FromKeynum(keynum));
}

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

void ScrollToTop(ConsoleRecord& con) {
    int last = LastLine(con);
    int marker = con.closedMarker;
    if (marker != 0 && con.scrollLine > marker + std::min(con.visibleLines, last)) {
        con.scrollLine = std::min(marker + con.visibleLines, last);
    } else {
        con.scrollLine = con.visibleLines - 1;
    }
}

void HistoryPrev(ConsoleRecord& con) {
    if (con.history.empty() || con.historyIndex == 0) {
        return;
    }
    if (con.historyIndex == con.history.size()) {
        con.savedLine = Str::Utf32ToUtf8(con.input.text);
    }
    con.historyIndex--;
    con.input.SetText(Str::Utf8ToUtf32(con.history[con.historyIndex]));
}

void HistoryNext(ConsoleRecord& con) {
    if (con.historyIndex >= con.history.size()) {
        return;
    }
    con.historyIndex++;
    con.input.SetText(Str::Utf8ToUtf32(con.historyIndex == con.history.size() ? con.savedLine
                                                                               : con.history[con.historyIndex]));
}

std::string CommandTextForLine(const std::string& line, const std::string& defaultCommand) {
    if (!line.empty() && (line[0] == '\\' || line[0] == '/')) {
        return line.substr(1);
    }
    if (!defaultCommand.empty()) {
        return defaultCommand + " " + Cmd::EscapeArgument(line);
    }
    return line;
}

void RunLine(ConsoleRecord& con) {
    if (Cvar_GetInteger("con_scrollLock") <= 1) {
        con.scrollLine = LastLine(con);
    }
    std::string line = Str::Utf32ToUtf8(con.input.text);
    Log::LogPreformatted(fmt::sprintf("]%s", line));
    if (!line.empty()) {
        std::string defaultCommand = CL_Static().state == CA_ACTIVE ? Cvar_GetString("cl_consoleCommand") : "";
        Cmd::BufferCommandText(CommandTextForLine(line, defaultCommand), true);
        if (con.history.empty() || con.history.back() != line) {
            con.history.push_back(line);
            if (con.history.size() > 512) {
                con.history.erase(con.history.begin());
            }
        }
    }
    con.historyIndex = con.history.size();
    con.savedLine.clear();
    con.input.Clear();
    if (CL_Static().state == CA_DISCONNECTED) {
        SCR_DrawScreenField();
    }
}

// Completes the word before the cursor; several candidates are listed and
// their common prefix is kept.
void CompleteLine(ConsoleRecord& con) {
    std::string before = Str::Utf32ToUtf8(con.input.text.substr(0, con.input.cursor));
    std::string after = Str::Utf32ToUtf8(con.input.text.substr(con.input.cursor));
    size_t start = !before.empty() && (before[0] == '/' || before[0] == '\\') ? 1 : 0;
    std::string commandText = before.substr(start);
    size_t wordStart = commandText.find_last_of(' ');
    wordStart = wordStart == std::string::npos ? 0 : wordStart + 1;
    std::string prefix = commandText.substr(wordStart);
    Cmd::CompletionResult candidates;
    if (wordStart == 0) {
        candidates = Cmd::CompleteCommandNames(prefix);
    } else {
        Cmd::Args args(commandText);
        std::vector<std::string> words = args.ArgVector();
        if (commandText.back() == ' ') {
            words.emplace_back();
        }
        candidates = Cmd::CompleteArgument(Cmd::Args(words), static_cast<int>(words.size()) - 1);
    }
    if (candidates.empty()) {
        return;
    }
    std::string common = candidates[0].first;
    for (const auto& candidate : candidates) {
        size_t n = 0;
        while (n < common.size() && n < candidate.first.size() &&
               Str::CharEqualsIgnoreCase(common[n], candidate.first[n])) {
            n++;
        }
        common.resize(n);
        if (candidates.size() > 1) {
            Log::Notice("  %s", candidate.first);
        }
    }
    if (candidates.size() == 1) {
        common += ' ';
    }
    std::string line = before.substr(0, start) + commandText.substr(0, wordStart) + common;
    con.input.SetText(Str::Utf8ToUtf32(line + after));
    con.input.cursor = static_cast<unsigned>(Str::Utf8ToUtf32(line).size());
    con.input.UpdateScroll();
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
            HistoryPrev(con);
            break;
        case 'n':
            HistoryNext(con);
            break;
        case 'a':
            con.input.cursor = 0;
            con.input.UpdateScroll();
            break;
        case 'c':
        case 'u':
            con.input.Clear();
            break;
        case 'd':
            con.input.DeleteNext();
            break;
        case 'e':
            con.input.cursor = static_cast<unsigned>(con.input.text.size());
            con.input.UpdateScroll();
            break;
        case 'k':
            con.input.text.erase(con.input.cursor);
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
        return;
    }
    if (key.kind() != Key::KEYNUM) {
        return;
    }
    int k = key.id();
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
            if (CL_Static().keyCatchers & KEYCATCH_CONSOLE) {
                Con_Toggle();
            }
            break;
        case Keyboard::K_TAB:
            CompleteLine(con);
            break;
        case Keyboard::K_UPARROW:
        case Keyboard::K_KP_UPARROW:
            HistoryPrev(con);
            break;
        case Keyboard::K_DOWNARROW:
        case Keyboard::K_KP_DOWNARROW:
            HistoryNext(con);
            break;
        case Keyboard::K_MWHEELUP:
            if (shift) {
                HistoryPrev(con);
            } else {
                ScrollUp(con, half);
                if (ctrl) {
                    ScrollUp(con, con.visibleLines);
                }
            }
            break;
        case Keyboard::K_MWHEELDOWN:
            if (shift) {
                HistoryNext(con);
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
                con.input.cursor = 0;
                con.input.UpdateScroll();
            }
            break;
        case Keyboard::K_KP_HOME:
            if (ctrl) {
                ScrollToTop(con);
            }
            break;
        case Keyboard::K_END:
            if (ctrl) {
                con.scrollLine = LastLine(con);
            } else {
                con.input.cursor = static_cast<unsigned>(con.input.text.size());
                con.input.UpdateScroll();
            }
            break;
        case Keyboard::K_KP_END:
            if (ctrl) {
                con.scrollLine = LastLine(con);
            }
            break;
        case Keyboard::K_BACKSPACE:
            con.input.DeletePrev();
            break;
        case Keyboard::K_DEL:
            con.input.DeleteNext();
            break;
        case Keyboard::K_LEFTARROW:
            if (con.input.cursor > 0) {
                con.input.cursor--;
                con.input.UpdateScroll();
            }
            break;
        case Keyboard::K_RIGHTARROW:
            if (con.input.cursor < con.input.text.size()) {
                con.input.cursor++;
                con.input.UpdateScroll();
            }
            break;
        case Keyboard::K_INS:
            if (shift) {
                Console::PasteClipboard();
            } else {
                con.input.overwrite = !con.input.overwrite;
            }
            break;
        default:
            break;
    }
}

namespace Console {

void InputAddChar(int ch) {
    ConsoleInputLine& input = Con_Record().input;
    if (input.overwrite) {
        input.DeleteNext();
    }
    input.AddChar(static_cast<char32_t>(ch));
}

std::string FilterClipboard(Str::StringRef text) {
    std::string out;
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    size_t size = text.size();
    size_t i = 0;
    while (i < size) {
        unsigned char b = p[i];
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
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if (!ok) {
            i++;
            continue;
        }
        static constexpr uint32_t minimum[5] = {0, 0, 0x80, 0x800, 0x10000};
        bool bad = cp < minimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) ||
                   (cp >= 0x80 && cp <= 0x9F) || cp == 0xFEFF || cp == 0xFFFE;
        if (!bad) {
            if (out.size() + length > 1023) {
                break;
            }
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
    SDL_free(clipboard);
    for (char32_t ch : Str::Utf8ToUtf32(text)) {
        if (ch > 31 && ch != 127) {
            InputAddChar(static_cast<int>(ch));
        }
    }
}

}  // namespace Console
