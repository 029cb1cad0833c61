// The back end's surface dispatch for what the world code owns: world
// faces, curves and triangle soups that have a place in the static world
// buffers are queued as index ranges of those buffers (touching ranges
// merge, so one multi-draw call covers many surfaces); the others, and all
// of them with the matching r_vbo* variable at 0, are copied into the
// stream buffers from their processor copies.

#include <cstddef>

#include "core/core.h"
#include "renderer/backend/backend.h"
#include "renderer/world/WorldTypes.h"
#include "renderer/world/world.h"

namespace {

// The variable, once it exists; 1 (the default) before.
bool Enabled(const char* name, Cvar::LegacyView*& view) {
    if (!view) {
        view = Cvar::FindLegacyView(name);
    }
    return !view || view->integer != 0;
}

void Trace(const char* text) {
    if (GL_TraceEnabled()) {
        GLIMP_LOGCOMMENT(text);
    }
}

void FlushAndRestart(Tessellator& tess) {
    if (tess.end) {
        tess.end();
    } else {
        tess.Reset();
    }
    if (tess.begin) {
        tess.begin();
    }
}

// Processor-written vertexes never go into a batch bound to a static pair.
void UseStreamBuffers(Tessellator& tess) {
    if (R_BoundVBO() && R_BoundIBO() && tess.vbo && tess.ibo) {
        Tess_UseBuffers(tess, tess.vbo, tess.ibo);
    }
}

void AddGeometry(Tessellator& tess, const WorldGeometry& g, bool useStatic) {
    if (useStatic && g.vertexBuffer && g.indexBuffer) {
        Tess_AddMultiDraw(tess, g.vertexBuffer, g.indexBuffer, g.TriangleCount() * 3, g.indexOffset);
        return;
    }
    if (g.vertexes.empty() || g.triangles.empty()) {
        return;
    }
    UseStreamBuffers(tess);
    Tess_AddTriangles(tess, g.vertexes.data(), g.triangles.data(), g.VertexCount(), g.TriangleCount());
}

// The entity's skeleton as the skinning reads it: the two records share
// their layout (the module interface's).
const refSkeleton_t* SkeletonOf(const trRefEntity_t* entity) {
    static_assert(sizeof(RefSkeleton) == sizeof(refSkeleton_t), "one skeleton layout");
    static_assert(offsetof(RefSkeleton, bones) == offsetof(refSkeleton_t, bones), "one skeleton layout");
    return entity ? reinterpret_cast<const refSkeleton_t*>(&entity->e.skeleton) : nullptr;
}

void TessellateWorldSurface(surfaceType_t* surface, Tessellator& tess) {
    static Cvar::LegacyView *faces = nullptr, *curves = nullptr, *triangles = nullptr;
    SurfaceRecord* record = R_SurfaceRecordOf(surface);
    if (!record) {
        return;
    }
    switch (record->type) {
        case SURFACE_BAD:
            Trace("--- Tess_SurfaceBad ---\n");
            Log::Notice("Bad surface tesselated.");
            break;
        case SURFACE_FACE:
            Trace("--- Tess_SurfaceFace ---\n");
            AddGeometry(tess, static_cast<const WorldGeometry&>(*record), Enabled("r_vboFaces", faces));
            break;
        case SURFACE_GRID:
            Trace("--- Tess_SurfaceGrid ---\n");
            AddGeometry(tess, static_cast<const WorldGeometry&>(*record), Enabled("r_vboCurves", curves));
            break;
        case SURFACE_TRIANGLES:
            Trace("--- Tess_SurfaceTriangles ---\n");
            AddGeometry(tess, static_cast<const WorldGeometry&>(*record), Enabled("r_vboTriangles", triangles));
            break;
        case SURFACE_VBO_MESH: {
            Trace("--- Tess_SurfaceVBOMesh ---\n");
            const auto& mesh = static_cast<const WorldVboMesh&>(*record);
            if (mesh.vertexBuffer && mesh.indexBuffer && mesh.indexCount > 0 && mesh.indexOffset >= 0) {
                Tess_AddMultiDraw(tess, mesh.vertexBuffer, mesh.indexBuffer, mesh.indexCount, mesh.indexOffset);
            }
            break;
        }
        case SURFACE_MDV: {
            Trace("--- Tess_SurfaceMDV ---\n");
            const trRefEntity_t* e = RB_State().currentEntity;
            UseStreamBuffers(tess);
            Tess_SurfaceMDV(tess, static_cast<const MDVSurface&>(*record), e ? e->e.frame : 0,
                            e ? e->e.oldframe : 0, e ? e->e.backlerp : 0.0f);
            break;
        }
        case SURFACE_MD5: {
            Trace("--- Tess_SurfaceMD5 ---\n");
            const auto& surface = static_cast<const MD5Surface&>(*record);
            if (surface.model) {
                UseStreamBuffers(tess);
                Tess_SurfaceMD5(tess, surface, SkeletonOf(RB_State().currentEntity));
            }
            break;
        }
        case SURFACE_IQM: {
            Trace("--- Tess_SurfaceIQM ---\n");
            const auto& surface = static_cast<const IQMSurface&>(*record);
            if (surface.model) {
                UseStreamBuffers(tess);
                Tess_SurfaceIQMCpu(tess, surface, SkeletonOf(RB_State().currentEntity));
            }
            break;
        }
        case SURFACE_FLARE:
            Trace("--- Tess_SurfaceFlare ---\n");
            Tess_SurfaceFlare(tess, static_cast<const WorldFlare&>(*record));
            break;
        default:
            // Skipped surfaces draw nothing.
            break;
    }
}

}  // namespace

void Tess_UseBuffers(Tessellator& tess, VBO* vbo, IBO* ibo) {
    if (R_BoundVBO() != vbo || R_BoundIBO() != ibo || tess.multiDraw.Full()) {
        if (tess.numIndexes || tess.multiDraw.count) {
            FlushAndRestart(tess);
        }
        R_BindVBO(vbo);
        R_BindIBO(ibo);
    }
}

bool Tess_AddMultiDraw(Tessellator& tess, VBO* vbo, IBO* ibo, int indexCount, int firstIndex) {
    Tess_UseBuffers(tess, vbo, ibo);
    tess.multiDraw.Add(indexCount, firstIndex);
    return true;
}

void R_InitSurfaceDispatch() {
    RB_SetSurfaceDispatch(&TessellateWorldSurface);
}
