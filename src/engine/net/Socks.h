#pragma once

// The SOCKS5 side of the IPv4 relay (RFC 1928, user name and password per
// RFC 1929).

#include <netinet/in.h>

#include <cstdint>
#include <string>

namespace Net {

// How long the proxy may take to accept the connection or answer a step;
// a silent proxy must not hang the main thread.
constexpr int SOCKS_TIMEOUT_MS = 5000;

// Runs greeting, optional authentication and the UDP-associate request on a
// connected TCP socket. localPort is in network order. On success stores the
// relay's address and returns true; every failure is logged as a notice.
bool Socks5Negotiate(int fd, const std::string& user, const std::string& password, uint16_t localPort,
                     sockaddr_in* relay);

}  // namespace Net
