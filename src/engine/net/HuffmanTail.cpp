/*
 * Compresses or expands the part of a message from a given offset on, with an adaptive Huffman
 * tree made anew for each call. The packed tail is a two-byte length, high byte first, then the
 * coded bits. Both directions update their tree after each byte, so the receiver's tree keeps step
 * with the sender's. The result is built in a separate block and copied back at the end.
 */
#include <algorithm>
#include <cstring>
#include <memory>

#include "core/core.h"
#include "net/Huffman.h"
#include "net/Msg.h"

namespace {

constexpr int kBlockBytes = 65536;

}  // namespace

void Huff_CompressTail(msg_t* msg, int offset) {
    if (offset < 0 || msg->size <= offset || msg->size > msg->maxsize) {
        return;
    }
    int64_t length = static_cast<int64_t>(msg->size) - offset;
    if (length > 0xFFFF) {
        Log::Warn("Huff_CompressTail: tail of %i bytes is too long", static_cast<int>(length));
        return;
    }
    // The tree is large (tens of kilobytes): keep it off the stack.
    auto tree = std::make_unique<Huffman::HuffTree>();
    auto block = std::make_unique<uint8_t[]>(kBlockBytes);
    block[0] = static_cast<uint8_t>(length >> 8);
    block[1] = static_cast<uint8_t>(length);
    Huffman::BitCursor out{block.get(), kBlockBytes, 16, false};
    const uint8_t* tail = msg->data + offset;
    for (int64_t i = 0; i < length && !out.overflowed; i++) {
        Huff_TransmitSymbol(*tree, tail[i], out);
        // The reference is added after sending, since the receiver can update its tree only once
        // it knows the byte.
        Huff_AddReference(*tree, tail[i]);
    }
    // Rounding this way adds a whole byte when the bits end on a byte boundary: 24 bits give 4
    // bytes, and 27 bits also give 4.
    int64_t bits = out.bitPos + 8;
    int64_t bytes = bits / 8;
    if (out.overflowed || bytes > kBlockBytes || bytes > static_cast<int64_t>(msg->maxsize) - offset) {
        Log::Warn("Huff_CompressTail: compressed tail does not fit");
        return;
    }
    // The padding byte was never written by the cursor.
    if (bytes > (out.bitPos + 7) / 8) {
        block[bytes - 1] = 0;
    }
    // The message is first changed here, so the early returns above leave it as it was.
    std::memcpy(msg->data + offset, block.get(), static_cast<size_t>(bytes));
    msg->size = static_cast<int32_t>(offset + bytes);
}

void Huff_DecompressTail(msg_t* msg, int offset) {
    if (offset < 0 || offset > msg->maxsize) {
        return;
    }
    int64_t tailLength = static_cast<int64_t>(msg->size) - offset;
    if (tailLength <= 0) {
        return;
    }
    // Bytes beyond the message (or its capacity) read as zero bits.
    int64_t readable = std::min<int64_t>(tailLength, static_cast<int64_t>(msg->maxsize) - offset);
    const uint8_t* tail = msg->data + offset;
    auto byteAt = [&](int64_t i) -> int64_t { return offset + i < msg->maxsize ? tail[i] : 0; };
    int64_t declared = byteAt(0) * 256 + byteAt(1);
    // The length comes from the message, so it is cut to the room left; two bytes give at most
    // 65535, which fits the block.
    declared = std::min<int64_t>(declared, static_cast<int64_t>(msg->maxsize) - offset);

    auto tree = std::make_unique<Huffman::HuffTree>();
    auto decoded = std::make_unique<uint8_t[]>(kBlockBytes);
    std::memset(decoded.get(), 0, kBlockBytes);
    // The cursor only reads, through a const view of the tail.
    Huffman::BitCursor in{const_cast<uint8_t*>(tail), readable, 16, false};
    for (int64_t j = 0; j < declared; j++) {
        // Input that runs out early ends the loop; the bytes not decoded stay zero, though the
        // size still counts them.
        if ((in.bitPos >> 3) > tailLength) {
            break;
        }
        int symbol = Huffman::ReceiveSymbol(*tree, in);
        if (symbol == Huffman::NYT) {
            symbol = 0;
            for (int i = 0; i < 8; i++) {
                symbol = (symbol << 1) | in.ReadBit();
            }
        }
        decoded[j] = static_cast<uint8_t>(symbol);
        Huff_AddReference(*tree, static_cast<uint8_t>(symbol));
    }
    msg->size = static_cast<int32_t>(offset + declared);
    std::memcpy(msg->data + offset, decoded.get(), static_cast<size_t>(declared));
}
