// Connectionless datagrams reaching the client from its server and from
// others, in each connection state: the commands, their checks and the
// texts they carry must be answered, ignored or dropped on any bytes.
#include "client/ClientLocal.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static uint8_t buffer[MAX_MSGLEN];
    if (size < 2 || size + 3 > sizeof(buffer))
        return 0;
    msg_t msg;
    InitNetMessage(&msg, buffer, sizeof(buffer));
    std::memcpy(buffer, "\xff\xff\xff\xff", 4);
    // The first byte chooses the state and whether the server sent it.
    std::memcpy(buffer + 4, data + 1, size - 1);
    msg.size = static_cast<int>(size + 3);
    netAddress_t server{};
    server.type = ADDR_LOOPBACK;
    netAddress_t from = server;
    if (data[0] & 0x10) {
        from.type = ADDR_BOT;
    }
    ClientStatic& cls = CL_Static();
    ClientConnection& clc = CL_Connection();
    clc = ClientConnection();
    cls.state = static_cast<ClientConnectionState>(1 + (data[0] & 7));
    clc.serverAddress = server;
    cls.realtime = (cls.realtime + 5000) % 1000000000;
    try {
        CL_HandlePacket(from, &msg);
    } catch (const Sys::DropErr&) {
    }
    return 0;
}
