#pragma once

// The shared renderer of the back end's GL cases, started once per process
// in a private X server, and a log capture.

#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/core.h"
#include "filesystem/filesystem.h"
#include "renderer/gl/gl.h"
#include "renderer/renderer.h"
#include "renderer/resources/resources.h"
#include "renderer/world/world.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/GLTestContext.h"
#include "support/PackageFolder.h"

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

// Writes a package into the shared renderer's package folder and loads it.
inline void AddPackage(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
    ASSERT_TRUE(TestSupport::AddPackageFolder(SharedRenderer().packages, name, files)) << name;
}

// What a renderer restart does before the next map: the shader scripts of
// newly loaded packages are read, the world is forgotten.
inline void RestartWorld() {
    R_SyncIfRegistered();
    R_StartShaderSystem();
    R_InitDefaultModelTables();
}

inline std::string ReadTextFile(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace CoreTest
