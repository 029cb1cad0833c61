/*
 * Sends packets to wherever their address type leads: the loopback queue, nowhere, or a UDP
 * socket. Out-of-band messages get a four-byte marker in front and then take the same path as the
 * rest. The socket step picks one half of a dual address, chooses the matching socket and wraps
 * IPv4 data for the SOCKS relay when one is in use. Sending is best effort: callers get no result,
 * and failures are at most logged.
 */
#include <sys/socket.h>
#include <sys/uio.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/core.h"
#include "net/NetInternal.h"
#include "net/NetVars.h"
#include "net/SocketState.h"
#include "net/Sockets.h"

const char* NET_OutOfBandMarker() {
    static const char marker[] = "\xff\xff\xff\xff";
    return marker;
}

void NET_SendLoopOrPacket(netsrc_t side, int length, const void* data, const netAddress_t& to) {
    // The length test comes first so that the comparison doesn't read beyond a shorter packet.
    if (Cvar_GetInteger("showpackets") && length >= 4 &&
        std::memcmp(data, NET_OutOfBandMarker(), 4) == 0) {
        // A trace: every packet gets its line, however many go out.
        Net::TraceLog().Notice("send packet %4i", length);
    }
    switch (to.type) {
        case ADDR_LOOPBACK:
            Net::SendLoopPacket(side, length, data);
            return;
        case ADDR_BOT:
        case ADDR_BAD:
            return;
        default:
            Sys_SendPacket(length, data, to);
    }
}

void Sys_SendPacket(int length, const void* data, const netAddress_t& to) {
    const Net::SocketState& s = Net::Sockets();
    netAddress_t dest = Net::ChosenHalf(to);
    int fd;
    switch (dest.type) {
        case ADDR_BROADCAST:
        case ADDR_IP:
            fd = s.ip.Get();
            break;
        case ADDR_IP6:
            fd = s.ip6.Get();
            break;
        case ADDR_MULTICAST6:
            // Multicast goes out through the main IPv6 socket, even when a separate socket has
            // joined the group.
            fd = (Net::EnabledFlags() & NET_DISABLEMCAST) ? -1 : s.ip6.Get();
            break;
        default:
            Sys::Error("Sys_SendPacket: bad address type");
    }
    // A socket that isn't open makes sending a silent no-op.
    if (fd < 0 || length < 0) {
        return;
    }
    sockaddr_storage addr{};
    NET_AddressToSockaddr(dest, &addr);
    socklen_t addrLen = addr.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    ssize_t sent;
    if (addr.ss_family == AF_INET && s.usingSocks) {
        // The relay header and the data go out as one datagram without being
        // copied together, so no payload length can overrun a buffer.
        uint8_t header[10] = {0, 0, 0, 1};
        // The header follows the SOCKS5 UDP layout: two reserved bytes, fragment 0, address type 1
        // for IPv4, then address and port. Both are already in network order, so they are copied
        // unchanged.
        const auto* s4 = reinterpret_cast<const sockaddr_in*>(&addr);
        std::memcpy(header + 4, &s4->sin_addr, 4);
        std::memcpy(header + 8, &s4->sin_port, 2);
        iovec parts[2] = {{header, sizeof(header)}, {const_cast<void*>(data), static_cast<size_t>(length)}};
        msghdr mh{};
        // The datagram is addressed to the relay; the real destination travels only in the header.
        mh.msg_name = const_cast<sockaddr_in*>(&s.socksRelay);
        mh.msg_namelen = sizeof(s.socksRelay);
        mh.msg_iov = parts;
        mh.msg_iovlen = 2;
        sent = sendmsg(fd, &mh, MSG_NOSIGNAL);
    } else {
        sent = sendto(fd, data, static_cast<size_t>(length), MSG_NOSIGNAL,
                      reinterpret_cast<const sockaddr*>(&addr), addrLen);
    }
    if (sent >= 0) {
        return;
    }
    // A full send buffer counts as ordinary packet loss and isn't logged.
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
        return;
    }
    if (errno == EADDRNOTAVAIL && dest.type == ADDR_BROADCAST) {
        return;
    }
    if (addr.ss_family == AF_INET) {
        Log::Notice("Sys_SendPacket (ipv4): %s", NET_LastErrorText());
    } else if (addr.ss_family == AF_INET6) {
        Log::Notice("Sys_SendPacket (ipv6): %s", NET_LastErrorText());
    } else {
        Log::Notice("Sys_SendPacket (%i): %s", static_cast<int>(addr.ss_family), NET_LastErrorText());
    }
}

void Net::SendOutOfBand(netsrc_t side, const netAddress_t& to, const char* data, size_t length) {
    // The explicit length leaves out the marker's terminating zero, and data may itself contain
    // zero bytes.
    std::string packet(NET_OutOfBandMarker(), 4);
    packet.append(data, length);
    NET_SendLoopOrPacket(side, static_cast<int>(packet.size()), packet.data(), to);
}
