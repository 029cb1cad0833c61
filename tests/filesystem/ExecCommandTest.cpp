/*
 * Runs the exec and preset console commands against one package and one home folder, and reads
 * back the cvars that the scripts set. Cvars show which file ran and which arguments it saw, while
 * the recorded log shows the messages. A command only queues its script, so the buffer has to be
 * executed before the results can be checked.
 */
#include <gtest/gtest.h>

#include "FsTestSupport.h"

namespace {

using FsTest::WriteFile;

class ExecCommandTest : public FsTest::FsFixture {
protected:
    void SetUp() override {
        FsFixture::SetUp();
        // shared.cfg exists both here and in the home folder with different values, so the cvar
        // "who" tells which copy was read.
        FsTest::MakeZip(pkg + "/p_1.kzp",
                        {{"default.cfg", "set from_pak yes\n"}, {"shared.cfg", "set who pak"}});
        Init();
        ASSERT_FALSE(Load("p"));
        // Copies the argument cvars from its very first command on, so they must be set before the
        // script starts.
        WriteFile(home + "/config/user.cfg",
                  "set seen_count $arg_count$\nset seen_all \"$arg_all$\"; set seen_1 $arg_1$\n");
        WriteFile(home + "/config/shared.cfg", "set who home");
        // A file named like an option, for the case where "-q" is the only argument.
        WriteFile(home + "/config/-q", "set dash_q ran");
    }
    // Runs a command line in the console's environment and then the buffer.
    void Exec(const std::string& line) {
        // Clearing first limits the log checks to the latest command; otherwise a message from an
        // earlier call could satisfy or break them.
        log.Clear();
        Cmd::ExecuteCommand(line);
        Cmd::ExecuteCommandBuffer();
    }
};

TEST_F(ExecCommandTest, UserScriptSeesItsArgumentsFromItsFirstCommand) {
    // The run below passes two arguments, which fill arg_0 and arg_1 only, so this value must
    // survive.
    Cvar::SetValue("arg_2", "stale");
    Exec("exec user.cfg first \"second word\"");
    EXPECT_TRUE(log.Has("execing 'user.cfg'")) << log.Joined();
    EXPECT_EQ(Cvar::GetValue("seen_count"), "2");
    EXPECT_EQ(Cvar::GetValue("seen_all"), "first second word");
    EXPECT_EQ(Cvar::GetValue("seen_1"), "second word");
    EXPECT_EQ(Cvar::GetValue("arg_0"), "first");
    // Arguments of an earlier, longer run are not cleared.
    EXPECT_EQ(Cvar::GetValue("arg_2"), "stale");
}

TEST_F(ExecCommandTest, OptionsAndFailures) {
    Exec("exec -q user.cfg");
    EXPECT_FALSE(log.HasContaining("execing")) << log.Joined();
    EXPECT_EQ(Cvar::GetValue("seen_count"), "0");

    // An unknown option is skipped instead of being taken as the file name, and it silences
    // neither message.
    Exec("exec -x user.cfg");
    EXPECT_TRUE(log.Has("execing 'user.cfg'"));
    Exec("exec -x missing.cfg");
    EXPECT_TRUE(log.Has("couldn't exec 'missing.cfg'"));
    Exec("exec -f missing.cfg");
    EXPECT_FALSE(log.HasContaining("couldn't exec"));
    Exec("exec -s missing.cfg");
    EXPECT_FALSE(log.HasContaining("couldn't exec"));
    // Options are case-sensitive: "-Q" counts as unknown, so the failure is reported.
    Exec("exec -Q missing.cfg");
    EXPECT_TRUE(log.HasContaining("couldn't exec"));

    // With only "-q" it is the file name.
    Exec("exec -q");
    EXPECT_EQ(Cvar::GetValue("dash_q"), "ran");

    Exec("exec ../home/config/user.cfg");
    EXPECT_TRUE(log.Has("couldn't exec '../home/config/user.cfg'"));
    Exec("exec");
    EXPECT_TRUE(
        log.Has("usage: exec [-q|-f|-s] <filename> [<arguments>…] — execute a user script file from "
                "config/ (-q = skip \"execing ...\" message, -f = skip fail message, -s = -q -f)."))
        << log.Joined();
}

TEST_F(ExecCommandTest, PresetReadsOnlyPackagesAndExecOnlyTheHome) {
    Exec("preset default.cfg");
    EXPECT_EQ(Cvar::GetValue("from_pak"), "yes");
    Exec("preset user.cfg");
    EXPECT_TRUE(log.Has("couldn't exec 'user.cfg'"));
    // default.cfg exists only in the package, which exec does not search; user.cfg above is the
    // reverse case for preset.
    Exec("exec default.cfg");
    EXPECT_TRUE(log.Has("couldn't exec 'default.cfg'"));
    Exec("preset shared.cfg");
    EXPECT_EQ(Cvar::GetValue("who"), "pak");
    Exec("exec shared.cfg");
    EXPECT_EQ(Cvar::GetValue("who"), "home");

    // Argument commands are queued even when the file is missing.
    FsTest::RecordingEnvironment env;
    // The recording environment keeps the queued text instead of running it, so the commands can
    // be compared literally. "-f" silences the failure, which leaves nothing printed.
    Cmd::ExecuteCommand("preset -f nothing.cfg a", false, &env);
    ASSERT_EQ(env.queued.size(), 1u);
    EXPECT_EQ(env.queued[0].first, "set arg_all a\nset arg_count 1\nset arg_0 a\n");
    EXPECT_FALSE(env.queued[0].second);
    EXPECT_TRUE(env.printed.empty());
}

}  // namespace

namespace {

TEST_F(ExecCommandTest, ScriptsLargerThanTheCapAreRefusedWithAWarning) {
    // A small package whose member inflates to 9 MiB of line feeds, and a
    // user file of the same size; 7 MiB still run.
    std::string big(size_t(9) << 20, '\n');
    // 7 MiB of line feeds plus one command stays below the cap of 8388608 bytes (8 MiB). The
    // command stands last, so it runs only if the whole script was read.
    std::string fits = std::string(size_t(7) << 20, '\n') + "set fits_ran yes\n";
    FsTest::MakeZip(pkg + "/q_1.kzp", {{"big.cfg", big, true}, {"fits.cfg", fits, true}});
    FS::ScanAvailablePaks();
    ASSERT_FALSE(Load("q"));
    // The final command would set big_ran if the file were run despite its size, or cut off at the
    // front.
    WriteFile(home + "/config/big.cfg", big + "set big_ran yes\n");
    for (const char* line : {"preset big.cfg", "exec big.cfg"}) {
        SCOPED_TRACE(line);
        Exec(line);
        EXPECT_TRUE(log.HasContaining("Refusing to exec 'big.cfg': it is larger than 8388608 bytes"))
            << log.Joined();
        EXPECT_TRUE(log.Has("couldn't exec 'big.cfg'"));
    }
    EXPECT_EQ(Cvar::GetValue("big_ran"), "");
    Exec("preset fits.cfg");
    EXPECT_EQ(Cvar::GetValue("fits_ran"), "yes");
}

}  // namespace
