#pragma once

// The process-wide socket state, owned by the sockets code and shared by
// its files. Main thread only.

#include <netinet/in.h>

#include <cstdint>
#include <string>

#include "core/core.h"
#include "net/NetVars.h"

namespace Net {

struct SocketState {
    Sys::UniqueFd ip;
    Sys::UniqueFd ip6;
    // The socket that joined the group: the IPv6 socket itself
    // (multicastIsIp6) or a separate one (multicast).
    Sys::UniqueFd multicast;
    bool multicastIsIp6 = false;
    Sys::UniqueFd socks;
    bool usingSocks = false;
    sockaddr_in socksRelay{};
    sockaddr_in6 boundIp6{};
    bool networkingEnabled = false;
    bool serverMode = false;
    std::string multicastAddressText;  // net_mcast6addr as last applied

    int MulticastFd() const { return multicastIsIp6 ? ip6.Get() : multicast.Get(); }
    bool HasMulticast() const { return multicastIsIp6 || static_cast<bool>(multicast); }
};

SocketState& Sockets();

}  // namespace Net

// Opens, configures and binds one IPv6 UDP socket (port in host order, 0 for
// a system-chosen one); stores the bound address in *bound when given. On
// failure *err holds the errno of the failed step (0 when the address did
// not resolve).
Sys::UniqueFd NET_IP6Socket(const char* address, uint16_t port, sockaddr_in6* bound, int* err);

// Connects to the proxy and sets up the UDP relay for the IPv4 socket bound
// to `port` (host order).
void NET_OpenSocks(const Net::NetVars& vars, int port);
