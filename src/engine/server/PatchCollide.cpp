#include "server/PatchCollide.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int PLANE_HASHES = 8192;
constexpr float PLANE_TRI_EPSILON = 0.1f;
constexpr float WRAP_POINT_EPSILON = 0.1f;
constexpr float POINT_EPSILON = 0.1f;
constexpr float SUBDIVIDE_DISTANCE = 16.0f;
constexpr float EDGE_OFFSET = 4.0f;
constexpr float BASE_WINDING_SIZE = 65535.0f;
constexpr float MAX_FACET_COORD = 131072.0f;
constexpr int MAX_POINTS_ON_WINDING = 64;
constexpr int MAX_POINTS_WORKAROUND = 256;

enum Side { SIDE_FRONT, SIDE_BACK, SIDE_ON };

// The bucket of a distance: its whole part modulo the bucket count, for
// distances too large for an int as well. A plane whose normal or distance
// is not a finite number equals no plane and is never searched for, so it
// stays out of the buckets: a map full of them would otherwise make one
// chain that every search walks.
int HashDistance(float dist) {
    return static_cast<int>(std::fmod(std::fabs(dist), static_cast<float>(PLANE_HASHES)));
}

// Nor is one farther from the origin than any valid facet can lie (facets
// end at 131072 units on each axis): huge distances fill few buckets (the
// largest are multiples of the bucket count, all in bucket 0), and a patch
// of huge points made tens of thousands of them, each search walking all
// the others.
constexpr float MAX_SHARED_PLANE_DIST = 1048576.0f;

// Planes equal within a tolerance (bevels against the planes already made)
// are also found through buckets of a sixteenth of a unit, since the
// distance buckets above hold every plane of a patch that lies within a
// unit of the same distance, and the planes of one patch lie within a few
// hundred units: a bevel search then walked thousands of them. A match
// lies within 0.02 of the wanted distance, so within one of two fine
// buckets, whichever of them it is found in.
constexpr int FINE_HASHES = 16384;
constexpr double FINE_BUCKETS_PER_UNIT = 16.0;
constexpr double FINE_SEARCH_MARGIN = 0.025;

int64_t FineBucket(double absDist) {
    return static_cast<int64_t>(std::floor(absDist * FINE_BUCKETS_PER_UNIT));
}

int FineSlot(int64_t bucket) {
    return static_cast<int>(bucket & (FINE_HASHES - 1));
}

bool Shareable(const Vec3& normal, float dist) {
    return std::isfinite(normal.x) && std::isfinite(normal.y) && std::isfinite(normal.z) && std::isfinite(dist) &&
           std::fabs(dist) < MAX_SHARED_PLANE_DIST;
}

Vec3 Axis(int axis, float direction) {
    Vec3 v;
    v[axis] = direction;
    return v;
}

struct PatchGrid {
    int width = 0, height = 0;
    bool wrapWidth = false, wrapHeight = false;
    Vec3 points[CM_MAX_GRID_SIZE][CM_MAX_GRID_SIZE];  // [column][row]
};

bool ComparePoints(const Vec3& a, const Vec3& b) {
    for (int j = 0; j < 3; j++)
        if (!(std::fabs(a[j] - b[j]) <= WRAP_POINT_EPSILON))
            return false;
    return true;
}

void SetWrapWidth(PatchGrid& grid) {
    int row = 0;
    for (; row < grid.height; row++)
        if (!ComparePoints(grid.points[0][row], grid.points[grid.width - 1][row]))
            break;
    grid.wrapWidth = row == grid.height;
}

// Each row is a chain of quadratic curves (start, control, end). A curve
// whose midpoint lies too far from its chord is split in two; one close
// enough becomes its chord. The grid never grows past its limit: a curve
// with no room left to split becomes its chord too.
//
// The curves are taken first to last, the first half of a split one before
// its second half. Columns still to take wait on a stack (the next one on
// top), so that a split moves three columns, not every column behind it:
// a large patch splits a hundred times.
void SubdivideColumns(PatchGrid& grid, int gridSize) {
    if (grid.width < 3)
        return;
    const int height = grid.height;
    std::vector<Vec3> pending;
    pending.reserve(static_cast<size_t>(CM_MAX_GRID_SIZE) * height);
    for (int j = grid.width - 1; j >= 1; j--)
        pending.insert(pending.end(), grid.points[j], grid.points[j] + height);
    auto columnFromTop = [&](int n) { return pending.data() + pending.size() - static_cast<size_t>(n + 1) * height; };
    // Columns 0..done-1 are final; done + the pending count is the width.
    int done = 1;
    int waiting = grid.width - 1;
    while (waiting >= 2) {
        const Vec3* start = grid.points[done - 1];
        const Vec3* control = columnFromTop(0);
        const Vec3* end = columnFromTop(1);
        bool split = false;
        for (int row = 0; row < height && !split; row++) {
            Vec3 chordMid = (start[row] + end[row]) * 0.5f;
            Vec3 curveMid = (start[row] + control[row] * 2.0f + end[row]) * 0.25f;
            Vec3 delta = curveMid - chordMid;
            split = DotProduct(delta, delta) >= SUBDIVIDE_DISTANCE * SUBDIVIDE_DISTANCE;
        }
        if (split && done + waiting + 2 <= gridSize) {
            // The control's place takes b, then the midpoint, then a on top.
            pending.resize(pending.size() + 2 * static_cast<size_t>(height));
            Vec3* b = columnFromTop(2);
            Vec3* mid = columnFromTop(1);
            Vec3* a = columnFromTop(0);
            end = columnFromTop(3);
            for (int row = 0; row < height; row++) {
                Vec3 c = b[row];
                a[row] = (start[row] + c) * 0.5f;
                b[row] = (c + end[row]) * 0.5f;
                mid[row] = (a[row] + b[row]) * 0.5f;
            }
            waiting += 2;
            continue;
        }
        // The control goes; the end starts the next curve.
        std::copy(end, end + height, grid.points[done]);
        pending.resize(pending.size() - 2 * static_cast<size_t>(height));
        done++;
        waiting -= 2;
    }
    for (; waiting > 0; waiting--) {
        const Vec3* column = columnFromTop(0);
        std::copy(column, column + height, grid.points[done++]);
        pending.resize(pending.size() - static_cast<size_t>(height));
    }
    grid.width = done;
}

void RemoveDegenerateColumns(PatchGrid& grid) {
    if (grid.width == 0)
        return;
    int kept = 0;
    for (int j = 1; j < grid.width; j++) {
        int row = 0;
        for (; row < grid.height; row++)
            if (!ComparePoints(grid.points[kept][row], grid.points[j][row]))
                break;
        if (row == grid.height)
            continue;
        if (++kept != j)
            std::copy(grid.points[j], grid.points[j] + grid.height, grid.points[kept]);
    }
    grid.width = kept + 1;
}

void Transpose(PatchGrid& grid) {
    int size = std::max(grid.width, grid.height);
    for (int i = 0; i < size; i++)
        for (int j = i + 1; j < size; j++)
            std::swap(grid.points[i][j], grid.points[j][i]);
    std::swap(grid.width, grid.height);
    std::swap(grid.wrapWidth, grid.wrapHeight);
}

float Distance(const CollisionPlane& p, const Vec3& point) {
    return DotProduct(p.normal, point) - p.dist;
}

// Equal within 0.0001 on each normal component and 0.02 on the distance,
// with the wanted plane negated when `sign` is -1. Bevel candidates are
// compared with every border of a facet, so this stays inline.
// The distance first: most planes that differ differ there.
inline bool EqualWithin(const CollisionPlane& p, const Vec3& normal, float dist, float sign) {
    return std::fabs(p.dist - sign * dist) < 0.02f && std::fabs(p.normal.x - sign * normal.x) < 0.0001f &&
           std::fabs(p.normal.y - sign * normal.y) < 0.0001f && std::fabs(p.normal.z - sign * normal.z) < 0.0001f;
}

// Bounds of the remaining winding; false when it is gone or lies outside
// any world a map can hold.
bool WindingBounds(const std::vector<Vec3>& w, Vec3& mins, Vec3& maxs) {
    if (w.empty())
        return false;
    mins = maxs = w[0];
    for (const Vec3& p : w)
        for (int j = 0; j < 3; j++) {
            mins[j] = std::min(mins[j], p[j]);
            maxs[j] = std::max(maxs[j], p[j]);
        }
    return true;
}

void BaseWindingForPlane(const Vec3& normal, float dist, std::vector<Vec3>& out) {
    int axis = -1;
    float best = -1;
    for (int i = 0; i < 3; i++) {
        float v = std::fabs(normal[i]);
        if (v > best) {
            axis = i;
            best = v;
        }
    }
    if (axis == -1)
        Sys::Drop("BaseWindingForPlane: no axis found");
    Vec3 up = axis == 2 ? Vec3{1, 0, 0} : Vec3{0, 0, 1};
    up = up - normal * DotProduct(up, normal);
    VectorNormalize(up);
    Vec3 origin = normal * dist;
    Vec3 right = CrossProduct(up, normal) * BASE_WINDING_SIZE;
    up = up * BASE_WINDING_SIZE;
    out.assign({origin - right + up, origin + right + up, origin + right - up, origin - right - up});
}

// Each point's distance to the clipping plane and its side of it.
struct WindingSides {
    WindingSides(const std::vector<Vec3>& winding, const Vec3& normal, float dist, float epsilon) {
        size_t n = winding.size();
        // Windings rarely pass a few dozen points; larger ones take the heap.
        if (n > 64) {
            distsOnHeap.resize(n);
            sidesOnHeap.resize(n);
            dists = distsOnHeap.data();
            sides = sidesOnHeap.data();
        }
        for (size_t i = 0; i < n; i++) {
            float d = DotProduct(winding[i], normal) - dist;
            dists[i] = d;
            sides[i] = d > epsilon ? SIDE_FRONT : d < -epsilon ? SIDE_BACK : SIDE_ON;
            counts[sides[i]]++;
        }
    }

    float distsOnStack[64];
    int sidesOnStack[64];
    std::vector<float> distsOnHeap;
    std::vector<int> sidesOnHeap;
    float* dists = distsOnStack;
    int* sides = sidesOnStack;
    int counts[3] = {0, 0, 0};
};

void CheckClippedCount(int count) {
    if (count > MAX_POINTS_WORKAROUND)
        Sys::Drop("ClipWinding: MAX_POINTS_ON_WINDING, can't workaround more, %d > %d, maybe that's an issue on "
                  "map side?",
                  count, MAX_POINTS_WORKAROUND);
    if (count > MAX_POINTS_ON_WINDING)
        cmLogger.Debug("ClipWinding: MAX_POINTS_ON_WINDING, %d > %d, please fix Korvan#169, applying workaround "
                       "just for you",
                       count, MAX_POINTS_ON_WINDING);
}

// As CM_ClipWinding, building the result in `scratch` and swapping it in,
// so that a builder clipping thousands of windings allocates none of them.
void ClipWindingInto(std::vector<Vec3>& winding, std::vector<Vec3>& scratch, const Vec3& normal, float dist,
                     float epsilon) {
    size_t n = winding.size();
    if (n == 0)
        return;
    WindingSides w(winding, normal, dist, epsilon);
    const float* dists = w.dists;
    const int* sides = w.sides;
    if (!w.counts[SIDE_FRONT]) {
        winding.clear();
        return;
    }
    if (!w.counts[SIDE_BACK])
        return;
    size_t room = n + 4;
    std::vector<Vec3>& out = scratch;
    out.clear();
    out.reserve(room);
    auto add = [&](const Vec3& p) {
        if (out.size() >= room)
            Sys::Drop("ClipWinding: points exceeded estimate");
        out.push_back(p);
    };
    for (size_t i = 0; i < n; i++) {
        const Vec3& p = winding[i];
        if (sides[i] == SIDE_ON) {
            add(p);
            continue;
        }
        if (sides[i] == SIDE_FRONT)
            add(p);
        size_t next = (i + 1) % n;
        if (sides[next] == SIDE_ON || sides[next] == sides[i])
            continue;
        const Vec3& q = winding[next];
        float t = dists[i] / (dists[i] - dists[next]);
        Vec3 mid;
        for (int j = 0; j < 3; j++) {
            if (normal[j] == 1.0f)
                mid[j] = dist;
            else if (normal[j] == -1.0f)
                mid[j] = -dist;
            else
                mid[j] = p[j] + t * (q[j] - p[j]);
        }
        add(mid);
    }
    CheckClippedCount(static_cast<int>(out.size()));
    winding.swap(out);
}

// Whether clipping would leave any of the winding, with the clip's drops
// and notes, without building what it leaves: bevel candidates are tried
// by the dozen on every facet.
bool ClipLeavesAny(const std::vector<Vec3>& winding, const Vec3& normal, float dist, float epsilon) {
    size_t n = winding.size();
    if (n == 0)
        return false;
    WindingSides w(winding, normal, dist, epsilon);
    if (!w.counts[SIDE_FRONT])
        return false;
    if (!w.counts[SIDE_BACK])
        return true;
    size_t room = n + 4, count = 0;
    auto add = [&] {
        if (count >= room)
            Sys::Drop("ClipWinding: points exceeded estimate");
        count++;
    };
    for (size_t i = 0; i < n; i++) {
        if (w.sides[i] == SIDE_ON) {
            add();
            continue;
        }
        if (w.sides[i] == SIDE_FRONT)
            add();
        size_t next = (i + 1) % n;
        if (w.sides[next] != SIDE_ON && w.sides[next] != w.sides[i])
            add();
    }
    CheckClippedCount(static_cast<int>(count));
    return true;
}

}  // namespace

void CM_ClipWinding(std::vector<Vec3>& winding, const Vec3& normal, float dist, float epsilon) {
    std::vector<Vec3> scratch;
    ClipWindingInto(winding, scratch, normal, dist, epsilon);
}

struct FacetBuilder::State {
    FacetLimits limits;
    std::vector<CollisionPlane> planes;
    std::vector<CollisionFacet> facets;
    int32_t hashHeads[PLANE_HASHES];
    // Buckets in use, so that a reset clears only those.
    std::vector<int32_t> usedBuckets;
    // The fine buckets, chained through fineNext (one per plane).
    int32_t fineHeads[FINE_HASHES];
    std::vector<int32_t> fineNext;
    std::vector<int32_t> usedFineSlots;
    PatchGrid grid;
    int32_t gridPlanes[CM_MAX_GRID_SIZE][CM_MAX_GRID_SIZE][2];
    std::vector<int32_t> trianglePlanes;
    // The facet's winding as its validation left it, and the buffer its
    // clips reuse.
    std::vector<Vec3> winding, clipScratch;
    bool windingClippedBySurface = false;

    void Reset() {
        for (int32_t bucket : usedBuckets)
            hashHeads[bucket] = -1;
        usedBuckets.clear();
        for (int32_t slot : usedFineSlots)
            fineHeads[slot] = -1;
        usedFineSlots.clear();
        fineNext.clear();
        planes.clear();
        facets.clear();
    }

    int AddPlane(const Vec3& normal, float dist) {
        if (planes.size() >= static_cast<size_t>(limits.planes))
            Sys::Drop("CM_FindPlane: SHADER_MAX_TRIANGLES");
        CollisionPlane p;
        p.normal = normal;
        p.dist = dist;
        for (int j = 0; j < 3; j++)
            if (normal[j] < 0)
                p.signbits |= 1 << j;
        int index = static_cast<int>(planes.size());
        int32_t fine = -1;
        if (Shareable(normal, dist)) {
            int bucket = HashDistance(dist);
            p.hashChain = hashHeads[bucket];
            if (p.hashChain == -1)
                usedBuckets.push_back(bucket);
            hashHeads[bucket] = index;
            int slot = FineSlot(FineBucket(std::fabs(static_cast<double>(dist))));
            fine = fineHeads[slot];
            if (fine == -1)
                usedFineSlots.push_back(slot);
            fineHeads[slot] = index;
        }
        planes.push_back(p);
        fineNext.push_back(fine);
        return index;
    }

    template <typename Match>
    int Search(const Vec3& normal, float dist, Match match) const {
        if (!Shareable(normal, dist))
            return -1;
        int key = HashDistance(dist);
        for (int k = key - 1; k <= key + 1; k++)
            for (int i = hashHeads[(k + PLANE_HASHES) % PLANE_HASHES]; i != -1; i = planes[i].hashChain)
                if (match(planes[i]))
                    return i;
        return -1;
    }

    // The plane through three points, shared with an earlier one that holds
    // them all; -1 for collinear points.
    int FindPlane(const Vec3& a, const Vec3& b, const Vec3& c) {
        Plane plane;
        if (!PlaneFromPoints(plane, a, b, c))
            return -1;
        int found = Search(plane.normal, plane.dist, [&](const CollisionPlane& p) {
            return DotProduct(p.normal, plane.normal) >= 0 && std::fabs(Distance(p, a)) <= PLANE_TRI_EPSILON &&
                   std::fabs(Distance(p, b)) <= PLANE_TRI_EPSILON && std::fabs(Distance(p, c)) <= PLANE_TRI_EPSILON;
        });
        return found != -1 ? found : AddPlane(plane.normal, plane.dist);
    }

    // The plane found is the one a walk of the distance buckets (the one
    // below the wanted distance's, its own, the one above, each newest
    // first) meets first: of the matches, the one of the earliest of those
    // buckets, and of them the newest.
    int FindPlaneEqualOrFlipped(const Vec3& normal, float dist, bool& flipped) {
        flipped = false;
        if (!Shareable(normal, dist))
            return AddPlane(normal, dist);
        int key = HashDistance(dist);
        const int order[3] = {(key - 1 + PLANE_HASHES) % PLANE_HASHES, key, (key + 1) % PLANE_HASHES};
        double absDist = std::fabs(static_cast<double>(dist));
        int64_t first = std::max<int64_t>(0, FineBucket(absDist - FINE_SEARCH_MARGIN));
        int64_t last = FineBucket(absDist + FINE_SEARCH_MARGIN);
        int found = -1, foundRank = 3;
        bool foundFlipped = false;
        for (int64_t bucket = first; bucket <= last; bucket++) {
            int slot = FineSlot(bucket);
            if (bucket > first && slot == FineSlot(first))
                break;
            for (int i = fineHeads[slot]; i != -1; i = fineNext[i]) {
                const CollisionPlane& p = planes[i];
                bool flip;
                if (EqualWithin(p, normal, dist, 1))
                    flip = false;
                else if (EqualWithin(p, normal, dist, -1))
                    flip = true;
                else
                    continue;
                int bucketOfPlane = HashDistance(p.dist);
                int rank = 0;
                while (rank < 3 && order[rank] != bucketOfPlane)
                    rank++;
                if (rank < foundRank || (rank == foundRank && rank < 3 && i > found)) {
                    found = i;
                    foundRank = rank;
                    foundFlipped = flip;
                }
            }
        }
        if (found != -1) {
            flipped = foundFlipped;
            return found;
        }
        return AddPlane(normal, dist);
    }

    int PointOnPlaneSide(const Vec3& point, int planeNum) const {
        if (planeNum == -1)
            return SIDE_ON;
        float d = Distance(planes[planeNum], point);
        return d > POINT_EPSILON ? SIDE_FRONT : d < -POINT_EPSILON ? SIDE_BACK : SIDE_ON;
    }

    // The border plane, turned so that its front faces into the facet.
    void InwardPlane(const CollisionFacet& f, int border, Vec3& normal, float& dist) const {
        const CollisionPlane& p = planes[f.borderPlanes[border]];
        normal = f.borderInward[border] ? p.normal : -p.normal;
        dist = f.borderInward[border] ? p.dist : -p.dist;
    }

    bool EqualsPlane(int planeNum, const Vec3& normal, float dist) const {
        const CollisionPlane& p = planes[planeNum];
        return EqualWithin(p, normal, dist, 1) || EqualWithin(p, normal, dist, -1);
    }

    void SetBorderInward(CollisionFacet& f, const Vec3* corners, int numCorners) {
        for (int k = 0; k < f.numBorders; k++) {
            int front = 0, back = 0;
            for (int c = 0; c < numCorners; c++) {
                int side = PointOnPlaneSide(corners[c], f.borderPlanes[k]);
                front += side == SIDE_FRONT;
                back += side == SIDE_BACK;
            }
            if (front && !back) {
                f.borderInward[k] = true;
            } else if (back && !front) {
                f.borderInward[k] = false;
            } else if (!front && !back) {
                f.borderPlanes[k] = -1;
            } else {
                cmLogger.Warn("CM_SetBorderInward: mixed plane sides");
                f.borderInward[k] = false;
            }
        }
    }

    void Clip(std::vector<Vec3>& w, const Vec3& normal, float dist) {
        ClipWindingInto(w, clipScratch, normal, dist, POINT_EPSILON);
    }

    // Leaves the clipped winding in `winding` for the bevels.
    bool ValidateFacet(const CollisionFacet& f) {
        if (f.surfacePlane == -1)
            return false;
        const CollisionPlane& surface = planes[f.surfacePlane];
        std::vector<Vec3>& w = winding;
        BaseWindingForPlane(surface.normal, surface.dist, w);
        windingClippedBySurface = false;
        for (int k = 0; k < f.numBorders && !w.empty(); k++) {
            if (f.borderPlanes[k] == -1)
                return false;
            windingClippedBySurface = windingClippedBySurface || f.borderPlanes[k] == f.surfacePlane;
            Vec3 normal;
            float dist;
            InwardPlane(f, k, normal, dist);
            Clip(w, normal, dist);
        }
        Vec3 mins, maxs;
        if (!WindingBounds(w, mins, maxs))
            return false;
        for (int j = 0; j < 3; j++)
            if (mins[j] >= MAX_FACET_COORD || maxs[j] <= -MAX_FACET_COORD || maxs[j] - mins[j] > MAX_FACET_COORD)
                return false;
        return true;
    }

    bool UsedByFacet(const CollisionFacet& f, const Vec3& normal, float dist) const {
        if (EqualsPlane(f.surfacePlane, normal, dist))
            return true;
        for (int k = 0; k < f.numBorders; k++)
            if (f.borderPlanes[k] != -1 && EqualsPlane(f.borderPlanes[k], normal, dist))
                return true;
        return false;
    }

    // The bevels' winding is the surface clipped by every border but the
    // surface itself: the one validation left unless a border was the
    // surface.
    void AddFacetBevels(CollisionFacet& f) {
        std::vector<Vec3>& w = winding;
        if (windingClippedBySurface) {
            const CollisionPlane surface = planes[f.surfacePlane];
            BaseWindingForPlane(surface.normal, surface.dist, w);
            for (int k = 0; k < f.numBorders && !w.empty(); k++) {
                if (f.borderPlanes[k] == f.surfacePlane)
                    continue;
                Vec3 normal;
                float dist;
                InwardPlane(f, k, normal, dist);
                Clip(w, normal, dist);
            }
        }
        Vec3 mins, maxs;
        if (!WindingBounds(w, mins, maxs))
            return;

        for (int axis = 0; axis < 3; axis++)
            for (float direction : {-1.0f, 1.0f}) {
                Vec3 normal = Axis(axis, direction);
                float dist = direction > 0 ? maxs[axis] : -mins[axis];
                if (UsedByFacet(f, normal, dist))
                    continue;
                if (f.numBorders >= CM_MAX_FACET_BORDERS) {
                    cmLogger.Warn("too many bevels");
                    continue;
                }
                bool flipped;
                f.borderPlanes[f.numBorders] = FindPlaneEqualOrFlipped(normal, dist, flipped);
                f.borderInward[f.numBorders] = flipped;
                f.numBorders++;
            }

        for (size_t j = 0; j < w.size(); j++) {
            Vec3 edge = w[j] - w[(j + 1) % w.size()];
            if (VectorNormalize(edge) < 0.5f)
                continue;
            for (int axis = 0; axis < 3; axis++) {
                if (std::fabs(edge[axis] - 1.0f) < 0.0001f || std::fabs(edge[axis] + 1.0f) < 0.0001f) {
                    edge = Axis(axis, edge[axis] > 0 ? 1.0f : -1.0f);
                    break;
                }
            }
            bool axial = false;
            for (int axis = 0; axis < 3; axis++)
                axial = axial || edge[axis] == 1.0f || edge[axis] == -1.0f;
            if (axial)
                continue;
            for (int axis = 0; axis < 3; axis++)
                for (float direction : {-1.0f, 1.0f}) {
                    Vec3 normal = CrossProduct(edge, Axis(axis, direction));
                    if (VectorNormalize(normal) < 0.5f)
                        continue;
                    float dist = DotProduct(w[j], normal);
                    bool cuts = std::any_of(w.begin(), w.end(), [&](const Vec3& p) {
                        return DotProduct(p, normal) - dist > POINT_EPSILON;
                    });
                    if (cuts || UsedByFacet(f, normal, dist))
                        continue;
                    if (f.numBorders >= CM_MAX_FACET_BORDERS) {
                        cmLogger.Warn("too many bevels");
                        continue;
                    }
                    bool flipped;
                    int n = f.numBorders;
                    f.borderPlanes[n] = FindPlaneEqualOrFlipped(normal, dist, flipped);
                    for (int k = 0; k < n; k++)
                        if (f.borderPlanes[k] == f.borderPlanes[n]) {
                            cmLogger.Warn("bevel plane already used");
                            break;
                        }
                    f.borderInward[n] = flipped;
                    Vec3 inwardNormal;
                    float inwardDist;
                    InwardPlane(f, n, inwardNormal, inwardDist);
                    if (ClipLeavesAny(w, inwardNormal, inwardDist, POINT_EPSILON))
                        f.numBorders++;
                    else
                        cmLogger.Debug("CM_AddFacetBevels... invalid bevel");
                }
        }

        if (f.numBorders > CM_MAX_FACET_BORDERS - 1)
            Sys::Drop("too many bevels");
        f.borderPlanes[f.numBorders] = f.surfacePlane;
        f.borderInward[f.numBorders] = true;
        f.numBorders++;
    }

    void StoreIfValid(CollisionFacet& f) {
        if (!ValidateFacet(f))
            return;
        AddFacetBevels(f);
        facets.push_back(f);
    }

    Vec3 GridPlaneNormal(int i, int j, int tri) const {
        int p = gridPlanes[i][j][tri];
        if (p != -1)
            return planes[p].normal;
        p = gridPlanes[i][j][!tri];
        if (p != -1)
            return planes[p].normal;
        cmLogger.Warn("CM_GridPlane unresolvable");
        return {};
    }

    // k: 0 top, 1 right, 2 bottom, 3 left, 4 and 5 the diagonal from either
    // triangle's side.
    int EdgePlaneNum(int i, int j, int k) {
        const auto& p = grid.points;
        switch (k) {
        case 0: return FindPlane(p[i][j], p[i + 1][j], p[i][j] + GridPlaneNormal(i, j, 0) * EDGE_OFFSET);
        case 2: return FindPlane(p[i + 1][j + 1], p[i][j + 1], p[i][j + 1] + GridPlaneNormal(i, j, 1) * EDGE_OFFSET);
        case 3: return FindPlane(p[i][j + 1], p[i][j], p[i][j] + GridPlaneNormal(i, j, 1) * EDGE_OFFSET);
        case 1: return FindPlane(p[i + 1][j], p[i + 1][j + 1], p[i + 1][j] + GridPlaneNormal(i, j, 0) * EDGE_OFFSET);
        case 4:
            return FindPlane(p[i + 1][j + 1], p[i][j], p[i + 1][j + 1] + GridPlaneNormal(i, j, 0) * EDGE_OFFSET);
        default: return FindPlane(p[i][j], p[i + 1][j + 1], p[i][j] + GridPlaneNormal(i, j, 1) * EDGE_OFFSET);
        }
    }

    // The neighbour's plane across an edge of quad (i, j), or this quad's
    // own edge plane when there is none or it continues this quad's plane.
    int Border(int i, int j, int k) {
        int w = grid.width, h = grid.height, neighbour = -1, own;
        switch (k) {
        case 0:
            neighbour = j > 0 ? gridPlanes[i][j - 1][1] : grid.wrapHeight ? gridPlanes[i][h - 2][1] : -1;
            own = gridPlanes[i][j][0];
            break;
        case 1:
            neighbour = i < w - 2 ? gridPlanes[i + 1][j][1] : grid.wrapWidth ? gridPlanes[0][j][1] : -1;
            own = gridPlanes[i][j][0];
            break;
        case 2:
            neighbour = j < h - 2 ? gridPlanes[i][j + 1][0] : grid.wrapHeight ? gridPlanes[i][0][0] : -1;
            own = gridPlanes[i][j][1];
            break;
        default:
            neighbour = i > 0 ? gridPlanes[i - 1][j][0] : grid.wrapWidth ? gridPlanes[w - 2][j][0] : -1;
            own = gridPlanes[i][j][1];
            break;
        }
        if (neighbour == -1 || neighbour == own)
            return EdgePlaneNum(i, j, k);
        return neighbour;
    }

    void CheckFacetRoom() const {
        if (facets.size() >= static_cast<size_t>(limits.facets))
            Sys::Drop("MAX_FACETS");
    }

    void FacetsFromGrid() {
        Reset();
        const auto& p = grid.points;
        for (int i = 0; i < grid.width - 1; i++)
            for (int j = 0; j < grid.height - 1; j++) {
                gridPlanes[i][j][0] = FindPlane(p[i][j], p[i + 1][j], p[i + 1][j + 1]);
                gridPlanes[i][j][1] = FindPlane(p[i + 1][j + 1], p[i][j + 1], p[i][j]);
            }
        for (int i = 0; i < grid.width - 1; i++)
            for (int j = 0; j < grid.height - 1; j++) {
                int borders[4];
                for (int k = 0; k < 4; k++)
                    borders[k] = Border(i, j, k);
                CheckFacetRoom();
                int plane0 = gridPlanes[i][j][0], plane1 = gridPlanes[i][j][1];
                CollisionFacet f;
                if (plane0 == plane1) {
                    if (plane0 == -1)
                        continue;
                    f.surfacePlane = plane0;
                    f.numBorders = 4;
                    std::copy(std::begin(borders), std::end(borders), f.borderPlanes);
                    Vec3 corners[4] = {p[i][j], p[i + 1][j], p[i + 1][j + 1], p[i][j + 1]};
                    SetBorderInward(f, corners, 4);
                    StoreIfValid(f);
                    continue;
                }
                f.surfacePlane = plane0;
                f.numBorders = 3;
                f.borderPlanes[0] = borders[0];
                f.borderPlanes[1] = borders[1];
                f.borderPlanes[2] = plane1 != -1 ? plane1 : borders[2] != -1 ? borders[2] : EdgePlaneNum(i, j, 4);
                Vec3 first[3] = {p[i][j], p[i + 1][j], p[i + 1][j + 1]};
                SetBorderInward(f, first, 3);
                StoreIfValid(f);
                CheckFacetRoom();

                f = CollisionFacet();
                f.surfacePlane = plane1;
                f.numBorders = 3;
                f.borderPlanes[0] = borders[2];
                f.borderPlanes[1] = borders[3];
                f.borderPlanes[2] = plane0 != -1 ? plane0 : borders[0] != -1 ? borders[0] : EdgePlaneNum(i, j, 5);
                Vec3 second[3] = {p[i + 1][j + 1], p[i][j + 1], p[i][j]};
                SetBorderInward(f, second, 3);
                StoreIfValid(f);
            }
    }

    std::unique_ptr<PatchCollide> Result(const Vec3& mins, const Vec3& maxs) const {
        auto result = std::make_unique<PatchCollide>();
        result->bounds[0] = mins - Vec3{1, 1, 1};
        result->bounds[1] = maxs + Vec3{1, 1, 1};
        result->planes = planes;
        result->facets = facets;
        return result;
    }
};

FacetBuilder::FacetBuilder(const FacetLimits& limits) : state_(std::make_unique<State>()) {
    state_->limits = limits;
    state_->limits.gridSize = std::clamp(limits.gridSize, 3, CM_MAX_GRID_SIZE);
    std::fill(std::begin(state_->hashHeads), std::end(state_->hashHeads), -1);
    std::fill(std::begin(state_->fineHeads), std::end(state_->fineHeads), -1);
    state_->planes.reserve(1024);
    state_->facets.reserve(1024);
}

FacetBuilder::~FacetBuilder() = default;

std::unique_ptr<PatchCollide> CM_GeneratePatchFacets(FacetBuilder& builder, int width, int height,
                                                     const Vec3* points) {
    if (width <= 2 || height <= 2 || !points)
        Sys::Drop("CM_GeneratePatchFacets: bad parameters: (%i, %i, %p)", width, height,
                  static_cast<const void*>(points));
    if (!(width & 1) || !(height & 1))
        Sys::Drop("CM_GeneratePatchFacets: even sizes are invalid for quadratic meshes");
    FacetBuilder::State& s = *builder.state_;
    if (width > s.limits.gridSize || height > s.limits.gridSize)
        Sys::Drop("CM_GeneratePatchFacets: source is > MAX_GRID_SIZE");

    PatchGrid& grid = s.grid;
    grid.width = width;
    grid.height = height;
    grid.wrapWidth = grid.wrapHeight = false;
    for (int row = 0; row < height; row++)
        for (int column = 0; column < width; column++)
            grid.points[column][row] = points[row * width + column];

    for (int pass = 0; pass < 2; pass++) {
        SetWrapWidth(grid);
        SubdivideColumns(grid, s.limits.gridSize);
        RemoveDegenerateColumns(grid);
        if (pass == 0)
            Transpose(grid);
    }

    Vec3 mins{99999, 99999, 99999}, maxs{-99999, -99999, -99999};
    for (int i = 0; i < grid.width; i++)
        for (int j = 0; j < grid.height; j++)
            for (int k = 0; k < 3; k++) {
                mins[k] = std::min(mins[k], grid.points[i][j][k]);
                maxs[k] = std::max(maxs[k], grid.points[i][j][k]);
            }
    s.FacetsFromGrid();
    return s.Result(mins, maxs);
}

std::unique_ptr<PatchCollide> CM_GenerateTriangleSoupCollide(FacetBuilder& builder, int numVertices,
                                                             const Vec3* vertices, int numIndexes,
                                                             const int32_t* indexes) {
    if (numVertices < 3 || numIndexes < 3 || !vertices || !indexes)
        Sys::Drop("CM_GenerateTriangleSoupCollide: bad parameters: (%i, %p, %i, %p)", numVertices,
                  static_cast<const void*>(vertices), numIndexes, static_cast<const void*>(indexes));
    FacetBuilder::State& s = *builder.state_;
    int numTriangles = numIndexes / 3;
    Vec3 mins{99999, 99999, 99999}, maxs{-99999, -99999, -99999};
    for (int i = 0; i < numTriangles * 3; i++)
        for (int k = 0; k < 3; k++) {
            mins[k] = std::min(mins[k], vertices[indexes[i]][k]);
            maxs[k] = std::max(maxs[k], vertices[indexes[i]][k]);
        }

    s.Reset();
    s.trianglePlanes.resize(numTriangles);
    for (int t = 0; t < numTriangles; t++)
        s.trianglePlanes[t] =
            s.FindPlane(vertices[indexes[3 * t]], vertices[indexes[3 * t + 1]], vertices[indexes[3 * t + 2]]);
    for (int t = 0; t < numTriangles; t++) {
        int surface = s.trianglePlanes[t];
        if (surface == -1)
            continue;
        s.CheckFacetRoom();
        const Vec3 p[3] = {vertices[indexes[3 * t]], vertices[indexes[3 * t + 1]], vertices[indexes[3 * t + 2]]};
        Vec3 n = s.planes[surface].normal * EDGE_OFFSET;
        CollisionFacet f;
        f.surfacePlane = surface;
        f.numBorders = 3;
        f.borderPlanes[0] = s.FindPlane(p[0], p[1], p[0] + n);
        f.borderPlanes[1] = s.FindPlane(p[1], p[2], p[1] + n);
        f.borderPlanes[2] = s.FindPlane(p[2], p[0], p[2] + n);
        s.SetBorderInward(f, p, 3);
        s.StoreIfValid(f);
    }
    auto result = s.Result(mins, maxs);
    cmLogger.Debug("CM_GenerateTriangleSoupCollide: %i planes %i facets", static_cast<int>(result->planes.size()),
                   static_cast<int>(result->facets.size()));
    return result;
}
