/*
 * Checks the step from command text to words and the ways back from words to text. Cmd::Args cuts
 * a text at blanks and comments, honouring quotes and backslashes; EscapeArgument and
 * JoinEscapedArgs write words so that this cutting gives them back, while JoinArgs joins them
 * bare. Cmd_QuoteToRotatingBuffer quotes into buffers that later calls reuse, and its output has
 * to pass through the command buffer as one word of one command.
 */
#include "core/CommandArgs.h"

#include "CommandTestSupport.h"
#include "CoreLogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

using Words = std::vector<std::string>;

Words Tokenise(const std::string& text) {
    return Cmd::Args(text).ArgVector();
}

TEST(CmdArgs, TokenisesSeparatorsQuotesEscapesAndComments) {
    struct Case {
        std::string text;
        Words words;
    };
    const Case cases[] = {
        {"", {}},
        {" \t\r\n // comment only", {}},
        {"/* block */ \n\t", {}},
        {"a b  c", {"a", "b", "c"}},
        {"a \"\" b", {"a", "", "b"}},
        {"\"\"", {""}},
        {"say \"", {"say", ""}},
        {"x\"a b\"y", {"xa by"}},
        {"a\\ b", {"a b"}},
        {"a\\\"b", {"a\"b"}},
        {"end\\", {"end\\"}},
        {"\"q\\\\w\\\"e\"", {"q\\w\"e"}},
        {"ab//comment", {"ab"}},
        {"ab/*c*/de", {"ab", "de"}},
        {"ab /* unterminated x y", {"ab"}},
        {"say \"unterminated a b", {"say", "unterminated a b"}},
        {"a/b /", {"a/b", "/"}},
        {"\"a;b//c\"", {"a;b//c"}},
        {"a\x01"
         "b",
         {"a\x01"
          "b"}},  // other control characters do not separate
        {"a\\\nb", {"a\nb"}},
        {"\\$x", {"$x"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Tokenise(c.text), c.words) << c.text;
    }
}

TEST(CmdArgs, IsACopyableAndMovableValue) {
    Cmd::Args args("one two");
    Cmd::Args copy = args;
    EXPECT_EQ(copy.ArgVector(), args.ArgVector());
    Cmd::Args moved = std::move(args);
    EXPECT_EQ(moved.Argc(), 2);
    EXPECT_TRUE(args.empty());  // NOLINT(bugprone-use-after-move): the moved-from state is specified
    EXPECT_EQ(moved.Argv(1), "two");
    std::vector<std::string> seen(moved.begin(), moved.end());
    EXPECT_EQ(seen, (Words{"one", "two"}));
}

TEST(CmdSkipSeparators, ReportsWhetherAWordStartsHere) {
    struct Case {
        std::string text;
        bool result;
        size_t stop;
    };
    const Case cases[] = {
        {"word", false, 0},    {"  word", true, 2}, {"", true, 0},    {"// x", true, 4},
        {"/* x */w", true, 7}, {"/* x", true, 4},   {"/w", false, 0}, {"/", false, 0},
    };
    for (const Case& c : cases) {
        const char* cursor = c.text.data();
        EXPECT_EQ(Cmd::SkipSeparators(cursor, c.text.data() + c.text.size()), c.result) << c.text;
        EXPECT_EQ(static_cast<size_t>(cursor - c.text.data()), c.stop) << c.text;
    }
}

// Blanks, semicolons, comment openers and the empty word call for quotes; a dollar sign, backslash
// or quote gets a backslash. The two are decided apart, so $var is escaped without being quoted.
TEST(CmdEscapeArgument, QuotesOnlyWhatNeedsIt) {
    struct Case {
        std::string word;
        std::string escaped;
    };
    const Case cases[] = {
        {"", "\"\""},
        {"plain", "plain"},
        {"two words", "\"two words\""},
        {"a;b", "\"a;b\""},
        {"a//b", "\"a//b\""},
        {"a/*b", "\"a/*b\""},
        {"a/b", "a/b"},
        {"tab\there", "\"tab\there\""},
        {"cr\rhere", "\"cr\rhere\""},
        {"$var", "\\$var"},
        {"back\\slash", "back\\\\slash"},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"ctl\x01", "ctl\x01"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Cmd::EscapeArgument(c.word), c.escaped) << c.word;
    }
}

TEST(CmdEscapeArgument, CutsAtALineFeedWithAWarning) {
    LogCapture::CaptureTarget capture;
    EXPECT_EQ(Cmd::EscapeArgument("first line\nsecond"), "\"first line\"");
    EXPECT_TRUE(capture.Contains("^3Warn: Truncating command with newline"));
    // With nothing before the line feed the result is empty text, not the quoted pair that an
    // empty argument gets.
    EXPECT_EQ(Cmd::EscapeArgument("\nrest"), "");
}

TEST(CmdJoinArgs, JoinsPlainOrEscaped) {
    Cmd::Args args(std::vector<std::string>{"cmd", "a b", "$x", ""});
    // The last word is empty, so the plain join ends in a blank; the escaped join keeps that word
    // as a quoted pair.
    EXPECT_EQ(Cmd::JoinArgs(args, 1), "a b $x ");
    EXPECT_EQ(Cmd::JoinEscapedArgs(args, 1), "\"a b\" \\$x \"\"");
    EXPECT_EQ(Cmd::JoinArgs(args, 0), "cmd a b $x ");
    EXPECT_EQ(Cmd::JoinArgs(args, 4), "");
    EXPECT_EQ(Cmd::JoinEscapedArgs(args, 9), "");
}

TEST(CmdJoinArgs, EscapedJoinTokenisesBackToTheSameWords) {
    // No sample holds a line feed, since EscapeArgument cuts there and the word could not come
    // back whole.
    const Words samples[] = {
        {"x", "", "a b", "a;b", "//", "/*", "*/", "\"", "\\", "$a$", "tab\t", "end\\"},
        {"\x01\x02", "a\"b c\"d", "ü ß", "/", "//x", "\r"},
    };
    for (const Words& words : samples) {
        Cmd::Args args(words);
        EXPECT_EQ(Tokenise(Cmd::JoinEscapedArgs(args, 0)), words);
    }
}

// Unlike EscapeArgument, this puts quotes round a word for a dollar sign or a control character
// too, and keeps a line feed behind a backslash instead of cutting there.
TEST(CmdQuoteToRotatingBuffer, QuotesEscapesAndRotates) {
    EXPECT_STREQ(Cmd_QuoteToRotatingBuffer("plain"), "plain");
    EXPECT_STREQ(Cmd_QuoteToRotatingBuffer(""), "\"\"");
    EXPECT_STREQ(Cmd_QuoteToRotatingBuffer("two words"), "\"two words\"");
    EXPECT_STREQ(Cmd_QuoteToRotatingBuffer("a;b"), "\"a;b\"");
    EXPECT_STREQ(Cmd_QuoteToRotatingBuffer("$x"), "\"\\$x\"");
    EXPECT_STREQ(Cmd_QuoteToRotatingBuffer("a//b"), "\"a\\/\\/b\"");
    EXPECT_STREQ(Cmd_QuoteToRotatingBuffer("a/*b"), "\"a\\/\\*b\"");
    EXPECT_STREQ(Cmd_QuoteToRotatingBuffer("q\"\\"), "\"q\\\"\\\\\"");
    EXPECT_STREQ(Cmd_QuoteToRotatingBuffer("ctl\x01"), "\"ctl\x01\"");
    EXPECT_STREQ(Cmd_QuoteToRotatingBuffer("a\nquit"), "\"a\\\nquit\"");

    const char* results[4];
    std::set<const char*> distinct;
    for (int i = 0; i < 4; i++) {
        results[i] = Cmd_QuoteToRotatingBuffer(i % 2 ? "odd one" : "even");
        distinct.insert(results[i]);
    }
    EXPECT_EQ(distinct.size(), 4u);
    EXPECT_STREQ(results[0], "even");
    EXPECT_STREQ(results[1], "\"odd one\"");
    EXPECT_STREQ(results[3], "\"odd one\"");
    Cmd_QuoteToRotatingBuffer("fifth");
    EXPECT_STREQ(results[1], "\"odd one\"");  // four calls later it is reused, not before
}

TEST(CmdQuoteToRotatingBuffer, QuotedTextStaysOneWordOfOneCommand) {
    CommandTest::RecordingCmd cmd("quoteProbe");
    for (const char* text : {"a\nquoteProbe injected", "x\\\ny", "\n", "say \"hi\n\"; quoteProbe again"}) {
        cmd.calls.clear();
        Cmd::BufferCommandText(std::string("quoteProbe ") + Cmd_QuoteToRotatingBuffer(text));
        Cmd::ExecuteCommandBuffer();
        // A single call shows that neither the line feeds nor the semicolons in the text ended the
        // command.
        ASSERT_EQ(cmd.calls.size(), 1u) << text;
        EXPECT_EQ(cmd.calls[0], (std::vector<std::string>{"quoteProbe", text}));
    }
}

TEST(CmdQuoteToRotatingBuffer, CutsLongTextWithinTheBuffer) {
    std::string text(20000, 'a');
    // The blank forces the quotes, so the cut has to leave room for the closing one.
    text[5] = ' ';
    const char* quoted = Cmd_QuoteToRotatingBuffer(text.c_str());
    size_t length = std::strlen(quoted);
    EXPECT_LE(length, 8191u);
    EXPECT_EQ(quoted[0], '"');
    EXPECT_EQ(quoted[length - 1], '"');

    std::string escapes(10000, '$');
    const char* cut = Cmd_QuoteToRotatingBuffer(escapes.c_str());
    length = std::strlen(cut);
    EXPECT_LE(length, 8191u);
    // Escape pairs are dropped whole: an even number of characters between the quotes.
    EXPECT_EQ((length - 2) % 2, 0u);
    // A pair cut in half would leave a backslash before the closing quote and so escape it.
    EXPECT_EQ(cut[length - 2], '$');
}

}  // namespace
