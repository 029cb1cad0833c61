// Rendering the static reflection probes: each probe's six faces are scene
// views of the renderer itself, read back from the main framebuffer and
// uploaded as one cube image.

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "filesystem/filesystem.h"
#include "renderer/backend/backend.h"
#include "renderer/frontend/RenderCommands.h"
#include "renderer/frontend/Scene.h"
#include "renderer/gl/gl.h"
#include "renderer/gl/Vars.h"
#include "renderer/resources/resources.h"
#include "renderer/world/world.h"

using namespace Renderer;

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

namespace {

// A cube of an earlier build or read goes before its name is used again:
// looked up by name, it would stand for files that changed since.
void ForgetCube(const std::string& name) {
    if (Image* old = R_LookupImage(name.c_str())) {
        R_FreeImage(old);
    }
}

bool MissingFile(const std::error_code& err) {
    return err == std::errc::no_such_file_or_directory || err == FS::filesystem_error::no_such_file;
}

// The grid and cube images a previous run saved for this map and these
// settings; false when anything is missing or does not match.
bool LoadSavedProbeGrid(const ReflectionProbeFiles& files, int size) {
    std::error_code err;
    std::string text;
    {
        FS::File file = FS::HomePath::OpenWithMode(files.grid, FS::OpenMode::READ, err);
        if (!err) {
            text = file.ReadAll(err);
        }
    }
    if (err) {
        if (MissingFile(err)) {
            Log::Warn("Failed to open cubemap probe grid file %s: %s", files.grid, err.message());
        } else {
            Log::Notice("No saved cubemap grid found for %s", files.grid);
        }
        return false;
    }
    std::vector<Vec3> origins;
    if (!R_UseSavedReflectionProbeGrid(text, static_cast<unsigned>(size), origins)) {
        return false;
    }
    for (unsigned n = 0; n < origins.size(); n++) {
        ImageParams params;
        params.bits = IMG_HOMEPATH;
        params.filter = FT_DEFAULT;
        params.wrapType = {WT_EDGE_CLAMP, WT_EDGE_CLAMP};
        std::string name = fmt::sprintf("%s%u", files.folder, n);
        ForgetCube(name);
        Image* cube = R_FindCubeImage(name.c_str(), params);
        // A cube of another size was not written by this grid.
        if (!cube || cube->type != GL_TEXTURE_CUBE_MAP || cube->width != size) {
            Log::Warn("Failed to load cubemap %s%u", files.folder, n);
            return false;
        }
        R_SetReflectionProbeImage(static_cast<int>(n + 1), cube);
    }
    R_SetReflectionProbeImage(0, R_Builtins().whiteCubeImage);
    Log::Notice("Loaded cubemap probe grid from %s", files.grid);
    return true;
}

// The cube images go first: a grid file is only ever next to the images
// it names.
void SaveProbeGrid(const ReflectionProbeFiles& files, int size, const std::vector<Image*>& cubes) {
    for (size_t i = 1; i < cubes.size(); i++) {
        R_ExportTextureKTX(cubes[i], fmt::sprintf("%s%u.ktx", files.folder, static_cast<unsigned>(i - 1)));
    }
    std::error_code err;
    FS::File file = FS::HomePath::OpenWrite(files.grid, err);
    if (err) {
        Log::Warn("Failed to open cubemap grid file %s: %s", files.grid, err.message());
        return;
    }
    std::string text = R_ReflectionProbeGridText(static_cast<unsigned>(size));
    file.Write(text.data(), text.size(), err);
    if (!err) {
        file.Close(err);
    }
    if (err) {
        Sys::Drop("Failed to write cubemap probe grid: %s %s", files.grid, err.message());
    }
    Log::Notice("Saved cubemap probe grid %s", files.grid);
}

}  // namespace

void R_PrepareReflectionProbes() {
    RB_ReflectionProbesReady() = false;
    if (!R_World()) {
        return;
    }
    int size = std::clamp(r_cubeProbeSize.Get(), 1, 32768);
    if (size > glConfig2.maxCubeMapTextureSize) {
        Log::Warn("Cube probe size exceeds max cubemap texture size (%i/%i)", size,
                  glConfig2.maxCubeMapTextureSize);
        return;
    }
    const int autoBuild = Renderer::r_autoBuildCubeMaps.Get();
    const ReflectionProbeFiles files = R_ReflectionProbeFiles();
    if (autoBuild == 1 && LoadSavedProbeGrid(files, size)) {
        RB_ReflectionProbesReady() = true;
        return;
    }
    int start = Sys::Milliseconds();
    std::vector<Vec3> origins = R_PlaceReflectionProbes();
    Log::Notice("...pre-rendering %d cubemaps", static_cast<int>(origins.size()));
    const bool occlusion = r_gpuOcclusionCulling.Get();
    r_gpuOcclusionCulling.Set(false);
    const std::string gamma = r_gamma.Text();
    r_gamma.Set("1");
    std::vector<uint8_t> faces[6];
    std::vector<Image*> cubes;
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
        ForgetCube(name);
        Image* cube = R_CreateCubeImage(name.c_str(), layers, size, size, params);
        R_SetReflectionProbeImage(static_cast<int>(probe), cube);
        cubes.push_back(cube);
    }
    r_gpuOcclusionCulling.Set(occlusion);
    r_gamma.Set(gamma);
    RB_ReflectionProbesReady() = true;
    Log::Notice("Cubemap probes pre-rendering time of %d cubes = %5.2f seconds",
                static_cast<int>(origins.size()), (Sys::Milliseconds() - start) / 1000.0f);
    if (autoBuild == 1) {
        SaveProbeGrid(files, size, cubes);
    }
}

void R_BuildCubeMaps_f() {
    R_PrepareReflectionProbes();
}
