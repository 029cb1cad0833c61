// Colour-coded log text on terminals: the nearest terminal colour and the
// ANSI form of the plain console.

#include <gtest/gtest.h>

#include "system/terminal/ConsoleColour.h"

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
    // The table of control characters is the core's (Str::AppendWithoutControls).
    EXPECT_EQ(Console::TerminalSafeText("^1title\x1b]0;owned\x07\n"), "^1title?]0;owned?\n");
}

}  // namespace
