#pragma once

// Decals: the pieces of world surfaces that a convex polygon thrown along a
// projection vector covers. Main thread; needs a loaded world.

#include <cstdint>

#include "renderer/world/WorldVisibility.h"

struct markFragment_t {
    int32_t firstPoint;
    int32_t numPoints;
};

// Returns the number of fragments written. visitStamp is the world's surface
// visit counter, advanced once per call.
int ProjectDecal(World& world, int& visitStamp, int numPoints, const Vec3* points, const Vec3& projection,
                 int maxPoints, Vec3* pointBuffer, int maxFragments, markFragment_t* fragmentBuffer,
                 bool noMarksOnTrisurfs);

// Clips a polygon of at most 64 points against the plane (keeping what lies
// in front), with an epsilon of 0.5.
int ClipPolygonToPlane(int numPoints, const Vec3* in, Vec3* out, int maxOut, const Vec3& normal, float dist);
