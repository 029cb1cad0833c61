// Replies of a queried master: the server lists in both forms and the link
// pairs must parse, or stop at their first bad entry, for any bytes. The
// first input byte picks the form.
#include "client/client.h"
#include "client/Periphery.h"
#include "client/ServerList.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static uint8_t buffer[MAX_MSGLEN];
    if (size < 1 || size + 3 > sizeof(buffer))
        return 0;
    netAddress_t from{};
    from.type = ADDR_IP;
    from.ipv4[0] = 127;
    from.ipv4[3] = 1;
    from.port = htons(27950);
    ServerBrowser& browser = CL_ServerBrowser();
    browser.queriedMasters = {from};
    if (data[0] & 0x80)
        browser.globalCount = -1;
    msg_t msg;
    InitNetMessage(&msg, buffer, sizeof(buffer));
    std::memcpy(buffer, "\xff\xff\xff\xff", 4);
    std::memcpy(buffer + 4, data + 1, size - 1);
    msg.size = static_cast<int>(size + 3);
    switch (data[0] % 3) {
        case 0:
            CL_ServersResponsePacket(from, &msg, false);
            break;
        case 1:
            CL_ServersResponsePacket(from, &msg, true);
            break;
        default:
            CL_ServerLinksResponsePacket(from, &msg);
            break;
    }
    return 0;
}
