/*
 * Checks how the variable registry creates, changes, protects, latches, archives and forgets
 * variables. A variable can be a bare record made by setting an unknown name, or be tied to a
 * typed object that parses and may refuse new texts, and a legacy view mirrors its value for older
 * callers. The tests move variables between these states and compare the record, the typed object,
 * the view and the log. Since log.Take() empties the log and Cvar::changedFlags gathers bits until
 * it is zeroed, both have to be cleared before the step under test. Paths that end the process run
 * in a child.
 */
#include <string>
#include <vector>

#include "CommandTestSupport.h"
#include "CvarTestFixture.h"

namespace {

using Lines = std::vector<std::string>;

TEST_F(CvarTest, SettingAnUnknownValidNameCreatesAUserVariable) {
    Cvar::SetValue("reg.userMade", "first value");
    EXPECT_EQ(Cvar::GetValue("reg.userMade"), "first value");
    EXPECT_EQ(Flags("reg.userMade"), Cvar::USER_CREATED);
    EXPECT_EQ(Description("reg.userMade"), "\"first value^*\"");
    // Creating the variable also adds a command of that name, and the lookup ignores case.
    EXPECT_EQ(CommandDescription("reg.usermade"), "\"first value^*\"");

    // The reply repeats the name as typed rather than as created. The first value a user gives
    // also serves as the default.
    Cmd::ExecuteCommand("REG.USERMADE");
    EXPECT_EQ(log.Take(), Lines{"\"REG.USERMADE\" - \"first value^*\" ^*- default: \"first value^*\""});

    // The variable's own command takes only the first word after the name, unlike the set command,
    // which joins the words.
    Cmd::ExecuteCommand("reg.userMade second third");
    EXPECT_EQ(Cvar::GetValue("reg.userMade"), "second");
}

TEST_F(CvarTest, InvalidNamesAreRefused) {
    for (const char* name : {"bad name", "bad-name", "+plus", "semi;colon", "slash/name"}) {
        Cvar::SetValue(name, "1");
        // A refused name must leave no record behind, so there is no view to find.
        EXPECT_EQ(Cvar::FindLegacyView(name), nullptr) << name;
        EXPECT_EQ(log.Take(), Lines{std::string("Invalid cvar name '") + name + "'"});
    }
    // The typed object still exists after its registration is refused, so its destruction must
    // cope with a name that has no record.
    Cvar::Cvar<int> invalid("bad name 2", "x", 0, 1);
    EXPECT_EQ(Cvar::FindRecord("bad name 2"), nullptr);
    EXPECT_EQ(log.Take(), Lines{"Invalid cvar name 'bad name 2'"});
}

TEST_F(CvarTest, NamesKeepTheCaseOfTheirCreation) {
    Cvar::SetValue("Reg.MixedCase", "v");
    Cvar::AddFlags("reg.mixedcase", Cvar::ARCHIVED);
    EXPECT_EQ(Cvar::GetValue("REG.MIXEDCASE"), "v");
    // The spelling of the first use is what gets written and offered for completion, whatever case
    // later callers use.
    EXPECT_EQ(ArchiveLine("Reg.MixedCase"), "seta Reg.MixedCase v\n");
    auto completions = Cvar::CompleteName("reg.mixed");
    ASSERT_EQ(completions.size(), 1u);
    EXPECT_EQ(completions[0].first, "Reg.MixedCase");
}

TEST_F(CvarTest, GetValueAndViewOfMissingNames) {
    EXPECT_EQ(Cvar::GetValue("reg.nobody"), "");
    EXPECT_EQ(Cvar::FindLegacyView("reg.nobody"), nullptr);
    // The result tells whether the variable exists, so a missing name gives false.
    EXPECT_FALSE(Cvar::AddFlags("reg.nobody", Cvar::ARCHIVED));
    EXPECT_FALSE(Cvar::ClearFlags("reg.nobody", Cvar::ARCHIVED));
}

TEST_F(CvarTest, TypedRegistrationDescribesTheVariable) {
    Cvar::Cvar<int> var("reg.described", "a counter", 0, 7);
    EXPECT_EQ(Description("reg.described"), "\"7^*\" - int - a counter");
    // The command's description puts "cvar - " before the variable's own. It has to be refreshed
    // on each change, or it would still show 7 after the set to 9.
    EXPECT_EQ(CommandDescription("reg.described"), "cvar - \"7^*\" - int - a counter");
    Cvar::SetValue("reg.described", "9");
    EXPECT_EQ(var.Get(), 9);
    EXPECT_EQ(Description("reg.described"), "\"9^*\" - int - a counter");
    EXPECT_EQ(CommandDescription("reg.described"), "cvar - \"9^*\" - int - a counter");
    Cmd::ExecuteCommand("reg.described");
    // The default printed at the end stays 7, the one from the registration, while the current
    // value has moved to 9.
    EXPECT_EQ(log.Take(), Lines{"\"reg.described\" - \"9^*\" - int - a counter ^*- default: \"7^*\""});
}

TEST_F(CvarTest, RegistrationAdoptsUserValues) {
    Cvar::SetValue("reg.adoptGood", "42");
    Cvar::AddFlags("reg.adoptGood", Cvar::ARCHIVED);
    // The user's 42 parses as an int, so it wins over the default 5. The flags of both sides are
    // merged, and USER_CREATED goes away because the variable now has an owner.
    Cvar::Cvar<int> good("reg.adoptGood", "adopted", Cvar::USER_INFO, 5);
    EXPECT_EQ(good.Get(), 42);
    EXPECT_EQ(Cvar::GetValue("reg.adoptGood"), "42");
    EXPECT_EQ(Flags("reg.adoptGood"), Cvar::ARCHIVED | Cvar::USER_INFO);
    EXPECT_EQ(Description("reg.adoptGood"), "\"42^*\" - int - adopted");

    // A refused text stays in the record while the typed object holds its
    // default.
    Cvar::SetValue("reg.adoptBad", "abc");
    Cvar::AddFlags("reg.adoptBad", Cvar::ARCHIVED);
    Cvar::Cvar<int> bad("reg.adoptBad", "refused", 0, 5);
    EXPECT_EQ(bad.Get(), 5);
    EXPECT_EQ(Cvar::GetValue("reg.adoptBad"), "abc");
    EXPECT_EQ(ArchiveLine("reg.adoptBad"), "seta reg.adoptBad abc\n");
    EXPECT_EQ(Description("reg.adoptBad"), "\"abc^*\" - int - refused");
    EXPECT_TRUE(log.Take().empty());

    // Both refused: the notice, and an empty description.
    Cvar::SetValue("reg.adoptWorse", "abc");
    // The text "abc" is no number and the default 5 lies outside 0 to 3, so neither can be used
    // and the notice names the default.
    Cvar::Range<Cvar::Cvar<int>> worse("reg.adoptWorse", "bounded", 0, 5, 0, 3);
    EXPECT_EQ(log.Take(),
              Lines{"Default value '5' is not correct for cvar 'reg.adoptWorse': 5 is not between 0 and 3"});
    EXPECT_EQ(Description("reg.adoptWorse"), "");
}

TEST_F(CvarTest, ReadOnlyRegistrationRestoresTheDefault) {
    Cvar::SetValue("reg.readOnlyAdopt", "user text");
    // A user must not be able to preset a read-only variable by creating it early, so its
    // registration discards the earlier text even though it would be valid.
    Cvar::Cvar<std::string> var("reg.readOnlyAdopt", "fixed", Cvar::READ_ONLY, "default text");
    EXPECT_EQ(Cvar::GetValue("reg.readOnlyAdopt"), "default text");
    EXPECT_EQ(var.Get(), "default text");
}

TEST_F(CvarTest, SecondProxyIsRefused) {
    Cvar::Cvar<int> first("reg.twice", "first", 0, 1);
    {
        // The first object keeps the name. When the refused one is destroyed at the end of the
        // block it must not detach the first, which the set to 3 afterwards confirms.
        Cvar::Cvar<int> second("reg.twice", "second", 0, 2);
        EXPECT_EQ(log.Take(), Lines{"^3Warn: Cvar reg.twice cannot be registered twice"});
    }
    Cvar::SetValue("reg.twice", "3");
    EXPECT_EQ(first.Get(), 3);
    EXPECT_EQ(Description("reg.twice"), "\"3^*\" - int - first");
}

TEST_F(CvarTest, ProtectedVariablesRefuseUnforcedSets) {
    Cvar::Cvar<int> readOnly("reg.readOnly", "r", Cvar::READ_ONLY, 1);
    Cvar::Cvar<int> initOnly("reg.initOnly", "i", Cvar::INIT_ONLY, 1);
    Cvar::Cvar<int> cheat("reg.cheat", "c", Cvar::CHEAT, 1);
    Cvar::Cvar<int> plain("reg.plain", "p", 0, 1);

    Cvar::SetValue("reg.readOnly", "2");
    Cvar::SetValue("reg.initOnly", "2");
    EXPECT_EQ(log.Take(), (Lines{"reg.readOnly is read only.",
                                 "reg.initOnly can only be set at program initalization."}));
    EXPECT_EQ(readOnly.Get(), 1);
    EXPECT_EQ(initOnly.Get(), 1);

    Cvar::SetValueForce("reg.readOnly", "3");
    Cvar::SetValueForce("reg.initOnly", "3");
    EXPECT_TRUE(log.Take().empty());
    EXPECT_EQ(readOnly.Get(), 3);
    EXPECT_EQ(initOnly.Get(), 3);

    // Forcing a variable that is not protected logs a notice but still sets the value.
    Cvar::SetValueForce("reg.plain", "4");
    EXPECT_EQ(log.Take(), Lines{"SetValueForce called on non-ROM cvar 'reg.plain'"});
    EXPECT_EQ(plain.Get(), 4);

    Cvar::SetCheatsAllowed(false);
    Cvar::SetValue("reg.cheat", "5");
    Cvar::SetValueForce("reg.cheat", "5");
    // Forcing does not get past the cheat protection. The three calls give four messages because
    // SetValueForce adds its own notice before the refusal.
    Cvar::InternalSetValue("reg.cheat", "5", true, false);
    EXPECT_EQ(log.Take(),
              (Lines{"reg.cheat is cheat-protected.", "SetValueForce called on non-ROM cvar 'reg.cheat'",
                     "reg.cheat is cheat-protected.", "reg.cheat is cheat-protected."}));
    EXPECT_EQ(cheat.Get(), 1);
    Cvar::SetCheatsAllowed(true);
    Cvar::SetValue("reg.cheat", "5");
    EXPECT_EQ(cheat.Get(), 5);
}

TEST_F(CvarTest, RefusedTextsAreReported) {
    Cvar::Cvar<int> var("reg.refused", "n", Cvar::ARCHIVE_ON_SET, 1);
    Cvar::SetValue("reg.refused", "many");
    EXPECT_EQ(
        log.Take(),
        Lines{"Value 'many^*' is not valid for cvar reg.refused: value \"many^*\" is not of type 'int' as "
              "expected"});
    EXPECT_EQ(var.Get(), 1);
    // Archived all the same, with its current value.
    EXPECT_TRUE(Flags("reg.refused") & Cvar::ARCHIVED);
    // The refused text never reaches the archive line, which holds the value still in force.
    EXPECT_EQ(ArchiveLine("reg.refused"), "seta reg.refused 1\n");
}

TEST_F(CvarTest, LatchedChangesWaitForLatch) {
    Cvar::Cvar<int> var("reg.latched", "l", 0, 1);
    // The first call applies nothing, but it marks the variable as latched. From then on a set
    // only stores a pending value, which the next Latch takes over.
    Cvar::Latch(var);
    EXPECT_TRUE(Flags("reg.latched") & Cvar::LATCHED);

    Cvar::SetValue("reg.latched", "2");
    EXPECT_EQ(log.Take(), Lines{"The change to reg.latched will take effect after restart."});
    EXPECT_EQ(Cvar::GetValue("reg.latched"), "1");
    EXPECT_EQ(var.Get(), 1);
    EXPECT_EQ(Description("reg.latched"), "\"1^*\" - int - l - latched value \"2^*\"");

    // Setting the current value cancels the pending one.
    Cvar::SetValue("reg.latched", "1");
    Cvar::Latch(var);
    EXPECT_EQ(var.Get(), 1);

    Cvar::SetValue("reg.latched", "3");
    // Zeroed after the set, so the bit seen below can only come from the Latch call that applies
    // the value.
    Cvar::changedFlags = 0;
    Cvar::Latch(var);
    EXPECT_EQ(Cvar::GetValue("reg.latched"), "3");
    EXPECT_EQ(var.Get(), 3);
    EXPECT_EQ(Cvar::changedFlags, Cvar::LATCHED);
    EXPECT_EQ(Description("reg.latched"), "\"3^*\" - int - l");
    EXPECT_EQ(Cvar::FindLegacyView("reg.latched")->integer, 3);
}

TEST_F(CvarTest, LatchOfAnUnregisteredVariableIsFatal) {
    // The fatal path ends the process with status 1, so it runs in a child whose exit status and
    // output can be examined.
    LogCapture::ChildResult child = LogCapture::RunInChild([](int) {
        struct Loose : Cvar::CvarProxy {
            // Building the base class directly skips the registration that the typed variables
            // perform, which leaves a proxy whose name has no record.
            Loose() : CvarProxy("reg.neverRegistered", 0, "") {}
            Cvar::OnValueChangedResult OnValueChanged(Str::StringRef) override { return {true, ""}; }
        } loose;
        Cvar::Latch(loose);
    });
    ASSERT_TRUE(child.exited);
    EXPECT_EQ(child.status, 1);
    EXPECT_EQ(child.output, "^3Warn: cvar reg.neverRegistered not registered\n");
}

TEST_F(CvarTest, TemporaryVariablesAreNeverArchived) {
    Cvar::Cvar<int> var("reg.temporary", "t", Cvar::TEMPORARY, 1);
    Cvar::changedFlags = 0;
    // The call succeeds because the variable exists, although one of the two flags is dropped. The
    // dropped flag must not show up in changedFlags either.
    EXPECT_TRUE(Cvar::AddFlags("reg.temporary", Cvar::ARCHIVED | Cvar::USER_INFO));
    EXPECT_EQ(log.Take(), Lines{"Cvar 'reg.temporary' is temporary and will not be archived"});
    EXPECT_EQ(Flags("reg.temporary"), Cvar::TEMPORARY | Cvar::USER_INFO);
    EXPECT_EQ(Cvar::changedFlags, Cvar::USER_INFO);

    // Even a record that is archived already.
    Cvar::CvarRecord* record = Cvar::FindRecord("reg.temporary");
    // Writing to the record goes around the check in AddFlags, so this shows that the writer tests
    // for temporary variables on its own.
    record->flags |= Cvar::ARCHIVED;
    EXPECT_EQ(ArchiveLine("reg.temporary"), "");
}

TEST_F(CvarTest, ArchiveEscapesValues) {
    Cvar::SetValue("reg.archived", "two words;\"quoted\"");
    Cvar::AddFlags("reg.archived", Cvar::ARCHIVED);
    std::string line = ArchiveLine("reg.archived");
    EXPECT_EQ(line, "seta reg.archived " + Cmd::EscapeArgument("two words;\"quoted\"") + "\n");
    // The line reads back as the same two words.
    Cmd::Args args(line.substr(0, line.size() - 1));
    ASSERT_EQ(args.size(), 3u);
    EXPECT_EQ(args[2], "two words;\"quoted\"");

    std::string out = "old content";
    // The text is replaced and not appended to, and the returned reference is the argument itself,
    // so calls can be chained.
    EXPECT_EQ(&Cvar::WriteVariables(out), &out);
    EXPECT_EQ(out.find("old content"), std::string::npos);
}

TEST_F(CvarTest, LegacyViewFollowsTheValue) {
    Cvar::SetValue("reg.view", "12.5abc");
    Cvar::LegacyView* view = Cvar::FindLegacyView("reg.view");
    ASSERT_NE(view, nullptr);
    EXPECT_STREQ(view->name, "reg.view");
    EXPECT_STREQ(view->string, "12.5abc");
    EXPECT_STREQ(view->resetString, "12.5abc");
    EXPECT_TRUE(view->modified);
    // The number comes from the leading part of the text, so "12.5abc" gives 12.5 and, cut to an
    // integer, 12. A text without a leading number gives 0.
    EXPECT_FLOAT_EQ(view->value, 12.5f);
    EXPECT_EQ(view->integer, 12);

    view->modified = false;
    Cvar::SetValue("reg.view", "nothing");
    EXPECT_TRUE(view->modified);
    EXPECT_EQ(view->value, 0.0f);
    EXPECT_EQ(view->integer, 0);

    Cvar::SetValue("reg.view", "99999999999");
    // A number beyond the int range is held at the largest int instead of wrapping round.
    EXPECT_EQ(view->integer, 2147483647);

    // Only the letter case changes: the view keeps its text.
    Cvar::SetValue("reg.view", "word");
    // The flag is worked out anew on each set. The set to "word" raised it, and this one lowers it
    // again because the view's text is compared without regard to case.
    Cvar::SetValue("reg.view", "WORD");
    EXPECT_EQ(Cvar::GetValue("reg.view"), "WORD");
    EXPECT_STREQ(view->string, "word");
    EXPECT_FALSE(view->modified);
    EXPECT_EQ(Cvar::FindLegacyView("REG.VIEW"), view);
}

TEST_F(CvarTest, LegacyLatchKeepsTheOldTextInTheView) {
    Cvar::LegacyView* view = Cvar_GetOrCreate("reg.legacyLatch", "old", Cvar::LEGACY_LATCH | Cvar::ARCHIVED);
    ASSERT_NE(view, nullptr);
    log.Take();
    // The record takes the new text at once, so reading and archiving see "new". Only the view
    // lags behind, keeping "old" as its text and the new one as its latched text.
    Cvar::SetValue("reg.legacyLatch", "new");
    EXPECT_EQ(log.Take(), Lines{"The change to reg.legacyLatch will take effect after restart."});
    EXPECT_EQ(Cvar::GetValue("reg.legacyLatch"), "new");
    EXPECT_STREQ(view->string, "old");
    EXPECT_STREQ(view->latchedString, "new");
    EXPECT_EQ(Description("reg.legacyLatch"), "\"old^*\" - latched value \"new^*\"");
    EXPECT_EQ(ArchiveLine("reg.legacyLatch"), "seta reg.legacyLatch new\n");

    // Asking for the variable again is what brings the latched text into the view. The pointer
    // stays the same, so callers may keep it.
    EXPECT_EQ(Cvar_GetOrCreate("reg.legacyLatch", "old", Cvar::LEGACY_LATCH), view);
    EXPECT_STREQ(view->string, "new");
    EXPECT_EQ(view->latchedString, nullptr);
    EXPECT_EQ(Description("reg.legacyLatch"), "\"new^*\"");
}

TEST_F(CvarTest, ChangedFlagsCollectTheBitsOfChangedViews) {
    Cvar::Cvar<int> var("reg.serverInfo", "s", Cvar::SERVER_INFO, 1);
    Cvar::changedFlags = 0;
    // Setting the value it already has changes nothing, so no bits are added.
    Cvar::SetValue("reg.serverInfo", "1");
    EXPECT_EQ(Cvar::changedFlags, 0);
    Cvar::SetValue("reg.serverInfo", "2");
    EXPECT_EQ(Cvar::changedFlags, Cvar::SERVER_INFO);
    // The cleared bit is recorded even though this variable never had it, and it joins the bits
    // gathered before.
    Cvar::ClearFlags("reg.serverInfo", Cvar::CHEAT);
    EXPECT_EQ(Cvar::changedFlags, Cvar::SERVER_INFO | Cvar::CHEAT);
}

TEST_F(CvarTest, InfoStringsHoldTheSelectedVariables) {
    Cvar::Cvar<std::string> a("reg.infoA", "a", Cvar::USER_INFO, "alpha");
    Cvar::Cvar<std::string> b("reg.infoB", "b", Cvar::USER_INFO | Cvar::SERVER_INFO, "beta");
    // A semicolon is not allowed in an info string, so this variable is left out while the others
    // are still written.
    Cvar::Cvar<std::string> bad("reg.infoBad", "bad", Cvar::USER_INFO, "semi;colon");
    std::string info = Cvar::GetInfoString(Cvar::USER_INFO, false);
    InfoMap map = InfoStringToMap(info);
    EXPECT_EQ(map["reg.infoA"], "alpha");
    EXPECT_EQ(map["reg.infoB"], "beta");
    EXPECT_EQ(map.count("reg.infoBad"), 0u);
    std::string serverInfo = Cvar::GetInfoString(Cvar::SERVER_INFO, false);
    EXPECT_NE(serverInfo.find("\\reg.infoB\\beta"), std::string::npos);
    // A variable appears only in the strings whose flag it carries: the first one has USER_INFO
    // alone and so is missing here.
    EXPECT_EQ(serverInfo.find("reg.infoA"), std::string::npos);
}

TEST_F(CvarTest, ForbiddingCheatsRestoresDefaults) {
    Cvar::Cvar<int> cheat("reg.cheatReset", "c", Cvar::CHEAT, 1);
    Cvar::Cvar<int> readOnlyCheat("reg.cheatReadOnly", "c", Cvar::CHEAT | Cvar::READ_ONLY, 1);
    Cvar::Cvar<int> plain("reg.notCheat", "p", 0, 1);
    Cvar::SetValue("reg.cheatReset", "5");
    Cvar::SetValueForce("reg.cheatReadOnly", "6");
    Cvar::SetValue("reg.notCheat", "7");
    // Forbidding cheats puts cheat variables back to their defaults, even a read-only one whose
    // value was forced. The variable without the flag keeps its 7.
    Cvar::SetCheatsAllowed(false);
    EXPECT_EQ(cheat.Get(), 1);
    EXPECT_EQ(Cvar::GetValue("reg.cheatReset"), "1");
    EXPECT_EQ(readOnlyCheat.Get(), 1);
    EXPECT_EQ(plain.Get(), 7);
    EXPECT_EQ(Description("reg.cheatReset"), "\"1^*\" - int - c");

    // Registering a cheat variable while cheats are forbidden takes the default.
    Cvar::SetValue("reg.cheatLate", "9");
    Cvar::Cvar<int> late("reg.cheatLate", "c", Cvar::CHEAT, 2);
    EXPECT_EQ(late.Get(), 2);
    EXPECT_EQ(Cvar::GetValue("reg.cheatLate"), "2");
}

TEST_F(CvarTest, ForbiddingCheatsDropsPendingLatchedValues) {
    Cvar::Cvar<int> changed("reg.cheatLatchedChanged", "c", Cvar::CHEAT, 1);
    Cvar::Cvar<int> pendingOnly("reg.cheatLatchedPending", "c", Cvar::CHEAT, 1);
    Cvar::Latch(changed);
    Cvar::Latch(pendingOnly);
    // The first variable goes through both stages: 5 is pending, the next Latch makes it current,
    // and then 6 is pending. The second stays at its default with 7 pending.
    Cvar::SetValue("reg.cheatLatchedChanged", "5");
    Cvar::Latch(changed);
    Cvar::SetValue("reg.cheatLatchedChanged", "6");
    Cvar::SetValue("reg.cheatLatchedPending", "7");
    EXPECT_EQ(pendingOnly.Get(), 1);

    Cvar::SetCheatsAllowed(false);
    // A reset that left the pending texts in place would let these calls bring back 6 and 7.
    Cvar::Latch(changed);
    Cvar::Latch(pendingOnly);
    EXPECT_EQ(changed.Get(), 1);
    EXPECT_EQ(Cvar::GetValue("reg.cheatLatchedChanged"), "1");
    EXPECT_EQ(pendingOnly.Get(), 1);
    EXPECT_EQ(Cvar::GetValue("reg.cheatLatchedPending"), "1");
    EXPECT_EQ(Description("reg.cheatLatchedPending"), "\"1^*\" - int - c");
}

TEST_F(CvarTest, NameTakenByAnotherCommandKeepsThatCommandsDescription) {
    CommandTest::RecordingCmd builtin("reg.takenName", Cmd::BASE, "a built-in");
    Cvar::SetValue("reg.takenName", "1");
    // The variable is created although the command could not be added. Later sets must leave the
    // other command's description alone.
    EXPECT_EQ(log.Take(), Lines{"^3Warn: Cmd::AddCommand: reg.takenName already defined"});
    EXPECT_EQ(Cvar::GetValue("reg.takenName"), "1");
    Cvar::SetValue("reg.takenName", "2");
    EXPECT_EQ(CommandDescription("reg.takenName"), "a built-in");

    CommandTest::RecordingCmd typedClash("reg.takenTyped", Cmd::BASE, "another built-in");
    // The same clash with a typed variable: its own description is kept up to date in the record,
    // while the command keeps the text of the built-in.
    Cvar::Cvar<int> typed("reg.takenTyped", "t", 0, 1);
    Cvar::SetValue("reg.takenTyped", "3");
    EXPECT_EQ(typed.Get(), 3);
    EXPECT_EQ(Description("reg.takenTyped"), "\"3^*\" - int - t");
    EXPECT_EQ(CommandDescription("reg.takenTyped"), "another built-in");
}

TEST_F(CvarTest, UnregisteredRecordsKeepTheirValue) {
    {
        Cvar::Cvar<int> var("reg.moduleVar", "m", Cvar::ARCHIVED, 1);
        Cvar::SetValue("reg.moduleVar", "4");
        Cvar::Unregister("reg.moduleVar");
        // The record outlives its owner with its value and archive flag, and is marked as
        // user-created again.
        EXPECT_EQ(Flags("reg.moduleVar"), Cvar::ARCHIVED | Cvar::USER_CREATED);
        Cvar::SetValue("reg.moduleVar", "not a number");  // no proxy: taken as is
        EXPECT_EQ(var.Get(), 4);
    }
    // A number is put back so that the next registration can adopt it. With the earlier text it
    // would fall back to its default.
    Cvar::SetValue("reg.moduleVar", "5");
    Cvar::Cvar<int> again("reg.moduleVar", "m", 0, 1);
    EXPECT_EQ(again.Get(), 5);
    EXPECT_EQ(Flags("reg.moduleVar"), Cvar::ARCHIVED);
}

TEST_F(CvarTest, DestroyedVariablesDetachThemselves) {
    {
        Cvar::Cvar<int> scoped("reg.scoped", "s", 0, 1);
        Cvar::SetValue("reg.scoped", "2");
    }
    EXPECT_TRUE(Flags("reg.scoped") & Cvar::USER_CREATED);
    Cvar::SetValue("reg.scoped", "3");  // reaches no destroyed object
    EXPECT_EQ(Cvar::GetValue("reg.scoped"), "3");
    // The variable's command must also survive the object, without reaching into the destroyed
    // one.
    Cmd::ExecuteCommand("reg.scoped 4");
    EXPECT_EQ(Cvar::GetValue("reg.scoped"), "4");
}

TEST_F(CvarTest, LegacyRegistrationKeepsATypedVariable) {
    Cvar::Cvar<int> typed("reg.sharedName", "t", 0, 1);
    // Asking for a view of a typed variable must not replace its typed object, so the later set
    // has to reach both.
    Cvar::LegacyView* view = Cvar_GetOrCreate("reg.sharedName", "1", Cvar::ARCHIVED);
    ASSERT_NE(view, nullptr);
    Cvar::SetValue("reg.sharedName", "8");
    EXPECT_EQ(typed.Get(), 8);
    EXPECT_EQ(view->integer, 8);
}

TEST_F(CvarTest, NameCompletionIsSortedAndCaseBlind) {
    Cvar::SetValue("regcomp.beta", "1");
    Cvar::SetValue("REGCOMP.alpha", "2");
    Cvar::SetValue("regcompOther", "3");
    // The dot belongs to the prefix, so regcompOther is not offered. Results carry the name as
    // created and are ordered without regard to case.
    auto result = Cvar::CompleteName("RegComp.");
    ASSERT_EQ(result.size(), 2u);
    EXPECT_EQ(result[0], (std::pair<std::string, std::string>("REGCOMP.alpha", "\"2^*\"")));
    EXPECT_EQ(result[1], (std::pair<std::string, std::string>("regcomp.beta", "\"1^*\"")));

    // Candidates sharing the next name segment collapse into it.
    Cvar::SetValue("regcomp.bx.one", "1");
    Cvar::SetValue("regcomp.bx.two", "1");
    result = Cvar::CompleteName("regcomp.b");
    ASSERT_EQ(result.size(), 2u);
    // Only names that share a further segment are merged: beta stands alone and is offered whole,
    // while the two names under bx become one entry that ends in a dot and has no description.
    EXPECT_EQ(result[0].first, "regcomp.beta");
    EXPECT_EQ(result[1], (std::pair<std::string, std::string>("regcomp.bx.", "")));
}

TEST_F(CvarTest, TypedReadByName) {
    Cvar::SetValue("reg.byName", "17");
    EXPECT_EQ(Cvar::GetTypedValue<int>("reg.byName"), 17);
    // Without a fallback a text that cannot be parsed is fatal, so this read also runs in a child.
    LogCapture::ChildResult child = LogCapture::RunInChild([](int) {
        Cvar::SetValue("reg.byNameBad", "x");
        Cvar::GetTypedValue<int>("reg.byNameBad");
    });
    EXPECT_EQ(child.status, 1);
    EXPECT_EQ(child.output, "^3Warn: Failed to deserialize cvar reg.byNameBad with value: x\n");
}

// With a fallback, a missing variable or a text of another kind gives the
// fallback instead of a fatal error; booleans read as their words.
TEST_F(CvarTest, TypedReadByNameWithAFallback) {
    EXPECT_EQ(Cvar::GetTypedValue<int>("reg.byNameMissing", 5), 5);
    struct Case {
        const char* text;
        bool fallback;
        bool value;
    };
    // The fallbacks are mostly the opposite of the expected value, so a word that was not
    // understood would show. The text "2" is no boolean, and is tried with both fallbacks to prove
    // that the fallback decides.
    for (const Case& c : {Case{"on", false, true}, Case{"off", true, false}, Case{"1", false, true},
                          Case{"0", true, false}, Case{"yes", false, true}, Case{"2", false, false},
                          Case{"2", true, true}}) {
        Cvar::SetValue("reg.byNameBool", c.text);
        EXPECT_EQ(Cvar::GetTypedValue<bool>("reg.byNameBool", c.fallback), c.value) << c.text;
    }
}

}  // namespace

namespace {

TEST(CvarNameHash, NamesEqualIgnoringCaseHashAlike) {
    Cvar::CvarNameHash hash;
    Cvar::CvarNameEqual equal;
    // The last four characters form two pairs, @ with ` and [ with {, that differ only in bit
    // 0x20, just as the two cases of a letter do, without being letters.
    const std::string alphabet = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.@`[{";
    unsigned seed = 12345;
    auto next = [&seed] {
        // The fixed seed gives the same names on each run. The unsigned arithmetic may wrap, and
        // the upper bits are used because the low bits of such a generator repeat quickly.
        seed = seed * 1103515245u + 12345u;
        return seed >> 16;
    };
    for (size_t length = 0; length <= 40; length++) {
        for (int round = 0; round < 20; round++) {
            std::string name;
            for (size_t i = 0; i < length; i++) {
                name += alphabet[next() % alphabet.size()];
            }
            std::string flipped = name;
            for (char& c : flipped) {
                // Only letters may be flipped: changing the bit in @ would give `, which makes a
                // different name.
                if (next() % 2 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
                    // The bit 0x20 separates the cases in ASCII: 'a' is 0x61 and becomes 0x41,
                    // 'A'.
                    c ^= 0x20;
                }
            }
            EXPECT_EQ(hash(name), hash(flipped)) << name << " " << flipped;
            EXPECT_TRUE(equal(name, flipped));
        }
    }
    // Bytes that only the hash merges are still told apart.
    EXPECT_FALSE(equal("a@", "a`"));
    // A name that is merely the beginning of another must not count as equal.
    EXPECT_FALSE(equal("ab", "abc"));
}

}  // namespace
