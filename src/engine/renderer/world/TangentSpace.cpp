/*
 * Builds tangent frames and packs each one into a quaternion of four 16-bit numbers. A caller
 * takes tangents and binormals from TriangleTangents, usually sums them per vertex, adds a normal
 * and passes the three to BuildTangentFrame. There the normal has priority: the tangent is bent to
 * fit it, and of the binormal only the side it lies on survives.
 */
#include "renderer/world/TangentSpace.h"

#include <cmath>

void TriangleTangents(Vec3& tangent, Vec3& binormal, const Vec3& p0, const Vec3& p1, const Vec3& p2,
                      const float st0[2], const float st1[2], const float st2[2]) {
    float du1 = st1[0] - st0[0], dv1 = st1[1] - st0[1];
    float du2 = st2[0] - st0[0], dv2 = st2[1] - st0[1];
    // An exact tangent would be divided by this determinant. The results are normalised, so only
    // its sign counts, and reversing all four differences supplies it. With edges +x and +y and st
    // of (0, 0), (-1, 0), (0, 1) it is -1, and the tangent comes out as -x, where s grows.
    if (du1 * dv2 - du2 * dv1 < 0.0f) {
        du1 = -du1;
        dv1 = -dv1;
        du2 = -du2;
        dv2 = -dv2;
    }
    Vec3 e1 = p1 - p0;
    Vec3 e2 = p2 - p0;
    tangent = e1 * dv2 - e2 * dv1;
    binormal = e2 * du1 - e1 * du2;
    VectorNormalize(tangent);
    VectorNormalize(binormal);
}

namespace {

int16_t PackUnit(float v) {
    // Frames of malformed geometry may hold NaNs; they pack as 0.
    if (std::isnan(v)) {
        return 0;
    }
    float s = std::nearbyint(v * 32767.0f);
    // The clamp comes before the cast because converting an out-of-range float to int16_t is
    // undefined.
    if (s > 32767.0f) {
        s = 32767.0f;
    } else if (s < -32767.0f) {
        s = -32767.0f;
    }
    return static_cast<int16_t>(s);
}

Vec3 AnyPerpendicular(const Vec3& n) {
    // An axis almost parallel to the unit vector n would give a cross product near zero, so y
    // replaces x once |n.x| reaches 0.9.
    Vec3 axis = std::fabs(n.x) < 0.9f ? Vec3{1, 0, 0} : Vec3{0, 1, 0};
    Vec3 t = CrossProduct(axis, n);
    VectorNormalize(t);
    return t;
}

}  // namespace

void BuildTangentFrame(const Vec3& tangentIn, const Vec3& binormalIn, const Vec3& normalIn, int16_t out[4]) {
    Vec3 n = normalIn;
    if (DotProduct(n, n) < 0.001f) {
        n = CrossProduct(tangentIn, binormalIn);
    }
    if (VectorNormalize(n) == 0.0f) {
        n = {0, 0, 1};
    }
    Vec3 t = tangentIn - n * DotProduct(n, tangentIn);
    if (VectorNormalize(t) == 0.0f) {
        t = AnyPerpendicular(n);
    }
    Vec3 b = CrossProduct(n, t);
    // b is rebuilt right-handed, so a binormal on the other side means mirrored texture
    // coordinates.
    bool mirrored = DotProduct(b, binormalIn) < 0.0f;

    // Rotation matrix with columns t, b, n to a quaternion.
    float m00 = t.x, m10 = t.y, m20 = t.z;
    float m01 = b.x, m11 = b.y, m21 = b.z;
    float m02 = n.x, m12 = n.y, m22 = n.z;
    float qx, qy, qz, qw;
    float trace = m00 + m11 + m22;
    // Each branch derives the largest quaternion part from the diagonal, which keeps the divisor s
    // well away from zero. For the identity the trace is 3, s is 4 and qw is 1.
    if (trace > 0.0f) {
        float s = std::sqrt(trace + 1.0f) * 2.0f;
        qw = 0.25f * s;
        qx = (m21 - m12) / s;
        qy = (m02 - m20) / s;
        qz = (m10 - m01) / s;
    } else if (m00 > m11 && m00 > m22) {
        float s = std::sqrt(1.0f + m00 - m11 - m22) * 2.0f;
        qw = (m21 - m12) / s;
        qx = 0.25f * s;
        qy = (m01 + m10) / s;
        qz = (m02 + m20) / s;
    } else if (m11 > m22) {
        float s = std::sqrt(1.0f + m11 - m00 - m22) * 2.0f;
        qw = (m02 - m20) / s;
        qx = (m01 + m10) / s;
        qy = 0.25f * s;
        qz = (m12 + m21) / s;
    } else {
        float s = std::sqrt(1.0f + m22 - m00 - m11) * 2.0f;
        qw = (m10 - m01) / s;
        qx = (m02 + m20) / s;
        qy = (m12 + m21) / s;
        qz = 0.25f * s;
    }
    float len = std::sqrt(qx * qx + qy * qy + qz * qz + qw * qw);
    if (len > 0.0f) {
        qx /= len;
        qy /= len;
        qz /= len;
        qw /= len;
    }
    // q and -q are the same rotation, so making w positive here frees its sign for the mirror.
    if (qw < 0.0f) {
        qx = -qx;
        qy = -qy;
        qz = -qz;
        qw = -qw;
    }
    // w must stay non-zero after packing so that its sign can carry the mirror.
    const float minW = 1.0f / 32767.0f;
    // A half turn has w = 0, which becomes 1/32767 and packs as 1, or as -1 when mirrored. Scaling
    // x, y and z keeps the length at one.
    if (qw < minW) {
        float scale = std::sqrt(1.0f - minW * minW);
        qx *= scale;
        qy *= scale;
        qz *= scale;
        qw = minW;
    }
    if (mirrored) {
        qx = -qx;
        qy = -qy;
        qz = -qz;
        qw = -qw;
    }
    out[0] = PackUnit(qx);
    out[1] = PackUnit(qy);
    out[2] = PackUnit(qz);
    out[3] = PackUnit(qw);
}

// The normal faces the side from which a, b, c run clockwise: (0, 0, 0), (1, 0, 0), (0, 1, 0) give
// (0, 0, -1).
Vec3 PlaneNormalFromPoints(const Vec3& a, const Vec3& b, const Vec3& c) {
    Vec3 n = CrossProduct(c - a, b - a);
    VectorNormalize(n);
    return n;
}
