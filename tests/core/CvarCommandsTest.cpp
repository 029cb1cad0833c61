/*
 * Drives the console commands that set, reset, list and complete variables, and compares the
 * resulting values, flags and log lines. A test runs a command line through Cmd::ExecuteCommand,
 * reads the variable back through Cvar or a typed object, and collects messages with log.Take().
 * Taking the log also empties it, so a call whose result is ignored throws away earlier messages
 * before the step that matters.
 */
#include <algorithm>
#include <string>
#include <vector>

#include "CvarTestFixture.h"

namespace {

using Lines = std::vector<std::string>;

TEST_F(CvarTest, SetJoinsItsWords) {
    // Unquoted words are joined by one blank whatever their spacing was, while blanks inside
    // quotes survive. With no words at all the variable is set to an empty text.
    Cmd::ExecuteCommand("set cmds.joined several   plain words");
    EXPECT_EQ(Cvar::GetValue("cmds.joined"), "several plain words");
    Cmd::ExecuteCommand("set cmds.joined \"quoted  blanks\" tail");
    EXPECT_EQ(Cvar::GetValue("cmds.joined"), "quoted  blanks tail");
    Cmd::ExecuteCommand("set cmds.joined");
    EXPECT_EQ(Cvar::GetValue("cmds.joined"), "");
    EXPECT_TRUE(log.Take().empty());
}

TEST_F(CvarTest, SetWithoutANameShowsUsage) {
    Cmd::ExecuteCommand("set");
    // The usage line repeats the command name as it was typed, so the upper case shows up in the
    // message.
    Cmd::ExecuteCommand("SETA");
    Cmd::ExecuteCommand("reset");
    EXPECT_EQ(log.Take(), (Lines{"usage: set <variable> <value>", "usage: SETA <variable> <value>",
                                 "usage: reset <variable>…"}));
}

TEST_F(CvarTest, SetVariantsAddTheirFlags) {
    Cmd::ExecuteCommand("setu cmds.userInfo me");
    Cmd::ExecuteCommand("sets cmds.serverInfo srv");
    Cmd::ExecuteCommand("seta cmds.archived yes");
    EXPECT_EQ(Flags("cmds.userInfo"), Cvar::USER_CREATED | Cvar::USER_INFO);
    EXPECT_EQ(Flags("cmds.serverInfo"), Cvar::USER_CREATED | Cvar::SERVER_INFO);
    EXPECT_EQ(Flags("cmds.archived"), Cvar::USER_CREATED | Cvar::ARCHIVED);
    // The string may hold other variables too, so the test looks only for its own pair of name and
    // value.
    EXPECT_NE(std::string(Cvar::GetInfoString(Cvar::USER_INFO, false)).find("\\cmds.userInfo\\me"),
              std::string::npos);
    EXPECT_EQ(ArchiveLine("cmds.archived"), "seta cmds.archived yes\n");

    const Cmd::CommandRecord* seta = Cmd::FindCommand(Cmd::GetCommandMap(), "seta");
    ASSERT_NE(seta, nullptr);
    EXPECT_EQ(seta->description, "sets the value of a cvar and marks the cvar as archived");
    EXPECT_EQ(CommandDescription("set"), "sets the value of a cvar");
    EXPECT_EQ(CommandDescription("reset"), "resets the named variables");
    EXPECT_EQ(CommandDescription("listCvars"), "lists variables");
}

TEST_F(CvarTest, SetaArchivesEvenARefusedValue) {
    Cvar::Cvar<int> var("cmds.refusedArchive", "n", 0, 3);
    // The text is no number, so the variable keeps 3, but the archive flag is added all the same
    // and the archive line carries the value still in force.
    Cmd::ExecuteCommand("seta cmds.refusedArchive lots");
    EXPECT_EQ(var.Get(), 3);
    EXPECT_EQ(ArchiveLine("cmds.refusedArchive"), "seta cmds.refusedArchive 3\n");

    Cvar::Cvar<int> temporary("cmds.temporary", "t", Cvar::TEMPORARY, 3);
    log.Take();
    // The two effects are independent here: the archive flag is refused with a notice, but the new
    // value is taken.
    Cmd::ExecuteCommand("seta cmds.temporary 4");
    EXPECT_EQ(log.Take(), Lines{"Cvar 'cmds.temporary' is temporary and will not be archived"});
    EXPECT_EQ(temporary.Get(), 4);
}

TEST_F(CvarTest, ResetRestoresDefaultsAndUnarchives) {
    Cvar::Cvar<int> var("cmds.resettable", "r", 0, 3);
    Cvar::Cvar<int> readOnly("cmds.resetReadOnly", "r", Cvar::READ_ONLY, 3);
    Cmd::ExecuteCommand("seta cmds.resettable 9");
    // A plain set would be refused for a read-only variable, so the value that differs from the
    // default has to be forced in.
    Cvar::SetValueForce("cmds.resetReadOnly", "9");
    Cvar::AddFlags("cmds.resetReadOnly", Cvar::ARCHIVED);
    log.Take();

    // A missing name does not end the command, since the name after it is still handled. The
    // read-only variable keeps its 9 but loses its archive flag.
    Cmd::ExecuteCommand("reset cmds.resettable cmds.missing cmds.resetReadOnly");
    EXPECT_EQ(log.Take(), (Lines{"Cvar 'cmds.missing' doesn't exist", "cmds.resetReadOnly is read only."}));
    EXPECT_EQ(var.Get(), 3);
    EXPECT_FALSE(Flags("cmds.resettable") & Cvar::ARCHIVED);
    EXPECT_EQ(readOnly.Get(), 9);
    EXPECT_FALSE(Flags("cmds.resetReadOnly") & Cvar::ARCHIVED);
}

TEST_F(CvarTest, ListCvarsPrintsFlagsAndDescriptions) {
    // The variables together cover the flag columns. A temporary variable shows T in the column
    // where an archived one shows A, even if it carries both flags, and both kinds of latch show
    // L.
    Cvar::Cvar<int> a("lcv.a", "first", Cvar::SERVER_INFO | Cvar::SYSTEM_INFO | Cvar::USER_INFO, 1);
    Cvar::Cvar<int> b("lcv.longer", "second ^1red", Cvar::READ_ONLY | Cvar::INIT_ONLY | Cvar::CHEAT, 2);
    Cvar::Cvar<int> c("lcv.temp", "third", Cvar::TEMPORARY | Cvar::ARCHIVED | Cvar::LATCHED, 3);
    Cvar_GetOrCreate("lcv.legacy", "4", Cvar::LEGACY_LATCH | Cvar::ARCHIVED);
    Cvar::SetValue("lcv.user", "5");
    log.Take();

    Cmd::ExecuteCommand("listCvars lcv.");
    Lines lines = log.Take();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines.back(), "5 cvars");
    lines.pop_back();
    // The count is taken off first and the rest sorted, so the test does not depend on the order
    // in which variables are listed.
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (Lines{
                         "  lcv.a      SsU______ \"1^*\" - int - first",
                         "  lcv.legacy _____AL__ \"4^*\"",
                         "  lcv.longer ___RI__C_ \"2^*\" - int - second ^1red",
                         "  lcv.temp   _____TL__ \"3^*\" - int - third",
                         "  lcv.user   ________? \"5^*\"",
                     }));

    // The raw option doubles the carets so that they print literally. It is recognised by its
    // first letter in either case, which is why "-rawish" works as well.
    Cmd::ExecuteCommand("listCvars -R lcv.longer");
    EXPECT_EQ(log.Take(), (Lines{"  lcv.longer ___RI__C_ \"2^^*\" - int - second ^^1red", "1 cvars"}));
    Cmd::ExecuteCommand("listCvars -rawish lcv.l*er");
    EXPECT_EQ(log.Take(), (Lines{"  lcv.longer ___RI__C_ \"2^^*\" - int - second ^^1red", "1 cvars"}));
    // Another option letter is a filter, and no name holds a minus sign.
    Cmd::ExecuteCommand("listCvars -x");
    EXPECT_EQ(log.Take(), Lines{"0 cvars"});
    // The filter ignores case. The name column is only as wide as the longest name listed, so a
    // single match gets no padding.
    Cmd::ExecuteCommand("listCvars LCV.A");
    EXPECT_EQ(log.Take(), (Lines{"  lcv.a SsU______ \"1^*\" - int - first", "1 cvars"}));
}

TEST_F(CvarTest, ListCvarsWithoutFilterListsEverything) {
    Cmd::ExecuteCommand("listCvars");
    Lines lines = log.Take();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), fmt::sprintf("%zu cvars", Cvar::GetCvarMap().size()));
}

TEST_F(CvarTest, CommandCompletion) {
    Cvar::SetValue("cmplt.one", "1");
    Cvar::SetValue("cmplt.two", "2");
    auto names = [](const Cmd::CompletionResult& result) {
        Lines out;
        for (const auto& [name, description] : result) {
            out.push_back(name);
        }
        return out;
    };
    // The number is the index of the argument being completed, with the command itself at 0.
    EXPECT_EQ(names(Cmd::CompleteArgument(Cmd::Args("set cmplt."), 1)), (Lines{"cmplt.one", "cmplt.two"}));
    EXPECT_TRUE(Cmd::CompleteArgument(Cmd::Args("set cmplt.one "), 2).empty());
    EXPECT_EQ(names(Cmd::CompleteArgument(Cmd::Args("reset cmplt.one cmplt.t"), 2)), Lines{"cmplt.two"});
    EXPECT_EQ(names(Cmd::CompleteArgument(Cmd::Args("listCvars -"), 1)), Lines{"-raw"});
    EXPECT_EQ(names(Cmd::CompleteArgument(Cmd::Args("listCvars -raw cmplt.o"), 2)), Lines{"cmplt.one"});
    // Only one filter is expected, so a second argument gets no names unless the first one was the
    // raw option.
    EXPECT_TRUE(Cmd::CompleteArgument(Cmd::Args("listCvars cmplt.one cmplt.o"), 2).empty());
    // The variable's own command offers nothing.
    EXPECT_TRUE(Cmd::CompleteArgument(Cmd::Args("cmplt.one "), 1).empty());
}

}  // namespace
