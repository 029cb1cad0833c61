/*
 * Builds, compares and intersects planes, and grows, tests and measures axis-aligned boxes. A
 * plane holds the points with normal · p == dist, so the same plane can also be written with both
 * values negated. PlaneFromPoints fills just normal and dist; signbits needs a PlaneSetSignBits
 * call afterwards. Boxes are plain mins and maxs corners, and WindingBounds grows one point by
 * point through BoundsAddPoint.
 */
#include "core/MathGeometry.h"
#include "core/MathVector.h"

#include <algorithm>
#include <cmath>

bool PlaneFromPoints(Plane& plane, const Vec3& a, const Vec3& b, const Vec3& c) {
    Vec3 normal = CrossProduct(c - a, b - a);
    // Collinear or coinciding points give a zero cross product; the plane is left untouched then.
    if (VectorNormalize(normal) == 0.0f) {
        return false;
    }
    plane.normal = normal;
    plane.dist = DotProduct(normal, a);
    return true;
}

float PlaneNormalize(Vec4& plane) {
    float length = std::sqrt(plane.x * plane.x + plane.y * plane.y + plane.z * plane.z);
    if (length == 0.0f) {
        return 0.0f;
    }
    float inv = 1.0f / length;
    plane = {plane.x * inv, plane.y * inv, plane.z * inv, plane.w * inv};
    return length;
}

// A normal of (-1, 0, -2) sets bits 0 and 2, giving 5. Call again whenever the normal changes.
void PlaneSetSignBits(Plane& plane) {
    uint8_t bits = 0;
    for (int i = 0; i < 3; i++) {
        if (plane.normal[i] < 0.0f) {
            bits |= static_cast<uint8_t>(1 << i);
        }
    }
    plane.signbits = bits;
}

namespace {

constexpr float NORMAL_EPSILON = 0.0001f;
constexpr float DIST_EPSILON = 0.02f;

bool PlaneEqualWithin(const Vec3& normal, float dist, const Plane& q) {
    for (int i = 0; i < 3; i++) {
        if (std::fabs(normal[i] - q.normal[i]) >= NORMAL_EPSILON) {
            return false;
        }
    }
    return std::fabs(dist - q.dist) < DIST_EPSILON;
}

}  // namespace

bool PlaneEqualOrFlipped(const Plane& p, const Plane& q, int& flipped) {
    if (PlaneEqualWithin(p.normal, p.dist, q)) {
        flipped = 0;
        return true;
    }
    // Negating normal and dist together describes the same plane facing the other way: (1, 0, 0)
    // with 5 matches (-1, 0, 0) with -5. On a mismatch flipped is not written.
    if (PlaneEqualWithin(-p.normal, -p.dist, q)) {
        flipped = 1;
        return true;
    }
    return false;
}

bool PlanesIntersectionPoint(const Plane& p1, const Plane& p2, const Plane& p3, Vec3& out) {
    Vec3 a = VectorNormalized(p1.normal);
    Vec3 b = VectorNormalized(p2.normal);
    Vec3 c = VectorNormalized(p3.normal);
    Vec3 bc = CrossProduct(b, c);
    // Zero when the three normals lie in one plane, as with two parallel planes.
    float det = DotProduct(a, bc);
    if (det == 0.0f) {
        out = {};
        return false;
    }
    Vec3 ca = CrossProduct(c, a);
    Vec3 ab = CrossProduct(a, b);
    out = (p1.dist * bc + p2.dist * ca + p3.dist * ab) * (1.0f / det);
    return true;
}

void RayPlaneIntersection(const Vec3& origin, const Vec3& direction, const Plane& plane, Vec3& out) {
    // A negative t is kept, so a plane behind the origin gives a point behind it.
    float t = (plane.dist - DotProduct(plane.normal, origin)) / DotProduct(plane.normal, direction);
    out = origin + t * VectorNormalized(direction);
}

int BoxPlaneSide(const Vec3& mins, const Vec3& maxs, const Plane& plane) {
    float minDot = 0.0f, maxDot = 0.0f;
    for (int i = 0; i < 3; i++) {
        float a = plane.normal[i] * mins[i];
        float b = plane.normal[i] * maxs[i];
        // Choosing per axis finds the nearest and farthest corner along the normal without testing
        // all eight.
        minDot += std::min(a, b);
        maxDot += std::max(a, b);
    }
    int side = 0;
    // Strict comparisons: for normal (1, 0, 0) and dist 5, x from 0 to 10 gives 3, 5 to 10 gives 1
    // and 0 to 5 gives 2.
    if (maxDot > plane.dist) {
        side |= 1;
    }
    if (minDot < plane.dist) {
        side |= 2;
    }
    return side;
}

void BoundsAddPoint(const Vec3& point, Vec3& mins, Vec3& maxs) {
    for (int i = 0; i < 3; i++) {
        mins[i] = std::min(mins[i], point[i]);
        maxs[i] = std::max(maxs[i], point[i]);
    }
}

void BoundsMerge(Vec3& mins, Vec3& maxs, const Vec3& otherMins, const Vec3& otherMaxs) {
    for (int i = 0; i < 3; i++) {
        mins[i] = std::min(mins[i], otherMins[i]);
        maxs[i] = std::max(maxs[i], otherMaxs[i]);
    }
}

bool BoundsOverlap(const Vec3& mins1, const Vec3& maxs1, const Vec3& mins2, const Vec3& maxs2) {
    for (int i = 0; i < 3; i++) {
        if (mins2[i] > maxs1[i] || mins1[i] > maxs2[i]) {
            return false;
        }
    }
    return true;
}

// Radius around the origin, not the box's centre: mins (-3, 0, 0) and maxs (1, 4, 0) give corner
// (3, 4, 0) and radius 5.
float BoundsRadius(const Vec3& mins, const Vec3& maxs) {
    Vec3 corner;
    for (int i = 0; i < 3; i++) {
        corner[i] = std::max(std::fabs(mins[i]), std::fabs(maxs[i]));
    }
    return VectorLength(corner);
}

float BoundsMaxAbsCoordinate(const Vec3& mins, const Vec3& maxs) {
    float m = 0.0f;
    for (int i = 0; i < 3; i++) {
        m = std::max({m, std::fabs(mins[i]), std::fabs(maxs[i])});
    }
    return m;
}

void WindingBounds(const Winding& winding, Vec3& mins, Vec3& maxs) {
    // Inverted on purpose, so the first point replaces both corners; a winding without points
    // returns this inverted box.
    mins = {65535.0f, 65535.0f, 65535.0f};
    maxs = {-65535.0f, -65535.0f, -65535.0f};
    // The points run past the declared array: the winding is allocated with
    // room for all of them.
    const Vec3* points = winding.p;
    for (int32_t i = 0; i < winding.numPoints; i++) {
        BoundsAddPoint(points[i], mins, maxs);
    }
}
