#pragma once

// The back end as the platform and front end use it: the GL state cache and
// its setters, the statistics counters r_speeds prints, the back end's
// state, the tessellator flush and the reflection probes. The back end's
// commands run through RenderCommand::ExecuteSelf (RenderCommands.h).
//
// Threads: the setters and ExecuteSelf run on the thread that holds the GL
// context (the render thread with r_smp on). The statistics are written by
// both ends and read and cleared by the main thread while the render
// thread is idle. Failure: GL errors are reported by the callers' checks.

#include <GL/glew.h>

#include <cstdint>

#include "renderer/platform/platform.h"

// GL state bits of the cache (GL_State).
enum : uint32_t {
    GLS_DEPTHMASK_TRUE = 0x00020000,
    GLS_DEPTHTEST_DISABLE = 0x00080000,
    GLS_DEFAULT = GLS_DEPTHMASK_TRUE | GLS_DEPTHTEST_DISABLE,
};

enum cullType_t : int { CT_FRONT_SIDED = 0, CT_BACK_SIDED = 1, CT_TWO_SIDED = 2 };

struct GLStateCache {
    uint32_t glStateBits = 0;
    uint32_t glStateBitsMask = 0;
    uint32_t vertexAttribsState = 0;
    GLuint currentVBO = 0;
    GLuint currentIBO = 0;
    const FBO_t* currentFBO = nullptr;
    GLenum drawBuffer = GL_BACK;
    int faceCulling = -1;
    int frontFace = 0;
    GLenum depthFunc = 0;
    bool depthMask = false;
    float clearDepth = -1.0f;
    int clearStencil = -1;
    GLenum polygonFace = 0;
    GLenum polygonMode = 0;
    float clearColor[4] = {-1.0f, -1.0f, -1.0f, -1.0f};
    bool colorMask[4] = {};
    int currenttmu = 0;
    GLuint* currenttextures = nullptr;  // maxTextureUnits entries
    int numTextureUnits = 0;
    Matrix4 modelViewMatrix[5];
    Matrix4 projectionMatrix[5];
    Matrix4 modelViewProjectionMatrix[5];
    int stackIndex = 0;
    bool finishCalled = false;
    bool in2D = false;
};
GLStateCache& GL_StateCache();
// Resizes the per-unit bound-texture table (new entries empty).
void GL_SetTextureUnitCount(int count);

void GL_BindNullProgram();
void GL_Cull(cullType_t cullType);
void GL_State(uint32_t stateBits);
void GL_ColorMask(bool r, bool g, bool b, bool a);
void GL_DepthFunc(GLenum func);
void GL_DepthMask(bool mask);
void GL_ClearDepth(float depth);
void GL_ClearStencil(int stencil);
void GL_DrawBuffer(GLenum buffer);
void GL_SelectTexture(int unit);
// A debug message in the GL stream while r_logFile is set.
void GL_LogTraceComment(const char* text);
#define GLIMP_LOGCOMMENT(text) GL_LogTraceComment(text)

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
    int msec = 0;  // the back end's execution time of the last list
    bool materialSystemNewList = false;
};
RendererStatistics& R_Statistics();

// The back end's state while it runs commands.
struct BackEndState {
    trRefdef_t refdef;
    ViewParams viewParms;
    const trRefEntity_t* currentEntity = nullptr;
    orientationr_t orientation;
    uint8_t color2D[4] = {255, 255, 255, 255};
    bool projection2D = false;
    bool isHyperspace = false;
    int currentMainFBO = 0;
    int smpFrame = 0;
};
BackEndState& RB_State();

void Tess_End();
void R_PrepareReflectionProbes();
void R_BuildCubeMaps_f();
