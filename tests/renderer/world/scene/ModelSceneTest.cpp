// Model entities drawn by the whole renderer: MD3, MD5 and IQM files made
// here, put into a scene as the cgame does, and read back as pixels. A quad
// of each stands 100 units ahead of the viewer; culled, it adds nothing;
// its frames, skeleton, skin and custom shader change what is drawn; a
// scene light lights it as it lights the world.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <tuple>
#include <filesystem>
#include <memory>
#include <fstream>
#include <vector>

#include "renderer/backend/backend.h"
#include "renderer/frontend/frontend.h"
#include "renderer/Init.h"
#include "renderer/resources/resources.h"
#include "renderer/world/ModelRegistry.h"
#include "renderer/world/SkeletalAnimation.h"
#include "renderer/world/SkeletalMath.h"
#include "renderer/world/world.h"
#include "renderer/world/WorldTypes.h"
#include "SceneTestSupport.h"
#include "worldfixtures/ModelFixtures.h"
#include "worldfixtures/WorldFixtures.h"

using namespace SceneTest;
using WorldFixtures::Bytes;

namespace {

constexpr float HALF = 20.0f;  // half the quad's side
constexpr float STEP = 40.0f;  // how far frame 1 (or the animation) moves it along +y

// Four corners in the model's y-z plane, facing -x (the viewer), and two
// triangles.
const float kCorners[4][2] = {{-HALF, -HALF}, {HALF, -HALF}, {HALF, HALF}, {-HALF, HALF}};
const int kTriangles[2][3] = {{0, 2, 1}, {0, 3, 2}};

// An MD3 of one surface "quad" and two frames; frame 1 is frame 0 moved
// along +y. Positions are kept in 1/64 units; normals face the viewer.
std::string QuadMd3(const std::string& shader) {
    Bytes frames, surface;
    for (int f = 0; f < 2; f++) {
        float dy = f * STEP;
        frames.Vec(0, -HALF + dy, -HALF);
        frames.Vec(0, HALF + dy, HALF);
        frames.Vec(0, dy, 0);
        frames.F32(HALF * 1.5f);
        frames.Text("frame", 16);
    }
    const int verts = 4, triangles = 2;
    int ofsShaders = 108, ofsTriangles = ofsShaders + 68, ofsSt = ofsTriangles + triangles * 12,
        ofsXyz = ofsSt + verts * 8, ofsEnd = ofsXyz + verts * 2 * 8;
    surface.Raw("IDP3", 4);
    surface.Text("quad", 64);
    for (int v : {0, 2, 1, verts, triangles, ofsTriangles, ofsShaders, ofsSt, ofsXyz, ofsEnd}) {
        surface.I32(v);
    }
    surface.Text(shader, 64);
    surface.I32(0);
    for (const auto& t : kTriangles) {
        for (int i : t) {
            surface.I32(i);
        }
    }
    for (int v = 0; v < verts; v++) {
        surface.F32(v == 1 || v == 2 ? 1.0f : 0.0f);
        surface.F32(v >= 2 ? 1.0f : 0.0f);
    }
    for (int f = 0; f < 2; f++) {
        for (const auto& c : kCorners) {
            surface.I16(0);
            surface.I16(static_cast<int16_t>((c[0] + f * STEP) * 64));
            surface.I16(static_cast<int16_t>(c[1] * 64));
            // Latitude 128 and longitude 64 of 256: the normal is -x.
            surface.U16((128 << 8) | 64);
        }
    }
    Bytes out;
    out.Raw("IDP3", 4);
    out.I32(15);
    out.Text("quad", 64);
    int ofsFrames = 108, ofsTags = ofsFrames + static_cast<int>(frames.Size()), ofsSurfaces = ofsTags,
        end = ofsSurfaces + static_cast<int>(surface.Size());
    for (int v : {0, 2, 0, 1, 0, ofsFrames, ofsTags, ofsSurfaces, end}) {
        out.I32(v);
    }
    out.Raw(frames.data.data(), frames.Size());
    out.Raw(surface.data.data(), surface.Size());
    return out.data;
}

// An MD5 mesh of two joints at the origin, the quad weighted to the second.
std::string QuadMd5Mesh(const std::string& shader) {
    std::string s =
        "MD5Version 10\ncommandline \"\"\nnumJoints 2\nnumMeshes 1\njoints {\n"
        "\t\"root\" -1 ( 0 0 0 ) ( 0 0 0 )\n\t\"quad\" 0 ( 0 0 0 ) ( 0 0 0 )\n}\n";
    s += "mesh {\n\tshader \"" + shader + "\"\n\tnumverts 4\n";
    for (int v = 0; v < 4; v++) {
        s += fmt::sprintf("\tvert %d ( %d %d ) %d 1\n", v, static_cast<int>(v == 1 || v == 2),
                          static_cast<int>(v >= 2), v);
    }
    s += "\tnumtris 2\n";
    for (int t = 0; t < 2; t++) {
        s += fmt::sprintf("\ttri %d %d %d %d\n", t, kTriangles[t][0], kTriangles[t][1], kTriangles[t][2]);
    }
    s += "\tnumweights 4\n";
    for (int v = 0; v < 4; v++) {
        s += fmt::sprintf("\tweight %d 1 1 ( 0 %g %g )\n", v, kCorners[v][0], kCorners[v][1]);
    }
    return s + "}\n";
}

// Two frames: the root stays, then moves along +y.
std::string QuadMd5Anim() {
    std::string s =
        "MD5Version 10\ncommandline \"\"\nnumFrames 2\nnumJoints 2\nframeRate 24\n"
        "numAnimatedComponents 1\nhierarchy {\n\t\"root\" -1 2 0\n\t\"quad\" 0 0 0\n}\nbounds {\n";
    s += fmt::sprintf("\t( -1 %g %g ) ( 1 %g %g )\n", -HALF, -HALF, HALF, HALF);
    s += fmt::sprintf("\t( -1 %g %g ) ( 1 %g %g )\n", -HALF + STEP, -HALF, HALF + STEP, HALF);
    s += "}\nbaseframe {\n\t( 0 0 0 ) ( 0 0 0 )\n\t( 0 0 0 ) ( 0 0 0 )\n}\n";
    s += "frame 0 {\n\t0\n}\n";
    s += fmt::sprintf("frame 1 {\n\t%g\n}\n", STEP);
    return s;
}

// An IQM of the quad: positions and texture coordinates, no joints, or
// when `skinned`, skinned to two joints: the root, and "quad" whose
// translation along y is animated (frame 0 at rest, frame 1 moved by STEP)
// in the animation "move". Each corner weighs both joints, the upper ones
// mostly the moving joint, so the pose bends the quad.
std::string QuadIqm(const std::string& shader, bool skinned = false) {
    Bytes text;
    text.U8(0);
    auto addText = [&](const std::string& t) {
        uint32_t ofs = static_cast<uint32_t>(text.Size());
        text.Raw(t.c_str(), t.size() + 1);
        return ofs;
    };
    uint32_t meshName = addText("quad"), material = addText(shader);
    uint32_t animName = 0, jointNames[2] = {};
    if (skinned) {
        animName = addText("move");
        jointNames[0] = addText("root");
        jointNames[1] = addText("quad");
    }
    while (text.Size() % 4) {
        text.U8(0);
    }
    Bytes body;
    const int32_t base = 124;
    auto here = [&]() { return static_cast<int32_t>(base + body.Size()); };
    int32_t ofsText = here();
    body.Raw(text.data.data(), text.Size());
    int32_t ofsPositions = here();
    for (const auto& c : kCorners) {
        body.Vec(0, c[0], c[1]);
    }
    int32_t ofsTex = here();
    for (int v = 0; v < 4; v++) {
        body.F32(v == 1 || v == 2 ? 1.0f : 0.0f);
        body.F32(v >= 2 ? 1.0f : 0.0f);
    }
    // type, format (7 float, 1 unsigned byte), components, offset
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t, int32_t>> arrays = {{0, 7, 3, ofsPositions},
                                                                             {1, 7, 2, ofsTex}};
    if (skinned) {
        arrays.emplace_back(4, 1, 4, here());
        for (int v = 0; v < 4; v++) {
            for (uint8_t i : {1, 0, 0, 0}) {
                body.U8(i);
            }
        }
        arrays.emplace_back(5, 1, 4, here());
        for (int v = 0; v < 4; v++) {
            const uint8_t moving = v >= 2 ? 204 : 102;
            for (uint8_t w : {moving, static_cast<uint8_t>(255 - moving), uint8_t{0}, uint8_t{0}}) {
                body.U8(w);
            }
        }
    }
    int32_t ofsArrays = here();
    for (auto [type, format, size, offset] : arrays) {
        body.U32(type);
        body.U32(0);
        body.U32(format);
        body.U32(size);
        body.U32(static_cast<uint32_t>(offset));
    }
    int32_t ofsTriangles = here();
    for (const auto& t : kTriangles) {
        for (int i : t) {
            body.U32(static_cast<uint32_t>(i));
        }
    }
    int32_t ofsMeshes = here();
    for (uint32_t v : {meshName, material, 0u, 4u, 0u, 2u}) {
        body.U32(v);
    }
    int32_t header[27] = {2,       0,         0,         static_cast<int32_t>(text.Size()),
                          ofsText, 1,         ofsMeshes, static_cast<int32_t>(arrays.size()),
                          4,       ofsArrays, 2,         ofsTriangles};
    if (skinned) {
        int32_t ofsJoints = here();
        for (int j = 0; j < 2; j++) {
            body.U32(jointNames[j]);
            body.I32(j - 1);
            body.Vec(0, 0, 0);
            for (float q : {0.0f, 0.0f, 0.0f, 1.0f}) {
                body.F32(q);
            }
            body.Vec(1, 1, 1);
        }
        int32_t ofsPoses = here();
        for (int j = 0; j < 2; j++) {
            body.I32(j - 1);
            body.U32(j == 1 ? 2u : 0u);  // the moving joint animates its y
            float offsets[10] = {0, 0, 0, 0, 0, 0, 1, 1, 1, 1};
            float scales[10] = {0, j == 1 ? STEP : 0.0f, 0, 0, 0, 0, 0, 0, 0, 0};
            body.Raw(offsets, 40);
            body.Raw(scales, 40);
        }
        int32_t ofsAnims = here();
        body.U32(animName);
        body.U32(0);
        body.U32(2);
        body.F32(24);
        body.U32(0);
        int32_t ofsFrames = here();
        body.U16(0);
        body.U16(1);
        int32_t ofsBounds = here();
        for (int f = 0; f < 2; f++) {
            body.Vec(-1, -HALF + f * STEP, -HALF);
            body.Vec(1, HALF + f * STEP, HALF);
            body.F32(0);
            body.F32(0);
        }
        const int32_t rest[] = {0, 2, ofsJoints, 2, ofsPoses, 1, ofsAnims, 2, 1, ofsFrames, ofsBounds};
        std::copy(std::begin(rest), std::end(rest), header + 12);
    }
    header[1] = static_cast<int32_t>(base + body.Size());
    Bytes out;
    out.Raw("INTERQUAKEMODEL\0", 16);
    out.Raw(header, sizeof(header));
    out.Raw(body.data.data(), body.Size());
    return out.data;
}

constexpr const char* kShaders =
    "models/korvantest/red\n{\n\tcull none\n\t{\n\t\tmap $whiteimage\n\t\trgbGen const ( 1 0 0 )\n\t}\n}\n"
    "models/korvantest/green\n{\n\tcull none\n\t{\n\t\tmap $whiteimage\n\t\trgbGen const ( 0 1 0 )\n\t}\n}\n"
    "models/korvantest/lit\n{\n\tcull none\n\t{\n\t\tdiffuseMap $whiteimage\n\t}\n}\n";

// An 8 x 8 uncompressed 24-bit TGA of mid grey.
std::string GreyTga() {
    std::string tga(18, '\0');
    tga[2] = 2;
    tga[12] = tga[14] = 8;
    tga[16] = 24;
    return tga + std::string(8 * 8 * 3, static_cast<char>(128));
}

void Write(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct Pixel {
    int r = 0, g = 0, b = 0;
    bool Red() const { return r > 200 && g < 60 && b < 60; }
    bool Green() const { return g > 200 && r < 60 && b < 60; }
};

// Window pixels (from the bottom left) of the last scene, read from the
// frame buffer the back end drew into.
struct Shot {
    std::vector<uint8_t> rgba;
    int width = 0;
    Pixel At(int x, int y) const {
        const uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
        return {p[0], p[1], p[2]};
    }
    // Mean of the channels of a square around a point.
    double Brightness(int cx, int cy, int size = 9) const {
        double sum = 0;
        for (int y = cy - size / 2; y <= cy + size / 2; y++) {
            for (int x = cx - size / 2; x <= cx + size / 2; x++) {
                Pixel p = At(x, y);
                sum += p.r + p.g + p.b;
            }
        }
        return sum / (size * size * 3);
    }
};

RefEntity Entity(qhandle_t model, Vec3 origin) {
    RefEntity e{};
    e.reType = RT_MODEL;
    e.hModel = model;
    e.origin = origin;
    e.oldorigin = origin;
    e.axis[0] = Vec3{1, 0, 0};
    e.axis[1] = Vec3{0, 1, 0};
    e.axis[2] = Vec3{0, 0, 1};
    e.skeleton.scale = 1.0f;
    e.shaderRGBA[0] = e.shaderRGBA[1] = e.shaderRGBA[2] = e.shaderRGBA[3] = 255;
    return e;
}

struct Light {
    bool on = false;
    Vec3 origin;
};

struct Frame {
    Shot shot;
    int drawSurfaces = 0;  // of the main view
    std::vector<int> surfaceTypes;  // of the main view's draw surfaces
    int interactions = 0;
};

// One frame of the entities from `eye` looking along +x, with the world or
// without it.
Frame Render(const std::vector<RefEntity>& entities, bool world = false, Vec3 eye = {}, Light light = {}) {
    refdef_t fd{};
    fd.width = glConfig.vidWidth;
    fd.height = glConfig.vidHeight;
    fd.fov_x = 90;
    fd.fov_y = 73.74f;
    fd.vieworg[0] = eye.x, fd.vieworg[1] = eye.y, fd.vieworg[2] = eye.z;
    fd.viewaxis[0][0] = fd.viewaxis[1][1] = fd.viewaxis[2][2] = 1.0f;
    fd.rdflags = world ? 0 : RDF_NOWORLDMODEL;
    fd.time = 1000;
    R_FlushAndSync();
    int interactionsBefore = R_Statistics().c_interactions;
    RE_BeginFrame();
    RE_ClearScene();
    for (const RefEntity& e : entities) {
        RE_AddRefEntityToScene(reinterpret_cast<const refEntity_t*>(&e));
    }
    if (light.on) {
        float origin[3] = {light.origin.x, light.origin.y, light.origin.z};
        RE_AddDynamicLightToScene(origin, 128, 1, 1, 1, 1, 0, 0);
    }
    RE_RenderScene(&fd);
    Frame out;
    out.drawSurfaces = R_CurrentView().numDrawSurfs;
    for (int i = 0; i < out.drawSurfaces; i++) {
        if (const SurfaceRecord* record = R_SurfaceRecordOf(R_CurrentView().drawSurfs[i].surface)) {
            out.surfaceTypes.push_back(record->type);
        }
    }
    R_FlushAndSync();
    out.interactions = R_Statistics().c_interactions - interactionsBefore;
    R_BindFBO(R_FrameBuffers().mainFBO[RB_State().currentMainFBO & 1]);
    out.shot.width = glConfig.vidWidth;
    out.shot.rgba.resize(static_cast<size_t>(glConfig.vidWidth) * glConfig.vidHeight * 4);
    glReadPixels(0, 0, glConfig.vidWidth, glConfig.vidHeight, GL_RGBA, GL_UNSIGNED_BYTE,
                 out.shot.rgba.data());
    R_BindNullFBO();
    RE_EndFrame(nullptr, nullptr);
    return out;
}

// Relative to absolute, as the cgame does before it hands the skeleton
// over: each bone after its parent.
void ToAbsolute(refSkeleton_t* skeleton) {
    for (int i = 0; i < skeleton->numBones; i++) {
        refBone_t& bone = skeleton->bones[i];
        if (bone.parentIndex >= 0) {
            const TransformRTS& parent = skeleton->bones[bone.parentIndex].t;
            bone.t.trans = parent.trans + QuatRotate(parent.rot, bone.t.trans) * parent.scale;
            bone.t.rot = QuatMultiply(parent.rot, bone.t.rot);
            bone.t.scale *= parent.scale;
        }
    }
    skeleton->type = SK_ABSOLUTE;
    skeleton->scale = 1.0f;
}

// Applies r_vboModels now, as a renderer restart would: the variable waits
// for its next registration.
void SetVboModels(bool on) {
    Cvar::SetValue("r_vboModels", on ? "1" : "0");
    Cvar::LegacyView* view = Cvar_GetOrCreate("r_vboModels", "1", Cvar::LEGACY_LATCH);
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->integer, on ? 1 : 0);
}

// Pixels whose channels differ by more than `tolerance` between two shots.
int DifferingPixels(const Shot& a, const Shot& b, int tolerance) {
    int n = 0;
    for (size_t i = 0; i + 3 < a.rgba.size() && i + 3 < b.rgba.size(); i += 4) {
        for (size_t k = 0; k < 3; k++) {
            if (std::abs(a.rgba[i + k] - b.rgba[i + k]) > tolerance) {
                n++;
                break;
            }
        }
    }
    return n;
}

int RedPixels(const Shot& shot) {
    int n = 0;
    for (size_t i = 0; i + 3 < shot.rgba.size(); i += 4) {
        n += shot.rgba[i] > 200 && shot.rgba[i + 1] < 60 && shot.rgba[i + 2] < 60;
    }
    return n;
}

// Where the quad's centre lands: at rest (the window's centre) and moved by
// STEP along +y, 100 units ahead (0.4 of the half-width to the left).
int CentreX() {
    return glConfig.vidWidth / 2;
}
int MovedX() {
    return glConfig.vidWidth / 2 - static_cast<int>(0.4f * static_cast<float>(glConfig.vidWidth) / 2);
}
int CentreY() {
    return glConfig.vidHeight / 2;
}

class GLModelScene : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SharedRenderer().started);
        if (!SharedRenderer().mapPackages) {
            GTEST_SKIP() << "the bundled packages are not built";
        }
    }
};

}  // namespace

void SceneTest::WriteModelFiles(const std::string& package) {
    std::filesystem::path root(package);
    Write(root / "scripts/korvantest.shader", kShaders);
    Write(root / "models/korvantest/quad.md3", QuadMd3("models/korvantest/red"));
    Write(root / "models/korvantest/lit.md3", QuadMd3("models/korvantest/lit"));
    Write(root / "models/korvantest/quad.md5mesh", QuadMd5Mesh("models/korvantest/red"));
    Write(root / "models/korvantest/quad.md5anim", QuadMd5Anim());
    Write(root / "models/korvantest/lit.md5mesh", QuadMd5Mesh("models/korvantest/lit"));
    Write(root / "models/korvantest/quad.iqm", QuadIqm("models/korvantest/red"));
    // The same files again under other names, for loads with r_vboModels 0.
    Write(root / "models/korvantest/cpu/quad.iqm", QuadIqm("models/korvantest/red"));
    Write(root / "models/korvantest/skinned.iqm", QuadIqm("models/korvantest/red", true));
    Write(root / "models/korvantest/cpu/skinned.iqm", QuadIqm("models/korvantest/red", true));
    Write(root / "models/korvantest/green.skin", "quad,models/korvantest/green\n");
    Write(root / "models/korvantest/plain.md3", QuadMd3("models/korvantest/plainimage"));
    Write(root / "models/korvantest/plainimage.tga", GreyTga());
    Write(root / "models/korvantest/plain.skin", "quad,models/korvantest/plainimage\n");
    WorldFixtures::Md3 tagged;
    tagged.frames = 2;
    Write(root / "models/korvantest/tagged.md3", tagged.Build());
}

TEST_F(GLModelScene, EachModelKindDrawsWhereItStandsAndNothingWhenCulled) {
    for (const char* file :
         {"models/korvantest/quad.md3", "models/korvantest/quad.md5mesh", "models/korvantest/quad.iqm"}) {
        SCOPED_TRACE(file);
        qhandle_t model = RE_RegisterModel(file);
        ASSERT_GT(model, 0);
        Frame empty = Render({});
        Frame ahead = Render({Entity(model, {100, 0, 0})});
        EXPECT_FALSE(empty.shot.At(CentreX(), CentreY()).Red());
        EXPECT_TRUE(ahead.shot.At(CentreX(), CentreY()).Red());
        // Off to the side the quad is still drawn, and outside the quad the
        // clear colour stays.
        EXPECT_FALSE(ahead.shot.At(CentreX() + glConfig.vidWidth / 4, CentreY()).Red());
        EXPECT_GT(ahead.drawSurfaces, empty.drawSurfaces);
        // Behind the viewer and far to the left: outside the view, so no
        // draw surface at all.
        for (Vec3 away : {Vec3{-100, 0, 0}, Vec3{100, 400, 0}}) {
            Frame culled = Render({Entity(model, away)});
            EXPECT_EQ(culled.drawSurfaces, empty.drawSurfaces);
            EXPECT_FALSE(culled.shot.At(CentreX(), CentreY()).Red());
        }
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GLModelScene, VertexModelFramesAndTheirInterpolation) {
    qhandle_t model = RE_RegisterModel("models/korvantest/quad.md3");
    ASSERT_GT(model, 0);
    struct Case {
        const char* name;
        int frame, oldframe;
        float backlerp;
        int renderfx;
        int atRest, moved;  // 1 red, 0 not, -1 on the quad's edge
    };
    const Case cases[] = {
        {"frame 0", 0, 0, 0.0f, 0, 1, 0},
        {"frame 1", 1, 1, 0.0f, 0, 0, 1},
        // Equal frames ignore the back-lerp.
        {"frame 1 with a back-lerp", 1, 1, 0.9f, 0, 0, 1},
        // From frame 0 towards 1, all the way back: frame 0.
        {"old frame weighs all", 1, 0, 1.0f, 0, 1, 0},
        // Half way: both sample points lie on its edges, their middle on it.
        {"half way", 1, 0, 0.5f, 0, -1, -1},
        // Past the model's frames: frame 0, unless wrapped (3 is frame 1).
        {"no such frame", 3, 3, 0.0f, 0, 1, 0},
        {"wrapped", 3, 3, 0.0f, RF_WRAP_FRAMES, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RefEntity e = Entity(model, {100, 0, 0});
        e.frame = c.frame;
        e.oldframe = c.oldframe;
        e.backlerp = c.backlerp;
        e.renderfx = c.renderfx;
        Frame f = Render({e});
        if (c.atRest >= 0) {
            EXPECT_EQ(f.shot.At(CentreX(), CentreY()).Red(), c.atRest == 1);
            EXPECT_EQ(f.shot.At(MovedX(), CentreY()).Red(), c.moved == 1);
        } else {
            EXPECT_TRUE(f.shot.At((CentreX() + MovedX()) / 2, CentreY()).Red());
        }
    }
}

// The GPU paths of model surfaces draw what the processor paths draw: an
// MD3 between two frames interpolated by the vertex stage, an MD5 and an
// IQM in an animated pose skinned by it. r_vboModels 0 keeps the processor
// path; an IQM takes its path when it is loaded, so each kind is loaded
// under both settings.
TEST_F(GLModelScene, GpuModelPathsDrawWhatTheProcessorDraws) {
    struct Case {
        const char* name;
        const char* gpuFile;
        const char* cpuFile;
        int gpuType, cpuType;
        const char* animation;  // for a skeletal pose, else a frame pair
    };
    const Case cases[] = {
        {"MD3", "models/korvantest/quad.md3", "models/korvantest/quad.md3", SURFACE_VBO_MDVMESH, SURFACE_MDV,
         nullptr},
        {"MD5", "models/korvantest/quad.md5mesh", "models/korvantest/quad.md5mesh", SURFACE_VBO_MD5MESH,
         SURFACE_MD5, "models/korvantest/quad.md5anim"},
        {"IQM without joints", "models/korvantest/quad.iqm", "models/korvantest/cpu/quad.iqm", SURFACE_IQM,
         SURFACE_IQM, nullptr},
        {"IQM", "models/korvantest/skinned.iqm", "models/korvantest/cpu/skinned.iqm", SURFACE_IQM, SURFACE_IQM,
         "models/korvantest/skinned.iqm:move"},
    };
    ASSERT_TRUE(glConfig2.vboVertexSkinningAvailable) << "llvmpipe has room for the bone uniforms";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Frame shots[2];
        for (int gpu : {1, 0}) {
            SetVboModels(gpu == 1);
            qhandle_t model = RE_RegisterModel(gpu ? c.gpuFile : c.cpuFile);
            ASSERT_GT(model, 0);
            RefEntity e = Entity(model, {100, 0, 0});
            if (c.animation) {
                qhandle_t animation = RE_RegisterAnimation(c.animation);
                ASSERT_GT(animation, 0);
                auto* skeleton = reinterpret_cast<refSkeleton_t*>(&e.skeleton);
                ASSERT_TRUE(RE_BuildSkeleton(skeleton, animation, 0, 1, 0.5f, false));
                ToAbsolute(skeleton);
            } else {
                e.frame = 1;
                e.oldframe = 0;
                e.backlerp = 0.3f;
            }
            shots[gpu] = Render({e});
            const IQModel* iqm = R_ModelTable().GetModelByHandle(model).iqm.get();
            if (iqm) {
                ASSERT_FALSE(iqm->surfaces.empty());
                EXPECT_EQ(iqm->surfaces[0]->vbo != nullptr, gpu == 1) << "the IQM's buffers follow the variable";
            }
            EXPECT_NE(std::find(shots[gpu].surfaceTypes.begin(), shots[gpu].surfaceTypes.end(),
                                gpu ? c.gpuType : c.cpuType),
                      shots[gpu].surfaceTypes.end());
        }
        const int pixels = glConfig.vidWidth * glConfig.vidHeight;
        const Shot& reference = shots[0].shot;
        EXPECT_GT(RedPixels(reference), pixels / 200) << "the model is drawn at all";
        // The GPU reads positions as 16-bit fractions and weights as
        // bytes: at most a seam of edge pixels may differ.
        EXPECT_LT(DifferingPixels(shots[1].shot, reference, 24), pixels / 500);
    }
    SetVboModels(true);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The GPU paths hand the light passes the same tangent frames as the
// processor: a light before a lit MD3 or MD5 in the bundled map's room
// brightens it alike on both paths.
TEST_F(GLModelScene, GpuModelPathsAreLitAsTheProcessorPaths) {
    ASSERT_EQ(LoadBundledMap(), "");
    const Vec3 eye{128, 256, 128};
    for (const char* file : {"models/korvantest/lit.md3", "models/korvantest/lit.md5mesh"}) {
        SCOPED_TRACE(file);
        qhandle_t model = RE_RegisterModel(file);
        ASSERT_GT(model, 0);
        RefEntity e = Entity(model, eye + Vec3{100, 0, 0});
        Frame shots[2];
        for (int gpu : {1, 0}) {
            SetVboModels(gpu == 1);
            shots[gpu] = Render({e}, true, eye, {true, eye + Vec3{60, 0, 0}});
        }
        for (int dx : {-glConfig.vidWidth / 10, 0, glConfig.vidWidth / 10}) {
            EXPECT_NEAR(shots[1].shot.Brightness(CentreX() + dx, CentreY()),
                        shots[0].shot.Brightness(CentreX() + dx, CentreY()), 6)
                << dx;
        }
        EXPECT_LT(DifferingPixels(shots[1].shot, shots[0].shot, 24), glConfig.vidWidth * glConfig.vidHeight / 500);
    }
    SetVboModels(true);
}

TEST_F(GLModelScene, SkeletalModelFollowsItsAnimationFrame) {
    qhandle_t model = RE_RegisterModel("models/korvantest/quad.md5mesh");
    qhandle_t animation = RE_RegisterAnimation("models/korvantest/quad.md5anim");
    ASSERT_GT(model, 0);
    ASSERT_GT(animation, 0);
    for (int frame : {0, 1, 0}) {
        SCOPED_TRACE(frame);
        RefEntity e = Entity(model, {100, 0, 0});
        auto* skeleton = reinterpret_cast<refSkeleton_t*>(&e.skeleton);
        ASSERT_TRUE(RE_BuildSkeleton(skeleton, animation, frame, frame, 0.0f, false));
        EXPECT_EQ(skeleton->type, SK_RELATIVE);
        ToAbsolute(skeleton);
        Frame f = Render({e});
        EXPECT_EQ(f.shot.At(CentreX(), CentreY()).Red(), frame == 0);
        EXPECT_EQ(f.shot.At(MovedX(), CentreY()).Red(), frame == 1);
    }
}

TEST_F(GLModelScene, CustomShaderAndSkinChooseTheMaterial) {
    qhandle_t model = RE_RegisterModel("models/korvantest/quad.md3");
    qhandle_t skin = RE_RegisterSkin("models/korvantest/green.skin");
    qhandle_t green = RE_RegisterShader("models/korvantest/green", 0);
    ASSERT_GT(model, 0);
    ASSERT_GT(skin, 0);
    ASSERT_GT(green, 0);
    RefEntity skinned = Entity(model, {100, 0, 0});
    skinned.customSkin = skin;
    EXPECT_TRUE(Render({skinned}).shot.At(CentreX(), CentreY()).Green());
    RefEntity shaded = Entity(model, {100, 0, 0});
    shaded.customShader = green;
    EXPECT_TRUE(Render({shaded}).shot.At(CentreX(), CentreY()).Green());
    // Two entities of one model, each where it stands.
    RefEntity moved = Entity(model, {100, STEP, 0});
    Frame both = Render({Entity(model, {100, 0, 0}), moved});
    EXPECT_TRUE(both.shot.At(CentreX(), CentreY()).Red());
    EXPECT_TRUE(both.shot.At(MovedX(), CentreY()).Red());
}

// In the bundled map's first room, the lit quad 100 units ahead of the
// viewer; a light 40 units in front of it brightens it through an
// interaction with the model's surface.
TEST_F(GLModelScene, ALightNearAModelBrightensIt) {
    ASSERT_EQ(LoadBundledMap(), "");

    qhandle_t model = RE_RegisterModel("models/korvantest/lit.md3");
    ASSERT_GT(model, 0);
    const Vec3 eye{128, 256, 128};
    RefEntity e = Entity(model, eye + Vec3{100, 0, 0});
    Frame dark = Render({e}, true, eye);
    Frame lit = Render({e}, true, eye, {true, eye + Vec3{60, 0, 0}});
    // The same light with the model away: only the world's interactions.
    RefEntity away = Entity(model, eye + Vec3{-200, 0, 0});
    Frame worldOnly = Render({away}, true, eye, {true, eye + Vec3{60, 0, 0}});
    EXPECT_GT(lit.interactions, worldOnly.interactions) << "the model's surface gets an interaction";
    EXPECT_GT(lit.shot.Brightness(CentreX(), CentreY()), dark.shot.Brightness(CentreX(), CentreY()) + 20);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// A model shown without the world, as the interface shows one, is not lit
// by the loaded map's light grid (which has nothing to say about where it
// stands and leaves it black): it is lit as with no map loaded.
TEST_F(GLModelScene, AModelWithoutTheWorldIsLitWithAMapLoaded) {
    qhandle_t model = RE_RegisterModel("models/korvantest/lit.md3");
    ASSERT_GT(model, 0);
    ASSERT_EQ(LoadBundledMap(), "");
    for (Vec3 eye : {Vec3{}, Vec3{-3000, -3000, -3000}, Vec3{128, 256, 128}}) {
        SCOPED_TRACE(eye.x);
        Frame f = Render({Entity(model, eye + Vec3{100, 0, 0})}, false, eye);
        EXPECT_GT(f.shot.Brightness(CentreX(), CentreY()), 100);
    }
}

// Models carry no light in their vertex colours (they are 0), so no light
// mode draws a lit MD3 or MD5 black: shown without the world, before and
// after a map loads, they keep the white light; in the map's room the
// grid lights them. A second run starts the renderer in vertex light.
TEST_F(GLModelScene, LitModelsShowInTheLightMode) {
    const char* asked = std::getenv("KORVAN_SCENE_LIGHTMODE");
    EXPECT_EQ(R_LightMode(), asked ? std::atoi(asked) : 3);
    for (bool mapLoaded : {false, true}) {
        if (mapLoaded) {
            ASSERT_EQ(LoadBundledMap(), "");
        }
        for (const char* file : {"models/korvantest/lit.md3", "models/korvantest/lit.md5mesh"}) {
            SCOPED_TRACE(std::string(file) + (mapLoaded ? ", map loaded" : ""));
            qhandle_t model = RE_RegisterModel(file);
            ASSERT_GT(model, 0);
            Frame f = Render({Entity(model, {100, 0, 0})});
            EXPECT_GT(f.shot.Brightness(CentreX(), CentreY()), 100);
            if (mapLoaded) {
                const Vec3 eye{128, 256, 128};
                Frame inRoom = Render({Entity(model, eye + Vec3{100, 0, 0})}, true, eye);
                EXPECT_GT(inRoom.shot.Brightness(CentreX(), CentreY()), 20);
            }
        }
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Flares met by the back end are recorded where they land in the window,
// once per scene, with their colour weighed by distance and facing; those
// facing away or outside the view, and any past the pool, are not.
TEST_F(GLModelScene, FlaresAreRecordedWhereTheyLand) {
    Render({});
    R_FlushAndSync();
    R_ClearFlares();
    const ViewParams& view = RB_State().viewParms;
    RB_State().orientation = view.world;
    auto flareAt = [](Vec3 origin, Vec3 normal) {
        auto f = std::make_unique<WorldFlare>();
        f->origin = origin;
        f->normal = normal;
        f->color = Vec3{1, 0.5f, 0.25f};
        return f;
    };
    auto count = []() {
        int n = 0;
        for (const FlareRecord* f = R_ActiveFlares(); f; f = f->next) {
            n++;
        }
        return n;
    };
    int adds = R_Statistics().c_flareAdds;
    auto facing = flareAt({100, 0, 0}, {-1, 0, 0});
    Tess_SurfaceFlare(R_Tess(), *facing);
    ASSERT_EQ(count(), 1);
    const FlareRecord& f = *R_ActiveFlares();
    EXPECT_EQ(f.surface, facing.get());
    EXPECT_NEAR(f.windowX, view.viewportX + view.viewportWidth / 2, 1);
    EXPECT_NEAR(f.windowY, view.viewportY + view.viewportHeight / 2, 1);
    EXPECT_NEAR(f.eyeZ, -99.0f, 1e-3);
    // Near and facing the eye: full colour.
    EXPECT_NEAR(f.color.x, 1.0f, 1e-4);
    EXPECT_NEAR(f.color.z, 0.25f, 1e-4);
    EXPECT_EQ(f.addedFrame, view.frameCount);
    // The same flare again in the same scene keeps its one record.
    Tess_SurfaceFlare(R_Tess(), *facing);
    EXPECT_EQ(count(), 1);
    // Facing away, behind the eye, far to the side: nothing recorded.
    auto away = flareAt({100, 0, 0}, {1, 0, 0});
    auto behind = flareAt({-100, 0, 0}, {1, 0, 0});
    auto aside = flareAt({100, 400, 0}, {-1, 0, 0});
    for (const auto* other : {away.get(), behind.get(), aside.get()}) {
        Tess_SurfaceFlare(R_Tess(), *other);
    }
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(R_Statistics().c_flareAdds - adds, 4)
        << "each pass of the facing flare, and the two outside the window";
    // Far away (beyond 1024 units) a flare has no distance strength left.
    auto far = flareAt({1500, 0, 0}, {-1, 0, 0});
    Tess_SurfaceFlare(R_Tess(), *far);
    ASSERT_EQ(count(), 2);
    EXPECT_NEAR(R_ActiveFlares()->color.x, 0.5f, 1e-4);
    // The pool holds 128: further flares are dropped silently.
    std::vector<std::unique_ptr<WorldFlare>> many;
    for (int i = 0; i < MAX_FLARES + 10; i++) {
        many.push_back(flareAt({100, static_cast<float>(i % 20) - 10.0f, static_cast<float>(i / 20) - 3.0f},
                               {-1, 0, 0}));
        Tess_SurfaceFlare(R_Tess(), *many.back());
    }
    EXPECT_EQ(count(), MAX_FLARES);
    R_ClearFlares();
    EXPECT_EQ(count(), 0);
}

// The cgame's tag interpolation through the export table: a vertex model's
// tag between two frames, a missing tag resetting the answer, and a
// skeletal model's bone from the entity's skeleton.
TEST_F(GLModelScene, LerpTagInterpolatesTagsAndReadsBones) {
    const RendererExports* re = SharedRenderer().re;
    ASSERT_NE(re->LerpTag, nullptr);
    qhandle_t tagged = RE_RegisterModel("models/korvantest/tagged.md3");
    ASSERT_GT(tagged, 0);
    float tag[12];
    auto lerp = [&](const RefEntity& e, const char* name) {
        std::fill(std::begin(tag), std::end(tag), 7.0f);
        return re->LerpTag(reinterpret_cast<orientation_t*>(tag), reinterpret_cast<const refEntity_t*>(&e),
                           name, 0);
    };
    RefEntity e = Entity(tagged, {});
    e.frame = 1;
    e.oldframe = 0;
    e.backlerp = 0.25f;
    EXPECT_EQ(lerp(e, "tag_head"), 0);
    // "tag_head" stands at x = frame number.
    EXPECT_FLOAT_EQ(tag[0], 0.75f);
    EXPECT_FLOAT_EQ(tag[3], 1.0f);
    EXPECT_FLOAT_EQ(tag[7], 1.0f);
    EXPECT_FLOAT_EQ(tag[11], 1.0f);
    EXPECT_EQ(lerp(e, "tag_none"), -1);
    EXPECT_FLOAT_EQ(tag[0], 0.0f);
    EXPECT_FLOAT_EQ(tag[3], 1.0f);

    qhandle_t skeletal = RE_RegisterModel("models/korvantest/quad.md5mesh");
    ASSERT_GT(skeletal, 0);
    RefEntity s = Entity(skeletal, {});
    auto* skeleton = reinterpret_cast<refSkeleton_t*>(&s.skeleton);
    skeleton->type = SK_ABSOLUTE;
    skeleton->numBones = 2;
    skeleton->scale = 2.0f;
    skeleton->bones[1].t.trans = Vec3{1, 2, 3};
    EXPECT_EQ(lerp(s, "quad"), 1);
    EXPECT_FLOAT_EQ(tag[0], 2.0f);
    EXPECT_FLOAT_EQ(tag[2], 6.0f);
    // The root is no tag; a missing bone leaves the answer alone.
    EXPECT_EQ(lerp(s, "root"), -1);
    EXPECT_EQ(lerp(s, "nothing"), -1);
    EXPECT_FLOAT_EQ(tag[0], 7.0f);
}

// Materials named by models and skins without a script are made as 3D
// materials (lit, with depth), not as the 2D pictures the same name gives
// the interface.
TEST_F(GLModelScene, ModelAndSkinMaterialsAreThreeDimensional) {
    qhandle_t model = RE_RegisterModel("models/korvantest/plain.md3");
    qhandle_t skin = RE_RegisterSkin("models/korvantest/plain.skin");
    ASSERT_GT(model, 0);
    ASSERT_GT(skin, 0);
    const Model& m = R_ModelTable().GetModelByHandle(model);
    ASSERT_TRUE(m.mdv[0]);
    ASSERT_EQ(m.mdv[0]->surfaces.size(), 1u);
    const auto* own = static_cast<const Shader*>(m.mdv[0]->surfaces[0]->material);
    ASSERT_NE(own, nullptr);
    const Shader* skinned = R_SkinShaderForModelSurface(skin, "quad", nullptr);
    const Shader* picture = R_GetShaderByHandle(RE_RegisterShader("models/korvantest/plainimage", 0));
    for (const Shader* shader : {own, skinned}) {
        ASSERT_NE(shader, nullptr);
        EXPECT_STREQ(shader->name, "models/korvantest/plainimage");
        EXPECT_FALSE(shader->defaultShader);
        EXPECT_EQ(shader->type, SHADER_3D_DYNAMIC);
        ASSERT_GT(shader->numStages, 0);
        EXPECT_EQ(shader->stages[0].type, ST_COLLAPSE_DIFFUSEMAP);
    }
    EXPECT_EQ(own, skinned);
    ASSERT_NE(picture, nullptr);
    EXPECT_NE(picture, own);
    EXPECT_EQ(picture->type, SHADER_2D);
}

// A light restricted to the entities added after it (flag 2) and before
// the next light only shadows those, and lights the others: without shadow
// mapping (cg_shadows waits for a renderer restart, so each setting is a
// process of its own) those get nothing.
TEST_F(GLModelScene, RestrictedLightTypesItsInteractionsByEntity) {
    ASSERT_EQ(LoadBundledMap(), "");
    qhandle_t model = RE_RegisterModel("models/korvantest/lit.md3");
    ASSERT_GT(model, 0);
    const Vec3 eye{128, 256, 128};
    const float origin[3] = {eye.x + 60, eye.y, eye.z};
    struct Case {
        int outside, inside, world;  // interaction types; -1 for none
    };
    const Case c = R_ImageConfig().shadowMapping ? Case{IA_LIGHT, IA_SHADOW, IA_LIGHT | IA_SHADOWCLIP}
                                                 : Case{IA_LIGHT, -1, IA_LIGHT};
    {
        R_FlushAndSync();
        RE_BeginFrame();
        RE_ClearScene();
        std::vector<RefEntity> entities;
        for (int i = 0; i < 5; i++) {
            entities.push_back(Entity(model, eye + Vec3{100, static_cast<float>(i - 2) * 30, 0}));
        }
        auto add = [&](int i) { RE_AddRefEntityToScene(reinterpret_cast<const refEntity_t*>(&entities[i])); };
        add(0);
        add(1);
        RE_AddDynamicLightToScene(origin, 128, 1, 1, 1, 1, 0, 2);
        add(2);
        add(3);
        // Radius 0 adds no light but closes the range of the one before.
        RE_AddDynamicLightToScene(origin, 0, 1, 1, 1, 1, 0, 0);
        add(4);
        refdef_t fd{};
        fd.width = glConfig.vidWidth;
        fd.height = glConfig.vidHeight;
        fd.fov_x = 90;
        fd.fov_y = 73.74f;
        fd.vieworg[0] = eye.x, fd.vieworg[1] = eye.y, fd.vieworg[2] = eye.z;
        fd.viewaxis[0][0] = fd.viewaxis[1][1] = fd.viewaxis[2][2] = 1.0f;
        fd.time = 1000;
        RE_RenderScene(&fd);
        const ViewParams& view = R_CurrentView();
        const trRefdef_t& rd = R_CurrentRefdef();
        std::vector<int> types(5, -1);
        std::vector<int> worldTypes;
        for (int i = 0; i < view.numInteractions; i++) {
            const interaction_t& ia = view.interactions[i];
            if (!ia.entity) {
                worldTypes.push_back(ia.type);
                continue;
            }
            int n = static_cast<int>(ia.entity - rd.entities);
            ASSERT_GE(n, 0);
            ASSERT_LT(n, 5);
            types[n] = ia.type;
        }
        EXPECT_EQ(types, (std::vector<int>{c.outside, c.outside, c.inside, c.inside, c.outside}));
        ASSERT_FALSE(worldTypes.empty());
        for (int t : worldTypes) {
            EXPECT_EQ(t, c.world);
        }
        RE_ClearScene();
        RE_EndFrame(nullptr, nullptr);
    }
}

// With shadow mapping, a light restricted to one of two quads standing
// before the room's far wall casts the shadow of that quad alone; the
// same light unrestricted shadows both. The light stands below the quads,
// so their shadows fall on the wall above where the eye sees them.
TEST_F(GLModelScene, RestrictedLightCastsOnlyItsOwnEntitysShadow) {
    if (!R_ImageConfig().shadowMapping) {
        GTEST_SKIP() << "this renderer started without shadow mapping";
    }
    ASSERT_EQ(LoadBundledMap(), "");
    qhandle_t model = 0;
    const Vec3 eye{128, 256, 128};
    const float light[3] = {300, 256, 60};
    const float wallX = 512, quadX = 450;
    const Vec3 ownQuad{quadX, 216, 128}, otherQuad{quadX, 296, 128};
    // Where each quad's shadow lands on the wall, seen from the eye.
    auto shadowPixel = [&](const Vec3& quad) {
        float k = (wallX - light[0]) / (quad.x - light[0]);
        Vec3 onWall{wallX, light[1] + (quad.y - light[1]) * k, 170};
        Vec3 d = onWall - eye;
        int x = CentreX() - static_cast<int>(d.y / d.x * static_cast<float>(glConfig.vidWidth) / 2);
        int y = CentreY() + static_cast<int>(d.z / d.x / 0.75f * static_cast<float>(glConfig.vidHeight) / 2);
        return std::pair<int, int>{x, y};
    };
    auto render = [&](bool quads, int lightFlags) {
        R_FlushAndSync();
        RE_BeginFrame();
        RE_ClearScene();
        RefEntity other = Entity(model, otherQuad), own = Entity(model, ownQuad);
        if (quads) {
            RE_AddRefEntityToScene(reinterpret_cast<const refEntity_t*>(&other));
        }
        RE_AddDynamicLightToScene(light, 400, 1, 1, 1, 1, 0, lightFlags);
        if (quads) {
            RE_AddRefEntityToScene(reinterpret_cast<const refEntity_t*>(&own));
        }
        RE_AddDynamicLightToScene(light, 0, 1, 1, 1, 1, 0, 0);
        refdef_t fd{};
        fd.width = glConfig.vidWidth;
        fd.height = glConfig.vidHeight;
        fd.fov_x = 90;
        fd.fov_y = 73.74f;
        fd.vieworg[0] = eye.x, fd.vieworg[1] = eye.y, fd.vieworg[2] = eye.z;
        fd.viewaxis[0][0] = fd.viewaxis[1][1] = fd.viewaxis[2][2] = 1.0f;
        fd.time = 1000;
        RE_RenderScene(&fd);
        R_FlushAndSync();
        Shot shot;
        R_BindFBO(R_FrameBuffers().mainFBO[RB_State().currentMainFBO & 1]);
        shot.width = glConfig.vidWidth;
        shot.rgba.resize(static_cast<size_t>(glConfig.vidWidth) * glConfig.vidHeight * 4);
        glReadPixels(0, 0, glConfig.vidWidth, glConfig.vidHeight, GL_RGBA, GL_UNSIGNED_BYTE, shot.rgba.data());
        R_BindNullFBO();
        RE_EndFrame(nullptr, nullptr);
        return shot;
    };
    auto [ownX, ownY] = shadowPixel(ownQuad);
    auto [otherX, otherY] = shadowPixel(otherQuad);
    // The casters drawn from the model's own buffer (frame-animated or
    // skinned) and from the stream.
    for (const char* file : {"models/korvantest/lit.md3", "models/korvantest/lit.md5mesh"}) {
        model = RE_RegisterModel(file);
        ASSERT_GT(model, 0);
        for (bool gpu : {true, false}) {
            SCOPED_TRACE(std::string(file) + (gpu ? " with r_vboModels 1" : " with r_vboModels 0"));
            SetVboModels(gpu);
            Shot bare = render(false, 0), restricted = render(true, 2), everyone = render(true, 0);
            const double ownBare = bare.Brightness(ownX, ownY), otherBare = bare.Brightness(otherX, otherY);
            EXPECT_LT(restricted.Brightness(ownX, ownY), ownBare - 15) << "the light's own quad casts its shadow";
            EXPECT_GT(restricted.Brightness(otherX, otherY), otherBare - 5) << "the other quad casts none";
            EXPECT_LT(everyone.Brightness(otherX, otherY), otherBare - 15) << "unrestricted, both quads cast one";
            EXPECT_LT(everyone.Brightness(ownX, ownY), ownBare - 15);
        }
    }
    SetVboModels(true);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}
