/*
 * Tests network addresses from text to socket structure and back: parsing, formatting, comparing,
 * telling LAN addresses from others, and the text of the last socket error. Most tests build their
 * addresses with NET_StringToAddress, so a parser fault shows up in the later tests too. The
 * enabled flags and the list of local addresses outlive a single test. The tests that change them
 * therefore finish with flags 3 and an empty list.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "NetLogCapture.h"
#include "net/NetInternal.h"
#include "net/net.h"

namespace {

struct ParseCase {
    const char* text;
    netAddressType_t hint;
    // 0 means the text was not understood, 1 that a port was given and 2 that the default 27960
    // was filled in. The loopback word also returns 1, with port 0.
    int result;
    netAddressType_t type;
    const char* host;  // numeric text
    int port;
};

TEST(AddressParse, Table) {
    Net::SetEnabledFlags(3);
    // Brackets need not be paired: "[::1" still parses, and "::1]:500" yields port 500. Port text
    // that is no number becomes 0, and a port too large keeps its low 16 bits, so 70000 becomes
    // 4464. A hint of the other family makes a good numeric address fail.
    const ParseCase cases[] = {
        {"[::1]:27961", ADDR_UNSPEC, 1, ADDR_IP6, "::1", 27961},
        {"::1", ADDR_UNSPEC, 2, ADDR_IP6, "::1", 27960},
        {"[::1", ADDR_UNSPEC, 2, ADDR_IP6, "::1", 27960},
        {"[::1]", ADDR_UNSPEC, 2, ADDR_IP6, "::1", 27960},
        {"::1]:500", ADDR_UNSPEC, 1, ADDR_IP6, "::1", 500},
        {"192.168.1.2:500", ADDR_UNSPEC, 1, ADDR_IP, "192.168.1.2", 500},
        {"192.168.1.2", ADDR_UNSPEC, 2, ADDR_IP, "192.168.1.2", 27960},
        {"192.168.1.2:abc", ADDR_UNSPEC, 1, ADDR_IP, "192.168.1.2", 0},
        {"127.0.0.1:70000", ADDR_UNSPEC, 1, ADDR_IP, "127.0.0.1", 70000 & 0xFFFF},
        {"localhost:1", ADDR_IP, 1, ADDR_IP, "127.0.0.1", 1},
        {"localhost", ADDR_UNSPEC, 2, ADDR_IP, "127.0.0.1", 27960},
        {"loopback", ADDR_UNSPEC, 1, ADDR_LOOPBACK, "loopback", 0},
        {"127.0.0.1", ADDR_IP6, 0, ADDR_BAD, "", 0},
        {"::1", ADDR_IP, 0, ADDR_BAD, "", 0},
        {"", ADDR_UNSPEC, 0, ADDR_BAD, "", 0},
        {"no.such.host.invalid", ADDR_UNSPEC, 0, ADDR_BAD, "", 0},
    };
    for (const ParseCase& c : cases) {
        netAddress_t a;
        // Filled with a pattern so that a field the parser forgets to set shows up as a wrong
        // value instead of a lucky zero.
        std::memset(&a, 0x5A, sizeof(a));
        int r = NET_StringToAddress(c.text, &a, c.hint);
        EXPECT_EQ(r, c.result) << c.text;
        EXPECT_EQ(a.type, c.type) << c.text;
        // After a failure only the type is checked, which must be ADDR_BAD.
        if (c.result != 0) {
            EXPECT_STREQ(NET_AddressToText(a), c.host) << c.text;
            EXPECT_EQ(ntohs(a.port), c.port) << c.text;
        }
    }
}

TEST(AddressParse, LoopbackWordIsCaseSensitive) {
    LogCapture log;
    netAddress_t a;
    // "Loopback" goes to the resolver like any host name (and fails here).
    EXPECT_EQ(NET_StringToAddress("Loopback", &a, ADDR_UNSPEC), 0);
    EXPECT_EQ(a.type, ADDR_BAD);
    EXPECT_TRUE(log.Has("Sys_StringToSockaddr: Error resolving Loopback"));
}

TEST(AddressParse, HostsFileNameAndOverlongText) {
    netAddress_t a;
    // /etc/hosts always names localhost; the parser copies at most 1023
    // characters of a longer text.
    EXPECT_NE(NET_StringToAddress("localhost:27000", &a, ADDR_UNSPEC), 0);
    std::string longText(5000, 'a');
    EXPECT_EQ(NET_StringToAddress(longText.c_str(), &a, ADDR_UNSPEC), 0);
}

netAddress_t Dual() {
    netAddress_t a{};
    a.type = ADDR_IP_DUAL;
    const uint8_t v4[4] = {127, 0, 0, 1};
    std::memcpy(a.ipv4, v4, 4);
    a.ipv6[15] = 1;
    a.port4 = htons(1111);
    a.port6 = htons(2222);
    return a;
}

TEST(AddressDual, FollowsNetEnabled) {
    struct Case {
        int flags;
        const char* text;
    };
    // IPv4 is chosen whenever bit 1 is set, unless bit 4 is set as well: 3 gives IPv4 but 7 gives
    // IPv6.
    const Case cases[] = {{3, "127.0.0.1:1111"},
                          {1, "127.0.0.1:1111"},
                          {7, "[::1]:2222"},
                          {2, "[::1]:2222"},
                          {6, "[::1]:2222"}};
    for (const Case& c : cases) {
        Net::SetEnabledFlags(c.flags);
        EXPECT_EQ(Net::FormatAddress(Dual(), true), c.text) << c.flags;
        sockaddr_storage ss{};
        NET_AddressToSockaddr(Dual(), &ss);
        // The socket structure must use the same half as the text. A leading bracket marks the
        // IPv6 form.
        EXPECT_EQ(ss.ss_family, c.text[0] == '[' ? AF_INET6 : AF_INET);
    }
    Net::SetEnabledFlags(3);
    netAddress_t v4;
    NET_StringToAddress("127.0.0.1:9", &v4, ADDR_IP);
    EXPECT_TRUE(NET_CompareBaseAdr(Dual(), v4));
    // Dual addresses compare without ports.
    EXPECT_TRUE(NET_CompareAddress(Dual(), v4));
    // The dual address now stands for ::1 and no longer equals 127.0.0.1. The same two values can
    // compare differently once the flags change.
    Net::SetEnabledFlags(7);
    EXPECT_FALSE(NET_CompareBaseAdr(Dual(), v4));
    Net::SetEnabledFlags(3);
}

TEST(AddressFormat, TextForms) {
    netAddress_t a;
    NET_StringToAddress("[2001:db8::1]:27960", &a, ADDR_UNSPEC);
    // Brackets appear only together with a port, where they separate it from the colons of the
    // address.
    EXPECT_EQ(Net::FormatAddress(a, true), "[2001:db8::1]:27960");
    EXPECT_EQ(Net::FormatAddress(a, false), "2001:db8::1");
    NET_StringToAddress("10.0.0.1", &a, ADDR_UNSPEC);
    EXPECT_EQ(Net::FormatAddress(a, true), "10.0.0.1:27960");
    // An address with all fields zero is a bot, so a forgotten initialisation reads as "bot" and
    // not as an error.
    netAddress_t bot{};
    EXPECT_EQ(Net::FormatAddress(bot, true), "bot");
    EXPECT_STREQ(NET_AddressToText(bot), "bot");
    netAddress_t bad{};
    bad.type = ADDR_BAD;
    EXPECT_EQ(Net::FormatAddress(bad, true), "");
}

TEST(AddressCompare, Kinds) {
    LogCapture log;
    netAddress_t a, b, c, d;
    NET_StringToAddress("127.0.0.1:1", &a, ADDR_UNSPEC);
    NET_StringToAddress("127.0.0.1:2", &b, ADDR_UNSPEC);
    NET_StringToAddress("[::1]:1", &c, ADDR_UNSPEC);
    NET_StringToAddress("[::1]:1", &d, ADDR_UNSPEC);
    d.scopeId = 3;  // the scope is ignored
    EXPECT_TRUE(NET_CompareBaseAdr(a, b));
    EXPECT_FALSE(NET_CompareAddress(a, b));
    EXPECT_FALSE(NET_CompareBaseAdr(a, c));
    EXPECT_TRUE(NET_CompareAddress(c, d));
    netAddress_t l1{}, l2{};
    l1.type = l2.type = ADDR_LOOPBACK;
    EXPECT_TRUE(NET_CompareAddress(l1, l2));
    netAddress_t bot1{}, bot2{};
    // Two bots are unequal although every field matches, and the comparison logs a message as for
    // a bad type.
    EXPECT_FALSE(NET_CompareBaseAdr(bot1, bot2));
    EXPECT_TRUE(log.Has("NET_CompareBaseAdr: bad address type"));
}

TEST(AddressLAN, FixedRangesAndLocalSubnets) {
    struct Case {
        const char* text;
        bool lan;
    };
    // With no local interfaces listed, only the fixed ranges can make an address a LAN address.
    Net::SetLocalAddresses({});
    // The rows sit on both sides of the range borders: 172.16 to 172.31 are inside and 172.15 and
    // 172.32 outside, while febf is the last link-local prefix and fec0 lies beyond it.
    const Case cases[] = {
        {"10.1.2.3", true},    {"127.5.5.5", true},   {"172.16.0.1", true},     {"172.31.255.255", true},
        {"172.32.0.1", false}, {"172.15.0.1", false}, {"192.168.9.9", true},    {"192.169.0.1", false},
        {"8.8.8.8", false},    {"[fe80::1]", true},   {"[febf::1]", true},      {"[fec0::1]", false},
        {"[fc00::1]", true},   {"[fdff::1]", true},   {"[2001:db8::1]", false},
    };
    for (const Case& c : cases) {
        netAddress_t a;
        ASSERT_NE(NET_StringToAddress(c.text, &a, ADDR_UNSPEC), 0) << c.text;
        EXPECT_EQ(NET_IsLANAddress(a), c.lan) << c.text;
    }
    netAddress_t l{};
    l.type = ADDR_LOOPBACK;
    EXPECT_TRUE(NET_IsLANAddress(l));
    // A dual address is not counted as LAN, even though each of its halves is a loopback address.
    EXPECT_FALSE(NET_IsLANAddress(Dual()));

    // A local interface on 8.8.0.0/16 makes its subnet a LAN.
    Net::LocalAddress local{};
    local.type = ADDR_IP;
    local.family = AF_INET;
    sockaddr_in addr{}, mask{};
    addr.sin_family = mask.sin_family = AF_INET;
    inet_pton(AF_INET, "8.8.1.1", &addr.sin_addr);
    inet_pton(AF_INET, "255.255.0.0", &mask.sin_addr);
    std::memcpy(&local.addr, &addr, sizeof(addr));
    std::memcpy(&local.netmask, &mask, sizeof(mask));
    Net::SetLocalAddresses({local});
    netAddress_t in, out;
    NET_StringToAddress("8.8.200.1", &in, ADDR_UNSPEC);
    NET_StringToAddress("8.9.0.1", &out, ADDR_UNSPEC);
    EXPECT_TRUE(NET_IsLANAddress(in));
    EXPECT_FALSE(NET_IsLANAddress(out));
    Net::SetLocalAddresses({});
}

TEST(AddressSockaddr, RoundTrip) {
    netAddress_t a;
    NET_StringToAddress("[fe80::1234]:999", &a, ADDR_UNSPEC);
    // A link-local address is tied to an interface, so the scope has to survive the conversion
    // both ways.
    a.scopeId = 1;
    sockaddr_storage ss{};
    NET_AddressToSockaddr(a, &ss);
    netAddress_t back;
    NET_SockaddrIn6ToAddress(&ss, &back);
    EXPECT_EQ(back, a);
    netAddress_t b{};
    b.type = ADDR_BROADCAST;
    b.port = htons(5);
    sockaddr_storage bs{};
    NET_AddressToSockaddr(b, &bs);
    EXPECT_EQ(reinterpret_cast<sockaddr_in*>(&bs)->sin_addr.s_addr, 0xFFFFFFFFu);
    netAddress_t bot{};
    sockaddr_storage none{};
    NET_AddressToSockaddr(bot, &none);
    EXPECT_EQ(none.ss_family, AF_UNSPEC);
}

TEST(AddressError, LastErrorText) {
    // The text depends on errno, so it is set directly before each call. Zero gives a fixed text,
    // other values that of strerror.
    errno = 0;
    EXPECT_STREQ(NET_LastErrorText(), "NO ERROR");
    errno = ECONNREFUSED;
    EXPECT_STREQ(NET_LastErrorText(), std::strerror(ECONNREFUSED));
}

}  // namespace
