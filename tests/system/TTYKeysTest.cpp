// The key handlers of both terminal consoles, fed byte sequences as the
// terminal would send them.

#include <curses.h>

#include <deque>

#include <gtest/gtest.h>

#include "core/core.h"
#include "system/terminal/CursesKeys.h"
#include "system/terminal/TTYKeys.h"

namespace {

// Each chunk stands for bytes that arrived together; discarding pending
// input drops the rest of the current chunk.
class ScriptedPlainIO : public Console::PlainConsoleIO {
public:
    int ReadByte() override {
        // Running out of bytes is what ends the loop in FeedPlain, and a handler that asks for
        // more input in the middle of an escape sequence sees the same -1.
        if (pending.empty()) {
            return -1;
        }
        // Where char is signed, 0xc3 would come out as -61 without the cast, and FeedPlain would
        // take it for the end of the chunk.
        int byte = static_cast<unsigned char>(pending.front());
        pending.erase(0, 1);
        return byte;
    }
    // Only the current chunk is lost, since FeedPlain loads the next one afterwards: "ab", 0x08,
    // "cd" in one chunk gives "a", the "cd" never being read.
    void DiscardPendingInput() override { pending.clear(); }
    void HideInput() override { hidden++; }
    void ShowInput(const Console::Field&) override { shown++; }
    // Clearing the field here is what lets the next typed line start empty; the text is recorded
    // first.
    void Execute(Console::Field& field) override {
        executed.push_back(Str::Utf32ToUtf8(field.GetText()));
        field.Clear();
    }
    void Complete(Console::Field&) override { completions++; }

    std::string pending;
    int hidden = 0;
    int shown = 0;
    int completions = 0;
    std::vector<std::string> executed;
};

struct PlainRun {
    std::u32string text;
    ScriptedPlainIO io;
};

// Plays the chunks one after the other into the same field. The handler shares `run.io` with the
// loop, so it can take the rest of an escape sequence itself, and the loop goes on with whatever
// byte is left.
void FeedPlain(PlainRun& run, Console::Field& field, const std::vector<std::string>& chunks, int erase) {
    for (const std::string& chunk : chunks) {
        run.io.pending = chunk;
        for (int byte; (byte = run.io.ReadByte()) >= 0;) {
            Console::HandlePlainKey(field, byte, erase, run.io);
        }
    }
    run.text = field.GetText();
}

class TTYKeys : public ::testing::Test {
protected:
    // Oldest entry first, so one step up from a fresh line gives "newer" and a second gives
    // "older".
    void SetUp() override { Console::ReplaceHistory({"older", "newer"}); }
    // The history is shared by the whole process, so it is emptied again to keep these entries out
    // of other tests.
    void TearDown() override { Console::ReplaceHistory({}); }
};

TEST_F(TTYKeys, PlainConsoleBytes) {
    // Literals are split after "\x08" and "\x15" because the following c and d are hex digits and
    // would be read as part of the escape. The case with a NUL passes its length of 3, as the
    // string would otherwise stop after the a.
    struct Case {
        std::vector<std::string> chunks;
        std::u32string text;
    } cases[] = {
        {{"abc", "\x7f"}, U"ab"},
        {{"ab\x08"
          "cd"},
         U"a"},                    // an erase drops what came with it
        {{"abc", "\x17"}, U"ab"},  // the terminal's own erase character
        {{"ab\x15"
          "cd"},
         U"cd"},
        {{"x", "\x1b[A"}, U"newer"},
        {{"\x1b[A", "\x1bOA", "\x1b[B"}, U"newer"},
        {{"ab", "\x1b[Dcd"}, U"abcd"},  // left and right do nothing
        {{"\x1bxyz"}, U""},
        {{"\xc3\xa9", "z"}, U"z"},  // bytes from 128 up start no character
        {{std::string("a\0b", 3)}, std::u32string(U"a\0b", 3)},
        {{"\x1b["}, U""},  // cut sequences
        {{"\x1b"}, U""},
        {{"\x01\x02\x7e"}, U""},  // an unknown byte drops what came with it
    };
    for (const Case& c : cases) {
        PlainRun run;
        Console::Field field;
        // The erase character is set to 0x17, which differs from 0x7f and 0x08, so the cases show
        // that all three erase.
        FeedPlain(run, field, c.chunks, 0x17);
        EXPECT_EQ(run.text, c.text) << c.chunks[0];
        // Each hiding of the input must be matched by a showing, also when a sequence is cut short
        // or bytes are dropped.
        EXPECT_EQ(run.io.hidden, run.io.shown) << c.chunks[0];
    }
}

TEST_F(TTYKeys, PlainEnterAndTab) {
    PlainRun run;
    Console::Field field;
    FeedPlain(run, field, {"/echo hi\t", "\n"}, 0x7f);
    EXPECT_EQ(run.io.completions, 1);
    EXPECT_EQ(run.io.executed, std::vector<std::string>{"/echo hi"});
    // Enter is not wrapped: the typed line stays on the screen.
    EXPECT_EQ(run.io.hidden, 9);
    // The eight characters of "/echo hi" and the Tab make nine.
    EXPECT_EQ(run.io.shown, 9);
}

// The window and log calls append one letter each to a single string, so one comparison checks
// both which calls came and in what order.
class ScriptedCursesIO : public Console::CursesConsoleIO {
public:
    int ReadSequenceByte() override {
        if (sequence.empty()) {
            return -1;
        }
        int byte = sequence.front();
        sequence.pop_front();
        return byte;
    }
    void Execute(Console::Field& field) override {
        executed.push_back(Str::Utf32ToUtf8(field.GetText()));
        field.Clear();
    }
    void Complete(Console::Field&) override { actions += "T"; }
    void ClearInputWindow() override { actions += "C"; }
    void ScrollLogUp() override { actions += "U"; }
    void ScrollLogDown() override { actions += "D"; }
    void RequestRelayout() override { actions += "L"; }

    // Holds ints rather than chars because a curses key code such as KEY_LEFT, which does not fit
    // in a byte, can turn up in the middle of a sequence.
    std::deque<int> sequence;
    std::string actions;
    std::vector<std::string> executed;
};

// Each step: a key from wgetch and the sequence bytes that follow it
// within the 2 ms wait.
struct Step {
    int key;
    std::vector<int> following;
};

struct CursesRun {
    Console::Field field;
    // Kept across steps and Feed calls, since how a byte is read depends on what came before it.
    Console::InputEncoding encoding = Console::InputEncoding::UNDECIDED;
    ScriptedCursesIO io;

    void Feed(const std::vector<Step>& steps) {
        for (const Step& step : steps) {
            // Replaces what the previous step left unread. In "latin1 non-start" the 0xA9 after
            // 0xC3 never reaches the text, because single-byte input does not look for following
            // bytes.
            io.sequence.assign(step.following.begin(), step.following.end());
            Console::HandleCursesKey(field, encoding, step.key, io);
        }
    }
};

// The first byte from 128 up settles the encoding: 0xC3 0xA9 makes it UTF-8, while 0xC3 with
// nothing after it makes it single-byte. Once UTF-8 is chosen, a lone 0xE9 or 0xA9 is dropped and
// the choice stands, but a sequence broken by a wrong byte, 0xE2 0x82 'y', turns it to single-byte
// and all three values enter the text.
TEST_F(TTYKeys, CursesInputEncodingIsDecidedOnce) {
    using Enc = Console::InputEncoding;
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::u32string text;
        Enc encoding;
    } cases[] = {
        {"utf8", {{0xC3, {0xA9}}}, U"é", Enc::UTF8},
        {"utf8 4 bytes", {{0xF4, {0x8F, 0xBF, 0xBF}}}, U"\U0010FFFF", Enc::UTF8},
        {"utf8 then cut", {{0xC3, {0xA9}}, {0xE9, {}}}, U"é", Enc::UTF8},
        {"utf8 then stray", {{0xC3, {0xA9}}, {0xA9, {}}, {'x', {}}}, U"éx", Enc::UTF8},
        {"latin1 start", {{0xE9, {'x'}}, {0xC3, {}}}, U"\u00E9x\u00C3", Enc::SINGLE_BYTE},
        {"latin1 timeout", {{0xC3, {}}}, U"\u00C3", Enc::SINGLE_BYTE},
        {"latin1 non-start", {{0xA9, {}}, {0xC3, {0xA9}}}, U"\u00A9\u00C3", Enc::SINGLE_BYTE},
        {"utf8 broken later", {{0xC3, {0xA9}}, {0xE2, {0x82, 'y'}}}, U"é\u00E2\u0082y", Enc::SINGLE_BYTE},
        {"key codes in a sequence", {{0xC3, {KEY_LEFT}}}, U"\u00C3", Enc::SINGLE_BYTE},
        {"overlong", {{0xE0, {0x80, 0x80}}}, std::u32string(1, U'\0'), Enc::UTF8},
    };
    for (const Case& c : cases) {
        CursesRun run;
        run.Feed(c.steps);
        EXPECT_EQ(run.field.GetText(), c.text) << c.name;
        EXPECT_EQ(run.encoding, c.encoding) << c.name;
    }
}

TEST_F(TTYKeys, CursesEditingKeys) {
    CursesRun run;
    auto typed = [](const char* text) {
        std::vector<Step> steps;
        for (const char* p = text; *p; p++) {
            steps.push_back({static_cast<unsigned char>(*p), {}});
        }
        return steps;
    };
    run.Feed(typed("abcd"));
    // The cursor goes from 4 to 2, and 11 (Ctrl-K) cuts from there to the end.
    run.Feed({{KEY_LEFT, {}}, {KEY_LEFT, {}}, {11, {}}});
    EXPECT_EQ(run.field.GetText(), U"ab");
    run.Feed({{20, {}}, {1, {}}, {KEY_DC, {}}, {5, {}}, {KEY_BACKSPACE, {}}});
    EXPECT_EQ(run.field.GetText(), U"");  // "ba", then the b and the a go
    run.Feed(typed("xyz"));
    // The cursor stands after the x when 4 (Ctrl-D) deletes the y; from the end of "xz", 127 and 8
    // then each delete one character backwards.
    run.Feed({{KEY_HOME, {}}, {KEY_RIGHT, {}}, {4, {}}, {KEY_END, {}}, {127, {}}, {8, {}}});
    EXPECT_EQ(run.field.GetText(), U"");
    // The third Up has no older entry to go to and stays on the oldest.
    run.Feed({{KEY_UP, {}}, {KEY_UP, {}}, {KEY_UP, {}}});
    EXPECT_EQ(run.field.GetText(), U"older");
    run.Feed({{KEY_DOWN, {}}});
    EXPECT_EQ(run.field.GetText(), U"newer");
    // Codes 13, KEY_ENTER and 10 all execute the line, an empty one included, which gives the
    // third, empty entry.
    run.Feed({{13, {}}, {'q', {}}, {KEY_ENTER, {}}, {10, {}}});
    EXPECT_EQ(run.io.executed, (std::vector<std::string>{"newer", "q", ""}));
    // Both 9 and KEY_STAB complete, hence the two T's.
    run.Feed({{9, {}}, {KEY_STAB, {}}, {21, {}}, {KEY_PPAGE, {}}, {KEY_NPAGE, {}}, {12, {}}});
    EXPECT_EQ(run.io.actions, "TTCUDL");
    // Control characters without a binding, other key codes and values
    // outside every range are ignored.
    run.Feed({{2, {}}, {31, {}}, {KEY_F(1), {}}, {KEY_RESIZE, {}}, {-1, {}}, {1 << 20, {}}, {256, {}}});
    EXPECT_EQ(run.field.GetText(), U"");
}

}  // namespace
