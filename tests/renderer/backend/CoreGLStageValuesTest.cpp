// Stage values from script and map numbers: waveforms, colours, texture
// matrices and autosprite counts, with the renderer's tables built by its
// start (hence in the GL process).

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "CoreTestSupport.h"
#include "renderer/backend/Batch.h"
#include "renderer/backend/ShaderEval.h"
#include "renderer/Init.h"

using namespace CoreTest;

namespace {

// Non-finite inputs for the tables below. A NaN compares unequal even to itself, so results made
// from these are checked with isfinite or isnan, not against a value.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Clears the entity and light as well as setting the clock, so that one case leaves nothing behind
// for the next. A case that wants either must set it after this call.
void SetTime(float seconds) {
    RB_State().refdef.floatTime = seconds;
    RB_State().currentEntity = nullptr;
    RB_State().currentLight = nullptr;
}

Waveform Wave(int func, float base, float amplitude, float phase, float frequency) {
    Waveform w;
    w.func = func;
    w.base = base;
    w.amplitude = amplitude;
    w.phase = phase;
    w.frequency = frequency;
    return w;
}

}  // namespace

// Expected values come from the renderer's own tables, so the test checks the index and the sum
// base + amplitude * entry, not how the tables were filled.
TEST(GLCoreStageValues, WaveformsReadThePeriodTablesAndStayFinite) {
    ASSERT_TRUE(SharedRenderer().started);
    const RendererTables& t = R_Tables();
    struct Case {
        Waveform wave;
        float time;
        float expected;
    };
    // One period spans 1024 entries, and the index comes from the fraction of phase + time *
    // frequency. The sawtooth row has 0 + 0.125 * 2 = 0.25, hence entry 256; the first row has
    // frequency 0, so its time of 7 changes nothing and phase 0.25 alone picks entry 256.
    const Case cases[] = {
        {Wave(GF_SIN, 0.5f, 2.0f, 0.25f, 0.0f), 7.0f, 0.5f + 2.0f * t.sinTable[256]},
        {Wave(GF_SQUARE, 0.0f, 1.0f, 0.0f, 1.0f), 0.25f, t.squareTable[256]},
        {Wave(GF_TRIANGLE, 1.0f, 1.0f, 0.5f, 0.0f), 0.0f, 1.0f + t.triangleTable[512]},
        {Wave(GF_SAWTOOTH, 0.0f, 1.0f, 0.0f, 2.0f), 0.125f, t.sawToothTable[256]},
        {Wave(GF_INVERSE_SAWTOOTH, 0.0f, 1.0f, 0.75f, 0.0f), 0.0f, t.inverseSawToothTable[768]},
        // Negative phases wrap into the period.
        {Wave(GF_SIN, 0.0f, 1.0f, -0.75f, 0.0f), 0.0f, t.sinTable[256]},
        // Numbers no table index comes from read the first entry.
        {Wave(GF_SIN, 0.0f, 1.0f, kNaN, 1.0f), 1.0f, t.sinTable[0]},
        {Wave(GF_SIN, 0.0f, 1.0f, 0.0f, kInf), 1.0f, t.sinTable[0]},
        {Wave(GF_SQUARE, 0.0f, 1.0f, 3.0e38f, 3.0e38f), 100.0f, t.squareTable[0]},
        // A non-finite product gives 0.
        {Wave(GF_SIN, kInf, 1.0f, 0.0f, 0.0f), 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SetTime(c.time);
        float v = RB_EvaluateWaveform(c.wave);
        EXPECT_FLOAT_EQ(v, c.expected) << c.wave.func << " " << c.wave.phase << " " << c.wave.frequency;
    }
    // Noise has no table entry to compare with here, so a finite result is all that is asked, even
    // for frequencies that are not finite themselves.
    for (float f : {0.0f, 1.0f, kNaN, kInf, -kInf, 1.0e30f}) {
        SetTime(12.5f);
        EXPECT_TRUE(std::isfinite(RB_EvaluateNoiseWaveform(Wave(GF_NOISE, 0.0f, 1.0f, 0.0f, f)))) << f;
    }
}

TEST(GLCoreStageValues, StageColourFromEveryGenerator) {
    ASSERT_TRUE(SharedRenderer().started);
    // The bytes divide by 255 into easy fractions: 51 gives 0.2 and 102 gives 0.4, so the inverted
    // generators expect 0.8 and 0.6.
    trRefEntity_t entity{};
    entity.e.shaderRGBA[0] = 255;
    entity.e.shaderRGBA[1] = 51;
    entity.e.shaderRGBA[2] = 0;
    entity.e.shaderRGBA[3] = 102;
    trRefLight_t light{};
    // Red lies above the range and blue below it, so both ends of the clamp are met: 2 becomes 1
    // and -1 becomes 0. Inverted, 1 - 2 clamps to 0 and 1 - (-1) clamps to 1.
    light.l.color = Vec3{2.0f, 0.5f, -1.0f};
    struct Case {
        const char* what;
        int rgbGen, alphaGen;
        bool withEntity, withLight;
        float expected[4];
    };
    // Where an entity and a light are both set, the light wins: the row expects the light's
    // colours and alpha 1, not the entity's 0.4. With neither set, the entity generators fall back
    // to white.
    const Case cases[] = {
        {"identity", CGEN_IDENTITY, AGEN_IDENTITY, false, false, {1, 1, 1, 1}},
        {"constant", CGEN_CONST, AGEN_CONST, false, false, {1, 0.5f, 0, 0.25f}},
        {"entity", CGEN_ENTITY, AGEN_ENTITY, true, false, {1, 0.2f, 0, 0.4f}},
        {"one minus entity", CGEN_ONE_MINUS_ENTITY, AGEN_ONE_MINUS_ENTITY, true, false, {0, 0.8f, 1, 0.6f}},
        {"entity without one", CGEN_ENTITY, AGEN_ENTITY, false, false, {1, 1, 1, 1}},
        {"light colour clamped", CGEN_ENTITY, AGEN_ENTITY, true, true, {1, 0.5f, 0, 1}},
        {"one minus light", CGEN_ONE_MINUS_ENTITY, AGEN_ONE_MINUS_ENTITY, false, true, {0, 0.5f, 1, 0}},
        {"vertex", CGEN_VERTEX, AGEN_VERTEX, false, false, {0, 0, 0, 0}},
        {"waveform clamped", CGEN_WAVEFORM, AGEN_WAVEFORM, false, false, {1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        SetTime(0.0f);
        // These must follow SetTime, which sets both pointers to null.
        RB_State().currentEntity = c.withEntity ? &entity : nullptr;
        RB_State().currentLight = c.withLight ? &light : nullptr;
        shaderStage_t stage;
        stage.rgbGen = c.rgbGen;
        stage.alphaGen = c.alphaGen;
        const uint8_t constant[4] = {255, 128, 0, 64};
        std::memcpy(stage.constantColor, constant, 4);
        // With amplitude 0 the wave is its base of 5 whatever the table holds, so the waveform row
        // can expect exactly the clamped 1.
        stage.rgbWave = Wave(GF_SIN, 5.0f, 0.0f, 0.0f, 0.0f);
        stage.alphaWave = Wave(GF_SIN, 5.0f, 0.0f, 0.0f, 0.0f);
        float out[4];
        RB_ComputeColor(stage, "test", out);
        for (int i = 0; i < 4; i++) {
            // The tolerance covers the byte constants: 128 / 255 is about 0.502 and 64 / 255 about
            // 0.251, where the table says 0.5 and 0.25.
            EXPECT_NEAR(out[i], c.expected[i], 0.01f) << c.what << " component " << i;
        }
    }
    // Both objects are locals of this test, so the back end must not keep their addresses after it
    // returns.
    RB_State().currentEntity = nullptr;
    RB_State().currentLight = nullptr;
}

TEST(GLCoreStageValues, TextureMatricesFromModifiersStayFinite) {
    ASSERT_TRUE(SharedRenderer().started);
    struct Case {
        const char* what;
        TexMod mod;
        float time;
        float s, t;  // where the texture coordinate (0, 0) lands
    };
    auto mod = [](int type) {
        TexMod m;
        m.type = type;
        return m;
    };
    // Scrolling keeps the fraction of speed * time: after 3 seconds 1.5 becomes 0.5, and -0.75
    // wraps up to 0.25.
    TexMod scroll = mod(TMOD_SCROLL);
    scroll.scroll[0] = 0.5f;
    scroll.scroll[1] = -0.25f;
    TexMod scale = mod(TMOD_SCALE);
    scale.scale[0] = 2.0f;
    scale.scale[1] = 3.0f;
    // The expected landing place (0.5, 0.5) is what a scale of 0 about the texture's centre gives,
    // so a zero wave must not put an infinite reciprocal into the matrix.
    TexMod stretchZero = mod(TMOD_STRETCH);
    stretchZero.wave = Wave(GF_SIN, 0.0f, 0.0f, 0.0f, 0.0f);
    TexMod rotateHuge = mod(TMOD_ROTATE);
    rotateHuge.rotateSpeed = 3.0e38f;
    // In one second this turns the corner (0, 0) by a quarter about (0.5, 0.5), which brings it to
    // (1, 0).
    TexMod rotate90 = mod(TMOD_ROTATE);
    rotate90.rotateSpeed = -90.0f;
    TexMod badTransform = mod(TMOD_TRANSFORM);
    badTransform.matrix[0] = kNaN;
    TexMod scrollInf = mod(TMOD_SCROLL);
    scrollInf.scroll[0] = kInf;
    const Case cases[] = {
        {"scroll at time 3", scroll, 3.0f, 0.5f, 0.25f},
        {"scale", scale, 0.0f, 0.0f, 0.0f},
        {"stretch by a zero wave", stretchZero, 1.0f, 0.5f, 0.5f},
        {"rotate a quarter turn about the centre", rotate90, 1.0f, 1.0f, 0.0f},
        {"rotate at a huge speed", rotateHuge, 1.0f, kNaN, kNaN},
        {"transform with a NaN", badTransform, 0.0f, 0.0f, 0.0f},
        {"infinite scroll", scrollInf, 1.0f, 0.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SetTime(c.time);
        TexMod mods[1] = {c.mod};
        TextureBundle bundle;
        bundle.texMods = mods;
        bundle.numTexMods = 1;
        Matrix4 m;
        RB_ComputeTextureMatrix(bundle, "test", m);
        for (float v : m.m) {
            ASSERT_TRUE(std::isfinite(v)) << c.what;
        }
        // For the coordinate (0, 0) the matrix's linear part drops out, which leaves elements 12
        // and 13, the translation, as the place where it lands.
        if (!std::isnan(c.s)) {
            EXPECT_NEAR(m[12], c.s, 1e-4f) << c.what;
            EXPECT_NEAR(m[13], c.t, 1e-4f) << c.what;
        }
    }
}

TEST(GLCoreStageValues, AutospriteBatchesOfOddCountsAreDropped) {
    ASSERT_TRUE(SharedRenderer().started);
    R_FlushAndSync();
    shader_t shader;
    std::snprintf(shader.name, sizeof(shader.name), "sprites");
    shader.autoSpriteMode = 1;
    struct Case {
        int vertexes, indexes;
        const char* warning;
        int remaining;
    };
    // A sprite is a quad of 4 vertexes and 6 indexes. Six vertexes are not a multiple of 4, and 8
    // vertexes make two quads that need 12 indexes, so "odd" in the warnings does not mean an
    // uneven number.
    const Case cases[] = {
        {6, 6, "Autosprite shader sprites had odd vertex count", 0},
        {8, 6, "Autosprite shader sprites had odd index count", 0},
        {8, 12, nullptr, 8},
    };
    for (const Case& c : cases) {
        LogCapture capture;
        Tess_Begin(&Tess_StageIteratorDummy, &shader, nullptr, false, -1, 0, false);
        Tessellator& t = RB_Tess();
        // The loop below writes through verts, so the batch must be in the CPU array before it is
        // filled.
        ASSERT_EQ(t.verts, t.cpuVerts.get());
        for (int i = 0; i < c.vertexes; i++) {
            t.verts[i] = TessVertex{};
            // Each group of four becomes a unit square: (0, 0), (1, 0), (1, 1), (0, 1).
            t.verts[i].xyz = Vec3{static_cast<float>(i % 4 == 1 || i % 4 == 2), static_cast<float>(i % 4 >= 2), 0};
        }
        for (int i = 0; i < c.indexes; i++) {
            // The modulo keeps the indexes within the vertexes when there are more of them: with 8
            // and 12, the last four are 0 to 3 again.
            t.indexes[i] = static_cast<uint32_t>(i % c.vertexes);
        }
        t.numVertexes = c.vertexes;
        t.numIndexes = c.indexes;
        Tess_AutospriteDeform(1);
        EXPECT_EQ(t.numVertexes, c.remaining) << c.vertexes << " " << c.indexes;
        if (c.warning) {
            EXPECT_TRUE(capture.Has(c.warning)) << c.warning;
        }
        // Ends the batch without drawing it, so that the next row can begin its own.
        Tess_ResetAndUnmap();
    }
}
