#pragma once

// The model table: names to handles, one load per name, the choice of
// loader by the file's contents, MD3 levels of detail, and the per-model
// queries (bounds, bones, tags). Main thread; entries live until the
// renderer shuts down.

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "renderer/world/ModelLoaders.h"
#include "renderer/world/SkeletalAnimation.h"

constexpr int MAX_MODELS = 1024;
constexpr int MD3_MAX_LODS = 3;

enum ModelKind { MODEL_BAD = 0, MODEL_BRUSH = 1, MODEL_MDV = 2, MODEL_MD5 = 3, MODEL_IQM = 4 };

struct Model {
    std::string name;
    ModelKind type = MODEL_BAD;
    int index = 0;
    int64_t dataSize = 0;
    const WorldSubmodel* brush = nullptr;
    std::array<std::shared_ptr<MDVModel>, MD3_MAX_LODS + 1> mdv;
    std::unique_ptr<MD5Model> md5;
    std::unique_ptr<IQModel> iqm;
    int numLods = 0;
};

struct TagOrientation {
    Vec3 origin;
    Vec3 axis[3];
};

// What a load needs of the renderer.
struct ModelLoadServices {
    PakFileReader read;
    FindModelMaterial findMaterial;
    int gpuBoneLimit = 256;
    AnimationRegistry* animations = nullptr;
    // Makes the GPU buffers of a loaded model (none without GL).
    std::function<void(Model&)> buildBuffers;
    // Waits until the render thread is idle.
    std::function<void()> sync;
};

class ModelRegistry {
public:
    ModelRegistry();
    int RegisterModel(const std::string& name, const ModelLoadServices& services);
    // A new entry (for a map's inline submodels); null when the table is full.
    Model* AllocModel(const std::string& name);
    Model& GetModelByHandle(int handle);
    const Model& GetModelByHandle(int handle) const { return const_cast<ModelRegistry*>(this)->GetModelByHandle(handle); }
    int Count() const { return static_cast<int>(models_.size()); }

    void GetModelBounds(int handle, Vec3& mins, Vec3& maxs) const;
    int FindBoneIndex(int handle, const char* boneName) const;
    // The entity's model, frames, back-lerp and skeleton.
    int InterpolateTag(TagOrientation& out, int handle, int frame, int oldFrame, float backLerp,
                       const refSkeleton_t* skeleton, const char* tagName, int startIndex) const;

private:
    bool LoadMD3Levels(Model& model, const ModelLoadServices& services);
    std::vector<std::unique_ptr<Model>> models_;
};
