/*
 * Registers small probe commands, drives them through the command system's entry points and
 * compares what the probes, a recording environment and a log capture saw. Probes local to a test
 * register in their constructor and unregister in their destructor, while the two at namespace
 * scope stay registered across tests. The command table, current environment, unknown-command
 * hook, legacy arguments and log levels are shared by the whole process, so tests use names of
 * their own and put back what later tests would trip over. A capture has to exist before the
 * action whose log lines it is to hold.
 */
#include "core/Command.h"
#include "core/Cvar.h"
#include "core/LegacyCommand.h"

#include "CommandTestSupport.h"
#include "CoreLogCapture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using CommandTest::RecordingCmd;
using CommandTest::RecordingEnvironment;
using Words = std::vector<std::string>;

TEST(CmdNames, CommandAndVariableNameRules) {
    struct Case {
        const char* name;
        bool command;
        bool cvar;
    };
    // A sign is accepted for commands in first position alone, and never for variables: "+attack"
    // passes as a command, while "a+b" and "++x" fail as both. The empty name passes both checks,
    // so a caller that needs a real name has to test for emptiness itself.
    const Case cases[] = {
        {"", true, true},
        {"+", true, false},
        {"-", true, false},
        {"+attack", true, false},
        {"-Attack.2_x", true, false},
        {"a+b", false, false},
        {"++x", false, false},
        {"two words", false, false},
        {"a/b", false, false},
        {"r_gamma", true, true},
        {"logs.level.fs", true, true},
        {"\xC3\xA9", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Cmd::IsValidCommandName(c.name), c.command) << c.name;
        EXPECT_EQ(Cmd::IsValidCvarName(c.name), c.cvar) << c.name;
    }
}

TEST(CmdRegistry, FirstRegistrationWinsWhateverTheCase) {
    // Declared ahead of the probes because the duplicate warning is logged from the second one's
    // constructor.
    LogCapture::CaptureTarget capture;
    RecordingCmd first("regFirstCase", Cmd::BASE, "the first");
    RecordingCmd second("REGFIRSTCASE", Cmd::BASE, "the second");
    EXPECT_TRUE(capture.Contains("^3Warn: Cmd::AddCommand: REGFIRSTCASE already defined"));
    const Cmd::CommandRecord* record = Cmd::FindCommand(Cmd::GetCommandMap(), "regfirstcase");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->command, &first);
    EXPECT_EQ(record->description, "the first");

    RecordingEnvironment env;
    Cmd::ExecuteCommand("RegFirstCase x", false, &env);
    ASSERT_EQ(first.calls.size(), 1u);
    // Word 0 is the name as typed, not as registered, so a command must not compare it
    // case-sensitively with its own name.
    EXPECT_EQ(first.calls[0], (Words{"RegFirstCase", "x"}));
    EXPECT_TRUE(second.calls.empty());
}

TEST(CmdRegistry, InvalidNamesAreRefusedWithAWarning) {
    LogCapture::CaptureTarget capture;
    // The probe's destructor still asks for removal of this name although it was never entered,
    // which relies on removing an absent name having no effect.
    RecordingCmd bad("bad name");
    EXPECT_TRUE(capture.Contains("^3Warn: Cmd::AddCommand: Invalid command name 'bad name'"));
    EXPECT_FALSE(Cmd::CommandExists("bad name"));
}

TEST(CmdRegistry, RemoveExistsAndChangeDescription) {
    {
        // The inner block ends the probe's life before the test does, so the check after the brace
        // sees the table once the destructor has unregistered it.
        RecordingCmd cmd("regLifetime");
        EXPECT_TRUE(Cmd::CommandExists("REGLIFETIME"));
        Cmd::ChangeDescription("reglifetime", "changed");
        EXPECT_EQ(Cmd::FindCommand(Cmd::GetCommandMap(), "regLifetime")->description, "changed");
        // Changing the description of an unknown name must not create a record for it.
        Cmd::ChangeDescription("noSuchCommandAnywhere", "ignored");
        EXPECT_FALSE(Cmd::CommandExists("noSuchCommandAnywhere"));
        // Lookup ignores case, but the key keeps the spelling used at registration.
        EXPECT_EQ(Cmd::GetCommandMap().find(Str::StringRef("reglifetime"))->first, "regLifetime");
    }
    EXPECT_FALSE(Cmd::CommandExists("regLifetime"));
    Cmd::RemoveCommand("regLifetime");  // nothing left to remove: no effect
}

TEST(CmdExecute, RunsInTheGivenEnvironmentAndRestoresTheDefault) {
    RecordingEnvironment env;
    RecordingEnvironment other;
    RecordingCmd cmd("execEnvProbe");
    Cmd::Environment* seen = nullptr;
    // Reads the environment from inside the command, the one moment when the caller's environment
    // should be current.
    cmd.onRun = [&](const Cmd::Args&) { seen = Cmd::GetEnv(); };
    Cmd::Environment* defaultEnv = Cmd::GetEnv();

    Cmd::ExecuteCommand("execEnvProbe", false, &env);
    EXPECT_EQ(seen, &env);
    EXPECT_EQ(Cmd::GetEnv(), defaultEnv);

    // A nested call with no environment runs in whatever is current, and
    // the default is current after it.
    RecordingCmd outer("execEnvOuter");
    Cmd::Environment* afterNested = nullptr;
    outer.onRun = [&](const Cmd::Args&) {
        Cmd::ExecuteCommand("execEnvProbe", false, nullptr);
        afterNested = Cmd::GetEnv();
    };
    Cmd::ExecuteCommand("execEnvOuter", false, &other);
    EXPECT_EQ(seen, &other);
    // The nested call goes back to the default and not to &other, so a command that still needs
    // its caller's environment after a nested ExecuteCommand has to save the pointer from GetEnv()
    // beforehand.
    EXPECT_EQ(afterNested, defaultEnv);
    EXPECT_EQ(Cmd::GetEnv(), defaultEnv);
}

TEST(CmdExecute, AThrowingCommandLeavesTheDefaultEnvironmentCurrent) {
    RecordingEnvironment env;
    RecordingCmd cmd("execThrows");
    cmd.onRun = [](const Cmd::Args&) { throw std::runtime_error("boom"); };
    Cmd::Environment* defaultEnv = Cmd::GetEnv();
    // The exception reaches the caller, so the environment must be reset during unwinding;
    // otherwise GetEnv() would keep pointing at this test's local env after it is destroyed.
    EXPECT_THROW(Cmd::ExecuteCommand("execThrows", false, &env), std::runtime_error);
    EXPECT_EQ(Cmd::GetEnv(), defaultEnv);
}

TEST(CmdExecute, UnknownCommandsGoToTheHook) {
    std::vector<Words> unknown;
    Cmd::Environment* envAtHook = nullptr;
    Cmd::SetUnknownCommandHook([&](const Cmd::Args& args) {
        unknown.push_back(args.ArgVector());
        envAtHook = Cmd::GetEnv();
    });
    RecordingEnvironment env;
    Cmd::ExecuteCommand("noSuchCommandHere a \"b c\"", false, &env);
    ASSERT_EQ(unknown.size(), 1u);
    EXPECT_EQ(unknown[0], (Words{"noSuchCommandHere", "a", "b c"}));
    // The hook sees the same environment as code outside any command: the one passed to
    // ExecuteCommand is not made current for a name that isn't found.
    EXPECT_EQ(envAtHook, Cmd::GetEnv());
    EXPECT_NE(envAtHook, &env);
    // The hook's lambda refers to locals of this test, so it has to be removed before they go out
    // of scope.
    Cmd::SetUnknownCommandHook(nullptr);
    Cmd::ExecuteCommand("noSuchCommandHere", false, nullptr);  // no hook: nothing happens
    EXPECT_EQ(unknown.size(), 1u);
}

TEST(CmdExecute, EmptyLinesLogAndClearTheLegacyArguments) {
    LogCapture::CaptureTarget capture;
    // The "Execing command" lines are debug messages, so the level is lowered for them to reach
    // the capture.
    Cvar::SetValue("logs.level.common.commands", "debug");
    RecordingCmd cmd("execLegacyProbe");
    Cmd::ExecuteCommand("execLegacyProbe one two");
    EXPECT_EQ(Cmd::LegacyArgCount(), 3);
    Cmd::ExecuteCommand("  // nothing");
    // A line holding just a comment has no words, yet it still replaces the legacy arguments: the
    // count goes from 3 (the name and two words) to 0.
    EXPECT_EQ(Cmd::LegacyArgCount(), 0);
    EXPECT_TRUE(capture.Contains("^5Debug: Execing command 'execLegacyProbe one two'"));
    EXPECT_TRUE(capture.Contains("^5Debug: Execing command '  // nothing'"));
    Cvar::SetValue("logs.level.common.commands", "warning");
    // Discards the lines gathered at debug level, so that the last check sees just what the empty
    // command logs at warning level.
    capture.Take();
    Cmd::ExecuteCommand("");
    EXPECT_TRUE(capture.Lines().empty());
}

class UsageCmd : public Cmd::StaticCmd {
public:
    UsageCmd() : StaticCmd("usageProbe", Cmd::BASE, "shows usage") {}
    void Run(const Cmd::Args& args) const override {
        ShowUsage(args, "<a>");
        ShowUsage(args, "<a> <b>", "does both");
        Print("%d-%s-%s", 1, "two", std::string("three"));
    }
};
// Constructing the object is what registers the command, so this happens during static
// initialisation, before any test runs.
const UsageCmd usageCmd;

TEST(CmdUsage, ShortAndLongFormsUseTheNameAsTyped) {
    RecordingEnvironment env;
    Cmd::ExecuteCommand("USAGEprobe", false, &env);
    EXPECT_EQ(env.Take(),
              (Words{"usage: USAGEprobe <a>", "usage: USAGEprobe <a> <b> — does both", "1-two-three"}));
    EXPECT_EQ(Cmd::FindCommand(Cmd::GetCommandMap(), "usageProbe")->command->GetFlags(), Cmd::BASE);
}

TEST(CmdUsage, LegacyUsageLineGoesToTheLog) {
    LogCapture::CaptureTarget capture;
    RecordingCmd cmd("legacyUsageProbe");
    // ShowUsageLine gets no Args, yet the name it prints is the one typed for the running command.
    // Its output bypasses the environment, which is why env stays empty below.
    cmd.onRun = [](const Cmd::Args&) { Cmd::ShowUsageLine("<file>"); };
    RecordingEnvironment env;
    Cmd::ExecuteCommand("LegacyUsageProbe x", false, &env);
    EXPECT_TRUE(env.lines.empty());
    EXPECT_TRUE(capture.Contains("usage: LegacyUsageProbe <file>"));
}

TEST(CmdEnvironment, DefaultPrintsThroughTheLogAndQueuesInFront) {
    LogCapture::CaptureTarget capture;
    Cmd::GetEnv()->Print("plain ^1text");
    EXPECT_TRUE(capture.Contains("plain ^1text"));

    RecordingCmd cmd("envOrderProbe");
    Cmd::QueueCommandText("envOrderProbe last");
    // Queued second but run first: ExecuteAfter puts its text ahead of what already waits in the
    // buffer.
    Cmd::GetEnv()->ExecuteAfter("envOrderProbe first", false);
    Cmd::ExecuteCommandBuffer();
    ASSERT_EQ(cmd.calls.size(), 2u);
    EXPECT_EQ(cmd.calls[0][1], "first");
    EXPECT_EQ(cmd.calls[1][1], "last");
}

TEST(CmdCompletion, SortCompletionsCollapsesSharedSegments) {
    struct Case {
        Cmd::CompletionResult in;
        Cmd::CompletionResult out;
    };
    // Entries are sorted by name, then by description. Beyond the prefix that the whole list
    // shares, names with the same next segment, ending in '.' or '_', become one entry with an
    // empty description. With "logs." shared by three names, the two under "logs.level." merge and
    // "logs.suppression" stays; "cl_x.a" and "cl_x.b" merge into "cl_x." and not "cl_", since
    // "cl_y" shares that too.
    const Case cases[] = {
        {{}, {}},
        {{{"only.one", "desc"}}, {{"only.one", "desc"}}},
        {{{"logs.level.fs", "a"}, {"logs.suppression", "c"}, {"logs.level.default", "b"}},
         {{"logs.level.", ""}, {"logs.suppression", "c"}}},
        {{{"listCmds", "2"}, {"listAliases", "1"}, {"listCvars", "3"}},
         {{"listAliases", "1"}, {"listCmds", "2"}, {"listCvars", "3"}}},
        {{{"r_a", "1"}, {"r_b", "2"}, {"s_c", "3"}}, {{"r_", ""}, {"s_c", "3"}}},
        {{{"cl_x.a", ""}, {"cl_x.b", ""}, {"cl_y", ""}}, {{"cl_x.", ""}, {"cl_y", ""}}},
        {{{"b", "2"}, {"b", "1"}}, {{"b", "1"}, {"b", "2"}}},
    };
    for (const Case& c : cases) {
        // SortCompletions works in place, and the case is const, so it gets a copy.
        Cmd::CompletionResult result = c.in;
        Cmd::SortCompletions(result);
        EXPECT_EQ(result, c.out);
    }
}

class CompletingCmd : public Cmd::StaticCmd {
public:
    CompletingCmd() : StaticCmd("completeProbe", Cmd::BASE, "completes") {}
    void Run(const Cmd::Args&) const override {}
    Cmd::CompletionResult Complete(int argNum, const Cmd::Args& args, Str::StringRef prefix) const override {
        lastArgNum = argNum;
        lastArgc = args.Argc();
        lastPrefix = prefix.str();
        static const Cmd::CompletionItem table[] = {{"alpha", "first"}, {"Beta", "second"}, {"alps", ""}};
        Cmd::CompletionResult result;
        Cmd::AddPrefixCompletions(result, prefix, table);
        return result;
    }
    // Mutable because Complete is const and the registered object is a const global; the values
    // are those of the latest call.
    mutable int lastArgNum = -1;
    mutable int lastArgc = -1;
    mutable std::string lastPrefix;
};
const CompletingCmd completingCmd;

TEST(CmdCompletion, ArgumentsGoToTheCommandWithTheirPrefix) {
    // The prefix is matched without regard to case: "AL" picks "alpha" and "alps" but not "Beta".
    Cmd::CompletionResult result = Cmd::CompleteArgument(Cmd::Args("completeProbe AL"), 1);
    EXPECT_EQ(result, (Cmd::CompletionResult{{"alpha", "first"}, {"alps", ""}}));
    EXPECT_EQ(completingCmd.lastPrefix, "AL");

    // Index 3 lies past the two words of the line. The command is still asked, with an empty
    // prefix, which matches the whole table.
    result = Cmd::CompleteArgument(Cmd::Args("completeProbe x"), 3);
    EXPECT_EQ(completingCmd.lastArgNum, 3);
    EXPECT_EQ(completingCmd.lastArgc, 2);
    EXPECT_EQ(completingCmd.lastPrefix, "");
    EXPECT_EQ(result.size(), 3u);

    EXPECT_TRUE(Cmd::CompleteArgument(Cmd::Args(""), 0).empty());
    EXPECT_TRUE(Cmd::CompleteArgument(Cmd::Args("noSuchCompleter x"), 1).empty());
}

TEST(CmdCompletion, CommandNamesIncludeEveryKind) {
    RecordingCmd a("zzqCompA", Cmd::BASE, "a");
    RecordingCmd b("ZZQcompB", Cmd::SYSTEM, "b");
    Cvar::SetValue("zzqcompVar", "1");
    Cmd::CompletionResult result = Cmd::CompleteArgument(Cmd::Args("zzqc"), 0);
    ASSERT_EQ(result.size(), 3u);
    // The order is by byte value although the prefix match ignores case: 'Z' sorts before 'z', and
    // in the other two names 'C' before 'c'.
    EXPECT_EQ(result[0], (std::pair<std::string, std::string>{"ZZQcompB", "b"}));
    EXPECT_EQ(result[1].first, "zzqCompA");
    EXPECT_EQ(result[2].first, "zzqcompVar");
    EXPECT_EQ(Cmd::CompleteCommandNames("zzqCompA"), (Cmd::CompletionResult{{"zzqCompA", "a"}}));
}

TEST(CmdAddCfgExtension, AddsTheExtensionOnlyToTheLastComponent) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Just the part after the last slash is searched for a dot, so "dir.d/name" still gets the
    // extension. A dot that starts the name doesn't count as one (".hidden" becomes
    // ".hidden.cfg"), and an empty name is left empty.
    const Case cases[] = {
        {"autoexec", "autoexec.cfg"},
        {"my.cfg", "my.cfg"},
        {"dir.d/name", "dir.d/name.cfg"},
        {"dir/name.txt", "dir/name.txt"},
        {".hidden", ".hidden.cfg"},
        {"x", "x.cfg"},
        {"", ""},
    };
    for (const Case& c : cases) {
        char buffer[64];
        std::strcpy(buffer, c.in);
        Cmd_AddCfgExtension(buffer);
        EXPECT_STREQ(buffer, c.out) << c.in;
    }
    LogCapture::CaptureTarget capture;
    char buffer[64];
    // 62 characters, four for ".cfg" and the terminator need 67 bytes, while the buffer has 64.
    // The result is cut to 63 characters plus terminator, so just the dot of the extension
    // survives, and the overflow is logged.
    std::string longName(62, 'n');
    std::strcpy(buffer, longName.c_str());
    Cmd_AddCfgExtension(buffer);
    EXPECT_EQ(std::string(buffer), longName + ".");
    EXPECT_TRUE(capture.Contains("Com_sprintf: Output length 64 too short, 67 bytes required."));
}

}  // namespace
