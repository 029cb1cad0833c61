#include "client/client.h"

#include <algorithm>
#include <cmath>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

namespace {

// The scroll-lock mode is read once per fed text, not per display line: a
// long log burst made every wrapped line look the variable up by name.
void PushLine(ConsoleRecord& con, int scrollLockMode) {
    int n = static_cast<int>(con.lines.size());
    if (scrollLockMode == 0) {
        con.scrollLine = n;
    } else if ((scrollLockMode == 1 || scrollLockMode == 2) && con.scrollLine >= n - 1) {
        con.scrollLine++;
    }
    // A full buffer hands its oldest line's storage to the new one: a long
    // log burst then allocates nothing per display line.
    if (con.lines.size() >= CONSOLE_MAX_LINES) {
        std::string reused = std::move(con.lines.front());
        reused.clear();
        con.lines.push_back(std::move(reused));
    } else {
        con.lines.emplace_back();
    }
    TrimBuffer(con);
}

}  // namespace

void Con_PushLine() {
    PushLine(Con_Record(), Cvar_GetInteger("con_scrollLock"));
}

namespace {

// One token of a fed text. Plain ASCII letters, the bulk of every log line,
// are told apart here; carets and multi-byte letters go through the colour
// parser, so the split is the parser's own.
struct FeedToken {
    const char* begin;
    size_t size;  // 0 at the end of the text
    bool color;
    bool IsWordEnd() const {
        return size == 1 && (*begin == ' ' || *begin == '\t' || *begin == '\n' || *begin == '\r');
    }
};

class FeedScanner {
public:
    explicit FeedScanner(Str::StringRef text) : parser_(text), end_(text.data() + text.size()) {}

    static bool Plain(char c) {
        auto u = static_cast<unsigned char>(c);
        return u != 0 && u != '^' && u < 0x80;
    }
    const char* End() const { return end_; }

    FeedToken At(const char* p) const {
        if (p < end_ && Plain(*p)) {
            return {p, 1, false};
        }
        Color::TokenIterator it(parser_, p);
        const Color::Token token = *it;
        if (token.Type() == Color::Token::Kind::END) {
            return {p, 0, false};
        }
        return {token.Begin(), token.Size(), token.Type() == Color::Token::Kind::COLOR};
    }

    // Visible characters from p to the end of its word; colour codes do not
    // count and do not end the word.
    int WordLength(const char* p) const {
        int count = 0;
        for (;;) {
            while (p < end_ && Plain(*p)) {
                char c = *p;
                if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
                    return count;
                }
                count++;
                p++;
            }
            FeedToken t = At(p);
            if (t.size == 0 || t.IsWordEnd()) {
                return count;
            }
            count += t.color ? 0 : 1;
            p = t.begin + t.size;
        }
    }

private:
    Color::Parser parser_;
    const char* end_;
};

// Where a run of plain ASCII stops (a line feed, caret, NUL or multi-byte
// letter) within its first n bytes, n if it does not, and one past the last
// blank (space, tab, carriage return) before that, 0 without one.
struct PlainRun {
    size_t stop;
    size_t afterBlank;
};

PlainRun ScanPlain(const char* p, size_t n) {
    size_t afterBlank = 0;
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i feed = _mm_set1_epi8('\n');
    const __m128i caret = _mm_set1_epi8('^');
    const __m128i zero = _mm_setzero_si128();
    const __m128i space = _mm_set1_epi8(' ');
    const __m128i tab = _mm_set1_epi8('\t');
    const __m128i ret = _mm_set1_epi8('\r');
    for (; i + 16 <= n; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
        unsigned stops = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(v, feed), _mm_cmpeq_epi8(v, caret)), _mm_cmpeq_epi8(v, zero))));
        stops |= static_cast<unsigned>(_mm_movemask_epi8(v));
        unsigned blanks = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(v, space), _mm_cmpeq_epi8(v, tab)), _mm_cmpeq_epi8(v, ret))));
        if (stops != 0) {
            unsigned first = static_cast<unsigned>(__builtin_ctz(stops));
            blanks &= (1u << first) - 1;
            if (blanks != 0) {
                afterBlank = i + 32 - static_cast<unsigned>(__builtin_clz(blanks));
            }
            return {i + first, afterBlank};
        }
        if (blanks != 0) {
            afterBlank = i + 32 - static_cast<unsigned>(__builtin_clz(blanks));
        }
    }
#endif
    for (; i < n; i++) {
        char c = p[i];
        if (!FeedScanner::Plain(c) || c == '\n') {
            return {i, afterBlank};
        }
        if (c == ' ' || c == '\t' || c == '\r') {
            afterBlank = i + 1;
        }
    }
    return {n, afterBlank};
}

}  // namespace

void Con_AddLine(Str::StringRef text) {
    ConsoleRecord& con = Con_Record();
    const size_t width = static_cast<size_t>(EffectiveWidth(con));
    const int scrollLock = Cvar_GetInteger("con_scrollLock");
    FeedScanner scanner(text);

    // Pushing a line never moves the ones already in the buffer, so the
    // pointer to the last one only changes with a push.
    PushLine(con, scrollLock);
    std::string* line = &con.lines.back();
    line->reserve(std::min(width, text.size()) + 8);
    auto push = [&] {
        PushLine(con, scrollLock);
        line = &con.lines.back();
        // A wrapped line is about the width long: one allocation, not several.
        line->reserve(width + 8);
    };
    std::string color;
    int pending = 0;  // visible characters of the current word still to come
    const char* at = text.data();
    const char* end = scanner.End();
    auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    for (;;) {
        // Blanks and words of plain ASCII letters, the bulk of every log
        // line, are placed whole; they break lines exactly where placing
        // them a letter at a time below would.
        if (pending == 0 && at < end && FeedScanner::Plain(*at) && *at != '\n') {
            // What fits on the line before anything breaks it goes in with
            // one copy: up to the room left, every word that ends before the
            // room does, and the blanks between.
            size_t room = line->size() < width ? width - line->size() : 0;
            size_t left = static_cast<size_t>(end - at);
            size_t take = 0;
            if (room > 0) {
                size_t limit = std::min(room, left);
                PlainRun run = ScanPlain(at, limit);
                if (run.stop < limit) {
                    // A line feed ends the word before it; a caret or a
                    // multi-byte letter joins it, and that word is split
                    // below.
                    take = at[run.stop] == '\n' ? run.stop : run.afterBlank;
                } else {
                    take = left < room ? left : run.afterBlank;
                }
            }
            if (take > 0) {
                line->append(at, take);
                at += take;
                if (line->size() >= width) {
                    push();
                    *line += color;
                }
                continue;
            }
            if (isBlank(*at)) {
                if (line->size() >= width) {
                    push();
                    *line += color;
                }
                line->push_back(*at++);
                if (line->size() >= width) {
                    push();
                    *line += color;
                }
                continue;
            }
            const char* wordEnd = at;
            while (wordEnd < end && FeedScanner::Plain(*wordEnd) && !isBlank(*wordEnd) && *wordEnd != '\n') {
                wordEnd++;
            }
            if (wordEnd == end || FeedScanner::Plain(*wordEnd)) {
                size_t left = static_cast<size_t>(wordEnd - at);
                if (left + line->size() >= width) {
                    push();
                    *line += color;
                }
                while (left > 0) {
                    size_t room = line->size() < width ? width - line->size() : 1;
                    size_t n = std::min(left, room);
                    line->append(at, n);
                    at += n;
                    left -= n;
                    if (line->size() >= width) {
                        push();
                        *line += color;
                    }
                }
                continue;
            }
            // The word goes on with a caret or a multi-byte letter: the
            // colour parser splits it below.
        }
        FeedToken token = scanner.At(at);
        if (token.size == 0) {
            break;
        }
        at = token.begin + token.size;
        std::string_view bytes(token.begin, token.size);
        if (token.color) {
            *line += bytes;
            color.assign(bytes);
            continue;
        }
        if (pending == 0) {
            pending = scanner.WordLength(token.begin);
            if (pending + line->size() >= width) {
                push();
                *line += color;
            }
        }
        if (bytes.size() == 1 && bytes[0] == '\n') {
            push();
            color.clear();
            continue;
        }
        if (token.size == 1) {
            line->push_back(*token.begin);
        } else {
            *line += bytes;
        }
        if (pending > 0) {
            pending--;
        }
        if (line->size() >= width) {
            push();
            *line += color;
        }
        // The rest of the word's plain letters that fit on the line go in at
        // once: none of them can end the word or fill the line before the
        // last, so none would push a line on its own.
        if (pending > 0 && line->size() < width) {
            size_t limit = std::min(static_cast<size_t>(pending), width - line->size());
            size_t run = 0;
            while (run < limit && at + run < scanner.End() && FeedScanner::Plain(at[run])) {
                run++;
            }
            if (run > 0) {
                line->append(at, run);
                at += run;
                pending -= static_cast<int>(run);
                if (line->size() >= width) {
                    push();
                    *line += color;
                }
            }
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
