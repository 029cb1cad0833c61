/*
 * Tests info strings, texts of the form \key\value\key\value, when they are searched, edited in
 * place and converted to and from a map. Bad characters and results that grow too long are only
 * logged, which LogCapture records; input already over the limit raises a drop, whose text
 * DropMessage returns. Cases that expect notices turn repeat suppression off first, since the same
 * notice comes up again and would otherwise be missing from the capture.
 */
#include "core/InfoString.h"
#include "core/Log.h"
#include "core/Sys.h"

#include <gtest/gtest.h>

#include "support/Drops.h"
#include "support/LogCapture.h"

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using TestSupport::DropMessage;

// Writable storage for the functions that edit in place, sized for the big limit so that one type
// serves both modes. The zero fill supplies the terminator, so the text must be shorter than
// MAX_BIG_INFO_STRING; the constructor does not check this.
struct Buffer {
    explicit Buffer(const std::string& text) {
        std::memset(data, 0, sizeof data);
        std::memcpy(data, text.data(), text.size());
    }
    char data[MAX_BIG_INFO_STRING];
};

}  // namespace

// Keys match whole and without regard to case, and the first match wins. The leading backslash may
// be missing. A key without a value, an unknown key and a null argument give an empty string, not
// null.
TEST(InfoString, ValueForKeyCases) {
    struct Case {
        const char* text;
        const char* key;
        const char* value;
    } cases[] = {
        {"\\Name\\A\\name\\B", "NAME", "A"},
        {"\\Name\\A\\name\\B", "nam", ""},
        {"name\\A\\rate\\25000", "name", "A"},
        {"name\\A\\rate\\25000", "rate", "25000"},
        {"\\k", "k", ""},
        {"\\k\\", "k", ""},
        {"\\a\\1\\b", "b", ""},
        {"\\a\\\\b\\2", "a", ""},
        {"\\a\\\\b\\2", "b", "2"},
        {"", "a", ""},
        {"\\\\v", "", "v"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(Info_ValueForKey(c.text, c.key), c.value) << c.text << " " << c.key;
    }
    EXPECT_STREQ(Info_ValueForKey(nullptr, "a"), "");
    EXPECT_STREQ(Info_ValueForKey("\\a\\1", nullptr), "");
}

TEST(InfoString, ValueForKeyResultsAlternateBetweenTwoBuffers) {
    const char* info = "\\a\\one\\b\\two\\c\\three";
    const char* first = Info_ValueForKey(info, "a");
    const char* second = Info_ValueForKey(info, "b");
    EXPECT_STREQ(first, "one");
    EXPECT_STREQ(second, "two");
    EXPECT_NE(std::strcmp(first, second), 0);
    // The third call reuses the buffer of the first, so the old pointer now reads "three". A
    // caller can hold two results at a time and must copy anything it needs longer.
    Info_ValueForKey(info, "c");
    EXPECT_STREQ(first, "three");
}

TEST(InfoString, ValueForKeyDropsOnOversizeText) {
    std::string big(MAX_BIG_INFO_STRING, 'x');
    EXPECT_EQ(DropMessage([&] { Info_ValueForKey(big.c_str(), "k"); }),
              "Info_ValueForKey: oversize infostring [" + big + "] [k]");
    // The limit counts the terminator: one character less than MAX_BIG_INFO_STRING is still
    // searched, and the key is simply not found.
    std::string fits(MAX_BIG_INFO_STRING - 1, 'x');
    EXPECT_STREQ(Info_ValueForKey(fits.c_str(), "k"), "");
}

// Setting removes the first match and appends the new pair at the end, with the key spelled as
// given. A later duplicate survives: after setting a to 5 the text is \b\2\a\4\a\5, where a lookup
// finds 4. A null or empty value only removes. The key is checked even when removing, and a
// refused call leaves the text as it was.
TEST(InfoString, SetValueForKeyReplacesRemovesAndRefuses) {
    // Their notices repeat from case to case, and from run to run.
    TestSupport::RepeatSuppressionOff suppressionOff;
    struct Case {
        const char* text;
        const char* key;
        const char* value;
        const char* result;
        const char* notice;  // null when none
    } cases[] = {
        {"\\a\\1\\b\\2", "A", "3", "\\b\\2\\A\\3", nullptr},
        {"\\a\\1\\b\\2\\a\\4", "a", "5", "\\b\\2\\a\\4\\a\\5", nullptr},
        {"\\a\\1\\b\\2", "b", nullptr, "\\a\\1", nullptr},
        {"\\a\\1\\b\\2", "a", "", "\\b\\2", nullptr},
        {"\\a\\1", "c", "3", "\\a\\1\\c\\3", nullptr},
        {"", "c", "3", "\\c\\3", nullptr},
        {"a\\1\\b\\2", "a", "9", "\\b\\2\\a\\9", nullptr},
        {"\\a\\1", "a", "x;y", "\\a\\1", "Can't use keys or values with a semicolon"},
        {"\\a\\1", "a;", "x", "\\a\\1", "Can't use keys or values with a semicolon"},
        {"\\a\\1", "a", "x\\y", "\\a\\1", "Can't use keys or values with a \\"},
        {"\\a\\1", "a\\", nullptr, "\\a\\1", "Can't use keys or values with a \\"},
        {"\\a\\1", "a", "say \"hi\"", "\\a\\1", "Can't use keys or values with a \""},
        // The backslash check comes first.
        {"\\a\\1", "a;", "x\\y\"", "\\a\\1", "Can't use keys or values with a \\"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " " + c.key);
        Buffer buf(c.text);
        // A new capture for each case, so the lines compared below come from this one call.
        TestSupport::LogCapture log(Log::TTY_CONSOLE);
        Info_SetValueForKey(buf.data, c.key, c.value, false);
        EXPECT_STREQ(buf.data, c.result);
        if (c.notice) {
            EXPECT_EQ(log.Lines(), std::vector<std::string>{c.notice});
        } else {
            EXPECT_TRUE(log.Lines().empty());
        }
    }
}

TEST(InfoString, SetValueForKeyKeepsBelowTheMaximum) {
    // Their notices repeat from case to case, and from run to run.
    TestSupport::RepeatSuppressionOff suppressionOff;
    // 1020 characters holding x with a 10-character value; 12 characters fit.
    std::string filler = "\\f\\" + std::string(1020 - 13 - 3, 'f');
    // The filler is 3 + 1004 = 1007 characters and the pair adds 3 + 10, which makes 1020. With a
    // 12-character value the result is 1007 + 3 + 12 = 1022.
    std::string text = filler + "\\x\\0123456789";
    ASSERT_EQ(text.size(), 1020u);
    Buffer buf(text);
    Info_SetValueForKey(buf.data, "x", "0123456789ab", false);
    EXPECT_EQ(std::strlen(buf.data), 1022u);
    EXPECT_STREQ(Info_ValueForKey(buf.data, "x"), "0123456789ab");

    // Reaching 1024 is refused and leaves the key removed.
    TestSupport::LogCapture log(Log::TTY_CONSOLE);
    // This time 1007 + 3 + 14 = 1024. The old pair is taken out before the length is checked, so a
    // refusal here loses the previous value, unlike a refusal for bad characters.
    Info_SetValueForKey(buf.data, "x", "0123456789abcd", false);
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"Info string length exceeded"});
    EXPECT_EQ(std::string(buf.data), filler);

    // The same text as a big info string has room.
    Buffer big(text);
    // Starts again from the full text, because the refused call above changed only its own buffer.
    // The same 1024 characters are accepted under the big limit.
    Info_SetValueForKey(big.data, "x", "0123456789abcd", true);
    EXPECT_EQ(std::strlen(big.data), 1024u);
}

TEST(InfoString, SetValueForKeyCutsAnOverlongPair) {
    // Their notices repeat from case to case, and from run to run.
    TestSupport::RepeatSuppressionOff suppressionOff;
    std::string value(2000, 'v');
    Buffer buf("");
    TestSupport::LogCapture log(Log::TTY_CONSOLE);
    Info_SetValueForKey(buf.data, "k", value.c_str(), false);
    // The pair is cut to 1023 characters by the formatter, which fits into
    // an empty text.
    EXPECT_EQ(std::strlen(buf.data), 1023u);
    ASSERT_FALSE(log.Lines().empty());
    EXPECT_EQ(log.Lines()[0], "Com_sprintf: Output length 1024 too short, 2004 bytes required.");
}

TEST(InfoString, SetValueForKeyDropsOnOversizeText) {
    Buffer buf(std::string(MAX_INFO_STRING, 'x'));
    EXPECT_EQ(DropMessage([&] { Info_SetValueForKey(buf.data, "k", "v", false); }),
              "Info_SetValueForKey: oversize infostring [" + std::string(MAX_INFO_STRING, 'x') + "] [k] [v]");
    // A null value is shown as empty brackets. The size is checked even when the call would only
    // remove a key.
    EXPECT_EQ(DropMessage([&] { Info_SetValueForKey(buf.data, "k", nullptr, false); }),
              "Info_SetValueForKey: oversize infostring [" + std::string(MAX_INFO_STRING, 'x') + "] [k] []");
    // The same text is a valid big info string.
    Info_SetValueForKey(buf.data, "k", "v", true);
    // The two drops left the text alone: its length is the original one plus the 4 characters of
    // \k\v.
    EXPECT_EQ(std::strlen(buf.data), MAX_INFO_STRING + 4u);
}

// For duplicate keys the map keeps the last value, whereas Info_ValueForKey returns the first.
// Keys come out in sorted order, so a round trip can reorder the pairs.
TEST(InfoString, MapConversions) {
    InfoMap map = InfoStringToMap("\\b\\2\\a\\1\\b\\3");
    EXPECT_EQ(map, (InfoMap{{"a", "1"}, {"b", "3"}}));
    EXPECT_EQ(InfoMapToString(map), "\\a\\1\\b\\3");

    EXPECT_TRUE(InfoStringToMap("").empty());
    EXPECT_EQ(InfoStringToMap("\\k"), (InfoMap{{"k", ""}}));
    EXPECT_EQ(InfoStringToMap("\\k\\"), (InfoMap{{"k", ""}}));
    // A pair with an empty key is left out of the map, although Info_ValueForKey can look up the
    // empty key.
    EXPECT_EQ(InfoStringToMap("\\\\v\\a\\1"), (InfoMap{{"a", "1"}}));
    EXPECT_EQ(InfoStringToMap("xa\\1"), (InfoMap{{"a", "1"}}));  // the first character is skipped
    // Case matters in the map form.
    EXPECT_EQ(InfoStringToMap("\\A\\1\\a\\2").size(), 2u);

    // Other cases log the same warning.
    TestSupport::RepeatSuppressionOff suppressionOff;
    TestSupport::LogCapture log(Log::TTY_CONSOLE);
    // Bad entries are skipped one by one and the rest is still written. The empty value of a is
    // dropped without a warning, so the two lines come from the backslash in the key b\c and in
    // the value of d.
    EXPECT_EQ(InfoMapToString({{"a", ""}, {"b\\c", "1"}, {"d", "2\\"}, {"e", "5"}}), "\\e\\5");
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"Can't use keys or values with a \\",
                                                   "Can't use keys or values with a \\"}));
}
