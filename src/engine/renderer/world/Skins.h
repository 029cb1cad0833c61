#pragma once

// Skin files: per-surface material replacements for models, with the
// attached-model lines kept for the cgame. Main thread.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "renderer/world/SkeletalAnimation.h"

constexpr int MAX_SKINS = 1024;
constexpr int MAX_SKIN_SURFACES = 32;
constexpr int MAX_SKIN_MODELS = 5;

// A material as the skin code sees it.
struct SkinMaterial {
    const void* material = nullptr;
    std::string name;
    bool isDefaultMaterial = false;  // the renderer's default material itself
    bool isPlaceholder = false;      // made because no script defines the name
};
using FindSkinMaterial = std::function<SkinMaterial(const std::string& name)>;

struct SkinSurface {
    std::string name;  // lower case
    SkinMaterial material;
};

struct SkinModel {
    std::string type;  // "md3_..." as written
    std::string model;
    int32_t hash = 0;
};

struct Skin {
    std::string name;
    std::vector<SkinSurface> surfaces;
    std::vector<SkinModel> models;
};

// The next token of skin text (white space and "," separate; comments and
// quotes as in the tokenizer); empty at the end. The cursor stops on the
// separator.
std::string R_SkinToken(const char*& cursor);

int32_t SkinPartHash(const std::string& name);

class SkinRegistry {
public:
    explicit SkinRegistry(SkinMaterial defaultMaterial);
    int RegisterSkin(const std::string& name, const PakFileReader& read, const FindSkinMaterial& find);
    const Skin& GetSkinByHandle(int handle) const;
    // The material for a model surface under a skin handle.
    SkinMaterial ShaderForSurface(int handle, const std::string& surfaceName, const SkinMaterial& own) const;
    void List() const;
    int Count() const { return static_cast<int>(skins_.size()); }

private:
    std::vector<std::unique_ptr<Skin>> skins_;
    SkinMaterial defaultMaterial_;
};
