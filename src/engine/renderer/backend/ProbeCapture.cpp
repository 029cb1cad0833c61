// Rendering the static reflection probes: each probe's six faces are scene
// views of the renderer itself, read back from the main framebuffer and
// uploaded as one cube image.

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "renderer/backend/backend.h"
#include "renderer/platform/Init.h"
#include "renderer/platform/RenderCommands.h"
#include "renderer/platform/Scene.h"
#include "renderer/platform/Vars.h"
#include "renderer/resources/resources.h"
#include "renderer/world/world.h"

namespace {

// View axes (forward, left, up) of the six cube faces, in the order of the
// cube map's layers.
constexpr float kFaceAxes[6][3][3] = {
    {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}},  {{-1, 0, 0}, {0, 0, -1}, {0, -1, 0}},
    {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}},  {{0, -1, 0}, {-1, 0, 0}, {0, 0, -1}},
    {{0, 0, 1}, {-1, 0, 0}, {0, -1, 0}}, {{0, 0, -1}, {1, 0, 0}, {0, -1, 0}},
};

// The face's view; with `pixels` null the frame is only drawn.
void RenderFace(const Vec3& origin, int face, int size, std::vector<uint8_t>* pixels) {
    refdef_t fd{};
    fd.width = fd.height = size;
    fd.fov_x = fd.fov_y = 90.0f;
    fd.vieworg[0] = origin.x, fd.vieworg[1] = origin.y, fd.vieworg[2] = origin.z;
    for (int a = 0; a < 3; a++) {
        for (int k = 0; k < 3; k++) {
            fd.viewaxis[a][k] = kFaceAxes[face][a][k];
        }
    }
    // Without bloom, and placed at the framebuffer's corner.
    fd.rdflags = RDF_NOCUBEMAP | RDF_NOBLOOM;
    fd.gradingWeights[0] = 1.0f;
    RE_BeginFrame();
    RE_ClearScene();
    RE_RenderScene(&fd);
    R_FlushAndSync();
    if (pixels) {
        pixels->assign(static_cast<size_t>(size) * size * 4, 0xFF);
        R_BindFBO(R_FrameBuffers().mainFBO[RB_State().currentMainFBO & 1]);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, size, size, GL_RGBA, GL_UNSIGNED_BYTE, pixels->data());
        R_BindNullFBO();
        for (size_t i = 0; i < pixels->size(); i += 4) {
            uint8_t* p = pixels->data() + i;
            p[3] = std::max({p[0], p[1], p[2]});
        }
    }
    RE_EndFrame(nullptr, nullptr);
}

}  // namespace

bool& RB_ReflectionProbesReady() {
    static bool ready = false;
    return ready;
}

void R_PrepareReflectionProbes() {
    RB_ReflectionProbesReady() = false;
    if (!R_World()) {
        return;
    }
    std::string sizeText = Cvar::GetValue("r_cubeProbeSize");
    int size = std::clamp(sizeText.empty() ? 32 : std::atoi(sizeText.c_str()), 1, 32768);
    if (size > glConfig2.maxCubeMapTextureSize) {
        Log::Warn("Cube probe size exceeds max cubemap texture size (%i/%i)", size,
                  glConfig2.maxCubeMapTextureSize);
        return;
    }
    int start = Sys::Milliseconds();
    std::vector<Vec3> origins = R_PlaceReflectionProbes();
    Log::Notice("...pre-rendering %d cubemaps", static_cast<int>(origins.size()));
    std::string occlusion = Cvar::GetValue("r_gpuOcclusionCulling");
    Cvar::SetValue("r_gpuOcclusionCulling", "0");
    std::string gamma = Cvar::GetValue("r_gamma");
    Cvar::SetValue("r_gamma", "1");
    std::vector<uint8_t> faces[6];
    for (size_t probe = 0; probe < origins.size(); probe++) {
        for (int face = 0; face < 6; face++) {
            if (glConfig2.usingMaterialSystem) {
                // The material system builds its lists from a first frame.
                RenderFace(origins[probe], face, size, nullptr);
            }
            RenderFace(origins[probe], face, size, &faces[face]);
        }
        const byte* layers[6];
        for (int face = 0; face < 6; face++) {
            layers[face] = faces[face].data();
        }
        ImageParams params;
        params.bits = IMG_NOPICMIP;
        params.filter = FT_LINEAR;
        params.wrapType = {WT_EDGE_CLAMP, WT_EDGE_CLAMP};
        std::string name = "_autoCube" + std::to_string(probe);
        Image* cube = R_CreateCubeImage(name.c_str(), layers, size, size, params);
        R_SetReflectionProbeImage(static_cast<int>(probe), cube);
    }
    Cvar::SetValue("r_gpuOcclusionCulling", occlusion);
    Cvar::SetValue("r_gamma", gamma);
    RB_ReflectionProbesReady() = true;
    Log::Notice("Cubemap probes pre-rendering time of %d cubes = %5.2f seconds",
                static_cast<int>(origins.size()), (Sys::Milliseconds() - start) / 1000.0f);
}

void R_BuildCubeMaps_f() {
    R_PrepareReflectionProbes();
}
