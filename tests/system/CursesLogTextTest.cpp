// The curses console's copy of recent log text, printed again by every new
// layout.

#include <gtest/gtest.h>

#include "system/terminal/CursesLogText.h"

namespace {

using Console::CursesLogText;

// 2000 lines of 100 bytes are 200000 bytes in all. The size is checked after each append, so a
// trim that came one line late would be seen.
TEST(CursesLogText, OlderHalfGoesWhenFull) {
    CursesLogText log;
    std::string line(99, 'x');
    line += '\n';
    for (int i = 0; i < 2000; i++) {
        log.Append(line);
        ASSERT_LT(log.Text().size(), CursesLogText::SIZE);
    }
    // What remains may fall short of a half by up to one line.
    EXPECT_GE(log.Text().size(), CursesLogText::HALF - line.size());
    log.Append("last\n");
    EXPECT_EQ(log.Text().substr(log.Text().size() - 5), "last\n");
}

TEST(CursesLogText, TextLongerThanHalfKeepsItsEnd) {
    struct Case {
        size_t length;
        const char* unit;
    } cases[] = {
        {CursesLogText::HALF - 1, "a"}, {CursesLogText::HALF, "a"},
        {CursesLogText::HALF + 1, "a"}, {200000, "\xc3\xa9"},  // cut on a character boundary
        {200000, "\xe2\x82\xac"},
    };
    for (const Case& c : cases) {
        CursesLogText log;
        // Older text made of a letter that the new text does not contain, so that the first byte
        // other than 'o' marks where the new text begins.
        log.Append(std::string(40000, 'o'));
        std::string text;
        // Adds whole characters, so the text may pass the length asked for: 200000 with a 3-byte
        // character gives 200001.
        while (text.size() < c.length) {
            text += c.unit;
        }
        text += "END";
        log.Append(text);
        const std::string& kept = log.Text();
        ASSERT_LT(kept.size(), CursesLogText::SIZE) << c.length;
        EXPECT_EQ(kept.substr(kept.size() - 3), "END");
        std::string tail = kept.substr(kept.find_first_not_of('o'));
        if (text.size() >= CursesLogText::HALF) {
            EXPECT_LT(tail.size(), CursesLogText::HALF) << c.length;
            // A cut inside a character would leave one of its later bytes in front, which differs
            // from the first.
            EXPECT_EQ(tail.front(), c.unit[0]) << "starts on a character";
        } else {
            EXPECT_EQ(tail, text);
        }
    }
}

}  // namespace
