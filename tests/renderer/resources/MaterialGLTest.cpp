// The material system on a real GL context (Xvfb and Mesa's llvmpipe): the
// record layouts as the GLSL compiler lays them out, the generated buffers
// of a synthetic world, the compute passes against CPU references and the
// indirect draws they feed. llvmpipe has no bindless textures, so the
// capability record is forced to "material system in use, bindless off";
// residency runs on a table of our own.

#include <GL/glew.h>
#include <fmt/printf.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <regex>
#include <memory>
#include <set>
#include <sstream>

#include "renderer/backend/backend.h"
#include "renderer/backend/material/Material.h"
#include "renderer/programs/Catalogue.h"
#include "renderer/programs/GLSLCaps.h"
#include "renderer/programs/Headers.h"
#include "renderer/programs/MaterialLayout.h"
#include "renderer/programs/programs.h"
#include "renderer/programs/ProgramServices.h"
#include "renderer/programs/Sources.h"
#include "renderer/resources/Image.h"
#include "renderer/resources/ShaderInternal.h"
#include "renderer/world/world.h"
#include "ResourcesTestSupport.h"

namespace {

using namespace ResourcesTest;

// A shader record with its own stages, as the registry would finish it.
struct TestShader {
    // The shader's stages pointer is set to the data of the vector below, so that vector must keep
    // its size once AddShader has filled it; a later resize could move the stages and leave the
    // pointer dangling.
    shader_t shader;
    std::vector<shaderStage_t> stages;
};

// AddShader gives stage i the state word stateBits + i. A two-stage shader at 0x200 therefore has
// stages 0x200 and 0x201, which land in two materials, so the state words of different shaders
// have to stay further apart than their stage counts.
struct ShaderSpec {
    const char* name;
    float sort;
    int stages;
    uint32_t stateBits;
    int cullType;
    bool dynamic;  // a waveform colour on the first stage
};

// A sphere and what the view's five culling planes make of it.
struct SurfaceSpec {
    // An index into SmallWorld::shaders, read by MakeSmallWorld alone. Surface() takes its shader
    // as a pointer and ignores this field, so the tests that build their own surfaces leave it 0.
    int shader;
    float x, y, z, radius;
};

// World-space planes of a box view: |x| <= 10, |y| <= 10, z >= 0, and a far
// plane z <= 5 that the cull pass leaves out.
CullView BoxView() {
    CullView v;
    // Each row is a normal and a dist, and a point p is inside where dot(normal, p) - dist >= 0.
    // The second row gives -x + 10 >= 0, so x <= 10; the last gives -z + 5 >= 0, so z <= 5.
    const float planes[6][4] = {{1, 0, 0, -10}, {-1, 0, 0, -10}, {0, 1, 0, -10},
                                {0, -1, 0, -10}, {0, 0, 1, 0},    {0, 0, -1, -5}};
    for (int i = 0; i < 6; i++) {
        std::copy(planes[i], planes[i] + 3, v.frustum[i].normal);
        v.frustum[i].dist = planes[i][3];
    }
    // The indexes 0, 5, 10 and 15 are the diagonal of a 4x4 matrix, so this is the identity: the
    // eye sits at the origin and view space equals world space. The portal distances expected
    // later rest on that.
    for (int i = 0; i < 16; i++) {
        v.modelView[i] = i % 5 == 0 ? 1.0f : 0.0f;
    }
    return v;
}

// The CPU reference for the frustum test. A sphere is culled once its centre lies more than its
// radius behind one of the first five planes; a sphere that just touches a plane stays. At x = 12
// with radius 1 the distance to the x <= 10 plane is -2, below -1, so it goes; at x = 10.5 it is
// -0.5, so it stays.
bool FrustumCulled(const CullView& v, const BoundingSphere& s) {
    for (int i = 0; i < 5; i++) {
        const CullPlane& p = v.frustum[i];
        float d = p.normal[0] * s.origin[0] + p.normal[1] * s.origin[1] + p.normal[2] * s.origin[2] - p.dist;
        if (d < -s.radius) {
            return true;
        }
    }
    return false;
}

// Reads count elements of T back from a GL buffer. The offset is given in elements, not bytes, so
// T must have the size of the buffer's own record. Going through GL_COPY_READ_BUFFER leaves the
// storage, atomic counter and indirect bindings of the material system as they are.
template <typename T>
std::vector<T> ReadBuffer(GLuint buffer, size_t count, size_t firstElement = 0) {
    std::vector<T> out(count);
    glBindBuffer(GL_COPY_READ_BUFFER, buffer);
    glGetBufferSubData(GL_COPY_READ_BUFFER, GLintptr(firstElement * sizeof(T)), GLsizeiptr(count * sizeof(T)),
                       out.data());
    glBindBuffer(GL_COPY_READ_BUFFER, 0);
    return out;
}

// The small world of the checks: five shaders (one with a depth pre-pass,
// one dynamic), ten surfaces, a portal.
struct SmallWorld {
    // Pointers into the fixture's shaders_, which owns the shaders; they end with the fixture.
    // surfaces[i] is built from specs[i].
    std::vector<shader_t*> shaders;
    std::vector<MaterialSurface> surfaces;
    std::vector<SurfaceSpec> specs;
};

// Brings the image system, the forced capabilities, the compute programs and the one shared
// MaterialSystem up for each test and takes them down again. The state it touches is global to the
// process, so what SetUp changes here has to be put back or rebuilt, or it leaks into the next
// test.
class MaterialGL : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip returns from SetUp at this point and the test body does not run, but googletest
        // still calls TearDown, which therefore has to cope with a half-finished setup.
        if (!GLReady()) {
            GTEST_SKIP() << "no GL context (Xvfb and Mesa are needed)";
        }
        if (!GLEW_VERSION_4_5 || !GLEW_ARB_indirect_parameters) {
            GTEST_SKIP() << "the driver lacks GL 4.5 or indirect draw counts";
        }
        Cvar::SetValue("logs.level.default", "notice");
        ImageConfig& cfg = R_ImageConfig();
        // Starting from a default configuration drops whatever an earlier test set, such as the
        // bindless flag of the residency test. The window size is filled in before R_InitImages
        // runs.
        cfg = ImageConfig{};
        cfg.windowWidth = 320;
        cfg.windowHeight = 200;
        R_InitImages();

        // Copied before the fill and the overrides below, so that TearDown can put back the
        // capabilities as they stood before this test.
        savedCaps_ = glslCaps();
        GLSLCapabilities& c = glslCaps();
        GLSL_FillCapabilitiesFromContext(c, 320, 200);
        // The overrides come after the fill from the context, which would otherwise replace them,
        // and before GLSL_BuildHeaders, whose text depends on these capabilities.
        c.usingMaterialSystem = true;
        c.usingBindlessTextures = false;
        c.bindlessTexturesAvailable = false;
        savedStages_ = R_ShaderState().materialMaxStages;
        // Four command slots per surface. The compute programs are built after this with a
        // descriptor of 4 + 4 words, the 32-byte stride that ComputeRecordsMatchTheirGLSLLayout
        // expects and the descriptorSize of 8 in the small world.
        R_ShaderState().materialMaxStages = 4;
        GLSL_SetShaderKind(ShaderKind::BuiltIn);
        GLSL_BuildHeaders();
        GLSL_GetOrBuildDeformShader(nullptr, 0);
        // These four compute programs are needed for culling and depth reduction. The two material
        // programs are made by the tests that use them, since those tests first check for shader
        // draw parameters.
        Make(gl_clearSurfacesShader);
        Make(gl_depthReductionShader);
        Make(gl_cullShader);
        Make(gl_processSurfacesShader);

        MaterialSystem& ms = R_MaterialSystem();
        // R_MaterialSystem hands out one shared object, so the world of an earlier test is dropped
        // before the buffers are made.
        ms.Free();
        ms.GenBuffers(false);
    }

    void TearDown() override {
        // Covers both skips of SetUp: without a context GLReady fails, and with a context that is
        // too old gl_cullShader is still null because Make was not reached.
        if (!GLReady() || !gl_cullShader) {
            return;
        }
        MaterialSystem& ms = R_MaterialSystem();
        ms.Free();
        ms.DeleteBuffers();
        // The program is unbound and the global handles are cleared before programs_ is emptied,
        // as they point at objects programs_ owns and would dangle afterwards. A test that calls
        // Make on a further handle has to have it cleared here too.
        GLSLServices::BindNullProgram();
        gl_clearSurfacesShader = nullptr;
        gl_depthReductionShader = nullptr;
        gl_cullShader = nullptr;
        gl_processSurfacesShader = nullptr;
        gl_genericShaderMaterial = nullptr;
        gl_lightMappingShaderMaterial = nullptr;
        for (auto& p : programs_) {
            // The GL program names are deleted by hand while the context is up, and zeroed so that
            // nothing later takes a deleted name for a live program.
            for (GLShaderProgram& permutation : p->permutations) {
                if (permutation.program) {
                    glDeleteProgram(permutation.program);
                    permutation.program = 0;
                }
            }
        }
        programs_.clear();
        GLSL_FreeAllShaders();
        R_ShaderState().materialMaxStages = savedStages_;
        glslCaps() = savedCaps_;
        R_ShutdownImages();
    }

    // Creates a program object, stores it in the global handle the renderer uses and binds
    // permutation 0, which leaves selectedPermutation set for the tests that query the GL program.
    // The fixture keeps ownership; growth of programs_ moves the unique_ptrs but not the objects,
    // so earlier handles stay valid.
    template <typename T>
    T* Make(T*& handle) {
        auto p = std::make_unique<T>();
        GLSL_PrepareProgram(*p);
        handle = p.get();
        GL_BindProgram(p.get(), 0);
        programs_.push_back(std::move(p));
        return handle;
    }

    shader_t* AddShader(const ShaderSpec& spec) {
        // A deque does not move its elements when it grows at the end, so the shader_t pointers
        // returned by earlier calls stay valid. A vector here would break them.
        TestShader& t = shaders_.emplace_back();
        std::snprintf(t.shader.name, sizeof t.shader.name, "%s", spec.name);
        t.shader.type = SHADER_3D_STATIC;
        t.shader.sort = spec.sort;
        t.shader.cullType = spec.cullType;
        t.stages.resize(static_cast<size_t>(spec.stages));
        for (int i = 0; i < spec.stages; i++) {
            shaderStage_t& s = t.stages[static_cast<size_t>(i)];
            s.type = ST_COLORMAP;
            s.active = true;
            s.stateBits = spec.stateBits + static_cast<uint32_t>(i);
            // With dynamic set, only stage 0 gets the waveform colour; later stages keep a
            // constant one.
            s.rgbGen = spec.dynamic && i == 0 ? CGEN_WAVEFORM : CGEN_IDENTITY;
            // Picks the stage's functions, such as its shaderBinder, from the fields set so far,
            // so the stage type has to be assigned before this call.
            R_ChooseMaterialFunctions(s);
        }
        // Taken after the resize above, when the vector has its final storage.
        t.shader.stages = t.stages.data();
        t.shader.numStages = spec.stages;
        return &t.shader;
    }

    // An R32F image with every level allocated, as the built-in pyramid.
    static Image* Pyramid(const char* name, int width, int height, int levels) {
        ImageParams params;
        params.bits = IMG_R32F | IMG_NOPICMIP;
        params.filter = FT_NEAREST;
        params.wrapType = WrapType(WT_CLAMP);
        Image* image = R_CreateImage(name, nullptr, width, height, levels, params);
        glBindTexture(GL_TEXTURE_2D, image->glTexture);
        // Allocates each level at its halved size, never below 1: 13x7 gives 13x7, 6x3, 3x1 and
        // 1x1. The texels have no defined value until a test clears or writes them.
        for (int k = 0; k < levels; k++) {
            glTexImage2D(GL_TEXTURE_2D, k, GL_R32F, std::max(1, width >> k), std::max(1, height >> k), 0, GL_RED,
                         GL_FLOAT, nullptr);
        }
        glBindTexture(GL_TEXTURE_2D, 0);
        return image;
    }

    static MaterialSurface Surface(shader_t* shader, const SurfaceSpec& s, uint32_t index) {
        MaterialSurface m;
        m.shader = shader;
        // Six indexes per surface, so the first index doubles as the surface's identity: surface 3
        // starts at 18. The culling tests recognise surfaces in the culled commands by this value,
        // and the picture test lays out its index buffer to match.
        m.firstIndex = 6 * index;
        m.numIndexes = 6;
        m.sphere = BoundingSphere{{s.x, s.y, s.z}, s.radius};
        return m;
    }

    // Builds ten ordinary surfaces over the first four shaders and two portal surfaces. The state
    // words differ per shader, so no two shaders share a material. The order of the rows fixes the
    // material numbers, descriptor slots and golden dump, so a change here changes those
    // expectations as well.
    SmallWorld MakeSmallWorld() {
        SmallWorld w;
        const ShaderSpec shaders[] = {
            {"wall", 3.0f, 1, 0x100, 0, false},     {"floor", 3.0f, 2, 0x200, 0, false},
            {"glass", 9.0f, 1, 0x300, 1, false},    {"pulse", 3.0f, 1, 0x400, 0, true},
            {"prepass", 2.0f, 1, 0x500, 0, false},  {"portal", 3.0f, 1, 0x600, 0, false},
        };
        for (const ShaderSpec& s : shaders) {
            w.shaders.push_back(AddShader(s));
        }
        // The prepass shader has no surface row of its own; it comes into the world through the
        // wall surfaces, each of which gains an extra pre-pass surface.
        w.shaders[0]->depthShader = w.shaders[4];
        w.shaders[5]->isPortal = true;
        // Chosen against the box view with edge cases in mind. Row 2 at x = 10.5 crosses a plane
        // and stays; row 3 at y = -11 is at distance -1 with radius 1 and just stays, since the
        // test is a strict less-than; row 4 at z = -3 goes; row 5 at z = 100 stays because the
        // sixth plane is not tested. The portal at (1, 2, 2) is at distance 3 from the eye, the
        // one at x = 50 is outside.
        w.specs = {
            {0, 0, 0, 2, 1},     {0, 12, 0, 2, 1},  {1, 10.5f, 0, 2, 1}, {1, 0, -11, 2, 1}, {2, 0, 0, -3, 1},
            {2, 0, 0, 100, 1},   {3, 3, 3, 3, 1},   {3, -30, 0, 0, 1},   {0, 5, 5, 1, 1},   {1, 0, 0, -0.5f, 1},
            {5, 1, 2, 2, 0.5f},  {5, 50, 0, 0, 0.5f},
        };
        for (uint32_t i = 0; i < w.specs.size(); i++) {
            w.surfaces.push_back(Surface(w.shaders[static_cast<size_t>(w.specs[i].shader)], w.specs[i], i));
        }
        return w;
    }

    // Owns the program objects behind the global gl_... handles that Make fills.
    std::vector<std::unique_ptr<GLShader>> programs_;
    std::deque<TestShader> shaders_;
    GLSLCapabilities savedCaps_;
    uint8_t savedStages_ = 0;
};

TEST(MaterialLayout, DeclarationTextFollowsThePlacedRecord) {
    // vec4, float, vec3, float as the program places them: vec4, vec3,
    // float, float; 10 words padded to 12.
    std::vector<MaterialUniform> uniforms = {
        {"u_Color", "vec4", false, false, 0, 4},       {"u_Normal", "vec3", false, false, 0, 3},
        {"u_Alpha", "float", false, false, 0, 1},      {"u_Scale", "float", false, false, 0, 1},
        {"u_ColorMap", "sampler2D", false, true, 0, 2}, {"u_Bones", "vec4", false, false, 3, 4},
        {"u_ModelMatrix", "mat4", true, false, 0, 16},  {"u_Frustum", "vec4", true, false, 6, 4},
    };
    // Both spellings of a uniform declaration are present, plain and with a layout qualifier. The
    // expected text has neither, because the record's macros replace the names and a remaining
    // declaration would be rewritten by them.
    std::string source =
        "uniform vec4 u_Color;\n"
        "layout(binding = 0) uniform sampler2D u_ColorMap;\n"
        "// a uniform mentioned in a comment stays\n"
        "void main() { gl_FragColor = u_Color; }";
    // The trailing 2 becomes the two material_padding ints. The vec3 gets a padding int of its own
    // because std430 would otherwise place the following float in the vec3's fourth word, while
    // the record counts a vec3 as four words. The sampler is held as a uvec2 handle, and its macro
    // carries the suffix _initial, for the shader text to turn into a sampler.
    std::string out = R_MaterialDeclarationSource(uniforms, 10, 2, source);
    EXPECT_EQ(out,
              "#define USE_MATERIAL_SYSTEM\n"
              "\nstruct Material {\n"
              "  vec4 u_Color;\n"
              "  vec3 u_Normal;\n"
              "  int u_Normal_padding;\n"
              "  float u_Alpha;\n"
              "  float u_Scale;\n"
              "  uvec2 u_ColorMap;\n"
              "  vec4 u_Bones[ 3 ];\n"
              "  int material_padding0;\n"
              "  int material_padding1;\n"
              "};\n\n"
              "layout(std430, binding = 0) readonly buffer materialsSSBO {\n  Material materials[];\n};\n\n"
              "#define u_Color materials[baseInstance].u_Color\n"
              "#define u_Normal materials[baseInstance].u_Normal\n"
              "#define u_Alpha materials[baseInstance].u_Alpha\n"
              "#define u_Scale materials[baseInstance].u_Scale\n"
              "#define u_ColorMap_initial uvec2( materials[baseInstance].u_ColorMap )\n"
              "#define u_Bones materials[baseInstance].u_Bones\n"
              "\n"
              "uniform mat4 u_ModelMatrix;\n"
              "uniform vec4 u_Frustum[ 6 ];\n"
              "\n"
              "// a uniform mentioned in a comment stays\n"
              "void main() { gl_FragColor = u_Color; }\n");

    // Only global uniforms: no record, the source as it was.
    std::vector<MaterialUniform> globals = {{"u_ModelMatrix", "mat4", true, false, 0, 16}};
    EXPECT_EQ(R_MaterialDeclarationSource(globals, 0, 0, source), source);
}

TEST(MaterialLayout, BucketsAndStageDynamics) {
    struct Row {
        float sort;
        uint32_t bucket;
    };
    for (const Row& r : {Row{2.0f, 0}, Row{3.0f, 1}, Row{4.0f, 1}, Row{3.5f, 1}, Row{5.0f, 2}, Row{1.0f, 2},
                         Row{22.0f, 2}}) {
        // Sort 2 is the pre-pass bucket, 3 to 4 including fractions the opaque one, and the other
        // values tested go to bucket 2, on both sides: 1.0 lands there just as 5.0 and 22.0 do.
        EXPECT_EQ(R_MaterialBucketOfSort(r.sort), r.bucket) << r.sort;
    }

    struct DynamicRow {
        const char* what;
        // A plain function pointer, which a lambda converts to only while it captures nothing.
        void (*set)(shaderStage_t&);
        bool color, texMatrices, textures, dynamic;
    };
    // The texture modifiers are static so that the lambdas below can use them without a capture;
    // the stages also keep a pointer to them.
    static TexMod scroll;
    scroll.type = TMOD_SCROLL;
    static TexMod stretchNone;
    stretchNone.type = TMOD_STRETCH;
    static TexMod stretchSin;
    stretchSin.type = TMOD_STRETCH;
    stretchSin.wave.func = GF_SIN;
    // The four columns are colour, texture matrices, textures and the stage as a whole. A stretch
    // counts as dynamic only with a wave function set. The last two rows show that a condition or
    // a depth-scale expression makes the stage dynamic with none of the three parts being so.
    const DynamicRow rows[] = {
        {"static", [](shaderStage_t&) {}, false, false, false, false},
        {"waveform colour", [](shaderStage_t& s) { s.rgbGen = CGEN_WAVEFORM; }, true, false, false, true},
        {"expression alpha", [](shaderStage_t& s) { s.alphaGen = AGEN_CUSTOM; }, true, false, false, true},
        {"constant colour", [](shaderStage_t& s) { s.rgbGen = CGEN_CONST; }, false, false, false, false},
        {"scroll", [](shaderStage_t& s) { s.bundles[0].texMods = &scroll; s.bundles[0].numTexMods = 1; }, false,
         true, false, true},
        {"stretch without wave",
         [](shaderStage_t& s) { s.bundles[0].texMods = &stretchNone; s.bundles[0].numTexMods = 1; }, false, false,
         false, false},
        {"stretch with wave",
         [](shaderStage_t& s) { s.bundles[0].texMods = &stretchSin; s.bundles[0].numTexMods = 1; }, false, true,
         false, true},
        {"animation", [](shaderStage_t& s) { s.bundles[0].numImageAnimations = 2; }, false, false, true, true},
        {"video", [](shaderStage_t& s) { s.bundles[0].isVideoMap = true; }, false, false, true, true},
        {"condition", [](shaderStage_t& s) { s.ifExp.numOps = 1; }, false, false, false, true},
        {"depth scale", [](shaderStage_t& s) { s.depthScaleExp.numOps = 1; }, false, false, false, true},
    };
    for (const DynamicRow& r : rows) {
        shaderStage_t s;
        // Every row starts from a fixed colour, so that the one field its lambda changes accounts
        // for the result.
        s.rgbGen = CGEN_IDENTITY;
        r.set(s);
        R_ComputeStageDynamics(s);
        EXPECT_EQ(s.colorDynamic, r.color) << r.what;
        EXPECT_EQ(s.texMatricesDynamic, r.texMatrices) << r.what;
        EXPECT_EQ(s.texturesDynamic, r.textures) << r.what;
        EXPECT_EQ(s.dynamic, r.dynamic) << r.what;
    }
}

// The C++ side writes these records as raw memory and the compute shaders read them, so both must
// agree on each offset and stride. The test asks the linked programs for the layout the driver
// chose and compares it with offsetof and sizeof.
TEST_F(MaterialGL, ComputeRecordsMatchTheirGLSLLayout) {
    struct Member {
        GLShader* program;
        const char* variable;
        GLint offset;
        GLint stride;  // top-level array stride, -1 to skip
    };
    // In bytes: a sphere of four words (origin and radius) and four command slots, so 8 words or
    // 32 bytes. The four slots are the materialMaxStages set in SetUp.
    GLint descriptorStride = (4 + 4) * 4;
    const Member members[] = {
        {gl_cullShader, "surfaces[0].boundingSphere.origin", 0, descriptorStride},
        {gl_cullShader, "surfaces[0].boundingSphere.radius", 12, -1},
        {gl_cullShader, "surfaces[0].surfaceCommandIDs[0]", 16, -1},
        {gl_cullShader, "surfaceCommands[0].enabled", 0, GLint(sizeof(SurfaceCommand))},
        {gl_cullShader, "surfaceCommands[0].drawCommand.count", GLint(offsetof(SurfaceCommand, drawCommand)), -1},
        {gl_cullShader, "surfaceCommands[0].drawCommand.baseInstance",
         GLint(offsetof(SurfaceCommand, drawCommand) + offsetof(IndirectCompactCommand, baseInstance)), -1},
        {gl_cullShader, "portalSurfaces[0].drawSurfID", GLint(offsetof(PortalSurface, drawSurfID)),
         GLint(sizeof(PortalSurface))},
        {gl_cullShader, "portalSurfaces[0].distance", GLint(offsetof(PortalSurface, distance)), -1},
        {gl_processSurfacesShader, "culledCommands[0].count", 0, GLint(sizeof(GLIndirectCommand))},
        {gl_processSurfacesShader, "culledCommands[0].baseVertex", GLint(offsetof(GLIndirectCommand, baseVertex)),
         -1},
        {gl_processSurfacesShader, "culledCommands[0].baseInstance",
         GLint(offsetof(GLIndirectCommand, baseInstance)), -1},
    };
    for (const Member& m : members) {
        GLuint program = m.program->selectedPermutation->program;
        GLuint index = glGetProgramResourceIndex(program, GL_BUFFER_VARIABLE, m.variable);
        // An unknown or inactive name yields GL_INVALID_INDEX, and the query below would then
        // leave its zeros in place, which could pass for a real offset of 0.
        ASSERT_NE(index, GL_INVALID_INDEX) << m.variable;
        // The answers come back in this order: values[0] is the offset, values[1] the stride.
        GLenum props[] = {GL_OFFSET, GL_TOP_LEVEL_ARRAY_STRIDE};
        GLint values[2] = {};
        glGetProgramResourceiv(program, GL_BUFFER_VARIABLE, index, 2, props, 2, nullptr, values);
        EXPECT_EQ(values[0], m.offset) << m.variable;
        if (m.stride >= 0) {
            EXPECT_EQ(values[1], m.stride) << m.variable;
        }
    }
    // The batch table declares the 2048 uvec4 its 32 KiB buffer holds.
    GLuint process = gl_processSurfacesShader->selectedPermutation->program;
    GLuint block = glGetProgramResourceIndex(process, GL_UNIFORM_BLOCK, "ub_SurfaceBatches");
    ASSERT_NE(block, GL_INVALID_INDEX);
    GLenum size = GL_BUFFER_DATA_SIZE;
    GLint bytes = 0;
    glGetProgramResourceiv(process, GL_UNIFORM_BLOCK, block, 1, &size, 1, nullptr, &bytes);
    EXPECT_EQ(bytes, 32768);
}

namespace {

// A stage text whose handle samplers (T(u_X_initial)) stand as plain
// uniforms of their type, for a driver without bindless textures: what
// resolves this way resolves with the handles. The names found are listed.
std::string WithPlainSamplers(const std::string& text, std::set<std::string>& names) {
    // Matches text such as sampler2D(u_DiffuseMap_initial), with the type in group 1 and
    // u_DiffuseMap in group 2. The usampler3D alternative is needed: without it the match would
    // begin at its s, leave a stray u before the replacement and declare the wrong type.
    static const std::regex handle(R"((usampler3D|sampler2D|sampler3D|samplerCube)\((u_\w+)_initial\))");
    std::string declarations, out;
    std::set<std::string> declared;
    auto last = text.cbegin();
    for (std::sregex_iterator it(text.begin(), text.end(), handle), end; it != end; ++it) {
        const std::smatch& m = *it;
        // Copies the text between the previous match and this one unchanged; the tail after the
        // last match is added behind the loop.
        out.append(last, m[0].first);
        out += "plain_" + m[2].str();
        last = m[0].second;
        names.insert(m[2].str());
        // A sampler read in several places is declared once, as a second declaration would be one
        // too many. This set belongs to the call, while names is the caller's and only gains
        // entries.
        if (declared.insert(m[2].str()).second) {
            declarations += "uniform " + m[1].str() + " plain_" + m[2].str() + ";\n";
        }
    }
    out.append(last, text.cend());
    // The declarations go in front so that they precede each use. That works because the caller
    // hands the version line to the compiler in an earlier string; a version line inside text
    // would no longer come first.
    return declarations + out;
}

// Erases each occurrence of line, which must not be empty: an empty string is found at position 0
// again and again and the loop would not end. Callers include the newline, so that no blank line
// is left.
std::string WithoutLine(std::string text, const std::string& line) {
    for (size_t at; (at = text.find(line)) != std::string::npos;) {
        text.erase(at, line.size());
    }
    return text;
}

}  // namespace

// The bindless variants of the material programs, which this driver cannot
// build: their text as the builder assembles it (headers, permutation
// macros, the program's source with its record declaration) compiles once
// the handle samplers stand as plain uniforms, so every sampler name
// resolves, in main and in the shared parts included before it (light
// tiles, normal and height maps).
TEST_F(MaterialGL, BindlessVariantsNameEverySamplerWhereItIsRead) {
    if (!GLEW_ARB_shader_draw_parameters) {
        GTEST_SKIP() << "the driver lacks shader draw parameters";
    }
    GLSLCapabilities& c = glslCaps();
    GLSLCapabilities saved = c;
    // Pretends that bindless textures exist, which affects the generated text only. The programs
    // of this test are prepared but not bound through Make, so the driver is not asked to build
    // the variants as they stand.
    c.usingBindlessTextures = true;
    c.bindlessTexturesAvailable = true;
    c.realtimeLighting = true;
    c.normalMapping = true;
    c.specularMapping = true;
    GLSL_BuildHeaders();
    struct Case {
        const char* name;
        std::unique_ptr<GLShader> program;
        std::vector<const char*> macros;
        std::vector<const char*> samplers;  // read through the record
    };
    Case cases[3];
    cases[0] = {"light mapping, relief map", std::make_unique<GLShader_lightMappingMaterial>(),
                {"USE_BSP_SURFACE", "USE_DELUXE_MAPPING", "USE_RELIEF_MAPPING", "USE_REFLECTIVE_SPECULAR"},
                {"u_DiffuseMap", "u_MaterialMap", "u_LightMap", "u_DeluxeMap", "u_NormalMap", "u_HeightMap",
                 "u_LightTiles"}};
    cases[1] = {"light mapping, grid, height in the normal map", std::make_unique<GLShader_lightMappingMaterial>(),
                {"USE_GRID_LIGHTING", "USE_GRID_DELUXE_MAPPING", "USE_HEIGHTMAP_IN_NORMALMAP", "USE_RELIEF_MAPPING"},
                {"u_LightGrid1", "u_LightGrid2", "u_NormalMap", "u_LightTiles"}};
    cases[2] = {"generic", std::make_unique<GLShader_genericMaterial>(), {}, {"u_ColorMap"}};
    const GLShaderRegistry& registry = shaderRegistry();
    std::string headers;
    // The order matters: the version declaration has to open the shader, and the later headers may
    // rely on the earlier ones.
    for (const GLHeader* h : {&registry.versionDeclaration, &registry.compatHeader, &registry.engineConstants,
                              &registry.fragmentHeader}) {
        headers += h->text;
    }
    // Shows that the headers were really rebuilt for bindless textures; otherwise the two removals
    // below would find nothing and the test would check the wrong variant.
    ASSERT_NE(headers.find("#define HAVE_ARB_bindless_texture"), std::string::npos);
    // A required extension the driver lacks is a compile error, and the layout line below belongs
    // to that extension. Both go, while the macro stays defined so that the bindless code paths
    // are still compiled.
    headers = WithoutLine(headers, "#extension GL_ARB_bindless_texture : require\n");
    headers = WithoutLine(headers, "layout(bindless_sampler) uniform;\n");
    for (Case& k : cases) {
        SCOPED_TRACE(k.name);
        GLSL_PrepareProgram(*k.program);
        // A size of 0 would mean that the program has no record, and so nothing to read its
        // samplers from.
        ASSERT_GT(k.program->materialStructSize, 0u);
        std::string definitions;
        for (const char* m : k.macros) {
            // The guard leaves a macro alone that is already defined. The definitions stand before
            // the program's text because its conditionals are decided as the preprocessor reaches
            // them.
            definitions += fmt::sprintf("#ifndef %s\n#define %s 1\n#endif\n", m, m);
        }
        std::set<std::string> names;
        std::string text = WithPlainSamplers(definitions + k.program->fragmentShaderText, names);
        for (const char* sampler : k.samplers) {
            EXPECT_TRUE(names.count(sampler)) << sampler << " is not read from the record";
        }
        // One fragment shader is compiled without linking; that is enough to find an undeclared
        // sampler name.
        GLuint shader = glCreateShader(GL_FRAGMENT_SHADER);
        const GLchar* strings[] = {headers.c_str(), text.c_str()};
        glShaderSource(shader, 2, strings, nullptr);
        glCompileShader(shader);
        GLint status = 0;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
        GLint length = 0;
        glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
        // At least one character, so that the buffer exists even when the driver reports an empty
        // log.
        std::string log(static_cast<size_t>(std::max(length, 1)), '\0');
        glGetShaderInfoLog(shader, length, nullptr, log.data());
        EXPECT_TRUE(status) << log;
        glDeleteShader(shader);
    }
    // The probes' blend changes with the eye, so it stays a GL uniform.
    for (const GLUniform* u : cases[0].program->uniforms) {
        if (std::string(u->name) == "u_EnvironmentInterpolation") {
            EXPECT_TRUE(u->global);
        }
    }
    // Restores the capabilities first, then the headers, whose text is derived from them.
    c = saved;
    GLSL_BuildHeaders();
}

// Walks the program's uniforms in record order, adds up where each should lie and compares this
// with the offsets the linked GLSL struct really has. The same sum must give materialStructSize,
// on which the writer of the record depends.
TEST_F(MaterialGL, MaterialRecordOfAProgramMatchesItsGLSLStruct) {
    if (!GLEW_ARB_shader_draw_parameters) {
        GTEST_SKIP() << "the driver lacks shader draw parameters";
    }
    GLShader* programs[] = {Make(gl_genericShaderMaterial), Make(gl_lightMappingShaderMaterial)};
    for (GLShader* p : programs) {
        SCOPED_TRACE(p->name);
        ASSERT_GT(p->materialStructSize, 0u);
        ASSERT_NE(p->selectedPermutation, nullptr);
        ASSERT_NE(p->selectedPermutation->program, 0u) << "the material variant does not build";
        EXPECT_NE(p->vertexShaderText.find("#define USE_MATERIAL_SYSTEM\n"), std::string::npos);
        EXPECT_NE(p->vertexShaderText.find("in_baseInstance = baseInstance;"), std::string::npos)
            << "the vertex stage hands the record index on";
        EXPECT_NE(p->fragmentShaderText.find("material_fp.glsl"), std::string::npos);
        GLuint program = p->selectedPermutation->program;
        GLint offset = 0;
        int checked = 0;
        for (const GLUniform* u : p->uniforms) {
            // Global uniforms stay ordinary GL uniforms, and without bindless textures the
            // samplers are bound to units, so neither takes room in the record.
            if (u->global || u->isTexture) {
                continue;
            }
            std::string name = std::string("materials[0].") + u->name + (u->arrayLength > 0 ? "[0]" : "");
            // A vec3 takes four words, its padding int included. A vec4 followed by a vec3 and a
            // float thus gives byte offsets 0, 16 and 32.
            GLint words = static_cast<GLint>(u->std430Size == 3 ? 4 : u->std430Size);
            GLint here = offset;
            // Advanced before the lookup, because a member that no stage reads still takes its
            // place in the struct although the query skips it. An arrayLength of 0 means a single
            // value and counts as 1.
            offset += 4 * words * std::max(u->arrayLength, 1);
            GLuint index = glGetProgramResourceIndex(program, GL_BUFFER_VARIABLE, name.c_str());
            // A member no stage reads is left out of the program's list.
            if (index == GL_INVALID_INDEX) {
                continue;
            }
            GLenum props[] = {GL_OFFSET, GL_TOP_LEVEL_ARRAY_STRIDE};
            GLint values[2] = {-1, -1};
            glGetProgramResourceiv(program, GL_BUFFER_VARIABLE, index, 2, props, 2, nullptr, values);
            EXPECT_EQ(values[0], here) << name;
            // The distance between two records in the buffer, padding included and in bytes. Were
            // it different, each record after the first would be read from the wrong place.
            EXPECT_EQ(static_cast<uint32_t>(values[1]), 4 * (p->materialStructSize + p->materialStructPadding))
                << name;
            checked++;
        }
        // Keeps the test from passing on nothing, should most names fail to resolve.
        EXPECT_GT(checked, 3);
        EXPECT_EQ(static_cast<uint32_t>(offset) / 4, p->materialStructSize);
        // A struct holding a vec4 is aligned to 16 bytes in std430, so the padded size has to be a
        // multiple of four words.
        EXPECT_EQ((p->materialStructSize + p->materialStructPadding) % 4, 0u);
        // A surface's values fill its record and stop there: without bindless
        // textures the samplers have no place in it.
        std::vector<uint8_t> record(4 * size_t(p->materialStructSize + p->materialStructPadding) + 64);
        // Returns the position behind the last byte written, which must be the size without
        // padding. The 64 spare bytes of the vector take a small overrun, so that it shows up in
        // the comparison below instead of damaging the heap.
        uint8_t* end = p->WriteUniformsToMaterialBuffer(record.data());
        EXPECT_EQ(end - record.data(), std::ptrdiff_t(4 * p->materialStructSize));
    }
}

// The light-mapping binder hands a grid-lit material the world's light-grid
// placement, a per-view value the record does not hold.
TEST_F(MaterialGL, LightMappingBinderSetsTheWorldsLightGrid) {
    if (!GLEW_ARB_shader_draw_parameters) {
        GTEST_SKIP() << "the driver lacks shader draw parameters";
    }
    Make(gl_lightMappingShaderMaterial);
    // A reference to the renderer's own global record, which is why a copy is kept and written
    // back at the end.
    WorldImages& world = RB_WorldImages();
    WorldImages saved = world;
    world.loaded = true;
    world.lightGridOrigin = Vec3{0.25f, 0.5f, 0.75f};
    // Powers of two are exact as floats, and the six values all differ, so a swapped component or
    // a mix-up of origin and scale would show.
    world.lightGridScale = Vec3{1.0f / 64, 1.0f / 128, 1.0f / 256};
    shaderStage_t stage;
    stage.type = ST_DIFFUSEMAP;
    R_ChooseMaterialFunctions(stage);
    ASSERT_NE(stage.shaderBinder, nullptr);
    MaterialRecord m;
    m.bspSurface = true;
    m.enableGridLighting = true;
    // The binder makes the light-mapping program current, so the program to query is taken from
    // GL_CURRENT_PROGRAM afterwards; the permutation it picks depends on the two flags set above.
    stage.shaderBinder(&m);
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    ASSERT_NE(program, 0);
    struct Row {
        const char* name;
        Vec3 value;
    };
    for (const Row& r : {Row{"u_LightGridOrigin", world.lightGridOrigin}, Row{"u_LightGridScale", world.lightGridScale}}) {
        GLint location = glGetUniformLocation(static_cast<GLuint>(program), r.name);
        // The location is -1 when the bound permutation does not use the uniform, which would mean
        // that grid lighting was not selected.
        ASSERT_GE(location, 0) << r.name;
        float v[3] = {};
        glGetUniformfv(static_cast<GLuint>(program), location, v);
        EXPECT_FLOAT_EQ(v[0], r.value.x) << r.name;
        EXPECT_FLOAT_EQ(v[1], r.value.y) << r.name;
        EXPECT_FLOAT_EQ(v[2], r.value.z) << r.name;
    }
    world = saved;
}

TEST_F(MaterialGL, WithoutBindlessTexturesSurfacesShowingOtherImagesGetTheirOwnMaterial) {
    MaterialSystem& ms = R_MaterialSystem();
    BuiltinImageSlots& b = R_Builtins();
    // All three shaders share sort, state word and cull type, so the image is the one thing left
    // to tell their materials apart. Without handles in the record a draw can use just the
    // textures bound for its material.
    shader_t* red = AddShader({"red", 3.0f, 1, 0x100, 0, false});
    shader_t* alsoRed = AddShader({"alsoRed", 3.0f, 1, 0x100, 0, false});
    shader_t* green = AddShader({"green", 3.0f, 1, 0x100, 0, false});
    red->stages[0].bundles[0].image[0] = b.redImage;
    alsoRed->stages[0].bundles[0].image[0] = b.redImage;
    green->stages[0].bundles[0].image[0] = b.greenImage;
    std::vector<MaterialSurface> surfaces = {Surface(red, {0, 0, 0, 1, 1}, 0), Surface(alsoRed, {0, 1, 0, 1, 1}, 1),
                                             Surface(green, {0, 2, 0, 1, 1}, 2)};
    ASSERT_TRUE(ms.GenerateWorldMaterials(surfaces));
    // Two materials for three surfaces: the two red shaders share the first, with two commands,
    // and green gets the second.
    ASSERT_EQ(ms.buckets[1].materials.size(), 2u);
    EXPECT_EQ(ms.buckets[1].materials[0].units[0].image, b.redImage);
    EXPECT_EQ(ms.buckets[1].materials[0].drawCommands.size(), 2u);
    EXPECT_EQ(ms.buckets[1].materials[1].units[0].image, b.greenImage);
}

TEST_F(MaterialGL, CounterClearingTouchesOnlyItsFrame) {
    MaterialSystem& ms = R_MaterialSystem();
    SmallWorld w = MakeSmallWorld();
    ASSERT_TRUE(ms.GenerateWorldMaterials(w.surfaces));
    // A recognisable value in the whole buffer, so that a counter which StartFrame did not touch
    // can be told from one it set to 0.
    GLuint junk = 0xdeadbeef;
    glBindBuffer(GL_ATOMIC_COUNTER_BUFFER, ms.atomicCommandCountersBuffer.Id());
    glClearBufferData(GL_ATOMIC_COUNTER_BUFFER, GL_R32UI, GL_RED_INTEGER, GL_UNSIGNED_INT, &junk);
    glBindBuffer(GL_ATOMIC_COUNTER_BUFFER, 0);
    // The buffer holds 1280 counters: two frames of 10 views with 64 materials each, so 640 per
    // frame. Frame 1 goes first and must leave counters 0 to 639 as junk; after frame 0 the whole
    // buffer is zero, since the upper half was cleared in the round before.
    for (uint32_t frame : {1u, 0u}) {
        ms.nextFrame = frame;
        ms.StartFrame();
        std::vector<uint32_t> counters = ReadBuffer<uint32_t>(ms.atomicCommandCountersBuffer.Id(), 1280);
        for (uint32_t i = 0; i < 1280; i++) {
            bool cleared = i / 640 == frame || (frame == 0 && i >= 640);
            ASSERT_EQ(counters[i], cleared ? 0u : junk) << "frame " << frame << " counter " << i;
        }
    }
}

TEST_F(MaterialGL, SmallWorldBuffersAndCulling) {
    MaterialSystem& ms = R_MaterialSystem();
    SmallWorld w = MakeSmallWorld();
    ASSERT_TRUE(ms.GenerateWorldMaterials(w.surfaces));

    // Buckets: the pre-pass material, the opaque stages (one material per
    // state word), the translucent one.
    EXPECT_EQ(ms.buckets[0].materials.size(), 1u);
    // The wall, the two stages of the floor and the dynamic pulse shader. Glass at sort 9 falls
    // into bucket 2.
    EXPECT_EQ(ms.buckets[1].materials.size(), 4u);
    EXPECT_EQ(ms.buckets[2].materials.size(), 1u);
    EXPECT_EQ(ms.totalPortals, 2u);
    // The two portal surfaces are counted in totalPortals and get no descriptor.
    EXPECT_EQ(ms.surfaceDescriptorsCount, 10u);
    // Each of the six materials has fewer than 64 commands and so fills one batch.
    EXPECT_EQ(ms.totalBatchCount, 6u);
    EXPECT_EQ(ms.dynamicDrawSurfs.size(), 2u);
    EXPECT_EQ(ms.descriptorSize, 8u);

    // A surface with a depth pre-pass: slot 0 is the pre-pass command, its
    // stage follows, the rest are 0.
    const MaterialSystem::Contents& g = ms.Generated();
    const uint32_t* first = g.surfaceDescriptors.data();
    // A command slot holds 64 * batch + position in the batch + 1; the added 1 keeps 0 free to
    // mean no command. The pre-pass material owns batch 0 and the wall batch 1, so the first wall
    // surface has 1 and 65.
    EXPECT_EQ(first[4], 0 * 64 + 0 + 1u);
    EXPECT_EQ(first[5], 1 * 64 + 0 + 1u);
    EXPECT_EQ(first[6], 0u);
    float radius;
    // The descriptor is an array of 32-bit words in which the sphere is stored as float bits, so
    // the word is copied, not converted.
    std::memcpy(&radius, first + 3, 4);
    EXPECT_EQ(radius, 1.0f);
    // Batches: (global index, first batch) pairs, the rest zero.
    for (uint32_t b = 0; b < ms.totalBatchCount; b++) {
        // With one batch per material both numbers of the pair equal b; they would drift apart
        // once a material needed a second batch.
        EXPECT_EQ(g.surfaceBatches[2 * b], b) << b;
        EXPECT_EQ(g.surfaceBatches[2 * b + 1], b) << b;
    }
    EXPECT_TRUE(std::all_of(g.surfaceBatches.begin() + 2 * ms.totalBatchCount, g.surfaceBatches.end(),
                            [](uint32_t v) { return v == 0; }));

    CullView view = BoxView();
    // The view is put in the slot of the coming frame before StartFrame, which makes that slot the
    // current one and flips nextFrame. The index is kept in culledFrame because the results are
    // read back from that frame's part of the buffers.
    ms.frames[ms.nextFrame].views[0] = view;
    ms.frames[ms.nextFrame].viewCount = 1;
    uint32_t culledFrame = ms.nextFrame;
    ms.StartFrame();
    ms.CullSurfaces(true, false, nullptr);
    EXPECT_EQ(ms.currentFrame, culledFrame);
    EXPECT_EQ(ms.nextFrame, culledFrame ^ 1u);

    // The CPU reference: per material, the set of (first index, slot) of
    // the visible surfaces' commands.
    std::map<uint32_t, std::multiset<std::pair<uint32_t, uint32_t>>> expected;
    for (const MaterialSurface& d : ms.drawSurfs) {
        // A pre-pass surface directly follows the surface it was made for in drawSurfs and is
        // judged by that surface's sphere, so the two are culled together. The step back relies on
        // this order, in which a pre-pass surface cannot come first.
        const MaterialSurface& owner = d.depthPrePass ? *(&d - 1) : d;
        if (FrustumCulled(view, owner.sphere)) {
            continue;
        }
        for (int j = 0; j < d.shader->numStages; j++) {
            const MaterialRecord& m = ms.buckets[d.materialPackIDs[j]].materials[d.materialIDs[j]];
            const MaterialDrawCommand& dc = m.drawCommands[d.drawCommandIDs[j]];
            // Pairs in a multiset, because the compute pass appends commands through atomic
            // counters and their order within a material is not fixed.
            expected[m.globalID].insert({dc.firstIndex, dc.baseInstance});
        }
    }
    // View 0 of the culled frame. With 10 views per frame this is 0 or 10, so the counters begin
    // at element 0 or 640, and the culled commands at that many blocks of surfaceCommandsCount.
    uint32_t viewFrame = 0 + 10 * culledFrame;
    std::vector<uint32_t> counters = ReadBuffer<uint32_t>(ms.atomicCommandCountersBuffer.Id(), 64, 64 * viewFrame);
    std::vector<GLIndirectCommand> culled = ReadBuffer<GLIndirectCommand>(
        ms.culledCommandsBuffer.Id(), ms.surfaceCommandsCount, size_t(ms.surfaceCommandsCount) * viewFrame);
    for (const MaterialBucket& bucket : ms.buckets) {
        for (const MaterialRecord& m : bucket.materials) {
            // For a material with no visible surface the map creates an empty set here, so its
            // counter is required to be 0.
            ASSERT_EQ(counters[m.globalID], expected[m.globalID].size()) << "material " << m.globalID;
            std::multiset<std::pair<uint32_t, uint32_t>> got;
            for (uint32_t i = 0; i < counters[m.globalID]; i++) {
                // The visible commands of a material are packed from the start of its first batch,
                // 64 entries per batch. Entries past the counter are leftovers and are not looked
                // at.
                const GLIndirectCommand& c = culled[64 * m.surfaceCommandBatchOffset + i];
                EXPECT_EQ(c.count, 6u);
                EXPECT_EQ(c.instanceCount, 1u);
                EXPECT_EQ(c.baseVertex, 0);
                got.insert({c.firstIndex, c.baseInstance});
            }
            EXPECT_EQ(got, expected[m.globalID]) << "material " << m.globalID;
        }
    }

    // Portals: the visible one gets its distance, the other -1.
    ASSERT_TRUE(ms.portalSurfacesSSBO.Mapped());
    // One block of two portals per view and frame, in the order of the portal surfaces.
    std::vector<PortalSurface> portals =
        ReadBuffer<PortalSurface>(ms.portalSurfacesSSBO.Id(), 2, size_t(2) * (culledFrame * 10 + 0));
    EXPECT_NEAR(portals[0].distance, std::sqrt(1.0f + 4.0f + 4.0f), 1e-4f);
    EXPECT_EQ(portals[1].distance, -1.0f);
    EXPECT_EQ(portals[1].drawSurfID, 1u);
    // The portal code's view of it: the visible portal's copy, nearest
    // first; the portal views see none.
    ASSERT_EQ(ms.portalDrawSurfs.size(), 2u);
    EXPECT_EQ(ms.portalDrawSurfs[0].shader, w.shaders[5]);
    std::vector<MaterialSystem::VisiblePortal> visible = ms.VisiblePortals(0);
    ASSERT_EQ(visible.size(), 1u);
    EXPECT_EQ(visible[0].drawSurfID, 0u);
    EXPECT_NEAR(visible[0].distance, 3.0f, 1e-4f);
    EXPECT_TRUE(ms.VisiblePortals(1).empty());
    // While r_lockpvs is set the portal list comes back empty even for the view that saw one. It
    // is set back to 0 at once because cvars outlive the test.
    Cvar::SetValue("r_lockpvs", "1");
    EXPECT_TRUE(ms.VisiblePortals(0).empty());
    Cvar::SetValue("r_lockpvs", "0");

    // Both cullings off: every command of every material is drawn.
    ms.frames[ms.nextFrame] = ms.frames[ms.currentFrame];
    // The other frame slot, which was given a copy of the view. Reading its own counters shows
    // that the second run does not depend on the results of the first.
    culledFrame = ms.nextFrame;
    ms.StartFrame();
    ms.CullSurfaces(false, false, nullptr);
    counters = ReadBuffer<uint32_t>(ms.atomicCommandCountersBuffer.Id(), 64, 64 * (10 * culledFrame));
    for (const MaterialBucket& bucket : ms.buckets) {
        for (const MaterialRecord& m : bucket.materials) {
            EXPECT_EQ(counters[m.globalID], m.drawCommands.size()) << "material " << m.globalID;
        }
    }
}

TEST_F(MaterialGL, CompactionAcrossBatchesAndOcclusionExtremes) {
    MaterialSystem& ms = R_MaterialSystem();
    shader_t* shader = AddShader({"many", 3.0f, 1, 0x100, 0, false});
    std::vector<MaterialSurface> surfaces;
    for (uint32_t i = 0; i < 130; i++) {
        // Every third surface lies outside the box.
        float x = i % 3 == 0 ? 40.0f : static_cast<float>(i % 7) - 3.0f;
        // The spheres lie between z = -5 and z = -9, in front of an eye looking down -z and well
        // clear of it. All share one shader, so the 130 commands go into a single material.
        surfaces.push_back(Surface(shader, {0, x, 0, -5.0f - static_cast<float>(i % 5), 0.5f}, i));
    }
    ASSERT_TRUE(ms.GenerateWorldMaterials(surfaces));
    ASSERT_EQ(ms.buckets[1].materials.size(), 1u);
    EXPECT_EQ(ms.totalBatchCount, 3u);  // 130 commands: 64 + 64 + 2

    // The view looks down -z from the origin; the box planes hold |x|, |y|
    // within 10 and z <= 0.
    CullView view = BoxView();
    // Turns the plane z >= 0 into z <= 0, to match the direction of view.
    view.frustum[4].normal[2] = -1.0f;
    view.p00 = 1.0f;
    view.p11 = 1.0f;

    // A pyramid of far depth hides nothing; of zero depth, everything in
    // front of the near plane.
    Image* pyramid = Pyramid("_testPyramid", 16, 16, 5);
    ASSERT_NE(pyramid, nullptr);
    struct Row {
        float depth;
        bool occlusion;
        uint32_t visible;
    };
    uint32_t inside = 0;
    for (uint32_t i = 0; i < 130; i++) {
        // Of the numbers 0 to 129, 44 are multiples of three and lie at x = 40, which leaves 86
        // inside.
        inside += i % 3 == 0 ? 0 : 1;
    }
    // The third row repeats the zero depth with occlusion off and expects all 86 again, so the
    // zero in the second row must come from the pyramid and not from the frustum test.
    for (const Row& r : {Row{1.0f, true, inside}, Row{0.0f, true, 0}, Row{0.0f, false, inside}}) {
        for (GLint level = 0; level < 5; level++) {
            // All levels get the same depth, so the outcome does not depend on which level a
            // sphere is compared with.
            glClearTexImage(pyramid->glTexture, level, GL_RED, GL_FLOAT, &r.depth);
        }
        // Set in each round, because StartFrame alternates between two frame slots.
        ms.frames[ms.nextFrame].views[0] = view;
        ms.frames[ms.nextFrame].viewCount = 1;
        uint32_t culledFrame = ms.nextFrame;
        ms.StartFrame();
        ms.CullSurfaces(true, r.occlusion, pyramid);
        // The one material has global index 0, so its counter for view 0 is the first of the
        // frame's 640.
        uint32_t count = ReadBuffer<uint32_t>(ms.atomicCommandCountersBuffer.Id(), 1, 640 * culledFrame)[0];
        EXPECT_EQ(count, r.visible) << "depth " << r.depth << " occlusion " << r.occlusion;
        if (r.visible == inside) {
            std::vector<GLIndirectCommand> culled = ReadBuffer<GLIndirectCommand>(
                ms.culledCommandsBuffer.Id(), count, size_t(ms.surfaceCommandsCount) * 10 * culledFrame);
            std::set<uint32_t> firstIndexes;
            for (const GLIndirectCommand& c : culled) {
                firstIndexes.insert(c.firstIndex);
            }
            // First indexes are unique per surface, so 86 different values among 86 commands mean
            // that none was lost or doubled where batches meet. Surface 0 is one of those outside,
            // hence no command with first index 0.
            EXPECT_EQ(firstIndexes.size(), inside);
            EXPECT_EQ(firstIndexes.count(0u), 0u);
        }
    }

    // A sphere across the near plane is never hidden by the pyramid.
    std::vector<MaterialSurface> near = {Surface(shader, {0, 0, 0, -1.0f, 2.0f}, 0)};
    // Generating again replaces the world of 130 surfaces. The sphere is centred at z = -1 with
    // radius 2 and reaches behind the eye, so it has no usable nearest depth to compare, and even
    // a pyramid of zeros must leave it visible.
    ASSERT_TRUE(ms.GenerateWorldMaterials(near));
    float zero = 0.0f;
    for (GLint level = 0; level < 5; level++) {
        glClearTexImage(pyramid->glTexture, level, GL_RED, GL_FLOAT, &zero);
    }
    ms.frames[ms.nextFrame].views[0] = view;
    ms.frames[ms.nextFrame].viewCount = 1;
    uint32_t culledFrame = ms.nextFrame;
    ms.StartFrame();
    ms.CullSurfaces(true, true, pyramid);
    EXPECT_EQ(ReadBuffer<uint32_t>(ms.atomicCommandCountersBuffer.Id(), 1, 640 * culledFrame)[0], 1u);
}

TEST_F(MaterialGL, DepthPyramidOnOddSizes) {
    MaterialSystem& ms = R_MaterialSystem();
    const int w = 13, h = 7;
    std::vector<float> depth(size_t(w) * h);
    for (size_t i = 0; i < depth.size(); i++) {
        // A fixed scatter of depths: 0, 0.919, 0.838 and so on. 7919 and 1000 have no common
        // factor, so the 91 values all differ and a texel taken from the wrong place changes the
        // result.
        depth[i] = static_cast<float>((i * 7919) % 1000) / 1000.0f;
    }
    ImageParams depthParams;
    depthParams.bits = IMG_R32F | IMG_NOPICMIP;
    depthParams.filter = FT_NEAREST;
    depthParams.wrapType = WrapType(WT_CLAMP);
    Image* source = R_CreateImage("_testDepthSource", nullptr, w, h, 1, depthParams);
    ASSERT_NE(source, nullptr);
    glBindTexture(GL_TEXTURE_2D, source->glTexture);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, w, h, GL_RED, GL_FLOAT, depth.data());
    int levels = 4;  // 13x7, 6x3, 3x1, 1x1
    Image* pyramid = Pyramid("_testDepthPyramid", w, h, levels);
    ASSERT_NE(pyramid, nullptr);
    GL_ResetTextureUnits();
    ms.DepthReduction(pyramid, source);
    // Waits for the compute work before the levels are read back.
    glFinish();

    // The reference is built on the CPU from the source depths, each level from the reference
    // before it and not from what GL returned, so an error in one level is not carried into the
    // expectation for the next.
    std::vector<float> level = depth;
    int lw = w, lh = h;
    for (int l = 0; l < levels; l++) {
        if (l > 0) {
            int nw = std::max(lw / 2, 1), nh = std::max(lh / 2, 1);
            auto at = [&](int x, int y) {
                // Texels outside the level count as 0, which cannot win a maximum over depths that
                // are not negative.
                return x < lw && y < lh ? level[size_t(y) * lw + x] : 0.0f;
            };
            std::vector<float> next(size_t(nw) * nh);
            for (int y = 0; y < nh; y++) {
                for (int x = 0; x < nw; x++) {
                    float d = std::max({at(2 * x, 2 * y), at(2 * x + 1, 2 * y), at(2 * x, 2 * y + 1),
                                        at(2 * x + 1, 2 * y + 1)});
                    if (nw & 1) {
                        d = std::max({d, at(2 * x + 2, 2 * y), at(2 * x + 2, 2 * y + 1)});
                    }
                    if (nh & 1) {
                        d = std::max({d, at(2 * x, 2 * y + 2), at(2 * x + 1, 2 * y + 2)});
                    }
                    if ((nw & 1) && (nh & 1)) {
                        d = std::max(d, at(2 * x + 2, 2 * y + 2));
                    }
                    next[size_t(y) * nw + x] = d;
                }
            }
            level = next;
            lw = nw;
            lh = nh;
        }
        std::vector<float> got(size_t(lw) * lh);
        glBindTexture(GL_TEXTURE_2D, pyramid->glTexture);
        glGetTexImage(GL_TEXTURE_2D, l, GL_RED, GL_FLOAT, got.data());
        // Exact equality is right here: a maximum picks one of its inputs without rounding, and
        // the image stores 32-bit floats.
        EXPECT_EQ(got, level) << "level " << l;
    }
    glBindTexture(GL_TEXTURE_2D, 0);
}

// Each row breaks one limit, and the world must be refused with a warning and nothing left
// generated. The world at the end sits exactly on the material limit and must be accepted.
TEST_F(MaterialGL, LimitsRefuseTheWorldBeforeGenerating) {
    MaterialSystem& ms = R_MaterialSystem();
    LogRecorder log;
    struct Row {
        const char* what;
        int shaders;
        int stages;
        int surfacesPerShader;
        const char* warning;
    };
    const Row rows[] = {
        {"65 materials", 65, 1, 1, "more than 64 materials"},
        {"4097 batches", 1, 4, 65600, "more than 4096 command batches"},
        {"17 stages", 1, 17, 1, "more surface stages"},
    };
    for (const Row& r : rows) {
        log.Clear();
        std::vector<MaterialSurface> surfaces;
        for (int s = 0; s < r.shaders; s++) {
            // State words 0x1000 apart keep the shaders in separate materials: even 17 stages
            // reach only 0x1010. In the batch row 65600 surfaces give 65600 / 64 = 1025 batches
            // per stage, and four stages make 4100, above 4096.
            shader_t* shader =
                AddShader({"limit", 3.0f, r.stages, 0x1000u * static_cast<uint32_t>(s + 1), 0, false});
            for (int i = 0; i < r.surfacesPerShader; i++) {
                surfaces.push_back(Surface(shader, {0, 0, 0, 0, 1}, static_cast<uint32_t>(i)));
            }
        }
        // Set for the 17-stage row alone and put back to 0 after each row, since the material
        // system is shared.
        ms.maxStages = r.stages > 16 ? 20 : 0;
        EXPECT_FALSE(ms.GenerateWorldMaterials(surfaces)) << r.what;
        EXPECT_FALSE(ms.generatedWorldCommandBuffer) << r.what;
        EXPECT_EQ(ms.totalBatchCount, 0u) << r.what;
        EXPECT_TRUE(log.HasContaining(r.warning)) << r.what << "\n" << log.Joined();
        ms.maxStages = 0;
    }
    // A world the formats hold: 64 materials, exactly 64 commands in one.
    std::vector<MaterialSurface> surfaces;
    for (int s = 0; s < 64; s++) {
        shader_t* shader = AddShader({"fits", 3.0f, 1, 0x1000u * static_cast<uint32_t>(s + 1), 0, false});
        // Shader 0 gets 64 surfaces, which fill one batch exactly; an off-by-one in the rounding
        // would give it a second one. With one batch for each of the other 63 materials the total
        // is 64.
        for (int i = 0; i < (s == 0 ? 64 : 1); i++) {
            surfaces.push_back(Surface(shader, {0, 0, 0, 0, 1}, static_cast<uint32_t>(i)));
        }
    }
    EXPECT_TRUE(ms.GenerateWorldMaterials(surfaces));
    EXPECT_EQ(ms.buckets[1].materials[0].surfaceCommandBatchCount, 1u);
    EXPECT_EQ(ms.totalBatchCount, 64u);
}

}  // namespace

namespace {

// A minimal program that passes positions through as clip coordinates and writes one colour. Its
// red of 1.0 reads back as 255, which the picture test uses to count covered pixels.
GLuint CompileTestProgram() {
    const char* vertex =
        "#version 450\nlayout(location = 0) in vec3 position;\n"
        "void main() { gl_Position = vec4(position, 1.0); }\n";
    const char* fragment =
        "#version 450\nout vec4 colour;\nvoid main() { colour = vec4(1.0, 0.5, 0.25, 1.0); }\n";
    GLuint program = glCreateProgram();
    for (auto [type, text] : {std::pair{GL_VERTEX_SHADER, vertex}, std::pair{GL_FRAGMENT_SHADER, fragment}}) {
        GLuint shader = glCreateShader(type);
        glShaderSource(shader, 1, &text, nullptr);
        glCompileShader(shader);
        glAttachShader(program, shader);
        // An attached shader is just marked here and goes away together with the program, so the
        // caller has one name to delete.
        glDeleteShader(shader);
    }
    glLinkProgram(program);
    return program;
}

// A 64x64 colour and depth target. The constructor leaves it bound with the viewport set, and the
// drawing and reading that follow rely on that; the destructor returns to the default framebuffer
// before deleting.
struct OffscreenTarget {
    static constexpr int kSize = 64;
    GLuint fbo = 0;
    GLuint colour = 0;
    GLuint depth = 0;
    OffscreenTarget() {
        glGenFramebuffers(1, &fbo);
        glGenRenderbuffers(1, &colour);
        glGenRenderbuffers(1, &depth);
        glBindRenderbuffer(GL_RENDERBUFFER, colour);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, kSize, kSize);
        glBindRenderbuffer(GL_RENDERBUFFER, depth);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, kSize, kSize);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour);
        glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, depth);
        glViewport(0, 0, kSize, kSize);
    }
    ~OffscreenTarget() {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &fbo);
        glDeleteRenderbuffers(1, &colour);
        glDeleteRenderbuffers(1, &depth);
    }
    void Clear() const {
        glClearColor(0, 0, 0, 1);
        // glClear respects the depth mask, so a mask left off by an earlier draw would keep the
        // old depths and spoil the next picture.
        glDepthMask(GL_TRUE);
        glClearDepth(1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
    std::vector<uint8_t> Pixels() const {
        std::vector<uint8_t> out(size_t(kSize) * kSize * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
        return out;
    }
};

// What a fake driver with room for a few resident handles answers.
struct FakeResidency {
    // State and functions are static because the function table is filled with plain functions
    // that have no object to work on. The state outlives a test, so its user resets it first.
    static inline size_t room = 3;
    static inline std::set<uint64_t> resident;
    // An offset from the texture name gives each texture a handle of its own that is not 0.
    static uint64_t Handle(GLuint texture) { return 5000u + texture; }
    static void Resident(uint64_t h) {
        // When full, the request is dropped without an error, so the caller can notice it only by
        // asking IsResident.
        if (resident.size() < room) {
            resident.insert(h);
        }
    }
    static void NonResident(uint64_t h) { resident.erase(h); }
    static bool IsResident(uint64_t h) { return resident.count(h) != 0; }
};

}  // namespace

// Eight quads, one material: some culled by the view's planes. Drawn
// through the culled indirect commands they make the same picture as the
// visible ones drawn one by one.
TEST_F(MaterialGL, IndirectDrawsMatchTheOrdinaryPicture) {
    MaterialSystem& ms = R_MaterialSystem();
    shader_t* shader = AddShader({"quads", 3.0f, 1, 0, 1, false});
    std::vector<float> positions;
    std::vector<uint32_t> indexes;
    std::vector<MaterialSurface> surfaces;
    for (uint32_t i = 0; i < 8; i++) {
        // Quad i begins 0.25 * i from the left edge and is 0.2 wide, so the eight stand side by
        // side without touching and a missing or extra one changes the picture.
        float x0 = -1.0f + 0.25f * static_cast<float>(i), x1 = x0 + 0.2f;
        float y0 = -0.5f, y1 = 0.5f;
        uint32_t base = static_cast<uint32_t>(positions.size() / 3);
        for (float v : {x0, y0, 0.0f, x1, y0, 0.0f, x1, y1, 0.0f, x0, y1, 0.0f}) {
            positions.push_back(v);
        }
        // Six indexes per quad in surface order, matching the firstIndex of 6 * i that Surface()
        // assigns. The culling spheres are unrelated to the quads' positions: an odd quad would be
        // on screen if it were drawn, so failed culling would be visible.
        for (uint32_t k : {0u, 1u, 2u, 0u, 2u, 3u}) {
            indexes.push_back(base + k);
        }
        // Odd quads lie outside the box view.
        surfaces.push_back(Surface(shader, {0, i % 2 ? 30.0f : 0.0f, 0, 2, 1}, i));
    }
    ASSERT_TRUE(ms.GenerateWorldMaterials(surfaces));
    ms.frames[ms.nextFrame].views[0] = BoxView();
    ms.frames[ms.nextFrame].viewCount = 1;
    ms.StartFrame();
    ms.CullSurfaces(true, false, nullptr);

    GLuint buffers[2];
    glGenBuffers(2, buffers);
    glBindBuffer(GL_ARRAY_BUFFER, buffers[0]);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(positions.size() * 4), positions.data(), GL_STATIC_DRAW);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[1]);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, GLsizeiptr(indexes.size() * 4), indexes.data(), GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
    GLuint program = CompileTestProgram();

    OffscreenTarget target;
    target.Clear();
    // Selected once by the test, ahead of both pictures, together with the state set below.
    glUseProgram(program);
    glDisable(GL_CULL_FACE);
    glDisable(GL_BLEND);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    for (uint32_t i = 0; i < 8; i += 2) {
        // Six 4-byte indexes make 24 bytes per quad; the step of 2 draws the even quads, the ones
        // whose spheres lie inside the box.
        glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_INT, reinterpret_cast<const void*>(uintptr_t(24 * i)));
    }
    std::vector<uint8_t> ordinary = target.Pixels();

    target.Clear();
    // DrawWorldMaterials appends to this list, so it is emptied to make the count below belong to
    // this draw.
    ms.drawnMaterials.clear();
    ms.DrawWorldMaterials(3.0f, 4.0f, 0);
    std::vector<uint8_t> material = target.Pixels();
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));

    size_t lit = 0;
    for (size_t p = 0; p < ordinary.size(); p += 4) {
        lit += ordinary[p] == 255 ? 1 : 0;
    }
    // Guards against two equal but empty pictures. The four quads cover about 6 x 32 pixels each,
    // some 768 in all.
    EXPECT_GT(lit, 500u);
    EXPECT_EQ(material, ordinary);
    // The drawn-materials list keeps every draw in order.
    EXPECT_EQ(ms.drawnMaterials.size(), 1u);

    // The depth pre-pass range and the translucent range draw nothing here.
    target.Clear();
    // These sort ranges belong to buckets 2 and 0, which have no material in this world.
    ms.DrawWorldMaterials(5.0f, 22.0f, 0);
    ms.DrawWorldMaterials(2.0f, 2.0f, 0);
    std::vector<uint8_t> cleared(ordinary.size(), 0);
    for (size_t p = 3; p < cleared.size(); p += 4) {
        cleared[p] = 255;
    }
    EXPECT_EQ(target.Pixels(), cleared);

    glUseProgram(0);
    glDisableVertexAttribArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
    glDeleteBuffers(2, buffers);
    glDeleteProgram(program);
}

TEST_F(MaterialGL, ResidencyEvictsEarlierMaterialsOfTheFrame) {
    MaterialSystem& ms = R_MaterialSystem();
    LogRecorder log;
    // The renderer's function table is swapped for the fake one and written back at the end; later
    // tests would otherwise call into the fake.
    BindlessFunctions saved = GL_Bindless();
    GL_Bindless() = {FakeResidency::Handle, FakeResidency::Resident, FakeResidency::NonResident,
                     FakeResidency::IsResident};
    R_ImageConfig().bindlessTextures = true;
    FakeResidency::resident.clear();
    FakeResidency::room = 3;

    BuiltinImageSlots& b = R_Builtins();
    MaterialRecord earlier;
    // This id is expected in the eviction message below.
    earlier.id = 4;
    earlier.textures = {b.redImage->texture, b.greenImage->texture};
    MaterialRecord current;
    current.id = 5;
    current.textures = {b.blueImage->texture, b.whiteImage->texture};
    ms.drawnMaterials.clear();
    ms.MakeTexturesResident(earlier);
    EXPECT_TRUE(earlier.texturesResident);
    // The test does the bookkeeping of a draw here: the materials in this list are the ones whose
    // textures may be evicted.
    ms.drawnMaterials.push_back(&earlier);

    // Room for three: the fourth evicts the earlier material's textures.
    ms.MakeTexturesResident(current);
    EXPECT_TRUE(log.HasContaining("Making material 4 textures non-resident (2)")) << log.Joined();
    EXPECT_FALSE(earlier.texturesResident);
    EXPECT_FALSE(b.redImage->texture->resident);
    EXPECT_FALSE(b.greenImage->texture->resident);
    EXPECT_TRUE(b.blueImage->texture->resident);
    EXPECT_TRUE(b.whiteImage->texture->resident);
    EXPECT_TRUE(current.texturesResident);
    EXPECT_FALSE(log.HasContaining("Not enough texture space"));

    // No room at all: the walk stops with its warning.
    FakeResidency::room = 0;
    // With no room left and no resident material to evict, the request has to give up with a
    // warning instead of trying forever.
    FakeResidency::resident.clear();
    MaterialRecord starved;
    starved.textures = {b.redImage->texture};
    ms.MakeTexturesResident(starved);
    EXPECT_TRUE(log.HasContaining("Not enough texture space! Some textures may be missing"));
    EXPECT_FALSE(b.redImage->texture->resident);

    // The built-in images' textures still carry flags and handles from the fake table, so these
    // are reset before the real table returns.
    for (Image* i : {b.redImage, b.greenImage, b.blueImage, b.whiteImage}) {
        i->texture->resident = false;
        i->texture->hasHandle = false;
    }
    ms.drawnMaterials.clear();
    R_ImageConfig().bindlessTextures = false;
    GL_Bindless() = saved;
}

// The small world's generated buffers against golden/material/smallWorld.txt;
// KORVAN_UPDATE_GOLDEN=1 renderer_resources_tests
// --gtest_filter=MaterialGL.SmallWorldBuffersMatchTheirGoldenDump writes it afresh.
TEST_F(MaterialGL, SmallWorldBuffersMatchTheirGoldenDump) {
    MaterialSystem& ms = R_MaterialSystem();
    SmallWorld w = MakeSmallWorld();
    ASSERT_TRUE(ms.GenerateWorldMaterials(w.surfaces));
    const MaterialSystem::Contents& g = ms.Generated();
    std::ostringstream out;
    out << "materials " << g.materials.size() << " words, dynamic region " << ms.dynamicDrawSurfsOffset << " +"
        << ms.dynamicDrawSurfsSize << "\n";
    for (uint32_t b = 0; b < 3; b++) {
        for (const MaterialRecord& m : ms.buckets[b].materials) {
            // The state word is printed in hex, and std::dec must follow it because the setting
            // sticks to the stream and would change the numbers after it.
            out << "bucket " << b << " material " << m.id << " global " << m.globalID << " state " << std::hex
                << m.stateBits << std::dec << " cull " << m.cullType << " batches " << m.surfaceCommandBatchOffset
                << "+" << m.surfaceCommandBatchCount << " static " << m.staticMaterialsSSBOOffset << "x"
                << m.totalStaticDrawSurfCount << " dynamic " << m.dynamicMaterialsSSBOOffset << "x"
                << m.totalDynamicDrawSurfCount << " commands";
            for (const MaterialDrawCommand& c : m.drawCommands) {
                out << " (" << c.count << " " << c.firstIndex << " " << c.baseInstance << ")";
            }
            out << "\n";
        }
    }
    out << "surfaceDescriptors";
    for (size_t i = 0; i < g.surfaceDescriptors.size(); i++) {
        uint32_t word = g.surfaceDescriptors[i];
        // The first four words of each descriptor are the sphere, stored as float bits, and are
        // printed as floats; the others are command slots and are printed as integers.
        if (i % ms.descriptorSize < 4) {
            float f;
            std::memcpy(&f, &word, 4);
            out << (i % ms.descriptorSize == 0 ? "\n" : " ") << f;
        } else {
            out << " " << word;
        }
    }
    out << "\nsurfaceCommands";
    for (const SurfaceCommand& c : g.surfaceCommands) {
        // A count of 0 marks an unused slot of a batch, printed as a dash so that the position of
        // each command can still be read from the dump.
        if (c.drawCommand.count) {
            out << " " << c.enabled << ":" << c.drawCommand.count << "/" << c.drawCommand.firstIndex << "/"
                << c.drawCommand.baseInstance;
        } else {
            out << " -";
        }
    }
    out << "\nsurfaceBatches";
    // One pair more than there are batches, which puts the zeros after the last used pair into the
    // dump: 14 words for six batches.
    for (uint32_t i = 0; i < 2 * (ms.totalBatchCount + 1); i++) {
        out << " " << g.surfaceBatches[i];
    }
    out << "\nportalSurfaces";
    for (const PortalSurface& p : g.portalSurfaces) {
        out << " (" << p.boundingSphere.origin[0] << " " << p.boundingSphere.origin[1] << " "
            << p.boundingSphere.origin[2] << " " << p.boundingSphere.radius << " " << p.drawSurfID << " "
            << p.distance << ")";
    }
    out << "\n";
    std::string path = std::string(KORVAN_GOLDEN_DIR) + "/material/smallWorld.txt";
    if (getenv("KORVAN_UPDATE_GOLDEN")) {
        // The file is written before the comparison, so an updating run reads back its own output
        // and passes; the new file has to be checked by eye.
        WriteBytes(path, out.str());
    }
    EXPECT_EQ(out.str(), ReadBytes(path)) << path;
}
