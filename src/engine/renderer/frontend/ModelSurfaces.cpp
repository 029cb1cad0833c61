// Model entities in a view: which frames and level of detail they show,
// whether they are in the view at all, and one draw surface per model
// surface with the material the entity, its skin or the model gives it.

#include <algorithm>
#include <cmath>

#include "renderer/frontend/View.h"
#include "renderer/gl/Vars.h"
#include "renderer/resources/resources.h"
#include "renderer/world/ModelRegistry.h"
#include "renderer/world/world.h"
#include "renderer/world/WorldTypes.h"

using namespace Renderer;

// The cgame's entity bones and the skeleton code's are one layout.
static_assert(sizeof(RefBone) == sizeof(refBone_t) && offsetof(RefBone, rotation) == offsetof(refBone_t, t.rot) &&
                  offsetof(RefBone, origin) == offsetof(refBone_t, t.trans) &&
                  offsetof(RefBone, scale) == offsetof(refBone_t, t.scale),
              "one bone layout");
// RE_InterpolateTag casts the entity's skeleton straight to the cgame's type, so the bone array
// must start at the same offset in both; the total size is asserted there.
static_assert(offsetof(RefSkeleton, bones) == offsetof(refSkeleton_t, bones), "one skeleton layout");

namespace {

const Model& ModelOf(const trRefEntity_t* entity) {
    return R_ModelTable().GetModelByHandle(entity->e.hModel);
}

// A sphere in the entity's space against the view's five planes.
int CullLocalSphere(const trRefEntity_t* entity, const Vec3& localOrigin, float radius) {
    if (IntOf(Vars().r_nocull) != 0) {
        return CULL_CLIP;
    }
    // The centre is moved through the entity's axes but the radius is not scaled with them, so the
    // test holds for axes of unit length; CullVertexModel skips it for others.
    Vec3 p = entity->e.origin + entity->e.axis[0] * localOrigin.x + entity->e.axis[1] * localOrigin.y +
             entity->e.axis[2] * localOrigin.z;
    bool clipped = false;
    const ViewParams& v = R_CurrentView();
    for (int i = 0; i < 5; i++) {
        // d is how far inside the plane the centre lies. With radius 8, -10 is wholly outside and
        // ends the test, 5 straddles the plane, and 20 is inside this plane but must still pass
        // the rest.
        float d = DotProduct(p, v.frustum[i].normal) - v.frustum[i].dist;
        if (d < -radius) {
            return CULL_OUT;
        }
        if (d <= radius) {
            clipped = true;
        }
    }
    return clipped ? CULL_CLIP : CULL_IN;
}

// The radius is measured from the model's origin, not the middle of the box, by taking the larger
// absolute extent on each axis. Bounds of (-3, -4, 0) to (1, 2, 12) give the corner (3, 4, 12) and
// the radius 13.
float RadiusFromBounds(const Vec3& mins, const Vec3& maxs) {
    Vec3 corner;
    for (int i = 0; i < 3; i++) {
        corner[i] = std::max(std::fabs(mins[i]), std::fabs(maxs[i]));
    }
    return VectorLength(corner);
}

void SetWorldBounds(trRefEntity_t* entity) {
    orientationr_t o;
    R_RotateForEntity(entity, R_CurrentView(), o);
    MatrixTransformBounds(o.transformMatrix, entity->localBounds[0], entity->localBounds[1],
                          entity->worldBounds[0], entity->worldBounds[1]);
}

// The first source that applies wins: custom shader, skin, own material, default shader. The skin
// lookup is handed the own material, which may be null, and its answer is passed on unchanged.
shader_t* SurfaceShader(const trRefEntity_t* entity, const char* surfaceName, const void* own) {
    if (entity->e.customShader) {
        return R_GetShaderByHandle(entity->e.customShader);
    }
    auto* material = static_cast<shader_t*>(const_cast<void*>(own));
    if (entity->e.customSkin > 0) {
        return R_SkinShaderForModelSurface(entity->e.customSkin, surfaceName, material);
    }
    return material ? material : R_DefaultShader();
}

// Frames outside the model show frame 0; the wrap flag folds them back in.
void CheckFrames(trRefEntity_t* entity, const Model& model, int frames) {
    // Leaves before the modulo below, which is undefined for zero frames.
    if (frames <= 0) {
        entity->e.frame = entity->e.oldframe = 0;
        return;
    }
    if (entity->e.renderfx & RF_WRAP_FRAMES) {
        // The remainder keeps its sign in C++: with 10 frames, 13 becomes 3, but -1 stays -1 and
        // falls to the range check.
        entity->e.frame %= frames;
        entity->e.oldframe %= frames;
    }
    // One bad index resets both, so frame 12 with old frame 3 of a 10-frame model shows frame 0
    // alone, not a blend with frame 3.
    if (entity->e.frame < 0 || entity->e.frame >= frames || entity->e.oldframe < 0 ||
        entity->e.oldframe >= frames) {
        Log::Debug("R_AddMDVSurfaces: no such frame %d to %d for '%s' (%d)", entity->e.frame,
                   entity->e.oldframe, model.name, frames);
        entity->e.frame = entity->e.oldframe = 0;
    }
}

// Indexes level 0 by the entity's frame, so CheckFrames must have run first. The larger the model
// looks on screen, the lower the level chosen.
int ChooseLod(const trRefEntity_t* entity, const Model& model) {
    int levels = std::max(model.numLods, 1);
    if ((entity->e.renderfx & RF_NOLOD) || levels <= 1) {
        return 0;
    }
    const MDVFrame& f = model.mdv[0]->frames[entity->e.frame];
    float projected = R_ScreenRadius(RadiusFromBounds(f.mins, f.maxs), entity->e.origin);
    float flod = 0.0f;
    if (projected != 0.0f) {
        flod = 1.0f - std::min(FloatOf(Vars().r_lodScale), 20.0f) * projected;
    }
    // With r_lodScale 5, a projected radius of 0.1 and 3 levels, flod is 0.5, the product 1.5 and
    // the level 1. A very large model makes flod negative, which clamps to 0.
    int lod = std::clamp(static_cast<int>(flod * static_cast<float>(levels)), 0, levels - 1);
    // The bias shifts a level that is already valid, so the sum needs its own clamp: level 1 with
    // a bias of 5 gives 2 when there are 3 levels.
    return std::clamp(lod + IntOf(Vars().r_lodBias), 0, levels - 1);
}

const MDVModel* LodModel(const Model& model, int lod) {
    // Walks from the wanted level down toward 0 and takes the first one loaded, so a gap is filled
    // by a lower-numbered level.
    for (int i = std::clamp(lod, 0, MD3_MAX_LODS); i >= 0; i--) {
        if (model.mdv[i]) {
            return model.mdv[i].get();
        }
    }
    return nullptr;
}

int CullVertexModel(const trRefEntity_t* entity, const MDVModel& mdv) {
    const MDVFrame& now = mdv.frames[entity->e.frame];
    const MDVFrame& old = mdv.frames[entity->e.oldframe];
    if (!entity->e.nonNormalizedAxes) {
        int a = CullLocalSphere(entity, now.localOrigin, now.radius);
        int b =
            entity->e.frame == entity->e.oldframe ? a : CullLocalSphere(entity, old.localOrigin, old.radius);
        // Two spheres that are both in or both out settle it. If they disagree, or either touches
        // a plane, the box around both frames decides.
        if (a == b && a != CULL_CLIP) {
            return a;
        }
    }
    Vec3 bounds[2] = {Vec3{std::min(now.mins.x, old.mins.x), std::min(now.mins.y, old.mins.y),
                           std::min(now.mins.z, old.mins.z)},
                      Vec3{std::max(now.maxs.x, old.maxs.x), std::max(now.maxs.y, old.maxs.y),
                           std::max(now.maxs.z, old.maxs.z)}};
    return R_CullLocalBox(bounds);
}

// The bounds of a skeletal model: the entity's skeleton's when it has one,
// else the model's.
void SkeletalBounds(trRefEntity_t* entity, const Vec3 modelBounds[2]) {
    const RefSkeleton& skeleton = entity->e.skeleton;
    if (skeleton.type == 1 || skeleton.type == 2) {
        entity->localBounds[0] = skeleton.bounds[0] * skeleton.scale;
        entity->localBounds[1] = skeleton.bounds[1] * skeleton.scale;
    } else {
        entity->localBounds[0] = modelBounds[0];
        entity->localBounds[1] = modelBounds[1];
    }
}

// Models draw from their own static buffers unless the renderer started
// with r_vboModels 0.
bool VboModels() {
    return r_vboModels.Int() != 0;
}

// Whether the GPU pieces of an MD5 surface hold all its triangles; a
// surface that could not be split whole draws on the processor.
bool PiecesCoverSurface(const MD5Model& md5, int surfaceIndex) {
    size_t triangles = 0;
    for (const MD5GpuPiece& piece : md5.gpuPieces) {
        if (piece.surfaceIndex == surfaceIndex) {
            if (!piece.vbo || !piece.ibo) {
                return false;
            }
            triangles += piece.triangles.size();
        }
    }
    // Pieces of 500 and 400 triangles cover a surface of 900; 500 alone do not. The zero test
    // turns away surfaces without pieces, even empty ones.
    return triangles > 0 && triangles == md5.surfaces[surfaceIndex]->triangles.size();
}

// Culls the entity and sets up its lighting; false when it adds nothing.
bool Accept(trRefEntity_t* entity, int cull) {
    // Stored before any return, because R_ForEachModelSurface reads it later to decide whether the
    // entity is walked.
    entity->cull = cull;
    // Lights read the bounds of entities outside the view too.
    SetWorldBounds(entity);
    if (cull == CULL_OUT) {
        return false;
    }
    // Third-person entities still cast shadows in the main view, through
    // their light interactions, but draw nothing there.
    if ((entity->e.renderfx & RF_THIRD_PERSON) && R_CurrentView().portalLevel == 0) {
        return false;
    }
    R_SetupEntityLighting(R_CurrentRefdef(), entity, nullptr);
    return true;
}

}  // namespace

// Relies on the cull result and modelLod that R_AddModelSurfaces left in the entity, so it belongs
// after that call for the same view. Brush surfaces go to the submodel walk and do not pass
// through SurfaceShader.
void R_ForEachModelSurface(const trRefEntity_t* entity,
                           const std::function<void(surfaceType_t*, shader_t*)>& visit) {
    if (entity->e.reType != RT_MODEL || entity->cull == CULL_OUT) {
        return;
    }
    const Model& model = ModelOf(entity);
    switch (model.type) {
        case MODEL_BRUSH:
            if (model.brush) {
                R_ForEachSubmodelSurface(*model.brush, visit);
            }
            break;
        case MODEL_MDV:
            if (const MDVModel* mdv = LodModel(model, entity->modelLod)) {
                // The static buffers are used for the whole model or not at all: if their count
                // differs from the surface count, the loop below visits the plain surfaces
                // instead.
                if (VboModels() && mdv->vboSurfaces.size() == mdv->surfaces.size()) {
                    for (const auto& gpu : mdv->vboSurfaces) {
                        visit(R_SurfaceTypeOf(gpu.get()),
                              SurfaceShader(entity, gpu->surface->name.c_str(), gpu->surface->material));
                    }
                    break;
                }
                for (const auto& surface : mdv->surfaces) {
                    visit(R_SurfaceTypeOf(surface.get()),
                          SurfaceShader(entity, surface->name.c_str(), surface->material));
                }
            }
            break;
        case MODEL_MD5:
            if (model.md5) {
                const bool gpu = VboModels() && glConfig2.vboVertexSkinningAvailable;
                for (size_t i = 0; i < model.md5->surfaces.size(); i++) {
                    const auto& surface = model.md5->surfaces[i];
                    // A mesh is named by its material in the file.
                    shader_t* shader = SurfaceShader(entity, surface->shaderName.c_str(), surface->material);
                    if (gpu && PiecesCoverSurface(*model.md5, static_cast<int>(i))) {
                        // One surface may be visited several times here, once per piece, each time
                        // with the same shader.
                        for (const MD5GpuPiece& piece : model.md5->gpuPieces) {
                            if (piece.surfaceIndex == static_cast<int>(i)) {
                                visit(R_SurfaceTypeOf(const_cast<MD5GpuPiece*>(&piece)), shader);
                            }
                        }
                    } else {
                        visit(R_SurfaceTypeOf(surface.get()), shader);
                    }
                }
            }
            break;
        case MODEL_IQM:
            if (model.iqm) {
                for (const auto& surface : model.iqm->surfaces) {
                    visit(R_SurfaceTypeOf(surface.get()),
                          SurfaceShader(entity, surface->name.c_str(), surface->material));
                }
            }
            break;
        default:
            break;
    }
}

// Each model type fills localBounds, culls, and derives the world bounds before lighting and fog,
// which depend on them. Brush models finish inside their case; the others leave the switch and
// share the fog lookup and surface walk at the end. The model comes from the entity's handle, not
// from the second parameter.
void R_AddModelSurfaces(trRefEntity_t* entity, const model_t*) {
    const Model& model = ModelOf(entity);
    entity->modelLod = 0;
    switch (model.type) {
        case MODEL_BRUSH: {
            if (!model.brush) {
                return;
            }
            entity->localBounds[0] = model.brush->mins;
            entity->localBounds[1] = model.brush->maxs;
            entity->cull = R_CullLocalBox(entity->localBounds);
            SetWorldBounds(entity);
            if (entity->cull == CULL_OUT) {
                return;
            }
            R_SetupEntityLighting(R_CurrentRefdef(), entity, nullptr);
            R_AddSubmodelSurfaces(*model.brush, R_BoundsFogNumber(entity->worldBounds));
            return;
        }
        case MODEL_MDV: {
            const MDVModel* lod0 = model.mdv[0].get();
            // Marked as culled so that a later R_ForEachModelSurface skips the entity too.
            if (!lod0 || lod0->frames.empty()) {
                entity->cull = CULL_OUT;
                return;
            }
            // Must come before ChooseLod and the frame lookups below, which index by these values
            // unchecked.
            CheckFrames(entity, model, lod0->FrameCount());
            entity->modelLod = ChooseLod(entity, model);
            const MDVModel* mdv = LodModel(model, entity->modelLod);
            // Every level holds the same frames; a level cut short shows
            // the first level's.
            if (!mdv || mdv->FrameCount() != lod0->FrameCount()) {
                entity->modelLod = 0;
                mdv = lod0;
            }
            const MDVFrame& now = mdv->frames[entity->e.frame];
            const MDVFrame& old = mdv->frames[entity->e.oldframe];
            for (int i = 0; i < 3; i++) {
                entity->localBounds[0][i] = std::min(now.mins[i], old.mins[i]);
                entity->localBounds[1][i] = std::max(now.maxs[i], old.maxs[i]);
            }
            if (!Accept(entity, CullVertexModel(entity, *mdv))) {
                return;
            }
            break;
        }
        case MODEL_MD5:
            if (!model.md5) {
                entity->cull = CULL_OUT;
                return;
            }
            SkeletalBounds(entity, model.md5->bounds);
            if (!Accept(entity, R_CullLocalBox(entity->localBounds))) {
                return;
            }
            break;
        case MODEL_IQM:
            if (!model.iqm) {
                entity->cull = CULL_OUT;
                return;
            }
            SkeletalBounds(entity, model.iqm->bounds);
            if (!Accept(entity, R_CullLocalBox(entity->localBounds))) {
                return;
            }
            break;
        default:
            return;
    }
    // One fog number, found from the world bounds that Accept has just set, serves all surfaces of
    // the model.
    int fog = R_BoundsFogNumber(entity->worldBounds);
    R_ForEachModelSurface(entity, [fog](surfaceType_t* surface, shader_t* shader) {
        R_AppendDrawSurface(surface, shader, -1, fog);
    });
}

int RE_InterpolateTag(orientation_t* tag, const refEntity_t* entity, const char* tagName, int startIndex) {
    if (!tag || !entity || !tagName) {
        return -1;
    }
    const auto* e = reinterpret_cast<const RefEntity*>(entity);
    static_assert(sizeof(RefSkeleton) == sizeof(refSkeleton_t), "one skeleton layout");
    const auto* skeleton = reinterpret_cast<const refSkeleton_t*>(&e->skeleton);
    return R_InterpolateModelTag(tag, e->hModel, e->frame, e->oldframe, e->backlerp, skeleton, tagName, startIndex);
}
