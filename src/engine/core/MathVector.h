#pragma once

#include "core/MathTypes.h"

#include <cmath>

constexpr Vec3 operator+(const Vec3& a, const Vec3& b) {
    return {a.x + b.x, a.y + b.y, a.z + b.z};
}
constexpr Vec3 operator-(const Vec3& a, const Vec3& b) {
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}
constexpr Vec3 operator-(const Vec3& a) {
    return {-a.x, -a.y, -a.z};
}
constexpr Vec3 operator*(const Vec3& a, float s) {
    return {a.x * s, a.y * s, a.z * s};
}
constexpr Vec3 operator*(float s, const Vec3& a) {
    return {a.x * s, a.y * s, a.z * s};
}

constexpr float DotProduct(const Vec3& a, const Vec3& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
constexpr Vec3 CrossProduct(const Vec3& a, const Vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float VectorLength(const Vec3& v) {
    return std::sqrt(DotProduct(v, v));
}

// Reciprocal square root for normalising. A correctly rounded 1 / sqrt is at
// least as precise as the hardware estimate refined by one Newton step that
// the renderer's formulas were tuned with.
inline float ReciprocalSqrt(float s) {
    return 1.0f / std::sqrt(s);
}

// Scales v to unit length and returns its former length; a zero vector is
// left as it is and gives 0.
inline float VectorNormalize(Vec3& v) {
    float s = DotProduct(v, v);
    if (s == 0.0f) {
        return 0.0f;
    }
    float r = ReciprocalSqrt(s);
    v = v * r;
    return s * r;
}

// As VectorNormalize into a separate output; a zero vector gives zero.
inline Vec3 VectorNormalized(const Vec3& v) {
    Vec3 out = v;
    VectorNormalize(out);
    return out;
}

int ClampToSignedByte(int value);

// Unit vectors of the angles: forward, right and up. right may be null.
void AnglesToVectors(const Vec3& angles, Vec3* forward, Vec3* right, Vec3* up);

// Pitch and yaw of a direction; roll is 0.
void VectorToAngles(const Vec3& direction, Vec3& angles);

// Pitch, yaw and roll of an axis triple forward, left, up.
void AxisToAngles(const Vec3 axis[3], Vec3& angles);

// point rotated by angle degrees about the unit axis through the origin.
void VectorRotateAroundAxis(Vec3& out, const Vec3& axis, const Vec3& point, float angle);

// A unit vector perpendicular to the unit vector in.
void VectorPerpendicular(Vec3& out, const Vec3& in);

// Quaternions.
void QuatNormalize(Quat& q);
void QuatTransformVector(const Quat& q, const Vec3& v, Vec3& out);
void QuatToAxis(const Quat& q, Vec3 axis[3]);
void QuatFromAngles(Quat& q, float pitch, float yaw, float roll);
