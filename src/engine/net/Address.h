#pragma once

// Network addresses: the netAddress_t value record, its conversion to and
// from socket addresses, parsing with name resolution, text forms,
// comparisons and the LAN test.
//
// The family used for a dual address (ADDR_IP_DUAL) follows net_enabled:
// IPv6 when its IPv6 bit is set and either the IPv4 bit is clear or the
// prefer-IPv6 bit is set, IPv4 otherwise.
//
// Threads: NET_StringToAddress, NET_ParseHostPort and Sys_StringToSockaddr
// may run on any thread (the DNS resolver calls them); NET_AddressToText's
// buffer and everything else belong to the main thread.

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <string>

enum netAddressType_t : int32_t {
    ADDR_BOT = 0,
    ADDR_BAD = 1,
    ADDR_LOOPBACK = 2,
    ADDR_BROADCAST = 3,
    ADDR_IP = 4,
    ADDR_IP6 = 5,
    ADDR_IP_DUAL = 6,
    ADDR_MULTICAST6 = 7,
    ADDR_UNSPEC = 8,  // a family hint for parsing only
};

// Ports in network byte order.
struct netAddress_t {
    netAddressType_t type;
    uint8_t ipv4[4];
    uint8_t ipv6[16];
    uint16_t port;
    uint16_t port4;  // of a dual address
    uint16_t port6;  // of a dual address
    uint32_t scopeId;

    friend bool operator==(const netAddress_t&, const netAddress_t&) = default;
};

constexpr int PORT_SERVER = 27960;
constexpr int NET_ADDRSTRMAXLEN = 48;

// Bits of net_enabled.
enum : int {
    NET_ENABLEV4 = 0x1,
    NET_ENABLEV6 = 0x2,
    NET_PRIOV6 = 0x4,        // prefer IPv6 for addresses of both families
    NET_DISABLEMCAST = 0x8,  // set by the system when the group address is unusable
};

// 0 failed (type ADDR_BAD), 1 parsed with an explicit port ("loopback" too),
// 2 parsed without a port (PORT_SERVER filled in). The hint is ADDR_IP,
// ADDR_IP6 or anything else for either family.
int NET_StringToAddress(const char* text, netAddress_t* out, netAddressType_t family);
// The same without the "loopback" word.
int NET_ParseHostPort(const char* text, netAddress_t* out, netAddressType_t family);
// family: AF_INET, AF_INET6 or AF_UNSPEC.
bool Sys_StringToSockaddr(const char* host, sockaddr* out, size_t outSize, sa_family_t family);

// Fills family, address, port and scope; kinds without a socket form leave
// `out` untouched (the caller clears it).
void NET_AddressToSockaddr(const netAddress_t& address, sockaddr_storage* out);
// An IPv6 socket address gives ADDR_IP6, an IPv4 one ADDR_IP; other families
// give ADDR_BAD.
void NET_SockaddrIn6ToAddress(const sockaddr* in, netAddress_t* out);
void NET_SockaddrIn6ToAddress(const sockaddr_in6* in, netAddress_t* out);
void NET_SockaddrIn6ToAddress(const sockaddr_storage* in, netAddress_t* out);
// The numeric host (no look-up), at most 47 characters; "" on failure.
void NET_SockaddrToNumericHost(const sockaddr* in, char out[NET_ADDRSTRMAXLEN]);

// "bot", "loopback" or the numeric host without port; valid until the next
// call. Other kinds give "".
const char* NET_AddressToText(const netAddress_t& address);

// Same host, ports ignored.
bool NET_CompareBaseAdr(const netAddress_t& a, const netAddress_t& b);
// Same host and, for IPv4 and IPv6, same port.
bool NET_CompareAddress(const netAddress_t& a, const netAddress_t& b);
bool NET_IsLANAddress(const netAddress_t& address);
// strerror(errno), or "NO ERROR" when errno is 0.
const char* NET_LastErrorText();

namespace Net {

// "bot", "loopback", the numeric host, "" for other kinds; with the port an
// IPv6 host is bracketed and ":port" follows.
std::string FormatAddress(const netAddress_t& address, bool withPort = true);

// The flags of net_enabled as last applied by NET_OpenSocketsFromCvars (3
// before that). Any thread.
int EnabledFlags();

}  // namespace Net
