// Stage values computed right before a stage is drawn: waveforms, the
// stage colour, the texture matrices of the five bundles, the normal scale
// and the processor-side autosprite deforms.
//
// Everything here reads values from shader scripts and maps, so every
// float that reaches a table index, a divisor or a GL uniform is checked:
// a non-finite or huge value gives the neutral result instead of undefined
// arithmetic.

#include "renderer/backend/ShaderEval.h"

#include <cmath>

#include "renderer/backend/Batch.h"
#include "renderer/gl/gl.h"
#include "renderer/gl/Vars.h"

namespace {

// Infinity gives 1, so the result lies in 0..1 for every input.
float Clamp01(float v) {
    if (!(v > 0.0f)) {  // NaN too
        return 0.0f;
    }
    return v < 1.0f ? v : 1.0f;
}

// The entry of a 1024-entry period table for a phase in periods.
int TableIndex(double periods) {
    // A phase of 1.25 periods becomes 1280, which wraps to entry 256. The fmod comes before the
    // integer cast so that a huge phase cannot overflow it, and the mask then folds negatives:
    // -0.25 periods is -256, which lands on entry 768. The mask needs a table size that is a power
    // of two.
    double v = periods * FUNCTABLE_SIZE;
    if (!std::isfinite(v)) {
        return 0;
    }
    v = std::fmod(v, static_cast<double>(FUNCTABLE_SIZE));
    return static_cast<int>(static_cast<int64_t>(v) & (FUNCTABLE_SIZE - 1));
}

const float* WaveTable(int func) {
    const RendererTables& t = R_Tables();
    switch (func) {
    case GF_SQUARE: return t.squareTable;
    case GF_TRIANGLE: return t.triangleTable;
    case GF_SAWTOOTH: return t.sawToothTable;
    case GF_INVERSE_SAWTOOTH: return t.inverseSawToothTable;
    // Sine also serves any function value not listed, so an unknown one still gets a valid table.
    default: return t.sinTable;
    }
}

// Hashes the position through the permutation table three times, then looks up the noise value.
// The mask at each step keeps every index inside its table, for negative positions as well.
float NoiseAt(int64_t x) {
    const RendererTables& t = R_Tables();
    int i = static_cast<int>(x & (NOISE_SIZE - 1));
    int j = t.noisePerm[(i + t.noisePerm[(i + t.noisePerm[i]) & (NOISE_SIZE - 1)]) & (NOISE_SIZE - 1)];
    return t.noiseTable[j & (NOISE_SIZE - 1)];
}

float Finite(float v, float fallback) {
    return std::isfinite(v) ? v : fallback;
}

// Wraps the operation between two shifts so that the texture's middle stays put: under a scale of
// 2, coordinate 0.5 remains 0.5 while 1 moves to 1.5.
void TranslateAboutCentre(Matrix4& m, const Matrix4& op) {
    MatrixTranslate(m, 0.5f, 0.5f, 0.0f);
    MatrixMultiplyInPlace(m, op);
    MatrixTranslate(m, -0.5f, -0.5f, 0.0f);
}

// Flooring makes the result a positive remainder: 500.25 gives 0.25 and -0.25 gives 0.75.
float Frac(double x) {
    if (!std::isfinite(x)) {
        return 0.0f;
    }
    return static_cast<float>(x - std::floor(x));
}

}  // namespace

float RB_SceneTime() {
    return RB_State().refdef.floatTime;
}

void RB_SetExpressionContext() {
    ShaderExpressionContext& ctx = R_ShaderExpressionContext();
    const BackEndState& s = RB_State();
    ctx.shaderTime = s.refdef.floatTime;
    // Without a light or an entity the colours keep the values of an earlier call, so only
    // hasLight and hasEntity tell whether they are current.
    ctx.hasLight = s.currentLight != nullptr;
    if (s.currentLight) {
        for (int i = 0; i < 3; i++) {
            ctx.lightColor[i] = s.currentLight->l.color[i];
        }
    }
    ctx.hasEntity = s.currentEntity != nullptr;
    if (s.currentEntity) {
        for (int i = 0; i < 4; i++) {
            ctx.entityColor[i] = s.currentEntity->e.shaderRGBA[i];
        }
        // Scaled by a thousandth: a shaderTime of 2500 is passed on as 2.5.
        ctx.entityParm4 = static_cast<float>(s.currentEntity->e.shaderTime) * 0.001f;
    } else {
        ctx.entityParm4 = 0.0f;
    }
}

float RB_EvaluateWaveform(const Waveform& wave) {
    // The phase counts in periods and is added after the frequency: time 10 at frequency 0.5 with
    // phase 0.25 is 5.25 periods, a quarter of the way into the table. Doubles keep the fraction
    // precise when the time has grown large.
    double periods = static_cast<double>(RB_SceneTime()) * wave.frequency + wave.phase;
    float v = WaveTable(wave.func)[TableIndex(periods)] * wave.amplitude + wave.base;
    return Finite(v, 0.0f);
}

float RB_EvaluateNoiseWaveform(const Waveform& wave) {
    // Unlike the table waveforms, the phase shifts the time before the frequency scales it.
    double t = (static_cast<double>(RB_SceneTime()) + wave.phase) * wave.frequency;
    // Below this bound a double still holds every whole number exactly, and both the cast and i +
    // 1 fit in 64 bits.
    if (!std::isfinite(t) || std::fabs(t) > 9.0e15) {
        t = 0.0;
    }
    int64_t i = static_cast<int64_t>(t);
    float f = static_cast<float>(t - static_cast<double>(i));
    // Blends linearly between neighbouring noise values: t = 7.25 takes three quarters of entry 7
    // and one quarter of entry 8.
    float v = ((1.0f - f) * NoiseAt(i) + f * NoiseAt(i + 1)) * wave.amplitude + wave.base;
    return Finite(v, 0.0f);
}

// Noise has no period table, so it must branch off here; WaveTable would treat it as a sine.
static float StageWave(const Waveform& wave) {
    return wave.func == GF_NOISE ? RB_EvaluateNoiseWaveform(wave) : RB_EvaluateWaveform(wave);
}

void RB_ComputeColor(const shaderStage_t& stage, const char* shaderName, float out[4]) {
    GL_LogTraceComment("--- Tess_ComputeColor ---\n");
    RB_SetExpressionContext();
    const BackEndState& s = RB_State();
    const trRefLight_t* light = s.currentLight;
    const trRefEntity_t* entity = s.currentEntity;
    // The current light outranks the entity, and white stands in when there is neither. Light
    // colours may exceed 1 and are clamped, whereas entity colours are divided by 255.
    auto sourceColor = [&](float c[3]) {
        if (light) {
            for (int i = 0; i < 3; i++) {
                c[i] = Clamp01(light->l.color[i]);
            }
        } else if (entity) {
            for (int i = 0; i < 3; i++) {
                c[i] = entity->e.shaderRGBA[i] / 255.0f;
            }
        } else {
            c[0] = c[1] = c[2] = 1.0f;
        }
    };
    float c[3];
    out[3] = 1.0f;
    switch (stage.rgbGen) {
    case CGEN_ENTITY:
        sourceColor(c);
        out[0] = c[0], out[1] = c[1], out[2] = c[2];
        break;
    case CGEN_ONE_MINUS_ENTITY:
        sourceColor(c);
        out[0] = 1.0f - c[0], out[1] = 1.0f - c[1], out[2] = 1.0f - c[2];
        break;
    case CGEN_VERTEX:
        out[0] = out[1] = out[2] = out[3] = 0.0f;
        break;
    case CGEN_WAVEFORM: {
        float v = Clamp01(StageWave(stage.rgbWave));
        out[0] = out[1] = out[2] = out[3] = v;
        break;
    }
    case CGEN_CONST:
        for (int i = 0; i < 4; i++) {
            out[i] = stage.constantColor[i] / 255.0f;
        }
        break;
    case CGEN_CUSTOM_RGB: {
        float v = Clamp01(R_EvalShaderExpression(&stage.rgbExp, 1.0f, shaderName));
        out[0] = out[1] = out[2] = out[3] = v;
        break;
    }
    case CGEN_CUSTOM_RGBs: {
        const ShaderExpression* e[3] = {&stage.redExp, &stage.greenExp, &stage.blueExp};
        for (int i = 0; i < 3; i++) {
            // Each channel's fallback is the light's own colour, so a stage drawn for a light is
            // tinted by it where the expression yields no value.
            float fallback = light ? light->l.color[i] : 1.0f;
            out[i] = Clamp01(R_EvalShaderExpression(e[i], fallback, shaderName));
        }
        break;
    }
    default:
        out[0] = out[1] = out[2] = out[3] = 1.0f;
        break;
    }
    // Every case here assigns alpha, so it replaces whatever the colour cases above left in
    // out[3].
    switch (stage.alphaGen) {
    case AGEN_ENTITY:
        out[3] = light ? 1.0f : entity ? entity->e.shaderRGBA[3] / 255.0f : 1.0f;
        break;
    case AGEN_ONE_MINUS_ENTITY:
        // A missing entity counts as opaque, like a light, and inverts to 0. An entity alpha of 51
        // is 0.2 and gives 0.8.
        out[3] = light ? 0.0f : entity ? 1.0f - std::min(entity->e.shaderRGBA[3] / 255.0f, 1.0f) : 0.0f;
        break;
    case AGEN_VERTEX:
        out[3] = 0.0f;
        break;
    case AGEN_WAVEFORM:
        out[3] = Clamp01(StageWave(stage.alphaWave));
        break;
    case AGEN_CONST:
        out[3] = stage.constantColor[3] / 255.0f;
        break;
    case AGEN_CUSTOM:
        out[3] = Clamp01(R_EvalShaderExpression(&stage.alphaExp, 1.0f, shaderName));
        break;
    default:
        out[3] = 1.0f;
        break;
    }
}

// Starts from identity and multiplies the modifiers in, in list order, so reordering them changes
// the result. A bundle without modifiers yields identity.
void RB_ComputeTextureMatrix(const TextureBundle& bundle, const char* shaderName, Matrix4& m) {
    MatrixIdentity(m);
    RB_SetExpressionContext();
    double T = RB_SceneTime();
    const trRefEntity_t* entity = RB_State().currentEntity;
    int count = bundle.texMods ? bundle.numTexMods : 0;
    for (int i = 0; i < count; i++) {
        const TexMod& mod = bundle.texMods[i];
        // An empty entry ends the list; nothing after it is applied.
        if (mod.type == TMOD_NONE) {
            break;
        }
        Matrix4 op;
        MatrixIdentity(op);
        switch (mod.type) {
        case TMOD_TRANSFORM:
            for (int k = 0; k < 16; k++) {
                op.m[k] = mod.matrix[k];
            }
            MatrixMultiplyInPlace(m, op);
            break;
        case TMOD_TURBULENT: {
            // This angle is in radians, not in periods as for the table waveforms. The second axis
            // runs 0.25 radians ahead, so the two scales do not pulse together. With amplitude 0.2
            // and base 0 the scale peaks at 1.05.
            double a = T * mod.wave.frequency + mod.wave.phase;
            float sx = 1.0f + (mod.wave.amplitude * static_cast<float>(std::sin(a)) + mod.wave.base) * 0.25f;
            float sy = 1.0f + (mod.wave.amplitude * static_cast<float>(std::sin(a + 0.25)) + mod.wave.base) * 0.25f;
            MatrixScale(m, sx, sy, 0.0f);
            break;
        }
        case TMOD_SCROLL:
            MatrixTranslate(m, Frac(T * mod.scroll[0]), Frac(T * mod.scroll[1]), 0.0f);
            break;
        case TMOD_SCALE:
            MatrixScale(m, mod.scale[0], mod.scale[1], 0.0f);
            break;
        case TMOD_STRETCH: {
            float v = RB_EvaluateWaveform(mod.wave);
            // The coordinates are scaled by the inverse, so a wave value of 2 halves them and the
            // image looks twice as large. A zero wave value, or one too small to invert, collapses
            // them onto the centre.
            float p = v != 0.0f ? 1.0f / v : 0.0f;
            if (!std::isfinite(p)) {
                p = 0.0f;
            }
            MatrixScale(op, p, p, 0.0f);
            TranslateAboutCentre(m, op);
            break;
        }
        case TMOD_ROTATE: {
            // Reduced to one turn while still a double, before precision is lost: speed 50 at time
            // 10 gives -500, which becomes -140 degrees.
            double degrees = -static_cast<double>(mod.rotateSpeed) * T;
            MatrixRotateZ(op, std::isfinite(degrees) ? static_cast<float>(std::fmod(degrees, 360.0)) : 0.0f);
            TranslateAboutCentre(m, op);
            break;
        }
        case TMOD_ENTITY_TRANSLATE: {
            float s = entity ? entity->e.shaderTexCoord[0] : 0.0f;
            float t = entity ? entity->e.shaderTexCoord[1] : 0.0f;
            MatrixTranslate(m, Frac(T * s), Frac(T * t), 0.0f);
            break;
        }
        case TMOD_SCROLL2:
            MatrixTranslate(m, Frac(R_EvalShaderExpression(&mod.sExp, 0.0f, shaderName)),
                            Frac(R_EvalShaderExpression(&mod.tExp, 0.0f, shaderName)), 0.0f);
            break;
        case TMOD_SCALE2:
            MatrixScale(m, R_EvalShaderExpression(&mod.sExp, 1.0f, shaderName),
                        R_EvalShaderExpression(&mod.tExp, 1.0f, shaderName), 0.0f);
            break;
        case TMOD_CENTERSCALE:
            MatrixScale(op, R_EvalShaderExpression(&mod.sExp, 1.0f, shaderName),
                        R_EvalShaderExpression(&mod.tExp, 1.0f, shaderName), 0.0f);
            TranslateAboutCentre(m, op);
            break;
        case TMOD_SHEAR:
            // In column-major order element 4 adds a share of t to s, and element 1 a share of s
            // to t.
            op.m[4] = R_EvalShaderExpression(&mod.sExp, 0.0f, shaderName);
            op.m[1] = R_EvalShaderExpression(&mod.tExp, 0.0f, shaderName);
            TranslateAboutCentre(m, op);
            break;
        case TMOD_ROTATE2: {
            float degrees = R_EvalShaderExpression(&mod.rExp, 0.0f, shaderName);
            MatrixRotateZ(op, std::isfinite(degrees) ? std::fmod(degrees, 360.0f) : 0.0f);
            TranslateAboutCentre(m, op);
            break;
        }
        default:
            break;
        }
    }
    // One bad element discards the whole matrix, as a partly repaired one would still distort the
    // coordinates.
    for (float v : m.m) {
        if (!std::isfinite(v)) {
            MatrixIdentity(m);
            break;
        }
    }
}

void RB_ComputeNormalScale(const shaderStage_t& stage, const char* shaderName, float out[3]) {
    // Does not load the expression operands itself: the evaluation uses those of the last
    // RB_SetExpressionContext call, which computing the colour or a texture matrix makes.
    float k = R_EvalShaderExpression(&stage.normalIntensityExp, 1.0f, shaderName);
    out[0] = stage.normalScale[0] * k;
    out[1] = stage.normalScale[1] * k;
    out[2] = stage.normalScale[2] * RB_Float(RB_Vars().r_normalScale, 1.0f);
}

void Tess_ComputeColor(const shaderStage_t* stage) {
    Batch& b = RB_Batch();
    RB_ComputeColor(*stage, b.surfaceShader ? b.surfaceShader->name : nullptr, b.svarsColor);
}

void Tess_ComputeTexMatrices(const shaderStage_t* stage) {
    GL_LogTraceComment("--- Tess_ComputeTexMatrices ---\n");
    Batch& b = RB_Batch();
    // Every bundle is written, even one without modifiers, so no matrix of the previous stage
    // lingers in the batch.
    for (int i = 0; i < MAX_TEXTURE_BUNDLES; i++) {
        RB_ComputeTextureMatrix(stage->bundles[i], b.surfaceShader ? b.surfaceShader->name : nullptr,
                                b.svarsTexMatrices[i]);
    }
}
