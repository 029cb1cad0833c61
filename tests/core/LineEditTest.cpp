// The edit line: its scrolling window and the edits the consoles use.

#include <gtest/gtest.h>

#include "core/LineEdit.h"

namespace {

// Returns a line with the cursor behind its last character. The constructor takes the margin
// before the width, the reverse of the order here.
LineEdit Line(const std::u32string& text, int width, int margin = 16) {
    LineEdit line(margin, width);
    line.SetText(text);
    return line;
}

TEST(LineEdit, SetTextPutsTheCursorAtTheEndAndScrollsByTheMargin) {
    struct Case {
        size_t length;
        int width;
        int margin;
        unsigned scroll;
    } cases[] = {
        {5, 10, 16, 0},    // fits
        {10, 10, 16, 0},   // exactly fits: the cursor may sit past the last column
        {11, 10, 16, 10},  // 11 - 10 + min(16, 9)
        {40, 10, 3, 33},   // 40 - 10 + 3
        {5, 1, 16, 4},     // width 1: no margin at all
    };
    // Text that does not fit starts the view at length - width + min(margin, width - 1). The cap
    // leaves the cursor inside the window even when the margin is the larger of the two.
    for (const Case& c : cases) {
        LineEdit line = Line(std::u32string(c.length, U'x'), c.width, c.margin);
        EXPECT_EQ(line.GetCursorPos(), c.length);
        EXPECT_EQ(line.GetViewStartPos(), c.scroll) << c.length << " in " << c.width;
    }
}

TEST(LineEdit, CursorMovesScrollTheWindowByTheMargin) {
    LineEdit line = Line(std::u32string(40, U'x'), 10, 4);
    ASSERT_EQ(line.GetViewStartPos(), 34u);
    // Walking left: the window jumps back by the margin once the cursor
    // leaves it.
    for (int i = 0; i < 6; i++) {
        line.CursorLeft();
    }
    // Six steps bring the cursor from 40 to 34, the first visible column, so nothing scrolls yet.
    EXPECT_EQ(line.GetCursorPos(), 34u);
    EXPECT_EQ(line.GetViewStartPos(), 34u);
    // Position 33 is outside the window, and the start moves back by the margin, 34 - 4 = 30.
    line.CursorLeft();
    EXPECT_EQ(line.GetViewStartPos(), 30u);
    line.CursorStart();
    EXPECT_EQ(line.GetCursorPos(), 0u);
    EXPECT_EQ(line.GetViewStartPos(), 0u);
    line.CursorLeft();
    EXPECT_EQ(line.GetCursorPos(), 0u);
    line.CursorEnd();
    EXPECT_EQ(line.GetCursorPos(), 40u);
    line.CursorRight();
    EXPECT_EQ(line.GetCursorPos(), 40u);
    EXPECT_EQ(line.GetViewStartPos(), 34u);
    EXPECT_EQ(line.GetViewText().size(), 6u);
}

TEST(LineEdit, LongMovesLeftKeepTheCursorInTheWindow) {
    LineEdit line = Line(std::u32string(40, U'x'), 10, 4);
    // The cursor drops from 40 to 10. One margin step would only bring the start to 30, right of
    // the cursor, so the start follows the cursor instead.
    line.DeletePrev(30);
    EXPECT_EQ(line.GetCursorPos(), 10u);
    EXPECT_EQ(line.GetViewStartPos(), 10u);
    LineEdit noMargin = Line(std::u32string(40, U'x'), 10, 0);
    noMargin.DeletePrev(35);
    EXPECT_EQ(noMargin.GetViewStartPos(), 5u);
    // A margin wider than the window jumps by less than the window.
    LineEdit narrow = Line(std::u32string(40, U'x'), 5, 16);
    // 40 - 5 + min(16, 4) = 39. A jump by the full 16 would put the start at 23 with the cursor at
    // 38, far beyond five columns.
    ASSERT_EQ(narrow.GetViewStartPos(), 39u);
    for (int i = 0; i < 6; i++) {
        narrow.CursorLeft();
        EXPECT_GE(narrow.GetCursorPos(), narrow.GetViewStartPos());
        EXPECT_LE(narrow.GetCursorPos() - narrow.GetViewStartPos(), 5u);
    }
}

TEST(LineEdit, SetWidthKeepsAtLeastOneColumn) {
    LineEdit line = Line(U"abcdef", LineEdit::UNLIMITED_WIDTH);
    line.SetWidth(0);
    EXPECT_EQ(line.GetWidth(), 1);
    line.SetWidth(-5);
    EXPECT_EQ(line.GetWidth(), 1);
    // One column leaves no room for a margin, so the start is 6 - 1 = 5.
    EXPECT_EQ(line.GetViewStartPos(), 5u);
    EXPECT_EQ(line.GetViewText(), U"f");
}

TEST(LineEdit, DeletesStopAtTheEndsOfTheLine) {
    LineEdit line = Line(U"hello", 80);
    line.CursorLeft();
    line.CursorLeft();
    // Only three characters stand before the cursor, so three of the ten asked for are removed.
    line.DeletePrev(10);
    EXPECT_EQ(line.GetText(), U"lo");
    EXPECT_EQ(line.GetCursorPos(), 0u);
    line.CursorRight();
    line.DeleteNext(2147483647u);
    EXPECT_EQ(line.GetText(), U"l");
    EXPECT_EQ(line.GetCursorPos(), 1u);
    line.AddChar(U'é');
    // Prepending moves the cursor along, from 2 to 3, so it stays behind the same character.
    line.PrependChar(U'/');
    EXPECT_EQ(line.GetText(), U"/lé");
    EXPECT_EQ(line.GetCursorPos(), 3u);
    line.CursorStart();
    line.Insert(U"ab");
    EXPECT_EQ(line.GetText(), U"ab/lé");
    EXPECT_EQ(line.GetCursorPos(), 2u);
}

TEST(LineEdit, TransposeSwapsAroundTheCursor) {
    struct Case {
        std::u32string text;
        int lefts;
        std::u32string expected;
        unsigned cursor;
    } cases[] = {
        {U"ab", 0, U"ba", 2},    // at the end: the last two
        {U"abc", 1, U"acb", 3},  // before and at the cursor
        {U"ab", 2, U"ab", 0},    // cursor at 0: nothing
        {U"a", 0, U"a", 1},      // too short: nothing
    };
    // The cursor ends behind the swapped pair: in "abc" with the cursor at 2, b and c change
    // places and the cursor moves to 3.
    for (const Case& c : cases) {
        LineEdit line = Line(c.text, 80);
        for (int i = 0; i < c.lefts; i++) {
            line.CursorLeft();
        }
        line.Transpose();
        EXPECT_EQ(line.GetText(), c.expected);
        EXPECT_EQ(line.GetCursorPos(), c.cursor);
    }
}

}  // namespace
