#pragma once

// Helpers of the platform tests: a log capture and the one renderer of the
// GL cases, started once per process in a private X server.

#include <algorithm>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <typeinfo>

#include "core/core.h"
#include "filesystem/filesystem.h"
#include "renderer/frontend/frontend.h"
#include "renderer/frontend/RenderCommands.h"
#include "renderer/renderer.h"
#include "support/LogCapture.h"

namespace PlatformTest {

// Collects the log lines written while it exists, without colour codes,
// through the log-file target slot, which nothing else uses in these tests.
class LogCapture : public TestSupport::LogCapture {
public:
    LogCapture() : TestSupport::LogCapture(Log::LOGFILE, Backlog::DISCARD, Colours::STRIP) {}
};

// The shared renderer of the GL cases, started on first use.
struct GLRendererState {
    bool started = false;
    std::string home;
};
GLRendererState& GLRenderer();
// A package folder the shared renderer mounts ("portaltest": a shader
// script, a generated map with a mirror, two models, and the outline font
// below as "fonts/DejaVuSansMono.ttf" when the machine has it), made on
// first use.
std::string TestPackageDir();
constexpr const char* kOutlineFont = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

// The commands queued in the current frame so far, by class name.
inline std::vector<const RenderCommand*> Queued() {
    std::vector<const RenderCommand*> out;
    const RenderCommandList& list = R_CurrentFrame().commands;
    size_t at = 0;
    while (at < static_cast<size_t>(list.used)) {
        const RenderCommand* cmd = reinterpret_cast<const RenderCommand*>(list.cmds + at);
        out.push_back(cmd);
        size_t size = 0;
#define KNOWN(T) \
    if (!size && typeid(*cmd) == typeid(T)) size = sizeof(T)
        KNOWN(DrawViewCommand);
        KNOWN(PreparePortalCommand);
        KNOWN(FinalisePortalCommand);
        KNOWN(SetupLightsCommand);
        KNOWN(ClearBufferCommand);
        KNOWN(RenderPostProcessCommand);
        KNOWN(SetColorCommand);
        KNOWN(SetColorGradingCommand);
        KNOWN(StretchPicCommand);
        KNOWN(RotatedPicCommand);
        KNOWN(GradientPicCommand);
        KNOWN(Poly2dCommand);
        KNOWN(Poly2dIndexedCommand);
        KNOWN(ScissorSetCommand);
        KNOWN(SetMatrixTransformCommand);
        KNOWN(ResetMatrixTransformCommand);
        KNOWN(DrawBufferCommand);
        KNOWN(SwapBuffersCommand);
        KNOWN(VideoFrameCommand);
        KNOWN(RenderFinishCommand);
        KNOWN(ScreenshotCommand);
#undef KNOWN
        if (!size) {
            ADD_FAILURE() << "unknown command";
            break;
        }
        at += RenderCommandSlot(size);
    }
    return out;
}

template <typename T>
int CountOf(const std::vector<const RenderCommand*>& cmds) {
    int n = 0;
    for (const RenderCommand* c : cmds) {
        n += typeid(*c) == typeid(T);
    }
    return n;
}

// The commands queued since the first `from` of the current frame.
inline std::vector<const RenderCommand*> QueuedSince(size_t from) {
    std::vector<const RenderCommand*> all = Queued();
    return std::vector<const RenderCommand*>(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())),
                                             all.end());
}

// A scene without a world, seen from the origin along +x.
inline refdef_t WorldlessScene(int width, int height, int time = 0) {
    refdef_t fd{};
    fd.width = width;
    fd.height = height;
    fd.fov_x = 90;
    fd.fov_y = 73.74f;
    fd.viewaxis[0][0] = fd.viewaxis[1][1] = fd.viewaxis[2][2] = 1.0f;
    fd.rdflags = RDF_NOWORLDMODEL;
    fd.time = time;
    return fd;
}

inline void RunCommand(const std::string& command) {
    Cmd::BufferCommandText(command);
    Cmd::ExecuteCommandBuffer();
}

}  // namespace PlatformTest
