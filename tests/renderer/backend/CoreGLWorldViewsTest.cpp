// What the real back end draws of sprites, flares and stage expressions,
// and what the renderer's switches change in a drawn frame, read back from
// the main framebuffer before any swap. The pictures are compared with
// small golden pictures kept beside this file.
//
// To regenerate the golden pictures after an intended change (then look at
// each one before committing it):
//   KORVAN_REGENERATE_GOLDEN=1 ctest --test-dir build -R renderer.backend.core.gl
// KORVAN_SHOTS_DIR=<folder> keeps every full-size shot there too.
//
// These cases run after the world cases of the same program: they load
// worlds of their own.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "CoreTestSupport.h"
#include "MapGen.h"
#include "renderer/backend/backend.h"
#include "renderer/backend/Batch.h"
#include "renderer/backend/StageRenderers.h"
#include "renderer/frontend/Scene.h"
#include "renderer/gl/Vars.h"
#include "renderer/Init.h"
#include "renderer/programs/Catalogue.h"
#include "renderer/programs/GLShader.h"
#include "renderer/programs/GLSLCaps.h"
#include "renderer/programs/programs.h"
#include "renderer/programs/ProgramServices.h"
#include "renderer/resources/ImageWriters.h"
#include "renderer/resources/resources.h"
#include "renderer/world/world.h"
#include "support/GoldenPicture.h"
#include "support/PackageFolder.h"
#include "support/PngRgb.h"
#include "support/TempDir.h"
#include "support/XvfbDisplay.h"

using namespace CoreTest;

namespace {

constexpr int kReduction = 8;

// The window's pixels of the main framebuffer, RGBA rows from the bottom.
struct Shot {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    std::array<int, 3> At(int x, int y) const {
        size_t i = (static_cast<size_t>(y) * width + x) * 4;
        return {rgba[i], rgba[i + 1], rgba[i + 2]};
    }
    // The mean of a square of 2 r + 1 pixels about (x, y).
    std::array<int, 3> Mean(int x, int y, int r = 4) const {
        std::array<int, 3> sum{};
        int n = 0;
        for (int dy = -r; dy <= r; dy++) {
            for (int dx = -r; dx <= r; dx++) {
                std::array<int, 3> p = At(x + dx, y + dy);
                for (int c = 0; c < 3; c++) {
                    sum[c] += p[c];
                }
                n++;
            }
        }
        for (int& c : sum) {
            c /= n;
        }
        return sum;
    }
    bool Lit(int x, int y) const {
        std::array<int, 3> p = At(x, y);
        return p[0] + p[1] + p[2] > 24;
    }
    bool AnyLit() const {
        for (int y = 0; y < height; y++) {
            for (int x = 0; x < width; x++) {
                if (Lit(x, y)) {
                    return true;
                }
            }
        }
        return false;
    }
};

Shot ReadMainFramebuffer() {
    Shot shot;
    shot.width = glConfig.vidWidth;
    shot.height = glConfig.vidHeight;
    R_BindFBO(R_FrameBuffers().mainFBO[RB_State().currentMainFBO & 1]);
    shot.rgba = TestSupport::ReadPixels(0, 0, shot.width, shot.height);
    R_BindNullFBO();
    return shot;
}

// One frame of one scene.
Shot Frame(const refdef_t& fd, const std::function<void()>& addToScene = {}) {
    CoreTest::DrawSceneFrame(fd, addToScene);
    return ReadMainFramebuffer();
}

// The shot as RGB rows from the top, as pictures are kept.
std::vector<uint8_t> TopDownRgb(const Shot& shot) {
    std::vector<uint8_t> rgb(static_cast<size_t>(shot.width) * shot.height * 3);
    for (int y = 0; y < shot.height; y++) {
        for (int x = 0; x < shot.width; x++) {
            std::array<int, 3> p = shot.At(x, y);
            for (int c = 0; c < 3; c++) {
                rgb[(static_cast<size_t>(shot.height - 1 - y) * shot.width + x) * 3 + c] = static_cast<uint8_t>(p[c]);
            }
        }
    }
    return rgb;
}

void KeepShot(const std::string& name, const Shot& shot) {
    if (const char* dir = std::getenv("KORVAN_SHOTS_DIR")) {
        TestSupport::WritePngRgb(std::string(dir) + "/" + name + ".png", TopDownRgb(shot), shot.width, shot.height);
    }
}

// Software rasterising repeats itself exactly, but a driver update may move
// a few edge pixels: the picture is compared reduced by averaging, so that a
// one-pixel shift of an edge stays within the tolerance, a mean difference
// below 2 per channel with fewer than 1% of its values off by more than 32.
void ExpectGolden(const std::string& name, const Shot& shot) {
    KeepShot(name, shot);
    const int w = shot.width / kReduction, h = shot.height / kReduction;
    std::vector<uint8_t> small = TestSupport::ReducePicture(TopDownRgb(shot), shot.width, shot.height, kReduction);
    EXPECT_EQ(TestSupport::MatchGoldenPicture(std::string(KORVAN_GOLDEN_DIR) + "/" + name + ".png", small, w, h, 2.0),
              "")
        << name << " changed";
}

// An 8 x 8 picture of four colours, one a quarter: red at the top left,
// green at the top right, blue at the bottom left, white at the bottom
// right (the file's rows from the top).
std::string QuarterColoursPng() {
    std::vector<uint8_t> rgb(8 * 8 * 3);
    const uint8_t colours[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    for (int y = 0; y < 8; y++) {
        for (int x = 0; x < 8; x++) {
            const uint8_t* c = colours[(y / 4) * 2 + x / 4];
            // The encoder takes rows from the bottom, as GL reads them.
            for (int k = 0; k < 3; k++) {
                rgb[(static_cast<size_t>(7 - y) * 8 + x) * 3 + k] = c[k];
            }
        }
    }
    return R_EncodePNG(rgb.data(), 8, 8);
}

// The shaders the cases draw with.
const char* const kScripts = R"(
wiring/quarters
{
    cull none
    {
        map textures/wiring/quarters
        rgbGen identity
    }
}
wiring/autoquarters
{
    cull none
    deformVertexes autosprite
    {
        map textures/wiring/quarters
        rgbGen identity
    }
}
wiring/flatwall
{
    {
        map $whiteimage
        rgbGen const ( 0.2 0.2 0.2 )
    }
}
wiring/flare
{
    cull none
    {
        map $whiteimage
        blendFunc GL_ONE GL_ONE
        rgbGen vertex
    }
}
wiring/brokenif
{
    cull none
    {
        map $whiteimage
        if 1 +
        rgbGen const ( 0 1 0 )
    }
}
wiring/brokenrgb
{
    cull none
    {
        map $whiteimage
        rgb 1 +
    }
}
)";

void LoadWiringPackage() {
    static bool loaded = [] {
        AddPackage("wiring", {{"textures/wiring/quarters.png", QuarterColoursPng()},
                              {"scripts/wiring.shader", kScripts}});
        RestartWorld();
        return true;
    }();
    (void)loaded;
}

refdef_t View(const Vec3& origin, const Vec3& forward, const Vec3& left, const Vec3& up, int rdflags, int time) {
    refdef_t fd{};
    fd.width = glConfig.vidWidth;
    fd.height = glConfig.vidHeight;
    fd.fov_x = 90;
    fd.fov_y = 73.74f;
    const Vec3 axes[3] = {forward, left, up};
    for (int i = 0; i < 3; i++) {
        fd.vieworg[i] = origin[i];
        for (int k = 0; k < 3; k++) {
            fd.viewaxis[i][k] = axes[i][k];
        }
    }
    fd.rdflags = rdflags;
    fd.time = time;
    return fd;
}

void AddSprite(qhandle_t shader, const Vec3& origin, float radius, float rotation = 0.0f) {
    RefEntity e{};
    e.reType = RT_SPRITE;
    e.origin = origin;
    e.radius = radius;
    e.rotation = rotation;
    e.customShader = shader;
    for (uint8_t& c : e.shaderRGBA) {
        c = 255;
    }
    RE_AddRefEntityToScene(reinterpret_cast<const refEntity_t*>(&e));
}

// The bounding box of the lit pixels: x0, y0, x1, y1 (x1 < x0 when none).
std::array<int, 4> LitBox(const Shot& shot) {
    int x0 = shot.width, x1 = -1, y0 = shot.height, y1 = -1;
    for (int y = 0; y < shot.height; y++) {
        for (int x = 0; x < shot.width; x++) {
            if (shot.Lit(x, y)) {
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
                y0 = std::min(y0, y);
                y1 = std::max(y1, y);
            }
        }
    }
    return {x0, y0, x1, y1};
}

// The lit run along the row and along the column through the middle of
// the lit pixels' box: width and height.
std::array<int, 2> LitCross(const Shot& shot) {
    const std::array<int, 4> box = LitBox(shot);
    const int mx = (box[0] + box[2]) / 2, my = (box[1] + box[3]) / 2;
    int width = 0, height = 0;
    for (int x = 0; x < shot.width; x++) {
        width += my >= 0 && shot.Lit(x, my);
    }
    for (int y = 0; y < shot.height; y++) {
        height += mx >= 0 && shot.Lit(mx, y);
    }
    return {width, height};
}

// The bounding box of the lit pixels: width and height.
std::array<int, 2> LitExtent(const Shot& shot) {
    const std::array<int, 4> box = LitBox(shot);
    return {box[2] - box[0] + 1, box[3] - box[1] + 1};
}

bool Near(const std::array<int, 3>& got, const std::array<int, 3>& expected, int tolerance) {
    for (int c = 0; c < 3; c++) {
        if (std::abs(got[c] - expected[c]) > tolerance) {
            return false;
        }
    }
    return true;
}

std::string Text(const std::array<int, 3>& p) {
    return "(" + std::to_string(p[0]) + ", " + std::to_string(p[1]) + ", " + std::to_string(p[2]) + ")";
}

}  // namespace

// A sprite entity faces the eye from every side with its picture upright:
// seen from the front, from the side and from above, the same square of
// the same four quarters lands in the middle of the window. A sprite laid
// in the view plane, or turned by the view's axes rather than the line of
// sight, or drawn with no world-space orientation, would fail the quarters
// or the golden picture (tolerance: see ExpectGolden; quarter colours
// within 8 of the texture's).
TEST(GLCoreWorldViews, SpriteEntityFacesTheEyeFromThreeSides) {
    ASSERT_TRUE(SharedRenderer().started);
    LoadWiringPackage();
    qhandle_t quarters = RE_RegisterShader("wiring/quarters", 0);
    ASSERT_NE(quarters, 0);
    const Vec3 sprite{300, 200, 100};
    struct Side {
        const char* name;
        Vec3 eye, forward, left, up;
    };
    const Side sides[] = {
        {"front", sprite - Vec3{100, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}},
        {"side", sprite - Vec3{0, 100, 0}, {0, 1, 0}, {-1, 0, 0}, {0, 0, 1}},
        {"above", sprite + Vec3{0, 0, 100}, {0, 0, -1}, {0, 1, 0}, {1, 0, 0}},
    };
    const int cx = glConfig.vidWidth / 2, cy = glConfig.vidHeight / 2;
    // Radius 16 at 100 units with a 90 degree view: 51 pixels to each side.
    const int q = 25;
    for (const Side& side : sides) {
        SCOPED_TRACE(side.name);
        Shot shot = Frame(View(side.eye, side.forward, side.left, side.up, RDF_NOWORLDMODEL, 1000),
                          [&] { AddSprite(quarters, sprite, 16.0f); });
        // Rows from the bottom: the top quarters are at cy + q.
        EXPECT_TRUE(Near(shot.Mean(cx - q, cy + q), {255, 0, 0}, 8)) << Text(shot.Mean(cx - q, cy + q));
        EXPECT_TRUE(Near(shot.Mean(cx + q, cy + q), {0, 255, 0}, 8)) << Text(shot.Mean(cx + q, cy + q));
        EXPECT_TRUE(Near(shot.Mean(cx - q, cy - q), {0, 0, 255}, 8)) << Text(shot.Mean(cx - q, cy - q));
        EXPECT_TRUE(Near(shot.Mean(cx + q, cy - q), {255, 255, 255}, 8)) << Text(shot.Mean(cx + q, cy - q));
        EXPECT_FALSE(shot.Lit(cx - 80, cy)) << "the sprite is larger than its radius";
        std::array<int, 2> extent = LitExtent(shot);
        EXPECT_NEAR(extent[0], 103, 4);
        EXPECT_NEAR(extent[1], 103, 4);
        ExpectGolden("sprite", shot);
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Off the view's axis a sprite still faces the eye, so it shows wider than
// tall across its middle (by 1 / cos of the angle off the axis, as a
// square turned towards the eye from the view plane does); registered as a sprite
// shader it lies in the view plane and shows square. The entity's rotation
// turns the picture about the line of sight; an eye at the sprite's origin
// draws nothing; an autosprite shader on a sprite entity warns and draws.
TEST(GLCoreWorldViews, SpriteFacingRotationAndDegenerateCases) {
    ASSERT_TRUE(SharedRenderer().started);
    LoadWiringPackage();
    qhandle_t facing = RE_RegisterShader("wiring/quarters", 0);
    // Another name, for another record: the flag belongs to the record.
    qhandle_t flat = RE_RegisterShader("textures/wiring/quarters", REG_SPRITE);
    qhandle_t autosprite = RE_RegisterShader("wiring/autoquarters", 0);
    ASSERT_NE(facing, 0);
    ASSERT_NE(flat, 0);
    ASSERT_NE(autosprite, 0);
    ASSERT_TRUE(R_GetShaderByHandle(flat)->isSpriteShader);
    const Vec3 eye{0, 0, 0};
    const Vec3 forward{1, 0, 0}, left{0, 1, 0}, up{0, 0, 1};
    // 30 degrees to the left of the line of sight, 150 units away.
    const float angle = 30.0f * static_cast<float>(M_PI) / 180.0f;
    const Vec3 offAxis{150 * std::cos(angle), 150 * std::sin(angle), 0};
    struct Case {
        const char* name;
        qhandle_t shader;
        float widthOverHeight;
    };
    const Case cases[] = {
        {"facing the eye", facing, 1.0f / std::cos(angle)},
        {"in the view plane", flat, 1.0f},
    };
    for (const Case& c : cases) {
        Shot shot = Frame(View(eye, forward, left, up, RDF_NOWORLDMODEL, 1000),
                          [&] { AddSprite(c.shader, offAxis, 16.0f); });
        KeepShot(std::string("sprite_off_axis_") + (c.shader == flat ? "flat" : "facing"), shot);
        std::array<int, 2> extent = LitCross(shot);
        ASSERT_GT(extent[1], 10) << c.name;
        EXPECT_NEAR(static_cast<float>(extent[0]) / static_cast<float>(extent[1]), c.widthOverHeight, 0.05f) << c.name;
    }

    // A quarter turn moves the top left quarter of the picture to the top
    // right of the screen.
    const int cx = glConfig.vidWidth / 2, cy = glConfig.vidHeight / 2, q = 25;
    Shot turned = Frame(View(eye, forward, left, up, RDF_NOWORLDMODEL, 1000),
                        [&] { AddSprite(facing, {100, 0, 0}, 16.0f, 90.0f); });
    EXPECT_TRUE(Near(turned.Mean(cx + q, cy + q), {255, 0, 0}, 8)) << Text(turned.Mean(cx + q, cy + q));
    EXPECT_TRUE(Near(turned.Mean(cx - q, cy - q), {255, 255, 255}, 8)) << Text(turned.Mean(cx - q, cy - q));
    ExpectGolden("sprite_turned", turned);

    {
        LogCapture capture;
        Shot inside = Frame(View(eye, forward, left, up, RDF_NOWORLDMODEL, 1000),
                            [&] { AddSprite(facing, eye, 16.0f); });
        EXPECT_FALSE(inside.AnyLit()) << "a sprite about the eye drew";
        EXPECT_FALSE(capture.Has("OpenGL error"));
    }
    {
        LogCapture capture;
        Shot shot = Frame(View(eye, forward, left, up, RDF_NOWORLDMODEL, 1000),
                          [&] { AddSprite(autosprite, {100, 0, 0}, 16.0f); });
        EXPECT_TRUE(capture.Has("RT_SPRITE entity should NOT configure its shader (wiring/autoquarters) as autosprite"));
        EXPECT_TRUE(Near(shot.Mean(cx - q, cy + q), {255, 0, 0}, 8)) << Text(shot.Mean(cx - q, cy + q));
    }
}

namespace {

// The twin rooms with plain dark walls and three flares on the far wall of
// the first room, 380 units ahead of an eye at (128, 256, 128) looking
// along x: one in the room's leaf, one in no leaf at all (as map compilers
// leave flares), both facing the eye, and one in the leaf facing away.
struct FlareSpot {
    Vec3 origin;
    Vec3 normal;
    bool inLeaf;
};
const FlareSpot kFlares[] = {
    {{508, 256, 128}, {-1, 0, 0}, true},
    {{508, 150, 128}, {-1, 0, 0}, false},
    {{508, 362, 128}, {1, 0, 0}, true},
};
const Vec3 kFlareColour{0.6f, 0.3f, 0.0f};

std::string FlareMap() {
    MapGen::BspData bsp = MapGen::Build(MapGen::TwinRooms(46));
    bsp.shaders[0].name = "wiring/flatwall";
    const int shader = static_cast<int>(bsp.shaders.size());
    bsp.shaders.push_back({"wiring/flare", 0, 0});
    int roomLeaf = -1;
    for (size_t i = 0; i < bsp.leafs.size(); i++) {
        if (bsp.leafs[i].cluster == 0 && bsp.leafs[i].numLeafSurfaces > 0) {
            roomLeaf = static_cast<int>(i);
        }
    }
    MapGen::Leaf& leaf = bsp.leafs.at(static_cast<size_t>(roomLeaf));
    // The room's leaf gets its surfaces again at the end of the list, with
    // its flares after them.
    std::vector<int32_t> listed(bsp.leafSurfaces.begin() + leaf.firstLeafSurface,
                                bsp.leafSurfaces.begin() + leaf.firstLeafSurface + leaf.numLeafSurfaces);
    for (const FlareSpot& spot : kFlares) {
        MapGen::Surface flare;
        flare.shader = shader;
        flare.type = 4;
        flare.lightmapOrigin = {spot.origin.x, spot.origin.y, spot.origin.z};
        flare.lightmapVecs[0] = {kFlareColour.x, kFlareColour.y, kFlareColour.z};
        flare.lightmapVecs[2] = {spot.normal.x, spot.normal.y, spot.normal.z};
        if (spot.inLeaf) {
            listed.push_back(static_cast<int32_t>(bsp.surfaces.size()));
        }
        bsp.surfaces.push_back(flare);
    }
    // The world model's surfaces come first; the doors' ranges are empty.
    bsp.models[0].numSurfaces = static_cast<int32_t>(bsp.surfaces.size());
    for (size_t m = 1; m < bsp.models.size(); m++) {
        bsp.models[m].firstSurface = static_cast<int32_t>(bsp.surfaces.size());
    }
    leaf.firstLeafSurface = static_cast<int32_t>(bsp.leafSurfaces.size());
    leaf.numLeafSurfaces = static_cast<int32_t>(listed.size());
    bsp.leafSurfaces.insert(bsp.leafSurfaces.end(), listed.begin(), listed.end());
    std::vector<uint8_t> bytes = MapGen::WriteBsp(bsp);
    return std::string(bytes.begin(), bytes.end());
}

void LoadFlareMap() {
    LoadWiringPackage();
    static bool added = [] {
        AddPackage("wiringflares", {{"maps/wiringflares.bsp", FlareMap()}});
        return true;
    }();
    (void)added;
    RestartWorld();
    RE_LoadWorldMap("maps/wiringflares.bsp");
}

refdef_t FlareView(int time) {
    return View({128, 256, 128}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 0, time);
}

// A dark square between the eye and the flares' wall, over both flares.
void AddOccluder(qhandle_t shader) {
    polyVert_t v[4] = {};
    const float corners[4][2] = {{100, 60}, {412, 60}, {412, 200}, {100, 200}};
    for (int i = 0; i < 4; i++) {
        v[i].xyz[0] = 300;
        v[i].xyz[1] = corners[i][0];
        v[i].xyz[2] = corners[i][1];
        for (uint8_t& c : v[i].modulate) {
            c = 255;
        }
    }
    RE_AddPolyToScene(shader, 4, v);
}

}  // namespace

// A flare fades in over a short time once it is in sight and out once it
// is hidden, drawn over everything as a square of its shader in its
// colour: a flare seen from 380 units straight ahead adds its colour to
// the dark wall at full strength. The flare in no leaf is drawn like the
// one in the room's leaf; the one facing away is not recorded at all. A
// flare that is never recorded, tested or drawn, that jumps instead of
// fading, or that stays in sight behind the dark square fails here; the
// golden picture (tolerance: see ExpectGolden) holds the two squares on
// the wall.
TEST(GLCoreWorldViews, FlaresFadeInWhenSeenAndOutWhenHidden) {
    ASSERT_TRUE(SharedRenderer().started);
    ASSERT_NO_THROW(LoadFlareMap());
    qhandle_t occluder = RE_RegisterShader("wiring/flatwall", 0);
    ASSERT_NE(occluder, 0);
    const int cx = glConfig.vidWidth / 2, cy = glConfig.vidHeight / 2;
    // The flares' squares: about 54 pixels wide; the one in no leaf sits
    // 106 units to the right of the middle one (89 pixels).
    const int lone = cx + 89, away = cx - 89;
    struct Step {
        int time;
        bool hidden;
        float strength;
    };
    const Step steps[] = {
        {1000, false, 0.0f},         {1050, false, 1.0f / 3.0f}, {1100, false, 2.0f / 3.0f},
        {1200, false, 1.0f},         {1300, false, 1.0f},        {1350, true, 1.0f},
        {1400, true, 2.0f / 3.0f},   {1450, true, 1.0f / 3.0f},  {1500, true, 0.0f},
    };
    // What a flare adds to red: its colour at full strength.
    const int full = static_cast<int>(kFlareColour.x * 255.0f);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.time);
        Shot shot = Frame(FlareView(step.time), [&] {
            if (step.hidden) {
                AddOccluder(occluder);
            }
        });
        std::array<int, 3> background = shot.Mean(cx, cy + 60);
        for (int x : {cx, lone}) {
            std::array<int, 3> flare = shot.Mean(x, cy);
            EXPECT_NEAR(flare[0] - background[0], step.strength * full, 14)
                << "at x " << x << ": " << Text(flare) << " over " << Text(background);
            EXPECT_NEAR(flare[2], background[2], 6) << "at x " << x;
        }
        EXPECT_TRUE(Near(shot.Mean(away, cy), background, 6)) << "the flare facing away was drawn";
        if (step.time == 1300) {
            ExpectGolden("flares", shot);
        }
    }
    // In sight again from 1600 on (the frame's report clears the counters),
    // the report of a frame at full strength counts two flares recorded,
    // tested and drawn.
    auto reportedFrame = [](int time) {
        RE_BeginFrame();
        RE_ClearScene();
        refdef_t fd = FlareView(time);
        RE_RenderScene(&fd);
        RE_EndFrame(nullptr, nullptr);
        R_FlushAndSync();
    };
    reportedFrame(1600);
    Cvar_Set("r_speeds", "7");
    {
        // A frame's report comes before its list runs: it counts the
        // frame before.
        LogCapture capture;
        reportedFrame(1800);
        reportedFrame(2000);
        EXPECT_TRUE(capture.Has("flare adds:2 tests:2 renders:2")) << capture.Joined();
    }
    Cvar_Set("r_speeds", "0");
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// A broken stage condition or colour expression stands for its default: the
// stage whose "if" misses an operand is drawn (green), the colour that
// misses one is white. Before, both gave 0: the stage was hidden and the
// colour black. Tolerance: colours within 4; the golden picture as in
// ExpectGolden.
TEST(GLCoreWorldViews, BrokenExpressionsKeepTheirStagesAndColours) {
    ASSERT_TRUE(SharedRenderer().started);
    LoadWiringPackage();
    qhandle_t brokenIf = RE_RegisterShader("wiring/brokenif", 0);
    qhandle_t brokenRgb = RE_RegisterShader("wiring/brokenrgb", 0);
    ASSERT_NE(brokenIf, 0);
    ASSERT_NE(brokenRgb, 0);
    auto square = [](qhandle_t shader, float y) {
        polyVert_t v[4] = {};
        const float corners[4][2] = {{y - 20, -20}, {y + 20, -20}, {y + 20, 20}, {y - 20, 20}};
        for (int i = 0; i < 4; i++) {
            v[i].xyz[0] = 100;
            v[i].xyz[1] = corners[i][0];
            v[i].xyz[2] = corners[i][1];
            for (uint8_t& c : v[i].modulate) {
                c = 255;
            }
        }
        RE_AddPolyToScene(shader, 4, v);
    };
    LogCapture capture;
    Shot shot = Frame(View({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, RDF_NOWORLDMODEL, 1000), [&] {
        square(brokenIf, 40);
        square(brokenRgb, -40);
    });
    EXPECT_TRUE(capture.Has("has numOps < 2 for binary operator +")) << capture.Joined();
    const int cx = glConfig.vidWidth / 2, cy = glConfig.vidHeight / 2;
    // y 40 is 128 pixels to the left of the middle at 100 units.
    EXPECT_TRUE(Near(shot.Mean(cx - 128, cy), {0, 255, 0}, 4)) << Text(shot.Mean(cx - 128, cy));
    EXPECT_TRUE(Near(shot.Mean(cx + 128, cy), {255, 255, 255}, 4)) << Text(shot.Mean(cx + 128, cy));
    ExpectGolden("broken_expressions", shot);
}

namespace {

// The bundled twin rooms (light-mapped walls), loaded anew; false when the
// bundled data is not built.
bool LoadBundledWorld() {
    static const bool packages = TestSupport::LoadBundledPackages();
    if (!packages) {
        return false;
    }
    RestartWorld();
    RE_LoadWorldMap("maps/twinrooms.bsp");
    return true;
}

refdef_t RoomView(float x, int time = 1000) {
    return View({x, 256, 128}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, 0, time);
}

}  // namespace

// r_nobind binds the black image in place of every 2D texture: the dark
// wall's white image times its grey goes black, the flare square keeps its
// vertex colour only where the texture is multiplied away too. Each bind
// is traced with the image's name, each unbind too.
TEST(GLCoreWorldViews, NobindDrawsEveryTextureBlackAndBindsAreTraced) {
    ASSERT_TRUE(SharedRenderer().started);
    ASSERT_NO_THROW(LoadFlareMap());
    const int cx = glConfig.vidWidth / 2, cy = glConfig.vidHeight / 2;
    std::array<int, 3> wall = Frame(FlareView(1000)).Mean(cx, cy + 60);
    EXPECT_GT(wall[0], 30) << "the dark wall is not drawn";
    Cvar_Set("r_nobind", "1");
    std::array<int, 3> black = Frame(FlareView(1050)).Mean(cx, cy + 60);
    Cvar_Set("r_nobind", "0");
    EXPECT_TRUE(Near(black, {0, 0, 0}, 2)) << Text(black);
    std::array<int, 3> again = Frame(FlareView(1100)).Mean(cx, cy + 60);
    EXPECT_TRUE(Near(again, wall, 2)) << Text(again);

    Cvar_Set("r_logFile", "1");
    {
        LogCapture capture;
        Frame(FlareView(1150));
        R_FlushAndSync();
        GL_SelectTexture(0);
        GL_Unbind(R_Builtins().whiteImage);
        EXPECT_TRUE(capture.Has("--- GL_Bind( _white ) ---")) << capture.Joined();
        EXPECT_TRUE(capture.Has("--- GL_Unbind() ---"));
    }
    Cvar_Set("r_logFile", "0");
}

// With r_drawDynamicLights off the scene takes no dynamic light: the light
// that reddens the far wall of the first room adds nothing.
TEST(GLCoreWorldViews, DynamicLightsOnlyWhileDrawn) {
    ASSERT_TRUE(SharedRenderer().started);
    if (!glslCaps().realtimeLighting) {
        GTEST_SKIP() << "no real-time lighting";
    }
    if (!LoadBundledWorld()) {
        GTEST_SKIP() << TestSupport::BUNDLED_PACKAGES_MISSING;
    }
    const int cx = glConfig.vidWidth / 2, cy = glConfig.vidHeight / 2;
    auto light = [] {
        const float origin[3] = {470, 256, 128};
        RE_AddDynamicLightToScene(origin, 200, 1, 1, 0, 0, 0, 0);
    };
    std::array<int, 3> dark = Frame(RoomView(128)).Mean(cx, cy, 8);
    std::array<int, 3> lit = Frame(RoomView(128), light).Mean(cx, cy, 8);
    Cvar_Set("r_drawDynamicLights", "0");
    std::array<int, 3> off = Frame(RoomView(128), light).Mean(cx, cy, 8);
    Cvar_Set("r_drawDynamicLights", "1");
    EXPECT_GT(lit[0], dark[0] + 20) << "the light does not redden the wall";
    EXPECT_TRUE(Near(off, dark, 3)) << Text(off) << " against " << Text(dark);
}

// r_showCluster reports the visibility walk's clusters: a new cluster is
// marked ("update cluster"), a cluster marked before is found again
// ("found cluster"); switching the report on marks the view's cluster anew.
TEST(GLCoreWorldViews, ShowClusterReportsTheViewsCluster) {
    ASSERT_TRUE(SharedRenderer().started);
    if (!LoadBundledWorld()) {
        GTEST_SKIP() << TestSupport::BUNDLED_PACKAGES_MISSING;
    }
    EXPECT_NE(Renderer::r_showCluster.Flags() & Cvar::CHEAT, 0);
    Frame(RoomView(128));
    std::vector<std::string> lines;
    {
        LogCapture capture;
        Cvar_Set("r_showCluster", "1");
        Frame(RoomView(128));
        Frame(RoomView(768));
        Frame(RoomView(128));
        Cvar_Set("r_showCluster", "0");
        Frame(RoomView(768));
        lines = capture.Lines();
    }
    std::vector<std::string> reports;
    static const std::regex report(R"((update|found) cluster:(\d+)  area:(\d+)  index:(\d+))");
    for (const std::string& l : lines) {
        std::smatch m;
        if (std::regex_search(l, m, report)) {
            reports.push_back(m[1].str() + " " + m[2].str() + " " + m[3].str());
        }
    }
    const std::vector<std::string> expected = {"update 0 0", "update 1 1", "found 0 0"};
    EXPECT_EQ(reports, expected);
}

// r_showCubeProbeFace renders the named face of a reflection probe after
// the scene, from the probe, into a square of the probe size at the bottom
// left; a face past the probes warns.
TEST(GLCoreWorldViews, ShowCubeProbeFaceRendersTheFaceAfterTheScene) {
    ASSERT_TRUE(SharedRenderer().started);
    ASSERT_NO_THROW(LoadFlareMap());
    Cvar_Set("r_noFog", "1");
    R_PrepareReflectionProbes();
    std::vector<ReflectionProbeSpot> probes = R_ReflectionProbeSpots(true);
    ASSERT_EQ(probes.size(), 3u);
    // Probe 1 looks at side 0, +x: from the middle of the first room.
    int views = R_Statistics().c_views;
    Frame(FlareView(1000));
    const int oneScene = R_Statistics().c_views - views;
    Cvar_Set("r_showCubeProbeFace", "6");
    views = R_Statistics().c_views;
    Shot shot = Frame(FlareView(1000));
    EXPECT_EQ(R_Statistics().c_views - views, oneScene + 1) << "no second view for the face";
    // The face shows the room's dark walls, not what the scene left there.
    const int size = Renderer::r_cubeProbeSize.Get();
    EXPECT_TRUE(shot.Lit(size / 2, size / 2));
    {
        LogCapture capture;
        Cvar_Set("r_showCubeProbeFace", "60");
        views = R_Statistics().c_views;
        Frame(FlareView(1000));
        EXPECT_EQ(R_Statistics().c_views - views, oneScene);
        EXPECT_TRUE(capture.Has("Cube probe face out of range! (10/3)")) << capture.Joined();
    }
    Cvar_Set("r_showCubeProbeFace", "-1");
    Cvar_Set("r_noFog", "0");
}

// Every finished stage takes the colour renderer of its kind: a colour map
// the 2D one (which draws with the 3D program outside the 2D projection),
// the light-mapped kinds light mapping, the screen-space kinds their own.
// Without them every stage took the default renderer.
TEST(GLCoreWorldViews, FinishedStagesTakeTheRendererOfTheirKind) {
    ASSERT_TRUE(SharedRenderer().started);
    static const bool added = [] {
        AddPackage("wiringkinds",
                   {{"scripts/wiringkinds.shader",
                     "kinds/colormap\n{\n\t{\n\t\tmap $whiteimage\n\t}\n}\n"
                     "kinds/diffuse\n{\n\t{\n\t\tdiffuseMap $whiteimage\n\t}\n}\n"
                     "kinds/heathaze\n{\n\t{\n\t\tmap $whiteimage\n\t\tstage heathazeMap\n\t}\n}\n"
                     "kinds/portal\n{\n\t{\n\t\tmap $whiteimage\n\t\tstage portalMap\n\t}\n}\n"
                     "kinds/screen\n{\n\t{\n\t\tmap $whiteimage\n\t\tstage screenMap\n\t}\n}\n"}});
        RestartWorld();
        return true;
    }();
    (void)added;
    struct Case {
        const char* shader;
        stageRenderer_t renderer;
    };
    const Case cases[] = {
        {"kinds/colormap", Render_generic2D}, {"kinds/diffuse", Render_lightMapping},
        {"kinds/heathaze", Render_heatHaze},  {"kinds/portal", Render_portal},
        {"kinds/screen", Render_screen},
    };
    for (const Case& c : cases) {
        shader_t* shader = R_FindShader(c.shader, SHADER_3D_DYNAMIC, 0);
        ASSERT_FALSE(shader->defaultShader) << c.shader;
        ASSERT_GE(shader->numStages, 1) << c.shader;
        EXPECT_EQ(shader->stages[0].colorRenderer, c.renderer) << c.shader;
    }
}

// The variables the shader scripts are read with wait for the next
// renderer start, which reads the scripts again.
TEST(GLCoreWorldViews, ShaderScriptSwitchesWaitForTheNextStart) {
    ASSERT_TRUE(SharedRenderer().started);
    struct Case {
        const char* name;
        const char* value;
        std::function<bool()> changed;
    };
    const Case cases[] = {
        {"r_dpMaterial", "1", [] { return Renderer::r_dpMaterial.Get(); }},
        {"r_portalDefaultRange", "2048", [] { return Renderer::r_portalDefaultRange.Get() == 2048.0f; }},
    };
    for (const Case& c : cases) {
        std::string before = Cvar::GetValue(c.name);
        LogCapture capture;
        Cvar::SetValue(c.name, c.value);
        EXPECT_FALSE(c.changed()) << c.name;
        EXPECT_TRUE(capture.Has(std::string("The change to ") + c.name + " will take effect after restart."))
            << capture.Joined();
        Cvar::SetValue(c.name, before);
    }
}

// A dynamic light in front of the flare map's eye, reaching the tiles
// around the centre of the window.
void AddTileLight() {
    const float origin[3] = {256, 256, 128};
    RE_AddDynamicLightToScene(origin, 128, 1, 1, 1, 1, 0, 0);
}

// The light-tile image's four layers, one 32-bit number per channel.
std::vector<uint32_t> LightTileTexels() {
    Image* tiles = R_BuiltinImages().lighttileRenderImage;
    std::vector<uint32_t> texels(static_cast<size_t>(tiles->width) * tiles->height * 4 * 4);
    glBindTexture(GL_TEXTURE_3D, tiles->glTexture);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glGetTexImage(GL_TEXTURE_3D, 0, GL_RGBA_INTEGER, GL_UNSIGNED_INT, texels.data());
    glBindTexture(GL_TEXTURE_3D, 0);
    return texels;
}

// Without dynamic lights in the scene no tile can list one: the frame
// clears the light tiles instead of reducing the depth buffer and testing
// every tile against no light. The tiles a frame with a light filled are
// cleared by the next frame without one (stale tiles would light the
// surfaces in the lights' old places), and the frame's picture is the one
// of a frame that never had a light; with a light again the three passes
// run and fill the tiles. Catches a skip that leaves the tiles as they were,
// one that also skips frames with lights, and a clear that lists lights.
TEST(GLCoreWorldViews, LightTilesOfASceneWithoutDynamicLightsAreClearedWithoutTheirPasses) {
    ASSERT_TRUE(SharedRenderer().started);
    if (!glslCaps().realtimeLighting || Renderer::r_realtimeLightingRenderer.Get() != 1 ||
        !R_BuiltinImages().lighttileRenderImage) {
        GTEST_SKIP() << "the tiled light renderer is not in use";
    }
    ASSERT_NO_THROW(LoadFlareMap());
    auto lit = [](const std::vector<uint32_t>& texels) {
        return std::count_if(texels.begin(), texels.end(), [](uint32_t t) { return t != 0; });
    };
    Shot unlit = Frame(FlareView(1000));
    EXPECT_EQ(lit(LightTileTexels()), 0);
    Cvar_Set("r_logFile", "1");
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        {
            LogCapture capture;
            Frame(FlareView(1000), AddTileLight);
            int pass = capture.Find("--- RB_RenderPostDepthLightTile ---");
            ASSERT_GE(pass, 0);
            EXPECT_GE(capture.Find("--- R_BindVBO( lighttile_VBO ) ---", pass), 0)
                << "a scene with a light gets no tiles worked out";
        }
        EXPECT_GT(lit(LightTileTexels()), 0) << "the light reaches no tile";
        {
            LogCapture capture;
            Shot again = Frame(FlareView(1000));
            int pass = capture.Find("--- RB_RenderPostDepthLightTile ---");
            ASSERT_GE(pass, 0);
            int next = capture.Find("--- DrawViewCommand::ExecuteSelf ---", pass);
            int bind = capture.Find("--- R_BindVBO( lighttile_VBO ) ---", pass);
            EXPECT_TRUE(bind < 0 || (next >= 0 && bind > next)) << "the tile passes ran without a light";
            EXPECT_EQ(lit(LightTileTexels()), 0) << "the tiles keep the last frame's light";
            EXPECT_EQ(again.rgba, unlit.rgba) << "the picture without a light changed";
        }
    }
    Cvar_Set("r_logFile", "0");
}

// The light tiles: the window's step (a 16-pixel tile's size in device
// coordinates) is the one the program headers are written with, and the
// tile pass draws the points of "lighttile_VBO", one per tile of the window
// at its texel of the light-tile image with its centre for the tile's
// volume. The program set reads the stored step, not a size of its own.
TEST(GLCoreWorldViews, LightTilesComeFromOnePointBufferOfTheWindowsStep) {
    ASSERT_TRUE(SharedRenderer().started);
    const int w = glConfig.vidWidth, h = glConfig.vidHeight;
    const float* step = R_LightTileStep();
    EXPECT_FLOAT_EQ(step[0], 16.0f / w);
    EXPECT_FLOAT_EQ(step[1], 16.0f / h);
    GLSLCapabilities caps;
    R_SetLightTileStep(w / 2, h / 2);
    GLSL_ReadPlatformCapabilities(caps);
    R_SetLightTileStep(w, h);
    EXPECT_FLOAT_EQ(caps.tileStep[0], 32.0f / w);
    EXPECT_FLOAT_EQ(caps.tileStep[1], 32.0f / h);
    GLSL_ReadPlatformCapabilities(caps);
    EXPECT_FLOAT_EQ(caps.tileStep[0], step[0]);

    if (!glslCaps().realtimeLighting || Renderer::r_realtimeLightingRenderer.Get() != 1) {
        EXPECT_EQ(R_LightTileVBO(), nullptr);
        GTEST_SKIP() << "the tiled light renderer is not in use";
    }
    VBO* points = R_LightTileVBO();
    ASSERT_NE(points, nullptr);
    EXPECT_STREQ(points->name, "lighttile_VBO");
    const int tw = R_LightTileCount(w), th = R_LightTileCount(h);
    ASSERT_EQ(points->vertexesNum, tw * th);
    // Two floats of position and two of centre a point, point after point.
    const int x = 3, y = 2;
    std::vector<float> point =
        TestSupport::ReadBuffer<float>(GL_ARRAY_BUFFER, points->GLName(), (y * tw + x) * 16, 4);
    EXPECT_FLOAT_EQ(point[0], (2.0f * x + 1.0f) / tw - 1.0f);
    EXPECT_FLOAT_EQ(point[1], (2.0f * y + 1.0f) / th - 1.0f);
    EXPECT_FLOAT_EQ(point[2], (16.0f * x + 8.0f) * 2.0f / w - 1.0f);
    EXPECT_FLOAT_EQ(point[3], (16.0f * y + 8.0f) * 2.0f / h - 1.0f);

    // The pass of a world view with a light binds it and writes no tile
    // vertexes.
    ASSERT_NO_THROW(LoadFlareMap());
    Cvar_Set("r_logFile", "1");
    {
        LogCapture capture;
        Frame(FlareView(1000), AddTileLight);
        int pass = capture.Find("--- RB_RenderPostDepthLightTile ---");
        ASSERT_GE(pass, 0) << "no light-tile pass";
        int bind = capture.Find("--- R_BindVBO( lighttile_VBO ) ---", pass);
        EXPECT_GE(bind, 0) << "the light tiles do not draw from lighttile_VBO";
        int next = capture.Find("--- DrawViewCommand::ExecuteSelf ---", pass);
        int upload = capture.Find("glBufferSubData( vbo = 'tessVertexArray_VBO'", pass);
        EXPECT_TRUE(upload < 0 || (next >= 0 && upload > next)) << "the tile pass uploads vertexes";
    }
    Cvar_Set("r_logFile", "0");
}

// A full-screen pass draws the generic quad ("generic_VBO") scaled over
// its rectangle, through the quad's index buffer: the frame's camera pass
// draws it without any vertex of its own.
TEST(GLCoreWorldViews, FullScreenPassesDrawTheGenericQuad) {
    ASSERT_TRUE(SharedRenderer().started);
    ASSERT_NO_THROW(LoadFlareMap());
    WorldVboMesh* quad = R_GenericQuad();
    ASSERT_NE(quad->vertexBuffer, nullptr);
    EXPECT_STREQ(quad->vertexBuffer->name, "generic_VBO");
    Cvar_Set("r_logFile", "1");
    {
        LogCapture capture;
        RE_BeginFrame();
        RE_ClearScene();
        refdef_t fd = FlareView(1000);
        // The first colour grading slot in full, as a game sets it.
        fd.gradingWeights[0] = 1.0f;
        RE_RenderScene(&fd);
        R_FlushAndSync();
        int camera = capture.Find("--- RB_CameraPostFX ---");
        ASSERT_GE(camera, 0) << "no camera pass";
        int instant = capture.Find("--- Tess_InstantQuad ---", camera);
        ASSERT_GE(instant, 0) << "the camera pass draws no instant quad";
        EXPECT_GE(capture.Find("--- R_BindVBO( generic_VBO ) ---", instant), 0);
        EXPECT_GE(capture.Find("--- R_BindIBO( generic_IBO ) ---", instant), 0);
        EXPECT_FALSE(capture.Has("OpenGL error"));
    }
    Cvar_Set("r_logFile", "0");
    // The camera pass still shows the view in the window.
    R_BindNullFBO();
    std::array<uint8_t, 4> p = TestSupport::ReadPixel(glConfig.vidWidth / 2, glConfig.vidHeight / 2 + 60);
    EXPECT_GT(p[0], 20);
}

// A loaded world marks the program set's world as loaded and gives it the
// world's header: the programs made anew afterwards (as glsl_restart and a
// restart keeping the window make them) have it again. With r_drawSky off,
// a start makes no sky-box program.
TEST(GLCoreWorldViews, ProgramsMadeWithAWorldLoadedGetItsHeader) {
    ASSERT_TRUE(SharedRenderer().started);
    RestartWorld();
    EXPECT_FALSE(GLSLServices::WorldLoaded());
    GLShaderRegistry& registry = shaderRegistry();
    registry.worldHeader = GLHeader{"GLWorldHeader", "", 0};
    ASSERT_NO_THROW(LoadFlareMap());
    EXPECT_TRUE(GLSLServices::WorldLoaded());
    EXPECT_NE(registry.worldHeader.text.find("MAX_SURFACE_COMMANDS"), std::string::npos);

    auto remakePrograms = [] {
        R_SyncIfRegistered();
        GLSL_FreeAllShaders();
        GLSL_InitShadersWithFallback();
        GLSL_BuildAllPrograms();
    };
    registry.worldHeader = GLHeader{"GLWorldHeader", "", 0};
    Cvar_Set("r_drawSky", "0");
    Cvar::Latch(Renderer::r_drawSky);
    remakePrograms();
    EXPECT_NE(registry.worldHeader.text.find("MAX_SURFACE_COMMANDS"), std::string::npos)
        << "the programs made with a world loaded lack its header";
    EXPECT_EQ(gl_skyboxShader, nullptr);
    Cvar_Set("r_drawSky", "1");
    Cvar::Latch(Renderer::r_drawSky);
    remakePrograms();
    EXPECT_NE(gl_skyboxShader, nullptr);
    // The frame draws as before.
    std::array<int, 3> wall = Frame(FlareView(1000)).Mean(glConfig.vidWidth / 2, glConfig.vidHeight / 2 + 60);
    EXPECT_GT(wall[0], 30);
}

// The real executable on the flare map, a package of its home path, with
// the camera where the cases above put the eye: "r_showCluster 1" given as
// a command is the renderer's variable (the walk reports the camera's
// cluster), not a command for the server, and "r_speeds 7" counts the two
// facing flares recorded, tested and drawn. Runs with the golden shots,
// which start the real executable too.
TEST(GoldenShotsKorvan, TypedRendererSwitchesReachTheRendererAndFlaresAreCounted) {
    const char* binDir = getenv("KORVAN_BIN_DIR");
    if (!binDir || !std::filesystem::exists(std::string(binDir) + "/korvan")) {
        GTEST_SKIP() << "no korvan executable beside the tests";
    }
    TestSupport::XvfbDisplay display;
    TestSupport::TempDir home{"wiring-korvan"};
    const std::string pak = home.path() + "/pkg/map-wiringflares_1.0.kzpdir/";
    std::filesystem::create_directories(pak + "maps");
    std::filesystem::create_directories(pak + "scripts");
    {
        std::ofstream(pak + "maps/wiringflares.bsp", std::ios::binary) << FlareMap();
        std::ofstream(pak + "scripts/wiring.shader") << kScripts;
    }
    const std::string log = home.path() + "/korvan.log";
    const std::string command = "timeout 240 '" + std::string(binDir) + "/korvan' -homepath '" + home.path() +
                                "' -set common.breakpad.enabled 0 -set r_mode 3 -set r_fullscreen 0"
                                " +devmap wiringflares +delay 100f cg_camera 128 256 128 0 0"
                                " +delay 120f r_showCluster 1 +delay 130f r_speeds 7 +delay 150f r_speeds 0"
                                " +delay 160f quit > '" +
                                log + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << ReadTextFile(log);
    const std::string out = ReadTextFile(log);
    EXPECT_NE(out.find("update cluster:0  area:0"), std::string::npos) << out;
    EXPECT_EQ(out.find("Unknown command \"r_showCluster\""), std::string::npos) << out;
    EXPECT_EQ(out.find("Unknown command 'r_showCluster'"), std::string::npos) << out;
    EXPECT_NE(out.find("flare adds:2 tests:2 renders:2"), std::string::npos) << out;
}
