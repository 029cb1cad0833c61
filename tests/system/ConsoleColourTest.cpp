// Colour-coded log text on terminals: the nearest terminal colour and the
// ANSI form of the plain console.

#include <gtest/gtest.h>

#include "system/ConsoleColour.h"

namespace {

TEST(ConsoleColour, TerminalColourIndex) {
    struct Case {
        Color::Rgba colour;
        int index;
    } cases[] = {
        {{0, 0, 0, 1}, 0},
        {{1, 1, 1, 1}, 15},
        {{0.6f, 0.6f, 0.6f, 1}, 7},
        {{0.3f, 0.3f, 0.3f, 1}, 8},
        {{1, 0, 0, 1}, 1},
        {{0, 1, 0, 1}, 2},
        {{1, 1, 0, 1}, 3},
        {{0, 0, 1, 1}, 4},
        {{1, 0, 1, 1}, 5},
        {{0, 1, 1, 1}, 6},
        {{1, 0.5f, 0.5f, 1}, 9},
        {{0.6f, 0.5f, 0.5f, 1}, 7},
        {{0.3f, 0.25f, 0.25f, 1}, 0},
        {{1, 0, 0.2f, 1}, 1},  // hue past 5.5 is red again
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Console::TerminalColourIndex(c.colour), c.index)
            << c.colour.r << " " << c.colour.g << " " << c.colour.b;
    }
}

TEST(ConsoleColour, AnsiColouredText) {
    struct Case {
        const char* text;
        const char* ansi;
    } cases[] = {
        {"plain", "plain"},
        {"^xF00red", "\x1b[31;22mred"},
        {"^xFFFwhite^*", "\x1b[37;1mwhite\x1b[0m"},
        {"a\nb", "a\x1b[0;49;37m\nb"},
        {"^^1", "^1"},
        {"50^", "50^"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Console::AnsiColouredText(c.text), c.ansi) << c.text;
    }
}

TEST(ConsoleColour, TerminalSafeTextReplacesControlCharacters) {
    struct Case {
        std::string text;
        std::string safe;
    } cases[] = {
        {"plain ^1colour^* text\twith tab\n", "plain ^1colour^* text\twith tab\n"},
        // A window title, a cursor move, a screen clear.
        {"\x1b]0;owned\x07", "?]0;owned?"},
        {"a\x1b[2Jb", "a?[2Jb"},
        {"over\rwrite\b", "over?write?"},
        {std::string("nul\0byte", 8), "nul?byte"},
        {"del\x7f", "del?"},
        // C1 controls in UTF-8 (here the 8-bit CSI), other letters untouched.
        {"\xc2\x9b"
         "31m \xc2\xa0\xc3\xa9\xe2\x98\xba",
         "?31m \xc2\xa0\xc3\xa9\xe2\x98\xba"},
        {"cut \xc2", "cut \xc2"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Console::TerminalSafeText(c.text), c.safe) << c.text;
    }
}

}  // namespace
