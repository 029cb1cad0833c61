#pragma once

// The in-memory world: what the map loader builds from a map file and what
// the visibility walk, the decal projection, the light grid sampler and the
// static buffers read. Main thread; one World per loaded map, owned by the
// renderer's world state and destroyed with it.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/core.h"

// What the world code reads of a material. The shader lookup hands these
// out and keeps them alive for as long as the world exists.
struct WorldShader {
    std::string name;
    bool isDefault = false;
    bool isSky = false;
    bool isPortal = false;
    int autoSpriteMode = 0;
    int cullType = 0;  // 0 front-sided, 1 two-sided, 2 back-sided
    int surfaceFlags = 0;
    int contentFlags = 0;
    Vec3 fogColor;
    float fogDepthForOpaque = 0.0f;
    bool interactLight = true;
    bool noShadows = false;
    const void* material = nullptr;  // the resources' own record
};

enum SurfaceType : int32_t {
    SURFACE_BAD = 0,
    SURFACE_SKIP = 1,
    SURFACE_FACE = 2,
    SURFACE_GRID = 3,
    SURFACE_TRIANGLES = 4,
    SURFACE_POLYCHAIN = 5,
    SURFACE_MDV = 6,
    SURFACE_MD5 = 7,
    SURFACE_IQM = 8,
    SURFACE_FLARE = 9,
    SURFACE_ENTITY = 10,
    SURFACE_VBO_MESH = 11,
    SURFACE_VBO_MD5MESH = 12,
    SURFACE_VBO_MDVMESH = 13,
    SURFACE_COUNT = 14,
};

struct SurfaceVertex {
    Vec3 position;
    float texCoords[2] = {};
    float lightmapCoords[2] = {};
    Vec3 normal;
    int16_t tangentFrame[4] = {};
    uint8_t color[4] = {};
};

struct SurfaceTriangle {
    int32_t indexes[3] = {};
};

struct WorldPlane {
    Vec3 normal;
    float dist = 0.0f;
    uint8_t type = 0;
    uint8_t signbits = 0;
};

// Every surface record starts with its type; the tessellation dispatch
// switches on it.
struct SurfaceRecord {
    explicit SurfaceRecord(SurfaceType t) : type(t) {}
    virtual ~SurfaceRecord() = default;
    SurfaceType type;
};

struct VBO;
struct IBO;

// Faces, grids and triangle soups share the geometry part.
struct WorldGeometry : SurfaceRecord {
    using SurfaceRecord::SurfaceRecord;
    Vec3 mins{99999, 99999, 99999};
    Vec3 maxs{-99999, -99999, -99999};
    Vec3 origin;
    float radius = 0.0f;
    std::vector<SurfaceTriangle> triangles;
    std::vector<SurfaceVertex> vertexes;
    int indexOffset = 0;
    VBO* vertexBuffer = nullptr;
    IBO* indexBuffer = nullptr;
    int TriangleCount() const { return static_cast<int>(triangles.size()); }
    int VertexCount() const { return static_cast<int>(vertexes.size()); }
};

struct WorldFace : WorldGeometry {
    WorldFace() : WorldGeometry(SURFACE_FACE) {}
    WorldPlane plane;
};

struct WorldGrid : WorldGeometry {
    WorldGrid() : WorldGeometry(SURFACE_GRID) {}
    Vec3 groupOrigin;
    float groupRadius = 0.0f;
    int errorsShared = 0;
    bool stitchDone = false;
    int width = 0;
    int height = 0;
    std::vector<float> columnErrors;
    std::vector<float> rowErrors;
};

struct WorldTriangles : WorldGeometry {
    WorldTriangles() : WorldGeometry(SURFACE_TRIANGLES) {}
};

struct WorldFlare : SurfaceRecord {
    WorldFlare() : SurfaceRecord(SURFACE_FLARE) {}
    Vec3 origin;
    Vec3 normal;
    Vec3 color;
};

struct WorldVboMesh : SurfaceRecord {
    WorldVboMesh() : SurfaceRecord(SURFACE_VBO_MESH) {}
    Vec3 mins, maxs, origin;
    float radius = 0.0f;
    const WorldShader* shader = nullptr;
    int lightmapIndex = -1;
    int fogNumber = 0;
    int indexOffset = 0;
    int indexCount = 0;
    int vertexCount = 0;
    VBO* vertexBuffer = nullptr;
    IBO* indexBuffer = nullptr;
};

struct WorldSurface {
    int frameStamp = -1;
    int lightStamp = -1;
    int lightSides = 0;
    const WorldShader* shader = nullptr;
    int16_t lightmapIndex = -1;
    int16_t fogNumber = 0;
    SurfaceRecord* data = nullptr;
    // Drawn by the GPU material system: the view's walk leaves it out.
    bool drawnByMaterials = false;
};

struct WorldNode {
    int nodeKind = 0;  // -1 decision node, 0 leaf
    int visStamps[5] = {};
    Vec3 mins, maxs;
    WorldNode* parent = nullptr;
    const WorldPlane* plane = nullptr;
    WorldNode* children[2] = {nullptr, nullptr};
    int cluster = 0;
    int area = 0;
    int firstLeafSurface = 0;
    int leafSurfaceCount = 0;
};

struct WorldSubmodel {
    Vec3 mins, maxs;
    int surfaceCount = 0;
    int firstSurface = 0;
};

struct WorldFog {
    int originalBrushNumber = -1;
    Vec3 bounds[2];
    float color[4] = {};
    float texCoordScale = 0.0f;
    float parameters[4] = {};
    bool hasVisibleSide = false;
    float visibleSidePlane[4] = {};
    // False when its shader describes no fog (no such shader, or neither a
    // fog colour nor a distance): drawn with the defaults, such a fog would
    // cover what it holds in opaque black within 8 units.
    bool hasParameters = true;
};

struct World {
    std::string name;
    std::string shortName;
    int64_t hunkBytes = 0;

    struct ShaderRecord {
        std::string name;
        int surfaceFlags = 0;
        int contentFlags = 0;
    };
    std::vector<ShaderRecord> shaderRecords;
    std::vector<WorldSubmodel> submodels;
    std::vector<WorldPlane> planes;
    std::vector<WorldNode> nodes;  // decision nodes first, then leaves
    int decisionNodeCount = 0;
    std::vector<WorldNode*> skyNodeList;

    VBO* staticVbo = nullptr;
    IBO* staticIbo = nullptr;

    std::vector<WorldSurface> surfaces;
    std::vector<std::unique_ptr<SurfaceRecord>> surfaceRecords;
    std::vector<WorldSurface*> leafSurfaces;
    std::vector<WorldSurface*> leafDrawSurfaces;
    std::vector<WorldSurface> mergedSurfaces;
    std::vector<std::unique_ptr<WorldVboMesh>> mergedRecords;

    std::vector<WorldFog> fogs;  // index 0 is "no fog"
    int globalFogIndex = -1;
    float globalFogParameters[4] = {};

    Vec3 gridOrigin, gridSpacing{64, 64, 128}, gridInverseSpacing;
    Vec3 gridTextureOrigin, gridTextureScale;
    int gridBounds[3] = {};
    std::vector<uint8_t> gridColorTexels;
    std::vector<uint8_t> gridDirectionTexels;
    int gridPointCount = 0;

    int clusterCount = 0;
    int clusterRowBytes = 0;
    const uint8_t* clusterRows = nullptr;  // into visData (the map's rows or those handed over)
    std::vector<uint8_t> visData;
    // Row r holds every cluster visible from a cluster that r sees, once
    // expandedRowsDone[r] is set (ExpandedClusterRow); before, a copy of r.
    mutable std::vector<uint8_t> expandedClusterRows;
    mutable std::vector<uint8_t> expandedRowsDone;
    std::vector<uint8_t> allVisibleRow;

    std::string entityText;  // NUL-terminated by std::string
    size_t entityCursor = 0;

    std::string mapKey;  // lump lengths, for saved reflection probes

    int surfaceCount() const { return static_cast<int>(surfaces.size()); }
    WorldNode* Root() { return nodes.empty() ? nullptr : &nodes[0]; }
    const WorldNode* Root() const { return nodes.empty() ? nullptr : &nodes[0]; }
};
