#pragma once

// The world and the models as the front end and the back end use them: the
// loaded world's fogs, nodes, light grid, images and the visibility walk's
// state, the model, skin and animation tables, the reflection probes, the
// vertex and index buffers with the tessellator's batch, and the world and
// model exports.
//
// world/ stands on gl/, programs/ and resources/; the front end (views,
// light interactions) and the back end (drawing) stand on it.
//
// Threads: main thread, except the batch and the buffers' binding, which
// belong to the thread holding the GL context. Ownership: models, skins
// and the world belong to the world code until RE_Shutdown. Failure: a
// handle out of range gives the default entry (slot 0).

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "renderer/gl/gl.h"
#include "renderer/world/Tessellator.h"
#include "renderer/world/VertexBufferLayout.h"

struct shader_t;
struct Image;
using image_t = Image;

// The first word of every drawable surface record: its kind.
using surfaceType_t = int;

enum modtype_t : int { MOD_BAD = 0, MOD_BSP = 1, MOD_MESH = 2, MOD_MD5 = 3, MOD_IQM = 4 };

struct mdvFrame_t {
    Vec3 bounds[2];
    Vec3 localOrigin;
    float radius;
};

struct model_t {
    char name[64] = {};
    modtype_t type = MOD_BAD;
    int index = 0;
    int dataSize = 0;
    Vec3 bounds[2];
    int numFrames = 0;
    mdvFrame_t* frames = nullptr;
    int numLods = 0;
};

struct skinSurface_t {
    char name[64] = {};
    shader_t* shader = nullptr;
};

struct skin_t {
    char name[64] = {};
    int numSurfaces = 0;
    skinSurface_t* surfaces[1] = {};
};

struct fog_t {
    Vec3 bounds[2];
};

struct mnode_t;
struct WorldSubmodel;

struct world_t {
    char name[64] = {};
    int numFogs = 0;
    fog_t* fogs = nullptr;  // entry 0 means no fog
    mnode_t* nodes = nullptr;
    int numVisibleNodes = 0;
    mnode_t** visibleNodes = nullptr;
    Vec3 lightGridOrigin;
    Vec3 lightGridInverseSize;
    int lightGridBounds[3] = {};
    const uint8_t* lightGridData1 = nullptr;  // ambient colour texels, 4 bytes each
    const uint8_t* lightGridData2 = nullptr;  // directed colour and direction texels
};

// The loaded world, null without one.
world_t* R_World();
// Called before the loaded world's surfaces go (a map load, the renderer's
// start), for what was made of them (the GPU material system's records,
// whose release the back end installs as the program starts).
void R_SetWorldReleaseHandler(void (*handler)());

// The visibility walk of the loaded world for the front end, which builds
// the view and takes the surfaces (world/WorldVisibility.h's records): the
// walk of the world for a view (false without a world), one brush
// surface's, every surface of a brush model, and the light interaction
// walk from the root (false without a world).
struct ViewForWorld;
struct VisibilitySettings;
struct WorldWalkOutput;
struct LightForWorld;
struct LightWalkSettings;
struct LightWalkOutput;
struct WorldShader;
bool R_WalkVisibleWorld(const ViewForWorld& view, const VisibilitySettings& settings, const WorldWalkOutput& output,
                        Vec3& visMins, Vec3& visMaxs);
void R_WalkBrushSurface(void* surface, int fogNum, int planeBits, const ViewForWorld& view,
                        const VisibilitySettings& settings, const WorldWalkOutput& output);
void R_ForEachSubmodelWorldSurface(const WorldSubmodel& submodel, const std::function<void(void* surface)>& visit);
bool R_WalkLightInteractions(const LightForWorld& light, const ViewForWorld& view, const LightWalkSettings& settings,
                             int planeBits, int interactionType, const LightWalkOutput& output);
// The material of a world shader record (the default shader for none).
shader_t* R_WorldShaderMaterial(const WorldShader* shader);

model_t* R_GetModelByHandle(qhandle_t handle);
// The model table itself, for the model list.
class ModelRegistry;
const ModelRegistry& R_ModelTable();
skin_t* R_GetSkinByHandle(qhandle_t handle);
shader_t* R_SkinShaderForSurface(const skin_t* skin, const char* surfaceName);
// The material of a model surface under a skin handle; handle 0 or one
// out of range gives the surface's own material (null: the default).
shader_t* R_SkinShaderForModelSurface(qhandle_t skin, const char* surfaceName, shader_t* own);

// The world model's surfaces drawn from ranges of the static buffers, each
// once in leaf order, with the shader the draw list would give them: what
// the GPU material system draws, and the portal surfaces (no buffers) it
// culls. `id` names the surface for R_SetMaterialWorldSurfaces. Main
// thread; empty without a world.
struct VBO;
struct IBO;
struct WorldStaticSurface {
    const void* id = nullptr;
    shader_t* shader = nullptr;
    int lightmapNum = -1;
    int fogNum = 0;
    VBO* vbo = nullptr;
    IBO* ibo = nullptr;
    int firstIndex = 0;
    int numIndexes = 0;
    Vec3 origin;
    float radius = 0.0f;
};
std::vector<WorldStaticSurface> R_WorldStaticSurfaces();
// The surfaces the material system draws, which the view's world walk then
// leaves out; replaces the last set (empty gives every surface back to the
// walk). Ids not of the loaded world are ignored.
void R_SetMaterialWorldSurfaces(const std::vector<const void*>& ids);
// Every surface of a brush model with its material (light interactions).
void R_ForEachSubmodelSurface(const WorldSubmodel& submodel,
                              const std::function<void(surfaceType_t*, shader_t*)>& visit);
// The word a draw-list entry keeps of a world or model surface record, and
// the record back from it.
surfaceType_t* R_SurfaceTypeOf(SurfaceRecord* record);
SurfaceRecord* R_SurfaceRecordOf(surfaceType_t* surface);

// Vertex buffers and the tessellator's buffers. GL buffers are made and
// bound on the thread holding the GL context; creation from the main thread
// waits for the render thread first. The records and their GL buffers
// belong to the buffer lists until R_ShutdownVBOs.
struct VBO {
    char name[96] = {};
    GLBuffer buffer;
    int32_t size = 0;
    int32_t vertexesNum = 0;
    int32_t framesNum = 0;
    // The attributes (layout.attribs the mask, layout.attrib[i] each one)
    // as the state cache binds them; layout.name is this record's name.
    VertexAttribLayout layout;
    GLenum usage = GL_STATIC_DRAW;
    GLuint GLName() const { return buffer.Name(); }
};

struct IBO {
    char name[96] = {};
    GLBuffer buffer;
    int32_t size = 0;
    int32_t indexesNum = 0;
    GLuint GLName() const { return buffer.Name(); }
};

// `sources` may be empty (an empty buffer). Fatal on an unknown component
// type or conversion.
VBO* R_CreateVertexBuffer(const char* name, const VertexAttribSource* first, const VertexAttribSource* end,
                          int vertexCount, int frameCount);
// Null (and nothing listed) for 0 indexes.
IBO* R_CreateIndexBuffer(const char* name, const uint32_t* indexes, int count);
IBO* R_CreateIndexBufferFromTriangles(const char* name, const SurfaceTriangle* triangles, int count);
// Null is a drop.
void R_BindVBO(VBO* vbo);
void R_BindNullVBO();
void R_BindIBO(IBO* ibo);
void R_BindNullIBO();
// The bound records (null for none).
VBO* R_BoundVBO();
IBO* R_BoundIBO();

void R_InitVBOs();
void R_ShutdownVBOs();
const std::vector<VBO*>& R_VBOs();
const std::vector<IBO*>& R_IBOs();
void R_ListVBOs();

// The batch under construction (the back end's), whose stream buffers
// exist between R_InitVBOs and R_ShutdownVBOs. Thread holding the GL context.
Tessellator& R_Tess();
// Points tess.verts and tess.indexes where the next vertexes go: the
// processor arrays when forced or without mapped buffers, else a window of
// the stream buffers.
void Tess_MapStreamBuffers(bool forceCPU);
// Moves the batch into the stream buffers before a draw; afterwards
// tess.vertexBase and tess.indexBase locate it there.
void Tess_UpdateVBOs();
// The layout of the tessellator's stream vertex buffer.
const VertexAttribLayout& R_StreamLayout();
// The sky box of the loaded map ("skybox_VBO", "skybox_IBO": 8 corners,
// 36 indexes), null when the map met no sky shader.
const WorldVboMesh* R_SkyBoxSurface();
// The unit quad of instant quads ("generic_VBO", "generic_IBO").
WorldVboMesh* R_GenericQuad();
// One point per light tile of the window ("lighttile_VBO", made with the
// other buffers when the tiled light renderer is in use; null otherwise):
// `attr_Position` the tile's texel of the light-tile image and
// `attr_TexCoord0` the tile's centre, both in device coordinates of the
// window, for the light step R_LightTileStep gives.
VBO* R_LightTileVBO();
// The light-tile image's size for a window: a texel per 16 x 16 pixels.
inline int R_LightTileCount(int pixels) {
    return (pixels + 15) >> 4;
}
// The reserved slot 0 of the model, skin and animation tables.
void R_InitDefaultModelTables();

void R_SkinList_f();
void R_AnimationList_f();
void R_VBOList_f();  // R_ListVBOs

// Static reflection probes of the loaded world (main thread). The grid is
// sized when the world loads. R_PlaceReflectionProbes empties the probe
// list, places the default probe 0 at the origin and one probe per leaf
// with drawable surfaces, fills the grid and gives the probes' origins
// (probe 0 first; none without a world); the back end renders each and
// hands its cube image back by index. The lookups give nothing before.
std::vector<Vec3> R_PlaceReflectionProbes();
void R_SetReflectionProbeImage(int probe, image_t* cubemap);
struct ReflectionProbeSpot {
    Vec3 position;
    image_t* cubemap = nullptr;  // null while the probe is not rendered
};
// The `count` (1 to 8) probes nearest to a point, nearest first, with
// their blend weights; with `cellPositions` the spots are the positions of
// the grid cells that name them. Returns how many were filled.
int R_NearestCubeProbes(const Vec3& point, ReflectionProbeSpot* spots, float* weights, int count,
                        bool cellPositions = false);
// Every grid cell at its position with its probe, or every probe (unique).
std::vector<ReflectionProbeSpot> R_ReflectionProbeSpots(bool unique);
// The saved grid of the loaded world in the home path: the folder
// ("reflectionCubemaps/<map>/") holding the grid file and each saved
// probe's cube image. R_ReflectionProbeGridText gives the grid and probes
// as they stand, in the saved file's form. R_UseSavedReflectionProbeGrid
// takes a saved text back when it was written for this map, probe size
// and spacing: the probes (probe 0 first, no images yet) and the cells
// replace the current ones and the saved probes' origins are returned;
// otherwise it logs why and changes nothing.
struct ReflectionProbeFiles {
    std::string folder;
    std::string grid;
};
ReflectionProbeFiles R_ReflectionProbeFiles();
std::string R_ReflectionProbeGridText(unsigned probeSize);
bool R_UseSavedReflectionProbeGrid(const std::string& text, unsigned probeSize, std::vector<Vec3>& origins);

// The nodes and leaves the visible-surface walk of the last view went
// through, with whether each was marked visible this frame; and the world's
// root bounds (false without a world). Main thread or the back end while
// the main thread waits.
struct VisitedNodeBox {
    Vec3 mins, maxs;
    bool leaf = false;
    bool visible = false;
    bool hasSurfaces = false;
};
std::vector<VisitedNodeBox> R_VisitedNodeBoxes();
bool R_WorldBounds(Vec3& mins, Vec3& maxs);

// The renderer exports of the world and model code (slots of
// RendererExports). A malformed map or model file is a drop (Sys::DropErr)
// or a refusal with handle 0, as each entry says in its own code.
void RE_LoadWorldMap(const char* name);
void RE_SetWorldVisData(const uint8_t* rows, int clusters, int rowBytes);
qhandle_t RE_RegisterModel(const char* name);
qhandle_t RE_RegisterSkin(const char* name);
qhandle_t RE_RegisterAnimation(const char* name);
int RE_ProjectDecal(int numPoints, const float (*points)[3], const float projection[3], int maxPoints,
                    float (*pointBuffer)[3], int maxFragments, void* fragmentBuffer);
void RE_GetModelBounds(qhandle_t model, float mins[3], float maxs[3]);
bool RE_NextEntityToken(char* buffer, int size);
bool RE_InPVSExternal(const float p1[3], const float p2[3]);
bool RE_InPVSWorld(const float p1[3], const float p2[3]);
int RE_CheckSkeleton(refSkeleton_t* skeleton, qhandle_t model, qhandle_t animation);
int RE_BuildSkeleton(refSkeleton_t* skeleton, qhandle_t animation, int startFrame, int endFrame, float frac,
                     bool clearOrigin);
int RE_BlendSkeleton(refSkeleton_t* skeleton, const refSkeleton_t* blend, float frac);
int RE_FindBoneIndex(qhandle_t model, const char* boneName);
// The orientation (origin, then three axes: 12 floats) of a tag of the
// entity's model, interpolated between its frames, or of a bone of its
// skeleton; the tag or bone index, or -1.
int R_InterpolateModelTag(orientation_t* tag, qhandle_t model, int frame, int oldFrame, float backLerp,
                          const refSkeleton_t* skeleton, const char* tagName, int startIndex);
int RE_AnimationFrameCount(qhandle_t animation);
int RE_AnimationFrameRate(qhandle_t animation);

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
    bool hasParameters = true;  // false: the fog is not drawn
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
    // 2 to the map's overbright bits (1 with clamping, which shifted the
    // colours at load instead): the light the maps store is multiplied by
    // it in the final camera pass, and colours that carry no map light are
    // divided by it beforehand.
    float lightFactor = 1.0f;
    float inverseLightFactor = 1.0f;
};
WorldImages& RB_WorldImages();

// Set once the probes are rendered; cleared when a world is loaded.
bool& RB_ReflectionProbesReady();
