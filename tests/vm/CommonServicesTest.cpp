// The services every module may use: commands (and the proxies that run
// them in the module), console variables (and the proxies that report their
// changes to the module), logging, the secrets a module may not touch, and
// the refusal of malformed requests.

#include "support/RecordingEnvironment.h"
#include "support/VmTestSupport.h"

namespace {

using VmTest::CaptureTarget;
using VmTest::ExpectDrop;
using VmTest::InstallModule;
using VmTest::TestHost;

// Gives each test a freshly started module in a process of its own. The engine's commands and
// variables are global and outlast a test, which is why the tests use distinct tm_ names and
// remove the commands they add on the engine's side.
class CommonServices : public testing::Test {
protected:
    void SetUp() override {
        InstallModule("sgame_common", VM::TYPE_NATIVE_EXE);
        host_ = std::make_unique<TestHost>("sgame_common");
        host_->Start(VM::TYPE_NATIVE_EXE);
    }
    void TearDown() override { host_.reset(); }
    TestHost& host() { return *host_; }

    std::unique_ptr<TestHost> host_;
};

using TestSupport::RecordingEnvironment;

// Stands for a command the engine owns. Its counter tells whether the registry still leads to this
// object after a module has tried to replace or remove it.
class EngineCommand : public Cmd::CmdBase {
public:
    EngineCommand() : Cmd::CmdBase(Cmd::BASE) {}
    void Run(const Cmd::Args&) const override { runs++; }
    // Mutable because Run is const.
    mutable int runs = 0;
};

TEST_F(CommonServices, ModuleCommandsRunInTheModuleWithTheirArgumentsEscaped) {
    host().Do("addcmd tm_hello says hello");
    ASSERT_TRUE(Cmd::CommandExists("tm_hello"));
    EXPECT_EQ(Cmd::FindCommand(Cmd::GetCommandMap(), "tm_hello")->command->GetFlags(), Cmd::SGAME);
    // Discards what has been reported so far, so that the next comparison sees only the reports of
    // the command under test.
    host().TakeReports();

    Cmd::ExecuteCommand("tm_hello \"two words\" plain \"$quoted\"");
    // The arguments arrive as one line, escaped again: quotes stay only where a space needs them,
    // and the $ gets a backslash so that it is not taken for a variable.
    EXPECT_EQ(host().TakeReports(), std::vector<std::string>{"cmd tm_hello \"two words\" plain \\$quoted"});

    // The command's output goes to the environment it runs in (the test
    // module's action "print" prints through EnvPrint).
    host().Do("addcmd print prints");
    RecordingEnvironment env;
    // The environment is passed for this one call, and the text is in it as soon as the call
    // returns, so the module's output comes back while the command is still running.
    Cmd::ExecuteCommand("print from the module", false, &env);
    EXPECT_EQ(env.printed, std::vector<std::string>{"from the module"});
    host().Do("rmcmd print");
    EXPECT_FALSE(Cmd::CommandExists("print"));
}

TEST_F(CommonServices, CompletionAsksTheModule) {
    host().Do("addcmd tm_complete completes");
    const Cmd::CmdBase* command = Cmd::FindCommand(Cmd::GetCommandMap(), "tm_complete")->command;
    host().TakeReports();
    // The module gets the argument index, the whole command line and the prefix, and answers with
    // pairs of a candidate and its description.
    Cmd::CompletionResult all = command->Complete(1, Cmd::Args("tm_complete al"), "al");
    EXPECT_EQ(all, (Cmd::CompletionResult{{"alpha", "first"}, {"alpine", "high"}}));
    EXPECT_EQ(host().TakeReports(), std::vector<std::string>{"complete 1 [tm_complete al] [al]"});
    EXPECT_TRUE(command->Complete(1, Cmd::Args("tm_complete zz"), "zz").empty());
}

TEST_F(CommonServices, ModuleCannotTakeOverOrRemoveOtherCommands) {
    CaptureTarget log;
    EngineCommand engine;
    Cmd::AddCommand("vmtest_engine", &engine, "an engine command");
    // Command names are compared without regard to case, so the upper-case spelling collides with
    // the engine's command.
    host().Do("addcmd VMTEST_ENGINE taken");
    EXPECT_TRUE(log.Contains(
        "^3Warn: VM 'SGame' tried to register command 'VMTEST_ENGINE' which is already registered"));
    // Neither spelling may remove the command; the run count below shows that it is still there.
    host().Do("rmcmd VMTEST_ENGINE");
    host().Do("rmcmd vmtest_engine");
    Cmd::ExecuteCommand("vmtest_engine");
    EXPECT_EQ(engine.runs, 1) << "the engine's command is untouched";

    // A name the module removed and the engine took since stays the engine's.
    host().Do("addcmd tm_gone once the module's");
    host().Do("rmcmd tm_gone");
    EXPECT_FALSE(Cmd::CommandExists("tm_gone"));
    Cmd::AddCommand("tm_gone", &engine, "now the engine's");
    // Having registered the name once gives the module no claim to it: what counts is who owns the
    // command now.
    host().Do("rmcmd tm_gone");
    EXPECT_TRUE(Cmd::CommandExists("tm_gone"));
    // The registry holds a pointer to the local engine object, so both names have to go before it
    // is destroyed.
    Cmd::RemoveCommand("tm_gone");
    Cmd::RemoveCommand("vmtest_engine");
}

TEST_F(CommonServices, CommandsGoAndVariablesStayWhenTheModuleStops) {
    host().Do("addcmd tm_left left behind");
    // The word after the 0 is the default value and the rest is the description.
    host().Do("regcvar tm_survivor 0 start a module variable");
    Cvar::SetValue("tm_survivor", "changed");
    EXPECT_EQ(Cvar::GetValue("tm_survivor"), "changed");
    host().Stop();
    EXPECT_FALSE(Cmd::CommandExists("tm_left"));
    // The variable outlives the module that registered it, and so does the value set since.
    EXPECT_EQ(Cvar::GetValue("tm_survivor"), "changed");

    // A module started again gets the surviving value when it registers.
    host().Start(VM::TYPE_NATIVE_EXE);
    host().TakeReports();
    host().Do("regcvar tm_survivor 0 start a module variable");
    // The value is reported before the registration is, because the engine calls back into the
    // module while the module still waits for the answer to its request.
    EXPECT_EQ(host().TakeReports(),
              (std::vector<std::string>{"cvar tm_survivor changed", "registered tm_survivor"}));
}

TEST_F(CommonServices, VariableRegistrationAndRefusals) {
    CaptureTarget log;
    Cmd::ExecuteCommand("set tm_user 7");
    host().TakeReports();
    // The user's 7 wins over the default 1, and the module is told of the 7.
    host().Do("regcvar tm_user 0 1 registered over a user variable");
    EXPECT_EQ(host().TakeReports(), (std::vector<std::string>{"cvar tm_user 7", "registered tm_user"}));

    // The module refuses the user's value, then takes its default.
    Cmd::ExecuteCommand("set tm_refused refuse1");
    host().Do("regcvar tm_refused 0 fine refuses the old value");
    // The module is asked twice: it turns down refuse1, the engine then offers the default, and
    // only after that does the registration return.
    EXPECT_EQ(host().TakeReports(),
              (std::vector<std::string>{"cvar tm_refused refuse1", "cvar tm_refused fine",
                                        "registered tm_refused"}));

    // Setting a value the module refuses keeps the old one.
    Cvar::SetValue("tm_refused", "accepted");
    Cvar::SetValue("tm_refused", "refuse-this");
    EXPECT_EQ(Cvar::GetValue("tm_refused"), "accepted");
    EXPECT_TRUE(log.ContainsSubstring("the module refuses refuse-this"));

    // Refusing both the user's value and its own default is logged.
    Cmd::ExecuteCommand("set tm_both refuse3");
    host().Do("regcvar tm_both 0 refuse2 refuses everything");
    // With no value the module accepts, the engine logs the default as incorrect; the test goes on
    // with the same module, so this is no drop.
    EXPECT_TRUE(log.ContainsSubstring("Default value 'refuse2' is not correct for cvar 'tm_both'"));

    // Reads, sets and flags.
    host().TakeReports();
    host().Do("getcvar tm_user");
    host().Do("getcvar tm_unknown_variable");
    host().Do("setcvar tm_user 9");
    host().Do("addflags tm_user 1");
    host().Do("addflags tm_unknown_variable 1");
    // An unknown variable reads as empty and refuses flags with 0. The module's own change comes
    // back to it as a report before its set request returns, so it must be ready for a nested
    // message.
    EXPECT_EQ(host().TakeReports(), (std::vector<std::string>{"value=7", "value=", "cvar tm_user 9",
                                                              "set done", "addflags 1", "addflags 0"}));
    EXPECT_EQ(Cvar::GetValue("tm_user"), "9");

    // Registering a name twice is refused by the registry, not a drop.
    host().Do("regcvar tm_user 0 1 again");
    EXPECT_TRUE(log.ContainsSubstring("Cvar tm_user cannot be registered twice"));
}

TEST_F(CommonServices, PasswordsAreNeitherReadNorChangedByModules) {
    CaptureTarget log;
    Cvar::Cvar<std::string> rcon("rcon.server.password", "remote console password", 0, "hunter2");
    Cvar::Cvar<std::string> privatePassword("sv_privatePassword", "private slots", 0, "letmein");
    Cvar::Cvar<std::string> socks("net_socksPassword", "SOCKS password", 0, "s0cks");
    host().TakeReports();
    host().Do("getcvar rcon.server.password");
    // The other spelling checks that the refusal ignores case, as variable names do.
    host().Do("getcvar SV_PRIVATEPASSWORD");
    host().Do("getcvar net_socksPassword");
    host().Do("setcvar rcon.server.password stolen");
    host().Do("addflags rcon.server.password 1");
    host().Do("regcvar rcon.client.password 0 taken module takes the password over");
    // The refusals are quiet towards the module: reads give an empty value, and the set and the
    // registration return as usual. Only the warnings in the engine's log tell of them. No "cvar"
    // line comes before "registered", so the module never saw a value.
    EXPECT_EQ(host().TakeReports(),
              (std::vector<std::string>{"value=", "value=", "value=", "set done", "addflags 0",
                                        "registered rcon.client.password"}));
    EXPECT_EQ(rcon.Get(), "hunter2");
    EXPECT_EQ(privatePassword.Get(), "letmein");
    EXPECT_EQ(socks.Get(), "s0cks");
    EXPECT_TRUE(log.Contains("^3Warn: VM 'SGame' may not change the variable 'rcon.server.password'"));
    EXPECT_TRUE(log.Contains("^3Warn: VM 'SGame' may not register the variable 'rcon.client.password'"));
    // An accepted registration would report this change to the module, as it does for tm_user.
    Cvar::SetValue("rcon.client.password", "secret");
    EXPECT_TRUE(host().TakeReports().empty()) << "the module hears nothing of it";
}

TEST_F(CommonServices, ExecuteAfterWithAndWithoutExpansion) {
    Cmd::ExecuteCommand("set tm_in expanded");
    // Empty, whatever an earlier run of the case in this process left.
    for (const char* name : {"tm_out_plain", "tm_out_parsed", "tm_out_sent"}) {
        Cvar::SetValue(name, "");
    }
    host().Do("execafter 0 set tm_out_plain $tm_in$");
    Cmd::ExecuteCommandBuffer();
    // With 0 the text is run as written, so the variable holds the literal $tm_in$; with 1, below,
    // it is expanded first.
    EXPECT_EQ(Cvar::GetValue("tm_out_plain"), "$tm_in$");
    host().Do("execafter 1 set tm_out_parsed $tm_in$");
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(Cvar::GetValue("tm_out_parsed"), "expanded");
    host().Do("sendcmd set tm_out_sent queued");
    // sendcmd only queues the command, so the variable is still empty until the buffer is run.
    EXPECT_EQ(Cvar::GetValue("tm_out_sent"), "");
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(Cvar::GetValue("tm_out_sent"), "queued");
}

TEST_F(CommonServices, PrintAndLogDispatch) {
    // Each target records one log destination, and has to exist before the module prints or it
    // would miss the text.
    CaptureTarget console(Log::GRAPHICAL_CONSOLE);
    CaptureTarget tty(Log::TTY_CONSOLE);
    CaptureTarget file(Log::LOGFILE);
    host().Do("print printed by the module");
    EXPECT_TRUE(tty.Contains("printed by the module"));
    host().Do("log 0 to nobody");
    // The number is a set of destination bits: 0 reaches none, 7 all three captured here, and 2
    // the terminal alone.
    host().Do("log 7 ^1to everyone");
    host().Do("log 2 to the terminal");
    for (CaptureTarget* t : {&console, &tty, &file}) {
        EXPECT_FALSE(t->ContainsSubstring("to nobody"));
        EXPECT_TRUE(t->Contains("^1to everyone")) << "unchanged, no prefix";
    }
    EXPECT_TRUE(tty.Contains("to the terminal"));
    EXPECT_FALSE(console.Contains("to the terminal"));
    EXPECT_FALSE(file.Contains("to the terminal"));
}

TEST_F(CommonServices, MalformedRequestsAreDrops) {
    struct Case {
        const char* action;
        const char* drop;
    };
    // The two numbers after badmajor are the major and the minor. Majors 1, 3, 4, 5 and 6 lead to
    // a service, which then refuses the minor by its own name; 9 leads to none and is refused as a
    // major.
    const Case cases[] = {
        {"badmajor 3 9", "Bad command syscall number '9' for VM 'SGame'"},
        {"badmajor 4 9", "Bad cvar syscall number '9' for VM 'SGame'"},
        {"badmajor 5 1", "Bad log syscall number '1' for VM 'SGame'"},
        {"badmajor 6 9", "Bad filesystem syscall number '9' for VM 'SGame'"},
        {"badmajor 1 14", "Bad legacy filesystem syscall number '14' for VM 'SGame'"},
        {"badmajor 9 0", "Bad major game syscall number: 9"},
        {"extraarg", "Reader: Unread bytes at end of message"},
        {"extrafd", "Reader: Unread handles at end of message"},
        {"truncated", "IPC: Unexpected end of message"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        ExpectDrop([&] { host().Do(c.action); }, c.drop);
        // A request with something left over has to be refused before it is carried out, not
        // after.
        EXPECT_FALSE(Cmd::CommandExists("tm_extra")) << "nothing was done";
        // Each case gets a new module, so that the state one drop leaves behind can't decide the
        // next.
        host().Stop();
        host().Start(VM::TYPE_NATIVE_EXE);
    }
}

// Calls the services directly, with no module started, to reach the refusal of majors next to the
// valid range.
TEST(CommonServicesDirect, MajorsOutsideOneToSixAreRefused) {
    VmTest::Paths::Get();
    TestHost host("sgame_direct");
    VM::CommonVMServices services(host, "SGame", 2, Cmd::SGAME);
    for (int major : {0, 7, 8}) {
        // The reader is empty, so reading from it first would end in another drop text; the major
        // has to be refused before that.
        IPC::Reader reader;
        ExpectDrop([&] { services.Syscall(major, 0, reader, host.GetRootChannel()); },
                   "Unhandled common engine syscall major number " + std::to_string(major));
    }
}

}  // namespace
