#pragma once

// The shared renderer of the back end's GL cases, started once per process
// in a private X server, and a log capture.

#include <string>

#include "core/core.h"
#include "filesystem/filesystem.h"
#include "renderer/renderer.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/GLTestContext.h"

namespace CoreTest {

// The log-file slot's lines, without colour codes.
class LogCapture : public TestSupport::LogCapture {
public:
    LogCapture() : TestSupport::LogCapture(Log::LOGFILE, Backlog::KEEP, Colours::STRIP) {}
};

struct RendererState {
    bool started = false;
    std::string home;
    std::string packages;  // a package folder of the search paths
    const RendererExports* re = nullptr;
};
// Starts the renderer (640x480 window) on first use.
RendererState& SharedRenderer();

inline void RunCommand(const std::string& command) {
    Cmd::BufferCommandText(command);
    Cmd::ExecuteCommandBuffer();
}

}  // namespace CoreTest
