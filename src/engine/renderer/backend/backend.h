#pragma once

// The back end as the platform, the world code and the passes use it: the
// GL state cache and its setters with the counter of calls made and
// skipped, the statistics counters r_speeds prints, the back end's state,
// the batch (Tess_Begin / Tess_End / Tess_SubmitDraw) and the reflection
// probes. The back end's commands run through RenderCommand::ExecuteSelf
// (RenderCommands.h).
//
// Threads: the setters and ExecuteSelf run on the thread that holds the GL
// context (the render thread with r_smp on). The statistics are written by
// both ends and read and cleared by the main thread while the render
// thread is idle. Failure: invalid blend fields, a texture unit out of
// range and matrix-stack overflow or underflow are drops (Sys::Drop);
// drawing without a bound vertex buffer is fatal; GL errors are reported by
// the callers' checks.

#include <GL/glew.h>

#include <cstdint>
#include <vector>

#include "renderer/platform/platform.h"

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

    // Older spellings the platform uses.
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

void GL_BindNullProgram();
struct GLShaderProgram;
void GL_BindProgramCached(GLShaderProgram* program);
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
// The current view's projection (oblique near plane for portal views),
// viewport and scissor.
void RB_ApplyViewProjection();

// A debug message in the GL stream while r_logFile is set.
void GL_LogTraceComment(const char* text);
bool GL_TraceEnabled();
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
    int c_glCallsSkipped = 0;  // state-cache hits of the frame
    // The views the back end drew. The front end counts the views it
    // builds in c_views; with the render thread both count at once, so
    // each has its own field and the report adds them.
    int c_viewsDrawn = 0;
    int msec = 0;  // the back end's execution time of the last list
    bool materialSystemNewList = false;
};
RendererStatistics& R_Statistics();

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

// What the world code hands the back end when a map is loaded: lightmaps
// and deluxe maps by number, fog records by number (entry 0 unused) and
// whether the map has a sky. Empty without a world.
struct RB_FogRecord {
    int originalBrushNumber = -1;
    float color[3] = {};
    float tcScale = 0.0f;
    bool hasSurface = false;
    Vec3 surfaceNormal;
    float surfaceDist = 0.0f;
};
struct WorldImages {
    std::vector<image_t*> lightmaps;
    std::vector<image_t*> deluxemaps;
    std::vector<RB_FogRecord> fogs;  // entry 0 is "no fog"
    int globalFog = -1;              // the fog filling the whole world, -1 without one
    bool hasSky = false;
    // How world (BSP) and model surfaces are lit: light modes 0 fullbright,
    // 1 vertex, 2 light grid, 3 light map; deluxe modes 0 none, 1 grid,
    // 2 deluxe map. Without a world every surface takes r_lightMode.
    bool loaded = false;
    int worldLightMode = 0;
    int worldDeluxeMode = 0;
    int modelLightMode = 0;
    int modelDeluxeMode = 0;
    image_t* lightGrid1 = nullptr;  // ambient colours
    image_t* lightGrid2 = nullptr;  // directions
    Vec3 lightGridOrigin;           // texture-space origin and scale of the grid
    Vec3 lightGridScale;
};
WorldImages& RB_WorldImages();

// Renders the six faces of every reflection probe of the loaded world into
// its cube image, through the renderer's own frames (main thread, during
// registration). "buildcubemaps" does the same on demand.
void R_PrepareReflectionProbes();
void R_BuildCubeMaps_f();
// Set once the probes are rendered; cleared when a world is loaded.
bool& RB_ReflectionProbesReady();

// Registers the back end's variables (main thread, at renderer start).
void RB_RegisterVars();
// Releases the back end's GL objects while the context still exists.
void RB_Shutdown();
