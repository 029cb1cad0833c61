#pragma once

#include "core/MathTypes.h"

// Plane through a, b and c with normal (c - a) × (b - a); false, and the
// plane unfinished, when the points are collinear.
bool PlaneFromPoints(Plane& plane, const Vec3& a, const Vec3& b, const Vec3& c);

// plane is (normal, dist). Divides both by the normal's length and returns
// that length; a zero normal gives 0 and stays zero.
float PlaneNormalize(Vec4& plane);

void PlaneSetSignBits(Plane& plane);

// True when p equals q (flipped 0) or its negation (flipped 1) within 0.0001
// on the normal and 0.02 on the distance.
bool PlaneEqualOrFlipped(const Plane& p, const Plane& q, int& flipped);

// The common point of three planes; false and the zero vector when they do
// not meet in one point.
bool PlanesIntersectionPoint(const Plane& a, const Plane& b, const Plane& c, Vec3& out);

// Where a ray with a unit direction meets the plane. A ray parallel to the
// plane gives non-finite coordinates.
void RayPlaneIntersection(const Vec3& origin, const Vec3& direction, const Plane& plane, Vec3& out);

// 1 in front, 2 behind, 3 crossing, 0 flat in the plane (a box that only
// touches the plane from the front is 0).
int BoxPlaneSide(const Vec3& mins, const Vec3& maxs, const Plane& plane);

void BoundsAddPoint(const Vec3& point, Vec3& mins, Vec3& maxs);
void BoundsMerge(Vec3& mins, Vec3& maxs, const Vec3& otherMins, const Vec3& otherMaxs);
// Touching boxes overlap.
bool BoundsOverlap(const Vec3& mins1, const Vec3& maxs1, const Vec3& mins2, const Vec3& maxs2);
float BoundsRadius(const Vec3& mins, const Vec3& maxs);
float BoundsMaxAbsCoordinate(const Vec3& mins, const Vec3& maxs);

// Box of the winding's points, starting from mins 65535 and maxs -65535.
void WindingBounds(const Winding& winding, Vec3& mins, Vec3& maxs);
