// Outside text (a game module's, later a server's or a demo's) runs with
// its origin: it cannot read, expand or set a secret variable nor set the
// module-hosting variables, and what it leaves behind (aliases, delays,
// variable values) keeps the origin when it runs later.

#include "core/core.h"

#include "CommandTestSupport.h"
#include "CoreLogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using LogCapture::CaptureTarget;

constexpr const char* REFUSAL = "^3Warn: Refused text from module 'hostile': it may not ";

class CommandOrigin : public testing::Test {
protected:
    void SetUp() override {
        // The refusal reports repeat the same text from case to case, and
        // the log's repeat suppression keeps dropping a text that once
        // reached its count: off, every report of a case shows.
        Cvar::SetValue("logs.suppression.enabled", "off");
        Cvar_GetOrCreate("origintest.password", "", Cvar::SECRET);
        Cvar::SetValue("origintest.password", "hunter2");
        Cvar::SetValue("origintest.out", "");
    }
    void TearDown() override {
        Cmd::ExecuteCommand("clearAliases");
        Cmd::ExecuteCommand("undelayAll");
        Cvar::SetValue("logs.suppression.enabled", "on");
    }

    // Queues text as the module would and runs the buffer.
    void RunOutside(Str::StringRef text) {
        {
            Cmd::OriginScope scope(module_);
            Cmd::BufferCommandText(text, true, nullptr, true);
        }
        Cmd::ExecuteCommandBuffer();
    }
    void RunUser(Str::StringRef text) {
        Cmd::BufferCommandText(text, true, nullptr, true);
        Cmd::ExecuteCommandBuffer();
    }
    int Refusals() {
        std::vector<std::string> lines = log_.Take();
        return static_cast<int>(std::count_if(
            lines.begin(), lines.end(), [](const std::string& line) { return line.rfind(REFUSAL, 0) == 0; }));
    }

    Cmd::OriginPtr module_ = Cmd::MakeOrigin(Cmd::OriginKind::MODULE, "hostile");
    CaptureTarget log_;
};

TEST_F(CommandOrigin, OutsideTextCannotReadASecret) {
    const char* reads[] = {
        "concat origintest.out origintest.password",
        "set origintest.out $origintest.password$",
        "set origintest.out \"$origintest.password$\"",
        "if $origintest.password$ = hunter2 /set origintest.out leaked",
        "set origintest.code \"set origintest.out \"; vstr origintest.password",
    };
    for (const char* text : reads) {
        SCOPED_TRACE(text);
        RunOutside(text);
        EXPECT_EQ(Cvar::GetValue("origintest.out"), "");
        EXPECT_GE(Refusals(), 1);
        Cvar::SetValue("origintest.out", "");
    }
    // The user's own text reads it as before.
    RunUser("concat origintest.out origintest.password");
    EXPECT_EQ(Cvar::GetValue("origintest.out"), "hunter2");
    RunUser("set origintest.out x$origintest.password$");
    EXPECT_EQ(Cvar::GetValue("origintest.out"), "xhunter2");
    EXPECT_EQ(Refusals(), 0);
}

TEST_F(CommandOrigin, OutsideTextCannotShowASecret) {
    CommandTest::RecordingEnvironment env;
    {
        Cmd::OriginScope scope(module_);
        Cmd::BufferCommandText("origintest.password; listCvars origintest.pass*", false, &env, true);
    }
    Cmd::ExecuteCommandBuffer();
    for (const std::string& line : env.Take()) {
        EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
    }
    EXPECT_EQ(Refusals(), 1);
}

TEST_F(CommandOrigin, OutsideTextCannotChangeSecretsOrModuleHosting) {
    Cvar::SetValue("vm.origintest.type", "0");
    const char* changes[] = {
        "set origintest.password pwned", "seta origintest.password pwned", "setu origintest.password",
        "reset origintest.password",     "cycle origintest.password 0 5",  "math origintest.password + 1",
        "toggle origintest.password",    "origintest.password pwned",      "set vm.origintest.type 2",
        "set VM.origintest.debug 1",     "sets vm.origintest.type",        "toggle vm.origintest.type",
    };
    for (const char* text : changes) {
        SCOPED_TRACE(text);
        RunOutside(text);
        EXPECT_EQ(Refusals(), 1) << "one report per command";
        EXPECT_EQ(Cvar::GetValue("origintest.password"), "hunter2");
        EXPECT_EQ(Cvar::GetValue("vm.origintest.type"), "0");
    }
    EXPECT_EQ(Cvar::GetValue("origintest.password"), "hunter2");
    EXPECT_EQ(Cvar::GetValue("vm.origintest.type"), "0");
    EXPECT_EQ(Cvar_FindRecord("vm.origintest.debug"), nullptr);
    const Cvar::LegacyView* secret = Cvar_FindRecord("origintest.password");
    ASSERT_NE(secret, nullptr);
    // Other cases of the program may have left user-info variables of their own.
    EXPECT_EQ(std::string(Cvar::GetInfoString(Cvar::USER_INFO, false)).find("origintest"), std::string::npos);
    EXPECT_EQ(std::string(Cvar::GetInfoString(Cvar::SERVER_INFO, false)).find("vm.origintest"),
              std::string::npos);

    // The user still can.
    RunUser("set vm.origintest.type 2; set origintest.password changed");
    EXPECT_EQ(Cvar::GetValue("vm.origintest.type"), "2");
    EXPECT_EQ(Cvar::GetValue("origintest.password"), "changed");
}

TEST_F(CommandOrigin, OneRefusalReportPerCommand) {
    RunOutside("concat origintest.out origintest.password origintest.password origintest.password");
    EXPECT_EQ(Refusals(), 1);
    Cvar_GetOrCreate("origintest.pin", "1234", Cvar::SECRET);
    RunOutside(
        "set origintest.out $origintest.pin$$origintest.pin$; concat origintest.out origintest.password");
    EXPECT_EQ(Refusals(), 2);
}

TEST_F(CommandOrigin, AliasesDelaysAndValuesKeepTheirOrigin) {
    // Each is defined by outside text and run later by the user.
    RunOutside("alias origintest_alias \"concat origintest.out origintest.password\"");
    RunUser("origintest_alias");
    EXPECT_EQ(Cvar::GetValue("origintest.out"), "");
    EXPECT_EQ(Refusals(), 1);

    // An alias of the user's, redefined by outside text, is the outside text's.
    RunUser("alias origintest_user \"set origintest.out user\"");
    RunOutside("alias origintest_user \"set origintest.password pwned\"");
    RunUser("origintest_user");
    EXPECT_EQ(Cvar::GetValue("origintest.password"), "hunter2");
    EXPECT_EQ(Refusals(), 1);

    RunOutside("delay 1f set origintest.password pwned");
    Cmd::RunDelayedCommands();
    Cmd::RunDelayedCommands();
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(Cvar::GetValue("origintest.password"), "hunter2");
    EXPECT_EQ(Refusals(), 1);

    RunOutside("set origintest.script \"concat origintest.out origintest.password\"");
    RunUser("vstr origintest.script");
    RunUser("if 1 = 1 origintest.script");
    EXPECT_EQ(Cvar::GetValue("origintest.out"), "");
    EXPECT_EQ(Refusals(), 2);

    // Written again by the user, the value is the user's.
    RunUser("set origintest.script \"concat origintest.out origintest.password\"; vstr origintest.script");
    EXPECT_EQ(Cvar::GetValue("origintest.out"), "hunter2");
    RunUser("alias origintest_alias \"set origintest.out mine\"; origintest_alias");
    EXPECT_EQ(Cvar::GetValue("origintest.out"), "mine");
    EXPECT_EQ(Refusals(), 0);
}

TEST_F(CommandOrigin, TextQueuedByOutsideTextStaysOutside) {
    CommandTest::RecordingCmd probe("origintest_probe");
    std::vector<bool> outside;
    probe.onRun = [&](const Cmd::Args&) { outside.push_back(Cmd::IsOutsideText()); };
    RunOutside("origintest_probe; alias origintest_a origintest_probe; origintest_a");
    RunUser("origintest_probe; origintest_a");
    EXPECT_EQ(outside, (std::vector<bool>{true, true, false, true}));
    // A user scope inside outside text does not lift it.
    {
        Cmd::OriginScope scope(module_);
        Cmd::OriginScope user(nullptr);
        EXPECT_TRUE(Cmd::IsOutsideText());
        EXPECT_EQ(Cmd::CurrentOrigin()->Describe(), "module 'hostile'");
    }
    EXPECT_FALSE(Cmd::IsOutsideText());
}

TEST_F(CommandOrigin, ASecretNeverStartsWithAValueOutsideTextChose) {
    // A name no run of this case in the process has made secret yet: the
    // registry keeps its records for the life of the process.
    static int run = 0;
    const std::string later = "origintest.later" + std::to_string(run++);
    RunOutside("set " + later + " planted");
    EXPECT_EQ(Cvar::GetValue(later), "planted");
    Cvar_GetOrCreate(later.c_str(), "", Cvar::SECRET);
    EXPECT_EQ(Cvar::GetValue(later), "");
    // The user's value stays.
    RunUser("set origintest.userset mine");
    Cvar_GetOrCreate("origintest.userset", "", Cvar::SECRET);
    EXPECT_EQ(Cvar::GetValue("origintest.userset"), "mine");
}

TEST(CommandBufferBound, TextPastTheBoundIsRefusedAndQueuedTextStays) {
    CommandTest::RecordingCmd probe("boundtest_probe");
    CaptureTarget log;
    Cmd::QueueCommandText("boundtest_probe first");
    // Blank commands cost nothing.
    Cmd::QueueCommandText(std::string(size_t(64) << 20, '\n'));
    std::string many;
    for (int i = 0; i < 400000; i++) {
        many += "boundtest_probe x;";
    }
    Cmd::QueueCommandText(many);
    Cmd::QueueCommandText("boundtest_probe last");
    Cmd::ExecuteCommandBuffer();
    ASSERT_EQ(probe.calls.size(), 2u);
    EXPECT_EQ(probe.calls[0][1], "first");
    EXPECT_EQ(probe.calls[1][1], "last");
    EXPECT_TRUE(log.Contains(
        fmt::sprintf("^3Warn: Command buffer full: %zu bytes of command text refused", many.size())));
    // Once drained, the buffer takes text again.
    Cmd::QueueCommandText("boundtest_probe again");
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(probe.calls.size(), 3u);
}

// Short text that doubles a value again and again, as the user's or as
// outside text: values stop at 1 MiB and a line's expansion at the buffer's
// 16 MiB, instead of taking the memory of the process.
TEST(CommandBufferBound, TextThatDoublesValuesStopsAtTheBounds) {
    struct Case {
        const char* name;
        const char* command;  // doubles %1$s
        bool outside;
    };
    const Case cases[] = {
        {"concat", "concat %1$s %1$s %1$s;", false},
        {"concat outside", "concat %1$s %1$s %1$s;", true},
        {"expansion", "set %1$s $%1$s$$%1$s$;", false},
        {"expansion outside", "set %1$s $%1$s$$%1$s$;", true},
    };
    Cmd::OriginPtr module = Cmd::MakeOrigin(Cmd::OriginKind::MODULE, "hostile");
    // Every doubling past the bound is refused again, with the same line.
    std::string suppression = Cvar::GetValue("logs.suppression.enabled");
    Cvar::SetValue("logs.suppression.enabled", "0");
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string name = fmt::sprintf("boundtest.v%d", index++);
        std::string text = "set " + name + " x;";
        for (int i = 0; i < 40; i++) {
            text += fmt::sprintf(c.command, name);
        }
        CaptureTarget log;
        {
            Cmd::OriginScope scope(c.outside ? module : nullptr);
            Cmd::BufferCommandText(text, true, nullptr, true);
        }
        Cmd::ExecuteCommandBuffer();
        // 2^20 is the last doubling that fits.
        EXPECT_EQ(Cvar::GetValue(name).size(), size_t(1) << 20);
        EXPECT_TRUE(log.ContainsSubstring(
            fmt::sprintf("Value of 2097152 bytes refused for cvar %s: at most 1048576", name)))
            << log.Joined();
    }

    // A line of many references to one long value.
    CommandTest::RecordingCmd probe("boundtest_probe");
    Cvar::SetValue("boundtest.v", std::string(size_t(1) << 20, 'y'));
    std::string line = "boundtest_probe";
    for (int i = 0; i < 17; i++) {
        line += " $boundtest.v$";
    }
    CaptureTarget log;
    Cmd::QueueCommandText(line, true);
    Cmd::QueueCommandText("boundtest_probe after", true);
    Cmd::ExecuteCommandBuffer();
    ASSERT_EQ(probe.calls.size(), 1u);
    EXPECT_EQ(probe.calls[0][1], "after");
    EXPECT_TRUE(log.Contains("^3Warn: Command refused: its variables expand past 16777216 bytes"));
    Cvar::SetValue("logs.suppression.enabled", suppression);
}

}  // namespace
