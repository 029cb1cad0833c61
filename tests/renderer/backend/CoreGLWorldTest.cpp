// A generated map of the bundled data drawn by the real back end: the
// world's surfaces reach the main framebuffer from a viewpoint inside it.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <vector>

#include "CoreTestSupport.h"
#include "MapGen.h"
#include "renderer/backend/backend.h"
#include "renderer/frontend/Scene.h"
#include "renderer/gl/Vars.h"
#include "renderer/Init.h"
#include "renderer/programs/GLSLCaps.h"
#include "renderer/resources/resources.h"
#include "renderer/world/world.h"
#include "support/GLTestContext.h"
#include "support/MirrorRoomMap.h"
#include "support/PackageFolder.h"

using namespace CoreTest;

namespace {

// Empty when the map is loaded, else why not.
std::string LoadBundledMap() {
    static std::string why = [] {
        bool packages = TestSupport::LoadBundledPackages();
        R_SyncIfRegistered();
        return TestSupport::LoadBundledMap(SharedRenderer().re, packages);
    }();
    return why;
}

refdef_t ViewFrom(float x, float y, float z) {
    refdef_t fd{};
    fd.width = glConfig.vidWidth;
    fd.height = glConfig.vidHeight;
    fd.fov_x = 90;
    fd.fov_y = 73.74f;
    fd.vieworg[0] = x, fd.vieworg[1] = y, fd.vieworg[2] = z;
    fd.viewaxis[0][0] = fd.viewaxis[1][1] = fd.viewaxis[2][2] = 1.0f;
    fd.time = 1000;
    return fd;
}

// The first room of the twin rooms filled with red fog.
std::string FogRoomMap() {
    MapGen::MapDescription d = MapGen::TwinRooms(46);
    d.fogs.push_back({{0, 0, 0}, {512, 512, 256}, "textures/korvan/redfog", 0, -1});
    std::vector<uint8_t> bytes = MapGen::WriteBsp(MapGen::Build(d));
    return std::string(bytes.begin(), bytes.end());
}

// The main framebuffer's mean colour of a 32 x 32 block around (x, y) of
// the window (GL's rows, from the bottom) after one frame.
std::array<int, 3> BlockOfFrame(const refdef_t& fd, int x, int y, const std::function<void()>& addToScene = {});

// The same at the centre of the window (the wall texture has bricks and
// mortar).
std::array<int, 3> CentrePixelOfFrame(const refdef_t& fd, const std::function<void()>& addToScene = {}) {
    return BlockOfFrame(fd, glConfig.vidWidth / 2, glConfig.vidHeight / 2, addToScene);
}

std::array<int, 3> BlockOfFrame(const refdef_t& fd, int x, int y, const std::function<void()>& addToScene) {
    DrawSceneFrame(fd, addToScene);
    R_BindFBO(R_FrameBuffers().mainFBO[RB_State().currentMainFBO & 1]);
    std::vector<uint8_t> px(32 * 32 * 4);
    glReadPixels(x - 16, y - 16, 32, 32, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    R_BindNullFBO();
    std::array<int, 3> sum{};
    for (size_t i = 0; i < px.size(); i += 4) {
        for (int c = 0; c < 3; c++) {
            sum[c] += px[i + c];
        }
    }
    for (int& c : sum) {
        c /= 32 * 32;
    }
    return sum;
}

}  // namespace

TEST(GLCoreWorld, RoomWallsFillTheViewFromInside) {
    ASSERT_TRUE(SharedRenderer().started);
    // A map whose nodes share their solid leaf loads (it was refused as a
    // node reached twice).
    std::string why = LoadBundledMap();
    if (why == TestSupport::BUNDLED_PACKAGES_MISSING) {
        GTEST_SKIP() << why;
    }
    ASSERT_EQ(why, "");
    // Map surfaces get 3D shaders: a 2D one has neither depth writes nor
    // a lightmap stage.
    EXPECT_EQ(R_LookupShaderByName("textures/korvan/wall")->type, static_cast<int>(SHADER_3D_STATIC));
    R_FlushAndSync();
    int batches = R_Statistics().c_batches;
    int surfaces = R_Statistics().c_surfaces;
    RE_BeginFrame();
    RE_ClearScene();
    refdef_t fd = ViewFrom(128, 256, 128);
    RE_RenderScene(&fd);
    R_FlushAndSync();
    int firstFrameSurfaces = R_Statistics().c_surfaces - surfaces;
    ASSERT_GT(firstFrameSurfaces, 0) << "the visible-surface walk adds no surface of the bundled map";
    // The next frames see the same surfaces: the walk's stamps must not
    // repeat from one frame to the next.
    for (int frame = 0; frame < 2; frame++) {
        int before = R_Statistics().c_surfaces;
        RE_BeginFrame();
        RE_ClearScene();
        RE_RenderScene(&fd);
        R_FlushAndSync();
        EXPECT_EQ(R_Statistics().c_surfaces - before, firstFrameSurfaces) << "frame " << frame + 2;
    }
    EXPECT_GT(R_Statistics().c_batches, batches);
    R_BindFBO(R_FrameBuffers().mainFBO[RB_State().currentMainFBO & 1]);
    int w = glConfig.vidWidth, h = glConfig.vidHeight;
    std::vector<uint8_t> px = TestSupport::ReadPixels(0, 0, w, h);
    // Opaque walls write depth (through their depth companions), so that
    // the second room does not show through the first one's far wall.
    float depth = 1.0f;
    glReadPixels(w / 2, h / 2, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
    R_BindNullFBO();
    EXPECT_LT(depth, 1.0f);
    size_t lit = 0;
    for (size_t i = 0; i < px.size(); i += 4) {
        lit += px[i] > 8 || px[i + 1] > 8 || px[i + 2] > 8;
    }
    // Inside a closed room every pixel sees a wall, the floor or the ceiling.
    EXPECT_GT(lit, px.size() / 4 * 9 / 10);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    // The walls share their state: the frame's report counts the calls the
    // state cache kept from GL.
    Cvar_Set("r_speeds", "1");
    {
        LogCapture capture;
        RE_BeginFrame();
        RE_ClearScene();
        RE_RenderScene(&fd);
        RE_EndFrame(nullptr, nullptr);
        R_FlushAndSync();
        std::smatch m;
        static const std::regex line(R"(^(\d+) GL calls spared$)");
        bool found = false;
        for (const std::string& l : capture.Lines()) {
            if (std::regex_search(l, m, line)) {
                found = true;
                EXPECT_GT(std::stoi(m[1]), 0) << l;
            }
        }
        EXPECT_TRUE(found) << "no spared-calls count in the r_speeds report";
    }
    Cvar_Set("r_speeds", "0");
}

// Runs after the cases that draw the bundled map: it replaces the world.
TEST(GLCoreWorld, RefusedMapLeavesTheNextLoadOpenAndFogTintsItsRoom) {
    ASSERT_TRUE(SharedRenderer().started);
    if (!FS::FindLatestPak("stonewhistle") || !FS::FindLatestPak("map-twinrooms")) {
        GTEST_SKIP() << "the bundled map packages are not built";
    }
    std::string broken = "IBSP";
    broken += std::string("\x2d\0\0\0", 4) + std::string(17 * 8, '\0');
    AddPackage("h19broken", {{"maps/broken.bsp", broken}});
    AddPackage("h19fogroom", {{"maps/fogroom.bsp", FogRoomMap()},
                              {"scripts/fogroom.shader",
                               "textures/korvan/redfog\n{\n\tfogParms ( 1 0 0 ) 256\n\tsurfaceparm fog\n"
                               "\tsurfaceparm trans\n\tsurfaceparm nonsolid\n}\n"}});
    RestartWorld();
    EXPECT_THROW(RE_LoadWorldMap("maps/broken.bsp"), Sys::DropErr);
    ASSERT_NO_THROW(RE_LoadWorldMap("maps/fogroom.bsp")) << "a refused map kept the world marked loaded";
    ASSERT_NE(R_World(), nullptr);

    const WorldImages& world = RB_WorldImages();
    ASSERT_EQ(world.fogs.size(), 2u);
    EXPECT_EQ(world.fogs[1].originalBrushNumber >= 0, true);
    EXPECT_FLOAT_EQ(world.fogs[1].color[0], 1.0f);
    EXPECT_FLOAT_EQ(world.fogs[1].color[1], 0.0f);
    EXPECT_FALSE(world.fogs[1].hasSurface);
    EXPECT_EQ(world.globalFog, -1);

    // Looking down the fogged room at its far wall, 384 units away: the fog
    // pass turns the wall red; without it the wall keeps its grey.
    refdef_t fd = ViewFrom(128, 256, 128);
    Cvar_Set("r_noFog", "1");
    std::array<int, 3> clear = CentrePixelOfFrame(fd);
    Cvar_Set("r_noFog", "0");
    Cvar_Set("r_logFile", "1");
    std::array<int, 3> fogged;
    {
        LogCapture capture;
        fogged = CentrePixelOfFrame(fd);
        EXPECT_TRUE(capture.Has("--- Render_fog( fogNum = 1, originalBrushNumber = ")) << "no fog pass ran";
        EXPECT_FALSE(capture.Has("OpenGL error"));
    }
    Cvar_Set("r_logFile", "0");
    EXPECT_LT(std::abs(clear[0] - clear[1]), 24) << "the wall is not grey without fog";
    EXPECT_GT(fogged[0], clear[0] + 20) << "fog pixels are not redder";
    EXPECT_LT(fogged[1], clear[1]) << "fog does not cover the wall";
    EXPECT_GT(fogged[0], fogged[1] + 40);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Runs on the world the case above loaded.
TEST(GLCoreWorld, ReflectionProbesAreRenderedAndShown) {
    ASSERT_TRUE(SharedRenderer().started);
    if (!R_World()) {
        GTEST_SKIP() << "no world was loaded";
    }
    Cvar_Set("r_noFog", "1");
    R_PrepareReflectionProbes();
    Cvar_Set("r_noFog", "0");
    ASSERT_TRUE(RB_ReflectionProbesReady());
    std::vector<ReflectionProbeSpot> probes = R_ReflectionProbeSpots(true);
    // The default probe and one for each room.
    ASSERT_EQ(probes.size(), 3u);
    for (size_t i = 1; i < probes.size(); i++) {
        SCOPED_TRACE(i);
        ASSERT_NE(probes[i].cubemap, nullptr);
        // From the middle of a closed room every face sees walls, floor or
        // ceiling: neither the cleared white nor black.
        glBindTexture(GL_TEXTURE_CUBE_MAP, probes[i].cubemap->glTexture);
        GLint size = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_CUBE_MAP_POSITIVE_X, 0, GL_TEXTURE_WIDTH, &size);
        ASSERT_GT(size, 0);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        for (int face = 0; face < 6; face++) {
            std::vector<uint8_t> texels(static_cast<size_t>(size) * size * 4);
            glGetTexImage(GL_TEXTURE_CUBE_MAP_POSITIVE_X + face, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
            long sum = 0;
            bool alphaIsBrightest = true;
            for (size_t t = 0; t < texels.size(); t += 4) {
                sum += texels[t] + texels[t + 1] + texels[t + 2];
                alphaIsBrightest &= texels[t + 3] == std::max({texels[t], texels[t + 1], texels[t + 2]});
            }
            long mean = sum / (static_cast<long>(size) * size * 3);
            EXPECT_GT(mean, 20) << "face " << face;
            EXPECT_LT(mean, 240) << "face " << face;
            EXPECT_TRUE(alphaIsBrightest) << "face " << face;
        }
        glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
    }
    // The nearest probe to a point inside the second room is that room's.
    ReflectionProbeSpot nearest[2];
    float weights[2];
    ASSERT_EQ(R_NearestCubeProbes({768, 256, 128}, nearest, weights, 2), 2);
    EXPECT_GT(nearest[0].position.x, 512.0f);

    // Both display settings draw without a GL error.
    Cvar_Set("r_checkGLErrors", "1");
    for (const char* setting : {"1", "2"}) {
        Cvar_Set("r_showCubeProbes", setting);
        LogCapture capture;
        CentrePixelOfFrame(ViewFrom(128, 256, 128));
        EXPECT_FALSE(capture.Has("OpenGL error")) << "r_showCubeProbes " << setting;
    }
    Cvar_Set("r_showCubeProbes", "0");
    // The node boxes and the inset seen from above: a black square with the
    // boxes of the visited leaves (green when visible) and the frustum.
    for (const char* setting : {"1", "2", "3"}) {
        Cvar_Set("r_showBspNodes", setting);
        LogCapture capture;
        CentrePixelOfFrame(ViewFrom(128, 256, 128));
        EXPECT_FALSE(capture.Has("OpenGL error")) << "r_showBspNodes " << setting;
        R_BindFBO(R_FrameBuffers().mainFBO[RB_State().currentMainFBO & 1]);
        std::vector<uint8_t> inset(300 * 300 * 4);
        glReadPixels(20, 90, 300, 300, GL_RGBA, GL_UNSIGNED_BYTE, inset.data());
        R_BindNullFBO();
        size_t black = 0, green = 0, cyan = 0;
        for (size_t i = 0; i < inset.size(); i += 4) {
            black += inset[i] < 8 && inset[i + 1] < 8 && inset[i + 2] < 8;
            green += inset[i] < 64 && inset[i + 1] > 192 && inset[i + 2] < 64;
            cyan += inset[i] < 64 && inset[i + 1] > 192 && inset[i + 2] > 192;
        }
        EXPECT_GT(black, inset.size() / 4 / 2) << "r_showBspNodes " << setting;
        EXPECT_GT(cyan, 0u) << "no frustum in the inset, r_showBspNodes " << setting;
        // Setting 3 leaves the leaves out (the far end of the frustum lies
        // outside the inset here).
        if (std::string(setting) != "3") {
            EXPECT_GT(green, 0u) << "no visible leaf in the inset, r_showBspNodes " << setting;
        } else {
            EXPECT_EQ(green, 0u) << "leaves drawn with r_showBspNodes 3";
        }
    }
    Cvar_Set("r_showBspNodes", "0");
    Cvar_Set("r_checkGLErrors", "0");
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

namespace {

// The setting takes effect at a renderer start.
void SetAutoBuild(const char* value) {
    Cvar_Set("r_autoBuildCubeMaps", value);
    Cvar::Latch(Renderer::r_autoBuildCubeMaps);
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The first face of every probe's cube, as stored by GL.
std::vector<std::vector<uint8_t>> ProbeFaces() {
    std::vector<std::vector<uint8_t>> faces;
    for (const ReflectionProbeSpot& probe : R_ReflectionProbeSpots(true)) {
        std::vector<uint8_t> texels;
        if (probe.cubemap) {
            glBindTexture(GL_TEXTURE_CUBE_MAP, probe.cubemap->glTexture);
            GLint size = 0;
            glGetTexLevelParameteriv(GL_TEXTURE_CUBE_MAP_POSITIVE_X, 0, GL_TEXTURE_WIDTH, &size);
            texels.resize(static_cast<size_t>(size) * size * 4);
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glGetTexImage(GL_TEXTURE_CUBE_MAP_POSITIVE_X, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
            glBindTexture(GL_TEXTURE_CUBE_MAP, 0);
        }
        faces.push_back(texels);
    }
    return faces;
}

}  // namespace

// Runs on the world the fog case loaded. With r_autoBuildCubeMaps 1 the
// rendered probes are saved in the home path and read back by the next
// preparation instead of being rendered again; a saved grid that does not
// fit, or is cut, or lost an image, is rendered again and saved anew.
TEST(GLCoreWorld, ReflectionProbeGridIsSavedAndLoadedBack) {
    ASSERT_TRUE(SharedRenderer().started);
    if (!R_World()) {
        GTEST_SKIP() << "no world was loaded";
    }
    const ReflectionProbeFiles files = R_ReflectionProbeFiles();
    EXPECT_EQ(files.folder, "reflectionCubemaps/fogroom/");
    EXPECT_EQ(files.grid, "reflectionCubemaps/fogroom/fogroom.cubemapGrid");
    const std::string folder = SharedRenderer().home + "/" + files.folder;
    const std::string grid = SharedRenderer().home + "/" + files.grid;
    std::filesystem::remove_all(folder);
    Cvar_Set("r_noFog", "1");
    SetAutoBuild("1");
    auto prepare = [](std::vector<std::string> expected, bool rendered) {
        LogCapture capture;
        R_PrepareReflectionProbes();
        EXPECT_TRUE(RB_ReflectionProbesReady());
        for (const std::string& text : expected) {
            EXPECT_TRUE(capture.Has(text)) << "no \"" << text << "\" in\n" << [&] {
                std::string all;
                for (const std::string& l : capture.Lines()) {
                    all += l + "\n";
                }
                return all;
            }();
        }
        EXPECT_EQ(capture.Has("...pre-rendering 3 cubemaps"), rendered);
        EXPECT_EQ(capture.Has("Saved cubemap probe grid reflectionCubemaps/fogroom/fogroom.cubemapGrid"), rendered);
    };

    // Nothing saved yet: rendered and saved, one image per probe past the
    // default one.
    prepare({"Failed to open cubemap probe grid file reflectionCubemaps/fogroom/fogroom.cubemapGrid"}, true);
    ASSERT_TRUE(std::filesystem::exists(grid));
    EXPECT_TRUE(std::filesystem::exists(folder + "0.ktx"));
    EXPECT_TRUE(std::filesystem::exists(folder + "1.ktx"));
    EXPECT_FALSE(std::filesystem::exists(folder + "2.ktx"));
    const std::string saved = ReadText(grid);
    std::vector<std::vector<uint8_t>> rendered = ProbeFaces();
    std::vector<ReflectionProbeSpot> renderedCells = R_ReflectionProbeSpots(false);
    ASSERT_EQ(rendered.size(), 3u);

    // Saved files that do not fit this map are rendered again and replaced.
    std::string otherKey = saved;
    otherKey.replace(0, otherKey.find('\n'), "0 1 2 3 4 5");
    std::string otherSize = saved;
    size_t line2 = saved.find('\n') + 1;
    otherSize.replace(line2, saved.find(' ', line2) - line2, "64");
    struct Case {
        const char* name;
        std::function<void()> damage;
        std::string expected;
    };
    const Case cases[] = {
        {"another map", [&] { WriteText(grid, otherKey); },
         "Saved cube probe version or BSP header doesn't match the current one"},
        {"another probe size", [&] { WriteText(grid, otherSize); },
         "Saved cube probe parameters don't match current ones (current: size: 32, spacing: 256; saved: size: 64, "
         "spacing: 256)"},
        {"cut grid", [&] { WriteText(grid, saved.substr(0, saved.size() - 3)); }, "Saved cube probe grid is unreadable"},
        {"empty grid", [&] { WriteText(grid, ""); }, "Saved cube probe grid is unreadable"},
        {"cut image",
         [&] {
             std::string ktx = ReadText(folder + "0.ktx");
             WriteText(folder + "0.ktx", ktx.substr(0, ktx.size() / 2));
         },
         "Failed to load cubemap reflectionCubemaps/fogroom/0"},
        {"lost image", [&] { std::filesystem::remove(folder + "1.ktx"); },
         "Failed to load cubemap reflectionCubemaps/fogroom/1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.damage();
        prepare({c.expected}, true);
        EXPECT_EQ(ReadText(grid), saved);
        EXPECT_TRUE(std::filesystem::exists(folder + "1.ktx"));
    }

    // Read back: the same probes, cells and texels, nothing rendered.
    prepare({"Loaded cubemap probe grid from reflectionCubemaps/fogroom/fogroom.cubemapGrid"}, false);
    std::vector<std::vector<uint8_t>> loaded = ProbeFaces();
    ASSERT_EQ(loaded.size(), 3u);
    for (size_t i = 1; i < loaded.size(); i++) {
        EXPECT_EQ(loaded[i], rendered[i]) << "probe " << i;
    }
    EXPECT_NE(R_ReflectionProbeSpots(true)[0].cubemap, nullptr) << "the default probe has no image";
    std::vector<ReflectionProbeSpot> loadedCells = R_ReflectionProbeSpots(false);
    ASSERT_EQ(loadedCells.size(), renderedCells.size());
    for (size_t i = 0; i < loadedCells.size(); i++) {
        EXPECT_NEAR(loadedCells[i].position.x, renderedCells[i].position.x, 1e-3);
    }
    EXPECT_EQ(ReadText(grid), saved);

    // Files changed since the last read are read anew, not taken from the
    // images registered under their names; one image stays of each name.
    ASSERT_NE(rendered[1], rendered[2]);
    const std::string first = ReadText(folder + "0.ktx");
    WriteText(folder + "0.ktx", ReadText(folder + "1.ktx"));
    prepare({"Loaded cubemap probe grid from reflectionCubemaps/fogroom/fogroom.cubemapGrid"}, false);
    EXPECT_EQ(ProbeFaces()[1], rendered[2]) << "the first probe kept the image of its old file";
    WriteText(folder + "0.ktx", first);
    prepare({"Loaded cubemap probe grid from reflectionCubemaps/fogroom/fogroom.cubemapGrid"}, false);
    EXPECT_EQ(ProbeFaces()[1], rendered[1]);
    for (const char* name : {"reflectionCubemaps/fogroom/0", "_autoCube1"}) {
        const std::vector<Image*>& images = R_ImageList();
        EXPECT_EQ(std::count_if(images.begin(), images.end(),
                                [name](const Image* image) { return std::string(image->name) == name; }),
                  1)
            << name;
    }

    // Setting 2 always renders and never reads or writes the saved grid.
    std::filesystem::remove_all(folder);
    SetAutoBuild("2");
    {
        LogCapture capture;
        R_PrepareReflectionProbes();
        EXPECT_TRUE(capture.Has("...pre-rendering 3 cubemaps"));
        EXPECT_EQ(capture.Count("Using cube probe grid size"), 1) << "the grid's size is logged once a build";
        EXPECT_FALSE(capture.Has("cubemap probe grid"));
    }
    EXPECT_FALSE(std::filesystem::exists(folder));
    SetAutoBuild("0");
    Cvar_Set("r_noFog", "0");
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Runs on the world the fog case loaded. The tiled renderer (the default)
// lights the world in the light-mapping pass from the lights the tiles
// list: a red light in front of the far wall reddens it, one behind that
// wall (in the second room) does not reach it.
TEST(GLCoreWorld, TiledLightsReachTheSurfacesOfTheirTiles) {
    ASSERT_TRUE(SharedRenderer().started);
    if (!R_World()) {
        GTEST_SKIP() << "no world was loaded";
    }
    if (!glslCaps().realtimeLighting || Cvar::GetValue("r_realtimeLightingRenderer") != "1") {
        GTEST_SKIP() << "the tiled light renderer is not in use";
    }
    Cvar_Set("r_noFog", "1");
    const refdef_t fd = ViewFrom(128, 256, 128);
    auto withLight = [](float x, float y, float z) {
        return [x, y, z] {
            const float origin[3] = {x, y, z};
            RE_AddDynamicLightToScene(origin, 200, 1, 1, 0, 0, 0, 0);
        };
    };
    std::array<int, 3> dark = CentrePixelOfFrame(fd);
    Cvar_Set("r_checkGLErrors", "1");
    std::array<int, 3> lit, behind;
    {
        LogCapture capture;
        lit = CentrePixelOfFrame(fd, withLight(470, 256, 128));
        behind = CentrePixelOfFrame(fd, withLight(900, 256, 128));
        EXPECT_FALSE(capture.Has("OpenGL error"));
    }
    EXPECT_GT(lit[0], dark[0] + 20) << "the light in front of the wall does not redden it";
    EXPECT_NEAR(lit[1], dark[1], 6);
    EXPECT_NEAR(behind[0], dark[0], 6) << "a light behind the wall reaches it";

    // A view without a world draws a light-mapped polygon with a light just
    // in front of it. The world view drawn before it either had a light on
    // the centre's tiles or none: the polygon must not show which.
    // Its script is read at a restart, after which the same world loads.
    AddPackage("h19litpoly",
               {{"scripts/h19litpoly.shader", "h19/litpoly\n{\n\t{\n\t\tdiffuseMap $whiteimage\n\t}\n}\n"}});
    RestartWorld();
    ASSERT_NO_THROW(RE_LoadWorldMap("maps/fogroom.bsp"));
    qhandle_t litPolygon = RE_RegisterShader("h19/litpoly", 0);
    ASSERT_NE(litPolygon, 0);
    refdef_t worldless = fd;
    worldless.rdflags |= RDF_NOWORLDMODEL;
    auto polygonAndLight = [litPolygon] {
        const float corners[4][3] = {{300, 192, 64}, {300, 320, 64}, {300, 320, 192}, {300, 192, 192}};
        AddWhitePolygon(litPolygon, corners);
        const float origin[3] = {285, 256, 128};
        RE_AddDynamicLightToScene(origin, 200, 1, 1, 0, 0, 0, 0);
    };
    std::array<int, 3> afterDark, afterLit;
    {
        LogCapture capture;
        CentrePixelOfFrame(fd);
        afterDark = CentrePixelOfFrame(worldless, polygonAndLight);
        CentrePixelOfFrame(fd, withLight(470, 256, 128));
        afterLit = CentrePixelOfFrame(worldless, polygonAndLight);
        EXPECT_FALSE(capture.Has("OpenGL error"));
    }
    Cvar_Set("r_checkGLErrors", "0");
    Cvar_Set("r_noFog", "0");
    EXPECT_NEAR(afterLit[0], afterDark[0], 6) << "the worldless view read the tiles of the world view before it";
    EXPECT_NEAR(afterLit[1], afterDark[1], 6);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Runs on the world the fog case loaded. A view drawn into part of the
// window gets the tiles of its own projection: a small light just before
// the far wall, straight ahead of the eye, reddens the centre of a quarter
// or half of the window as it does the whole window's.
TEST(GLCoreWorld, TiledLightsFollowAViewDrawnIntoPartOfTheWindow) {
    ASSERT_TRUE(SharedRenderer().started);
    if (!R_World()) {
        GTEST_SKIP() << "no world was loaded";
    }
    if (!glslCaps().realtimeLighting || Cvar::GetValue("r_realtimeLightingRenderer") != "1") {
        GTEST_SKIP() << "the tiled light renderer is not in use";
    }
    Cvar_Set("r_noFog", "1");
    const int w = glConfig.vidWidth, h = glConfig.vidHeight;
    auto smallLight = [] {
        const float origin[3] = {470, 256, 128};
        RE_AddDynamicLightToScene(origin, 80, 1, 1, 0, 0, 0, 0);
    };
    struct Case {
        const char* name;
        int x, y, width, height;  // the scene's rectangle, rows from the top
    };
    const Case cases[] = {
        {"whole window", 0, 0, w, h},
        {"bottom left quarter", 0, h / 2, w / 2, h / 2},
        {"top right quarter", w / 2, 0, w / 2, h / 2},
        {"right half", w / 2, 0, w / 2, h},
    };
    Cvar_Set("r_checkGLErrors", "1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        refdef_t fd = ViewFrom(128, 256, 128);
        fd.x = c.x, fd.y = c.y, fd.width = c.width, fd.height = c.height;
        // The same horizontal field, the vertical one from the shape.
        fd.fov_y = static_cast<float>(2.0 * std::atan(static_cast<double>(c.height) / c.width) * 180.0 / M_PI);
        const int cx = c.x + c.width / 2, cy = h - (c.y + c.height / 2);
        LogCapture capture;
        std::array<int, 3> dark = BlockOfFrame(fd, cx, cy);
        std::array<int, 3> lit = BlockOfFrame(fd, cx, cy, smallLight);
        EXPECT_FALSE(capture.Has("OpenGL error"));
        // The light's list reaches only the tiles around it: read through
        // the whole window's tiles, the centre of a quarter stays as dark.
        EXPECT_GT(lit[0], dark[0] + 6) << "the light ahead of the eye does not redden the view's centre";
        EXPECT_NEAR(lit[1], dark[1], 3);
    }
    Cvar_Set("r_checkGLErrors", "0");
    Cvar_Set("r_noFog", "0");
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

namespace {

// A red wall behind the viewer (at x = 100), facing it, and the mirror's
// camera entity (origin and camera position at the mirror's centre).
void AddRedWallAndMirrorCamera(qhandle_t red) {
    polyVert_t verts[4] = {};
    const float corners[4][3] = {{40, 0, 0}, {40, 256, 0}, {40, 256, 256}, {40, 0, 256}};
    for (int i = 0; i < 4; i++) {
        for (int k = 0; k < 3; k++) {
            verts[i].xyz[k] = corners[i][k];
        }
        verts[i].modulate[0] = 255;
        verts[i].modulate[3] = 255;
    }
    RE_AddPolyToScene(red, 4, verts);
    static RefEntity camera;
    camera = RefEntity{};
    camera.reType = RT_PORTALSURFACE;
    camera.origin = camera.oldorigin = Vec3{400, 128, 96};
    camera.axis[0] = Vec3{1, 0, 0};
    camera.axis[1] = Vec3{0, 1, 0};
    camera.axis[2] = Vec3{0, 0, 1};
    RE_AddRefEntityToScene(reinterpret_cast<const refEntity_t*>(&camera));
}

}  // namespace

// The mirror's own stages are drawn over the view reflected in it with
// their blend: a blue stage at a quarter alpha tints the red wall seen in
// it, and only an opaque stage hides the reflection.
TEST(GLCoreWorld, MirrorStagesBlendOverTheReflectedView) {
    ASSERT_TRUE(SharedRenderer().started);
    AddPackage("h19mirrors",
               {{"maps/tintedmirror.bsp", TestSupport::MirrorRoomMap("textures/h19/tintedmirror")},
                {"maps/opaquemirror.bsp", TestSupport::MirrorRoomMap("textures/h19/opaquemirror")},
                {"scripts/h19mirrors.shader",
                 "textures/h19/tintedmirror\n{\n\tportal\n\tcull none\n\t{\n\t\tmap $whiteimage\n"
                 "\t\trgbGen const ( 0 0 1 )\n\t\talphaGen const 0.25\n"
                 "\t\tblendFunc GL_SRC_ALPHA GL_ONE_MINUS_SRC_ALPHA\n\t}\n}\n"
                 "textures/h19/opaquemirror\n{\n\tportal\n\tcull none\n\t{\n\t\tmap $whiteimage\n"
                 "\t\trgbGen const ( 0 0 1 )\n\t}\n}\n"
                 "h19/red\n{\n\tcull none\n\t{\n\t\tmap $whiteimage\n\t\trgbGen vertex\n\t}\n}\n"}});
    RestartWorld();
    Cvar_Set("r_max_portal_levels", "1");
    struct Case {
        const char* map;
        bool reflectionShows;
    };
    for (const Case& c : {Case{"maps/tintedmirror.bsp", true}, Case{"maps/opaquemirror.bsp", false}}) {
        SCOPED_TRACE(c.map);
        RestartWorld();
        ASSERT_NO_THROW(RE_LoadWorldMap(c.map));
        ASSERT_NE(R_World(), nullptr);
        qhandle_t red = RE_RegisterShader("h19/red", 0);
        ASSERT_NE(red, 0);
        Cvar_Set("r_checkGLErrors", "1");
        LogCapture capture;
        std::array<int, 3> px = CentrePixelOfFrame(ViewFrom(100, 128, 96), [red] { AddRedWallAndMirrorCamera(red); });
        EXPECT_FALSE(capture.Has("OpenGL error"));
        Cvar_Set("r_checkGLErrors", "0");
        // The mirror fills the centre of the view.
        if (c.reflectionShows) {
            EXPECT_GT(px[0], 120) << "the red wall is not seen in the mirror";
            EXPECT_GT(px[2], 20) << "the mirror's stage does not tint the reflection";
            EXPECT_GT(px[0], px[2] * 2);
            EXPECT_LT(px[1], 40);
        } else {
            EXPECT_LT(px[0], 40) << "the reflection shows through an opaque stage";
            EXPECT_GT(px[2], 150);
        }
    }
    Cvar_Set("r_max_portal_levels", "5");
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

namespace {

// One room whose every face is sky.
std::string SkyRoomMap() {
    MapGen::MapDescription desc;
    desc.rooms.push_back({{0, 0, 0}, {512, 512, 256}});
    // Its colours are read before the camera pass: no overbright factor.
    desc.entities.push_back({{{"classname", "worldspawn"}, {"mapOverBrightBits", "0"}}});
    MapGen::BspData bsp = MapGen::Build(desc);
    for (MapGen::Shader& shader : bsp.shaders) {
        shader.name = "textures/h19/sky";
    }
    std::vector<uint8_t> bytes = MapGen::WriteBsp(bsp);
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace

// The sky is drawn on the world's own sky box (its static buffers): from
// inside a room of sky every direction shows the box's blue cube, behind
// whatever else the view holds.
TEST(GLCoreWorld, SkyDrawsTheWorldsSkyBox) {
    ASSERT_TRUE(SharedRenderer().started);
    std::vector<std::pair<std::string, std::string>> files = {
        {"maps/skyroom.bsp", SkyRoomMap()},
        {"scripts/h19sky.shader",
         "textures/h19/sky\n{\n\tsurfaceparm sky\n\tsurfaceparm noimpact\n\tskyparms env/h19sky - -\n}\n"}};
    for (const char* face : {"px", "nx", "py", "ny", "pz", "nz"}) {
        files.push_back({std::string("env/h19sky_") + face + ".tga", SolidTga(0, 0, 255)});
    }
    AddPackage("h19sky", files);
    RestartWorld();
    ASSERT_NO_THROW(RE_LoadWorldMap("maps/skyroom.bsp"));
    ASSERT_NE(R_World(), nullptr);
    const WorldVboMesh* box = R_SkyBoxSurface();
    ASSERT_NE(box, nullptr) << "a map with a sky shader has no sky box";
    EXPECT_EQ(box->indexCount, 36);
    Cvar_Set("r_checkGLErrors", "1");
    for (const char* showSky : {"0", "1"}) {
        SCOPED_TRACE(showSky);
        Cvar_Set("r_showSky", showSky);
        LogCapture capture;
        std::array<int, 3> px = CentrePixelOfFrame(ViewFrom(256, 256, 128));
        EXPECT_FALSE(capture.Has("OpenGL error"));
        EXPECT_LT(px[0], 30);
        EXPECT_LT(px[1], 30);
        EXPECT_GT(px[2], 200) << "the sky box is not drawn";
    }
    Cvar_Set("r_showSky", "0");
    Cvar_Set("r_checkGLErrors", "0");
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}
