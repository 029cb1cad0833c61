/*
 * Converts between Euler angles in degrees, direction vectors, axis triples and quaternions, and
 * rotates points. ForwardToAngles supplies pitch and yaw to both VectorToAngles and AxisToAngles,
 * which differ in how they set roll. The quaternion conversions go through a temporary Matrix4
 * whose first three groups of four floats hold the axes. No state is kept between calls.
 */
#include "core/MathVector.h"
#include "core/MathMatrix.h"

#include <algorithm>
#include <cmath>

namespace {

void SinCosDegrees(float degrees, float& s, float& c) {
    sincosf(DEG2RAD(degrees), &s, &c);
}

// Yaw and pitch of a forward vector as the angle conventions want them:
// straight up is pitch -90 and straight down -270.
void ForwardToAngles(const Vec3& forward, float& pitch, float& yaw) {
    // Yaw is undefined on the vertical, so it is fixed at 0. A zero vector also lands here and
    // gets pitch -270.
    if (forward.x == 0.0f && forward.y == 0.0f) {
        yaw = 0.0f;
        pitch = forward.z > 0.0f ? -90.0f : -270.0f;
        return;
    }
    if (forward.x != 0.0f) {
        yaw = RAD2DEG(std::atan2(forward.y, forward.x));
    } else {
        yaw = forward.y > 0.0f ? 90.0f : 270.0f;
    }
    if (yaw < 0.0f) {
        yaw += 360.0f;
    }
    float flat = std::sqrt(forward.x * forward.x + forward.y * forward.y);
    float p = RAD2DEG(std::atan2(forward.z, flat));
    // Wrapping before the negation puts pitch between -360 and 0: forward (1, 0, -1) gives -45,
    // then 315, then pitch -315, the same turn as 45 down.
    if (p < 0.0f) {
        p += 360.0f;
    }
    pitch = -p;
}

}  // namespace

int ClampToSignedByte(int value) {
    return std::clamp(value, -128, 127);
}

void AnglesToVectors(const Vec3& angles, Vec3* forward, Vec3* right, Vec3* up) {
    float sp, cp, sy, cy, sr, cr;
    SinCosDegrees(angles[0], sp, cp);
    SinCosDegrees(angles[1], sy, cy);
    SinCosDegrees(angles[2], sr, cr);
    if (forward) {
        *forward = {cp * cy, cp * sy, -sp};
    }
    // At zero angles this is (0, -1, 0), the negated left axis of the triple AxisToAngles takes.
    if (right) {
        *right = {-sr * sp * cy + cr * sy, -sr * sp * sy - cr * cy, -sr * cp};
    }
    if (up) {
        *up = {cr * sp * cy + sr * sy, cr * sp * sy - sr * cy, cr * cp};
    }
}

void VectorToAngles(const Vec3& direction, Vec3& angles) {
    float pitch, yaw;
    ForwardToAngles(direction, pitch, yaw);
    angles = {pitch, yaw, 0.0f};
}

void AxisToAngles(const Vec3 axis[3], Vec3& angles) {
    float pitch, yaw;
    ForwardToAngles(axis[0], pitch, yaw);
    // The z parts of left and up are sin(roll) and cos(roll), both scaled by cos(pitch), so atan2
    // cancels the scale.
    float roll = RAD2DEG(std::atan2(axis[1].z, axis[2].z));
    if (roll < 0.0f) {
        roll += 360.0f;
    }
    angles = {pitch, yaw, roll};
}

void VectorRotateAroundAxis(Vec3& out, const Vec3& axis, const Vec3& point, float angle) {
    float s, c;
    SinCosDegrees(angle, s, c);
    // Rodrigues' formula: (1, 0, 0) turned 90 about (0, 0, 1) gives (0, 1, 0). A non-unit axis
    // would distort the result.
    out = point * c + CrossProduct(axis, point) * s + axis * (DotProduct(axis, point) * (1.0f - c));
}

void VectorPerpendicular(Vec3& out, const Vec3& in) {
    int pos = 0;
    float minElem = 1.0f;
    // The smallest component of a unit vector is at most about 0.577, so removing in from that
    // coordinate axis leaves a length of at least about 0.816 to normalise.
    for (int i = 0; i < 3; i++) {
        if (std::fabs(in[i]) < minElem) {
            pos = i;
            minElem = std::fabs(in[i]);
        }
    }
    Vec3 axis;
    axis[pos] = 1.0f;
    out = VectorNormalized(axis - in * in[pos]);
}

void QuatNormalize(Quat& q) {
    float s = q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w;
    if (s == 0.0f) {
        return;
    }
    float r = ReciprocalSqrt(s);
    q = {q.x * r, q.y * r, q.z * r, q.w * r};
}

void QuatTransformVector(const Quat& q, const Vec3& v, Vec3& out) {
    Vec3 qv{q.x, q.y, q.z};
    // Equals q * v * conjugate(q) for a unit q, using two cross products and no matrix.
    Vec3 t = 2.0f * CrossProduct(qv, v);
    out = v + q.w * t + CrossProduct(qv, t);
}

void QuatToAxis(const Quat& q, Vec3 axis[3]) {
    Matrix4 m;
    MatrixFromQuat(m, q);
    for (int c = 0; c < 3; c++) {
        axis[c] = {m.m[4 * c + 0], m.m[4 * c + 1], m.m[4 * c + 2]};
    }
}

void QuatFromAngles(Quat& q, float pitch, float yaw, float roll) {
    Matrix4 mat;
    MatrixFromAngles(mat, pitch, yaw, roll);
    const float* m = mat.m;
    // Pick the largest of w, x, y, z to divide by, for precision; ties go to
    // the later branch.
    if (m[0] + m[5] + m[10] > 0.0f) {
        // In each branch d is four times the square of the chosen component, so d * h is that
        // component: an identity matrix gives d = 4, h = 0.25 and w = 1.
        float d = m[0] + m[5] + m[10] + 1.0f;
        float h = 0.5f / std::sqrt(d);
        q = {(m[6] - m[9]) * h, (m[8] - m[2]) * h, (m[1] - m[4]) * h, d * h};
    } else if (m[0] > m[5] && m[0] > m[10]) {
        float d = m[0] + 1.0f - m[5] - m[10];
        float h = 0.5f / std::sqrt(d);
        q = {d * h, (m[1] + m[4]) * h, (m[2] + m[8]) * h, (m[6] - m[9]) * h};
    } else if (m[5] > m[10]) {
        float d = m[5] + 1.0f - m[0] - m[10];
        float h = 0.5f / std::sqrt(d);
        q = {(m[1] + m[4]) * h, d * h, (m[6] + m[9]) * h, (m[8] - m[2]) * h};
    } else {
        float d = m[10] + 1.0f - m[0] - m[5];
        float h = 0.5f / std::sqrt(d);
        q = {(m[2] + m[8]) * h, (m[6] + m[9]) * h, d * h, (m[1] - m[4]) * h};
    }
}
