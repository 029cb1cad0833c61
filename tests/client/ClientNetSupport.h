#pragma once

// The test process's own client sockets on 127.0.0.1, and a UDP peer (a
// server or master written in the test) to talk to them.

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "client/client.h"
#include "client/Periphery.h"
#include "server/ServerTestSupport.h"

namespace ClientNetTest {

using ServerTest::OutOfBand;
using ServerTest::UdpSocket;

// Opens the process's sockets on 127.0.0.1 only.
inline void OpenLoopbackSockets() {
    Cvar::SetValue("net_enabled", "1");
    Cvar::SetValue("net_ip", "127.0.0.1");
    NET_OpenSocketsFromCvars(true);
}

inline int ProcessPort() {
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    getsockname(NET_ActiveSockets().ip, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

inline netAddress_t LoopbackAddress(int port) {
    netAddress_t address{};
    NET_StringToAddress(("127.0.0.1:" + std::to_string(port)).c_str(), &address, ADDR_IP);
    return address;
}

// A received datagram of the process's IPv4 socket.
struct Packet {
    netAddress_t from{};
    std::string bytes;
    std::vector<uint8_t> buffer;
    msg_t msg{};
};

inline std::optional<Packet> ReceiveOnProcess(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    int fd = NET_ActiveSockets().ip;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) {
        return std::nullopt;
    }
    Packet packet;
    packet.buffer.assign(MAX_MSGLEN, 0);
    InitNetMessage(&packet.msg, packet.buffer.data(), MAX_MSGLEN);
    if (!NET_GetPacket(fd, &packet.from, &packet.msg)) {
        return std::nullopt;
    }
    packet.bytes.assign(reinterpret_cast<char*>(packet.buffer.data()), static_cast<size_t>(packet.msg.size));
    return packet;
}

// The packet's message read the way the client's dispatcher reads it: past
// the marker and the command line.
inline void SkipCommandLine(msg_t* msg) {
    MSG_BeginReading(msg);
    msg->rawMode = true;
    MSG_ReadInt32(msg);
    MSG_ReadLine(msg);
}

}  // namespace ClientNetTest
