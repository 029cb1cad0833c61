// The remote console client against a UDP peer written here: the plain,
// encrypted and challenge-bound forms, the refusals, discovery, and the
// level a server's answer may set.

#include <gtest/gtest.h>

#include "ClientNetSupport.h"
#include "support/LogCapture.h"

namespace {

using namespace ClientNetTest;

// The socket in server_ plays the remote server. It exists before SetUp runs, so its port can go
// into the destination cvar, and tests read from it what the client sent.
class RconClient : public testing::Test {
protected:
    void SetUp() override {
        // Not connected: the commands go to rcon.client.destination, not
        // to a game server some case before left the client "connected" to.
        CL_Static().state = CA_DISCONNECTED;
        Cmd::ExecuteCommand("reset rcon.client.secure");
        OpenLoopbackSockets();
        Cvar::SetValue("rcon.client.destination", "127.0.0.1:" + std::to_string(server_.Port()));
        // The space makes the plain form show whether the password is escaped.
        Cvar::SetValue("rcon.client.password", "pass word");
    }
    void TearDown() override { NET_OpenSocketsFromCvars(false); }

    // Returns the datagram without its four 0xff marker bytes. A timeout and a datagram lacking
    // the marker both give nullopt, so a test that expects silence can't tell them apart.
    std::optional<std::string> Next(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        auto d = server_.Receive(timeout);
        if (!d || d->compare(0, 4, "\xff\xff\xff\xff") != 0) {
            return std::nullopt;
        }
        return d->substr(4);
    }

    // Undoes the client's encryption with a base64 decoder of its own, then AES-256 under the
    // SHA-256 of the password. A failed check is recorded but doesn't stop the caller.
    static std::string Decrypt(const std::string& base64Text, const std::string& password) {
        std::string cipher;
        EXPECT_EQ(base64Text.size() % 4, 0u);
        static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        uint32_t acc = 0;
        int bits = 0;
        for (char c : base64Text) {
            if (c == '=') {
                break;
            }
            // Six bits come in per character and a byte leaves once eight are held. For "TW", 19
            // and 22 make twelve bits: the upper eight give 0x4D, 'M', and four stay for the next
            // character. Older bits above them are masked off.
            acc = (acc << 6) | static_cast<uint32_t>(alphabet.find(c));
            bits += 6;
            if (bits >= 8) {
                bits -= 8;
                cipher += static_cast<char>((acc >> bits) & 0xff);
            }
        }
        Crypto::Data key = Crypto::SHA256(Crypto::Data(password.begin(), password.end()));
        Crypto::Data plain;
        EXPECT_TRUE(Crypto::AES256Decrypt(Crypto::Data(cipher.begin(), cipher.end()), key, plain));
        return std::string(plain.begin(), plain.end());
    }

    UdpSocket server_;
};

// A value above 2 is refused and the cvar keeps what it had.
TEST_F(RconClient, DefaultLevelIsChallengeBound) {
    EXPECT_EQ(Cvar::GetValue("rcon.client.secure"), "2");
    Cvar::SetValue("rcon.client.secure", "3");
    EXPECT_EQ(Cvar::GetValue("rcon.client.secure"), "2");
}

TEST_F(RconClient, EachLevelSendsItsForm) {
    struct Case {
        const char* secure;
        const char* command;
        const char* mode;  // null: plain "rcon"
        const char* plaintext;
    };
    // The 16-character command fills an AES block exactly, which is the edge case for padding; the
    // other encrypted one doesn't.
    const Case cases[] = {
        {"0", "rcon say \"hi there\"", nullptr, nullptr},
        {"1", "rcon 0123456789abcdef", "PLAIN", "0123456789abcdef"},
        {"1", "rcon kick \"a b\"", "PLAIN", "kick \"a b\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        Cvar::SetValue("rcon.client.secure", c.secure);
        Cmd::ExecuteCommand(c.command);
        auto packet = Next();
        ASSERT_TRUE(packet);
        if (!c.mode) {
            // The password is one escaped word, whatever it holds.
            EXPECT_EQ(*packet, "rcon " + Cmd::EscapeArgument("pass word") + " say \"hi there\"");
            continue;
        }
        std::string prefix = std::string("srcon ") + c.mode + " ";
        ASSERT_EQ(packet->compare(0, prefix.size(), prefix), 0) << *packet;
        std::string base64 = packet->substr(prefix.size());
        if (std::string(c.plaintext).size() == 16) {
            // A full block gains a whole block of padding, so 16 bytes become 32, and base64 turns
            // 32 bytes into 11 groups of 4, 44 characters.
            EXPECT_EQ(base64.size(), 44u);
        }
        EXPECT_EQ(Decrypt(base64, "pass word"), c.plaintext);
    }
}

TEST_F(RconClient, ChallengeLevelWaitsForTheChallenge) {
    Cvar::SetValue("rcon.client.secure", "2");
    Cmd::ExecuteCommand("rcon status");
    auto first = Next();
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, "getchallenge");
    // The command is held back: nothing but the request for a challenge goes out until an answer
    // arrives.
    EXPECT_FALSE(Next(std::chrono::milliseconds(200)));

    netAddress_t server = LoopbackAddress(server_.Port());
    // Differs from the server in the port alone, so the port must be part of the match. At 65535
    // adding one would leave the valid range, hence 1.
    netAddress_t other = LoopbackAddress(server_.Port() == 65535 ? 1 : server_.Port() + 1);
    TestSupport::LogCapture log(Log::TTY_CONSOLE);
    // The wrong sender is turned away without losing the waiting request, which the next call
    // still finds.
    EXPECT_FALSE(CL_RconChallengeResponse(other, "f00d"));
    EXPECT_TRUE(CL_RconChallengeResponse(server, "c0ffee"));
    auto srcon = Next();
    ASSERT_TRUE(srcon);
    // 16 is the length of "srcon CHALLENGE " with its trailing space; the base64 text starts right
    // after it.
    ASSERT_EQ(srcon->compare(0, 16, "srcon CHALLENGE "), 0) << *srcon;
    // The challenge is encrypted together with the command, separated by a space.
    EXPECT_EQ(Decrypt(srcon->substr(16), "pass word"), "c0ffee status");
    // Sent once: the request left the list.
    EXPECT_FALSE(CL_RconChallengeResponse(server, "c0ffee"));
    EXPECT_FALSE(Next(std::chrono::milliseconds(200)));
}

// Each case breaks one requirement and leaves the others met, so the notice names the one that
// failed. "[::1" lacks its closing bracket and can't be resolved.
TEST_F(RconClient, RefusalsSendNothing) {
    struct Case {
        const char* password;
        const char* destination;  // null: the test server
        const char* command;
        const char* notice;
    };
    const Case cases[] = {
        {"", nullptr, "rcon status", "You must set 'rcon.client.password' before issuing an rcon command."},
        {"pw", "", "rcon status", "Connect to a server or set the 'rcon.client.destination' cvar to issue rcon commands"},
        {"pw", "", "rconDiscover", "Connect to a server or set the 'rcon.client.destination' cvar to discover rcon settings"},
        {"pw", nullptr, "rcon", "Invalid rcon message: Missing command"},
        {"pw", "[::1", "rcon status", "Could not resolve the rcon destination"},
        {"pw", "[::1", "rconDiscover", "Could not resolve the rcon destination"},
    };
    // At this level an accepted command would go out at once, so silence means it was refused.
    Cvar::SetValue("rcon.client.secure", "1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        Cvar::SetValue("rcon.client.password", c.password);
        Cvar::SetValue("rcon.client.destination",
                       c.destination ? c.destination : "127.0.0.1:" + std::to_string(server_.Port()));
        TestSupport::LogCapture log(Log::TTY_CONSOLE);
        Cmd::ExecuteCommand(c.command);
        bool found = false;
        for (const std::string& line : log.Lines()) {
            // The notice may be on any captured line, since other output can come with it.
            found = found || line.find(c.notice) != std::string::npos;
        }
        EXPECT_TRUE(found) << c.notice;
        EXPECT_FALSE(Next(std::chrono::milliseconds(100)));
    }
}

TEST_F(RconClient, DiscoveryAnswerOnlyRaisesTheLevel) {
    // Sending the query is also what makes the server the target that CL_IsRconTarget recognises
    // below.
    Cmd::ExecuteCommand("rconDiscover");
    auto packet = Next();
    ASSERT_TRUE(packet);
    EXPECT_EQ(*packet, "rconinfo");
    netAddress_t server = LoopbackAddress(server_.Port());
    netAddress_t stranger = LoopbackAddress(server_.Port() == 65535 ? 1 : server_.Port() + 1);
    EXPECT_TRUE(CL_IsRconTarget(server));
    EXPECT_FALSE(CL_IsRconTarget(stranger));

    struct Case {
        const char* before;
        const netAddress_t* from;
        const char* info;
        const char* after;
    };
    // The level ends at the higher of the old and the offered one: 1 offered 2 becomes 2, 2
    // offered 0 stays 2. An offer from a stranger, above the range or not a number changes
    // nothing.
    const Case cases[] = {
        {"0", &server, "\\secure\\1\\encryption\\AES256", "1"},
        {"1", &server, "\\secure\\2", "2"},
        {"2", &server, "\\secure\\0", "2"},
        {"1", &server, "\\secure\\0", "1"},
        {"0", &stranger, "\\secure\\2", "0"},
        {"0", &server, "\\secure\\9", "0"},
        {"0", &server, "\\secure\\x", "0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.info);
        Cvar::SetValue("rcon.client.secure", c.before);
        CL_RconInfoResponse(*c.from, c.info);
        EXPECT_EQ(Cvar::GetValue("rcon.client.secure"), c.after);
    }
}

// The remote console's answers come back as "print" packets: its target
// may print on this console, but only the game server may end the
// connection with a dialog, and nobody else may print at all.
TEST_F(RconClient, OnlyTheTargetPrintsAndItCannotEndTheConnection) {
    // Makes the test server the remote console target, which the packets below depend on.
    Cmd::ExecuteCommand("rconDiscover");
    ASSERT_TRUE(Next());
    netAddress_t server = LoopbackAddress(server_.Port());
    netAddress_t stranger = LoopbackAddress(server_.Port() == 65535 ? 1 : server_.Port() + 1);
    auto deliver = [](const netAddress_t& from, const std::string& text) {
        std::string bytes = OutOfBand("print\n" + text);
        std::vector<uint8_t> buffer(bytes.begin(), bytes.end());
        // InitNetMessage is told the buffer holds MAX_MSGLEN bytes, so it has to be that large;
        // msg.size then gives the part that is filled.
        buffer.resize(MAX_MSGLEN);
        msg_t msg;
        InitNetMessage(&msg, buffer.data(), MAX_MSGLEN);
        msg.size = static_cast<int32_t>(bytes.size());
        CL_HandlePacket(from, &msg);
    };
    TestSupport::LogCapture log(Log::TTY_CONSOLE);
    // A dialog from the target neither throws nor prints, as the missing "goodbye" shows below.
    EXPECT_NO_THROW(deliver(server, "[err_dialog]the target says goodbye"));
    deliver(stranger, "a stranger speaks");
    // Sent last, so it also shows that the two ignored packets didn't stop the target from
    // printing.
    deliver(server, "the target answers");
    std::string all;
    for (const std::string& line : log.Lines())
        all += line + "\n";
    EXPECT_NE(all.find("the target answers"), std::string::npos) << all;
    EXPECT_EQ(all.find("goodbye"), std::string::npos) << all;
    EXPECT_EQ(all.find("stranger"), std::string::npos) << all;
}

}  // namespace
