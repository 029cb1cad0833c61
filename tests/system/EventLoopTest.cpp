/*
 * Follows events from the ring to the state they change. Com_QueueEvent puts them in; the tests
 * take them out either directly with Sys::TakeQueuedEvent or through Com::EventLoop, which passes
 * them on to the client's state or the command buffer. Terminal lines and key bindings are then
 * run with Cmd::ExecuteCommandBuffer before their effect is checked. The ring, the client's state,
 * the cvars and the bindings are shared by the whole process, so the fixture resets the first two
 * before each test and the tests set the rest themselves. A second fixture feeds the loop from a
 * real socket.
 */
#include "system/application/EventLoop.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "client/client.h"
#include "core/core.h"
#include "sys/sys.h"
#include "system/application/CommonState.h"

namespace {

// Throws away whatever is queued, until the ring reports that it is empty.
void DrainRing() {
    Sys::Event event;
    while (Sys::TakeQueuedEvent(event)) {
    }
}

class EventLoopTest : public ::testing::Test {
protected:
    // Events left over from an earlier test would be handled by this test's first loop, so the
    // ring is emptied before the client's state is replaced with fresh objects. No TearDown is
    // needed for either.
    void SetUp() override {
        DrainRing();
        CL_Static() = ClientStatic();
        CL_Active() = ClientActive();
        CL_Connection() = ClientConnection();
        CL_Static().state = CA_DISCONNECTED;
    }
};

TEST_F(EventLoopTest, FullRingGivesUpTheOldestEvent) {
    // One event more than the ring holds, each carrying its number. Number 0 is the one lost, so
    // the reading below starts at 1.
    for (int i = 0; i < Sys::EVENT_RING_SIZE + 1; i++) {
        Com_QueueEvent(Sys::MouseEvent(i, -i));
    }
    Sys::Event event;
    for (int i = 1; i <= Sys::EVENT_RING_SIZE; i++) {
        ASSERT_TRUE(Sys::TakeQueuedEvent(event)) << i;
        ASSERT_EQ(event.Type(), Sys::MOUSE_EVENT);
        ASSERT_EQ(event.As<Sys::MouseEvent>().dx, i);
        ASSERT_EQ(event.As<Sys::MouseEvent>().dy, -i);
    }
    EXPECT_FALSE(Sys::TakeQueuedEvent(event));
    // An empty ring leaves the event as it was.
    EXPECT_EQ(event.As<Sys::MouseEvent>().dx, Sys::EVENT_RING_SIZE);
}

// A line or datagram of every length, around the ring several times and
// over its end: each is taken whole and in order, and the one taken first
// stays intact while the ring is refilled behind it, as it must while its
// consumer runs the loop again.
TEST_F(EventLoopTest, LinesAndDatagramsKeepTheirBytesAsTheRingIsReused) {
    auto line = [](int i) { return std::string(static_cast<size_t>(i * 37 % 5000), static_cast<char>('a' + i % 26)); };
    // Each byte depends on its position and on i, so shifted or mixed-up data does not compare
    // equal. Datagram 101 has 101 * 53 = 5353 bytes, starting with 101 and 108.
    auto datagram = [](int i) {
        std::vector<uint8_t> bytes(static_cast<size_t>(i * 53 % 9000));
        for (size_t k = 0; k < bytes.size(); k++) {
            bytes[k] = static_cast<uint8_t>(k * 7 + i);
        }
        return bytes;
    };
    netAddress_t from{};
    from.type = ADDR_IP;
    from.port = 27960;
    Com_QueueEvent(Sys::ConsoleInputEvent("the first line"));
    Sys::Event first;
    ASSERT_TRUE(Sys::TakeQueuedEvent(first));

    const int total = 3 * Sys::EVENT_RING_SIZE + 100;
    // Nothing is taken out during this loop, so the ring overwrites its oldest entries again and
    // again.
    for (int i = 0; i < total; i++) {
        if (i % 2 == 0) {
            Com_QueueEvent(Sys::ConsoleInputEvent(line(i)));
        } else {
            std::vector<uint8_t> bytes = datagram(i);
            // The port carries the datagram's number, which is compared with i below. It has 16
            // bits, so total must not grow beyond 65536.
            from.port = static_cast<uint16_t>(i);
            Com_QueueEvent(Sys::PacketEvent(from, bytes.data(), bytes.size()));
        }
    }
    ASSERT_EQ(first.Type(), Sys::CONSOLE_INPUT_EVENT);
    EXPECT_EQ(first.As<Sys::ConsoleInputEvent>().text, "the first line");

    Sys::Event event;
    // Only the last EVENT_RING_SIZE events are still there; the earlier ones were given up as in
    // the test above.
    for (int i = total - Sys::EVENT_RING_SIZE; i < total; i++) {
        SCOPED_TRACE(i);
        ASSERT_TRUE(Sys::TakeQueuedEvent(event));
        if (i % 2 == 0) {
            ASSERT_EQ(event.Type(), Sys::CONSOLE_INPUT_EVENT);
            ASSERT_EQ(event.As<Sys::ConsoleInputEvent>().text, line(i));
        } else {
            ASSERT_EQ(event.Type(), Sys::PACKET_EVENT);
            const Sys::PacketEvent& packet = event.As<Sys::PacketEvent>();
            EXPECT_EQ(packet.adr.port, i);
            std::vector<uint8_t> want = datagram(i);
            ASSERT_TRUE(std::equal(packet.data.begin(), packet.data.end(), want.begin(), want.end()));
        }
    }
    EXPECT_TRUE(Sys::EventQueueEmpty());
    // Checked once more now that the whole ring has also been read into another event.
    EXPECT_EQ(first.As<Sys::ConsoleInputEvent>().text, "the first line");
}

TEST_F(EventLoopTest, AFloodOfEventsIsDrainedInOneLoop) {
    // Five times what the ring holds, so four fifths are lost before the loop starts. Each
    // survivor adds 1 and -1, and the sums therefore show that each was handled exactly once.
    for (int i = 0; i < 5 * Sys::EVENT_RING_SIZE; i++) {
        Com_QueueEvent(Sys::MouseEvent(1, -1));
    }
    Com::EventLoop();
    EXPECT_TRUE(Sys::EventQueueEmpty());
    EXPECT_EQ(CL_Active().mouseDx, Sys::EVENT_RING_SIZE);
    EXPECT_EQ(CL_Active().mouseDy, -Sys::EVENT_RING_SIZE);
}

TEST_F(EventLoopTest, MouseMotionIsSummedAndJoystickAxesStored) {
    Com_QueueEvent(Sys::MouseEvent(3, 4));
    Com_QueueEvent(Sys::MouseEvent(-1, 0));
    Com_QueueEvent(Sys::JoystickEvent(5, -300));
    Com::EventLoop();
    // 3 - 1 = 2 and 4 + 0 = 4: motion adds up over the events of one loop.
    EXPECT_EQ(CL_Active().mouseDx, 2);
    EXPECT_EQ(CL_Active().mouseDy, 4);
    EXPECT_EQ(CL_Active().joystickAxis[5], -300);
}

TEST_F(EventLoopTest, BadJoystickAxisDropsAndLeavesTheRestQueued) {
    Com_QueueEvent(Sys::JoystickEvent(6, 1));
    Com_QueueEvent(Sys::JoystickEvent(0, 7));
    try {
        Com::EventLoop();
        FAIL() << "no drop";
    } catch (const Sys::DropErr& err) {
        EXPECT_EQ(err.message(), "CL_JoystickEvent: bad axis 6");
    }
    // The bad event was already out of the ring when the error was thrown. Were it still queued,
    // the second loop would throw again instead of reaching axis 0.
    EXPECT_FALSE(Sys::EventQueueEmpty());
    Com::EventLoop();
    EXPECT_EQ(CL_Active().joystickAxis[0], 7);
}

TEST_F(EventLoopTest, TerminalLinesRunWithOrWithoutExpansion) {
    Cvar::SetValue("evSource", "expanded");
    Com_QueueEvent(Sys::ConsoleInputEvent("/set evSlash $evSource$"));
    Com_QueueEvent(Sys::ConsoleInputEvent("\\set evBackslash $evSource$"));
    Com_QueueEvent(Sys::ConsoleInputEvent("set evPlain $evSource$"));
    Com::EventLoop();
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(Cvar::GetValue("evSlash"), "expanded");
    EXPECT_EQ(Cvar::GetValue("evBackslash"), "expanded");
    // Without a leading slash or backslash the text between the dollar signs is kept as typed.
    EXPECT_EQ(Cvar::GetValue("evPlain"), "$evSource$");
}

// Records the first word of each call, to see the order commands ran in.
class OrderCmd : public Cmd::CmdBase {
public:
    // The command system is given a pointer to this object, so the object must outlive the running
    // of the buffer; the destructor takes the command out again.
    OrderCmd() : CmdBase(Cmd::BASE) { Cmd::AddCommand("evOrder", this, "records"); }
    ~OrderCmd() override { Cmd::RemoveCommand("evOrder"); }
    void Run(const Cmd::Args& args) const override { seen += args.Argv(1); }
    // Mutable because Run is const.
    mutable std::string seen;
};

// Lines read in separate polls, and several lines read at once, run in the
// order they were typed; each line of a text gets its own slash treatment.
TEST_F(EventLoopTest, TerminalLinesKeepTheirOrderAndEachLosesItsSlash) {
    OrderCmd order;
    Cvar::SetValue("com_consoleCommand", "");
    Com_QueueEvent(Sys::ConsoleInputEvent("/evOrder 1"));
    Com_QueueEvent(Sys::ConsoleInputEvent("/evOrder 2\n\\evOrder 3\nevOrder 4\n/evOrder 5"));
    Com_QueueEvent(Sys::ConsoleInputEvent("/evOrder 6"));
    Com::EventLoop();
    Com_QueueEvent(Sys::ConsoleInputEvent("/evOrder 7"));
    Com::EventLoop();
    Cmd::ExecuteCommandBuffer();
    // 2 to 5 come from one event. 7 was queued after a first loop had already filled the buffer,
    // and still runs last, so lines are added at the end of the buffer.
    EXPECT_EQ(order.seen, "1234567");
}

TEST_F(EventLoopTest, KeyBindingsRunOnlyWhenConnected) {
    Keyboard::Key key(Keyboard::Key::KEYNUM, 42);
    Keyboard::GetBindingEntry(key).binding[0] = "set evKeyRan yes";
    // The fixture does not reset the key state, and the count is compared with 1 below.
    Keyboard::KeysDownCount() = 0;
    // Not connected, and nothing ran yet, whatever a run before left.
    CL_Static().state = CA_DISCONNECTED;
    Cvar::SetValue("evKeyRan", "");

    Com_QueueEvent(Sys::KeyEvent(Keyboard::Key(), key, true, false, 10));
    Com::EventLoop();
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(Cvar::GetValue("evKeyRan"), "");
    // The press is recorded even though the binding did not run.
    EXPECT_TRUE(Keyboard::GetBindingEntry(key).down);
    EXPECT_EQ(Keyboard::KeysDownCount(), 1);

    // Puts the key up again by hand, so that the second event is a new press and not one of a key
    // already held.
    Keyboard::GetBindingEntry(key).down = false;
    CL_Static().state = CA_ACTIVE;
    Com_QueueEvent(Sys::KeyEvent(Keyboard::Key(), key, true, false, 10));
    Com::EventLoop();
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(Cvar::GetValue("evKeyRan"), "yes");
    // Bindings outlive the fixture; this one must not run in a later test.
    Keyboard::FreeBindings();
}

// A real UDP socket of the network layer, fed from 127.0.0.1.
class EventLoopSocketTest : public EventLoopTest {
protected:
    void SetUp() override {
        EventLoopTest::SetUp();
        NET_OpenSocketsFromCvars(true);
        int fd = NET_ActiveSockets().ip;
        ASSERT_GE(fd, 0);
        sockaddr_in bound{};
        socklen_t len = sizeof(bound);
        // Asks the system which port the socket got instead of assuming one. The port comes back
        // in network byte order, so it is copied below without conversion.
        ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len), 0);
        target.sin_family = AF_INET;
        target.sin_port = bound.sin_port;
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sender = socket(AF_INET, SOCK_DGRAM, 0);
        ASSERT_GE(sender, 0);
    }
    void TearDown() override {
        close(sender);
        NET_OpenSocketsFromCvars(false);
    }

    // Sends one datagram and returns once it can be read, so that a single run of the loop is
    // enough to handle it.
    void Send(size_t size) {
        std::vector<uint8_t> data(size, 0x5a);
        ASSERT_EQ(
            sendto(sender, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&target), sizeof(target)),
            static_cast<ssize_t>(size));
        // The loop reads what is there when it polls: the datagram must have
        // arrived.
        pollfd arrived = {NET_ActiveSockets().ip, POLLIN, 0};
        ASSERT_EQ(poll(&arrived, 1, 10000), 1);
    }

    sockaddr_in target{};
    // Still -1 if SetUp stops early. TearDown runs even then, and its close fails without effect.
    int sender = -1;
};

TEST_F(EventLoopSocketTest, DatagramsReachTheClientAndOversizeOnesDoNot) {
    Send(100);
    Com::EventLoop();
    // There is no connection these packets belong to, so the client counts them as ignored. That
    // count is how the tests see that a packet arrived.
    EXPECT_EQ(CL_Connection().packetsIgnored, 1);
    EXPECT_EQ(CL_Connection().lastIgnoredFrom.type, ADDR_IP);
    EXPECT_EQ(CL_Connection().lastIgnoredFrom.ipv4[0], 127);

    Send(MAX_MSGLEN - 1);
    Com::EventLoop();
    EXPECT_EQ(CL_Connection().packetsIgnored, 2);

    // MAX_MSGLEN - 1 bytes got through above; one byte more is dropped before the client counts
    // it.
    Send(MAX_MSGLEN);
    Com::EventLoop();
    EXPECT_EQ(CL_Connection().packetsIgnored, 2);
}

TEST_F(EventLoopSocketTest, SimulatedLossDropsEveryPacketAtOne) {
    Cvar_GetOrCreate("com_dropsim", "0", 0);
    Cvar_Set("com_dropsim", "1");
    for (int i = 0; i < 5; i++) {
        Send(10);
        Com::EventLoop();
    }
    EXPECT_EQ(CL_Connection().packetsIgnored, 0);
    Cvar_Set("com_dropsim", "0");
    Send(10);
    Com::EventLoop();
    // Exactly 1 also shows that the five dropped packets were read from the socket: had they been
    // left waiting, they would be counted now.
    EXPECT_EQ(CL_Connection().packetsIgnored, 1);
}

TEST_F(EventLoopTest, LoopbackPacketsReachTheLocalClientOnly) {
    netAddress_t loopback{};
    loopback.type = ADDR_LOOPBACK;
    const char data[] = "hello";
    // Sent by the server side: they arrive in the client's queue.
    for (int i = 0; i < MAX_LOOPBACK + 1; i++) {
        NET_SendLoopOrPacket(NS_SERVER, sizeof(data), data, loopback);
    }
    Com::EventLoop();
    // One packet more than the queue holds was sent, and one is missing.
    EXPECT_EQ(CL_Connection().packetsIgnored, MAX_LOOPBACK);
    EXPECT_EQ(CL_Connection().lastIgnoredFrom.type, ADDR_LOOPBACK);

    // To a server that does not run: discarded, and the queue is emptied.
    NET_SendLoopOrPacket(NS_CLIENT, sizeof(data), data, loopback);
    Com::EventLoop();
    netAddress_t from;
    uint8_t buffer[MAX_MSGLEN];
    msg_t msg;
    InitNetMessage(&msg, buffer, sizeof(buffer));
    // Read directly from the server's queue, to show that the loop took the packet out although no
    // server used it.
    EXPECT_FALSE(NET_GetLoopPacket(NS_SERVER, &from, &msg));
    EXPECT_EQ(CL_Connection().packetsIgnored, MAX_LOOPBACK);
}

}  // namespace
