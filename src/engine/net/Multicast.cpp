/*
 * Joins and leaves one IPv6 multicast group for the shared socket state. The group set last lives
 * in a single static record that both join and leave read, so it must still hold the joined group
 * when the main socket leaves. Joining first decides which socket carries the membership, then
 * selects the interface, then joins.
 */
#include <net/if.h>

#include <cstring>

#include "core/core.h"
#include "net/NetInternal.h"
#include "net/SocketState.h"
#include "net/Sockets.h"

namespace Net {

namespace {

MulticastGroup& Group() {
    static MulticastGroup group{};
    return group;
}

bool IsAnyOrMulticast(const in6_addr& a) {
    static const in6_addr any = IN6ADDR_ANY_INIT;
    return a.s6_addr[0] == 0xFF || std::memcmp(&a, &any, sizeof(a)) == 0;
}

}  // namespace

const MulticastGroup& CurrentMulticastGroup() {
    return Group();
}

void SetMulticastGroup(const MulticastGroup& group) {
    Group() = group;
}

}  // namespace Net

void NET_JoinMulticast6() {
    Net::SocketState& s = Net::Sockets();
    if (!s.ip6 || s.HasMulticast() || (Net::EnabledFlags() & NET_DISABLEMCAST)) {
        return;
    }
    if (Net::IsAnyOrMulticast(s.boundIp6.sin6_addr)) {
        s.multicastIsIp6 = true;
    } else {
        // The main socket is bound to one unicast address here, so a second socket is tried on the
        // group's address text with the same port. If it can't be opened, the main socket takes
        // the role.
        int err = 0;
        Sys::UniqueFd separate =
            NET_IP6Socket(s.multicastAddressText.c_str(), ntohs(s.boundIp6.sin6_port), nullptr, &err);
        if (separate) {
            s.multicast = std::move(separate);
        } else {
            s.multicastIsIp6 = true;
        }
    }
    const Net::MulticastGroup& group = Net::CurrentMulticastGroup();
    if (group.interfaceIndex) {
        unsigned int index = group.interfaceIndex;
        if (setsockopt(s.MulticastFd(), IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof(index)) < 0) {
            Log::Notice("NET_JoinMulticast6: Couldn't set scope on multicast socket: %s",
                        NET_LastErrorText());
            // A separate socket is given up here, while the main one goes on to the join.
            if (!s.multicastIsIp6) {
                s.multicast.Reset();
                return;
            }
        }
    }
    ipv6_mreq request{};
    request.ipv6mr_multiaddr = group.address;
    request.ipv6mr_interface = group.interfaceIndex;
    if (setsockopt(s.MulticastFd(), IPPROTO_IPV6, IPV6_JOIN_GROUP, &request, sizeof(request)) < 0) {
        Log::Notice("NET_JoinMulticast6: Couldn't join multicast group: %s", NET_LastErrorText());
        // If the main socket was used, it stays open: multicast is empty then, and only the flag
        // is cleared.
        s.multicast.Reset();
        s.multicastIsIp6 = false;
    }
}

void NET_LeaveMulticast6() {
    Net::SocketState& s = Net::Sockets();
    if (!s.HasMulticast()) {
        return;
    }
    // The main socket still serves ordinary traffic, so it leaves the group explicitly; closing
    // the separate socket ends its membership.
    if (s.multicastIsIp6) {
        const Net::MulticastGroup& group = Net::CurrentMulticastGroup();
        ipv6_mreq request{};
        request.ipv6mr_multiaddr = group.address;
        request.ipv6mr_interface = group.interfaceIndex;
        setsockopt(s.ip6.Get(), IPPROTO_IPV6, IPV6_LEAVE_GROUP, &request, sizeof(request));
    } else {
        s.multicast.Reset();
    }
    s.multicastIsIp6 = false;
}
