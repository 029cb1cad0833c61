// The bot debug-draw stream a cgame hands the renderer.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/core.h"
#include "renderer/frontend/View.h"

namespace {

// Replays the input as a bot debug-draw stream into a sink that draws nothing and only counts
// vertices. The log level is raised once, on the first input, and stays so for the later ones.
struct CountingSink : BotDebugDrawSink {
    int vertices = 0;
    void Begin(int, float) override {}
    void End() override {}
    void DepthMask(bool) override {}
    void Vertex(const Vec3&, uint32_t, const float*) override { vertices++; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = [] {
        Cvar::SetValue("logs.level.default", "warning");
        return true;
    }();
    (void)quiet;
    std::vector<char> stream(reinterpret_cast<const char*>(data), reinterpret_cast<const char*>(data) + size);
    CountingSink sink;
    try {
        R_ReplayBotDebugDraw(stream, &sink);
    } catch (const Sys::DropErr&) {
    }
    return 0;
}
