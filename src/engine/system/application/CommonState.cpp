/*
 * Keeps the frame state in a function-local static, so it exists from its first use, beside the
 * flag that gates config writes.
 */
#include "system/application/CommonState.h"

namespace Com {

bool fullyInitialized = false;

namespace {
Cvar::Cvar<bool> timedemo("demo.timedemo", "Whether to show timing statistics at the end of a demo",
                          Cvar::CHEAT | Cvar::TEMPORARY, false);
}  // namespace

bool TimedemoEnabled() {
    return timedemo.Get();
}

FrameState& Frame() {
    static FrameState state;
    return state;
}

}  // namespace Com
