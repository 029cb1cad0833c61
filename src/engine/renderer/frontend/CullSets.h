#pragma once

// The views a world scene records for the GPU material system's cull pass:
// the front end fills one set per world scene in the frame record it builds
// and hands it to the back end with the scene's post-processing command.
// The records are a byte format the cull pass reads (std430).
//
// Threads: the main thread records; the back end reads a set it was handed
// while the front end fills another.

#include <array>
#include <cstdint>

// The views one set holds.
constexpr uint32_t MAX_CULL_VIEWS = 10;

struct CullPlane {
    float normal[3];
    float dist;
};

struct CullView {
    float origin[3] = {};
    CullPlane frustum[6] = {};
    float modelView[16] = {};
    float p00 = 1.0f;
    float p11 = 1.0f;
};

struct CullFrame {
    std::array<CullView, MAX_CULL_VIEWS> views{};
    // Where each view came from: its parent's index in this frame and the
    // portal (drawSurfID) it is seen through; -1 for a scene's main view.
    std::array<int, MAX_CULL_VIEWS> parents{};
    std::array<int, MAX_CULL_VIEWS> portals{};
    uint32_t viewCount = 0;
};

// The cull pass's results as the front end reads them: a world portal
// surface the pass tests, and one it found visible in a view, by its index
// among them (drawSurfID) with its distance.
struct shader_t;
struct MaterialPortal {
    const void* worldSurface = nullptr;  // the world's WorldSurface
    shader_t* shader = nullptr;
    int lightMapNum = -1;
    int fogNum = 0;
};
struct VisibleMaterialPortal {
    uint32_t drawSurfID;
    float distance;
};

// The recording of the scene being built, on the main thread. A world scene
// begins its set in storage of the frame record it fills (which the render
// thread is not reading) and ends it; R_CullRecording is the set being
// filled, null outside a world scene. R_RecordCullView records a view the
// front end renders into that set, with the view it was seen from and the
// portal between (both -1 for a main view), and returns its index there
// (MAX_CULL_VIEWS when full or outside a world scene). R_CulledViewOf gives
// the index the view seen from the previous scene's view `parent` through
// `portal` had in the previous world scene's set, which the cull run
// before this scene's draws culled; -1 when it had none ((-1, -1) gives the
// main view). R_ForgetCullRecordings drops both (the world's materials
// went).
void R_BeginCullRecording(CullFrame* record);
void R_EndCullRecording();
const CullFrame* R_CullRecording();
uint32_t R_RecordCullView(const CullView& view, int parent = -1, int portal = -1);
int R_CulledViewOf(int parent, int portal);
void R_ForgetCullRecordings();
