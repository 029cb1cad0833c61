/*
 * Exercises packet delivery through the in-process loopback queues and through real UDP sockets on
 * the local machine. The loopback tests send from one side and read the other side's queue,
 * emptying both queues first because they are shared by the whole process. The socket tests set
 * cvars, call NET_OpenSocketsFromCvars to apply them, then look at the descriptors, the bound
 * ports and what a UdpPeer receives. Log text is checked where dropping or tracing a packet leaves
 * no other sign.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>

#include <string>
#include <vector>

#include "NetLogCapture.h"
#include "NetTestUtil.h"
#include "net/net.h"

namespace {

// A message with storage of the largest size. The message points into `bytes`, so a copied Buffer
// would still read into the first one's storage.
struct Buffer {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(MAX_MSGLEN);
    msg_t msg;
    Buffer() { InitNetMessage(&msg, bytes.data()); }
    std::string Text() const { return std::string(bytes.begin(), bytes.begin() + msg.size); }
};

netAddress_t Loopback() {
    netAddress_t a{};
    a.type = ADDR_LOOPBACK;
    return a;
}

// Empties queue 0 and then queue 1, as the second call runs only when the first finds nothing. The
// large buffer matters: a packet too big for the reader would be refused.
void DrainLoopback() {
    Buffer b;
    netAddress_t from;
    while (NET_GetLoopPacket(0, &from, &b.msg) || NET_GetLoopPacket(1, &from, &b.msg)) {
    }
}

// Client sends land in queue 1 and server sends in queue 0. Of 20 packets into a queue of 16,
// numbers 0 to 3 are overwritten, so reading starts at 4.
TEST(Loopback, SidesAndOverrun) {
    DrainLoopback();
    for (int i = 0; i < 20; i++) {
        std::string p = "packet " + std::to_string(i);
        NET_SendLoopOrPacket(NS_CLIENT, static_cast<int>(p.size()), p.data(), Loopback());
    }
    std::string toClient = "to client";
    NET_SendLoopOrPacket(NS_SERVER, static_cast<int>(toClient.size()), toClient.data(), Loopback());

    Buffer b;
    netAddress_t from;
    // The server side reads queue 1: only the newest 16 are left.
    std::vector<std::string> got;
    while (NET_GetLoopPacket(1, &from, &b.msg)) {
        EXPECT_EQ(from.type, ADDR_LOOPBACK);
        got.push_back(b.Text());
    }
    ASSERT_EQ(got.size(), 16u);
    EXPECT_EQ(got.front(), "packet 4");
    EXPECT_EQ(got.back(), "packet 19");
    ASSERT_TRUE(NET_GetLoopPacket(0, &from, &b.msg));
    EXPECT_EQ(b.Text(), "to client");
    EXPECT_FALSE(NET_GetLoopPacket(0, &from, &b.msg));
}

// A 5000-byte packet must arrive whole, while one of MAX_MSGLEN bytes is dropped at the sender
// with a log line. The next read therefore finds the 5000-byte packet and then nothing.
TEST(Loopback, LongDatagramsStayInBounds) {
    LogCapture log;
    DrainLoopback();
    std::string status(5000, 's');
    NET_SendLoopOrPacket(NS_SERVER, static_cast<int>(status.size()), status.data(), Loopback());
    std::string tooLong(MAX_MSGLEN, 'x');
    NET_SendLoopOrPacket(NS_SERVER, static_cast<int>(tooLong.size()), tooLong.data(), Loopback());
    EXPECT_TRUE(log.Has("dropped a 32768-byte packet"));
    Buffer b;
    netAddress_t from;
    ASSERT_TRUE(NET_GetLoopPacket(0, &from, &b.msg));
    EXPECT_EQ(b.Text(), status);
    EXPECT_FALSE(NET_GetLoopPacket(0, &from, &b.msg));
    // A reader with a smaller buffer refuses what does not fit.
    NET_SendLoopOrPacket(NS_SERVER, static_cast<int>(status.size()), status.data(), Loopback());
    std::vector<uint8_t> small(1400);
    msg_t sm;
    InitNetMessage(&sm, small.data(), 1400);
    EXPECT_FALSE(NET_GetLoopPacket(0, &from, &sm));
    EXPECT_TRUE(log.Has("Oversize packet from loopback"));
}

// The ports are the system's choice, so the test reads them from the cvars and only requires them
// to be above zero.
TEST(Sockets, ClientModeBindsSystemPortsOnBothFamilies) {
    NetConfig config;
    NET_OpenSocketsFromCvars(true);
    NetActiveSockets s = NET_ActiveSockets();
    ASSERT_GE(s.ip, 0);
    ASSERT_GE(s.ip6, 0);
    int port4 = Cvar_FindRecord("net_currentPort")->integer;
    int port6 = Cvar_FindRecord("net_currentPort6")->integer;
    EXPECT_GT(port4, 0);
    EXPECT_GT(port6, 0);

    for (int family : {AF_INET, AF_INET6}) {
        UdpPeer peer(family);
        netAddress_t me = LoopbackAddress(family, family == AF_INET ? port4 : port6);
        peer.SendTo(me, "ping");
        Buffer b;
        netAddress_t from;
        ASSERT_TRUE(WaitPacket(family == AF_INET ? s.ip : s.ip6, &from, &b.msg)) << family;
        EXPECT_EQ(b.Text(), "ping");
        EXPECT_TRUE(NET_CompareAddress(from, peer.Address()));

        // Replies go out on the socket of the destination's family.
        NET_SendLoopOrPacket(NS_CLIENT, 4, "pong", from);
        netAddress_t replyFrom;
        EXPECT_EQ(peer.Receive(3000, &replyFrom), "pong");
        // The source port of the reply shows which socket sent it.
        EXPECT_EQ(ntohs(replyFrom.port), family == AF_INET ? port4 : port6);
    }
}

TEST(Sockets, EndpointsAreCloseOnExec) {
    // Game modules and helper programs are started after the sockets: they
    // must not inherit the engine's endpoints.
    NetConfig config;
    NET_OpenSocketsFromCvars(true);
    NetActiveSockets s = NET_ActiveSockets();
    for (int fd : {s.ip, s.ip6}) {
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd;
    }
}

// As the expectations show, 1 opens IPv4 only, 2 IPv6 only and 0 neither; -1 stands for a closed
// socket. Each reopening must also close the family that is no longer wanted.
TEST(Sockets, EnabledFamilies) {
    NetConfig config;
    config.Set("net_enabled", "1");
    NET_OpenSocketsFromCvars(true);
    EXPECT_GE(NET_ActiveSockets().ip, 0);
    EXPECT_EQ(NET_ActiveSockets().ip6, -1);
    config.Set("net_enabled", "2");
    NET_OpenSocketsFromCvars(true);
    EXPECT_EQ(NET_ActiveSockets().ip, -1);
    EXPECT_GE(NET_ActiveSockets().ip6, 0);
    config.Set("net_enabled", "0");
    NET_OpenSocketsFromCvars(true);
    EXPECT_EQ(NET_ActiveSockets().ip, -1);
    EXPECT_EQ(NET_ActiveSockets().ip6, -1);
    // Sending with the sockets closed does nothing.
    UdpPeer peer(AF_INET);
    Sys_SendPacket(4, "lost", peer.Address());
    EXPECT_EQ(peer.Receive(100), "");
}

TEST(Sockets, ServerModeMovesUpFromATakenPort) {
    NetConfig config;
    // Hold a port so that the server has to take the next one.
    UdpPeer holder(AF_INET);
    config.Set("net_port", std::to_string(holder.Port()));
    config.Set("net_port6", "0");
    // Must be set before the sockets are opened, since server mode is chosen at that point.
    Cvar_Set("sv_running", "1");
    NET_OpenSocketsFromCvars(true);
    int bound = Cvar_FindRecord("net_currentPort")->integer;
    EXPECT_GT(bound, holder.Port());
    // The server may settle up to nine ports above the one asked for, as the ports just after the
    // held one can be taken too.
    EXPECT_LE(bound, holder.Port() + 9);
    EXPECT_GT(Cvar_FindRecord("net_currentPort6")->integer, 0);
    // Back to client mode when the server stops: the port is the system's.
    Cvar_Set("sv_running", "0");
    NET_OpenSocketsFromCvars(true);
    EXPECT_GE(NET_ActiveSockets().ip, 0);
}

// Only checks that both descriptors are valid afterwards; their numbers prove nothing, because the
// system may hand out the same ones again.
TEST(Sockets, RestartReopens) {
    NetConfig config;
    NET_OpenSocketsFromCvars(true);
    NET_Restart_f();
    EXPECT_GE(NET_ActiveSockets().ip, 0);
    EXPECT_GE(NET_ActiveSockets().ip6, 0);
}

TEST(Sockets, OutOfBandAndShowPackets) {
    LogCapture log;
    NetConfig config;
    NET_OpenSocketsFromCvars(true);
    Cvar_Set("showpackets", "1");
    UdpPeer peer(AF_INET);
    Net::SendOutOfBandPrint(NS_CLIENT, peer.Address(), "getinfo %s", "xyz");
    // Four 0xff bytes and the 11 characters of "getinfo xyz" make the 15 in the trace line. The
    // last escape ends at the g, which is not a hex digit.
    EXPECT_EQ(peer.Receive(), std::string("\xff\xff\xff\xffgetinfo xyz"));
    EXPECT_TRUE(log.Has("send packet   15"));
    // The earlier trace line would otherwise make the check for no trace fail.
    log.Clear();
    Sys_SendPacket(4, "\x01\x02\x03\x04", peer.Address());
    // Neither of these two packets starts with four 0xff bytes, and neither may be traced.
    NET_SendLoopOrPacket(NS_CLIENT, 4, "\x01\x00\x00\x00", peer.Address());
    EXPECT_EQ(peer.Receive().size(), 4u);
    EXPECT_FALSE(log.Has("send packet"));
    Cvar_Set("showpackets", "0");
}

// Each packet is 10 bytes, four 0xff and the six of "print\n", hence the 10 in the trace. The 40
// sends overrun the 16-packet queue, which does no harm, as only the log is counted.
TEST(Sockets, ShowPacketsTraceIsNeverSuppressed) {
    // Far more than the repeat suppression lets through of one text.
    LogCapture log;
    DrainLoopback();
    Cvar_Set("showpackets", "1");
    const int sent = 40;
    for (int i = 0; i < sent; i++) {
        Net::SendOutOfBand(NS_SERVER, Loopback(), "print\n");
    }
    Cvar_Set("showpackets", "0");
    DrainLoopback();
    EXPECT_EQ(log.Count("send packet   10"), sent);
    EXPECT_FALSE(log.Has("send packet   10 [further messages like this"));
}

// The datagram is exactly as long as the buffer and still counts as oversize: a full buffer cannot
// show whether the rest of a datagram was cut off.
TEST(Sockets, OversizeDatagramIsDropped) {
    LogCapture log;
    NetConfig config;
    NET_OpenSocketsFromCvars(true);
    UdpPeer peer(AF_INET);
    netAddress_t me = LoopbackAddress(AF_INET, Cvar_FindRecord("net_currentPort")->integer);
    peer.SendTo(me, std::string(2000, 'o'));
    std::vector<uint8_t> small(2000);
    msg_t msg;
    InitNetMessage(&msg, small.data(), 2000);
    netAddress_t from;
    EXPECT_FALSE(WaitPacket(NET_ActiveSockets().ip, &from, &msg));
    EXPECT_TRUE(log.Has("Oversize packet from 127.0.0.1"));
}

// A bad address must set the disable flag as the sockets open, so that the later join does nothing
// and no multicast socket appears.
TEST(Sockets, BadMulticastAddressDisablesMulticast) {
    LogCapture log;
    NetConfig config;
    config.Set("net_mcast6addr", "not an address");
    NET_OpenSocketsFromCvars(true);
    EXPECT_TRUE(
        log.Has("Incorrect multicast address given, please set cvar net_mcast6addr to a sane value."));
    EXPECT_TRUE(Net::EnabledFlags() & NET_DISABLEMCAST);
    NET_JoinMulticast6();
    EXPECT_EQ(NET_ActiveSockets().multicast6, -1);
}

TEST(Sockets, MulticastJoinAndLeave) {
    NetConfig config;
    config.Set("net_mcast6addr", "ff04::6b6f:7276:616e");
    config.Set("net_ip6", "::");
    NET_OpenSocketsFromCvars(true);
    // Bound to the any-address, the IPv6 socket serves the group itself (a
    // machine without a multicast route refuses the join; either way nothing
    // separate stays open).
    NET_JoinMulticast6();
    EXPECT_EQ(NET_ActiveSockets().multicast6, -1);
    // Leaving must work whether or not the join succeeded.
    NET_LeaveMulticast6();
    EXPECT_EQ(NET_ActiveSockets().multicast6, -1);
}

}  // namespace
