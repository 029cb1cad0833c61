// The material system fed by loaded worlds: the bundled map and a map made
// here are drawn once the ordinary way and once through the materials
// (indirect draws of the culled commands), and the two pictures match.
// llvmpipe has no bindless textures: the capability record is forced to
// "material system in use, bindless off", as the real engine never is here.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/core.h"
#include "filesystem/filesystem.h"
#include "MapGen.h"
#include "renderer/backend/backend.h"
#include "renderer/backend/material/Material.h"
#include "renderer/frontend/frontend.h"
#include "renderer/frontend/RenderCommands.h"
#include "renderer/Init.h"
#include "renderer/programs/Catalogue.h"
#include "renderer/programs/GLShader.h"
#include "renderer/programs/GLSLCaps.h"
#include "renderer/programs/Headers.h"
#include "renderer/programs/programs.h"
#include "renderer/programs/ProgramServices.h"
#include "renderer/programs/Sources.h"
#include "renderer/resources/Cinematics.h"
#include "renderer/resources/Image.h"
#include "renderer/resources/resources.h"
#include "renderer/resources/ShaderInternal.h"
#include "renderer/world/world.h"
#include "support/GLTestContext.h"
#include "support/LogCapture.h"
#include "support/MirrorRoomMap.h"
#include "support/PackageFolder.h"
#include "support/PngRgb.h"
#include "support/KorvanProcess.h"
#include "support/RoqClip.h"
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

// Writes a package of files (path, bytes) into the cases' package folder
// and loads it.
void AddPackage(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
    ASSERT_TRUE(TestSupport::AddPackageFolder(Shared().packages.path(), name, files)) << name;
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
        Make(gl_heatHazeShaderMaterial);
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
    int views = 0;     // the main view and those seen through portals
};

// What a case adds to each scene before it is rendered.
using SceneContents = void (*)();

Frame Render(const refdef_t& fd, SceneContents contents = nullptr) {
    R_FlushAndSync();
    int before = R_Statistics().c_surfaces;
    RE_BeginFrame();
    RE_ClearScene();
    if (contents) {
        contents();
    }
    RE_RenderScene(&fd);
    R_FlushAndSync();
    Frame f;
    f.surfaces = R_Statistics().c_surfaces - before;
    f.views = R_CurrentRefdef().viewNum + 1;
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
    if (!TestSupport::LoadBundledPackages()) {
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
    AddPackage("wmthreerooms", {{"maps/threerooms.bsp", ThreeRoomMap()}});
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

// One room, 512 x 256 x 256, with a square of the shader standing across it
// at x = 400 (a triangle soup facing -x, y 64..192, z 32..160); without a
// shader, the bare room.
std::string RoomMap(const char* soupShader = "textures/wmportal/mirror") {
    return TestSupport::MirrorRoomMap(soupShader ? soupShader : "");
}

constexpr const char* kPortalShaders =
    "textures/wmportal/mirror\n{\n\tportal\n\tcull none\n\t{\n\t\tmap $whiteimage\n\t\tblendFunc GL_ZERO GL_ONE\n"
    "\t}\n}\n"
    "wmportal/red\n{\n\tcull none\n\t{\n\t\tmap $whiteimage\n\t\trgbGen const ( 1 0 0 )\n\t}\n}\n";

// A red wall behind the viewer at x = 100 (facing it, at x = 40) and the
// mirror's camera entity, at the mirror.
void MirrorScene() {
    polyVert_t verts[4] = {};
    const float corners[4][3] = {{40, 0, 0}, {40, 256, 0}, {40, 256, 256}, {40, 0, 256}};
    for (int i = 0; i < 4; i++) {
        for (int k = 0; k < 3; k++) {
            verts[i].xyz[k] = corners[i][k];
        }
        verts[i].modulate[0] = verts[i].modulate[3] = 255;
    }
    RE_AddPolyToScene(RE_RegisterShader("wmportal/red", 0), 4, verts);
    RefEntity camera{};
    camera.reType = RT_PORTALSURFACE;
    camera.origin = camera.oldorigin = Vec3{400, 128, 96};
    camera.axis[0] = Vec3{1, 0, 0};
    camera.axis[1] = Vec3{0, 1, 0};
    camera.axis[2] = Vec3{0, 0, 1};
    RE_AddRefEntityToScene(reinterpret_cast<const refEntity_t*>(&camera));
}

bool RedAt(const Frame& f, int x, int y) {
    const uint8_t* p = &f.pixels[(static_cast<size_t>(y) * glConfig.vidWidth + x) * 4];
    return p[0] > 200 && p[1] < 60 && p[2] < 60;
}

}  // namespace

// The mirror of a generated room through the material system: the cull
// pass finds it visible and the front end builds the view seen in it from
// that result, which draws what the ordinary portal walk draws; a mirror
// behind the viewer, or with the visibility locked, shows no view.
TEST(GLWorldMaterials, MirrorViewsComeFromTheCullPass) {
    ASSERT_TRUE(Shared().renderer.Started());
    if (!GLEW_VERSION_4_5 || !GLEW_ARB_indirect_parameters || !GLEW_ARB_shader_draw_parameters) {
        GTEST_SKIP() << "the driver lacks GL 4.5, indirect draw counts or shader draw parameters";
    }
    if (!TestSupport::LoadBundledPackages()) {
        GTEST_SKIP() << "the bundled map packages are not built";
    }
    AddPackage("wmportal", {{"scripts/wmportal.shader", kPortalShaders}, {"maps/wmmirror.bsp", RoomMap()}});
    ForcedMaterialSystem forced;
    R_SyncIfRegistered();
    R_StartShaderSystem();
    R_InitDefaultModelTables();
    RE_LoadWorldMap("maps/wmmirror.bsp");
    ASSERT_NE(R_World(), nullptr);
    forced.BuildPrograms();
    Cvar::SetValue("r_max_portal_levels", "1");
    MaterialSystem& ms = R_MaterialSystem();
    const int w = glConfig.vidWidth, h = glConfig.vidHeight;

    const refdef_t facing = [] {
        refdef_t fd = ViewFrom(100, 128, 96, 0);
        fd.fov_x = 60;
        fd.fov_y = 46.8f;
        return fd;
    }();
    glConfig2.usingMaterialSystem = false;
    Render(facing, MirrorScene);
    Frame ordinary = Render(facing, MirrorScene);
    EXPECT_EQ(ordinary.views, 2);
    ASSERT_TRUE(RedAt(ordinary, w / 2, h / 2)) << "the mirror shows the red wall behind the viewer";

    glConfig2.usingMaterialSystem = true;
    Render(facing, MirrorScene);
    ASSERT_TRUE(ms.generatedWorldCommandBuffer);
    ASSERT_EQ(ms.totalPortals, 1u);
    Render(facing, MirrorScene);
    Frame material = Render(facing, MirrorScene);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    EXPECT_EQ(material.views, 2);
    // The view seen in the mirror was built from the portal the cull pass
    // returned, and was culled itself as the mirror's child.
    const CullFrame& culled = ms.frames[ms.currentFrame];
    ASSERT_EQ(culled.viewCount, 2u);
    EXPECT_EQ(culled.parents[1], 0);
    EXPECT_EQ(culled.portals[1], 0);
    ASSERT_EQ(ms.VisiblePortals(0).size(), 1u);
    EXPECT_NEAR(ms.VisiblePortals(0)[0].distance, 300.0f, 60.0f);
    EXPECT_TRUE(RedAt(material, w / 2, h / 2));
    Difference d = Compare(ordinary.pixels, material.pixels);
    EXPECT_LT(d.mean, 2.0);
    EXPECT_LT(d.far, ordinary.pixels.size() / 4 / 200);

    // The same room seen the other way: the mirror lies behind the viewer,
    // the cull pass leaves it out and no view is built through it.
    const refdef_t away = ViewFrom(300, 128, 96, 180);
    Render(away, MirrorScene);
    Frame behind = Render(away, MirrorScene);
    EXPECT_EQ(behind.views, 1);
    EXPECT_TRUE(ms.VisiblePortals(0).empty());

    // With the visibility locked the cull pass's portals are not used.
    Render(facing, MirrorScene);
    Cvar::SetValue("r_lockpvs", "1");
    Render(facing, MirrorScene);
    Frame locked = Render(facing, MirrorScene);
    Cvar::SetValue("r_lockpvs", "0");
    EXPECT_EQ(locked.views, 1);
    EXPECT_FALSE(RedAt(locked, w / 2, h / 2));
    Cvar::SetValue("r_max_portal_levels", "5");
}

namespace {

constexpr const char* kEffectShaders =
    "textures/wmeffects/haze\n{\n\t{\n\t\tstage heathazeMap\n\t\tmap textures/wmeffects/ripples\n"
    "\t\tdeformMagnitude 8\n\t}\n}\n";

// A normal map of upright stripes leaning left and right, 64 x 64, as TGA.
std::string RipplesTga() {
    std::string tga(18, '\0');
    tga[2] = 2;
    tga[12] = 64;
    tga[14] = 64;
    tga[16] = 24;
    tga[17] = 0x20;
    for (int y = 0; y < 64; y++) {
        for (int x = 0; x < 64; x++) {
            bool left = (x / 4) % 2 == 0;
            tga += static_cast<char>(217);                     // blue
            tga += static_cast<char>(128);                     // green
            tga += static_cast<char>(left ? 38 : 217);         // red
        }
    }
    return tga;
}

// The mean difference of the two pictures over the window's middle ninth.
double MiddleDifference(const Frame& a, const Frame& b) {
    const int w = glConfig.vidWidth, h = glConfig.vidHeight;
    double sum = 0;
    size_t n = 0;
    for (int y = h / 3; y < 2 * h / 3; y++) {
        for (int x = w / 3; x < 2 * w / 3; x++) {
            size_t i = (static_cast<size_t>(y) * w + x) * 4;
            for (int c = 0; c < 3; c++) {
                sum += std::abs(int(a.pixels[i + c]) - int(b.pixels[i + c]));
            }
            n += 3;
        }
    }
    return n ? sum / double(n) : 0.0;
}

void LoadRoom(ForcedMaterialSystem& forced, const char* map) {
    R_FlushAndSync();
    R_MaterialSystem().Free();
    R_SyncIfRegistered();
    R_StartShaderSystem();
    R_InitDefaultModelTables();
    RE_LoadWorldMap(map);
    ASSERT_NE(R_World(), nullptr) << map;
    forced.BuildPrograms();
}

// The ordinary picture and the materials' one of a view of the loaded world.
std::pair<Frame, Frame> BothWays(const refdef_t& fd) {
    glConfig2.usingMaterialSystem = false;
    Render(fd);
    Frame ordinary = Render(fd);
    glConfig2.usingMaterialSystem = true;
    Render(fd);
    Render(fd);
    Frame material = Render(fd);
    EXPECT_TRUE(R_MaterialSystem().generatedWorldCommandBuffer);
    EXPECT_LT(material.surfaces, ordinary.surfaces) << "the materials drew nothing of the world";
    glConfig2.usingMaterialSystem = false;
    R_MaterialSystem().Free();
    return {ordinary, material};
}

}  // namespace

// Heat haze drawn through the materials looks as it does on the ordinary
// path: the haze bends the wall seen through it.
TEST(GLWorldMaterials, HeatHazeDrawsAsTheOrdinaryPathDoes) {
    ASSERT_TRUE(Shared().renderer.Started());
    if (!GLEW_VERSION_4_5 || !GLEW_ARB_indirect_parameters || !GLEW_ARB_shader_draw_parameters) {
        GTEST_SKIP() << "the driver lacks GL 4.5, indirect draw counts or shader draw parameters";
    }
    if (!TestSupport::LoadBundledPackages()) {
        GTEST_SKIP() << "the bundled map packages are not built";
    }
    AddPackage("wmeffects", {{"scripts/wmeffects.shader", kEffectShaders},
                             {"textures/wmeffects/ripples.tga", RipplesTga()},
                             {"maps/wmbare.bsp", RoomMap(nullptr)},
                             {"maps/wmhaze.bsp", RoomMap("textures/wmeffects/haze")}});
    ForcedMaterialSystem forced;
    refdef_t fd = ViewFrom(100, 128, 96, 0);
    fd.fov_x = 60;
    fd.fov_y = 46.8f;
    auto expectSame = [](const std::pair<Frame, Frame>& both, const char* what) {
        Difference d = Compare(both.first.pixels, both.second.pixels);
        EXPECT_GT(d.lit, both.first.pixels.size() / 4 / 2) << what << ": the ordinary picture is mostly black";
        EXPECT_LT(d.mean, 2.0) << what;
        EXPECT_LT(d.far, both.first.pixels.size() / 4 / 200) << what;
    };

    LoadRoom(forced, "maps/wmbare.bsp");
    glConfig2.usingMaterialSystem = false;
    Render(fd);
    Frame bare = Render(fd);

    LoadRoom(forced, "maps/wmhaze.bsp");
    ASSERT_NE(gl_heatHazeShaderMaterial, nullptr);
    std::pair<Frame, Frame> haze = BothWays(fd);
    expectSame(haze, "heat haze");
    EXPECT_GT(MiddleDifference(bare, haze.first), 2.0) << "the ordinary haze bends nothing";
    EXPECT_GT(MiddleDifference(bare, haze.second), 2.0) << "the materials' haze bends nothing";

}

// A video stage on a map's surface drawn through the materials (whose
// binder binds the bundle, not one image) shows the RoQ's frame due at the
// view's time, as the ordinary path does: the centre of the window must be
// ffmpeg's decode of that frame within 16 of each channel, and no other
// frame's colour. A video its file stops shows the default image's grey
// (channels within 6 of each other, 20 to 110: its light border blends in
// from afar), not the image the frames would go into.
TEST(GLWorldMaterials, VideoStagesShowTheirFramesThroughTheMaterials) {
    ASSERT_TRUE(Shared().renderer.Started());
    if (!GLEW_VERSION_4_5 || !GLEW_ARB_indirect_parameters || !GLEW_ARB_shader_draw_parameters) {
        GTEST_SKIP() << "the driver lacks GL 4.5, indirect draw counts or shader draw parameters";
    }
    if (!TestSupport::HaveFfmpeg()) {
        GTEST_SKIP() << "needs ffmpeg (tools/packages)";
    }
    TestSupport::TempDir dir("wmvideo");
    TestSupport::RoqClip clip = TestSupport::MakeRoqClip(dir.path(), 10);
    ASSERT_EQ(clip.centres.size(), 10u) << "ffmpeg made no clip";
    // A frame before the frame size stops the video.
    const std::string stopped = {'\x84', '\x10', 0, 0, 0, 0, 30, 0, '\x11', '\x10', 2, 0, 0, 0, 0, 0, 'a', 'b'};
    AddPackage("wmvideo", {{"video/wmclip.roq", clip.bytes},
                           {"video/wmstopped.roq", stopped},
                           {"maps/wmvideo.bsp", RoomMap("textures/wmvideo/screen")},
                           {"maps/wmstopped.bsp", RoomMap("textures/wmvideo/stopped")},
                           {"scripts/wmvideo.shader",
                            "textures/wmvideo/screen\n{\n\tcull none\n\t{\n\t\tvideoMap wmclip\n\t}\n}\n"
                            "textures/wmvideo/stopped\n{\n\tcull none\n\t{\n\t\tvideoMap wmstopped\n\t}\n}\n"}});
    ForcedMaterialSystem forced;
    auto load = [&forced](const char* map) {
        R_FlushAndSync();
        R_MaterialSystem().Free();
        R_SyncIfRegistered();
        R_StartShaderSystem();
        R_InitDefaultModelTables();
        R_FreeVideoPlayers();
        RE_LoadWorldMap(map);
        ASSERT_NE(R_World(), nullptr);
        forced.BuildPrograms();
    };
    load("maps/wmvideo.bsp");
    auto centre = [](const Frame& f) {
        std::array<int, 3> sum{};
        const int w = glConfig.vidWidth, h = glConfig.vidHeight;
        for (int y = h / 2 - 8; y < h / 2 + 8; y++) {
            for (int x = w / 2 - 8; x < w / 2 + 8; x++) {
                for (int c = 0; c < 3; c++) {
                    sum[c] += f.pixels[(static_cast<size_t>(y) * w + x) * 4 + c];
                }
            }
        }
        for (int& c : sum) {
            c /= 256;
        }
        return sum;
    };
    // The materials' first frames generate them and cull; the clip's clock
    // starts at the first draw.
    glConfig2.usingMaterialSystem = true;
    refdef_t fd = ViewFrom(100, 128, 96, 0);
    fd.time = 60000;
    Render(fd);
    Render(fd);
    ASSERT_TRUE(R_MaterialSystem().generatedWorldCommandBuffer);
    struct Moment {
        int after, frame;
    } moments[] = {{0, 0}, {100, 2}, {200, 5}};
    for (const Moment& m : moments) {
        SCOPED_TRACE(m.after);
        fd.time = 60000 + m.after;
        Frame f = Render(fd);
        std::array<int, 3> c = centre(f);
        int distance = 0;
        EXPECT_EQ(TestSupport::NearestRoqFrame(clip, c, &distance), m.frame)
            << c[0] << " " << c[1] << " " << c[2];
        EXPECT_LE(distance, 16);
    }

    glConfig2.usingMaterialSystem = false;
    load("maps/wmstopped.bsp");
    glConfig2.usingMaterialSystem = true;
    Render(fd);
    Render(fd);
    std::array<int, 3> c = centre(Render(fd));
    EXPECT_NEAR(c[0], c[1], 6) << "the stopped video's surface: " << c[0] << " " << c[1] << " " << c[2];
    EXPECT_NEAR(c[1], c[2], 6) << "the stopped video's surface: " << c[0] << " " << c[1] << " " << c[2];
    EXPECT_GT(c[0], 20);
    EXPECT_LT(c[0], 110);
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    glConfig2.usingMaterialSystem = false;
    R_MaterialSystem().Free();
}

namespace {

// The renderer started again with the render thread on or off; the
// material system is forced again by the caller, as start-up rebuilds the
// capability record.
void RestartRenderer(bool smp) {
    R_FlushAndSync();
    Cvar_Set("r_smp", smp ? "1" : "0");
    RE_Shutdown(true);
    ASSERT_TRUE(R_Init(&Shared().renderer.Config(), &Shared().renderer.Capabilities()));
    ASSERT_EQ(glConfig.smpActive, smp);
}

// A red square on the far wall of the first room, drawn from the frame
// record's polygons.
void RedSquareScene() {
    polyVert_t verts[4] = {};
    const float corners[4][3] = {{500, 200, 80}, {500, 312, 80}, {500, 312, 176}, {500, 200, 176}};
    for (int i = 0; i < 4; i++) {
        std::copy(corners[i], corners[i] + 3, verts[i].xyz);
        verts[i].modulate[0] = verts[i].modulate[3] = 255;
    }
    RE_AddPolyToScene(RE_RegisterShader("wmthread/red", 0), 4, verts);
}

// Frames of the twin rooms through the materials, the view turning each
// frame, queued one after the other as the client does (with the render
// thread, each is built while the last one draws); the last frame's
// picture. Each frame draws the cull results of the frame before it.
std::vector<uint8_t> TurningFrames(int frames) {
    const refdef_t views[2] = {ViewFrom(128, 256, 128, 0), ViewFrom(900, 256, 100, 180)};
    R_FlushAndSync();
    for (int i = 0; i < frames; i++) {
        RE_BeginFrame();
        RE_ClearScene();
        RedSquareScene();
        RE_RenderScene(&views[i % 2]);
        RE_EndFrame(nullptr, nullptr);
    }
    R_FlushAndSync();
    R_BindFBO(R_FrameBuffers().mainFBO[RB_State().currentMainFBO & 1]);
    std::vector<uint8_t> pixels = TestSupport::ReadPixels(0, 0, glConfig.vidWidth, glConfig.vidHeight);
    R_BindNullFBO();
    return pixels;
}

}  // namespace

// With the render thread, the front end records the next scene's views
// while the thread still culls the last scene's: each cull pass must run
// for its own scene's views, so the threaded frames show what the
// single-thread ones show.
TEST(GLWorldMaterials, TheRenderThreadCullsEachScenesOwnViews) {
    ASSERT_TRUE(Shared().renderer.Started());
    if (!GLEW_VERSION_4_5 || !GLEW_ARB_indirect_parameters || !GLEW_ARB_shader_draw_parameters) {
        GTEST_SKIP() << "the driver lacks GL 4.5, indirect draw counts or shader draw parameters";
    }
    if (!TestSupport::LoadBundledPackages()) {
        GTEST_SKIP() << "the bundled map packages are not built";
    }
    AddPackage("wmthread", {{"scripts/wmthread.shader",
                             "wmthread/red\n{\n\tcull none\n\t{\n\t\tmap $whiteimage\n"
                             "\t\trgbGen const ( 1 0 0 )\n\t}\n}\n"}});
    std::vector<uint8_t> pictures[2];
    std::vector<uint32_t> counters[2];
    for (int smp = 0; smp < 2; smp++) {
        RestartRenderer(smp != 0);
        ForcedMaterialSystem forced;
        R_SyncIfRegistered();
        RE_LoadWorldMap("maps/twinrooms.bsp");
        ASSERT_NE(R_World(), nullptr);
        forced.BuildPrograms();
        glConfig2.usingMaterialSystem = true;
        pictures[smp] = TurningFrames(8);
        MaterialSystem& ms = R_MaterialSystem();
        ASSERT_TRUE(ms.generatedWorldCommandBuffer);
        // The last cull ran for the last scene's view, turned west.
        const CullFrame& culled = ms.frames[ms.currentFrame];
        ASSERT_EQ(culled.viewCount, 1u);
        EXPECT_FLOAT_EQ(culled.views[0].origin[0], 900.0f);
        // What that cull kept of each material for the view.
        counters[smp] = TestSupport::ReadBuffer<uint32_t>(
            GL_SHADER_STORAGE_BUFFER, ms.atomicCommandCountersBuffer.Id(), 4 * 64 * 10 * ms.currentFrame, 64);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
        glConfig2.usingMaterialSystem = false;
    }
    EXPECT_EQ(counters[0], counters[1]);
    Difference d = Compare(pictures[0], pictures[1]);
    EXPECT_GT(d.lit, pictures[0].size() / 4 / 2) << "the single-thread picture is mostly black";
    EXPECT_LT(d.mean, 0.5);
    EXPECT_LT(d.far, pictures[0].size() / 4 / 1000);
    RestartRenderer(false);
}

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
        TestSupport::KorvanOptions options;
        options.args = TestSupport::BaseArgs(home.path());
        // From the moment the level is active.
        for (const std::string& word : {std::string("-set"), std::string("r_mode"), std::string("3"),
                                        std::string("-set"), std::string("r_fullscreen"), std::string("0"),
                                        std::string("-set"), std::string("r_materialSystem"), std::to_string(on),
                                        std::string("-set"), std::string("activeAction"),
                                        std::string("delay 3f cg_camera 64 256 128 0 0; delay 6f screenshotPNG "
                                                    "shot; delay 8f quit"),
                                        std::string("+devmap"), std::string("twinrooms")}) {
            options.args.push_back(word);
        }
        options.display = TestSupport::KorvanDisplay::INHERIT;
        TestSupport::KorvanRun run = TestSupport::RunKorvan(options, std::chrono::seconds(240));
        ASSERT_EQ(run.ExitCode(), 0) << run.output;
        shots[on] =
            TestSupport::ReadPngRgb(home.path() + "/screenshots/stonewhistle-shot.png", width, height);
        ASSERT_FALSE(shots[on].empty()) << run.output;
        EXPECT_EQ(run.output.find("Material program"), std::string::npos) << run.output;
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
