/*
 * Tests the channel layer that numbers messages, splits long ones into fragments and puts them
 * together again. The fixture sends real datagrams to its own loopback socket with Send, which
 * returns them as strings, and a test then passes them to the other channel with Accept in
 * whatever order, number or shape it wants. Nothing reaches a receiver unless the test hands it
 * over. SetUp must open the sockets before it can learn the port and set up the channels.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/Drops.h"

using TestSupport::ExpectDrop;
#include "NetLogCapture.h"
#include "NetTestUtil.h"
#include "net/net.h"

namespace {

using Packet = std::string;

// A client channel and a server channel in one process, both talking to the
// process's own socket of one family: every packet is read back from the
// socket and handed to the other side by the test, which can lose,
// duplicate and reorder them on the way.
class ChannelPair : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        // Comes first, because it saves the network variables and points them at loopback before
        // the sockets are opened.
        config_ = std::make_unique<NetConfig>();
        // Client packets carry this value, and the server channel below is set up with the same
        // number.
        Net::qportVariable.Set(0x1234);
        NET_OpenSocketsFromCvars(true);
        int family = GetParam();
        // The port is known only once the sockets are open.
        int port = Cvar_FindRecord(family == AF_INET ? "net_currentPort" : "net_currentPort6")->integer;
        self_ = LoopbackAddress(family, port);
        fd_ = family == AF_INET ? NET_ActiveSockets().ip : NET_ActiveSockets().ip6;
        ASSERT_GE(fd_, 0);
        client_ = std::make_unique<netchan_t>();
        server_ = std::make_unique<netchan_t>();
        Netchan_Setup(client_.get(), NS_CLIENT, self_, 0);
        Netchan_Setup(server_.get(), NS_SERVER, self_, 0x1234);
    }
    // Destroying the config restores the saved variables and lets the sockets follow them.
    void TearDown() override { config_.reset(); }

    // Every packet sent so far, in arrival order.
    std::vector<Packet> Collect(size_t expected) {
        std::vector<Packet> packets;
        std::vector<uint8_t> bytes(MAX_MSGLEN);
        msg_t msg;
        InitNetMessage(&msg, bytes.data());
        netAddress_t from;
        // The count is tested first, so the wait for a further packet, up to three seconds, is
        // spent only when one is missing.
        while (packets.size() < expected && WaitPacket(fd_, &from, &msg)) {
            packets.emplace_back(bytes.begin(), bytes.begin() + msg.size);
        }
        return packets;
    }

    // Sends the whole message (all fragments) and returns its packets.
    std::vector<Packet> Send(netchan_t* chan, const std::string& message) {
        int before = chan->outgoingSeq;
        Netchan_Transmit(chan, static_cast<int>(message.size()),
                         reinterpret_cast<const uint8_t*>(message.data()));
        size_t count = 1;
        // Netchan_Transmit has sent the first packet; hasUnsent stays set until the closing
        // fragment is out. A message of 2600 bytes takes two more rounds.
        while (chan->hasUnsent) {
            Netchan_TransmitNextFragment(chan);
            count++;
        }
        // The number advances once per message, not per fragment.
        EXPECT_EQ(chan->outgoingSeq, before + 1);
        return Collect(count);
    }

    // Hands one packet to a channel; the message when it completes one.
    bool Accept(netchan_t* chan, const Packet& packet, std::string* message = nullptr, int maxsize = 40000) {
        // Works on a copy, since a completed message is rebuilt in this buffer. The packet must
        // not be longer than maxsize, as the copy below does not check it.
        std::vector<uint8_t> bytes(static_cast<size_t>(maxsize));
        std::copy(packet.begin(), packet.end(), bytes.begin());
        msg_t msg;
        InitNetMessage(&msg, bytes.data(), maxsize);
        msg.size = static_cast<int>(packet.size());
        // False means either a refused packet or a fragment that does not complete its message
        // yet.
        if (!Netchan_AcceptPacket(chan, &msg)) {
            return false;
        }
        EXPECT_TRUE(msg.rawMode);
        EXPECT_EQ(msg.bitPos, 8 * msg.readPos);
        if (message) {
            // The payload starts at readPos, behind the header that the channel has consumed.
            message->assign(bytes.begin() + msg.readPos, bytes.begin() + msg.size);
        }
        std::memcpy(&lastHead_, bytes.data(), 4);
        lastReadPos_ = msg.readPos;
        return true;
    }

    // The same length and seed give the same bytes, so a test can build the expected message again
    // instead of keeping it.
    static std::string Message(size_t length, uint32_t seed) {
        std::mt19937 rng(seed);
        std::string m(length, '\0');
        for (char& c : m) {
            c = static_cast<char>(rng());
        }
        return m;
    }

    std::unique_ptr<NetConfig> config_;
    netAddress_t self_{};
    int fd_ = -1;
    std::unique_ptr<netchan_t> client_;
    std::unique_ptr<netchan_t> server_;
    uint32_t lastHead_ = 0;
    int lastReadPos_ = 0;
};

TEST_P(ChannelPair, MessageSizesAndFragments) {
    struct Case {
        size_t length;
        // A fragment shorter than 1300 bytes ends the message. That is why 1300 and 2600 bytes
        // need an empty closing fragment, and 1299 is the longest message that goes out whole.
        std::vector<int> fragments;  // empty: one whole packet
    };
    const Case cases[] = {
        {0, {}}, {1299, {}}, {1300, {1300, 0}}, {2600, {1300, 1300, 0}}, {2601, {1300, 1300, 1}},
    };
    // Runs both directions, as the two sides have different headers.
    for (netchan_t* sender : {client_.get(), server_.get()}) {
        netchan_t* receiver = sender == client_.get() ? server_.get() : client_.get();
        for (const Case& c : cases) {
            std::string m = Message(c.length, static_cast<uint32_t>(c.length));
            // Read before sending, because Send moves it on.
            int seq = sender->outgoingSeq;
            std::vector<Packet> packets = Send(sender, m);
            // Four bytes of sequence number, and two more of qport from the client.
            size_t header = sender->side == NS_CLIENT ? 6 : 4;
            if (c.fragments.empty()) {
                ASSERT_EQ(packets.size(), 1u);
                EXPECT_EQ(packets[0].size(), header + c.length);
            } else {
                ASSERT_EQ(packets.size(), c.fragments.size()) << c.length;
                for (size_t i = 0; i < packets.size(); i++) {
                    // A fragment has four more header bytes. The last one of 2601 bytes is 6 + 4 +
                    // 1 = 11 bytes from the client and 9 from the server.
                    EXPECT_EQ(packets[i].size(), header + 4 + c.fragments[i]) << c.length;
                }
            }
            for (const Packet& p : packets) {
                // The sequence number is sent low byte first; the casts to uint8_t keep bytes
                // above 0x7F from spreading their sign.
                uint32_t s = static_cast<uint8_t>(p[0]) | static_cast<uint8_t>(p[1]) << 8 |
                             static_cast<uint8_t>(p[2]) << 16 |
                             static_cast<uint32_t>(static_cast<uint8_t>(p[3])) << 24;
                EXPECT_EQ(s & 0x7FFFFFFFu, static_cast<uint32_t>(seq));
                // The top bit marks a fragment, which leaves 31 bits for the number.
                EXPECT_EQ((s >> 31) != 0, !c.fragments.empty());
                if (sender->side == NS_CLIENT) {
                    // The client's qport follows the sequence number.
                    EXPECT_EQ(static_cast<uint8_t>(p[4]), 0x34);
                    EXPECT_EQ(static_cast<uint8_t>(p[5]), 0x12);
                }
            }
            std::string got;
            for (size_t i = 0; i + 1 < packets.size(); i++) {
                // Up to the last fragment, nothing is delivered.
                EXPECT_FALSE(Accept(receiver, packets[i]));
            }
            ASSERT_TRUE(Accept(receiver, packets.back(), &got)) << c.length;
            if (!c.fragments.empty()) {
                // A reassembled message starts with its sequence number.
                EXPECT_EQ(lastHead_, static_cast<uint32_t>(seq));
                EXPECT_EQ(lastReadPos_, 4);
            }
            EXPECT_TRUE(got == m) << c.length;
            EXPECT_EQ(receiver->incomingSeq, seq);
        }
    }
}

TEST_P(ChannelPair, LargestMessage) {
    std::string m = Message(MAX_MSGLEN, 3);
    std::vector<Packet> packets = Send(client_.get(), m);
    // 25 * 1300 = 32500, and 268 more make 32768.
    ASSERT_EQ(packets.size(), 26u);  // 25 full fragments and 268 bytes
    std::string got;
    for (size_t i = 0; i + 1 < packets.size(); i++) {
        ASSERT_FALSE(Accept(server_.get(), packets[i]));
    }
    // The rebuilt message needs four bytes more than the largest message.
    LogCapture log;
    // The refused attempt runs on a copy, so that server_ keeps its 25 collected fragments for the
    // second one.
    netchan_t copy = *server_;
    EXPECT_FALSE(Accept(&copy, packets.back(), &got, MAX_MSGLEN));
    EXPECT_TRUE(log.Has("fragmentLength 32768 > msg->maxsize"));
    // The extra four bytes hold the sequence number put in front of a rebuilt message.
    ASSERT_TRUE(Accept(server_.get(), packets.back(), &got, MAX_MSGLEN + 4));
    EXPECT_TRUE(got == m);
    EXPECT_THROW(Netchan_Transmit(client_.get(), MAX_MSGLEN + 1, reinterpret_cast<const uint8_t*>(m.data())),
                 Sys::DropErr);
}

TEST_P(ChannelPair, OrderDropsAndDuplicates) {
    LogCapture log;
    // Makes the channel log the packets it refuses or misses, which the checks below look for.
    Cvar_Set("showdrop", "1");
    std::vector<Packet> p1 = Send(client_.get(), "one");
    std::vector<Packet> p2 = Send(client_.get(), "two");
    std::vector<Packet> p3 = Send(client_.get(), "three");
    std::vector<Packet> p4 = Send(client_.get(), "four");
    ASSERT_TRUE(Accept(server_.get(), p1[0]));
    EXPECT_FALSE(Accept(server_.get(), p1[0]));  // duplicate
    EXPECT_TRUE(log.Has("Out-of-order packet 1 at 1"));
    std::string got;
    ASSERT_TRUE(Accept(server_.get(), p4[0], &got));  // skips two
    EXPECT_EQ(got, "four");
    // After 1 the channel expected 2, so the arrival of 4 means 4 - 2 = 2 lost.
    EXPECT_EQ(server_->dropped, 2);
    EXPECT_TRUE(log.Has("Dropped 2 packets at 4"));
    EXPECT_FALSE(Accept(server_.get(), p2[0]));  // late
    EXPECT_FALSE(Accept(server_.get(), p3[0]));
    // Late packets don't move the number back.
    EXPECT_EQ(server_->incomingSeq, 4);
    // NetConfig does not save this variable, so it is reset here for the tests that follow.
    Cvar_Set("showdrop", "0");
}

TEST_P(ChannelPair, LostAndReorderedFragments) {
    LogCapture log;
    Cvar_Set("showdrop", "1");
    std::string big = Message(3000, 9);
    std::vector<Packet> f = Send(server_.get(), big);
    ASSERT_EQ(f.size(), 3u);
    EXPECT_FALSE(Accept(client_.get(), f[0]));
    // This fragment starts at 2600 while only 1300 bytes are in. It is refused, but the part
    // collected so far is kept.
    EXPECT_FALSE(Accept(client_.get(), f[2]));  // the middle one is missing
    EXPECT_TRUE(log.Has("Dropped a message fragment"));
    EXPECT_FALSE(Accept(client_.get(), f[1]));  // it still fits after what came
    std::string got;
    // The refused last fragment has to arrive again; now 2600 bytes are in and it fits.
    ASSERT_TRUE(Accept(client_.get(), f[2], &got));
    EXPECT_TRUE(got == big);

    // A fragment of a newer message discards the partial one.
    std::vector<Packet> a = Send(server_.get(), Message(2000, 1));
    std::vector<Packet> b = Send(server_.get(), Message(2000, 2));
    EXPECT_FALSE(Accept(client_.get(), a[0]));
    EXPECT_FALSE(Accept(client_.get(), b[1]));  // new sequence, but not its start
    // The newer sequence number emptied the collection, and a fragment starting at 1300 does not
    // fit onto 0 bytes.
    EXPECT_EQ(client_->fragmentLength, 0);
    EXPECT_FALSE(Accept(client_.get(), b[0]));
    ASSERT_TRUE(Accept(client_.get(), b[1], &got));
    EXPECT_TRUE(got == Message(2000, 2));
    Cvar_Set("showdrop", "0");
}

TEST_P(ChannelPair, MalformedFragments) {
    LogCapture log;
    Cvar_Set("showdrop", "1");
    std::vector<Packet> f = Send(server_.get(), Message(1500, 4));
    // The declared length runs past the end of the packet.
    Packet cut = f[0].substr(0, 200);
    EXPECT_FALSE(Accept(client_.get(), cut));
    EXPECT_TRUE(log.Has("illegal fragment length"));
    // A negative length.
    Packet neg = f[0];
    // In a server packet the length is in bytes 6 and 7, behind the sequence number and the
    // fragment's start; FF FF is -1 as a signed 16-bit value.
    neg[6] = static_cast<char>(0xFF);
    neg[7] = static_cast<char>(0xFF);
    EXPECT_FALSE(Accept(client_.get(), neg));
    // Too short for the header.
    EXPECT_FALSE(Accept(client_.get(), Packet("\x05\x00", 2)));
    EXPECT_FALSE(Accept(client_.get(), Packet()));
    // None of the malformed packets may count as received.
    EXPECT_EQ(client_->incomingSeq, 0);
    Cvar_Set("showdrop", "0");
}

TEST_P(ChannelPair, RandomLossDuplicationAndReordering) {
    // Seeded with the address family, so a run of either family can be repeated.
    std::mt19937 rng(GetParam());
    std::map<int, std::string> sent;
    std::vector<Packet> wire;
    for (int i = 0; i < 120; i++) {
        // About a quarter of the messages have 1300 to 6299 bytes and are split; the others fit in
        // one packet.
        size_t length = rng() % 4 == 0 ? 1300 + rng() % 5000 : rng() % 1300;
        std::string m = Message(length, rng());
        // Stored under the number that the Send below will use, so a delivery can be looked up by
        // incomingSeq.
        sent[client_->outgoingSeq] = m;
        for (Packet& p : Send(client_.get(), m)) {
            if (rng() % 10 == 0) {
                continue;  // lost
            }
            wire.push_back(p);
            if (rng() % 10 == 0) {
                wire.push_back(p);  // duplicated
            }
        }
        // Occasional swaps of neighbours.
        if (wire.size() >= 2 && rng() % 5 == 0) {
            // May swap fragments of one message as well as packets of two.
            std::swap(wire[wire.size() - 1], wire[wire.size() - 2]);
        }
    }
    int delivered = 0;
    int last = 0;
    for (const Packet& p : wire) {
        std::string got;
        if (Accept(server_.get(), p, &got)) {
            int seq = server_->incomingSeq;
            // Numbers must strictly rise, so a duplicate or a late packet can't deliver a message
            // again.
            ASSERT_GT(seq, last);
            ASSERT_TRUE(sent[seq] == got) << seq;
            last = seq;
            delivered++;
        }
    }
    // Losing one fragment loses its whole message, so not all 120 arrive; the bound makes sure the
    // checks above ran often enough to mean something.
    EXPECT_GT(delivered, 60);
}

// Runs every ChannelPair test once per family; SetUp picks the port and socket from this
// parameter.
INSTANTIATE_TEST_SUITE_P(Families, ChannelPair, ::testing::Values(AF_INET, AF_INET6),
                         [](const auto& info) { return info.param == AF_INET ? "IPv4" : "IPv6"; });

}  // namespace
