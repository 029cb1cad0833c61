// The datagram transport: how messages are cut into pieces, the exact bytes
// of a piece, descriptor passing, and every way a received datagram is
// refused, with no descriptor left open afterwards.

#include "ModuleWire.h"
#include "support/VmTestSupport.h"

#include <sys/socket.h>

#include <cstring>

namespace {

using VmTest::CountOpenFds;
using VmTest::ExpectDrop;
using VmTest::IsOpenFd;

struct Pair {
    IPC::Socket a, b;
    Pair() {
        auto p = IPC::CreateSocketPair();
        a = std::move(p.first);
        b = std::move(p.second);
    }
};

// One raw datagram as it arrived: bytes and descriptors.
struct RawDatagram {
    std::vector<uint8_t> bytes;
    std::vector<int> fds;
    // Received descriptors are new ones in this process, so they need closing here even though the
    // tests close their originals. A copy of this struct would close them twice; RecvRaw therefore
    // hands it out by unique_ptr.
    ~RawDatagram() {
        for (int fd : fds)
            close(fd);
    }
};

std::unique_ptr<RawDatagram> RecvRaw(int fd) {
    auto out = std::make_unique<RawDatagram>();
    out->bytes.resize(200000);
    // Room for 16 descriptors, twice what a piece may carry, so a piece with too many shows up in
    // the count. The CMSG macros read cmsghdr structures from this buffer, hence the alignment.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * 16)];
    iovec iov = {out->bytes.data(), out->bytes.size()};
    msghdr msg = {};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof(control);
    // Does not wait: a datagram sent earlier in the test is already queued, so a null result means
    // that nothing was sent, and a test can check for that without hanging.
    ssize_t n = recvmsg(fd, &msg, MSG_DONTWAIT);
    if (n < 0)
        return nullptr;
    out->bytes.resize(static_cast<size_t>(n));
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        size_t k = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < k; i++) {
            int f;
            std::memcpy(&f, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
            out->fds.push_back(f);
        }
    }
    return out;
}

// Raw datagrams go through the module side's own sender, so that what the
// engine receives was not built by the engine's writer.
void SendRaw(int fd, const std::vector<uint8_t>& bytes, const std::vector<int>& fds = {}) {
    ASSERT_NO_THROW(Module::SendDatagram(fd, bytes, fds));
}

uint32_t U32At(const std::vector<uint8_t>& b, size_t off) {
    uint32_t v;
    std::memcpy(&v, b.data() + off, 4);
    return v;
}

// A header with the given block length, then the block, flag and data.
std::vector<uint8_t> Datagram(uint32_t blockSize, const std::vector<uint8_t>& blockAndRest) {
    // blockSize is written as given and not compared with the block, so a test can announce a
    // length that does not match. A length of 16 becomes 10 00 00 00 in bytes 4 to 7, and bytes 8
    // to 15 of the header stay zero.
    std::vector<uint8_t> d = {0x01, 0xDE, 0xC0, 0xD3};
    for (int i = 0; i < 4; i++)
        d.push_back(static_cast<uint8_t>(blockSize >> (8 * i)));
    d.resize(16, 0);
    d.insert(d.end(), blockAndRest.begin(), blockAndRest.end());
    return d;
}

int NewPipeEnd() {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    close(fds[1]);
    return fds[0];
}

IPC::Writer MessageWith(size_t bytes, const std::vector<IPC::Handle>& handles) {
    IPC::Writer w;
    std::vector<uint8_t> data(bytes);
    for (size_t i = 0; i < bytes; i++)
        data[i] = static_cast<uint8_t>(i * 7);
    w.WriteData(data.data(), data.size());
    for (const IPC::Handle& h : handles)
        w.WriteHandle(h);
    return w;
}

TEST(IpcSocket, SplitsMessagesIntoPiecesOfAtMost4096BytesAndEightDescriptors) {
    struct Case {
        size_t bytes;
        size_t handles;
        std::vector<std::pair<size_t, size_t>> pieces;  // data bytes, descriptors
    };
    // Data and descriptors are cut independently, both from the first piece on, so the number of
    // pieces is the larger of the two needs: 10 bytes fit in one piece, but 9 descriptors need
    // two, and the second has no data. A message with neither sends nothing at all.
    const Case cases[] = {
        {4096, 0, {{4096, 0}}},
        {4097, 0, {{4096, 0}, {1, 0}}},
        {10, 9, {{10, 8}, {0, 1}}},
        {0, 12, {{0, 8}, {0, 4}}},
        {9000, 3, {{4096, 3}, {4096, 0}, {808, 0}}},
        {0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bytes << " bytes, " << c.handles << " handles");
        Pair p;
        int fd = NewPipeEnd();
        std::vector<IPC::Handle> handles(c.handles, IPC::Handle{fd, IPC::TAG_PLAIN, 0});
        p.a.SendMsg(MessageWith(c.bytes, handles));
        for (size_t i = 0; i < c.pieces.size(); i++) {
            auto d = RecvRaw(p.b.GetDesc());
            ASSERT_TRUE(d);
            uint32_t blockSize = U32At(d->bytes, 4);
            EXPECT_EQ(d->fds.size(), c.pieces[i].second);
            // 17 is the 16-byte header plus the flag byte. With 8 plain handles the block is 8 * 5
            // + 1 = 41 bytes, padded to 48, so with 10 data bytes the datagram has 75.
            EXPECT_EQ(d->bytes.size() - 17 - blockSize, c.pieces[i].first);
            EXPECT_EQ(d->bytes[16 + blockSize], i + 1 < c.pieces.size() ? 1 : 0);
        }
        EXPECT_FALSE(RecvRaw(p.b.GetDesc())) << "no further piece";
        close(fd);
    }
}

TEST(IpcSocket, WritesTheDescriptorBlockOfEachKind) {
    Pair p;
    int fd = NewPipeEnd();
    IPC::Writer w;
    w.WriteHandle({fd, IPC::TAG_SHARED_MEMORY, 0x1122334455667788});
    w.WriteHandle({fd, IPC::TAG_HOST_FILE, 5});
    w.WriteHandle({fd, IPC::TAG_PLAIN, 0});
    uint8_t byte = 0xAB;
    w.WriteData(&byte, 1);
    p.a.SendMsg(w);
    auto d = RecvRaw(p.b.GetDesc());
    ASSERT_TRUE(d);
    // Each entry is a tag byte and four flag bytes, followed by 8 bytes of size for shared memory,
    // 4 of mode for a host file and nothing for a plain handle. The 0xFF end mark brings 27 bytes
    // to 28, and zeros fill up to 32.
    const std::vector<uint8_t> expected = {
        0x01, 0xDE, 0xC0, 0xD3, 32, 0,    0,    0,    0,    0,    0,    0,    0,
        0,    0,    0,  // header, D = 13 + 9 + 5 + 1 -> 32
        7,    0,    0,    0,    0,  0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,  // shared memory
        2,    0,    0,    0,    0,  5,    0,    0,    0,                             // host file, mode 5
        13,   0,    0,    0,    0,                                                   // plain
        0xFF, 0,    0,    0,    0,                                                   // end, padding
        0,                                                                           // last piece
        0xAB};
    EXPECT_EQ(d->bytes, expected);
    EXPECT_EQ(d->fds.size(), 3u);
    close(fd);
}

TEST(IpcSocket, DescriptorBlockSizes) {
    IPC::Handle shm{3, IPC::TAG_SHARED_MEMORY, 1};
    IPC::Handle file{3, IPC::TAG_HOST_FILE, 0};
    IPC::Handle plain{3, IPC::TAG_PLAIN, 0};
    IPC::Handle plains[4] = {plain, plain, plain, plain};
    // Entries plus one end byte, rounded up to a multiple of 16: 13 + 1 gives 16, three plain
    // handles give exactly 15 + 1 = 16, and a fourth makes 21, so 32. With no handles there is no
    // end mark either.
    EXPECT_EQ(IPC::DescriptorBlockSize(&shm, 1), 16u);
    EXPECT_EQ(IPC::DescriptorBlockSize(&file, 1), 16u);
    EXPECT_EQ(IPC::DescriptorBlockSize(plains, 3), 16u);
    EXPECT_EQ(IPC::DescriptorBlockSize(plains, 4), 32u);
    EXPECT_EQ(IPC::DescriptorBlockSize(nullptr, 0), 0u);
}

TEST(IpcSocket, RoundTripsDataAndDescriptorsAcrossPieces) {
    Pair p;
    int fds[10];
    for (int& fd : fds)
        fd = NewPipeEnd();
    IPC::Writer w;
    w.Write<uint32_t>(0x00050003);
    // With the id and the length this is 10,008 bytes, so three pieces, while the ten descriptors
    // travel 8 + 2 in the first two; the receiver has to join both lists in order.
    std::string big(10000, 'q');
    w.Write<std::string>(big);
    for (int i = 0; i < 10; i++)
        w.WriteHandle(
            {fds[i], i % 2 ? IPC::TAG_HOST_FILE : IPC::TAG_SHARED_MEMORY, static_cast<uint64_t>(100 + i)});
    p.a.SendMsg(w);
    // The queued datagrams hold their own references to the pipes, so closing here leaves only the
    // received copies for the checks below.
    for (int fd : fds)
        close(fd);

    auto [id, reader] = p.b.RecvMsg();
    EXPECT_EQ(id, 0x00050003u);
    EXPECT_EQ(reader.Read<std::string>(), big);
    ASSERT_EQ(reader.HandlesLeft(), 10u);
    for (int i = 0; i < 10; i++) {
        IPC::OwnedHandle h = reader.Read<IPC::OwnedHandle>();
        EXPECT_EQ(h.GetTag(), i % 2 ? IPC::TAG_HOST_FILE : IPC::TAG_SHARED_MEMORY);
        EXPECT_EQ(h.GetValue(), static_cast<uint64_t>(100 + i));
        EXPECT_TRUE(IsOpenFd(h.GetDescriptor()));
    }
    reader.CheckEndRead();
}

TEST(IpcSocket, ReadsAPieceWithoutDescriptorsAndOneDataByte) {
    Pair p;
    SendRaw(p.a.GetDesc(), Datagram(0, {0, 'x'}));
    IPC::Reader reader;
    EXPECT_FALSE(p.b.RecvPiece(reader));
    ASSERT_EQ(reader.Size(), 1u);
    EXPECT_EQ(reader.GetData()[0], 'x');
}

// Also when the empty handle would only travel in a later piece: the pieces
// before it must not go out, or the module would join them to the next
// message.
TEST(IpcSocket, SendingAnInvalidHandleFailsBeforeAnythingIsSent) {
    struct Case {
        size_t bytes;
        size_t handles;
        size_t invalidAt;
    };
    // In the third case 20 handles are cut into 8, 8 and 4, so the bad one belongs to the last of
    // three pieces; checking piece by piece would already have sent two.
    const Case cases[] = {
        {5, 1, 0},
        {10, 9, 8},
        {9000, 20, 19},
        {9000, 20, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.handles << " handles, invalid at " << c.invalidAt);
        Pair p;
        int fd = NewPipeEnd();
        std::vector<IPC::Handle> handles(c.handles, IPC::Handle{fd, IPC::TAG_PLAIN, 0});
        handles[c.invalidAt].descriptor = -1;
        IPC::Writer w = MessageWith(c.bytes, handles);
        ExpectDrop([&] { p.a.SendMsg(w); }, "IPC: Tried to send an invalid handle");
        EXPECT_FALSE(RecvRaw(p.b.GetDesc()));
        close(fd);
    }
}

// Every refusal of a received datagram, with two descriptors riding along
// that must be closed afterwards.
TEST(IpcSocket, RefusesMalformedDatagramsAndClosesTheirDescriptors) {
    struct Case {
        const char* what;
        std::vector<uint8_t> datagram;
        const char* drop;
    };
    // A datagram needs at least 17 bytes, header and flag; the bad-magic row has exactly that
    // many, so only its first byte is wrong. A length of 0xFFFFFFFF plus 17 would wrap to 16 in 32
    // bits and seem to fit. The "missing" rows end the block inside an entry, for example after 3
    // of the 8 size bytes. Nine entries take 46 of the 48 block bytes and are well formed, so only
    // their number is refused.
    const Case cases[] = {
        {"short", {0x01, 0xDE, 0xC0, 0xD3, 0, 0}, "IPC: Message with invalid header"},
        {"bad magic",
         {0x02, 0xDE, 0xC0, 0xD3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         "IPC: Message with invalid header"},
        {"no flag byte", Datagram(0, {}), "IPC: Message with invalid header"},
        {"block longer than datagram", Datagram(16, {13, 0, 0, 0, 0, 0xFF, 0}),
         "IPC: Message with invalid header"},
        {"block length near 2^32", Datagram(0xFFFFFFFF, {0}), "IPC: Message with invalid header"},
        {"unknown tag", Datagram(16, {5, 0, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
         "IPC: Unrecognized descriptor tag in message: 05"},
        {"flags missing", Datagram(3, {13, 0, 0, 0}), "IPC: Descriptor flags missing from message"},
        {"size missing", Datagram(8, {7, 0, 0, 0, 0, 1, 2, 3, 0}),
         "IPC: Shared memory size missing from message"},
        {"mode missing", Datagram(7, {2, 0, 0, 0, 0, 1, 2, 0}), "IPC: Host file mode missing from message"},
        {"nine entries",
         Datagram(48, {13, 0, 0, 0, 0, 13, 0, 0, 0, 0, 13, 0, 0, 0, 0, 13, 0, 0, 0, 0, 13,   0, 0, 0, 0,
                       13, 0, 0, 0, 0, 13, 0, 0, 0, 0, 13, 0, 0, 0, 0, 13, 0, 0, 0, 0, 0xFF, 0, 0, 0}),
         "IPC: Message with invalid header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pair p;
        int baseline = CountOpenFds();
        int a = NewPipeEnd(), b = NewPipeEnd();
        SendRaw(p.a.GetDesc(), c.datagram, {a, b});
        close(a);
        close(b);
        ExpectDrop([&] { p.b.RecvMsg(); }, c.drop);
        EXPECT_EQ(CountOpenFds(), baseline);
    }
}

TEST(IpcSocket, ZeroLengthReceiveMeansTheOtherEndClosed) {
    Pair p;
    int baseline = CountOpenFds();
    int fd = NewPipeEnd();
    // An empty datagram is received with length 0, just like the end of the connection, so it is
    // refused as a closed socket though the sender is still open. The descriptor that came with it
    // must be closed all the same.
    SendRaw(p.a.GetDesc(), {}, {fd});
    close(fd);
    ExpectDrop([&] { p.b.RecvMsg(); }, "IPC: Socket closed by remote end");
    EXPECT_EQ(CountOpenFds(), baseline);

    p.a.Close();
    ExpectDrop([&] { p.b.RecvMsg(); }, "IPC: Socket closed by remote end");
}

TEST(IpcSocket, RefusesTruncatedDatagrams) {
    Pair p;
    int size = 1 << 20;
    setsockopt(p.a.GetDesc(), SOL_SOCKET, SO_SNDBUF, &size, sizeof(size));
    setsockopt(p.b.GetDesc(), SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
    std::vector<uint8_t> rest(IPC::RECV_BUFFER_SIZE + 1, 0);
    SendRaw(p.a.GetDesc(), Datagram(0, rest));
    ExpectDrop([&] { p.b.RecvMsg(); }, "IPC: Recieved truncated message");

    // The largest piece that fits is taken.
    std::vector<uint8_t> fits(IPC::RECV_BUFFER_SIZE, 0);
    SendRaw(p.a.GetDesc(), Datagram(0, fits));
    IPC::Reader r;
    EXPECT_FALSE(p.b.RecvPiece(r));
    // The header does not count against RECV_BUFFER_SIZE; block, flag and data do. The flag takes
    // one byte, so one less is left as data.
    EXPECT_EQ(r.Size(), IPC::RECV_BUFFER_SIZE - 1);
}

TEST(IpcSocket, MoreThanEightDescriptorsInOnePieceAreRefused) {
    Pair p;
    int baseline = CountOpenFds();
    std::vector<int> fds;
    for (int i = 0; i < 10; i++)
        fds.push_back(NewPipeEnd());
    // The bytes are a complete message with a last-piece flag and a four-byte id, so the refusal
    // comes from the ten descriptors alone.
    SendRaw(p.a.GetDesc(), Datagram(0, {0, 1, 2, 3, 4}), fds);
    for (int fd : fds)
        close(fd);
    ExpectDrop([&] { p.b.RecvMsg(); }, "IPC: Recieved truncated message");
    EXPECT_EQ(CountOpenFds(), baseline);
}

TEST(IpcSocket, DescriptorsNoEntryClaimsAreClosedAndMissingOnesAreEmpty) {
    Pair p;
    int baseline = CountOpenFds();
    // One entry, three descriptors: two are surplus.
    int fds[3] = {NewPipeEnd(), NewPipeEnd(), NewPipeEnd()};
    SendRaw(p.a.GetDesc(), Datagram(16, {13, 0, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0}),
            {fds[0], fds[1], fds[2]});
    for (int fd : fds)
        close(fd);
    {
        auto [id, reader] = p.b.RecvMsg();
        EXPECT_EQ(id, 9u);
        EXPECT_EQ(reader.HandlesLeft(), 1u);
        // The one descriptor above the baseline is the claimed one; the two surplus ones are
        // closed before RecvMsg returns, not when the reader goes.
        EXPECT_EQ(CountOpenFds(), baseline + 1);
    }
    EXPECT_EQ(CountOpenFds(), baseline);

    // Two entries, no descriptor: both handles are empty.
    SendRaw(p.a.GetDesc(),
            Datagram(16, {13, 0, 0, 0, 0, 13, 0, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}));
    auto [id, reader] = p.b.RecvMsg();
    ASSERT_EQ(reader.HandlesLeft(), 2u);
    // Entries without a descriptor still count as handles, and -1 marks them, so code that takes a
    // handle has to expect an empty one.
    EXPECT_EQ(reader.TakeHandle().descriptor, -1);
    EXPECT_EQ(reader.TakeHandle().descriptor, -1);
}

TEST(IpcSocket, AMessageOfFewerThanFourBytesHasNoId) {
    Pair p;
    SendRaw(p.a.GetDesc(), Datagram(0, {0, 1, 2, 3}));
    ExpectDrop([&] { p.b.RecvMsg(); }, "IPC: Unexpected end of message");
}

TEST(IpcSocket, TimesOutWhenNothingArrives) {
    Pair p;
    p.b.SetRecvTimeout(std::chrono::milliseconds(50));
    ExpectDrop([&] { p.b.RecvMsg(); }, "IPC: Timed out while waiting for VM message");
}

TEST(IpcSocket, SendingToAClosedPeerIsADropNotASignal) {
    Pair p;
    p.b.Close();
    // The message needs some data, since an empty one sends no piece and could not fail. By
    // default a send to a closed peer raises SIGPIPE, which would end the test process; here the
    // error has to come back as a drop with the system's text.
    std::string drop = VmTest::DropText([&] { p.a.SendMsg(MessageWith(4, {})); });
    EXPECT_EQ(drop, "IPC: Failed to send message: Broken pipe");
}

}  // namespace
