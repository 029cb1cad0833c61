// The material system fed by loaded worlds: the bundled map and a map made
// here are drawn once the ordinary way and once through the materials
// (indirect draws of the culled commands), and the two pictures match.
// llvmpipe has no bindless textures: the capability record is forced to
// "material system in use, bindless off", as the real engine never is here.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "MapGen.h"
#include "core/core.h"
#include "filesystem/filesystem.h"
#include "renderer/backend/backend.h"
#include "renderer/platform/Init.h"
#include "renderer/platform/RenderCommands.h"
#include "renderer/platform/platform.h"
#include "renderer/programs/Catalogue.h"
#include "renderer/programs/GLSLCaps.h"
#include "renderer/programs/GLShader.h"
#include "renderer/programs/Headers.h"
#include "renderer/programs/ProgramServices.h"
#include "renderer/programs/Sources.h"
#include "renderer/programs/programs.h"
#include "renderer/resources/Image.h"
#include "renderer/resources/Material.h"
#include "renderer/resources/ShaderInternal.h"
#include "renderer/resources/resources.h"
#include "renderer/world/world.h"
#include "support/GLTestContext.h"
#include "support/LogCapture.h"
#include "support/PackageFolder.h"
#include "support/PngRgb.h"
#include "support/TempDir.h"
#include "support/XvfbDisplay.h"

namespace {

// Warnings and errors reach the test's output: a program that does not
// build shows its compile log there.
class StderrLog : public TestSupport::StderrTarget {
public:
    StderrLog() : TestSupport::StderrTarget(Log::GRAPHICAL_CONSOLE) {}
};

struct Fixture {
    StderrLog log;
    TestSupport::TempDir packages{"worldmaterials-pkg"};
    TestSupport::GLTestRenderer renderer{
        {"worldmaterials", {std::string(KORVAN_BUILD_BIN_DIR) + "/pkg", packages.path()}, [] {
             Cvar::SetValue("logs.suppression.enabled", "0");
             // Requested, though the driver cannot give it: the cases force
             // the capability record themselves.
             TestSupport::SetLatchedVariable("r_materialSystem", "1");
             Cvar::SetValue("r_gpuOcclusionCulling", "0");
         }}};
};

Fixture& Shared() {
    static Fixture fixture;
    return fixture;
}

// Writes a package into the cases' package folder and loads it.
void AddPackage(const std::string& name, const std::string& path, const std::string& bytes) {
    ASSERT_TRUE(TestSupport::AddPackageFolder(Shared().packages.path(), name, {{path, bytes}})) << name;
}

bool LoadBasePackages() {
    const FS::PakInfo* base = FS::FindLatestPak("stonewhistle");
    const FS::PakInfo* map = FS::FindLatestPak("map-twinrooms");
    if (!base || !map) {
        return false;
    }
    FS::PakPath::LoadPakRecursive(*base, std::nullopt, "", false);
    FS::PakPath::LoadPakRecursive(*map, std::nullopt, "", false);
    return true;
}

// The capability record as a driver with the material system would give
// it, minus bindless textures, and the material programs it makes.
class ForcedMaterialSystem {
public:
    ForcedMaterialSystem() {
        savedCaps_ = glslCaps();
        savedUsing_ = glConfig2.usingMaterialSystem;
        GLSLCapabilities& c = glslCaps();
        c.usingMaterialSystem = true;
        c.usingBindlessTextures = false;
        c.bindlessTexturesAvailable = false;
        R_ImageConfig().bindlessTextures = false;
        R_ShaderState().materialMaxStages = 0;
        Cvar::SetValue("r_gpuFrustumCulling", "1");
    }

    // After the map is loaded: its shaders set the stage maximum the world
    // header and the cull program are built with.
    void BuildPrograms() {
        GLSL_BuildHeaders();
        Make(gl_genericShaderMaterial);
        Make(gl_lightMappingShaderMaterial);
        Make(gl_clearSurfacesShader);
        Make(gl_processSurfacesShader);
        Make(gl_depthReductionShader);
        Make(gl_cullShader);
        R_MaterialSystem().GenBuffers(false);
    }

    ~ForcedMaterialSystem() {
        R_FlushAndSync();
        MaterialSystem& ms = R_MaterialSystem();
        ms.Free();
        ms.DeleteBuffers();
        glConfig2.usingMaterialSystem = savedUsing_;
        glslCaps() = savedCaps_;
        R_ShaderState().materialMaxStages = 0;
        GLSL_BuildHeaders();
    }

    template <typename T>
    void Make(T*& handle) {
        GLShaderRegistry& registry = shaderRegistry();
        auto program = std::make_unique<T>();
        handle = program.get();
        registry.programs.push_back(std::move(program));
        GLSL_PrepareProgram(*handle);
        GL_BindProgram(handle, 0);
    }

private:
    GLSLCapabilities savedCaps_;
    bool savedUsing_ = false;
};

refdef_t ViewFrom(float x, float y, float z, float yawDegrees) {
    refdef_t fd{};
    fd.width = glConfig.vidWidth;
    fd.height = glConfig.vidHeight;
    fd.fov_x = 90;
    fd.fov_y = 73.74f;
    fd.vieworg[0] = x, fd.vieworg[1] = y, fd.vieworg[2] = z;
    float yaw = yawDegrees * 3.14159265f / 180.0f;
    fd.viewaxis[0][0] = std::cos(yaw), fd.viewaxis[0][1] = std::sin(yaw);
    fd.viewaxis[1][0] = -std::sin(yaw), fd.viewaxis[1][1] = std::cos(yaw);
    fd.viewaxis[2][2] = 1.0f;
    fd.time = 1000;
    return fd;
}

struct Frame {
    std::vector<uint8_t> pixels;
    int surfaces = 0;  // the views' draw lists
};

Frame Render(const refdef_t& fd) {
    R_FlushAndSync();
    int before = R_Statistics().c_surfaces;
    RE_BeginFrame();
    RE_ClearScene();
    RE_RenderScene(&fd);
    R_FlushAndSync();
    Frame f;
    f.surfaces = R_Statistics().c_surfaces - before;
    R_BindFBO(R_FrameBuffers().mainFBO[RB_State().currentMainFBO & 1]);
    f.pixels = TestSupport::ReadPixels(0, 0, glConfig.vidWidth, glConfig.vidHeight);
    R_BindNullFBO();
    return f;
}

struct Difference {
    double mean = 0;     // per channel
    size_t far = 0;      // pixels with a channel more than 24 apart
    size_t lit = 0;      // pixels of the reference that are not black
};

Difference Compare(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    Difference d;
    if (a.size() != b.size() || a.empty()) {
        d.far = ~size_t(0);
        return d;
    }
    double sum = 0;
    for (size_t i = 0; i < a.size(); i += 4) {
        int worst = 0;
        for (int c = 0; c < 3; c++) {
            int delta = std::abs(int(a[i + c]) - int(b[i + c]));
            sum += delta;
            worst = std::max(worst, delta);
        }
        d.far += worst > 24 ? 1 : 0;
        d.lit += a[i] > 8 || a[i + 1] > 8 || a[i + 2] > 8;
    }
    d.mean = sum / double(a.size() / 4 * 3);
    return d;
}

// One view of the loaded world drawn the ordinary way, then through the
// materials (the culling of a frame is drawn in the next one, so the third
// frame shows it), then the ordinary way again once they are freed.
bool culledSomewhere = false;

void ExpectSamePicture(const refdef_t& fd, const char* what) {
    MaterialSystem& ms = R_MaterialSystem();
    glConfig2.usingMaterialSystem = false;
    Render(fd);
    Frame ordinary = Render(fd);

    glConfig2.usingMaterialSystem = true;
    Frame first = Render(fd);
    ASSERT_TRUE(ms.generatedWorldCommandBuffer) << what << ": no materials generated";
    uint32_t materials = 0;
    for (const MaterialBucket& b : ms.buckets) {
        materials += static_cast<uint32_t>(b.materials.size());
    }
    EXPECT_GT(materials, 0u) << what;
    EXPECT_GT(ms.surfaceDescriptorsCount, 0u) << what;
    // The world's static surfaces left the ordinary draw lists.
    EXPECT_LT(first.surfaces, ordinary.surfaces) << what;
    Render(fd);
    Frame material = Render(fd);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR)) << what;
    // The cull pass of the last frame kept what the view sees.
    std::vector<uint32_t> counters = TestSupport::ReadBuffer<uint32_t>(
        GL_SHADER_STORAGE_BUFFER, ms.atomicCommandCountersBuffer.Id(), 4 * 64 * 10 * ms.currentFrame, 64);
    uint32_t drawn = 0, commands = 0;
    for (const MaterialBucket& b : ms.buckets) {
        for (const MaterialRecord& m : b.materials) {
            drawn += counters[m.globalID];
            commands += static_cast<uint32_t>(m.drawCommands.size());
        }
    }
    EXPECT_GT(drawn, 0u) << what;
    EXPECT_LE(drawn, commands) << what;
    culledSomewhere = culledSomewhere || drawn < commands;

    Difference d = Compare(ordinary.pixels, material.pixels);
    EXPECT_GT(d.lit, ordinary.pixels.size() / 4 / 2) << what << ": the ordinary picture is mostly black";
    EXPECT_LT(d.mean, 2.0) << what;
    EXPECT_LT(d.far, ordinary.pixels.size() / 4 / 200) << what;

    // Freed, the world goes back to the ordinary path whole.
    glConfig2.usingMaterialSystem = false;
    ms.Free();
    Frame again = Render(fd);
    EXPECT_EQ(again.surfaces, ordinary.surfaces) << what;
    EXPECT_LT(Compare(ordinary.pixels, again.pixels).mean, 0.5) << what;
}

// The frame-sized depth pyramid the driver would have had from the start,
// every level allocated; the texture bindings are left as found.
Image* DepthPyramid() {
    BuiltinImageSlots& b = R_Builtins();
    if (b.depthImage) {
        return b.depthImage;
    }
    int w = glConfig.vidWidth, h = glConfig.vidHeight;
    int levels = 0;
    for (int m = std::max(w, h); m; m >>= 1) {
        levels++;
    }
    ImageParams params;
    params.bits = IMG_R32F | IMG_NOPICMIP;
    params.filter = FT_NEAREST;
    params.wrapType = WrapType(WT_CLAMP);
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    Image* image = R_CreateImage("_depthImage", nullptr, w, h, levels, params);
    glBindTexture(GL_TEXTURE_2D, image->glTexture);
    for (int k = 0; k < levels; k++) {
        glTexImage2D(GL_TEXTURE_2D, k, GL_R32F, std::max(1, w >> k), std::max(1, h >> k), 0, GL_RED, GL_FLOAT,
                     nullptr);
    }
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(bound));
    b.depthImage = image;
    b.depthImageLevels = levels;
    return image;
}

// Three rooms in a row, the last with a second patch, in version 47.
std::string ThreeRoomMap() {
    MapGen::MapDescription d = MapGen::TwinRooms(47);
    MapGen::Room third;
    third.mins = {1024, 0, 0};
    third.maxs = {1536, 512, 256};
    d.rooms.push_back(third);
    MapGen::Patch patch = d.patches.empty() ? MapGen::Patch{} : d.patches[0];
    for (auto& p : patch.points) {
        p[0] += 1024;
    }
    patch.room = 2;
    if (!patch.points.empty()) {
        d.patches.push_back(patch);
    }
    std::vector<uint8_t> bytes = MapGen::WriteBsp(MapGen::Build(d));
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

TEST(GLWorldMaterials, TheBundledAndAGeneratedMapDrawTheSamePictureThroughTheMaterials) {
    ASSERT_TRUE(Shared().renderer.Started());
    if (!GLEW_VERSION_4_5 || !GLEW_ARB_indirect_parameters || !GLEW_ARB_shader_draw_parameters) {
        GTEST_SKIP() << "the driver lacks GL 4.5, indirect draw counts or shader draw parameters";
    }
    if (!LoadBasePackages()) {
        GTEST_SKIP() << "the bundled map packages are not built";
    }
    ForcedMaterialSystem forced;
    R_SyncIfRegistered();
    RE_LoadWorldMap("maps/twinrooms.bsp");
    ASSERT_NE(R_World(), nullptr);
    forced.BuildPrograms();
    ASSERT_GT(R_ShaderState().materialMaxStages, 0);

    // From inside the first room towards the second, and back.
    ExpectSamePicture(ViewFrom(128, 256, 128, 0), "twinrooms, east");
    ExpectSamePicture(ViewFrom(900, 256, 100, 180), "twinrooms, west");

    // With occlusion culling the pyramid is built from each frame's depth
    // and the picture stays; its last level holds the farthest depth of the
    // closed rooms.
    Image* pyramid = DepthPyramid();
    Cvar::SetValue("r_gpuOcclusionCulling", "1");
    ExpectSamePicture(ViewFrom(128, 256, 128, 0), "twinrooms, east, occlusion culling");
    Cvar::SetValue("r_gpuOcclusionCulling", "0");
    float farthest = -1.0f;
    glGetTextureImage(pyramid->glTexture, R_Builtins().depthImageLevels - 1, GL_RED, GL_FLOAT, sizeof farthest,
                      &farthest);
    EXPECT_GT(farthest, 0.9f);
    EXPECT_LT(farthest, 1.0f);

    // A map of our own, on a renderer restarted for it.
    AddPackage("wmthreerooms", "maps/threerooms.bsp", ThreeRoomMap());
    R_SyncIfRegistered();
    R_StartShaderSystem();
    R_InitDefaultModelTables();
    EXPECT_FALSE(R_MaterialSystem().generatedWorldCommandBuffer);
    RE_LoadWorldMap("maps/threerooms.bsp");
    ASSERT_NE(R_World(), nullptr);
    forced.BuildPrograms();
    ExpectSamePicture(ViewFrom(1400, 256, 128, 180), "threerooms");
    // Some view left a surface of its world out.
    EXPECT_TRUE(culledSomewhere);
}

namespace {

std::string ReadText(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

// The real executable asked for the material system: the driver here has
// no bindless textures, so the world is drawn the ordinary way, and the
// same picture comes out as without the request.
TEST(KorvanWorldMaterials, RequestingTheMaterialSystemKeepsThePictureWhereTheDriverLacksIt) {
#if defined(__SANITIZE_ADDRESS__) || defined(__has_feature)
#if defined(__SANITIZE_ADDRESS__) || __has_feature(address_sanitizer)
    // Two starts of the instrumented executable with cold shader caches take
    // minutes here; the plain build runs the case.
    GTEST_SKIP() << "the real executable runs in the plain build only";
#endif
#endif
    const char* binDir = getenv("KORVAN_BIN_DIR");
    if (!binDir || !std::filesystem::exists(std::string(binDir) + "/korvan")) {
        GTEST_SKIP() << "no korvan executable beside the tests";
    }
    if (!std::filesystem::exists(std::string(binDir) + "/pkg/map-twinrooms_1.0.kzpdir")) {
        GTEST_SKIP() << "the bundled map package is not built";
    }
    TestSupport::XvfbDisplay display;
    std::vector<uint8_t> shots[2];
    int width = 0, height = 0;
    for (int on = 0; on < 2; on++) {
        TestSupport::TempDir home{"worldmaterials-korvan"};
        std::string log = home.path() + "/korvan.log";
        std::string command = "timeout 240 '" + std::string(binDir) + "/korvan' -homepath '" + home.path() +
                              "' -set common.breakpad.enabled 0 -set r_mode 3 -set r_fullscreen 0 -set r_materialSystem " +
                              std::to_string(on) +
                              " +devmap twinrooms +delay 100f cg_camera 64 256 128 0 0 +delay 110f screenshotPNG shot "
                              "+delay 120f quit > '" + log + "' 2>&1";
        int status = std::system(command.c_str());
        ASSERT_EQ(status, 0) << ReadText(log);
        shots[on] =
            TestSupport::ReadPngRgb(home.path() + "/screenshots/stonewhistle-shot.png", width, height);
        ASSERT_FALSE(shots[on].empty()) << ReadText(log);
        EXPECT_EQ(ReadText(log).find("Material program"), std::string::npos) << ReadText(log);
    }
    ASSERT_EQ(shots[0].size(), shots[1].size());
    // The top rows hold the frame rate, which changes from run to run.
    size_t skip = static_cast<size_t>(width) * 3 * 48;
    double sum = 0;
    size_t far = 0;
    for (size_t i = skip; i < shots[0].size(); i += 3) {
        int worst = 0;
        for (int c = 0; c < 3; c++) {
            int d = std::abs(int(shots[0][i + c]) - int(shots[1][i + c]));
            sum += d;
            worst = std::max(worst, d);
        }
        far += worst > 24 ? 1 : 0;
    }
    size_t pixels = (shots[0].size() - skip) / 3;
    EXPECT_LT(sum / double(pixels * 3), 1.0);
    EXPECT_LT(far, pixels / 200);
}

int main(int argc, char** argv) {
    TestSupport::KeepGLDriverMapped();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
