#include "core/Command.h"
#include "core/Cvar.h"

#include "CommandTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using CommandTest::RecordingCmd;
using CommandTest::RecordingEnvironment;
using Words = std::vector<std::string>;

class AliasTest : public ::testing::Test {
protected:
    void SetUp() override { env.Run("clearAliases"); }
    void TearDown() override { env.Run("clearAliases"); }
    RecordingEnvironment env;
};

TEST_F(AliasTest, UsageLinesAndViewing) {
    env.Run("alias");
    EXPECT_EQ(env.Take(),
              (Words{"usage: alias <name> — view an alias", "usage: alias <name> <exec> — create an alias"}));
    env.Run("alias aliasView");
    EXPECT_EQ(env.Take(), (Words{"Alias aliasView does not exist"}));
    env.Run("alias aliasView echo \"hi there\"");
    EXPECT_TRUE(env.Take().empty());
    env.Run("alias ALIASVIEW");
    EXPECT_EQ(env.Take(), (Words{"ALIASVIEW ⇒ echo hi there"}));
    env.Run("unalias");
    EXPECT_EQ(env.Take(), (Words{"usage: unalias <name> — delete an alias"}));
}

TEST_F(AliasTest, CreationIsRegisteredAndMarksTheConfigurationChanged) {
    Cvar::changedFlags = 0;
    env.Run("alias aliasReg \"echo a; echo b\"");
    EXPECT_EQ(Cvar::changedFlags & 0x4001, 0x4001);
    const Cmd::CommandRecord* record = Cmd::FindCommand(Cmd::GetCommandMap(), "aliasreg");
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->description, "a user-defined alias command");
    EXPECT_EQ(record->command->GetFlags(), Cmd::ALIAS);
    env.Run("alias aliasReg");
    EXPECT_EQ(env.Take(), (Words{"aliasReg ⇒ echo a; echo b"}));
}

TEST_F(AliasTest, RefusesBuiltinsAndInvalidNamesAndRedefinesSilently) {
    RecordingCmd builtin("aliasBuiltinProbe");
    env.Run("alias aliasBuiltinProbe x");
    EXPECT_EQ(env.Take(), (Words{"Can't override a builtin function with an alias"}));
    env.Run("alias \"bad name\" x");
    EXPECT_EQ(env.Take(), (Words{"Invalid alias name 'bad name'"}));
    env.Run("alias aliasRedef first");
    env.Run("alias ALIASREDEF second");
    EXPECT_TRUE(env.Take().empty());
    env.Run("alias aliasredef");
    EXPECT_EQ(env.Take(), (Words{"aliasredef ⇒ second"}));
    EXPECT_EQ(Cmd::GetCommandMap().find(Str::StringRef("aliasredef"))->first, "aliasRedef");
}

TEST_F(AliasTest, RunningQueuesBodyAndEscapedArguments) {
    RecordingCmd cmd("aliasRunProbe");
    Cvar::SetValue("aliasRunVar", "expanded");
    env.Run("alias aliasRun \"aliasRunProbe body $aliasRunVar$; aliasRunProbe second\"");
    env.Run("aliasRun \"x;y\" \\$aliasRunVar\\$ \"two words\"");
    ASSERT_EQ(cmd.calls.size(), 2u);
    EXPECT_EQ(cmd.calls[0], (Words{"aliasRunProbe", "body", "expanded"}));
    EXPECT_EQ(cmd.calls[1], (Words{"aliasRunProbe", "second", "x;y", "$aliasRunVar$", "two words"}));

    // The expansion runs right after the alias, before what was queued behind it.
    cmd.calls.clear();
    env.Run("aliasRun; aliasRunProbe after");
    ASSERT_EQ(cmd.calls.size(), 3u);
    EXPECT_EQ(cmd.calls[2], (Words{"aliasRunProbe", "after"}));
}

TEST_F(AliasTest, UnaliasAndClearAliases) {
    RecordingCmd builtin("unaliasBuiltinProbe");
    env.Run("alias aliasGone x; unalias ALIASGONE");
    EXPECT_FALSE(Cmd::CommandExists("aliasGone"));
    env.Run("unalias unaliasBuiltinProbe; unalias noSuchAliasAtAll");
    EXPECT_TRUE(env.Take().empty());
    EXPECT_TRUE(Cmd::CommandExists("unaliasBuiltinProbe"));

    env.Run("alias aliasC1 x; alias aliasC2 y; clearAliases");
    EXPECT_FALSE(Cmd::CommandExists("aliasC1"));
    EXPECT_FALSE(Cmd::CommandExists("aliasC2"));
    EXPECT_TRUE(Cmd::CommandExists("unaliasBuiltinProbe"));
    env.Run("alias aliasC1");
    EXPECT_EQ(env.Take(), (Words{"Alias aliasC1 does not exist"}));
    env.Run("alias aliasC1 again; alias aliasC1");
    EXPECT_EQ(env.Take(), (Words{"aliasC1 ⇒ again"}));
}

TEST_F(AliasTest, ListAliasesFiltersAndAligns) {
    env.Run("alias listA one; alias listLonger \"two words\"; alias other three");
    env.Run("listAliases LIST");
    Words lines = env.Take();
    ASSERT_EQ(lines.size(), 3u);
    std::sort(lines.begin(), lines.end() - 1);
    EXPECT_EQ(lines[0], "  listA      ⇒ one");
    EXPECT_EQ(lines[1], "  listLonger ⇒ two words");
    EXPECT_EQ(lines[2], "2 aliases");
    env.Run("listAliases");
    lines = env.Take();
    EXPECT_EQ(lines.back(), "3 aliases");
    env.Run("listAliases zzz");
    EXPECT_EQ(env.Take(), (Words{"0 aliases"}));
}

TEST_F(AliasTest, MissingAliasUnderTheProxyIsReported) {
    // A name that reaches the proxy without an alias record.
    env.Run("alias aliasOrphan x");
    const Cmd::CmdBase* proxy = Cmd::FindCommand(Cmd::GetCommandMap(), "aliasOrphan")->command;
    Cmd::AddCommand("aliasNoRecord", proxy, "a user-defined alias command");
    env.Run("aliasNoRecord");
    EXPECT_EQ(env.Take(), (Words{"alias aliasNoRecord doesn't exist"}));
    Cmd::RemoveCommand("aliasNoRecord");
}

TEST_F(AliasTest, SelfReferringAliasesStop) {
    RecordingCmd cmd("aliasLoopProbe");
    // Runs its argument right after itself, as "vstr" does with a variable.
    RecordingCmd relay("aliasLoopRelay");
    relay.onRun = [](const Cmd::Args& args) { Cmd::ExecuteAfter(args[1]); };
    struct Case {
        const char* setup;
        const char* run;
        const char* reported;
    };
    const Case cases[] = {
        {"alias loopSelf \"aliasLoopProbe; loopSelf\"", "loopSelf", "recursive alias call at alias loopSelf"},
        {"alias loopA loopB; alias loopB loopA", "loopA", nullptr},
        {"alias loopFan \"loopFan; loopFan\"", "loopFan", "recursive alias call at alias loopFan"},
        {"alias loopRelay \"aliasLoopRelay loopRelay\"", "loopRelay",
         "recursive alias call at alias loopRelay"},
    };
    for (const Case& c : cases) {
        env.Run(c.setup);
        env.Take();
        env.Run(c.run);  // returns: the drain ends
        Words lines = env.Take();
        ASSERT_EQ(lines.size(), 1u) << c.run;
        EXPECT_EQ(lines[0].rfind("recursive alias call at alias ", 0), 0u) << lines[0];
        if (c.reported) {
            EXPECT_EQ(lines[0], c.reported);
        }
    }
    EXPECT_GT(cmd.calls.size(), 100u);
}

TEST_F(AliasTest, DeepButFiniteNestingStillRuns) {
    RecordingCmd cmd("aliasChainProbe");
    std::string setup;
    for (int i = 0; i < 50; i++) {
        setup += "alias chain" + std::to_string(i) + " chain" + std::to_string(i + 1) + ";";
    }
    setup += "alias chain50 aliasChainProbe done";
    env.Run(setup);
    env.Run("chain0");
    EXPECT_TRUE(env.Take().empty());
    ASSERT_EQ(cmd.calls.size(), 1u);
    // Each fresh command starts a new chain.
    env.Run("chain0; chain0");
    EXPECT_EQ(cmd.calls.size(), 3u);
}

// A chain may make 1024 alias calls and queue 1 MB of expanded text.
constexpr size_t chainCallCap = 1024;
constexpr size_t chainByteCap = size_t(1) << 20;

// Links chainLink0 .. chainLink<count-1>, each passing its arguments on to
// the next; the last hands them to the probe. Returns the bytes the chain
// queues apart from the arguments: each call queues its body, a space and
// the arguments.
size_t DefineLinkChain(RecordingEnvironment& env, size_t count, const std::string& last) {
    size_t fixed = 0;
    std::string setup;
    for (size_t i = 0; i < count; i++) {
        std::string body = i + 1 < count ? "chainLink" + std::to_string(i + 1) : last;
        fixed += body.size() + 1;
        setup += "alias chainLink" + std::to_string(i) + " " + body + ";";
    }
    env.Run(setup);
    return fixed;
}

TEST_F(AliasTest, RunawayChainsStopAtTheirCapsAndLaterCommandsRun) {
    RecordingCmd probe("aliasCapProbe");
    RecordingCmd later("aliasCapLater");

    // By count: a plain self call.
    env.Run("alias capSelf \"aliasCapProbe; capSelf\"");
    env.Run("capSelf; aliasCapLater");
    EXPECT_EQ(env.Take(), (Words{"recursive alias call at alias capSelf"}));
    EXPECT_EQ(probe.calls.size(), chainCallCap);
    EXPECT_EQ(later.calls.size(), 1u);

    // By size: a call that passes its own arguments back to itself along
    // with its body's adds a kilobyte each time, so the text it queues grows
    // with every call. The count alone would let it queue half a gigabyte;
    // the size cap stops it a few dozen calls in.
    probe.calls.clear();
    std::string payload(1000, 'p');
    env.Run("alias capGrow \"aliasCapProbe; capGrow " + payload + "\"");
    env.Run("capGrow; aliasCapLater");
    EXPECT_EQ(env.Take(), (Words{"recursive alias call at alias capGrow"}));
    ASSERT_GT(probe.calls.size(), 10u);
    EXPECT_LT(probe.calls.size(), 100u);
    size_t calls = probe.calls.size();
    EXPECT_EQ(later.calls.size(), 2u);
    // Each call started afresh: the same stop, no carried count.
    probe.calls.clear();
    env.Run("capGrow");
    EXPECT_EQ(env.Take(), (Words{"recursive alias call at alias capGrow"}));
    EXPECT_EQ(probe.calls.size(), calls);
}

TEST_F(AliasTest, ChainsJustUnderTheCapsComplete) {
    RecordingCmd probe("aliasCapProbe");

    // 1024 calls: the whole chain runs; one more link stops before the probe.
    DefineLinkChain(env, chainCallCap, "aliasCapProbe");
    env.Run("chainLink0 done");
    EXPECT_TRUE(env.Take().empty());
    ASSERT_EQ(probe.calls.size(), 1u);
    EXPECT_EQ(probe.calls[0], (Words{"aliasCapProbe", "done"}));
    env.Run("clearAliases");
    DefineLinkChain(env, chainCallCap + 1, "aliasCapProbe");
    env.Run("chainLink0 done");
    EXPECT_EQ(env.Take(), (Words{"recursive alias call at alias chainLink1024"}));
    EXPECT_EQ(probe.calls.size(), 1u);
    env.Run("clearAliases");

    // 1 MB of text: arguments as long as the chain can carry to the end,
    // then one byte longer, which the last link cannot queue.
    constexpr size_t links = 256;
    size_t fixed = DefineLinkChain(env, links, "aliasCapProbe");
    size_t fitting = (chainByteCap - fixed) / links;
    std::string argument(fitting, 'a');
    env.Run("chainLink0 " + argument);
    EXPECT_TRUE(env.Take().empty());
    ASSERT_EQ(probe.calls.size(), 2u);
    EXPECT_EQ(probe.calls[1], (Words{"aliasCapProbe", argument}));
    env.Run("chainLink0 " + argument + "a");
    EXPECT_EQ(env.Take(), (Words{"recursive alias call at alias chainLink" + std::to_string(links - 1)}));
    EXPECT_EQ(probe.calls.size(), 2u);
}

TEST_F(AliasTest, CompletionOfNamesAndNestedCommands) {
    env.Run("alias complAlpha x; alias complBeta y");
    Cmd::CompletionResult names = Cmd::CompleteArgument(Cmd::Args("alias COMPLA"), 1);
    EXPECT_EQ(names, (Cmd::CompletionResult{{"complAlpha", ""}}));
    EXPECT_EQ(Cmd::CompleteArgument(Cmd::Args("unalias complB"), 1),
              (Cmd::CompletionResult{{"complBeta", ""}}));
    std::sort(names.begin(), names.end());
    Cmd::CompletionResult all = Cmd::CompleteAliasNames("compl");
    EXPECT_EQ(all.size(), 2u);
    // Word 2 on is a command line of its own.
    Cmd::CompletionResult nested = Cmd::CompleteArgument(Cmd::Args("alias x listAl"), 2);
    ASSERT_EQ(nested.size(), 1u);
    EXPECT_EQ(nested[0].first, "listAliases");
    nested = Cmd::CompleteArgument(Cmd::Args("alias x alias compla"), 3);
    EXPECT_EQ(nested, (Cmd::CompletionResult{{"complAlpha", ""}}));
}

}  // namespace
