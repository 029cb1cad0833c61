#pragma once

// The process's UDP endpoints (IPv4, IPv6, an optional IPv6 multicast
// socket), the optional SOCKS5 relay for IPv4, the loopback queues between a
// local client and its own listen server, and the senders.
//
// Threads: main thread only, every function here. The DNS resolver thread
// never touches sockets.
// Failures: never fatal except a send to an address kind that has no socket
// form (Sys_SendPacket); a socket that cannot be opened stays closed (-1)
// with a warning, and sending on a closed socket does nothing.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include <fmt/printf.h>

#include "net/Address.h"

struct msg_t;

// Which side of the process sends or receives: the client or the listen
// server. Loopback queue s is read by side s.
enum netsrc_t : int {
    NS_CLIENT = 0,
    NS_SERVER = 1,
};

constexpr int MAX_LOOPBACK = 16;
constexpr int LOOPBACK_SLOT_BYTES = 1400;
constexpr int MAX_PACKETLEN = 1400;

// Applies the net_ variables: with true opens (or reopens, when a variable
// or the server mode changed) the IPv6 then the IPv4 socket and the relay;
// with false closes everything. The server mode (configured ports instead of
// system-chosen ones) is whether "sv_running" is non-zero.
void NET_OpenSocketsFromCvars(bool enable);
// Joined while a listen server runs.
void NET_JoinMulticast6();
void NET_LeaveMulticast6();
// The "net_restart" command: close, stop the resolver thread, reopen.
void NET_Restart_f();
// Logs every local interface address ("IP: %s", "IP6: %s").
void NET_PrintLocalAddresses();

// What the event loop polls. Descriptors are -1 when closed; `multicast6`
// is -1 also when the group is served by the IPv6 socket itself.
struct NetActiveSockets {
    int ip;
    int ip6;
    int multicast6;
    bool usingSocks;
    netAddress_t socksRelay;  // ADDR_IP, the relay the proxy assigned
};
NetActiveSockets NET_ActiveSockets();

// Reads at most one datagram from `fd` (one of NET_ActiveSockets) into msg
// (its data and maxsize; size is set). Unwraps datagrams from the SOCKS
// relay and refuses others from it, drops a datagram that fills the whole
// buffer ("Oversize packet from %s"), logs receive errors other than
// would-block and connection reset ("NET_GetPacket: %s"). True when msg
// holds a packet from *from.
bool NET_GetPacket(int fd, netAddress_t* from, msg_t* msg);
// Takes the oldest unread packet of loopback queue `queue` (keeping only the
// newest 16); false when none is waiting.
bool NET_GetLoopPacket(int queue, netAddress_t* from, msg_t* msg);

// Delivers one datagram: loopback into the other side's queue, nothing to
// bots and bad addresses, anything else through Sys_SendPacket.
void NET_SendLoopOrPacket(netsrc_t side, int length, const void* data, const netAddress_t& to);
// Sends on the socket of the destination's family (through the relay for
// IPv4 when it is in use); fatal for kinds without a socket form.
void Sys_SendPacket(int length, const void* data, const netAddress_t& to);

// The four 0xFF bytes that start a connectionless packet.
const char* NET_OutOfBandMarker();

namespace Net {

// The marker followed by `length` bytes (no terminating zero unless given).
void SendOutOfBand(netsrc_t side, const netAddress_t& to, const char* data, size_t length);
inline void SendOutOfBand(netsrc_t side, const netAddress_t& to, const std::string& text) {
    SendOutOfBand(side, to, text.data(), text.size());
}
template <typename... Args>
void SendOutOfBandPrint(netsrc_t side, const netAddress_t& to, const char* format, Args&&... args) {
    SendOutOfBand(side, to, fmt::sprintf(format, std::forward<Args>(args)...));
}
template <typename... Args>
void SendOutOfBandPrintServerSocket(const netAddress_t& to, const char* format, Args&&... args) {
    SendOutOfBandPrint(NS_SERVER, to, format, std::forward<Args>(args)...);
}

// Called when the sockets are reopened and by net_restart so that the
// server re-resolves master-server names that changed; the server sets it.
void SetMasterResolveHook(std::function<void()> hook);

}  // namespace Net
