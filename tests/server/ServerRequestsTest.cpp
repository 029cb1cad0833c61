// Requests the server serves in-process: the limiter of status and info
// queries from addresses outside the local networks, and sgame calls (the
// challenge encryption, decrypted with the test's own keys by the openssl
// tool; a shared region handed over again). No socket is open in this
// process, so no reply leaves it.

#include "support/ChildProgram.h"
#include "support/TempDir.h"
#include "support/VmTestSupport.h"

#include "server/ServerLocal.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

netAddress_t Ipv4(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port = 27960) {
    netAddress_t address{};
    address.type = ADDR_IP;
    address.ipv4[0] = a;
    address.ipv4[1] = b;
    address.ipv4[2] = c;
    address.ipv4[3] = d;
    address.port = htons(port);
    return address;
}

void Query(const netAddress_t& from, const std::string& text) {
    static uint8_t buffer[MAX_MSGLEN];
    msg_t msg;
    InitNetMessage(&msg, buffer, sizeof(buffer));
    std::memcpy(buffer, "\xff\xff\xff\xff", 4);
    std::memcpy(buffer + 4, text.data(), text.size());
    msg.size = static_cast<int>(4 + text.size());
    SV_ConnectionlessPacket(from, &msg);
}

class QueryLimiter : public testing::Test {
protected:
    void SetUp() override {
        NetActiveSockets sockets = NET_ActiveSockets();
        ASSERT_EQ(sockets.ip, -1) << "a reply could leave the process";
        ASSERT_EQ(sockets.ip6, -1) << "a reply could leave the process";
        // The limiter's notices are spaced by the server's clock; each
        // test starts far after the last one.
        static int32_t start = 1000000;
        start += 1000000;
        svs.time = start;
        std::fill(std::begin(svs.queryLimits), std::end(svs.queryLimits), QueryReceipt{});
        log_.Clear();
    }
    int Notices(const std::string& part) { return log_.Count(part); }

    VmTest::CaptureTarget log_{Log::TTY_CONSOLE};
};

constexpr const char* FLOOD = "Detected flood of getinfo/getstatus connectionless packets";

TEST_F(QueryLimiter, FiveQueriesOfOneNetworkPassInTwoSecondsThenItWaits) {
    struct Step {
        netAddress_t from;
        int advanceMs;
        bool refused;
        const char* notice;
    };
    const char* fromSeven = "Possible DRDoS attack to address 198.51.100.7, ignoring getinfo/getstatus";
    const char* fromNinety = "Possible DRDoS attack to address 198.51.100.90, ignoring getinfo/getstatus";
    const Step steps[] = {
        {Ipv4(198, 51, 100, 7), 0, false, nullptr},
        {Ipv4(198, 51, 100, 7), 10, false, nullptr},
        {Ipv4(198, 51, 100, 7, 1), 10, false, nullptr},
        {Ipv4(198, 51, 100, 8), 10, false, nullptr},
        {Ipv4(198, 51, 100, 7), 10, false, nullptr},
        // The sixth of the network within two seconds.
        {Ipv4(198, 51, 100, 7), 10, true, fromSeven},
        // Another host of the same /24 waits too; the notice is spaced by a
        // second, so this one is silent.
        {Ipv4(198, 51, 100, 90), 10, true, nullptr},
        {Ipv4(198, 51, 100, 90), 1000, true, fromNinety},
        // Another network is not held up.
        {Ipv4(203, 0, 113, 1), 0, false, nullptr},
        // Two seconds after its first five, the network may ask again.
        {Ipv4(198, 51, 100, 7), 1000, false, nullptr},
    };
    int index = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(index++);
        svs.time += step.advanceMs;
        log_.Clear();
        int drdos = Notices("Possible DRDoS attack");
        Query(step.from, index % 2 ? "getstatus" : "getinfo x");
        if (step.notice)
            EXPECT_EQ(Notices(step.notice), 1) << log_.Joined();
        else
            EXPECT_EQ(Notices("Possible DRDoS attack"), drdos) << log_.Joined();
        // A query that passes takes a place in the table; a refused one
        // does not, so the table shows which it was.
        int taken = 0;
        for (const QueryReceipt& r : svs.queryLimits)
            taken += r.time == svs.time;
        EXPECT_EQ(taken > 0, !step.refused);
    }
}

TEST_F(QueryLimiter, FortyEightQueriesInTwoSecondsHoldUpEveryone) {
    for (int i = 0; i < 48; i++) {
        Query(Ipv4(198, 18, static_cast<uint8_t>(i), 1), "getstatus");
        svs.time += 1;
    }
    EXPECT_EQ(Notices(FLOOD), 0);
    Query(Ipv4(198, 19, 0, 1), "getstatus");
    EXPECT_EQ(Notices(FLOOD), 1);
    // The flood notice is spaced by a second as well.
    Query(Ipv4(198, 19, 0, 2), "getinfo");
    EXPECT_EQ(Notices(FLOOD), 1);
    svs.time += 2000;
    Query(Ipv4(198, 19, 0, 3), "getstatus");
    EXPECT_EQ(Notices(FLOOD), 1) << "the window has passed";
}

TEST_F(QueryLimiter, LocalNetworksAndLoopbackAreNeverHeldUp) {
    for (const netAddress_t& from : {Ipv4(127, 0, 0, 1), Ipv4(10, 1, 2, 3), Ipv4(192, 168, 0, 9),
                                     Ipv4(172, 20, 0, 1)}) {
        for (int i = 0; i < 60; i++)
            Query(from, "getstatus");
    }
    EXPECT_EQ(Notices("Possible DRDoS attack"), 0);
    EXPECT_EQ(Notices(FLOOD), 0);
    for (const QueryReceipt& r : svs.queryLimits)
        EXPECT_EQ(r.time, 0) << "a local query took a place in the table";
}

// The sgame's calls, served by the server's module host with no module
// behind it: the test holds the module's end of the socket.
class GameCalls : public testing::Test {
protected:
    void SetUp() override {
        auto pair = IPC::CreateSocketPair();
        host_.GetRootChannel().socket = std::move(pair.first);
        moduleEnd_ = std::move(pair.second);
    }

    struct Result {
        int32_t success;
        std::string clear, encrypted;
    };
    Result Call(const std::string& hexModulus) {
        IPC::Writer w;
        w.Write<std::string>(hexModulus);
        IPC::Reader request;
        request.AppendData(w.GetData().data(), w.GetData().size());
        host_.HandleSyscallMessage(13, std::move(request));
        auto [id, reply] = moduleEnd_.RecvMsg();
        EXPECT_EQ(id, IPC::ID_RETURN);
        auto [success, clear, encrypted] = IPC::ReadTuple<std::tuple<int32_t, std::string, std::string>>(reply);
        return {success, clear, encrypted};
    }

    // A fresh key of that many bits; its modulus in hexadecimal.
    std::string MakeKey(int bits) {
        std::string key = dir_ / ("key" + std::to_string(bits) + ".pem");
        EXPECT_EQ(VmTest::RunCommand("openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:" +
                                     std::to_string(bits) + " -out " + TestSupport::ShellQuote(key) + " 2>/dev/null"),
                  0);
        EXPECT_EQ(VmTest::RunCommand("openssl rsa -in " + TestSupport::ShellQuote(key) + " -noout -modulus > " +
                                     TestSupport::ShellQuote(key + ".mod")), 0);
        std::string text = VmTest::ReadFile(key + ".mod");
        // "Modulus=<HEX>\n"
        size_t eq = text.find('=');
        return eq == std::string::npos ? "" : text.substr(eq + 1, text.find('\n') - eq - 1);
    }

    // The bytes of a number in hexadecimal, `width` bytes wide.
    static std::string HexToBytes(const std::string& hex, size_t width) {
        std::string padded = std::string(width * 2 > hex.size() ? width * 2 - hex.size() : 0, '0') + hex;
        std::string bytes;
        for (size_t i = 0; i + 1 < padded.size(); i += 2)
            bytes += static_cast<char>(std::stoi(padded.substr(i, 2), nullptr, 16));
        return bytes;
    }

    // A host of its own, whose shared region goes with it.
    GameVM host_{"sgame_calls"};
    TestSupport::TempDir dir_{"challenge"};
    IPC::Socket moduleEnd_;
};

TEST_F(GameCalls, EncryptChallengeWithA2048BitKeyIsWhatItsOwnerDecrypts) {
    std::string modulus = MakeKey(2048);
    ASSERT_EQ(modulus.size(), 512u);
    Result r = Call(modulus);
    EXPECT_EQ(r.success, 1);
    std::string cipher = dir_ / "cipher.bin";
    VmTest::WriteFile(cipher, HexToBytes(r.encrypted, 256));
    ASSERT_EQ(VmTest::RunCommand("openssl pkeyutl -decrypt -inkey " + TestSupport::ShellQuote(dir_ / "key2048.pem") +
                                 " -in " + TestSupport::ShellQuote(cipher) + " -out " +
                                 TestSupport::ShellQuote(dir_ / "plain.bin")),
              0);
    std::string plain = VmTest::ReadFile(dir_ / "plain.bin");
    EXPECT_EQ(plain.size(), 245u);
    EXPECT_EQ(plain, HexToBytes(r.clear, 245));
    // Each call makes a new challenge.
    EXPECT_NE(Call(modulus).clear, r.clear);
}

TEST_F(GameCalls, EncryptChallengeFailsWithKeysTooSmallOrUnreadable) {
    std::string small = MakeKey(1024);
    ASSERT_EQ(small.size(), 256u);
    for (const std::string& key : {small, std::string(), std::string("not hex"), std::string("00")}) {
        SCOPED_TRACE(key);
        Result r = Call(key);
        EXPECT_EQ(r.success, 0);
        // The challenge is still made, for a module that shows it.
        EXPECT_FALSE(r.clear.empty());
    }
}

// The sgame may hand over its shared region again (a second call 0 with a
// new object): the previous mapping goes, and the clients' entities, which
// lay in it, must move to the new one rather than point into freed memory.
TEST_F(GameCalls, AClientsEntityMovesWithANewSharedRegion) {
    constexpr int slots = 2, entitySize = 448, clientSize = 116;
    constexpr size_t regionSize = size_t(MAX_GENTITIES) * entitySize + slots * clientSize;
    svs.clients.resize(slots);
    std::memset(static_cast<void*>(svs.clients.data()), 0, slots * sizeof(ServerClient));
    auto handOver = [&](uint8_t marker) {
        int fd = IPC::CreateShmRegion(regionSize);
        ASSERT_NE(fd, -1);
        ASSERT_EQ(pwrite(fd, &marker, 1, 448 + 4), 1);  // entity 1, byte 4
        IPC::Writer w;
        w.Write<int32_t>(slots);
        w.Write<int32_t>(entitySize);
        w.Write<int32_t>(clientSize);
        IPC::Reader request;
        request.AppendData(w.GetData().data(), w.GetData().size());
        request.AppendHandle({fd, IPC::TAG_SHARED_MEMORY, regionSize});
        host_.HandleSyscallMessage(0, std::move(request));
    };
    handOver(1);
    svs.clients[1].entity = SV_GentityNum(1);
    handOver(2);
    EXPECT_EQ(svs.clients[1].entity, SV_GentityNum(1));
    EXPECT_EQ(svs.clients[1].entity[4], 2);
    EXPECT_EQ(svs.clients[0].entity, nullptr) << "a slot without an entity gets none";
    SV_ClearGameData();
    svs.clients.clear();
}

}  // namespace
