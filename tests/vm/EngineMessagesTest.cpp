// Every message the engine sends to the cgame and the sgame, as the module
// sees it on the wire, and the results the engine takes back.

#include "support/VmTestSupport.h"

namespace {

using VmTest::InstallModule;
using VmTest::TestHost;

// Runs each test with the module as a process and as a library, and expects the same reports from
// both.
class EngineMessages : public testing::TestWithParam<int> {
protected:
    void SetUp() override {
        InstallModule("cgame_msgs", GetParam());
        InstallModule("sgame_msgs", GetParam());
    }
};

TEST_P(EngineMessages, CGameMessages) {
    TestHost host("cgame_msgs");
    host.Start(GetParam());

    host.SendMsg<VM::CGameStaticInitMsg>(Sys::Milliseconds());
    VM::RendererConfigBytes config = {};
    // Bytes 0 and 3119 come back as 42 and 7 in the vidmode report, which shows that the block
    // between them is neither shifted nor cut.
    config[0] = 42;
    config[3119] = 7;
    VM::ConfigStrings strings;
    // The first and the last of the 1024 slots are filled, so a list that ends early or slips by
    // one would show in the init report.
    strings[0] = "first";
    strings[1023] = "last";
    host.SendMsg<VM::CGameInitMsg>(12, 3, config, strings);
    auto [fields, size] = host.SendMsg<VM::GetPlayerStateFieldsMsg>();
    host.SendMsg<VM::CGameDrawActiveFrameMsg>(1234, true);
    // The test module answers by the key code, true for 40 and false for 41, so both results are
    // seen to travel back.
    bool even = VM::CGameKeyDownEvent(host, VM::ModuleKey{1, 40}, false);
    bool odd = VM::CGameKeyDownEvent(host, VM::ModuleKey{4, 41}, true);
    // Kinds outside 1 to 4 never reach the module.
    bool other = VM::CGameKeyDownEvent(host, VM::ModuleKey{5, 40}, false);
    // Kind 0 is held back as kind 5 is: the list below has neither.
    VM::CGameKeyUpEvent(host, VM::ModuleKey{0, 40});
    VM::CGameKeyUpEvent(host, VM::ModuleKey{2, 9});
    host.SendMsg<VM::CGameMouseEventMsg>(-3, 4);
    host.SendMsg<VM::CGameMousePosEventMsg>(640, 480);
    host.SendMsg<VM::CGameCharacterInputMsg>(0x263A);
    host.SendMsg<VM::CGameRocketVidModeMsg>(config);
    // The 2000 characters are cut to 1023, as the record keeps each text in 1024 bytes with its
    // terminating zero.
    host.SendMsg<VM::CGameConnectionStateMsg>(
        VM::MakeConnectionState(5, 2, 9, std::string(2000, 's'), "info", "message"));
    host.SendMsg<VM::CGameConsoleLineMsg>("a console line");
    host.SendMsg<VM::CGameFocusEventMsg>(true);
    host.SendMsg<VM::CGameShutdownMsg>();

    EXPECT_TRUE(even);
    EXPECT_FALSE(odd);
    EXPECT_FALSE(other);
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[0], (VM::PlayerStateField{32, 0, "commandTime"}));
    EXPECT_EQ(fields[1], (VM::PlayerStateField{8, 4, "pm_type"}));
    EXPECT_EQ(size, 468);
    // Comparing the whole list checks the order of the messages too, and that nothing beyond them
    // reached the module. The character 0x263A appears as its decimal value, 9786.
    EXPECT_EQ(host.TakeReports(), (std::vector<std::string>{
                                      "cgame.static",
                                      "cgame.init 12 3 42 2 [first] [last] 0",
                                      "cgame.draw 1234 1",
                                      "cgame.keydown 1 40 0",
                                      "cgame.keydown 4 41 1",
                                      "cgame.keyup 2 9",
                                      "cgame.mouse -3 4",
                                      "cgame.mousepos 640 480",
                                      "cgame.char 9786",
                                      "cgame.vidmode 42 7",
                                      "cgame.connstate 5 2 9 1023 1 [ssssssssssssssss] [info] [message]",
                                      "cgame.console a console line",
                                      "cgame.focus 1",
                                      "cgame.shutdown",
                                  }));
}

TEST_P(EngineMessages, SGameMessages) {
    TestHost host("sgame_msgs");
    host.Start(GetParam());

    host.SendMsg<VM::GameStaticInitMsg>(Sys::Milliseconds());
    host.SendMsg<VM::GameInitMsg>(5000, 77, true, false);
    auto [fields, size] = host.SendMsg<VM::GetPlayerStateFieldsMsg>();
    // The preset text shows that an accepted client leaves the caller's buffer alone.
    char reason[1024] = "untouched";
    // The result is true when the client is turned away. The test module accepts client 1 and
    // denies 7 and 8, the latter with a reason too long for the buffer.
    bool denied = VM::GameClientConnect(host, reason, sizeof(reason), 1, true, false);
    EXPECT_FALSE(denied);
    EXPECT_STREQ(reason, "untouched");
    EXPECT_TRUE(VM::GameClientConnect(host, reason, sizeof(reason), 7, false, true));
    EXPECT_STREQ(reason, "go away");
    // A reason longer than the buffer is cut.
    EXPECT_TRUE(VM::GameClientConnect(host, reason, sizeof(reason), 8, true, false));
    // 1023 characters and the terminating zero fill the 1024 bytes exactly.
    EXPECT_EQ(std::string(reason), std::string(1023, 'r'));
    host.SendMsg<VM::GameClientBeginMsg>(1);
    host.SendMsg<VM::GameClientUserinfoChangedMsg>(1);
    host.SendMsg<VM::GameClientCommandMsg>(1, "say hello");
    host.SendMsg<VM::GameClientThinkMsg>(1);
    // The module makes no report of a frame, so the list below has no entry for it.
    host.SendMsg<VM::GameRunFrameMsg>(5050);
    host.SendMsg<VM::GameClientDisconnectMsg>(1);
    host.SendMsg<VM::GameShutdownMsg>(true);

    EXPECT_EQ(fields.size(), 2u);
    EXPECT_EQ(size, 468);
    EXPECT_EQ(host.TakeReports(), (std::vector<std::string>{
                                      "sgame.static",
                                      "sgame.init 5000 1 0",
                                      "sgame.connect 1 1 0",
                                      "sgame.connect 7 0 1",
                                      "sgame.connect 8 1 0",
                                      "sgame.begin 1",
                                      "sgame.userinfo 1",
                                      "sgame.command 1 say hello",
                                      "sgame.think 1",
                                      "sgame.disconnect 1",
                                      "sgame.shutdown 1",
                                  }));
}

TEST(EngineMessageRecords, WireSizes) {
    VM::ConfigStrings strings;
    IPC::Writer w;
    w.Write<VM::ConfigStrings>(strings);
    // Each empty string is written as its 4-byte length alone. A count in front would make it 4100
    // bytes.
    EXPECT_EQ(w.GetData().size(), 4u * 1024) << "1024 empty strings and no count";

    VM::ConnectionStateRecord record = VM::MakeConnectionState(1, 2, 3, "server", "", "");
    IPC::Writer r;
    r.Write<VM::ConnectionStateRecord>(record);
    // Three 4-byte numbers and three texts of 1024 bytes: 12 + 3072 = 3084. The size stays the
    // same however short the texts are.
    EXPECT_EQ(r.GetData().size(), 3084u);
    // The first text starts right after the numbers, at byte 12, and its terminating zero ends the
    // comparison.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.GetData().data()) + 12), "server");
}

INSTANTIATE_TEST_SUITE_P(Types, EngineMessages, testing::Values(VM::TYPE_NATIVE_EXE, VM::TYPE_NATIVE_DLL),
                         [](const testing::TestParamInfo<int>& info) {
                             // Names the two runs in the test output, which would otherwise carry
                             // only their index.
                             return std::string(info.param == VM::TYPE_NATIVE_EXE ? "exe" : "dll");
                         });

}  // namespace
