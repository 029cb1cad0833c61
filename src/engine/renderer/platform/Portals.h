#pragma once

// Portal and mirror views, private to the platform. Front-end thread; the
// screen bounds use the back end's tessellator, so they refuse to run while
// the render thread owns it.

#include "renderer/platform/platform.h"

// Entry from view rendering for each surface of the portal sort.
void R_TryPortalSurface(DrawSurface* surface);
// True when a nested view was rendered through the surface.
bool R_PortalViewBySurface(DrawSurface* surface);
// 0 visible (rect filled: x0, y0, x1, y1, inclusive window pixels),
// 1 refused (bracketed but nothing seen through it), 2 not visible.
int R_PortalScreenBounds(DrawSurface* surface, int rect[4]);
// A face's stored plane, a triangle list's or polygon's first three
// vertexes; otherwise normal (1, 0, 0), distance 0.
void R_SurfacePlane(surfaceType_t* surface, Plane& plane);
// Clips segment a-b to the front of the plane (normal . p >= dist): bit 1
// set when a lies in front, bit 2 when b does; for 1 or 2 the end behind is
// moved onto the plane. Nothing is written for 0.
int R_ClipSegmentToPlane(const Vec3& normal, float dist, const Vec3& a, const Vec3& b, Vec3& outA, Vec3& outB);
