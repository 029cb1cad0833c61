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

// Views of the legacy variables the frame reads, created by initialisation
// (null before). They stay valid until the registry is freed.
struct CommonVars {
    Cvar::LegacyView* timescale = nullptr;
    Cvar::LegacyView* dropsim = nullptr;
    Cvar::LegacyView* speeds = nullptr;
    Cvar::LegacyView* svRunning = nullptr;
    Cvar::LegacyView* clRunning = nullptr;
    Cvar::LegacyView* unfocused = nullptr;
    Cvar::LegacyView* minimized = nullptr;
};

CommonVars& Vars();

// demo.timedemo
bool TimedemoEnabled();

// Integer value of a view, 0 when it does not exist yet.
inline int IntegerOf(const Cvar::LegacyView* view) {
    return view ? view->integer : 0;
}
inline float ValueOf(const Cvar::LegacyView* view, float fallback) {
    return view ? view->value : fallback;
}

}  // namespace Com
