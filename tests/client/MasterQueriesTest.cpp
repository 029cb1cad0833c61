// "globalservers" against a UDP master written here on 127.0.0.1: the query
// text, the replies' entries, labels, packet counts and link pairs, and
// replies from addresses that were not asked.

#include <gtest/gtest.h>

#include <cstring>

#include "ClientNetSupport.h"
#include "client/ServerList.h"
#include "support/LogCapture.h"

namespace {

using namespace ClientNetTest;

// One IPv4 entry as a master sends it: a backslash, four address bytes, then the port with its
// high byte first. Port 27960 is 0x6d38, so it ends in the bytes 6d 38.
std::string V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port) {
    std::string s = "\\";
    s += static_cast<char>(a);
    s += static_cast<char>(b);
    s += static_cast<char>(c);
    s += static_cast<char>(d);
    s += static_cast<char>(port >> 8);
    s += static_cast<char>(port & 0xff);
    return s;
}

// The IPv6 form of an entry opens with a slash and carries sixteen address bytes, here fifteen
// zeros and a one for ::1, then the port, high byte first.
std::string V6Loopback(uint16_t port) {
    std::string s = "/";
    s += std::string(15, '\0') + '\x01';
    s += static_cast<char>(port >> 8);
    s += static_cast<char>(port & 0xff);
    return s;
}

// The NULs are added as single characters because a string literal holding them would be cut at
// the first. No NUL follows the label: it runs up to the backslash or slash that opens the first
// entry.
std::string ExtHeader(int number, int count, const std::string& label) {
    return std::string("getserversExtResponse") + '\0' + std::to_string(number) + '\0' + std::to_string(count) +
           '\0' + label;
}

class MasterQueries : public testing::Test {
protected:
    void SetUp() override {
        OpenLoopbackSockets();
        Cvar_GetOrCreate("sv_master1", "", 0);
        // With the other masters empty, both index 0 and "*" reach just the test's own socket. The
        // explicit set clears a value that an earlier test may have left in an existing cvar.
        for (int i = 2; i <= 5; i++) {
            Cvar_GetOrCreate(fmt::sprintf("sv_master%d", i).c_str(), "", 0);
            Cvar_Set(fmt::sprintf("sv_master%d", i).c_str(), "");
        }
        Cvar_Set("sv_master1", ("127.0.0.1:" + std::to_string(master_.Port())).c_str());
        CL_RegisterServerListCommands();
    }
    void TearDown() override { NET_OpenSocketsFromCvars(false); }

    // Replies count only after a query, so tests call this first. It also takes the query off the
    // master's socket, so that a later Receive does not find it.
    void Query() {
        Cmd::ExecuteCommand("globalservers 0 86");
        auto q = master_.Receive(std::chrono::seconds(10));
        ASSERT_TRUE(q);
        ASSERT_EQ(*q, OutOfBand("getserversExt STONEWHISTLE 86 dual"));
    }
    // The reply goes over UDP to the process and is handed on as the
    // dispatcher hands it.
    void Reply(UdpSocket& from, const std::string& text, bool extended = true) {
        from.SendTo(ProcessPort(), OutOfBand(text));
        auto packet = ReceiveOnProcess();
        ASSERT_TRUE(packet);
        // The links word itself begins with getserversExtResponse, so it is told apart by its full
        // length first. For links the extended flag plays no part.
        if (text.rfind("getserversExtResponseLinks", 0) == 0) {
            CL_ServerLinksResponsePacket(packet->from, &packet->msg);
        } else {
            CL_ServersResponsePacket(packet->from, &packet->msg, extended);
        }
    }
    ServerBrowser& Browser() { return CL_ServerBrowser(); }

    // Constructed before SetUp runs, which needs its port for sv_master1.
    UdpSocket master_;
};

TEST_F(MasterQueries, QueryTextAndArgumentChecks) {
    struct Case {
        const char* command;
        const char* sent;  // null: nothing
    };
    const Case cases[] = {
        {"globalservers", nullptr},
        {"globalservers 5", nullptr},
        {"globalservers x", nullptr},
        {"globalservers 1", nullptr},  // sv_master2 is empty
        {"globalservers 0 86 full empty", "getserversExt STONEWHISTLE 86 dual full empty"},
        {"globalservers * 70", "getserversExt STONEWHISTLE 70 dual"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        Cmd::ExecuteCommand(c.command);
        // A query that should come gets ten seconds. Silence can only be shown by waiting, so
        // those cases spend 150 ms each.
        auto q = master_.Receive(std::chrono::milliseconds(c.sent ? 10000 : 150));
        if (c.sent) {
            ASSERT_TRUE(q);
            EXPECT_EQ(*q, OutOfBand(c.sent));
            // -1 means asked but not yet answered, as distinct from 0, an answer without usable
            // entries.
            EXPECT_EQ(CL_ServerCount(1), -1);
        } else {
            EXPECT_FALSE(q);
        }
    }
}

TEST_F(MasterQueries, OneReplyAddsAtMost256Servers) {
    Query();
    std::string text = ExtHeader(1, 1, "");
    for (int i = 0; i < 300; i++) {
        text += V4(10, 0, static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i), 27960);
    }
    text += "\\EOT";
    Reply(master_, text);
    EXPECT_EQ(CL_ServerCount(1), 256);
    // The first 256 entries are kept in the order sent, so the last slot holds index 255.
    EXPECT_EQ(Net::FormatAddress(Browser().global[255].address), "10.0.0.255:27960");
    EXPECT_EQ(Browser().global[0].ping, -1);
}

TEST_F(MasterQueries, EntriesLabelsAndCounts) {
    struct Case {
        std::string name;
        std::vector<std::string> replies;
        int count;
        std::string label;
    };
    const std::string longLabel(40, 'L');
    // An entry counts only if another byte follows it, hence the closing backslash in most rows.
    // An address listed twice counts once. Packet 3 of 2 loses its label but keeps its entry. When
    // the packet count goes from 2 to 3 the list starts over, leaving just the second packet's
    // entry. A plain reply stops at the slash, so the IPv4 entry behind it is lost too.
    const std::vector<Case> cases = {
        {"plain reply", {"getserversResponse" + V4(10, 0, 0, 1, 1) + V4(10, 0, 0, 2, 2) + "\\EOT"}, 2, ""},
        {"last entry without a following byte", {"getserversResponse" + V4(10, 0, 0, 1, 1) + V4(10, 0, 0, 2, 2)}, 1, ""},
        {"listed again", {ExtHeader(1, 2, "") + V4(10, 0, 0, 1, 1) + "\\", ExtHeader(2, 2, "") + V4(10, 0, 0, 1, 1) + V4(10, 0, 0, 2, 1) + "\\"}, 2, ""},
        {"label", {ExtHeader(1, 1, "featured") + V4(10, 0, 0, 1, 1) + "\\"}, 1, "featured"},
        {"long label", {ExtHeader(1, 1, longLabel) + V4(10, 0, 0, 1, 1) + "\\"}, 1, longLabel.substr(0, 31)},
        {"bad header", {ExtHeader(3, 2, "x") + V4(10, 0, 0, 1, 1) + "\\"}, 1, ""},
        {"second packet appends", {ExtHeader(1, 2, "") + V4(10, 0, 0, 1, 1) + "\\", ExtHeader(2, 2, "") + V4(10, 0, 0, 2, 1) + "\\"}, 2, ""},
        {"changed packet count resets", {ExtHeader(1, 2, "") + V4(10, 0, 0, 1, 1) + "\\", ExtHeader(2, 3, "") + V4(10, 0, 0, 2, 1) + "\\"}, 1, ""},
        {"IPv6 entries", {ExtHeader(1, 1, "") + V6Loopback(27960) + V4(10, 0, 0, 1, 1) + "\\"}, 2, ""},
        {"IPv6 in a plain reply ends it", {"getserversResponse" + V6Loopback(27960) + V4(10, 0, 0, 1, 1) + "\\"}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Asking again makes each case start from an empty list, whatever the case before it left
        // there.
        Query();
        TestSupport::LogCapture log(Log::TTY_CONSOLE);
        for (const std::string& r : c.replies) {
            Reply(master_, r, r.rfind("getserversExt", 0) == 0);
        }
        EXPECT_EQ(CL_ServerCount(1), c.count);
        if (c.count > 0) {
            EXPECT_EQ(Browser().global[c.count - 1].label, c.label);
        }
        int warnings = 0;
        for (const std::string& line : log.Lines()) {
            warnings += line.find("CL_GSRFeaturedLabel: overflow") != std::string::npos;
        }
        // Only the 40-character label is cut, to 31 characters, and that must be logged exactly
        // once; the shorter labels log nothing.
        EXPECT_EQ(warnings, c.label.size() == 31 ? 1 : 0);
    }
}

TEST_F(MasterQueries, RepliesAndLinksFromOthersAreIgnored) {
    Query();
    UdpSocket stranger;
    Reply(stranger, ExtHeader(1, 1, "") + V4(10, 0, 0, 1, 1) + "\\");
    EXPECT_EQ(CL_ServerCount(1), -1);
    // A link pair has no markers: six bytes of IPv4 address and port, then eighteen of IPv6, both
    // on port 27960. The explicit length 6 keeps the NULs inside the literal.
    std::string links = std::string("getserversExtResponseLinks") + '\0' + std::string("\x7f\x00\x00\x01\x6d\x38", 6) +
                        std::string(15, '\0') + '\x01' + "\x6d\x38";
    Reply(stranger, links);
    EXPECT_EQ(Browser().linkCount, 0);
    // The same bytes are accepted from the master, so the refusal above rests on the sender alone.
    Reply(master_, links);
    EXPECT_EQ(Browser().linkCount, 1);
}

// Through the client's packet dispatcher: the command word ends at the
// first NUL, backslash or slash, so an entry may follow it at once.
TEST_F(MasterQueries, TheDispatcherRoutesRepliesWhoseEntriesFollowTheWord) {
    struct Case {
        std::string name;
        std::string reply;
        int count;
    };
    // The word must match whole: one letter more or less leaves the count at -1. In the line-end
    // row the bytes of value 10 are newlines, which must not cut the entry short.
    const Case cases[] = {
        {"plain reply", "getserversResponse" + V4(10, 0, 0, 1, 1) + V4(10, 0, 0, 2, 2) + "\\EOT", 2},
        {"extended reply with IPv6 first", "getserversExtResponse" + V6Loopback(27960) + V4(10, 0, 0, 1, 1) + "\\", 2},
        {"extended reply with a header", ExtHeader(1, 1, "") + V4(10, 0, 0, 1, 1) + "\\", 1},
        {"an address byte that ends a line", "getserversResponse" + V4(10, 0, 10, 10, 10) + "\\", 1},
        {"a longer word", "getserversResponses" + V4(10, 0, 0, 1, 1) + "\\", -1},
        {"another word's prefix", "getserversRespons" + V4(10, 0, 0, 1, 1) + "\\", -1},
        {"links are not servers", std::string("getserversExtResponseLinks") + '\0', -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Query();
        // Sent without Reply, which would pick the handler itself; here that choice is under test.
        master_.SendTo(ProcessPort(), OutOfBand(c.reply));
        auto packet = ReceiveOnProcess();
        ASSERT_TRUE(packet);
        CL_HandlePacket(packet->from, &packet->msg);
        EXPECT_EQ(CL_ServerCount(1), c.count);
    }
}

TEST_F(MasterQueries, LinkedAddressesGiveOneEntry) {
    Query();
    std::string pair = std::string("\x7f\x00\x00\x01\x6d\x38", 6) + std::string(15, '\0') + '\x01' + "\x6d\x38";
    // The link has to be known before the servers arrive, since the two loopback entries are
    // merged through it: three entries are sent and two remain.
    Reply(master_, std::string("getserversExtResponseLinks") + '\0' + pair);
    ASSERT_EQ(Browser().linkCount, 1);
    Reply(master_, ExtHeader(1, 1, "") + V4(127, 0, 0, 1, 27960) + V6Loopback(27960) + V4(10, 0, 0, 9, 1) + "\\");
    ASSERT_EQ(CL_ServerCount(1), 2);
    // net_enabled 1: the IPv4 half.
    EXPECT_EQ(Net::FormatAddress(Browser().global[0].address), "127.0.0.1:27960");
    EXPECT_EQ(Net::FormatAddress(Browser().global[1].address), "10.0.0.9:1");
}

}  // namespace
