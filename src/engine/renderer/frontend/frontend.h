#pragma once

// The front end as the back end and the renderer's start-up use it: the
// scene records (frontend/Scene.h) and render commands
// (frontend/RenderCommands.h), the current view being built with its draw
// list, culling and light interactions, the frame and scene entries, the
// command queue with the render thread, and the link through which the
// front end reaches the GPU material system.
//
// frontend/ stands on gl/, programs/, resources/ and world/; the back end
// and the root stand on it.
//
// Threads: the main thread runs everything here; the render thread runs
// only the command lists handed to it. Ownership: the frame records and the
// scene belong to the front end; pointers into them stay valid until the
// frame record is filled again. Failure: bad arguments from the cgame are
// refused silently or dropped as each entry says.

#include <GL/glew.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/core.h"
#include "renderer/frontend/CullSets.h"
#include "renderer/frontend/RenderCommands.h"
#include "renderer/frontend/Scene.h"
#include "renderer/gl/gl.h"

// The loaded world in the view being built: the visible surfaces of the
// current view added to its draw list; a brush model's surface (a
// WorldSurface*), culled in the current entity's space when planeBits is
// not 0, and every surface of a brush model (an inline submodel of the
// world) for the current entity; and an interaction (R_AddLightInteraction)
// for every world surface the light reaches, through the BSP from the root
// (node must be null), bit 0 of interactionType cleared below nodes the
// view does not see.
struct WorldSubmodel;
struct mnode_t;
void R_UpdateVisibleLeaves();
void R_AddBrushSurface(void* surface, int fogNum, int planeBits);
void R_AddSubmodelSurfaces(const WorldSubmodel& submodel, int fogNum);
void R_AddLightInteractionsRecursive(mnode_t* node, trRefLight_t* light, int planeBits, int interactionType);

// What the front end asks of the GPU material system, which lives in the
// back end. Ready: world materials are generated. Generate: from the loaded
// world, true when they were. Portals: the world's portal surfaces the cull
// pass tests, by their index there (drawSurfID). Visible portals: those the
// last cull found visible in a view, nearest first (main thread, the render
// thread idle).
struct FrontEndMaterialLink {
    bool (*ready)() = nullptr;
    bool (*generate)() = nullptr;
    std::vector<MaterialPortal> (*portals)() = nullptr;
    std::vector<VisibleMaterialPortal> (*visiblePortals)(uint32_t viewID) = nullptr;
};

// What the front end calls the back end for, which the back end installs
// as the program starts (RB_InstallHooks): running a closed command list on the
// thread that holds the GL context; filling the batch (R_Tess()) with a
// surface without drawing it and emptying it again, for a portal's screen
// bounds; replaying the bot debug-draw stream at once (r_debugSurface); and
// the GPU material system. Until they are installed lists are dropped,
// portals are refused, nothing is replayed and no world is drawn by
// materials.
struct FrontEndHooks {
    void (*executeCommandList)(const void* list) = nullptr;
    bool (*tessellateUndrawn)(DrawSurface* surface) = nullptr;
    void (*resetBatch)() = nullptr;
    void (*drawBotDebug)(const std::vector<char>& stream) = nullptr;
    FrontEndMaterialLink materials;
};
FrontEndHooks& R_FrontEndHooks();
// Whether world materials are generated (false without the link).
bool R_WorldMaterialsReady();

// The current view of the front end, while a view is being built.
ViewParams& R_CurrentView();
trRefdef_t& R_CurrentRefdef();
// Adds a surface to the current view's draw list with its sort key.
void R_AppendDrawSurface(surfaceType_t* surface, shader_t* shader, int lightmapNum, int fogNum,
                         bool bspSurface = false, int portalNum = -1);
int R_CullWorldBox(const Vec3 bounds[2]);
int R_CullLocalBox(const Vec3 bounds[2]);
enum : int { CULL_IN = 0, CULL_CLIP = 1, CULL_OUT = 2 };
// Clips the polygon of `numPoints` points (at most 61) against the plane,
// keeping the front side; returns the new count.
int R_ClipPolygonToPlane(Vec3* points, int numPoints, const Vec4& plane, Vec3* out, int maxOut);
// The current view's light interactions: one is recorded for a surface
// whose shader takes dynamic light (1 when recorded, 0 when not, and once
// the frame's ring is full). The current entity is the interaction's.
int R_AddLightInteraction(trRefLight_t* light, surfaceType_t* surface, shader_t* shader, int cubeSideBits,
                          int type);
// A box against a light's six planes (CULL_CLIP with r_nocull on).
int R_CullLightBox(const trRefLight_t* light, const Vec3 bounds[2]);
// The faces of an omnidirectional light's shadow cube a box touches (63
// for every face when shadow pyramids are off).
int R_InteractionCubeSideBits(const trRefLight_t* light, const Vec3 bounds[2]);
// Maps the renderer's axes (forward, left, up) to GL eye space.
inline Matrix4 R_FlipMatrix() {
    Matrix4 f;
    f.m[2] = -1.0f;
    f.m[4] = -1.0f;
    f.m[9] = 1.0f;
    f.m[15] = 1.0f;
    return f;
}
// The six planes of a combined projection and view matrix (column-major).
void R_SetupFrustumFromMatrix(Plane planes[6], const Matrix4& m);

// Frame and 2D entries.
void RE_SetColor(const float* rgba);
void RE_SetClipRegion(const float* region);
bool R_ClipStretchPic(const float region[4], float& x, float& y, float& w, float& h, float& s1, float& t1, float& s2,
                      float& t2);
void RE_StretchPic(float x, float y, float w, float h, float s1, float t1, float s2, float t2, qhandle_t shader);
void RE_RotatedPic(float x, float y, float w, float h, float s1, float t1, float s2, float t2, qhandle_t shader,
                   float angle);
void RE_StretchPicGradient(float x, float y, float w, float h, float s1, float t1, float s2, float t2,
                           qhandle_t shader, const float* gradientColor, int gradientType);
void RE_2DPolyies(const polyVert_t* verts, int numVerts, qhandle_t shader);
void RE_2DPolyiesIndexed(const polyVert_t* verts, int numVerts, const int* indexes, int numIndexes, int translateX,
                         int translateY, qhandle_t shader);
void RE_SetColorGrading(int slot, qhandle_t shader);
struct Image;
using image_t = Image;
// A colour-grading table is 16 by 256 or 256 by 16 pixels.
bool R_ColorGradingImageQualifies(const image_t* image);
void RE_ScissorEnable(bool enable);
void RE_ScissorSet(int x, int y, int w, int h);
void RE_SetMatrixTransform(const float* matrix);
void RE_ResetMatrixTransform();
void RE_Finish();
void RE_TakeVideoFrame(int width, int height, uint8_t* captureBuffer, uint8_t* encodeBuffer, bool motionJpeg);
void RE_SendBotDebugDrawCommands(std::vector<char> commands);
const std::vector<char>& R_BotDebugDrawCommands();
void RE_BeginFrame();
void RE_EndFrame(int* frontEndMsec, int* backEndMsec);
// The front end's time for the frame so far, added to by scene rendering.
int& R_FrontEndMsec();

// Scene entries.
void RE_ClearScene();
void RE_AddRefEntityToScene(const refEntity_t* entity);
void RE_AddPolyToScene(qhandle_t shader, int numVerts, const polyVert_t* verts);
void RE_AddPolysToScene(qhandle_t shader, int numVerts, const polyVert_t* verts, int numPolys);
// RE_AddPolysToScene once the renderer, the shader and r_drawpolies allow it.
void R_AddPolysToFrame(qhandle_t shader, int numVerts, const polyVert_t* verts, int numPolys);
void RE_AddDynamicLightToScene(const float origin[3], float radius, float intensity, float r, float g, float b,
                               qhandle_t shader, int flags);
void RE_AddAdditiveLightToScene(const float origin[3], float radius, float r, float g, float b);
void RE_RenderScene(const refdef_t* view);
// The cube face r_showCubeProbeFace names (probe = value / 6, side = value
// mod 6), rendered from its probe after a scene, for inspection.
void R_ShowCubeProbeFace(const refdef_t& scene);
qhandle_t RE_RegisterVisTest();
void RE_AddVisTestToScene(qhandle_t test, const float position[3], float depthAdjust, float area);
float RE_CheckVisibility(qhandle_t test);
void RE_UnregisterVisTest(qhandle_t test);
void R_InitVisTests();
void R_ShutdownVisTests();
// Copies the results the back end left in the executed frame's requests.
void R_UpdateVisTestResults(RenderFrameData& frame);
int RE_LightForPoint(const float point[3], float ambient[3], float directed[3], float dir[3]);
void R_Modellist_f();

// The orientation (origin, then three axes: 12 floats) of a tag of the
// entity's model, interpolated between its frames, or of a bone of its
// skeleton; the tag or bone index, or -1 (export slot 29).
int RE_InterpolateTag(orientation_t* tag, const refEntity_t* entity, const char* tagName, int startIndex);
