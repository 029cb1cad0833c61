// The cgame's key, binding and server-list system calls, made by the test
// module through the real host: the encodings of keys and their lists, the
// normalisation of the keys the module names, the bounds on counts, text
// sizes and the renderer calls' buffers, the binding team, the release
// commands recorded for a key, the button names, and the lists, pings and
// status requests of the browser against a UDP peer on 127.0.0.1.

#include "support/VmTestSupport.h"

#include "CGameCallArgs.h"
#include "ClientNetSupport.h"
#include "client/cgame/CGameMessages.h"
#include "client/cgame/CGameVM.h"
#include "client/ClientState.h"
#include "client/input/KeyBindings.h"
#include "client/ServerList.h"

namespace {

using VmTest::CaptureTarget;
using VmTest::ExpectDrop;
using VmTest::LogReports;
using VmTest::PrepareModule;
using VmTest::RunAction;

using CGameCallTest::Args;

// Runs the test module in a host of its own for each case. Arguments go out as hex inside a module
// action, and the answer comes back as a line in the log, so the helpers below read results from
// log_ and not from a return value of the host.
class CGameKeyListCalls : public testing::Test {
protected:
    void SetUp() override {
        // The key records as a fresh process has them: the cases make and
        // look for records of their own.
        Keyboard::FreeBindings();
        PrepareModule(name_, VM::TYPE_NATIVE_EXE);
        host_.Start();
        // Taking the reports of the start out of the log leaves the first call with nothing but
        // its own.
        LogReports(log_);
    }
    void TearDown() override { host_.Stop(); }

    // A call's reply in hex ("-" when it has no results).
    std::string Call(int minor, const Args& args) {
        RunAction(host_, "syscall " + std::to_string(minor) + " " + args.Hex());
        std::vector<std::string> reports = LogReports(log_);
        const std::string prefix = "syscall ";
        // The reply is looked for in the last report. If there is none, the returned text is one
        // that no hex reply and no "-" can equal, so the comparison in the case fails and prints
        // it.
        if (reports.empty() || reports.back().rfind(prefix, 0) != 0)
            return "no reply";
        return reports.back().substr(prefix.size());
    }
    void OneWay(int minor, const Args& args) {
        RunAction(host_, "syscallone " + std::to_string(minor) + " " + args.Hex());
        // A one-way message has no answer to wait for. The module reports merely that it was sent,
        // so a case must look at the engine's state to see the effect.
        EXPECT_EQ(LogReports(log_), std::vector<std::string>{"syscallone sent"});
    }
    // Expected replies are built by the same encoder as the arguments and compared as text. On a
    // little-endian machine I32(42) becomes 2a000000.
    static std::string Hex(const Args& a) { return a.Hex(); }

    // The order of these members matters: host_ is constructed from name_, and log_ is destroyed
    // after host_, so it can still take what the host logs while going away.
    const std::string name_ = "cgame_keylist_logreport";
    CaptureTarget log_{Log::LOGFILE};
    CGameVM host_{name_};
};

// Each row makes one malformed call and expects the drop named in its last field. The messages
// also fix the order of the checks: a skeleton call with a byte too many reports the unread byte
// and not the missing renderer, so arguments are read to their end before the renderer is asked
// for.
TEST_F(CGameKeyListCalls, BadArgumentsDropBeforeAnyEffect) {
    struct Case {
        const char* what;
        int minor;
        Args args;
        const char* drop;
    };
    // Some counts would slip through a 32-bit product: 357913942 vectors of 12 bytes wrap to 8
    // bytes, 89478486 bones of 48 bytes to 32, and 0x20000000 keys of 8 bytes to 0. The count
    // itself must therefore be bounded before it is multiplied. A skeleton of 256 bones is read
    // through and fails just for want of a renderer, while 257 are refused. Minor 14 drops here
    // although the command ring accepts it.
    const Case cases[] = {
        {"server info into no room", 84, Args().I32(0).I32(0).I32(0), "Q_strncpyz: destsize < 1"},
        {"status into no room", 90, Args().Str("127.0.0.1").I32(0), "Q_strncpyz: destsize < 1"},
        {"server info larger than a reply may be", 84, Args().I32(0).I32(0).I32((1 << 20) + 1),
         "IPC: Size out of range in message"},
        {"status larger than a reply may be", 90, Args().Str("").I32(1 << 30), "IPC: Size out of range in message"},
        {"key list past its bound", 81, Args().U32(0x20000000), "IPC: Size out of range in message"},
        {"key list longer than the message", 81, Args().U32(3).Key(2, 10), "IPC: Unexpected end of message"},
        {"command list past its bound", 74, Args().I32(0).U32(0xFFFFFFFF), "IPC: Size out of range in message"},
        {"a byte after the arguments", 83, Args().I32(0).U8(7), "Reader: Unread bytes at end of message"},
        {"a missing argument", 85, Args().I32(0), "IPC: Unexpected end of message"},
        {"a string longer than the message", 90, Args().U32(50).I32(1), "IPC: Unexpected end of message"},
        {"decal with a negative point buffer", 2, Args().U32(0).I32(0).I32(0).I32(0).I32(-1).I32(4),
         "IPC: Size out of range in message"},
        {"decal batch with a huge fragment buffer", 3, Args().I32(4).I32(1 << 30).U32(0),
         "IPC: Size out of range in message"},
        {"entity token into no room", 9, Args().I32(0), "Q_strncpyz: destsize < 1"},
        {"quoted text into no room", 11, Args().I32(-3).Str("a b"), "Q_strncpyz: destsize < 1"},
        {"vec3 list past its bound", 58, Args().I32(0).I32(0).I32(0).U32(357913942),
         "IPC: Size out of range in message"},
        {"skeleton without a renderer", 61, Args().I32(1).I32(0).I32(1).I32(0).U8(1),
         "The cgame asked for the renderer while none runs"},
        {"skeleton with a byte too many", 61, Args().I32(1).I32(0).I32(1).I32(0).U8(1).U8(0),
         "Reader: Unread bytes at end of message"},
        {"texture larger than its pixels, past 64 bits", 71, Args().U32(4).U32(0).I32(INT32_MAX).I32(INT32_MAX),
         "GenerateTexture: 4 bytes for a 2147483647x2147483647 texture"},
        {"texture of a negative width", 71, Args().U32(0).I32(-1).I32(0), "GenerateTexture: 0 bytes for a -1x0 texture"},
        {"empty texture without a renderer", 71, Args().U32(0).I32(0).I32(5),
         "The cgame asked for the renderer while none runs"},
        {"tag of a skeleton of 257 bones", 55, Args().Zeros(144).I32(1).U32(257).Zeros(28).Zeros(257 * 48),
         "IPC: Too many bones for refSkeleton_t: 257"},
        {"tag of a bone count past any vector", 55, Args().Zeros(144).I32(1).U32(89478486).Zeros(28),
         "IPC: Size out of range in message"},
        {"tag of a skeleton cut short", 55, Args().Zeros(144).I32(1).U32(2).Zeros(28).Zeros(48),
         "IPC: Unexpected end of message"},
        {"tag of 256 bones without a renderer", 55,
         Args().Zeros(144).I32(1).U32(256).Zeros(28).Zeros(256 * 48).Str("tag_head").I32(0),
         "The cgame asked for the renderer while none runs"},
        {"shader conditions without a renderer", 29, Args().Str("alpha,beta"),
         "The cgame asked for the renderer while none runs"},
        {"shader conditions with a byte too many", 29, Args().Str("alpha").U8(0),
         "Reader: Unread bytes at end of message"},
        {"a minor past the table", 92, Args(), "Bad CGame QVM syscall minor number: 92"},
        {"a ring-only minor", 14, Args(), "Bad CGame QVM syscall minor number: 14"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The row before ended in a drop, so the module is started afresh.
        host_.Start();
        ExpectDrop([&] { RunAction(host_, "syscall " + std::to_string(c.minor) + " " + c.args.Hex()); }, c.drop);
    }
}

// Call 78 takes a key, a team and a command; call 74 takes a team and a list of commands and
// answers with the keys bound to each. The results of 78 are read from the engine's own table, so
// a wrong key cannot hide behind the same mistake in 74.
TEST_F(CGameKeyListCalls, BindingsAreSetAndFoundWithTheKeysNormalised) {
    // An upper-case character binds its lower-case key; team -1 sets the
    // default binding.
    OneWay(78, Args().Key(1, 'A').I32(-1).Str("+tmfire"));
    const Keyboard::BindingEntry* a = Keyboard::FindBindingEntry(Keyboard::Key::FromCharacter('a'));
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->binding[0].value_or("unset"), "+tmfire");

    // A private-use character and a key number past the table are no keys.
    for (Args key : {Args().Key(1, 0xE000), Args().Key(2, 357), Args().Key(3, 512), Args().Key(7, 1)}) {
        // An unusable key costs a warning and no drop: the module runs on and OneWay still sees
        // its report.
        TestSupport::LogCapture warnings(Log::TTY_CONSOLE);
        OneWay(78, key.I32(0).Str("+tmother"));
        EXPECT_TRUE(warnings.Has("Invalid key in SetBindingMsg"));
    }

    Keyboard::SetBinding(Keyboard::Key::FromKeynum(Keyboard::K_F1), 2, "+TMfire");
    // One list per command: team 2 finds the default binding of 'a' and the
    // team binding of F1 (case ignored); a command nobody binds finds none.
    std::string reply = Call(74, Args().I32(2).U32(2).Str("+tmFIRE").Str("tm_unbound"));
    // The reply holds the number of lists, then a count and its keys for each one: here 2, then 2
    // with two keys, then 0 for the unbound command. The keys within a list have no promised
    // order, so both orders pass.
    std::string oneThenOther = Hex(Args().U32(2).U32(2).Key(1, 'a').Key(2, Keyboard::K_F1).U32(0));
    std::string otherThenOne = Hex(Args().U32(2).U32(2).Key(2, Keyboard::K_F1).Key(1, 'a').U32(0));
    EXPECT_TRUE(reply == oneThenOther || reply == otherThenOne) << reply;
    // Team 0 has only the default binding.
    EXPECT_EQ(Call(74, Args().I32(0).U32(1).Str("+tmfire")), Hex(Args().U32(1).U32(1).Key(1, 'a')));
    // A team outside 0 to 3 finds not even the default binding. It still gets one empty list per
    // command, so the module can read as many lists as it asked for.
    for (int team : {4, -1})
        EXPECT_EQ(Call(74, Args().I32(team).U32(2).Str("+tmfire").Str("x")), Hex(Args().U32(2).U32(0).U32(0)));
    OneWay(78, Args().Key(1, 'a').I32(-1).Str(""));
    Keyboard::SetBinding(Keyboard::Key::FromKeynum(Keyboard::K_F1), -1, "");
}

TEST_F(CGameKeyListCalls, KeysDownAndConsoleKeys) {
    Keyboard::Key never = Keyboard::Key::FromKeynum(200);
    // Without this check the one after the call would prove nothing, as the record might have been
    // there before.
    ASSERT_EQ(Keyboard::FindBindingEntry(never), nullptr);
    Keyboard::GetBindingEntry(Keyboard::Key::FromScancode(9)).down = true;
    // One byte answers for each key, in the order asked. Scancode 9 is down; the key of kind 0 has
    // the same id but counts as up, as does the private-use character, so neither one ends the
    // call.
    EXPECT_EQ(Call(81, Args().U32(4).Key(2, 200).Key(3, 9).Key(0, 9).Key(1, 0xF8FF)),
              Hex(Args().U32(4).U8(0).U8(1).U8(0).U8(0)));
    // The question leaves an empty record for a key that had none.
    EXPECT_NE(Keyboard::FindBindingEntry(never), nullptr);
    Keyboard::GetBindingEntry(Keyboard::Key::FromScancode(9)).down = false;
    // An empty list is a valid question and gets a count of 0.
    EXPECT_EQ(Call(81, Args().U32(0)), Hex(Args().U32(0)));

    // The cvar outlives the case, so its value is kept and put back at the end.
    const std::string old = Cvar::GetValue("cl_consoleKeys");
    // Three keys go in and two come out: the key of kind 0 is left out and Q is turned into q. The
    // cvar stores escaped key names with a space between them, and call 75 reads the same two keys
    // back from it.
    OneWay(76, Args().U32(3).Key(3, 53).Key(0, 0).Key(1, 'Q'));
    EXPECT_EQ(Cvar::GetValue("cl_consoleKeys"),
              Cmd::EscapeArgument(Keyboard::KeyToString(Keyboard::Key::FromScancode(53))) + " " +
                  Cmd::EscapeArgument(Keyboard::KeyToString(Keyboard::Key::FromCharacter('q'))));
    EXPECT_EQ(Call(75, Args()), Hex(Args().U32(2).Key(3, 53).Key(1, 'q')));
    Cvar::SetValue("cl_consoleKeys", old);
}

// Call 77 answers 0 for a key without a character and for numbers outside the table. SDL has 512
// scancodes, so 512 is the first one past it, and the extremes of the type show that both ends are
// checked before the lookup. The first row needs a keyboard layout with a on scancode 4.
TEST_F(CGameKeyListCalls, ScancodeCharactersOnlyForScancodesOfTheTable) {
    struct Case {
        int32_t scancode;
        int32_t character;
    } cases[] = {
        {4, 'a'},     // a letter key
        {58, 0},      // F1: no character
        {0, 0},       {-1, 0}, {512, 0}, {INT32_MIN, 0}, {INT32_MAX, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scancode);
        EXPECT_EQ(Call(77, Args().I32(c.scancode)), Hex(Args().I32(c.character)));
    }
}

// Call 12 stores the team in p_team as given, while the team used for bindings is mapped to one
// that has a slot: 9 is kept as 9 in the cvar but binds as 3.
TEST_F(CGameKeyListCalls, BindingTeamIsSetOnceForEachChange) {
    Call(12, Args().I32(2));
    EXPECT_EQ(Cvar::GetValue("p_team"), "2");
    EXPECT_EQ(Keyboard::BindingTeam(), 2);
    // Team 0 and teams past 3 use the bindings of team 3.
    for (int team : {0, 9}) {
        EXPECT_EQ(Call(12, Args().I32(team)), "-");
        EXPECT_EQ(Cvar::GetValue("p_team"), std::to_string(team));
        EXPECT_EQ(Keyboard::BindingTeam(), 3);
    }
    // The team that p_team holds already changes nothing at all.
    Keyboard::SetBindingTeam(1);
    // p_team still holds 9 from the last pass of the loop, so this call is no change. Had it been
    // applied again, the binding team set by hand would have gone from 1 back to 3.
    Call(12, Args().I32(9));
    EXPECT_EQ(Keyboard::BindingTeam(), 1);
    // p_team is the engine's: a plain set does not change it.
    Cvar::SetValue("p_team", "5");
    EXPECT_EQ(Cvar::GetValue("p_team"), "9");
    Cmd::ExecuteCommandBuffer();
}

TEST_F(CGameKeyListCalls, ReleaseCommandsAreRecordedForTheKeyOfAPlusCommand) {
    // setkeydata with arguments names the key that the following commands come from, and without
    // arguments it ends that. A plus command of the module run in between records its release form
    // for the key.
    Cmd_AddLegacyCommand("setkeydata", CL_SetKeyData_f);
    RunAction(host_, "addcmd +tmhold held by the module");
    Keyboard::Key key = Keyboard::Key::FromCharacter('h');
    // From a key: the "-" form is recorded for that key, once per press.
    Cmd::ExecuteCommand(fmt::sprintf("setkeydata %d char:h 100", Keyboard::KeyDataSequence()));
    Cmd::ExecuteCommand("+tmhold");
    Cmd::ExecuteCommand("+tmhold");
    Cmd::ExecuteCommand("setkeydata");
    // Taking the commands also empties the record, so a key's release cannot run them twice; the
    // next check shows it.
    EXPECT_EQ(CL_TakeKeyReleaseCommands(key), (std::vector<std::string>{"-tmhold", "-tmhold"}));
    EXPECT_TRUE(CL_TakeKeyReleaseCommands(key).empty());
    // From a script, with no key: nothing.
    Cmd::ExecuteCommand("+tmhold");
    EXPECT_TRUE(CL_TakeKeyReleaseCommands(key).empty());
    // A new cgame forgets what the old one recorded.
    Cmd::ExecuteCommand(fmt::sprintf("setkeydata %d char:h 100", Keyboard::KeyDataSequence()));
    Cmd::ExecuteCommand("+tmhold");
    Cmd::ExecuteCommand("setkeydata");
    // Starting the host again while a release is still recorded must discard it, since it belongs
    // to the module that is gone.
    host_.Start();
    EXPECT_TRUE(CL_TakeKeyReleaseCommands(key).empty());
}

// The rows build on each other, as a new list replaces the one before: the second expects +tmone
// to be gone, and the last expects the same of +tmb1. An empty name between commas registers
// nothing, not even a bare + or -.
TEST_F(CGameKeyListCalls, ButtonNamesTakeTheirPositions) {
    struct Case {
        std::string list;
        std::vector<std::string> registered;
        std::vector<std::string> absent;
        std::string warning;
    };
    std::string many;
    // Gives tmb1 to tmb20. The first 16 are registered, and the warning names the four that are
    // left.
    for (int i = 1; i <= 20; i++)
        many += (i > 1 ? "," : "") + fmt::sprintf("tmb%d", i);
    // Of the 120 letters 98 are kept, so the command is a plus sign and 98 letters, and the full
    // name does not exist.
    const std::string longName(120, 'n');
    const Case cases[] = {
        {"tmone,,tmthree", {"+tmone", "-tmone", "+tmthree", "-tmthree"}, {"+", "-"}, ""},
        {"tmthree,", {"+tmthree"}, {"+tmone", "-tmone"}, ""},
        {many, {"+tmb16", "-tmb1"}, {"+tmb17"}, "cgame: some button commands left unregistered (\"tmb17,tmb18,tmb19,tmb20\")"},
        {longName, {"+" + longName.substr(0, 98)}, {"+" + longName, "+tmb1"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list);
        TestSupport::LogCapture warnings(Log::TTY_CONSOLE);
        OneWay(10, Args().Str(c.list));
        for (const std::string& name : c.registered)
            EXPECT_TRUE(Cmd::CommandExists(name)) << name;
        for (const std::string& name : c.absent)
            EXPECT_FALSE(Cmd::CommandExists(name)) << name;
        // A row without a warning text does not check that the log stayed quiet.
        if (!c.warning.empty()) {
            EXPECT_TRUE(warnings.Has(c.warning));
        }
    }
    // An empty list removes the buttons of the last row, so no test command is left for later
    // cases.
    OneWay(10, Args().Str(""));
    EXPECT_FALSE(Cmd::CommandExists("+" + longName.substr(0, 98)));
}

// Adds loopback sockets and an empty server browser to the fixture. The sockets are opened before
// the module starts and replaced after it has stopped, so the module does not run across the
// change.
class CGameListCalls : public CGameKeyListCalls {
protected:
    void SetUp() override {
        ClientNetTest::OpenLoopbackSockets();
        CL_RegisterServerListCommands();
        // The browser is shared by the whole process; entries from another case would change the
        // counts and pings read here.
        CL_ServerBrowser() = ServerBrowser();
        CGameKeyListCalls::SetUp();
    }
    void TearDown() override {
        CGameKeyListCalls::TearDown();
        NET_OpenSocketsFromCvars(false);
    }
};

TEST_F(CGameListCalls, ListsAnswerNeutrallyOutsideTheirArrays) {
    ServerBrowser& browser = CL_ServerBrowser();
    // A count of 10 with a marked record at 200 tells two limits apart. Pings and visibility are
    // bounded by the array and not by the count, so index 200 answers 42, while 128 in the local
    // list and 4096 in the global one get the neutral answer.
    browser.globalCount = 10;
    browser.global[200].ping = 42;
    browser.global[200].visible = true;
    struct Case {
        const char* what;
        int minor;
        Args args;
        std::string reply;
    };
    const Case cases[] = {
        {"count of another source", 83, Args().I32(2), Hex(Args().I32(0))},
        {"count of the masters", 83, Args().I32(1), Hex(Args().I32(10))},
        {"ping past the local array", 85, Args().I32(0).I32(128), Hex(Args().I32(-1))},
        {"ping past the count, inside the array", 85, Args().I32(1).I32(200), Hex(Args().I32(42))},
        {"ping of a negative index", 85, Args().I32(1).I32(-1), Hex(Args().I32(-1))},
        {"visibility of another source", 87, Args().I32(2).I32(0), Hex(Args().U8(0))},
        {"visibility inside the array", 87, Args().I32(1).I32(200), Hex(Args().U8(1))},
        {"visibility past the array", 87, Args().I32(1).I32(4096), Hex(Args().U8(0))},
        {"info of another source", 84, Args().I32(3).I32(0).I32(100), Hex(Args().Str(""))},
        {"pings of another source", 88, Args().I32(2), Hex(Args().U8(0))},
        {"status of no address", 90, Args().Str("").I32(100), Hex(Args().Str("").I32(0))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Call(c.minor, c.args), c.reply);
    }
    // Index -1 hides every record of the array, whatever the count.
    OneWay(86, Args().I32(1).I32(-1).U8(0));
    EXPECT_FALSE(browser.global[4095].visible);
    OneWay(86, Args().I32(1).I32(4095).U8(1));
    EXPECT_EQ(Call(87, Args().I32(1).I32(4095)), Hex(Args().U8(1)));
    // Only bit 0 of a bool counts.
    OneWay(86, Args().I32(1).I32(4095).U8(2));
    EXPECT_FALSE(browser.global[4095].visible);
    // Call 89 sets the pings back to -1, also beyond the count as record 200 shows, and leaves the
    // count alone.
    OneWay(89, Args().I32(1));
    EXPECT_EQ(browser.global[200].ping, -1);
    EXPECT_EQ(Call(83, Args().I32(1)), Hex(Args().I32(10)));
}

TEST_F(CGameListCalls, PingsAndStatusRequestsGoToThePeer) {
    ServerTest::UdpSocket server;
    ServerBrowser& browser = CL_ServerBrowser();
    browser.local[0].address = ClientNetTest::LoopbackAddress(server.Port());
    browser.local[0].visible = true;
    browser.localCount = 1;
    // The spacing is 0 for this case and set to 5 at its end, since the cvar outlives it.
    Cvar::SetValue("cl_pingSpacing", "0");
    // The 1 says that pings are under way. The peer never answers this one, so the proof is the
    // packet it received and the attempt counted on the record.
    EXPECT_EQ(Call(88, Args().I32(0)), Hex(Args().U8(1)));
    auto ping = server.Receive(std::chrono::seconds(10));
    ASSERT_TRUE(ping);
    EXPECT_EQ(ping->rfind(ServerTest::OutOfBand("getinfo "), 0), 0u) << *ping;
    EXPECT_EQ(browser.local[0].pingAttempts, 1);

    const std::string address = "127.0.0.1:" + std::to_string(server.Port());
    // The first question has no answer to give yet, so it returns empty text and 0, and sends the
    // request to the peer.
    EXPECT_EQ(Call(90, Args().Str(address).I32(100)), Hex(Args().Str("").I32(0)));
    auto status = server.Receive(std::chrono::seconds(10));
    ASSERT_TRUE(status);
    EXPECT_EQ(*status, ServerTest::OutOfBand("getstatus"));

    // No client frame runs here, so the case does its work by hand: it receives the peer's packet
    // on the process's socket, reads past the command line and passes the rest to the response
    // handler.
    server.SendTo(ClientNetTest::ProcessPort(), ServerTest::OutOfBand("statusResponse\n\\sv_hostname\\box\n"));
    auto packet = ClientNetTest::ReceiveOnProcess();
    ASSERT_TRUE(packet);
    ClientNetTest::SkipCommandLine(&packet->msg);
    CL_ServerStatusResponse(packet->from, &packet->msg);
    // Room for 8 bytes holds seven characters and the terminating zero, so the text is cut to
    // \sv_hos. The 1 says that an answer was there.
    EXPECT_EQ(Call(90, Args().Str(address).I32(8)), Hex(Args().Str("\\sv_hos").I32(1)));
    OneWay(91, Args());
    for (const ServerStatusSlot& slot : browser.status)
        EXPECT_TRUE(slot.retrieved);
    Cvar::SetValue("cl_pingSpacing", "5");
}

// A snapshot hands the cgame the server commands it has not seen yet; a
// range that the ring no longer holds, or that names commands not received,
// ends the connection, except in a demo, where the lost ones are skipped.
TEST_F(CGameKeyListCalls, SnapshotCommandsOutsideTheRingDrop) {
    // The command numbers from executed + 1 up to wanted are the ones handed over.
    struct Case {
        const char* what;
        int executed, received, wanted;
        bool demo;
        const char* drop;  // null: the snapshot is handed over
    };
    // With 44 executed and 300 wanted, commands 45 to 300 are due, which is 256 and just fits the
    // ring. With 0 executed, command 1 is due and has been overwritten. In the last row a loop
    // that stepped past INT32_MAX would overflow its counter.
    const Case cases[] = {
        {"commands cycled out of the ring", 0, 300, 300, false, "CL_FillServerCommand: a reliable command was cycled out"},
        {"commands not received", 0, 5, 6, false, "CL_FillServerCommand: requested a command not received"},
        {"cycled out while a demo plays", 0, 300, 300, true, nullptr},
        {"the whole ring", 44, 300, 300, false, nullptr},
        {"numbers near the top of the range", INT32_MAX - 2, INT32_MAX, INT32_MAX, false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CL_ClearClientState();
        ClientActive& cl = CL_Active();
        ClientConnection& clc = CL_Connection();
        cl.snap.messageNum = 40;
        // Snapshots are stored by the low bits of their message number, so the one for message 40
        // has to be put in the masked slot and marked valid for call 5 to find it.
        cl.snapshots[40 & PACKET_MASK].valid = true;
        cl.snapshots[40 & PACKET_MASK].serverCommandNum = c.wanted;
        clc.lastExecutedServerCommand = c.executed;
        clc.lastServerCommand = c.received;
        clc.demoplaying = c.demo;
        if (c.drop) {
            ExpectDrop([&] { RunAction(host_, "syscall 5 " + Args().I32(40).Hex()); }, c.drop);
            // The module is started again after the drop and its start reports are discarded, so
            // the next row reads its own reply.
            host_.Start();
            LogReports(log_);
        } else {
            std::string reply = Call(5, Args().I32(40));
            ASSERT_GE(reply.size(), 2u) << reply;
            // The leading byte is the bool that says whether a snapshot was handed over; the rest
            // of the reply is not examined.
            EXPECT_EQ(reply.substr(0, 2), "01") << reply;
            // Handing the snapshot over moves the executed mark to the last command wanted, in the
            // demo row too, where part of the range was lost.
            EXPECT_EQ(clc.lastExecutedServerCommand, c.wanted);
        }
    }
    // The connection and client state are global, so a demo flag left on would change how later
    // cases treat lost commands.
    CL_Connection().demoplaying = false;
    CL_ClearClientState();
}

}  // namespace
