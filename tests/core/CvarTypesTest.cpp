/*
 * Checks how variable text is turned into typed values and back, and how typed variables behave
 * once registered. The parse and format tests call the conversion functions directly and need no
 * registry. The others use the CvarTest fixture: they create a variable, change it by name through
 * Cvar::SetValue or by its own Set, then compare the typed value, the registry text and the
 * captured log lines. Range, Modified and Callback wrap a plain variable and can be nested. Cases
 * share the one registry, so each uses names of its own under "types.".
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "CvarTestFixture.h"

namespace {

using Lines = std::vector<std::string>;

// One input and the outcome expected of it. For refused texts the value is only a filler that
// CheckParses never compares.
template <typename T>
struct ParseCase {
    const char* text;
    bool accepted;
    T value;
};

// The parse function is called unqualified after a using-declaration. Built-in types and
// std::string are found through Cvar, while argument-dependent lookup can still find an overload
// declared beside a type such as ServerPrivate. A call qualified with Cvar:: would switch that
// second lookup off.
template <typename T>
void CheckParses(const std::vector<ParseCase<T>>& cases) {
    for (const ParseCase<T>& c : cases) {
        using Cvar::ParseCvarValue;
        T value{};
        EXPECT_EQ(ParseCvarValue(c.text, value), c.accepted) << '"' << c.text << '"';
        // What a refused parse leaves in the output is not checked, so callers can't take a
        // promise about it from here.
        if (c.accepted) {
            EXPECT_EQ(value, c.value) << '"' << c.text << '"';
        }
    }
}

// The words match exactly: capitals and a trailing space are refused, and of the numbers tried
// only 0 and 1 count.
TEST(CvarParse, Bool) {
    CheckParses<bool>({{"1", true, true},
                       {"on", true, true},
                       {"yes", true, true},
                       {"true", true, true},
                       {"enable", true, true},
                       {"0", true, false},
                       {"off", true, false},
                       {"no", true, false},
                       {"false", true, false},
                       {"disable", true, false},
                       {"ON", false, false},
                       {"True", false, false},
                       {"", false, false},
                       {"2", false, false},
                       {"on ", false, false}});
}

// The whole text has to be the number, so "12abc", " 12" and "1.0" fail. Both ends of the 32-bit
// range are accepted, and 2147483648, one past the top, is refused rather than wrapped.
TEST(CvarParse, Int) {
    CheckParses<int>({{"+5", true, 5},
                      {"-2147483648", true, std::numeric_limits<int>::min()},
                      {"2147483647", true, 2147483647},
                      {"007", true, 7},
                      {"2147483648", false, 0},
                      {"12abc", false, 0},
                      {" 12", false, 0},
                      {"1.0", false, 0},
                      {"", false, 0}});
}

// Looser than int about what follows the digits, since "12abc" gives 12, but stricter about what
// precedes them: even "+1" is refused. "-1" must not wrap round to 4294967295.
TEST(CvarParse, UnsignedInt) {
    CheckParses<unsigned int>({{"12abc", true, 12u},
                               {"4294967295", true, 4294967295u},
                               {"0", true, 0u},
                               {"4294967296", false, 0u},
                               {"-1", false, 0u},
                               {"+1", false, 0u},
                               {"x1", false, 0u},
                               {"", false, 0u}});
}

// Trailing text is ignored as for unsigned int. 1e99 is beyond the largest float, about 3.4e38,
// and is refused instead of becoming infinity. The accepted values are exact in binary, so
// comparing with EXPECT_EQ is sound.
TEST(CvarParse, Float) {
    CheckParses<float>({{"1e3", true, 1000.0f},
                        {"1.5abc", true, 1.5f},
                        {"-0.25", true, -0.25f},
                        {"abc", false, 0.0f},
                        {"1e99", false, 0.0f},
                        {"", false, 0.0f}});
}

// ServerPrivate is read as a number: 3 is accepted, while 4, -1 and a word are refused. Strings
// take the text unchanged, the empty one included.
TEST(CvarParse, ServerPrivateAndText) {
    CheckParses<ServerPrivate>({{"0", true, ServerPrivate::ADVERTISE_ALL},
                                {"3", true, ServerPrivate::LAN_CONNECTIONS},
                                {"4", false, {}},
                                {"-1", false, {}},
                                {"one", false, {}}});
    CheckParses<std::string>({{"", true, ""}, {"any text ^1", true, "any text ^1"}});
}

// Floats show seven significant digits: 1234567 still fits, while 12345678 has eight and turns
// into a rounded exponent form. ServerPrivate is written as its number, a log level as its name.
TEST(CvarSerialize, TypeFormats) {
    EXPECT_EQ(Cvar::SerializeCvarValue(true), "on");
    EXPECT_EQ(Cvar::SerializeCvarValue(false), "off");
    EXPECT_EQ(Cvar::SerializeCvarValue(-3), "-3");
    EXPECT_EQ(Cvar::SerializeCvarValue(4000000000u), "4000000000");
    EXPECT_EQ(Cvar::SerializeCvarValue(0.1f), "0.1");
    EXPECT_EQ(Cvar::SerializeCvarValue(1234567.0f), "1234567");
    EXPECT_EQ(Cvar::SerializeCvarValue(12345678.0f), "1.234568e+07");
    EXPECT_EQ(SerializeCvarValue(ServerPrivate::NO_STATUS), "2");
    EXPECT_EQ(Log::SerializeCvarValue(Log::Level::WARNING), "warning");
}

// A refused text leaves the previous value in place and logs the reason.
TEST_F(CvarTest, TypedVariablesRefuseWhatTheyCannotParse) {
    Cvar::Cvar<bool> flag("types.bool", "b", 0, false);
    EXPECT_EQ(Cvar::GetValue("types.bool"), "off");
    Cvar::SetValue("types.bool", "Yes");
    EXPECT_FALSE(flag.Get());
    EXPECT_EQ(
        log.Take(),
        Lines{"Value 'Yes^*' is not valid for cvar types.bool: value \"Yes^*\" is not of type 'bool' as "
              "expected"});
    Cvar::SetValue("types.bool", "enable");
    EXPECT_TRUE(flag.Get());

    Cvar::Cvar<float> number("types.float", "f", 0, 0.5f);
    EXPECT_EQ(Cvar::GetValue("types.float"), "0.5");
    EXPECT_EQ(Description("types.float"), "\"0.5^*\" - float - f");
    // The registry keeps the text as it was set, although the typed value comes only from its
    // leading number.
    Cvar::SetValue("types.float", "2.5 and more");
    EXPECT_EQ(number.Get(), 2.5f);
    EXPECT_EQ(Cvar::GetValue("types.float"), "2.5 and more");

    Cvar::Cvar<unsigned int> count("types.uint", "u", 0, 3u);
    Cvar::SetValue("types.uint", "-1");
    EXPECT_EQ(count.Get(), 3u);
    EXPECT_EQ(Description("types.uint"), "\"3^*\" - uint - u");

    Cvar::Cvar<ServerPrivate> priv("types.private", "how private", 0, ServerPrivate::ADVERTISE_ALL);
    Cvar::SetValue("types.private", "4");
    EXPECT_EQ(priv.Get(), ServerPrivate::ADVERTISE_ALL);
    // Only the newest line is compared, because the refused types.uint value came after the last
    // Take() as well.
    EXPECT_EQ(
        log.Take().back(),
        "Value '4^*' is not valid for cvar types.private: value \"4^*\" is not of type 'server private' as "
        "expected");
}

// The last three arguments are the default, the lower and the upper bound. Values equal to a bound
// are accepted, and the bounds become part of the description.
TEST_F(CvarTest, RangeBoundsAreInclusive) {
    Cvar::Range<Cvar::Cvar<int>> ranged("types.range", "bounded", 0, 1, 0, 3);
    EXPECT_EQ(Description("types.range"), "\"1^*\" - int - bounded - between 0 and 3");
    Cvar::SetValue("types.range", "4");
    EXPECT_EQ(log.Take(), Lines{"Value '4^*' is not valid for cvar types.range: 4 is not between 0 and 3"});
    EXPECT_EQ(ranged.Get(), 1);
    Cvar::SetValue("types.range", "0");
    EXPECT_EQ(ranged.Get(), 0);
    Cvar::SetValue("types.range", "3");
    EXPECT_EQ(ranged.Get(), 3);

    Cvar::Range<Cvar::Cvar<float>> fraction("types.fraction", "f", 0, 0.5f, 0.0f, 1.0f);
    EXPECT_EQ(Description("types.fraction"), "\"0.5^*\" - float - f - between 0 and 1");
    // NaN compares false with both bounds, so a check that only looks for "too low" or "too high"
    // would let it in. The value has to stay 0.5.
    Cvar::SetValue("types.fraction", "nan");
    EXPECT_EQ(fraction.Get(), 0.5f);
    Cvar::SetValue("types.fraction", "1.5");
    EXPECT_EQ(log.Take().back(),
              "Value '1.5^*' is not valid for cvar types.fraction: 1.5 is not between 0 and 1");

    // 4000000000 is above the largest int, so this fails if the bounds or the value pass through a
    // signed 32-bit type.
    Cvar::Range<Cvar::Cvar<unsigned int>> big("types.urange", "u", 0, 5u, 1u, 4000000000u);
    Cvar::SetValue("types.urange", "4000000000");
    EXPECT_EQ(big.Get(), 4000000000u);
}

// Set on the typed object also updates the registry text. Unlike Cvar::SetValue, it says nothing
// when the range refuses the value.
TEST_F(CvarTest, SetGoesThroughTheRegistry) {
    Cvar::Range<Cvar::Cvar<int>> ranged("types.setRange", "r", 0, 1, 0, 3);
    ranged.Set(9);  // refused silently
    EXPECT_EQ(ranged.Get(), 1);
    EXPECT_TRUE(log.Take().empty());
    ranged.Set(2);
    EXPECT_EQ(Cvar::GetValue("types.setRange"), "2");

    // A read-only refusal, in contrast, is logged even when it comes from Set.
    Cvar::Cvar<std::string> readOnly("types.setReadOnly", "r", Cvar::READ_ONLY, "fixed");
    readOnly.Set("changed");
    EXPECT_EQ(readOnly.Get(), "fixed");
    EXPECT_EQ(log.Take(), Lines{"types.setReadOnly is read only."});

    Cvar::Cvar<bool> flag("types.setBool", "b", 0, false);
    flag.Set(true);
    EXPECT_EQ(Cvar::GetValue("types.setBool"), "on");
}

// A new variable counts as modified, so the first call returns the default. Each call clears the
// mark, and the next returns nullopt until another change is accepted.
TEST_F(CvarTest, ModifiedReportsChangesOnce) {
    Cvar::Modified<Cvar::Cvar<std::string>> master("types.master", "address of a master server", 0,
                                                   "m.example");
    EXPECT_EQ(master.GetModifiedValue(), std::optional<std::string>("m.example"));
    EXPECT_EQ(master.GetModifiedValue(), std::nullopt);
    Cvar::SetValue("types.master", "other");
    EXPECT_EQ(master.GetModifiedValue(), std::optional<std::string>("other"));
    EXPECT_EQ(master.GetModifiedValue(), std::nullopt);

    Cvar::Modified<Cvar::Range<Cvar::Cvar<int>>> ranged("types.modRange", "r", 0, 1, 0, 3);
    EXPECT_EQ(Description("types.modRange"), "\"1^*\" - int - r - between 0 and 3");
    // Uses up the initial report; otherwise the check after the refused 7 would receive the
    // default 1 instead of nullopt.
    ranged.GetModifiedValue();
    Cvar::SetValue("types.modRange", "7");
    EXPECT_EQ(ranged.GetModifiedValue(), std::nullopt);
    Cvar::SetValue("types.modRange", "2");
    EXPECT_EQ(ranged.GetModifiedValue(), std::optional<int>(2));
}

// Registration does not run the callback. Setting "off" twice runs it twice, so it follows
// accepted sets rather than differences in value, and the refused "maybe" adds nothing: false,
// false, true.
TEST_F(CvarTest, CallbackRunsForEachAcceptedChange) {
    // Declared before the variable so that it is destroyed after it; the callback holds a
    // reference to this vector.
    std::vector<bool> calls;
    Cvar::Callback<Cvar::Cvar<bool>> watched("types.callback", "c", 0, true,
                                             [&calls](bool value) { calls.push_back(value); });
    EXPECT_TRUE(calls.empty());
    Cvar::SetValue("types.callback", "off");
    Cvar::SetValue("types.callback", "off");
    Cvar::SetValue("types.callback", "maybe");
    Cvar::SetValue("types.callback", "on");
    EXPECT_EQ(calls, (std::vector<bool>{false, false, true}));
}

// The callback passes the new value straight to Cvar::SetCheatsAllowed. As it does not run at
// registration, the case starts from the permission the fixture's SetUp grants.
TEST_F(CvarTest, CheatsFollowACallbackVariable) {
    Cvar::Callback<Cvar::Cvar<bool>> cheats("types.cheats", "can cheats be used in the current game",
                                            Cvar::SYSTEM_INFO, true, Cvar::SetCheatsAllowed);
    Cvar::Cvar<int> cheat("types.cheatVar", "c", Cvar::CHEAT, 0);
    Cvar::SetValue("types.cheatVar", "5");
    // Withdrawing the permission also resets cheat variables: the 5 just set falls back to the
    // default 0.
    Cvar::SetValue("types.cheats", "off");
    EXPECT_EQ(cheat.Get(), 0);
    Cvar::SetValue("types.cheatVar", "5");
    EXPECT_EQ(log.Take().back(), "types.cheatVar is cheat-protected.");
    Cvar::SetValue("types.cheats", "on");
    Cvar::SetValue("types.cheatVar", "5");
    EXPECT_EQ(cheat.Get(), 5);
}

// "warn" is accepted as a short spelling, while Set writes the serialized name into the registry.
TEST_F(CvarTest, LogLevelVariable) {
    Cvar::Cvar<Log::Level> level("types.level", "lvl", 0, Log::Level::NOTICE);
    EXPECT_EQ(Description("types.level"), "\"notice^*\" - log level - lvl");
    Cvar::SetValue("types.level", "warn");
    EXPECT_EQ(level.Get(), Log::Level::WARNING);
    Cvar::SetValue("types.level", "Warn");
    EXPECT_EQ(level.Get(), Log::Level::WARNING);
    level.Set(Log::Level::DEBUG);
    EXPECT_EQ(Cvar::GetValue("types.level"), "debug");
}

}  // namespace
