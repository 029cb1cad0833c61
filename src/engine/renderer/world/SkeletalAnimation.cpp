/*
 * Reads MD5 animations from text, keeps them beside IQM animations in a registry, and turns two
 * frames of one into a skeleton. Registration yields a handle, GetAnimationByHandle resolves it,
 * and BuildSkeleton interpolates between the frames with bones relative to their parents.
 * BlendSkeleton can then mix two such skeletons, and CheckSkeleton tests whether an animation fits
 * a model and takes over the model's parent indices. Handle 0 belongs to a placeholder and doubles
 * as the failure result of registration. The frame code relies on ranges that the parser has
 * checked, so the two must be changed together.
 */
#include "renderer/world/SkeletalAnimation.h"
#include "renderer/world/WorldDrop.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "renderer/world/SkeletalMath.h"

namespace {

// Rebuilds the fourth component of a unit quaternion from the other three, taking the negative
// root: (0, 0, 0.6) gives -sqrt(0.64) = -0.8. Where the three are already longer than 1 through
// rounding or bad data, the result is 0 instead of a root of a negative number.
float QuatW(float x, float y, float z) {
    float t = 1.0f - (x * x + y * y + z * z);
    return t < 0.0f ? 0.0f : -std::sqrt(t);
}

// Hands out the text token by token. The position moves forward with each call, so the order of
// the calls in the parser is the file format itself.
class AnimText {
public:
    AnimText(const std::string& name, const std::string& text) : name_(name), text_(text), cursor_(text_.c_str()) {}
    std::string Next() { return COM_ParseExt(&cursor_, true); }
    // Compares without regard to case and consumes the token even when it does not match.
    // `reported` changes just the word shown in the warning.
    bool Expect(const char* keyword, const char* reported = nullptr) {
        std::string token = Next();
        if (Q_StrCaseCompare(token.c_str(), keyword) != 0) {
            Log::Warn("RE_RegisterAnimation: expected '%s' found '%s' in model '%s'", reported ? reported : keyword,
                      token, name_);
            return false;
        }
        return true;
    }
    // A token that is no number reads as 0 without a complaint, so callers have to check the range
    // of what they get.
    long Long() { return std::strtol(Next().c_str(), nullptr, 10); }
    float Float() { return static_cast<float>(std::atof(Next().c_str())); }
    bool Vector(float* out) {
        if (!Expect("(")) {
            return false;
        }
        for (int i = 0; i < 3; i++) {
            out[i] = Float();
        }
        return Expect(")");
    }

private:
    // Held by reference: the name must outlive the reader, whereas the text is copied.
    const std::string& name_;
    std::string text_;
    // Points into text_, which has to be declared before it and must not change. A copied reader
    // would still point into the text of the first one.
    const char* cursor_;
};

// Interpolates along the arc between two rotations, with both ends returned exactly for fractions
// at or outside 0 and 1.
Quat Slerp(const Quat& from, const Quat& to, float frac) {
    if (frac <= 0.0f) {
        return from;
    }
    if (frac >= 1.0f || from == to) {
        return frac >= 1.0f ? to : from;
    }
    float c = from.x * to.x + from.y * to.y + from.z * to.z + from.w * to.w;
    float w0, w1;
    // omega is the angle after folding both into one hemisphere. For c = 0.5 and frac = 0.5 it is
    // 60 degrees and both weights are sin 30 / sin 60 = 0.577. For nearly equal rotations
    // sin(omega) approaches 0, so linear weights avoid the division.
    if (std::fabs(c) < 0.999999f) {
        float omega = std::atan2(std::sqrt(1.0f - c * c), std::fabs(c));
        float s = std::sin(omega);
        w0 = std::sin((1.0f - frac) * omega) / s;
        w1 = std::sin(frac * omega) / s;
    } else {
        w0 = 1.0f - frac;
        w1 = frac;
    }
    // A quaternion and its negative are the same rotation, so flipping the weight takes the
    // shorter way round.
    if (c < 0.0f) {
        w1 = -w1;
    }
    return {from.x * w0 + to.x * w1, from.y * w0 + to.y * w1, from.z * w0 + to.z * w1, from.w * w0 + to.w * w1};
}

// q_a (1 - f) + s q_b f with s the sign that keeps them in one hemisphere,
// normalised.
Quat LerpQuat(const Quat& a, const Quat& b, float f) {
    Quat scaledA{a.x * (1 - f), a.y * (1 - f), a.z * (1 - f), a.w * (1 - f)};
    // The sign is taken from the already scaled a, which agrees with the unscaled one for f below
    // 1. At f = 1 the dot is 0, s stays positive and the result is b.
    float dot = b.x * scaledA.x + b.y * scaledA.y + b.z * scaledA.z + b.w * scaledA.w;
    float s = dot < 0.0f ? -f : f;
    return QuatNormalizeFast(
        {scaledA.x + b.x * s, scaledA.y + b.y * s, scaledA.z + b.z * s, scaledA.w + b.w * s});
}

// The remainder takes the sign of the frame: -1 of 10 frames gives -1, then 9. The count must be
// above 0, which BuildSkeleton tests first.
int WrapFrame(int frame, int count) {
    int m = frame % count;
    return m < 0 ? m + count : m;
}

}  // namespace

// Reads the sections in their fixed order: header, hierarchy, bounds, base frame, then the
// numbered frames. A wrong keyword or a count out of range gives null. The counts are checked
// before they size a container, and each section relies on the counts of those before it.
std::unique_ptr<MD5Animation> ParseMD5Animation(const std::string& name, const std::string& text) {
    AnimText in(name, text);
    if (in.Next() != "MD5Version") {
        Log::Warn("RE_RegisterAnimation: unknown fileid for '%s'", name);
        return nullptr;
    }
    long version = in.Long();
    if (version != 10) {
        Log::Warn("RE_RegisterAnimation: '%s' has wrong version (%i should be %i)", name, static_cast<int>(version),
                  10);
        return nullptr;
    }
    // The command line keyword and its string are skipped unread.
    in.Next();
    in.Next();
    if (!in.Expect("numFrames")) {
        return nullptr;
    }
    long numFrames = in.Long();
    // Zero frames bring a warning but not a refusal: the animation loads, and BuildSkeleton later
    // returns false for it. 65536 also passes this test and is then refused by the range check.
    if ((numFrames & 0xFFFF) == 0) {
        Log::Warn("model '%s' has animation with no frames", name);
    }
    if (numFrames < 0 || numFrames > 65535) {
        Log::Warn("RE_RegisterAnimation: '%s' has a frame count out of range (%i)", name, static_cast<int>(numFrames));
        return nullptr;
    }
    if (!in.Expect("numJoints")) {
        return nullptr;
    }
    long numJoints = in.Long();
    if (numJoints < 0 || numJoints > MAX_BONES) {
        Log::Warn("RE_RegisterAnimation: '%s' has a joint count out of range (%i)", name, static_cast<int>(numJoints));
        return nullptr;
    }
    if (!in.Expect("frameRate")) {
        return nullptr;
    }
    auto anim = std::make_unique<MD5Animation>();
    anim->frameRate = static_cast<int16_t>(in.Long());
    if (!in.Expect("numAnimatedComponents")) {
        return nullptr;
    }
    long numComponents = in.Long();
    // A joint has at most six animated components, three of position and three of rotation.
    if (numComponents < 0 || numComponents > 6 * MAX_BONES) {
        Log::Warn("RE_RegisterAnimation: '%s' has a component count out of range (%i)", name,
                  static_cast<int>(numComponents));
        return nullptr;
    }
    anim->numAnimatedComponents = static_cast<int>(numComponents);
    if (!in.Expect("hierarchy") || !in.Expect("{")) {
        return nullptr;
    }
    anim->channels.resize(numJoints);
    for (MD5Channel& channel : anim->channels) {
        // Names are cut to 63 characters, and CheckSkeleton compares them in this form with the
        // model's bone names.
        channel.name = in.Next().substr(0, 63);
        long parent = in.Long();
        // -1 marks a root bone; other values must be indices into the same list of joints.
        if (parent < -1 || parent >= numJoints) {
            WorldDrop("RE_RegisterAnimation: '%s' has channel '%s' with bad parent index %i while numBones is %i",
                      name, channel.name, static_cast<int>(parent), static_cast<int>(numJoints));
        }
        channel.parentIndex = static_cast<int8_t>(parent);
        long bits = in.Long();
        long first = in.Long();
        // Counts the set bits, which is how many floats the joint takes from each frame: bits 11
        // (1 + 2 + 8) use 3.
        int used = 0;
        for (int b = 0; b < 6; b++) {
            used += (bits >> b) & 1;
        }
        // BuildSkeleton indexes the frame components without a check of its own, so this test is
        // what keeps it inside them. With 10 components, a joint using 3 may start at 7 but not at
        // 8.
        if (bits < 0 || bits > 63 || first < 0 || first > numComponents - used) {
            Log::Warn("RE_RegisterAnimation: '%s' has channel '%s' with components outside its frames", name,
                      channel.name);
            return nullptr;
        }
        channel.componentsBits = static_cast<uint8_t>(bits);
        channel.componentsOffset = static_cast<uint16_t>(first);
    }
    if (!in.Expect("}") || !in.Expect("bounds") || !in.Expect("{")) {
        return nullptr;
    }
    // The bounds section creates the frames; the frame blocks further down fill in their
    // components.
    anim->frames.resize(numFrames);
    for (MD5Frame& frame : anim->frames) {
        float mins[3], maxs[3];
        if (!in.Vector(mins) || !in.Vector(maxs)) {
            return nullptr;
        }
        frame.bounds[0] = {mins[0], mins[1], mins[2]};
        frame.bounds[1] = {maxs[0], maxs[1], maxs[2]};
    }
    if (!in.Expect("}") || !in.Expect("baseframe") || !in.Expect("{")) {
        return nullptr;
    }
    // The base pose supplies the values of those components that a joint does not animate. It
    // follows the order of the hierarchy.
    for (MD5Channel& channel : anim->channels) {
        float origin[3], q[3];
        if (!in.Vector(origin) || !in.Vector(q)) {
            return nullptr;
        }
        channel.baseOrigin = {origin[0], origin[1], origin[2]};
        channel.baseQuat = {q[0], q[1], q[2], QuatW(q[0], q[1], q[2])};
    }
    if (!in.Expect("}")) {
        return nullptr;
    }
    for (long f = 0; f < numFrames; f++) {
        MD5Frame& frame = anim->frames[f];
        if (!in.Expect("frame", "baseframe")) {
            return nullptr;
        }
        std::string number = in.Next();
        // The number is compared as text, so frames must come in order from 0 and a spelling such
        // as "00" is refused.
        std::string expected = fmt::sprintf("%i", static_cast<int>(f));
        if (number != expected) {
            Log::Warn("RE_RegisterAnimation: expected '%i' found '%s' in model '%s'", static_cast<int>(f), number,
                      name);
            return nullptr;
        }
        if (!in.Expect("{")) {
            return nullptr;
        }
        // Every frame gets the same number of components, on which the offset check of the
        // hierarchy depends.
        frame.components.resize(numComponents);
        for (float& c : frame.components) {
            c = in.Float();
        }
        if (!in.Expect("}")) {
            return nullptr;
        }
    }
    return anim;
}

// Entry 0 carries a name but no animation data. It makes 0 a valid handle, so a caller that
// ignores a failed registration still gets an object.
AnimationRegistry::AnimationRegistry() {
    auto none = std::make_unique<SkeletalAnimation>();
    none->name = "<default animation>";
    animations_.push_back(std::move(none));
}

// Starts at 1 so that the placeholder cannot be found by its name. Case is ignored, and -1 means
// not registered.
int AnimationRegistry::Find(const std::string& name) const {
    for (size_t i = 1; i < animations_.size(); i++) {
        if (!Q_StrCaseCompare(animations_[i]->name.c_str(), name.c_str())) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// Returns the existing handle for a known name. The record joins the list before the file is read,
// so a name that fails keeps its slot and is found by the next call instead of being read again.
int AnimationRegistry::RegisterAnimation(const std::string& name, const PakFileReader& read) {
    if (name.empty()) {
        Log::Warn("Empty name passed to RE_RegisterAnimation");
        return 0;
    }
    if (name.size() > 63) {
        Log::Warn("Animation name exceeds MAX_QPATH");
        return 0;
    }
    int found = Find(name);
    if (found >= 0) {
        return animations_[found]->type != AnimationType::BAD ? found : 0;
    }
    if (animations_.size() >= MAX_ANIMATIONS) {
        Log::Warn("RE_RegisterAnimation: R_AllocAnimation() failed for '%s'", name);
        return 0;
    }
    auto anim = std::make_unique<SkeletalAnimation>();
    anim->name = name;
    anim->index = static_cast<int>(animations_.size());
    // Stays valid after the move below, because the list takes over the pointer while the object
    // itself stays in place.
    SkeletalAnimation& record = *anim;
    animations_.push_back(std::move(anim));
    // Names of this form are not read from a file here. The record remains without data and the
    // caller gets 0.
    if (Q_StrCaseFind(name.c_str(), ".iqm:")) {
        return 0;
    }
    std::error_code err;
    std::string text = read(name, err);
    if (err) {
        return 0;
    }
    record.md5 = ParseMD5Animation(name, text);
    if (!record.md5) {
        Log::Warn("couldn't load '%s'", name);
        return 0;
    }
    // Set last, once the data is in place, so a record marked MD5 by this method has its
    // animation.
    record.type = AnimationType::MD5;
    return record.index;
}

// Stores the pointer without copying the data, so the IQM animation must outlive its use through
// the registry. A null pointer is accepted here, which is why the readers below test it besides
// the type.
int AnimationRegistry::RegisterAnimationIQM(const std::string& name, const IQAnim* iqm) {
    if (name.empty()) {
        Log::Warn("Empty name passed to RE_RegisterAnimationIQM");
        return 0;
    }
    if (name.size() >= 64) {
        Log::Warn("Animation name exceeds MAX_QPATH");
        return 0;
    }
    int found = Find(name);
    if (found >= 0) {
        return animations_[found]->type != AnimationType::BAD ? found : 0;
    }
    if (animations_.size() >= MAX_ANIMATIONS) {
        Log::Warn("RE_RegisterAnimationIQM: R_AllocAnimation() failed for '%s'", name);
        return 0;
    }
    auto anim = std::make_unique<SkeletalAnimation>();
    anim->name = name;
    anim->index = static_cast<int>(animations_.size());
    anim->type = AnimationType::IQM;
    anim->iqm = iqm;
    animations_.push_back(std::move(anim));
    return animations_.back()->index;
}

// A bad handle gives the placeholder with a warning, so callers need no null test. The reference
// survives later registrations, since the list holds pointers and just these move when it grows.
const SkeletalAnimation& AnimationRegistry::GetAnimationByHandle(int handle) const {
    if (handle < 0 || handle >= static_cast<int>(animations_.size())) {
        Log::Warn("R_GetAnimationByHandle: index=%d out of range", handle);
        return *animations_[0];
    }
    return *animations_[handle];
}

// 0 stands for an animation without data as well as for an MD5 file that has no frames.
int AnimationRegistry::FrameCount(int handle) const {
    const SkeletalAnimation& anim = GetAnimationByHandle(handle);
    if (anim.type == AnimationType::IQM && anim.iqm) {
        return anim.iqm->numFrames;
    }
    if (anim.type == AnimationType::MD5 && anim.md5) {
        return static_cast<int>(anim.md5->frames.size());
    }
    return 0;
}

int AnimationRegistry::FrameRate(int handle) const {
    const SkeletalAnimation& anim = GetAnimationByHandle(handle);
    if (anim.type == AnimationType::IQM && anim.iqm) {
        return anim.iqm->frameRate;
    }
    if (anim.type == AnimationType::MD5 && anim.md5) {
        return anim.md5->frameRate;
    }
    return 0;
}

// The total includes the placeholder, so a fresh registry reports 1.
void AnimationRegistry::List() const {
    for (const auto& anim : animations_) {
        Log::ListingNotice("'%s'", anim->name);
    }
    Log::Notice("%8i : Total animations", static_cast<int>(animations_.size()));
}

// Interpolates from frame a to frame b by f and writes bones relative to their parents. False
// means there was nothing to build from, and `out` is then unchanged. clearOrigin takes effect for
// MD5 animations but not in the IQM branch.
bool BuildSkeleton(refSkeleton_t& out, const SkeletalAnimation& anim, int a, int b, float f, bool clearOrigin) {
    if (anim.type == AnimationType::IQM && anim.iqm) {
        const IQAnim& iqm = *anim.iqm;
        int n = iqm.numFrames;
        if (n <= 0 || iqm.numJoints > MAX_BONES) {
            return false;
        }
        // With bit 0 of the flags set the frames wrap around, otherwise they stop at the ends: of
        // 10 frames, frame 12 becomes 2 or 9.
        if (iqm.flags & 1) {
            a = WrapFrame(a, n);
            b = WrapFrame(b, n);
        } else {
            a = std::clamp(a, 0, n - 1);
            b = std::clamp(b, 0, n - 1);
        }
        if (iqm.bounds) {
            // Each frame has six floats, minimum then maximum. The box is the union of both frames
            // rather than a mix, so it does not depend on f.
            const float* ba = iqm.bounds + a * 6;
            const float* bb = iqm.bounds + b * 6;
            for (int k = 0; k < 3; k++) {
                out.bounds[0][k] = std::min(ba[k], bb[k]);
                out.bounds[1][k] = std::max(ba[3 + k], bb[3 + k]);
            }
        } else {
            out.bounds[0] = out.bounds[1] = Vec3{};
        }
        for (int j = 0; j < iqm.numJoints; j++) {
            // Poses are stored frame by frame with eight floats per joint: four of rotation, three
            // of translation and one of scale. With 10 joints, joint 3 of frame 2 starts at (2 *
            // 10 + 3) * 8 = 184. The cast makes the product in size_t, so long animations do not
            // overflow an int.
            const float* pa = iqm.poses ? iqm.poses + (static_cast<size_t>(a) * iqm.numJoints + j) * 8 : nullptr;
            const float* pb = iqm.poses ? iqm.poses + (static_cast<size_t>(b) * iqm.numJoints + j) * 8 : nullptr;
            refBone_t& bone = out.bones[j];
            if (!pa) {
                bone.t = TransformRTS{};
            } else {
                Quat qa{pa[0], pa[1], pa[2], pa[3]}, qb{pb[0], pb[1], pb[2], pb[3]};
                bone.t.rot = LerpQuat(qa, qb, f);
                bone.t.trans = Vec3{pa[4], pa[5], pa[6]} * (1 - f) + Vec3{pb[4], pb[5], pb[6]} * f;
                bone.t.scale = pa[7] * (1 - f) + pb[7] * f;
            }
            // Without a parent list every bone becomes a root.
            bone.parentIndex = static_cast<int16_t>(iqm.jointParents ? iqm.jointParents[j] : -1);
        }
        out.type = SK_RELATIVE;
        out.numBones = static_cast<int16_t>(iqm.numJoints);
        return true;
    }
    if (anim.type == AnimationType::MD5 && anim.md5) {
        const MD5Animation& md5 = *anim.md5;
        int frames = static_cast<int>(md5.frames.size());
        if (frames == 0) {
            return false;
        }
        // MD5 frames are clamped and do not wrap; a caller that wants a loop has to wrap the
        // numbers itself.
        a = std::clamp(a, 0, frames - 1);
        b = std::clamp(b, 0, frames - 1);
        const MD5Frame& fa = md5.frames[a];
        const MD5Frame& fb = md5.frames[b];
        for (int k = 0; k < 3; k++) {
            out.bounds[0][k] = std::min(fa.bounds[0][k], fb.bounds[0][k]);
            out.bounds[1][k] = std::max(fa.bounds[1][k], fb.bounds[1][k]);
        }
        // The parser has already refused more than MAX_BONES joints, so there is no test here like
        // the one in the IQM branch.
        for (size_t i = 0; i < md5.channels.size(); i++) {
            const MD5Channel& channel = md5.channels[i];
            Vec3 origin = channel.baseOrigin;
            float qa[3] = {channel.baseQuat.x, channel.baseQuat.y, channel.baseQuat.z};
            float qb[3] = {qa[0], qa[1], qa[2]};
            // Runs over the packed floats of this joint: components that are not animated take no
            // space. With offset 12 and bits 41 (1 + 8 + 32), x is read from 12, the rotation's x
            // from 13 and its z from 14. Position has to be read before rotation, or the index is
            // off.
            int component = channel.componentsOffset;
            for (int k = 0; k < 3; k++) {
                if (channel.componentsBits & (1 << k)) {
                    float start = fa.components[component], end = fb.components[component];
                    origin[k] = start + (end - start) * f;
                    component++;
                }
            }
            for (int k = 0; k < 3; k++) {
                // Bits 3 to 5 stand for the rotation. Both frames keep the base value where a bit
                // is clear.
                if (channel.componentsBits & (8 << k)) {
                    qa[k] = fa.components[component];
                    qb[k] = fb.components[component];
                    component++;
                }
            }
            // w is rebuilt for each frame from its own x, y and z before interpolating.
            // Normalising matters where QuatW returned 0 for a vector longer than 1.
            Quat start = QuatNormalizeFast({qa[0], qa[1], qa[2], QuatW(qa[0], qa[1], qa[2])});
            Quat end = QuatNormalizeFast({qb[0], qb[1], qb[2], QuatW(qb[0], qb[1], qb[2])});
            refBone_t& bone = out.bones[i];
            bone.parentIndex = channel.parentIndex;
            bone.t.rot = Slerp(start, end, f);
            bone.t.scale = 1.0f;
            // Holds a root bone at zero, so movement baked into the animation does not displace
            // the model. The box is moved by the same origin to stay around the bones.
            if (channel.parentIndex < 0 && clearOrigin) {
                bone.t.trans = Vec3{};
                out.bounds[0] = out.bounds[0] - origin;
                out.bounds[1] = out.bounds[1] - origin;
            } else {
                bone.t.trans = origin;
            }
        }
        out.type = SK_RELATIVE;
        out.numBones = static_cast<int16_t>(md5.channels.size());
        return true;
    }
    return false;
}

// Mixes `blend` into `skel` in place: f = 0 keeps the pose of skel and f = 1 gives that of blend.
// Bones are paired by index, and skel keeps its own parent indices. With different bone counts
// skel is left as it was.
bool BlendSkeleton(refSkeleton_t& skel, const refSkeleton_t& blend, float f) {
    if (skel.numBones != blend.numBones) {
        Log::Warn("RE_BlendSkeleton: different number of bones %d != %d", skel.numBones, blend.numBones);
        return false;
    }
    // Bounds the loop even if the stored count is negative or above the array's limit.
    int count = std::clamp<int>(skel.numBones, 0, MAX_BONES);
    for (int i = 0; i < count; i++) {
        TransformRTS& t = skel.bones[i].t;
        const TransformRTS& o = blend.bones[i].t;
        t.trans = t.trans * (1 - f) + o.trans * f;
        t.scale = t.scale * (1 - f) + o.scale * f;
        t.rot = LerpQuat(t.rot, o.rot, f);
    }
    for (int k = 0; k < 3; k++) {
        // The box grows to cover both skeletons whatever f is, so repeated blending can widen it
        // but not shrink it.
        skel.bounds[0][k] = std::min(skel.bounds[0][k], blend.bounds[0][k]);
        skel.bounds[1][k] = std::max(skel.bounds[1][k], blend.bounds[1][k]);
    }
    return true;
}

// An IQM model is looked at first and an MD5 model only without one. A false result from the
// comparison of names can leave the leading bones with parent indices already replaced, so the
// skeleton should not be used then.
bool CheckSkeleton(refSkeleton_t& skel, const std::string& modelName, const MD5Model* md5, const IQModel* iqm,
                   const SkeletalAnimation& anim) {
    if (iqm) {
        if (iqm->numJoints < 1) {
            Log::Warn("R_IQMCheckSkeleton: '%s' has no bones", modelName);
            return false;
        }
        if (iqm->numJoints > MAX_BONES) {
            Log::Warn("RE_CheckSkeleton: '%s' has more than %i bones (%i)", modelName, MAX_BONES, iqm->numJoints);
            return false;
        }
        if (anim.type != AnimationType::IQM || !anim.iqm) {
            Log::Warn("R_IQMCheckSkeleton: bad animation");
            return false;
        }
        // The same string object means that the animation belongs to this very model, so comparing
        // the names can be skipped.
        if (anim.iqm->jointNames == &iqm->jointNames) {
            for (int i = 0; i < iqm->numJoints; i++) {
                skel.bones[i].parentIndex = static_cast<int16_t>(iqm->jointParents[i]);
            }
            return true;
        }
        if (anim.iqm->numJoints != iqm->numJoints) {
            Log::Warn("R_IQMCheckSkeleton: model '%s' has different number of bones than animation '%s': %d != %d",
                      modelName, anim.name, iqm->numJoints, anim.iqm->numJoints);
            return false;
        }
        // The names lie one after another, each ended by a zero byte: in "hip", "leg" the second
        // starts at 3 + 1 = 4. The end pointers stop the walk when either list runs out early.
        const char* modelNames = iqm->jointNames.c_str();
        const char* animNames = anim.iqm->jointNames ? anim.iqm->jointNames->c_str() : "";
        const char* animEnd = animNames + (anim.iqm->jointNames ? anim.iqm->jointNames->size() : 0);
        const char* modelEnd = modelNames + iqm->jointNames.size();
        for (int i = 0; i < iqm->numJoints; i++) {
            // An animation of fewer names (a file of animations only has
            // none) matches no further.
            if (animNames >= animEnd || modelNames >= modelEnd || Q_StrCaseCompare(modelNames, animNames)) {
                return false;
            }
            skel.bones[i].parentIndex = static_cast<int16_t>(iqm->jointParents[i]);
            modelNames += std::strlen(modelNames) + 1;
            animNames += std::strlen(animNames) + 1;
        }
        return true;
    }
    if (md5) {
        int numBones = static_cast<int>(md5->bones.size());
        if (numBones < 1) {
            Log::Warn("RE_CheckSkeleton: '%s' has no bones", modelName);
            return false;
        }
        if (numBones > MAX_BONES) {
            Log::Warn("RE_CheckSkeleton: '%s' has more than %i bones (%i)", modelName, MAX_BONES, numBones);
            return false;
        }
        if (anim.type != AnimationType::MD5 || !anim.md5) {
            Log::Warn("RE_BuildSkeleton: bad animation '%s' with handle %i", anim.name, anim.index);
            return false;
        }
        // Equal counts are needed before the loop below may index the channels by the model's bone
        // number.
        if (static_cast<int>(anim.md5->channels.size()) != numBones) {
            Log::Warn("RE_CheckSkeleton: model '%s' has different number of bones than animation '%s': %d != %d",
                      modelName, anim.name, numBones, static_cast<int>(anim.md5->channels.size()));
            return false;
        }
        for (int i = 0; i < numBones; i++) {
            // Names are compared position by position without regard to case, so the same bones in
            // another order do not match. This mismatch returns false without a warning.
            if (Q_StrCaseCompare(md5->bones[i].name.c_str(), anim.md5->channels[i].name.c_str())) {
                return false;
            }
            skel.bones[i].parentIndex = md5->bones[i].parentIndex;
        }
        return true;
    }
    Log::Warn("RE_CheckSkeleton: '%s' is not a skeletal model", modelName);
    return false;
}
