#pragma once

// The renderer's entry tables as the client holds them: the engine services
// handed to the renderer at its start, the 60 entry points it hands back, and
// the configuration records begin registration fills.
// It includes nothing of the renderer itself: every layer inside may include
// it for the interface types (src/engine/renderer/CMakeLists.txt describes
// the layers).
//
// Threads: every entry runs on the main thread. With r_smp on, the renderer
// runs its back end on a render thread of its own; it synchronises with it
// itself, so callers never see it.
// Ownership: the table GetRefAPI returns lives as long as the process; the
// imports given to it must stay valid until RE_Shutdown. Buffers passed to
// an entry are copied before it returns, except the capture and encode
// buffers of the video-frame entry, which must live until the next frame.
// Failure: an entry the renderer does not offer is null and is not called.
// Begin registration returns false when no window or GL context can be made;
// bad arguments from the cgame are refused silently or dropped as each
// entry says, never trusted.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/core.h"
#include "filesystem/filesystem.h"

constexpr int REF_API_VERSION = 10;

// The basic GL configuration record, sent whole to the cgame. A vidWidth of
// 0 means that no window has been set up.
struct GLConfig {
    char renderer_string[1024];
    char vendor_string[1024];
    char version_string[1024];
    int maxTextureSize;
    int colorBits;
    int driverType;    // 0 integrated, 1 stand-alone, 2 OpenGL 3+, 3 Mesa
    int hardwareType;  // 0 generic, 1 ATI R300
    int textureCompression;
    int displayIndex;
    float displayAspect;
    int displayWidth;
    int displayHeight;
    int vidWidth;
    int vidHeight;
    bool smpActive;
};
static_assert(sizeof(GLConfig) == 3120);
static_assert(offsetof(GLConfig, vidWidth) == 3108 && offsetof(GLConfig, vidHeight) == 3112);

// The extended GL record: context versions, vendors, limits and the
// capability flags the probes found.
struct GLCapabilities {
    bool textureCompressionRGTCAvailable = false;
    int glHighestMajor = 0, glHighestMinor = 0;
    int glRequestedMajor = 0, glRequestedMinor = 0;
    int glMajor = 0, glMinor = 0;
    bool glCoreProfile = false;
    bool glForwardCompatibleContext = false;
    int driverVendor = 0;
    int hardwareVendor = 0;
    std::string glExtensionsString;
    std::string glEnabledExtensionsString;
    std::string glMissingExtensionsString;
    int max3DTextureSize = 0, maxCubeMapTextureSize = 0, maxTextureUnits = 0;
    char shadingLanguageVersionString[1024] = {};
    int shadingLanguageVersion = 0;
    int maxVertexUniforms = 0, maxVertexAttribs = 0;
    bool vboVertexSkinningAvailable = false;
    int maxVertexSkinningBones = 0;
    int maxAluInstructions = 0, maxTexIndirections = 0;
    bool drawBuffersAvailable = false;
    bool internalFormatQuery2Available = false;
    bool textureHalfFloatAvailable = false;
    bool textureFloatAvailable = false;
    int textureRGBA16BlendAvailable = -1;
    bool textureIntegerAvailable = false;
    bool textureRGAvailable = false;
    bool computeShaderAvailable = false;
    bool bindlessTexturesAvailable = false;
    bool usingBindlessTextures = false;  // written by the program set-up
    bool shaderDrawParametersAvailable = false;
    bool SSBOAvailable = false;
    bool multiDrawIndirectAvailable = false;
    bool indirectParametersAvailable = false;
    bool shadingLanguage420PackAvailable = false;
    bool explicitUniformLocationAvailable = false;
    bool shaderImageLoadStoreAvailable = false;
    bool shaderAtomicCountersAvailable = false;
    bool shaderAtomicCounterOpsAvailable = false;
    bool shaderSubgroupAvailable = false;
    bool shaderSubgroupBasic = false, shaderSubgroupVote = false, shaderSubgroupArithmetic = false,
         shaderSubgroupBallot = false, shaderSubgroupShuffle = false, shaderSubgroupShuffleRelative = false,
         shaderSubgroupClustered = false, shaderSubgroupQuad = false;
    bool materialSystemAvailable = false;
    bool usingMaterialSystem = false;  // written by the program set-up
    bool gpuShader4Available = false;
    bool gpuShader5Available = false;
    bool textureGatherAvailable = false;
    int maxDrawBuffers = 0;
    float maxTextureAnisotropy = 0.0f;
    float textureAnisotropy = 0.0f;
    bool textureAnisotropyAvailable = false;
    int maxRenderbufferSize = 0, maxColorAttachments = 0;
    bool getProgramBinaryAvailable = false;
    bool bufferStorageAvailable = false;
    bool uniformBufferObjectAvailable = false;
    bool mapBufferRangeAvailable = false;
    bool syncAvailable = false;
    bool depthClampAvailable = false;
    bool halfFloatVertexAvailable = false;
    // Written by the program set-up.
    bool usingReadonlyDepth = false;
    bool usingGeometryCache = false;
};

using qhandle_t = int;

// A vertex of scene polygons and 2D polygons: 24 bytes.
struct polyVert_t {
    float xyz[3];
    float st[2];
    uint8_t modulate[4];
};
static_assert(sizeof(polyVert_t) == 24);

// The cgame's view definition: 140 bytes.
struct refdef_t {
    int x, y, width, height;
    float fov_x, fov_y;
    float vieworg[3];
    float viewaxis[3][3];
    float blurVec[3];
    int time;
    int rdflags;
    uint8_t areamask[32];
    float gradingWeights[4];
};
static_assert(sizeof(refdef_t) == 140);

// Engine-side data the entries of other subsystems take; their layouts
// belong to those entries.
struct refEntity_t;
struct refSkeleton_t;
struct orientation_t;
struct fontInfo_t;
struct glyphInfo_t;
struct refBone_t;

struct RendererImports {
    decltype(&::Hunk_Alloc) Hunk_Alloc;
    decltype(&::Hunk_AllocateTempMemory) Hunk_AllocateTempMemory;
    decltype(&::Hunk_FreeTempMemory) Hunk_FreeTempMemory;
    decltype(&::FS_ReadWholeFile) FS_ReadWholeFile;
    decltype(&::FS_FreeWholeFile) FS_FreeWholeFile;
    decltype(&::FS_ListFilesArray) FS_ListFilesArray;
    decltype(&::FS_FreeFileArray) FS_FreeFileArray;
    decltype(&::FS_WriteWholeFile) FS_WriteWholeFile;
    decltype(&::FS_Seek) FS_Seek;
    decltype(&::FS_TellHandle) FS_TellHandle;
    decltype(&::FS_Read) FS_Read;
    decltype(&::FS_CloseHandle) FS_CloseHandle;
    decltype(&::FS_FOpenFileRead) FS_FOpenFileRead;
    // Input set-up for the renderer's window (an SDL_Window*), its shutdown
    // and restart, and the release of devices bound to the window before
    // the window goes.
    void (*IN_Init)(void* window);
    void (*IN_Shutdown)();
    void (*IN_Restart)();
    void (*IN_ReleaseDevices)();
    // AVI capture: whether a recording runs; one encoded frame to append.
    bool (*CL_IsCapturingVideo)();
    void (*CL_WriteVideoFrame)(const uint8_t* bytes, int length);
};

// The 60 entry points, in their fixed order; the comment is the slot.
struct RendererExports {
    void (*Shutdown)(bool destroyWindow);                                        // 0
    bool (*BeginRegistration)(GLConfig* config, GLCapabilities* capabilities);  // 1
    qhandle_t (*RegisterModel)(const char* name);                               // 2
    qhandle_t (*RegisterSkin)(const char* name);                                // 3
    qhandle_t (*RegisterShader)(const char* name, int flags);                   // 4
    fontInfo_t* (*RegisterFont)(const char* path, int pointSize);               // 5
    void (*UnregisterFont)(fontInfo_t* font);                                   // 6
    void (*GlyphForString)(fontInfo_t* font, const char* text, glyphInfo_t* glyph);  // 7
    void (*GlyphForChar)(fontInfo_t* font, int codePoint, glyphInfo_t* glyph);      // 8
    void (*LoadWorld)(const char* name);                                            // 9
    // Visibility rows for the next world map (`clusters` rows of `rowBytes`
    // bytes), copied at once; null forgets them. Rows that do not fit the map
    // are refused with a warning, and the map's own are used.
    void (*SetWorldVisData)(const uint8_t* rows, int clusters, int rowBytes);      // 10
    void (*EndRegistration)();                                                      // 11
    void (*ClearScene)();                                                           // 12
    void (*AddRefEntityToScene)(const refEntity_t* entity);                        // 13
    int (*LightForPoint)(const float point[3], float ambient[3], float directed[3], float dir[3]);  // 14
    void (*AddPolyToScene)(qhandle_t shader, int numVerts, const polyVert_t* verts);                // 15
    void (*AddPolysToScene)(qhandle_t shader, int numVerts, const polyVert_t* verts, int numPolys);  // 16
    void (*AddLightToScene)(const float origin[3], float radius, float intensity, float r, float g, float b,
                            qhandle_t shader, int flags);                                // 17
    void (*AddAdditiveLightToScene)(const float origin[3], float radius, float r, float g, float b);  // 18
    void (*RenderScene)(const refdef_t* view);                                                   // 19
    void (*SetColor)(const float* rgba);                                                         // 20
    void (*SetClipRegion)(const float* region);                                                  // 21
    void (*DrawStretchPic)(float x, float y, float w, float h, float s1, float t1, float s2, float t2,
                           qhandle_t shader);  // 22
    void (*DrawRotatedPic)(float x, float y, float w, float h, float s1, float t1, float s2, float t2,
                           qhandle_t shader, float angle);  // 23
    void (*DrawStretchPicGradient)(float x, float y, float w, float h, float s1, float t1, float s2, float t2,
                                   qhandle_t shader, const float* gradientColor, int gradientType);  // 24
    void (*Add2dPolys)(const polyVert_t* verts, int numVerts, qhandle_t shader);               // 25
    void (*BeginFrame)();                                                                        // 26
    void (*EndFrame)(int* frontEndMsec, int* backEndMsec);                                       // 27
    int (*MarkFragments)(int numPoints, const float (*points)[3], const float projection[3], int maxPoints,
                         float (*pointBuffer)[3], int maxFragments, void* fragmentBuffer);  // 28
    int (*LerpTag)(orientation_t* tag, const refEntity_t* entity, const char* tagName, int startIndex);  // 29
    void (*ModelBounds)(qhandle_t model, float mins[3], float maxs[3]);                                 // 30
    void (*RemapShader)(const char* oldShader, const char* newShader, const char* timeOffset);          // 31
    bool (*GetEntityToken)(char* buffer, int size);                                                     // 32
    bool (*inPVS)(const float p1[3], const float p2[3]);                                                // 33
    bool (*inPVVS)(const float p1[3], const float p2[3]);                                               // 34
    bool (*LoadDynamicShader)(const char* name, const char* text);                                      // 35
    void (*Finish)();                                                                                    // 36
    void (*TakeVideoFrame)(int width, int height, uint8_t* captureBuffer, uint8_t* encodeBuffer,
                           bool motionJpeg);                                                     // 37
    qhandle_t (*RegisterAnimation)(const char* name);                                            // 38
    int (*CheckSkeleton)(refSkeleton_t* skeleton, qhandle_t model, qhandle_t animation);          // 39
    int (*BuildSkeleton)(refSkeleton_t* skeleton, qhandle_t animation, int startFrame, int endFrame, float frac,
                         bool clearOrigin);                                                      // 40
    int (*BlendSkeleton)(refSkeleton_t* skeleton, const refSkeleton_t* blend, float frac);       // 41
    int (*BoneIndex)(qhandle_t model, const char* boneName);                                     // 42
    int (*AnimNumFrames)(qhandle_t animation);                                                   // 43
    int (*AnimFrameRate)(qhandle_t animation);                                                   // 44
    qhandle_t (*RegisterVisTest)();                                                              // 45
    void (*AddVisTestToScene)(qhandle_t test, const float position[3], float depthAdjust, float area);  // 46
    float (*CheckVisibility)(qhandle_t test);                                                           // 47
    void (*UnregisterVisTest)(qhandle_t test);                                                          // 48
    void (*SetColorGrading)(int slot, qhandle_t shader);                                                // 49
    void (*ScissorEnable)(bool enable);                                                                 // 50
    void (*ScissorSet)(int x, int y, int w, int h);                                                     // 51
    void (*SplitCommaList)(const char* text);                                                           // 52
    void (*GetTextureSize)(qhandle_t shader, int* width, int* height);                                  // 53
    void (*Add2dPolysIndexed)(const polyVert_t* verts, int numVerts, const int* indexes, int numIndexes,
                              int translateX, int translateY, qhandle_t shader);  // 54
    qhandle_t (*GenerateTexture)(const uint8_t* rgba, int width, int height);     // 55
    const char* (*ShaderNameFromHandle)(qhandle_t shader);                        // 56
    void (*SendBotDebugDrawCommands)(std::vector<char> commands);                 // 57
    void (*SetMatrixTransform)(const float* matrix);                              // 58
    void (*ResetMatrixTransform)();                                               // 59
};
static_assert(sizeof(RendererExports) == 60 * sizeof(void*));

// Null (with a warning) on a version mismatch.
const RendererExports* GetRefAPI(int apiVersion, const RendererImports* imports);

// Returns once the render thread ("r_smp 1"), if any, has drawn and shown
// what it was given: a process that ends without shutting the renderer down
// must not take the window away from under a frame being presented.
void RE_WaitForRenderThread();
