// Enter and Tab on a console's edit line: what a typed line runs, and tab
// completion against commands and their arguments.

#include <gtest/gtest.h>

#include "ConsoleTestSupport.h"
#include "core/core.h"

namespace {

using ConsoleTest::RecordingCmd;
using ConsoleTest::TempHome;

// Builds a field with the cursor cursorLefts characters before the end of the text, for completing
// in the middle of a line.
Console::Field FieldWith(const std::string& text, unsigned cursorLefts = 0) {
    Console::Field field;
    field.SetText(Str::Utf8ToUtf32(text));
    for (unsigned i = 0; i < cursorLefts; i++) {
        field.CursorLeft();
    }
    return field;
}

std::string Utf8(const Console::Field& field) {
    return Str::Utf32ToUtf8(field.GetText());
}

// A leading "/" or "\" is removed and the rest runs as a command. Any other line becomes one
// quoted argument of the default command, or runs unchanged if there is none.
TEST(ConsoleLine, CommandTextForLine) {
    struct Case {
        const char* line;
        const char* defaultCommand;
        const char* text;
    } cases[] = {
        {"/quit", "", "quit"},
        {"\\map x", "say", "map x"},
        {"two words", "say", "say \"two words\""},
        {"two words", "", "two words"},
        {"/", "say", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Console::CommandTextForLine(c.line, c.defaultCommand), c.text) << c.line;
    }
}

class ConsoleExecute : public ::testing::Test {
protected:
    void SetUp() override {
        Console::ReplaceHistory({});
        // Runs whatever earlier tests left in the command buffer, so it cannot run in the middle
        // of this one.
        Cmd::ExecuteCommandBuffer();
    }
    void TearDown() override { Console::ReplaceHistory({}); }

    TempHome home;
    // Registered for the life of the fixture; its runs are what the tests inspect.
    RecordingCmd record{"ttyExecRecord"};
    Cvar::Cvar<std::string> var{"ttyExecVar", "", 0, "expanded"};
};

TEST_F(ConsoleExecute, SlashLinesRunWithExpansionAndAreRecordedAsTyped) {
    Console::Field field = FieldWith("/ttyExecRecord $ttyExecVar$ b");
    Console::ExecuteLine(field, "");
    // Runs what ExecuteLine put into the command buffer; the checks on record.runs come after it.
    Cmd::ExecuteCommandBuffer();
    ASSERT_EQ(record.runs.size(), 1u);
    EXPECT_EQ(record.runs[0], (std::vector<std::string>{"ttyExecRecord", "expanded", "b"}));
    EXPECT_EQ(Console::HistoryLines(), std::vector<std::string>{"/ttyExecRecord $ttyExecVar$ b"});
    // Running a line also resets the field, including the cursor and the scroll position.
    EXPECT_TRUE(field.GetText().empty());
    EXPECT_EQ(field.GetCursorPos(), 0u);
    EXPECT_EQ(field.GetViewStartPos(), 0u);
}

TEST_F(ConsoleExecute, OtherLinesGoToTheDefaultCommandAsOneWord) {
    Console::Field field = FieldWith("two words");
    Console::ExecuteLine(field, "ttyExecRecord");
    Cmd::ExecuteCommandBuffer();
    ASSERT_EQ(record.runs.size(), 1u);
    // The blank did not split the line: the default command sees one argument, "two words".
    EXPECT_EQ(record.runs[0], (std::vector<std::string>{"ttyExecRecord", "two words"}));
}

TEST_F(ConsoleExecute, EmptyLineDoesNothing) {
    Console::Field field;
    Console::ExecuteLine(field, "ttyExecRecord");
    Cmd::ExecuteCommandBuffer();
    EXPECT_TRUE(record.runs.empty());
    EXPECT_TRUE(Console::HistoryLines().empty());
    // An empty line must not even cause the history file to be written.
    EXPECT_FALSE(std::filesystem::exists(home / "conhistory"));
}

// Records its runs like its base and also offers completions, for the first argument only. The
// candidates mix case, a directory-like name and non-ASCII letters to cover the edge cases of the
// common part.
class ArgumentCmd : public RecordingCmd {
public:
    using RecordingCmd::RecordingCmd;
    Cmd::CompletionResult Complete(int argNum, const Cmd::Args&, Str::StringRef prefix) const override {
        Cmd::CompletionResult result;
        if (argNum != 1) {
            return result;
        }
        // An empty prefix matches all five candidates.
        for (const char* candidate : {"maps/", "MAPS2", "ünïcode", "çà", "çè"}) {
            if (Str::StartsWithIgnoreCase(prefix, candidate)) {
                result.emplace_back(candidate, "");
            }
        }
        return result;
    }
};

// One command name is the start of another, so "ttyCompAl" can only be completed as far as
// "ttyCompAlpha", while "ttyCompB" has a single match.
class ConsoleComplete : public ::testing::Test {
protected:
    RecordingCmd alpha{"ttyCompAlpha"};
    RecordingCmd alphabet{"ttyCompAlphabet"};
    RecordingCmd beta{"ttyCompBeta"};
    ArgumentCmd args{"ttyCompArgs"};
};

TEST_F(ConsoleComplete, CompletesTheWordBeforeTheCursor) {
    // Cursor positions count characters, not bytes: "/ttyCompArgs ünïcode " puts the cursor at 21,
    // although the text takes 23 bytes in UTF-8. "à" and "è" share their first byte, 0xC3, so a
    // common part taken byte by byte would end in half a character; the expected result stops
    // after the whole "ç".
    struct Case {
        const char* line;
        unsigned lefts;
        const char* expected;
        unsigned cursor;
    } cases[] = {
        {"/ttyCompB", 0, "/ttyCompBeta ", 13},
        {"ttyCompB", 0, "/ttyCompBeta ", 13},      // a leading "/" is added
        {"/TTYCOMPB", 0, "/ttyCompBeta ", 13},     // the typed prefix is replaced
        {"/ttyCompB x", 2, "/ttyCompBeta x", 12},  // a blank follows already
        {"/echo x; ttyCompB", 0, "/echo x; ttyCompBeta ", 21},
        {"/echo x;ttyCompB", 0, "/echo x;ttyCompBeta ", 20},
        {"/ttyCompArgs mAps/", 0, "/ttyCompArgs maps/", 18},  // no blank after a directory
        {"/ttyCompArgs ün", 0, "/ttyCompArgs ünïcode ", 21},
        {"/ttyCompArgs ç", 0, "/ttyCompArgs ç", 14},  // "çà" and "çè" share only the "ç"
        {"/ttyCompAl", 0, "/ttyCompAlpha", 13},       // two candidates: common part only
        {"/zzzTtyNothing", 0, "/zzzTtyNothing", 14},
        {"zzzTtyNothing", 0, "/zzzTtyNothing", 14},
        {"", 0, "/", 1},
    };
    for (const Case& c : cases) {
        Console::Field field = FieldWith(c.line, c.lefts);
        Console::CompleteLine(field);
        EXPECT_EQ(Utf8(field), c.expected) << c.line;
        EXPECT_EQ(field.GetCursorPos(), c.cursor) << c.line;
    }
}

TEST_F(ConsoleComplete, SeveralCandidatesAreListedAligned) {
    ConsoleTest::LogLines log;
    Console::Field field = FieldWith("/ttyCompAl");
    Console::CompleteLine(field);
    // The line is logged as it stands after completion, then one row for each candidate. Names are
    // padded to the longest, so "ttyCompAlpha" gets four blanks and "ttyCompAlphabet" one.
    EXPECT_EQ(log.Take(), (std::vector<std::string>{
                              "^3-> ^*/ttyCompAlpha",
                              "   ttyCompAlpha    records its runs",
                              "   ttyCompAlphabet records its runs",
                          }));

    // The common part ignores ASCII case and takes the first candidate's
    // spelling.
    field = FieldWith("/ttyCompArgs ma");
    Console::CompleteLine(field);
    // The result is spelled "MAPS", so MAPS2 counts as the first candidate although Complete
    // returns "maps/" before it.
    EXPECT_EQ(Utf8(field), "/ttyCompArgs MAPS");
    // The echoed line and two candidates make three.
    EXPECT_EQ(log.Take().size(), 3u);
    field = FieldWith("/ttyCompArgs ");
    Console::CompleteLine(field);
    EXPECT_EQ(Utf8(field), "/ttyCompArgs ");
    // The five candidates have no common start, so the text stays as it was, but they are still
    // listed: one echoed line and five rows.
    EXPECT_EQ(log.Take().size(), 6u);
}

}  // namespace
