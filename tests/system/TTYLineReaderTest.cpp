// The line reader's accumulation: lines are handed out whole, however the
// bytes arrive.

#include <gtest/gtest.h>

#include "ConsoleTestSupport.h"
#include "system/terminal/TTYLineReader.h"

namespace {

using Console::LineAccumulator;

// An empty optional means there is nothing to hand out yet, which is different from an empty line.
std::optional<std::string> Take(LineAccumulator& lines, bool atEnd) {
    return atEnd ? lines.TakeRest() : lines.TakeLines();
}

TEST(TTYLineReader, PiecesBecomeWholeLines) {
    LineAccumulator lines;
    lines.Append("ec", 2);
    // Without a line feed the "ec" is held back and later joined with "ho hi".
    EXPECT_FALSE(lines.TakeLines());
    std::string more = "ho hi\n\nsecond\nthi";
    lines.Append(more.data(), more.size());
    // Lines that are there together stay together, in order.
    EXPECT_EQ(lines.TakeLines(), "echo hi\n\nsecond");
    // The "thi" after the last line feed stays behind.
    EXPECT_FALSE(lines.TakeLines());
    lines.Append("rd", 2);
    EXPECT_FALSE(lines.TakeLines());
    lines.Append("\nfour", 5);
    // At the end of the input the finished line and the unterminated one come out together.
    EXPECT_EQ(lines.TakeRest(), "third\nfour");
    EXPECT_FALSE(lines.TakeRest());
    lines.Append("\n", 1);
    // A lone line feed is an empty line, so the result holds a value, unlike the one before.
    EXPECT_EQ(lines.TakeLines(), "");
}

TEST(TTYLineReader, LongLinesStayWhole) {
    LineAccumulator lines;
    std::string line = "echo " + std::string(10000, 'y');
    std::string input = line + "\nnext\n";
    for (size_t i = 0; i < input.size(); i += 256) {
        // The input is 10011 bytes, so the last of the 40 pieces has only 27.
        lines.Append(input.data() + i, std::min<size_t>(256, input.size() - i));
    }
    EXPECT_EQ(Take(lines, true), line + "\nnext");
}

TEST(TTYLineReader, OverlongLineIsDroppedWhole) {
    ConsoleTest::LogLines log;
    LineAccumulator lines;
    std::string chunk(65536, 'z');
    // Runs until more than MAX_LINE plus one chunk has been appended, so at least one whole chunk
    // arrives when the line is already too long.
    for (size_t total = 0; total <= LineAccumulator::MAX_LINE + chunk.size(); total += chunk.size()) {
        lines.Append(chunk.data(), chunk.size());
        EXPECT_FALSE(lines.TakeLines());
    }
    // The "zzz" still belongs to the overlong line and goes with it; reading resumes after its
    // line feed.
    std::string tail = "zzz\nafter\nunfinished";
    lines.Append(tail.data(), tail.size());
    EXPECT_EQ(Take(lines, true), "after\nunfinished");
    std::vector<std::string> warnings = log.Take();
    // One warning for the line, however many chunks it came in.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("Console input line longer than"), std::string::npos);
}

}  // namespace
