/*
 * Checks the conversions between a key and its text, its character, its scancode and SDL's key
 * codes. A key is compared as a kind plus an id, and NO_KEY stands for anything that does not
 * convert. Most tests walk a table of inputs and expected results, while the round-trip and
 * escaping tests sweep whole ranges and compare one conversion with another. The console key test
 * also changes a console variable, so its first check needs that variable still at its default.
 */
#include <SDL.h>
#include <gtest/gtest.h>

#include <utility>

#include "sys/sys.h"

namespace {

using Keyboard::Key;

// SDL's own keyboard tables: the dummy video driver gives the US layout
// without a display.
class KeysTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // SDL picks its video driver during initialisation, so the variable must be set first. The
        // last argument makes it override a value from the environment.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    }
    static void TearDownTestSuite() { SDL_QuitSubSystem(SDL_INIT_VIDEO); }
};

struct ParseCase {
    const char* text;
    Key expected;
};

TEST_F(KeysTest, TextFormsParseToKeys) {
    // Key number names win, in any case; other characters and character names become scancodes, so
    // "1" is scancode 30. The prefixes ignore case too, but the hexadecimal form takes only a
    // lower-case 0x and values from 1 to 0x1ff: 0x200 is one too many, and a number too long for
    // an integer must fail rather than wrap round to a valid one. Letters after "char:" fold to
    // lower case.
    const ParseCase cases[] = {
        {"tab", Key::FromKeynum(9)},
        {"Tab", Key::FromKeynum(9)},
        {"TAB", Key::FromKeynum(9)},
        {"F1", Key::FromKeynum(145)},
        {"KP_HOME", Key::FromKeynum(160)},
        {"KP_7", Key::FromKeynum(160)},
        {"mouse5", Key::FromKeynum(182)},
        {"JOY32", Key::FromKeynum(216)},
        {"AUX16", Key::FromKeynum(232)},
        {"CONTROLLER_RT", Key::FromKeynum(356)},
        {"a", Key::FromScancode(4)},
        {"A", Key::FromScancode(4)},
        {"SEMICOLON", Key::FromScancode(51)},
        {"semicolon", Key::FromScancode(51)},
        {"SPACE", Key::FromScancode(44)},
        {"1", Key::FromScancode(30)},
        {"hw:a", Key::FromScancode(4)},
        {"hw:A", Key::FromScancode(4)},
        {"HW:a", Key::FromScancode(4)},
        {"hw:SPACE", Key::FromScancode(44)},
        {"hw:`", Key::FromScancode(53)},
        {"hw:altgr", Key::FromScancode(230)},
        {"hw:LCTRL", Key::FromScancode(224)},
        {"hw:zz", Keyboard::NO_KEY},
        {"hw:", Keyboard::NO_KEY},
        {"0x28", Key::FromScancode(40)},
        {"0x1ff", Key::FromScancode(511)},
        {"0xE3", Key::FromScancode(227)},
        {"0X28", Keyboard::NO_KEY},
        {"0x", Keyboard::NO_KEY},
        {"0x0", Keyboard::NO_KEY},
        {"0x200", Keyboard::NO_KEY},
        {"0x2g", Keyboard::NO_KEY},
        {"0xffffffffffffffffffff", Keyboard::NO_KEY},
        {"char:a", Key::FromCharacter('a')},
        {"char:A", Key::FromCharacter('a')},
        {"char:SPACE", Key::FromCharacter(' ')},
        {"CHAR:é", Key::FromCharacter(0xE9)},
        {"char:\xee\x80\x80", Keyboard::NO_KEY},          // U+E000, private use
        {"char:\xf3\xb0\x80\x80", Keyboard::NO_KEY},      // U+F0000, private use
        {"char:\xed\xad\xb0", Keyboard::NO_KEY},          // U+DB70, a lone surrogate
        {"char:\xed\x9f\xbf", Key::FromCharacter(0xD7FF)},  // just below the surrogates
        {"char:", Keyboard::NO_KEY},
        {"char:ab", Keyboard::NO_KEY},
        {"char:\t", Keyboard::NO_KEY},
        {"nosuchkey", Keyboard::NO_KEY},
        {"", Keyboard::NO_KEY},
    };
    for (const ParseCase& c : cases) {
        Key key = Keyboard::KeyFromText(c.text);
        EXPECT_EQ(key, c.expected) << c.text << " gave kind " << key.kind() << " id " << key.id();
    }
}

struct PrintCase {
    Key key;
    const char* text;
};

TEST_F(KeysTest, KeysPrintTheirTextForms) {
    // Where two names parse to one key, a single one is printed: 160 accepts KP_HOME and KP_7 but
    // prints KP_7, and scancode 230 accepts altgr but prints RALT. Scancodes with neither a
    // character nor a name print as lower-case hexadecimal, so 227 gives 0xe3. Kind 7 does not
    // exist and prints like NO_KEY.
    const PrintCase cases[] = {
        {Key::FromKeynum(9), "TAB"},
        {Key::FromKeynum(160), "KP_7"},
        {Key::FromKeynum(161), "KP_8"},
        {Key::FromKeynum(162), "KP_PGUP"},
        {Key::FromKeynum(163), "KP_4"},
        {Key::FromKeynum(164), "KP_5"},
        {Key::FromKeynum(165), "KP_RIGHTARROW"},
        {Key::FromKeynum(166), "KP_END"},
        {Key::FromKeynum(167), "KP_2"},
        {Key::FromKeynum(168), "KP_PGDN"},
        {Key::FromKeynum(170), "KP_INS"},
        {Key::FromKeynum(171), "KP_PERIOD"},
        {Key::FromKeynum(183), "MWHEELDOWN"},
        {Key::FromKeynum(250), "<UNKNOWN KEYNUM>"},
        {Key::FromScancode(4), "hw:a"},
        {Key::FromScancode(44), "hw:SPACE"},
        {Key::FromScancode(49), "hw:BACKSLASH"},
        {Key::FromScancode(51), "hw:SEMICOLON"},
        {Key::FromScancode(40), "0x28"},
        {Key::FromScancode(57), "0x39"},
        {Key::FromScancode(227), "0xe3"},
        {Key::FromScancode(224), "hw:LCTRL"},
        {Key::FromScancode(230), "hw:RALT"},
        {Key::FromCharacter('a'), "char:a"},
        {Key::FromCharacter(' '), "char:SPACE"},
        {Key::FromCharacter('"'), "char:DOUBLEQUOTE"},
        {Keyboard::NO_KEY, "<INVALID KEY>"},
        {Key(7, 1), "<INVALID KEY>"},
    };
    for (const PrintCase& c : cases) {
        EXPECT_EQ(Keyboard::KeyToString(c.key), c.text) << c.key.kind() << "/" << c.key.id();
    }
}

TEST_F(KeysTest, EveryPrintableKeyParsesBack) {
    int named = 0;
    for (int n = 1; n <= Keyboard::MAX_KEYNUM; n++) {
        Key key = Key::FromKeynum(n);
        // A number without a name prints a text that is no key name, so it cannot be expected to
        // parse back and is left out of the count.
        if (Keyboard::KeynumForName(Keyboard::KeyToString(key)) == 0) {
            continue;
        }
        named++;
        EXPECT_EQ(Keyboard::KeyFromText(Keyboard::KeyToString(key)), key) << n;
    }
    EXPECT_EQ(named, 147 - 10);  // ten numbers carry two names
    // Starts at 1 because scancode 0 has no text that parses: "0x0" gives NO_KEY.
    for (int s = 1; s <= Keyboard::MAX_SCANCODE; s++) {
        Key key = Key::FromScancode(s);
        EXPECT_EQ(Keyboard::KeyFromText(Keyboard::KeyToString(key)), key) << s;
    }
    // The last three need two, three and four bytes in UTF-8. The element type is spelled out
    // because a braced list mixing int and char does not deduce one.
    for (int ch : std::initializer_list<int>{32, 'a', 'z', '0', ';', '"', '\\', 0xE9, 0x4E2D, 0x1F600}) {
        Key key = Key::FromCharacter(ch);
        EXPECT_EQ(Keyboard::KeyFromText(Keyboard::KeyToString(key)), key) << ch;
    }
}

// Releases take their key names from a table built once; it must give what
// escaping the text form gives, for every key of every kind, the untabled
// ones (unknown numbers, a line feed, wide characters) included.
TEST_F(KeysTest, EscapedNamesMatchEscapingTheTextForm) {
    std::vector<Key> keys;
    // Each of these sweeps starts below zero, and the first two end one past the largest id, so
    // lookups just outside a table are covered as well.
    for (int n = -1; n <= Keyboard::MAX_KEYNUM + 1; n++) {
        keys.push_back(Key::FromKeynum(n));
    }
    for (int n = -1; n <= Keyboard::MAX_SCANCODE + 1; n++) {
        keys.push_back(Key::FromScancode(n));
    }
    // 0x800 is the first code that takes three bytes in UTF-8, so the sweep covers the one-byte
    // and two-byte characters and steps just past them.
    for (int n = -1; n <= 0x800; n++) {
        keys.push_back(Key::FromCharacter(n));
    }
    for (int ch : {0xFFFD, 0x4E2D, 0x1F600, 0x10FFFF, 0x110000}) {
        keys.push_back(Key::FromCharacter(ch));
    }
    keys.push_back(Keyboard::NO_KEY);
    keys.push_back(Key(7, 1));
    int quoted = 0;
    for (Key key : keys) {
        // Old contents must not leak into the name. The result is a view that may point into this
        // string, so it is used before the string goes away.
        std::string scratch = "left over";
        std::string_view name = Keyboard::EscapedKeyName(key, scratch);
        EXPECT_EQ(name, Cmd::EscapeArgument(Keyboard::KeyToString(key))) << key.kind() << "/" << key.id();
        // Taking the front of an empty view is undefined, hence the test for emptiness before it.
        quoted += !name.empty() && name.front() == '"';
    }
    EXPECT_GT(quoted, 0);  // tabs and carriage returns need quotes
    std::string scratch;
    EXPECT_EQ(Keyboard::EscapedKeyName(Key::FromCharacter(';'), scratch), "char:SEMICOLON");
    EXPECT_EQ(Keyboard::EscapedKeyName(Key::FromScancode(4), scratch), "hw:a");
    EXPECT_EQ(Keyboard::EscapedKeyName(Key::FromCharacter('$'), scratch), "char:\\$");
    EXPECT_EQ(Keyboard::EscapedKeyName(Key::FromCharacter('\t'), scratch), "\"char:\t\"");
}

TEST_F(KeysTest, UsTableBothWays) {
    // A character of 0 means that the scancode types none. The digit row runs 1 to 9 and then 0,
    // so scancode 38 is '9' and 39 is '0'.
    const std::pair<int, int> cases[] = {{4, 'a'}, {29, 'z'}, {30, '1'}, {38, '9'}, {39, '0'}, {40, 0},
                                         {43, 0},  {44, ' '}, {45, '-'}, {49, '\\'}, {50, 0}, {53, '`'},
                                         {56, '/'}, {57, 0},  {0, 0},    {511, 0}};
    for (auto [scancode, ch] : cases) {
        EXPECT_EQ(Keyboard::CharForScancode(scancode), ch) << scancode;
        // Several scancodes give 0, so there is no single scancode to map it back to.
        if (ch) {
            EXPECT_EQ(Keyboard::ScancodeForChar(ch), scancode) << ch;
        }
    }
    EXPECT_EQ(Keyboard::ScancodeForChar('Q'), 20);
    EXPECT_EQ(Keyboard::ScancodeForChar(0xE9), 0);
}

TEST_F(KeysTest, CharacterParsingAndNames) {
    EXPECT_EQ(Keyboard::ParseCharacter("DoubleQuote"), '"');
    EXPECT_EQ(Keyboard::ParseCharacter("Q"), 'q');
    EXPECT_EQ(Keyboard::ParseCharacter("ab"), 0);
    // A byte that is not valid UTF-8 yields the replacement character, not the 0 that stands for a
    // text of the wrong length.
    EXPECT_EQ(Keyboard::ParseCharacter("\xff"), 0xFFFD);
    EXPECT_EQ(Keyboard::CharToString(';'), "SEMICOLON");
    EXPECT_EQ(Keyboard::CharToString(0x110000), "");
    EXPECT_EQ(Keyboard::DescribeKey(Key::FromScancode(20)), "hw:q");
}

TEST_F(KeysTest, KeyNameCompletionEndsWithScancodeNames) {
    Cmd::CompletionResult all;
    Keyboard::CompleteKeyName(all, "");
    // The 147 is the same count of key number names that the round-trip test starts from, before
    // it takes off the ten doubles. A new key name changes both.
    ASSERT_EQ(all.size(), 147u + 7u);
    EXPECT_EQ(all.back().first, "hw:RCTRL");
    Cmd::CompletionResult some;
    Keyboard::CompleteKeyName(some, "kp_p");
    std::vector<std::string> names;
    for (auto& c : some) {
        names.push_back(c.first);
    }
    // The order is part of the check: the names come by rising key number, 162, 168, 171 and 174,
    // not alphabetically. The prefix matches in any case.
    EXPECT_EQ(names, (std::vector<std::string>{"KP_PGUP", "KP_PGDN", "KP_PERIOD", "KP_PLUS"}));
}

TEST_F(KeysTest, ConsoleKeysFollowTheVariable) {
    const std::vector<Key>& defaults = Keyboard::ParseConsoleKeys();
    ASSERT_EQ(defaults.size(), 1u);
    EXPECT_EQ(defaults[0], Key::FromScancode(53));
    // Quotes around an entry are stripped, an unknown name is skipped without ending the list, and
    // the other keys keep their order.
    Cvar::SetValue("cl_consoleKeys", "F1 \"hw:a\" bogus char:x");
    const std::vector<Key>& keys = Keyboard::ParseConsoleKeys();
    EXPECT_EQ(keys, (std::vector<Key>{Key::FromKeynum(145), Key::FromScancode(4), Key::FromCharacter('x')}));
    // This names scancode 53 again, the same key as the default, so later tests find the usual
    // console key.
    Cvar::SetValue("cl_consoleKeys", "hw:`");
    EXPECT_EQ(Keyboard::ParseConsoleKeys().size(), 1u);
}

struct TranslateCase {
    int keycode;
    Key expected;
};

TEST_F(KeysTest, KeySymbolsTranslate) {
    // Key codes and key numbers overlap without meaning the same: SDL's Delete is code 127 but key
    // number 140, while Backspace is code 8 and key number 127. Passing a code through unchanged
    // would therefore swap keys. Private-use characters give no key, although other characters
    // outside ASCII do.
    const TranslateCase cases[] = {
        {SDLK_a, Key::FromCharacter('a')},
        {'A', Key::FromCharacter('a')},
        {SDLK_DELETE, Key::FromKeynum(140)},
        {SDLK_BACKSPACE, Key::FromKeynum(127)},
        {SDLK_RETURN, Key::FromKeynum(13)},
        {SDLK_F12, Key::FromKeynum(156)},
        {SDLK_F15, Key::FromKeynum(159)},
        {SDLK_KP_7, Key::FromKeynum(160)},
        {SDLK_KP_0, Key::FromKeynum(170)},
        {SDLK_KP_PERIOD, Key::FromKeynum(171)},
        {SDLK_KP_EQUALS, Keyboard::NO_KEY},
        {SDLK_RALT, Key::FromKeynum(136)},
        {SDLK_RGUI, Key::FromKeynum(128)},
        {SDLK_APPLICATION, Key::FromKeynum(330)},
        {SDLK_PRINTSCREEN, Key::FromKeynum(333)},
        {0xE000, Keyboard::NO_KEY},
        {0x10FFFE, Keyboard::NO_KEY},
        {0x4E2D, Key::FromCharacter(0x4E2D)},
        {SDLK_UNKNOWN, Keyboard::NO_KEY},
    };
    for (const TranslateCase& c : cases) {
        EXPECT_EQ(IN_TranslateKey(c.keycode, true), c.expected) << c.keycode;
    }
}

// Every SDL code that names a key, and codes around them that name none.
TEST_F(KeysTest, EverySpecialKeySymbolTranslates) {
    // Left and right modifiers share one number here, for example 138 for both Shift keys, so only
    // their scancodes tell them apart.
    const std::pair<SDL_Keycode, int> named[] = {
        {SDLK_BACKSPACE, 127},    {SDLK_TAB, 9},          {SDLK_RETURN, 13},       {SDLK_ESCAPE, 27},
        {SDLK_CAPSLOCK, 129},     {SDLK_F1, 145},         {SDLK_F2, 146},          {SDLK_F3, 147},
        {SDLK_F4, 148},           {SDLK_F5, 149},         {SDLK_F6, 150},          {SDLK_F7, 151},
        {SDLK_F8, 152},           {SDLK_F9, 153},         {SDLK_F10, 154},         {SDLK_F11, 155},
        {SDLK_F12, 156},          {SDLK_F13, 157},        {SDLK_F14, 158},         {SDLK_F15, 159},
        {SDLK_PRINTSCREEN, 333},  {SDLK_SCROLLLOCK, 335}, {SDLK_PAUSE, 131},       {SDLK_INSERT, 139},
        {SDLK_HOME, 143},         {SDLK_END, 144},        {SDLK_PAGEUP, 142},      {SDLK_PAGEDOWN, 141},
        {SDLK_UP, 132},           {SDLK_DOWN, 133},       {SDLK_LEFT, 134},        {SDLK_RIGHT, 135},
        {SDLK_NUMLOCKCLEAR, 175}, {SDLK_LSHIFT, 138},     {SDLK_RSHIFT, 138},      {SDLK_LALT, 136},
        {SDLK_RALT, 136},         {SDLK_LCTRL, 137},      {SDLK_RCTRL, 137},       {SDLK_LGUI, 128},
        {SDLK_RGUI, 128},         {SDLK_MODE, 331},       {SDLK_KP_DIVIDE, 172},   {SDLK_KP_MULTIPLY, 176},
        {SDLK_KP_MINUS, 173},     {SDLK_KP_PLUS, 174},    {SDLK_KP_ENTER, 169},    {SDLK_KP_1, 166},
        {SDLK_KP_2, 167},         {SDLK_KP_3, 168},       {SDLK_KP_4, 163},        {SDLK_KP_5, 164},
        {SDLK_KP_6, 165},         {SDLK_KP_7, 160},       {SDLK_KP_8, 161},        {SDLK_KP_9, 162},
        {SDLK_KP_0, 170},         {SDLK_KP_PERIOD, 171},  {SDLK_APPLICATION, 330}, {SDLK_POWER, 130},
        {SDLK_HELP, 332},         {SDLK_MENU, 337},       {SDLK_UNDO, 339},        {SDLK_SYSREQ, 334},
        {SDLK_DELETE, 140},
    };
    for (const auto& [code, keynum] : named) {
        EXPECT_EQ(IN_TranslateKey(code, false), Key::FromKeynum(keynum)) << code;
    }
    // Codes for keys without a character are a scancode with SDLK_SCANCODE_MASK set. The masked
    // values here take scancode 0, the last one, the first past the end and a huge one, so an
    // index made from the low bits has to be checked against the range. Line feed, 10, is not
    // Return, which is 13.
    const SDL_Keycode unnamed[] = {0, 1, 7, 10, 31, SDLK_KP_EQUALS, SDLK_AUDIOPLAY, SDLK_F16, SDLK_AC_BACK,
                                   SDLK_SCANCODE_MASK, SDLK_SCANCODE_MASK | (SDL_NUM_SCANCODES - 1),
                                   SDLK_SCANCODE_MASK | SDL_NUM_SCANCODES, SDLK_SCANCODE_MASK | 0xFFFFFF, -1,
                                   -SDLK_F1, 0x10FFFF, 0x110000};
    for (SDL_Keycode code : unnamed) {
        EXPECT_EQ(IN_TranslateKey(code, false), Keyboard::NO_KEY) << code;
    }
}

}  // namespace
