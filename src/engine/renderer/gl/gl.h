#pragma once

// The renderer's bottom layer as the layers above it see it: the GL
// configuration records, the window, GL errors, framebuffer objects, the
// renderer's global state record (registration, the engine services, the
// light mode, the lookup tables and the counters), the statistics r_speeds
// prints, the synchronisation with the back end, and the vector utilities
// every layer uses. The GL state cache is gl/GLState.h, the owners of GL
// objects gl/GLObjects.h, the renderer's variables gl/Vars.h.
//
// gl/ includes nothing of the renderer but its own headers and the public
// renderer.h; programs/, resources/, world/, frontend/, backend/ and the
// root stand on it in that order (tools/check_layout.py checks it).
//
// Threads: the main thread runs everything here except what the back end
// calls while it executes a command list (GLimp_SwapWindow, the FBO
// binding, GL_ReportErrors), which runs on the thread holding the GL
// context: the render thread with r_smp on, else the main thread. Any
// main-thread GL use goes through R_SyncIfRegistered first. The statistics
// are written by both ends and read and cleared by the main thread while
// the render thread is idle.
// Ownership: the records and the window belong to the renderer for the life
// of the process; pointers handed out stay valid until RE_Shutdown.
// Failure: GL errors are logged, never thrown; fatal conditions of the
// window set-up end the process through Sys::Error.

#include <GL/glew.h>

#include <cstdint>
#include <string>

#include "core/core.h"
#include "renderer/gl/GLObjects.h"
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
void SetRegistered(bool registered);
// The engine services the client handed over (never null once GetRefAPI ran).
const RendererImports& Imports();
void SetImports(const RendererImports& imports);
}  // namespace Renderer

// Submits what the front end queued and takes the GL context back on the
// calling (main) thread, once the renderer is registered; every main-thread
// GL user calls it first. The front end's queue is the handler, installed
// as the program starts; without one nothing is queued and nothing is done.
void R_SyncIfRegistered();
void R_SetSyncHandler(void (*flushAndSync)());

// The window; null when none exists.
SDL_Window* GLimp_Window();
void GLimp_SwapWindow();
void GLimp_SetSwapInterval(int interval);
// Makes the window's GL context current on the calling thread, or none.
void GLimp_MakeCurrent(bool current);

// Reads glGetError until no error is left and reports each.
void GL_ReportErrors(const char* file, int line);
#define GL_CheckErrors() GL_ReportErrors(__FILE__, __LINE__)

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
// A depth render buffer of the framebuffer's size, made on first use.
void R_CreateFBODepthBuffer(FBO_t* fbo);
FBO_t* R_FindFBO(const char* name);
// Empties the table without deleting: the records left are forgotten as
// they are made anew (their names may belong to an older context).
void R_ResetFBOTable();
// Deletes every framebuffer object.
void R_ShutdownFBOs();
void R_FBOList_f();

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

// The light-tile step of the window: a 16-pixel tile's size over the
// window's width and height, which is the tile's half size in device
// coordinates. The GL start-up stores it for the window it made; the
// program headers and the light-tile points read it (0, 0 before).
void R_SetLightTileStep(int width, int height);
const float* R_LightTileStep();

// The waveform, square-root and noise tables R_Init builds.
constexpr int FUNCTABLE_SIZE = 1024;
constexpr int NOISE_SIZE = 256;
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
void R_BuildTables(RendererTables& tables);
const RendererTables& R_Tables();
// Builds the renderer's own tables (R_Init).
void R_BuildRendererTables();
// The light mode R_Init settled on (0 fullbright, 1 vertex, 2 grid, 3 map).
int R_LightMode();
void R_SetLightMode(int mode);

struct RendererStatistics {
    // Front end.
    int c_views = 0, c_portals = 0, c_batches = 0, c_surfaces = 0, c_leafs = 0, c_verts = 0, c_indexes = 0;
    int c_dlights = 0, c_dlightSurfaces = 0, c_dlightSurfacesCulled = 0, c_dlightInteractions = 0;
    int c_box_cull_light_in = 0, c_box_cull_light_clip = 0, c_box_cull_light_out = 0;
    int c_pvs_cull_light_out = 0, c_lights = 0, c_interactions = 0;
    int c_sphere_cull_in = 0, c_sphere_cull_clip = 0, c_sphere_cull_out = 0;
    int c_plane_cull_in = 0, c_plane_cull_out = 0;
    int c_box_cull_in = 0, c_box_cull_clip = 0, c_box_cull_out = 0;
    int c_sphere_cull_mdv_in = 0, c_sphere_cull_mdv_clip = 0, c_sphere_cull_mdv_out = 0;
    int c_box_cull_mdv_in = 0, c_box_cull_mdv_clip = 0, c_box_cull_mdv_out = 0;
    int c_box_cull_md5_in = 0, c_box_cull_md5_clip = 0, c_box_cull_md5_out = 0;
    int c_pyramidTests = 0, c_pyramid_cull_ent_in = 0, c_pyramid_cull_ent_clip = 0, c_pyramid_cull_ent_out = 0;
    int c_fogSurfaces = 0, c_fogBatches = 0;
    int c_flareAdds = 0, c_flareTests = 0, c_flareRenders = 0;
    int c_forwardAmbientTime = 0, c_forwardLightingTime = 0;
    int viewCluster = -1;
    float zNear = 0.0f, zFar = 0.0f;
    // Back end.
    int c_drawElements = 0, c_vboVertexBuffers = 0, c_vboIndexBuffers = 0, c_vboVertexes = 0,
        c_vboIndexes = 0;
    int c_multiDrawElements = 0, c_multiDrawPrimitives = 0, c_multiVboIndexes = 0;
    int c_overDraw = 0;
    int c_glCallsSkipped = 0;  // state-cache hits of the frame
    // The views the back end drew. The front end counts the views it
    // builds in c_views; with the render thread both count at once, so
    // each has its own field and the report adds them.
    int c_viewsDrawn = 0;
    int msec = 0;  // the back end's execution time of the last list
    bool materialSystemNewList = false;
};
RendererStatistics& R_Statistics();
// Prints the r_speeds lines and clears every counter.
void R_PerformanceCounters();

// Vector utilities used across the renderer.
float R_NormalizeVector3(Vec3& v);
void R_FastNormalizeVector3(Vec3& v);
Vec3 R_PlaneNormalFromPoints(const Vec3& a, const Vec3& b, const Vec3& c);
void R_TriangleTangents(Vec3& tangent, Vec3& binormal, const Vec3 xyz[3], const float st[3][2]);
void R_BuildTangentFrame(const Vec3& tangent, const Vec3& binormal, const Vec3& normal, int16_t qtangent[4]);
