#pragma once

#include "core/MathTypes.h"

void MatrixIdentity(Matrix4& m);
void MatrixCopy(const Matrix4& source, Matrix4& destination);
bool MatrixCompare(const Matrix4& a, const Matrix4& b);

// out = a × b (b applied first). out may be a or b.
void MatrixMultiply(const Matrix4& a, const Matrix4& b, Matrix4& out);
void MatrixMultiplyInPlace(Matrix4& m, const Matrix4& b);

// m = m × scale, m × translation, m × rotation about z (degrees).
void MatrixScale(Matrix4& m, float x, float y, float z);
void MatrixTranslate(Matrix4& m, float x, float y, float z);
void MatrixRotateZ(Matrix4& m, float angle);

// General inverse through the adjugate. A singular matrix is not detected:
// the result then holds infinities or NaNs.
void MatrixInverse(Matrix4& m);

// Inverse of a rotation-plus-translation matrix.
void MatrixAffineInverse(const Matrix4& m, Matrix4& out);

void MatrixFromVectors(Matrix4& out, const Vec3& axis0, const Vec3& axis1, const Vec3& axis2,
                       const Vec3& origin);
void MatrixFromAngles(Matrix4& out, float pitch, float yaw, float roll);
void MatrixFromQuat(Matrix4& out, const Quat& q);

// View matrix of a camera at eye looking along direction; the camera looks
// down its -z axis.
void MatrixLookAt(Matrix4& out, const Vec3& eye, const Vec3& direction, const Vec3& up);

// Projection with depth 0 at near and 1 at far; fields of view in degrees.
void MatrixPerspectiveFromFov(Matrix4& out, float fovX, float fovY, float zNear, float zFar);
// Orthographic projections with depth -1 to 1 and 0 to 1.
void MatrixOrthoProjection(Matrix4& out, float left, float right, float bottom, float top, float zNear,
                           float zFar);
void MatrixOrthoProjectionZeroOne(Matrix4& out, float left, float right, float bottom, float top, float zNear,
                                  float zFar);

void MatrixTransform4(const Matrix4& m, const Vec4& v, Vec4& out);
void MatrixTransformPoint(const Matrix4& m, const Vec3& point, Vec3& out);
void MatrixTransformNormal(const Matrix4& m, const Vec3& direction, Vec3& out);
// plane is (normal, dist); for a rigid m the new dist is dist + t · normal'.
void MatrixTransformPlane(const Matrix4& m, const Vec4& plane, Vec4& out);
void MatrixTransformBounds(const Matrix4& m, const Vec3& mins, const Vec3& maxs, Vec3& outMins,
                           Vec3& outMaxs);
