/*
 * Asks master servers for game servers and parses the replies into the shared server browser. A
 * query notes each resolved master in queriedMasters, and both response handlers drop packets from
 * senders not found there. A globalCount of -1 means that no reply has come yet; the first one
 * sets it to 0 and further packets append. Link packets pair the IPv4 and IPv6 addresses of one
 * server, and the list parser uses these pairs to merge a server named under both families, so
 * they help only with lists that arrive after them.
 */
#include "client/ClientLocal.h"
#include "client/Periphery.h"
#include "client/ServerList.h"

#include <cstring>

namespace {

Log::Logger serverInfoLog("client.serverinfo", "", Log::Level::WARNING);

Cvar::Cvar<std::string> gameNameVar("cl_gamename", "game name for master server queries", 0, "STONEWHISTLE");

constexpr int PORT_MASTER = 27950;
constexpr int MAX_MASTER_SERVERS = 5;
constexpr size_t MAX_LABEL_CHARS = 31;
// An entry is the address followed by a two-byte port: 4 + 2 and 16 + 2. A link record holds one
// of each, 6 + 18 = 24 bytes.
constexpr size_t IPV4_ENTRY = 6;
constexpr size_t IPV6_ENTRY = 18;
constexpr size_t LINK_RECORD = 24;

// A backslash introduces an IPv4 entry, a slash an IPv6 entry; the slash counts only in extended
// replies.
bool IsSeparator(uint8_t c, bool extended) {
    return c == '\\' || (extended && c == '/');
}

// The link's half in the family net_enabled prefers.
netAddress_t PreferredHalf(const ServerLink& link) {
    int flags = Net::EnabledFlags();
    bool v4 = flags & NET_ENABLEV4, v6 = flags & NET_ENABLEV6, prefer6 = flags & NET_PRIOV6;
    netAddress_t chosen = link.address;
    // Comes down to IPv6 being enabled and either IPv4 being off or IPv6 having priority. With
    // both enabled and no priority the IPv4 half is taken, as it is when neither is enabled.
    bool useV6 = !(v4 && !(v6 && prefer6)) && v6 && (!v4 || prefer6);
    if (useV6) {
        chosen.type = ADDR_IP6;
        chosen.port = link.address.port6;
    } else {
        chosen.type = ADDR_IP;
        chosen.port = link.address.port4;
    }
    chosen.port4 = chosen.port6 = 0;
    return chosen;
}

bool FromQueriedMaster(const netAddress_t& from) {
    for (const netAddress_t& master : CL_ServerBrowser().queriedMasters) {
        if (CL_SameServer(master, from)) {
            return true;
        }
    }
    return false;
}

// A decimal number ended by a NUL at or after p; false when the NUL is missing.
bool ReadHeaderNumber(const uint8_t*& p, const uint8_t* end, int& value) {
    const uint8_t* nul = static_cast<const uint8_t*>(memchr(p, 0, static_cast<size_t>(end - p)));
    if (!nul) {
        return false;
    }
    // Text that is no number gives 0, which the caller refuses, since it needs values above 0.
    // When the NUL is missing, p stays where it was.
    value = atoi(std::string(reinterpret_cast<const char*>(p), static_cast<size_t>(nul - p)).c_str());
    p = nul + 1;
    return true;
}

}  // namespace

void CL_GlobalServers_f() {
    ServerBrowser& browser = CL_ServerBrowser();
    int argc = Cmd::LegacyArgCount();
    const char* usage = "(<master# 0-5 - 1> | *) [<protocol>] [<keywords>]";
    if (argc < 2) {
        Cmd::ShowUsageLine(usage);
        return;
    }
    std::string which = Cmd_GetArgument(1);
    int first = 1, last = MAX_MASTER_SERVERS;
    bool single = which != "*";
    if (single) {
        int n = 0;
        if (!Str::ParseInt32(n, which) || n < 0 || n >= MAX_MASTER_SERVERS) {
            Cmd::ShowUsageLine(usage);
            return;
        }
        // The argument counts from 0 but the cvars from 1: "2" asks sv_master3 alone, while "*"
        // asks sv_master1 to sv_master5.
        first = last = n + 1;
    }
    int protocol = argc > 2 ? atoi(Cmd_GetArgument(2)) : 0;
    // With the default game name, the arguments "* 86 full" give "getserversExt STONEWHISTLE 86
    // dual full". A missing protocol is sent as 0.
    std::string query = fmt::sprintf("getserversExt %s %d dual", gameNameVar.Get(), protocol);
    for (int i = 3; i < argc; i++) {
        query += " ";
        query += Cmd_GetArgument(i);
    }
    if (query.size() > 1023) {
        query.resize(1023);
    }

    // Masters of an earlier query lose their right to answer here. The list itself is reset only
    // once a master has been resolved, so if none can be, the old entries stay.
    browser.queriedMasters.clear();
    for (int master = first; master <= last; master++) {
        std::string name = Cvar::GetValue(fmt::sprintf("sv_master%d", master));
        if (name.empty()) {
            if (single) {
                serverInfoLog.Warn("CL_GlobalServers_f: No master server address given");
            }
            continue;
        }
        serverInfoLog.Debug("CL_GlobalServers_f: Resolving %s", name);
        netAddress_t address{};
        int result = NET_StringToAddress(name.c_str(), &address, ADDR_UNSPEC);
        if (!result) {
            serverInfoLog.Warn("CL_GlobalServers_f: Could not resolve address of master %s", name);
            continue;
        }
        if (result == 2) {
            // Ports are kept in network byte order, the order in which the parsers below copy them
            // from the packets.
            address.port = htons(PORT_MASTER);
        }
        serverInfoLog.Verbose("CL_GlobalServers_f: %s resolved to %s", name, Net::FormatAddress(address));
        serverInfoLog.Debug("CL_GlobalServers_f: Requesting servers from master %s…", name);
        browser.globalCount = -1;
        browser.linkCount = 0;
        browser.pingUpdateSource = 1;
        // Noted before the query is sent, since a reply is accepted only from an address in this
        // list.
        browser.queriedMasters.push_back(address);
        Net::SendOutOfBand(NS_SERVER, address, query);
    }
}

void CL_ServersResponsePacket(const netAddress_t& from, msg_t* msg, bool extended) {
    ServerBrowser& browser = CL_ServerBrowser();
    serverInfoLog.Debug("CL_ServersResponsePacket");
    // Only a master asked for a list may fill it.
    if (!FromQueriedMaster(from)) {
        return;
    }
    if (browser.globalCount == -1) {
        browser.globalCount = 0;
        browser.globalPacketCount = 0;
    }
    if (msg->size < 4) {
        return;
    }
    const uint8_t* p = msg->data + 4;
    const uint8_t* end = msg->data + msg->size;
    // Skips the command name. A NUL after it announces a header, a separator starts the entries
    // directly.
    while (p < end && *p != 0 && *p != '\\' && *p != '/') {
        p++;
    }

    std::string label;
    if (p < end && *p == 0) {
        p++;
        int number = 0, count = 0;
        // The header reads number, NUL, count, NUL, label: "2", "5" and "EU" mean packet 2 of 5
        // with the label "EU". If the numbers make no sense, p goes back to this point and the
        // text up to the first separator is skipped, so the entries are still read.
        const uint8_t* header = p;
        bool valid = ReadHeaderNumber(p, end, number) && ReadHeaderNumber(p, end, count) && number > 0 &&
                     count > 0 && number <= count;
        if (valid) {
            if (browser.globalPacketCount > 0 && browser.globalPacketCount != count) {
                Log::Debug("Master changed its mind about packet count!");
                // A different packet count restarts the list, and the entries of earlier packets
                // are overwritten.
                browser.globalCount = 0;
            }
            browser.globalPacketCount = count;
            serverInfoLog.Debug("CL_ServersResponsePacket: packet %d of %d", number, count);
            bool warned = false;
            while (p < end && *p != 0 && *p != '\\' && *p != '/') {
                // Characters past the 31st are dropped but still stepped over, so that p ends up
                // at the entries.
                if (label.size() < MAX_LABEL_CHARS) {
                    label += static_cast<char>(*p);
                } else if (!warned) {
                    Log::Warn("CL_GSRFeaturedLabel: overflow");
                    warned = true;
                }
                p++;
            }
        } else {
            p = header;
        }
        while (p < end && *p != '\\' && *p != '/') {
            p++;
        }
    }

    std::vector<netAddress_t> collected;
    int duplicates = 0;
    while (p < end && IsSeparator(*p, extended)) {
        bool v6 = *p == '/';
        // One byte more than the entry itself must follow the separator, so an IPv4 entry needs 7
        // bytes and an IPv6 entry 19. An entry that runs right up to the end of the packet is not
        // taken.
        size_t need = (v6 ? IPV6_ENTRY : IPV4_ENTRY) + 1;
        if (static_cast<size_t>(end - (p + 1)) < need) {
            break;
        }
        p++;
        netAddress_t address{};
        if (v6) {
            address.type = ADDR_IP6;
            std::memcpy(address.ipv6, p, 16);
            std::memcpy(&address.port, p + 16, 2);
            // The packet gives no scope for an IPv6 address, so the sender's is used.
            address.scopeId = from.scopeId;
            p += IPV6_ENTRY;
        } else {
            address.type = ADDR_IP;
            std::memcpy(address.ipv4, p, 4);
            std::memcpy(&address.port, p + 4, 2);
            p += IPV4_ENTRY;
        }

        bool duplicate = false;
        for (int i = 0; i < browser.globalCount && !duplicate; i++) {
            duplicate = CL_SameServer(browser.global[i].address, address);
        }
        // Looks for the server's other address. If a link pairs A (IPv4) with B (IPv6), and A was
        // collected earlier from this packet, then reading B turns A's entry into whichever half
        // is preferred and counts B as a duplicate. A link matches only if both the address and
        // the port of its half agree.
        for (int l = 0; l < browser.linkCount && !duplicate; l++) {
            const netAddress_t& link = browser.links[l].address;
            netAddress_t half{}, other{};
            half.type = address.type;
            other.type = v6 ? ADDR_IP : ADDR_IP6;
            std::memcpy(half.ipv4, link.ipv4, 4);
            std::memcpy(other.ipv4, link.ipv4, 4);
            std::memcpy(half.ipv6, link.ipv6, 16);
            std::memcpy(other.ipv6, link.ipv6, 16);
            half.port = v6 ? link.port6 : link.port4;
            other.port = v6 ? link.port4 : link.port6;
            if (!(v6 ? std::memcmp(link.ipv6, address.ipv6, 16) == 0 : std::memcmp(link.ipv4, address.ipv4, 4) == 0) ||
                half.port != address.port) {
                continue;
            }
            std::string otherText = Net::FormatAddress(other);
            for (netAddress_t& earlier : collected) {
                if (Net::FormatAddress(earlier) == otherText) {
                    earlier = PreferredHalf(browser.links[l]);
                    duplicate = true;
                    break;
                }
            }
        }
        if (duplicate) {
            duplicates++;
        } else {
            collected.push_back(address);
            if (collected.size() == MAX_PACKET_SERVERS) {
                break;
            }
        }
    }

    // Entries beyond MAX_LISTED_SERVERS are dropped. Slots are reused from earlier lists, so each
    // is reset before it is filled, and only its visible flag is carried over.
    for (const netAddress_t& address : collected) {
        if (browser.globalCount >= MAX_LISTED_SERVERS) {
            break;
        }
        ServerListEntry& entry = browser.global[browser.globalCount++];
        bool visible = entry.visible;
        entry = ServerListEntry();
        entry.visible = visible;
        entry.address = address;
        entry.label = label;
    }
    serverInfoLog.Debug("%d servers parsed, %s new, %d duplicate (total %d)",
                        static_cast<int>(collected.size()) + duplicates, std::to_string(collected.size()), duplicates,
                        browser.globalCount);
}

void CL_ServerLinksResponsePacket(const netAddress_t& from, msg_t* msg) {
    ServerBrowser& browser = CL_ServerBrowser();
    serverInfoLog.Debug("CL_ServerLinksResponsePacket");
    if (!FromQueriedMaster(from)) {
        return;
    }
    // sizeof counts the terminating NUL, hence the -1: 4 + 26 = 30. Byte 30 must be the NUL after
    // the command name, and the records start at byte 31.
    constexpr size_t COMMAND_END = 4 + sizeof("getserversExtResponseLinks") - 1;
    if (msg->size <= static_cast<int>(COMMAND_END) || msg->data[COMMAND_END] != 0) {
        return;
    }
    // Each links packet replaces the earlier pairs instead of adding to them.
    browser.linkCount = 0;
    const uint8_t* p = msg->data + COMMAND_END + 1;
    const uint8_t* end = msg->data + msg->size;
    // Only whole records are read: a packet of 60 bytes has 29 left after the command, which gives
    // one record and 5 ignored bytes.
    while (static_cast<size_t>(end - p) >= LINK_RECORD && browser.linkCount < MAX_SERVER_LINKS) {
        netAddress_t& link = browser.links[browser.linkCount++].address;
        link = netAddress_t{};
        link.type = ADDR_IP_DUAL;
        // The record's layout is IPv4 address at 0, its port at 4, IPv6 address at 6 and its port
        // at 22.
        std::memcpy(link.ipv4, p, 4);
        std::memcpy(&link.port4, p + 4, 2);
        std::memcpy(link.ipv6, p + 6, 16);
        std::memcpy(&link.port6, p + 22, 2);
        p += LINK_RECORD;
    }
    serverInfoLog.Debug("%d server address pairs parsed", browser.linkCount);
}
