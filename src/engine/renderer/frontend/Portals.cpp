// Views seen through portal and mirror surfaces: whether a portal surface
// is on screen and where, the view seen through it, and the nested view
// rendering bracketed by the two portal commands.

#include <algorithm>
#include <cmath>
#include <limits>

#include "renderer/frontend/FrameRecords.h"
#include "renderer/frontend/frontend.h"
#include "renderer/frontend/Portals.h"
#include "renderer/frontend/RenderCommands.h"
#include "renderer/frontend/View.h"
#include "renderer/gl/GLState.h"
#include "renderer/gl/Vars.h"
#include "renderer/resources/resources.h"
#include "renderer/world/world.h"
#include "renderer/world/WorldTypes.h"

using namespace Renderer;

namespace {

// Fills the shared tessellator with the surface, without drawing it.
bool TessellateWithoutDrawing(DrawSurface* ds) {
    const FrontEndHooks& hooks = R_FrontEndHooks();
    // A missing hook counts as a failure, which R_PortalScreenBounds answers with 1.
    return hooks.tessellateUndrawn && hooks.tessellateUndrawn(ds);
}

// Drops the vertices TessellateWithoutDrawing left in the shared tessellator. Call it once they
// have been read and before a nested view is built.
void ResetBatch() {
    if (R_FrontEndHooks().resetBatch) {
        R_FrontEndHooks().resetBatch();
    }
}

// Accepts null. Surfaces for which this is false are taken to be in world space already.
bool IsModelEntity(const trRefEntity_t* entity) {
    return entity && entity->e.reType == RT_MODEL;
}

// Unpacks a quaternion and turns +Z by it, so (0, 0, 0, 32767) gives (0, 0, 1). The lower limit
// matters for -32768, which would otherwise come out slightly below -1.
Vec3 DecodeNormal(const int16_t q[4]) {
    Quat quat;
    float* c[4] = {&quat.x, &quat.y, &quat.z, &quat.w};
    for (int i = 0; i < 4; i++) {
        *c[i] = std::max(static_cast<float>(q[i]) * (1.0f / 32767.0f), -1.0f);
    }
    Vec3 n;
    QuatTransformVector(quat, Vec3{0.0f, 0.0f, 1.0f}, n);
    return n;
}

Vec3 RotateIntoPlace(const orientationr_t& o, const Vec3& v) {
    return o.axis[0] * v.x + o.axis[1] * v.y + o.axis[2] * v.z;
}

// The first scene entity of the portal-camera type within 64 units of the
// plane, or null.
const trRefEntity_t* CameraNearPlane(const Plane& plane) {
    const trRefdef_t& rd = R_CurrentRefdef();
    for (int i = 0; i < rd.numEntities; i++) {
        const trRefEntity_t& e = rd.entities[i];
        if (e.e.reType != RT_PORTALSURFACE) {
            continue;
        }
        float d = DotProduct(e.e.origin, plane.normal) - plane.dist;
        if (d >= -64.0f && d <= 64.0f) {
            return &e;
        }
    }
    return nullptr;
}

// The nested view is seen from oldorigin, so a camera entity whose two points match exactly has no
// separate viewpoint and stands for a mirror.
bool IsMirrorCamera(const trRefEntity_t& e) {
    return e.e.origin.x == e.e.oldorigin.x && e.e.origin.y == e.e.oldorigin.y && e.e.origin.z == e.e.oldorigin.z;
}

// A model entity's plane is carried from its own space to the world using the current view, so
// call this while the view holding the surface is still current.
Plane WorldPlaneOf(DrawSurface* ds) {
    Plane plane;
    R_SurfacePlane(ds->surface, plane);
    if (IsModelEntity(ds->entity)) {
        orientationr_t o;
        R_RotateForEntity(ds->entity, R_CurrentView(), o);
        Vec4 local{plane.normal.x, plane.normal.y, plane.normal.z, plane.dist}, world;
        MatrixTransformPlane(o.transformMatrix, local, world);
        plane.normal = Vec3{world.x, world.y, world.z};
        plane.dist = world.w;
    }
    return plane;
}

// The point where three planes (n . p = d) meet; false when two are
// parallel.
bool PlanesMeet(const Plane& a, const Plane& b, const Plane& c, Vec3& out) {
    // Cramer's rule: the planes x = 1, y = 2 and z = 3 have determinant 1 and meet at (1, 2, 3).
    // The determinant is also zero when the three normals lie in one plane without any two being
    // parallel.
    Vec3 bc = CrossProduct(b.normal, c.normal);
    float det = DotProduct(a.normal, bc);
    if (det == 0.0f) {
        return false;
    }
    out = (bc * a.dist + CrossProduct(c.normal, a.normal) * b.dist + CrossProduct(a.normal, b.normal) * c.dist) *
          (1.0f / det);
    return true;
}

void NormalizeEdgePlane(Vec3& n) {
    float lengthSquared = DotProduct(n, n);
    if (lengthSquared == 0.0f) {
        return;
    }
    float r = 1.0f / std::sqrt(lengthSquared);
    // One Newton step sharpens the reciprocal root. For a squared length of 25, r is 0.2 and the
    // factor is 1, so an exact value stays put.
    r = r * (1.5f - 0.5f * lengthSquared * r * r);
    n = n * r;
}

// Turns directions, not points: no origin is subtracted. The view's forward axis becomes (0, 0,
// -1), as OpenGL eye space looks down negative z.
Vec3 ToEye(const orientationr_t& view, const Vec3& v) {
    return Vec3{-DotProduct(view.axis[1], v), DotProduct(view.axis[2], v), -DotProduct(view.axis[0], v)};
}

void RotateCameraAxes(trRefEntity_t& camera, int time) {
    if (camera.e.oldframe == 0) {
        return;
    }
    // A nonzero frame is a speed in degrees per second: 90 at a time of 2000 ms gives 180 degrees.
    // Zero gives a swing of up to 4 degrees either way. The turned axes are written into the scene
    // entity, where the caller reads them.
    float degrees = camera.e.frame != 0 ? static_cast<float>(time) * 0.001f * static_cast<float>(camera.e.frame)
                                        : 4.0f * std::sin(static_cast<float>(time) * 0.003f);
    Vec3 turned;
    VectorRotateAroundAxis(turned, camera.e.axis[0], camera.e.axis[1], degrees);
    camera.e.axis[1] = turned;
    camera.e.axis[2] = CrossProduct(camera.e.axis[0], camera.e.axis[1]);
}

// Carries a vector from the surface's frame into the camera's.
struct PortalCarry {
    // Applied in index order: three steps undo the surface's angles, the last applies the
    // camera's.
    Quat steps[4];
    Vec3 operator()(const Vec3& v) const {
        Vec3 out = v;
        for (const Quat& q : steps) {
            Vec3 next;
            QuatTransformVector(q, out, next);
            out = next;
        }
        return out;
    }
};

PortalCarry CarryFor(const Vec3& surfaceNormal, const Vec3 cameraAxes[3]) {
    Vec3 into[3];
    // The surface's frame looks into the surface. For the normal (1, 0, 0) the axes are (-1, 0,
    // 0), (0, -1, 0) and (0, 0, 1).
    into[0] = -surfaceNormal;
    into[1] = Vec3{surfaceNormal.y, -surfaceNormal.x, 0.0f};
    into[2] = CrossProduct(into[0], into[1]);
    Vec3 s, c;
    AxisToAngles(into, s);
    AxisToAngles(cameraAxes, c);
    PortalCarry carry;
    // Yaw, pitch and roll are undone one at a time because rotations do not commute; one
    // quaternion made from the three negated angles would not be the inverse.
    QuatFromAngles(carry.steps[0], 0.0f, -s[1], 0.0f);
    QuatFromAngles(carry.steps[1], -s[0], 0.0f, 0.0f);
    QuatFromAngles(carry.steps[2], 0.0f, 0.0f, -s[2]);
    QuatFromAngles(carry.steps[3], c[0], c[1], c[2]);
    return carry;
}

template <typename Command>
void QueuePortalCommand(DrawSurface* ds, const ViewParams& view) {
    if (auto* cmd = R_GetRenderCommand<Command>()) {
        cmd->refdef = R_CurrentRefdef();
        cmd->viewParms = view;
        cmd->surface = ds;
    }
}

}  // namespace

void R_SurfacePlane(surfaceType_t* surface, Plane& plane) {
    // This +X plane through the origin is what callers get for null, degenerate or unsupported
    // surfaces; nothing tells them apart from a real one.
    plane = Plane{};
    plane.normal = Vec3{1.0f, 0.0f, 0.0f};
    if (!surface) {
        return;
    }
    if (*surface == SF_POLY) {
        const srfPoly_t* poly = reinterpret_cast<const srfPoly_t*>(surface);
        if (poly->numVerts >= 3 && poly->verts) {
            Vec3 p[3];
            for (int i = 0; i < 3; i++) {
                p[i] = Vec3{poly->verts[i].xyz[0], poly->verts[i].xyz[1], poly->verts[i].xyz[2]};
            }
            Plane made;
            if (PlaneFromPoints(made, p[0], p[1], p[2])) {
                plane = made;
            }
        }
        return;
    }
    if (*surface != SURFACE_FACE && *surface != SURFACE_TRIANGLES) {
        return;
    }
    SurfaceRecord* record = R_SurfaceRecordOf(surface);
    if (const auto* face = dynamic_cast<const WorldFace*>(record)) {
        plane.normal = face->plane.normal;
        plane.dist = face->plane.dist;
        return;
    }
    // The first three vertices stand for the whole surface, so the result is right for flat
    // triangle sets.
    if (const auto* soup = dynamic_cast<const WorldTriangles*>(record)) {
        Plane made;
        if (soup->VertexCount() >= 3 &&
            PlaneFromPoints(made, soup->vertexes[0].position, soup->vertexes[1].position, soup->vertexes[2].position)) {
            plane = made;
        }
    }
}

int R_ClipSegmentToPlane(const Vec3& normal, float dist, const Vec3& a, const Vec3& b, Vec3& outA, Vec3& outB) {
    float da = DotProduct(a, normal) - dist;
    float db = DotProduct(b, normal) - dist;
    // Bit 1 means a is in front or on the plane, bit 2 the same for b. With neither set, outA and
    // outB are left unwritten.
    int result = (da >= 0.0f ? 1 : 0) | (db >= 0.0f ? 2 : 0);
    if (result == 0) {
        return 0;
    }
    outA = a;
    outB = b;
    if (result == 3) {
        return result;
    }
    Vec3 ab = a - b;
    // The ends lie on different sides here, so the divisor is not zero. With a at distance 3 and b
    // at -1, t is -3 / 4 and the crossing is at 3 + 4 * -0.75 = 0; t is negative because ab points
    // from b to a.
    float t = (dist - DotProduct(a, normal)) / DotProduct(normal, ab);
    Vec3 crossing = a + ab * t;
    if (result == 1) {
        outB = crossing;
    } else {
        outA = crossing;
    }
    return result;
}

// Returns 0 when the nested view should be drawn, 1 when it should not although the surface was
// not found hidden (too far, or no vertices could be made), and 2 when it is off screen or faces
// away. The rectangle has inclusive corners. On 0 the vertices stay in the tessellator for the
// caller, who must reset it.
int R_PortalScreenBounds(DrawSurface* ds, int rect[4]) {
    ViewParams& view = R_CurrentView();
    rect[0] = view.scissorX;
    rect[1] = view.scissorY;
    rect[2] = view.scissorX + view.scissorWidth - 1;
    rect[3] = view.scissorY + view.scissorHeight - 1;
    const int start[4] = {rect[0], rect[1], rect[2], rect[3]};

    trRefEntity_t* entity = ds->entity;
    R_SetCurrentEntity(entity);
    orientationr_t o = view.world;
    if (IsModelEntity(entity)) {
        R_RotateForEntity(entity, view, o);
    }
    if (R_RenderThreadRunning()) {
        Log::Warn("portals are not compatible with r_smp");
        return 1;
    }
    if (!TessellateWithoutDrawing(ds)) {
        Log::Warn("failed to generate portal vertices");
        return 1;
    }
    const Tessellator& t = R_Tess();

    // A bit left in andBits means all vertices lie outside the same clip plane. With no vertices
    // it stays full and the result is 2, which keeps the caller from dividing by a zero count.
    unsigned andBits = ~0u, orBits = 0;
    float minX = 999999.0f, minY = 999999.0f, maxX = -999999.0f, maxY = -999999.0f;
    for (int i = 0; i < t.numVertexes; i++) {
        Vec4 local{t.verts[i].xyz.x, t.verts[i].xyz.y, t.verts[i].xyz.z, 1.0f}, eye, clip;
        MatrixTransform4(o.modelViewMatrix, local, eye);
        MatrixTransform4(view.projectionMatrix, eye, clip);
        unsigned bits = 0;
        bits |= clip.x < -clip.w ? 0x1u : 0u;
        bits |= clip.x > clip.w ? 0x2u : 0u;
        bits |= clip.y < -clip.w ? 0x4u : 0u;
        bits |= clip.y > clip.w ? 0x8u : 0u;
        bits |= clip.z > clip.w ? 0x10u : 0u;
        bits |= clip.z < -clip.w ? 0x20u : 0u;
        andBits &= bits;
        orBits |= bits;
        if (clip.w != 0.0f) {
            float x = (clip.x / clip.w * 0.5f + 0.5f) * static_cast<float>(view.viewportWidth) +
                      static_cast<float>(view.viewportX);
            float y = (clip.y / clip.w * 0.5f + 0.5f) * static_cast<float>(view.viewportHeight) +
                      static_cast<float>(view.viewportY);
            minX = std::min(minX, x);
            minY = std::min(minY, y);
            maxX = std::max(maxX, x);
            maxY = std::max(maxY, y);
        }
    }
    if (andBits != 0) {
        return 2;
    }
    // A vertex in front of the near plane can project to a misleading place, so the whole scissor
    // rectangle is kept then.
    if (!(orBits & 0x20u)) {
        auto clampTo = [](float v, int lo, int hi) {
            // Converting a float beyond the int range is undefined, so the value is limited before
            // the cast.
            float c = std::clamp(v, static_cast<float>(std::numeric_limits<int>::min() / 2),
                                 static_cast<float>(std::numeric_limits<int>::max() / 2));
            return std::clamp(static_cast<int>(c), lo, hi);
        };
        rect[0] = std::max(clampTo(minX, start[0], start[2]), start[0]);
        rect[1] = std::max(clampTo(minY, start[1], start[3]), start[1]);
        rect[2] = std::min(clampTo(maxX, start[0], start[2]), start[2]);
        rect[3] = std::min(clampTo(maxY, start[1], start[3]), start[3]);
    }

    Vec3 entityOrigin = IsModelEntity(entity) ? entity->e.origin : Vec3{};
    float shortest = std::numeric_limits<float>::max();
    bool anyFacing = false;
    // Each triangle is judged by its first vertex alone, for both distance and facing.
    for (int i = 0; i + 2 < t.numIndexes; i += 3) {
        uint32_t index = t.indexes[i];
        if (index >= static_cast<uint32_t>(t.numVertexes)) {
            continue;
        }
        const TessVertex& v = t.verts[index];
        Vec3 normal = DecodeNormal(v.qtangents);
        if (IsModelEntity(entity)) {
            normal = RotateIntoPlace(o, normal);
        }
        Vec3 toVertex = v.xyz + entityOrigin - view.pvsOrigin;
        shortest = std::min(shortest, DotProduct(toVertex, toVertex));
        // Negative means the normal points back at the viewer: with the normal (1, 0, 0) and a
        // viewer 10 units along +x, toVertex is (-10, 0, 0) and the product -10.
        if (DotProduct(normal, toVertex) < 0.0f) {
            anyFacing = true;
        }
    }
    if (!anyFacing) {
        return 2;
    }

    Plane plane = WorldPlaneOf(ds);
    if (const trRefEntity_t* camera = CameraNearPlane(plane)) {
        // Mirrors return before the range test, so portalRange does not limit them.
        if (IsMirrorCamera(*camera)) {
            return 0;
        }
    }
    float range = ds->shader ? ds->shader->portalRange : 0.0f;
    // Both sides are squared: with a range of 256, a nearest vertex 300 away gives 90000 > 65536
    // and so 1.
    return shortest > range * range ? 1 : 0;
}

bool R_PortalViewBySurface(DrawSurface* ds, int materialPortal) {
    int rect[4];
    int visibility = R_PortalScreenBounds(ds, rect);
    if (visibility != 0) {
        // While the render thread runs the tessellator is its own.
        if (!R_RenderThreadRunning()) {
            ResetBatch();
        }
        // A surface that may be on screen but gets no view still queues the command pair, with
        // nothing between; one from the cull pass queues none.
        if (visibility == 1 && materialPortal < 0) {
            QueuePortalCommand<PreparePortalCommand>(ds, R_CurrentView());
            QueuePortalCommand<FinalisePortalCommand>(ds, R_CurrentView());
        }
        return false;
    }

    // The centre of the tessellated surface, in its own space.
    const Tessellator& t = R_Tess();
    // The vertex count is not zero here, since R_PortalScreenBounds answers 2 for an empty batch.
    double sum[3] = {};
    for (int i = 0; i < t.numVertexes; i++) {
        for (int k = 0; k < 3; k++) {
            sum[k] += t.verts[i].xyz[k];
        }
    }
    Vec3 centre{static_cast<float>(sum[0] / t.numVertexes), static_cast<float>(sum[1] / t.numVertexes),
                static_cast<float>(sum[2] / t.numVertexes)};
    ResetBatch();

    // Building the nested view replaces the current one, so this copy is what gets restored at the
    // end.
    ViewParams saved = R_CurrentView();
    Plane plane = WorldPlaneOf(ds);

    trRefdef_t& rd = R_CurrentRefdef();
    trRefEntity_t* camera = nullptr;
    float nearest = std::numeric_limits<float>::max();
    for (int i = 0; i < rd.numEntities; i++) {
        trRefEntity_t& e = rd.entities[i];
        if (e.e.reType != RT_PORTALSURFACE) {
            continue;
        }
        Vec3 d = e.e.origin - centre;
        float distance = DotProduct(d, d);
        if (distance < nearest) {
            nearest = distance;
            camera = &e;
        }
    }
    if (!camera) {
        return false;
    }
    if (IsModelEntity(ds->entity)) {
        centre = centre + ds->entity->e.origin;
    }

    ViewParams next = saved;
    bool mirror = IsMirrorCamera(*camera);
    Vec3 clipNormal, clipPoint;
    if (mirror) {
        // Reflected across the surface's plane.
        auto reflectPoint = [&](const Vec3& p) {
            // With the plane x = 10, a viewpoint at x = 14 lands at 14 - 2 * 4 = 6. Directions
            // below leave out the plane's distance.
            return p - plane.normal * (2.0f * (DotProduct(p, plane.normal) - plane.dist));
        };
        auto reflectVector = [&](const Vec3& v) { return v - plane.normal * (2.0f * DotProduct(v, plane.normal)); };
        next.orientation.origin = reflectPoint(saved.orientation.origin);
        for (int i = 0; i < 3; i++) {
            next.orientation.axis[i] = reflectVector(saved.orientation.axis[i]);
        }
        next.isMirror = true;
        next.mirrorLevel = saved.mirrorLevel + 1;
        clipNormal = plane.normal;
        clipPoint = plane.normal * plane.dist;
    } else {
        Vec3 position = camera->e.oldorigin;
        next.pvsOrigin = position;
        // Must precede CarryFor, which reads the turned axes.
        RotateCameraAxes(*camera, rd.time);
        PortalCarry carry = CarryFor(plane.normal, camera->e.axis);
        next.orientation.axis[0] = carry(saved.orientation.axis[0]);
        next.orientation.axis[1] = carry(saved.orientation.axis[1]);
        next.orientation.axis[2] = CrossProduct(next.orientation.axis[0], next.orientation.axis[1]);
        // The viewer's offset from the surface is rebuilt around the camera: standing 100 units in
        // front of the centre puts the new eye 100 units behind the camera's position, looking
        // past it.
        next.orientation.origin = position - carry(centre - saved.orientation.origin);
        next.isMirror = false;
        clipNormal = camera->e.axis[0];
        clipPoint = position;
    }

    // Queued before the nested view is built so that view's commands fall between this one and the
    // Finalise command.
    QueuePortalCommand<PreparePortalCommand>(ds, saved);
    saved.hasPortalViews = true;

    // One reflection turns right-handed axes left-handed, and negating one axis turns them back.
    // This must come before ToEye uses the axes for the clip plane.
    if (next.mirrorLevel & 1) {
        next.orientation.axis[2] = -next.orientation.axis[2];
    }
    // PortalViewsAllowed compares this level with r_max_portal_levels, which ends the nesting.
    next.portalLevel = saved.portalLevel + 1;
    next.isPortal = true;
    // The nested view's own portals come from the cull pass only when the
    // same view was culled last frame.
    next.portalSurfaceIndex = materialPortal;
    next.culledViewID = materialPortal >= 0 && saved.culledViewID >= 0
                            ? R_CulledViewOf(saved.culledViewID, materialPortal)
                            : -1;
    next.hasPortalViews = saved.hasPortalViews;
    // A rectangle given right to left (or top to bottom) is turned round;
    // its corner columns (rows) move with it.
    auto span = [](int& lo, int& hi, int& start, int& size) {
        start = lo;
        // Corners 100 and 199 give start 100 and size 100. Given as 200 and 99 the size is -100,
        // and the branch restores the same span; without it the edge planes below would face
        // outward.
        size = hi + 1 - lo;
        if (size < 0) {
            start = hi + 1;
            size = lo - 1 - hi;
            int left = hi + 1, right = lo - 1;
            lo = left;
            hi = right;
        }
    };
    int x0 = rect[0], y0 = rect[1], x1 = rect[2], y1 = rect[3];
    span(x0, x1, next.scissorX, next.scissorWidth);
    span(y0, y1, next.scissorY, next.scissorHeight);

    // The portal frustum in the new view's eye space.
    Matrix4 toEye = saved.projectionMatrix;
    MatrixInverse(toEye);
    MatrixTranslate(toEye, -1.0f, -1.0f, -1.0f);
    MatrixScale(toEye, 2.0f / static_cast<float>(std::max(glConfig.vidWidth, 1)),
                2.0f / static_cast<float>(std::max(glConfig.vidHeight, 1)), 2.0f);
    auto corner = [&](int x, int y) {
        Vec4 window{static_cast<float>(x), static_cast<float>(y), -1.0f, 1.0f}, eye;
        MatrixTransform4(toEye, window, eye);
        return Vec3{eye.x, eye.y, eye.z};
    };
    Vec3 a = corner(x0, y0), b = corner(x1, y0), c = corner(x1, y1), d = corner(x0, y1);
    // Left, right, bottom and top, with the cross products ordered so that the normals point into
    // the portal.
    Vec3 edges[4] = {CrossProduct(a, d), CrossProduct(c, b), CrossProduct(b, a), CrossProduct(d, c)};
    for (int i = 0; i < 4; i++) {
        NormalizeEdgePlane(edges[i]);
        next.portalFrustum[i] = Plane{};
        next.portalFrustum[i].normal = edges[i];
        next.portalFrustum[i].dist = 0.0f;
        next.portalFrustum[i].type = 3;
        PlaneSetSignBits(next.portalFrustum[i]);
    }
    // The surface's plane, facing what is seen through it: the point on it
    // (the mirror's surface or the camera) lies on the plane.
    Plane& far = next.portalFrustum[4];
    far = Plane{};
    far.normal = ToEye(next.orientation, clipNormal);
    // The eye is the origin of eye space, and a dot product survives rotation, so the distance can
    // be taken in world space. The mirror above, with its eye at 6 and plane at 10, gives 4.
    far.dist = DotProduct(clipPoint - next.orientation.origin, clipNormal);
    far.type = 3;
    PlaneSetSignBits(far);
    // The sign of the distance flips because this form tests n . p + w instead of n . p = d.
    next.portalClipPlane = Vec4{far.normal.x, far.normal.y, far.normal.z, -far.dist};

    float zNear = FloatOf(Vars().r_znear);
    float closest = std::numeric_limits<float>::max();
    // The pairs are neighbouring side planes, so each meets the clip plane at one corner of the
    // opening. The nearest corner's distance becomes zNear, but not less than r_znear: with
    // r_znear 3, a corner at 40 gives 40 and one at 1 gives 3.
    const int pairs[4][2] = {{0, 3}, {1, 3}, {1, 2}, {0, 2}};
    for (const auto& pair : pairs) {
        Vec3 p;
        if (PlanesMeet(far, next.portalFrustum[pair[0]], next.portalFrustum[pair[1]], p)) {
            closest = std::min(closest, VectorLength(p));
        }
    }
    next.zNear = closest == std::numeric_limits<float>::max() ? zNear : std::max(zNear, closest);

    // An empty viewport skips the building, but the view is still restored and the command pair
    // closed.
    if (next.viewportWidth > 0 && next.viewportHeight > 0) {
        R_BuildView(next);
    }
    R_CurrentView() = saved;
    QueuePortalCommand<FinalisePortalCommand>(ds, saved);
    return true;
}

namespace {

bool PortalViewsAllowed() {
    if (IntOf(Vars().r_noportals) != 0) {
        return false;
    }
    int level = R_CurrentView().portalLevel;
    // The outermost view passes whatever the limit. With a limit of 2, levels 0 and 1 may open
    // portals and level 2 may not.
    return !(level > 0 && level >= IntOf(Vars().r_max_portal_levels));
}

surfaceType_t* DrawableOf(const MaterialPortal& portal) {
    const auto* world = static_cast<const WorldSurface*>(portal.worldSurface);
    return world && world->data ? R_SurfaceTypeOf(world->data) : nullptr;
}

// The same surface listed as a depth companion or under a model entity does not count as the
// world's portal.
bool IsWorldSurfaceOf(const DrawSurface& ds, surfaceType_t* surface) {
    return surface && ds.surface == surface && !ds.isDepthCompanion && !IsModelEntity(ds.entity);
}

// The draw surface the portal commands of a material portal point at: the
// view's own entry when its walk listed the surface, else an entry of the
// frame's list past the view's range, which lives as long as the frame's
// commands.
DrawSurface* MaterialPortalSurface(ViewParams& view, const MaterialPortal& portal) {
    surfaceType_t* surface = DrawableOf(portal);
    if (!surface) {
        return nullptr;
    }
    for (int i = view.firstDrawSurf[1]; i < view.firstDrawSurf[2]; i++) {
        if (IsWorldSurfaceOf(view.drawSurfs[i], surface)) {
            return &view.drawSurfs[i];
        }
    }
    RenderFrameData& frame = R_CurrentFrame();
    // Read before the append moves the counter. The mask wraps it into the list, so a count of
    // 65537 means slot 1.
    int index = frame.numDrawSurfs & 0xFFFF;
    // Without an entity the new entry counts as a world surface, as IsModelEntity accepts null.
    R_SetCurrentEntity(nullptr);
    R_AppendDrawSurface(surface, portal.shader, portal.lightMapNum, portal.fogNum, true);
    return &frame.drawSurfs[index];
}

}  // namespace

void R_TryPortalSurface(DrawSurface* ds) {
    if (!ds || ds->isDepthCompanion) {
        return;
    }
    if (!PortalViewsAllowed()) {
        return;
    }
    R_PortalViewBySurface(ds);
}

void R_AddPortalViews(ViewParams& view, bool materials) {
    // The cull pass's results are read through a GL mapping, on the thread
    // that owns the context.
    FrontEndMaterialLink& link = R_FrontEndHooks().materials;
    std::vector<MaterialPortal> portals;
    if (materials && view.culledViewID >= 0 && link.portals && !R_RenderThreadRunning()) {
        portals = link.portals();
    }
    std::vector<surfaceType_t*> culledSurfaces;
    if (!portals.empty()) {
        // Lists every portal the cull pass handles, not just the visible ones, so the loop at the
        // end does not try again those it found hidden. Null entries are harmless, since
        // IsWorldSurfaceOf rejects them.
        for (const MaterialPortal& portal : portals) {
            culledSurfaces.push_back(DrawableOf(portal));
        }
        if (PortalViewsAllowed()) {
            for (const VisibleMaterialPortal& p : link.visiblePortals(static_cast<uint32_t>(view.culledViewID))) {
                // The next view would pass the scene's limit.
                if (R_CurrentRefdef().viewNum + 1 > MAX_VIEWS - 1) {
                    break;
                }
                // drawSurfID indexes the portal list and is passed on as the portal's number, from
                // which the nested view's culledViewID is found.
                if (DrawSurface* ds = MaterialPortalSurface(view, portals[p.drawSurfID])) {
                    R_PortalViewBySurface(ds, static_cast<int>(p.drawSurfID));
                }
            }
        }
    }
    for (int i = view.firstDrawSurf[1]; i < view.firstDrawSurf[2]; i++) {
        DrawSurface& ds = view.drawSurfs[i];
        bool known = std::any_of(culledSurfaces.begin(), culledSurfaces.end(),
                                 [&ds](surfaceType_t* s) { return IsWorldSurfaceOf(ds, s); });
        if (!known) {
            R_TryPortalSurface(&ds);
        }
    }
}
