/*
 * Keeps the table of loaded models and answers questions about them by handle. A handle is an
 * index into models_; slot 0 holds an empty model, so 0 doubles as the answer for a failed load.
 * RegisterModel finds or allocates a slot, picks a reader by the file's first bytes and falls back
 * to the MD3 level files. Bounds, bone and tag queries then branch on the model's type, which must
 * match the record that was filled in.
 */
#include "renderer/world/ModelRegistry.h"

#include <cstring>

#include "renderer/world/SkeletalMath.h"

ModelRegistry::ModelRegistry() {
    auto none = std::make_unique<Model>();
    models_.push_back(std::move(none));
}

// Appends a slot and returns null when the table is full. The table holds owning pointers, so the
// returned address stays valid while the table grows.
Model* ModelRegistry::AllocModel(const std::string& name) {
    if (models_.size() >= MAX_MODELS) {
        return nullptr;
    }
    auto model = std::make_unique<Model>();
    model->name = name.substr(0, 63);
    model->index = static_cast<int>(models_.size());
    models_.push_back(std::move(model));
    return models_.back().get();
}

Model& ModelRegistry::GetModelByHandle(int handle) {
    if (handle < 0 || handle >= static_cast<int>(models_.size())) {
        Log::Warn("R_GetModelByHandle: index=%d out of range", handle);
        // A bad handle gets the empty model in slot 0, so callers always have a model to refer to.
        return *models_[0];
    }
    return *models_[handle];
}

// Reads the detail levels from the coarsest, with the highest number, down to 0. A level file that
// cannot be read is passed over and leaves its slot null, so success does not promise that mdv[0]
// is set.
bool ModelRegistry::LoadMD3Levels(Model& model, const ModelLoadServices& services) {
    int loaded = 0;
    std::shared_ptr<MDVModel> last;
    for (int lod = MD3_MAX_LODS; lod >= 0; lod--) {
        std::string file = model.name.substr(0, 1023);
        if (lod > 0) {
            size_t dot = file.rfind('.');
            if (dot != std::string::npos) {
                file.resize(dot);
            }
            // Level 2 of "x.md3" is read from "x_2.md3"; level 0 uses the name itself.
            file += fmt::sprintf("_%d.md3", lod);
        }
        if (!file.empty()) {
            // The last character is forced to 3, so a registered "x.mdc" reads "x.md3".
            file.back() = '3';
        }
        std::error_code err;
        std::string data = services.read(file, err);
        if (err) {
            continue;
        }
        if (data.size() < 4 || std::memcmp(data.data(), "IDP3", 4) != 0) {
            Log::Warn("RE_RegisterModel: unknown fileid for %s", model.name);
            // Wrong magic bytes fail the whole model, even if coarser levels have loaded;
            // RegisterModel then clears those slots.
            return false;
        }
        model.type = MODEL_MDV;
        if (data.size() >= 108) {
            int32_t end;
            // Offset 104 is the end offset that LoadMD3 stores as fileEnd. It is copied bytewise
            // because the buffer need not be aligned, and it is added before the load, so a level
            // that is then refused still counts.
            std::memcpy(&end, data.data() + 104, 4);
            model.dataSize += end;
        }
        std::shared_ptr<MDVModel> mdv = LoadMD3(model.name, data, services.findMaterial);
        if (mdv) {
            model.mdv[lod] = mdv;
            last = mdv;
            model.numLods++;
            loaded++;
            continue;
        }
        // A refused file is fatal at level 0 or when nothing coarser has loaded, as there is no
        // level to stand in for it.
        if (lod == 0 || loaded == 0) {
            return false;
        }
        // The last good level fills this slot and the finer ones, whose files are then not read.
        // If only level 2 loaded and level 1 is refused, slots 1 and 0 share level 2's data and
        // numLods goes from 1 to 3.
        for (int k = lod; k >= 0; k--) {
            model.mdv[k] = last;
        }
        model.numLods += lod + 1;
        return true;
    }
    return loaded > 0;
}

// Returns the handle for a name, loading it on first use, or 0 on failure. A failed load keeps its
// slot and name, so asking again gives 0 without reading the file. The comparison is
// case-sensitive, so names differing in case take separate slots.
int ModelRegistry::RegisterModel(const std::string& name, const ModelLoadServices& services) {
    if (name.empty()) {
        Log::Notice("RE_RegisterModel: NULL name");
        return 0;
    }
    if (name.size() > 63) {
        Log::Notice("Model name exceeds MAX_QPATH");
        return 0;
    }
    for (size_t i = 1; i < models_.size(); i++) {
        if (models_[i]->name == name) {
            return models_[i]->type != MODEL_BAD ? static_cast<int>(i) : 0;
        }
    }
    Model* model = AllocModel(name);
    if (!model) {
        Log::Warn("RE_RegisterModel: R_AllocModel() failed for '%s'", name);
        return 0;
    }
    if (services.sync) {
        services.sync();
    }
    // The name decides whether these formats are tried, but the leading bytes choose the reader,
    // so MD5 text under an .iqm name still loads as MD5.
    if (name.find(".iqm") != std::string::npos || name.find(".md5mesh") != std::string::npos) {
        std::error_code err;
        std::string data = services.read(name, err);
        if (!err) {
            if (data.size() >= 10 && !Q_StrCaseCompareN(data.c_str(), "MD5Version", 10)) {
                model->type = MODEL_MD5;
                model->md5 = LoadMD5Mesh(name, data, services.findMaterial, services.gpuBoneLimit);
                if (model->md5) {
                    model->dataSize += 52;
                    if (services.buildBuffers) {
                        services.buildBuffers(*model);
                    }
                    return model->index;
                }
            } else if (data.size() >= 15 && !Q_StrCaseCompareN(data.c_str(), "INTERQUAKEMODEL", 15)) {
                model->iqm = LoadIQM(name, data, services.findMaterial);
                if (model->iqm) {
                    model->type = MODEL_IQM;
                    if (services.buildBuffers) {
                        services.buildBuffers(*model);
                    }
                    if (services.animations) {
                        const auto& anims = model->iqm->anims;
                        // A lone animation is registered under the bare file name as well as under
                        // "file:animation". The pointers handed over are plain ones; the model
                        // keeps ownership.
                        if (anims.size() == 1) {
                            services.animations->RegisterAnimationIQM(name, anims[0].get());
                        }
                        for (const auto& anim : anims) {
                            std::string animName = fmt::sprintf("%s:%s", name, anim->name).substr(0, 63);
                            services.animations->RegisterAnimationIQM(animName, anim.get());
                        }
                    }
                    return model->index;
                }
            }
        }
        // Reached when the file could not be read, had an unknown start or was refused. The
        // half-set state is cleared before the MD3 path gets its try.
        model->md5.reset();
        model->type = MODEL_BAD;
    }
    if (LoadMD3Levels(*model, services)) {
        model->type = MODEL_MDV;
        if (services.buildBuffers) {
            services.buildBuffers(*model);
        }
        return model->index;
    }
    model->type = MODEL_BAD;
    for (auto& lod : model->mdv) {
        lod.reset();
    }
    return 0;
}

// Gives a zero box for a model with no data of its type. An MD3 model answers with frame 0 of its
// finest level, whatever frame is being shown.
void ModelRegistry::GetModelBounds(int handle, Vec3& mins, Vec3& maxs) const {
    const Model& model = GetModelByHandle(handle);
    mins = maxs = Vec3{};
    switch (model.type) {
        case MODEL_BRUSH:
            if (model.brush) {
                mins = model.brush->mins;
                maxs = model.brush->maxs;
            }
            break;
        case MODEL_MDV:
            if (model.mdv[0] && !model.mdv[0]->frames.empty()) {
                mins = model.mdv[0]->frames[0].mins;
                maxs = model.mdv[0]->frames[0].maxs;
            }
            break;
        case MODEL_MD5:
            if (model.md5) {
                mins = model.md5->bounds[0];
                maxs = model.md5->bounds[1];
            }
            break;
        case MODEL_IQM:
            if (model.iqm) {
                mins = model.iqm->bounds[0];
                maxs = model.iqm->bounds[1];
            }
            break;
        default:
            break;
    }
}

int ModelRegistry::FindBoneIndex(int handle, const char* boneName) const {
    const Model& model = GetModelByHandle(handle);
    if (model.type == MODEL_MD5 && model.md5) {
        for (size_t i = 0; i < model.md5->bones.size(); i++) {
            if (!Q_StrCaseCompare(model.md5->bones[i].name.c_str(), boneName)) {
                return static_cast<int>(i);
            }
        }
    } else if (model.type == MODEL_IQM && model.iqm) {
        // Joint names lie end to end in one buffer, each closed by a zero byte, so a three-letter
        // name moves the pointer on by four. The buffer must hold numJoints names.
        const char* names = model.iqm->jointNames.c_str();
        for (int i = 0; i < model.iqm->numJoints; i++) {
            if (!Q_StrCaseCompare(names, boneName)) {
                return i;
            }
            names += std::strlen(names) + 1;
        }
    }
    return -1;
}

// Returns the tag or bone number, or -1. For skeletal models the frames, backLerp and startIndex
// are ignored, since the pose comes from the skeleton. On failure out is left alone, except that a
// tag missing from an MD3 model sets it to the origin and identity axes.
int ModelRegistry::InterpolateTag(TagOrientation& out, int handle, int frame, int oldFrame, float backLerp,
                                  const refSkeleton_t* skeleton, const char* tagName, int startIndex) const {
    const Model& model = GetModelByHandle(handle);
    if (model.type == MODEL_MD5 || model.type == MODEL_IQM) {
        std::string name = std::string(tagName).substr(0, 63);
        int k = FindBoneIndex(handle, name.c_str());
        // Bone 0 is answered as not found, just like an unknown name. The upper test guards
        // against a skeleton with fewer bones than the model.
        if (k <= 0 || !skeleton || k >= skeleton->numBones) {
            return -1;
        }
        const refBone_t& bone = skeleton->bones[k];
        out.origin = bone.t.trans * skeleton->scale;
        Vec3 axis[3];
        QuatToAxis(bone.t.rot, axis);
        // The bone's axes are passed on in rotated order, third, first, second; a cyclic shift
        // keeps the handedness.
        out.axis[0] = VectorNormalized(axis[2]);
        out.axis[1] = VectorNormalized(axis[0]);
        out.axis[2] = VectorNormalized(axis[1]);
        return k;
    }
    if (model.type == MODEL_MDV && model.mdv[0]) {
        const MDVTag* start = nullptr;
        const MDVTag* end = nullptr;
        FindModelTag(*model.mdv[0], oldFrame, tagName, startIndex, &start);
        int index = FindModelTag(*model.mdv[0], frame, tagName, startIndex, &end);
        if (!start || !end) {
            out.origin = Vec3{};
            out.axis[0] = {1, 0, 0};
            out.axis[1] = {0, 1, 0};
            out.axis[2] = {0, 0, 1};
            return -1;
        }
        float front = 1.0f - backLerp;
        // backLerp is the share of the old frame: at 0.25, an origin going from x = 10 to x = 20
        // gives 2.5 + 15 = 17.5.
        out.origin = start->origin * backLerp + end->origin * front;
        for (int i = 0; i < 3; i++) {
            // A blend of two unit vectors is shorter than 1 unless they agree, so each axis is
            // brought back to unit length.
            out.axis[i] = VectorNormalized(start->axis[i] * backLerp + end->axis[i] * front);
        }
        return index;
    }
    return -1;
}
