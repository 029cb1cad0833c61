// Generation of the world's materials and command buffers, the per-frame
// GPU passes (counter clearing, depth pyramid, culling, compaction) and the
// indirect drawing of each material with its textures kept resident.

#include "renderer/backend/material/Material.h"

#include <fmt/printf.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/core.h"
#include "renderer/backend/backend.h"
#include "renderer/backend/StageRenderers.h"
#include "renderer/frontend/frontend.h"
#include "renderer/frontend/RenderCommands.h"
#include "renderer/gl/Vars.h"
#include "renderer/programs/Catalogue.h"
#include "renderer/programs/GLShader.h"
#include "renderer/resources/ShaderInternal.h"
#include "renderer/world/world.h"

using namespace Renderer;

namespace {

using namespace Material;

// Integer division rounded up, used for batch, workgroup and alignment counts: 130 items in groups
// of 64 give (130 + 63) / 64 = 3. The divisor must not be zero, and a + b - 1 has to fit in 32
// bits.
uint32_t DivideUp(uint32_t a, uint32_t b) { return (a + b - 1) / b; }

// Smallest multiple that is not below n. An n already on a multiple stays as it is, so RoundUp(24,
// 12) is 24 while RoundUp(20, 12) is 24 as well.
uint32_t RoundUp(uint32_t n, uint32_t multiple) { return DivideUp(n, multiple) * multiple; }

// Follows the remap chain to the shader that finally applies. The walk stops after 8 links, so
// shaders that remap to each other in a circle cannot hang the loader. A null shader comes back as
// null, which callers test for.
shader_t* Remapped(shader_t* shader) {
    for (int i = 0; shader && shader->remappedShader && i < 8; i++) {
        shader = shader->remappedShader;
    }
    return shader;
}

// Stage maximum the surfaces need: one command per stage and one for a
// depth pre-pass companion, rounded up to a multiple of 4.
uint32_t NeededStages(const shader_t* shader) {
    // A shader with 4 stages and a depth shader needs 5 slots, which rounds up to 8. The extra
    // slot is the one GenerateCommandBuffers gives to the companion's first stage, ahead of the
    // surface's own stages.
    uint32_t n = static_cast<uint32_t>(shader->numStages) + (shader->depthShader ? 1u : 0u);
    return RoundUp(n, 4);
}

// Tells whether a texture matrix can differ from frame to frame. The first group moves by its
// nature, a stretch only with a wave function, and the expression-driven kinds only when an
// expression holds operations. The rest count as fixed, so a new animated kind must be added here
// or its matrix is written once at load and then stays still.
bool TexModChangesWithTime(const TexMod& mod) {
    switch (mod.type) {
    case TMOD_TURBULENT:
    case TMOD_SCROLL:
    case TMOD_ROTATE:
    case TMOD_ENTITY_TRANSLATE:
        return true;
    case TMOD_STRETCH:
        return mod.wave.func != GF_NONE;
    case TMOD_SCROLL2:
    case TMOD_SCALE2:
    case TMOD_CENTERSCALE:
    case TMOD_SHEAR:
        return mod.sExp.numOps > 0 || mod.tExp.numOps > 0;
    case TMOD_ROTATE2:
        return mod.rExp.numOps > 0;
    default:
        return false;
    }
}

}  // namespace

// Size in 32-bit words of one surface's entry for this material, padding included. It is at least
// 1 even without a shader, because GenerateMaterialsBuffer divides by it and rounds to it.
uint32_t MaterialRecord::RecordWords() const {
    uint32_t words = shader ? shader->materialStructSize + shader->materialStructPadding : 0;
    return std::max<uint32_t>(words, 1);
}

// Maps a shader's sort to the index of a bucket: exactly 2 gives 0, the range 3 to 4 gives 1, and
// any other value, including one below 2 or between 2 and 3, gives 2. The sort limits set in the
// MaterialSystem constructor follow the same split and must be changed together with it.
uint32_t R_MaterialBucketOfSort(float sort) {
    if (sort == 2.0f) {
        return 0;
    }
    if (sort >= 3.0f && sort <= 4.0f) {
        return 1;
    }
    return 2;
}

// Decides whether a stage's data has to be rewritten each frame. FormMaterials calls it before it
// counts the stage as static or dynamic, and GenerateMaterialsBuffer later picks the static or
// dynamic region by the same flag, so the flag must not change between the two.
void R_ComputeStageDynamics(shaderStage_t& stage) {
    stage.colorDynamic = stage.rgbGen == CGEN_WAVEFORM || stage.rgbGen == CGEN_CUSTOM_RGB ||
                         stage.rgbGen == CGEN_CUSTOM_RGBs || stage.alphaGen == AGEN_WAVEFORM ||
                         stage.alphaGen == AGEN_CUSTOM;
    stage.texMatricesDynamic = false;
    stage.texturesDynamic = false;
    for (const TextureBundle& bundle : stage.bundles) {
        for (int i = 0; i < bundle.numTexMods; i++) {
            stage.texMatricesDynamic = stage.texMatricesDynamic || TexModChangesWithTime(bundle.texMods[i]);
        }
        // A single image is fixed, while a video or a sequence of two or more images swaps the
        // texture and so makes the stage dynamic.
        stage.texturesDynamic = stage.texturesDynamic || bundle.isVideoMap || bundle.numImageAnimations > 1;
    }
    const ShaderExpression* expressions[] = {
        &stage.ifExp,          &stage.rgbExp,        &stage.redExp,           &stage.greenExp,
        &stage.blueExp,        &stage.alphaExp,      &stage.alphaTestExp,     &stage.refractionIndexExp,
        &stage.specularExponentMinExp, &stage.specularExponentMaxExp, &stage.fresnelPowerExp,
        &stage.fresnelScaleExp, &stage.fresnelBiasExp, &stage.normalIntensityExp, &stage.fogDensityExp,
        &stage.depthScaleExp,  &stage.deformMagnitudeExp};
    bool expression = false;
    // One expression with operations is enough. Expression fields added to the stage belong in the
    // list above, otherwise a stage that uses only the new one is treated as static.
    for (const ShaderExpression* e : expressions) {
        expression = expression || e->numOps > 0;
    }
    // The flag is only ever raised here: a stage that was already marked dynamic keeps the mark
    // even when none of the tests hold.
    stage.dynamic = stage.dynamic || stage.texturesDynamic || expression || stage.colorDynamic ||
                    stage.texMatricesDynamic;
}

MaterialSystem::MaterialSystem() {
    // These limits decide which buckets a call to DrawWorldMaterials covers, since a bucket is
    // drawn only if its whole span lies inside the requested sort range.
    buckets[0].lowestSort = 2;
    buckets[0].highestSort = 2;
    buckets[1].lowestSort = 3;
    buckets[1].highestSort = 4;
    buckets[2].lowestSort = 5;
    buckets[2].highestSort = 22;
}

MaterialSystem& R_MaterialSystem() {
    // The one instance is built on the first call and lives until the program ends, so pointers
    // into it stay valid across world loads.
    static MaterialSystem system;
    return system;
}

// Creates the buffer names only; storage comes later, when a world is generated. Other methods
// test Id() on some of these buffers and skip the upload when there is no name, which leaves the
// generated tables in contents_ alone. The debug buffer gets a name only on request, and its
// binding and filling depend on that.
void MaterialSystem::GenBuffers(bool debug) {
    materialsSSBO.GenBuffer();
    surfaceDescriptorsSSBO.GenBuffer();
    surfaceCommandsSSBO.GenBuffer();
    culledCommandsBuffer.GenBuffer();
    surfaceBatchesUBO.GenBuffer();
    atomicCommandCountersBuffer.GenBuffer();
    portalSurfacesSSBO.GenBuffer();
    if (debug) {
        debugSSBO.GenBuffer();
    }
}

void MaterialSystem::DeleteBuffers() {
    for (MaterialBuffer* b : {&materialsSSBO, &surfaceDescriptorsSSBO, &surfaceCommandsSSBO, &culledCommandsBuffer,
                              &surfaceBatchesUBO, &atomicCommandCountersBuffer, &portalSurfacesSSBO, &debugSSBO}) {
        b->DelBuffer();
    }
}

// Runs twice per generation. Before FormMaterials the buckets are empty, so only the stage tests
// can fail; afterwards the material and batch totals count too. A maxStages of 0 means that no
// maximum has been chosen yet and skips the second stage test.
MaterialLimit MaterialSystem::CheckLimits(const std::vector<MaterialSurface>& surfaces) const {
    for (const MaterialSurface& s : surfaces) {
        const shader_t* shader = Remapped(s.shader);
        if (shader && static_cast<uint32_t>(shader->numStages) > MAX_STAGES_PER_SURFACE) {
            return MaterialLimit::TooManyStages;
        }
        if (shader && maxStages != 0 && NeededStages(shader) > maxStages) {
            return MaterialLimit::TooManyStages;
        }
    }
    uint32_t materials = 0;
    uint32_t batches = 0;
    for (const MaterialBucket& bucket : buckets) {
        materials += static_cast<uint32_t>(bucket.materials.size());
        for (const MaterialRecord& m : bucket.materials) {
            // totalDrawSurfCount rises once per surface stage, and each of those stages later
            // becomes one draw command. This sum therefore matches the batch count that
            // GenerateCommandBuffers arrives at. Rounding is per material, so a material with a
            // single command still takes a whole batch.
            batches += DivideUp(m.totalDrawSurfCount, COMMANDS_PER_BATCH);
        }
    }
    if (materials > MAX_MATERIALS) {
        return MaterialLimit::TooManyMaterials;
    }
    if (batches > MAX_SURFACE_COMMAND_BATCHES) {
        return MaterialLimit::TooManyBatches;
    }
    return MaterialLimit::None;
}

// Builds everything the GPU passes need from a list of surfaces: sorts out sky, portal and
// autosprite surfaces, forms materials, fills the buffers and finally takes the drawn surfaces
// away from the ordinary world walk. It returns false, with the system emptied again, when the
// world exceeds a limit.
bool MaterialSystem::GenerateWorldMaterials(std::vector<MaterialSurface> surfaces) {
    // Free sets maxStages back to 0, so the value is read first and restored after it. A value of
    // 0 from both sources means that it is worked out from the surfaces below.
    uint8_t stages = maxStages ? maxStages : R_ShaderState().materialMaxStages;
    Free();
    maxStages = stages;
    Log::Debug("Generating world materials");
    generatingWorldCommandBuffer = true;

    // The list with its depth pre-pass companions; reserved whole first, as
    // the materials and companions point into it.
    drawSurfs.clear();
    // Each surface adds at most itself and one companion, so twice the input count is enough to
    // keep the vector from growing. A reallocation would leave depthSurface and the materials'
    // drawSurfs pointers dangling.
    drawSurfs.reserve(surfaces.size() * 2);
    std::vector<MaterialSurface> portals;
    float mins[3] = {1e30f, 1e30f, 1e30f};
    float maxs[3] = {-1e30f, -1e30f, -1e30f};
    for (MaterialSurface& s : surfaces) {
        s.shader = Remapped(s.shader);
        if (!s.shader) {
            continue;
        }
        for (int k = 0; k < 3; k++) {
            // The bounds take in each surface that has a shader, including sky, portals and
            // autosprites that are not drawn here, since the sorting out happens further down.
            mins[k] = std::min(mins[k], s.sphere.origin[k] - s.sphere.radius);
            maxs[k] = std::max(maxs[k], s.sphere.origin[k] + s.sphere.radius);
        }
        if (s.shader->isSky) {
            if (std::find(skyShaders.begin(), skyShaders.end(), s.shader) == skyShaders.end()) {
                skyShaders.push_back(s.shader);
            }
        }
        // Portals leave the list here: they get no material and no descriptor, only a bounding
        // sphere in the portal buffer built near the end.
        if (s.shader->isPortal) {
            portals.push_back(s);
            continue;
        }
        if (s.shader->autoSpriteMode != 0 && !s.shader->isSky) {
            autospriteDrawSurfs.push_back(s);
        }
        if (s.shader->isSky || s.shader->autoSpriteMode != 0) {
            continue;
        }
        drawSurfs.push_back(s);
        if (s.shader->depthShader) {
            // The companion is copied before the next push, uses the depth shader, and has no
            // lightmap. It directly follows its owner, so the owner is the second entry from the
            // end once the companion has been added.
            MaterialSurface& owner = drawSurfs.back();
            MaterialSurface depth = owner;
            depth.shader = s.shader->depthShader;
            depth.lightMapNum = -1;
            depth.depthPrePass = true;
            drawSurfs.push_back(depth);
            drawSurfs[drawSurfs.size() - 2].depthSurface = &drawSurfs.back();
        }
    }
    if (!surfaces.empty()) {
        std::copy(mins, mins + 3, worldMins);
        std::copy(maxs, maxs + 3, worldMaxs);
    }
    Log::Notice("World bounds: min: %f %f %f max: %f %f %f", worldMins[0], worldMins[1], worldMins[2], worldMaxs[0],
                worldMaxs[1], worldMaxs[2]);

    if (maxStages == 0) {
        uint32_t needed = 0;
        for (const MaterialSurface& s : drawSurfs) {
            needed = std::max(needed, NeededStages(s.shader));
        }
        // 252 is the largest multiple of 4 that an 8-bit maxStages can hold, so the clamp keeps
        // the cast from wrapping. A surface that needs more than the clamped value is then turned
        // down by CheckLimits.
        maxStages = static_cast<uint8_t>(std::min<uint32_t>(needed, 252));
    }
    // The stage test comes before FormMaterials because the per-stage arrays on a surface and the
    // loops over them stop at MAX_STAGES_PER_SURFACE; a shader with more stages would otherwise be
    // drawn in part.
    MaterialLimit limit = CheckLimits(drawSurfs);
    if (limit == MaterialLimit::None) {
        FormMaterials();
        limit = CheckLimits(drawSurfs);
    }
    if (limit != MaterialLimit::None) {
        const char* what = limit == MaterialLimit::TooManyMaterials ? "more than 64 materials"
                           : limit == MaterialLimit::TooManyBatches ? "more than 4096 command batches"
                                                                    : "more surface stages than the programs hold";
        Log::Warn("The world needs %s: drawing it without the material system", what);
        // The chosen stage maximum outlives the failure, so a later generation starts from the
        // same value and does not derive another one.
        uint8_t keep = maxStages;
        Free();
        maxStages = keep;
        return false;
    }
    // A descriptor is four words for the bounding sphere followed by one command index per stage
    // slot. With maxStages 4 that makes 8 words.
    descriptorSize = maxStages + 4u;

    // The order matters: the materials buffer step creates the draw commands and their ids, and
    // the command buffer step counts and looks up those commands.
    GenerateMaterialsBuffer();
    GenerateCommandBuffers();

    Log::Debug("Generating portal bounding spheres");
    totalPortals = static_cast<uint32_t>(portals.size());
    contents_.portalSurfaces.clear();
    if (totalPortals) {
        std::vector<PortalSurface> initial(size_t(totalPortals) * MAX_VIEWFRAMES);
        for (uint32_t i = 0; i < totalPortals; i++) {
            PortalSurface p{};
            p.boundingSphere = portals[i].sphere;
            p.drawSurfID = i;
            // A negative distance marks a portal as not seen. VisiblePortals skips such records,
            // so nothing is reported before the GPU has written real distances.
            p.distance = -1.0f;
            portalSurfaces.push_back(p);
            portalDrawSurfs.push_back(portals[i]);
            for (uint32_t vf = 0; vf < MAX_VIEWFRAMES; vf++) {
                // Records are grouped by view-frame, with totalPortals entries in each. With 3
                // portals, portal 1 of view-frame 2 sits at 1 + 2 * 3 = 7.
                initial[i + size_t(vf) * totalPortals] = p;
            }
        }
        contents_.portalSurfaces = initial;
        if (portalSurfacesSSBO.Id()) {
            portalSurfacesSSBO.BindBuffer(GL_SHADER_STORAGE_BUFFER);
            portalSurfacesSSBO.BufferStorage(GL_SHADER_STORAGE_BUFFER, totalPortals * 80, 2, initial.data());
            portalSurfacesSSBO.MapAll(GL_SHADER_STORAGE_BUFFER);
            portalSurfacesSSBO.UnBindBuffer(GL_SHADER_STORAGE_BUFFER);
        }
    }
    generatingWorldCommandBuffer = false;
    generatedWorldCommandBuffer = true;

    // What the materials draw, the view's world walk leaves out.
    std::vector<const void*> taken;
    for (const MaterialSurface& d : drawSurfs) {
        // A companion carries the same worldSurface as its owner, so it is left out to list each
        // surface once.
        if (d.worldSurface && !d.depthPrePass) {
            taken.push_back(d.worldSurface);
        }
    }
    if (!taken.empty()) {
        R_SetMaterialWorldSurfaces(taken);
        // Remembers that the world walk was changed, so that Free hands the surfaces back. Without
        // it they would stay hidden from the ordinary path after the materials are gone.
        worldSurfacesTaken_ = true;
    }
    return true;
}

// Gives each stage of each listed surface a material, reusing one with equal state where possible.
// Ids are handed out in the order records join a bucket, so an id is also the index of its record
// in that bucket; AddDrawCommand and GenerateCommandBuffers index with it, and reordering or
// erasing records would break them.
void MaterialSystem::FormMaterials() {
    std::array<uint32_t, 3> nextID{};
    totalDrawSurfs = 0;
    for (MaterialSurface& d : drawSurfs) {
        shader_t* shader = d.shader;
        // Companions are not counted, as they get no descriptor of their own: their command goes
        // into the descriptor of their owner.
        if (!d.depthPrePass) {
            totalDrawSurfs++;
        }
        uint32_t previous = 0;
        for (int j = 0; j < shader->numStages && j < static_cast<int>(MAX_STAGES_PER_SURFACE); j++) {
            shaderStage_t& stage = shader->stages[j];
            uint32_t bucket = R_MaterialBucketOfSort(shader->sort);
            MaterialRecord candidate;
            candidate.sort = bucket;
            // A later stage has to be drawn after the one before it. Materials in a bucket are
            // drawn in id order, so the previous stage's material id becomes the lower limit for
            // this one.
            if (j > 0) {
                candidate.useSync = true;
                candidate.syncMaterial = previous;
            }
            candidate.stateBits = stage.stateBits & STATE_BITS_MASK;
            candidate.shaderBinder = stage.shaderBinder;
            candidate.cullType = shader->cullType;
            candidate.usePolygonOffset = shader->polygonOffset;
            candidate.vbo = d.vbo;
            candidate.ibo = d.ibo;
            R_ComputeStageDynamics(stage);
            if (stage.materialProcessor) {
                stage.materialProcessor(&candidate, &stage, &d);
            }

            std::vector<MaterialRecord>& list = buckets[bucket].materials;
            MaterialRecord* chosen = nullptr;
            for (MaterialRecord& m : list) {
                // Equal state is not enough for a later stage. If stage 0 landed in material 3, a
                // matching material 1 is passed over because it would be drawn too early; a match
                // with id 3 or higher is taken, and failing that a new record is added at the end.
                if (m.SameAs(candidate) && (!candidate.useSync || m.id >= candidate.syncMaterial)) {
                    chosen = &m;
                    break;
                }
            }
            if (!chosen) {
                candidate.id = nextID[bucket]++;
                list.push_back(std::move(candidate));
                // Valid only until the next push into this list, which may move the records. That
                // is why surfaces keep ids and not pointers to materials.
                chosen = &list.back();
            }
            stage.useMaterialSystem = true;
            chosen->totalDrawSurfCount++;
            (stage.dynamic ? chosen->totalDynamicDrawSurfCount : chosen->totalStaticDrawSurfCount)++;
            // A surface joins its materials only while its own stages are
            // walked, so it can only be the last one listed.
            if (chosen->drawSurfs.empty() || chosen->drawSurfs.back() != &d) {
                chosen->drawSurfs.push_back(&d);
            }
            d.materialIDs[j] = chosen->id;
            // Ids start from 0 in each bucket, so a material is identified only by the pair of
            // bucket and id.
            d.materialPackIDs[j] = bucket;
            previous = chosen->id;
        }
    }
}

// Lays out one entry per surface stage, with the static entries of the materials first and the
// dynamic ones after them. That lets UpdateDynamicSurfaces map a single range at the end of the
// buffer. The second half fills the entries, collects the textures and records the draw commands.
void MaterialSystem::GenerateMaterialsBuffer() {
    Log::Debug("Generating materials buffer");
    uint32_t n = 0;
    for (MaterialBucket& bucket : buckets) {
        for (MaterialRecord& m : bucket.materials) {
            uint32_t r = m.RecordWords();
            // The start is aligned to the entry size so that it can be expressed as a whole number
            // of entries. For r = 12 and n = 20 it moves to 24, which is entry 2 when the buffer
            // is read as an array of this material's structs.
            n = RoundUp(n, r);
            m.staticMaterialsSSBOOffset = n;
            n += r * m.totalStaticDrawSurfCount;
        }
    }
    dynamicDrawSurfsOffset = n;
    for (MaterialBucket& bucket : buckets) {
        for (MaterialRecord& m : bucket.materials) {
            uint32_t r = m.RecordWords();
            n = RoundUp(n, r);
            m.dynamicMaterialsSSBOOffset = n;
            n += r * m.totalDynamicDrawSurfCount;
        }
    }
    dynamicDrawSurfsSize = n - dynamicDrawSurfsOffset;

    // The pointer taken below stays valid because the table is not resized again; the updaters
    // write straight into it.
    contents_.materials.assign(n, 0);
    uint32_t* start = contents_.materials.data();
    Texture* white = R_Builtins().whiteImage ? R_Builtins().whiteImage->texture : nullptr;
    Texture* black = R_Builtins().blackImage ? R_Builtins().blackImage->texture : nullptr;
    // Adds a texture to the material once and ignores null. With bindless textures the handle is
    // created here, ahead of the first draw, while residency is left to MakeTexturesResident.
    auto addTexture = [](MaterialRecord& m, Texture* t) {
        if (!t || std::find(m.textures.begin(), m.textures.end(), t) != m.textures.end()) {
            return;
        }
        if (R_ImageConfig().bindlessTextures && !t->hasHandle) {
            GL_GenBindlessHandle(t);
        }
        m.textures.push_back(t);
    };

    for (uint32_t b = 0; b < buckets.size(); b++) {
        for (MaterialRecord& m : buckets[b].materials) {
            uint32_t r = m.RecordWords();
            for (MaterialSurface* d : m.drawSurfs) {
                bool foundDynamic = false;
                for (int j = 0; j < d->shader->numStages && j < static_cast<int>(MAX_STAGES_PER_SURFACE); j++) {
                    // A surface can use several materials, and its stages are walked again for
                    // each of them. Both numbers must match, as the same id occurs in more than
                    // one bucket.
                    if (d->materialIDs[j] != m.id || d->materialPackIDs[j] != b) {
                        continue;
                    }
                    shaderStage_t& stage = d->shader->stages[j];
                    uint32_t offset = stage.dynamic ? m.dynamicMaterialsSSBOOffset : m.staticMaterialsSSBOOffset;
                    uint32_t& counter = stage.dynamic ? m.currentDynamicDrawSurfCount : m.currentStaticDrawSurfCount;
                    uint32_t k = counter++;
                    // For r = 12, an offset of 24 and the second entry (k = 1), the slot is (24 +
                    // 12) / 12 = 3. The division leaves no remainder because the offset is a
                    // multiple of r.
                    uint32_t slot = (offset + r * k) / r;
                    d->materialsSSBOOffset[j] = slot;
                    if (stage.dynamic) {
                        d->dynamicStage = true;
                        foundDynamic = true;
                    }
                    for (const TextureBundle& bundle : stage.bundles) {
                        for (int i = 0; i < bundle.numImageAnimations && i < MAX_IMAGE_ANIMATIONS; i++) {
                            if (bundle.image[i]) {
                                addTexture(m, bundle.image[i]->texture);
                            }
                        }
                    }
                    // The second test matters when the lightmapping program is not loaded: a
                    // material without a shader would otherwise compare equal to the null pointer.
                    if (m.shader == static_cast<GLShader*>(gl_lightMappingShaderMaterial) && m.shader) {
                        // Missing lightmaps are replaced by white and missing deluxe maps by
                        // black.
                        addTexture(m, d->lightMap ? d->lightMap->texture : white);
                        addTexture(m, d->deluxeMap ? d->deluxeMap->texture : black);
                    }

                    // The updater's textures are recorded into the shared cmd, which
                    // AddDrawCommand copies into the material. The recording is ended before that
                    // call so that later binds do not land in it.
                    R_SetRecordingDrawCommand(&cmd.textures);
                    if (stage.surfaceDataUpdater) {
                        stage.surfaceDataUpdater(start, &m, d, static_cast<uint32_t>(j));
                    }
                    R_SetRecordingDrawCommand(nullptr);
                    AddDrawCommand(m.id, b, slot, d->numIndexes, d->firstIndex);
                    d->drawCommandIDs[j] = lastCommandID;
                    if (stage.dynamic) {
                        d->materialsSSBOOffset[j] = (offset + r * k - dynamicDrawSurfsOffset) / r;
                    }
                }
                if (foundDynamic) {
                    dynamicDrawSurfs.push_back(d);
                }
            }
        }
    }

    if (materialsSSBO.Id()) {
        materialsSSBO.BindBuffer(GL_SHADER_STORAGE_BUFFER);
        materialsSSBO.BufferData(GL_SHADER_STORAGE_BUFFER, GLsizeiptr(n) * 4, contents_.materials.data(),
                                 GL_DYNAMIC_DRAW);
        materialsSSBO.UnBindBuffer(GL_SHADER_STORAGE_BUFFER);
    }
    uint32_t total = 0;
    for (const MaterialBucket& bucket : buckets) {
        total += static_cast<uint32_t>(bucket.materials.size());
    }
    Log::Notice("Generated %u materials from %u surfaces", total, static_cast<uint32_t>(drawSurfs.size()));
}

// Completes the shared cmd and appends a copy to the material. Call it after the surface's
// textures have been recorded, since it resets the texture count for the next command. The
// position of the new command is left in lastCommandID for the caller to store on the surface.
void MaterialSystem::AddDrawCommand(uint32_t materialID, uint32_t bucket, uint32_t slot, uint32_t count,
                                    uint32_t firstIndex) {
    cmd.count = count;
    cmd.firstIndex = firstIndex;
    // The slot travels as the base instance of the indirect command, so that each draw in a
    // multi-draw carries the index of its own entry.
    cmd.baseInstance = slot;
    cmd.materialsSSBOOffset = slot;
    MaterialRecord& m = buckets[bucket].materials[materialID];
    m.drawCommands.push_back(cmd);
    cmd.textures.count = 0;
    lastCommandID = static_cast<uint32_t>(m.drawCommands.size() - 1);
}

// Turns the per-material command lists into flat tables: batches that name their material, a
// command table padded to whole batches, and a descriptor per surface that points at its commands.
// The tables are then copied into the GL buffers if those exist.
void MaterialSystem::GenerateCommandBuffers() {
    Log::Debug("Generating world command buffer");
    uint32_t global = 0;
    uint32_t offset = 0;
    for (MaterialBucket& bucket : buckets) {
        for (MaterialRecord& m : bucket.materials) {
            // Unlike id, this number runs on across the buckets. DrawWorldMaterials uses it to
            // find the material's command counter.
            m.globalID = global++;
            m.surfaceCommandBatchOffset = offset;
            m.surfaceCommandBatchCount = DivideUp(static_cast<uint32_t>(m.drawCommands.size()), COMMANDS_PER_BATCH);
            offset += m.surfaceCommandBatchCount;
        }
    }
    totalBatchCount = offset;
    Log::Debug("Total batch count: %u", totalBatchCount);
    surfaceCommandsCount = COMMANDS_PER_BATCH * totalBatchCount;
    surfaceDescriptorsCount = totalDrawSurfs;

    contents_.surfaceBatches.assign(BATCH_BUFFER_BYTES / 4, 0);
    for (MaterialBucket& bucket : buckets) {
        for (MaterialRecord& m : bucket.materials) {
            for (uint32_t i = 0; i < m.surfaceCommandBatchCount; i++) {
                uint32_t batch = m.surfaceCommandBatchOffset + i;
                contents_.surfaceBatches[2 * batch] = m.globalID;
                // Each batch stores the first batch of its material, not its own number, so the
                // batches of one material share the same value. A material with batches 5 and 6
                // has 5 in both.
                contents_.surfaceBatches[2 * batch + 1] = m.surfaceCommandBatchOffset;
            }
        }
    }

    contents_.surfaceCommands.assign(surfaceCommandsCount, SurfaceCommand{});
    contents_.surfaceDescriptors.assign(size_t(surfaceDescriptorsCount) * descriptorSize, 0);
    // Writes the command for one stage and notes its index in the surface's descriptor. The index
    // is the command's place in its material plus the material's first batch times the batch size,
    // so it is relative to one view-frame's table.
    auto commandOf = [&](MaterialSurface& d, int stage, uint32_t slot, uint32_t* descriptor) {
        MaterialRecord& m = buckets[d.materialPackIDs[stage]].materials[d.materialIDs[stage]];
        uint32_t i = d.drawCommandIDs[stage] + COMMANDS_PER_BATCH * m.surfaceCommandBatchOffset;
        if (slot < maxStages) {
            // Stored plus one, because an untouched slot is 0 and command 0 is a real command.
            // Command 7 is written as 8.
            descriptor[4 + slot] = i + 1;
        }
        const MaterialDrawCommand& dc = m.drawCommands[d.drawCommandIDs[stage]];
        contents_.surfaceCommands[i] = SurfaceCommand{0, {dc.count, dc.firstIndex, dc.baseInstance}};
    };
    uint32_t next = 0;
    for (MaterialSurface& d : drawSurfs) {
        if (d.depthPrePass) {
            continue;
        }
        uint32_t* descriptor = contents_.surfaceDescriptors.data() + size_t(next++) * descriptorSize;
        std::memcpy(descriptor, &d.sphere, sizeof(BoundingSphere));
        uint32_t c = 0;
        // The companion's first stage takes slot 0 and moves the surface's own stages up by one. A
        // surface with two stages and a companion fills slots 0, 1 and 2.
        if (d.depthSurface && d.depthSurface->shader->numStages > 0) {
            commandOf(*d.depthSurface, 0, 0, descriptor);
            c = 1;
        }
        for (int j = 0; j < d.shader->numStages && j < static_cast<int>(MAX_STAGES_PER_SURFACE); j++) {
            commandOf(d, j, c + static_cast<uint32_t>(j), descriptor);
        }
    }

    if (!surfaceDescriptorsSSBO.Id()) {
        return;
    }
    surfaceDescriptorsSSBO.BindBuffer(GL_SHADER_STORAGE_BUFFER);
    surfaceDescriptorsSSBO.BufferData(GL_SHADER_STORAGE_BUFFER,
                                      std::max<GLsizeiptr>(GLsizeiptr(contents_.surfaceDescriptors.size()) * 4, 16),
                                      contents_.surfaceDescriptors.empty() ? nullptr
                                                                           : contents_.surfaceDescriptors.data(),
                                      GL_STATIC_DRAW);

    // Every view-frame starts from the same table.
    std::vector<SurfaceCommand> replicated(size_t(surfaceCommandsCount) * MAX_VIEWFRAMES);
    for (uint32_t vf = 0; vf < MAX_VIEWFRAMES; vf++) {
        std::copy(contents_.surfaceCommands.begin(), contents_.surfaceCommands.end(),
                  replicated.begin() + std::ptrdiff_t(vf) * surfaceCommandsCount);
    }
    // At least one command is allocated, and the source vector is enlarged to match, so an empty
    // world does not ask for storage of size zero.
    uint32_t commands = std::max<uint32_t>(surfaceCommandsCount, 1);
    if (replicated.empty()) {
        replicated.resize(MAX_VIEWFRAMES);
    }
    surfaceCommandsSSBO.BindBuffer(GL_SHADER_STORAGE_BUFFER);
    surfaceCommandsSSBO.BufferStorage(GL_SHADER_STORAGE_BUFFER, commands * 80, 1, replicated.data());

    std::vector<uint32_t> zeros(size_t(commands) * 100, 0);
    culledCommandsBuffer.BindBuffer(GL_SHADER_STORAGE_BUFFER);
    culledCommandsBuffer.BufferStorage(GL_SHADER_STORAGE_BUFFER, commands * 100, 1, zeros.data());

    surfaceBatchesUBO.BindBuffer(GL_UNIFORM_BUFFER);
    surfaceBatchesUBO.BufferData(GL_UNIFORM_BUFFER, BATCH_BUFFER_BYTES, contents_.surfaceBatches.data(),
                                 GL_STATIC_DRAW);
    surfaceBatchesUBO.UnBindBuffer(GL_UNIFORM_BUFFER);

    std::vector<uint32_t> counters(COUNTERS_PER_FRAME * MAX_FRAMES, 0);
    atomicCommandCountersBuffer.BindBuffer(GL_ATOMIC_COUNTER_BUFFER);
    atomicCommandCountersBuffer.BufferStorage(GL_ATOMIC_COUNTER_BUFFER, COUNTERS_PER_FRAME, MAX_FRAMES,
                                              counters.data());
    atomicCommandCountersBuffer.UnBindBuffer(GL_ATOMIC_COUNTER_BUFFER);

    if (debugSSBO.Id()) {
        std::vector<uint32_t> debugZeros(size_t(commands) * 20, 0);
        debugSSBO.BindBuffer(GL_SHADER_STORAGE_BUFFER);
        debugSSBO.BufferData(GL_SHADER_STORAGE_BUFFER, GLsizeiptr(debugZeros.size()) * 4, debugZeros.data(),
                             GL_STATIC_DRAW);
    }
    glBindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    GL_CheckErrors();
}

// Rewrites the changing part of the materials buffer once per frame. It does nothing when no stage
// is dynamic or when the buffer was not created, and a failed mapping leaves last frame's values
// in place.
void MaterialSystem::UpdateDynamicSurfaces() {
    if (dynamicDrawSurfsSize == 0 || !materialsSSBO.Id()) {
        return;
    }
    materialsSSBO.BindBuffer(GL_SHADER_STORAGE_BUFFER);
    uint32_t* start = materialsSSBO.MapBufferRange(GL_SHADER_STORAGE_BUFFER, GLintptr(dynamicDrawSurfsOffset) * 4,
                                                   GLsizeiptr(dynamicDrawSurfsSize) * 4);
    if (!start) {
        materialsSSBO.UnBindBuffer(GL_SHADER_STORAGE_BUFFER);
        return;
    }
    std::memset(start, 0, size_t(dynamicDrawSurfsSize) * 4);
    for (MaterialSurface* d : dynamicDrawSurfs) {
        for (int j = 0; j < d->shader->numStages && j < static_cast<int>(MAX_STAGES_PER_SURFACE); j++) {
            shaderStage_t& stage = d->shader->stages[j];
            MaterialRecord& m = buckets[d->materialPackIDs[j]].materials[d->materialIDs[j]];
            if (stage.surfaceDataUpdater) {
                stage.surfaceDataUpdater(start, &m, d, static_cast<uint32_t>(j));
            }
        }
    }
    materialsSSBO.UnmapBuffer();
    materialsSSBO.UnBindBuffer(GL_SHADER_STORAGE_BUFFER);
}

// Runs a compute pass over the command counters, handing it nextFrame, the half that the coming
// CullSurfaces fills. The counters of currentFrame are the ones being drawn from at that time.
void MaterialSystem::ClearCounters() {
    if (!gl_clearSurfacesShader) {
        return;
    }
    // The counter buffer is bound as plain storage for this pass, though culling uses it as atomic
    // counters and drawing reads it as the parameter buffer.
    atomicCommandCountersBuffer.BindBufferBase(GL_SHADER_STORAGE_BUFFER);
    GL_BindProgram(gl_clearSurfacesShader, 0);
    gl_clearSurfacesShader->SetUniform_Frame(nextFrame);
    glDispatchCompute(Material::MAX_VIEWS, 1, 1);
    atomicCommandCountersBuffer.UnBindBufferBase(GL_SHADER_STORAGE_BUFFER);
    GL_CheckErrors();
    // Makes earlier shader writes visible to indirect drawing. It also covers what culling wrote
    // before this point, as a barrier applies to shader writes issued ahead of it.
    glMemoryBarrier(GL_COMMAND_BARRIER_BIT);
}

// Called by the first DrawWorldMaterials of a frame, which finds frameStart set. It has to come
// before the first draw, since the draws read the dynamic entries written here. Clearing
// frameStart keeps later views of the same frame from repeating the work.
void MaterialSystem::StartFrame() {
    drawnMaterials.clear();
    UpdateDynamicSurfaces();
    ClearCounters();
    frameStart = false;
}

// Builds the depth pyramid used for occlusion culling. Level 0 is made from the current depth
// texture, and each further level from the one above it, through two image units of the same
// texture.
void MaterialSystem::DepthReduction(Image* depthImage, Image* currentDepth) {
    if (!gl_depthReductionShader || !depthImage || !currentDepth) {
        return;
    }
    GLShader_depthReduction* p = gl_depthReductionShader;
    GL_BindProgram(p, 0);
    GL_BindToTMU(0, currentDepth);
    uint32_t w = depthImage->width;
    uint32_t h = depthImage->height;
    glBindImageTexture(2, depthImage->glTexture, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_R32F);
    p->SetUniform_InitialDepthLevel(true);
    p->SetUniform_ViewWidth(w);
    p->SetUniform_ViewHeight(h);
    // Each workgroup covers 8 by 8 texels, rounded up at the edges: a level of 240 by 135 takes 30
    // by 17 groups.
    glDispatchCompute(DivideUp(w, 8), DivideUp(h, 8), 1);
    glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);

    uint32_t levels = 1;
    // Counts levels down to a single texel on the longer side. A width of 1920 is halved ten times
    // to reach 1, which gives 11 levels with level 0 included.
    for (uint32_t size = std::max(w, h); size > 1; size >>= 1) {
        levels++;
    }
    for (uint32_t level = 1; level < levels; level++) {
        // The shorter side reaches 1 first and is held there, so the remaining levels do not end
        // up with a size of zero.
        w = std::max<uint32_t>(w / 2, 1);
        h = std::max<uint32_t>(h / 2, 1);
        glBindImageTexture(1, depthImage->glTexture, static_cast<GLint>(level - 1), GL_FALSE, 0, GL_READ_ONLY,
                           GL_R32F);
        glBindImageTexture(2, depthImage->glTexture, static_cast<GLint>(level), GL_FALSE, 0, GL_WRITE_ONLY, GL_R32F);
        p->SetUniform_InitialDepthLevel(false);
        p->SetUniform_ViewWidth(w);
        p->SetUniform_ViewHeight(h);
        glDispatchCompute(DivideUp(w, 8), DivideUp(h, 8), 1);
        // The next pass reads the level just written, so its image writes have to be finished
        // first.
        glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
    }
    // Culling samples the pyramid as a texture and not as an image, which needs a barrier of its
    // own.
    glMemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT);
}

// For each recorded view, one pass tests surfaces and portals and a second one compacts the
// surviving commands for indirect drawing. Results go into the nextFrame half of the buffers, and
// the halves are swapped at the end, so DrawWorldMaterials and VisiblePortals then find them under
// currentFrame.
void MaterialSystem::CullSurfaces(bool frustumCulling, bool occlusionCulling, Image* depthImage) {
    if (!generatedWorldCommandBuffer || !gl_cullShader || !gl_processSurfacesShader) {
        return;
    }
    surfaceDescriptorsSSBO.BindBufferBase(GL_SHADER_STORAGE_BUFFER);
    surfaceCommandsSSBO.BindBufferBase(GL_SHADER_STORAGE_BUFFER);
    culledCommandsBuffer.BindBufferBase(GL_SHADER_STORAGE_BUFFER);
    surfaceBatchesUBO.BindBufferBase(GL_UNIFORM_BUFFER);
    atomicCommandCountersBuffer.BindBufferBase(GL_ATOMIC_COUNTER_BUFFER);
    if (totalPortals) {
        portalSurfacesSSBO.BindBufferBase(GL_SHADER_STORAGE_BUFFER);
    }
    if (debugSSBO.Id()) {
        debugSSBO.BindBufferBase(GL_SHADER_STORAGE_BUFFER);
    }

    const CullFrame& frame = frames[nextFrame];
    uint32_t groups = DivideUp(surfaceDescriptorsCount, 64);
    bool lock = r_lockpvs.Int() == 1;
    // Letting go of the lock forgets the held view, so that the next lock captures a new one.
    if (!lock) {
        viewLocked_ = false;
    }
    for (uint32_t v = 0; v < frame.viewCount && v < Material::MAX_VIEWS; v++) {
        // A locked view keeps culling what the first view saw when it locked.
        if (lock && !viewLocked_) {
            lockedView_ = frame.views[v];
            viewLocked_ = true;
        }
        const CullView& view = lock ? lockedView_ : frame.views[v];
        // Start of this view-frame's copy of the command table. View 1 of frame 1 uses copy 1 +
        // MAX_VIEWS, and DrawWorldMaterials computes the same number from viewID and currentFrame.
        // Both places must keep the same formula.
        uint32_t commandsOffset = surfaceCommandsCount * (v + Material::MAX_VIEWS * nextFrame);
        GLShader_cull* cull = gl_cullShader;
        GL_BindProgram(cull, 0);
        cull->SetUniform_Frame(nextFrame);
        cull->SetUniform_ViewID(v);
        cull->SetUniform_TotalDrawSurfs(surfaceDescriptorsCount);
        cull->SetUniform_UseFrustumCulling(frustumCulling);
        cull->SetUniform_UseOcclusionCulling(occlusionCulling);
        cull->SetUniform_CameraPosition(view.origin);
        cull->SetUniform_ModelViewMatrix(view.modelView);
        // Portals are handled by the workgroups after those of the surfaces. With 130 surfaces the
        // groups 0 to 2 test surfaces and group 3 is the first one for portals.
        cull->SetUniform_FirstPortalGroup(groups);
        cull->SetUniform_TotalPortals(totalPortals);
        uint32_t width = depthImage ? depthImage->width : 1;
        uint32_t height = depthImage ? depthImage->height : 1;
        cull->SetUniform_ViewWidth(width);
        cull->SetUniform_ViewHeight(height);
        cull->SetUniform_SurfaceCommandsOffset(commandsOffset);
        cull->SetUniform_P00(view.p00);
        cull->SetUniform_P11(view.p11);
        float planes[6][4];
        // The six planes are packed as the normal followed by the distance, four floats each, to
        // be sent as one array.
        for (int i = 0; i < 6; i++) {
            std::copy(view.frustum[i].normal, view.frustum[i].normal + 3, planes[i]);
            planes[i][3] = view.frustum[i].dist;
        }
        cull->SetUniform_Frustum(6, &planes[0][0]);
        if (depthImage) {
            GL_BindToTMU(0, depthImage);
        }
        glDispatchCompute(groups + (totalPortals ? DivideUp(totalPortals, 64) : 0), 1, 1);

        GLShader_processSurfaces* process = gl_processSurfacesShader;
        GL_BindProgram(process, 0);
        process->SetUniform_Frame(nextFrame);
        process->SetUniform_ViewID(v);
        process->SetUniform_SurfaceCommandsOffset(commandsOffset);
        // The second pass consumes the commands that the first one has just marked, so the storage
        // writes must be complete before it starts.
        glMemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT | GL_ATOMIC_COUNTER_BARRIER_BIT);
        glDispatchCompute(totalBatchCount, 1, 1);
    }

    surfaceDescriptorsSSBO.UnBindBufferBase(GL_SHADER_STORAGE_BUFFER);
    surfaceCommandsSSBO.UnBindBufferBase(GL_SHADER_STORAGE_BUFFER);
    culledCommandsBuffer.UnBindBufferBase(GL_SHADER_STORAGE_BUFFER);
    surfaceBatchesUBO.UnBindBufferBase(GL_UNIFORM_BUFFER);
    atomicCommandCountersBuffer.UnBindBufferBase(GL_ATOMIC_COUNTER_BUFFER);
    if (totalPortals) {
        portalSurfacesSSBO.UnBindBufferBase(GL_SHADER_STORAGE_BUFFER);
    }
    if (debugSSBO.Id()) {
        debugSSBO.UnBindBufferBase(GL_SHADER_STORAGE_BUFFER);
    }
    if (totalPortals && portalSurfacesSSBO.Mapped()) {
        // The portal code reads the distances through the mapping.
        glMemoryBarrier(GL_CLIENT_MAPPED_BUFFER_BARRIER_BIT);
        // Fences the half just written, before the swap. VisiblePortals waits on the same half,
        // which is currentFrame by then.
        portalSurfacesSSBO.FenceArea(nextFrame);
    }
    GL_CheckErrors();
    currentFrame = nextFrame;
    // Switches between 0 and 1. The swap happens even when no view was recorded.
    nextFrame ^= 1u;
}

// Reads back the portals that the GPU found in a view, nearest first. The list is empty when no
// world is generated, the view number is out of range, the view is locked, or the wait yields no
// memory.
std::vector<MaterialSystem::VisiblePortal> MaterialSystem::VisiblePortals(uint32_t viewID) {
    std::vector<VisiblePortal> out;
    if (!generatedWorldCommandBuffer || totalPortals == 0 || viewID >= Material::MAX_VIEWS ||
        r_lockpvs.Int() != 0) {
        return out;
    }
    const uint32_t* area = portalSurfacesSSBO.WaitArea(currentFrame);
    if (!area) {
        return out;
    }
    // Inside a frame's half the records are grouped by view, so view 2 with 3 portals begins at
    // record 6.
    const auto* records = reinterpret_cast<const PortalSurface*>(area) + size_t(viewID) * totalPortals;
    for (uint32_t i = 0; i < totalPortals; i++) {
        const PortalSurface& p = records[i];
        // Drops portals still marked with a negative distance, and also infinite or NaN values and
        // ids outside the portal list, so that callers can index with drawSurfID.
        if (p.distance >= 0.0f && std::isfinite(p.distance) && p.drawSurfID < portalDrawSurfs.size()) {
            out.push_back({p.drawSurfID, p.distance});
        }
    }
    // A stable sort keeps portals at equal distance in their record order, so the choice below
    // does not flicker between them.
    std::stable_sort(out.begin(), out.end(),
                     [](const VisiblePortal& a, const VisiblePortal& b) { return a.distance < b.distance; });
    // At most MAX_VIEWS - 1 portals are kept, which leaves one of the view slots free.
    if (out.size() > Material::MAX_VIEWS - 1) {
        out.resize(Material::MAX_VIEWS - 1);
    }
    return out;
}

// Entry point for the culling work of a frame. It stores the recorded views under nextFrame, where
// CullSurfaces looks for them. Without a recording the view count is set to 0, so that views left
// over from an earlier use of that half are not culled again.
void MaterialSystem::RunFramePasses(const CullFrame* recorded) {
    if (!generatedWorldCommandBuffer) {
        return;
    }
    if (recorded) {
        frames[nextFrame] = *recorded;
    } else {
        frames[nextFrame].viewCount = 0;
    }
    // Occlusion is switched off while the view is locked, because the pyramid comes from the
    // current depth and not from the view being held.
    bool occlusion = r_gpuOcclusionCulling.Get() && r_lockpvs.Int() == 0;
    if (occlusion) {
        DepthReduction(R_Builtins().depthImage, R_Builtins().currentDepthImage);
    }
    CullSurfaces(r_gpuFrustumCulling.Get(), occlusion, R_Builtins().depthImage);
}

// Makes the material's textures usable through their bindless handles before it is drawn. The flag
// on the material skips the walk on later draws, and the flag on each texture avoids a second
// residency call for textures that materials share.
void MaterialSystem::MakeTexturesResident(MaterialRecord& material) {
    if (material.texturesResident || !R_ImageConfig().bindlessTextures) {
        return;
    }
    BindlessFunctions& gl = GL_Bindless();
    for (Texture* t : material.textures) {
        if (t->resident) {
            continue;
        }
        if (!t->hasHandle) {
            GL_GenBindlessHandle(t);
        }
        gl.makeResident(t->bindlessHandle);
        t->resident = true;
        if (gl.isResident(t->bindlessHandle)) {
            continue;
        }
        // The texture did not become resident, so room is made by releasing the textures of the
        // materials already handled this frame. Their flags are cleared too, which makes them go
        // through this method again at their next draw.
        for (MaterialRecord* drawn : drawnMaterials) {
            Log::Warn("Making material %u textures non-resident (%u)", drawn->id,
                      static_cast<uint32_t>(drawn->textures.size()));
            for (Texture* other : drawn->textures) {
                if (other->resident) {
                    gl.makeNonResident(other->bindlessHandle);
                    other->resident = false;
                }
            }
            drawn->texturesResident = false;
        }
        gl.makeResident(t->bindlessHandle);
        if (!gl.isResident(t->bindlessHandle)) {
            Log::Warn("Not enough texture space! Some textures may be missing");
            t->resident = false;
            break;
        }
    }
    material.texturesResident = true;
}

// Draws the buckets that lie inside the sort range for one view, with commands and counts taken
// from the last finished culling. A range of 2 to 4 covers the first two buckets, and 5 to 22 the
// third. Sky boxes are drawn afterwards through the ordinary tessellation path.
void MaterialSystem::DrawWorldMaterials(float lowestSort, float highestSort, uint32_t viewID) {
    if (!generatedWorldCommandBuffer || r_drawworld.Int() == 0 || viewID >= Material::MAX_VIEWS) {
        return;
    }
    if (frameStart) {
        StartFrame();
    }
    materialsSSBO.BindBufferBase(GL_SHADER_STORAGE_BUFFER);
    // Picks the copy of the commands and counters that CullSurfaces wrote for this view before it
    // swapped the frames.
    uint32_t viewFrame = viewID + Material::MAX_VIEWS * currentFrame;
    int showGlobal = r_showGlobalMaterials.Get();
    uint32_t counts[3] = {static_cast<uint32_t>(buckets[0].materials.size()),
                          static_cast<uint32_t>(buckets[1].materials.size()),
                          static_cast<uint32_t>(buckets[2].materials.size())};
    for (uint32_t b = 0; b < buckets.size(); b++) {
        MaterialBucket& bucket = buckets[b];
        if (!(lowestSort <= bucket.lowestSort && bucket.highestSort <= highestSort)) {
            continue;
        }
        for (MaterialRecord& m : bucket.materials) {
            bool debugColoured = showGlobal > 0 && b > 0 && m.shader &&
                                 (m.shader == static_cast<GLShader*>(gl_lightMappingShaderMaterial) ||
                                  m.shader == static_cast<GLShader*>(gl_genericShaderMaterial));
            // With a setting of 1 or 2, lit and generic materials of the last bucket are left out.
            // They are still listed in drawnMaterials, so their textures can be released when room
            // is needed.
            if (debugColoured && ((showGlobal < 3 && b != 1) || (showGlobal == 3 && b == 0))) {
                drawnMaterials.push_back(&m);
                continue;
            }
            GL_State(m.stateBits);
            if (m.usePolygonOffset) {
                glEnable(GL_POLYGON_OFFSET_FILL);
                GL_PolygonOffset(r_offsetFactor.Float(), r_offsetUnits.Float());
            } else {
                glDisable(GL_POLYGON_OFFSET_FILL);
            }
            GL_Cull(static_cast<cullType_t>(m.cullType));
            if (m.shaderBinder) {
                m.shaderBinder(&m);
            }
            if (m.vbo) {
                R_BindVBO(m.vbo);
            }
            if (m.ibo) {
                R_BindIBO(m.ibo);
            }
            if (m.shader) {
                GL_VertexAttribPointers(m.shader->BindVertexAttribs());
            }
            // Residency has to be settled before the draw, as the shader reads the textures
            // through their handles.
            MakeTexturesResident(m);
            // While these two buffers are bound, the indirect pointer and the count argument below
            // are byte offsets into them and not addresses.
            culledCommandsBuffer.BindBuffer(GL_DRAW_INDIRECT_BUFFER);
            atomicCommandCountersBuffer.BindBuffer(GL_PARAMETER_BUFFER_ARB);
            if (debugColoured && m.shader) {
                uint32_t count = showGlobal == 1 ? counts[0] : counts[1] + counts[2];
                count = std::max<uint32_t>(count, 1);
                static const float base[6][3] = {{0.75f, 0.25f, 0.25f}, {0.75f, 0.75f, 0.25f},
                                                 {0.25f, 0.75f, 0.25f}, {0.25f, 0.75f, 0.75f},
                                                 {0.25f, 0.25f, 0.75f}, {0.75f, 0.25f, 0.75f}};
                // Spreads the ids over six base colours and brightens them as the id grows. For id
                // 5 of 12 the row is 30 / 12 = 2 and the brightness 0.5 + 0.5 * 6 / 12 = 0.75. The
                // clamp to 5 keeps ids at or beyond the count inside the table.
                uint32_t row = std::min<uint32_t>(6 * m.id / count, 5);
                float brightness = 0.5f + 0.5f * static_cast<float>(m.id + 1) / static_cast<float>(count);
                float colour[3] = {base[row][0] * brightness, base[row][1] * brightness, base[row][2] * brightness};
                if (m.shader == static_cast<GLShader*>(gl_genericShaderMaterial)) {
                    gl_genericShaderMaterial->SetUniform_MaterialColour(colour);
                } else {
                    gl_lightMappingShaderMaterial->SetUniform_MaterialColour(colour);
                }
            }
            auto draw = [&] {
                // The commands start at the view-frame's copy plus the material's first batch,
                // both turned into bytes. The GPU reads how many to draw from the counter at
                // globalID, and the size of the command list is only the upper limit. A stride of
                // 0 means that the commands are tightly packed.
                GLintptr indirect = GLintptr(m.surfaceCommandBatchOffset) * COMMANDS_PER_BATCH *
                                        sizeof(GLIndirectCommand) +
                                    GLintptr(viewFrame) * surfaceCommandsCount * sizeof(GLIndirectCommand);
                GLintptr countOffset = GLintptr(MAX_COMMAND_COUNTERS * viewFrame + m.globalID) * 4;
                glMultiDrawElementsIndirectCountARB(GL_TRIANGLES, GL_UNSIGNED_INT,
                                                    reinterpret_cast<const void*>(indirect), countOffset,
                                                    static_cast<GLsizei>(m.drawCommands.size()), 0);
            };
            draw();
            if (m.shader && m.shader == static_cast<GLShader*>(gl_heatHazeShaderMaterial)) {
                // The binder drew the distorted copy into the other main
                // frame buffer; it comes back undistorted.
                FrameBuffers& fb = R_FrameBuffers();
                int current = RB_State().currentMainFBO & 1;
                // The second draw samples the buffer that the first one wrote and writes to the
                // current one, so a texture is not read and written at once.
                Image* other = R_Builtins().currentRenderImage[1 - current];
                gl_heatHazeShaderMaterial->SetUniform_CurrentMapBindless(
                    GL_BindToTMU(1, other ? other : R_Builtins().whiteImage));
                gl_heatHazeShaderMaterial->SetUniform_DeformEnable(0.0f);
                R_BindFBO(fb.mainFBO[current]);
                draw();
            }
            bool wireframeBinder = m.shader == static_cast<GLShader*>(gl_lightMappingShaderMaterial) ||
                                   m.shader == static_cast<GLShader*>(gl_genericShaderMaterial);
            // Only the lightmapping and generic programs can draw the extra triangle pass. The
            // same commands are issued again with other state, and the uniform is turned off
            // afterwards because it stays with the program and would affect the next material
            // using it.
            if (r_showTris.Int() != 0 && !(m.stateBits & 0x20000u) && wireframeBinder && m.shader) {
                if (m.shader == static_cast<GLShader*>(gl_genericShaderMaterial)) {
                    gl_genericShaderMaterial->SetUniform_ShowTris(true);
                    GL_State(0x80000u);
                    draw();
                    gl_genericShaderMaterial->SetUniform_ShowTris(false);
                } else {
                    gl_lightMappingShaderMaterial->SetUniform_ShowTris(true);
                    GL_State(0x80000u);
                    draw();
                    gl_lightMappingShaderMaterial->SetUniform_ShowTris(false);
                }
            }
            glBindBuffer(GL_DRAW_INDIRECT_BUFFER, 0);
            glBindBuffer(GL_PARAMETER_BUFFER_ARB, 0);
            if (m.usePolygonOffset) {
                // Polygon offset is turned off again so that it does not leak into draws made
                // after the materials.
                glDisable(GL_POLYGON_OFFSET_FILL);
            }
            drawnMaterials.push_back(&m);
        }
    }
    materialsSSBO.UnBindBufferBase(GL_SHADER_STORAGE_BUFFER);

    // The sky boxes the materials left out: fogged ones with the opaque
    // range, the "noFog" ones with the later ranges.
    bool opaqueRange = lowestSort < 4.0f && highestSort > 2.0f;
    if (!skyShaders.empty() && RB_WorldHasSky() && (opaqueRange || highestSort > 4.0f)) {
        for (shader_t* sky : skyShaders) {
            // A range of 2 to 4 draws the skies without noFog, and a range of 5 to 22 those with
            // it, so two such calls draw each sky once.
            if (sky->noFog != (highestSort > 4.0f)) {
                continue;
            }
            Tess_Begin(Tess_StageIteratorSky, sky, nullptr, false, -1, 0, false);
            RB_State().skyRenderedThisView = true;
            Tess_End();
        }
    }
}

// Empties the system so that another world can be generated. The buffer names survive, as they
// belong to DeleteBuffers. Setting generatedWorldCommandBuffer to false first turns the culling
// and drawing methods into no-ops.
void MaterialSystem::Free() {
    // The render thread may still cull or draw from what is emptied here.
    R_SyncIfRegistered();
    generatedWorldCommandBuffer = false;
    generatingWorldCommandBuffer = false;
    dynamicDrawSurfs.clear();
    portalSurfaces.clear();
    portalDrawSurfs.clear();
    autospriteDrawSurfs.clear();
    if (worldSurfacesTaken_) {
        R_SetMaterialWorldSurfaces({});
        worldSurfacesTaken_ = false;
    }
    skyShaders.clear();
    drawnMaterials.clear();
    surfaceCommandsSSBO.UnmapBuffer();
    culledCommandsBuffer.UnmapBuffer();
    atomicCommandCountersBuffer.UnmapBuffer();
    // The portal buffer is mapped only when the world has portals, so this test must run before
    // totalPortals is reset further down.
    if (totalPortals) {
        portalSurfacesSSBO.UnmapBuffer();
    }
    for (CullFrame& f : frames) {
        f = CullFrame{};
    }
    R_ForgetCullRecordings();
    maxStages = 0;
    currentFrame = 0;
    // The two frame numbers must differ, since one half is drawn from while the other is filled;
    // the swap in CullSurfaces relies on this start.
    nextFrame = 1;
    // The records and the companions' owners hold plain pointers into drawSurfs, so both are
    // dropped together and neither may be kept from here on.
    for (MaterialBucket& bucket : buckets) {
        bucket.materials.clear();
    }
    drawSurfs.clear();
    totalDrawSurfs = totalBatchCount = surfaceCommandsCount = surfaceDescriptorsCount = 0;
    dynamicDrawSurfsOffset = dynamicDrawSurfsSize = 0;
    totalPortals = 0;
    contents_ = Contents{};
}

bool MaterialSystem::GenerateWorldMaterials() {
    // Generation binds programs and fills buffers on this thread.
    R_SyncIfRegistered();
    return GenerateWorldMaterials(R_MaterialWorldSurfaces());
}

// Lists the static world surfaces that the materials can take over, along with the special ones
// they only need to know about. Remapping is done first, so the tests apply to the shader that is
// really drawn, and surfaces without one are skipped.
std::vector<MaterialSurface> R_MaterialWorldSurfaces() {
    std::vector<MaterialSurface> out;
    for (const WorldStaticSurface& w : R_WorldStaticSurfaces()) {
        shader_t* shader = Remapped(w.shader);
        if (!shader) {
            continue;
        }
        // Sky, portal and autosprite surfaces stay on the ordinary path but
        // are listed: the sky pass and the portal spheres need them.
        bool special = shader->isSky || shader->isPortal || shader->autoSpriteMode != 0;
        // The fog pass of the ordinary path draws over its own surfaces
        // only, so fogged surfaces stay with it.
        if (!special && (w.fogNum != 0 || !R_MaterialShaderDrawable(*shader))) {
            continue;
        }
        MaterialSurface m;
        m.shader = shader;
        // Identifies the surface to the world walk. GenerateWorldMaterials passes these ids back
        // for the surfaces it draws.
        m.worldSurface = w.id;
        m.fogNum = w.fogNum;
        m.vbo = w.vbo;
        m.ibo = w.ibo;
        m.firstIndex = static_cast<uint32_t>(w.firstIndex);
        m.numIndexes = static_cast<uint32_t>(w.numIndexes);
        m.sphere = BoundingSphere{{w.origin.x, w.origin.y, w.origin.z}, w.radius};
        m.bspSurface = true;
        m.lightMapNum = w.lightmapNum;
        // A negative number means that the surface has no lightmap. The null pointers are replaced
        // by the white and black images when the material's textures are collected.
        m.lightMap = w.lightmapNum >= 0 ? RB_WorldLightmap(w.lightmapNum) : nullptr;
        m.deluxeMap = w.lightmapNum >= 0 ? RB_WorldDeluxemap(w.lightmapNum) : nullptr;
        out.push_back(m);
    }
    return out;
}
