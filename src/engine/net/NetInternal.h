#pragma once

// State and helpers shared by the files of the network layer.

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <vector>

#include "net/Address.h"
#include "net/Sockets.h"

namespace Log {
class Logger;
}

namespace Net {

// The half of a dual address that net_enabled chooses, as an ADDR_IP or
// ADDR_IP6 address with that half's port; other kinds come back unchanged.
netAddress_t ChosenHalf(const netAddress_t& address);
bool PrefersIPv6(int enabledFlags);

// Main thread; the resolver thread reads the flags through EnabledFlags.
void SetEnabledFlags(int flags);

// One address of a local interface, as listed when the sockets were opened.
struct LocalAddress {
    char ifname[16];
    netAddressType_t type;  // ADDR_IP or ADDR_IP6
    sa_family_t family;
    sockaddr_storage addr;
    sockaddr_storage netmask;
};
constexpr int MAX_IPS = 32;

// Main thread only.
const std::vector<LocalAddress>& LocalAddresses();
void SetLocalAddresses(std::vector<LocalAddress> list);
// Replaces the list with the interfaces that are up, of the enabled families.
void GatherLocalAddresses(int enabledFlags);

// The IPv6 multicast group last configured (all zero before).
struct MulticastGroup {
    in6_addr address;
    unsigned int interfaceIndex;
};
const MulticastGroup& CurrentMulticastGroup();
void SetMulticastGroup(const MulticastGroup& group);

// The default logger without repeat suppression, for the traces that a
// variable switches on (showpackets, showdrop, cl_shownet) and for listings:
// their lines repeat by design.
Log::Logger& TraceLog();

// Writes into the other side's loopback queue.
void SendLoopPacket(netsrc_t side, int length, const void* data);

}  // namespace Net
