/*
 * Owns the life of the engine's UDP sockets and reads datagrams from them.
 * NET_OpenSocketsFromCvars compares the wanted state with the one recorded in the shared
 * SocketState and, as needed, runs StopSockets, then StartSockets. StartSockets opens IPv6, then
 * IPv4, then the optional SOCKS relay, which needs the bound IPv4 port, and last the multicast
 * group and the master-resolve hook. NET_GetPacket reads one datagram and uses the same state to
 * recognise and unwrap relay traffic.
 */
#include "net/Sockets.h"

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "core/core.h"
#include "net/DNSResolver.h"
#include "net/Msg.h"
#include "net/NetInternal.h"
#include "net/NetVars.h"
#include "net/SocketState.h"

namespace Net {

// The state is built on the first call, and every caller gets the same object.
SocketState& Sockets() {
    static SocketState state;
    return state;
}

namespace {

// Ports tried for one configured port, the configured one included: 30000 gives 30000 to 30009.
constexpr int kBindTries = 10;

std::function<void()>& MasterResolveHook() {
    static std::function<void()> hook;
    return hook;
}

// The hook is empty until SetMasterResolveHook is called, and calling an empty std::function
// throws, hence the test.
void RunMasterResolveHook() {
    if (MasterResolveHook()) {
        MasterResolveHook()();
    }
}

// Ports below 1024 are raised to 1024; 0 (system-chosen) stays 0.
uint16_t ServerPort(int value) {
    // The cast keeps the low 16 bits: 65536 becomes 0 (system-chosen), 70000 becomes 4464.
    auto p = static_cast<uint16_t>(value);
    return (p != 0 && p < 1024) ? 1024 : p;
}

// The next port to try after a taken one; 65535 wraps to 1024.
uint16_t NextPort(uint16_t p) {
    // The sum is computed as int, so 65535 gives 65536, which the cast turns into 0 and the line
    // below into 1024.
    p = static_cast<uint16_t>(p + 1);
    return p < 1024 ? 1024 : p;
}

// Five digits and the terminating zero fit in buf. The result may point into buf, so it must not
// outlive it.
const char* PortText(uint16_t port, char (&buf)[8]) {
    if (port == 0) {
        return "*";
    }
    std::snprintf(buf, sizeof(buf), "%u", static_cast<unsigned>(port));
    return buf;
}

// Without this, a read with no datagram waiting would hold up the main thread in recvfrom.
bool SetNonBlocking(int fd) {
    int on = 1;
    return ioctl(fd, FIONBIO, &on) == 0;
}

// Returns an empty descriptor on failure; the early returns close the socket through UniqueFd.
// *err carries errno from socket, ioctl or bind and stays 0 when the address text cannot be
// parsed. *boundPort is written only on success.
Sys::UniqueFd OpenIPSocket(const char* address, uint16_t port, uint16_t* boundPort, int* err) {
    *err = 0;
    char portBuf[8];
    Log::Notice("Opening IP socket: %s:%s", *address ? address : "0.0.0.0", PortText(port, portBuf));
    // Close-on-exec: module and helper processes started later must not
    // inherit the engine's endpoints.
    Sys::UniqueFd fd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
    if (!fd) {
        *err = errno;
        Log::Warn("NET_IPSocket: socket: %s", NET_LastErrorText());
        return Sys::UniqueFd();
    }
    if (!SetNonBlocking(fd.Get())) {
        *err = errno;
        Log::Warn("NET_IPSocket: ioctl FIONBIO: %s", NET_LastErrorText());
        return Sys::UniqueFd();
    }
    int on = 1;
    // Losing broadcast is not a reason to give up the socket, so this only warns.
    if (setsockopt(fd.Get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) < 0) {
        Log::Warn("NET_IPSocket: setsockopt SO_BROADCAST: %s", NET_LastErrorText());
    }
    // Zeroed, so an empty address text means binding to all interfaces.
    sockaddr_in local{};
    if (*address) {
        if (!Sys_StringToSockaddr(address, reinterpret_cast<sockaddr*>(&local), sizeof(local), AF_INET)) {
            return Sys::UniqueFd();
        }
    }
    // Family and port are set after the parse so that they hold whatever it wrote into the
    // structure.
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    if (bind(fd.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof(local)) < 0) {
        *err = errno;
        Log::Warn("NET_IPSocket: bind: %s", NET_LastErrorText());
        return Sys::UniqueFd();
    }
    *boundPort = port;
    // With port 0 the system picks the port during bind, so it has to be asked for afterwards. If
    // that fails, *boundPort stays 0.
    if (port == 0) {
        socklen_t len = sizeof(local);
        if (getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&local), &len) == 0) {
            *boundPort = ntohs(local.sin_port);
        }
    }
    return fd;
}

// Closing s.socks ends the relay association, so usingSocks must be cleared with it; otherwise
// traffic would still be treated as relayed. socksRelay may keep its old value because it is read
// only while usingSocks is set.
void StopSockets() {
    SocketState& s = Sockets();
    s.ip.Reset();
    s.multicast.Reset();
    s.multicastIsIp6 = false;
    s.ip6.Reset();
    s.socks.Reset();
    s.usingSocks = false;
}

void StartSockets(const NetVars& vars, bool serverMode) {
    SocketState& s = Sockets();
    int flags = IntOf(vars.enabled);
    if (flags == 0) {
        return;
    }
    // Outside server mode both ports stay 0 and the system chooses.
    uint16_t port4 = 0;
    uint16_t port6 = 0;
    if (serverMode) {
        port4 = ServerPort(IntOf(vars.port));
        port6 = ServerPort(IntOf(vars.port6));
    }

    GatherLocalAddresses(flags);
    NET_PrintLocalAddresses();

    if (flags & NET_ENABLEV6) {
        // Port 0 already means any free port, so trying again with another number would gain
        // nothing.
        int tries = port6 ? kBindTries : 1;
        bool bound = false;
        for (int i = 0; i < tries; i++) {
            int err = 0;
            Sys::UniqueFd fd = NET_IP6Socket(TextOf(vars.ip6), port6, &s.boundIp6, &err);
            if (fd) {
                s.ip6 = std::move(fd);
                // NET_IP6Socket has put the real port into boundIp6, also when port6 was 0.
                port6 = ntohs(s.boundIp6.sin6_port);
                bound = true;
                break;
            }
            // The system lacks this address family, so no other port can help.
            if (err == EAFNOSUPPORT) {
                break;
            }
            port6 = NextPort(port6);
        }
        if (!bound) {
            Log::Warn("Couldn't bind to an IPv6 address.");
            // After failed tries port6 holds the next candidate; 0 makes net_currentPort6 show
            // that no socket is open.
            port6 = 0;
        }
    }

    if (flags & NET_ENABLEV4) {
        int tries = port4 ? kBindTries : 1;
        bool bound = false;
        for (int i = 0; i < tries; i++) {
            int err = 0;
            uint16_t boundPort = 0;
            Sys::UniqueFd fd = OpenIPSocket(TextOf(vars.ip), port4, &boundPort, &err);
            if (fd) {
                s.ip = std::move(fd);
                port4 = boundPort;
                bound = true;
                break;
            }
            if (err == EAFNOSUPPORT) {
                break;
            }
            port4 = NextPort(port4);
        }
        if (!bound) {
            Log::Warn("Couldn't bind to an IPv4 address.");
            // The reset to 0 also keeps the relay from being opened: it needs a bound IPv4 socket
            // whose real port is known, because that port is sent to the proxy.
            port4 = 0;
        } else if (port4 != 0 && IntOf(vars.socksEnabled)) {
            NET_OpenSocks(vars, port4);
        }
    }

    Cvar_SetNumber("net_currentPort", port4);
    Cvar_SetNumber("net_currentPort6", port6);

    const char* group = TextOf(vars.mcast6addr);
    s.multicastAddressText = group;
    sockaddr_in6 groupAddr{};
    if (*group &&
        Sys_StringToSockaddr(group, reinterpret_cast<sockaddr*>(&groupAddr), sizeof(groupAddr), AF_INET6)) {
        const char* iface = TextOf(vars.mcast6iface);
        // Index 0 names no particular interface. It results from an empty setting and also from a
        // name that if_nametoindex does not find.
        SetMulticastGroup({groupAddr.sin6_addr, *iface ? if_nametoindex(iface) : 0u});
    } else {
        Log::Warn(
            "NET_JoinMulticast6: Incorrect multicast address given, please set cvar %s to a sane value.\n",
            "net_mcast6addr");
        // An empty or unreadable group address turns multicast off in both the variable and the
        // stored flags, so that the two agree.
        int newFlags = flags | NET_DISABLEMCAST;
        Cvar_Set("net_enabled", std::to_string(newFlags).c_str());
        SetEnabledFlags(newFlags);
    }

    RunMasterResolveHook();
}

}  // namespace

void SetMasterResolveHook(std::function<void()> hook) {
    MasterResolveHook() = std::move(hook);
}

}  // namespace Net

// The IPv6 counterpart of OpenIPSocket, with the same use of *err. Here address may be null or
// empty for all interfaces, and bound may be null; it is filled only on success.
Sys::UniqueFd NET_IP6Socket(const char* address, uint16_t port, sockaddr_in6* bound, int* err) {
    *err = 0;
    char portBuf[8];
    // A colon marks a numeric address, which is logged in brackets to set it apart from the port,
    // as in [::1]:30000.
    bool bracket = address && std::strchr(address, ':');
    if (address && *address) {
        Log::Notice("Opening IP6 socket: %s%s%s:%s", bracket ? "[" : "", address, bracket ? "]" : "",
                    Net::PortText(port, portBuf));
    } else {
        Log::Notice("Opening IP6 socket: %s%s%s:%s", "", "[::]", "", Net::PortText(port, portBuf));
    }
    Sys::UniqueFd fd(socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
    if (!fd) {
        *err = errno;
        Log::Warn("NET_IP6Socket: socket: %s", NET_LastErrorText());
        return Sys::UniqueFd();
    }
    if (!Net::SetNonBlocking(fd.Get())) {
        *err = errno;
        Log::Warn("NET_IP6Socket: ioctl FIONBIO: %s", NET_LastErrorText());
        return Sys::UniqueFd();
    }
    int on = 1;
    // Without this an IPv6 socket on all interfaces could also claim the port for IPv4, and the
    // IPv4 socket opened next on the same port could fail to bind.
    if (setsockopt(fd.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof(on)) < 0) {
        Log::Warn("NET_IP6Socket: setsockopt IPV6_V6ONLY: %s", NET_LastErrorText());
    }
    sockaddr_in6 local{};
    if (address && *address) {
        if (!Sys_StringToSockaddr(address, reinterpret_cast<sockaddr*>(&local), sizeof(local), AF_INET6)) {
            return Sys::UniqueFd();
        }
    }
    local.sin6_family = AF_INET6;
    local.sin6_port = htons(port);
    if (bind(fd.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof(local)) < 0) {
        *err = errno;
        Log::Warn("NET_IP6Socket: bind: %s", NET_LastErrorText());
        return Sys::UniqueFd();
    }
    if (bound) {
        if (port == 0) {
            socklen_t len = sizeof(local);
            // Only the port is taken from the system's answer; the rest of local stays as
            // requested.
            sockaddr_in6 actual{};
            if (getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&actual), &len) == 0) {
                local.sin6_port = actual.sin6_port;
            }
        }
        *bound = local;
    }
    return fd;
}

void NET_OpenSocketsFromCvars(bool enable) {
    Net::SocketState& s = Net::Sockets();
    Net::NetVars vars;
    // The variables are fetched on every call, but a change matters only if networking stays on.
    bool changed = Net::FetchNetVars(vars);
    bool serverMode = Cvar_GetInteger("sv_running") != 0;
    Net::SetEnabledFlags(Net::IntOf(vars.enabled));
    // A zero net_enabled overrides the caller, so a call with true then closes what is open.
    if (Net::IntOf(vars.enabled) == 0) {
        enable = false;
    }
    bool stop;
    bool start;
    if (enable == s.networkingEnabled) {
        if (!changed && serverMode == s.serverMode) {
            return;
        }
        // Same on/off state but new settings: if on, close and reopen; if off, neither, and only
        // the server mode is recorded.
        stop = start = enable;
    } else {
        stop = !enable;
        start = enable;
    }
    s.networkingEnabled = enable;
    s.serverMode = serverMode;
    if (stop) {
        Net::StopSockets();
    }
    if (start) {
        Net::StartSockets(vars, serverMode);
    }
}

// The sockets are closed before the resolver stops. StartSockets runs the hook once more on
// reopening, unless net_enabled is 0.
void NET_Restart_f() {
    NET_OpenSocketsFromCvars(false);
    Net::RunMasterResolveHook();
    Net::StopDNSResolver();
    NET_OpenSocketsFromCvars(true);
}

// A snapshot: the descriptors still belong to SocketState and become stale at the next close or
// reopen.
NetActiveSockets NET_ActiveSockets() {
    const Net::SocketState& s = Net::Sockets();
    NetActiveSockets active{};
    active.ip = s.ip.Get();
    active.ip6 = s.ip6.Get();
    active.multicast6 = s.multicastIsIp6 ? -1 : s.multicast.Get();
    active.usingSocks = s.usingSocks;
    if (s.usingSocks) {
        NET_SockaddrIn6ToAddress(reinterpret_cast<const sockaddr*>(&s.socksRelay), &active.socksRelay);
    }
    return active;
}

// False covers an empty socket, an error and a dropped datagram alike, and *from may have been
// written even then. An empty datagram counts as a packet of size 0.
bool NET_GetPacket(int fd, netAddress_t* from, msg_t* msg) {
    if (fd < 0 || msg->maxsize <= 0) {
        return false;
    }
    const Net::SocketState& s = Net::Sockets();
    sockaddr_storage source{};
    socklen_t sourceLen = sizeof(source);
    ssize_t n = recvfrom(fd, msg->data, static_cast<size_t>(msg->maxsize), 0,
                         reinterpret_cast<sockaddr*>(&source), &sourceLen);
    if (n < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNRESET) {
            Log::Notice("NET_GetPacket: %s", NET_LastErrorText());
        }
        return false;
    }
    // Taken before the relay header is removed. With maxsize 1400 a full read of 1400 shrinks to
    // 1390 below and would no longer look cut short.
    bool filled = n >= msg->maxsize;
    if (s.usingSocks && fd == s.ip.Get() && source.ss_family == AF_INET) {
        const auto* s4 = reinterpret_cast<const sockaddr_in*>(&source);
        // Both sides are in network byte order, so they compare without conversion.
        if (s4->sin_addr.s_addr == s.socksRelay.sin_addr.s_addr && s4->sin_port == s.socksRelay.sin_port) {
            const uint8_t* d = msg->data;
            // The relay puts 10 bytes in front: two reserved, a fragment number, address type 1
            // (IPv4), four address bytes and two port bytes. Fragments and other address types are
            // refused; exactly 10 bytes is an empty payload.
            if (n <= 9 || d[0] != 0 || d[1] != 0 || d[2] != 0 || d[3] != 1) {
                return false;
            }
            *from = netAddress_t{};
            from->type = ADDR_IP;
            std::memcpy(from->ipv4, d + 4, 4);
            std::memcpy(&from->port, d + 8, 2);
            // The ranges overlap when the payload is longer than 10 bytes, so memcpy would not do.
            std::memmove(msg->data, msg->data + 10, static_cast<size_t>(n - 10));
            n -= 10;
        } else {
            NET_SockaddrIn6ToAddress(&source, from);
        }
    } else {
        NET_SockaddrIn6ToAddress(&source, from);
    }
    // A datagram as large as the buffer may have been cut short.
    if (filled) {
        Log::Notice("Oversize packet from %s", NET_AddressToText(*from));
        return false;
    }
    msg->size = static_cast<int32_t>(n);
    msg->readPos = 0;
    msg->bitPos = 0;
    return true;
}
