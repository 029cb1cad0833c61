// A stage's colour and texture matrices computed from fuzzed script
// numbers: generators, waveforms, constant colours, texture modifiers and
// their expressions, the scene time and the entity and light colours.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/core.h"
#include "renderer/backend/ShaderEval.h"

namespace {

// Sticky reader: past the end every value is 0.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    template <typename T>
    T Get() {
        T v{};
        if (at_ + sizeof(T) <= size_) {
            std::memcpy(&v, data_ + at_, sizeof(T));
            at_ += sizeof(T);
        } else {
            // A read that doesn't fit uses up what is left: with 3 bytes remaining, a float gives
            // 0, and so does every later read, even of a single byte.
            at_ = size_;
        }
        return v;
    }
    Waveform Wave() {
        Waveform w;
        w.func = Get<uint8_t>() % 8;
        w.base = Get<float>();
        w.amplitude = Get<float>();
        w.phase = Get<float>();
        w.frequency = Get<float>();
        return w;
    }
    void Expression(ShaderExpression& e) {
        // The modulo lets the count run from 0, an empty expression, up to a full
        // MAX_EXPRESSION_OPS. Opcodes come in any order, so the evaluator also meets expressions
        // that are not well formed.
        e.numOps = Get<uint8_t>() % (MAX_EXPRESSION_OPS + 1);
        for (int i = 0; i < e.numOps; i++) {
            e.ops[i].opcode = Get<uint8_t>() % OP_NUM_OPCODES;
            e.ops[i].value = Get<float>();
        }
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool quiet = [] {
        Cvar::SetValue("logs.level.default", "error");
        return true;
    }();
    (void)quiet;
    Reader r(data, size);
    BackEndState& state = RB_State();
    state.refdef.floatTime = r.Get<float>();
    trRefEntity_t entity{};
    trRefLight_t light{};
    uint8_t who = r.Get<uint8_t>();
    for (uint8_t& c : entity.e.shaderRGBA) {
        c = r.Get<uint8_t>();
    }
    entity.e.shaderTime = r.Get<int32_t>();
    entity.e.shaderTexCoord[0] = r.Get<float>();
    entity.e.shaderTexCoord[1] = r.Get<float>();
    // The braces fix the order of the three reads, left to right; as arguments of an ordinary call
    // their order would be unspecified, and one input could give different colours.
    light.l.color = Vec3{r.Get<float>(), r.Get<float>(), r.Get<float>()};
    // The low two bits of who choose independently: 0 leaves both pointers null, 1 sets the
    // entity, 2 the light, 3 both.
    state.currentEntity = (who & 1) ? &entity : nullptr;
    state.currentLight = (who & 2) ? &light : nullptr;

    shaderStage_t stage;
    stage.rgbGen = r.Get<uint8_t>() % 12;
    stage.alphaGen = r.Get<uint8_t>() % 10;
    stage.rgbWave = r.Wave();
    stage.alphaWave = r.Wave();
    for (uint8_t& c : stage.constantColor) {
        c = r.Get<uint8_t>();
    }
    r.Expression(stage.rgbExp);
    r.Expression(stage.redExp);
    r.Expression(stage.alphaExp);
    float color[4];
    RB_ComputeColor(stage, "fuzz", color);
    for (float c : color) {
        // Stated as a negated range so that NaN, which fails both comparisons, aborts too.
        if (!(c >= 0.0f && c <= 1.0f)) {
            std::abort();
        }
    }

    TexMod mods[TR_MAX_TEXMODS];
    int count = r.Get<uint8_t>() % (TR_MAX_TEXMODS + 1);
    for (int i = 0; i < count; i++) {
        TexMod& m = mods[i];
        m.type = r.Get<uint8_t>() % 14;
        m.wave = r.Wave();
        for (float& v : m.matrix) {
            v = r.Get<float>();
        }
        m.scale[0] = r.Get<float>();
        m.scale[1] = r.Get<float>();
        m.scroll[0] = r.Get<float>();
        m.scroll[1] = r.Get<float>();
        m.rotateSpeed = r.Get<float>();
        r.Expression(m.sExp);
        r.Expression(m.tExp);
        r.Expression(m.rExp);
    }
    TextureBundle bundle;
    // The bundle points into the local array, whose entries are filled only up to count.
    bundle.texMods = mods;
    bundle.numTexMods = count;
    Matrix4 m;
    RB_ComputeTextureMatrix(bundle, "fuzz", m);
    // Unlike colours, matrix entries have no range to keep; they only must not be infinite or NaN.
    for (float v : m.m) {
        if (!std::isfinite(v)) {
            std::abort();
        }
    }
    // The state outlives this call but entity and light do not, so the pointers are cleared before
    // they would dangle.
    state.currentEntity = nullptr;
    state.currentLight = nullptr;
    return 0;
}
