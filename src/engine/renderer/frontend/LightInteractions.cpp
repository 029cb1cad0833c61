// Every scene light prepared for the view being built: orientation,
// attenuation, bounds, frustum and scissor, then one interaction per world
// surface it reaches, appended to the frame's interaction ring in one
// contiguous run per light so that the back end can walk a light's
// interactions as one group.

#include <algorithm>
#include <cmath>

#include "renderer/frontend/View.h"
#include "renderer/gl/GLState.h"
#include "renderer/gl/Vars.h"
#include "renderer/resources/resources.h"
#include "renderer/world/world.h"

using namespace Renderer;

namespace {

// With cg_shadows at 0 or 1 the interaction types below carry no shadow part, and
// R_InteractionCubeSideBits skips its per-side test.
bool ShadowMapping() {
    return cg_shadows.Get() > 1;
}

// Call this once the normal is final, because the sign bits are derived from it.
void FinishPlane(Plane& p) {
    p.type = 3;
    PlaneSetSignBits(p);
}

// The w of the vector is a distance, so points on the plane satisfy normal . p = w. Normal and
// distance are scaled together to leave the plane where it was: (0, 0, 2, 10) becomes normal (0,
// 0, 1) with distance 5. A zero normal is passed through unscaled rather than divided by zero.
Plane PlaneFrom(const Vec4& v) {
    Plane p;
    p.normal = Vec3{v.x, v.y, v.z};
    p.dist = v.w;
    float length = std::sqrt(DotProduct(p.normal, p.normal));
    if (length != 0.0f) {
        p.normal = p.normal * (1.0f / length);
        p.dist /= length;
    }
    FinishPlane(p);
    return p;
}

// One Newton step refines the reciprocal square root, as the light's
// vectors have always been normalised.
Vec3 NormalizeRefined(const Vec3& v, float& length) {
    // The caller gets the plain square root as the length. A zero vector comes back unchanged with
    // length 0, which SetupProjection tests for before it divides.
    float sq = DotProduct(v, v);
    length = std::sqrt(sq);
    if (sq <= 0.0f) {
        return v;
    }
    float r = 1.0f / std::sqrt(sq);
    r = r * (1.5f - 0.5f * sq * r * r);
    return v * r;
}

// Light-space planes and attenuation of a projected light.
void SetupProjection(trRefLight_t& light, Vec4 planes[6]) {
    const refLight_t& l = light.l;
    float r, u;
    Vec3 rn = NormalizeRefined(l.projRight, r);
    Vec3 un = NormalizeRefined(l.projUp, u);
    Vec3 n = CrossProduct(un, rn);
    float nl;
    n = NormalizeRefined(n, nl);
    // The cross product may point either way along the projection axis. Flipping it towards the
    // target makes d the positive distance from the light to the target plane, which the scale
    // factors below rely on.
    float d = DotProduct(n, l.projTarget);
    if (d < 0.0f) {
        n = n * -1.0f;
        d = -d;
    }
    // Each of these is a divisor below, so a degenerate light gets 1 in place of the zero and
    // yields finite planes.
    if (d == 0.0f || r == 0.0f || u == 0.0f) {
        d = d == 0.0f ? 1.0f : d;
        r = r == 0.0f ? 1.0f : r;
        u = u == 0.0f ? 1.0f : u;
    }
    // For a point p, rp . p divided by n . p is the sideways texture coordinate, 0 at the edge
    // opposite projRight and 1 at the projRight edge. With d = 100 and r = 50, a point 50 units
    // right of the target gives 0.5 * 100 + 50 * 1 = 100, and 100 / 100 = 1. The negative factor
    // on us makes the other coordinate run downwards, so it is 0 at the projUp edge.
    Vec3 rs = rn * (0.5f * d / r);
    Vec3 us = un * (-0.5f * d / u);
    // The n term shifts the coordinate so that the target itself lands on 0.5, even when
    // projTarget is not perpendicular to the right and up vectors.
    Vec3 rp = rs + n * (0.5f - DotProduct(l.projTarget, rs) / d);
    Vec3 up = us + n * (0.5f - DotProduct(l.projTarget, us) / d);
    // A zero projEnd means the falloff ends at the target.
    Vec3 e = (l.projEnd == Vec3{}) ? l.projTarget : l.projEnd;
    Vec3 f = e - l.projStart;
    float fl = std::sqrt(DotProduct(f, f));
    Vec3 fs{};
    if (fl > 0.0f) {
        // Dividing by the squared length makes fs . p grow by exactly 1 from projStart to the end
        // point: for f = (0, 0, 200), fs is (0, 0, 0.005). When both points coincide fs stays
        // zero.
        fs = f * (1.0f / (fl * fl));
    }
    light.falloffLength = fl;
    float sf = DotProduct(l.projStart, fs);
    Vec4 raw[6] = {{rp.x, rp.y, rp.z, 0.0f},
                   {n.x - rp.x, n.y - rp.y, n.z - rp.z, 0.0f},
                   {up.x, up.y, up.z, 0.0f},
                   {n.x - up.x, n.y - up.y, n.z - up.z, 0.0f},
                   {fs.x, fs.y, fs.z, -sf},
                   {-fs.x, -fs.y, -fs.z, sf - 1.0f}};
    // The value is divided along with the normal so that the plane does not move. A zero normal,
    // which fs gives when start and end coincide, is kept as it is.
    for (int i = 0; i < 6; i++) {
        Vec3 normal{raw[i].x, raw[i].y, raw[i].z};
        float length = std::sqrt(DotProduct(normal, normal));
        planes[i] = length > 0.0f ? Vec4{raw[i].x / length, raw[i].y / length, raw[i].z / length, raw[i].w / length}
                                  : raw[i];
        light.localFrustum[i] = planes[i];
    }
    // Rows (N/2 - R', 0), (N/2 - U', 0), (-F_s, 0.5 - S.F_s), (N/2, 0), column-major.
    Vec3 h = n * 0.5f;
    // These rows use the unnormalised vectors on purpose. Row 0 over row 3 is 1 - 2s, where s is
    // the 0 to 1 coordinate from above, so it runs from 1 at one edge to -1 at the other; rows
    // scaled one by one would break that ratio.
    Vec4 rows[4] = {{h.x - rp.x, h.y - rp.y, h.z - rp.z, 0.0f},
                    {h.x - up.x, h.y - up.y, h.z - up.z, 0.0f},
                    {-fs.x, -fs.y, -fs.z, 0.5f - sf},
                    {h.x, h.y, h.z, 0.0f}};
    Matrix4& m = light.attenuationMatrix;
    for (int row = 0; row < 4; row++) {
        m.m[0 * 4 + row] = rows[row].x;
        m.m[1 * 4 + row] = rows[row].y;
        m.m[2 * 4 + row] = rows[row].z;
        m.m[3 * 4 + row] = rows[row].w;
    }
}

// Light-space plane (normal, value) as the corner search wants it: a point
// p is inside when normal . p + value >= 0, so dist = -value.
Plane CornerPlane(const Vec4& v) {
    Plane p;
    p.normal = Vec3{v.x, v.y, v.z};
    p.dist = -v.w;
    return p;
}

// The bounds must start inverted, with minimums above maximums, so that the first point sets both
// ends.
void GrowBounds(Vec3 bounds[2], const Vec3& p) {
    for (int i = 0; i < 3; i++) {
        bounds[0][i] = std::min(bounds[0][i], p[i]);
        bounds[1][i] = std::max(bounds[1][i], p[i]);
    }
}

// Clips the segment to the front of the plane; false when nothing is left.
bool ClipSegment(Vec3& a, Vec3& b, const Plane& plane) {
    // Both ends are changed in place. The cut lies at da / (da - db) along the segment: distances
    // -2 and 6 give -2 / -8 = 0.25. The divisor cannot be zero there, since exactly one distance
    // is negative.
    float da = DotProduct(a, plane.normal) - plane.dist;
    float db = DotProduct(b, plane.normal) - plane.dist;
    if (da < 0.0f && db < 0.0f) {
        return false;
    }
    if (da < 0.0f || db < 0.0f) {
        Vec3 cut = a + (b - a) * (da / (da - db));
        (da < 0.0f ? a : b) = cut;
    }
    return true;
}

// Takes a world-space point through eye and clip space to window pixels and widens the scissor to
// hold it. The added 0.5 rounds to the nearest pixel: in an 800 wide viewport at x 0, nx = 0 gives
// 400. A point with w of 0 has no projection and is ignored.
void ProjectIntoScissor(trRefLight_t& light, const ViewParams& view, const Vec3& point) {
    Vec4 eye, clip;
    MatrixTransform4(view.world.modelViewMatrix, Vec4{point.x, point.y, point.z, 1.0f}, eye);
    MatrixTransform4(view.projectionMatrix, eye, clip);
    if (clip.w == 0.0f) {
        return;
    }
    float nx = clip.x / clip.w, ny = clip.y / clip.w;
    int x = static_cast<int>(static_cast<float>(view.viewportWidth) * 0.5f * (nx + 1.0f) +
                             static_cast<float>(view.viewportX) + 0.5f);
    int y = static_cast<int>(static_cast<float>(view.viewportHeight) * 0.5f * (ny + 1.0f) +
                             static_cast<float>(view.viewportY) + 0.5f);
    light.scissor[0] = std::min(light.scissor[0], x);
    light.scissor[1] = std::min(light.scissor[1], y);
    light.scissor[2] = std::max(light.scissor[2], x);
    light.scissor[3] = std::max(light.scissor[3], y);
}

// The ends are passed by value because clipping moves them, and the caller uses the same corners
// for several edges. Mode 1 clips against plane 4 alone, any other nonzero mode against the first
// five planes. An edge wholly behind one of them adds nothing.
void AddEdgeToScissor(trRefLight_t& light, const ViewParams& view, Vec3 a, Vec3 b) {
    int mode = IntOf(Vars().r_lightScissors);
    if (mode == 0) {
        return;
    }
    if (mode == 1) {
        if (!ClipSegment(a, b, view.frustum[4])) {
            return;
        }
    } else {
        for (int i = 0; i < 5; i++) {
            if (!ClipSegment(a, b, view.frustum[i])) {
                return;
            }
        }
    }
    ProjectIntoScissor(light, view, a);
    ProjectIntoScissor(light, view, b);
}

void SetupScissor(trRefLight_t& light, const ViewParams& view, const Vec3* corners, int numCorners) {
    // Starting inverted lets the first projected point set all four limits.
    light.scissor[0] = light.scissor[1] = 100000000;
    light.scissor[2] = light.scissor[3] = -100000000;
    if (light.l.rlType == RL_OMNI) {
        Vec3 box[8];
        for (int i = 0; i < 8; i++) {
            // The bits of i choose the minimum or maximum per axis, so corner 5 has maximum x,
            // minimum y and maximum z. The edge table below joins corners whose numbers differ in
            // one bit.
            box[i] = Vec3{light.worldBounds[i & 1].x, light.worldBounds[(i >> 1) & 1].y,
                          light.worldBounds[(i >> 2) & 1].z};
        }
        static const int edges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                                         {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
        for (const auto& e : edges) {
            AddEdgeToScissor(light, view, box[e[0]], box[e[1]]);
        }
    } else if (light.l.rlType == RL_PROJ && numCorners == 8) {
        // Corners 0-3 near (or the apex repeated), 4-7 far, in world space.
        for (int i = 0; i < 4; i++) {
            // Each pass adds one side edge, one far edge and one near edge. This needs corners
            // with consecutive numbers to be neighbours, which the plane pairs in
            // R_SetupLightInteractions provide.
            AddEdgeToScissor(light, view, corners[i], corners[4 + i]);
            AddEdgeToScissor(light, view, corners[4 + i], corners[4 + (i + 1) % 4]);
            AddEdgeToScissor(light, view, corners[i], corners[(i + 1) % 4]);
        }
    }
    int x0 = view.viewportX, x1 = view.viewportX + view.viewportWidth;
    int y0 = view.viewportY, y1 = view.viewportY + view.viewportHeight;
    // Besides keeping the rectangle in the viewport, this replaces the huge start values before
    // R_AddLightInteraction narrows the limits to 16 bits.
    light.scissor[0] = std::clamp(light.scissor[0], x0, x1);
    light.scissor[2] = std::clamp(light.scissor[2], x0, x1);
    light.scissor[1] = std::clamp(light.scissor[1], y0, y1);
    light.scissor[3] = std::clamp(light.scissor[3], y0, y1);
}

// Returns a shadow level from 0 to 4, or 255 for no shadow, which the caller stores as -1. A
// larger radius on screen gives a lower level: a radius of 0.1 with a scale of 5 gives 5 * (1 -
// 0.5) = 2.5, cut to 2. A radius of 0 starts at level 0.
int ShadowLod(const trRefLight_t& light, float cullRadius) {
    if (light.l.noShadows) {
        return 255;
    }
    float r = R_ScreenRadius(cullRadius, light.l.origin);
    int lod = 0;
    if (r != 0.0f) {
        lod = static_cast<int>(5.0f * (1.0f - r * std::min(20.0f, FloatOf(Vars().r_shadowLodScale))));
        lod = std::max(lod, 0);
    }
    lod += IntOf(Vars().r_shadowLodBias);
    // The bias is added before this test, so a negative bias cannot go below the lowest level,
    // which is 1 for an omni light and 0 for the other types.
    if (lod <= 0) {
        lod = light.l.rlType == RL_OMNI ? 1 : 0;
    }
    return lod > 4 ? 255 : lod;
}

// The inverse light of an entity range aims at the box of its entities.
void AimAtEntities(trRefLight_t& light, const trRefdef_t& rd) {
    // The range is cut to the entities that exist. When nothing remains, the light is left as the
    // omni light it was.
    int first = light.firstEntity, last = std::min(light.lastEntity, rd.numEntities - 1);
    if (first < 0 || first > last) {
        return;
    }
    Vec3 mins{99999, 99999, 99999}, maxs{-99999, -99999, -99999};
    Vec3 box[2] = {mins, maxs};
    for (int i = first; i <= last; i++) {
        GrowBounds(box, rd.entities[i].worldBounds[0]);
        GrowBounds(box, rd.entities[i].worldBounds[1]);
    }
    Vec3 centre = (box[0] + box[1]) * 0.5f;
    Vec3 extent = box[1] - box[0];
    float diagonal = std::sqrt(DotProduct(extent, extent));
    float length;
    Vec3 dir = NormalizeRefined(centre - light.l.origin, length);
    Vec3 right, up;
    VectorPerpendicular(right, dir);
    up = CrossProduct(dir, right);
    // The light becomes a projection whose target lies one radius away, towards the middle of the
    // box, with right and up as long as the box diagonal. Zero start and end make it begin at its
    // origin and fall off up to the target. The change is written to the light itself, and as it
    // is then no longer RL_OMNI the caller's condition for aiming does not hold for it again.
    light.l.rlType = RL_PROJ;
    light.l.projTarget = dir * light.l.radius;
    light.l.projRight = right * diagonal;
    light.l.projUp = up * diagonal;
    light.l.projStart = Vec3{};
    light.l.projEnd = Vec3{};
}

// For a light tied to an entity range the world takes IA_SHADOWCLIP beside the light.
// R_AddLightInteraction counts such an interaction as neither light only nor shadow only.
int TypeForWorld(const trRefLight_t& light) {
    if (!ShadowMapping() || light.l.noShadows) {
        return IA_LIGHT;
    }
    return light.firstEntity >= 0 ? IA_LIGHT | IA_SHADOWCLIP : IA_DEFAULT;
}

int TypeForEntity(const trRefLight_t& light, int entityNum) {
    int type = IA_LIGHT;
    if (ShadowMapping() && !light.l.noShadows) {
        type = IA_DEFAULT;
    }
    if (light.firstEntity >= 0) {
        // Restricted to its entities, the light only shadows them and
        // lights every other entity without shadow.
        bool inside = entityNum >= light.firstEntity && entityNum <= light.lastEntity;
        // Without shadow mapping an entity inside the range ends up with type 0, and
        // AddEntityInteractions then skips it.
        return inside ? type & ~IA_LIGHT : IA_LIGHT;
    }
    return type;
}

// Appends the surfaces of each entity the light reaches. It runs after the world pass, so both
// land in the same run of the light. The loop index must be the entity's place in rd.entities,
// since firstEntity and lastEntity are compared with it.
void AddEntityInteractions(trRefLight_t& light, const ViewParams& view, trRefdef_t& rd) {
    RendererStatistics& stats = R_Statistics();
    for (int i = 0; i < rd.numEntities; i++) {
        trRefEntity_t* entity = &rd.entities[i];
        if ((entity->e.renderfx & RF_FIRST_PERSON) && (view.portalLevel > 0 || view.isMirror)) {
            continue;
        }
        if (entity->e.reType == RT_SPRITE || entity->e.reType == RT_PORTALSURFACE) {
            continue;
        }
        if (entity->e.reType != RT_MODEL) {
            Sys::Drop("R_AddEntityInteractions: Bad reType");
        }
        model_t* model = R_GetModelByHandle(entity->e.hModel);
        if (!model || model->type == MOD_BAD) {
            continue;
        }
        // This relies on the order of the enum: a model type declared after MOD_IQM ends here
        // until the test is changed.
        if (model->type > MOD_IQM) {
            Sys::Drop("R_AddEntityInteractions: Bad modeltype");
        }
        int type = TypeForEntity(light, i);
        // Outside the view only its shadow can show.
        if (entity->cull == CULL_OUT) {
            type &= ~IA_LIGHT;
        }
        // Nothing is left to light or to shadow, for instance for an unshadowed entity outside the
        // view.
        if (type == 0) {
            continue;
        }
        if (model->type != MOD_BSP && (entity->e.renderfx & RF_THIRD_PERSON) && view.portalLevel == 0) {
            continue;
        }
        // The cheap box overlap comes first, then the light's own six planes. Setting
        // r_noLightFrustums or r_nocull skips the plane test, but the overlap is still required.
        bool reached = BoundsOverlap(entity->worldBounds[0], entity->worldBounds[1], light.worldBounds[0],
                                     light.worldBounds[1]) &&
                       (IntOf(Vars().r_noLightFrustums) != 0 || IntOf(Vars().r_nocull) != 0 ||
                        R_CullBox(light.frustum, 6, entity->worldBounds) != CULL_OUT);
        if (!reached) {
            stats.c_dlightSurfacesCulled++;
            continue;
        }
        // The sides are worked out once from the whole entity's box and shared by all its
        // surfaces.
        int sides = R_InteractionCubeSideBits(&light, entity->worldBounds);
        // R_AddLightInteraction takes the entity from this global state, so it has to be set
        // before the surfaces are walked.
        R_SetCurrentEntity(entity);
        // Surfaces of an entity culled out of the view are still its
        // shadow's: walk them as if it were in.
        int cull = entity->cull;
        entity->cull = CULL_CLIP;
        R_ForEachModelSurface(entity, [&](surfaceType_t* surface, shader_t* shader) {
            stats.c_dlightSurfaces += R_AddLightInteraction(&light, surface, shader, sides, type);
        });
        // The view's own cull result is put back, as the next light reads it again for the
        // CULL_OUT test above.
        entity->cull = cull;
    }
}

// Orders a light's run by shader, then world surfaces before entities, then by entity address. It
// needs the run to be contiguous and to hold at least one interaction, or lastInteraction would
// point before its start.
void SortInteractions(trRefLight_t& light) {
    interaction_t* first = light.firstInteraction;
    interaction_t* end = first + light.numInteractions;
    std::sort(first, end, [](const interaction_t& a, const interaction_t& b) {
        int sa = a.shader ? a.shader->sortedIndex : 0, sb = b.shader ? b.shader->sortedIndex : 0;
        if (sa != sb) {
            return sa < sb;
        }
        if ((a.entity == nullptr) != (b.entity == nullptr)) {
            return a.entity == nullptr;
        }
        return a.entity < b.entity;
    });
    // The sort moves whole records, so the next pointers they carry are stale and the chain is
    // rebuilt in array order.
    for (interaction_t* ia = first; ia < end; ia++) {
        ia->next = ia + 1 < end ? ia + 1 : nullptr;
    }
    light.lastInteraction = end - 1;
}

}  // namespace

// Tests against the light's frustum, so the light must have passed the view cull in
// R_SetupLightInteractions, where those planes are filled in. With r_nocull no box is rejected.
int R_CullLightBox(const trRefLight_t* light, const Vec3 bounds[2]) {
    if (IntOf(Vars().r_nocull) != 0) {
        return CULL_CLIP;
    }
    return R_CullBox(light->frustum, 6, bounds);
}

// Returns one bit per cube side whose frustum the box may touch; sides 0 and 2 give 1 + 4 = 5. The
// value 63 means all six, used whenever the sides do not matter or the test is turned off.
int R_InteractionCubeSideBits(const trRefLight_t* light, const Vec3 bounds[2]) {
    if (light->l.rlType != RL_OMNI || !ShadowMapping() || IntOf(Vars().r_noShadowPyramids) != 0) {
        return 63;
    }
    static const float angles[6][2] = {{0, 0}, {0, 180}, {0, 90}, {0, 270}, {-90, 0}, {90, 0}};
    Vec3 extent = light->localBounds[1] - light->localBounds[0];
    // The far distance is half the diagonal of the light's bounds, about 173 for a radius of 100.
    // It is kept just above the near distance of 1, because the projection divides by 1 - r.
    float r = std::max(0.5f * std::sqrt(DotProduct(extent, extent)), 1.0f + 1e-3f);
    Matrix4 projection{};
    // Unit scale on both axes gives each side a 90 degree view, so the six frustums together
    // surround the light.
    projection.m[0] = projection.m[5] = 1.0f;
    projection.m[10] = (1.0f + r) / (1.0f - r);
    projection.m[11] = -1.0f;
    projection.m[14] = 2.0f * r / (1.0f - r);
    int bits = 0;
    for (int i = 0; i < 6; i++) {
        Matrix4 rotation, translation, view, flipped, combined;
        MatrixFromAngles(rotation, angles[i][0], angles[i][1], 0.0f);
        Vec3 axis[3];
        for (int a = 0; a < 3; a++) {
            axis[a] = Vec3{rotation.m[a * 4 + 0], rotation.m[a * 4 + 1], rotation.m[a * 4 + 2]};
        }
        // Despite its name this matrix holds the side's rotation as well as the light's position;
        // its inverse is the view matrix.
        MatrixFromVectors(translation, axis[0], axis[1], axis[2], light->viewOrigin);
        MatrixAffineInverse(translation, view);
        MatrixMultiply(R_FlipMatrix(), view, flipped);
        MatrixMultiply(projection, flipped, combined);
        Plane planes[6];
        R_SetupFrustumFromMatrix(planes, combined);
        bool outside = false;
        for (const Plane& p : planes) {
            // A result of 2 means the box is wholly behind the plane, so one such plane is enough
            // to drop the side.
            if (BoxPlaneSide(bounds[0], bounds[1], p) == 2) {
                outside = true;
                break;
            }
        }
        if (!outside) {
            bits |= 1 << i;
        }
    }
    return bits;
}

// Each plane is the matrix's fourth row plus or minus one of the first three: i = 3 takes row 3
// minus row 1. The constant is negated because a Plane stores normal . p = dist, and the normals
// point inwards.
void R_SetupFrustumFromMatrix(Plane planes[6], const Matrix4& m) {
    const float* a = m.m;
    for (int i = 0; i < 6; i++) {
        int r = i / 2;
        float s = (i & 1) ? -1.0f : 1.0f;
        Vec4 v{a[3] + s * a[r], a[7] + s * a[4 + r], a[11] + s * a[8 + r], -(a[15] + s * a[12 + r])};
        planes[i] = PlaneFrom(v);
    }
}

// Returns 1 when an interaction was added and 0 otherwise, so callers can sum the results. The
// scissor of the light and the current entity must be set beforehand, since both are copied into
// the record.
int R_AddLightInteraction(trRefLight_t* light, surfaceType_t* surface, shader_t* shader, int cubeSideBits,
                          int type) {
    if (!light || !shader || shader->noLight || shader->isSky) {
        return 0;
    }
    RenderFrameData& frame = R_CurrentFrame();
    // Views hand the back end their interactions as one array: a run that
    // wrapped round the ring would be read past its end, so a full frame
    // takes no more.
    if (frame.numInteractions >= MAX_INTERACTIONS) {
        return 0;
    }
    int index = frame.numInteractions & (MAX_INTERACTIONS - 1);
    interaction_t& ia = frame.interactions[index];
    frame.numInteractions++;
    // Each addition overwrites this, so it stays true only if the light's last interaction took
    // slot 0. Slots are handed out upwards, so that is a run of one with nothing to sort.
    light->noSort = index == 0;
    if (light->lastInteraction) {
        light->lastInteraction->next = &ia;
    } else {
        light->firstInteraction = &ia;
    }
    light->lastInteraction = &ia;
    light->numInteractions++;
    if (!(type & IA_LIGHT)) {
        light->numShadowOnlyInteractions++;
    }
    if (!(type & (IA_SHADOW | IA_SHADOWCLIP))) {
        light->numLightOnlyInteractions++;
    }
    // The slot may hold an earlier interaction, so it is emptied before the fields are set. The
    // linking above touches only the previous record and the light, not this one.
    ia = interaction_t{};
    ia.type = type;
    ia.light = light;
    ia.entity = R_CurrentEntity();
    ia.surface = surface;
    ia.shader = shader;
    ia.cubeSideBits = static_cast<uint16_t>(cubeSideBits);
    ia.scissorX = static_cast<int16_t>(light->scissor[0]);
    ia.scissorY = static_cast<int16_t>(light->scissor[1]);
    ia.scissorWidth = static_cast<int16_t>(light->scissor[2] - light->scissor[0]);
    ia.scissorHeight = static_cast<int16_t>(light->scissor[3] - light->scissor[1]);
    R_Statistics().c_interactions++;
    return 1;
}

// Bounds are worked out before the view cull, the frustum before any surface is tested against it,
// and the scissor before the first interaction copies it. A light's surfaces are all added before
// the next light starts, which keeps each run contiguous.
void R_SetupLightInteractions(ViewParams& view) {
    trRefdef_t& rd = R_CurrentRefdef();
    RendererStatistics& stats = R_Statistics();
    rd.numShaderLights = 0;
    for (int i = 0; i < rd.numLights; i++) {
        trRefLight_t& light = rd.lights[i];
        // Aiming changes the light's type and projection vectors, so it has to come before
        // anything is derived from them.
        if (light.l.inverseShadows && light.l.rlType == RL_OMNI && light.firstEntity >= 0) {
            AimAtEntities(light, rd);
        }
        // In this mode ordinary lights are just counted and get no interactions; those with
        // inverseShadows still go through the full setup.
        if (r_realtimeLightingRenderer.Get() == 1 && !light.l.inverseShadows) {
            rd.numShaderLights++;
            stats.c_dlights++;
            continue;
        }
        if (light.l.rlType > RL_DIRECTIONAL) {
            Sys::Drop("R_SetupLightProjection: Bad rlType");
        }

        Vec3 axis[3];
        Quat q = light.l.rotation;
        // An all-zero rotation counts as none and is replaced by the identity.
        if (q == Quat{}) {
            q = Quat{0, 0, 0, 1};
        }
        QuatToAxis(q, axis);
        MatrixFromVectors(light.transformMatrix, axis[0], axis[1], axis[2], light.l.origin);
        MatrixAffineInverse(light.transformMatrix, light.viewMatrix);

        Vec3 transformedCentre;
        MatrixTransformPoint(light.transformMatrix, light.l.center, transformedCentre);
        if (light.l.rlType == RL_DIRECTIONAL) {
            float length;
            // Without a centre the light shines along its local z axis, found by transforming the
            // point (0, 0, 1) and subtracting the origin. Otherwise it shines from the origin
            // towards the centre.
            if (light.l.center == Vec3{}) {
                Vec3 tip;
                MatrixTransformPoint(light.transformMatrix, Vec3{0, 0, 1}, tip);
                light.direction = NormalizeRefined(tip - light.l.origin, length);
                light.viewOrigin = light.l.origin;
            } else {
                light.direction = NormalizeRefined(transformedCentre - light.l.origin, length);
                light.viewOrigin = light.l.origin + light.direction * 10000.0f;
            }
        } else {
            light.viewOrigin = transformedCentre;
        }

        Vec4 localPlanes[6];
        if (light.l.rlType == RL_PROJ) {
            SetupProjection(light, localPlanes);
        } else {
            // Scales light space so that a distance of one radius becomes 1: at radius 200 a local
            // x of 200 maps to 1. A radius of zero or less gives scale 0 instead of a division by
            // zero.
            float r = light.l.radius > 0.0f ? 1.0f / light.l.radius : 0.0f;
            MatrixIdentity(light.attenuationMatrix);
            light.attenuationMatrix.m[0] = light.attenuationMatrix.m[5] = light.attenuationMatrix.m[10] = r;
        }

        // Local bounds; a projected light's from its frustum corners.
        Vec3 corners[8];
        int numCorners = 0;
        if (light.l.rlType == RL_PROJ) {
            Plane p[6];
            for (int k = 0; k < 6; k++) {
                p[k] = CornerPlane(localPlanes[k]);
            }
            // Each pair shares a side plane with the next one, and the last with the first, so the
            // corners go round the frustum in order.
            static const int pairs[4][2] = {{0, 3}, {1, 3}, {1, 2}, {0, 2}};
            Vec3 bounds[2] = {{99999, 99999, 99999}, {-99999, -99999, -99999}};
            for (int k = 0; k < 4; k++) {
                Vec3 farPoint{}, nearPoint{};
                PlanesIntersectionPoint(p[pairs[k][0]], p[pairs[k][1]], p[5], farPoint);
                // With a zero projStart the side planes and the near plane all pass through the
                // light's origin, so the four near corners are that one point.
                if (light.l.projStart == Vec3{}) {
                    nearPoint = Vec3{};
                } else {
                    PlanesIntersectionPoint(p[pairs[k][0]], p[pairs[k][1]], p[4], nearPoint);
                }
                GrowBounds(bounds, farPoint);
                GrowBounds(bounds, nearPoint);
                MatrixTransformPoint(light.transformMatrix, nearPoint, corners[k]);
                MatrixTransformPoint(light.transformMatrix, farPoint, corners[4 + k]);
            }
            numCorners = 8;
            light.localBounds[0] = bounds[0];
            light.localBounds[1] = bounds[1];
        } else {
            Vec3 r{light.l.radius, light.l.radius, light.l.radius};
            light.localBounds[0] = r * -1.0f;
            light.localBounds[1] = r;
        }
        Vec3 extent = light.localBounds[1] - light.localBounds[0];
        // Half the diagonal of the local bounds, used later to choose the shadow level.
        float cullRadius = 0.5f * std::sqrt(DotProduct(extent, extent));

        MatrixTransformBounds(light.transformMatrix, light.localBounds[0], light.localBounds[1],
                              light.worldBounds[0], light.worldBounds[1]);
        stats.c_lights++;
        int cull = IntOf(Vars().r_nocull) != 0 ? CULL_CLIP : R_CullBox(view.frustum, 5, light.worldBounds);
        if (cull == CULL_OUT) {
            stats.c_box_cull_light_out++;
            continue;
        }
        if (cull == CULL_IN) {
            stats.c_box_cull_light_in++;
        } else {
            stats.c_box_cull_light_clip++;
        }

        if (light.l.rlType == RL_PROJ) {
            for (int k = 0; k < 6; k++) {
                Vec4 world;
                MatrixTransformPlane(light.transformMatrix, localPlanes[k], world);
                light.frustum[k] = PlaneFrom(world);
            }
        } else {
            // Each axis gives two planes facing inwards. For the x axis, an origin at x = 50 and
            // radius 100 the distances are -50 and -150, which keep x between -50 and 150.
            for (int a = 0; a < 3; a++) {
                float at = DotProduct(axis[a], light.l.origin);
                light.frustum[2 * a].normal = axis[a];
                light.frustum[2 * a].dist = at - light.l.radius;
                light.frustum[2 * a + 1].normal = axis[a] * -1.0f;
                light.frustum[2 * a + 1].dist = -at - light.l.radius;
                FinishPlane(light.frustum[2 * a]);
                FinishPlane(light.frustum[2 * a + 1]);
            }
        }

        // Cleared ahead of the visBounds test, so a light rejected there is left with an empty
        // run.
        light.firstInteraction = light.lastInteraction = nullptr;
        light.numInteractions = light.numShadowOnlyInteractions = light.numLightOnlyInteractions = 0;
        light.noSort = false;
        if (!BoundsOverlap(light.worldBounds[0], light.worldBounds[1], view.visBounds[0], view.visBounds[1])) {
            stats.c_pvs_cull_light_out++;
            continue;
        }
        SetupScissor(light, view, corners, numCorners);
        int lod = ShadowLod(light, cullRadius);
        light.shadowLOD = lod == 255 ? -1 : lod;
        // A missing shader, or one that resolved to the default shader, is replaced by the default
        // light shader for the light's type.
        shader_t* shader = light.l.attenuationShader > 0 ? R_GetShaderByHandle(light.l.attenuationShader) : nullptr;
        if (!shader || shader == R_DefaultShader()) {
            shader = light.l.rlType == RL_PROJ ? R_DefaultProjectedLightShader() : R_DefaultPointLightShader();
        }
        light.shader = shader;

        const world_t* world = R_World();
        if (world && !(rd.rdflags & RDF_NOWORLDMODEL) && r_drawworld.Int() != 0) {
            // A null entity marks the interactions as belonging to the world, which
            // SortInteractions relies on to put them first within a shader.
            R_SetCurrentEntity(nullptr);
            R_AddLightInteractionsRecursive(nullptr, &light, 31, TypeForWorld(light));
        }
        if (IntOf(Vars().r_drawentities) != 0) {
            AddEntityInteractions(light, view, rd);
        }
        R_SetCurrentEntity(nullptr);

        if (light.numInteractions > 0) {
            // No surface in view is lit, so the shadows would have nothing to darken and the run
            // is given back. Lowering the frame's count is enough because this light's run is the
            // last one in the array.
            if (light.numShadowOnlyInteractions == light.numInteractions) {
                R_CurrentFrame().numInteractions -= light.numInteractions;
                light.firstInteraction = light.lastInteraction = nullptr;
                light.numInteractions = light.numShadowOnlyInteractions = light.numLightOnlyInteractions = 0;
            } else if (IntOf(Vars().r_noInteractionSort) == 0 && !light.noSort) {
                SortInteractions(light);
            }
        }
    }
}
