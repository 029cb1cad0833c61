/*
 * Drives the console's line buffer, scrolling, commands and clipboard filter, and compares the
 * shared Con_Record() with the expected lines and indexes. Text enters through Con_AddLine, which
 * wraps it to the record's width, or through the log followed by Con_RunFrame; commands run by
 * name through Cmd::ExecuteCommand. Loops that start from a fresh record replace it first and call
 * Con_RewrapTo second, since the width is part of the record. Cvars outlive a test, so the scroll
 * lock, autoclear and noprint settings are put back after use.
 */
#include <filesystem>
#include <fstream>

#include "InputTestSupport.h"
#include "client/console/Screen.h"
#include "support/TempDir.h"

namespace {

using InputTest::InputFixture;
using Lines = std::vector<std::string>;

class ConsoleTest : public InputFixture {
protected:
    // Returns a copy, so a saved result stays valid while the record changes.
    static Lines Buffer() { return Lines(Con_Record().lines.begin(), Con_Record().lines.end()); }
    static int VisibleWidth(const std::string& line) { return Color::VisibleLength(line.c_str()); }
};

struct FeedCase {
    int width;
    const char* text;
    Lines lines;
};

TEST_F(ConsoleTest, LinesWrapAtWords) {
    // In the two-colour case "^1red " is followed by a line of nine bytes: the carried ^1, "word "
    // and the ^2 that came before the next word. The long word then opens a line with ^2 again,
    // where eight of its letters fill the ten bytes, and "^2d" takes the rest.
    const FeedCase cases[] = {
        {20, "short", {"short"}},
        {10, "aaaa bbbb cccc", {"aaaa bbbb ", "cccc"}},
        // A word that cannot fit starts a line even on an empty one; lengths
        // are bytes, colour codes included.
        {10, "abcdefghijklmnop", {"", "abcdefghij", "klmnop"}},
        {10, "^1red word ^2greenword", {"^1red ", "^1word ^2", "^2greenwor", "^2d"}},
        {10, "one\ntwo", {"one", "two"}},
        {10, "^1one\ntwo", {"^1one", "two"}},
        {8, "^^caret ^^", {"^^caret ", "^^"}},
        {6, "ab^", {"ab^"}},
    };
    for (const FeedCase& c : cases) {
        Con_Record() = ConsoleRecord();
        Con_RewrapTo(c.width);
        Con_AddLine(c.text);
        EXPECT_EQ(Buffer(), c.lines) << c.text;
    }
}

// A digest of every line and the scroll position after feeding generated
// texts of up to `maxPieces` pieces at each width.
uint64_t FeedDigest(const std::vector<const char*>& pieces, std::initializer_list<int> widths,
                    int maxPieces) {
    uint32_t seed = 12345;
    auto next = [&] {
        // Unsigned arithmetic wraps by definition, so the sequence repeats exactly. The seed is
        // set once: each width continues where the one before stopped.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7fff;
    };
    uint64_t digest = 1469598103934665603ull;
    auto mix = [&](const std::string& bytes) {
        for (unsigned char c : bytes) {
            digest = (digest ^ c) * 1099511628211ull;
        }
        // A byte that UTF-8 text never contains closes each line, so the lines "ab", "c" and "a",
        // "bc" feed different bytes into the digest.
        digest = (digest ^ 0xff) * 1099511628211ull;
    };
    for (int width : widths) {
        Con_Record() = ConsoleRecord();
        Con_RewrapTo(width);
        for (int t = 0; t < 60; t++) {
            std::string text;
            // The remainder gives 0 to maxPieces - 1 pieces: with 30, a text has at most 29 and
            // may be empty.
            int count = static_cast<int>(next() % maxPieces);
            for (int p = 0; p < count; p++) {
                text += pieces[next() % pieces.size()];
            }
            Con_AddLine(text);
        }
        for (const std::string& line : Con_Record().lines) {
            mix(line);
        }
        mix(std::to_string(Con_Record().scrollLine));
    }
    return digest;
}

// Feeding is a hot path that was rewritten for speed: this pins the exact
// lines (colour codes, multi-byte letters, tabs, line feeds, words longer
// than the width, scroll positions) of many generated texts, so a change in
// where a line breaks or which colour it carries over shows up. The second
// set is mostly plain ASCII with long runs between carets, so the lines are
// placed from runs of many words at once, up to a line feed, a caret or a
// multi-byte letter, or the room left on the line.
TEST_F(ConsoleTest, FeedingManyMixedTextsGivesTheSameLines) {
    // Pieces are picked by index and the generator runs on through the widths, so adding or
    // reordering a piece or a width changes the digest even when the wrapping has not changed.
    EXPECT_EQ(FeedDigest({"word ", "^1", "^^", "\xc3\xa9t\xc3\xa9 ", "\t", "\n", "longerthananywidthword ",
                          "^#ff8800", "a", " ", "^", "x^7y "},
                         {1, 3, 8, 17, 40, 100}, 30),
              9068324903041631833ull);
    EXPECT_EQ(FeedDigest({"word ", "several words of plain text ", "ab", "  ", "\t", "\r", "\n", "^3",
                          "x^7y ", "\xc3\xa9", "abcdefghijklmnopqrstuvwxyz0123456789", "-", ". "},
                         {1, 2, 15, 16, 17, 31, 33, 64, 100}, 40),
              17807600268014893482ull);
}

TEST_F(ConsoleTest, RewrapKeepsEveryLineWithinTheWidth) {
    Con_AddLine("^3the quick brown fox jumps over the lazy dog and keeps running far away");
    Con_AddLine("another line");
    for (int width : {30, 7, 1, 55}) {
        ASSERT_TRUE(Con_RewrapTo(width));
        for (const std::string& line : Buffer()) {
            EXPECT_LE(VisibleWidth(line), width) << line;
        }
        EXPECT_EQ(Con_Record().scrollLine, static_cast<int>(Con_Record().lines.size()) - 1);
    }
    // Taken at width 55, the last in the loop. The first text shows 70 characters, so it needs a
    // second line.
    Lines narrowed = Buffer();
    EXPECT_EQ(narrowed.front().rfind("^3", 0), 0u);
    EXPECT_EQ(narrowed[1].rfind("^3", 0), 0u);  // the colour carries over
    // A width of 0 returns false yet still changes the record: the lines go and the width becomes
    // 78.
    EXPECT_FALSE(Con_RewrapTo(0));
    EXPECT_TRUE(Con_Record().lines.empty());
    EXPECT_EQ(Con_Record().width, 78);
}

TEST_F(ConsoleTest, ScrollLockModes) {
    struct Case {
        const char* mode;
        int start;     // scroll line before new lines arrive
        int expected;  // after three more lines (ten lines before)
    };
    const Case cases[] = {{"0", 3, 12}, {"1", 9, 12}, {"2", 9, 12}, {"2", 3, 3}, {"3", 9, 9}};
    for (const Case& c : cases) {
        Cvar_Set("con_scrollLock", "0");
        Con_Record() = ConsoleRecord();
        Con_RewrapTo(40);
        for (int i = 0; i < 10; i++) {
            Con_AddLine("line");
        }
        Cvar_Set("con_scrollLock", c.mode);
        Con_Record().scrollLine = c.start;
        for (int i = 0; i < 3; i++) {
            Con_AddLine("new");
        }
        EXPECT_EQ(Con_Record().scrollLine, c.expected) << c.mode << " from " << c.start;
    }
    Cvar_Set("con_scrollLock", "2");
}

TEST_F(ConsoleTest, BufferIsCappedAndIndexesFollow) {
    // Mode 3 keeps new lines from moving the view, so the index changes below come only from
    // dropped lines.
    Cvar_Set("con_scrollLock", "3");
    // Lines too long for the string's own small buffer, so the new lines
    // reuse the storage of the dropped ones.
    const std::string tail(20, '.');
    for (size_t i = 0; i < CONSOLE_MAX_LINES; i++) {
        Con_AddLine(std::to_string(i) + tail);
    }
    // Set while the buffer is exactly full. Thirty more lines push out the thirty oldest, and each
    // index must fall by as many to stay on the same text: 100 becomes 70, 50 becomes 20.
    Con_Record().scrollLine = 100;
    Con_Record().displayScroll = 100.0f;
    Con_Record().closedMarker = 50;
    for (int i = 0; i < 30; i++) {
        Con_AddLine("more");
    }
    EXPECT_EQ(Con_Record().lines.size(), CONSOLE_MAX_LINES);
    EXPECT_EQ(Con_Record().lines.front(), "30" + tail);
    EXPECT_EQ(Con_Record().scrollLine, 70);
    EXPECT_FLOAT_EQ(Con_Record().displayScroll, 70.0f);
    EXPECT_EQ(Con_Record().closedMarker, 20);
    EXPECT_EQ(Con_Record().lines[Con_Record().scrollLine], "100" + tail);
    for (size_t i = CONSOLE_MAX_LINES - 30; i < CONSOLE_MAX_LINES; i++) {
        EXPECT_EQ(Con_Record().lines[i], "more") << i;
    }
    Cvar_Set("con_scrollLock", "2");
}

TEST_F(ConsoleTest, ClearThenTheNextLineIsLineZero) {
    Con_AddLine("old");
    Cmd::ExecuteCommand("clear");
    EXPECT_TRUE(Con_Record().lines.empty());
    // The last index of an empty buffer is its size minus one.
    EXPECT_EQ(Con_Record().scrollLine, -1);
    Con_AddLine("new");
    EXPECT_EQ(Buffer(), Lines{"new"});
    EXPECT_EQ(Con_Record().scrollLine, 0);
}

TEST_F(ConsoleTest, SearchMovesToMatchingLines) {
    for (const char* line : {"alpha", "^1Beta", "gamma", "delta", "BETA two", "epsilon"}) {
        Con_AddLine(line);
    }
    struct Case {
        const char* command;
        int from;
        int to;
    };
    // The lines have indexes 0 to 5, with "beta" in 1 and 4 whatever its case. The current line is
    // not a match for itself: from 4 the upward search goes on to 1. Several words match
    // separately, so "gamma alpha" stops at 2, the nearer of the two. Without a match or without a
    // word the view stays.
    const Case cases[] = {
        {"search beta", 5, 4},        {"search beta", 4, 1},     {"search beta", 1, 1},
        {"search gamma alpha", 5, 2}, {"searchDown beta", 0, 1}, {"searchDown beta", 1, 4},
        {"searchDown zeta", 0, 0},    {"search", 5, 5},
    };
    for (const Case& c : cases) {
        Con_Record().scrollLine = c.from;
        Cmd::ExecuteCommand(c.command);
        EXPECT_EQ(Con_Record().scrollLine, c.to) << c.command << " from " << c.from;
    }
}

TEST_F(ConsoleTest, GrepLogsMatchingLines) {
    TestSupport::LogCapture log(Log::TTY_CONSOLE);
    Con_AddLine("^2green apple");
    Con_AddLine("pear");
    Con_AddLine("APPLE pie");
    Cmd::ExecuteCommand("grep apple");
    EXPECT_TRUE(log.Contains("^2green apple"));
    EXPECT_TRUE(log.Contains("APPLE pie"));
    EXPECT_FALSE(log.Contains("pear"));
    log.Clear();
    Cmd::ExecuteCommand("grep apple pear");
    Lines usage = log.Take();
    ASSERT_EQ(usage.size(), 1u);
    EXPECT_NE(usage[0].find("<string>"), std::string::npos);
}

TEST_F(ConsoleTest, ToggleOpensClosesAndClearsTheLine) {
    Con_SetInputLine("typed");
    Con_Toggle();
    EXPECT_TRUE(CL_Static().keyCatchers & KEYCATCH_CONSOLE);
    EXPECT_TRUE(Con_Record().input.GetText().empty());
    // The toggle above emptied the line on opening; with the cvar at 0 the closing one must leave
    // the text alone.
    Cvar_Set("con_autoclear", "0");
    Con_SetInputLine("kept");
    Cmd::ExecuteCommand("toggleConsole");
    EXPECT_FALSE(CL_Static().keyCatchers & KEYCATCH_CONSOLE);
    EXPECT_EQ(Str::Utf32ToUtf8(Con_Record().input.GetText()), "kept");
    Cvar_Set("con_autoclear", "1");
}

TEST_F(ConsoleTest, ClosingSetsTheMarkerAndTheViewReturnsToTheEnd) {
    Cvar_GetOrCreate("con_animationType", "2", 0);
    Cvar_GetOrCreate("con_animationSpeed", "3", 0);
    for (int i = 0; i < 5; i++) {
        Con_AddLine("x");
    }
    CL_Static().keyCatchers = KEYCATCH_CONSOLE;
    Con_RunFrame(1000);
    EXPECT_FLOAT_EQ(Con_Record().openFraction, 1.0f);
    Con_Record().scrollLine = 1;
    CL_Static().keyCatchers = 0;
    // Too short a step to finish closing. The marker and the view are checked only after the next
    // step has brought the fraction to 0.
    Con_RunFrame(100);
    EXPECT_GT(Con_Record().openFraction, 0.0f);
    Con_RunFrame(1000);
    EXPECT_EQ(Con_Record().openFraction, 0.0f);
    EXPECT_EQ(Con_Record().closedMarker, 4);
    EXPECT_EQ(Con_Record().scrollLine, 4);
    EXPECT_FLOAT_EQ(Con_Record().displayScroll, 4.0f);
}

TEST_F(ConsoleTest, ClipboardFilter) {
    // Tab, line feed and DEL become spaces, while malformed bytes, surrogates, C1 controls,
    // U+FEFF, U+FFFE and values above U+10FFFF vanish without a gap. Some literals are split in
    // two because a following letter such as the b of "bom" is a hex digit and would be read as
    // part of the escape.
    const std::pair<std::string, std::string> cases[] = {
        {"plain", "plain"},
        {"tab\there\nline", "tab here line"},
        {"\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
        {"bad\xff\xfe bytes", "bad bytes"},
        {"over\xc0\xaflong", "overlong"},
        {"surrogate\xed\xa0\x80!", "surrogate!"},
        {"c1\xc2\x85x", "c1x"},
        {"\xef\xbb\xbf"
         "bom",
         "bom"},
        {"\xef\xbf\xbe"
         "fffe",
         "fffe"},
        {"cut\xe2\x82", "cut"},
        {"\xf4\x90\x80\x80"
         "big",
         "big"},
        {"del\x7f", "del "},
    };
    for (const auto& [input, output] : cases) {
        EXPECT_EQ(Console::FilterClipboard(input), output) << input;
    }
    std::string longText(2000, 'a');
    EXPECT_EQ(Console::FilterClipboard(longText).size(), 1023u);
    std::string wide;
    // 400 signs of three bytes make 1200 bytes. The limit of 1023 holds exactly 341 of them, so
    // the cut falls between two characters.
    for (int i = 0; i < 400; i++) {
        wide += "\xe2\x82\xac";
    }
    EXPECT_EQ(Console::FilterClipboard(wide).size(), 1023u);
}

TEST_F(ConsoleTest, CondumpWritesTheBufferWithoutColours) {
    TestSupport::TempDir home("condump");
    FS::Initialize(home.path(), home.path(), {});
    Con_AddLine("^1red ^7line");
    Con_AddLine("second");
    TestSupport::LogCapture log(Log::TTY_CONSOLE);
    Cmd::ExecuteCommand("condump out.txt");
    EXPECT_TRUE(log.Contains("Dumped console text to condump/out.txt."));
    std::ifstream in(home / "condump/out.txt");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "red line\nsecond\n");
    Cmd::ExecuteCommand("condump");
    size_t dumps = 0;
    for (const auto& entry : std::filesystem::directory_iterator(home / "condump")) {
        std::string name = entry.path().filename().string();
        if (name != "out.txt") {
            // The automatic name carries the time of the run, so only its length can be compared.
            EXPECT_EQ(name.size(), std::string("20261227-051200+0000.txt").size()) << name;
        }
        dumps++;
    }
    EXPECT_EQ(dumps, 2u);
}

TEST_F(ConsoleTest, CondumpThatCannotOpenItsFileSaysSo) {
    TestSupport::TempDir home("condumpfail");
    FS::Initialize(home.path(), home.path(), {});
    // A file where the folder should be: nothing can be created below it.
    std::ofstream(home / "condump") << "in the way";
    Con_AddLine("kept");
    TestSupport::LogCapture log(Log::TTY_CONSOLE);
    Cmd::ExecuteCommand("condump out.txt");
    EXPECT_EQ(log.Count("Warn: couldn't open."), 1);
    EXPECT_EQ(log.Count("Dumped console text"), 0);
    EXPECT_TRUE(std::filesystem::is_regular_file(home / "condump"));
}

// Lines logged before the window exists wait for it, in order; with
// `cl_noprint` set they never reach the buffer.
TEST_F(ConsoleTest, LogLinesWaitForTheWindowAndCanBeSilenced) {
    // Gives the first matching index, so that two results can be compared for order, or -1 when
    // the text is absent.
    auto position = [](const std::string& text) {
        const auto& lines = Con_Record().lines;
        for (size_t i = 0; i < lines.size(); i++) {
            if (lines[i].find(text) != std::string::npos) {
                return static_cast<int>(i);
            }
        }
        return -1;
    };
    int width = CL_Static().glconfig.vidWidth;
    // A width of 0 stands for the missing window. The former value is put back at the end because
    // CL_Static() is shared.
    CL_Static().glconfig.vidWidth = 0;
    Log::Notice("logged before the window");
    Con_RunFrame(16);
    EXPECT_EQ(position("logged before the window"), -1);
    CL_Static().glconfig.vidWidth = 640;
    Log::Notice("logged with the window");
    Con_RunFrame(16);
    int before = position("logged before the window");
    EXPECT_GE(before, 0);
    EXPECT_GT(position("logged with the window"), before);
    Cvar_GetOrCreate("cl_noprint", "0", 0);
    Cvar_Set("cl_noprint", "1");
    Log::Notice("logged while silenced");
    // Runs while cl_noprint is still 1, so the line meets the setting whether that is read at
    // logging time or here. The later frame then shows that the line was discarded, not held back.
    Con_RunFrame(16);
    Cvar_Set("cl_noprint", "0");
    Log::Notice("logged after silence");
    Con_RunFrame(16);
    EXPECT_EQ(position("logged while silenced"), -1);
    EXPECT_GE(position("logged after silence"), 0);
    CL_Static().glconfig.vidWidth = width;
}

}  // namespace
