/*
 * Checks the C-style access to console variables: records held by pointer, and setting and reading
 * by name. The tests mix these calls with the Cvar namespace to show that both work on the same
 * variable. A record stays at one address across registrations and follows later changes, so a
 * caller may keep the pointer and read the current text through it.
 */
#include <string>
#include <vector>

#include "CvarTestFixture.h"

namespace {

using Lines = std::vector<std::string>;

TEST_F(CvarTest, GetOrCreateMakesAndFindsViews) {
    Cvar::LegacyView* view = Cvar_GetOrCreate("legacy.created", "3.5", Cvar::ARCHIVED);
    ASSERT_NE(view, nullptr);
    EXPECT_STREQ(view->string, "3.5");
    EXPECT_STREQ(view->resetString, "3.5");
    EXPECT_EQ(view->flags, Cvar::ARCHIVED);
    // The integer is the text cut at the decimal point, so 3.5 gives 3.
    EXPECT_EQ(view->integer, 3);
    EXPECT_EQ(Cvar_FindRecord("LEGACY.CREATED"), view);
    EXPECT_EQ(Description("legacy.created"), "\"3.5^*\"");

    // A name with a space is refused with a null result, so callers with unchecked names must test
    // the pointer.
    EXPECT_EQ(Cvar_GetOrCreate("legacy bad", "1", 0), nullptr);
    EXPECT_EQ(log.Take(), Lines{"Invalid cvar name 'legacy bad'"});
}

TEST_F(CvarTest, GetOrCreateAdoptsAUserValue) {
    // A value set before registration survives it; registration only supplies the default and the
    // flags.
    Cvar::SetValue("legacy.adopted", "user");
    Cvar::LegacyView* view = Cvar_GetOrCreate("legacy.adopted", "default", 0);
    EXPECT_STREQ(view->string, "user");
    EXPECT_STREQ(view->resetString, "default");
    EXPECT_EQ(Flags("legacy.adopted"), 0);
    // The same pointer on a second registration; READ_ONLY restores the default.
    EXPECT_EQ(Cvar_GetOrCreate("legacy.adopted", "default", Cvar::READ_ONLY), view);
    EXPECT_STREQ(view->string, "default");
}

TEST_F(CvarTest, CSetIsForcedButNotCheating) {
    Cvar_GetOrCreate("legacy.readOnly", "1", Cvar::READ_ONLY);
    // The C call gets past READ_ONLY without a message, but CHEAT still holds while cheats are
    // off.
    Cvar_Set("legacy.readOnly", "2");
    EXPECT_EQ(Cvar::GetValue("legacy.readOnly"), "2");
    EXPECT_TRUE(log.Take().empty());

    Cvar_GetOrCreate("legacy.cheat", "1", Cvar::CHEAT);
    Cvar::SetCheatsAllowed(false);
    Cvar_Set("legacy.cheat", "2");
    EXPECT_EQ(Cvar::GetValue("legacy.cheat"), "1");
    EXPECT_EQ(log.Take(), Lines{"legacy.cheat is cheat-protected."});

    // A null value means the default, here "1" again.
    Cvar_Set("legacy.readOnly", nullptr);
    EXPECT_EQ(Cvar::GetValue("legacy.readOnly"), "1");
    Cvar_Set("legacy.fresh", "new");
    EXPECT_EQ(Flags("legacy.fresh"), Cvar::USER_CREATED);
    // Setting an unknown name creates it, while resetting one creates nothing.
    Cvar_ResetToDefault("legacy.nobody");
    EXPECT_EQ(Cvar_FindRecord("legacy.nobody"), nullptr);
}

TEST_F(CvarTest, SetNumberFormats) {
    Cvar_GetOrCreate("legacy.number", "0", 0);
    struct Case {
        float value;
        const char* text;
    };
    // Whole numbers within int range print without decimals, others with six. 1e20 is whole but
    // too large for an int, so it takes the long form; -2147483648 is the smallest int and still
    // takes the short one.
    for (const Case& c : {Case{3.0f, "3"}, Case{0.5f, "0.500000"}, Case{-2.0f, "-2"},
                          Case{1e20f, "100000002004087734272.000000"}, Case{-2147483648.0f, "-2147483648"}}) {
        Cvar_SetNumber("legacy.number", c.value);
        EXPECT_STREQ(Cvar_GetString("legacy.number"), c.text) << c.value;
    }
    EXPECT_FLOAT_EQ(Cvar_GetFloat("legacy.number"), -2147483648.0f);
}

TEST_F(CvarTest, ReadsOfMissingNames) {
    EXPECT_STREQ(Cvar_GetString("legacy.missing"), "");
    EXPECT_EQ(Cvar_GetFloat("legacy.missing"), 0.0f);
    EXPECT_EQ(Cvar_GetFloat("legacy.missing", 16.0f), 16.0f);
    EXPECT_EQ(Cvar_GetInteger("legacy.missing"), 0);
    EXPECT_EQ(Cvar_GetInteger("legacy.missing", 1), 1);
    EXPECT_EQ(Cvar_FindRecord("legacy.missing"), nullptr);
}

// A variable that exists is read as the C-style code reads its text,
// whatever the fallback; only a missing one gives the fallback.
TEST_F(CvarTest, ReadsByNameTakeTheLeadingNumber) {
    struct Case {
        const char* text;
        int integer;
        float number;
    };
    // The fallback of 7 matches no expected result, so it would show if used. Text without a
    // leading number reads as 0, and an integer too large stops at 2147483647 while the float
    // keeps its size.
    for (const Case& c : {Case{"12abc", 12, 12.0f}, Case{"2.75", 2, 2.75f}, Case{"abc", 0, 0.0f},
                          Case{"", 0, 0.0f}, Case{"-3", -3, -3.0f}, Case{"99999999999", 2147483647, 1e11f}}) {
        Cvar_Set("legacy.read", c.text);
        EXPECT_EQ(Cvar_GetInteger("legacy.read", 7), c.integer) << c.text;
        EXPECT_FLOAT_EQ(Cvar_GetFloat("legacy.read", 7.0f), c.number) << c.text;
    }
}

}  // namespace
