#pragma once

// The renderer platform and front end, as the renderer's other sub-folders
// (resources, programs, world, backend) see it: the GL configuration
// records, the window, the GL utilities, framebuffer objects, the render
// commands and frame records, and the front end's scene records.
//
// Threads: the main thread runs everything here except what the back end
// calls while it executes a command list (GLimp_SwapWindow, the FBO
// binding, GL_ReportErrors), which runs on the thread holding the GL
// context: the render thread with r_smp on, else the main thread. Any
// main-thread GL use goes through R_SyncIfRegistered first.
// Ownership: the records and the window belong to the renderer for the life
// of the process; pointers handed out stay valid until RE_Shutdown.
// Failure: GL errors are logged, never thrown; fatal conditions of the
// window set-up end the process through Sys::Error.

#include <GL/glew.h>

#include <string>
#include <vector>

#include "core/core.h"
#include "renderer/gl/GLObjects.h"
#include "renderer/platform/RenderCommands.h"
#include "renderer/platform/Scene.h"
#include "renderer/world/PatchMesh.h"
#include "renderer/renderer.h"

struct SDL_Window;

// The process-wide configuration records.
extern GLConfig glConfig;
extern GLCapabilities glConfig2;

namespace Renderer {
// The "glconfig" logger of the window and GL set-up.
const Log::Logger& GLConfigLogger();
// True between the end of R_Init and RE_Shutdown.
bool IsRegistered();
// The engine services the client handed over (never null once GetRefAPI ran).
const RendererImports& Imports();
}  // namespace Renderer

// The window; null when none exists.
SDL_Window* GLimp_Window();
void GLimp_SwapWindow();
void GLimp_SetSwapInterval(int interval);
// Makes the window's GL context current on the calling thread, or none.
void GLimp_MakeCurrent(bool current);

// Reads glGetError until no error is left and reports each.
void GL_ReportErrors(const char* file, int line);
#define GL_CheckErrors() GL_ReportErrors(__FILE__, __LINE__)
// Cached: each makes the GL call only when the value differs.
void GL_PolygonMode(GLenum mode);
void GL_ClearColor(float r, float g, float b);

// A curved surface's control grid, transposed in place (MAX_GRID_SIZE is
// the patch code's).
struct CellGridVertex {
    float words[13];
};
void R_TransposeCellGrid(CellGridVertex (*grid)[MAX_GRID_SIZE], int width, int height);

// Copies 8 bytes of a RoQ block (4096 bytes) into the destination, both
// ranges checked; throws RoQError on an empty destination or a bad range.
void ROQ_CheckedCopy8(const uint8_t* block, size_t blockOffset, uint8_t* dest, size_t destSize, size_t destOffset);

// Framebuffer objects.
constexpr int MAX_FBOS = 64;
constexpr int MAX_FBO_COLOR_ATTACHMENTS = 16;
struct FBO_t {
    std::string name;
    int index = 0;
    GLFramebuffer frameBuffer;
    GLRenderbuffer colorBuffers[MAX_FBO_COLOR_ATTACHMENTS];
    GLenum colorFormat = 0;
    GLRenderbuffer depthBuffer;
    GLenum depthFormat = 0;
    GLRenderbuffer stencilBuffer;
    GLenum stencilFormat = 0;
    GLRenderbuffer packedDepthStencilBuffer;
    GLenum packedDepthStencilFormat = 0;
    int width = 0, height = 0;
};
// Drops for a name over 63 characters, a size outside 1 .. the largest
// render buffer, or when MAX_FBOS exist.
FBO_t* R_CreateFBO(const char* name, int width, int height);
// How many the table holds.
int R_FBOCount();
void R_BindFBO(FBO_t* fbo);
void R_BindNullFBO();
bool R_CheckFBO(const FBO_t* fbo);
void R_AttachFBOTexture2D(GLenum target, GLuint texture, int index);
void R_AttachFBOTexture3D(GLuint texture, int index, int layer);
void R_AttachFBOTexturePackedDepthStencil(GLuint texture);
FBO_t* R_FindFBO(const char* name);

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

// The shadow-map resolution tables (five levels each).
extern int shadowMapResolutions[5];
extern int sunShadowMapResolutions[5];

// The renderer-wide counters the front end and the back end share.
struct RendererCounters {
    int frameCount = 0;
    int frameSceneNum = 0;
    int viewCountNoReset = 0;
    int sceneCount = 0;
    int lightCount = 0;
    int visIndex = 0;
};
RendererCounters& R_Counters();

// Utilities of the front end used across the renderer.
float R_NormalizeVector3(Vec3& v);
void R_FastNormalizeVector3(Vec3& v);
Vec3 R_PlaneNormalFromPoints(const Vec3& a, const Vec3& b, const Vec3& c);
void R_TriangleTangents(Vec3& tangent, Vec3& binormal, const Vec3 xyz[3], const float st[3][2]);
void R_BuildTangentFrame(const Vec3& tangent, const Vec3& binormal, const Vec3& normal, int16_t qtangent[4]);
// Clips the polygon of `numPoints` points (at most 61) against the plane,
// keeping the front side; returns the new count.
int R_ClipPolygonToPlane(Vec3* points, int numPoints, const Vec4& plane, Vec3* out, int maxOut);

// The current view of the front end, while a view is being built.
ViewParams& R_CurrentView();
trRefdef_t& R_CurrentRefdef();
// Adds a surface to the current view's draw list with its sort key.
void R_AppendDrawSurface(surfaceType_t* surface, shader_t* shader, int lightmapNum, int fogNum,
                         bool bspSurface = false, int portalNum = -1);
int R_CullWorldBox(const Vec3 bounds[2]);
int R_CullLocalBox(const Vec3 bounds[2]);
enum : int { CULL_IN = 0, CULL_CLIP = 1, CULL_OUT = 2 };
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
