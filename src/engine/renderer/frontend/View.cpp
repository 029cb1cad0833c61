/*
 * Builds one view of the scene and queues the commands that draw it. R_BuildView copies the view
 * parameters into the shared current view, derives matrices, frustum and shadow splits, lets the
 * world, polygons, entities and lights append to the frame's arrays, then sorts its part of the
 * draw surfaces and queues two draw commands with the portal views between them. The current
 * entity is state shared by these steps: whatever is appended belongs to it, and null stands for
 * the world. The culling, clipping and sort helpers serve these steps, and debug drawing and the
 * model list stand apart.
 */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "renderer/frontend/FrameRecords.h"
#include "renderer/frontend/frontend.h"
#include "renderer/frontend/Portals.h"
#include "renderer/frontend/View.h"
#include "renderer/gl/GLState.h"
#include "renderer/gl/Vars.h"
#include "renderer/programs/ProgramServices.h"
#include "renderer/resources/resources.h"
#include "renderer/world/ModelRegistry.h"
#include "renderer/world/world.h"

using namespace Renderer;

namespace {

// The shared surface of sprites and entities without a usable model.
surfaceType_t entitySurface = SF_ENTITY;

// Has to follow each change of a plane's normal, since the sign bits are taken from it.
void SetPlaneSignBits(Plane& p) {
    p.type = 3;
    PlaneSetSignBits(p);
}

trRefEntity_t* currentEntity = nullptr;

}  // namespace

// The pointer is not owned. It decides the entity stored in appended draw surfaces and the space
// R_CullLocalBox works in, so it must be set before either is used.
void R_SetCurrentEntity(trRefEntity_t* entity) {
    currentEntity = entity;
}

trRefEntity_t* R_CurrentEntity() {
    return currentEntity;
}

// Each value is masked to its field so that a large one cannot spill into its neighbour. Lightmap
// and entity are stored plus one, which turns -1 into 0: shader 2, lightmap -1, entity 0, fog 0
// and index 5 give 2 << 48 | 1 << 29 | 5. With a shader sort above 4 that index becomes 65536 - 5
// = 65531, so a surface added later gets a smaller key.
uint64_t R_MakeSortKey(int sortedIndex, int lightmapNum, int entityNum, int fogNum, int index, float shaderSort) {
    uint64_t indexBits = static_cast<uint64_t>(index) & 0xFFFF;
    if (shaderSort > 4.0f) {
        indexBits = (0x10000 - indexBits) & 0xFFFF;
    }
    return (static_cast<uint64_t>(sortedIndex & 0xFFFF) << DrawSurface::SHADERNUM_SHIFT) |
           ((static_cast<uint64_t>(lightmapNum + 1) & DrawSurface::LIGHTMAP_MASK) << DrawSurface::LIGHTMAP_SHIFT) |
           ((static_cast<uint64_t>(entityNum + 1) & DrawSurface::ENTITYNUM_MASK) << DrawSurface::ENTITYNUM_SHIFT) |
           ((static_cast<uint64_t>(fogNum) & DrawSurface::FOGNUM_MASK) << DrawSurface::FOGNUM_SHIFT) | indexBits;
}

namespace {

DrawSurface& AppendOneDrawSurface(surfaceType_t* surface, shader_t* shader, int lightmapNum, int fogNum,
                                  bool bspSurface) {
    RenderFrameData& frame = R_CurrentFrame();
    // The array is a ring of 65536 entries. The counter itself is not wrapped, which lets
    // R_BuildView work out how many surfaces a view added.
    int index = frame.numDrawSurfs & 0xFFFF;
    DrawSurface& ds = frame.drawSurfs[index];
    ds = DrawSurface{};
    ds.entity = currentEntity;
    ds.surface = surface;
    ds.shader = shader;
    ds.bspSurface = bspSurface;
    const trRefdef_t& rd = R_CurrentRefdef();
    int entityNum = -1;
    // The entity number is the position in the scene's array. Null or an entity from elsewhere
    // keeps -1 and so gets the same key field as the world.
    if (currentEntity && currentEntity >= rd.entities && currentEntity < rd.entities + rd.numEntities) {
        entityNum = static_cast<int>(currentEntity - rd.entities);
    }
    ds.sort = R_MakeSortKey(shader ? shader->sortedIndex : 0, lightmapNum, entityNum, fogNum, frame.numDrawSurfs,
                            shader ? shader->sort : 0.0f);
    frame.numDrawSurfs++;
    return ds;
}

}  // namespace

void R_AppendDrawSurface(surfaceType_t* surface, shader_t* shader, int lightmapNum, int fogNum, bool bspSurface,
                         int) {
    // A remapped shader is drawn as its target throughout: the target's
    // sort and depth companion, not those of the shader it stands for.
    if (shader && shader->remappedShader) {
        shader = shader->remappedShader;
    }
    DrawSurface& ds = AppendOneDrawSurface(surface, shader, lightmapNum, fogNum, bspSurface);
    // Opaque shaders leave depth writing to their companion, drawn in the
    // depth range before every colour pass: without it nothing would hide
    // what lies behind.
    if (shader && shader->depthShader) {
        // The companion takes the next slot and an index of its own. Lightmap and fog are 0
        // because its place in the order should come from the depth shader, not from the colour
        // surface's lighting.
        DrawSurface& depth = AppendOneDrawSurface(surface, shader->depthShader, 0, 0, bspSurface);
        depth.isDepthCompanion = true;
        ds.depthSurface = &depth;
    }
}

// R_BuildView calls this twice. The infinite form comes first, while the visible bounds are not
// yet known; the finite one follows the world walk and fits the far plane to them. Both give the
// same m[0] and m[5].
void R_ComputeViewProjection(bool infinite) {
    ViewParams& v = R_CurrentView();
    const trRefdef_t& rd = R_CurrentRefdef();
    if (rd.rdflags & RDF_NOWORLDMODEL) {
        v.zFar = 2048.0f;
    } else {
        float farthest = 0.0f;
        for (int i = 0; i < 8; i++) {
            // The three low bits of i choose minimum or maximum for x, y and z, so the loop visits
            // the eight corners. Squared distances suffice for the comparison, and the root is
            // taken once at the end.
            Vec3 corner{v.visBounds[i & 1].x, v.visBounds[(i >> 1) & 1].y, v.visBounds[(i >> 2) & 1].z};
            Vec3 d = corner - v.orientation.origin;
            farthest = std::max(farthest, DotProduct(d, d));
        }
        v.zFar = std::sqrt(farthest);
    }
    // Portal views keep the near distance that came with their parameters.
    if (v.portalLevel == 0) {
        v.zNear = FloatOf(Vars().r_znear);
    }
    float zfar = FloatOf(Vars().r_zfar);
    // The variable can only push the far plane out, never cut into the visible bounds.
    if (zfar != 0.0f) {
        v.zFar = std::max(zfar, v.zFar);
    }
    Matrix4& p = v.projectionMatrix;
    // This is the limit of the finite matrix for a far plane at infinity: with near 4, m[10] is -1
    // and m[14] is -8, while a far plane at 1004 gives -1.008 and -8.032. A far distance of zero
    // ends up here too, as the finite form needs some depth to divide by. zFar is left at 0 to
    // mark the case.
    if (infinite || v.zFar <= 0.0f) {
        v.zFar = 0.0f;
        p = Matrix4();
        p.m[0] = 1.0f / std::tan(DEG2RAD(v.fovX) * 0.5f);
        p.m[5] = 1.0f / std::tan(DEG2RAD(v.fovY) * 0.5f);
        p.m[10] = -1.0f;
        p.m[11] = -1.0f;
        p.m[14] = -2.0f * v.zNear;
    } else {
        float xMax = v.zNear * std::tan(DEG2RAD(v.fovX) * 0.5f);
        float yMax = v.zNear * std::tan(DEG2RAD(v.fovY) * 0.5f);
        float depth = v.zFar - v.zNear;
        p = Matrix4();
        p.m[0] = v.zNear / xMax;
        p.m[5] = v.zNear / yMax;
        p.m[10] = -(v.zFar + v.zNear) / depth;
        p.m[11] = -1.0f;
        p.m[14] = -2.0f * v.zFar * v.zNear / depth;
    }
    // Portal views leave this alone and so keep the matrix copied in with their parameters.
    if (v.portalLevel == 0) {
        v.mainProjectionMatrix = p;
    }
}

// Needs the view's world matrices and origin to be set already. For models it builds the
// local-to-world matrix, its inverse and the combined model-view matrix, then measures the
// viewer's offset along the entity's axes.
void R_RotateForEntity(const trRefEntity_t* ent, const ViewParams& view, orientationr_t& out) {
    // Only models carry axes: sprites and the like are built in world space.
    if (ent->e.reType != RT_MODEL) {
        out = view.world;
        return;
    }
    out.origin = ent->e.origin;
    for (int i = 0; i < 3; i++) {
        out.axis[i] = ent->e.axis[i];
    }
    MatrixFromVectors(out.transformMatrix, out.axis[0], out.axis[1], out.axis[2], out.origin);
    MatrixAffineInverse(out.transformMatrix, out.viewMatrix);
    MatrixMultiply(view.world.viewMatrix, out.transformMatrix, out.modelViewMatrix);
    Vec3 delta = view.orientation.origin - out.origin;
    float s = 1.0f;
    // Scaled axes would stretch the dot products: an offset of 10 along an axis of length 2 gives
    // 20, and s = 0.5 brings it back to 10. The length of the first axis serves all three, and a
    // zero axis gives 0 instead of a division by zero.
    if (ent->e.nonNormalizedAxes) {
        float length = VectorLength(out.axis[0]);
        s = length != 0.0f ? 1.0f / length : 0.0f;
    }
    for (int i = 0; i < 3; i++) {
        out.viewOrigin[i] = DotProduct(delta, out.axis[i]) * s;
    }
}

// Plane normals point into the volume. One plane with the box wholly behind it settles the matter
// at once, while a crossing only rules out CULL_IN, so the remaining planes must still be tested.
int R_CullBox(const Plane* frustum, int planes, const Vec3 bounds[2]) {
    bool anyClip = false;
    for (int i = 0; i < planes; i++) {
        int side = BoxPlaneSide(bounds[0], bounds[1], frustum[i]);
        if (side == 2) {
            return CULL_OUT;
        }
        if (side == 3) {
            anyClip = true;
        }
    }
    return anyClip ? CULL_CLIP : CULL_IN;
}

int R_CullWorldBox(const Vec3 bounds[2]) {
    // With culling off the answer is CULL_CLIP rather than CULL_IN, so callers keep the box
    // without taking it as wholly inside.
    if (IntOf(Vars().r_nocull) != 0) {
        return CULL_CLIP;
    }
    return R_CullBox(R_CurrentView().frustum, 5, bounds);
}

// Moves the box into world space with the current entity's transform and tests the axis-aligned
// box around the result. That box can be larger than the turned one, so the error is on the side
// of keeping things. Without a current entity there is no transform to use, and the box is kept.
int R_CullLocalBox(const Vec3 bounds[2]) {
    if (IntOf(Vars().r_nocull) != 0 || !currentEntity) {
        return CULL_CLIP;
    }
    orientationr_t o;
    R_RotateForEntity(currentEntity, R_CurrentView(), o);
    Vec3 worldBounds[2];
    MatrixTransformBounds(o.transformMatrix, bounds[0], bounds[1], worldBounds[0], worldBounds[1]);
    return R_CullBox(R_CurrentView().frustum, 5, worldBounds);
}

// Projects a point that lies radius above the view axis at the location's depth; eye space looks
// down negative z. With a vertical field of view of 90 degrees, radius 10 at depth 100 gives 0.1,
// where 1 is half the view's height. Locations at or behind the eye give 0.
float R_ScreenRadius(float radius, const Vec3& location) {
    const ViewParams& v = R_CurrentView();
    float d = DotProduct(location - v.orientation.origin, v.orientation.axis[0]);
    if (d <= 0.0f) {
        return 0.0f;
    }
    Vec4 p{0.0f, std::fabs(radius), -d, 1.0f}, out;
    MatrixTransform4(v.projectionMatrix, p, out);
    if (out.w == 0.0f) {
        return 0.0f;
    }
    return std::min(out.y / out.w, 1.0f);
}

// Keeps the part in front of the plane. Points within half a unit count as on it and are kept
// without a cut beside them, which avoids slivers. A polygon with no point clearly in front yields
// 0, even if it lies in the plane. The output must be a separate array, and points beyond maxOut
// are dropped.
int R_ClipPolygonToPlane(Vec3* points, int numPoints, const Vec4& plane, Vec3* out, int maxOut) {
    constexpr float EPSILON = 0.5f;
    // The arrays have 62 entries and one is needed for repeating the first point, so 61 points are
    // the limit.
    if (numPoints <= 0 || numPoints > 61) {
        return 0;
    }
    float dists[62];
    int sides[62];
    bool front = false, back = false;
    Vec3 normal{plane.x, plane.y, plane.z};
    for (int i = 0; i < numPoints; i++) {
        dists[i] = DotProduct(points[i], normal) - plane.w;
        sides[i] = dists[i] > EPSILON ? 1 : dists[i] < -EPSILON ? -1 : 0;
        front = front || sides[i] == 1;
        back = back || sides[i] == -1;
    }
    if (!front) {
        return 0;
    }
    if (!back) {
        int n = std::min(numPoints, maxOut);
        std::copy(points, points + n, out);
        return n;
    }
    // Repeating the first point's values lets the last edge read entry i + 1 without a special
    // case.
    dists[numPoints] = dists[0];
    sides[numPoints] = sides[0];
    int count = 0;
    for (int i = 0; i < numPoints && count < maxOut; i++) {
        const Vec3& p1 = points[i];
        if (sides[i] != -1) {
            out[count++] = p1;
        }
        if (sides[i] == 0 || sides[i + 1] == 0 || sides[i + 1] == sides[i] || count >= maxOut) {
            continue;
        }
        const Vec3& p2 = points[(i + 1) % numPoints];
        float denominator = dists[i] - dists[i + 1];
        // The share of the edge before the plane: distances 3 and -1 give 3 / 4, so the cut lies
        // three quarters of the way to p2.
        float t = denominator == 0.0f ? 0.0f : dists[i] / denominator;
        out[count++] = p1 + (p2 - p1) * t;
    }
    return count;
}

// Limits a view's interactions to the array: if a view starts 10 entries before the end and the
// counter has gone 5 past it, the count is 10, not 15.
InteractionSlice R_ViewInteractionSlice(int firstInteraction, int frameInteractions) {
    InteractionSlice slice;
    slice.first = std::clamp(firstInteraction, 0, MAX_INTERACTIONS);
    slice.count = std::clamp(frameInteractions - firstInteraction, 0, MAX_INTERACTIONS - slice.first);
    return slice;
}

// std::sort is not stable, but the index in the low bits of the key settles the order of surfaces
// that agree in everything else.
void R_SortDrawSurfaces(DrawSurface* surfaces, int count) {
    std::sort(surfaces, surfaces + count,
              [](const DrawSurface& a, const DrawSurface& b) { return a.sort < b.sort; });
}

// Entry k becomes the first surface whose shader sort is above k - 1, so range k runs from entry k
// to entry k + 1. Sorts 3, 3, 5 give 0 for entries 0 to 3, 2 for entries 4 and 5, and 3 for the
// rest. The list must be sorted first. A surface without a shader counts as sort 0 and is an
// error.
void R_ComputeSortRanges(ViewParams& v) {
    int k = 0;
    for (int i = 0; i < v.numDrawSurfs; i++) {
        const shader_t* shader = v.drawSurfs[i].shader;
        float sort = shader ? shader->sort : 0.0f;
        if (sort == 0.0f) {
            Sys::Drop("Shader '%s'with sort == SS_BAD", shader ? shader->name : "");
        }
        // Stops one short of the end so that the last entry is left to the loop below and holds
        // the surface count, closing the range before it.
        while (k < MAX_SORT_RANGES - 1 && sort > static_cast<float>(k - 1)) {
            v.firstDrawSurf[k++] = i;
        }
    }
    while (k < MAX_SORT_RANGES) {
        v.firstDrawSurf[k++] = v.numDrawSurfs;
    }
}

namespace {

// Makes each entity current before adding it, because the append call takes the owner from there,
// and clears it at the end so that later surfaces are not credited to the last one.
void AddEntitySurfaces(ViewParams& v) {
    trRefdef_t& rd = R_CurrentRefdef();
    for (int i = 0; i < rd.numEntities; i++) {
        trRefEntity_t* ent = &rd.entities[i];
        currentEntity = ent;
        // First-person models show only in the viewer's own view, while third-person sprites,
        // further down, are left out of exactly that one.
        if ((ent->e.renderfx & RF_FIRST_PERSON) && (v.portalLevel > 0 || v.isMirror)) {
            continue;
        }
        switch (ent->e.reType) {
            case RT_PORTALSURFACE:
                break;
            case RT_SPRITE: {
                if ((ent->e.renderfx & RF_THIRD_PERSON) && v.portalLevel == 0) {
                    break;
                }
                Vec3 bounds[2] = {ent->e.origin - Vec3{ent->e.radius, ent->e.radius, ent->e.radius},
                                  ent->e.origin + Vec3{ent->e.radius, ent->e.radius, ent->e.radius}};
                int fog = 0;
                if (const world_t* world = R_World(); world && world->numFogs > 1) {
                    // Fog 0 means none, so the search starts at 1 and takes the first volume the
                    // sprite's box overlaps. The comparisons are strict: a box that only touches a
                    // volume is not in it.
                    for (int f = 1; f < world->numFogs; f++) {
                        const fog_t& fg = world->fogs[f];
                        bool crossed = true;
                        for (int k = 0; k < 3; k++) {
                            crossed = crossed && bounds[0][k] < fg.bounds[1][k] && bounds[1][k] > fg.bounds[0][k];
                        }
                        if (crossed) {
                            fog = f;
                            break;
                        }
                    }
                }
                R_AppendDrawSurface(&entitySurface, R_GetShaderByHandle(ent->e.customShader), -1, fog);
                break;
            }
            case RT_MODEL: {
                model_t* model = R_GetModelByHandle(ent->e.hModel);
                if (!model || model->type == MOD_BAD) {
                    if (model) {
                        ent->localBounds[0] = ent->localBounds[1] = Vec3{};
                    }
                    // An entity without a usable model is still queued, with the default shader,
                    // instead of vanishing.
                    R_AppendDrawSurface(&entitySurface, R_DefaultShader(), -1, 0);
                    break;
                }
                if (model->type > MOD_IQM) {
                    Sys::Drop("R_AddEntitySurfaces: Bad modeltype");
                }
                R_AddModelSurfaces(ent, model);
                break;
            }
            default:
                Sys::Drop("R_AddEntitySurfaces: Bad reType");
        }
    }
    currentEntity = nullptr;
}

}  // namespace

// Also runs for portal views, where portalLevel is above 0. The steps depend on each other: the
// matrices come before the frustum, the frustum before the world walk, the walk before the finite
// projection, and all surfaces before the sort. The parameters must be an object apart from the
// current view, because their viewID is still read after the view's own has been reset.
void R_BuildView(const ViewParams& parms) {
    trRefdef_t& rd = R_CurrentRefdef();
    RendererCounters& counters = R_Counters();
    rd.viewNum++;
    counters.viewCountNoReset++;
    // The number was raised already, so refused views count as well. Nothing is queued for them.
    if (rd.viewNum > MAX_VIEWS - 1) {
        Log::Notice("MAX_VIEWS (%i) hit. Don't add more mirrors or portals. Skipping view ...", MAX_VIEWS);
        return;
    }
    R_Statistics().c_views++;
    ViewParams& v = R_CurrentView();
    v = parms;
    v.frameSceneNum = counters.frameSceneNum;
    v.frameCount = counters.frameCount;
    v.viewCount = rd.viewNum;
    RenderFrameData& frame = R_CurrentFrame();
    // The counters before anything is added mark where this view's share of the frame's arrays
    // begins.
    int firstDrawSurf = frame.numDrawSurfs;
    int firstInteraction = frame.numInteractions;

    orientationr_t& o = v.orientation;
    o.viewOrigin = o.origin;
    Matrix4 m;
    MatrixFromVectors(m, o.axis[0], o.axis[1], o.axis[2], o.origin);
    Matrix4 inverse;
    MatrixAffineInverse(m, inverse);
    o.viewMatrix2 = inverse;
    // The flip turns the engine's axes, x forward and z up, into GL's eye space, which looks down
    // negative z.
    MatrixMultiply(R_FlipMatrix(), inverse, o.viewMatrix);
    o.modelViewMatrix = o.viewMatrix;
    MatrixIdentity(o.transformMatrix);
    // The world's own orientation sits at the origin with identity axes:
    // world surfaces are in world space, and what the back end derives from
    // an orientation's origin and axes (fog distance and depth vectors, the
    // fog plane seen from the eye) must see them so.
    v.world = o;
    v.world.origin = Vec3{0.0f, 0.0f, 0.0f};
    v.world.axis[0] = Vec3{1.0f, 0.0f, 0.0f};
    v.world.axis[1] = Vec3{0.0f, 1.0f, 0.0f};
    v.world.axis[2] = Vec3{0.0f, 0.0f, 1.0f};

    R_ComputeViewProjection(true);

    // Each side plane goes through the eye and its normal leans inward: at a field of view of 90
    // degrees the first is 0.707 forward plus 0.707 along axis[1]. A point straight ahead is
    // therefore in front of all four.
    if (v.portalLevel == 0) {
        float ax = DEG2RAD(v.fovX) * 0.5f, ay = DEG2RAD(v.fovY) * 0.5f;
        float sx = std::sin(ax), cx = std::cos(ax), sy = std::sin(ay), cy = std::cos(ay);
        v.frustum[0].normal = o.axis[0] * sx + o.axis[1] * cx;
        v.frustum[1].normal = o.axis[0] * sx - o.axis[1] * cx;
        v.frustum[2].normal = o.axis[0] * sy + o.axis[2] * cy;
        v.frustum[3].normal = o.axis[0] * sy - o.axis[2] * cy;
        for (int i = 0; i < 4; i++) {
            v.frustum[i].dist = DotProduct(o.origin, v.frustum[i].normal);
            SetPlaneSignBits(v.frustum[i]);
        }
        v.frustum[4].normal = o.axis[0];
        v.frustum[4].dist = DotProduct(o.axis[0], o.origin + o.axis[0] * FloatOf(Vars().r_znear));
        SetPlaneSignBits(v.frustum[4]);
    } else {
        // A portal view brings its planes in its own eye space, and the inverse view matrix takes
        // them to the world. The portal plane lands in slot 4, where other views have the near
        // plane, so that what lies before the portal is culled.
        Matrix4 toWorld;
        MatrixAffineInverse(v.world.viewMatrix, toWorld);
        for (int i = 0; i < 5; i++) {
            Vec4 eye{v.portalFrustum[i].normal.x, v.portalFrustum[i].normal.y, v.portalFrustum[i].normal.z,
                     v.portalFrustum[i].dist};
            Vec4 world;
            MatrixTransformPlane(toWorld, eye, world);
            v.frustum[i].normal = Vec3{world.x, world.y, world.z};
            v.frustum[i].dist = world.w;
            SetPlaneSignBits(v.frustum[i]);
        }
    }

    v.viewID = -1;
    if (v.portalLevel == 0) {
        v.culledViewID = -1;
        v.portalSurfaceIndex = -1;
    }
    if (glConfig2.usingMaterialSystem && R_WorldMaterialsReady() && !(rd.rdflags & RDF_NOWORLDMODEL)) {
        CullView cull;
        std::copy(&o.origin.x, &o.origin.x + 3, cull.origin);
        // The view has no far plane; the cull pass leaves that one out.
        for (int i = 0; i < 5; i++) {
            std::copy(&v.frustum[i].normal.x, &v.frustum[i].normal.x + 3, cull.frustum[i].normal);
            cull.frustum[i].dist = v.frustum[i].dist;
        }
        std::copy(v.world.modelViewMatrix.m, v.world.modelViewMatrix.m + 16, cull.modelView);
        cull.p00 = v.projectionMatrix.m[0];
        cull.p11 = v.projectionMatrix.m[5];
        // A portal view's parent is the view it was copied from.
        int parent = v.portalLevel > 0 ? parms.viewID : -1;
        uint32_t index = R_RecordCullView(cull, parent, v.portalLevel > 0 ? v.portalSurfaceIndex : -1);
        // A view beyond the cull set's limit gets -1, the same as one that was never recorded.
        v.viewID = index < MAX_CULL_VIEWS ? static_cast<int>(index) : -1;
        if (v.portalLevel == 0) {
            v.culledViewID = R_CulledViewOf(-1, -1);
        }
    }

    // The portal code leaves the portal surface's entity current; the world
    // is nobody's.
    currentEntity = nullptr;
    if (!(rd.rdflags & RDF_NOWORLDMODEL) && R_World()) {
        R_UpdateVisibleLeaves();
    }
    if (IntOf(Vars().r_drawpolies) != 0) {
        currentEntity = nullptr;
        for (int i = 0; i < rd.numPolys; i++) {
            srfPoly_t& poly = rd.polys[i];
            R_AppendDrawSurface(reinterpret_cast<surfaceType_t*>(&poly), R_GetShaderByHandle(poly.hShader), -1,
                                poly.fogIndex);
        }
    }

    // The finite projection has to be in place before the unprojection and the split distances,
    // which both depend on zFar.
    R_ComputeViewProjection(false);
    Matrix4 viewProjection;
    MatrixMultiply(v.projectionMatrix, v.world.viewMatrix, viewProjection);
    // Takes window x, window y and a depth from 0 to 1 back to world space. The scale and the
    // shift first make them -1 to 1: x = 960 in a window 1920 wide becomes 960 * 2 / 1920 - 1 = 0.
    // The floor of 1 avoids a division by zero for an empty window.
    v.unprojectionMatrix = viewProjection;
    MatrixInverse(v.unprojectionMatrix);
    MatrixTranslate(v.unprojectionMatrix, -1.0f, -1.0f, -1.0f);
    MatrixScale(v.unprojectionMatrix, 2.0f / static_cast<float>(std::max(glConfig.vidWidth, 1)),
                2.0f / static_cast<float>(std::max(glConfig.vidHeight, 1)), 2.0f);

    int splits = std::clamp(IntOf(Vars().r_parallelShadowSplits), 0, MAX_SHADOWMAP_SPLITS);
    float weight = FloatOf(Vars().r_parallelShadowSplitWeight);
    float zn = v.zNear, zf = v.zFar;
    float distances[MAX_SHADOWMAP_SPLITS + 2] = {};
    for (int i = 1; i <= splits + 1; i++) {
        float t = static_cast<float>(i) / static_cast<float>(splits + 1);
        // Blends even spacing with logarithmic spacing. For near 4, far 1024 and 3 splits, the
        // first lies at 259 with weight 0 and at 4 * 4 * 1.005 = 16.08 with weight 1. A near
        // distance of 0 drops the logarithmic part, which would divide by it.
        distances[i] = (1.0f - weight) * (zn + (zf - zn) * t) +
                       weight * 1.005f * zn * (zn > 0.0f ? std::pow(zf / zn, t) : 0.0f);
        if (i <= splits) {
            v.parallelSplitDistances[i - 1] = distances[i];
        }
    }
    // One more frustum than there are splits. The slices share their side planes, and each near
    // plane after the first sits at 0.995 of the split distance, so neighbours overlap a little
    // instead of leaving a gap. The far plane's normal points back toward the eye.
    for (int k = 0; k <= splits; k++) {
        for (int i = 0; i < 4; i++) {
            v.splitFrustum[k][i] = v.frustum[i];
        }
        if (k == 0) {
            v.splitFrustum[k][4] = v.frustum[4];
        } else {
            v.splitFrustum[k][4].normal = o.axis[0];
            v.splitFrustum[k][4].dist = DotProduct(o.axis[0], o.origin + o.axis[0] * (0.995f * distances[k]));
            SetPlaneSignBits(v.splitFrustum[k][4]);
        }
        v.splitFrustum[k][5].normal = -o.axis[0];
        v.splitFrustum[k][5].dist = DotProduct(-o.axis[0], o.origin + o.axis[0] * distances[k + 1]);
        SetPlaneSignBits(v.splitFrustum[k][5]);
    }

    if (IntOf(Vars().r_drawentities) != 0) {
        AddEntitySurfaces(v);
    }
    R_SetupLightInteractions(v);

    Vec3 blur{rd.blurVec.x, rd.blurVec.y, rd.blurVec.z};
    Vec3 rotated;
    MatrixTransformNormal(v.world.viewMatrix, blur, rotated);
    rd.blurVec = Vec4{rotated.x, rotated.y, -rotated.z, 0.0f};

    v.numDrawSurfs = std::min(frame.numDrawSurfs - firstDrawSurf, MAX_DRAWSURFS);
    v.drawSurfs = frame.drawSurfs + (firstDrawSurf & 0xFFFF);
    // Say a view starts at slot 65530 and adds 10 surfaces: the counter ends at 65540, and 65540 &
    // 0xFFFF = 4 leaves the four entries at the start of the ring. Sorting and drawing need one
    // unbroken run.
    if (v.drawSurfs + v.numDrawSurfs > frame.drawSurfs + MAX_DRAWSURFS) {
        // The ring wrapped inside this view: take its last entries in order.
        v.drawSurfs = frame.drawSurfs;
        v.numDrawSurfs = std::min(frame.numDrawSurfs & 0xFFFF, v.numDrawSurfs);
    }
    InteractionSlice slice = R_ViewInteractionSlice(firstInteraction, frame.numInteractions);
    v.interactions = frame.interactions + slice.first;
    v.numInteractions = slice.count;

    // The material system draws the static world's depth in the first pass,
    // whatever the list holds.
    bool materials = glConfig2.usingMaterialSystem && R_WorldMaterialsReady();
    if (v.numDrawSurfs > 0 || materials) {
        R_SortDrawSurfaces(v.drawSurfs, v.numDrawSurfs);
        R_ComputeSortRanges(v);
        // Null means there is no room for another command, and the pass is left out. The command
        // holds copies of the scene and the view, as both records are reused for the views that
        // follow.
        if (auto* cmd = R_GetRenderCommand<DrawViewCommand>()) {
            cmd->refdef = rd;
            cmd->viewParms = v;
            cmd->firstPass = true;
        }
        R_AddPortalViews(v, materials);
    }
    // Queued after the portal views so that the back end reaches this pass when they are done, and
    // queued even if the view has no surfaces.
    if (auto* cmd = R_GetRenderCommand<DrawViewCommand>()) {
        cmd->refdef = rd;
        cmd->viewParms = R_CurrentView();
        cmd->firstPass = false;
    }
    if (IntOf(Vars().r_debugSurface) != 0) {
        // What follows calls GL from here instead of through a command, so the queued work has to
        // be finished first.
        R_SyncIfRegistered();
        GL_BindNullProgram();
        GL_Cull(CT_FRONT_SIDED);
        GL_State(0x4010);
        if (R_FrontEndHooks().drawBotDebug) {
            R_FrontEndHooks().drawBotDebug(R_BotDebugDrawCommands());
        }
    }
}

namespace {

// Keeps only a reference, so the bytes must outlive the reader. The position never passes the end,
// which keeps the unsigned subtraction from wrapping, and memcpy allows values at unaligned
// offsets.
struct StreamReader {
    const std::vector<char>& bytes;
    size_t at = 0;
    template <typename T>
    T Read() {
        if (bytes.size() - at < sizeof(T)) {
            Sys::Drop("IPC: Unexpected end of message");
        }
        T value;
        std::memcpy(&value, bytes.data() + at, sizeof(T));
        at += sizeof(T);
        return value;
    }
};

}  // namespace

// Replays the recorded calls into the sink, or only walks and counts them when the sink is null;
// the reads happen either way, to keep the position right. Each operation is one byte followed by
// its own data: operation 3 takes 1 + 12 + 4 = 17 bytes and operation 4, with texture coordinates,
// 25.
int R_ReplayBotDebugDraw(const std::vector<char>& stream, BotDebugDrawSink* sink) {
    StreamReader reader{stream};
    int operations = 0;
    while (reader.at < stream.size()) {
        uint8_t op = reader.Read<uint8_t>();
        operations++;
        switch (op) {
            case 0: {
                uint8_t kind = reader.Read<uint8_t>();
                float size = reader.Read<float>();
                if (sink) sink->Begin(kind, size);
                break;
            }
            case 1:
                if (sink) sink->End();
                break;
            case 2: {
                uint8_t mask = reader.Read<uint8_t>();
                if (sink) sink->DepthMask(mask & 1);
                break;
            }
            case 3:
            case 4: {
                Vec3 p;
                p.x = reader.Read<float>();
                p.y = reader.Read<float>();
                p.z = reader.Read<float>();
                uint32_t color = reader.Read<uint32_t>();
                float st[2] = {};
                if (op == 4) {
                    st[0] = reader.Read<float>();
                    st[1] = reader.Read<float>();
                }
                // The coordinates live in this block, so the sink can use the pointer only during
                // the call.
                if (sink) sink->Vertex(p, color, op == 4 ? st : nullptr);
                break;
            }
            case 5:
                return operations;
            // The length of an unknown operation cannot be told, so nothing after it can be read.
            // It is included in the returned count.
            default:
                Log::Warn("malformed bot debug draw commands");
                return operations;
        }
    }
    return operations;
}

void R_Modellist_f() {
    bool frames = std::strcmp(Cmd_GetArgument(1), "frames") == 0;
    Log::Logger logger = Log::DefaultLogger().WithoutSuppression();
    // Splits a size into whole and hundredth megabytes, rounding down: 1572864 bytes give 1 and
    // 50, printed as 1.50.
    auto megabytes = [](int64_t bytes) {
        constexpr int64_t MiB = 1024 * 1024;
        return std::pair<int, int>(static_cast<int>(bytes / MiB), static_cast<int>(bytes % MiB * 100 / MiB));
    };
    const ModelRegistry& models = R_ModelTable();
    int64_t total = 0;
    int count = 0;
    for (int i = 1; i < models.Count(); i++) {
        const Model& model = models.GetModelByHandle(i);
        auto [whole, hundredths] = megabytes(model.dataSize);
        if (model.type == MODEL_MDV) {
            const MDVModel* previous = nullptr;
            for (int lod = 0; lod < static_cast<int>(model.mdv.size()); lod++) {
                const MDVModel* mdv = model.mdv[lod].get();
                // Neighbouring levels of detail can point to the same mesh, which is listed only
                // once. The size printed is that of the whole model, not of the level.
                if (!mdv || mdv == previous) {
                    continue;
                }
                previous = mdv;
                logger.Notice("%d.%02d MB '%s' LOD = %i", whole, hundredths, model.name, lod);
                if (!frames || mdv->FrameCount() <= 1) {
                    continue;
                }
                logger.Notice("\tnumSurfaces = %i", static_cast<int>(mdv->surfaces.size()));
                logger.Notice("\tnumFrames = %i", mdv->FrameCount());
                for (const auto& surface : mdv->surfaces) {
                    logger.Notice("\t\tmesh = '%s'", surface->name);
                    logger.Notice("\t\t\tnumVertexes = %i", surface->vertexCount);
                    logger.Notice("\t\t\tnumTriangles = %i", static_cast<int>(surface->triangles.size()));
                }
                logger.Notice("\t\tnumTags = %i", mdv->TagCount());
                for (const std::string& tag : mdv->tagNames) {
                    logger.Notice("\t\t\ttagName = '%s'", tag);
                }
            }
        } else {
            logger.Notice("%d.%02d MB '%s'", whole, hundredths, model.name);
        }
        total += model.dataSize;
        count++;
    }
    auto [whole, hundredths] = megabytes(total);
    logger.Notice(" %d.%02d MB total model memory", whole, hundredths);
    logger.Notice(" %i total models", count);
}
