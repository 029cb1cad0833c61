/*
 * Pins down two Huffman coders. The fixed code is checked bit by bit against known values, its
 * decode tables are compared with a walk of the tree, and its lengths must add up to a complete
 * code. The tail functions Huff_CompressTail and Huff_DecompressTail work in place on a message
 * from an offset, here 12, and are tested for exact bytes, round trips and bad lengths.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "net/Huffman.h"
#include "net/net.h"

namespace {

using Huffman::FixedCode;
using Huffman::FixedTree;

// Bit 0 of the code value is the first bit of the text, so 0x00 with value 2 and length 2 gives
// "01".
std::string CodeText(int symbol) {
    const auto& code = FixedCode();
    std::string s;
    for (int i = 0; i < code.length[symbol]; i++) {
        s += ((code.code[symbol] >> i) & 1) ? '1' : '0';
    }
    return s;
}

TEST(HuffmanCode, KnownCodes) {
    EXPECT_EQ(CodeText(0x00), "01");
    EXPECT_EQ(CodeText(0xFF), "001001");
    EXPECT_EQ(CodeText(Huffman::NYT), "00000000100");
}

TEST(HuffmanCode, EveryByteHasACodeOfTwoToElevenBits) {
    const auto& code = FixedCode();
    for (int s = 0; s < 256; s++) {
        EXPECT_GE(code.length[s], 2) << s;
        EXPECT_LE(code.length[s], 11) << s;
    }
    EXPECT_EQ(code.length[Huffman::NYT], 11);
    // The 256 bytes and NYT make 257 leaves; a full binary tree over them has 256 inner nodes, 513
    // in all.
    EXPECT_EQ(FixedTree().NodesUsed(), 513);
}

TEST(HuffmanCode, TableMatchesTreeWalk) {
    const auto& tree = FixedTree();
    const auto& code = FixedCode();
    // Every 11-bit pattern decodes through the table as it does through the tree.
    for (uint32_t pattern = 0; pattern < 2048; pattern++) {
        // The pattern's bits are taken from the lowest up; 11 bits fit in the first two bytes.
        uint8_t bytes[4] = {static_cast<uint8_t>(pattern), static_cast<uint8_t>(pattern >> 8), 0, 0};
        Huffman::BitCursor in{bytes, 4, 0, false};
        int symbol = Huffman::ReceiveSymbol(tree, in);
        ASSERT_EQ(code.decode[pattern].symbol, symbol) << pattern;
        ASSERT_EQ(code.decode[pattern].length, in.bitPos) << pattern;
        // The packed entry holds the length in the low 8 bits and the symbol above them: 0xFF with
        // its 6 bits is 0xFF06.
        uint32_t word = static_cast<uint32_t>(in.bitPos) | static_cast<uint32_t>(symbol) << 8;
        ASSERT_EQ(code.decodeWord[pattern], word) << pattern;
    }
}

TEST(HuffmanCode, CodeIsPrefixFree) {
    const auto& code = FixedCode();
    // Kraft sum of a complete prefix code is exactly 1.
    uint64_t sum = 0;
    for (int s = 0; s < Huffman::MAX_SYMBOLS; s++) {
        sum += 1ull << (Huffman::MAX_CODE_BITS - code.length[s]);
    }
    EXPECT_EQ(sum, 1ull << Huffman::MAX_CODE_BITS);
}

TEST(HuffmanTail, OneByteTail) {
    uint8_t buf[64] = {};
    msg_t msg;
    InitNetMessage(&msg, buf, sizeof(buf));
    msg.size = 13;
    buf[12] = 0x01;
    Huff_CompressTail(&msg, 12);
    // Two length bytes, high byte first, and eight symbol bits fill three bytes; the size still
    // grows by four, ending in a zero byte.
    ASSERT_EQ(msg.size, 16);
    EXPECT_EQ(buf[12], 0x00);
    EXPECT_EQ(buf[13], 0x01);
    // 0x01 most significant bit first from bit 16: its 1 lands on bit 7 of
    // byte 14 (bits count from the least significant end).
    EXPECT_EQ(buf[14], 0x80);
    EXPECT_EQ(buf[15], 0x00);
}

TEST(HuffmanTail, RoundTrip) {
    std::mt19937 rng(7);
    for (int len : {1, 2, 3, 10, 100, 1000, 5000}) {
        std::vector<uint8_t> buf(16384);
        std::vector<uint8_t> original(len);
        for (auto& b : original) {
            // Tails of 50 bytes or more draw on just 40 values, so that bytes repeat often.
            b = static_cast<uint8_t>(rng() % (len < 50 ? 256 : 40));
        }
        msg_t msg;
        InitNetMessage(&msg, buf.data(), static_cast<int>(buf.size()));
        std::copy(original.begin(), original.end(), buf.begin() + 12);
        msg.size = 12 + len;
        Huff_CompressTail(&msg, 12);
        Huff_DecompressTail(&msg, 12);
        ASSERT_EQ(msg.size, 12 + len);
        EXPECT_EQ(std::vector<uint8_t>(buf.begin() + 12, buf.begin() + 12 + len), original) << len;
    }
}

TEST(HuffmanTail, DeclaredLengthCappedAndTruncatedInputReadsZero) {
    uint8_t buf[64] = {};
    msg_t msg;
    InitNetMessage(&msg, buf, sizeof(buf));
    const char text[] = "hello world";
    std::memcpy(buf + 12, text, 11);
    msg.size = 23;
    Huff_CompressTail(&msg, 12);
    int full = msg.size;
    // Declare far more than the message can hold: decoding stops at the cap.
    buf[12] = 0xFF;
    buf[13] = 0xFF;
    Huff_DecompressTail(&msg, 12);
    // The declared 65535 bytes are cut to the 64 - 12 = 52 that fit.
    EXPECT_EQ(msg.size, 64);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf + 12), 11), "hello world");
    (void)full;

    // Truncated input: the declared length stands, the missing bytes are 0.
    std::memset(buf, 0, sizeof(buf));
    InitNetMessage(&msg, buf, sizeof(buf));
    std::memcpy(buf + 12, text, 11);
    msg.size = 23;
    Huff_CompressTail(&msg, 12);
    // Four bytes remain: two of length and 16 coded bits, enough for the 'h' but not for the last
    // letter.
    msg.size = 12 + 4;
    Huff_DecompressTail(&msg, 12);
    EXPECT_EQ(msg.size, 23);
    EXPECT_EQ(buf[12], 'h');
    EXPECT_EQ(buf[22], 0);
}

TEST(HuffmanTail, SingleByteTailDecodesNothing) {
    uint8_t buf[32] = {};
    msg_t msg;
    InitNetMessage(&msg, buf, sizeof(buf));
    buf[12] = 0;
    buf[13] = 3;
    msg.size = 13;
    Huff_DecompressTail(&msg, 12);
    // The length 3 comes from buf[12] and buf[13], although the size covers only the first of
    // them: 12 + 3 = 15.
    EXPECT_EQ(msg.size, 15);
    EXPECT_EQ(buf[12], 0);
    EXPECT_EQ(buf[13], 0);
    EXPECT_EQ(buf[14], 0);
}

}  // namespace
