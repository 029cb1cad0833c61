/*
 * Checks the Str text helpers and the free functions Utf8_SequenceLength and Utf8_DecodeCodePoint
 * against exact bytes and values. UTF-32 and UTF-8 are converted in both directions, followed by
 * ASCII case folding, number parsing, string views and the replacement of control characters. The
 * larger tests loop over a table of inputs and expected results, and no test depends on another
 * having run.
 */
#include "core/Str.h"

#include <gtest/gtest.h>

#include <string>
#include <unordered_map>

namespace {

std::u32string Decode(const std::string& bytes) {
    return Str::Utf8ToUtf32(bytes);
}

TEST(Utf32ToUtf8, EncodesEachRangeAndReplacesInvalidCodePoints) {
    struct Case {
        char32_t in;
        std::string out;
    };
    // The values sit on both sides of each change in length, such as 0x7FF and 0x800. For 0x20AC
    // the bits split into 0010, 000010 and 101100, giving E2 82 AC. Surrogates and values above
    // 0x10FFFF become EF BF BD, the encoding of U+FFFD.
    const Case cases[] = {
        {0x41, "A"},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0x20AC, "\xE2\x82\xAC"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
        {0xD800, "\xEF\xBF\xBD"},
        {0xDFFF, "\xEF\xBF\xBD"},
        {0x110000, "\xEF\xBF\xBD"},
        {0xFFFFFFFF, "\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Str::Utf32ToUtf8(&c.in, 1), c.out) << std::hex << static_cast<uint32_t>(c.in);
    }
    std::u32string text = U"a\u00e9\u20ac";
    EXPECT_EQ(Str::Utf32ToUtf8(text), "a\xC3\xA9\xE2\x82\xAC");
}

TEST(Utf8ToUtf32, DecodesValidSequences) {
    EXPECT_EQ(Decode("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), (std::u32string{U'a', 0xE9, 0x20AC, 0x1F600}));
    EXPECT_EQ(Decode(std::string("\0x", 2)), (std::u32string{0, U'x'}));
    // Surrogates decode as their value; only encoding replaces them.
    EXPECT_EQ(Decode("\xED\xA0\x80"), std::u32string{0xD800});
}

TEST(Utf8ToUtf32, ReplacesMalformedSequencesOneForOne) {
    struct Case {
        std::string in;
        std::u32string out;
    };
    // An overlong or too large sequence is used up whole and gives one U+FFFD: F4 90 80 80 carries
    // 0x110000, one past the limit. In C3 41 the second byte does not continue the sequence, so it
    // is decoded again as 'A'.
    const Case cases[] = {
        {"\xC0\x80", {0xFFFD}},                // overlong NUL
        {"\xE0\x80\x80", {0xFFFD}},            // overlong three-byte
        {"\xF0\x80\x80\x80", {0xFFFD}},        // overlong four-byte
        {"\xF4\x90\x80\x80", {0xFFFD}},        // above U+10FFFF
        {"\xC3\x41", {0xFFFD, U'A'}},          // broken sequence keeps the next byte
        {"\x80x", {0xFFFD, U'x'}},             // lone continuation byte
        {"\xF8\xFF", {0xFFFD, 0xFFFD}},        // bytes that never lead
        {"ab\xE2\x82", {U'a', U'b', 0xFFFD}},  // truncated at the end
        {"\xF0\x9F", {0xFFFD}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Decode(c.in), c.out);
    }
}

TEST(Utf8ToUtf32, RoundTripsThroughUtf8) {
    std::u32string all;
    for (char32_t c = 0; c < 0x110000; c += 97) {
        // Surrogates are left out because encoding turns them into U+FFFD, which would not decode
        // to the same value.
        if (c < 0xD800 || c > 0xDFFF) {
            all += c;
        }
    }
    EXPECT_EQ(Str::Utf8ToUtf32(Str::Utf32ToUtf8(all)), all);
}

TEST(Utf8SequenceLength, CountsAtMostTheExpectedBytesAndNeverTheTerminator) {
    // Only a null pointer gives 0. The empty string gives 1, like a plain character, so a loop
    // that steps by this result has to test for the terminator itself.
    EXPECT_EQ(Utf8_SequenceLength(nullptr), 0);
    EXPECT_EQ(Utf8_SequenceLength(""), 1);
    EXPECT_EQ(Utf8_SequenceLength("a"), 1);
    EXPECT_EQ(Utf8_SequenceLength("\xC3"), 1);
    EXPECT_EQ(Utf8_SequenceLength("\xC3\xA9"), 2);
    EXPECT_EQ(Utf8_SequenceLength("\xE2\x82\xAC"), 3);
    EXPECT_EQ(Utf8_SequenceLength("\xE2\x82"), 2);
    EXPECT_EQ(Utf8_SequenceLength("\xF0\x9F\x98\x80z"), 4);
    EXPECT_EQ(Utf8_SequenceLength("\xF5\x80"), 1);
    EXPECT_EQ(Utf8_SequenceLength("\xC1\x80"), 1);
    EXPECT_EQ(Utf8_SequenceLength("\x80\x80"), 1);
    // Following bytes are not checked to be continuation bytes.
    EXPECT_EQ(Utf8_SequenceLength("\xC3"
                                  "A"),
              2);
}

TEST(Utf8DecodeCodePoint, TakesTheBitsAsTheyStand) {
    EXPECT_EQ(Utf8_DecodeCodePoint("\xE2\x82\xAC"), 0x20AC);
    // Nothing is validated: 0xFF is taken as a single byte and keeps its low seven bits, 0x7F.
    EXPECT_EQ(Utf8_DecodeCodePoint("\xFF"), 0x7F);
    EXPECT_EQ(Utf8_DecodeCodePoint("A"), 'A');
    EXPECT_EQ(Utf8_DecodeCodePoint("\xF0\x9F\x98\x80"), 0x1F600);
    EXPECT_EQ(Utf8_DecodeCodePoint("\xC3\xA9"), 0xE9);
}

TEST(StrCase, FoldsAsciiLettersOnly) {
    EXPECT_TRUE(Str::EqualsIgnoreCase("ABC", "abc"));
    EXPECT_FALSE(Str::EqualsIgnoreCase("\xC3\x89", "\xC3\xA9"));  // É and é
    EXPECT_FALSE(Str::EqualsIgnoreCase("ab", "abc"));
    // '@' (0x40) and '`' (0x60) differ only in bit 0x20, as do '[' and '{' below, so folding that
    // bit without checking for a letter would fail here.
    EXPECT_FALSE(Str::EqualsIgnoreCase("@", "`"));
    EXPECT_TRUE(Str::CharEqualsIgnoreCase('Z', 'z'));
    EXPECT_FALSE(Str::CharEqualsIgnoreCase('[', '{'));
    EXPECT_EQ(Str::ToLower("MiXeD \xC3\x89 [Z]"), "mixed \xC3\x89 [z]");
}

TEST(StrCase, PrefixAndSuffixTestsTakeTheAffixFirst) {
    EXPECT_TRUE(Str::StartsWith("", "anything"));
    EXPECT_TRUE(Str::StartsWith("", ""));
    EXPECT_FALSE(Str::StartsWith("longer", "long"));
    EXPECT_TRUE(Str::StartsWith("ab", "abc"));
    EXPECT_FALSE(Str::StartsWith("AB", "abc"));
    EXPECT_TRUE(Str::StartsWithIgnoreCase("AB", "abc"));
    EXPECT_TRUE(Str::EndsWith("", "x"));
    EXPECT_TRUE(Str::EndsWith(".kzp", "x.kzp"));
    EXPECT_FALSE(Str::EndsWith(".KZP", "x.kzp"));
    EXPECT_TRUE(Str::EndsWithIgnoreCase(".KZP", "x.kzp"));
    EXPECT_FALSE(Str::EndsWithIgnoreCase("x.kzp.", ".kzp"));
}

TEST(StrCase, HashAgreesWithEqualityAndServesMaps) {
    Str::CaseInsensitiveHash hash;
    // unordered_map needs equal keys to hash alike, so the hash must fold case just as the
    // equality does.
    EXPECT_EQ(hash("Name"), hash("NAME"));
    std::unordered_map<std::string, int, Str::CaseInsensitiveHash, Str::CaseInsensitiveEqual> map;
    map["Sv_Hostname"] = 1;
    EXPECT_EQ(map.count("SV_HOSTNAME"), 1u);
    auto it = map.find(Str::StringRef("sv_hostname"));
    ASSERT_NE(it, map.end());
    EXPECT_EQ(it->first, "Sv_Hostname");
}

TEST(StrHex, DigitsBothWays) {
    const char digits[] = "0123456789abcdef";
    for (int v = 0; v < 16; v++) {
        EXPECT_EQ(Str::HexDigitChar(v), digits[v]);
        EXPECT_EQ(Str::HexDigitValue(digits[v]), v);
    }
    EXPECT_EQ(Str::HexDigitValue('F'), 15);
    EXPECT_EQ(Str::HexDigitValue('A'), 10);
}

TEST(ParseInt32, AcceptsExactlyTheDecimalRange) {
    struct Case {
        const char* text;
        bool ok;
        int value;
    };
    // One optional sign and at least one digit are accepted, with nothing around them. 99999999999
    // cut to 32 bits would be 1215752191, a plausible int, so the overflow itself has to be
    // noticed.
    const Case cases[] = {
        {"-2147483648", true, -2147483647 - 1},
        {"2147483647", true, 2147483647},
        {"+0", true, 0},
        {"007", true, 7},
        {"-0", true, 0},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"99999999999", false, 0},
        {"", false, 0},
        {"+", false, 0},
        {"-", false, 0},
        {" 1", false, 0},
        {"1 ", false, 0},
        {"1.0", false, 0},
        {"+-1", false, 0},
        {"0x10", false, 0},
    };
    for (const Case& c : cases) {
        // 12345 is no expected value, so reporting success without storing a result fails the
        // check below.
        int value = 12345;
        EXPECT_EQ(Str::ParseInt32(value, c.text), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

TEST(ParseFloat32, FollowsStrtofAndRejectsRangeErrors) {
    float value = 0;
    // Leading blanks and trailing text are accepted, unlike in ParseInt32, and the two arguments
    // come in the opposite order.
    EXPECT_TRUE(Str::ParseFloat32("1.5abc", value));
    EXPECT_EQ(value, 1.5f);
    EXPECT_TRUE(Str::ParseFloat32("  -2e3", value));
    EXPECT_EQ(value, -2000.0f);
    EXPECT_FALSE(Str::ParseFloat32("abc", value));
    EXPECT_FALSE(Str::ParseFloat32("", value));
    // The largest float is about 3.4e38 and the smallest subnormal about 1.4e-45, so both inputs
    // are out of range.
    EXPECT_FALSE(Str::ParseFloat32("1e39", value));
    EXPECT_FALSE(Str::ParseFloat32("1e-50", value));
}

TEST(StrConcat, JoinsTwoViews) {
    EXPECT_EQ(Str::Concat("ab", std::string("cd")), "abcd");
    EXPECT_EQ(Str::Concat(Str::StringRef("xyz", 2), ""), "xy");
}

TEST(StringRef, ViewsStringsCStringsAndRanges) {
    std::string s("hello");
    Str::StringRef a(s);
    EXPECT_EQ(a.size(), 5u);
    // The view points into the string itself, so it must not outlive s.
    EXPECT_EQ(a.data(), s.data());
    Str::StringRef b("hi");
    EXPECT_EQ(b.size(), 2u);
    Str::StringRef c("hello", 3);
    EXPECT_EQ(c.str(), "hel");
    EXPECT_FALSE(c.empty());
    EXPECT_TRUE(Str::StringRef("").empty());
}

TEST(StrAppendWithoutControls, ReplacesControlCharacters) {
    // Tab and newline pass through, while other control characters become '?'. The two bytes C2 9B
    // form one control and give one '?', but C2 A0 is no control, and a lone C2 at the end stays.
    struct Case {
        std::string text;
        std::string safe;
    } cases[] = {
        {"plain ^1colour^* text\twith tab\n", "plain ^1colour^* text\twith tab\n"},
        // A window title, a cursor move, a screen clear.
        {"\x1b]0;owned\x07", "?]0;owned?"},
        {"a\x1b[2Jb", "a?[2Jb"},
        {"over\rwrite\b", "over?write?"},
        {std::string("nul\0byte", 8), "nul?byte"},
        {"del\x7f", "del?"},
        // C1 controls in UTF-8 (here the 8-bit CSI), other letters untouched.
        {"\xc2\x9b"
         "31m \xc2\xa0\xc3\xa9\xe2\x98\xba",
         "?31m \xc2\xa0\xc3\xa9\xe2\x98\xba"},
        {"cut \xc2", "cut \xc2"},
    };
    for (const Case& c : cases) {
        std::string out = "kept:";
        Str::AppendWithoutControls(out, c.text);
        EXPECT_EQ(out, "kept:" + c.safe) << c.text;
        EXPECT_EQ(Str::HasControls(c.text), c.safe != c.text) << c.text;
    }
}

TEST(StrPeerText, CutsAtACharacterAndReplacesControls) {
    // The limit counts bytes. Cutting "abc\xc3\xa9" at 4 would leave half a character, so only
    // "abc" remains, while at 5 the whole text fits.
    struct Case {
        std::string text;
        size_t limit;
        std::string shown;
    } cases[] = {
        {"short \x1b[31mred", 255, "short ?[31mred"},
        {std::string(300, 'x'), 255, std::string(255, 'x')},
        // Not through the middle of "\xc3\xa9" or of a C1 control.
        {"abc\xc3\xa9", 4, "abc"},
        {"abc\xc3\xa9", 5, "abc\xc3\xa9"},
        {"ab\xc2\x9b", 3, "ab"},
        {"\xe2\x98\xba\xe2\x98\xba", 5, "\xe2\x98\xba"},
        {"", 0, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Str::PeerText(c.text, c.limit), c.shown) << c.text;
    }
    // Without a limit argument, the text is cut to MAX_PEER_TEXT bytes.
    EXPECT_EQ(Str::PeerText(std::string(900, 'e')).size(), Str::MAX_PEER_TEXT);
}

}  // namespace
