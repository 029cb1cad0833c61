// Decodes arbitrary bytes as entity and player-state deltas.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "net/net.h"

namespace {

// Reads the input as a run of entity numbers, each followed by a delta: ENTITYNUM_NONE leads to a
// player state, any other number to an entity. Player states are decoded through a small field
// table, which has to be installed before the first of them is read.
bool InstallTable() {
    std::vector<netField_t> table = {
        {"commandTime", 0, 32, 0},      {"origin", 4, 0, 0}, {"weapon", 8, 5, 0}, {"delta", 12, -16, 0},
        {"stats", 16, NETF_ARRAY16, 0}, {"last", 112, 8, 0},
    };
    // The last field starts at 112, so a size of 116 leaves it four bytes; ps and psOut have the
    // same size.
    MSG_SetPlayerStateNetcodeTable(std::move(table), 116);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool installed = InstallTable();
    (void)installed;
    std::vector<uint8_t> bytes(data, data + size);
    msg_t msg;
    InitNetMessage(&msg, bytes.data(), static_cast<int>(bytes.size()));
    msg.size = static_cast<int>(bytes.size());
    entityState_t from{};
    entityState_t to{};
    uint8_t ps[116] = {};
    uint8_t psOut[116];
    for (int i = 0; i < 64 && !MSG_ReadPastEnd(&msg); i++) {
        int number = MSG_ReadBits(&msg, GENTITYNUM_BITS);
        if (number == ENTITYNUM_NONE) {
            if (!Net::ReadDeltaPlayerState(&msg, ps, psOut)) {
                break;
            }
            std::memcpy(ps, psOut, sizeof(ps));
            continue;
        }
        if (!Net::ReadDeltaEntity(&msg, &from, &to, number)) {
            break;
        }
        // What was just decoded becomes the base of the next delta.
        from = to;
    }
    return 0;
}
