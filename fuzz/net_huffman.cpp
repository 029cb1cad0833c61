// Unpacks arbitrary bytes as a compressed block, and decodes them with the
// fixed code.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "net/net.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 70000) {
        return 0;
    }
    int offset = size > 0 ? data[0] % 16 : 0;
    // Room beyond the message varies with the input: 0 to 255 bytes.
    size_t room = size > 1 ? data[1] : 0;
    std::vector<uint8_t> bytes(size + room);
    std::copy(data, data + size, bytes.begin());
    msg_t msg;
    InitNetMessage(&msg, bytes.data(), static_cast<int>(bytes.size()));
    msg.size = static_cast<int>(size);
    Huff_DecompressTail(&msg, offset);
    if (msg.size > msg.maxsize) {
        __builtin_trap();
    }
    if (msg.size <= offset) {
        return 0;  // no tail: left alone
    }
    // Packing what came out must unpack to the same bytes.
    std::vector<uint8_t> plain(bytes.begin() + offset, bytes.begin() + msg.size);
    std::vector<uint8_t> again(offset + 4 * plain.size() + 64);
    std::copy(plain.begin(), plain.end(), again.begin() + offset);
    msg_t m2;
    InitNetMessage(&m2, again.data(), static_cast<int>(again.size()));
    m2.size = static_cast<int>(offset + plain.size());
    Huff_CompressTail(&m2, offset);
    Huff_DecompressTail(&m2, offset);
    if (m2.size != static_cast<int>(offset + plain.size()) ||
        !std::equal(plain.begin(), plain.end(), again.begin() + offset)) {
        __builtin_trap();
    }
    return 0;
}
