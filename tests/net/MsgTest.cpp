/*
 * Checks the bit-level message reader and writer in both of its modes: the default one, which
 * Huffman-codes whole bytes, and raw mode, which stores them as they are. Most tests write through
 * a Buffer, rewind and read back, comparing values, bit positions and sizes. Others set bytes and
 * size by hand to reach the end of the data, the overflow limit or the string limits. The last two
 * hold the bulk byte functions to the results of single 8-bit calls and to the buffer's capacity.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "support/Drops.h"

using TestSupport::ExpectDrop;
#include "NetLogCapture.h"
#include "net/net.h"

namespace {

// Owns the storage that msg writes into, so bytes must not be resized while msg is in use.
struct Buffer {
    std::vector<uint8_t> bytes;
    msg_t msg;
    explicit Buffer(int size = MAX_MSGLEN) : bytes(size) { InitNetMessage(&msg, bytes.data(), size); }
    // Goes back to the first bit and leaves rawMode as it was, which the raw round trip relies on.
    void Rewind() { MSG_BeginReading(&msg); }
    std::vector<uint8_t> Written() const { return {bytes.begin(), bytes.begin() + msg.size}; }
};

TEST(MsgWrite, GoldenBytes) {
    Buffer b;
    MSG_WriteBits(&b.msg, 0x61, 8);
    MSG_WriteBits(&b.msg, 0x62, 8);
    MSG_WriteBits(&b.msg, 0x63, 8);
    EXPECT_EQ(b.msg.bitPos, 26);
    // The size is bitPos / 8 + 1, counting the byte the cursor stands in: 26 / 8 + 1 = 4.
    EXPECT_EQ(b.Written(), (std::vector<uint8_t>{0x3C, 0xAB, 0x1F, 0x03}));

    Buffer z;
    MSG_WriteInt32(&z.msg, 0);
    EXPECT_EQ(z.msg.bitPos, 8);
    EXPECT_EQ(z.msg.size, 2);
    // Four zero bytes are coded as "01" each; filled from the lowest bit up, that is 10101010, or
    // 0xAA. The cursor then stands at bit 8, so the size is already 2.
    EXPECT_EQ(z.bytes[0], 0xAA);
}

TEST(MsgWrite, PlainLowBitsThenCodedBytes) {
    Buffer b;
    // The width modulo 8 gives the number of low bits written uncoded; here that is all five.
    MSG_WriteBits(&b.msg, 0x15, 5);  // 10101, least significant first
    EXPECT_EQ(b.msg.bitPos, 5);
    EXPECT_EQ(b.bytes[0], 0x15);
    Buffer c;
    // 13 bits: 5 plain bits, then the low byte's code (0x00 -> "01").
    MSG_WriteBits(&c.msg, 0x1F, 13);
    EXPECT_EQ(c.msg.bitPos, 7);
    // The code "01" is the value 2 when read from its lowest bit, placed above the five plain
    // bits: 0x1F | 0x40 = 0x5F.
    EXPECT_EQ(c.bytes[0], 0x1F | (0x2 << 5));
}

TEST(MsgWrite, StaleBytesAreClearedAtBitZero) {
    Buffer b;
    std::memset(b.bytes.data(), 0xFF, b.bytes.size());
    MSG_WriteBits(&b.msg, 0, 3);
    // Starting a new byte sets all of it, not just the three bits written, so old buffer contents
    // can't leak into the message.
    EXPECT_EQ(b.bytes[0], 0x00);
}

TEST(MsgReadWrite, SignedAndUnsignedViews) {
    Buffer b;
    // A negative width marks a signed value. The stored bits are the same 0xFF either way; only
    // the sign of the width at reading decides between -1 and 255.
    MSG_WriteBits(&b.msg, -1, -8);
    b.Rewind();
    EXPECT_EQ(MSG_ReadBits(&b.msg, -8), -1);
    b.Rewind();
    EXPECT_EQ(MSG_ReadBits(&b.msg, 8), 255);
}

TEST(MsgReadWrite, RandomValuesRoundTripInBothModes) {
    std::mt19937 rng(1);
    for (bool raw : {false, true}) {
        Buffer b;
        b.msg.rawMode = raw;
        std::vector<std::pair<int32_t, int>> written;
        // Raw mode takes only these widths and drops on others, see BadWidthsDrop.
        const int rawWidths[] = {8, 16, 32};
        while (!b.msg.overflowed) {
            // Gives -31 to 31, and the 0, which is not a valid width, becomes 32.
            int bits = raw ? rawWidths[rng() % 3] : static_cast<int>(rng() % 63) - 31;
            if (bits == 0) {
                bits = 32;
            }
            int32_t v = static_cast<int32_t>(rng());
            MSG_WriteBits(&b.msg, v, bits);
            // The write that overflows is not stored, so it must not be expected when reading
            // back.
            if (!b.msg.overflowed) {
                written.emplace_back(v, bits);
            }
        }
        b.Rewind();
        for (auto [v, bits] : written) {
            int n = bits < 0 ? -bits : bits;
            int32_t expect = v;
            // At 32 bits the value comes back whole, and shifting 1u by 32 would be undefined.
            if (n < 32) {
                uint32_t m = (1u << n) - 1;
                expect = static_cast<int32_t>(static_cast<uint32_t>(v) & m);
                // Sign extension: 0xCD at width -8 has bit 7 set, so the upper 24 bits are filled
                // and -51 is expected.
                if (bits < 0 && (expect & (1 << (n - 1)))) {
                    expect = static_cast<int32_t>(static_cast<uint32_t>(expect) | ~m);
                }
            }
            ASSERT_EQ(MSG_ReadBits(&b.msg, bits), expect);
        }
        EXPECT_FALSE(MSG_ReadPastEnd(&b.msg));
        // Guards against an early overflow, which would leave little to compare.
        EXPECT_GT(written.size(), 1000u);
    }
}

TEST(MsgWrite, OverflowAtThirtyOneBytesLeft) {
    Buffer b(64);
    b.msg.rawMode = true;
    // Exactly 32 bytes are left, the least that still lets a write through. After it 31 are left
    // and the next one is refused.
    b.msg.size = 64 - 32;
    MSG_WriteUInt8(&b.msg, 7);
    EXPECT_FALSE(b.msg.overflowed);
    EXPECT_EQ(b.msg.size, 33);
    MSG_WriteUInt8(&b.msg, 7);
    EXPECT_TRUE(b.msg.overflowed);
    EXPECT_EQ(b.msg.size, 33);
    // bitsRequested also counts the refused write: 8 + 8.
    EXPECT_EQ(b.msg.bitsRequested, 16);
}

TEST(MsgWrite, BadWidthsDrop) {
    Buffer b;
    ExpectDrop([&] { MSG_WriteBits(&b.msg, 0, 0); }, "MSG_WriteBits: bad bits 0");
    ExpectDrop([&] { MSG_WriteBits(&b.msg, 0, 33); }, "MSG_WriteBits: bad bits 33");
    // Valid widths run from -31 to 32 without 0; a full 32 bits has no signed form of its own.
    ExpectDrop([&] { MSG_WriteBits(&b.msg, 0, -32); }, "MSG_WriteBits: bad bits -32");
    b.msg.rawMode = true;
    // The text says "read" for writes too, and gives the width without its sign.
    ExpectDrop([&] { MSG_WriteBits(&b.msg, 0, 12); }, "can't read 12 bits");
    ExpectDrop([&] { MSG_ReadBits(&b.msg, -12); }, "can't read 12 bits");
}

TEST(MsgRead, PastTheEnd) {
    Buffer b;
    b.msg.rawMode = true;
    b.bytes[0] = 0xFF;
    b.bytes[1] = 0xFF;
    b.msg.size = 2;
    EXPECT_EQ(MSG_ReadInt16(&b.msg), -1);  // FF FF: the same as past the end
    // A return of -1 can be real data, so only MSG_ReadPastEnd tells the two cases apart.
    EXPECT_FALSE(MSG_ReadPastEnd(&b.msg));
    EXPECT_EQ(MSG_ReadUInt8(&b.msg), -1);
    EXPECT_TRUE(MSG_ReadPastEnd(&b.msg));
    EXPECT_EQ(MSG_ReadInt32(&b.msg), -1);
    uint8_t out[3];
    MSG_ReadBytes(&b.msg, out, 3);
    // Past the end a byte is -1 cut to 8 bits, hence 255.
    EXPECT_EQ(out[0], 255);
    EXPECT_EQ(out[2], 255);
}

TEST(MsgRead, NeverBeyondCapacity) {
    // A message of 4 bytes in a 4-byte buffer: endless reads stay inside.
    for (bool raw : {false, true}) {
        // The vector is exactly as large as the message, leaving no slack behind it.
        std::vector<uint8_t> bytes = {1, 2, 3, 4};
        msg_t msg;
        InitNetMessage(&msg, bytes.data(), 4);
        msg.size = 4;
        msg.rawMode = raw;
        for (int i = 0; i < 100000; i++) {
            MSG_ReadBits(&msg, 32);
        }
        EXPECT_TRUE(MSG_ReadPastEnd(&msg));
        EXPECT_EQ(MSG_ReadInt32(&msg), -1);
    }
}

TEST(MsgString, Limits) {
    LogCapture log;
    Buffer b;
    std::string exact(1023, 'x');
    MSG_WriteString(&b.msg, exact.c_str());
    int afterExact = b.msg.bitsRequested;
    // bitsRequested counts widths before coding: 1023 characters and the terminator at 8 bits
    // each.
    EXPECT_EQ(afterExact, 1024 * 8);
    MSG_WriteString(&b.msg, std::string(1024, 'y').c_str());
    // A text that is too long is not cut but replaced by an empty one, so only its terminator is
    // written.
    EXPECT_EQ(b.msg.bitsRequested - afterExact, 8);
    EXPECT_TRUE(log.Has("MSG_WriteString: MAX_STRING_CHARS exceeded"));
    MSG_WriteString(&b.msg, nullptr);
    MSG_WriteBigString(&b.msg, std::string(8191, 'z').c_str());
    MSG_WriteBigString(&b.msg, std::string(8192, 'z').c_str());
    EXPECT_TRUE(log.Has("MSG_WriteBigString: BIG_INFO_STRING exceeded"));

    b.Rewind();
    EXPECT_TRUE(std::string(MSG_ReadString(&b.msg)) == exact);
    // The reader stops at its limit, so the longest text leaves its
    // terminator for the next read.
    EXPECT_STREQ(MSG_ReadString(&b.msg), "");
    EXPECT_STREQ(MSG_ReadString(&b.msg), "");  // the refused one
    EXPECT_STREQ(MSG_ReadString(&b.msg), "");  // null
    EXPECT_TRUE(std::string(MSG_ReadBigString(&b.msg)) == std::string(8191, 'z'));
    EXPECT_STREQ(MSG_ReadBigString(&b.msg), "");
    EXPECT_STREQ(MSG_ReadBigString(&b.msg), "");
    // The reads above use up exactly what was written, including the terminators left behind at
    // the limits.
    EXPECT_FALSE(MSG_ReadPastEnd(&b.msg));
}

TEST(MsgString, LongTextIsLeftForTheNextRead) {
    Buffer b;
    b.msg.rawMode = true;
    std::string text(1500, 'a');
    // Marks the first character beyond the limit of 1023, to show that the next read starts there
    // with none skipped.
    text[1023] = 'b';
    std::memcpy(b.bytes.data(), text.c_str(), text.size() + 1);
    b.msg.size = static_cast<int>(text.size() + 1);
    EXPECT_EQ(std::string(MSG_ReadString(&b.msg)), std::string(1023, 'a'));
    std::string rest = MSG_ReadString(&b.msg);
    EXPECT_EQ(rest.size(), 1500u - 1023u);
    EXPECT_EQ(rest[0], 'b');
}

TEST(MsgString, LineAndEndOfMessage) {
    Buffer b;
    b.msg.rawMode = true;
    const char text[] = "first\nsecond";
    std::memcpy(b.bytes.data(), text, sizeof(text) - 1);
    b.msg.size = sizeof(text) - 1;  // no terminator: the end of the message ends the text
    // The newline is consumed but not returned.
    EXPECT_EQ(std::string(MSG_ReadLine(&b.msg)), "first");
    EXPECT_EQ(std::string(MSG_ReadLine(&b.msg)), "second");
    EXPECT_TRUE(MSG_ReadPastEnd(&b.msg));
}

TEST(MsgString, CharactersAreNotReplaced) {
    Buffer b;
    const char text[] = "\x01%\x7f\xe9";
    MSG_WriteString(&b.msg, text);
    b.Rewind();
    EXPECT_EQ(std::string(MSG_ReadString(&b.msg)), std::string(text));
}

}  // namespace

namespace {

// The bulk byte paths must give exactly the bits, sizes and overflow of one
// 8-bit write or read per byte.
TEST(MsgBytes, BulkPathsMatchPerByteCoding) {
    // The fixed seed makes a failing round, whose number is printed, repeatable.
    std::mt19937 rng(11);
    for (int round = 0; round < 300; round++) {
        // Capacities of 64 to 3063 bytes against up to 3999 data bytes make some rounds overflow
        // and others fit.
        int capacity = 64 + static_cast<int>(rng() % 3000);
        int lead = static_cast<int>(rng() % 13);
        int count = static_cast<int>(rng() % 4000);
        std::vector<uint8_t> data(static_cast<size_t>(count));
        for (auto& b : data) {
            // Odd rounds use all byte values, even rounds only 0 to 7.
            b = static_cast<uint8_t>(rng() % (round % 2 ? 256 : 8));
        }
        std::vector<uint8_t> a(static_cast<size_t>(capacity), 0xCC), b(static_cast<size_t>(capacity), 0xCC);
        msg_t ma, mb;
        InitNetMessage(&ma, a.data(), capacity);
        InitNetMessage(&mb, b.data(), capacity);
        // The lead moves the cursor off the byte boundary by a varying amount; a lead of 0 is not
        // a valid width and becomes 1.
        MSG_WriteBits(&ma, 0x5A5, lead ? lead : 1);
        MSG_WriteBits(&mb, 0x5A5, lead ? lead : 1);
        MSG_WriteBytes(&ma, data.data(), count);
        for (uint8_t byte : data) {
            MSG_WriteBits(&mb, byte, 8);
        }
        ASSERT_EQ(ma.size, mb.size) << round;
        ASSERT_EQ(ma.bitPos, mb.bitPos) << round;
        ASSERT_EQ(ma.overflowed, mb.overflowed) << round;
        ASSERT_EQ(ma.bitsRequested, mb.bitsRequested) << round;
        ASSERT_TRUE(std::equal(a.begin(), a.begin() + ma.size, b.begin())) << round;

        // Read back with the bulk reader and with single reads, also past the end.
        MSG_BeginReading(&ma);
        MSG_BeginReading(&mb);
        MSG_ReadBits(&ma, lead ? lead : 1);
        MSG_ReadBits(&mb, lead ? lead : 1);
        // Asks for up to 19 bytes more than were written, where both readers must give 255.
        int readCount = count + static_cast<int>(rng() % 20);
        std::vector<uint8_t> ra(static_cast<size_t>(readCount)), rb(static_cast<size_t>(readCount));
        MSG_ReadBytes(&ma, ra.data(), readCount);
        for (int k = 0; k < readCount; k++) {
            rb[k] = static_cast<uint8_t>(MSG_ReadUInt8(&mb));
        }
        ASSERT_EQ(ra, rb) << round;
        ASSERT_EQ(ma.readPos, mb.readPos) << round;
        ASSERT_EQ(ma.bitPos, mb.bitPos) << round;
        // After an overflow the message holds only part of the data, so the bulk and single
        // readers can only be compared with each other.
        if (!ma.overflowed) {
            ASSERT_TRUE(std::equal(data.begin(), data.end(), ra.begin())) << round;
        }
    }
}

TEST(MsgBytes, CursorBeyondTheCapacityWritesNothing) {
    // Only the capacity is allocated, so the sanitizer build sees any access
    // beyond it; the exact writer refuses such a cursor.
    for (int lowBits : {0, 3, 7}) {
        std::vector<uint8_t> bytes(64, 0xCC);
        msg_t msg;
        InitNetMessage(&msg, bytes.data(), 64);
        // Bit 512 is the first one behind the 64 bytes; the low bits try both an aligned and an
        // unaligned cursor.
        msg.bitPos = 64 * 8 + lowBits;
        const uint8_t data[3] = {1, 2, 3};
        MSG_WriteBytes(&msg, data, 3);
        EXPECT_TRUE(msg.overflowed) << lowBits;
        EXPECT_EQ(msg.size, 0) << lowBits;
    }
}

}  // namespace
