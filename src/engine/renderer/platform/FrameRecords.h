#pragma once

// The two frame records and the queue's helpers, private to the platform.

#include <memory>
#include <vector>

#include "renderer/platform/platform.h"

struct FrameStorage {
    std::vector<srfPoly_t> polys;
    std::vector<polyVert_t> polyVerts;
    std::vector<int> polyIndexes;
};

struct FrameRecords {
    std::unique_ptr<RenderFrameData> frames[2];
    FrameStorage storage[2];
};

FrameRecords& R_FrameRecords();
bool R_HasFrames();
bool R_RenderThreadRunning();
// Prints the r_speeds lines and clears every counter.
void R_PerformanceCounters();
// Clears the per-frame scene counts of the current frame record.
void R_ResetSceneCounts();
// Allocates frame 0, and frame 1 with r_smp, with their polygon arrays.
void R_AllocateFrameRecords(int maxPolys, int maxPolyVerts, bool both);
void R_FreeFrameRecords();
