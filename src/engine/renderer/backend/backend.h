#pragma once

// The back end as the passes, the material system and the renderer's
// start-up use it: the back end's state, the batch (Tess_Begin / Tess_End /
// Tess_SubmitDraw) and the surface dispatch, the framebuffers it draws
// through, the reflection probes, the execution of command lists and the
// services it installs into the layers below. The back end's commands run
// through RenderCommand::ExecuteSelf (frontend/RenderCommands.h). The
// passes are backend/Passes.h, the GPU material system backend/material/.
//
// backend/ stands on every other layer; only the renderer's start-up at the
// root stands on it.
//
// Threads: everything here but the installation, the registration and the
// probes' preparation runs on the thread that holds the GL context (the
// render thread with r_smp on). Failure: drawing without a bound vertex
// buffer is fatal; GL errors are reported by the callers' checks.

#include <GL/glew.h>

#include <cstdint>
#include <vector>

#include "renderer/frontend/frontend.h"
#include "renderer/gl/GLState.h"

struct Tessellator;
struct VBO;
struct IBO;
struct WorldFlare;

// Installs what the layers below call back into the back end for: the
// execution of command lists, the state cache's view and skinning sources,
// the portal screen bounds' tessellation, the bot debug-draw replay, the
// front end's link to the GPU material system, the release of the world's
// materials, the stage functions of the material system, the stages' colour
// renderers and the surface dispatch. Done once as the program starts (static initialisation), so
// every program with the back end has them before anything is drawn.
void RB_InstallHooks();

// Runs a closed list on the calling thread, which holds the GL context.
void RB_ExecuteRenderCommands(const void* list);

// The current view's projection (oblique near plane for portal views),
// viewport and scissor.
void RB_ApplyViewProjection();

// The framebuffers the back end draws through.
struct FrameBuffers {
    FBO_t* mainFBO[2] = {};
    FBO_t* portalRenderFBO = nullptr;
    FBO_t* contrastRenderFBO = nullptr;
    FBO_t* bloomRenderFBO[2] = {};
    FBO_t* depthtile1FBO = nullptr;
    FBO_t* depthtile2FBO = nullptr;
    FBO_t* lighttileFBO = nullptr;
    FBO_t* shadowMapFBO[10] = {};
    FBO_t* sunShadowMapFBO[10] = {};
};
FrameBuffers& R_FrameBuffers();
// Makes them from the built-in render-target images (renderer start), and
// deletes every framebuffer object with them.
void R_InitFBOs();
void R_ShutdownFrameBuffers();

// The back end's state while it runs commands.
struct BackEndState {
    trRefdef_t refdef;
    ViewParams viewParms;
    const trRefEntity_t* currentEntity = nullptr;
    const trRefLight_t* currentLight = nullptr;
    orientationr_t orientation;
    uint8_t color2D[4] = {255, 255, 255, 255};
    int scissor2D[4] = {};
    bool projection2D = false;
    bool isHyperspace = false;
    bool skyRenderedThisView = false;
    bool lightTilesDone = false;
    bool matrixTransformActive = false;
    int currentMainFBO = 0;
    int smpFrame = 0;
    const image_t* colorGradingSlots[4] = {};
};
BackEndState& RB_State();

// The batch. Tess_Begin opens one for a surface shader (and a light
// shader for light passes) with the iterator that will draw it; the
// surface functions fill it; Tess_End draws it through that iterator and
// empties it.
using StageIterator = void (*)();
void Tess_Begin(StageIterator iterator, shader_t* surfaceShader, shader_t* lightShader, bool skipTangents,
                int lightmapNum, int fogNum, bool bspSurface);
void Tess_End();
void Tess_SubmitDraw();
void Tess_ResetAndUnmap();
void Tess_StageIteratorColor();
void Tess_StageIteratorPortal();
void Tess_StageIteratorSky();
void Tess_StageIteratorDebug();
void Tess_StageIteratorDummy();
// Draws the view's draw surfaces whose sort lies in [fromSort, toSort]
// and that pass the filter (1 world, 2 other entities, 4 depth-hacked).
void RB_RenderDrawSurfaces(int fromSort, int toSort, int filter);
// The 2D projection over the window.
void RB_SetGL2D();

// Draw surfaces reach their geometry through the world code's dispatch,
// which appends the surface to the batch; the scene's polygons and
// sprites are drawn by the back end itself.
struct Tessellator;
using SurfaceDispatch = void (*)(surfaceType_t* surface, Tessellator& tess);
void RB_SetSurfaceDispatch(SurfaceDispatch dispatch);
void RB_TessellateSurface(surfaceType_t* surface);
// The batch's geometry record.
Tessellator& RB_Tess();


// Renders the six faces of every reflection probe of the loaded world into
// its cube image, through the renderer's own frames (main thread, during
// registration). "buildcubemaps" does the same on demand.
void R_PrepareReflectionProbes();
void R_BuildCubeMaps_f();

// Releases the back end's GL objects while the context still exists.
void RB_Shutdown();

// Binds the pair for the batch, first ending and restarting the batch when
// it holds what was queued against another pair or its ranges are full.
void Tess_UseBuffers(Tessellator& tess, VBO* vbo, IBO* ibo);
// Queues indexCount indexes from firstIndex of the pair as a multi-draw
// range, merged with the last range when they touch.
bool Tess_AddMultiDraw(Tessellator& tess, VBO* vbo, IBO* ibo, int indexCount, int firstIndex);
// Hands the batch the tessellation of world and model surfaces
// (RB_InstallHooks does).
void R_InitSurfaceDispatch();

// The flares recorded by the back end as it meets flare surfaces (a pool
// of MAX_FLARES; back-end thread). R_ClearFlares empties the active list
// into the pool; renderer start does it.
constexpr int MAX_FLARES = 128;
struct FlareRecord {
    const void* surface = nullptr;
    int sceneNum = 0;
    int portalLevel = 0;
    int addedFrame = -1;
    int fogNum = 0;
    int fadeStart = 0;
    bool visible = false;
    int windowX = 0, windowY = 0;
    float eyeZ = 0.0f;  // eye-space depth, negative ahead
    Vec3 color;
    shader_t* shader = nullptr;  // the flare surface's, which draws it
    FlareRecord* next = nullptr;
};
void R_ClearFlares();
const FlareRecord* R_ActiveFlares();
// Tests the current view's flares against the depth drawn at them and draws
// those in sight or fading (after the view's surfaces).
void RB_RenderFlares();
struct WorldFlare;
// Records a flare surface seen by the current view of the back end, with
// the current entity's orientation (nothing when it faces away or lands
// outside the viewport).
void Tess_SurfaceFlare(Tessellator& tess, const WorldFlare& flare);
