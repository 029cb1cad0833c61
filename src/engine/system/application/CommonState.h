#pragma once

// State of the engine frame and of common initialisation, shared by the
// application's operations, the frame and the client frame. Main thread
// only.

#include "core/core.h"

namespace Com {

struct FrameState {
    // The clock at the latest pump; read by the client and the server.
    int frameTime = 0;
    // The clock the previous frame's msec was measured from.
    int lastFrameTime = 0;
    // Completed frames.
    int frameNumber = 0;
    // 0 while the idle-server watchdog is not running.
    int watchdogStart = 0;
    bool watchdogWarned = false;
};

FrameState& Frame();

// Set as the last step of initialisation; generated files are written only
// from then on.
extern bool fullyInitialized;

// demo.timedemo
bool TimedemoEnabled();

}  // namespace Com
