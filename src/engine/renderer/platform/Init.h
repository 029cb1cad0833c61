/*
 * Declares the renderer's start-up and shutdown, the lookup tables, and the entries through which
 * a client draws 2D pictures and submits scenes. Resources come first: the GL set-up and images
 * precede R_InitFBOs, and R_ShutdownFBOs needs the context still alive. Within a frame, scene
 * entries gather entities, polygons, lights and visibility tests, and RE_RenderScene takes the
 * view to draw them with.
 */
#pragma once

// Renderer start-up, shutdown and the entry points of the export table,
// private to the platform.

#include <vector>

#include "renderer/platform/platform.h"

constexpr int FUNCTABLE_SIZE = 1024;
// A uint8_t reaches 0 to 255, exactly the positions of a table this long; a larger size would
// outgrow the element type of noisePerm.
constexpr int NOISE_SIZE = 256;

// With 4-byte floats this takes 22784 bytes: 5632 floats and 256 bytes of permutation.
struct RendererTables {
    float sinTable[FUNCTABLE_SIZE];
    float squareTable[FUNCTABLE_SIZE];
    float triangleTable[FUNCTABLE_SIZE];
    float sawToothTable[FUNCTABLE_SIZE];
    float inverseSawToothTable[FUNCTABLE_SIZE];
    float sqrtTable[256];
    float noiseTable[NOISE_SIZE];
    uint8_t noisePerm[NOISE_SIZE];
};
// Fills a record the caller supplies, while R_Tables gives read-only access to the renderer's own.
void R_BuildTables(RendererTables& tables);
const RendererTables& R_Tables();
int R_LightMode();

namespace Renderer {
void SetImports(const RendererImports& imports);
}

bool R_Init(GLConfig* config, GLCapabilities* capabilities);
void RE_Shutdown(bool destroyWindow);
void RE_EndRegistration();
bool R_InitOpenGL();
void GL_SetDefaultState();
void R_DeleteVertexArrayObject();
// Points to two floats, horizontal then vertical: a 1920 by 1080 window gives 16/1920, about
// 0.0083, and 16/1080, about 0.0148.
const float* R_LightTileStep();

void R_InitFBOs();
// Ends every pointer R_CreateFBO returned, so drop them before calling.
void R_ShutdownFBOs();
void R_FBOList_f();

// Frame and 2D entries.
void RE_SetColor(const float* rgba);
void RE_SetClipRegion(const float* region);
// The position, size and texture coordinates are passed by reference and may be changed, so keep a
// copy if the unclipped values are still needed.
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
// Returns a reference rather than a copy, so do not count on the contents staying the same after a
// later send.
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
// The handle returned here is what the add, check and unregister calls take. Results come back
// through R_UpdateVisTestResults after the back end has executed a frame, so an answer lags its
// request.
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
