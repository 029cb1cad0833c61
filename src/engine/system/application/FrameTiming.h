#pragma once

// The rules of the engine frame's timing, as pure functions of their
// inputs so that each rule can be checked on its own.

namespace Com {

struct FrameBudgetInput {
    bool timedemo = false;
    bool hasClient = true;
    bool minimized = false;
    bool unfocused = false;
    int maxMinimized = 0;
    int maxUnfocused = 0;
    int max = 125;
    // Without a client the budget follows the server tick.
    bool svFpsExists = false;
    int svFps = 0;
    int svTimeResidual = 0;
    float timescale = 1.0f;
};

// A float product of a time and `timescale`, truncated toward zero into an
// int; an outsized product saturates and NaN gives 0, so that no setting of
// the variable reaches an undefined conversion.
int TruncateToInt(float value);

// The minimum frame length in milliseconds.
int MinimumFrameMsec(const FrameBudgetInput& in);
// The wait ends this many milliseconds early so that the last sleep does
// not overshoot.
inline int FrameMargin(int minimumMsec) {
    return minimumMsec <= 3 ? 2 : 1;
}
// The next sleep of the frame wait: at most 50 ms, 0 when none is due.
int FrameSleepMsec(int minimumMsec, int elapsed);

// The frame's msec from the measured elapsed time.
int FrameMsec(int elapsed, int fixedFrameTime, float timescale);
// Clamps the msec. `hitchMsec` becomes the msec that the warning "Hitch: %i
// msec frame time" reports (the one before clamping), or 0 for no warning.
int ClampFrameMsec(int msec, bool hasClient, bool serverRunning, int& hitchMsec);

}  // namespace Com
