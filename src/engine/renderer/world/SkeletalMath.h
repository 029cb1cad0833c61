#pragma once

// Quaternion products and rotation-translation-scale transforms for skeletal
// models. Pure functions; any thread.

#include "core/core.h"
#include "renderer/world/ModelTypes.h"

inline Quat QuatMultiply(const Quat& a, const Quat& b) {
    return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}

inline Quat QuatConjugate(const Quat& q) {
    return {-q.x, -q.y, -q.z, q.w};
}

inline Vec3 QuatRotate(const Quat& q, const Vec3& v) {
    // v + 2 w (u x v) + 2 u x (u x v), u the vector part.
    Vec3 u{q.x, q.y, q.z};
    Vec3 t = CrossProduct(u, v) * 2.0f;
    return v + t * q.w + CrossProduct(u, t);
}

// Normalises with the reciprocal square root refined by one Newton step.
inline Quat QuatNormalizeFast(const Quat& q) {
    float s = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    if (s == 0.0f) {
        return q;
    }
    float r = ReciprocalSqrt(s);
    return {q.x * r, q.y * r, q.z * r, q.w * r};
}

// p transformed: rotation, then scale, then translation.
inline Vec3 TransformPoint(const TransformRTS& t, const Vec3& p) {
    return QuatRotate(t.rot, p) * t.scale + t.trans;
}

// a applied after b.
inline TransformRTS TransformCombine(const TransformRTS& a, const TransformRTS& b) {
    TransformRTS out;
    out.rot = QuatMultiply(a.rot, b.rot);
    out.trans = QuatRotate(a.rot, b.trans) * a.scale + a.trans;
    out.scale = a.scale * b.scale;
    return out;
}
