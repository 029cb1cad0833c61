// The back end's surface dispatch for what the world code owns: world
// faces, curves and triangle soups that have a place in the static world
// buffers are queued as index ranges of those buffers (touching ranges
// merge, so one multi-draw call covers many surfaces); the others, and all
// of them with the matching r_vbo* variable at 0, are copied into the
// stream buffers from their processor copies. Model surfaces with static
// buffers of their own are drawn from them at once, the GPU interpolating
// MD3 frames or skinning MD5 and IQM vertexes.

#include <algorithm>
#include <cstddef>

#include "core/core.h"
#include "renderer/backend/backend.h"
#include "renderer/gl/Vars.h"
#include "renderer/world/world.h"
#include "renderer/world/WorldTypes.h"

namespace {

void Trace(const char* text) {
    if (GL_TraceEnabled()) {
        GLIMP_LOGCOMMENT(text);
    }
}

// Ends the current batch and begins a new one through the tessellator's own callbacks. With no end
// callback the batch is just reset, so whatever was queued is dropped. Callers set counts, flags
// and bones after this call, so that they describe the new batch and not the one being finished.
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
    // Returning to the batch's own pair goes through Tess_UseBuffers, which first draws any ranges
    // queued against the static pair. When the stream pair is already bound and the range list has
    // room, nothing happens and the batch keeps growing.
    if (R_BoundVBO() && R_BoundIBO() && tess.vbo && tess.ibo) {
        Tess_UseBuffers(tess, tess.vbo, tess.ibo);
    }
}

// A surface takes the static path only if the caller asks for it and both buffers exist; otherwise
// its processor copies are used. Indexes are counted three to a triangle: 20 triangles at
// indexOffset 300 are queued as 60 indexes from index 300.
void AddGeometry(Tessellator& tess, const WorldGeometry& g, bool useStatic) {
    if (useStatic && g.vertexBuffer && g.indexBuffer) {
        Tess_AddMultiDraw(tess, g.vertexBuffer, g.indexBuffer, g.TriangleCount() * 3, g.indexOffset);
        return;
    }
    if (g.vertexes.empty() || g.triangles.empty()) {
        return;
    }
    // Must come before the vertexes are added, since changing buffers may end the batch and start
    // another.
    UseStreamBuffers(tess);
    Tess_AddTriangles(tess, g.vertexes.data(), g.triangles.data(), g.VertexCount(), g.TriangleCount());
}

// The entity's skeleton as the skinning reads it: the two records share
// their layout (the module interface's).
const refSkeleton_t* SkeletonOf(const trRefEntity_t* entity) {
    // The cast below reads one record's bytes as the other type, so a field changed in one must
    // change in the other too. The asserts check the total size and the place of the bones, not
    // the remaining fields.
    static_assert(sizeof(RefSkeleton) == sizeof(refSkeleton_t), "one skeleton layout");
    static_assert(offsetof(RefSkeleton, bones) == offsetof(refSkeleton_t, bones), "one skeleton layout");
    return entity ? reinterpret_cast<const refSkeleton_t*>(&entity->e.skeleton) : nullptr;
}

// Draws the batch set up from a model's static pair, then begins the batch
// again so that the surfaces after it go on in the same batch.
void DrawStaticModelBatch(Tessellator& tess) {
    FlushAndRestart(tess);
}

void TessellateVboMdvMesh(Tessellator& tess, const MDVVboSurface& surface) {
    Trace("--- Tess_SurfaceVBOMDVMesh ---\n");
    if (!surface.vbo || !surface.ibo) {
        return;
    }
    const trRefEntity_t* e = RB_State().currentEntity;
    const int frame = e ? e->e.frame : 0, oldFrame = e ? e->e.oldframe : 0;
    const float backLerp = e ? e->e.backlerp : 0.0f;
    // Surfaces queued earlier are drawn while their own buffers are still bound; binding the
    // model's pair first would draw them from the wrong vertexes.
    FlushAndRestart(tess);
    R_BindVBO(surface.vbo);
    R_BindIBO(surface.ibo);
    tess.numIndexes = surface.numIndexes;
    tess.numVertexes = surface.numVerts;
    tess.vboVertexAnimation = true;
    GLStateCache& cache = GL_StateCache();
    // A backLerp of 0.25 gives a weight of 0.75. When both frames are the same there is nothing to
    // blend, and the weight is 0 whatever backLerp says.
    cache.vertexAttribsInterpolation = frame == oldFrame ? 0.0f : 1.0f - backLerp;
    cache.vertexAttribsOldFrame = oldFrame;
    cache.vertexAttribsNewFrame = frame;
    DrawStaticModelBatch(tess);
}

// Draws one piece of an MD5 model with its own small set of bones. boneRemapInverse leads from a
// bone slot of the piece to a bone of the model: 17 in slot 2 means that slot 2 uses model bone
// 17. The skeleton is null when there is no current entity.
void TessellateVboMd5Mesh(Tessellator& tess, const MD5GpuPiece& piece, const refSkeleton_t* skeleton) {
    Trace("--- Tess_SurfaceVBOMD5Mesh ---\n");
    if (!piece.vbo || !piece.ibo || !piece.model || piece.boneCount <= 0 || piece.boneCount > MAX_BONES ||
        piece.boneRemapInverse.size() < static_cast<size_t>(piece.boneCount)) {
        return;
    }
    const MD5Model& model = *piece.model;
    const int modelBones = std::min<int>(static_cast<int>(model.bones.size()), MAX_BONES);
    BindBone bind[MAX_BONES];
    for (int i = 0; i < modelBones; i++) {
        bind[i] = {model.bones[i].bindRotation, model.bones[i].bindTranslation, model.bones[i].bindScale};
    }
    // Each slot must name a bone whose bind pose was filled in above; with 40 model bones, 0 to 39
    // are accepted. The check runs before the flush, so a rejected piece leaves the batch and the
    // bindings untouched.
    for (int k = 0; k < piece.boneCount; k++) {
        if (piece.boneRemapInverse[k] < 0 || piece.boneRemapInverse[k] >= modelBones) {
            return;
        }
    }
    FlushAndRestart(tess);
    R_BindVBO(piece.vbo);
    R_BindIBO(piece.ibo);
    tess.numIndexes = piece.numIndexes;
    tess.numVertexes = piece.numVerts;
    tess.vboVertexSkinning = true;
    tess.numBones = piece.boneCount;
    SetupSkinningBones(tess.bones, piece.boneCount, bind, skeleton, model.scale, tess.skipTangents,
                       piece.boneRemapInverse.data());
    DrawStaticModelBatch(tess);
}

// Draws one surface as a range of its vertex and index buffers, skinned by the GPU. The caller has
// already checked that the model and both buffers exist.
void TessellateVboIqm(Tessellator& tess, const IQMSurface& surface, const refSkeleton_t* skeleton) {
    const IQModel& model = *surface.model;
    const int joints = std::min(model.numJoints, MAX_BONES);
    BindBone bind[MAX_BONES];
    for (int i = 0; i < joints && i < static_cast<int>(model.joints.size()); i++) {
        bind[i] = {model.joints[i].rot, model.joints[i].trans, model.joints[i].scale};
    }
    // Processor-written vertexes already in the batch are drawn first.
    Tess_UseBuffers(tess, surface.vbo, surface.ibo);
    if (joints > 0) {
        tess.numBones = joints;
        SetupSkinningBones(tess.bones, joints, bind, skeleton, model.scale, tess.skipTangents);
    } else {
        // A model without joints still goes through the skinning path, so it gets a single bone
        // that carries only the scale. A model scale of 2 with a skeleton scale of 0.5 gives 1;
        // without a skeleton the second factor is 1.
        const float d = skeleton ? skeleton->scale : 1.0f;
        tess.numBones = 1;
        tess.bones[0] = TransformRTS{};
        tess.bones[0].scale = model.scale * d;
    }
    tess.vboVertexSkinning = true;
    // Triangles become indexes here: 50 triangles from triangle 100 are 150 indexes from index
    // 300.
    tess.multiDraw.Add(surface.numTriangles * 3, surface.firstTriangle * 3);
    tess.numVertexes = surface.numVertexes;
    DrawStaticModelBatch(tess);
}

// Picks the drawing path by the record's type. The casts below are unchecked, so the type must
// match the record's real class. Surfaces that end up in Tess_AddMultiDraw stay queued, while
// models with static buffers are drawn before this returns.
void TessellateWorldSurface(surfaceType_t* surface, Tessellator& tess) {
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
            AddGeometry(tess, static_cast<const WorldGeometry&>(*record), Renderer::r_vboFaces.Int() != 0);
            break;
        case SURFACE_GRID:
            Trace("--- Tess_SurfaceGrid ---\n");
            AddGeometry(tess, static_cast<const WorldGeometry&>(*record), Renderer::r_vboCurves.Int() != 0);
            break;
        case SURFACE_TRIANGLES:
            Trace("--- Tess_SurfaceTriangles ---\n");
            AddGeometry(tess, static_cast<const WorldGeometry&>(*record), Renderer::r_vboTriangles.Int() != 0);
            break;
        case SURFACE_VBO_MESH: {
            Trace("--- Tess_SurfaceVBOMesh ---\n");
            const auto& mesh = static_cast<const WorldVboMesh&>(*record);
            // This type has no processor copy to fall back on here, so a mesh without buffers or
            // with an empty range draws nothing.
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
            // Static buffers choose GPU skinning; a model lacking either one is skinned on the
            // processor into the stream buffers.
            if (surface.model && surface.vbo && surface.ibo) {
                TessellateVboIqm(tess, surface, SkeletonOf(RB_State().currentEntity));
            } else if (surface.model) {
                UseStreamBuffers(tess);
                Tess_SurfaceIQMCpu(tess, surface, SkeletonOf(RB_State().currentEntity));
            }
            break;
        }
        case SURFACE_VBO_MDVMESH:
            TessellateVboMdvMesh(tess, static_cast<const MDVVboSurface&>(*record));
            break;
        case SURFACE_VBO_MD5MESH:
            TessellateVboMd5Mesh(tess, static_cast<const MD5GpuPiece&>(*record),
                                 SkeletonOf(RB_State().currentEntity));
            break;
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

// Makes the given pair current for the batch. Queued indexes and ranges refer to the buffers bound
// when they were added, so they are drawn before the binding changes. A full range list forces the
// same flush even when the pair stays the same, which makes room for the next range.
void Tess_UseBuffers(Tessellator& tess, VBO* vbo, IBO* ibo) {
    if (R_BoundVBO() != vbo || R_BoundIBO() != ibo || tess.multiDraw.Full()) {
        if (tess.numIndexes || tess.multiDraw.count) {
            FlushAndRestart(tess);
        }
        R_BindVBO(vbo);
        R_BindIBO(ibo);
    }
}

// Queues a range counted in indexes, not bytes. Tess_UseBuffers has to run first, as it may flush
// the batch and empties a full list. For example, 60 indexes from 300 and then 30 from 360 touch,
// so they can go as 90 from 300. The answer is always true.
bool Tess_AddMultiDraw(Tessellator& tess, VBO* vbo, IBO* ibo, int indexCount, int firstIndex) {
    Tess_UseBuffers(tess, vbo, ibo);
    tess.multiDraw.Add(indexCount, firstIndex);
    return true;
}

// Hands the dispatch function to the back end. That function is local to this source, so this call
// is how world and model surfaces reach it, and it must come before they are drawn.
void R_InitSurfaceDispatch() {
    RB_SetSurfaceDispatch(&TessellateWorldSurface);
}
