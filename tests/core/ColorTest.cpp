/*
 * Runs text with colour codes through the Color parser, the helpers that strip codes and count
 * what is left, and the writer that turns a colour back into a code. Tokens copies what a
 * Color::Parser yields into plain structs, so that kind, bytes and colour can be compared by
 * value. The cases hold that a code cut short is ordinary text, and that a view's end counts as
 * the end of the text even when more bytes follow it in memory.
 */
#include "core/Color.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Kind = Color::Token::Kind;

struct Seen {
    Kind kind;
    std::string bytes;
    Color::Rgba color;
};

// The loop stops before the END token, whose Begin() is null, so the string is built from a real
// range.
std::vector<Seen> Tokens(const char* text, Color::Rgba defaultColor = Color::White) {
    std::vector<Seen> out;
    Color::Parser parser(text, defaultColor);
    for (const Color::Token& t : parser) {
        out.push_back({t.Type(), std::string(t.Begin(), t.Size()), t.Color()});
    }
    return out;
}

}  // namespace

TEST(ColorTokens, CodesAndCharactersSplitAsShown) {
    struct Case {
        const char* text;
        std::string shown;  // RemoveColorCodes
        // Counts characters, not bytes: in the row starting "^1a^^b" the code gives 0, then a, the
        // escaped caret, b and the two-byte character give 1 each, so 4.
        int visible;
        int colorChanges;
    } cases[] = {
        {"^^1", "^1", 2, 0},
        {"^1", "", 0, 1},
        {"^p^Z", "^p^Z", 4, 0},
        {"^*x", "x", 1, 1},
        {"^xF80", "", 0, 1},
        {"^xF8 ", "^xF8 ", 5, 0},
        {"^#ff8000", "", 0, 1},
        {"^#ff80", "^#ff80", 6, 0},
        {"^#ff80zz", "^#ff80zz", 8, 0},
        {"abc^", "abc^", 4, 0},
        {"^", "^", 1, 0},
        {"", "", 0, 0},
        {"^1a^^b\xC3\xA9", "a^b\xC3\xA9", 4, 1},
        {"^:^;^<^=^>^?^@", "", 0, 7},
        {"^a^o^O", "", 0, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Color::RemoveColorCodes(c.text), c.shown);
        EXPECT_EQ(Color::VisibleLength(c.text), c.visible);
        int changes = 0;
        for (const Seen& s : Tokens(c.text)) {
            changes += s.kind == Kind::COLOR;
        }
        EXPECT_EQ(changes, c.colorChanges);
    }
}

TEST(ColorTokens, ColoursOfTheCodes) {
    struct Case {
        const char* text;
        Color::Rgba color;
    } cases[] = {
        {"^1", {1, 0, 0, 1}},
        {"^a", {1, 0.6f, 0.1f, 1}},
        {"^A", {1, 0.6f, 0.1f, 1}},
        {"^0", {0.2f, 0.2f, 0.2f, 1}},
        {"^O", {1, 1, 0.5f, 1}},
        {"^xF80", {1, 0.53333336f, 0, 1}},
        {"^Xf80", {1, 0.53333336f, 0, 1}},
        {"^#ff8000", {1, 0.5019608f, 0, 1}},
        {"^*", {0.25f, 0.5f, 0.75f, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // This default colour differs from the other rows, so "^*" can only match by going back to
        // it. Short digits are scaled by 15 (8/15 = 0.5333), long pairs by 255 (0x80 is 128/255 =
        // 0.50196).
        auto tokens = Tokens(c.text, {0.25f, 0.5f, 0.75f, 1});
        ASSERT_EQ(tokens.size(), 1u);
        EXPECT_EQ(tokens[0].kind, Kind::COLOR);
        EXPECT_EQ(tokens[0].bytes, c.text);
        EXPECT_FLOAT_EQ(tokens[0].color.r, c.color.r);
        EXPECT_FLOAT_EQ(tokens[0].color.g, c.color.g);
        EXPECT_FLOAT_EQ(tokens[0].color.b, c.color.b);
        EXPECT_EQ(tokens[0].color.a, 1.0f);
    }
}

TEST(ColorTokens, IteratorSpansUtf8AndStopsAtTheEnd) {
    auto tokens = Tokens("\xE2\x82\xAC^^\xC3");
    ASSERT_EQ(tokens.size(), 3u);
    EXPECT_EQ(tokens[0].kind, Kind::CHARACTER);
    EXPECT_EQ(tokens[0].bytes, "\xE2\x82\xAC");
    EXPECT_EQ(tokens[1].kind, Kind::ESCAPE);
    EXPECT_EQ(tokens[2].bytes, "\xC3");  // a cut sequence never covers the NUL

    Color::Parser parser("x");
    Color::TokenIterator it = parser.begin();
    ++it;
    EXPECT_EQ(it->Type(), Kind::END);
    EXPECT_EQ(it->Begin(), nullptr);
    EXPECT_EQ(it, parser.end());
    ++it;  // stays at the end
    EXPECT_EQ(it->Type(), Kind::END);

    Color::Parser none(static_cast<const char*>(nullptr));
    EXPECT_EQ(none.begin(), none.end());
}

TEST(ColorTokens, ViewsAreNotReadPastTheirEnd) {
    // Only "ab^x1" belongs to the view; the digits after it must not make a
    // colour code, nor "^" + "^" across the end an escape.
    const char text[] = "ab^x123^^";
    // The view ends after one of the three hex digits that ^x needs, so the caret and what follows
    // stay plain text.
    EXPECT_EQ(Color::RemoveColorCodes(Str::StringRef(text, 5)), "ab^x1");
    EXPECT_EQ(Color::RemoveColorCodes(Str::StringRef(text + 7, 1)), "^");
    EXPECT_EQ(Color::RemoveColorCodes(std::string("\xE2\x82\xAC").substr(0, 2)), "\xE2\x82");
}

// A channel becomes a byte by dropping the fraction: 0.5 * 255 = 127.5 gives 7f. The short form
// needs all three bytes to be multiples of 17, as 0.4 * 255 = 102 = 6 * 17 gives the digit 6.
// Alpha is not written.
TEST(ColorEscape, ShortFormOnlyForMultiplesOfSeventeen) {
    struct Case {
        Color::Rgba color;
        const char* text;
    } cases[] = {
        {{1, 0.4f, 0, 1}, "^xf60"}, {{1, 0.5f, 0, 1}, "^#ff7f00"}, {{0.2f, 0.2f, 0.2f, 1}, "^x333"},
        {{0, 0, 0, 0}, "^x000"},    {{1, 1, 1, 0.5f}, "^xfff"},    {{0.01f, 0.5f, 1, 1}, "^#027fff"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Color::ToEscapeString(c.color), c.text);
    }
    // Every short code written reads back as the same colour.
    Color::Rgba round{0.6f, 0.8f, 1.0f, 1};
    std::string code = Color::ToEscapeString(round);
    auto tokens = Tokens(code.c_str());
    ASSERT_EQ(tokens.size(), 1u);
    // 0.6 is 153 = 9 * 17 and 0.8 is 204 = 12 * 17, so the code is ^x9cf and loses no more than
    // float rounding.
    EXPECT_NEAR(tokens[0].color.r, 0.6f, 1e-6f);
    EXPECT_NEAR(tokens[0].color.g, 0.8f, 1e-6f);
}
