// Reads arbitrary bytes as a game message with every reader, in both modes,
// with widths taken from the input itself.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "net/net.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) {
        return 0;
    }
    // The message is exactly as large as its buffer, so any read beyond it
    // would leave the allocation.
    std::vector<uint8_t> bytes(data + 1, data + size);
    msg_t msg;
    InitNetMessage(&msg, bytes.data(), static_cast<int>(bytes.size()));
    msg.size = static_cast<int>(bytes.size());
    msg.rawMode = data[0] & 1;
    const int rawWidths[] = {8, 16, 32};
    for (int i = 0; i < 400 && !(MSG_ReadPastEnd(&msg) && i > 50); i++) {
        uint8_t op = bytes[i % bytes.size()];
        switch (op % 8) {
            case 0:
                MSG_ReadString(&msg);
                break;
            case 1:
                MSG_ReadLine(&msg);
                break;
            case 2:
                MSG_ReadBigString(&msg);
                break;
            case 3: {
                uint8_t out[17];
                MSG_ReadBytes(&msg, out, op % 17);
                break;
            }
            default:
                if (msg.rawMode) {
                    MSG_ReadBits(&msg, rawWidths[op % 3]);
                } else {
                    int bits = static_cast<int>(op % 63) - 31;
                    MSG_ReadBits(&msg, bits == 0 ? 32 : bits);
                }
        }
        if (i == 200) {
            // Switch modes the way callers do.
            msg.rawMode = !msg.rawMode;
            msg.bitPos = msg.readPos * 8;
        }
    }
    return 0;
}
