#pragma once

// The loaded world's light-grid frame, read apart from the back end's own
// headers (the world's vertex-layout names are declared on both sides).

#include "core/core.h"

struct DebugGridFrame {
    Vec3 origin;
    Vec3 inverseSize;
    int bounds[3] = {};
};

// False without a loaded world.
bool RB_DebugLightGridFrame(DebugGridFrame& out);
