// The line reader's accumulation: lines are handed out whole, however the
// bytes arrive.

#include <gtest/gtest.h>

#include "ConsoleTestSupport.h"
#include "system/TTYLineReader.h"

namespace {

using Console::LineAccumulator;

std::vector<std::string> Lines(LineAccumulator& lines, bool atEnd) {
    std::vector<std::string> out;
    while (std::optional<std::string> line = lines.TakeLine()) {
        out.push_back(*line);
    }
    if (atEnd) {
        if (std::optional<std::string> rest = lines.TakeRest()) {
            out.push_back(*rest);
        }
    }
    return out;
}

TEST(TTYLineReader, PiecesBecomeWholeLines) {
    LineAccumulator lines;
    lines.Append("ec", 2);
    EXPECT_TRUE(Lines(lines, false).empty());
    std::string more = "ho hi\n\nsecond\nthi";
    lines.Append(more.data(), more.size());
    EXPECT_EQ(Lines(lines, false), (std::vector<std::string>{"echo hi", "", "second"}));
    lines.Append("rd", 2);
    EXPECT_EQ(Lines(lines, true), std::vector<std::string>{"third"});
    EXPECT_FALSE(lines.TakeRest());
}

TEST(TTYLineReader, LongLinesStayWhole) {
    LineAccumulator lines;
    std::string line = "echo " + std::string(10000, 'y');
    std::string input = line + "\nnext\n";
    for (size_t i = 0; i < input.size(); i += 256) {
        lines.Append(input.data() + i, std::min<size_t>(256, input.size() - i));
    }
    EXPECT_EQ(Lines(lines, true), (std::vector<std::string>{line, "next"}));
}

TEST(TTYLineReader, OverlongLineIsDroppedWhole) {
    ConsoleTest::LogLines log;
    LineAccumulator lines;
    std::string chunk(65536, 'z');
    for (size_t total = 0; total <= LineAccumulator::MAX_LINE + chunk.size(); total += chunk.size()) {
        lines.Append(chunk.data(), chunk.size());
        EXPECT_FALSE(lines.TakeLine());
    }
    std::string tail = "zzz\nafter\nunfinished";
    lines.Append(tail.data(), tail.size());
    EXPECT_EQ(Lines(lines, true), (std::vector<std::string>{"after", "unfinished"}));
    std::vector<std::string> warnings = log.Take();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("Console input line longer than"), std::string::npos);
}

}  // namespace
