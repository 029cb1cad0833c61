#pragma once

// Small linear algebra on 32-bit floats: vectors, planes, boxes, windings,
// quaternions and 4x4 matrices. Nothing here holds state, allocates or
// reports errors, so every routine may be called from any thread.
//
// Conventions every caller relies on:
// - World axes: x forward, y left, z up.
// - Matrix4 is column-major (row r, column c at index 4c + r); vectors are
//   columns and a transform is M * v, so a × b applies b first and the
//   translation of an affine matrix sits in elements 12, 13 and 14.
// - Angles are degrees in the order pitch, yaw, roll; pitch is positive
//   looking down, yaw turns from +x towards +y.

#include "core/MathTypes.h"
#include "core/MathVector.h"
#include "core/MathMatrix.h"
#include "core/MathGeometry.h"
