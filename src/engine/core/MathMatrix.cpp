/*
 * Builds, combines, inverts and applies column-major 4x4 matrices. The scale, translate and rotate
 * routines multiply on the right, so the step added last acts on a vector first. Routines that
 * read a matrix or vector while producing another collect the result in locals and store it at the
 * end, which lets the output be one of the inputs. MatrixInverse handles general matrices through
 * cofactors, while MatrixAffineInverse takes a shortcut that holds just for rotation plus
 * translation.
 */
#include "core/MathMatrix.h"
#include "core/MathVector.h"

#include <cmath>
#include <cstring>

#include <xmmintrin.h>

namespace {

void SinCosDegrees(float degrees, float& s, float& c) {
    sincosf(DEG2RAD(degrees), &s, &c);
}

// Element of row r, column c.
constexpr float At(const Matrix4& m, int r, int c) {
    return m.m[4 * c + r];
}

// Determinant of the 3x3 matrix left when row r and column c are removed.
float Minor3(const Matrix4& m, int r, int c) {
    // The kept rows and columns stay in ascending order, which the cofactor sign relies on;
    // removing row 1 leaves rows 0, 2 and 3.
    int rows[3], cols[3];
    for (int i = 0, n = 0; i < 4; i++) {
        if (i != r) {
            rows[n++] = i;
        }
    }
    for (int i = 0, n = 0; i < 4; i++) {
        if (i != c) {
            cols[n++] = i;
        }
    }
    auto e = [&](int i, int j) { return At(m, rows[i], cols[j]); };
    return e(0, 0) * (e(1, 1) * e(2, 2) - e(1, 2) * e(2, 1)) -
           e(0, 1) * (e(1, 0) * e(2, 2) - e(1, 2) * e(2, 0)) +
           e(0, 2) * (e(1, 0) * e(2, 1) - e(1, 1) * e(2, 0));
}

float Cofactor(const Matrix4& m, int r, int c) {
    float minor = Minor3(m, r, c);
    // Signs alternate like a chessboard, with plus at (0, 0) and minus where r + c is odd.
    return ((r + c) & 1) ? -minor : minor;
}

}  // namespace

void MatrixIdentity(Matrix4& m) {
    m = Matrix4{};
    m.m[0] = m.m[5] = m.m[10] = m.m[15] = 1.0f;
}

void MatrixCopy(const Matrix4& source, Matrix4& destination) {
    destination = source;
}

// Exact comparison without tolerance: 0 equals -0, and a matrix holding a NaN differs even from
// itself.
bool MatrixCompare(const Matrix4& a, const Matrix4& b) {
    for (int i = 0; i < 16; i++) {
        if (a.m[i] != b.m[i]) {
            return false;
        }
    }
    return true;
}

void MatrixMultiply(const Matrix4& a, const Matrix4& b, Matrix4& out) {
    // Column j of the product is the columns of a weighted by column j of b.
    // All four result columns are computed before the store so that out may
    // alias either operand.
    __m128 a0 = _mm_loadu_ps(a.m + 0);
    __m128 a1 = _mm_loadu_ps(a.m + 4);
    __m128 a2 = _mm_loadu_ps(a.m + 8);
    __m128 a3 = _mm_loadu_ps(a.m + 12);
    __m128 result[4];
    for (int j = 0; j < 4; j++) {
        const float* bc = b.m + 4 * j;
        __m128 r = _mm_mul_ps(a0, _mm_set1_ps(bc[0]));
        r = _mm_add_ps(r, _mm_mul_ps(a1, _mm_set1_ps(bc[1])));
        r = _mm_add_ps(r, _mm_mul_ps(a2, _mm_set1_ps(bc[2])));
        r = _mm_add_ps(r, _mm_mul_ps(a3, _mm_set1_ps(bc[3])));
        result[j] = r;
    }
    for (int j = 0; j < 4; j++) {
        // Unaligned loads and stores are needed because Matrix4 guarantees no more than float
        // alignment.
        _mm_storeu_ps(out.m + 4 * j, result[j]);
    }
}

void MatrixMultiplyInPlace(Matrix4& m, const Matrix4& b) {
    MatrixMultiply(m, b, m);
}

// Scales the first three columns and leaves the translation column alone, as the scale acts before
// m.
void MatrixScale(Matrix4& m, float x, float y, float z) {
    for (int r = 0; r < 4; r++) {
        m.m[0 + r] *= x;
        m.m[4 + r] *= y;
        m.m[8 + r] *= z;
    }
}

void MatrixTranslate(Matrix4& m, float x, float y, float z) {
    for (int r = 0; r < 4; r++) {
        // The offset passes through m's own axes: if m scales by 2, translating x by 3 moves the
        // result by 6.
        m.m[12 + r] += x * m.m[0 + r] + y * m.m[4 + r] + z * m.m[8 + r];
    }
}

void MatrixRotateZ(Matrix4& m, float angle) {
    float s, c;
    SinCosDegrees(angle, s, c);
    for (int r = 0; r < 4; r++) {
        // Both old values are saved first, since each new column mixes the two. At 90 degrees
        // column 0 becomes the old column 1, and column 1 the negated old column 0.
        float c0 = m.m[0 + r];
        float c1 = m.m[4 + r];
        m.m[0 + r] = c * c0 + s * c1;
        m.m[4 + r] = -s * c0 + c * c1;
    }
}

void MatrixInverse(Matrix4& m) {
    float det = 0.0f;
    for (int r = 0; r < 4; r++) {
        // Expands the determinant along column 0.
        det += At(m, r, 0) * Cofactor(m, r, 0);
    }
    float invDet = 1.0f / det;
    Matrix4 out;
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) {
            // The swapped indices transpose the cofactors into the adjugate. m must stay unchanged
            // until the loops end, because each cofactor reads it.
            out.m[4 * j + i] = Cofactor(m, j, i) * invDet;
        }
    }
    m = out;
}

void MatrixAffineInverse(const Matrix4& m, Matrix4& out) {
    Matrix4 result;
    for (int r = 0; r < 3; r++) {
        for (int c = 0; c < 3; c++) {
            // The transpose inverts a rotation only if its axes are perpendicular and of unit
            // length; with scale in m the result is no inverse.
            result.m[4 * c + r] = m.m[4 * r + c];
        }
    }
    Vec3 t{m.m[12], m.m[13], m.m[14]};
    for (int i = 0; i < 3; i++) {
        Vec3 column{m.m[4 * i + 0], m.m[4 * i + 1], m.m[4 * i + 2]};
        // Turns the negated translation by the transposed rotation, so that m's origin maps back
        // to zero.
        result.m[12 + i] = -DotProduct(column, t);
    }
    result.m[15] = 1.0f;
    out = result;
}

void MatrixFromVectors(Matrix4& out, const Vec3& axis0, const Vec3& axis1, const Vec3& axis2,
                       const Vec3& origin) {
    out = Matrix4{{axis0.x, axis0.y, axis0.z, 0.0f, axis1.x, axis1.y, axis1.z, 0.0f, axis2.x, axis2.y,
                   axis2.z, 0.0f, origin.x, origin.y, origin.z, 1.0f}};
}

void MatrixFromAngles(Matrix4& out, float pitch, float yaw, float roll) {
    float sp, cp, sy, cy, sr, cr;
    SinCosDegrees(pitch, sp, cp);
    SinCosDegrees(yaw, sy, cy);
    SinCosDegrees(roll, sr, cr);
    // Roll is applied first, then pitch, then yaw. The columns are the turned forward, left and up
    // axes: pitch 90 with yaw 0 makes forward (0, 0, -1), straight down.
    out = Matrix4{{cp * cy, cp * sy, -sp, 0.0f,                                    //
                   sr * sp * cy - cr * sy, sr * sp * sy + cr * cy, sr * cp, 0.0f,  //
                   cr * sp * cy + sr * sy, cr * sp * sy - sr * cy, cr * cp, 0.0f,  //
                   0.0f, 0.0f, 0.0f, 1.0f}};
}

void MatrixFromQuat(Matrix4& out, const Quat& q) {
    float x = q.x, y = q.y, z = q.z, w = q.w;
    // Expects a unit quaternion, as nothing is normalised here. With z and w both √½ the first
    // column is (0, 1, 0), a quarter turn from x to y.
    out = Matrix4{{1 - 2 * y * y - 2 * z * z, 2 * x * y + 2 * z * w, 2 * x * z - 2 * y * w, 0.0f,  //
                   2 * x * y - 2 * z * w, 1 - 2 * x * x - 2 * z * z, 2 * y * z + 2 * x * w, 0.0f,  //
                   2 * x * z + 2 * y * w, 2 * y * z - 2 * x * w, 1 - 2 * x * x - 2 * y * y, 0.0f,  //
                   0.0f, 0.0f, 0.0f, 1.0f}};
}

void MatrixLookAt(Matrix4& out, const Vec3& eye, const Vec3& direction, const Vec3& up) {
    // up need not be perpendicular to direction, but must not be parallel to it, or no sideways
    // axis exists. Looking along +x with up +z gives s = (0, -1, 0), the right-hand side.
    Vec3 s = VectorNormalized(CrossProduct(direction, up));
    Vec3 u = VectorNormalized(CrossProduct(s, direction));
    Vec3 f = VectorNormalized(direction);
    out = Matrix4{{s.x, u.x, -f.x, 0.0f,  //
                   s.y, u.y, -f.y, 0.0f,  //
                   s.z, u.z, -f.z, 0.0f,  //
                   -DotProduct(s, eye), -DotProduct(u, eye), DotProduct(f, eye), 1.0f}};
}

void MatrixPerspectiveFromFov(Matrix4& out, float fovX, float fovY, float zNear, float zFar) {
    out = Matrix4{};
    out.m[0] = 1.0f / std::tan(DEG2RAD(fovX) * 0.5f);
    out.m[5] = 1.0f / std::tan(DEG2RAD(fovY) * 0.5f);
    out.m[10] = zFar / (zNear - zFar);
    // Makes w equal -z, so the later divide by w shrinks distant points. With near 1 and far 5,
    // elements 10 and 14 are both -1.25: z = -1 gives depth 0, and z = -5 gives 5 / 5 = 1.
    out.m[11] = -1.0f;
    out.m[14] = zNear * zFar / (zNear - zFar);
}

void MatrixOrthoProjection(Matrix4& out, float left, float right, float bottom, float top, float zNear,
                           float zFar) {
    out = Matrix4{};
    out.m[0] = 2.0f / (right - left);
    out.m[12] = (right + left) / (left - right);
    out.m[5] = 2.0f / (top - bottom);
    out.m[13] = (top + bottom) / (bottom - top);
    out.m[10] = -2.0f / (zFar - zNear);
    out.m[14] = (zNear + zFar) / (zNear - zFar);
    out.m[15] = 1.0f;
}

void MatrixOrthoProjectionZeroOne(Matrix4& out, float left, float right, float bottom, float top, float zNear,
                                  float zFar) {
    MatrixOrthoProjection(out, left, right, bottom, top, zNear, zFar);
    // Replaces just the depth terms. With near 1 and far 5 both are -0.25, so z = -1 gives 0 and z
    // = -5 gives 1.
    out.m[10] = 1.0f / (zNear - zFar);
    out.m[14] = zNear / (zNear - zFar);
}

void MatrixTransform4(const Matrix4& m, const Vec4& v, Vec4& out) {
    Vec4 r;
    for (int i = 0; i < 4; i++) {
        r[i] = m.m[i] * v.x + m.m[4 + i] * v.y + m.m[8 + i] * v.z + m.m[12 + i] * v.w;
    }
    out = r;
}

// Takes w as 1 and ignores the bottom row, so there is no perspective divide; projections need
// MatrixTransform4.
void MatrixTransformPoint(const Matrix4& m, const Vec3& point, Vec3& out) {
    Vec3 r;
    for (int i = 0; i < 3; i++) {
        r[i] = m.m[i] * point.x + m.m[4 + i] * point.y + m.m[8 + i] * point.z + m.m[12 + i];
    }
    out = r;
}

// Leaves out the translation and does not renormalise, so scale in m changes the length.
void MatrixTransformNormal(const Matrix4& m, const Vec3& direction, Vec3& out) {
    Vec3 r;
    for (int i = 0; i < 3; i++) {
        r[i] = m.m[i] * direction.x + m.m[4 + i] * direction.y + m.m[8 + i] * direction.z;
    }
    out = r;
}

void MatrixTransformPlane(const Matrix4& m, const Vec4& plane, Vec4& out) {
    Vec3 normal;
    MatrixTransformNormal(m, {plane.x, plane.y, plane.z}, normal);
    // Moves the point dist * n' by the translation and projects it back on
    // n'; for a rigid m this is dist + t · n'.
    float dist = 0.0f;
    for (int i = 0; i < 3; i++) {
        dist += (plane.w * normal[i] + m.m[12 + i]) * normal[i];
    }
    out = {normal.x, normal.y, normal.z, dist};
}

void MatrixTransformBounds(const Matrix4& m, const Vec3& mins, const Vec3& maxs, Vec3& outMins,
                           Vec3& outMaxs) {
    Vec3 lo, hi;
    for (int i = 0; i < 3; i++) {
        // Starts at the translation and adds the smaller or larger product per axis, which bounds
        // all eight transformed corners. A quarter turn about z takes x 0 to 2, y 0 to 1 into x -1
        // to 0, y 0 to 2.
        lo[i] = hi[i] = m.m[12 + i];
        for (int j = 0; j < 3; j++) {
            float a = At(m, i, j) * mins[j];
            float b = At(m, i, j) * maxs[j];
            lo[i] += std::fmin(a, b);
            hi[i] += std::fmax(a, b);
        }
    }
    outMins = lo;
    outMaxs = hi;
}
