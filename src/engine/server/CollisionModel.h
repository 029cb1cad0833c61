#pragma once

// The collision side of the current map (`cm`): BSP tree, brushes,
// submodels, entity text, cluster visibility, areas with their portal
// counters, and the patch and triangle-soup surfaces. The engine runs no
// traces; it finds the leaf, cluster and area of points, answers
// visibility and area connectivity for snapshots, and hands the entity
// text to the sgame.
//
// Main thread only. Every malformed map is a drop; the model is then left
// empty.

#include "core/core.h"
#include "server/PatchCollide.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

constexpr int CM_MAX_AREAS = 256;
constexpr int CM_MAX_PATCH_VERTS = 4096;

struct CollisionMapPlane {
    float normal[3];
    float dist;
    uint8_t type;
    uint8_t signbits;
};

struct CollisionNode {
    int32_t plane;
    int32_t children[2];
};

struct CollisionLeaf {
    int32_t cluster;
    int32_t area;
    int32_t firstLeafBrush;
    int32_t numLeafBrushes;
    int32_t firstLeafSurface;
    int32_t numLeafSurfaces;
};

struct CollisionBrushSide {
    int32_t plane;
    int32_t surfaceFlags;
};

struct CollisionBrush {
    int32_t contents;
    float mins[3];
    float maxs[3];
    int32_t numSides;
    int32_t firstSide;
};

struct CollisionSubModel {
    float mins[3];
    float maxs[3];
    std::vector<int32_t> brushes;
    std::vector<int32_t> surfaces;
};

struct CollisionArea {
    int32_t floodNum;
    int32_t floodValid;
};

struct CollisionShader {
    char name[64];
    int32_t surfaceFlags;
    int32_t contentFlags;
};

// A patch (type 2) or triangle soup (type 3) with its facets.
struct CollisionSurface {
    int32_t type;
    int32_t surfaceFlags;
    int32_t contents;
    std::unique_ptr<PatchCollide> pc;
};

struct CollisionModel {
    std::string name;
    std::vector<CollisionShader> shaders;
    std::vector<CollisionBrushSide> brushSides;  // 6 spare sides follow
    std::vector<CollisionMapPlane> planes;       // 12 spare planes follow
    std::vector<CollisionNode> nodes;
    std::vector<CollisionLeaf> leafs;         // 2 spare leafs follow
    std::vector<int32_t> leafBrushes;         // 1 spare entry follows
    std::vector<int32_t> leafSurfaces;
    std::vector<CollisionSubModel> subModels;
    std::vector<CollisionBrush> brushes;  // 1 spare brush follows
    int numPlanes = 0, numBrushSides = 0, numLeafs = 0, numLeafBrushes = 0, numBrushes = 0;
    int numClusters = 0;
    int clusterBytes = 0;
    std::vector<uint8_t> visibility;
    bool vised = false;
    std::string entityString;
    int numAreas = 0;
    std::vector<CollisionArea> areas;
    std::vector<int32_t> areaPortals;
    std::vector<std::unique_ptr<CollisionSurface>> surfaces;
    int floodValid = 0;
    bool perPolyCollision = false;
};

extern CollisionModel cm;

// Loads "maps/<name>.bsp" (and "maps/<name>.ent" when present).
void CM_LoadMap(Str::StringRef name);
// Loads already read bytes; the map's name is used in messages only.
void CM_LoadMapFromBytes(Str::StringRef name, const std::string& bytes, const std::string& entityFile);
void CM_ClearMap();

int CM_PointLeafnum(const float point[3]);
int CM_LeafCluster(int leaf);
int CM_LeafArea(int leaf);
const uint8_t* CM_ClusterPVS(int cluster);
bool CM_AreasConnected(int area1, int area2);
void CM_FloodAreaConnections();
void CM_AdjustAreaPortalState(int area1, int area2, bool open);

extern Cvar::Cvar<bool> cm_noAreas;
extern Cvar::Cvar<bool> cm_forceTriangles;
