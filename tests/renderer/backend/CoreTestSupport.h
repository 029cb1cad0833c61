#pragma once

// The shared renderer of the back end's GL cases, started once per process
// in a private X server, and a log capture.

#include <array>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/core.h"
#include "filesystem/filesystem.h"
#include "renderer/frontend/frontend.h"
#include "renderer/gl/gl.h"
#include "renderer/renderer.h"
#include "renderer/resources/resources.h"
#include "renderer/world/world.h"
#include "support/GLTestContext.h"
#include "support/LogCapture.h"
#include "support/PackageFolder.h"
#include "support/TempDir.h"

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

// A 2 x 2 uncompressed true-colour TGA of one colour, with alpha when
// `alpha` is below 255.
inline std::string SolidTga(uint8_t r, uint8_t g, uint8_t b, uint8_t alpha = 255) {
    bool withAlpha = alpha != 255;
    std::string tga(18, '\0');
    tga[2] = 2;
    tga[12] = 2;
    tga[14] = 2;
    tga[16] = withAlpha ? 32 : 24;
    tga[17] = withAlpha ? 8 : 0;
    for (int i = 0; i < 4; i++) {
        tga += static_cast<char>(b);
        tga += static_cast<char>(g);
        tga += static_cast<char>(r);
        if (withAlpha) {
            tga += static_cast<char>(alpha);
        }
    }
    return tga;
}

// Adds a four-cornered polygon of `shader` in white to the scene.
void AddWhitePolygon(qhandle_t shader, const float (&corners)[4][3]);

// Draws one frame of the scene `fd` with what `addToScene` adds, and waits
// for the render thread; the picture is left where the view drew it.
void DrawSceneFrame(const refdef_t& fd, const std::function<void()>& addToScene = {});

// One frame of the scene `fd` (with what `addToScene` adds), drawn through
// to the window as a player sees it (after the camera pass: light factor,
// colour grading, gamma); the window's pixels as RGB, rows from the bottom.
std::vector<uint8_t> FinalFrame(const refdef_t& fd, const std::function<void()>& addToScene = {});

// The mean colour of a size x size block centred on (x, y) of an RGB frame
// of the window's width (GL rows, from the bottom).
std::array<int, 3> MeanOfBlock(const std::vector<uint8_t>& rgb, int x, int y, int size = 16);

inline std::string ReadTextFile(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace CoreTest
