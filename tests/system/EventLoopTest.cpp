#include "system/EventLoop.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "client/client.h"
#include "core/core.h"
#include "sys/sys.h"
#include "system/CommonState.h"

namespace {

// Counts its own destruction, so that the ring's ownership can be checked.
class CountedEvent : public Sys::EventBase {
public:
    CountedEvent(int type, int& deleted) : EventBase(type), deleted(deleted) {}
    ~CountedEvent() override { deleted++; }
    int& deleted;
};

void DrainRing() {
    while (Sys::TakeQueuedEvent()) {
    }
}

class EventLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        DrainRing();
        CL_Static() = ClientStatic();
        CL_Active() = ClientActive();
        CL_Connection() = ClientConnection();
        CL_Static().state = CA_DISCONNECTED;
    }
};

TEST_F(EventLoopTest, FullRingGivesUpTheOldestEvent) {
    int deleted = 0;
    std::vector<Sys::EventBase*> pushed;
    for (int i = 0; i < Sys::EVENT_RING_SIZE + 1; i++) {
        auto event = std::make_unique<CountedEvent>(Sys::MOUSE_EVENT, deleted);
        pushed.push_back(event.get());
        Com_QueueEvent(std::move(event));
    }
    EXPECT_EQ(deleted, 1);
    for (int i = 1; i <= Sys::EVENT_RING_SIZE; i++) {
        std::unique_ptr<Sys::EventBase> event = Sys::TakeQueuedEvent();
        ASSERT_EQ(event.get(), pushed[i]) << i;
    }
    EXPECT_EQ(Sys::TakeQueuedEvent(), nullptr);
    EXPECT_EQ(deleted, Sys::EVENT_RING_SIZE + 1);
}

TEST_F(EventLoopTest, AFloodOfEventsIsDrainedInOneLoop) {
    for (int i = 0; i < 5 * Sys::EVENT_RING_SIZE; i++) {
        Com_QueueEvent(std::make_unique<Sys::MouseEvent>(1, -1));
    }
    Com::EventLoop();
    EXPECT_TRUE(Sys::EventQueueEmpty());
    EXPECT_EQ(CL_Active().mouseDx, Sys::EVENT_RING_SIZE);
    EXPECT_EQ(CL_Active().mouseDy, -Sys::EVENT_RING_SIZE);
}

TEST_F(EventLoopTest, MouseMotionIsSummedAndJoystickAxesStored) {
    Com_QueueEvent(std::make_unique<Sys::MouseEvent>(3, 4));
    Com_QueueEvent(std::make_unique<Sys::MouseEvent>(-1, 0));
    Com_QueueEvent(std::make_unique<Sys::JoystickEvent>(5, -300));
    Com::EventLoop();
    EXPECT_EQ(CL_Active().mouseDx, 2);
    EXPECT_EQ(CL_Active().mouseDy, 4);
    EXPECT_EQ(CL_Active().joystickAxis[5], -300);
}

TEST_F(EventLoopTest, BadJoystickAxisDropsAndLeavesTheRestQueued) {
    Com_QueueEvent(std::make_unique<Sys::JoystickEvent>(6, 1));
    Com_QueueEvent(std::make_unique<Sys::JoystickEvent>(0, 7));
    try {
        Com::EventLoop();
        FAIL() << "no drop";
    } catch (const Sys::DropErr& err) {
        EXPECT_EQ(err.message(), "CL_JoystickEvent: bad axis 6");
    }
    EXPECT_FALSE(Sys::EventQueueEmpty());
    Com::EventLoop();
    EXPECT_EQ(CL_Active().joystickAxis[0], 7);
}

TEST_F(EventLoopTest, UnknownEventTypeIsFatal) {
    EXPECT_EXIT(
        {
            int deleted = 0;
            Com_QueueEvent(std::make_unique<CountedEvent>(99, deleted));
            Com::EventLoop();
        },
        // The message goes to the log targets, which this test program does
        // not link in; the integration tests read what the executable prints.
        ::testing::ExitedWithCode(1), "");
}

TEST_F(EventLoopTest, TerminalLinesRunWithOrWithoutExpansion) {
    Cvar::SetValue("evSource", "expanded");
    Com_QueueEvent(std::make_unique<Sys::ConsoleInputEvent>("/set evSlash $evSource$"));
    Com_QueueEvent(std::make_unique<Sys::ConsoleInputEvent>("\\set evBackslash $evSource$"));
    Com_QueueEvent(std::make_unique<Sys::ConsoleInputEvent>("set evPlain $evSource$"));
    Com::EventLoop();
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(Cvar::GetValue("evSlash"), "expanded");
    EXPECT_EQ(Cvar::GetValue("evBackslash"), "expanded");
    EXPECT_EQ(Cvar::GetValue("evPlain"), "$evSource$");
}

// Records the first word of each call, to see the order commands ran in.
class OrderCmd : public Cmd::CmdBase {
public:
    OrderCmd() : CmdBase(Cmd::BASE) { Cmd::AddCommand("evOrder", this, "records"); }
    ~OrderCmd() override { Cmd::RemoveCommand("evOrder"); }
    void Run(const Cmd::Args& args) const override { seen += args.Argv(1); }
    mutable std::string seen;
};

// Lines read in separate polls, and several lines read at once, run in the
// order they were typed; each line of a text gets its own slash treatment.
TEST_F(EventLoopTest, TerminalLinesKeepTheirOrderAndEachLosesItsSlash) {
    OrderCmd order;
    Cvar::SetValue("com_consoleCommand", "");
    Com_QueueEvent(std::make_unique<Sys::ConsoleInputEvent>("/evOrder 1"));
    Com_QueueEvent(std::make_unique<Sys::ConsoleInputEvent>("/evOrder 2\n\\evOrder 3\nevOrder 4\n/evOrder 5"));
    Com_QueueEvent(std::make_unique<Sys::ConsoleInputEvent>("/evOrder 6"));
    Com::EventLoop();
    Com_QueueEvent(std::make_unique<Sys::ConsoleInputEvent>("/evOrder 7"));
    Com::EventLoop();
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(order.seen, "1234567");
}

TEST_F(EventLoopTest, KeyBindingsRunOnlyWhenConnected) {
    Keyboard::Key key(Keyboard::Key::KEYNUM, 42);
    Keyboard::GetBindingEntry(key).binding[0] = "set evKeyRan yes";
    Keyboard::KeysDownCount() = 0;

    Com_QueueEvent(std::make_unique<Sys::KeyEvent>(Keyboard::Key(), key, true, false, 10));
    Com::EventLoop();
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(Cvar::GetValue("evKeyRan"), "");
    EXPECT_TRUE(Keyboard::GetBindingEntry(key).down);
    EXPECT_EQ(Keyboard::KeysDownCount(), 1);

    Keyboard::GetBindingEntry(key).down = false;
    CL_Static().state = CA_ACTIVE;
    Com_QueueEvent(std::make_unique<Sys::KeyEvent>(Keyboard::Key(), key, true, false, 10));
    Com::EventLoop();
    Cmd::ExecuteCommandBuffer();
    EXPECT_EQ(Cvar::GetValue("evKeyRan"), "yes");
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
    int sender = -1;
};

TEST_F(EventLoopSocketTest, DatagramsReachTheClientAndOversizeOnesDoNot) {
    Send(100);
    Com::EventLoop();
    EXPECT_EQ(CL_Connection().packetsIgnored, 1);
    EXPECT_EQ(CL_Connection().lastIgnoredFrom.type, ADDR_IP);
    EXPECT_EQ(CL_Connection().lastIgnoredFrom.ipv4[0], 127);

    Send(MAX_MSGLEN - 1);
    Com::EventLoop();
    EXPECT_EQ(CL_Connection().packetsIgnored, 2);

    Send(MAX_MSGLEN);
    Com::EventLoop();
    EXPECT_EQ(CL_Connection().packetsIgnored, 2);
}

TEST_F(EventLoopSocketTest, SimulatedLossDropsEveryPacketAtOne) {
    Com::Vars().dropsim = Cvar_GetOrCreate("com_dropsim", "0", 0);
    Cvar_Set("com_dropsim", "1");
    for (int i = 0; i < 5; i++) {
        Send(10);
        Com::EventLoop();
    }
    EXPECT_EQ(CL_Connection().packetsIgnored, 0);
    Cvar_Set("com_dropsim", "0");
    Send(10);
    Com::EventLoop();
    EXPECT_EQ(CL_Connection().packetsIgnored, 1);
    Com::Vars().dropsim = nullptr;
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
    EXPECT_EQ(CL_Connection().packetsIgnored, MAX_LOOPBACK);
    EXPECT_EQ(CL_Connection().lastIgnoredFrom.type, ADDR_LOOPBACK);

    // To a server that does not run: discarded, and the queue is emptied.
    NET_SendLoopOrPacket(NS_CLIENT, sizeof(data), data, loopback);
    Com::EventLoop();
    netAddress_t from;
    uint8_t buffer[MAX_MSGLEN];
    msg_t msg;
    InitNetMessage(&msg, buffer, sizeof(buffer));
    EXPECT_FALSE(NET_GetLoopPacket(NS_SERVER, &from, &msg));
    EXPECT_EQ(CL_Connection().packetsIgnored, MAX_LOOPBACK);
}

}  // namespace
