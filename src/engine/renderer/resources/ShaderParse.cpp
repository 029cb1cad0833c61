// The grammar of one shader definition: shader-level keywords, the stage
// blocks and their keywords, waveforms and texture-coordinate modifiers.

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/core.h"
#include "renderer/gl/gl.h"
#include "renderer/gl/Vars.h"
#include "renderer/resources/Cinematics.h"
#include "renderer/resources/ShaderInternal.h"
#include "renderer/resources/ShaderTextHelpers.h"

using namespace Renderer;

using namespace StageBits;

namespace {

// The one record that a definition is built in. The helpers here fetch it through R_ShaderState()
// instead of taking it as a parameter, so only one shader can be under construction at a time:
// starting a second parse before the first is finished would write into the same stages and
// implicit-map fields.
ShaderScratch& Scratch() {
    return *R_ShaderState().scratch;
}

shader_t& Current() {
    return Scratch().shader;
}

// Passing false keeps the read on the current line, so a keyword with no argument gets an empty
// string instead of swallowing the next line's keyword. The result lives in the tokenizer's single
// buffer: use it, or copy it, before the next read.
const char* Arg(const char** text) {
    return COM_ParseExt(text, false);
}

// An image name is read as one word up to white space: names of animated
// frames ("textures/lava/+0lava") hold "+", which ends a tokenizer word.
const char* ImageNameArg(const char** text) {
    return COM_ParseExtEscaped(text, false);
}

// The next argument on the line; null, after the warning (`warning` with
// its arguments), when the line has none.
template <typename... Args>
const char* RequiredArgOf(const char* (*read)(const char**), const char** text, const char* warning,
                          const Args&... args) {
    // The read function is a parameter so that plain words and image names share one test and one
    // warning. The end of the line shows up as an empty string from the tokenizer, and this
    // function turns that into null, which callers can test in a condition.
    const char* token = read(text);
    if (!token[0]) {
        Log::Warn(warning, args...);
        return nullptr;
    }
    return token;
}

// The plain-word form of the reader above. What a null result means is up to the caller:
// ParseBlend and ParseRgbGen drop the keyword and go on, while ParseTexMod passes the failure up,
// which ends with the whole shader being defaulted.
template <typename... Args>
const char* RequiredArg(const char** text, const char* warning, const Args&... args) {
    return RequiredArgOf(Arg, text, warning, args...);
}

// The keyword's argument; null, after the warning, when the line has none.
const char* KeywordArg(const char** text, const char* keyword, const char* shaderName) {
    return RequiredArg(text, "missing parameter for '%s' keyword in shader '%s'", keyword, shaderName);
}

// Q_StrCaseCompare gives 0 for equal words, hence the negation. Script keywords therefore match in
// any letter case: "blendFunc" and "blendfunc" are the same keyword.
bool Is(const char* a, const char* b) {
    return !Q_StrCaseCompare(a, b);
}

// Compares only as many characters as the prefix has, so a longer word matches too: "q3map_sun"
// has the prefix "q3map". Callers must therefore test an exact keyword before a prefix that covers
// it.
bool HasPrefix(const char* word, const char* prefix) {
    return !Q_StrCaseCompareN(word, prefix, static_cast<int>(std::strlen(prefix)));
}

// atof gives 0 for text that does not start with a number, so a word in place of a number is read
// as 0 without a warning. Some callers build on that, as the cloud height of skyParms does with
// "-".
float ToFloat(const char* token) {
    return static_cast<float>(std::atof(token));
}

// Decimal integer text to int with the range held (atoi's overflow is
// undefined).
int ToInt(const char* token) {
    // The value is read in 64 bits, where strtoll itself stops at the limits of its type, and is
    // then held to the int range: "3000000000" gives 2147483647, and text that is no number gives
    // 0.
    long long v = std::strtoll(token, nullptr, 10);
    if (v > 2147483647LL) {
        return 2147483647;
    }
    // The lowest int is written as a subtraction because 2147483648 does not fit in an int, so the
    // minus sign cannot simply be put in front of it.
    if (v < -2147483647LL - 1) {
        return -2147483647 - 1;
    }
    return static_cast<int>(v);
}

// A float scaled to a byte the way the scripts expect (value × 255
// truncated and kept in 8 bits), with out-of-range values held.
uint8_t ColorByte(float value) {
    // Worked values: 1.0 gives 255 and 0.5 gives 127.5, cut to 127. Beyond 0 to 1 the low 8 bits
    // are what remains: 2.0 gives 510, which becomes 254, and -1.0 gives -255, which becomes 1.
    float scaled = value * 255.0f;
    // Converting infinity, NaN or a value outside the int range to int is undefined in C++, so
    // this test and the next one return 0 before the cast is reached.
    if (!std::isfinite(scaled)) {
        return 0;
    }
    // The upper test uses >= because 2147483647 has no exact float and rounds up to 2147483648,
    // which is already one past the largest int.
    if (scaled >= 2147483647.0f || scaled <= -2147483648.0f) {
        return 0;
    }
    return static_cast<uint8_t>(static_cast<int>(scaled) & 0xff);
}

// One surface word and the bits it adds to each of the shader's two flag sets. Both values may be
// 0: such a word is still recognised, so it raises no warning when used as a keyword, but it
// changes nothing.
struct SurfaceParm {
    const char* name;
    int32_t surfaceFlags;
    int32_t contentFlags;
};

// R_ApplySurfaceParm takes the first row whose name matches, so the order of rows with the same
// name counts: "glass" adds 0x200000 from its earlier row. The cast on "nodrop" is needed because
// 0x80000000 does not fit in a signed 32-bit value, and braces do not allow a narrowing
// conversion.
constexpr SurfaceParm surfaceParms[] = {
    {"clipmissile", 0, 0x80},
    {"water", 0, 0x20},
    {"slag", 0, 0x10},
    {"lava", 0, 0x8},
    {"playerclip", 0, 0x10000},
    {"monsterclip", 0, 0x20000},
    {"nodrop", 0, static_cast<int32_t>(0x80000000u)},
    {"nonsolid", 0x4000, 0},
    {"blood", 0, 0x20},
    {"origin", 0, 0x1000000},
    {"trans", 0, 0x20000000},
    {"translucent", 0, 0x20000000},
    {"detail", 0, 0x8000000},
    {"structural", 0, 0x10000000},
    {"areaportal", 0, 0x8000},
    {"clusterportal", 0, 0x100000},
    {"donotenter", 0, 0x200000},
    {"donotenterlarge", 0, 0x400000},
    {"fog", 0, 0x40},
    {"sky", 0x4, 0},
    {"lightfilter", 0x8000, 0},
    {"alphashadow", 0x10000, 0},
    {"hint", 0x80, 0},
    {"slick", 0x2, 0},
    {"noimpact", 0x10, 0},
    {"nomarks", 0x20, 0},
    {"nooverlays", 0x20, 0},
    {"ladder", 0x8, 0},
    {"nodamage", 0x1, 0},
    {"monsterslick", 0x4000000, 0},
    {"glass", 0x200000, 0},
    {"splash", 0x40, 0},
    {"metal", 0x1000, 0},
    {"metalsteps", 0x1000, 0},
    {"nosteps", 0x2000, 0},
    {"woodsteps", 0x40000, 0},
    {"grasssteps", 0x80000, 0},
    {"gravelsteps", 0x100000, 0},
    {"carpetsteps", 0x2000000, 0},
    {"snowsteps", 0x400000, 0},
    {"roofsteps", 0x800000, 0},
    {"rubble", 0x1000000, 0},
    {"nodraw", 0x80, 0},
    {"pointlight", 0x800, 0},
    {"nolightmap", 0x400, 0},
    {"nodlight", 0, 0},
    {"monsterslicknorth", 0x10000000, 0},
    {"monsterslickeast", 0x20000000, 0},
    {"monsterslicksouth", 0x40000000, 0},
    {"monsterslickwest", 0x8000000, 0},
    {"metal", 0x1000, 0},
    {"stone", 0, 0},
    {"wood", 0x40000, 0},
    {"cardboard", 0, 0},
    {"liquid", 0, 0},
    {"glass", 0, 0},
    {"plastic", 0, 0},
    {"ricochet", 0, 0},
    {"surftype10", 0, 0},
    {"surftype11", 0, 0},
    {"surftype12", 0, 0},
    {"surftype13", 0, 0},
    {"surftype14", 0, 0},
    {"surftype15", 0, 0},
    {"trigger", 0, 0},
    {"flashlight_trigger", 0, 0},
    {"aassolid", 0, 0},
    {"aasobstacle", 0, 0},
    {"nullNormal", 0, 0},
    {"discrete", 0, 0},
};
// Stops the build when a row is added or lost by accident. Whoever changes the table on purpose
// has to change this number along with it.
static_assert(sizeof(surfaceParms) / sizeof(surfaceParms[0]) == 70);

struct NamedSort {
    const char* name;
    float sort;
};

// Names for positions in the drawing order, used by the "sort" keyword. Several names may share a
// position, as "portal" and "subview" do at 1, and a script can also give the number itself, which
// allows positions between the named ones.
constexpr NamedSort sortNames[] = {
    {"portal", 1},       {"subview", 1}, {"sky", 3},     {"environment", 3}, {"opaque", 4},
    {"decal", 6},        {"seeThrough", 7}, {"banner", 8}, {"underwater", 10}, {"far", 12},
    {"medium", 13},      {"close", 14},  {"additive", 16}, {"almostNearest", 20}, {"nearest", 21},
    {"postProcess", 22},
};

struct ClampWord {
    const char* name;
    int32_t kind;
};

constexpr ClampWord clampWords[] = {
    {"clamp", WT_CLAMP},         {"edgeClamp", WT_EDGE_CLAMP}, {"zeroClamp", WT_ZERO_CLAMP},
    {"alphaZeroClamp", WT_ALPHA_ZERO_CLAMP}, {"noClamp", WT_REPEAT},
};

// Leaves kind alone when no word matches. R_ParseClampKeyword depends on this, since it may try a
// word twice, first without its leading letter and then whole.
bool ClampKind(const char* word, int32_t& kind) {
    for (const ClampWord& c : clampWords) {
        if (Is(word, c.name)) {
            kind = c.kind;
            return true;
        }
    }
    return false;
}

// Three zeros mean that no format has been given, since ParseNormalFormat stores only 1 or -1 in
// each place. The default 1, -1, 1 turns the second channel round. A format read earlier in the
// stage survives this call, and one read later replaces the default.
void SetNormalFormatIfUnset(shaderStage_t* stage) {
    if (!stage->normalFormat[0] && !stage->normalFormat[1] && !stage->normalFormat[2]) {
        stage->normalFormat[0] = 1;
        stage->normalFormat[1] = -1;
        stage->normalFormat[2] = 1;
    }
}

// ---------------------------------------------------------------------------
// Stage keywords

struct StageState {
    // What the keywords of one stage block have asked for so far. Each field keeps its own group
    // of bits apart, so a later keyword can replace an earlier one, and ParseShaderStage joins
    // them into stateBits only at the closing brace. Zero blend factors mean that no blending was
    // requested.
    uint32_t srcBlend = 0;
    uint32_t dstBlend = 0;
    uint32_t atest = 0;
    uint32_t depthFunc = 0;
    uint32_t polyMode = 0;
    uint32_t colorMask = 0;
    uint32_t depthMask = DEPTHMASK_TRUE;
    // Set by "depthwrite" so that the next blend keyword does not switch depth writes off.
    // ParseBlend clears it again once a blend has been handled, so it protects against one blend
    // line and not against a second.
    bool depthMaskExplicit = false;
    // The image name from "map" or "lightmap" waits here until the stage ends, so keywords written
    // after it, such as filter, wrap or stage kind, are already in the stage when LoadMap runs. A
    // second "map" line replaces the first.
    char mapName[1024] = {};
    bool loadMap = false;
};

// Selects the stages whose blend mode decides their depth writes. A stage that has met a collapse
// keyword counts whatever its type is, because its colour image is packed together with the
// others.
bool IsColorLikeType(const shaderStage_t* stage) {
    return stage->type == ST_COLORMAP || stage->type == ST_DIFFUSEMAP || stage->type == ST_COLLAPSE_COLORMAP ||
           stage->type == ST_COLLAPSE_DIFFUSEMAP || stage->collapseType != COLLAPSE_NONE;
}

// A blended colour stage stops writing depth unless "depthwrite" came first. The pair ONE and ZERO
// is left out because it simply replaces what is there. For example, "blend add" gives ONE and ONE
// and so clears the mask. The test uses the stage type as it stands when the blend line is read.
void DepthAfterBlend(shaderStage_t* stage, StageState& st) {
    if (!st.depthMaskExplicit && IsColorLikeType(stage) &&
        !(st.srcBlend == SRCBLEND_ONE && st.dstBlend == DSTBLEND_ZERO)) {
        st.depthMask = 0;
    }
}

struct NamedBits {
    const char* n;
    uint32_t bits;
};

// An unknown name warns and takes the table's GL_ONE.
template <size_t N>
uint32_t BlendFromName(const char* name, const NamedBits (&table)[N], uint32_t one) {
    // The caller passes its own GL_ONE because the source and destination factors occupy different
    // bits of the state word, so one shared fallback value could not serve both tables.
    for (const NamedBits& t : table) {
        if (Is(name, t.n)) {
            return t.bits;
        }
    }
    Log::Warn("unknown blend mode '%s' in shader '%s', substituting GL_ONE", name, Current().name);
    return one;
}

// Lists only the factors accepted on the source side. "GL_SRC_COLOR" is not among them, so as a
// source factor it warns and becomes GL_ONE, although it is valid as a destination.
uint32_t SrcBlendFromName(const char* name) {
    constexpr NamedBits table[] = {
        {"GL_ONE", SRCBLEND_ONE},
        {"GL_ZERO", SRCBLEND_ZERO},
        {"GL_DST_COLOR", SRCBLEND_DST_COLOR},
        {"GL_ONE_MINUS_DST_COLOR", SRCBLEND_ONE_MINUS_DST_COLOR},
        {"GL_SRC_ALPHA", SRCBLEND_SRC_ALPHA},
        {"GL_ONE_MINUS_SRC_ALPHA", SRCBLEND_ONE_MINUS_SRC_ALPHA},
        {"GL_DST_ALPHA", SRCBLEND_DST_ALPHA},
        {"GL_ONE_MINUS_DST_ALPHA", SRCBLEND_ONE_MINUS_DST_ALPHA},
        {"GL_SRC_ALPHA_SATURATE", SRCBLEND_ALPHA_SATURATE},
    };
    return BlendFromName(name, table, SRCBLEND_ONE);
}

// The destination counterpart: it has the source colour factors but not the destination colour
// ones, nor the saturate factor.
uint32_t DstBlendFromName(const char* name) {
    constexpr NamedBits table[] = {
        {"GL_ONE", DSTBLEND_ONE},
        {"GL_ZERO", DSTBLEND_ZERO},
        {"GL_SRC_ALPHA", DSTBLEND_SRC_ALPHA},
        {"GL_ONE_MINUS_SRC_ALPHA", DSTBLEND_ONE_MINUS_SRC_ALPHA},
        {"GL_DST_ALPHA", DSTBLEND_DST_ALPHA},
        {"GL_ONE_MINUS_DST_ALPHA", DSTBLEND_ONE_MINUS_DST_ALPHA},
        {"GL_SRC_COLOR", DSTBLEND_SRC_COLOR},
        {"GL_ONE_MINUS_SRC_COLOR", DSTBLEND_ONE_MINUS_SRC_COLOR},
    };
    return BlendFromName(name, table, DSTBLEND_ONE);
}

// Accepts three forms: a map kind such as "diffuseMap", which sets the stage type; a short name
// such as "add"; or a pair of GL factor names with an optional comma between them. Problems are
// only warned about, so a bad blend line does not default the shader.
void ParseBlend(shaderStage_t* stage, const char** text, StageState& st) {
    const char* name = Current().name;
    const char* token = RequiredArg(text, "missing parm for blend in shader '%s'", name);
    if (!token) {
        return;
    }
    struct IdTech4 {
        const char* word;
        int type;
    } constexpr idTech4[] = {
        {"diffuseMap", ST_DIFFUSEMAP}, {"normalMap", ST_NORMALMAP}, {"specularMap", ST_SPECULARMAP},
        {"physicalMap", ST_PHYSICALMAP}, {"glowMap", ST_GLOWMAP}, {"bumpMap", ST_NORMALMAP},
    };
    for (const IdTech4& w : idTech4) {
        if (!Is(token, w.word)) {
            continue;
        }
        if (Is(token, "bumpMap")) {
            Log::Warn("deprecated idTech4 blend parameter '%s' in shader '%s', better use 'normalMap' keyword in "
                      "place of 'map' keyword and pack related textures within the same stage",
                      token, name);
        } else {
            Log::Warn("deprecated idTech4 blend parameter '%s' in shader '%s', better use it in place of 'map' "
                      "keyword and pack related textures within the same stage",
                      token, name);
        }
        // With a map kind the word sets what the stage is and leaves the blend factors as they
        // were. A normal map also needs channel signs, which are filled in here unless a
        // normalFormat line has already given them.
        stage->type = w.type;
        if (w.type == ST_NORMALMAP) {
            SetNormalFormatIfUnset(stage);
        }
        // An earlier blend line may have left depth writes on because the stage was not yet of a
        // colour type. Now that the type has changed, the rule is applied again, provided both
        // factors are known.
        bool applies = w.type == ST_DIFFUSEMAP || stage->collapseType != COLLAPSE_NONE;
        if (applies && st.srcBlend && st.dstBlend) {
            DepthAfterBlend(stage, st);
        }
        st.depthMaskExplicit = false;
        return;
    }
    if (Is(token, "add")) {
        st.srcBlend = SRCBLEND_ONE;
        st.dstBlend = DSTBLEND_ONE;
    } else if (Is(token, "filter") || Is(token, "modulate")) {
        st.srcBlend = SRCBLEND_DST_COLOR;
        st.dstBlend = DSTBLEND_ZERO;
    } else if (Is(token, "blend")) {
        st.srcBlend = SRCBLEND_SRC_ALPHA;
        st.dstBlend = DSTBLEND_ONE_MINUS_SRC_ALPHA;
    } else if (Is(token, "none")) {
        // ZERO for the source and ONE for the destination leave the framebuffer's colour as it
        // was: the new colour is multiplied by 0 and the old one by 1.
        st.srcBlend = SRCBLEND_ZERO;
        st.dstBlend = DSTBLEND_ONE;
    } else {
        st.srcBlend = SrcBlendFromName(token);
        token = Arg(text);
        // The tokenizer can hand back the comma of "GL_ONE, GL_ONE" as a word of its own, so it is
        // stepped over before the second factor is read. Without a comma the word just read is
        // already that factor.
        if (!std::strcmp(token, ",")) {
            token = Arg(text);
        }
        if (!token[0]) {
            Log::Warn("missing parm for blend in shader '%s'", name);
            st.depthMaskExplicit = false;
            return;
        }
        st.dstBlend = DstBlendFromName(token);
    }
    // Runs only after both factors are known, because the rule looks at the pair. The explicit
    // flag is then used up, so a later blend line is judged afresh.
    DepthAfterBlend(stage, st);
    st.depthMaskExplicit = false;
}

// Adds one texture-coordinate modifier to the stage's first bundle. Modifiers are stored in the
// order they are read. False means that an argument was missing or the name was unknown;
// ParseShaderStage then fails as well, and the shader is defaulted.
bool ParseTexMod(shaderStage_t* stage, const char** text, const char* keyword) {
    const char* name = Current().name;
    TextureBundle& bundle = stage->bundles[0];
    // Tested before the slot is taken, since the scratch holds TR_MAX_TEXMODS modifiers for each
    // stage and the count is used directly as the index.
    if (bundle.numTexMods >= TR_MAX_TEXMODS) {
        Sys::Drop("ERROR: too many tcMod stages in shader '%s'", name);
    }
    TexMod& mod = bundle.texMods[bundle.numTexMods++];
    // Each kind of modifier fills only some of the fields, so the slot is first put back to its
    // defaults to keep values from an earlier use out of the others.
    mod = TexMod{};

    // The expression forms.
    struct {
        const char* word;
        int type;
        int exps;
    } constexpr exprForms[] = {
        {"scroll", TMOD_SCROLL2, 2}, {"translate", TMOD_SCROLL2, 2}, {"scale", TMOD_SCALE2, 2},
        {"centerScale", TMOD_CENTERSCALE, 2}, {"shear", TMOD_SHEAR, 2}, {"rotate", TMOD_ROTATE2, 1},
    };
    // A keyword other than "tcMod" names the modifier itself, as in "scroll exp, exp", and its
    // arguments are expressions evaluated later instead of plain numbers. "rotate" takes one
    // expression and the others take two, for s and t.
    if (Q_StrCaseCompare(keyword, "tcMod")) {
        for (const auto& f : exprForms) {
            if (Is(keyword, f.word)) {
                mod.type = f.type;
                if (f.exps == 2) {
                    R_ParseShaderExpression(text, &mod.sExp);
                    R_ParseShaderExpression(text, &mod.tExp);
                } else {
                    R_ParseShaderExpression(text, &mod.rExp);
                }
                return true;
            }
        }
        return true;
    }

    const char* token = Arg(text);
    // Reads count numbers from the line into out and stops at the first one missing. It assigns
    // the outer token, so after a failure that variable is null and must not be used again.
    auto numbers = [&](float* out, int count, const char* missing) {
        for (int i = 0; i < count; i++) {
            token = RequiredArg(text, missing, name);
            if (!token) {
                return false;
            }
            out[i] = ToFloat(token);
        }
        return true;
    };
    if (Is(token, "turb")) {
        float v[4];
        // The four numbers are base, amplitude, phase and frequency: "tcMod turb 0 0.2 0 0.1"
        // gives amplitude 0.2 and frequency 0.1. No waveform name is expected here, unlike with
        // "stretch".
        token = RequiredArg(text, "missing tcMod turb parms in shader '%s'", name);
        if (!token) {
            return false;
        }
        v[0] = ToFloat(token);
        if (!numbers(v + 1, 3, "missing tcMod turb in shader '%s'")) {
            return false;
        }
        mod.type = TMOD_TURBULENT;
        mod.wave.base = v[0];
        mod.wave.amplitude = v[1];
        mod.wave.phase = v[2];
        mod.wave.frequency = v[3];
        return true;
    }
    if (Is(token, "scale")) {
        if (!numbers(mod.scale, 2, "missing scale parms in shader '%s'")) {
            return false;
        }
        mod.type = TMOD_SCALE;
        return true;
    }
    if (Is(token, "scroll")) {
        if (!numbers(mod.scroll, 2, "missing scale scroll parms in shader '%s'")) {
            return false;
        }
        mod.type = TMOD_SCROLL;
        return true;
    }
    if (Is(token, "stretch")) {
        token = RequiredArg(text, "missing stretch parms in shader '%s'", name);
        if (!token) {
            return false;
        }
        // The function name comes first and the same four wave numbers follow. They are read here
        // and not through R_ParseWaveParams because a missing number must fail the stage, and that
        // function returns nothing to its caller.
        mod.wave.func = R_WaveFuncFromName(token);
        float v[4];
        if (!numbers(v, 4, "missing stretch parms in shader '%s'")) {
            return false;
        }
        mod.wave.base = v[0];
        mod.wave.amplitude = v[1];
        mod.wave.phase = v[2];
        mod.wave.frequency = v[3];
        mod.type = TMOD_STRETCH;
        return true;
    }
    if (Is(token, "transform")) {
        float v[6];
        if (!numbers(v, 6, "missing transform parms in shader '%s'")) {
            return false;
        }
        // Starts from the identity: indexes 0, 5, 10 and 15 are the multiples of 5 below 16, which
        // is the diagonal of a 4x4 matrix. The six numbers then replace the upper 2x2 part and the
        // translation at 12 and 13. For example, "transform 1 0 0 1 0.5 0" only shifts s by 0.5.
        for (int i = 0; i < 16; i++) {
            mod.matrix[i] = (i % 5 == 0) ? 1.0f : 0.0f;
        }
        mod.matrix[0] = v[0];
        mod.matrix[1] = v[1];
        mod.matrix[4] = v[2];
        mod.matrix[5] = v[3];
        mod.matrix[12] = v[4];
        mod.matrix[13] = v[5];
        mod.type = TMOD_TRANSFORM;
        return true;
    }
    if (Is(token, "rotate")) {
        if (!numbers(&mod.rotateSpeed, 1, "missing tcMod rotate parms in shader '%s'")) {
            return false;
        }
        mod.type = TMOD_ROTATE;
        return true;
    }
    if (Is(token, "entityTranslate")) {
        mod.type = TMOD_ENTITY_TRANSLATE;
        return true;
    }
    Log::Warn("unknown tcMod '%s' in shader '%s'", token, name);
    return false;
}

// clampmap and cubeMap parameters.
ImageParams OneImageParams(const shaderStage_t* stage, uint32_t wrap) {
    const shader_t& shader = Current();
    ImageParams params;
    // Either the stage or the shader can ask for these, and neither can cancel the other's
    // request. The stage is read as it stands now, so "noPicMip" or "nearest" must come before a
    // clampmap or cubeMap line to affect its image, whereas "map" is loaded at the closing brace.
    if (stage->noPicMip || shader.noPicMip) {
        params.bits |= IMG_NOPICMIP;
    }
    if (stage->fitScreen || shader.fitScreen) {
        params.bits |= IMG_FITSCREEN;
    }
    // The stage's filter counts only when a filter keyword was seen in the stage. Its default
    // value alone must not hide the filter chosen for the whole shader.
    params.filter = stage->overrideFilterType ? stage->filterType : shader.filterType;
    params.wrapType = WrapType(wrap);
    params.minDimension = shader.imageMinDimension;
    params.maxDimension = shader.imageMaxDimension;
    return params;
}

// The stage's one image (bundle 0) from the keyword's argument; false,
// after the warning, when there is none or it cannot be found.
bool LoadOneImage(shaderStage_t* stage, const char** text, const char* keyword, uint32_t wrap,
                  Image* (*find)(const char*, ImageParams&), const char* finderName) {
    const char* name = Current().name;
    const char* token =
        RequiredArgOf(ImageNameArg, text, "missing parameter for '%s' keyword in shader '%s'", keyword, name);
    if (!token) {
        return false;
    }
    ImageParams params = OneImageParams(stage, wrap);
    const std::string image = token;  // the loader's tokenizer reuses its buffer
    stage->bundles[0].image[0] = find(image.c_str(), params);
    if (!stage->bundles[0].image[0]) {
        Log::Warn("%s could not find '%s' in shader '%s'", finderName, image, name);
        return false;
    }
    return true;
}

// A map keyword of the lighting collapse marks a stage not collapsed yet.
void MarkCollapsedLighting(shaderStage_t* stage) {
    // Raises only a stage with no collapse type. A stage that "specularMap" or "physicalMap" has
    // already made PHONG or PBR keeps that type when a normalMap line follows.
    if (stage->collapseType == COLLAPSE_NONE) {
        stage->collapseType = COLLAPSE_LIGHTING;
    }
}

// Only reports the conflict; the caller still carries the keyword out. It sees just the collapse
// keywords that came earlier in the block, so the order of lines decides whether the warning
// appears.
void CollapsedWarning(const shaderStage_t* stage, const char* keyword) {
    if (stage->collapseType != COLLAPSE_NONE) {
        Log::Warn("keyword '%s' cannot be used in collapsed shader '%s'", keyword, Current().name);
    }
}

// Sets the stage type from the word after "stage". It returns true on each path, including a
// missing or unknown word, so a mistake here costs a warning and leaves the type as it was.
bool ParseStageKind(shaderStage_t* stage, const char** text) {
    const char* name = Current().name;
    const char* token = RequiredArg(text, "missing parameters for stage in shader '%s'", name);
    if (!token) {
        return true;
    }
    struct Kind {
        const char* word;
        int type;
        int warning;  // 0 none, 1 plain, 2 bumpMap
    } constexpr kinds[] = {
        {"diffuseMap", ST_DIFFUSEMAP, 1},
        {"normalMap", ST_NORMALMAP, 1},
        {"bumpMap", ST_NORMALMAP, 2},
        {"specularMap", ST_SPECULARMAP, 1},
        {"physicalMap", ST_PHYSICALMAP, 1},
        {"glowMap", ST_GLOWMAP, 1},
        {"reflectionMap", ST_REFLECTIONMAP, 1},
        {"refractionMap", ST_REFRACTIONMAP, 0},
        {"dispersionMap", ST_DISPERSIONMAP, 0},
        {"skyboxMap", ST_SKYBOXMAP, 0},
        {"screenMap", ST_SCREENMAP, 0},
        {"portalMap", ST_PORTALMAP, 0},
        {"heathazeMap", ST_HEATHAZEMAP, 0},
        {"liquidMap", ST_LIQUIDMAP, 0},
        {"attenuationMapXY", ST_ATTENUATIONMAP_XY, 0},
        {"attenuationMapZ", ST_ATTENUATIONMAP_XZ, 0},
    };
    for (const Kind& k : kinds) {
        if (!Is(token, k.word)) {
            continue;
        }
        if (k.warning == 1) {
            Log::Warn("deprecated Orvek stage parameter '%s' in shader '%s', better use it in place of 'map' "
                      "keyword and pack related textures within the same stage",
                      token, name);
        } else if (k.warning == 2) {
            Log::Warn("deprecated Orvek stage parameter '%s' in shader '%s', better use 'normalMap' keyword in "
                      "place of 'map' keyword and pack related textures within the same stage",
                      token, name);
        }
        stage->type = k.type;
        // These three kinds get the default channel signs when none were given. A normalFormat
        // line further down in the same block still replaces them.
        if (k.type == ST_NORMALMAP || k.type == ST_HEATHAZEMAP || k.type == ST_LIQUIDMAP) {
            SetNormalFormatIfUnset(stage);
        }
        return true;
    }
    Log::Warn("unknown stage parameter '%s' in shader '%s'", token, name);
    return true;
}

// Chooses where the stage's colour comes from. If no rgbGen is set in the block, the end of
// ParseShaderStage picks one from the blend mode, so an unknown word here, which changes nothing,
// can still end with a usable generator.
void ParseRgbGen(shaderStage_t* stage, const char** text) {
    const char* name = Current().name;
    const char* token = RequiredArg(text, "missing parameters for rgbGen in shader '%s'", name);
    if (!token) {
        return;
    }
    if (Is(token, "wave")) {
        R_ParseWaveParams(text, &stage->rgbWave);
        stage->rgbGen = CGEN_WAVEFORM;
    } else if (Is(token, "const")) {
        // The result of the vector read is not tested, so the zeros make sure that a component it
        // does not fill becomes 0. For example, ( 1 0.5 0 ) is stored as 255, 127 and 0.
        float color[3] = {};
        ParseVectorInParentheses(text, color, name);
        for (int i = 0; i < 3; i++) {
            stage->constantColor[i] = ColorByte(color[i]);
        }
        stage->rgbGen = CGEN_CONST;
    } else if (Is(token, "identity")) {
        stage->rgbGen = CGEN_IDENTITY;
    } else if (Is(token, "identityLighting")) {
        stage->rgbGen = CGEN_IDENTITY_LIGHTING;
    } else if (Is(token, "entity")) {
        stage->rgbGen = CGEN_ENTITY;
    } else if (Is(token, "oneMinusEntity")) {
        stage->rgbGen = CGEN_ONE_MINUS_ENTITY;
    } else if (Is(token, "vertex")) {
        stage->rgbGen = CGEN_VERTEX;
        // "vertex" brings the vertex alpha along unless an alpha source has been chosen, and a
        // later alphaGen line still replaces it. "exactVertex" below sets the colour alone.
        if (stage->alphaGen == 0) {
            stage->alphaGen = AGEN_VERTEX;
        }
    } else if (Is(token, "exactVertex")) {
        stage->rgbGen = CGEN_VERTEX;
    } else if (Is(token, "lightingDiffuse")) {
        // Does more than choose a colour source: it also turns the stage into a diffuse map, which
        // changes how the stage is treated from here on.
        stage->rgbGen = CGEN_IDENTITY_LIGHTING;
        stage->type = ST_DIFFUSEMAP;
    } else if (Is(token, "oneMinusVertex")) {
        stage->rgbGen = CGEN_ONE_MINUS_VERTEX;
    } else {
        Log::Warn("unknown rgbGen parameter '%s' in shader '%s'", token, name);
    }
}

void ParseAlphaGen(shaderStage_t* stage, const char** text) {
    shader_t& shader = Current();
    const char* token = RequiredArg(text, "missing parameters for alphaGen in shader '%s'", shader.name);
    if (!token) {
        return;
    }
    if (Is(token, "wave")) {
        R_ParseWaveParams(text, &stage->alphaWave);
        stage->alphaGen = AGEN_WAVEFORM;
    } else if (Is(token, "const")) {
        // The number is read without a warning. When it is absent, the empty word converts to 0,
        // so the constant alpha becomes 0.
        token = Arg(text);
        stage->constantColor[3] = ColorByte(ToFloat(token));
        stage->alphaGen = AGEN_CONST;
    } else if (Is(token, "identity")) {
        stage->alphaGen = AGEN_IDENTITY;
    } else if (Is(token, "entity")) {
        stage->alphaGen = AGEN_ENTITY;
    } else if (Is(token, "oneMinusEntity")) {
        stage->alphaGen = AGEN_ONE_MINUS_ENTITY;
    } else if (Is(token, "vertex")) {
        stage->alphaGen = AGEN_VERTEX;
    } else if (Is(token, "lightingSpecular")) {
        Log::Warn("alphaGen lightingSpecular keyword not supported in shader '%s'", shader.name);
    } else if (Is(token, "oneMinusVertex")) {
        stage->alphaGen = AGEN_ONE_MINUS_VERTEX;
    } else if (Is(token, "portal")) {
        // Changes the stage type as well as the alpha source. The range is optional and belongs to
        // the whole shader, so it shares its field with the shader-level "portal" keyword: the
        // last one read wins, and without a number the earlier value stays.
        stage->type = ST_PORTALMAP;
        stage->alphaGen = AGEN_PORTAL;
        token = Arg(text);
        if (token[0]) {
            shader.portalRange = ToFloat(token);
        }
    } else {
        Log::Warn("unknown alphaGen parameter '%s' in shader '%s'", token, shader.name);
    }
}

// Expects the three axes in the fixed order X, Y, Z, each with an optional minus sign:
// "normalFormat X -Y Z" gives 1, -1, 1. An axis out of its place, such as Y first, is rejected
// with a warning.
void ParseNormalFormat(shaderStage_t* stage, const char** text) {
    const char* name = Current().name;
    int8_t format[3] = {};
    bool ok = true;
    static const char axes[3] = {'X', 'Y', 'Z'};
    for (int i = 0; i < 3 && ok; i++) {
        const char* token = COM_ParseExtEscaped(text, false);
        if (!token[0]) {
            Log::Warn("missing normalFormat parm in shader '%s'", name);
            ok = false;
            break;
        }
        char axis[2] = {axes[i], '\0'};
        char negated[3] = {'-', axes[i], '\0'};
        if (Is(token, axis)) {
            format[i] = 1;
        } else if (Is(token, negated)) {
            format[i] = -1;
        } else {
            Log::Warn("unknown normalFormat parm in shader '%s': '%s'", name, token);
            ok = false;
        }
    }
    // The stage's format is replaced only when all three words were good. A partly read format
    // would contain a 0, which would cancel that channel.
    if (ok) {
        std::memcpy(stage->normalFormat, format, sizeof(format));
    }
    COM_SkipLine(text);
}

void ParseNormalScale(shaderStage_t* stage, const char** text) {
    const char* name = Current().name;
    for (int i = 0; i < 3; i++) {
        const char* token = Arg(text);
        if (!token[0]) {
            // The third number may be left out: "normalScale 2 2" gives 2, 2 and 1. A missing
            // first or second number is warned about, and the values not reached keep what they
            // had. Unlike normalFormat, each number is stored as soon as it is read.
            if (i == 2) {
                stage->normalScale[2] = 1.0f;
            } else {
                Log::Warn("missing normalScale parm in shader '%s'", name);
            }
            break;
        }
        float v = ToFloat(token);
        if (v < 0.0f) {
            Log::Warn("not recommended negative normalScale parm in shader '%s': '%f', better use 'normalFormat' to "
                      "swap normal map channel direction",
                      name, v);
        }
        stage->normalScale[i] = v;
    }
    COM_SkipLine(text);
}

// Finds the stage field that belongs to an expression keyword. The table holds pointers to
// members, so one constant table serves any stage, and the caller parses the expression straight
// into the returned address. Null means that the word is not one of these keywords.
ShaderExpression* NamedExpression(shaderStage_t* stage, const char* word) {
    struct {
        const char* n;
        ShaderExpression shaderStage_t::*field;
    } const table[] = {
        {"specularExponentMin", &shaderStage_t::specularExponentMinExp},
        {"specularExponentMax", &shaderStage_t::specularExponentMaxExp},
        {"refractionIndex", &shaderStage_t::refractionIndexExp},
        {"fresnelPower", &shaderStage_t::fresnelPowerExp},
        {"fresnelScale", &shaderStage_t::fresnelScaleExp},
        {"fresnelBias", &shaderStage_t::fresnelBiasExp},
        {"normalIntensity", &shaderStage_t::normalIntensityExp},
        {"fogDensity", &shaderStage_t::fogDensityExp},
        {"depthScale", &shaderStage_t::depthScaleExp},
        {"deformMagnitude", &shaderStage_t::deformMagnitudeExp},
    };
    for (const auto& t : table) {
        if (Is(word, t.n)) {
            return &(stage->*t.field);
        }
    }
    return nullptr;
}

bool IsAnyOf(const char* word, std::initializer_list<const char*> words) {
    for (const char* w : words) {
        if (Is(word, w)) {
            return true;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------
// Shader keywords

void ParseSun(const char** text) {
    ShaderRegistryState& s = R_ShaderState();
    const char* name = Current().name;
    // The line holds three colour numbers, an intensity, a horizontal angle and an elevation, both
    // angles in degrees. The results go to the registry state and not to the shader, so they apply
    // beyond this definition, and a later sun line replaces them.
    float v[6];
    for (int i = 0; i < 6; i++) {
        const char* token = RequiredArg(text, "missing parm for 'q3map_sun' keyword in shader '%s'", name);
        if (!token) {
            return;
        }
        v[i] = ToFloat(token);
        // The light is stored while the line is still being read: the normalised colour after the
        // third number, then scaled by the fourth. A line that ends early keeps what was stored up
        // to then and leaves the sun direction unchanged.
        if (i == 2) {
            Vec3 color{v[0], v[1], v[2]};
            R_NormalizeVector3(color);
            s.sunLight[0] = color.x;
            s.sunLight[1] = color.y;
            s.sunLight[2] = color.z;
        } else if (i == 3) {
            for (float& c : s.sunLight) {
                c *= v[3];
            }
        }
    }
    // Degrees to radians, then from two angles to a vector. An elevation of 90 gives about (0, 0,
    // 1), whatever the first angle is; angles of 90 and 0 give about (0, 1, 0).
    const float d = v[4] * static_cast<float>(M_PI) / 180.0f;
    const float e = v[5] * static_cast<float>(M_PI) / 180.0f;
    s.sunDirection[0] = std::cos(e) * std::cos(d);
    s.sunDirection[1] = std::cos(e) * std::sin(d);
    s.sunDirection[2] = std::sin(e);
}

// Reads one vertex deform. Problems are only warned about and do not default the shader; a deform
// beyond MAX_SHADER_DEFORMS is left out in the same way.
void ParseDeform(const char** text) {
    shader_t& shader = Current();
    const char* token = RequiredArg(text, "missing deform parm in shader '%s'", shader.name);
    if (!token) {
        return;
    }
    if (shader.numDeforms >= MAX_SHADER_DEFORMS) {
        Log::Warn("MAX_SHADER_DEFORMS in '%s'", shader.name);
        return;
    }
    // The slot is counted at once so that the branches can fill it in place. A branch that finds
    // it needs no slot must lower numDeforms again before it returns.
    DeformStage& ds = shader.deforms[shader.numDeforms++];
    ds = DeformStage{};
    auto numbers = [&](float* out, int count, const char* missing) {
        for (int i = 0; i < count; i++) {
            const char* t = RequiredArg(text, missing, shader.name);
            if (!t) {
                return false;
            }
            out[i] = ToFloat(t);
        }
        return true;
    };
    // Sprites are a mode of the whole shader and not an entry in the deform list, so the slot is
    // given back. "sprite" selects the same mode as "autosprite".
    if (Is(token, "autosprite")) {
        shader.autoSpriteMode = 1;
        shader.numDeforms--;
    } else if (Is(token, "autosprite2")) {
        shader.autoSpriteMode = 2;
        shader.numDeforms--;
    } else if (Is(token, "sprite")) {
        shader.autoSpriteMode = 1;
        shader.numDeforms--;
    } else if (Is(token, "bulge")) {
        float v[3];
        if (!numbers(v, 3, "missing deformVertexes bulge parm in shader '%s'")) {
            return;
        }
        ds.type = DEFORM_BULGE;
        ds.bulgeWidth = v[0];
        ds.bulgeHeight = v[1];
        ds.bulgeSpeed = v[2];
    } else if (Is(token, "wave")) {
        const char* t = RequiredArg(text, "missing deformVertexes parm in shader '%s'", shader.name);
        if (!t) {
            return;
        }
        // The script gives a divisor and the wave uses its inverse: 200 is stored as a spread of
        // 0.005. A divisor of 0 would make the division infinite, so it is replaced by a fixed
        // spread, with a warning.
        float divisor = ToFloat(t);
        if (divisor == 0.0f) {
            Log::Warn("illegal div value of 0 in deformVertexes command for shader '%s'", shader.name);
            ds.spread = 100.0f;
        } else {
            ds.spread = 1.0f / divisor;
        }
        R_ParseWaveParams(text, &ds.wave);
        if (ds.wave.func == GF_NONE) {
            // Without a waveform the deform program has nothing to compute.
            shader.numDeforms--;
            return;
        }
        ds.type = DEFORM_WAVE;
    } else if (Is(token, "normal")) {
        float v[2];
        if (!numbers(v, 2, "missing deformVertexes parm in shader '%s'")) {
            return;
        }
        ds.type = DEFORM_NORMALS;
        // This kind borrows two fields of the waveform for its numbers and reads no function name,
        // so the GF_NONE test of "wave" and "move" does not apply to it.
        ds.wave.amplitude = v[0];
        ds.wave.frequency = v[1];
    } else if (Is(token, "move")) {
        if (!numbers(ds.moveVector, 3, "missing deformVertexes parm in shader '%s'")) {
            return;
        }
        // The direction comes first and the waveform after it. As with "wave", a line that leaves
        // the function at GF_NONE gives the slot back.
        R_ParseWaveParams(text, &ds.wave);
        if (ds.wave.func == GF_NONE) {
            shader.numDeforms--;
            return;
        }
        ds.type = DEFORM_MOVE;
    } else if (Is(token, "rotgrow")) {
        if (!numbers(ds.moveVector, 3, "missing deformVertexes parm in shader '%s'")) {
            return;
        }
        ds.type = DEFORM_ROTGROW;
    } else if (Is(token, "flare")) {
        float v;
        if (!numbers(&v, 1, "missing deformVertexes flare parm in shader '%s'")) {
            return;
        }
        ds.flareSize = v;
    } else {
        Log::Warn("unknown deformVertexes subtype '%s' found in shader '%s'", token, shader.name);
    }
}

Image* SkyCube(const char* token, const char* which) {
    // The loader reads the name through the tokenizer, whose one buffer
    // holds the token.
    const std::string word = token;
    shader_t& shader = Current();
    ImageParams params;
    // Edge clamping keeps the filter from mixing in texels from the opposite side of a face, which
    // would show as seams along the edges of the sky.
    params.wrapType = WrapType(WT_EDGE_CLAMP);
    params.minDimension = shader.imageMinDimension;
    params.maxDimension = shader.imageMaxDimension;
    Image* image = R_FindCubeImage(word.c_str(), params);
    if (!image) {
        Log::Warn("could not find cubemap '%s' for %s skybox in shader '%s'", word, which, shader.name);
        // A missing cube map costs a warning and a black sky, not the shader. The builtin stands
        // in for the null result, so the sky box field gets an image to draw with.
        image = R_Builtins().blackCubeImage;
    }
    return image;
}

// Reads the outer box, the cloud height and the inner box, in that order. "-" stands for no box
// and leaves that field untouched. The box names go through the image-name reader because they may
// hold characters that end an ordinary word.
void ParseSkyParms(const char** text) {
    shader_t& shader = Current();
    const char* token =
        RequiredArgOf(ImageNameArg, text, "'skyParms' missing parameter in shader '%s'", shader.name);
    if (!token) {
        return;
    }
    if (std::strcmp(token, "-")) {
        shader.sky.outerbox = SkyCube(token, "outer");
    }
    token = RequiredArg(text, "'skyParms' missing parameter in shader '%s'", shader.name);
    if (!token) {
        return;
    }
    shader.sky.cloudHeight = ToFloat(token);
    // A height of 0 means the default of 512. Since "-" also converts to 0, "skyParms env/sky - -"
    // gets 512 as well.
    if (shader.sky.cloudHeight == 0.0f) {
        shader.sky.cloudHeight = 512.0f;
    }
    token = RequiredArgOf(ImageNameArg, text, "'skyParms' missing parameter in shader '%s'", shader.name);
    if (!token) {
        return;
    }
    if (std::strcmp(token, "-")) {
        shader.sky.innerbox = SkyCube(token, "inner");
    }
    // Reached only when all three arguments were present, so a shorter line can load a box without
    // making the shader a sky. Two "-" boxes still count as a sky.
    shader.isSky = true;
    R_ShaderState().hasSkybox = true;
}

// The line holds a mode, a depth scale and an optional pair for the bias. "none" and its synonyms
// switch relief mapping off, yet the numbers after them are still read and stored. "linear" only
// warns and is otherwise treated like the default mode.
void ParseDpOffsetMapping(const char** text) {
    shader_t& shader = Current();
    const char* token = Arg(text);
    if (IsAnyOf(token, {"none", "disable", "off"})) {
        shader.disableReliefMapping = true;
    } else if (IsAnyOf(token, {"default", "normal", "relief", "-"})) {
    } else if (Is(token, "linear")) {
        Log::Warn("unsupported parm for dpoffsetmapping keyword in shader '%s'", shader.name);
    } else {
        Log::Warn("invalid parm for dpoffsetmapping keyword in shader '%s'", shader.name);
        COM_SkipLine(text);
        return;
    }
    token = RequiredArg(text, "missing parm for dpoffsetmapping keyword in shader '%s'", shader.name);
    if (!token) {
        return;
    }
    shader.reliefDepthScale = ToFloat(token);
    token = Arg(text);
    if (!token[0]) {
        return;
    }
    // The four bias words differ only in these two numbers, used below as m minus value / d. "bias
    // 0.5" gives 0 - 0.5 = -0.5, "match 0.5" gives 1 - 0.5 = 0.5, and "match8 128" gives 1 - 128 /
    // 255, about 0.498.
    float m;
    float d;
    if (Is(token, "bias")) {
        m = 0.0f;
        d = 1.0f;
    } else if (Is(token, "match")) {
        m = 1.0f;
        d = 1.0f;
    } else if (Is(token, "match8")) {
        m = 1.0f;
        d = 255.0f;
    } else if (Is(token, "match16")) {
        m = 1.0f;
        d = 65535.0f;
    } else {
        Log::Warn("invalid parm for dpoffsetmapping keyword in shader '%s'", shader.name);
        COM_SkipLine(text);
        return;
    }
    token = RequiredArg(text, "missing parm for dpoffsetmapping keyword in shader '%s'", shader.name);
    if (!token) {
        return;
    }
    shader.reliefOffsetBias = m - ToFloat(token) / d;
}

void ParseWhen(const char** text, const char* keywordForMessage) {
    ShaderRegistryState& s = R_ShaderState();
    shader_t& shader = Current();
    const char* token = Arg(text);
    // A copy, because reading the alternative shader's name below reuses the tokenizer's buffer,
    // and the warning at the end still needs the word.
    std::string condition = token;
    // The conditions are stored one after another, each with its terminator, and an empty string
    // ends the list. The position of the matching condition chooses the slot: with "a" and "b"
    // stored, "when b" matches at n = 2 and fills altShaders[1].
    const char* p = s.conditions;
    const char* end = s.conditions + sizeof(s.conditions);
    for (int n = 1; n < MAX_ALTSHADERS && p < end && *p; n++) {
        if (!Q_StrCaseCompare(p, condition.c_str())) {
            const char* altName = COM_ParseExtEscaped(text, false);
            if (!altName[0]) {
                Log::Warn("missing shader name for 'when'");
                return;
            }
            // The name must outlive the tokenizer's buffer, because the shader keeps only a
            // pointer to it. Adding to the end of a deque does not move the strings already in it,
            // so pointers handed out earlier stay valid; a vector would not promise that.
            s.nameStore.emplace_back(altName);
            shader.altShaders[n - 1].name = s.nameStore.back().data();
            shader.altShaders[n - 1].index = 0;
            return;
        }
        // Steps over the string and its terminator to the start of the next condition. The loop
        // tests p against end before reading there, so the walk stays inside the buffer.
        p += std::strlen(p) + 1;
    }
    (void)keywordForMessage;
    Log::Warn("unknown parameter '%s' for 'when' in '%s'", condition, shader.name);
}

// Standalone stages share the 15 parsed stages with the braced ones; one
// past that limit defaults the shader the same way.
shaderStage_t* NextStandaloneStage() {
    ShaderScratch& sc = Scratch();
    if (sc.numStages >= MAX_SHADER_STAGES - 1) {
        Log::Warn("too many stages in shader %s", sc.shader.name);
        return nullptr;
    }
    // The slot is handed out uncounted. The caller raises numStages once it has filled the stage;
    // without that, the next stage would be written over this one.
    return &sc.stages[sc.numStages];
}

// Tells ParseShaderText whether to go on to the next keyword or to stop and finish the shader as a
// defaulted one.
enum class KeywordResult { Continue, Default };

// Builds a complete stage from a single shader-level line such as "normalMap textures/x". As there
// is no block to set colours or blending, both come from the table: a glow map, for instance, is
// added with ONE and ONE and writes no depth, while a diffuse map writes depth and does not blend.
KeywordResult ParseStandalone(const char* keyword, const char** text) {
    ShaderScratch& sc = Scratch();
    shader_t& shader = sc.shader;
    struct Row {
        const char* word;
        int warning;  // 1 A, 2 B, 0 none
        int type;
        uint32_t bits;
    } constexpr rows[] = {
        {"diffuseMap", 1, ST_DIFFUSEMAP, DEPTHMASK_TRUE},
        {"normalMap", 1, ST_NORMALMAP, DEPTHMASK_TRUE},
        {"bumpMap", 2, ST_NORMALMAP, DEPTHMASK_TRUE},
        {"specularMap", 1, ST_SPECULARMAP, DEPTHMASK_TRUE},
        {"glowMap", 1, ST_GLOWMAP, SRCBLEND_ONE | DSTBLEND_ONE},
        {"reflectionMap", 1, ST_REFLECTIONMAP, DEPTHMASK_TRUE},
        {"reflectionMapBlended", 1, ST_REFLECTIONMAP, SRCBLEND_DST_COLOR | DSTBLEND_ONE},
        {"dpreflectcube", 0, ST_REFLECTIONMAP, SRCBLEND_DST_COLOR | DSTBLEND_ONE},
    };
    for (const Row& r : rows) {
        if (!Is(keyword, r.word)) {
            continue;
        }
        if (r.warning == 1) {
            Log::Warn("deprecated idTech4 standalone stage '%s' in shader '%s', better move this line and pack "
                      "related textures within one single curly bracket stage pair",
                      keyword, shader.name);
        } else if (r.warning == 2) {
            Log::Warn("deprecated idTech4 standalone stage '%s' in shader '%s', better use 'normalMap' keyword and "
                      "move this line and pack related textures within one single curly bracket stage pair",
                      keyword, shader.name);
        }
        shaderStage_t* stage = NextStandaloneStage();
        if (!stage) {
            return KeywordResult::Default;
        }
        stage->active = true;
        stage->type = r.type;
        stage->rgbGen = CGEN_IDENTITY;
        stage->stateBits = r.bits;
        // The image goes into the TB_COLORMAP bundle for the map kinds too, because each of these
        // stages carries one image. In a braced stage the same keywords use their own bundles,
        // such as TB_NORMALMAP, next to the colour image.
        switch (r.type) {
        case ST_DIFFUSEMAP:
            ParseStageMapOfKind(stage, text);
            break;
        case ST_NORMALMAP:
            LoadNormalMap(stage, text, TB_COLORMAP);
            SetNormalFormatIfUnset(stage);
            break;
        case ST_SPECULARMAP:
            LoadSpecularMap(stage, text, TB_COLORMAP);
            break;
        case ST_GLOWMAP:
            LoadGlowMap(stage, text, TB_COLORMAP);
            break;
        case ST_REFLECTIONMAP:
            ParseStandaloneStageMap(stage, text);
            break;
        default:
            break;
        }
        stage->active = true;
        sc.numStages++;
        return KeywordResult::Continue;
    }
    return KeywordResult::Continue;
}

KeywordResult ParseLightFalloff(const char** text) {
    ShaderScratch& sc = Scratch();
    shaderStage_t* stage = NextStandaloneStage();
    if (!stage) {
        return KeywordResult::Default;
    }
    stage->active = true;
    stage->type = ST_ATTENUATIONMAP_XZ;
    stage->rgbGen = CGEN_IDENTITY;
    stage->stateBits = DEPTHMASK_TRUE;
    // The falloff image must not repeat beyond its edge, so both axes are clamped. The override
    // flag marks the wrap as chosen by the stage, and all of it is set before LoadMap is handed
    // the stage.
    stage->overrideWrapType = true;
    stage->wrapType.s = WT_EDGE_CLAMP;
    stage->wrapType.t = WT_EDGE_CLAMP;
    char buffer[1024] = {};
    // A missing image name does not default the shader here: the stage is counted either way. Only
    // running out of stages gives KeywordResult::Default.
    if (ParseStageMapName(text, buffer, sc.shader.name)) {
        LoadMap(stage, buffer, ST_COLORMAP, TB_COLORMAP);
    }
    sc.numStages++;
    return KeywordResult::Continue;
}

// Must run after ParseShaderStage, since it judges the finished state bits and the tcGen flag. A
// lightmap stage with lightmap coordinates, blended by source alpha and ONE, becomes a style
// lightmap; any other type with lightmap coordinates becomes a style colour map.
void ApplyLightStyles(shaderStage_t* stage) {
    bool blendAddAlpha = (stage->stateBits & (SRCBLEND_BITS | DSTBLEND_BITS)) == (SRCBLEND_SRC_ALPHA | DSTBLEND_ONE);
    if (stage->type == ST_LIGHTMAP && blendAddAlpha && stage->tcGenLightmap) {
        stage->type = ST_STYLELIGHTMAP;
    } else if (stage->type != ST_LIGHTMAP && stage->tcGenLightmap) {
        stage->type = ST_STYLECOLORMAP;
    }
    if (stage->type == ST_STYLELIGHTMAP || stage->type == ST_STYLECOLORMAP) {
        // Style stages are drawn only in light mode 3 with light styles enabled. Otherwise the
        // stage stays in the list, still counted, but inactive.
        stage->active = r_lightMode.Get() == 3 && r_lightStyles.Int() != 0;
    }
}

// Finishes the shader straight away with the default mark set. Each place where ParseShaderText
// returns false stores this result first, so its caller has a finished shader and must not finish
// the scratch a second time.
shader_t* DefaultAndFinish() {
    Current().defaultShader = true;
    return FinishShader();
}

}  // namespace

// Adds the bits of one surface word to the current shader. Flags accumulate over several lines:
// "nodraw" and "nolightmap" together give 0x80 | 0x400 = 0x480. The result says whether the word
// was known, not whether a bit was set, which lets ParseShaderText use this as a keyword test.
bool R_ApplySurfaceParm(const char* word) {
    for (const SurfaceParm& p : surfaceParms) {
        if (Is(word, p.name)) {
            Current().surfaceFlags |= p.surfaceFlags;
            Current().contentFlags |= p.contentFlags;
            return true;
        }
    }
    return false;
}

// Tests a wrap keyword and stores it in the same call, so callers can pass their live fields: s
// and t change only when the result is true. "edgeClamp" sets both axes, "sEdgeClamp" just s and
// "tEdgeClamp" just t.
bool R_ParseClampKeyword(const char* word, int32_t& s, int32_t& t) {
    int32_t kind;
    // None of the clamp words begins with s or t, so taking the first letter as an axis cannot
    // hide a whole word. Other keywords with those letters fall through: "sort" is tried as "ort"
    // and then as "sort", and matches neither time.
    if ((word[0] == 's' || word[0] == 'S' || word[0] == 't' || word[0] == 'T') && ClampKind(word + 1, kind)) {
        if (word[0] == 's' || word[0] == 'S') {
            s = kind;
        } else {
            t = kind;
        }
        return true;
    }
    if (ClampKind(word, kind)) {
        s = kind;
        t = kind;
        return true;
    }
    return false;
}

// The result is the place in the list plus one: "triangle" at index 2 gives 3. The list must
// therefore stay in the order of the GF_ constants, counted from 1.
int R_WaveFuncFromName(const char* name) {
    static const char* const names[] = {"sin", "square", "triangle", "sawtooth", "inversesawtooth", "noise"};
    for (int i = 0; i < 6; i++) {
        if (Is(name, names[i])) {
            return i + 1;
        }
    }
    Log::Warn("invalid genfunc name '%s' in shader '%s'", name, Current().name);
    // An unknown name still gives a usable function after the warning. For ParseDeform this means
    // that a misspelt waveform acts as a sine, and only an absent one can leave GF_NONE.
    return GF_SIN;
}

// Reads a function name, then base, amplitude, phase and frequency. It reports a short line only
// by a warning; fields not reached keep their earlier values and the caller is not told, so a
// caller that cares has to look at wave->func, as ParseDeform does.
void R_ParseWaveParams(const char** text, Waveform* wave) {
    const char* name = Current().name;
    const char* token = RequiredArg(text, "missing waveform parm in shader '%s'", name);
    if (!token) {
        return;
    }
    wave->func = R_WaveFuncFromName(token);
    float* fields[4] = {&wave->base, &wave->amplitude, &wave->phase, &wave->frequency};
    for (float* f : fields) {
        token = RequiredArg(text, "missing waveform parm in shader '%s'", name);
        if (!token) {
            return;
        }
        *f = ToFloat(token);
    }
}

// Parses one stage block; its opening brace has already been read. Keywords may come in any order,
// so what depends on several of them waits for the closing brace: the final type, the default
// colour source, the state bits and the load of the "map" image. False makes the caller default
// the whole shader.
bool ParseShaderStage(shaderStage_t* stage, const char** text) {
    shader_t& shader = Current();
    const char* name = shader.name;
    StageState st;

    while (true) {
        // Line breaks are allowed here, unlike for arguments, because the next keyword normally
        // starts on a new line. An empty word therefore means the end of the script text, not the
        // end of a line.
        const char* token = COM_ParseExt(text, true);
        if (!token[0]) {
            Log::Warn("no matching '}' found");
            return false;
        }
        if (token[0] == '}' && !token[1]) {
            break;
        }
        // Copied because the argument reads below reuse the tokenizer's buffer, while k is still
        // compared and printed after them.
        std::string keyword = token;
        const char* k = keyword.c_str();

        if (Is(k, "if")) {
            R_ParseShaderExpression(text, &stage->ifExp);
        } else if (Is(k, "map") || Is(k, "lightmap")) {
            st.mapName[0] = '\0';
            if (!ParseStageMapName(text, st.mapName, name)) {
                return false;
            }
            st.loadMap = true;
            // Only "map" looks for extra maps that go with the colour image's name; "lightmap"
            // shares the rest of this branch but not that.
            if (Is(k, "map")) {
                R_LoadDarkPlacesExtraMaps(stage, st.mapName);
            }
        } else if (Is(k, "diffuseMap")) {
            MarkCollapsedLighting(stage);
            // Set directly and not at the closing brace: the step there changes only a stage that
            // is still ST_COLORMAP, or one of the reflection collapse type.
            stage->type = ST_COLLAPSE_DIFFUSEMAP;
            ParseStageMapOfKind(stage, text);
        } else if (Is(k, "normalMap") || Is(k, "normalHeightMap")) {
            MarkCollapsedLighting(stage);
            LoadNormalMap(stage, text, TB_NORMALMAP);
            SetNormalFormatIfUnset(stage);
            if (Is(k, "normalHeightMap")) {
                stage->heightMapInNormalMap = true;
            }
        } else if (Is(k, "heightMap")) {
            MarkCollapsedLighting(stage);
            LoadHeightMap(stage, text, TB_HEIGHTMAP);
        } else if (Is(k, "specularMap")) {
            // A stage has one collapse type, so the first specific one wins: a specular map is
            // refused after a reflection or physical map. A stage marked only COLLAPSE_LIGHTING by
            // a normal or diffuse map is raised to PHONG here.
            if (stage->collapseType == COLLAPSE_REFLECTIONMAP || stage->collapseType == COLLAPSE_PBR) {
                Log::Warn("Supposedly you shouldn't have a specularMap after a reflectionMap (in shader '%s')?", name);
            } else {
                stage->collapseType = COLLAPSE_PHONG;
                LoadSpecularMap(stage, text, TB_SPECULARMAP);
            }
        } else if (Is(k, "physicalMap")) {
            // The counterpart of the specularMap rule. The checks in the two branches keep PHONG
            // and PBR from replacing each other, whichever line comes first.
            if (stage->collapseType == COLLAPSE_REFLECTIONMAP) {
                Log::Warn("Supposedly you shouldn't have a physicalMap after a reflectionMap (in shader '%s')?", name);
            } else if (stage->collapseType == COLLAPSE_PHONG) {
                Log::Warn("Supposedly you shouldn't have a physicalMap after a specularMap (in shader '%s')?", name);
            } else {
                stage->collapseType = COLLAPSE_PBR;
                stage->active = true;
                stage->rgbGen = CGEN_IDENTITY;
                char buffer[1024] = {};
                if (ParseStageMapName(text, buffer, name)) {
                    LoadMap(stage, buffer, ST_PHYSICALMAP, TB_PHYSICALMAP);
                }
            }
        } else if (Is(k, "glowMap")) {
            MarkCollapsedLighting(stage);
            LoadGlowMap(stage, text, TB_GLOWMAP);
        } else if (Is(k, "clampmap")) {
            CollapsedWarning(stage, k);
            if (!LoadOneImage(stage, text, "clampmap", WT_CLAMP, R_FindImageFile, "R_FindImageFile")) {
                return false;
            }
        } else if (Is(k, "animMap")) {
            CollapsedWarning(stage, k);
            if (!(token = KeywordArg(text, "animMap", name))) {
                return false;
            }
            TextureBundle& bundle = stage->bundles[0];
            bundle.imageAnimationSpeed = ToFloat(token);
            while (true) {
                token = ImageNameArg(text);
                if (!token[0]) {
                    break;
                }
                // Names beyond the limit are still read, and then dropped, so that the rest of the
                // line is used up and not mistaken for stage keywords.
                if (bundle.numImageAnimations >= MAX_IMAGE_ANIMATIONS) {
                    continue;
                }
                ImageParams params;
                params.minDimension = shader.imageMinDimension;
                params.maxDimension = shader.imageMaxDimension;
                const std::string frame = token;  // the loader's tokenizer reuses its buffer
                Image* image = R_FindImageFile(frame.c_str(), params);
                if (!image) {
                    Log::Warn("R_FindImageFile could not find '%s' in shader '%s'", frame, name);
                    return false;
                }
                bundle.image[bundle.numImageAnimations++] = image;
            }
        } else if (Is(k, "videoMap")) {
            CollapsedWarning(stage, k);
            if (!(token = KeywordArg(text, "videoMap", name))) {
                return false;
            }
            int handle = CIN_OpenVideo(token);
            TextureBundle& bundle = stage->bundles[0];
            bundle.videoMapHandle = handle;
            bundle.isVideoMap = true;
            // No free video slot leaves the image empty: the stage check
            // gives it the default image.
            bundle.image[0] = (handle >= 0 && handle < 32) ? R_Builtins().cinematicImage[handle] : nullptr;
        } else if (Is(k, "cubeMap") || Is(k, "cameraCubeMap")) {
            CollapsedWarning(stage, k);
            if (!LoadOneImage(stage, text, "cubeMap", WT_EDGE_CLAMP, R_FindCubeImage, "R_FindCubeImage")) {
                return false;
            }
        } else if (Is(k, "alphaFunc")) {
            if (!(token = KeywordArg(text, "alphaFunc", name))) {
                return false;
            }
            // "GT0" keeps any pixel that is not fully transparent. With r_dpBlend on it becomes
            // the half-way test GE128; with it off, and r_dpMaterial on, the warning only tells
            // the script writer that no replacement was made.
            if (Is(token, "GT0")) {
                if (r_dpBlend.Get()) {
                    Log::Warn("alphaFunc 'GT0' will be replaced by 'GE128' in shader '%s' because r_dpBlend "
                              "compatibility layer is enabled",
                              name);
                    st.atest = ATEST_GE_128;
                } else {
                    if (r_dpMaterial.Get()) {
                        Log::Warn("alphaFunc 'GT0' will not be replaced by 'GE128' in shader '%s' because r_dpBlend "
                                  "compatibility layer is disabled",
                                  name);
                    }
                    st.atest = ATEST_GT_0;
                }
            } else if (Is(token, "LT128")) {
                st.atest = ATEST_LT_128;
            } else if (Is(token, "GE128")) {
                st.atest = ATEST_GE_128;
            } else if (Is(token, "LTENT")) {
                st.atest = ATEST_LT_ENT;
            } else if (Is(token, "GTENT")) {
                st.atest = ATEST_GT_ENT;
            } else {
                Log::Warn("invalid alphaFunc name '%s' in shader '%s'", token, name);
                st.atest = 0;
            }
        } else if (Is(k, "alphaTest")) {
            R_ParseShaderExpression(text, &stage->alphaTestExp);
            // The threshold comes from the expression. The bit also makes the alpha test visible
            // to the end of the stage, where any nonzero atest sets shader.alphaTest.
            st.atest = ATEST_GE_128;
        } else if (Is(k, "depthfunc")) {
            if (!(token = KeywordArg(text, "depthfunc", name))) {
                return false;
            }
            if (Is(token, "lequal")) {
                // Less-or-equal is the state in which no depth function bit is set, so it is
                // stored as 0 and simply undoes an earlier "equal". "ignoreAlphaTest" below does
                // the same.
                st.depthFunc = 0;
            } else if (Is(token, "equal")) {
                st.depthFunc = DEPTHFUNC_EQUAL;
            } else {
                Log::Warn("unknown depthfunc '%s' in shader '%s'", token, name);
            }
        } else if (Is(k, "ignoreAlphaTest")) {
            st.depthFunc = 0;
        } else if (Is(k, "nearest")) {
            stage->overrideFilterType = true;
            stage->filterType = FT_NEAREST;
        } else if (Is(k, "linear")) {
            stage->overrideFilterType = true;
            stage->filterType = FT_LINEAR;
            stage->noPicMip = true;
        } else if (Is(k, "noPicMip")) {
            stage->noPicMip = true;
        } else if (Is(k, "fitScreen")) {
            stage->fitScreen = true;
        } else if (R_ParseClampKeyword(k, stage->wrapType.s, stage->wrapType.t)) {
            // The condition of this branch has already stored the wrap mode in the stage; what
            // remains is to mark that it replaces the shader's own.
            stage->overrideWrapType = true;
        } else if (Is(k, "uncompressed")) {
        } else if (Is(k, "highQuality")) {
            stage->highQuality = true;
            stage->noPicMip = true;
        } else if (Is(k, "forceHighQuality")) {
            stage->forceHighQuality = true;
            stage->noPicMip = true;
        } else if (Is(k, "fog")) {
            if ((token = RequiredArg(text, "missing parm for fog in shader '%s'", name))) {
                // Any word but "on" turns fog off for the stage. A missing word warns and leaves
                // the setting alone.
                stage->noFog = !Is(token, "on");
            }
        } else if (Is(k, "depthFade")) {
            if (!(token = KeywordArg(text, "depthFade", name))) {
                return false;
            }
            stage->hasDepthFade = true;
            stage->depthFade = ToFloat(token);
            // Written as a negated comparison so that NaN, which compares false with everything,
            // is replaced by 1 as well, along with 0 and negative values.
            if (!(stage->depthFade > 0.0f)) {
                Log::Warn("depthFade parameter <= 0 in '%s'", name);
                stage->depthFade = 1.0f;
            }
        } else if (Is(k, "blendfunc") || Is(k, "blend")) {
            ParseBlend(stage, text, st);
        } else if (Is(k, "stage")) {
            ParseStageKind(stage, text);
        } else if (Is(k, "rgbGen")) {
            ParseRgbGen(stage, text);
        } else if (Is(k, "rgb")) {
            stage->rgbGen = CGEN_CUSTOM_RGB;
            R_ParseShaderExpression(text, &stage->rgbExp);
        } else if (Is(k, "red")) {
            // "red", "green" and "blue" each fill one expression and switch the stage to three
            // separate ones. "rgb" above uses a different mode with a single expression for all
            // three channels.
            stage->rgbGen = CGEN_CUSTOM_RGBs;
            R_ParseShaderExpression(text, &stage->redExp);
        } else if (Is(k, "green")) {
            stage->rgbGen = CGEN_CUSTOM_RGBs;
            R_ParseShaderExpression(text, &stage->greenExp);
        } else if (Is(k, "blue")) {
            stage->rgbGen = CGEN_CUSTOM_RGBs;
            R_ParseShaderExpression(text, &stage->blueExp);
        } else if (Is(k, "colored")) {
            stage->rgbGen = CGEN_ENTITY;
            stage->alphaGen = AGEN_ENTITY;
        } else if (Is(k, "vertexColor")) {
            stage->rgbGen = CGEN_VERTEX;
            if (stage->alphaGen == 0) {
                stage->alphaGen = AGEN_VERTEX;
            }
        } else if (Is(k, "inverseVertexColor")) {
            stage->rgbGen = CGEN_ONE_MINUS_VERTEX;
            if (stage->alphaGen == 0) {
                stage->alphaGen = AGEN_ONE_MINUS_VERTEX;
            }
        } else if (Is(k, "alphaGen")) {
            ParseAlphaGen(stage, text);
        } else if (Is(k, "alpha")) {
            stage->alphaGen = AGEN_CUSTOM;
            R_ParseShaderExpression(text, &stage->alphaExp);
        } else if (Is(k, "color")) {
            stage->rgbGen = CGEN_CUSTOM_RGBs;
            stage->alphaGen = AGEN_CUSTOM;
            R_ParseShaderExpression(text, &stage->redExp);
            R_ParseShaderExpression(text, &stage->greenExp);
            R_ParseShaderExpression(text, &stage->blueExp);
            R_ParseShaderExpression(text, &stage->alphaExp);
        } else if (Is(k, "texGen") || Is(k, "tcGen")) {
            if ((token = RequiredArg(text, "missing texGen parm in shader '%s'", name))) {
                if (Is(token, "environment")) {
                    stage->tcGenEnvironment = true;
                } else if (Is(token, "lightmap")) {
                    stage->tcGenLightmap = true;
                } else if (Is(token, "texture") || Is(token, "base")) {
                } else if (Is(token, "reflect")) {
                    stage->type = ST_REFLECTIONMAP;
                } else if (Is(token, "skybox")) {
                    stage->type = ST_SKYBOXMAP;
                } else {
                    Log::Warn("unknown tcGen keyword '%s' not supported in shader '%s'", token, name);
                    COM_SkipLine(text);
                }
            }
        } else if (Is(k, "tcMod") || IsAnyOf(k, {"scroll", "translate", "scale", "centerScale", "shear", "rotate"})) {
            if (!ParseTexMod(stage, text, k)) {
                return false;
            }
        } else if (Is(k, "depthwrite")) {
            st.depthMask = DEPTHMASK_TRUE;
            // Works in one direction only: it protects the mask from a blend line further down. If
            // the blend came first, the assignment above has already turned depth writes back on.
            st.depthMaskExplicit = true;
        } else if (Is(k, "maskRed")) {
            st.colorMask |= REDMASK_FALSE;
        } else if (Is(k, "maskGreen")) {
            st.colorMask |= GREENMASK_FALSE;
        } else if (Is(k, "maskBlue")) {
            st.colorMask |= BLUEMASK_FALSE;
        } else if (Is(k, "maskAlpha")) {
            st.colorMask |= ALPHAMASK_FALSE;
        } else if (Is(k, "maskColor")) {
            st.colorMask |= REDMASK_FALSE | GREENMASK_FALSE | BLUEMASK_FALSE;
        } else if (Is(k, "maskColorAlpha")) {
            // Assigned, not added as in the branches above, because COLORMASK_BITS already covers
            // the whole group.
            st.colorMask = COLORMASK_BITS;
        } else if (Is(k, "maskDepth")) {
            st.depthMask = 0;
            st.depthMaskExplicit = false;
        } else if (Is(k, "wireFrame")) {
            st.polyMode = POLYMODE_LINE;
        } else if (ShaderExpression* exp = NamedExpression(stage, k);
                   exp && !IsAnyOf(k, {"normalIntensity", "fogDensity", "depthScale", "deformMagnitude"})) {
            R_ParseShaderExpression(text, exp);
        } else if (Is(k, "normalFormat")) {
            ParseNormalFormat(stage, text);
        } else if (Is(k, "normalScale")) {
            ParseNormalScale(stage, text);
        } else if (exp) {
            // The four names held back by the first exp test arrive here. The variable declared in
            // that condition stays in scope for the rest of the chain, so the lookup is not
            // repeated.
            R_ParseShaderExpression(text, exp);
        } else {
            Log::Warn("unknown shader stage parameter '%s' in shader '%s'", k, name);
            // Drops the arguments of the unknown word. Left in place, they would be read as
            // keywords and each give a warning of its own.
            COM_SkipLine(text);
        }
    }

    // End of the stage.
    stage->active = true;
    // Settled at the end because the specular or physical map may come before or after the colour
    // map in the block. Only a plain colour stage is changed; one that "diffuseMap" or "stage" has
    // given another type keeps it.
    if (stage->type == ST_COLORMAP && (stage->collapseType == COLLAPSE_PHONG || stage->collapseType == COLLAPSE_PBR)) {
        stage->type = ST_COLLAPSE_COLORMAP;
    } else if (stage->collapseType == COLLAPSE_REFLECTIONMAP) {
        stage->type = ST_COLLAPSE_REFLECTIONMAP;
    }
    // CGEN_BAD means that no keyword chose a colour source. Without blending, or with ONE or
    // SRC_ALPHA as the source, the stage gets identity lighting. Other factors get plain identity:
    // "blend filter", for example, has DST_COLOR as its source.
    if (stage->rgbGen == CGEN_BAD) {
        if (st.srcBlend == 0 || st.srcBlend == SRCBLEND_ONE || st.srcBlend == SRCBLEND_SRC_ALPHA) {
            stage->rgbGen = CGEN_IDENTITY_LIGHTING;
        } else {
            stage->rgbGen = CGEN_IDENTITY;
        }
    }
    // The pair multiplies the new colour by 1 and the old one by 0, which is the same as no
    // blending, so the bits are cleared and the stage counts as opaque. Depth writes are forced on
    // here, even after a "maskDepth" line.
    if (st.srcBlend == SRCBLEND_ONE && st.dstBlend == DSTBLEND_ZERO) {
        st.srcBlend = 0;
        st.dstBlend = 0;
        st.depthMask = DEPTHMASK_TRUE;
        if (st.atest) {
            shader.alphaTest = true;
        }
        if (stage->hasDepthFade) {
            Log::Warn("depth fade conflicts with depth mask in shader '%s'", name);
            stage->hasDepthFade = false;
        }
    } else {
        if (st.atest) {
            shader.alphaTest = true;
        }
        // A fade by depth needs a stage that does not write depth. The test waits until here
        // because "blend", "depthwrite" and "maskDepth" may each change the mask after the
        // depthFade line. A stage with no blend line still has the mask on and so loses its fade.
        if (stage->hasDepthFade && st.depthMask) {
            Log::Warn("depth fade conflicts with depth mask in shader '%s'", name);
            stage->hasDepthFade = false;
        }
    }
    // Each part occupies its own bits of the state word, so the order of joining does not matter.
    // This must come before LoadMap, which is handed the finished stage.
    stage->stateBits = st.depthFunc | st.polyMode | st.atest | st.colorMask | st.dstBlend | st.depthMask | st.srcBlend;
    if (st.loadMap) {
        // The load uses the final stage type, after the collapse step above may have changed it.
        // Its result becomes the result of the stage, so a failed load defaults the shader.
        return LoadMap(stage, st.mapName, stage->type, TB_COLORMAP);
    }
    return true;
}

// Parses one definition from its opening brace to the matching closing one, into the scratch.
// Shader-level keywords go through one long chain in which the first match wins, so the order of
// the tests is part of the grammar: exact names stand before the prefixes that cover them.
bool ParseShaderText(const char* definition, shader_t** result) {
    ShaderScratch& sc = Scratch();
    shader_t& shader = sc.shader;
    const char* cursor = definition;
    const char** text = &cursor;

    const char* token = COM_ParseExt(text, true);
    if (token[0] != '{' || token[1]) {
        Log::Warn("no preceding '}' in shader %s", shader.name);
        *result = DefaultAndFinish();
        return false;
    }
    // Counting starts again at 0 for this definition. Braced and standalone stages both take the
    // slot at numStages and then raise it, so they end up in script order.
    sc.numStages = 0;
    while (true) {
        token = COM_ParseExt(text, true);
        if (!token[0]) {
            Log::Warn("no concluding '}' in shader %s", shader.name);
            *result = DefaultAndFinish();
            return false;
        }
        if (token[0] == '}' && !token[1]) {
            return true;
        }
        if (token[0] == '{' && !token[1]) {
            // The limit stops one short of the array, the same as in NextStandaloneStage, so both
            // kinds of stage run out at the same count.
            if (sc.numStages >= MAX_SHADER_STAGES - 1) {
                Log::Warn("too many stages in shader %s", shader.name);
                *result = DefaultAndFinish();
                return false;
            }
            shaderStage_t* stage = &sc.stages[sc.numStages];
            if (!ParseShaderStage(stage, text)) {
                *result = DefaultAndFinish();
                return false;
            }
            // Must come before ApplyLightStyles, which may switch a style stage off. In the
            // opposite order that choice would be lost.
            stage->active = true;
            ApplyLightStyles(stage);
            sc.numStages++;
            continue;
        }
        std::string keyword = token;
        const char* k = keyword.c_str();

        // Keywords for editors and other tools, matched by prefix so that their many variants need
        // no list. Their arguments are dropped with them and no warning is given.
        if (HasPrefix(k, "qer") || HasPrefix(k, "description") || HasPrefix(k, "renderbump") ||
            HasPrefix(k, "guiSurf")) {
            COM_SkipLine(text);
        } else if (Is(k, "q3map_sun")) {
            // Tested before the general "q3map" prefix further down, which would otherwise skip
            // the line and lose the sun.
            ParseSun(text);
        } else if (Is(k, "noShadows")) {
            shader.noShadows = true;
        } else if (Is(k, "translucent")) {
            // The surface table also knows "translucent", but as a bare keyword the word stops
            // here and sets only this flag. The content bit of the table needs the form
            // "surfaceParm translucent".
            shader.translucent = true;
        } else if (Is(k, "forceOpaque")) {
            shader.forceOpaque = true;
        } else if (Is(k, "forceSolid") || Is(k, "solid")) {
        } else if (Is(k, "deformVertexes") || Is(k, "deform")) {
            ParseDeform(text);
        } else if (Is(k, "tesssize")) {
            COM_SkipLine(text);
        } else if (Is(k, "noFragment")) {
        } else if (HasPrefix(k, "q3map")) {
            COM_SkipLine(text);
        } else if (Is(k, "surfaceParm")) {
            // The result is not looked at, so an unknown word after "surfaceParm" passes without a
            // warning. The same word used as a bare keyword would reach the warnings at the end of
            // the chain.
            R_ApplySurfaceParm(Arg(text));
        } else if (Is(k, "nomipmap") || Is(k, "nomipmaps")) {
            shader.filterType = FT_LINEAR;
            shader.noPicMip = true;
        } else if (Is(k, "nopicmip")) {
            shader.noPicMip = true;
        } else if (Is(k, "fitScreen")) {
            shader.fitScreen = true;
        } else if (Is(k, "imageMinDimension")) {
            token = Arg(text);
            // The number is optional: without one the limit keeps its earlier value. Images loaded
            // while the definition is being read use the limit as it stands, so this line has to
            // come before the stages it should affect.
            if (token[0]) {
                shader.imageMinDimension = ToInt(token);
            }
        } else if (Is(k, "imageMaxDimension")) {
            token = Arg(text);
            if (token[0]) {
                shader.imageMaxDimension = ToInt(token);
            }
        } else if (Is(k, "allowcompress") || Is(k, "nocompress")) {
        } else if (Is(k, "polygonOffset")) {
            shader.polygonOffset = true;
            token = Arg(text);
            if (token[0]) {
                shader.polygonOffsetValue = ToFloat(token);
            }
        } else if (Is(k, "parallax")) {
            Log::Warn("deprecated keyword '%s' in shader '%s', this was a workaround for a design flaw, there is "
                      "no need for it",
                      k, shader.name);
            COM_SkipLine(text);
        } else if (Is(k, "dpoffsetmapping") && r_dpMaterial.Get()) {
            // This branch also needs r_dpMaterial. With it off, the word runs on down the chain to
            // the "dp" prefix, where it is reported as disabled and its line skipped.
            ParseDpOffsetMapping(text);
        } else if (Is(k, "entityMergable")) {
            shader.entityMergable = true;
        } else if (Is(k, "fogParms")) {
            // The colour is required, and a bad one defaults the shader. A missing depth only
            // warns, and the shader then does not move to the fog sorting position.
            if (!ParseVectorInParentheses(text, shader.fogParms.color, shader.name)) {
                *result = DefaultAndFinish();
                return false;
            }
            if ((token = RequiredArg(text, "missing parm for 'fogParms' keyword in shader '%s'", shader.name))) {
                shader.fogParms.depthForOpaque = ToFloat(token);
                shader.sort = SS_FOG;
            }
            COM_SkipLine(text);
        } else if (Is(k, "noFog")) {
            shader.noFog = true;
        } else if (Is(k, "portal")) {
            shader.isPortal = true;
            shader.sort = SS_PORTAL;
            token = Arg(text);
            if (token[0]) {
                shader.portalRange = ToFloat(token);
            }
        } else if (Is(k, "mirror")) {
            shader.isPortal = true;
            shader.sort = SS_PORTAL;
        } else if (Is(k, "skyparms")) {
            ParseSkyParms(text);
        } else if (Is(k, "light")) {
            // The argument is read and thrown away, so that it is not taken for the next keyword.
            Arg(text);
        } else if (Is(k, "cull")) {
            if ((token = RequiredArg(text, "missing cull parms in shader '%s'", shader.name))) {
                if (IsAnyOf(token, {"none", "twoSided", "disable"})) {
                    shader.cullType = SCT_TWO_SIDED;
                } else if (IsAnyOf(token, {"back", "backside", "backsided"})) {
                    shader.cullType = SCT_BACK_SIDED;
                } else {
                    Log::Warn("invalid cull parm '%s' in shader '%s'", token, shader.name);
                }
            }
        } else if (Is(k, "twoSided")) {
            shader.cullType = SCT_TWO_SIDED;
        } else if (Is(k, "backSided")) {
            shader.cullType = SCT_BACK_SIDED;
        } else if (R_ParseClampKeyword(k, shader.wrapType.s, shader.wrapType.t)) {
        } else if (Is(k, "sort")) {
            if ((token = RequiredArg(text, "missing sort parameter in shader '%s'", shader.name))) {
                // Names are tried first, and anything else is converted as a number: "sort
                // additive" gives 16 and "sort 9" gives 9. A word that is neither converts to 0.
                bool named = false;
                for (const NamedSort& ns : sortNames) {
                    if (Is(token, ns.name)) {
                        shader.sort = ns.sort;
                        named = true;
                        break;
                    }
                }
                if (!named) {
                    shader.sort = ToFloat(token);
                }
            }
        } else if (HasPrefix(k, "implicit")) {
            // An implicit keyword names one image from which the stages can be made later, and the
            // variants differ in the state bits remembered for it. Any word with this prefix that
            // is not one of the three named here is treated as the plain opaque form.
            bool readName = true;
            if (Is(k, "implicitBlend")) {
                sc.implicitStateBits = DEPTHMASK_TRUE | SRCBLEND_SRC_ALPHA | DSTBLEND_ONE_MINUS_SRC_ALPHA;
                sc.implicitCullType = true;
            } else if (Is(k, "implicitMask")) {
                sc.implicitStateBits = DEPTHMASK_TRUE | ATEST_GE_128;
                sc.implicitCullType = true;
            } else if (Is(k, "implicitMapGL1")) {
                // The name is read only to use up the argument; the image chosen by another
                // implicit keyword stays in force.
                COM_ParseExtEscaped(text, false);
                readName = false;
            } else {
                sc.implicitStateBits = DEPTHMASK_TRUE;
                sc.implicitCullType = false;
            }
            if (readName) {
                token = COM_ParseExtEscaped(text, false);
                // The name may be absent, in which case "-" is stored, the mark for the shader's
                // own name. A name longer than 63 characters is cut to fit the field.
                Q_strncpyz(sc.implicitMap, token[0] ? token : "-", sizeof(sc.implicitMap));
            }
        } else if (IsAnyOf(k, {"diffuseMap", "normalMap", "bumpMap", "specularMap", "glowMap", "reflectionMap",
                                "reflectionMapBlended"})) {
            // Continue means that the stage was added or the word was not in the table. Default
            // comes only from having no stage left, and then the shader is finished here, just as
            // for one braced stage too many.
            if (ParseStandalone(k, text) == KeywordResult::Default) {
                *result = DefaultAndFinish();
                return false;
            }
        } else if (Is(k, "dpreflectcube")) {
            // The only standalone stage tied to a setting. When it is off, the line is skipped
            // with its argument and the shader goes on without that stage.
            if (r_dpMaterial.Get()) {
                if (ParseStandalone(k, text) == KeywordResult::Default) {
                    *result = DefaultAndFinish();
                    return false;
                }
            } else {
                Log::Warn("disabled DarkPlaces shader parameter '%s' in '%s'", k, shader.name);
                COM_SkipLine(text);
            }
        } else if (Is(k, "lightFalloffImage")) {
            if (ParseLightFalloff(text) == KeywordResult::Default) {
                *result = DefaultAndFinish();
                return false;
            }
        } else if (Is(k, "DECAL_MACRO") || Is(k, "DECAL_ALPHATEST_MACRO")) {
            // Stands for a set of usual decal settings: an offset of 1 against the surface below,
            // the decal sorting position and no shadows. Later lines can still change the offset
            // and the position.
            shader.polygonOffset = true;
            shader.polygonOffsetValue = 1.0f;
            shader.sort = SS_DECAL;
            shader.noShadows = true;
        } else if (Is(k, "when")) {
            ParseWhen(text, k);
        } else if (R_ApplySurfaceParm(k)) {
        } else if (HasPrefix(k, "dp")) {
            // Reached only by words with the "dp" prefix that no earlier test took. The line is
            // skipped either way; the setting only decides whether the word is reported as unknown
            // or as disabled.
            if (r_dpMaterial.Get()) {
                Log::Warn("unknown DarkPlaces shader parameter '%s' in '%s'", k, shader.name);
            } else {
                Log::Warn("disabled DarkPlaces shader parameter '%s' in '%s'", k, shader.name);
            }
            COM_SkipLine(text);
        } else {
            // An unknown keyword costs a warning and its line, not the shader, so a script with
            // extra keywords still loads with the parts that are understood.
            Log::Warn("unknown general shader parameter '%s' in '%s'", k, shader.name);
            COM_SkipLine(text);
        }
    }
}
