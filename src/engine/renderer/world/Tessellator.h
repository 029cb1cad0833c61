#pragma once

// The batch under construction and the processor-side tessellation of
// surfaces into it: world triangles, polygons, sprites' quads, MD3 frame
// interpolation and MD5/IQM skinning. Starting, ending and drawing a batch
// belong to the back end, which the batch reaches through its two hooks.
// Back-end thread only.

#include <GL/glew.h>

#include <cstdint>
#include <functional>
#include <memory>

#include "renderer/gl/GLObjects.h"
#include "renderer/world/ModelTypes.h"
#include "renderer/world/SkeletalAnimation.h"
#include "renderer/world/VertexConversion.h"

struct TessVertex {
    Vec3 xyz;
    uint8_t color[4] = {};
    int16_t qtangents[4] = {};
    float texCoords[4] = {};
};
static_assert(sizeof(TessVertex) == 40, "the stream vertex buffer's layout");

struct PolyVertex {
    Vec3 xyz;
    float st[2] = {};
    uint8_t modulate[4] = {};
};

struct VBO;
struct IBO;


// A persistently mapped stream buffer cut into four segments, each guarded
// by a fence so the processor never writes what the GPU still reads.
struct SyncRing {
    uint8_t* base = nullptr;
    int elementSize = 0;
    int segmentElements = 0;
    int currentSegment = 0;
    GLFence fences[4];
};

struct Tessellator {
    Tessellator();

    TessVertex* verts = nullptr;
    uint32_t* indexes = nullptr;
    int numIndexes = 0;
    int numVertexes = 0;
    bool skipTangents = false;

    MultiDrawRanges multiDraw;
    bool vboVertexSkinning = false;
    int numBones = 0;
    TransformRTS bones[MAX_BONES];
    bool vboVertexAnimation = false;

    // The processor arrays (SHADER_MAX_VERTEXES and SHADER_MAX_INDEXES).
    std::unique_ptr<TessVertex[]> cpuVerts;
    std::unique_ptr<uint32_t[]> cpuIndexes;

    // Ends the batch (drawing it) and begins it again with the same
    // parameters; without hooks the batch is simply emptied.
    std::function<void()> end;
    std::function<void()> begin;

    // The stream buffers: elements written so far, and where the current
    // batch starts in them.
    int vertexesWritten = 0;
    int vertexBase = 0;
    int indexesWritten = 0;
    int indexBase = 0;
    VBO* vbo = nullptr;
    IBO* ibo = nullptr;
    SyncRing vertexRing;
    SyncRing indexRing;

    void Reset();
};

// Ends and restarts the batch when v vertexes and i indexes would not fit;
// a single request above the limits is a drop.
void Tess_CheckOverflow(Tessellator& tess, int v, int i);

void Tess_AddTriangles(Tessellator& tess, const SurfaceVertex* vertexes, const SurfaceTriangle* triangles,
                       int vertexCount, int triangleCount);
void Tess_SurfacePolychain(Tessellator& tess, const PolyVertex* vertexes, int count);
// The texture coordinates of a quad stamp's corners 0 to 3.
constexpr float kQuadTexCoords[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
// A quad about origin: corner 0 at origin + left + up, corner 1 at
// origin - left + up, and so on round.
void Tess_AddQuadStampExt(Tessellator& tess, const Vec3& origin, const Vec3& left, const Vec3& up,
                          const float color[4], const Vec3& viewForward);
// A quad of four given corners.
void Tess_AddQuadStampExt2(Tessellator& tess, const Vec3 corners[4], const float color[4]);
void Tess_SurfaceMDV(Tessellator& tess, const MDVSurface& surface, int frame, int oldFrame, float backLerp);

// Bone transforms of a skinned draw from the entity's skeleton (type 2 is
// absolute) and the model's bind transforms. With `slotToBone`, transform k
// is that of model bone slotToBone[k] (a GPU piece's own bone numbering).
struct BindBone {
    Quat rot;
    Vec3 trans;
    float scale = 1.0f;
};
void SetupSkinningBones(TransformRTS* out, int boneCount, const BindBone* bind, const refSkeleton_t* skeleton,
                        float modelScale, bool skipTangents, const int* slotToBone = nullptr);

void Tess_SurfaceMD5(Tessellator& tess, const MD5Surface& surface, const refSkeleton_t* skeleton);
void Tess_SurfaceIQMCpu(Tessellator& tess, const IQMSurface& surface, const refSkeleton_t* skeleton);
