#pragma once

// The GPU material system, the back end's backend/material/: static world
// surfaces grouped stage by stage into materials, culled per view by compute
// programs that write packed indirect draw commands, drawn with one indirect
// multi-draw per material. The front end reaches it through the link the
// back end installs (frontend/frontend.h) and records the views it culls
// (frontend/CullSets.h).
//
// The records below are a byte format shared with the compute and material
// programs (common_cp.glsl and the generated Material struct); the static
// asserts hold the C++ side to it, the GL tests hold the GLSL side.
//
// Threads: generation on the front end's thread, passes and drawing on the
// back end's; never at once (the front end synchronises first). Ownership:
// the one MaterialSystem owns its buffers and records until Free().
// Failure: worlds beyond the formats' limits are refused (drawn the ordinary
// way) before anything is generated; a fence that never signals is fatal.

#include <GL/glew.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "renderer/frontend/CullSets.h"
#include "renderer/gl/GLObjects.h"
#include "renderer/resources/Image.h"

struct shader_t;
struct shaderStage_t;
struct TextureBundle;
class GLShader;

namespace Material {

constexpr uint32_t MAX_VIEWS = MAX_CULL_VIEWS;
constexpr uint32_t MAX_FRAMES = 2;
constexpr uint32_t MAX_VIEWFRAMES = MAX_VIEWS * MAX_FRAMES;
constexpr uint32_t MAX_SURFACE_COMMAND_BATCHES = 4096;
constexpr uint32_t MAX_COMMAND_COUNTERS = 64;
constexpr uint32_t MAX_MATERIALS = MAX_COMMAND_COUNTERS;
constexpr uint32_t COMMANDS_PER_BATCH = 64;
constexpr uint32_t MAX_STAGES_PER_SURFACE = 16;
constexpr uint32_t MAX_DRAWCOMMAND_TEXTURES = 64;
constexpr uint32_t COUNTERS_PER_FRAME = MAX_COMMAND_COUNTERS * MAX_VIEWS;  // 640
constexpr uint32_t BATCH_BUFFER_BYTES = 32768;
constexpr uint32_t STATE_BITS_MASK = 0x3c7fffff;

}  // namespace Material

struct BoundingSphere {
    float origin[3];
    float radius;
};
static_assert(sizeof(BoundingSphere) == 16);

struct IndirectCompactCommand {
    uint32_t count;
    uint32_t firstIndex;
    uint32_t baseInstance;
};

struct SurfaceCommand {
    uint32_t enabled;  // GLSL bool
    IndirectCompactCommand drawCommand;
};
static_assert(sizeof(SurfaceCommand) == 16);
static_assert(offsetof(SurfaceCommand, drawCommand) == 4);

// GL's indexed indirect draw command.
struct GLIndirectCommand {
    uint32_t count;
    uint32_t instanceCount;
    uint32_t firstIndex;
    int32_t baseVertex;
    uint32_t baseInstance;
};
static_assert(sizeof(GLIndirectCommand) == 20);

struct PortalSurface {
    BoundingSphere boundingSphere;
    uint32_t drawSurfID;
    float distance;
    float padding[2];
};
static_assert(sizeof(PortalSurface) == 32);
static_assert(offsetof(PortalSurface, drawSurfID) == 16);
static_assert(offsetof(PortalSurface, distance) == 20);

// One named GL buffer object with the area protocol of persistent buffers.
class MaterialBuffer {
public:
    MaterialBuffer(const char* name, GLuint binding, GLbitfield storageFlags, GLbitfield mapFlags);
    MaterialBuffer(const MaterialBuffer&) = delete;
    MaterialBuffer& operator=(const MaterialBuffer&) = delete;
    ~MaterialBuffer();

    void GenBuffer();
    void DelBuffer();
    void BindBuffer(GLenum target) const;
    void UnBindBuffer(GLenum target) const;
    void BindBufferBase(GLenum target) const;
    void UnBindBufferBase(GLenum target) const;
    void BufferData(GLenum target, GLsizeiptr size, const void* data, GLenum usage);
    // Immutable storage of areaCount areas of areaSize 32-bit words.
    void BufferStorage(GLenum target, uint32_t areaSize, uint32_t areaCount, const void* data);
    uint32_t* MapBufferRange(GLenum target, GLintptr offset, GLsizeiptr size);
    uint32_t* MapAll(GLenum target);
    void FlushMappedRange(GLenum target, GLintptr offset, GLsizeiptr size) const;
    void UnmapBuffer();
    // Waits for the current area's fence (fatal after the time-out), fences
    // it again and returns its data; the current area then advances.
    uint32_t* WaitCurrentArea();
    void ResizeAreas(uint32_t count);
    // The writer's side of an area: a fence after the GPU commands that
    // fill it. The reader's: waits for that fence (fatal after the
    // time-out) and returns the area's data; null when the buffer has no
    // such area or is not mapped.
    void FenceArea(uint32_t area);
    const uint32_t* WaitArea(uint32_t area);

    const std::string& Name() const { return name_; }
    GLuint Id() const { return id_; }
    GLuint Binding() const { return binding_; }
    bool Mapped() const { return mapped_; }
    GLsizeiptr Size() const { return size_; }
    uint32_t AreaSize() const { return areaSize_; }
    uint32_t AreaCount() const { return static_cast<uint32_t>(fences_.size()); }
    uint32_t CurrentArea() const { return area_; }

    static constexpr uint64_t kSyncTimeout = 10000000000ull;

private:
    std::string name_;
    GLuint binding_;
    GLbitfield storageFlags_;
    GLbitfield mapFlags_;
    GLBuffer id_;
    bool immutable_ = false;
    bool mapped_ = false;
    GLenum mappedTarget_ = 0;
    uint32_t* mappedPointer_ = nullptr;
    GLsizeiptr size_ = 0;
    uint32_t areaSize_ = 0;
    uint32_t area_ = 0;
    std::vector<GLFence> fences_;
};

struct MaterialDrawCommand {
    uint32_t count = 0;
    uint32_t firstIndex = 0;
    uint32_t baseInstance = 0;
    uint32_t materialsSSBOOffset = 0;
    MaterialDrawCommandTextures textures;
};

struct MaterialSurface;
struct VBO;
struct IBO;
using stageShaderBinderFn = void (*)(void* material);

// A texture unit's image as a material without bindless textures binds
// it: a bundle that animates (its current frame) or a fixed image.
struct MaterialUnit {
    const TextureBundle* bundle = nullptr;
    Image* image = nullptr;
    bool operator==(const MaterialUnit&) const = default;
};
constexpr size_t MATERIAL_UNITS = 10;

struct MaterialRecord {
    uint32_t staticMaterialsSSBOOffset = 0;
    uint32_t dynamicMaterialsSSBOOffset = 0;
    uint32_t totalDrawSurfCount = 0;
    uint32_t totalStaticDrawSurfCount = 0;
    uint32_t totalDynamicDrawSurfCount = 0;
    uint32_t currentStaticDrawSurfCount = 0;
    uint32_t currentDynamicDrawSurfCount = 0;
    uint32_t globalID = 0;
    uint32_t surfaceCommandBatchOffset = 0;
    uint32_t surfaceCommandBatchCount = 0;
    uint32_t id = 0;
    bool useSync = false;
    uint32_t syncMaterial = 0;
    uint32_t stateBits = 0;
    stageShaderBinderFn shaderBinder = nullptr;
    GLuint program = 0;
    GLShader* shader = nullptr;
    int deformIndex = 0;
    bool vertexAnimation = false;
    bool tcGenEnvironment = false;
    bool tcGen_Lightmap = false;
    bool hasDepthFade = false;
    bool bspSurface = false;
    bool enableDeluxeMapping = false;
    bool enableGridLighting = false;
    bool enableGridDeluxeMapping = false;
    bool hasHeightMapInNormalMap = false;
    bool enableReliefMapping = false;
    bool enableNormalMapping = false;
    bool enableSpecularMapping = false;
    bool enablePhysicalMapping = false;
    int cullType = 0;
    uint32_t sort = 0;  // bucket index
    bool usePolygonOffset = false;
    VBO* vbo = nullptr;
    IBO* ibo = nullptr;
    std::vector<MaterialSurface*> drawSurfs;
    std::vector<MaterialDrawCommand> drawCommands;
    bool texturesResident = false;
    std::vector<Texture*> textures;
    // Only without bindless textures, where the samplers stay GL uniforms
    // and surfaces with other images cannot share the material's draw.
    std::array<MaterialUnit, MATERIAL_UNITS> units{};

    bool SameAs(const MaterialRecord& o) const {
        return program == o.program && stateBits == o.stateBits && vbo == o.vbo && ibo == o.ibo &&
               cullType == o.cullType && usePolygonOffset == o.usePolygonOffset && units == o.units;
    }
    // The record size in words: the program's material size and padding.
    uint32_t RecordWords() const;
};

struct MaterialBucket {
    float lowestSort;
    float highestSort;
    std::vector<MaterialRecord> materials;
};

// One static world surface (or its depth pre-pass companion) as the
// generator and the per-stage functions see it.
struct MaterialSurface {
    shader_t* shader = nullptr;
    const void* worldSurface = nullptr;  // the world's own record, when from the world
    int fogNum = 0;
    VBO* vbo = nullptr;
    IBO* ibo = nullptr;
    uint32_t firstIndex = 0;
    uint32_t numIndexes = 0;
    BoundingSphere sphere{};
    bool bspSurface = true;
    int lightMapNum = -1;
    Image* lightMap = nullptr;
    Image* deluxeMap = nullptr;
    bool depthPrePass = false;
    MaterialSurface* depthSurface = nullptr;
    bool dynamicStage = false;
    std::array<uint32_t, Material::MAX_STAGES_PER_SURFACE> materialsSSBOOffset{};
    std::array<bool, Material::MAX_STAGES_PER_SURFACE> initialized{};
    std::array<uint32_t, Material::MAX_STAGES_PER_SURFACE> materialIDs{};
    std::array<uint32_t, Material::MAX_STAGES_PER_SURFACE> materialPackIDs{};
    std::array<uint32_t, Material::MAX_STAGES_PER_SURFACE> drawCommandIDs{};
};

// What the generator refuses, before touching any buffer.
enum class MaterialLimit { None, TooManyMaterials, TooManyBatches, TooManyStages };

class MaterialSystem {
public:
    MaterialSystem();
    MaterialSystem(const MaterialSystem&) = delete;
    MaterialSystem& operator=(const MaterialSystem&) = delete;

    // Generation from the static world's surfaces. Returns false (and
    // generates nothing) when the world exceeds the formats' limits; the
    // world is then drawn the ordinary way.
    bool GenerateWorldMaterials(std::vector<MaterialSurface> surfaces);
    // From the loaded world's static surfaces (R_MaterialWorldSurfaces).
    bool GenerateWorldMaterials();
    void AddDrawCommand(uint32_t materialID, uint32_t bucket, uint32_t slot, uint32_t count, uint32_t firstIndex);

    // The GPU passes of the next frame, then the frame swap: the depth
    // pyramid (with occlusion culling), the cull and the compaction, as the
    // culling settings say.
    // `recorded` is the cull set the front end filled for the scene whose
    // post-processing runs the passes (none: no view is culled). It is
    // copied into the next frame's set first, so the front end may fill
    // another while these passes run on the render thread.
    void RunFramePasses(const CullFrame* recorded);
    void StartFrame();
    void DepthReduction(Image* depthImage, Image* currentDepth);
    void CullSurfaces(bool frustumCulling, bool occlusionCulling, Image* depthImage);
    void DrawWorldMaterials(float lowestSort, float highestSort, uint32_t viewID);
    void Free();

    // The CPU contents of the buffers as generated (kept for checks and
    // dumps; the GL buffers hold the same bytes).
    struct Contents {
        std::vector<uint32_t> materials;
        std::vector<uint32_t> surfaceDescriptors;
        std::vector<SurfaceCommand> surfaceCommands;  // one view-frame copy
        std::vector<uint32_t> surfaceBatches;         // 8192 words
        std::vector<PortalSurface> portalSurfaces;
    };
    const Contents& Generated() const { return contents_; }

    bool generatedWorldCommandBuffer = false;
    bool generatingWorldCommandBuffer = false;
    bool frameStart = false;
    uint8_t maxStages = 0;
    uint32_t descriptorSize = 4;
    std::array<MaterialBucket, 3> buckets;
    std::vector<MaterialSurface> drawSurfs;
    std::vector<MaterialSurface*> dynamicDrawSurfs;
    std::vector<MaterialRecord*> drawnMaterials;
    std::vector<PortalSurface> portalSurfaces;
    // Copies of the portal surfaces' records, indexed by drawSurfID, and of
    // the autosprite ones (both stay on the ordinary path).
    std::vector<MaterialSurface> portalDrawSurfs;
    std::vector<MaterialSurface> autospriteDrawSurfs;
    std::vector<shader_t*> skyShaders;
    MaterialDrawCommand cmd;
    uint32_t lastCommandID = 0;
    uint32_t totalDrawSurfs = 0;
    uint32_t totalBatchCount = 0;
    uint32_t surfaceCommandsCount = 0;
    uint32_t surfaceDescriptorsCount = 0;
    uint32_t dynamicDrawSurfsOffset = 0;
    uint32_t dynamicDrawSurfsSize = 0;
    uint32_t totalPortals = 0;
    // The back end's two sets: the one the last cull ran for (current)
    // and the one the next cull runs for. Only the thread that runs the
    // render commands touches them and the two indexes.
    std::array<CullFrame, Material::MAX_FRAMES> frames{};
    uint32_t currentFrame = 0;
    uint32_t nextFrame = 1;
    float worldMins[3] = {};
    float worldMaxs[3] = {};

    MaterialBuffer materialsSSBO{"materials", 0, GL_MAP_WRITE_BIT, GL_MAP_INVALIDATE_RANGE_BIT};
    MaterialBuffer surfaceDescriptorsSSBO{"surfaceDescriptors", 1, GL_MAP_WRITE_BIT, GL_MAP_INVALIDATE_RANGE_BIT};
    MaterialBuffer surfaceCommandsSSBO{"surfaceCommands", 2, GL_MAP_WRITE_BIT, GL_MAP_FLUSH_EXPLICIT_BIT};
    MaterialBuffer culledCommandsBuffer{"culledCommands", 3, GL_MAP_WRITE_BIT, GL_MAP_FLUSH_EXPLICIT_BIT};
    MaterialBuffer surfaceBatchesUBO{"surfaceBatches", 0, GL_MAP_WRITE_BIT, GL_MAP_INVALIDATE_RANGE_BIT};
    MaterialBuffer atomicCommandCountersBuffer{"atomicCommandCounters", 4, GL_MAP_WRITE_BIT,
                                               GL_MAP_FLUSH_EXPLICIT_BIT};
    MaterialBuffer portalSurfacesSSBO{"portalSurfaces", 5, GL_MAP_READ_BIT | GL_MAP_PERSISTENT_BIT, 0};
    MaterialBuffer debugSSBO{"debug", 10, GL_MAP_WRITE_BIT, GL_MAP_INVALIDATE_RANGE_BIT};

    // The portals the last cull found visible in a view, nearest first, at
    // most MAX_VIEWS - 1: indexes into portalDrawSurfs with their distance.
    // Reads the current frame's area of "portalSurfaces" once its fence
    // signals; nothing without portals or with r_lockpvs set.
    using VisiblePortal = VisibleMaterialPortal;
    std::vector<VisiblePortal> VisiblePortals(uint32_t viewID);

    // Creates the GL names at renderer start (only with the system in use).
    void GenBuffers(bool debug);
    void DeleteBuffers();

    MaterialLimit CheckLimits(const std::vector<MaterialSurface>& surfaces) const;
    // Makes the material's textures resident before its draw, evicting the
    // textures of the materials drawn before it this frame when the driver
    // runs out of room.
    void MakeTexturesResident(MaterialRecord& material);

private:
    void FormMaterials();
    void GenerateMaterialsBuffer();
    void GenerateCommandBuffers();
    void UpdateDynamicSurfaces();
    void ClearCounters();
    Contents contents_;
    bool worldSurfacesTaken_ = false;
    bool viewLocked_ = false;
    CullView lockedView_;
};

MaterialSystem& R_MaterialSystem();

// The loaded world's static surfaces the material system can draw: those in
// ranges of the static buffers, without fog, whose every stage has a
// material program (or is left to the portal and sky code). The others stay
// on the ordinary path. Empty without a world.
std::vector<MaterialSurface> R_MaterialWorldSurfaces();

// Whether the material system can draw every stage of the shader: each
// stage kind's material program exists.
bool R_MaterialShaderDrawable(const shader_t& shader);

// The processor, binder and updater of the stage's kind.
void R_ChooseMaterialFunctions(shaderStage_t& stage);

// The bucket of a shader sort: 0 the depth pre-pass (2), 1 opaque (3..4),
// 2 translucent.
uint32_t R_MaterialBucketOfSort(float sort);

// The stage's dynamic flags, as generation sets them.
void R_ComputeStageDynamics(shaderStage_t& stage);
