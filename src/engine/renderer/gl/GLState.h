#pragma once

// The one GL state cache: the state word of GL_State and every other piece
// of fixed-function state, the texture units, the bound vertex and index
// buffers with the vertex layouts and attribute indexes the buffers, the
// programs and the back end share, the matrix stack, and the counter of GL
// calls made and spared.
//
// Threads: the thread that holds the GL context (the render thread with
// r_smp on). Failure: invalid blend fields, a texture unit out of range and
// matrix-stack overflow or underflow are drops (Sys::Drop); drawing without
// a bound vertex buffer is fatal; GL errors are reported by the callers'
// checks.

#include <GL/glew.h>

#include <cstdint>

#include "core/core.h"

// The state word of GL_State.
enum : uint32_t {
    GLSTATE_SRCBLEND_ZERO = 0x00000001,
    GLSTATE_SRCBLEND_ONE = 0x00000002,
    GLSTATE_SRCBLEND_DST_COLOR = 0x00000004,
    GLSTATE_SRCBLEND_ONE_MINUS_DST_COLOR = 0x00000008,
    GLSTATE_SRCBLEND_SRC_ALPHA = 0x00000010,
    GLSTATE_SRCBLEND_ONE_MINUS_SRC_ALPHA = 0x00000020,
    GLSTATE_SRCBLEND_DST_ALPHA = 0x00000040,
    GLSTATE_SRCBLEND_ONE_MINUS_DST_ALPHA = 0x00000080,
    GLSTATE_SRCBLEND_ALPHA_SATURATE = 0x00000100,
    GLSTATE_SRCBLEND_BITS = 0x000001FF,

    GLSTATE_DSTBLEND_ZERO = 0x00000200,
    GLSTATE_DSTBLEND_ONE = 0x00000400,
    GLSTATE_DSTBLEND_SRC_COLOR = 0x00000800,
    GLSTATE_DSTBLEND_ONE_MINUS_SRC_COLOR = 0x00001000,
    GLSTATE_DSTBLEND_SRC_ALPHA = 0x00002000,
    GLSTATE_DSTBLEND_ONE_MINUS_SRC_ALPHA = 0x00004000,
    GLSTATE_DSTBLEND_DST_ALPHA = 0x00008000,
    GLSTATE_DSTBLEND_ONE_MINUS_DST_ALPHA = 0x00010000,
    GLSTATE_DSTBLEND_BITS = 0x0001FE00,

    GLSTATE_DEPTHMASK_TRUE = 0x00020000,
    GLSTATE_POLYMODE_LINE = 0x00040000,
    GLSTATE_DEPTHTEST_DISABLE = 0x00080000,
    GLSTATE_DEPTHFUNC_LESS = 0x00100000,
    GLSTATE_DEPTHFUNC_EQUAL = 0x00200000,
    GLSTATE_DEPTHFUNC_ALWAYS = 0x00400000,
    GLSTATE_DEPTHFUNC_BITS = 0x00700000,

    GLSTATE_ATEST_NONE = 0x00000000,
    GLSTATE_ATEST_GT_0 = 0x00800000,
    GLSTATE_ATEST_LT_128 = 0x01000000,
    GLSTATE_ATEST_GE_128 = 0x01800000,
    GLSTATE_ATEST_LT_ENT = 0x02000000,
    GLSTATE_ATEST_GT_ENT = 0x02800000,
    GLSTATE_ATEST_BITS = 0x03800000,

    GLSTATE_REDMASK_FALSE = 0x04000000,
    GLSTATE_GREENMASK_FALSE = 0x08000000,
    GLSTATE_BLUEMASK_FALSE = 0x10000000,
    GLSTATE_ALPHAMASK_FALSE = 0x20000000,
    GLSTATE_COLORMASK_BITS = 0x3C000000,

    GLSTATE_DEFAULT = GLSTATE_DEPTHMASK_TRUE,

    // Older spellings the start-up uses.
    GLS_DEPTHMASK_TRUE = GLSTATE_DEPTHMASK_TRUE,
    GLS_DEPTHTEST_DISABLE = GLSTATE_DEPTHTEST_DISABLE,
    GLS_DEFAULT = GLSTATE_DEPTHMASK_TRUE | GLSTATE_DEPTHTEST_DISABLE,
};

// The material cull types: 0 culls front faces, 1 is two-sided, 2 culls
// back faces.
enum cullType_t : int { CT_FRONT_SIDED = 0, CT_TWO_SIDED = 1, CT_BACK_SIDED = 2 };

// Vertex attribute indexes and bits, shared with the programs and buffers.
enum : int {
    ATTR_INDEX_POSITION = 0,
    ATTR_INDEX_TEXCOORD = 1,
    ATTR_INDEX_QTANGENT = 2,
    ATTR_INDEX_COLOR = 3,
    ATTR_INDEX_BONE_FACTORS = 4,
    ATTR_INDEX_POSITION2 = 5,
    ATTR_INDEX_QTANGENT2 = 6,
    ATTR_INDEX_MAX = 7,
};
const char* GL_VertexAttribName(int index);
// The same attributes as bits (a program's required attributes, a buffer's
// attributes, the arrays to enable).
enum : uint32_t {
    ATTR_POSITION = 1,
    ATTR_TEXCOORD = 2,
    ATTR_QTANGENT = 4,
    ATTR_COLOR = 8,
    ATTR_BONE_FACTORS = 16,
    ATTR_POSITION2 = 32,
    ATTR_QTANGENT2 = 64,
};

// How a vertex buffer holds its attributes, for GL_VertexAttribPointers.
struct VertexAttribLayout {
    struct Attribute {
        GLint components = 0;
        GLenum type = GL_FLOAT;
        GLboolean normalize = GL_FALSE;
        GLsizei stride = 0;
        uintptr_t offset = 0;
        uintptr_t frameOffset = 0;
    };
    const char* name = "";
    uint32_t attribs = 0;  // bit i: the buffer has attribute i
    Attribute attrib[ATTR_INDEX_MAX];
    // The tessellator's stream buffer: pointers are set for every batch,
    // offset by the batch's first vertex.
    bool isStream = false;
};

constexpr int GL_MAX_CACHED_TEXTURE_UNITS = 192;

struct FBO_t;

struct GLStateCache {
    uint32_t glStateBits = 0;
    uint32_t glStateBitsMask = 0;
    uint32_t vertexAttribsState = 0;  // enabled arrays
    uint32_t vertexAttribPointersSet = 0;
    float vertexAttribsInterpolation = -1.0f;
    int vertexAttribsOldFrame = 0;
    int vertexAttribsNewFrame = 0;
    GLuint currentVBO = 0;
    GLuint currentIBO = 0;
    const VertexAttribLayout* currentVBOLayout = nullptr;
    bool currentIBOIsStream = false;
    const FBO_t* currentFBO = nullptr;
    GLenum drawBuffer = GL_BACK;
    int faceCulling = -1;
    GLenum frontFace = 0;
    GLenum depthFunc = 0;
    bool depthMask = false;
    GLenum blendSrc = 0;
    GLenum blendDst = 0;
    float clearDepth = -1.0f;
    int clearStencil = -1;
    GLenum polygonFace = 0;
    GLenum polygonMode = 0;
    float polygonOffsetFactor = 0.0f;
    float polygonOffsetUnits = 0.0f;
    int viewport[4] = {-1, -1, -1, -1};
    int scissor[4] = {-1, -1, -1, -1};
    float clearColor[4] = {-1.0f, -1.0f, -1.0f, -1.0f};
    bool colorMask[4] = {};
    // The texture units: the active one, the texture bound on each (by
    // name, whatever its target) and how many the driver offers.
    int currenttmu = 0;
    GLuint boundTextures[GL_MAX_CACHED_TEXTURE_UNITS] = {};
    int numTextureUnits = 0;
    Matrix4 modelViewMatrix[5];
    Matrix4 projectionMatrix[5];
    Matrix4 modelViewProjectionMatrix[5];
    int stackIndex = 0;
    bool finishCalled = false;
    bool in2D = false;
};
GLStateCache& GL_StateCache();
// The number of texture units GL_SelectTexture accepts.
void GL_SetTextureUnitCount(int count);
// The texture units without the call counter, for the image code, which
// checks its units itself: makes the unit active when it is not; binds the
// texture on the active unit when another is bound there (true when GL was
// called); binds none whatever the cache holds; forgets every binding and
// makes unit 0 active (after textures are deleted: a name may be made
// again for a new texture).
int GL_ActiveTextureUnit();
GLuint GL_TextureOnUnit(int unit);
void GL_ActivateTextureUnit(int unit);
bool GL_BindTextureCached(GLenum target, GLuint texture);
void GL_UnbindTexture(GLenum target);
void GL_ForgetTextureBindings();

// Every cached setter counts the GL calls it made and the ones the cache
// spared; r_speeds reports the spared ones per frame.
struct GLCallCounter {
    uint64_t made = 0;
    uint64_t skipped = 0;
};
GLCallCounter& GL_CallCounter();

// Counts a GL call made or spared by a cache above this one (the program
// binding's).
void GL_CountCall(bool made);
void GL_Cull(cullType_t cullType);
void GL_State(uint32_t stateBits);
// The state word in effect, masked bits included.
uint32_t GL_StateBits();
void GL_ColorMask(bool r, bool g, bool b, bool a);
void GL_DepthFunc(GLenum func);
void GL_DepthMask(bool mask);
void GL_ClearDepth(float depth);
void GL_ClearStencil(int stencil);
void GL_DrawBuffer(GLenum buffer);
void GL_PolygonOffset(float factor, float units);
void GL_SetViewport(int x, int y, int width, int height);
void GL_SetScissor(int x, int y, int width, int height);
void GL_SelectTexture(int unit);
// Binds a vertex buffer (0 for none) with the layout of its attributes;
// the attribute pointers are set again for the new buffer.
void GL_BindVertexBuffer(GLuint buffer, const VertexAttribLayout* layout);
void GL_BindIndexBuffer(GLuint buffer, bool isStream);
// Enables exactly the given attributes and sets their pointers into the
// bound vertex buffer; `streamFirstVertex` offsets a stream buffer's.
void GL_VertexAttribPointers(uint32_t attribBits);
void GL_SetStreamFirstVertex(int firstVertex);
void GL_LoadModelViewMatrix(const Matrix4& m);
void GL_LoadProjectionMatrix(const Matrix4& m);
void GL_PushMatrix();
void GL_PopMatrix();
// The current matrices of the stack top.
const Matrix4& GL_ModelViewMatrix();
const Matrix4& GL_ProjectionMatrix();
const Matrix4& GL_ModelViewProjectionMatrix();

// A debug message in the GL stream while r_logFile is set.
void GL_LogTraceComment(const char* text);
bool GL_TraceEnabled();
#define GLIMP_LOGCOMMENT(text) GL_LogTraceComment(text)

// Cached: each makes the GL call only when the value differs.
void GL_PolygonMode(GLenum mode);
void GL_ClearColor(float r, float g, float b);

// What the cache reads of the layers that draw: whether the view being
// drawn is mirrored (front faces wind the other way) and whether the batch
// skins its vertexes on the GPU (the bone factors are then always set).
// The back end installs both at renderer start; until then neither holds.
struct GLStateSources {
    bool (*mirroredView)() = nullptr;
    bool (*vertexSkinning)() = nullptr;
};
GLStateSources& GL_StateSources();
