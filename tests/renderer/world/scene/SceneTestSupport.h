#pragma once

// The shared renderer of the world's scene cases, started once per process
// in a private X server with the bundled map's packages mounted.

#include <string>

#include "core/core.h"
#include "filesystem/filesystem.h"
#include "renderer/renderer.h"
#include "support/TempDir.h"

namespace SceneTest {

struct RendererState {
    bool started = false;
    bool mapPackages = false;
    const RendererExports* re = nullptr;
};
// Starts the renderer (640x480 window) on first use.
RendererState& SharedRenderer();
// Loads "maps/twinrooms.bsp" once for the process; empty when loaded, else
// why not.
std::string LoadBundledMap();
// The models, skin and shader script of the model cases, written into a
// package folder before it is mounted.
void WriteModelFiles(const std::string& package);

}  // namespace SceneTest
