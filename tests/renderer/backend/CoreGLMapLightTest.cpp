// Generated maps with the light, fog and sky of real ones, drawn by the
// real back end through to the window (the camera pass multiplies by the
// map's light factor): pixel values at known points against the formulas
// of lightmaps, vertex light, the light grid, fog volumes and sky clouds,
// and one golden picture of each.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "CoreTestSupport.h"
#include "MapGen.h"
#include "renderer/frontend/View.h"
#include "renderer/gl/Vars.h"
#include "support/GoldenPicture.h"

using namespace CoreTest;

namespace {

// The floor texture of every map here: 128 grey, so that each light value
// shows as half of itself before the light factor.
constexpr int kDiffuse = 128;

std::string Bytes(const MapGen::BspData& bsp) {
    std::vector<uint8_t> bytes = MapGen::WriteBsp(bsp);
    return std::string(bytes.begin(), bytes.end());
}

// Every surface of the generated map drawn with one shader.
MapGen::BspData WithShader(const MapGen::MapDescription& desc, const std::string& shader) {
    MapGen::BspData bsp = MapGen::Build(desc);
    for (MapGen::Shader& s : bsp.shaders) {
        if (s.name.rfind("textures/korvan/", 0) == 0) {
            s.name = shader;
        }
    }
    return bsp;
}

MapGen::Entity Worldspawn(const std::vector<std::pair<std::string, std::string>>& keys = {}) {
    MapGen::Entity e;
    e.keys = {{"classname", "worldspawn"}};
    e.keys.insert(e.keys.end(), keys.begin(), keys.end());
    return e;
}

// A view of the whole window from (x, y, z) along +x, pitched down by
// `pitch` degrees (90: straight down, up on the screen is +x and left +y;
// -90: straight up).
constexpr float DOWN = 90, UP = -90, AHEAD = 0;
refdef_t View(float x, float y, float z, float pitch) {
    refdef_t fd{};
    fd.width = glConfig.vidWidth;
    fd.height = glConfig.vidHeight;
    fd.fov_x = 90;
    fd.fov_y = static_cast<float>(2.0 * std::atan(static_cast<double>(fd.height) / fd.width) * 180.0 / M_PI);
    fd.vieworg[0] = x, fd.vieworg[1] = y, fd.vieworg[2] = z;
    const double p = pitch * M_PI / 180.0;
    // Exact axes for the right angles: the pixels checked lie on them.
    const float c = std::fabs(pitch) == 90 ? 0.0f : static_cast<float>(std::cos(p));
    const float s = static_cast<float>(std::sin(p));
    const float axes[3][3] = {{c, 0, -s}, {0, 1, 0}, {s, 0, c}};
    for (int a = 0; a < 3; a++) {
        for (int k = 0; k < 3; k++) {
            fd.viewaxis[a][k] = axes[a][k];
        }
    }
    fd.gradingWeights[0] = 1.0f;
    fd.time = 1000;
    return fd;
}

// Where a floor point shows in a view straight down from (ex, ey, ez), in
// GL window pixels.
std::array<int, 2> ScreenOfFloor(const refdef_t& fd, float x, float y) {
    const float depth = fd.vieworg[2];
    const float halfX = depth * std::tan(fd.fov_x * 0.5f * static_cast<float>(M_PI) / 180.0f);
    const float halfY = depth * std::tan(fd.fov_y * 0.5f * static_cast<float>(M_PI) / 180.0f);
    return {static_cast<int>(fd.width / 2 + (fd.vieworg[1] - y) / halfX * (fd.width / 2)),
            static_cast<int>(fd.height / 2 + (x - fd.vieworg[0]) / halfY * (fd.height / 2))};
}

int Channel(double value) {
    return static_cast<int>(std::lround(std::clamp(value, 0.0, 255.0)));
}

// A lit floor as the formulas give it: diffuse x light (bytes / 255) before
// the camera pass, times the light factor 2^bits there, clamped.
std::array<int, 3> LitFloor(std::array<int, 3> light, int bits) {
    std::array<int, 3> out{};
    for (int c = 0; c < 3; c++) {
        out[c] = Channel(kDiffuse * light[c] / 255.0 * (1 << bits));
    }
    return out;
}

// The colour shift of clamped maps: 2^bits, scaled back into a byte with
// its hue when a channel overflows.
std::array<int, 3> Shifted(std::array<int, 3> light, int bits) {
    std::array<int, 3> s{};
    int largest = 0;
    for (int c = 0; c < 3; c++) {
        s[c] = light[c] << bits;
        largest = std::max(largest, s[c]);
    }
    if (largest > 255) {
        for (int& c : s) {
            c = c * 255 / largest;
        }
    }
    return s;
}

void ExpectNear(const std::array<int, 3>& actual, const std::array<int, 3>& expected, int tolerance,
                const std::string& what) {
    for (int c = 0; c < 3; c++) {
        EXPECT_NEAR(actual[c], expected[c], tolerance)
            << what << ", channel " << c << ": (" << actual[0] << ", " << actual[1] << ", " << actual[2]
            << ") against (" << expected[0] << ", " << expected[1] << ", " << expected[2] << ")";
    }
}

// The reduced frame against its golden picture beside this file.
void ExpectGolden(const std::vector<uint8_t>& frameFromBottom, const std::string& name, double meanTolerance) {
    const int w = glConfig.vidWidth, h = glConfig.vidHeight;
    std::vector<uint8_t> top(frameFromBottom.size());
    for (int y = 0; y < h; y++) {
        std::copy_n(frameFromBottom.begin() + static_cast<ptrdiff_t>(h - 1 - y) * w * 3, w * 3,
                    top.begin() + static_cast<ptrdiff_t>(y) * w * 3);
    }
    constexpr int kReduction = 8;
    std::vector<uint8_t> small = TestSupport::ReducePicture(top, w, h, kReduction);
    EXPECT_EQ(TestSupport::MatchGoldenPicture(std::string(KORVAN_GOLDEN_DIR) + "/" + name + ".png", small,
                                              w / kReduction, h / kReduction, meanTolerance),
              "");
}

// Loads the map file of the package anew, as the next map after a restart.
void LoadMap(const std::string& map) {
    RestartWorld();
    ASSERT_NO_THROW(RE_LoadWorldMap(map.c_str()));
    ASSERT_NE(R_World(), nullptr);
}

// Variables the renderer takes at its start (and the map load).
template <typename Variable>
void SetStartVariable(Variable& variable, const char* value) {
    Cvar_Set(variable.Name().c_str(), value);
    Cvar::Latch(variable);
}

// Each case loads maps of its own; the next cases of the program find no
// world, as after a restart.
class GLCoreMapLight : public ::testing::Test {
protected:
    void TearDown() override { RestartWorld(); }
};

}  // namespace

// Room 0 is light-mapped with four quadrants of known light, room 1 lit by
// its vertex colours, and the grid over both gives room 0 one colour and
// room 1 another. Looking down on each floor from 240 units, the final
// pixels are diffuse x light x 2^bits for the overbright bits of the
// variable (0, 1, 2), of the map's own key, and with the map's colours
// clamped (shifted at load instead, factor 1); a stage without light (an
// unlit polygon of half grey) keeps its colour whatever the factor.
// Faults caught: a light factor that never reaches the camera pass or the
// inverse one the unlit stages, r_overbrightDefaultExponent not read, the
// map key or the clamping ignored, quadrants of the lightmap out of place,
// the grid read wrongly. Tolerance: 3 of 255 per channel (the colour
// grading table and 16-bit framebuffers round).
TEST_F(GLCoreMapLight, LightmapsVertexLightAndGridFollowTheLightFactor) {
    ASSERT_TRUE(SharedRenderer().started);
    MapGen::MapDescription d;
    d.rooms = {MapGen::Room({0, 0, 0}, {512, 512, 256}), MapGen::Room({512, 0, 0}, {1024, 512, 256})};
    d.rooms[0].lightmap = 0;
    d.rooms[1].vertexLight = {100, 80, 60};
    struct Quadrant {
        float x, y;  // world point on the floor
        std::array<int, 3> light;
    };
    // Lightmap texel (u, v) lies along world (x, y) on the floor.
    const Quadrant quadrants[] = {
        {128, 128, {32, 32, 32}}, {384, 128, {64, 64, 64}}, {128, 384, {96, 48, 24}}, {384, 384, {200, 200, 200}}};
    MapGen::Lightmap lightmap;
    for (const Quadrant& q : quadrants) {
        int u = q.x < 256 ? 0 : 64, v = q.y < 256 ? 0 : 64;
        lightmap.Fill(u, v, u + 64, v + 64, {static_cast<uint8_t>(q.light[0]), static_cast<uint8_t>(q.light[1]),
                                             static_cast<uint8_t>(q.light[2])});
    }
    d.lightmaps.push_back(lightmap);
    // The grid's colour texel is (ambient + directed) / 2 per channel; the
    // light-mapping program lights a world surface in grid mode by twice
    // it (ambient plus directed).
    const MapGen::Vec3 gridOrigin = MapGen::LightGridOrigin(d);
    d.lightGrid = [gridOrigin](int x, int, int) {
        MapGen::LightGridPoint p;
        bool first = gridOrigin[0] + 64.0f * x <= 512;
        p.ambient = first ? std::array<uint8_t, 3>{30, 30, 30} : std::array<uint8_t, 3>{60, 10, 10};
        p.directed = first ? std::array<uint8_t, 3>{30, 20, 10} : std::array<uint8_t, 3>{20, 50, 10};
        return p;
    };
    const std::array<int, 3> gridRoom0{2 * 30, 2 * 25, 2 * 20}, gridRoom1{2 * 40, 2 * 30, 2 * 10};
    const std::array<int, 3> vertexLight{100, 80, 60};

    auto mapWith = [&](const std::vector<std::pair<std::string, std::string>>& keys) {
        MapGen::MapDescription m = d;
        m.entities = {Worldspawn(keys)};
        return Bytes(WithShader(m, "textures/h32/grey"));
    };
    AddPackage("h32light",
               {{"textures/h32/grey.tga", SolidTga(kDiffuse, kDiffuse, kDiffuse)},
                {"maps/h32light.bsp", mapWith({})},
                {"maps/h32lightbits1.bsp", mapWith({{"mapOverBrightBits", "1"}})},
                {"maps/h32lightclamped.bsp", mapWith({{"overbrightClamping", "1"}})},
                {"scripts/h32light.shader",
                 "h32/halfgrey\n{\n\tcull none\n\t{\n\t\tmap $whiteimage\n\t\trgbGen const ( 0.5 0.5 0.5 )\n\t}\n}\n"}});
    qhandle_t halfGrey = 0;
    auto unlitPolygon = [&halfGrey] {
        const float corners[4][3] = {{236, 236, 120}, {276, 236, 120}, {276, 276, 120}, {236, 276, 120}};
        AddWhitePolygon(halfGrey, corners);
    };

    struct Case {
        const char* name;
        const char* map;
        const char* exponent;  // r_overbrightDefaultExponent
        const char* lightMode;
        int bits;      // the light factor's
        bool clamped;  // colours shifted by 2 bits at load
        bool golden;
    };
    const Case cases[] = {
        {"exponent 0", "maps/h32light.bsp", "0", "3", 0, false, false},
        {"exponent 1", "maps/h32light.bsp", "1", "3", 1, false, false},
        {"exponent 2", "maps/h32light.bsp", "2", "3", 2, false, true},
        {"the map's bits 1 over exponent 2", "maps/h32lightbits1.bsp", "2", "3", 1, false, false},
        {"the map's colours clamped", "maps/h32lightclamped.bsp", "2", "3", 0, true, false},
        {"grid light, exponent 2", "maps/h32light.bsp", "2", "2", 2, false, false},
    };
    Cvar_Set("r_checkGLErrors", "1");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetStartVariable(Renderer::r_overbrightDefaultExponent, c.exponent);
        SetStartVariable(Renderer::r_lightMode, c.lightMode);
        LoadMap(c.map);
        halfGrey = RE_RegisterShader("h32/halfgrey", 0);
        ASSERT_NE(halfGrey, 0);
        const bool grid = std::string(c.lightMode) == "2";
        EXPECT_FLOAT_EQ(R_MapLightFactor(), static_cast<float>(1 << c.bits));
        EXPECT_FLOAT_EQ(R_MapInverseLightFactor(), 1.0f / static_cast<float>(1 << c.bits));
        LogCapture capture;
        const refdef_t room0 = View(256, 256, 240, DOWN);
        std::vector<uint8_t> frame = FinalFrame(room0, unlitPolygon);
        for (const Quadrant& q : quadrants) {
            std::array<int, 2> at = ScreenOfFloor(room0, q.x, q.y);
            std::array<int, 3> light = grid ? gridRoom0 : c.clamped ? Shifted(q.light, 2) : q.light;
            ExpectNear(MeanOfBlock(frame, at[0], at[1]), LitFloor(light, c.bits), 3,
                       "room 0 at " + std::to_string(static_cast<int>(q.x)) + " " +
                           std::to_string(static_cast<int>(q.y)));
        }
        ExpectNear(MeanOfBlock(frame, glConfig.vidWidth / 2, glConfig.vidHeight / 2, 8), {128, 128, 128}, 3,
                   "the unlit polygon");
        if (c.golden) {
            ExpectGolden(frame, "maplight", 2.0);
        }
        frame = FinalFrame(View(768, 256, 240, DOWN));
        std::array<int, 3> light = grid ? gridRoom1 : c.clamped ? Shifted(vertexLight, 2) : vertexLight;
        ExpectNear(MeanOfBlock(frame, glConfig.vidWidth / 2, glConfig.vidHeight / 2), LitFloor(light, c.bits), 3,
                   "room 1, vertex light");
        EXPECT_FALSE(capture.Has("OpenGL error"));
    }
    Cvar_Set("r_checkGLErrors", "0");
    SetStartVariable(Renderer::r_overbrightDefaultExponent, "2");
    SetStartVariable(Renderer::r_lightMode, "3");
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

namespace {

// The built-in fog image's alpha: the fog table's square root of the
// distance in the fog, cut at the fog plane for an eye outside.
double FogTexel(int x, int y) {
    double s = (x + 0.5) / 256 - 1.0 / 512, t = (y + 0.5) / 32;
    if (s < 0 || t < 1.0 / 32) {
        return 0;
    }
    if (t < 31.0 / 32) {
        s *= (t - 1.0 / 32) * 16.0 / 15.0;
    }
    s = std::min(8 * s, 1.0);
    return static_cast<int>(255 * std::sqrt(static_cast<int>(s * 255) / 255.0)) / 255.0;
}

// The image sampled at (s, t) with linear filtering and edge clamping.
double FogAlpha(double s, double t) {
    double u = s * 256 - 0.5, v = t * 32 - 0.5;
    int x0 = static_cast<int>(std::floor(u)), y0 = static_cast<int>(std::floor(v));
    double fu = u - x0, fv = v - y0;
    auto at = [](int x, int y) { return FogTexel(std::clamp(x, 0, 255), std::clamp(y, 0, 31)); };
    return (1 - fv) * ((1 - fu) * at(x0, y0) + fu * at(x0 + 1, y0)) +
           fv * ((1 - fu) * at(x0, y0 + 1) + fu * at(x0 + 1, y0 + 1));
}

// The fog texture coordinates of a point `depth` units below the fog plane
// seen from `viewDistance` along the view axis by an eye `eyeDepth` below
// it (negative above), as the fog program computes them.
std::array<double, 2> FogCoordinates(double scale, double viewDistance, double depth, double eyeDepth) {
    double s = viewDistance * scale + 1.0 / 512;
    double t;
    if (eyeDepth < 0) {
        t = depth < 1 ? 1.0 / 32 : 1.0 / 32 + 30.0 / 32 * depth / (depth - eyeDepth);
    } else {
        t = depth < 0 ? 1.0 / 32 : 31.0 / 32;
    }
    return {s, t};
}

}  // namespace

// A red fog 64 units deep over the floor of a room, opaque at 800, with its
// top side as the visible surface. The floor shows through it by the fog's
// density: alpha from the fog image at the coordinates of the distance
// through the fog (the eye above it: the distance cut at the fog plane; the
// eye inside: the whole distance), blended over the floor. Faults caught:
// fog drawn as an opaque slab, distance or depth vectors wrong, the fog
// plane's side mixed up, the eye inside treated as outside, the fog colour
// brightened by the light factor, a fog of no shader drawn black.
// Tolerance: 4 of 255 per channel.
TEST_F(GLCoreMapLight, FogVolumeShowsTheFloorByItsDensity) {
    ASSERT_TRUE(SharedRenderer().started);
    MapGen::MapDescription d;
    d.rooms = {MapGen::Room({0, 0, 0}, {512, 512, 256})};
    d.rooms[0].vertexLight = {64, 64, 64};
    d.fogs.push_back({{0, 0, 0}, {512, 512, 64}, "textures/h32/fog", 0, 5});
    d.entities = {Worldspawn()};
    // A global fog named as some compilers name theirs, by its colour: no
    // shader describes it.
    MapGen::BspData unnamed = WithShader(d, "textures/h32/grey");
    std::string record(72, '\0');
    record.replace(0, 14, "0.2 0.25 0.3 0");
    for (int k = 0; k < 8; k++) {
        record[64 + k] = '\xff';
    }
    unnamed.fogs.assign(record.begin(), record.end());
    for (MapGen::Surface& surface : unnamed.surfaces) {
        surface.fog = 0;
    }
    AddPackage("h32fog",
               {{"textures/h32/grey.tga", SolidTga(kDiffuse, kDiffuse, kDiffuse)},
                {"maps/h32fog.bsp", Bytes(WithShader(d, "textures/h32/grey"))},
                {"maps/h32unnamedfog.bsp", Bytes(unnamed)},
                {"scripts/h32fog.shader",
                 "textures/h32/fog\n{\n\tfogParms ( 1 0 0 ) 800\n\tsurfaceparm fog\n\tsurfaceparm trans\n"
                 "\tsurfaceparm nonsolid\n}\n"}});
    LoadMap("maps/h32fog.bsp");
    const std::array<int, 3> floor = LitFloor({64, 64, 64}, 2);
    const double scale = 0.125 / 800;
    struct Case {
        const char* name;
        float eyeZ;
    };
    Cvar_Set("r_checkGLErrors", "1");
    for (const Case& c : {Case{"eye above the fog", 240}, Case{"eye inside the fog", 32}}) {
        SCOPED_TRACE(c.name);
        LogCapture capture;
        const refdef_t fd = View(256, 256, c.eyeZ, DOWN);
        Cvar_Set("r_noFog", "1");
        std::array<int, 3> clear = MeanOfBlock(FinalFrame(fd), glConfig.vidWidth / 2, glConfig.vidHeight / 2);
        Cvar_Set("r_noFog", "0");
        std::vector<uint8_t> frame = FinalFrame(fd);
        std::array<int, 3> fogged = MeanOfBlock(frame, glConfig.vidWidth / 2, glConfig.vidHeight / 2);
        ExpectNear(clear, floor, 3, "the floor without fog");
        std::array<double, 2> st = FogCoordinates(scale, c.eyeZ, 64, 64 - c.eyeZ);
        double alpha = FogAlpha(st[0], st[1]);
        ExpectNear(fogged,
                   {Channel(alpha * 255 + (1 - alpha) * floor[0]), Channel((1 - alpha) * floor[1]),
                    Channel((1 - alpha) * floor[2])},
                   4, "the floor through the fog, alpha " + std::to_string(alpha));
        EXPECT_FALSE(capture.Has("OpenGL error"));
        if (c.eyeZ > 64) {
            // Across the room: the farther the floor, the longer the way
            // through the fog and the redder it is; the walls stand above
            // the fog.
            ExpectGolden(FinalFrame(View(16, 256, 160, 30)), "fogvolume", 2.0);
        }
    }
    // The fog of no shader is not drawn (with its shader's defaults it
    // would be opaque black): the floor shows as without fog.
    {
        LogCapture capture;
        LoadMap("maps/h32unnamedfog.bsp");
        EXPECT_TRUE(capture.Has("which describes no fog: the fog is not drawn"));
        for (const float eyeZ : {240.0f, 32.0f}) {
            ExpectNear(MeanOfBlock(FinalFrame(View(256, 256, eyeZ, DOWN)), glConfig.vidWidth / 2,
                                   glConfig.vidHeight / 2),
                       floor, 3, "the floor under a fog of no shader");
        }
        EXPECT_FALSE(capture.Has("OpenGL error"));
    }
    Cvar_Set("r_checkGLErrors", "0");
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// A room under a sky of a blue box with a cloud layer: looking up, the
// cloud stage's image (red at half alpha, blended) lies over the box, and
// neither is brightened by the light factor of the map (the sky program
// divides by it before the camera pass multiplies). The sky program has no
// colour input: a cloud layer of the white image with a constant colour
// generation draws white. Faults caught: the cloud layer missing or drawn
// opaque, the sky brightened 4 times or darkened, the stage's blend lost.
// Tolerance: 3 of 255 per channel.
TEST_F(GLCoreMapLight, SkyCloudLayerLiesOverTheBox) {
    ASSERT_TRUE(SharedRenderer().started);
    std::vector<std::pair<std::string, std::string>> files = {
        {"textures/h32/grey.tga", SolidTga(kDiffuse, kDiffuse, kDiffuse)},
        {"textures/h32/cloud.tga", SolidTga(255, 0, 0, 128)},
        {"scripts/h32sky.shader",
         "textures/h32/sky\n{\n\tsurfaceparm sky\n\tsurfaceparm noimpact\n\tskyparms env/h32sky 512 -\n"
         "\t{\n\t\tmap textures/h32/cloud.tga\n\t\tblendFunc GL_SRC_ALPHA GL_ONE_MINUS_SRC_ALPHA\n\t}\n}\n"
         "textures/h32/whitesky\n{\n\tsurfaceparm sky\n\tskyparms env/h32sky 512 -\n"
         "\t{\n\t\tmap $whiteimage\n\t\trgbGen const ( 0.2 0.4 0.8 )\n\t}\n}\n"}};
    for (const char* face : {"px", "nx", "py", "ny", "pz", "nz"}) {
        files.push_back({std::string("env/h32sky_") + face + ".tga", SolidTga(0, 0, 255)});
    }
    for (const char* sky : {"sky", "whitesky"}) {
        MapGen::MapDescription d;
        d.rooms = {MapGen::Room({0, 0, 0}, {512, 512, 256})};
        d.rooms[0].vertexLight = {64, 64, 64};
        d.rooms[0].ceilingShader = std::string("textures/h32/") + sky;
        d.entities = {Worldspawn()};
        files.push_back({std::string("maps/h32") + sky + ".bsp", Bytes(WithShader(d, "textures/h32/grey"))});
    }
    AddPackage("h32sky", files);
    struct Case {
        const char* map;
        std::array<int, 3> expected;
    };
    Cvar_Set("r_checkGLErrors", "1");
    for (const Case& c : {Case{"maps/h32sky.bsp", {128, 0, 127}}, Case{"maps/h32whitesky.bsp", {255, 255, 255}}}) {
        SCOPED_TRACE(c.map);
        LoadMap(c.map);
        ASSERT_EQ(R_MapLightFactor(), 4.0f);
        LogCapture capture;
        std::vector<uint8_t> up = FinalFrame(View(256, 256, 128, UP));
        ExpectNear(MeanOfBlock(up, glConfig.vidWidth / 2, glConfig.vidHeight / 2), c.expected, 3, "the sky above");
        // Ahead: the far wall below the horizon, sky above it.
        std::vector<uint8_t> ahead = FinalFrame(View(64, 256, 200, AHEAD));
        ExpectNear(MeanOfBlock(ahead, glConfig.vidWidth / 2, glConfig.vidHeight / 4), LitFloor({64, 64, 64}, 2), 3,
                   "the far wall");
        ExpectNear(MeanOfBlock(ahead, glConfig.vidWidth / 2, glConfig.vidHeight - 20), c.expected, 3,
                   "the sky over the wall");
        if (std::string(c.map) == "maps/h32sky.bsp") {
            ExpectGolden(ahead, "skyclouds", 2.0);
        }
        EXPECT_FALSE(capture.Has("OpenGL error"));
    }
    Cvar_Set("r_checkGLErrors", "0");
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}
