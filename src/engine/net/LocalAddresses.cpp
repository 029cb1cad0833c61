/*
 * Collects the addresses of the network interfaces that are up into one shared list, and prints
 * that list. A gather builds a new list on the side and replaces the old one whole, so addresses
 * from an earlier gather do not linger.
 */
#include <ifaddrs.h>
#include <net/if.h>

#include <cstring>
#include <utility>

#include "core/core.h"
#include "net/NetInternal.h"

namespace Net {

namespace {

std::vector<LocalAddress>& List() {
    static std::vector<LocalAddress> list;
    return list;
}

}  // namespace

const std::vector<LocalAddress>& LocalAddresses() {
    return List();
}

void SetLocalAddresses(std::vector<LocalAddress> list) {
    List() = std::move(list);
}

// Lists the interface addresses of the enabled families.
void GatherLocalAddresses(int enabledFlags) {
    std::vector<LocalAddress> list;
    ifaddrs* all = nullptr;
    if (getifaddrs(&all) != 0) {
        Log::Notice("NET_GetLocalAddress: Unable to get list of network interfaces: %s", NET_LastErrorText());
        // A failed query empties the list rather than keeping old addresses.
        SetLocalAddresses({});
        return;
    }
    for (ifaddrs* ifa = all; ifa && list.size() < MAX_IPS; ifa = ifa->ifa_next) {
        if (!(ifa->ifa_flags & IFF_UP) || !ifa->ifa_addr || !ifa->ifa_netmask || !ifa->ifa_name) {
            continue;
        }
        int family = ifa->ifa_addr->sa_family;
        // The copy size follows the family, as an IPv6 address is longer than the generic sockaddr
        // that ifa_addr is declared to point to.
        size_t size;
        LocalAddress entry{};
        if (family == AF_INET && (enabledFlags & NET_ENABLEV4)) {
            entry.type = ADDR_IP;
            size = sizeof(sockaddr_in);
        } else if (family == AF_INET6 && (enabledFlags & NET_ENABLEV6)) {
            entry.type = ADDR_IP6;
            size = sizeof(sockaddr_in6);
        } else {
            continue;
        }
        // Copying at most one byte less than the field into a zeroed entry keeps a long name
        // terminated.
        std::strncpy(entry.ifname, ifa->ifa_name, sizeof(entry.ifname) - 1);
        entry.family = static_cast<sa_family_t>(family);
        std::memcpy(&entry.addr, ifa->ifa_addr, size);
        std::memcpy(&entry.netmask, ifa->ifa_netmask, size);
        list.push_back(entry);
    }
    // The entries hold their own copies, so the system's list can be released before they are
    // stored.
    freeifaddrs(all);
    SetLocalAddresses(std::move(list));
}

}  // namespace Net

void NET_PrintLocalAddresses() {
    for (const Net::LocalAddress& local : Net::LocalAddresses()) {
        char text[NET_ADDRSTRMAXLEN];
        NET_SockaddrToNumericHost(reinterpret_cast<const sockaddr*>(&local.addr), text);
        if (local.type == ADDR_IP) {
            Log::ListingNotice("IP: %s", text);
        } else {
            Log::ListingNotice("IP6: %s", text);
        }
    }
}
