/*
 * Keeps two sets of views: a pointer to the caller's set while it is filled, and a private copy of
 * the last set that was ended. Views are added between begin and end, and lookups search only the
 * copy, so a scene still being recorded cannot answer them.
 */
#include "renderer/frontend/CullSets.h"

namespace {

struct Recorder {
    CullFrame* recording = nullptr;
    CullFrame lastRecorded;
};

Recorder& TheRecorder() {
    static Recorder recorder;
    return recorder;
}

}  // namespace

void R_BeginCullRecording(CullFrame* record) {
    Recorder& r = TheRecorder();
    r.recording = record;
    if (r.recording) {
        r.recording->viewCount = 0;
    }
}

void R_EndCullRecording() {
    Recorder& r = TheRecorder();
    if (r.recording) {
        // Copied by value, so lookups keep working whatever the caller does with its storage
        // afterwards.
        r.lastRecorded = *r.recording;
    }
    r.recording = nullptr;
}

const CullFrame* R_CullRecording() {
    return TheRecorder().recording;
}

uint32_t R_RecordCullView(const CullView& view, int parent, int portal) {
    Recorder& r = TheRecorder();
    if (!r.recording) {
        return MAX_CULL_VIEWS;
    }
    CullFrame& frame = *r.recording;
    if (frame.viewCount >= MAX_CULL_VIEWS) {
        return MAX_CULL_VIEWS;
    }
    frame.views[frame.viewCount] = view;
    frame.parents[frame.viewCount] = parent;
    frame.portals[frame.viewCount] = portal;
    return frame.viewCount++;
}

int R_CulledViewOf(int parent, int portal) {
    const CullFrame& frame = TheRecorder().lastRecorded;
    // The first match wins when two views share a parent and portal.
    for (uint32_t v = 0; v < frame.viewCount && v < MAX_CULL_VIEWS; v++) {
        if (frame.parents[v] == parent && frame.portals[v] == portal) {
            return static_cast<int>(v);
        }
    }
    return -1;
}

void R_ForgetCullRecordings() {
    Recorder& r = TheRecorder();
    r.recording = nullptr;
    r.lastRecorded = CullFrame{};
}
