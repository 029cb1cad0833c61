// Connectionless datagrams to a server without clients: the dispatcher,
// the compressed connect tail, challenges, queries and the limiter must
// answer or ignore any bytes.
#include "server/ServerLocal.h"


#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static uint8_t buffer[MAX_MSGLEN];
    if (size + 4 > sizeof(buffer))
        return 0;
    msg_t msg;
    InitNetMessage(&msg, buffer, sizeof(buffer));
    std::memcpy(buffer, "\xff\xff\xff\xff", 4);
    std::memcpy(buffer + 4, data, size);
    msg.size = static_cast<int>(size + 4);
    netAddress_t from{};
    from.type = ADDR_IP;
    from.ipv4[0] = 127;
    from.ipv4[3] = 1;
    from.port = htons(27999);
    try {
        SV_ConnectionlessPacket(from, &msg);
    } catch (const Sys::DropErr&) {
    }
    return 0;
}
