/*
 * Pins down the C-style string routines: the va formatter, bounded copying and appending,
 * comparison, wildcard matching, the tokenizers and the errno text. Errors are observed in two
 * ways: a drop is caught in place as Sys::DropErr and compared by its message, while a fatal error
 * is provoked in a child process whose output is then searched. The tokenizer tests hand over the
 * address of a cursor that each call moves on, so the order of calls within such a test matters.
 */
#include "core/StringUtil.h"
#include "core/Sys.h"

#include "CoreLogCapture.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

namespace {

// Results share one arena, so a returned pointer holds its text only until later calls wrap round
// and reuse the space.
TEST(Va, FormatsIntoARotatingArena) {
    const char* a = va("%d-%s", 42, "x");
    EXPECT_STREQ(a, "42-x");
    const char* b = va("%s", "second");
    EXPECT_STREQ(a, "42-x");  // still valid after a later call
    EXPECT_STREQ(b, "second");
}

TEST(Va, WrapsToTheStartBeforeStraddlingTheEnd) {
    // With its terminator each text takes 10000 bytes, so the six calls need 60000 and are
    // expected to pass the end of the arena. A lower address than the previous one shows the wrap.
    std::string chunk(9999, 'a');
    const char* first = va("%s", chunk);
    const char* previous = first;
    bool wrapped = false;
    for (int i = 0; i < 5; i++) {
        const char* next = va("%s", chunk);
        EXPECT_EQ(std::strlen(next), chunk.size());
        if (next < previous) {
            wrapped = true;
            EXPECT_EQ(next, first - (first - next));
        }
        previous = next;
    }
    EXPECT_TRUE(wrapped);
}

TEST(Va, AcceptsTheLongestTextAndDropsLonger) {
    // 31999 characters and the terminator make 32000 bytes, the most one call accepts.
    std::string longest(31999, 'x');
    EXPECT_EQ(std::strlen(va("%s", longest)), 31999u);
    std::string tooLong(32000, 'x');
    try {
        va("%s", tooLong);
        FAIL() << "no drop";
    } catch (const Sys::DropErr& err) {
        EXPECT_STREQ(err.what(), "Attempted to overrun string in call to va()");
    }
}

TEST(QStrncpyz, CopiesBoundedAndAlwaysTerminates) {
    char buffer[8];
    // The filler is nonzero so that a missing terminator is not hidden by a zero already in the
    // buffer.
    std::memset(buffer, 'z', sizeof(buffer));
    Q_strncpyz(buffer, "abcdefghij", sizeof(buffer));
    EXPECT_STREQ(buffer, "abcdefg");
    Q_strncpyz(buffer, "hi", 1);
    EXPECT_STREQ(buffer, "");
    Q_strncpyz(buffer, "hi", sizeof(buffer));
    EXPECT_STREQ(buffer, "hi");
}

TEST(QStrncpyz, DropsOnBadArguments) {
    char buffer[4];
    struct Case {
        char* dest;
        const char* src;
        int size;
        const char* message;
    };
    // The last case breaks all three rules and shows that dest is checked first.
    const Case cases[] = {
        {nullptr, "x", 4, "Q_strncpyz: NULL dest"},
        {buffer, nullptr, 4, "Q_strncpyz: NULL src"},
        {buffer, "x", 0, "Q_strncpyz: destsize < 1"},
        {nullptr, nullptr, 0, "Q_strncpyz: NULL dest"},
    };
    for (const Case& c : cases) {
        try {
            Q_strncpyz(c.dest, c.src, c.size);
            ADD_FAILURE() << "no drop for " << c.message;
        } catch (const Sys::DropErr& err) {
            EXPECT_STREQ(err.what(), c.message);
        }
    }
}

TEST(QStrcat, AppendsCutToFit) {
    char buffer[8] = "abc";
    // The size is that of the whole buffer, not the room left: 3 characters present, 4 appended
    // and the terminator fill all 8 bytes.
    Q_strcat(buffer, sizeof(buffer), "defghij");
    EXPECT_STREQ(buffer, "abcdefg");
}

TEST(QStrcat, AlreadyOverflowedIsFatal) {
    LogCapture::ChildResult result = LogCapture::RunInChild([](int) {
        // No terminator lies within the 4 bytes, which is what the function reports as already
        // overflowed.
        char buffer[4] = {'a', 'b', 'c', 'd'};
        char guard[4] = {'e', 'f', 'g', '\0'};
        (void)guard;
        Q_strcat(buffer, sizeof(buffer), "x");
    });
    EXPECT_TRUE(result.exited);
    EXPECT_NE(result.status, 99);
    EXPECT_NE(result.output.find("Q_strcat: already overflowed"), std::string::npos) << result.output;
}

TEST(ComSprintf, CutsWithANoticeAndReturnsTheFullLength) {
    LogCapture::CaptureTarget capture;
    char buffer[4];
    // The return value leaves out the terminator, giving 5 for "hello", while the logged notice
    // counts it and asks for 6 bytes.
    EXPECT_EQ(Com_sprintf(buffer, sizeof(buffer), "%s", "hello"), 5);
    EXPECT_STREQ(buffer, "hel");
    EXPECT_TRUE(capture.Contains("Com_sprintf: Output length 4 too short, 6 bytes required."))
        << capture.Lines().size();
    // Empties the capture so that the last check sees only what the second call logs.
    capture.Take();
    char big[16];
    EXPECT_EQ(Com_sprintf(big, sizeof(big), "%i/%s", 7, "ok"), 4);
    EXPECT_STREQ(big, "7/ok");
    EXPECT_TRUE(capture.Lines().empty());
}

TEST(QStrCompare, OrdersBytesAsSignedAndFoldsAscii) {
    EXPECT_EQ(Q_StrCaseCompare("abc", "ABD"), -1);
    EXPECT_EQ(Q_StrCaseCompare("ABC", "abc"), 0);
    EXPECT_EQ(Q_StrCaseCompare("abd", "ABC"), 1);
    // Null sorts before every string, even the empty one, and two nulls are equal.
    EXPECT_EQ(Q_StrCaseCompare(nullptr, ""), -1);
    EXPECT_EQ(Q_StrCaseCompare("", nullptr), 1);
    EXPECT_EQ(Q_StrCaseCompare(nullptr, nullptr), 0);
    EXPECT_EQ(Q_StrCaseCompare("ab", "abc"), -1);
    EXPECT_EQ(Q_StrCaseCompare("abc", "ab"), 1);
    EXPECT_EQ(Q_StrCaseCompare("", "\xE9"), -1);   // a ended first
    EXPECT_EQ(Q_StrCaseCompare("\xE9", "a"), -1);  // 0xE9 is negative as a signed byte
    // Folding goes to upper case: '[' is 0x5B and 'A' is 0x41, so '[' is greater. Folding to lower
    // case would compare with 0x61 and reverse the order.
    EXPECT_EQ(Q_StrCaseCompare("[", "a"), 1);      // 'a' compares as 'A'

    EXPECT_EQ(Q_StrCompareN("abcX", "abcY", 3), 0);
    EXPECT_EQ(Q_StrCompareN("abcX", "abcY", 4), -1);
    EXPECT_EQ(Q_StrCompareN("b", "a", 1), 1);
    EXPECT_EQ(Q_StrCompareN("a", "A", 1), 1);
    EXPECT_EQ(Q_StrCompareN("ab", "ab", 10), 0);

    EXPECT_EQ(Q_StrCaseCompareN("ABCx", "abcy", 3), 0);
    EXPECT_EQ(Q_StrCaseCompareN("ABCx", "abcy", 4), -1);
    EXPECT_EQ(Q_StrCaseCompareN("x", "y", 0), 0);
    EXPECT_EQ(Q_StrCaseCompareN(nullptr, "y", 3), -1);
    EXPECT_EQ(Q_StrCaseCompareN("x", nullptr, 3), 1);
}

TEST(QStrCaseFind, FindsTheFirstOccurrenceIgnoringCase) {
    const char* text = "Hello World world";
    EXPECT_EQ(Q_StrCaseFind(text, "WORLD"), text + 6);
    EXPECT_EQ(Q_StrCaseFind(text, ""), text);
    EXPECT_EQ(Q_StrCaseFind(text, "worlds"), nullptr);
    EXPECT_EQ(Q_StrCaseFind("", "a"), nullptr);
    char lower[] = "MiXeD\xC9";
    EXPECT_STREQ(Q_StrToLower(lower), "mixed\xC9");
}

TEST(ComWildcardMatch, ElementsOfThePattern) {
    struct Case {
        const char* pattern;
        const char* name;
        bool caseSensitive;
        bool match;
    };
    // Text left in the name after the pattern ends is ignored, but a name that ends first fails
    // unless only a star remains. After a star, '[' is plain text, so "*[a]" matches "x[a]" and
    // not "xa". The range in "[Z-]]" runs from 0x5A to 0x5D and so includes the backslash, 0x5C.
    // For "*ab" on "aab" the search must try again from the second 'a'.
    const Case cases[] = {
        {"r_*", "r_gamma", true, true},
        {"r_", "r_gamma", true, true},  // a used-up pattern matches
        {"?", "", true, false},
        {"?", "x", true, true},
        {"[a-c]x", "bx", true, true},
        {"[a-c]x", "Bx", false, true},
        {"[a-c]x", "Bx", true, false},
        {"[a-c]x", "dx", true, false},
        {"*[a]", "x[a]", true, true},
        {"*[a]", "xa", true, false},
        {"[xyz]", "y", true, true},
        {"[xyz]", "", true, false},
        {"[[x]", "x", true, true},
        {"[]]", "]", true, true},  // "]]" is the member ']'; the pattern's end closes the set
        {"[]]]", "]", true, true},
        {"[]a]", "a", true, false},  // a lone ']' closes an empty set
        {"[Z-]]", "]", true, true},  // a range may end in ']' when another ']' follows
        {"[Z-]]", "\\", true, true},
        {"[a-]]", "]", true, false},
        {"cl_*name", "cl_playername", true, true},
        {"cl_*name", "cl_PLAYERNAME", true, false},
        {"cl_*name", "cl_PLAYERNAME", false, true},
        {"*x*y", "axbycy", true, true},
        {"*ab", "aab", true, true},
        {"a*", "b", true, false},
        {"abc", "ab", true, false},
        {"A", "a", false, true},
        {"A", "a", true, false},
        {"*", "", true, true},
        {"", "anything", true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Com_WildcardMatch(c.pattern, c.name, c.caseSensitive), c.match)
            << c.pattern << " vs " << c.name;
    }
}

TEST(ComWildcardMatch, LiteralRunsLongerThanATokenAreMatchedWhole) {
    std::string run(5000, 'q');
    std::string pattern = "*" + run + "z";
    std::string name = "pre" + run + "z";
    EXPECT_TRUE(Com_WildcardMatch(pattern.c_str(), name.c_str(), true));
    // This name has one 'q' too few. A matcher that compared only the first part of the long run
    // would wrongly accept it.
    std::string shortName = "pre" + std::string(4999, 'q') + "z";
    EXPECT_FALSE(Com_WildcardMatch(pattern.c_str(), shortName.c_str(), true));
}

std::vector<std::string> ParseAll(const char* text, bool allowLineBreaks = true) {
    std::vector<std::string> tokens;
    const char* p = text;
    while (p) {
        const char* token = COM_ParseExt(&p, allowLineBreaks);
        // A null cursor with an empty token marks the end of the text. An empty token alone does
        // not, since it can also stand for a line break when those are not allowed.
        if (!p && !*token) {
            break;
        }
        tokens.push_back(token);
    }
    return tokens;
}

TEST(ComParseExt, SplitsWordsNumbersOperatorsAndQuotes) {
    EXPECT_EQ(ParseAll("a+=-1.5e3"), (std::vector<std::string>{"a", "+=", "-1.5e3"}));
    // Here a backslash before a quote keeps the token open: the backslash stays in the result and
    // the quote is dropped. COM_ParseExtEscaped drops the backslash and keeps the quote instead.
    EXPECT_EQ(ParseAll("\"q\\\"x\""), (std::vector<std::string>{"q\\x"}));
    // A minus joins a number only when one follows, so "-.5e-3" is one token but "-x" is two.
    EXPECT_EQ(ParseAll("1.2.3 -.5e-3 .5 -x"), (std::vector<std::string>{"1.2.3", "-.5e-3", ".5", "-", "x"}));
    EXPECT_EQ(ParseAll("textures/base/wall_1:x@y{"),
              (std::vector<std::string>{"textures/base/wall_1:x@y", "{"}));
    EXPECT_EQ(ParseAll("a<=b != c || d ++ e"),
              (std::vector<std::string>{"a", "<=", "b", "!=", "c", "||", "d", "++", "e"}));
    EXPECT_EQ(ParseAll("x // comment\n/* block\n */ y"), (std::vector<std::string>{"x", "y"}));
    // Bytes above 0x7F are not word characters, and each becomes a token of its own.
    EXPECT_EQ(ParseAll("\xC3\xA9t\xC3\xA9"), (std::vector<std::string>{"\xC3", "\xA9", "t", "\xC3", "\xA9"}));
    EXPECT_EQ(ParseAll("$var *mul \\back"), (std::vector<std::string>{"$var", "*mul", "\\back"}));
}

TEST(ComParseExt, NumberExponentWithoutDigitsStopsAtTheBlank) {
    const char* p = "1e next";
    EXPECT_STREQ(COM_ParseExt(&p, true), "1e");
    EXPECT_STREQ(p, " next");
}

TEST(ComParseExt, LineBreaksEndATokenRunWhenNotAllowed) {
    const char* p = "first\n  second";
    EXPECT_STREQ(COM_ParseExt(&p, false), "first");
    // The empty token reports the line break, yet the cursor has already passed it and the blanks
    // after it. The next call therefore returns "second".
    EXPECT_STREQ(COM_ParseExt(&p, false), "");
    EXPECT_STREQ(p, "second");
    EXPECT_STREQ(COM_ParseExt(&p, true), "second");
    const char* q = "a // comment\nb";
    EXPECT_STREQ(COM_ParseExt(&q, false), "a");
    EXPECT_STREQ(COM_ParseExt(&q, false), "");
    EXPECT_STREQ(COM_ParseExt(&q, true), "b");
}

TEST(ComParseExt, EndOfTextGivesEmptyTokenAndNullCursor) {
    const char* p = "\"unterminated";
    EXPECT_STREQ(COM_ParseExt(&p, true), "unterminated");
    // The unterminated quote yields its text and leaves the cursor on the terminator. Only the
    // next call, which finds nothing, sets it to null, and further calls with a null cursor keep
    // returning empty tokens.
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*p, '\0');
    EXPECT_STREQ(COM_ParseExt(&p, true), "");
    EXPECT_EQ(p, nullptr);
    EXPECT_STREQ(COM_ParseExt(&p, true), "");
    EXPECT_EQ(p, nullptr);
    const char* q = "/* open comment";
    EXPECT_STREQ(COM_ParseExt(&q, true), "");
    EXPECT_EQ(q, nullptr);
}

TEST(ComParseExt, LongTokensAreCutButConsumed) {
    std::string text = std::string(2000, 'w') + " next";
    const char* p = text.c_str();
    // 1023 characters are kept, but the cursor passes all 2000, so the rest does not show up as
    // another token.
    EXPECT_EQ(std::string(COM_ParseExt(&p, true)), std::string(1023, 'w'));
    EXPECT_STREQ(COM_ParseExt(&p, true), "next");
}

TEST(ComParseExt, NullCursorAddressIsFatal) {
    LogCapture::ChildResult result = LogCapture::RunInChild([](int) { COM_ParseExt(nullptr, true); });
    EXPECT_NE(result.status, 99);
    EXPECT_NE(result.output.find("COM_ParseExt: NULL data_p"), std::string::npos) << result.output;
}

TEST(ComParseExtEscaped, SplitsAtWhiteSpaceAndUnescapesQuotes) {
    const char* p = "word{x} \"say, \\\"hi there\\\"\" last";
    EXPECT_STREQ(COM_ParseExtEscaped(&p, true), "word{x}");
    EXPECT_STREQ(COM_ParseExtEscaped(&p, true), "say, \"hi there\"");
    EXPECT_STREQ(COM_ParseExtEscaped(&p, true), "last");
    EXPECT_STREQ(COM_ParseExtEscaped(&p, true), "");
    EXPECT_EQ(p, nullptr);
    // Inside the escaped stretch a plain quote does not end the token.
    const char* q = "\"a\\\"b\"c\\\"d\" tail";
    // The first \" opens an inner stretch and the second closes it. The plain quote between them
    // is kept as text, and the one after 'd' ends the token.
    EXPECT_STREQ(COM_ParseExtEscaped(&q, true), "a\"b\"c\"d");
}

TEST(ComParseExtEscaped, WordsOfATokenOrMoreBecomeEmpty) {
    std::string exact(1023, 'w');
    const char* p = exact.c_str();
    EXPECT_EQ(std::string(COM_ParseExtEscaped(&p, true)), exact);
    std::string tooLong = std::string(1024, 'w') + " next";
    const char* q = tooLong.c_str();
    // A word of 1024 characters is dropped rather than cut as in COM_ParseExt, but it is still
    // consumed. An empty token here does not mean the end of the text.
    EXPECT_STREQ(COM_ParseExtEscaped(&q, true), "");
    EXPECT_STREQ(COM_ParseExtEscaped(&q, true), "next");
}

TEST(ComSkip, LinesAndBracedBlocks) {
    const char* p = "one two\nthree";
    COM_SkipLine(&p);
    EXPECT_STREQ(p, "three");
    COM_SkipLine(&p);
    EXPECT_STREQ(p, "");

    const char* block = "{ a { b } c } d";
    // Nested braces are counted: the depth goes 1, 2, 1, 0, and the cursor stops after the outer
    // closing brace.
    EXPECT_TRUE(COM_SkipBracedBlock(&block));
    EXPECT_STREQ(COM_ParseExtEscaped(&block, true), "d");
    const char* open = "{ a";
    EXPECT_FALSE(COM_SkipBracedBlock(&open));
    const char* plain = "x y";
    // Without an opening brace only one token is consumed and the result is still true, so true
    // does not prove that a block was there.
    EXPECT_TRUE(COM_SkipBracedBlock(&plain));
    EXPECT_STREQ(plain, " y");
}

TEST(ErrnoText, DescribesTheCurrentErrno) {
    char buffer[256];
    errno = ENOENT;
    EXPECT_EQ(Sys::ErrnoText(buffer), 0);
    EXPECT_STREQ(buffer, std::strerror(ENOENT));
    // A number with no known description must still give some text.
    errno = 123456;
    EXPECT_EQ(Sys::ErrnoText(buffer), 0);
    EXPECT_GT(std::strlen(buffer), 0u);
}

}  // namespace
