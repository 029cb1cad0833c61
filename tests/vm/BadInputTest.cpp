// A module that sends garbage: every malformed datagram, wrong id, short
// message and surplus descriptor ends in the drop its layer names, closes
// every descriptor that came with it, and leaves the engine able to start
// the module again.

#include "support/VmTestSupport.h"

namespace {

using VmTest::CountOpenFds;
using VmTest::ExpectDrop;
using VmTest::TestHost;

class BadInput : public testing::TestWithParam<int> {
protected:
    void SetUp() override {
        VmTest::InstallModule("sgame_bad", GetParam());
        baseline_ = CountOpenFds();
    }
    void TearDown() override { EXPECT_EQ(CountOpenFds(), baseline_) << "descriptors left open"; }
    int baseline_ = 0;
};

TEST_P(BadInput, EachMalformedMessageIsADropAndLeavesNothingOpen) {
    struct Case {
        const char* action;
        const char* drop;
    };
    const Case cases[] = {
        {"raw 02dec0d3000000000000000000000000000000000000", "IPC: Message with invalid header"},
        {"raw 01dec0d3", "IPC: Message with invalid header"},
        {"rawfds 2 01dec0d31000000000000000000000000500000000ff000000000000000000000000000000",
         "IPC: Unrecognized descriptor tag in message: 05"},
        {"rawfds 3 01dec0d3080000000000000000000000070000000001020300",
         "IPC: Shared memory size missing from message"},
        {"rawfds 1 01dec0d3ffffffff00000000000000000000", "IPC: Message with invalid header"},
        {"rawfds 4 01dec0d3000000000000000000000000000100", "IPC: Unexpected end of message"},
        {"rawfds 2 01dec0d30000000000000000000000000000000000", "Bad major game syscall number: 0"},
        {"badmajor 9 3", "Bad major game syscall number: 9"},
        {"badmajor 4 7", "Bad cvar syscall number '7' for VM 'SGame'"},
        {"truncated", "IPC: Unexpected end of message"},
        {"extraarg", "Reader: Unread bytes at end of message"},
        {"extrafd", "Reader: Unread handles at end of message"},
        {"die", "IPC: Socket closed by remote end"},
        // One message without end: capped in size and descriptors.
        {"flood 400 100000 0 0", "IPC: Message too large"},
        {"flood 40 10 8 0", "IPC: Too many descriptors in message"},
    };
    TestHost host("sgame_bad");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action);
        host.Start(GetParam());
        ExpectDrop([&] { host.Do(c.action); }, c.drop);
        host.Stop();
        EXPECT_EQ(CountOpenFds(), baseline_);
    }
    // Still fit for work.
    host.Start(GetParam());
    host.Do("echo fine");
    EXPECT_EQ(host.LastReport(), "echo fine");
}

TEST(BadInputTiming, AMessageOfSlowPiecesHasOneDeadline) {
    // Pieces 400 ms apart, each well within the module's 2 s time-out: the
    // whole message has those 2 s, where 20 pieces would take 8.
    VmTest::InstallModule("sgame_trickle", VM::TYPE_NATIVE_EXE);
    TestHost host("sgame_trickle");
    host.Start(VM::TYPE_NATIVE_EXE);
    auto start = std::chrono::steady_clock::now();
    ExpectDrop([&] { host.Do("flood 20 1 0 400"); }, "IPC: Timed out while waiting for VM message");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
}

INSTANTIATE_TEST_SUITE_P(Types, BadInput, testing::Values(VM::TYPE_NATIVE_EXE, VM::TYPE_NATIVE_DLL),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::string(info.param == VM::TYPE_NATIVE_EXE ? "exe" : "dll");
                         });

}  // namespace
