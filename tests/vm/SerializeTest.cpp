// Encoding and decoding of message values, and the reader's checks.

#include "support/VmTestSupport.h"

#include <array>
#include <functional>

namespace {

using VmTest::CountOpenFds;
using VmTest::ExpectDrop;

// The descriptors go in as plain handles with value 0 and belong to the reader from then on: it
// closes the ones no test takes out, so a caller must not close them itself.
IPC::Reader ReaderOf(const std::vector<uint8_t>& bytes, std::vector<int> fds = {}) {
    IPC::Reader r;
    r.AppendData(bytes.data(), bytes.size());
    for (int fd : fds)
        r.AppendHandle({fd, IPC::TAG_PLAIN, 0});
    return r;
}

IPC::Reader ReaderOf(const IPC::Writer& w) {
    return ReaderOf(w.GetData());
}

int NewPipeEnd() {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    close(fds[1]);
    return fds[0];
}

TEST(IpcSerialize, EncodesValuesLittleEndianWithoutPadding) {
    IPC::Writer w;
    w.Write<uint32_t>(0x01020304);
    w.Write<bool>(true);
    w.Write<int64_t>(-2);
    w.Write<float>(1.0f);
    w.Write<std::string>("ab");
    w.Write<std::vector<int32_t>>(std::vector<int32_t>{7});
    w.Write<std::optional<uint32_t>>(std::nullopt);
    w.Write<std::optional<uint32_t>>(5u);
    // 37 bytes in the order of the writes: 4 for the integer, 1 for the bool, 8 for -2, 4 for the
    // float, 4 + 2 for the string, 4 + 4 for the vector, 1 for the empty optional and 1 + 4 for
    // the full one. The float starts at offset 13, so alignment padding would shift the rest.
    const std::vector<uint8_t> expected = {
        4, 3, 2,   1,   1, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0x80, 0x3F, 2, 0,
        0, 0, 'a', 'b', 1, 0,    0,    0,    7,    0,    0,    0,    0,    1, 5, 0,    0,    0};
    EXPECT_EQ(w.GetData(), expected);

    IPC::Reader r = ReaderOf(w);
    EXPECT_EQ(r.Read<uint32_t>(), 0x01020304u);
    EXPECT_TRUE(r.Read<bool>());
    EXPECT_EQ(r.Read<int64_t>(), -2);
    EXPECT_EQ(r.Read<float>(), 1.0f);
    EXPECT_EQ(r.Read<std::string>(), "ab");
    EXPECT_EQ(r.Read<std::vector<int32_t>>(), std::vector<int32_t>{7});
    EXPECT_EQ(r.Read<std::optional<uint32_t>>(), std::nullopt);
    EXPECT_EQ(r.Read<std::optional<uint32_t>>(), 5u);
    r.CheckEndRead();
}

TEST(IpcSerialize, BoolTakesBitZeroAlone) {
    // 2 is binary 10, so its low bit is clear and it reads as false although it is not zero; 3 and
    // 0xFF have the bit set.
    IPC::Reader r = ReaderOf({2, 3, 0xFF});
    EXPECT_FALSE(r.Read<bool>());
    EXPECT_TRUE(r.Read<bool>());
    EXPECT_TRUE(r.Read<bool>());
}

TEST(IpcSerialize, EmptyStringIsFourZeroBytes) {
    IPC::Writer w;
    w.Write<std::string>("");
    EXPECT_EQ(w.GetData(), (std::vector<uint8_t>{0, 0, 0, 0}));
    IPC::Reader r = ReaderOf(w);
    EXPECT_EQ(r.Read<std::string>(), "");
    r.CheckEndRead();
}

TEST(IpcSerialize, TheStringReaders) {
    IPC::Writer w;
    for (const char* text : {"one", "", "three", "four"})
        w.Write<std::string>(text);
    IPC::Reader r = ReaderOf(w);
    EXPECT_EQ(IPC::DeserializeString(r), "one");
    // Starts non-empty so that reading the empty string has to overwrite it; a reader that skipped
    // zero lengths would leave "old" behind.
    std::string existing = "old";
    IPC::ReadString(r, existing);
    EXPECT_EQ(existing, "");
    std::pair<std::string, std::string> pair;
    IPC::ReadStringPair(r, pair);
    EXPECT_EQ(pair, (std::pair<std::string, std::string>{"three", "four"}));
    r.CheckEndRead();

    IPC::Reader shortOne = ReaderOf({5, 0, 0, 0, 'a', 'b', 'c', 'd'});
    existing = "kept";
    ExpectDrop([&] { IPC::ReadString(shortOne, existing); }, "IPC: Unexpected end of message");
    EXPECT_EQ(existing, "kept");
}

TEST(IpcSerialize, ShortOrOverlongLengthsAreAnUnexpectedEnd) {
    // The lengths near 2^32 catch a bounds check done in 32 bits: after the length the position is
    // 4, and 4 + 0xFFFFFFFF would wrap to 3, 4 + 0xFFFFFFFC to 0, both of which look as if they
    // lie inside the message.
    const std::vector<std::vector<uint8_t>> inputs = {
        {5, 0, 0, 0, 'a', 'b', 'c', 'd'},  // says 5, has 4
        {0xFF, 0xFF, 0xFF, 0xFF, 'a'},     // near 2^32, never wrapped
        {0xFC, 0xFF, 0xFF, 0xFF, 'a', 'b'},
        {1, 0},  // the length itself is short
    };
    for (const auto& bytes : inputs) {
        IPC::Reader r = ReaderOf(bytes);
        ExpectDrop([&] { r.Read<std::string>(); }, "IPC: Unexpected end of message");
    }
}

TEST(IpcSerialize, EndCheckFindsUnreadBytesAndHandles) {
    IPC::Reader bytes = ReaderOf({1, 0, 0, 0, 9});
    bytes.Read<uint32_t>();
    ExpectDrop([&] { bytes.CheckEndRead(); }, "Reader: Unread bytes at end of message");

    int baseline = CountOpenFds();
    int fd = NewPipeEnd();
    {
        IPC::Reader handles = ReaderOf({1, 0, 0, 0}, {fd});
        handles.Read<uint32_t>();
        ExpectDrop([&] { handles.CheckEndRead(); }, "Reader: Unread handles at end of message");
        EXPECT_TRUE(VmTest::IsOpenFd(fd));
    }
    EXPECT_FALSE(VmTest::IsOpenFd(fd)) << "the reader closes what it did not hand out";
    EXPECT_EQ(CountOpenFds(), baseline);
}

TEST(IpcSerialize, HandlesTakenStayOpenAndAMissingOneIsAReaderDrop) {
    int fd = NewPipeEnd();
    IPC::OwnedHandle taken;
    {
        IPC::Reader r = ReaderOf(std::vector<uint8_t>{}, {fd});
        // Reading moves ownership out of the reader, so its destruction at the end of this block
        // must not close the descriptor.
        taken = r.Read<IPC::OwnedHandle>();
        // Running out of handles is worded "Reader:", while running out of bytes is worded "IPC:";
        // the array cases below depend on the difference.
        ExpectDrop([&] { r.Read<IPC::OwnedHandle>(); }, "Reader: Unexpected end of message");
    }
    EXPECT_TRUE(VmTest::IsOpenFd(fd));
    taken = IPC::OwnedHandle();
    EXPECT_FALSE(VmTest::IsOpenFd(fd));
}

TEST(IpcSerialize, ArrayCounts) {
    IPC::Reader empty = ReaderOf({0, 0, 0, 0, 0xAA});
    EXPECT_TRUE(empty.Read<std::vector<std::string>>().empty());
    EXPECT_EQ(empty.GetPosition(), 4u);

    // Only a count whose in-memory size does not fit in 32 bits is out of
    // range; any other count is read element by element, so the first
    // element that is missing names the drop, whatever its kind.
    using Block = std::array<uint8_t, 48>;
    // The counts in the first two cases are worked out for 48 bytes: 89,478,485 * 48 is 2^32 - 16
    // and still fits, while one more record gives 2^32 + 32.
    static_assert(sizeof(Block) == 48);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        size_t handles;
        std::function<void(IPC::Reader&)> read;
        const char* drop;
    };
    // 0x0FFFFFFF four-byte values stay under 4 GiB, so that case passes the range check and fails
    // at the second value. In the string case the first string is empty and uses up the last four
    // bytes, so the second one's length is missing. The last case passes the outer count of 2 and
    // fails in the first inner vector.
    const Case cases[] = {
        {"89,478,486 records of 48 bytes",
         {0x56, 0x55, 0x55, 0x05},
         0,
         [](IPC::Reader& r) { r.Read<std::vector<Block>>(); },
         "IPC: Size out of range in message"},
        {"89,478,485 records of 48 bytes, none there",
         {0x55, 0x55, 0x55, 0x05},
         0,
         [](IPC::Reader& r) { r.Read<std::vector<Block>>(); },
         "IPC: Unexpected end of message"},
        {"2^30 four-byte values: 4 GiB",
         {0x00, 0x00, 0x00, 0x40},
         0,
         [](IPC::Reader& r) { r.Read<std::vector<uint32_t>>(); },
         "IPC: Size out of range in message"},
        {"more values than bytes",
         {0xFF, 0xFF, 0xFF, 0x0F, 1, 2, 3, 4},
         0,
         [](IPC::Reader& r) { r.Read<std::vector<uint32_t>>(); },
         "IPC: Unexpected end of message"},
        {"more strings than bytes",
         {3, 0, 0, 0, 0, 0, 0, 0},
         0,
         [](IPC::Reader& r) { r.Read<std::vector<std::string>>(); },
         "IPC: Unexpected end of message"},
        {"more descriptors than handles",
         {3, 0, 0, 0},
         1,
         [](IPC::Reader& r) { r.Read<std::vector<IPC::OwnedHandle>>(); },
         "Reader: Unexpected end of message"},
        {"an inner count out of range",
         {2, 0, 0, 0, 0x56, 0x55, 0x55, 0x05},
         0,
         [](IPC::Reader& r) { r.Read<std::vector<std::vector<Block>>>(); },
         "IPC: Size out of range in message"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // In the descriptor case one handle is already read when the second is missing; the count
        // shows that the half-built vector gives it back too.
        int baseline = CountOpenFds();
        {
            std::vector<int> fds;
            for (size_t i = 0; i < c.handles; i++)
                fds.push_back(NewPipeEnd());
            IPC::Reader r = ReaderOf(c.bytes, fds);
            ExpectDrop([&] { c.read(r); }, c.drop);
        }
        EXPECT_EQ(CountOpenFds(), baseline);
    }
}

TEST(IpcSerialize, PairsTuplesAndFixedArrays) {
    IPC::Writer w;
    w.Write<std::vector<std::pair<std::string, std::string>>>(
        std::vector<std::pair<std::string, std::string>>{{"a", "b"}, {"", "c"}});
    w.Write<std::tuple<int32_t, std::string, bool>>(std::tuple<int32_t, std::string, bool>{-1, "x", true});
    std::array<std::string, 3> three = {"p", "", "q"};
    w.Write<std::array<std::string, 3>>(three);
    IPC::Reader r = ReaderOf(w);
    auto pairs = r.Read<std::vector<std::pair<std::string, std::string>>>();
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[1].second, "c");
    auto [a, b, c] = r.Read<std::tuple<int32_t, std::string, bool>>();
    EXPECT_EQ(a, -1);
    EXPECT_EQ(b, "x");
    EXPECT_TRUE(c);
    EXPECT_EQ((r.Read<std::array<std::string, 3>>()), three);
    r.CheckEndRead();
    // The pairs (count, then "a" "b" "" "c"), the tuple, and the fixed array
    // with no count in front.
    EXPECT_EQ(w.GetData().size(), (4u + 5 + 5 + 4 + 5) + (4 + 5 + 1) + (5 + 4 + 5));
}

struct TestBone {
    float values[12];
};
static_assert(sizeof(TestBone) == 48);
// numBones has 16 bits here but travels as 32, so the record on the wire is not a plain copy of
// this struct.
struct TestSkeleton {
    int type;
    uint16_t numBones;
    float bounds[2][3];
    float scale;
    TestBone bones[256];
};

TEST(IpcSerialize, SkeletonRecordsCarryAtMost256Bones) {
    for (uint32_t count : {0u, 1u, 256u}) {
        TestSkeleton in = {};
        in.type = 3;
        in.numBones = static_cast<uint16_t>(count);
        in.bounds[1][2] = 9.5f;
        in.scale = 2.0f;
        for (uint32_t i = 0; i < count; i++)
            in.bones[i].values[11] = static_cast<float>(i);
        IPC::Writer w;
        IPC::WriteSkeleton(w, in);
        // Type, count, bounds and scale make 36 bytes, then only the bones in use follow: 84 bytes
        // in all for one bone, 12,324 for 256.
        EXPECT_EQ(w.GetData().size(), 4 + 4 + 24 + 4 + 48 * count);
        IPC::Reader r = ReaderOf(w);
        TestSkeleton out = {};
        IPC::ReadSkeleton(r, out);
        r.CheckEndRead();
        EXPECT_EQ(out.numBones, count);
        EXPECT_EQ(out.bounds[1][2], 9.5f);
        // count is unsigned, so with no bones count - 1 would be 4294967295 and index far outside
        // the array.
        if (count) {
            EXPECT_EQ(out.bones[count - 1].values[11], static_cast<float>(count - 1));
        }
    }
    // 65537 becomes 1 when cut to the 16 bits of numBones, so the limit has to be checked on the
    // full 32-bit count before it is stored.
    for (uint32_t count : {257u, 65537u}) {
        IPC::Writer w;
        w.Write<int32_t>(0);
        w.Write<uint32_t>(count);
        // Bounds and scale, then room for 300 bones: enough for 257, so that case can fail only on
        // the limit and not on missing bytes.
        std::vector<uint8_t> rest(28 + 48 * 300);
        w.WriteData(rest.data(), rest.size());
        IPC::Reader r = ReaderOf(w);
        TestSkeleton out = {};
        ExpectDrop([&] { IPC::ReadSkeleton(r, out); },
                   "IPC: Too many bones for refSkeleton_t: " + std::to_string(count));
    }
}

TEST(IpcSerialize, TypedMessagesAreHandledOnlyWhenReadToTheEnd) {
    using Msg = IPC::Message<IPC::Id<3, 0>, std::string, std::string>;
    IPC::Channel channel;
    // HandleMsg expects a reader that stands at the first argument, so no message id is written
    // here.
    IPC::Writer w;
    w.Write<std::string>("name");
    w.Write<std::string>("description");
    w.Write<std::string>("surplus");
    IPC::Reader r = ReaderOf(w);
    bool ran = false;
    // The arguments are read and the end is checked before the handler is called, so a message
    // with a third string has no effect at all.
    ExpectDrop([&] { IPC::HandleMsg<Msg>(channel, r, [&](std::string&, std::string&) { ran = true; }); },
               "Reader: Unread bytes at end of message");
    EXPECT_FALSE(ran);

    // One-way messages run with synchronous calls forbidden; the flag comes back.
    IPC::Writer ok;
    ok.Write<std::string>("a");
    ok.Write<std::string>("b");
    IPC::Reader r2 = ReaderOf(ok);
    // Starts as true so that a handler that did not run would fail the check below.
    bool allowedInside = true;
    IPC::HandleMsg<Msg>(channel, r2,
                        [&](std::string&, std::string&) { allowedInside = channel.syncAllowed; });
    EXPECT_FALSE(allowedInside);
    EXPECT_TRUE(channel.syncAllowed);
}

}  // namespace
