#pragma once

// Processor-side model records: MD3 (vertex animated), MD5 and IQM
// (skeletal). The loaders fill them from file bytes without any GL call; the
// GPU buffers are made from them afterwards. Main thread.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "renderer/world/WorldTypes.h"

struct MDVFrame {
    Vec3 mins, maxs, localOrigin;
    float radius = 0.0f;
};

struct MDVTag {
    Vec3 origin;
    Vec3 axis[3];
};

struct MDVModel;

struct MDVSurface : SurfaceRecord {
    MDVSurface() : SurfaceRecord(SURFACE_MDV) {}
    std::string name;
    std::string shaderName;
    const void* material = nullptr;
    int vertexCount = 0;
    std::vector<Vec3> positions;  // frame by frame
    std::vector<Vec3> normals;
    std::vector<float> texCoords;  // 2 per vertex
    std::vector<SurfaceTriangle> triangles;
    const MDVModel* model = nullptr;
};

// A surface's GPU copy: every frame in one vertex buffer, so a frame pair
// is drawn without upload.
struct MDVVboSurface : SurfaceRecord {
    MDVVboSurface() : SurfaceRecord(SURFACE_VBO_MDVMESH) {}
    const MDVModel* model = nullptr;
    const MDVSurface* surface = nullptr;
    int numIndexes = 0;
    int numVerts = 0;
    VBO* vbo = nullptr;
    IBO* ibo = nullptr;
};

struct MDVModel {
    std::vector<std::unique_ptr<MDVVboSurface>> vboSurfaces;
    std::vector<MDVFrame> frames;
    std::vector<MDVTag> tags;  // frame count x tag count, frame by frame
    std::vector<std::string> tagNames;
    std::vector<std::unique_ptr<MDVSurface>> surfaces;
    int64_t fileEnd = 0;
    int FrameCount() const { return static_cast<int>(frames.size()); }
    int TagCount() const { return static_cast<int>(tagNames.size()); }
};

struct MD5Bone {
    std::string name;
    int8_t parentIndex = -1;
    Vec3 origin;
    Quat rotation;
    // The bind transform used by skinning.
    Quat bindRotation;
    Vec3 bindTranslation;
    float bindScale = 1.0f;
};

struct MD5Weight {
    uint8_t boneIndex = 0;
    float boneWeight = 0.0f;
    Vec3 offset;
};

struct MD5Vertex {
    float position[4] = {0, 0, 0, 1};
    float tangent[4] = {};
    float binormal[4] = {};
    float normal[4] = {};
    float texCoords[2] = {};
    int32_t firstWeight = 0;
    int32_t numWeights = 0;
    int32_t boneIndexes[4] = {};
    float boneWeights[4] = {};
};

struct MD5Model;

struct MD5Surface : SurfaceRecord {
    MD5Surface() : SurfaceRecord(SURFACE_MD5) {}
    std::string shaderName;
    const void* material = nullptr;
    std::vector<MD5Vertex> vertexes;
    std::vector<SurfaceTriangle> triangles;
    std::vector<MD5Weight> weights;
    const MD5Model* model = nullptr;
};

// One piece of an MD5 surface whose bones fit one GPU-skinned draw.
struct MD5GpuPiece : SurfaceRecord {
    MD5GpuPiece() : SurfaceRecord(SURFACE_VBO_MD5MESH) {}
    const MD5Model* model = nullptr;
    const void* material = nullptr;
    int numIndexes = 0;
    int numVerts = 0;
    VBO* vbo = nullptr;
    IBO* ibo = nullptr;
    int surfaceIndex = 0;
    int boneCount = 0;
    std::vector<int> boneRemap;         // 256: model bone to local slot
    std::vector<int> boneRemapInverse;  // 256: local slot to model bone
    std::vector<SurfaceTriangle> triangles;
    std::vector<uint16_t> boneFactors;  // 4 per vertex of the surface
};

struct MD5Model {
    std::vector<MD5Bone> bones;
    std::vector<std::unique_ptr<MD5Surface>> surfaces;
    std::vector<MD5GpuPiece> gpuPieces;
    Vec3 bounds[2];
    float scale = 0.0f;
};

struct IQAnim {
    int firstFrame = 0;
    int numFrames = 0;
    int numJoints = 0;
    int frameRate = 0;
    int flags = 0;
    const int32_t* jointParents = nullptr;
    const float* poses = nullptr;   // first pose of its first frame (8 floats a joint)
    const float* bounds = nullptr;  // bounds of its first frame (6 floats a frame)
    std::string name;
    const std::string* jointNames = nullptr;
};

struct IQModel;

struct IQMSurface : SurfaceRecord {
    IQMSurface() : SurfaceRecord(SURFACE_IQM) {}
    std::string name;
    std::string shaderName;
    const void* material = nullptr;
    const IQModel* model = nullptr;
    int firstVertex = 0, numVertexes = 0, firstTriangle = 0, numTriangles = 0;
    VBO* vbo = nullptr;
    IBO* ibo = nullptr;
};

// A joint transform: rotation, translation and uniform scale.
struct TransformRTS {
    Quat rot;
    Vec3 trans;
    float scale = 1.0f;
};

struct IQModel {
    int numVertexes = 0, numTriangles = 0, numFrames = 0, numJoints = 0;
    std::vector<std::unique_ptr<IQMSurface>> surfaces;
    std::vector<std::unique_ptr<IQAnim>> anims;
    Vec3 bounds[2];
    float scale = 0.0f;
    std::vector<float> positions, normals, tangents, bitangents, texcoords;
    std::vector<uint8_t> blendIndexes, blendWeights, colors;
    bool hasBlendIndexes = false, hasBlendWeights = false;
    std::vector<SurfaceTriangle> triangles;
    std::vector<int32_t> jointParents;
    // The parents of the poses of a file of animations only (no joints).
    std::vector<int32_t> poseParents;
    std::vector<TransformRTS> joints;
    std::string jointNames;  // each name NUL-terminated, one after the other
    std::vector<float> poses;  // frames x joints x 8 (quat, translation, scale)
    std::vector<float> frameBounds;  // 6 per frame
};
