/*
 * Checks the C-style command interface, whose callbacks take no parameters and read the words of
 * the last executed line back by index. The two callbacks below report through file-level
 * variables, so the tests that count calls reset them first. Legacy registrations go into the same
 * process-wide map as ordinary commands and stay there until removed by name, which is why the
 * tests remove theirs when done.
 */
#include "core/LegacyCommand.h"

#include "CommandTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using CommandTest::RecordingCmd;
using CommandTest::RecordingEnvironment;

std::vector<std::string> seenArgs;
int seenCount = -1;
int otherCalls = 0;

// Reads one index past each end on purpose, so out-of-range reads are recorded too: three words
// give indices -1 to 3, five entries.
void RecordArguments() {
    seenCount = Cmd::LegacyArgCount();
    seenArgs.clear();
    for (int i = -1; i <= seenCount; i++) {
        seenArgs.push_back(Cmd_GetArgument(i));
    }
}

void CountOther() {
    otherCalls++;
}

TEST(LegacyCommand, CallbackReadsTheWordsByIndex) {
    Cmd_AddLegacyCommand("legacyArgs", RecordArguments);
    const Cmd::CommandRecord* record = Cmd::FindCommand(Cmd::GetCommandMap(), "legacyargs");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->description, "--");
    EXPECT_EQ(record->command->GetFlags(), Cmd::OLD_STYLE);
    EXPECT_TRUE(record->command->Complete(1, Cmd::Args("legacyArgs x"), "x").empty());

    // Lookup ignores case, but word 0 keeps the spelling that was typed.
    Cmd::ExecuteCommand("LEGACYARGS first \"second word\"");
    EXPECT_EQ(seenCount, 3);
    EXPECT_EQ(seenArgs, (std::vector<std::string>{"", "LEGACYARGS", "first", "second word", ""}));
    Cmd_RemoveLegacyCommand("legacyArgs");
    EXPECT_FALSE(Cmd::CommandExists("legacyArgs"));
}

TEST(LegacyCommand, ArgumentsAreCutAndBoundedByTheBufferTable) {
    // No such command exists, yet its words are still stored and can be read without a callback.
    Cmd::ExecuteCommand("noSuchLegacyCmd " + std::string(2000, 'w'));
    EXPECT_EQ(std::string(Cmd_GetArgument(1)), std::string(1023, 'w'));

    std::string line = "noSuchLegacyCmd";
    for (int i = 1; i < 200; i++) {
        line += " w" + std::to_string(i);
    }
    Cmd::ExecuteCommand(line);
    // The count covers words whose text is no longer readable, so a loop up to it gets empty
    // strings from index 132 on.
    EXPECT_EQ(Cmd::LegacyArgCount(), 200);
    EXPECT_STREQ(Cmd_GetArgument(131), "w131");
    EXPECT_STREQ(Cmd_GetArgument(132), "");
    EXPECT_STREQ(Cmd_GetArgument(199), "");
    EXPECT_STREQ(Cmd_GetArgument(200), "");
    EXPECT_STREQ(Cmd_GetArgument(-5), "");
}

TEST(LegacyCommand, ExistingCommandsKeepTheirNameUntilRemoved) {
    otherCalls = 0;
    {
        RecordingCmd existing("legacyShadowed");
        // A name held by an ordinary command is not taken over: the line below still reaches
        // existing.
        Cmd_AddLegacyCommand("legacyShadowed", CountOther);
        Cmd::ExecuteCommand("legacyShadowed");
        EXPECT_EQ(existing.calls.size(), 1u);
        EXPECT_EQ(otherCalls, 0);
    }
    // The callback stays stored; registering again now reaches it.
    Cmd_AddLegacyCommand("LegacyShadowed", CountOther);
    Cmd::ExecuteCommand("legacyshadowed");
    EXPECT_EQ(otherCalls, 1);
    Cmd_RemoveLegacyCommand("legacyShadowed");

    RecordingCmd ordinary("legacyRemovesOrdinary");
    // Removal is by name alone and does not ask whether the command is a legacy one.
    Cmd_RemoveLegacyCommand("legacyRemovesOrdinary");
    EXPECT_FALSE(Cmd::CommandExists("legacyRemovesOrdinary"));
}

TEST(LegacyCommand, ReRegisteringReplacesTheCallback) {
    otherCalls = 0;
    seenCount = -1;
    Cmd_AddLegacyCommand("legacyReplace", CountOther);
    Cmd_AddLegacyCommand("legacyReplace", RecordArguments);
    Cmd::ExecuteCommand("legacyReplace a");
    EXPECT_EQ(otherCalls, 0);
    EXPECT_EQ(seenCount, 2);
    Cmd_RemoveLegacyCommand("legacyReplace");
}

TEST(LegacyCommand, QuoteAndPrintHelpers) {
    EXPECT_STREQ(Cmd_QuoteString("a b"), "\"a b\"");
    EXPECT_STREQ(Cmd_QuoteString("plain"), "plain");
    RecordingEnvironment env;
    RecordingCmd printer("legacyPrinter");
    printer.onRun = [](const Cmd::Args&) {
        Cmd::PrintToCurrentEnvironment(Str::StringRef("raw %s text", 11));
    };
    Cmd::ExecuteCommand("legacyPrinter", false, &env);
    EXPECT_EQ(env.lines, (std::vector<std::string>{"raw %s text"}));
}

}  // namespace
