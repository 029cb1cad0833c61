// The cgame host with the test module in it: start (services, message 0
// with the clock), the routing of the module's requests by major number,
// the command ring's records, the input and configuration messages, and the
// stop, also when the module fails to answer the shutdown message.

#include "support/VmTestSupport.h"

#include "CGameCallArgs.h"

#include "client/client.h"

namespace {

using VmTest::CaptureTarget;
using VmTest::ExpectDrop;

using VmTest::LibraryPathTypes;
using VmTest::LogReports;
using VmTest::PrepareModule;
using VmTest::RunAction;

// The parameter is the library path type the module is prepared for; the suite below runs once for
// each type that LibraryPathTypes returns.
class CGameHost : public testing::TestWithParam<int> {};

TEST_P(CGameHost, StartsWithItsServicesAndTheClockAndStops) {
    const std::string name = "cgame_start_logreport";
    PrepareModule(name, GetParam());
    CaptureTarget log(Log::LOGFILE);
    // Only what this start reports: reports of a module of a case before
    // may still wait in the slot's backlog.
    Log::DispatchToTargets("", 1 << Log::LOGFILE);
    // The dispatch passes the backlog on to this target, and taking it here throws it away before
    // the host exists.
    log.Take();
    CGameVM host(name);
    VmTest::ExpectStartSendsTheClock(host, log, "cgame.static", [&] { host.Start(); });
    ASSERT_NE(host.GetServices(), nullptr);
    EXPECT_EQ(host.GetServices()->GetName(), "CGame");
    EXPECT_EQ(host.GetServices()->GetId(), 1);

    VmTest::ExpectCommandsGoWithTheModule(
        host, log, GetParam(), "cgame", Cmd::CGAME, [&] { host.Stop(); }, "cgame.shutdown");
    // Nothing to stop.
    host.Stop();
    // The first stop already ended the module, so a second one must not send another shutdown
    // message. An empty report list proves it.
    EXPECT_TRUE(LogReports(log).empty());
}

INSTANTIATE_TEST_SUITE_P(LibraryPathTypes, CGameHost, testing::ValuesIn(LibraryPathTypes()));

// badmajor takes a major and a minor number. The major picks the table, 0 for the system calls and
// 7 for the command buffer, and the minor is then checked within it. That is why 8 and 65535 fail
// on the major, whatever the minor is. Minor 38 is a hole inside the table, while 92 lies past its
// end.
TEST(CGameHostRequests, AreRoutedByMajorNumber) {
    const std::string name = "cgame_route_logreport";
    PrepareModule(name, VM::TYPE_NATIVE_EXE);
    CaptureTarget log(Log::LOGFILE);
    CGameVM host(name);

    VmTest::ExpectActionsDrop(host, log, [&] { host.Start(); },
                              {
                                  {"badmajor 0 38", "Bad CGame QVM syscall minor number: 38"},
                                  {"badmajor 0 92", "Bad CGame QVM syscall minor number: 92"},
                                  {"badmajor 0 100", "Bad CGame QVM syscall minor number: 100"},
                                  {"badmajor 7 2", "Bad CGame Command Buffer syscall minor number: 2"},
                                  {"badmajor 8 0", "Bad major game syscall number: 8"},
                                  {"badmajor 65535 0", "Bad major game syscall number: 65535"},
                              });
    host.Stop();
}

TEST(CGameHostRing, RecordsOfTheDrawingAndSoundMinorsAreTakenOthersDrop) {
    const std::string name = "cgame_ring_logreport";
    PrepareModule(name, VM::TYPE_NATIVE_EXE);
    CaptureTarget log(Log::LOGFILE);
    CGameVM host(name);
    host.Start();

    // A region too small for the header is refused.
    ExpectDrop([&] { RunAction(host, "ringsetup 127"); }, "Buffer is too small, size is 127");

    // The refused ring setup ended in a drop, so the module has to be started again before a
    // proper ring can be set up.
    host.Start();
    RunAction(host, "ringsetup 4096");
    EXPECT_TRUE(host.GetCmdBuffer().IsSetUp());
    // Several of these stand right beside a minor refused below: 14 by 13, 20 by 21, 28 by 29, 39
    // by 38, 53 by 54, 66 and 68 around 67, and 69 by 70. The records pile up in the ring and are
    // handled together by the one ringconsume.
    for (int minor : {14, 20, 22, 28, 31, 32, 39, 46, 53, 66, 68, 69})
        RunAction(host, "ringrecord 0 " + std::to_string(minor) + " 64 zero");
    RunAction(host, "ringconsume");
    std::vector<std::string> reports = LogReports(log);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().rfind("ringconsume ", 0), 0u) << reports.back();
    // An empty ring is consumed at once.
    RunAction(host, "ringconsume");

    // Majors other than 0 are refused before the minor is looked at: 14 is a good minor, yet under
    // major 1 the message is about the major.
    struct Case {
        int major;
        int minor;
        const char* drop;
    } cases[] = {
        {1, 14, "Bad major CGame Command Buffer number: 1"},
        {7, 0, "Bad major CGame Command Buffer number: 7"},
        {0, 0, "Bad minor CGame QVM Command Buffer number: 0"},
        {0, 13, "Bad minor CGame QVM Command Buffer number: 13"},
        {0, 21, "Bad minor CGame QVM Command Buffer number: 21"},
        {0, 29, "Bad minor CGame QVM Command Buffer number: 29"},
        {0, 38, "Bad minor CGame QVM Command Buffer number: 38"},
        {0, 54, "Bad minor CGame QVM Command Buffer number: 54"},
        {0, 67, "Bad minor CGame QVM Command Buffer number: 67"},
        {0, 70, "Bad minor CGame QVM Command Buffer number: 70"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.drop);
        host.Start();
        RunAction(host, "ringsetup 256");
        // Writing a record does not make the host read it. The numbers are checked when the ring
        // is consumed, so the drop is expected from the next action and not from this one.
        RunAction(host, "ringrecord " + std::to_string(c.major) + " " + std::to_string(c.minor) + " 0");
        ExpectDrop([&] { RunAction(host, "ringconsume"); }, c.drop);
    }
    host.Stop();
}

// The polygon records carry their own counts: counts past the vertices
// and indexes sent, or indexes past the vertices, would have the renderer
// read outside the record, so they end the module's turn instead.
TEST(CGameHostRing, PolygonCountsAndIndexesMustFitWhatWasSent) {
    const std::string name = "cgame_ringpoly_logreport";
    PrepareModule(name, VM::TYPE_NATIVE_EXE);
    CaptureTarget log(Log::LOGFILE);
    CGameVM host(name);
    using CGameCallTest::Args;
    // A vertex list: its count, then that many records of 24 bytes.
    auto vertices = [](uint32_t n) { return Args().U32(n).Zeros(24 * n); };
    struct Case {
        const char* what;
        int minor;
        Args args;
        const char* drop;  // null: taken
    };
    // Two polygons of three vertices need 6, so six sent vertices pass and five do not. 65536
    // times 65536 is 2 to the 32nd, which is 0 in 32 bits and would seem to fit an empty list.
    // Minor 46 states its counts beside the lists it sends, and the two may disagree, so both
    // counts are held against the data. With 3 vertices the valid indexes are 0 to 2, which makes
    // 3 the first one refused.
    const Case cases[] = {
        {"polygons within the vertices", 42, Args().I32(0).U32(6).Zeros(24 * 6).I32(3).I32(2), nullptr},
        {"polygons past the vertices", 42, Args().I32(0).U32(5).Zeros(24 * 5).I32(3).I32(2),
         "AddPolysToScene: 2 polygons of 3 vertices in 5 vertices"},
        {"a negative vertex count", 42, Args().I32(0).U32(0).I32(-3).I32(-2),
         "AddPolysToScene: -2 polygons of -3 vertices in 0 vertices"},
        {"a product past 32 bits", 42, Args().I32(0).U32(0).I32(65536).I32(65536),
         "AddPolysToScene: 65536 polygons of 65536 vertices in 0 vertices"},
        {"indexes within the vertices", 46, vertices(3).I32(3).U32(3).I32(0).I32(1).I32(2).I32(3).I32(0).I32(0).I32(0),
         nullptr},
        {"an index past the vertices", 46, vertices(3).I32(3).U32(3).I32(0).I32(1).I32(3).I32(3).I32(0).I32(0).I32(0),
         "Add2dPolysIndexed: index 3 beyond 3 vertices"},
        {"a negative index", 46, vertices(3).I32(3).U32(1).I32(-1).I32(1).I32(0).I32(0).I32(0),
         "Add2dPolysIndexed: index -1 beyond 3 vertices"},
        {"more vertices counted than sent", 46, vertices(3).I32(4).U32(0).I32(0).I32(0).I32(0).I32(0),
         "Add2dPolysIndexed: counts 4 and 0 beyond the data"},
        {"more indexes counted than sent", 46, vertices(3).I32(3).U32(1).I32(0).I32(2).I32(0).I32(0).I32(0),
         "Add2dPolysIndexed: counts 3 and 2 beyond the data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        host.Start();
        RunAction(host, "ringsetup 4096");
        RunAction(host, "ringbytes 0 " + std::to_string(c.minor) + " " + c.args.Hex());
        if (c.drop) {
            // The counts are examined as the record is taken from the ring, before the renderer
            // would use them.
            ExpectDrop([&] { RunAction(host, "ringconsume"); }, c.drop);
        } else {
            RunAction(host, "ringconsume");
            std::vector<std::string> reports = LogReports(log);
            ASSERT_FALSE(reports.empty());
            // For a good record it is enough that the module reported the consume, which it could
            // not do after a drop.
            EXPECT_EQ(reports.back().rfind("ringconsume ", 0), 0u) << reports.back();
        }
    }
    host.Stop();
}

TEST(CGameHostMessages, InputAndConfigurationReachTheModule) {
    const std::string name = "cgame_input_logreport";
    PrepareModule(name, VM::TYPE_NATIVE_EXE);
    CaptureTarget log(Log::LOGFILE);
    CGameVM host(name);

    // Nothing is sent while no module runs.
    EXPECT_FALSE(host.SendKeyPress(Keyboard::Key(Keyboard::Key::KEYNUM, 10), 0));
    host.SendMouseMotion(1, 2);
    host.SendTextInput('a');

    host.Start();
    // The reports of the start are dropped here, because the list at the end is compared whole and
    // in order.
    LogReports(log);
    // The test module consumes keys of even id.
    EXPECT_TRUE(host.SendKeyPress(Keyboard::Key(Keyboard::Key::KEYNUM, 10), 0));
    EXPECT_FALSE(host.SendKeyPress(Keyboard::Key(Keyboard::Key::SCANCODE, 7), 1));
    // Both ids are even, so the module would have consumed them. The false comes from the host,
    // which does not pass on keys of kind INVALID or 5, and neither leaves a keydown line in the
    // reports below.
    EXPECT_FALSE(host.SendKeyPress(Keyboard::Key(Keyboard::Key::INVALID, 10), 0));
    EXPECT_FALSE(host.SendKeyPress(Keyboard::Key(5, 10), 0));
    host.SendMouseMotion(3, -4);
    host.SendPointerPosition(640, 480);
    host.SendTextInput(0x263A);
    host.SendFocusChange(true);
    host.SendFocusChange(false);
    // Marking the first and the last byte shows that the block arrives at its full size: the
    // module reports the two as 7 and 9.
    VM::RendererConfigBytes config{};
    config[0] = 7;
    config[VM::RENDERER_CONFIG_SIZE - 1] = 9;
    host.SendRendererConfig(config);
    EXPECT_EQ(LogReports(log), (std::vector<std::string>{
                                   "cgame.keydown 2 10 0",
                                   "cgame.keydown 3 7 1",
                                   "cgame.mouse 3 -4",
                                   "cgame.mousepos 640 480",
                                   "cgame.char 9786",
                                   "cgame.focus 1",
                                   "cgame.focus 0",
                                   "cgame.vidmode 7 9",
                               }));
    host.Stop();
}

// Stop has to come back normally even when the module cannot answer the shutdown message;
// otherwise a broken module could not be stopped without a drop.
TEST(CGameHostStop, AFailedShutdownMessageIsOnlyANotice) {
    const std::string name = "cgame_failshutdown_logreport";
    PrepareModule(name, VM::TYPE_NATIVE_EXE);
    CaptureTarget log(Log::LOGFILE);
    CGameVM host(name);
    VmTest::ExpectAFailedShutdownIsANotice(host, log, "cgame", [&] { host.Stop(); });
}

// This looks at the client's own host as it stands without a start, so it also fails if another
// case has left that host running.
TEST(CGameHostGlobal, TheClientsHostIsTheCgameWithACheatProtectedType) {
    EXPECT_EQ(cgvm.GetName(), "cgame");
    EXPECT_FALSE(cgvm.IsRunning());
    EXPECT_EQ(cgvm.GetCmdBuffer().GetName(), "client");
    const Cvar::LegacyView* type = Cvar_FindRecord("vm.cgame.type");
    ASSERT_NE(type, nullptr);
    // The flag keeps the type from being changed while cheats are off, and with it the choice of
    // how the module is loaded.
    EXPECT_NE(type->flags & Cvar::CHEAT, 0);
    // Stopping a cgame that does not run does nothing.
    CL_StopCGame();
    EXPECT_FALSE(cgvm.IsRunning());
}

}  // namespace

namespace {

// A value the cgame wrote runs as the cgame's text when the client frame
// takes it as the active action.
TEST(CGameHostRequests, AnActiveActionTheModuleWroteRunsAsItsText) {
    const std::string name = "cgame_action_logreport";
    PrepareModule(name, VM::TYPE_NATIVE_EXE);
    // The start value differs from both values set below, so a command that took effect can be
    // told from one that did not.
    Cvar::SetValue("vm.actiontest.type", "0");
    CGameVM host(name);
    host.Start();
    RunAction(host, "setcvar activeAction set vm.actiontest.type 2");
    // The frame call picks the action up and queues its text. The command buffer has to run before
    // the outcome can be checked.
    CL_MumbleLinkFrame();
    Cmd::ExecuteCommandBuffer();
    // Still 0: text that came from the module may not set this variable. The action itself is used
    // up all the same, so it does not come back in the next frame.
    EXPECT_EQ(Cvar::GetValue("vm.actiontest.type"), "0");
    EXPECT_EQ(Cvar::GetValue("activeAction"), "");
    host.Stop();
    // The user's own action runs.
    Cvar::SetValue("activeAction", "set vm.actiontest.type 1");
    // The path is the same as before, but the value was not written by the module, so the same
    // kind of command now takes effect.
    CL_MumbleLinkFrame();
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(Cvar::GetValue("vm.actiontest.type"), "1");
}

}  // namespace
