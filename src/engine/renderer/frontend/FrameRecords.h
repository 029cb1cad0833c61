#pragma once

// The two frame records and the queue's helpers, private to the front end
// (the back end reads which record a list came from).

#include <cstdlib>
#include <deque>
#include <memory>
#include <vector>

#include "renderer/frontend/CullSets.h"
#include "renderer/frontend/frontend.h"

struct FrameStorage {
    std::vector<srfPoly_t> polys;
    std::vector<polyVert_t> polyVerts;
    std::vector<int> polyIndexes;
    // One cull set per world scene of the frame; a deque, so a set handed
    // to a command stays where it is while later scenes add theirs.
    std::deque<CullFrame> cullSets;
    size_t cullSetsUsed = 0;
};

// A frame record is about 49 MB of arrays that the front end fills before
// anything reads them. It is taken from calloc rather than constructed:
// a block that size comes straight from the kernel as zero pages, so only
// the pages a frame actually writes become resident (a constructed record
// would touch all of it at start-up). The record is an aggregate of
// trivially copyable arrays, so the allocation itself creates it.
struct FrameRecordFree {
    void operator()(RenderFrameData* frame) const { std::free(frame); }
};
using FrameRecordPtr = std::unique_ptr<RenderFrameData, FrameRecordFree>;
// Null when the memory cannot be had.
FrameRecordPtr R_NewFrameRecord();

struct FrameRecords {
    FrameRecordPtr frames[2];
    FrameStorage storage[2];
};

FrameRecords& R_FrameRecords();
bool R_HasFrames();
bool R_RenderThreadRunning();
// A cleared cull set in the current frame record's storage, valid until
// the frame record is filled again.
CullFrame* R_NewCullSet();
// The back end's execution time of the last list it finished (without the
// render thread: the list just run), then 0 until the next one.
int R_TakeBackEndMsec();
// Clears the per-frame scene counts of the current frame record.
void R_ResetSceneCounts();
// Allocates frame 0, and frame 1 with r_smp, with their polygon arrays.
void R_AllocateFrameRecords(int maxPolys, int maxPolyVerts, bool both);
void R_FreeFrameRecords();
