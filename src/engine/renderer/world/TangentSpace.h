#pragma once

// Tangent frames for lit surfaces: per-triangle tangent and binormal, and the
// frame packed into a quaternion of four signed 16-bit numbers as the
// vertex buffers store it. Pure functions; any thread.

#include <cstdint>

#include "core/core.h"

// Unit tangent and binormal of a triangle from its positions and texture
// coordinates; a triangle whose texture-space winding is negative has both
// texture-space edge directions reversed first. Zero results stay zero.
void TriangleTangents(Vec3& tangent, Vec3& binormal, const Vec3& p0, const Vec3& p1, const Vec3& p2,
                      const float st0[2], const float st1[2], const float st2[2]);

// Orthonormalises the frame and packs it. A normal shorter than sqrt(0.001)
// is rebuilt from tangent x binormal. The sign of the quaternion (negative w)
// carries a mirrored frame.
void BuildTangentFrame(const Vec3& tangent, const Vec3& binormal, const Vec3& normal, int16_t out[4]);

// Normal of the plane through three points, normalised (zero when they are
// collinear).
Vec3 PlaneNormalFromPoints(const Vec3& a, const Vec3& b, const Vec3& c);
