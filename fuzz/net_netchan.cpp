// Feeds arbitrary packets to both sides of a channel: the input is a list of
// packets, each a 16-bit length and its bytes.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "net/net.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto client = std::make_unique<netchan_t>();
    auto server = std::make_unique<netchan_t>();
    netAddress_t bot{};
    Netchan_Setup(client.get(), NS_CLIENT, bot, 0);
    Netchan_Setup(server.get(), NS_SERVER, bot, 0);
    size_t pos = 0;
    int n = 0;
    while (pos + 2 <= size && n++ < 200) {
        size_t length = data[pos] | (data[pos + 1] << 8);
        pos += 2;
        length = std::min(length, size - pos);
        // Buffers of varied capacity, never larger than needed plus a little.
        size_t capacity = length + (data[pos - 2] & 7);
        std::vector<uint8_t> bytes(std::max<size_t>(capacity, 1));
        std::memcpy(bytes.data(), data + pos, length);
        pos += length;
        msg_t msg;
        InitNetMessage(&msg, bytes.data(), static_cast<int>(bytes.size()));
        msg.size = static_cast<int>(length);
        netchan_t* chan = (n & 1) ? client.get() : server.get();
        if (Netchan_AcceptPacket(chan, &msg)) {
            if (msg.size > msg.maxsize || msg.readPos > msg.size) {
                __builtin_trap();
            }
        }
    }
    return 0;
}
