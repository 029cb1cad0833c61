/*
 * Maps colours to terminal colour numbers and rewrites colour-coded log text for a terminal.
 * AnsiColouredText walks the parsed tokens and builds each colour sequence from the number
 * TerminalColourIndex returns; the curses console uses the same number as its colour pair.
 * TerminalSafeText works on the raw text, apart from both.
 */
#include "system/terminal/ConsoleColour.h"

#include <algorithm>

namespace Console {

Cvar::Cvar<bool> com_ansiColor("com_ansiColor", "", 0, true);

int TerminalColourIndex(const Color::Rgba& colour) {
    float max = std::max({colour.r, colour.g, colour.b});
    float min = std::min({colour.r, colour.g, colour.b});
    float delta = max - min;
    if (delta <= 0.0f) {
        if (max > 0.8f) {
            return 15;
        }
        if (max > 0.53f) {
            return 7;
        }
        if (max > 0.27f) {
            return 8;
        }
        return 0;
    }

    float saturation = delta / max;
    float hue;
    if (colour.r == max) {
        hue = (colour.g - colour.b) / delta;
    } else if (colour.g == max) {
        hue = (colour.b - colour.r) / delta + 2.0f;
    } else {
        hue = (colour.r - colour.g) / delta + 4.0f;
    }

    int index;
    // Weakly saturated colours count as grey. {0.9, 0.9, 0.8} has a saturation of about 0.11 and
    // gets 7; its lightness of 0.85 then lifts it to 15.
    if (saturation < 0.3f) {
        index = max >= 0.5f ? 7 : 0;
    } else {
        // Hue runs from 0 to 6 with red at both ends, which is why two branches pick 1. Magenta
        // {1, 0, 1} gives -1, wraps to 5 and picks 5.
        if (hue < 0.0f) {
            hue += 6.0f;
        }
        if (hue <= 0.5f) {
            index = 1;
        } else if (hue <= 1.5f) {
            index = 3;
        } else if (hue <= 2.5f) {
            index = 2;
        } else if (hue <= 3.5f) {
            index = 6;
        } else if (hue <= 4.5f) {
            index = 4;
        } else if (hue <= 5.5f) {
            index = 5;
        } else {
            index = 1;
        }
    }
    if ((max + min) * 0.5f >= 0.64f) {
        index += 8;
    }
    return index;
}

std::string AnsiColouredText(Str::StringRef text) {
    std::string out;
    out.reserve(text.size() + 16);
    Color::Parser parser(text, Color::Rgba{});
    for (const Color::Token& token : parser) {
        switch (token.Type()) {
            case Color::Token::Kind::COLOR:
                if (token.Color().a != 0.0f) {
                    int index = TerminalColourIndex(token.Color());
                    // The 22 cancels the bold left on by an earlier bright colour: index 9 gives
                    // "31;1", index 1 gives "31;22".
                    out += fmt::sprintf("\x1b[3%d;%sm", index % 8, index >= 8 ? "1" : "22");
                } else {
                    out += "\x1b[0m";
                }
                break;
            case Color::Token::Kind::ESCAPE:
                out += '^';
                break;
            case Color::Token::Kind::CHARACTER:
                if (token.Size() == 1 && *token.Begin() == '\n') {
                    out += "\x1b[0;49;37m\n";
                } else {
                    out.append(token.Begin(), token.Size());
                }
                break;
            case Color::Token::Kind::END:
                break;
        }
    }
    return out;
}

std::string TerminalSafeText(Str::StringRef text) {
    std::string out;
    out.reserve(text.size());
    Str::AppendWithoutControls(out, text);
    return out;
}

}  // namespace Console
