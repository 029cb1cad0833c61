#pragma once

// The front end's records that the back end reads or fills: the scene definition, the view parameters, draw surfaces, lights,
// interactions and the back-end entity. Plain values and non-owning
// pointers only, so the render commands can carry copies of them.

#include <cstddef>
#include <cstdint>

#include "core/core.h"
#include "renderer/renderer.h"

struct shader_t;
struct Image;
using image_t = Image;
struct surfaceType_t_tag;
using surfaceType_t = int;  // the first word of every drawable surface

constexpr int MAX_VISTESTS = 256;
constexpr int MAX_REF_LIGHTS = 1024;
constexpr int MAX_REF_ENTITIES = 1023;  // entity 1023 is the world entity
constexpr int MAX_VIEWS = 10;  // views per scene, nested portal views included
constexpr int MAX_SHADOWMAP_SPLITS = 4;
constexpr int FRUSTUM_PLANES = 6;
constexpr int MAX_DRAWSURFS = 0x10000;
constexpr int MAX_INTERACTIONS = 0x80000;

// Scene flags.
enum : int {
    RDF_NOWORLDMODEL = 0x1,
    RDF_HYPERSPACE = 0x4,
    RDF_NOCUBEMAP = 0x80,
    RDF_NOBLOOM = 0x100,
};

// The cgame's render entity as the renderer keeps it (144 bytes from the
// cgame, then the skeleton).
enum refEntityType_t : int { RT_MODEL = 0, RT_SPRITE = 1, RT_PORTALSURFACE = 2, RT_MAX_REF_ENTITY_TYPE };

enum : int {
    RF_MINLIGHT = 0x1,
    RF_THIRD_PERSON = 0x2,
    RF_LIGHTING_ORIGIN = 0x20,
    RF_FIRST_PERSON = 0x4,
    RF_DEPTHHACK = 0x8,
    RF_NOSHADOW = 0x10,
    RF_WRAP_FRAMES = 0x80,
    RF_NOLOD = 0x400,
    RF_SWAPCULL = 0x800,
};

// The bone as the module messages carry it (the world's refBone_t).
struct alignas(16) RefBone {
    int16_t parentIndex;
    uint8_t pad[14];
    Quat rotation;
    Vec3 origin;
    float scale;
};
static_assert(sizeof(RefBone) == 48 && offsetof(RefBone, rotation) == 16 && offsetof(RefBone, origin) == 32 &&
                  offsetof(RefBone, scale) == 44,
              "the module interface's bone layout");

struct RefSkeleton {
    int type;
    int numBones;
    Vec3 bounds[2];
    float scale;
    RefBone bones[256];
};

struct RefEntity {
    refEntityType_t reType;
    int renderfx;
    qhandle_t hModel;
    Vec3 lightingOrigin;
    Vec3 axis[3];
    bool nonNormalizedAxes;
    Vec3 origin;
    int frame;
    Vec3 oldorigin;
    int oldframe;
    float backlerp;
    int skinNum;
    qhandle_t customSkin;
    qhandle_t customShader;
    uint8_t shaderRGBA[4];
    float shaderTexCoord[2];
    int shaderTime;
    float radius;
    float rotation;
    int altShaderIndex;
    RefSkeleton skeleton;
};

// One entity of the scene with what the front end worked out for it.
struct trRefEntity_t {
    RefEntity e;
    bool lightingCalculated;
    float axisLength;
    bool needZFail;
    int cull;
    Vec3 localBounds[2];
    Vec3 worldBounds[2];
    Vec3 ambientLight;
    Vec3 directedLight;
    Vec3 lightDir;
    // The model level of detail the view chose (vertex models).
    int modelLod;
};

// The frame's orientation of the current entity or of the world.
struct orientationr_t {
    Vec3 origin;
    Vec3 axis[3];
    Vec3 viewOrigin;
    Matrix4 transformMatrix;
    Matrix4 viewMatrix;
    Matrix4 viewMatrix2;  // the viewer's inverse without the axis flip
    Matrix4 modelViewMatrix;
};

struct srfPoly_t {
    surfaceType_t surfaceType;
    qhandle_t hShader;
    int16_t numVerts;
    int16_t fogIndex;
    polyVert_t* verts;
};

struct VisTestRequest {
    qhandle_t handle;
    Vec3 position;
    float depthAdjust;
    float area;
    bool discard;
    float result;
};

enum trRefLightType_t : int { RL_OMNI = 0, RL_PROJ = 1, RL_DIRECTIONAL = 2 };

struct refLight_t {
    trRefLightType_t rlType;
    Vec3 origin;
    Vec3 center;
    Vec3 color;
    float scale;
    float radius;
    Vec3 projTarget, projRight, projUp, projStart, projEnd;
    Quat rotation;
    Vec3 projOrigin;
    bool noShadows;
    bool inverseShadows;
    int attenuationShader;
};

struct interaction_t;

// A light of the scene with its frustum, matrices and interaction list.
struct trRefLight_t {
    refLight_t l;
    Vec3 direction;
    // Where shadow maps look from: the origin, the centre in world space,
    // or far along a directional light's direction.
    Vec3 viewOrigin;
    int shadowLOD;  // below 0 no shadows
    bool isStatic;
    bool clipsNearPlane;
    bool noSort;
    shader_t* shader;
    Matrix4 transformMatrix;
    Matrix4 viewMatrix;
    Matrix4 projectionMatrix;
    Matrix4 attenuationMatrix;
    Matrix4 attenuationMatrix2;
    Matrix4 shadowMatrices[MAX_SHADOWMAP_SPLITS + 1];
    Vec3 localBounds[2];
    Vec3 worldBounds[2];
    Vec3 transformed;  // origin in the current entity's space
    Plane frustum[FRUSTUM_PLANES];
    Vec4 localFrustum[FRUSTUM_PLANES];
    float falloffLength;
    int scissor[4];
    int numInteractions;
    int numShadowOnlyInteractions;
    int numLightOnlyInteractions;
    interaction_t* firstInteraction;
    interaction_t* lastInteraction;
    uint16_t cubeSideBits;
    bool isDynamic;
    // Scene-relative entity range a restricted light applies to; -1 none.
    int firstEntity;
    int lastEntity;
};

// The scene definition: what RE_RenderScene was given plus the frame's
// arrays it points into.
struct trRefdef_t {
    int x, y, width, height;
    float fov_x, fov_y;
    Vec3 vieworg;
    Vec3 viewaxis[3];
    int time;
    float floatTime;
    int rdflags;
    uint8_t areamask[32];
    bool areamaskModified;
    float gradingWeights[4];
    int numEntities;
    trRefEntity_t* entities;
    int numLights;
    trRefLight_t* lights;
    int numPolys;
    srfPoly_t* polys;
    int numVisTests;
    VisTestRequest* visTests;
    Vec4 blurVec;
    int numShaderLights;
    int numDrawSurfs;
    struct DrawSurface* drawSurfs;
    int numInteractions;
    struct interaction_t* interactions;
    int viewNum;
    // With a target set the finished view is read back into it (RGBA).
    uint8_t* pixelTarget;
    int pixelTargetWidth, pixelTargetHeight;
};

// Sort key, compared as one number: shader sorted index in bits 48-63,
// lightmap number + 1 in 39-47, entity number + 1 in 29-38 (0 the world),
// fog number in 16-28, the surface's index in the frame in 0-15 (65536 minus
// it for shaders sorted above 4, so later ones draw first).
struct DrawSurface {
    trRefEntity_t* entity;
    surfaceType_t* surface;
    shader_t* shader;
    uint64_t sort;
    bool bspSurface;
    DrawSurface* depthSurface;  // the "$depth" companion, when the shader has one
    bool isDepthCompanion;

    static constexpr int INDEX_SHIFT = 0, FOGNUM_SHIFT = 16, ENTITYNUM_SHIFT = 29, LIGHTMAP_SHIFT = 39,
                         SHADERNUM_SHIFT = 48;
    static constexpr uint64_t INDEX_MASK = 0xFFFF, FOGNUM_MASK = 0x1FFF, ENTITYNUM_MASK = 0x3FF,
                              LIGHTMAP_MASK = 0x1FF, SHADERNUM_MASK = 0xFFFF;

    int shaderNum() const { return static_cast<int>((sort >> SHADERNUM_SHIFT) & SHADERNUM_MASK); }
    int lightmapNum() const { return static_cast<int>((sort >> LIGHTMAP_SHIFT) & LIGHTMAP_MASK) - 1; }
    int entityNum() const { return static_cast<int>((sort >> ENTITYNUM_SHIFT) & ENTITYNUM_MASK) - 1; }
    int fogNum() const { return static_cast<int>((sort >> FOGNUM_SHIFT) & FOGNUM_MASK); }
    int index() const { return static_cast<int>(sort & INDEX_MASK); }
};

enum : int {
    IA_LIGHT = 0x1,
    IA_SHADOW = 0x2,
    IA_SHADOWCLIP = 0x4,
    IA_DEFAULT = IA_LIGHT | IA_SHADOW,
};

struct interaction_t {
    int type;
    uint16_t cubeSideBits;
    trRefLight_t* light;
    trRefEntity_t* entity;
    surfaceType_t* surface;
    shader_t* shader;
    int16_t scissorX, scissorY, scissorWidth, scissorHeight;
    interaction_t* next;
};

constexpr int MAX_SORT_RANGES = 24;

// What the back end and the world walk read of a view.
struct ViewParams {
    orientationr_t orientation;
    orientationr_t world;
    // The view's index in the material system's cull set of this frame,
    // and in the set whose results the portal code reads (the last one
    // culled); -1 without.
    int viewID;
    int culledViewID;
    Vec3 pvsOrigin;
    int portalLevel;
    bool hasPortalViews;
    int mirrorLevel;
    bool isMirror;
    int frameSceneNum;
    int frameCount;
    int viewCount;
    Plane portalFrustum[5];  // eye space: four sides and the portal plane
    int scissorX, scissorY, scissorWidth, scissorHeight;
    int viewportX, viewportY, viewportWidth, viewportHeight;
    Vec4 viewportVerts[4];
    float gradingWeights[4];
    float fovX, fovY;
    Matrix4 projectionMatrix;
    Matrix4 mainProjectionMatrix;
    Matrix4 unprojectionMatrix;
    float parallelSplitDistances[MAX_SHADOWMAP_SPLITS];
    Plane frustum[5];  // 0-3 the sides, 4 the near plane
    Plane splitFrustum[MAX_SHADOWMAP_SPLITS + 1][6];
    Vec3 visBounds[2];
    float zNear, zFar;
    int numDrawSurfs;
    DrawSurface* drawSurfs;
    int firstDrawSurf[MAX_SORT_RANGES];
    int numInteractions;
    interaction_t* interactions;
    // Used by the portal code and the back end.
    Vec4 portalClipPlane;
    bool isPortal;
    // The material system's portal (drawSurfID) the view is seen through;
    // -1 for other views.
    int portalSurfaceIndex;
};
