#pragma once

// Skeletal animation: the registry of MD5 and IQM animations, and the
// skeletons the cgame has built from them, blended and checked against a
// model. Main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "renderer/world/ModelTypes.h"

constexpr int MAX_BONES = 256;
constexpr int MAX_ANIMATIONS = 4096;

// A bone as the module messages carry it: parent, then the transform at
// byte 16 (rotation, origin, scale).
struct alignas(16) refBone_t {
    int16_t parentIndex = -1;
    uint8_t unused[14] = {};
    TransformRTS t;
};
static_assert(sizeof(refBone_t) == 48, "the bone record is part of the module interface");

enum refSkeletonType_t : int32_t { SK_INVALID = 0, SK_RELATIVE = 1, SK_ABSOLUTE = 2 };

struct refSkeleton_t {
    refSkeletonType_t type = SK_INVALID;
    int16_t numBones = 0;
    Vec3 bounds[2];
    float scale = 1.0f;
    refBone_t bones[MAX_BONES];
};
static_assert(sizeof(refSkeleton_t) == 12336, "the module interface's skeleton");

struct MD5Channel {
    std::string name;
    int8_t parentIndex = -1;
    uint8_t componentsBits = 0;
    uint16_t componentsOffset = 0;
    Vec3 baseOrigin;
    Quat baseQuat;
};

struct MD5Frame {
    Vec3 bounds[2];
    std::vector<float> components;
};

struct MD5Animation {
    std::vector<MD5Frame> frames;
    std::vector<MD5Channel> channels;
    int frameRate = 0;
    int numAnimatedComponents = 0;
};

enum class AnimationType { BAD = 0, MD5 = 1, IQM = 2 };

struct SkeletalAnimation {
    std::string name;
    AnimationType type = AnimationType::BAD;
    int index = 0;
    std::unique_ptr<MD5Animation> md5;
    const IQAnim* iqm = nullptr;
};

using PakFileReader = std::function<std::string(const std::string& path, std::error_code& err)>;

// Parses MD5 animation text; null (with the warnings) on failure. A bad
// channel parent is a drop.
std::unique_ptr<MD5Animation> ParseMD5Animation(const std::string& name, const std::string& text);

class AnimationRegistry {
public:
    AnimationRegistry();
    int RegisterAnimation(const std::string& name, const PakFileReader& read);
    int RegisterAnimationIQM(const std::string& name, const IQAnim* anim);
    const SkeletalAnimation& GetAnimationByHandle(int handle) const;
    int FrameCount(int handle) const;
    int FrameRate(int handle) const;
    void List() const;
    int Count() const { return static_cast<int>(animations_.size()); }

private:
    int Find(const std::string& name) const;
    std::vector<std::unique_ptr<SkeletalAnimation>> animations_;
};

bool BuildSkeleton(refSkeleton_t& out, const SkeletalAnimation& anim, int startFrame, int endFrame, float frac,
                   bool clearOrigin);
bool BlendSkeleton(refSkeleton_t& skel, const refSkeleton_t& blend, float frac);

// The skeleton, an MD5 or IQM model (exactly one non-null) and the animation
// fit together; fills the bones' parents from the model.
bool CheckSkeleton(refSkeleton_t& skel, const std::string& modelName, const MD5Model* md5, const IQModel* iqm,
                   const SkeletalAnimation& anim);
