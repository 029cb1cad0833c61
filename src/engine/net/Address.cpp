/*
 * Converts network addresses between text, socket structures and the engine's own address type,
 * and compares and classifies them. Text goes through the host and port parser to the system
 * resolver, and the result is copied back as an address; printing takes the opposite path through
 * a socket structure. A dual address carries both an IPv4 and an IPv6 half, and the shared
 * enabled-protocol flags decide which half is used for sending, printing and comparing. Ports stay
 * in network byte order except where they are parsed or printed.
 */
#include "net/Address.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/core.h"
#include "net/NetInternal.h"

namespace Net {

namespace {

// A function-local static is built on first use, so the flags are ready even for callers that run
// during static initialization. Both protocols start enabled.
std::atomic<int>& EnabledFlagsCell() {
    static std::atomic<int> flags{NET_ENABLEV4 | NET_ENABLEV6};
    return flags;
}

}  // namespace

int EnabledFlags() {
    // Relaxed order is enough for the flags themselves: the load is atomic, but it does not order
    // access to other data.
    return EnabledFlagsCell().load(std::memory_order_relaxed);
}

void SetEnabledFlags(int flags) {
    EnabledFlagsCell().store(flags, std::memory_order_relaxed);
}

// IPv6 wins when it is the only protocol enabled, or when both are and the priority bit is set.
// The priority bit alone does nothing while IPv6 is disabled.
bool PrefersIPv6(int flags) {
    return (flags & NET_ENABLEV6) && (!(flags & NET_ENABLEV4) || (flags & NET_PRIOV6));
}

// Reduces a dual address to one family by rewriting the type and port in a copy; other types come
// back unchanged. With neither protocol enabled the IPv4 half is taken.
netAddress_t ChosenHalf(const netAddress_t& address) {
    if (address.type != ADDR_IP_DUAL) {
        return address;
    }
    netAddress_t half = address;
    if (PrefersIPv6(EnabledFlags())) {
        half.type = ADDR_IP6;
        half.port = address.port6;
    } else {
        half.type = ADDR_IP;
        half.port = address.port4;
    }
    return half;
}

}  // namespace Net

bool Sys_StringToSockaddr(const char* host, sockaddr* out, size_t outSize, sa_family_t family) {
    // Cleared before the lookup, so a failed call leaves zeros and not an old address.
    std::memset(out, 0, outSize);
    addrinfo hints{};
    hints.ai_family = family;
    // Naming one socket type keeps the resolver from listing the same address once per type. No
    // service is passed, so the port stays 0 for the caller to fill in.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    int err = getaddrinfo(host, nullptr, &hints, &res);
    if (err != 0) {
        int flags = Net::EnabledFlags();
        bool bothEnabled = (flags & NET_ENABLEV4) && (flags & NET_ENABLEV6);
        // A caller asking for one family while both are on may still try the
        // other: stay quiet for it.
        if (family == AF_UNSPEC || !bothEnabled) {
            Log::Notice("Sys_StringToSockaddr: Error resolving %s: %s", host, gai_strerror(err));
        }
        return false;
    }
    // Keeps the resolver's own order within a family, since the first match is returned.
    auto firstOf = [res](int fam) -> const addrinfo* {
        for (const addrinfo* ai = res; ai; ai = ai->ai_next) {
            if (ai->ai_family == fam) {
                return ai;
            }
        }
        return nullptr;
    };
    const addrinfo* chosen = nullptr;
    // An explicit family is taken as asked, without looking at the enabled flags; only an
    // unspecified one goes through them.
    if (family != AF_UNSPEC) {
        chosen = firstOf(family);
    } else {
        int flags = Net::EnabledFlags();
        // Priority sets the order and the enabled bits set what is eligible. With both enabled and
        // IPv6 preferred, a host that has only an IPv4 address still resolves, through the second
        // attempt.
        if (flags & NET_PRIOV6) {
            if (flags & NET_ENABLEV6) {
                chosen = firstOf(AF_INET6);
            }
            if (!chosen && (flags & NET_ENABLEV4)) {
                chosen = firstOf(AF_INET);
            }
        } else {
            if (flags & NET_ENABLEV4) {
                chosen = firstOf(AF_INET);
            }
            if (!chosen && (flags & NET_ENABLEV6)) {
                chosen = firstOf(AF_INET6);
            }
        }
    }
    if (!chosen) {
        freeaddrinfo(res);
        Log::Notice("Sys_StringToSockaddr: Error resolving %s: No address of required type found.", host);
        return false;
    }
    // The chosen entry points into the resolver's list, so it is copied out before the list is
    // freed, and never beyond the caller's buffer.
    std::memcpy(out, chosen->ai_addr, std::min<size_t>(chosen->ai_addrlen, outSize));
    freeaddrinfo(res);
    return true;
}

// The port is copied without conversion and so remains in network byte order. The scope id is kept
// because link-local addresses need it to name their interface.
void NET_SockaddrIn6ToAddress(const sockaddr_in6* in, netAddress_t* out) {
    *out = netAddress_t{};
    out->type = ADDR_IP6;
    std::memcpy(out->ipv6, &in->sin6_addr, sizeof(out->ipv6));
    out->port = in->sin6_port;
    out->scopeId = in->sin6_scope_id;
}

// Picks the conversion from the family field. Copying into a typed local avoids relying on the
// alignment of the generic pointer; a family other than IPv4 or IPv6 gives a cleared address
// marked bad.
void NET_SockaddrIn6ToAddress(const sockaddr* in, netAddress_t* out) {
    if (in->sa_family == AF_INET6) {
        sockaddr_in6 s6;
        std::memcpy(&s6, in, sizeof(s6));
        NET_SockaddrIn6ToAddress(&s6, out);
        return;
    }
    *out = netAddress_t{};
    if (in->sa_family == AF_INET) {
        sockaddr_in s4;
        std::memcpy(&s4, in, sizeof(s4));
        out->type = ADDR_IP;
        std::memcpy(out->ipv4, &s4.sin_addr, sizeof(out->ipv4));
        out->port = s4.sin_port;
        return;
    }
    out->type = ADDR_BAD;
}

void NET_SockaddrIn6ToAddress(const sockaddr_storage* in, netAddress_t* out) {
    NET_SockaddrIn6ToAddress(reinterpret_cast<const sockaddr*>(in), out);
}

// Writes just the structure of the chosen family, and nothing at all for types without a socket
// form. Callers that need to detect that case must clear the output first, as the numeric host
// helper does.
void NET_AddressToSockaddr(const netAddress_t& address, sockaddr_storage* out) {
    netAddress_t a = Net::ChosenHalf(address);
    auto setV4 = [out](const uint8_t* ip, uint16_t port) {
        sockaddr_in s4{};
        s4.sin_family = AF_INET;
        std::memcpy(&s4.sin_addr, ip, 4);
        s4.sin_port = port;
        std::memcpy(out, &s4, sizeof(s4));
    };
    auto setV6 = [out](const void* ip, uint16_t port, uint32_t scope) {
        sockaddr_in6 s6{};
        s6.sin6_family = AF_INET6;
        std::memcpy(&s6.sin6_addr, ip, 16);
        s6.sin6_port = port;
        s6.sin6_scope_id = scope;
        std::memcpy(out, &s6, sizeof(s6));
    };
    switch (a.type) {
        case ADDR_BROADCAST: {
            const uint8_t all[4] = {255, 255, 255, 255};
            setV4(all, a.port);
            break;
        }
        case ADDR_IP:
            setV4(a.ipv4, a.port);
            break;
        case ADDR_IP6:
            setV6(a.ipv6, a.port, a.scopeId);
            break;
        case ADDR_MULTICAST6:
            // The group's address is looked up at the time of the call; only the port comes from
            // the argument.
            setV6(&Net::CurrentMulticastGroup().address, a.port, 0);
            break;
        default:
            break;
    }
}

// Produces digits without a name lookup. The output is an empty string for other families and when
// the conversion fails.
void NET_SockaddrToNumericHost(const sockaddr* in, char out[NET_ADDRSTRMAXLEN]) {
    out[0] = '\0';
    socklen_t len;
    if (in->sa_family == AF_INET) {
        len = sizeof(sockaddr_in);
    } else if (in->sa_family == AF_INET6) {
        len = sizeof(sockaddr_in6);
    } else {
        return;
    }
    if (getnameinfo(in, len, out, NET_ADDRSTRMAXLEN, nullptr, 0, NI_NUMERICHOST) != 0) {
        out[0] = '\0';
    }
}

namespace {

// The numeric host of an IPv4, IPv6 or dual address.
void NumericHost(const netAddress_t& address, char out[NET_ADDRSTRMAXLEN]) {
    // Zeroed so that a type the conversion skips leaves no valid family, which then yields empty
    // text.
    sockaddr_storage ss{};
    NET_AddressToSockaddr(address, &ss);
    NET_SockaddrToNumericHost(reinterpret_cast<const sockaddr*>(&ss), out);
}

}  // namespace

const char* NET_AddressToText(const netAddress_t& address) {
    // One buffer serves every call, so a returned address must be used or copied before the next
    // call overwrites it.
    static char text[NET_ADDRSTRMAXLEN];
    switch (address.type) {
        case ADDR_BOT:
            std::strcpy(text, "bot");
            return text;
        case ADDR_LOOPBACK:
            std::strcpy(text, "loopback");
            return text;
        case ADDR_IP:
        case ADDR_IP6:
        case ADDR_IP_DUAL:
            NumericHost(address, text);
            return text;
        default:
            return "";
    }
}

std::string Net::FormatAddress(const netAddress_t& address, bool withPort) {
    switch (address.type) {
        case ADDR_BOT:
            return "bot";
        case ADDR_LOOPBACK:
            return "loopback";
        case ADDR_IP:
        case ADDR_IP6:
        case ADDR_IP_DUAL: {
            netAddress_t half = ChosenHalf(address);
            char host[NET_ADDRSTRMAXLEN];
            NumericHost(half, host);
            if (!withPort) {
                return host;
            }
            if (half.type == ADDR_IP6) {
                return fmt::sprintf("[%s]:%i", host, ntohs(half.port));
            }
            return fmt::sprintf("%s:%i", host, ntohs(half.port));
        }
        default:
            return "";
    }
}

// Returns 0 when the host does not resolve, 1 when the text gave a port and 2 when the default
// server port was filled in. The text is copied first because the host is cut out of it by writing
// terminators in place.
int NET_ParseHostPort(const char* text, netAddress_t* out, netAddressType_t family) {
    char base[1024];
    std::strncpy(base, text, sizeof(base) - 1);
    base[sizeof(base) - 1] = '\0';

    char* host = base;
    const char* port = nullptr;
    // "[host]" with an optional ":port" right after the bracket.
    auto bracketRule = [&](char* start) {
        host = start;
        char* close = std::strchr(start, ']');
        if (close) {
            *close = '\0';
            if (close[1] == ':') {
                port = close + 2;
            }
        }
    };
    if (base[0] == '[') {
        bracketRule(base + 1);
    } else {
        // A single colon separates host and port. Two or more mean a bare IPv6 address, so "::1"
        // is kept whole and has no port, unless a closing bracket marks where the host ends.
        char* first = std::strchr(base, ':');
        if (!first || !std::strchr(first + 1, ':')) {
            if (first) {
                *first = '\0';
                port = first + 1;
            }
        } else if (std::strchr(base, ']')) {
            bracketRule(base);
        }
    }

    // Any family other than the two plain IP types leaves the choice to the enabled flags.
    sa_family_t fam = family == ADDR_IP ? AF_INET : family == ADDR_IP6 ? AF_INET6 : AF_UNSPEC;
    sockaddr_storage ss{};
    if (!Sys_StringToSockaddr(host, reinterpret_cast<sockaddr*>(&ss), sizeof(ss), fam)) {
        *out = netAddress_t{};
        out->type = ADDR_BAD;
        return 0;
    }
    NET_SockaddrIn6ToAddress(&ss, out);
    // The port can only be set now, since the conversion above overwrites the whole address.
    if (port) {
        long value = std::strtol(port, nullptr, 10);
        out->port = htons(static_cast<uint16_t>(value));
        return 1;
    }
    out->port = htons(PORT_SERVER);
    return 2;
}

int NET_StringToAddress(const char* text, netAddress_t* out, netAddressType_t family) {
    // Matched before parsing, so this word never reaches the resolver.
    if (std::strcmp(text, "loopback") == 0) {
        *out = netAddress_t{};
        out->type = ADDR_LOOPBACK;
        return 1;
    }
    return NET_ParseHostPort(text, out, family);
}

// Ignores ports. Dual addresses are reduced first, so one can equal a plain address of the
// currently preferred family; changing the enabled flags can therefore change the result.
bool NET_CompareBaseAdr(const netAddress_t& a0, const netAddress_t& b0) {
    netAddress_t a = Net::ChosenHalf(a0);
    netAddress_t b = Net::ChosenHalf(b0);
    if (a.type != b.type) {
        return false;
    }
    switch (a.type) {
        case ADDR_LOOPBACK:
            return true;
        case ADDR_IP:
            return std::memcmp(a.ipv4, b.ipv4, sizeof(a.ipv4)) == 0;
        case ADDR_IP6:
            return std::memcmp(a.ipv6, b.ipv6, sizeof(a.ipv6)) == 0;
        // Types without a base address to compare are unequal even to themselves, and the mismatch
        // is logged.
        default:
            Log::Notice("NET_CompareBaseAdr: bad address type");
            return false;
    }
}

bool NET_CompareAddress(const netAddress_t& a, const netAddress_t& b) {
    if (!NET_CompareBaseAdr(a, b)) {
        return false;
    }
    if (a.type == ADDR_IP || a.type == ADDR_IP6) {
        return a.port == b.port;
    }
    return true;
}

// Accepts loopback and the private or link-local ranges by their leading bits, then falls back to
// comparing subnets with the local interfaces.
bool NET_IsLANAddress(const netAddress_t& address) {
    switch (address.type) {
        case ADDR_LOOPBACK:
            return true;
        case ADDR_IP: {
            const uint8_t* ip = address.ipv4;
            if (ip[0] == 10 || ip[0] == 127) {
                return true;
            }
            // Covers 172.16 to 172.31: masking 31 with 0xF0 gives 16, while 32 stays 32 and fails.
            if (ip[0] == 172 && (ip[1] & 0xF0) == 16) {
                return true;
            }
            if (ip[0] == 192 && ip[1] == 168) {
                return true;
            }
            break;
        }
        case ADDR_IP6: {
            const uint8_t* ip = address.ipv6;
            // Link-local fe80::/10: only the top two bits of the second byte count, so fe9f
            // matches and fec0 does not.
            if (ip[0] == 0xFE && (ip[1] & 0xC0) == 0x80) {
                return true;
            }
            // Unique local fc00::/7: dropping the lowest bit lets both 0xFC and 0xFD through.
            if ((ip[0] & 0xFE) == 0xFC) {
                return true;
            }
            break;
        }
        default:
            return false;
    }
    // Same subnet as one of the local interfaces.
    for (const Net::LocalAddress& local : Net::LocalAddresses()) {
        // Only IPv4 and IPv6 addresses get this far, so after this test the else branch below can
        // assume IPv6.
        if (local.type != address.type) {
            continue;
        }
        const uint8_t* mine;
        const uint8_t* mask;
        const uint8_t* theirs;
        int length;
        if (local.type == ADDR_IP) {
            mine = reinterpret_cast<const uint8_t*>(
                &reinterpret_cast<const sockaddr_in*>(&local.addr)->sin_addr);
            mask = reinterpret_cast<const uint8_t*>(
                &reinterpret_cast<const sockaddr_in*>(&local.netmask)->sin_addr);
            theirs = address.ipv4;
            length = 4;
        } else {
            mine = reinterpret_cast<const uint8_t*>(
                &reinterpret_cast<const sockaddr_in6*>(&local.addr)->sin6_addr);
            mask = reinterpret_cast<const uint8_t*>(
                &reinterpret_cast<const sockaddr_in6*>(&local.netmask)->sin6_addr);
            theirs = address.ipv6;
            length = 16;
        }
        bool same = true;
        for (int i = 0; i < length && same; i++) {
            same = ((mine[i] ^ theirs[i]) & mask[i]) == 0;
        }
        if (same) {
            return true;
        }
    }
    return false;
}

const char* NET_LastErrorText() {
    // Call this right after the failing operation, because any later library call may change
    // errno.
    int err = errno;
    return err == 0 ? "NO ERROR" : std::strerror(err);
}
