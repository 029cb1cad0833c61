#pragma once

// Drops that follow each other within 100 ms escalate to a fatal error after
// three in a row, which would end a fuzzing run. After every drop a target
// calls PaceDrops(), which waits whenever the next drop could be the fatal
// one.

#include <chrono>
#include <thread>

inline void PaceDrops() {
    using Clock = std::chrono::steady_clock;
    static Clock::time_point last{};
    static int quick = 0;
    Clock::time_point now = Clock::now();
    if (now - last > std::chrono::milliseconds(99))
        quick = 0;
    else
        quick++;
    last = now;
    if (quick >= 3) {
        std::this_thread::sleep_for(std::chrono::milliseconds(102));
        quick = 0;
        last = Clock::now() - std::chrono::milliseconds(200);
    }
}
