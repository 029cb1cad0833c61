#include "client/client.h"

#include <cmath>

#include "client/console/ScreenFont.h"
#include "client/console/Console.h"

namespace {

GraphicalTarget graphicalTarget;

struct RegisterGraphicalTarget {
    RegisterGraphicalTarget() { Log::RegisterTarget(Log::GRAPHICAL_CONSOLE, &graphicalTarget); }
} registerGraphicalTarget;

// Drops the oldest lines beyond the cap; the indexes into the buffer follow
// the lines they point at.
void TrimBuffer(ConsoleRecord& con) {
    while (con.lines.size() > CONSOLE_MAX_LINES) {
        con.lines.pop_front();
        con.scrollLine = std::max(0, con.scrollLine - 1);
        con.displayScroll = std::max(0.0f, con.displayScroll - 1.0f);
        con.closedMarker = std::max(0, con.closedMarker - 1);
    }
}

int EffectiveWidth(const ConsoleRecord& con) {
    return con.width > 0 ? con.width : CONSOLE_DEFAULT_WIDTH;
}

bool IsWordEnd(const Color::Token& token) {
    if (token.Type() != Color::Token::Kind::CHARACTER || token.Size() != 1) {
        return false;
    }
    char c = *token.Begin();
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

void ResetBuffer(ConsoleRecord& con) {
    con.width = CONSOLE_DEFAULT_WIDTH;
    con.lines.clear();
    con.scrollLine = 0;
    con.displayScroll = 0.0f;
}

void UpdateInputWidth(ConsoleRecord& con) {
    const char* prompt = Cvar_GetString("con_prompt");
    Con_SetInputWidth(EffectiveWidth(con) - Color::VisibleLength(prompt) - 9);
}

}  // namespace

ConsoleRecord& Con_Record() {
    static ConsoleRecord con;
    return con;
}

bool GraphicalTarget::Process(const std::vector<std::string>& lines) {
    if (Cvar_GetInteger("cl_noprint") != 0) {
        return true;
    }
    // Before the window exists the lines wait in the dispatcher's backlog.
    if (CL_Static().glconfig.vidWidth == 0) {
        return false;
    }
    std::lock_guard<std::mutex> lock(mutex);
    pending.insert(pending.end(), lines.begin(), lines.end());
    return true;
}

std::vector<std::string> GraphicalTarget::TakePendingLines() {
    std::lock_guard<std::mutex> lock(mutex);
    return std::exchange(pending, {});
}

void Con_PushLine() {
    ConsoleRecord& con = Con_Record();
    int n = static_cast<int>(con.lines.size());
    int mode = Cvar_GetInteger("con_scrollLock");
    if (mode == 0) {
        con.scrollLine = n;
    } else if ((mode == 1 || mode == 2) && con.scrollLine >= n - 1) {
        con.scrollLine++;
    }
    con.lines.emplace_back();
    TrimBuffer(con);
}

void Con_AddLine(Str::StringRef text) {
    ConsoleRecord& con = Con_Record();
    const size_t width = static_cast<size_t>(EffectiveWidth(con));
    Con_PushLine();
    std::string color;
    int pending = 0;
    Color::Parser parser(text);
    for (auto it = parser.begin(); it != parser.end(); ++it) {
        const Color::Token& token = *it;
        std::string_view bytes(token.Begin(), token.Size());
        if (token.Type() == Color::Token::Kind::COLOR) {
            con.lines.back() += bytes;
            color.assign(bytes);
            continue;
        }
        if (pending == 0) {
            for (auto word = it; word != parser.end() && !IsWordEnd(*word); ++word) {
                if (word->Type() != Color::Token::Kind::COLOR) {
                    pending++;
                }
            }
            if (pending + con.lines.back().size() >= width) {
                Con_PushLine();
                con.lines.back() += color;
            }
        }
        if (bytes == "\n") {
            Con_PushLine();
            color.clear();
            continue;
        }
        con.lines.back() += bytes;
        if (pending > 0) {
            pending--;
        }
        if (con.lines.back().size() >= width) {
            Con_PushLine();
            con.lines.back() += color;
        }
    }
}

bool Con_RewrapTo(int newWidth) {
    ConsoleRecord& con = Con_Record();
    con.wrapInitialised = true;
    if (newWidth < 1) {
        ResetBuffer(con);
        UpdateInputWidth(con);
        return false;
    }
    if (newWidth != con.width) {
        int oldWidth = con.width;
        con.width = newWidth;
        std::deque<std::string> rebuilt;
        if (!con.lines.empty() && oldWidth > 0) {
            for (const std::string& line : con.lines) {
                rebuilt.emplace_back();
                std::string color;
                int visible = 0;
                for (const Color::Token& token : Color::Parser(Str::StringRef(line))) {
                    std::string_view bytes(token.Begin(), token.Size());
                    if (token.Type() == Color::Token::Kind::COLOR) {
                        rebuilt.back() += bytes;
                        color.assign(bytes);
                        continue;
                    }
                    if (visible >= newWidth) {
                        rebuilt.emplace_back(color);
                        visible = 0;
                    }
                    rebuilt.back() += bytes;
                    visible++;
                }
            }
        }
        con.lines = std::move(rebuilt);
        TrimBuffer(con);
        con.scrollLine = static_cast<int>(con.lines.size()) - 1;
        con.displayScroll = static_cast<float>(con.scrollLine);
    }
    UpdateInputWidth(con);
    return true;
}

bool Con_RewrapLines() {
    ConsoleRecord& con = Con_Record();
    int screenWidth = CL_Static().glconfig.vidWidth;
    if (screenWidth == 0) {
        if (con.width != 0) {
            ResetBuffer(con);
            UpdateInputWidth(con);
            return false;
        }
        return true;
    }
    int advance = SCR_ConsoleCharAdvance('W');
    int newWidth = advance > 0 ? (screenWidth - 2 * con.layout.hPad - 2 * con.layout.hMargin) / advance : 0;
    return Con_RewrapTo(newWidth);
}

void Con_Clear() {
    ConsoleRecord& con = Con_Record();
    con.lines.clear();
    con.scrollLine = -1;
    con.displayScroll = -1.0f;
}

void Con_Toggle() {
    ConsoleRecord& con = Con_Record();
    if (Cvar_GetInteger("con_autoclear", 1) != 0) {
        con.input.Clear();
    }
    Con_SetInputWidth(con.inputWidth);
    if (con.isOpen) {
        CL_Static().keyCatchers &= ~KEYCATCH_CONSOLE;
    } else {
        CL_Static().keyCatchers |= KEYCATCH_CONSOLE;
    }
    // Until the next console step takes its copy, the flag follows at once,
    // so a second toggle in the same frame undoes the first.
    con.isOpen = !con.isOpen;
}

void Con_CloseImmediately() {
    if (Cvar_GetInteger("cl_running", 1) == 0) {
        return;
    }
    ConsoleRecord& con = Con_Record();
    con.input.Clear();
    CL_Static().keyCatchers &= ~KEYCATCH_CONSOLE;
    con.isOpen = false;
    con.openFraction = 0.0f;
}

void Con_SetInputWidth(int width) {
    ConsoleRecord& con = Con_Record();
    con.inputWidth = width;
    con.input.SetWidth(width - 1);
}

void Con_SetInputLine(const std::string& text) {
    Con_Record().input.SetText(Str::Utf8ToUtf32(text));
}

bool Con_LineMatches(const std::string& line, const std::vector<std::string>& terms) {
    std::string plain = Str::ToLower(Color::RemoveColorCodes(Str::StringRef(line)));
    for (const std::string& term : terms) {
        if (plain.find(Str::ToLower(term)) != std::string::npos) {
            return true;
        }
    }
    return false;
}

void Con_RunFrame() {
    Con_RunFrame(CL_Static().realFrametime);
}

void Con_RunFrame(int frameMsec) {
    ConsoleRecord& con = Con_Record();
    con.isOpen = (CL_Static().keyCatchers & KEYCATCH_CONSOLE) != 0;
    float speed = Cvar_GetFloat("con_animationSpeed", 3.0f);
    int animation = Cvar_GetInteger("con_animationType", 2);
    float step = frameMsec * speed * 0.001f;
    int lastLine = static_cast<int>(con.lines.size()) - 1;
    if (con.isOpen) {
        if (con.openFraction <= 1.0f) {
            con.openFraction += step;
        }
        if (con.openFraction > 1.0f || animation == 0) {
            con.openFraction = 1.0f;
        }
    } else {
        bool wasShowing = con.openFraction > 0.0f;
        if (con.openFraction >= 0.0f) {
            con.openFraction -= step;
        }
        if (con.openFraction <= 0.0f || animation == 0) {
            con.openFraction = 0.0f;
            con.scrollLine = lastLine;
            if (wasShowing) {
                con.closedMarker = std::max(0, lastLine);
            }
        }
    }
    float target = static_cast<float>(con.scrollLine);
    if (con.openFraction > 0.0f && animation != 0) {
        float distance = std::fabs(con.displayScroll - target);
        float move = std::max(distance, 0.5f) * 0.005f * frameMsec * speed;
        if (distance <= move) {
            con.displayScroll = target;
        } else {
            con.displayScroll += con.displayScroll < target ? move : -move;
        }
    } else {
        con.displayScroll = target;
    }

    bool wasOpen = con.isOpen;
    for (std::string& line : graphicalTarget.TakePendingLines()) {
        if (Cvar_GetInteger("cl_noprint", 0) != 0) {
            continue;
        }
        if (!con.wrapInitialised || con.width <= 0) {
            con.width = -1;
            Con_RewrapLines();
        }
        if (CL_Static().glconfig.vidWidth == 0) {
            continue;
        }
        Str::StringRef text(line);
        if (Str::StartsWith("[skipnotify]", text)) {
            text = Str::StringRef(line.data() + 12, line.size() - 12);
        } else if (!wasOpen && !Str::StartsWith("EXCL: ", text) && cgvm.IsRunning()) {
            // The module reads the words of the command being run through
            // the legacy argument list, which the command buffer keeps set.
            cgvm.SendMsg<VM::CGameConsoleLineMsg>(line);
        }
        Con_AddLine(text);
    }
}
