/*
 * Checks vectors, matrices, quaternions, planes and bounds, either against small numbers worked
 * out by hand or by reaching one result in two ways and comparing. Matrices are stored by columns:
 * elements 0 to 2, 4 to 6 and 8 to 10 are the three axes and 12 to 14 the translation. Angles are
 * in degrees, with pitch first and yaw second. Most comparisons allow a small tolerance; exact
 * ones are for values that are copied or pass through without rounding.
 */
#include "core/Math.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr float EPS = 1e-5f;

void ExpectVecNear(const Vec3& a, const Vec3& b, float eps = EPS) {
    EXPECT_NEAR(a.x, b.x, eps);
    EXPECT_NEAR(a.y, b.y, eps);
    EXPECT_NEAR(a.z, b.z, eps);
}

void ExpectMatrixNear(const Matrix4& a, const Matrix4& b, float eps = EPS) {
    for (int i = 0; i < 16; i++) {
        EXPECT_NEAR(a[i], b[i], eps) << "element " << i;
    }
}

// MatrixTranslate multiplies onto the matrix it is given, so the identity has to be set first.
Matrix4 Translation(float x, float y, float z) {
    Matrix4 m;
    MatrixIdentity(m);
    MatrixTranslate(m, x, y, z);
    return m;
}

// A rotation without scale or shear. The translation is written straight into its column, so the
// rotation does not act on it.
Matrix4 SomeRigidTransform() {
    Matrix4 m;
    MatrixFromAngles(m, 30.0f, 45.0f, 60.0f);
    m[12] = 5.0f;
    m[13] = -7.0f;
    m[14] = 2.5f;
    return m;
}

// Sets only the normal and the distance; signbits is not derived from the normal here.
Plane MakePlane(Vec3 normal, float dist) {
    Plane p;
    p.normal = normal;
    p.dist = dist;
    return p;
}

}  // namespace

TEST(MathAngles, MatrixFromAnglesAndVectorsFollowTheAxisConventions) {
    Matrix4 m;
    // A yaw of 90 turns the x axis onto y, and the y axis onto minus x.
    MatrixFromAngles(m, 0.0f, 90.0f, 0.0f);
    ExpectVecNear({m[0], m[1], m[2]}, {0, 1, 0});
    ExpectVecNear({m[4], m[5], m[6]}, {-1, 0, 0});
    EXPECT_EQ(m[15], 1.0f);

    Vec3 forward, right, up;
    AnglesToVectors({0.0f, 90.0f, 0.0f}, &forward, &right, &up);
    ExpectVecNear(forward, {0, 1, 0});
    // The right vector is the opposite of the matrix's second axis, {-1, 0, 0} above, because that
    // axis points left.
    ExpectVecNear(right, {1, 0, 0});
    ExpectVecNear(up, {0, 0, 1});

    // Positive pitch looks down.
    AnglesToVectors({45.0f, 0.0f, 0.0f}, &forward, nullptr, &up);
    // The z part is -sin(45), about -0.71. A null pointer leaves out a vector that is not wanted.
    EXPECT_LT(forward.z, 0.0f);
}

TEST(MathAngles, VectorToAnglesCases) {
    struct Case {
        Vec3 direction;
        Vec3 angles;
    } cases[] = {
        {{0, 0, 1}, {-90, 0, 0}},   {{0, 0, -1}, {-270, 0, 0}},    {{0, -1, 0}, {-0.0f, 270, 0}},
        {{1, 0, 1}, {-45, 0, 0}},   {{-1, 0, 0}, {-0.0f, 180, 0}}, {{1, -1, 0}, {-0.0f, 315, 0}},
        {{1, 0, -1}, {-315, 0, 0}},
    };
    // Pitch comes out between -360 and 0: a direction 45 degrees downward gives 45 - 360 = -315.
    // Yaw runs from 0 up to 360, so minus y gives 270, and a vertical direction has yaw 0.
    for (const Case& c : cases) {
        Vec3 angles;
        VectorToAngles(c.direction, angles);
        ExpectVecNear(angles, c.angles, 1e-4f);
    }
}

TEST(MathAngles, AxisToAnglesRecoversAnglesOfAMatrix) {
    Matrix4 m;
    MatrixFromAngles(m, 20.0f, 100.0f, 30.0f);
    // The elements with index 3, 7 and 11 are skipped, since they belong to no axis.
    Vec3 axis[3] = {{m[0], m[1], m[2]}, {m[4], m[5], m[6]}, {m[8], m[9], m[10]}};
    Vec3 angles;
    AxisToAngles(axis, angles);
    // Pitch comes back in the -360..0 form.
    EXPECT_NEAR(angles[0], 20.0f - 360.0f, 1e-3f);
    EXPECT_NEAR(angles[1], 100.0f, 1e-3f);
    EXPECT_NEAR(angles[2], 30.0f, 1e-3f);
}

TEST(MathQuat, FromAnglesMatchesMatrixFromAnglesInEveryBranch) {
    Quat q;
    QuatFromAngles(q, 0, 0, 0);
    EXPECT_EQ(q, (Quat{0, 0, 0, 1}));
    Matrix4 m, identity;
    MatrixFromQuat(m, q);
    MatrixIdentity(identity);
    ExpectMatrixNear(m, identity);

    // Angles chosen so that each of the four branches (w, x, y, z largest)
    // is taken at least once.
    const Vec3 angles[] = {{10, 20, 30}, {0, 0, 180},    {180, 0, 0},
                           {0, 180, 0},  {170, 80, 175}, {-60, 200, 95}};
    // The comparison goes through matrices and a rotated vector because q and -q are the same
    // rotation, so comparing quaternion components could fail on equal results.
    for (const Vec3& a : angles) {
        QuatFromAngles(q, a[0], a[1], a[2]);
        EXPECT_NEAR(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w, 1.0f, 1e-5f);
        Matrix4 fromQuat, fromAngles;
        MatrixFromQuat(fromQuat, q);
        MatrixFromAngles(fromAngles, a[0], a[1], a[2]);
        ExpectMatrixNear(fromQuat, fromAngles, 1e-5f);

        Vec3 axis[3];
        QuatToAxis(q, axis);
        ExpectVecNear(axis[2], {fromAngles[8], fromAngles[9], fromAngles[10]});

        Vec3 v{1.0f, -2.0f, 0.5f}, viaQuat, viaMatrix;
        QuatTransformVector(q, v, viaQuat);
        MatrixTransformNormal(fromAngles, v, viaMatrix);
        ExpectVecNear(viaQuat, viaMatrix, 1e-5f);
    }
}

TEST(MathQuat, NormalizeScalesToUnitAndLeavesZero) {
    // A zero quaternion has no direction to scale, so it stays zero instead of being divided by
    // its length.
    Quat q{0, 0, 0, 0};
    QuatNormalize(q);
    EXPECT_EQ(q, (Quat{0, 0, 0, 0}));
    q = {0, 3, 0, 4};
    QuatNormalize(q);
    EXPECT_NEAR(q.y, 0.6f, EPS);
    EXPECT_NEAR(q.w, 0.8f, EPS);
}

TEST(MathMatrix, MultiplyAppliesRightOperandFirstAndAllowsAliasing) {
    Matrix4 rot, trans = Translation(1, 2, 3), expected;
    MatrixFromAngles(rot, 10, 20, 30);
    MatrixMultiply(trans, rot, expected);
    // Rotation first, then translation: the translation column is untouched.
    EXPECT_EQ(expected[12], 1.0f);
    EXPECT_EQ(expected[13], 2.0f);
    EXPECT_EQ(expected[14], 3.0f);

    // The result may be the same object as either operand, so no element may be overwritten while
    // it is still needed.
    Matrix4 a = trans;
    MatrixMultiply(a, rot, a);
    EXPECT_TRUE(MatrixCompare(a, expected));
    Matrix4 b = rot;
    MatrixMultiply(trans, b, b);
    EXPECT_TRUE(MatrixCompare(b, expected));
    Matrix4 c = trans;
    MatrixMultiplyInPlace(c, rot);
    EXPECT_TRUE(MatrixCompare(c, expected));
}

TEST(MathMatrix, ScaleTranslateAndRotatePostMultiply) {
    // Each call must equal m times the operation, in that order, which means the new operation
    // acts on a point before m does.
    Matrix4 m = SomeRigidTransform();
    Matrix4 scale;
    MatrixIdentity(scale);
    scale[0] = 2;
    scale[5] = 3;
    scale[10] = 4;
    Matrix4 rotZ;
    MatrixFromAngles(rotZ, 0, 30, 0);  // yaw is a rotation about z

    // These functions change their argument, so got starts again from m for each of them.
    Matrix4 expected, got = m;
    MatrixMultiply(m, scale, expected);
    MatrixScale(got, 2, 3, 4);
    ExpectMatrixNear(got, expected);

    got = m;
    MatrixMultiply(m, Translation(1, -2, 3), expected);
    MatrixTranslate(got, 1, -2, 3);
    ExpectMatrixNear(got, expected);

    got = m;
    MatrixMultiply(m, rotZ, expected);
    MatrixRotateZ(got, 30);
    ExpectMatrixNear(got, expected);
}

TEST(MathMatrix, InversesUndoTheTransform) {
    Matrix4 inv, expected = Translation(-1, -2, -3);
    MatrixAffineInverse(Translation(1, 2, 3), inv);
    ExpectMatrixNear(inv, expected);

    Matrix4 m = SomeRigidTransform(), identity, product;
    MatrixIdentity(identity);
    MatrixAffineInverse(m, inv);
    MatrixMultiply(m, inv, product);
    ExpectMatrixNear(product, identity, 1e-5f);

    Matrix4 general = m;
    MatrixScale(general, 2, 0.5f, 3);
    // A value in the bottom row rules out the affine inverse. MatrixInverse works in place, hence
    // the copy that keeps the input for the product.
    general[3] = 0.1f;  // not affine any more
    Matrix4 g = general;
    MatrixInverse(g);
    MatrixMultiply(general, g, product);
    ExpectMatrixNear(product, identity, 1e-5f);
}

TEST(MathMatrix, FromVectorsPlacesAxesAndOrigin) {
    Matrix4 m;
    MatrixFromVectors(m, {1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12});
    const float expected[16] = {1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0, 10, 11, 12, 1};
    for (int i = 0; i < 16; i++) {
        EXPECT_EQ(m[i], expected[i]);
    }
}

TEST(MathMatrix, LookAtMapsEyeToOriginAndDirectionToMinusZ) {
    Matrix4 m;
    Vec3 eye{10, 20, 30};
    // The view looks along minus z with y up: a point 5 ahead of the eye lands at z = -5, and one
    // 2 above it at y = 2.
    MatrixLookAt(m, eye, {1, 0, 0}, {0, 0, 1});
    Vec3 p;
    MatrixTransformPoint(m, eye, p);
    ExpectVecNear(p, {0, 0, 0});
    MatrixTransformPoint(m, {15, 20, 30}, p);
    ExpectVecNear(p, {0, 0, -5});
    MatrixTransformPoint(m, {10, 20, 32}, p);
    ExpectVecNear(p, {0, 2, 0});
}

TEST(MathMatrix, ProjectionsMapNearAndFarToTheirDepths) {
    Matrix4 m;
    // Depth runs from 0 at the near plane to 1 at the far one. A field of 90 degrees gives m[0] =
    // 1 / tan(45) = 1, and m[11] = -1 makes w equal to -z, so dividing by w shrinks distant
    // points.
    MatrixPerspectiveFromFov(m, 90, 90, 4, 1024);
    Vec4 clip;
    MatrixTransform4(m, {0, 0, -4, 1}, clip);
    EXPECT_NEAR(clip.z / clip.w, 0.0f, EPS);
    MatrixTransform4(m, {0, 0, -1024, 1}, clip);
    EXPECT_NEAR(clip.z / clip.w, 1.0f, EPS);
    EXPECT_NEAR(m[0], 1.0f, EPS);
    EXPECT_EQ(m[11], -1.0f);
    EXPECT_EQ(m[15], 0.0f);

    // This projection maps depth to -1 to 1, the variant below to 0 to 1. Neither needs a division
    // by w.
    MatrixOrthoProjection(m, 0, 640, 0, 480, 1, 100);
    MatrixTransform4(m, {640, 480, -1, 1}, clip);
    EXPECT_NEAR(clip.x, 1, EPS);
    EXPECT_NEAR(clip.y, 1, EPS);
    EXPECT_NEAR(clip.z, -1, EPS);
    MatrixTransform4(m, {0, 0, -100, 1}, clip);
    EXPECT_NEAR(clip.x, -1, EPS);
    EXPECT_NEAR(clip.z, 1, EPS);

    MatrixOrthoProjectionZeroOne(m, 0, 640, 0, 480, 1, 100);
    MatrixTransform4(m, {0, 0, -1, 1}, clip);
    EXPECT_NEAR(clip.z, 0, EPS);
    MatrixTransform4(m, {0, 0, -100, 1}, clip);
    EXPECT_NEAR(clip.z, 1, EPS);
}

TEST(MathMatrix, TransformsOfPlanesAndBoundsAgreeWithPoints) {
    Matrix4 m = SomeRigidTransform();
    // The fourth component is the distance with the sign of n * p = d, so points with z = 5 lie on
    // this plane.
    Vec4 plane{0, 0, 1, 5}, moved;
    MatrixTransformPlane(m, plane, moved);
    // A point on the original plane, transformed, lies on the moved plane.
    Vec3 onPlane{3, -4, 5}, p;
    MatrixTransformPoint(m, onPlane, p);
    EXPECT_NEAR(moved.x * p.x + moved.y * p.y + moved.z * p.z, moved.w, 1e-4f);

    Vec3 mins{-1, -2, -3}, maxs{4, 5, 6}, outMins, outMaxs;
    MatrixTransformBounds(m, mins, maxs, outMins, outMaxs);
    for (int corner = 0; corner < 8; corner++) {
        // Each bit of corner picks the high or low side of one axis: corner 5 is binary 101 and
        // takes maxs.x, mins.y and maxs.z.
        Vec3 c{corner & 1 ? maxs.x : mins.x, corner & 2 ? maxs.y : mins.y, corner & 4 ? maxs.z : mins.z};
        MatrixTransformPoint(m, c, p);
        for (int i = 0; i < 3; i++) {
            // Turning the box moves different corners to the extremes, so the new bounds have to
            // enclose all eight.
            EXPECT_LE(outMins[i], p[i] + 1e-4f);
            EXPECT_GE(outMaxs[i], p[i] - 1e-4f);
        }
    }
}

TEST(MathVector, RotateAroundAxisAndPerpendicular) {
    Vec3 out;
    // The axis comes before the vector that is turned.
    VectorRotateAroundAxis(out, {0, 0, 1}, {1, 0, 0}, 90);
    ExpectVecNear(out, {0, 1, 0});

    // The coordinate axes are included because a helper axis parallel to the input would give no
    // perpendicular.
    const Vec3 inputs[] = {
        {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, VectorNormalized({1, 2, 3}), VectorNormalized({-3, 1, 1})};
    for (const Vec3& v : inputs) {
        VectorPerpendicular(out, v);
        EXPECT_NEAR(DotProduct(out, v), 0.0f, EPS);
        EXPECT_NEAR(VectorLength(out), 1.0f, EPS);
    }
}

TEST(MathVector, NormalizeAndClamp) {
    Vec3 zero;
    EXPECT_EQ(VectorNormalize(zero), 0.0f);
    EXPECT_EQ(zero, Vec3{});
    Vec3 v{3, 0, 4};
    // The return value is the length before scaling, here sqrt(9 + 16) = 5.
    EXPECT_NEAR(VectorNormalize(v), 5.0f, EPS);
    ExpectVecNear(v, {0.6f, 0, 0.8f});

    // Values are held at the limits rather than wrapped; 200 would wrap to -56.
    EXPECT_EQ(ClampToSignedByte(200), 127);
    EXPECT_EQ(ClampToSignedByte(-300), -128);
    EXPECT_EQ(ClampToSignedByte(-5), -5);
}

TEST(MathPlane, FromPointsNormalizeSignBitsAndComparison) {
    Plane p;
    // Three points on one line span no plane, and the result is false.
    EXPECT_FALSE(PlaneFromPoints(p, {0, 0, 0}, {1, 1, 1}, {2, 2, 2}));
    // The order of the points decides the side: (third - first) x (second - first) is {1, 0, 0} x
    // {0, 1, 0} = {0, 0, 1}.
    ASSERT_TRUE(PlaneFromPoints(p, {0, 0, 5}, {0, 1, 5}, {1, 0, 5}));
    ExpectVecNear(p.normal, {0, 0, 1});
    EXPECT_NEAR(p.dist, 5.0f, EPS);

    Vec4 v{0, 3, 4, 10};
    EXPECT_NEAR(PlaneNormalize(v), 5.0f, EPS);
    // The distance is divided along with the normal, 10 / 5 = 2, so the plane stays where it was.
    EXPECT_NEAR(v.w, 2.0f, EPS);
    Vec4 zero{0, 0, 0, 7};
    EXPECT_EQ(PlaneNormalize(zero), 0.0f);
    EXPECT_EQ(zero.x, 0.0f);

    Plane s = MakePlane({-1, 0.5f, -0.1f}, 1);
    PlaneSetSignBits(s);
    // One bit per negative component, x being 1, y 2 and z 4.
    EXPECT_EQ(s.signbits, 1 | 4);

    int flipped = -1;
    Plane q = MakePlane({0, 0, 1}, 5.01f);
    // A distance off by 0.01 still counts as equal and one off by 0.05 does not. A plane with both
    // normal and distance negated matches too, with flipped set to 1.
    EXPECT_TRUE(PlaneEqualOrFlipped(p, q, flipped));
    EXPECT_EQ(flipped, 0);
    Plane neg = MakePlane({0, 0, -1}, -5);
    EXPECT_TRUE(PlaneEqualOrFlipped(p, neg, flipped));
    EXPECT_EQ(flipped, 1);
    Plane other = MakePlane({0, 0, 1}, 5.05f);
    EXPECT_FALSE(PlaneEqualOrFlipped(p, other, flipped));
}

TEST(MathPlane, IntersectionsOfPlanesAndRays) {
    Vec3 point;
    // Normals need not have unit length: 2y = 2 gives y = 1.
    EXPECT_TRUE(PlanesIntersectionPoint(MakePlane({1, 0, 0}, 1), MakePlane({0, 2, 0}, 2),
                                        MakePlane({0, 0, 1}, 3), point));
    ExpectVecNear(point, {1, 2, 3});
    EXPECT_FALSE(PlanesIntersectionPoint(MakePlane({1, 0, 0}, 1), MakePlane({1, 0, 0}, 2),
                                         MakePlane({0, 0, 1}, 3), point));
    // A failed call clears the point, so the earlier {1, 2, 3} does not remain.
    EXPECT_EQ(point, Vec3{});

    RayPlaneIntersection({0, 0, 10}, {0, 0, -1}, MakePlane({0, 0, 1}, 2), point);
    ExpectVecNear(point, {0, 0, 2});
}

TEST(MathBounds, BoxPlaneSideAndOverlap) {
    Plane z = MakePlane({0, 0, 1}, 0);
    struct Case {
        Vec3 mins, maxs;
        int side;
    } cases[] = {
        {{-1, -1, 1}, {1, 1, 2}, 1}, {{-1, -1, -2}, {1, 1, -1}, 2}, {{-1, -1, -1}, {1, 1, 1}, 3},
        {{-1, -1, 0}, {1, 1, 0}, 0}, {{-1, -1, 0}, {1, 1, 1}, 1},   {{-1, -1, -1}, {1, 1, 0}, 2},
    };
    // Bit 1 means some of the box is in front, bit 2 that some is behind. Touching counts for
    // neither, so a flat box lying in the plane gives 0.
    for (const Case& c : cases) {
        EXPECT_EQ(BoxPlaneSide(c.mins, c.maxs, z), c.side);
    }

    // Unlike the plane test above, boxes that only share a face do overlap.
    EXPECT_TRUE(BoundsOverlap({0, 0, 0}, {1, 1, 1}, {1, 0, 0}, {2, 1, 1}));
    EXPECT_FALSE(BoundsOverlap({0, 0, 0}, {1, 1, 1}, {1.01f, 0, 0}, {2, 1, 1}));
    EXPECT_FALSE(BoundsOverlap({0, 0, 2}, {1, 1, 3}, {0, 0, 0}, {1, 1, 1}));
}

TEST(MathBounds, GrowRadiusAndWinding) {
    Vec3 mins{0, 0, 0}, maxs{0, 0, 0};
    // The bounds begin as the single point 0, which stays inside: mins.y and mins.z remain 0.
    BoundsAddPoint({-1, 2, 3}, mins, maxs);
    ExpectVecNear(mins, {-1, 0, 0});
    ExpectVecNear(maxs, {0, 2, 3});
    BoundsMerge(mins, maxs, {-5, -5, 0}, {1, 1, 10});
    ExpectVecNear(mins, {-5, -5, 0});
    ExpectVecNear(maxs, {1, 2, 10});
    // The radius is measured from the origin to the farthest possible corner: the larger
    // magnitudes per axis are 3, 4 and 0, giving 5.
    EXPECT_NEAR(BoundsRadius({-3, -1, 0}, {1, 4, 0}), 5.0f, EPS);
    EXPECT_EQ(BoundsMaxAbsCoordinate({-3, -1, 0}, {1, 4, -7}), 7.0f);

    // A winding with more points than the declared array, as allocated.
    struct {
        Winding w;
        Vec3 more[2];
    } storage;
    storage.w.numPoints = 6;
    Vec3* points = storage.w.p;
    const Vec3 pts[] = {{1, 1, 1}, {2, -3, 0}, {0, 0, 9}, {5, 5, 5}, {-8, 0, 0}, {0, 7, 0}};
    for (int i = 0; i < 6; i++) {
        points[i] = pts[i];
    }
    WindingBounds(storage.w, mins, maxs);
    ExpectVecNear(mins, {-8, -3, 0});
    ExpectVecNear(maxs, {5, 7, 9});

    // With no points the bounds keep their inverted starting values, mins above maxs, so a caller
    // must expect that for an empty winding.
    Winding empty;
    WindingBounds(empty, mins, maxs);
    EXPECT_EQ(mins.x, 65535.0f);
    EXPECT_EQ(maxs.x, -65535.0f);
}
