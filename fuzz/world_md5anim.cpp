// The MD5 animation reader over arbitrary text, with a skeleton built from
// what loads.
#include <cstddef>
#include <cstdint>
#include <string>

#include "renderer/world/SkeletalAnimation.h"
#include "renderer/world/WorldDrop.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    try {
        SkeletalAnimation anim;
        anim.md5 = ParseMD5Animation("models/fuzz.md5anim", text);
        if (anim.md5) {
            anim.type = AnimationType::MD5;
            static refSkeleton_t skel;
            BuildSkeleton(skel, anim, -3, 70000, 0.5f, true);
        }
    } catch (const WorldLoadError&) {
    }
    return 0;
}
