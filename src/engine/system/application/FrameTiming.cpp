/*
 * Works out the millisecond counts of one frame from its arguments alone. MinimumFrameMsec sets
 * how long the frame must last, and FrameSleepMsec splits the wait into sleeps. FrameMsec then
 * scales the measured time, and ClampFrameMsec bounds it.
 */
#include "system/application/FrameTiming.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace Com {

namespace {

// The rate must not be 0, which would divide by zero. 125 gives 8, while 1000 is held at 3.
int RateToMsec(int rate) {
    return std::max(3, 1000 / rate);
}

}  // namespace

int TruncateToInt(float value) {
    if (std::isnan(value)) {
        return 0;
    }
    // 2^31 is exact in float; INT_MAX is not.
    if (value >= 2147483648.0f) {
        return std::numeric_limits<int>::max();
    }
    if (value <= -2147483648.0f) {
        return std::numeric_limits<int>::min();
    }
    return static_cast<int>(value);
}

int MinimumFrameMsec(const FrameBudgetInput& in) {
    if (in.timedemo) {
        return 0;
    }
    if (in.hasClient) {
        // A limit of 0 passes the choice on to the next one; a negative limit gives 1 ms.
        if (in.minimized && in.maxMinimized != 0) {
            return in.maxMinimized > 0 ? RateToMsec(in.maxMinimized) : 1;
        }
        if (in.unfocused && in.maxUnfocused != 0) {
            return in.maxUnfocused > 0 ? RateToMsec(in.maxUnfocused) : 1;
        }
        if (in.max > 0) {
            return RateToMsec(in.max);
        }
        return in.max == 0 ? 3 : 1;
    }
    if (!in.svFpsExists) {
        return 1;
    }
    // A server tick of 0 (the server raises it to 10 on its next frame)
    // counts as 1, and a timescale of 0 leaves the residual unscaled.
    int tick = 1000 / std::max(1, in.svFps);
    // At 40 ticks per second `tick` is 25. A residual of 10 at timescale 2 counts as 5, leaving 20
    // to wait.
    int residual = in.timescale != 0.0f ? TruncateToInt(in.svTimeResidual / in.timescale) : in.svTimeResidual;
    return residual > tick ? 0 : tick - residual;
}

int FrameSleepMsec(int minimumMsec, int elapsed) {
    int s = minimumMsec - FrameMargin(minimumMsec) - elapsed;
    if (s > 50) {
        return 50;
    }
    return s > 0 ? s : 0;
}

int FrameMsec(int elapsed, int fixedFrameTime, float timescale) {
    if (fixedFrameTime != 0) {
        return fixedFrameTime < 1 && timescale != 0.0f ? 1 : fixedFrameTime;
    }
    if (timescale != 0.0f) {
        // 8 ms at timescale 0.1 truncates to 0 and is raised to 1, so time still advances.
        return std::max(1, TruncateToInt(static_cast<float>(elapsed) * timescale));
    }
    return elapsed;
}

int ClampFrameMsec(int msec, bool hasClient, bool serverRunning, int& hitchMsec) {
    hitchMsec = 0;
    if (hasClient) {
        return std::min(msec, serverRunning ? 200 : 5000);
    }
    if (msec > 500 && msec < 500000) {
        hitchMsec = msec;
    }
    return std::min(msec, 5000);
}

}  // namespace Com
