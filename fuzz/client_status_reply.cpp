// Server replies to the browser's probes: info replies (to a ping slot or
// unsolicited) and status replies, whatever they hold.
#include "client/client.h"
#include "client/Periphery.h"
#include "client/ServerList.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static uint8_t buffer[MAX_MSGLEN];
    // The first byte holds the switches, so at least one byte is needed; the rest becomes the
    // message.
    if (size < 1 || size + 3 > sizeof(buffer))
        return 0;
    netAddress_t from{};
    from.type = ADDR_IP;
    from.ipv4[0] = 127;
    from.ipv4[3] = 1;
    from.port = htons(27960);
    ServerBrowser& browser = CL_ServerBrowser();
    // Bit 0 sets the ping source, bit 1 the print flag and bit 2 the parser: 6 means a status
    // reply with printing on.
    browser.pingUpdateSource = data[0] & 1;
    // The browser outlives a run, so the slots are filled again for each input, with the sender's
    // own address for the reply to match.
    browser.pings[0].address = from;
    browser.pings[0].time = -1;
    browser.pings[0].challenge = "abcdefgh";
    browser.status[0].address = from;
    browser.status[0].print = data[0] & 2;
    msg_t msg;
    InitNetMessage(&msg, buffer, sizeof(buffer));
    std::memcpy(buffer, data + 1, size - 1);
    msg.size = static_cast<int>(size - 1);
    msg.rawMode = true;
    if (data[0] & 4)
        CL_ServerStatusResponse(from, &msg);
    else
        CL_HandleInfoResponse(from, &msg);
    return 0;
}
