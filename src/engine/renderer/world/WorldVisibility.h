#pragma once

// World queries: the leaf of a point, point-to-point visibility, and the
// per-view marking of potentially visible nodes (five cached clusters)
// followed by the front-to-back walk that hands visible surfaces to the
// front end. Main thread, during scene building.

#include <cstdint>
#include <functional>
#include <vector>

#include "renderer/world/WorldTypes.h"

// Drops "R_PointInLeaf: bad model" without a world.
const WorldNode* R_PointInLeaf(const World* world, const Vec3& point);

// Whether p2's cluster is set in the row of p1's cluster: expanded rows for
// the world test, the stored (or external) rows for the other. A point in no
// cluster (-1) sees nothing and is seen by nothing.
bool InPVSWorld(const World& world, const Vec3& p1, const Vec3& p2);
// The expanded row of a cluster (merged on first use), null for a cluster
// outside the rows.
const uint8_t* ExpandedClusterRow(const World& world, int cluster);
bool InPVSExternal(const World& world, const Vec3& p1, const Vec3& p2);

struct VisibilitySettings {
    bool drawWorld = true;
    bool lockPvs = false;
    bool noVis = false;
    bool showCluster = false;
    bool showClusterModified = false;
    bool noCull = false;
    bool noCurves = false;
    bool facePlaneCull = true;
    bool walkAll = false;  // the GPU material system's walk of every node
    // Surfaces the GPU material system draws stay out (views it draws).
    bool leaveMaterialSurfaces = false;
};

struct ViewForWorld {
    Vec3 origin;
    Vec3 visibilityPoint;
    Plane frustum[5];
    int flags = 0;  // 0x1 no world, 0x8 sky nodes
    const uint8_t* areaMask = nullptr;
    int areaMaskBytes = 0;
    bool areaMaskModified = false;
};

// How the walk reports: a surface to draw, and a box test against the view
// (0 inside, 1 clipped, 2 outside).
struct WorldWalkOutput {
    std::function<void(SurfaceRecord* data, const WorldShader* shader, int lightmapIndex, int fogNumber)> append;
    std::function<int(const Vec3& mins, const Vec3& maxs)> cullBox;
};

// A light as the interaction walk needs it: bounds in world space, and the
// point or direction its faces are tested against.
struct LightForWorld {
    Vec3 mins, maxs;
    bool directional = false;
    Vec3 origin;
    Vec3 direction;  // of a directional light
};

struct LightWalkSettings {
    bool noCull = false;
    bool noCurves = false;
    bool facePlaneCull = true;
    bool noLightFrustums = false;
    bool cullShadowPyramidFaces = false;
};

// How the light walk reports: an interaction (surface, shader, shadow-map
// sides, new interaction bits), the light-frustum box test (2 outside) and
// the cube sides a box touches.
struct LightWalkOutput {
    std::function<void(SurfaceRecord* data, const WorldShader* shader, int sides, int bits)> add;
    std::function<int(const Vec3& mins, const Vec3& maxs)> cullLightBox;
    std::function<int(const Vec3& mins, const Vec3& maxs)> cubeSideBits;
};

class WorldVisibility {
public:
    // Marks and walks the world for one view.
    void UpdateVisibleLeaves(World& world, const ViewForWorld& view, const VisibilitySettings& settings,
                             const WorldWalkOutput& output);

    // One surface of a brush model, with the entity's own culling; added
    // for each entity that places the model, however often in one view.
    void AddSurface(WorldSurface* surface, int fogNumber, int planeBits, const ViewForWorld& view,
                    const VisibilitySettings& settings, const WorldWalkOutput& output) {
        AddWorldSurface(surface, fogNumber, planeBits, view, settings, output, false);
    }

    // The surfaces of the nodes below `node` a light touches; bit 0 of
    // interactionBits means visible in the current view. Call
    // BeginLight() once per light first.
    void BeginLight() { lightCount++; }
    void AddLightInteractions(World& world, WorldNode* node, const LightForWorld& light, const ViewForWorld& view,
                              const LightWalkSettings& settings, int planeBits, int interactionBits,
                              const LightWalkOutput& output);
    int lightCount = 0;
    int interactionsAdded = 0;
    int interactionsSkipped = 0;

    int CurrentSlot() const { return slot_; }
    int SlotCluster(int i) const { return slotClusters_[i]; }
    int MarkCount(int i) const { return counters_[i]; }
    int viewCount = 0;  // stamps world surfaces as seen in a view
    Vec3 visibleMins, visibleMaxs;
    std::vector<const WorldNode*> visitedNodes;
    int culledFaces = 0;
    int culledBoxes = 0;

private:
    void MarkSlot(World& world, int slot, int cluster, const WorldNode* leaf, const ViewForWorld& view,
                  const VisibilitySettings& settings, const WorldWalkOutput& output);
    void WalkNodes(World& world, WorldNode* node, int planeBits, const ViewForWorld& view,
                   const VisibilitySettings& settings, const WorldWalkOutput& output);
    void AddLeafSurfaces(World& world, WorldNode* leaf, int planeBits, const ViewForWorld& view,
                         const VisibilitySettings& settings, const WorldWalkOutput& output);
    void AddWorldSurface(WorldSurface* surface, int fogNumber, int planeBits, const ViewForWorld& view,
                         const VisibilitySettings& settings, const WorldWalkOutput& output, bool stampOnce);
    // The world's flares that no leaf lists (map compilers leave them out),
    // added when the leaf of their origin is marked for the view.
    void AddLoneFlares(World& world, const ViewForWorld& view, const VisibilitySettings& settings,
                       const WorldWalkOutput& output);

    struct LoneFlare {
        WorldSurface* surface;
        const WorldNode* leaf;
    };
    std::vector<LoneFlare> loneFlares_;
    const World* loneFlaresOf_ = nullptr;  // the world they were found in
    int slot_ = 0;
    int slotClusters_[5] = {-1, -1, -1, -1, -1};
    int counters_[5] = {};
};
