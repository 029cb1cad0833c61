#pragma once

// Collision facets of curved patches and triangle soups, built when a map
// loads: each facet is a surface plane bounded by border planes, with bevel
// planes added so that a box swept against it stops where it should. The
// planes of one surface are shared between its facets.
//
// Main thread only (the builder is the map loader's). Every limit of a
// malformed surface is a drop; warnings let the build go on.

#include "core/core.h"

#include <cstdint>
#include <memory>
#include <vector>

constexpr int CM_MAX_GRID_SIZE = 129;
constexpr int CM_MAX_FACET_BORDERS = 26;
constexpr int CM_MAX_PATCH_PLANES = 20000;
constexpr int CM_MAX_FACETS = 20000;

extern Log::Logger cmLogger;

struct CollisionPlane {
    Vec3 normal;
    float dist = 0;
    int32_t signbits = 0;
    // The next plane of the same distance bucket, while building.
    int32_t hashChain = -1;
};

// A plane index of -1 is "no plane".
struct CollisionFacet {
    int32_t surfacePlane = -1;
    int32_t numBorders = 0;
    int32_t borderPlanes[CM_MAX_FACET_BORDERS] = {};
    // True when the border plane's front faces into the facet.
    bool borderInward[CM_MAX_FACET_BORDERS] = {};
};

struct PatchCollide {
    Vec3 bounds[2];  // widened by 1 unit on every side
    std::vector<CollisionPlane> planes;
    std::vector<CollisionFacet> facets;
};

// How large one surface may grow: a patch's grid stops subdividing at
// gridSize columns or rows (a curve without room to split becomes its
// chord), and more planes or facets than these are a drop. The map loader
// keeps these; a fuzzer lowers them, so that each input reaches them at a
// fraction of the cost.
struct FacetLimits {
    int gridSize = CM_MAX_GRID_SIZE;  // at most CM_MAX_GRID_SIZE
    int planes = CM_MAX_PATCH_PLANES;
    int facets = CM_MAX_FACETS;
};

// The work lists shared by the surfaces of one map; only the results are
// allocated per surface.
class FacetBuilder {
public:
    explicit FacetBuilder(const FacetLimits& limits = FacetLimits());
    ~FacetBuilder();
    FacetBuilder(const FacetBuilder&) = delete;
    FacetBuilder& operator=(const FacetBuilder&) = delete;

    struct State;

private:
    std::unique_ptr<State> state_;
    friend std::unique_ptr<PatchCollide> CM_GeneratePatchFacets(FacetBuilder&, int, int, const Vec3*);
    friend std::unique_ptr<PatchCollide> CM_GenerateTriangleSoupCollide(FacetBuilder&, int, const Vec3*, int,
                                                                        const int32_t*);
};

// points: width × height positions, row after row.
std::unique_ptr<PatchCollide> CM_GeneratePatchFacets(FacetBuilder& builder, int width, int height,
                                                     const Vec3* points);
// Every index must lie below numVertices; remaining indexes after the last
// whole triangle are ignored.
std::unique_ptr<PatchCollide> CM_GenerateTriangleSoupCollide(FacetBuilder& builder, int numVertices,
                                                             const Vec3* vertices, int numIndexes,
                                                             const int32_t* indexes);

// Keeps the front of the winding (points within epsilon count as on the
// plane); an empty result is no points at all.
void CM_ClipWinding(std::vector<Vec3>& winding, const Vec3& normal, float dist, float epsilon);
