#pragma once

// Portal and mirror views, private to the front end. Front-end thread; the
// screen bounds use the back end's tessellator, so they refuse to run while
// the render thread owns it.

#include "renderer/frontend/frontend.h"

// Entry from view rendering, once the view's list is sorted: the views
// seen through its portal surfaces. With the material system's results
// for the view (materials on, its cull pass run for the view), the
// world's static portals are the ones that pass found visible, nearest
// first; the others (and every portal without such results) come from
// the view's portal sort.
void R_AddPortalViews(ViewParams& view, bool materials);
// Entry for each surface of the portal sort.
void R_TryPortalSurface(DrawSurface* surface);
// True when a nested view was rendered through the surface. materialPortal
// is the material system's index of a world portal it found visible, -1
// for a surface of the view's list: a portal the screen bounds refuse is
// then bracketed, a material one is skipped.
bool R_PortalViewBySurface(DrawSurface* surface, int materialPortal = -1);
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
