// What the back end draws of surfaces whose geometry the world code owns:
// the dispatch from a draw surface to its tessellation, the scene's
// polygons and sprites, the sky box, and the stage renderer chosen by
// stage type when a stage has none.

#include <cmath>
#include <cstring>
#include <vector>

#include "renderer/backend/Batch.h"
#include "renderer/backend/ShaderEval.h"
#include "renderer/backend/StageRenderers.h"
#include "renderer/frontend/View.h"

namespace {

SurfaceDispatch& Dispatch() {
    static SurfaceDispatch dispatch = nullptr;
    return dispatch;
}

void TessellatePoly(const srfPoly_t& poly) {
    if (poly.numVerts < 3 || !poly.verts) {
        return;
    }
    std::vector<PolyVertex> v(poly.numVerts);
    for (int i = 0; i < poly.numVerts; i++) {
        v[i].xyz = Vec3{poly.verts[i].xyz[0], poly.verts[i].xyz[1], poly.verts[i].xyz[2]};
        v[i].st[0] = poly.verts[i].st[0];
        v[i].st[1] = poly.verts[i].st[1];
        std::memcpy(v[i].modulate, poly.verts[i].modulate, 4);
    }
    Tess_SurfacePolychain(RB_Tess(), v.data(), poly.numVerts);
}

void Trace(const char* text) {
    if (GL_TraceEnabled()) {
        GL_LogTraceComment(text);
    }
}

// A sprite entity: a square of the entity's radius about its origin, facing
// the eye (or lying in the view plane for a sprite shader), turned by the
// entity's rotation.
void TessellateEntity() {
    Trace("--- Tess_SurfaceEntity ---\n");
    const BackEndState& s = RB_State();
    const trRefEntity_t* e = s.currentEntity;
    if (!e || e->e.reType != RT_SPRITE) {
        return;
    }
    Trace("--- Tess_SurfaceSprite ---\n");
    const shader_t* shader = RB_Batch().surfaceShader;
    if (shader && shader->autoSpriteMode) {
        Log::Warn("RT_SPRITE entity should NOT configure its shader (%s) as autosprite", shader->name);
    }
    const Vec3* axis = s.viewParms.orientation.axis;
    Vec3 delta = e->e.origin - s.viewParms.orientation.origin;
    // An eye inside the sprite sees no side of it.
    if (DotProduct(delta, delta) == 0.0f || VectorLength(delta) < 0.0001f) {
        return;
    }
    Vec3 forward = shader && shader->isSpriteShader ? axis[0] : VectorNormalized(delta);
    Vec3 left = CrossProduct(axis[2], forward);
    if (VectorNormalize(left) < 0.0001f) {
        left = Vec3{1.0f, 0.0f, 0.0f};
    }
    if (e->e.rotation != 0.0f) {
        Vec3 turned;
        VectorRotateAroundAxis(turned, forward, left, e->e.rotation);
        left = turned;
    }
    Vec3 up = CrossProduct(forward, left) * e->e.radius;
    left = left * e->e.radius;
    if (s.viewParms.mirrorLevel & 1) {
        left = left * -1.0f;
    }
    float color[4];
    for (int i = 0; i < 4; i++) {
        color[i] = e->e.shaderRGBA[i] * 0.003921569f;
    }
    Tess_AddQuadStampExt(RB_Tess(), e->e.origin, left, up, color, axis[0]);
}

// Ends the batch and begins it again with the same parameters.
void FlushAndRestart(Tessellator& t) {
    if (t.end) {
        t.end();
    } else {
        t.Reset();
    }
    if (t.begin) {
        t.begin();
    }
}

// A batch draws either from the stream buffers or from one static pair:
// switching flushes what was queued against the other.
void UseBuffers(Tessellator& t, VBO* vbo, IBO* ibo) {
    if (R_BoundVBO() != vbo || R_BoundIBO() != ibo || t.multiDraw.Full()) {
        if (t.numIndexes || t.multiDraw.count) {
            FlushAndRestart(t);
        }
        R_BindVBO(vbo);
        R_BindIBO(ibo);
    }
}

// Merged world surfaces (and the sky box) keep no processor copy: their
// triangles are an index range of the world's static buffers.
void TessellateVboMesh(const WorldVboMesh& mesh, Tessellator& t) {
    if (!mesh.vertexBuffer || !mesh.indexBuffer || mesh.indexCount <= 0 || mesh.indexOffset < 0) {
        return;
    }
    UseBuffers(t, mesh.vertexBuffer, mesh.indexBuffer);
    t.multiDraw.Add(mesh.indexCount, mesh.indexOffset);
}

// Processor-written vertexes never go into a batch bound to a static pair.
void UseStreamBuffers(Tessellator& t) {
    bool staticBound = R_BoundVBO() && R_BoundIBO() && R_BoundVBO() != t.vbo && R_BoundIBO() != t.ibo;
    if (staticBound && t.vbo && t.ibo) {
        UseBuffers(t, t.vbo, t.ibo);
    }
}

}  // namespace

void RB_SetSurfaceDispatch(SurfaceDispatch dispatch) {
    Dispatch() = dispatch;
}

void RB_TessellateSurface(surfaceType_t* surface) {
    if (!surface) {
        return;
    }
    if (*surface == SF_POLY) {
        TessellatePoly(*reinterpret_cast<const srfPoly_t*>(surface));
        return;
    }
    if (*surface == SF_ENTITY) {
        TessellateEntity();
        return;
    }
    if (Dispatch()) {
        Dispatch()(surface, RB_Tess());
        return;
    }
    if (*surface == SURFACE_VBO_MESH) {
        if (const auto* mesh = dynamic_cast<const WorldVboMesh*>(R_SurfaceRecordOf(surface))) {
            TessellateVboMesh(*mesh, RB_Tess());
        }
        return;
    }
    // World faces, curves and triangle soups from their processor copies.
    if (*surface == SURFACE_FACE || *surface == SURFACE_GRID || *surface == SURFACE_TRIANGLES) {
        const auto* geometry = dynamic_cast<const WorldGeometry*>(R_SurfaceRecordOf(surface));
        if (geometry && !geometry->vertexes.empty() && !geometry->triangles.empty()) {
            UseStreamBuffers(RB_Tess());
            Tess_AddTriangles(RB_Tess(), geometry->vertexes.data(), geometry->triangles.data(),
                              geometry->VertexCount(), geometry->TriangleCount());
        }
    }
}

void RB_ClearWorldImages() {
    RB_WorldImages() = WorldImages{};
}

bool RB_TessellateSkyBox(Tessellator& tess) {
    // The world's cube lives in static buffers: the batch draws it in place.
    const WorldVboMesh* mesh = R_SkyBoxSurface();
    if (!mesh) {
        return false;
    }
    TessellateVboMesh(*mesh, tess);
    return tess.multiDraw.count > 0;
}

void RB_DefaultStageRenderer(shaderStage_t* stage) {
    switch (stage->type) {
    case ST_LIGHTMAP:
    case ST_DIFFUSEMAP:
    case ST_COLLAPSE_COLORMAP:
    case ST_COLLAPSE_DIFFUSEMAP:
        Render_lightMapping(stage);
        break;
    case ST_REFLECTIONMAP:
    case ST_COLLAPSE_REFLECTIONMAP:
        Render_reflection_CB(stage);
        break;
    case ST_SKYBOXMAP: Render_skybox(stage); break;
    case ST_SCREENMAP: Render_screen(stage); break;
    case ST_PORTALMAP: Render_portal(stage); break;
    case ST_HEATHAZEMAP: Render_heatHaze(stage); break;
    case ST_LIQUIDMAP: Render_liquid(stage); break;
    case ST_COLORMAP:
    case ST_STYLELIGHTMAP:
    case ST_STYLECOLORMAP:
        if (RB_State().projection2D) {
            Render_generic2D(stage);
        } else {
            Render_generic3D(stage);
        }
        break;
    default:
        // Maps that only feed other stages (normal, height, specular,
        // glow, attenuation) draw nothing of their own.
        break;
    }
}

Image* RB_WorldLightmap(int lightmapNum) {
    const WorldImages& w = RB_WorldImages();
    return lightmapNum >= 0 && lightmapNum < static_cast<int>(w.lightmaps.size()) ? w.lightmaps[lightmapNum]
                                                                                  : nullptr;
}

Image* RB_WorldDeluxemap(int lightmapNum) {
    const WorldImages& w = RB_WorldImages();
    return lightmapNum >= 0 && lightmapNum < static_cast<int>(w.deluxemaps.size()) ? w.deluxemaps[lightmapNum]
                                                                                   : nullptr;
}

const RB_FogRecord* RB_WorldFog(int fogNum) {
    const WorldImages& w = RB_WorldImages();
    return fogNum > 0 && fogNum < static_cast<int>(w.fogs.size()) && w.fogs[fogNum].hasParameters ? &w.fogs[fogNum]
                                                                                                 : nullptr;
}

bool RB_WorldHasSky() {
    return RB_WorldImages().hasSky;
}


