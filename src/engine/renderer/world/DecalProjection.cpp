/*
 * Finds the pieces of world triangles that fall inside the volume a polygon sweeps along a
 * projection vector. ProjectDecal turns the polygon into a bounding box and a list of
 * inward-facing planes. BoxSurfaces then walks the world tree with the box and gathers candidate
 * surfaces, and AddMarkFragment cuts each of their triangles by one plane after another through
 * ClipPolygonToPlane. What survives is appended to the caller's buffers. The visit stamp written
 * into the surfaces ties one call together, so a surface that sits in several leaves is tested
 * once.
 */
#include "renderer/world/DecalProjection.h"

#include <algorithm>
#include <vector>

#include "renderer/world/TangentSpace.h"

namespace {

// Size of the clip buffers and of the per-point arrays in ClipPolygonToPlane, and the cap on how
// many decal points ProjectDecal uses.
constexpr int MAX_DECAL_VERTS = 64;
constexpr int MAX_DECAL_SURFACES = 64;
// Half thickness, in world units, of the band around a plane in which a point counts as lying on
// it.
constexpr float CLIP_EPSILON = 0.5f;

struct DecalPlane {
    Vec3 normal;
    float dist;
};

// Cheap tests before any clipping. A flat face can be judged here by its single plane; grids and
// triangle soups have none, so they pass and are dealt with triangle by triangle.
bool Rejected(const WorldSurface& s, const Vec3& mins, const Vec3& maxs, const Vec3& dir) {
    if (!s.shader || (s.shader->surfaceFlags & (0x10 | 0x20)) || (s.shader->contentFlags & 0x40)) {
        return true;
    }
    if (!s.data) {
        return true;
    }
    switch (s.data->type) {
        case SURFACE_FACE: {
            const auto* face = static_cast<const WorldFace*>(s.data);
            Plane plane;
            plane.normal = face->plane.normal;
            plane.dist = face->plane.dist;
            plane.type = face->plane.type;
            plane.signbits = face->plane.signbits;
            int side = BoxPlaneSide(mins, maxs, plane);
            // 1 and 2 mean the whole box lies on one side of the face, so the decal cannot touch
            // it.
            if (side == 1 || side == 2) {
                return true;
            }
            // With unit vectors, -0.5 lets through faces turned at most 60 degrees from head-on. A
            // floor with normal (0,0,1) under a decal going (0,0,-1) gives -1 and stays; a wall
            // gives 0 and is dropped.
            return DotProduct(face->plane.normal, dir) > -0.5f;
        }
        case SURFACE_GRID:
        case SURFACE_TRIANGLES:
            return false;
        default:
            return true;
    }
}

// Descends in a loop while the box is on one side of the splitting plane and recurses just for the
// front child when it straddles. All recursion levels append to the same list, so the surface
// limit holds for the whole walk.
void BoxSurfaces(World& world, WorldNode* node, const Vec3& mins, const Vec3& maxs, const Vec3& dir, int stamp,
                 std::vector<WorldSurface*>& list) {
    while (node->nodeKind == -1) {
        Plane plane;
        plane.normal = node->plane->normal;
        plane.dist = node->plane->dist;
        plane.type = node->plane->type;
        plane.signbits = node->plane->signbits;
        int side = BoxPlaneSide(mins, maxs, plane);
        if (side == 1) {
            node = node->children[0];
        } else if (side == 2) {
            node = node->children[1];
        } else {
            BoxSurfaces(world, node->children[0], mins, maxs, dir, stamp, list);
            node = node->children[1];
        }
    }
    for (int i = 0; i < node->leafSurfaceCount && static_cast<int>(list.size()) < MAX_DECAL_SURFACES; i++) {
        WorldSurface* s = world.leafSurfaces[node->firstLeafSurface + i];
        if (s->frameStamp == stamp) {
            continue;
        }
        // Stamped before the test, so that a rejected surface is not tested again from another
        // leaf.
        s->frameStamp = stamp;
        if (Rejected(*s, mins, maxs, dir)) {
            continue;
        }
        list.push_back(s);
    }
}

// Write position in the caller's two buffers. Each fragment names a run of points in pointBuffer,
// and the runs follow one another without gaps.
struct FragmentWriter {
    int maxPoints;
    Vec3* pointBuffer;
    int maxFragments;
    markFragment_t* fragments;
    int pointsWritten = 0;
    int fragmentCount = 0;
};

// Clips one triangle by all planes and stores the rest as a fragment. The caller must have checked
// that a fragment slot is free; here the room for points is checked.
void AddMarkFragment(const Vec3 (&tri)[3], const std::vector<DecalPlane>& planes, FragmentWriter& out) {
    Vec3 buffers[2][MAX_DECAL_VERTS];
    int count = 3;
    for (int i = 0; i < 3; i++) {
        buffers[0][i] = tri[i];
    }
    int current = 0;
    for (const DecalPlane& plane : planes) {
        count = ClipPolygonToPlane(count, buffers[current], buffers[current ^ 1], MAX_DECAL_VERTS, plane.normal,
                                   plane.dist);
        // The buffers swap roles after each plane, so buffers[current] holds the latest polygon,
        // also once the loop has ended.
        current ^= 1;
        if (count == 0) {
            return;
        }
    }
    // A fragment that does not fit is dropped whole, never cut short. A later one with fewer
    // points may still fit.
    if (out.pointsWritten + count > out.maxPoints) {
        return;
    }
    markFragment_t& fragment = out.fragments[out.fragmentCount++];
    fragment.firstPoint = out.pointsWritten;
    fragment.numPoints = count;
    for (int i = 0; i < count; i++) {
        out.pointBuffer[out.pointsWritten++] = buffers[current][i];
    }
}

}  // namespace

// Walks the edges once, copying kept points and inserting a new one where an edge crosses the
// plane. The input and output arrays must not overlap, because input points are still read after
// output has been written.
int ClipPolygonToPlane(int numPoints, const Vec3* in, Vec3* out, int maxOut, const Vec3& normal, float dist) {
    if (numPoints <= 0) {
        return 0;
    }
    // One slot more than the points, for a copy of the first entry that closes the polygon.
    float dists[MAX_DECAL_VERTS + 1];
    int sides[MAX_DECAL_VERTS + 1];
    int front = 0, back = 0;
    numPoints = std::min(numPoints, MAX_DECAL_VERTS);
    for (int i = 0; i < numPoints; i++) {
        dists[i] = DotProduct(in[i], normal) - dist;
        // 0 is in front, 1 behind, 2 on the plane within the epsilon.
        sides[i] = dists[i] > CLIP_EPSILON ? 0 : dists[i] < -CLIP_EPSILON ? 1 : 2;
        front += sides[i] == 0;
        back += sides[i] == 1;
    }
    // A polygon with no point clearly in front vanishes, even if it lies flat on the plane.
    if (!front) {
        return 0;
    }
    int written = 0;
    if (!back) {
        for (int i = 0; i < numPoints && written < maxOut; i++) {
            out[written++] = in[i];
        }
        return written;
    }
    dists[numPoints] = dists[0];
    sides[numPoints] = sides[0];
    for (int i = 0; i < numPoints; i++) {
        const Vec3& p1 = in[i];
        if (sides[i] == 2) {
            if (written < maxOut) {
                out[written++] = p1;
            }
            continue;
        }
        if (sides[i] == 0 && written < maxOut) {
            out[written++] = p1;
        }
        // No crossing point is needed when the next point is on the same side, or is on the plane
        // and will be copied itself.
        if (sides[i + 1] == 2 || sides[i + 1] == sides[i]) {
            continue;
        }
        const Vec3& p2 = in[(i + 1) % numPoints];
        // Distances of 3 and -1 give t = 3 / 4, three quarters of the way to p2. The ends lie
        // beyond the epsilon on opposite sides, so the divisor is never near zero.
        float t = dists[i] / (dists[i] - dists[i + 1]);
        if (written < maxOut) {
            out[written++] = p1 + (p2 - p1) * t;
        }
    }
    return written;
}

int ProjectDecal(World& world, int& visitStamp, int numPoints, const Vec3* points, const Vec3& projection,
                 int maxPoints, Vec3* pointBuffer, int maxFragments, markFragment_t* fragmentBuffer,
                 bool noMarksOnTrisurfs) {
    if (world.nodes.empty() || numPoints <= 0 || maxFragments <= 0 || maxPoints <= 0) {
        return 0;
    }
    // A new stamp makes the marks left on surfaces by earlier calls stale without having to clear
    // them.
    int stamp = ++visitStamp;
    Vec3 dir = VectorNormalized(projection);
    int n = std::min(numPoints, MAX_DECAL_VERTS);
    // Inverted bounds, so that the first point added sets both corners. The box spans the full
    // projection ahead of the points and 20 units behind them.
    Vec3 mins{99999, 99999, 99999}, maxs{-99999, -99999, -99999};
    for (int i = 0; i < n; i++) {
        BoundsAddPoint(points[i], mins, maxs);
        BoundsAddPoint(points[i] + projection, mins, maxs);
        BoundsAddPoint(points[i] - dir * 20.0f, mins, maxs);
    }
    std::vector<DecalPlane> planes;
    planes.reserve(n + 2);
    for (int i = 0; i < n; i++) {
        // One side plane per edge. The planes face inwards when the points run clockwise as seen
        // looking along the projection; the other winding would turn them outwards.
        Vec3 normal = CrossProduct(points[i] - points[(i + 1) % n], projection);
        VectorNormalize(normal);
        planes.push_back({normal, DotProduct(normal, points[i])});
    }
    // These two planes bound the depth, measured from the first point: 32 units back against the
    // projection and 20 units along it. For a point at z = 100 projected straight down, geometry
    // between z = 80 and z = 132 is kept.
    planes.push_back({dir, DotProduct(dir, points[0]) - 32.0f});
    planes.push_back({-dir, -DotProduct(dir, points[0]) - 20.0f});

    std::vector<WorldSurface*> surfaces;
    BoxSurfaces(world, world.Root(), mins, maxs, dir, stamp, surfaces);

    FragmentWriter out{maxPoints, pointBuffer, maxFragments, fragmentBuffer};
    for (WorldSurface* s : surfaces) {
        if (out.fragmentCount >= maxFragments) {
            break;
        }
        if (s->data->type == SURFACE_GRID) {
            const auto* grid = static_cast<const WorldGrid*>(s->data);
            for (int r = 0; r + 1 < grid->height && out.fragmentCount < maxFragments; r++) {
                for (int c = 0; c + 1 < grid->width && out.fragmentCount < maxFragments; c++) {
                    auto v = [&](int rr, int cc) { return grid->vertexes[rr * grid->width + cc].position; };
                    // Each grid cell is split along the diagonal from (r, c + 1) to (r + 1, c). A
                    // curved grid has no common normal, so each half is tested for facing on its
                    // own, with a slightly looser limit for the second.
                    Vec3 tri1[3] = {v(r, c), v(r + 1, c), v(r, c + 1)};
                    if (DotProduct(PlaneNormalFromPoints(tri1[0], tri1[1], tri1[2]), dir) < -0.1f) {
                        AddMarkFragment(tri1, planes, out);
                    }
                    // The first half may have taken the last free fragment.
                    if (out.fragmentCount >= maxFragments) {
                        break;
                    }
                    Vec3 tri2[3] = {v(r, c + 1), v(r + 1, c), v(r + 1, c + 1)};
                    if (DotProduct(PlaneNormalFromPoints(tri2[0], tri2[1], tri2[2]), dir) < -0.05f) {
                        AddMarkFragment(tri2, planes, out);
                    }
                }
            }
        } else if (s->data->type == SURFACE_FACE || (s->data->type == SURFACE_TRIANGLES && !noMarksOnTrisurfs)) {
            const auto* g = static_cast<const WorldGeometry*>(s->data);
            if (s->data->type == SURFACE_FACE &&
                DotProduct(static_cast<const WorldFace*>(s->data)->plane.normal, dir) > -0.5f) {
                continue;
            }
            // Triangles of a SURFACE_TRIANGLES surface are clipped whichever way they face; for a
            // flat face the plane has settled that above.
            for (const SurfaceTriangle& t : g->triangles) {
                if (out.fragmentCount >= maxFragments) {
                    break;
                }
                Vec3 tri[3] = {g->vertexes[t.indexes[0]].position, g->vertexes[t.indexes[1]].position,
                               g->vertexes[t.indexes[2]].position};
                AddMarkFragment(tri, planes, out);
            }
        }
    }
    return out.fragmentCount;
}
