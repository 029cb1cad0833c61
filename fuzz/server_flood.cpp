// The allowance that limits how fast a remote client's commands reach the
// game, driven by a clock from the input: each byte is a step of the server
// clock (0 to 254 ms, or 255 for a jump back, as a new server starts from an
// earlier time). However the steps fall, the commands let through between
// any two of them are no more than the burst and what the time between them
// gives back.

#include "server/ServerLocal.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 4096)
        return 0;
    int32_t now = 1000;
    int32_t usedUntil = 0;
    // The times of the commands let through since the clock last went back.
    std::vector<int32_t> allowed;
    for (size_t i = 0; i < size; i++) {
        if (data[i] == 255) {
            now = now > 100000 ? now - 100000 : 0;
            allowed.clear();
        } else {
            now += data[i];
        }
        if (!SV_TakeCommandAllowance(usedUntil, now))
            continue;
        allowed.push_back(now);
        // The window from the k-th last command let through to this one.
        for (size_t k = 0; k < allowed.size(); k++) {
            int64_t span = int64_t{now} - allowed[allowed.size() - 1 - k];
            int64_t most = COMMAND_ALLOWANCE_BURST + span / COMMAND_ALLOWANCE_INTERVAL;
            if (static_cast<int64_t>(k) + 1 > most)
                __builtin_trap();
        }
    }
    return 0;
}
