// The IQM reader over arbitrary bytes, with skeletons of every animation it
// holds.
#include <cstddef>
#include <cstdint>
#include <string>

#include "renderer/world/ModelLoaders.h"
#include "renderer/world/SkeletalAnimation.h"
#include "renderer/world/WorldDrop.h"

// Loads the input as a model and, for each animation in it, builds a skeleton and checks it
// against that same model; a WorldLoadError ends the run normally.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string bytes(reinterpret_cast<const char*>(data), size);
    try {
        auto model = LoadIQM("models/fuzz.iqm", bytes, nullptr);
        if (model) {
            // Static, so one skeleton is reused across animations and inputs and starts each build
            // with what the last one left.
            static refSkeleton_t skel;
            for (const auto& anim : model->anims) {
                SkeletalAnimation record;
                record.type = AnimationType::IQM;
                record.iqm = anim.get();
                BuildSkeleton(skel, record, -7, 1000, 0.25f, false);
                CheckSkeleton(skel, "models/fuzz.iqm", nullptr, model.get(), record);
            }
        }
    } catch (const WorldLoadError&) {
    }
    return 0;
}
