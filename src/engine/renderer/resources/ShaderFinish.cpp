// Finishing a parsed shader: the stage checks, the sort, the merging of
// stages the drawing code handles in one pass, the feature switches, the
// deform program, the stage functions and the depth pre-pass variant.

#include <GL/glew.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "core/core.h"
#include "renderer/gl/Vars.h"
#include "renderer/programs/GLSLCaps.h"
#include "renderer/programs/programs.h"
#include "renderer/resources/ShaderInternal.h"

using namespace Renderer;

using namespace StageBits;

namespace {

// Takes the shader that parsing left in the scratch and turns it into a permanent one.
// FinishShader drives the steps: validate the stages, decide the sort, pair a light map with its
// colour map, fold separate maps into one stage, apply the feature switches, choose deforms and
// renderers, then make the permanent shader and its depth variant. A stage is dropped by clearing
// its active flag, and R_CompactShaderStages closes the gaps, so stage indices hold only between
// two compactions. Renderers and callbacks sit in function statics and have to be installed before
// the shaders that use them are finished.
ShaderScratch& Scratch() {
    return *R_ShaderState().scratch;
}

// How validation treats one stage type. A type that is not allowed is switched off. A missing but
// needed image is replaced by the default image when fallback is set, and otherwise the stage is
// switched off too.
struct StageCheck {
    int type;
    const char* name;
    bool allowed;
    bool needsImage;
    bool fallback;
};

// A type without a row still gets a plain image check at the end of R_ValidateShaderStage. Light
// maps may pass without an image.
constexpr StageCheck stageChecks[] = {
    {ST_COLORMAP, "color map", true, true, true},
    {ST_GLOWMAP, "glowMap", true, true, false},
    {ST_DIFFUSEMAP, "diffuseMap", true, true, true},
    {ST_NORMALMAP, "normalMap", true, true, false},
    {ST_HEIGHTMAP, "heightMap", true, true, false},
    {ST_PHYSICALMAP, "physicalMap", false, false, false},
    {ST_SPECULARMAP, "specularMap", true, true, false},
    {ST_HEATHAZEMAP, "heatHazeMap", true, true, false},
    {ST_LIQUIDMAP, "liquidMap", true, true, false},
    {ST_LIGHTMAP, "light map", true, false, false},
    {ST_STYLELIGHTMAP, "style light map", true, false, false},
    {ST_STYLECOLORMAP, "style color map", true, true, false},
    {ST_COLLAPSE_COLORMAP, "collapsed color map", true, true, true},
    {ST_COLLAPSE_DIFFUSEMAP, "collapsed diffuseMap", true, true, true},
    {ST_ATTENUATIONMAP_XY, "attenuationMapXY", true, true, false},
    {ST_ATTENUATIONMAP_XZ, "attenuationMapZ", true, true, false},
};

// Looks at bundle 0 alone, so it has to run before FinishShader moves heat haze and liquid images
// to bundle 1. It clears active and leaves the slot in place; the caller compacts afterwards.
void R_ValidateShaderStage(shaderStage_t* stage) {
    const char* name = Scratch().shader.name;
    for (const StageCheck& c : stageChecks) {
        if (c.type != stage->type) {
            continue;
        }
        if (!c.allowed) {
            Log::Warn("Shader %s has unexpected standalone %s stage (ignored)", name, c.name);
            stage->active = false;
            return;
        }
        if (c.needsImage && !stage->bundles[0].image[0]) {
            if (c.fallback) {
                Log::Warn("Shader %s has a %s stage with no image (using default as a fallback)", name, c.name);
                stage->bundles[0].image[0] = R_Builtins().defaultImage;
            } else {
                Log::Warn("Shader %s has a %s stage with no image (ignored)", name, c.name);
                stage->active = false;
            }
        }
        return;
    }
    if (!stage->bundles[0].image[0]) {
        Log::Warn("Shader %s has an undocumented type %d stage with no image (ignored)", name, stage->type);
        stage->active = false;
    }
}

// Moves the active stages to the front in order.
void R_CompactShaderStages() {
    // Scans the first numStages slots, so that count must cover the stages to be kept. With stages
    // 0 and 2 active, stage 2 moves to slot 1 and numStages becomes 2.
    ShaderScratch& sc = Scratch();
    int count = 0;
    for (int i = 0; i < sc.numStages && i < MAX_SHADER_STAGES; i++) {
        if (!sc.stages[i].active) {
            continue;
        }
        if (count != i) {
            sc.stages[count] = sc.stages[i];
            // The scratch modifiers move with their stage.
            std::memcpy(sc.texMods[count], sc.texMods[i], sizeof(sc.texMods[i]));
            // The copied struct still points at the modifier row of its old slot, which a later
            // stage may overwrite.
            sc.stages[count].bundles[0].texMods = sc.texMods[count];
        }
        count++;
    }
    // A slot whose stage moved down still holds a copy marked active. Clearing it keeps a later
    // scan of the full array from bringing that copy back.
    for (int i = count; i < MAX_SHADER_STAGES; i++) {
        sc.stages[i].active = false;
    }
    sc.numStages = count;
}

bool HasBlend(const shaderStage_t& s) {
    return (s.stateBits & (SRCBLEND_BITS | DSTBLEND_BITS)) != 0;
}

uint32_t Blend(const shaderStage_t& s) {
    return s.stateBits & (SRCBLEND_BITS | DSTBLEND_BITS);
}

// The first matching rule wins. Without stages, a sky gets an opaque or environment sort and other
// shaders get SS_FOG. With stages, a noFog stage on a sky goes before forceOpaque, and that before
// the general sky rule; these override a sort set earlier. After them a non-zero sort is kept, and
// otherwise one is derived from polygonOffset and the stages. The stages must be compacted, since
// slot 0 is taken as the first one.
void DecideSort() {
    ShaderScratch& sc = Scratch();
    shader_t& shader = sc.shader;
    if (sc.numStages == 0) {
        if (shader.isSky) {
            shader.sort = shader.forceOpaque ? SS_OPAQUE : (shader.noFog ? SS_ENVIRONMENT_NOFOG : SS_ENVIRONMENT_FOG);
        } else {
            shader.sort = SS_FOG;
        }
        return;
    }
    if (shader.isSky) {
        for (int i = 0; i < sc.numStages; i++) {
            if (sc.stages[i].noFog) {
                shader.sort = SS_ENVIRONMENT_NOFOG;
                return;
            }
        }
    }
    if (shader.forceOpaque) {
        shader.sort = SS_OPAQUE;
        return;
    }
    if (shader.isSky) {
        shader.sort = shader.noFog ? SS_ENVIRONMENT_NOFOG : SS_ENVIRONMENT_FOG;
        return;
    }
    if (shader.sort != 0.0f) {
        return;
    }
    if (shader.polygonOffset) {
        shader.sort = SS_DECAL;
        return;
    }
    const shaderStage_t& first = sc.stages[0];
    if (first.type == ST_HEATHAZEMAP) {
        shader.sort = SS_BLEND0;
        return;
    }
    // A blended first stage that still writes depth becomes SS_SEE_THROUGH; one that does not goes
    // with the blended surfaces.
    if (HasBlend(first)) {
        shader.sort = (first.stateBits & DEPTHMASK_TRUE) ? SS_SEE_THROUGH : SS_BLEND0;
        return;
    }
    // Reached when the first stage is unblended. Heat haze in a later stage still moves the shader
    // to the blended sort.
    for (int i = 1; i < sc.numStages; i++) {
        if (sc.stages[i].type == ST_HEATHAZEMAP) {
            shader.sort = SS_BLEND0;
            return;
        }
    }
    shader.sort = shader.translucent ? SS_DECAL : SS_OPAQUE;
}

// LightmapMerge asks this of both stages, since a merged stage has no place for a second colour or
// alpha generator.
bool IdentityGens(const shaderStage_t& s) {
    return (s.rgbGen == CGEN_IDENTITY || s.rgbGen == CGEN_IDENTITY_LIGHTING) && s.alphaGen == AGEN_IDENTITY;
}

// Answers the stage merged as the lightmap, or -1.
int LightmapMerge() {
    // Looks at the first two active stages that are not normal, height, physical or specular maps.
    // A suitable colour map and light map, in either order, become one diffuse stage, and the
    // light map stage is switched off. With the colour map in slot 0 and the light map in slot 1
    // the answer is 1. Another stage between them, such as a glow map, takes one of the two places
    // and prevents the merge.
    ShaderScratch& sc = Scratch();
    int picked[2];
    int n = 0;
    for (int i = 0; i < sc.numStages && n < 2; i++) {
        const shaderStage_t& s = sc.stages[i];
        if (!s.active || s.type == ST_NORMALMAP || s.type == ST_HEIGHTMAP || s.type == ST_PHYSICALMAP ||
            s.type == ST_SPECULARMAP) {
            continue;
        }
        picked[n++] = i;
    }
    if (n < 2) {
        return -1;
    }
    shaderStage_t& a = sc.stages[picked[0]];
    shaderStage_t& b = sc.stages[picked[1]];
    // The new colour is multiplied by what is already drawn and nothing is added.
    const uint32_t modulate = SRCBLEND_DST_COLOR | DSTBLEND_ZERO;
    bool aColor = (a.type == ST_COLORMAP || a.type == ST_COLLAPSE_COLORMAP) && IdentityGens(a) && !a.tcGenEnvironment;
    bool aLightmap = a.type == ST_LIGHTMAP && IdentityGens(a) && !a.tcGenEnvironment && Blend(a) == modulate;
    shaderStage_t* color = nullptr;
    shaderStage_t* lightmap = nullptr;
    if (aColor) {
        if (b.type == ST_LIGHTMAP && IdentityGens(b) && (b.stateBits & DEPTHFUNC_BITS) == 0) {
            color = &a;
            lightmap = &b;
        }
    } else if (aLightmap) {
        if ((b.type == ST_COLORMAP || b.type == ST_COLLAPSE_COLORMAP) && IdentityGens(b) && Blend(b) == modulate) {
            color = &b;
            lightmap = &a;
        }
    }
    if (!color) {
        return -1;
    }
    // The diffuse type puts the stage into the lighting pass and makes WithoutLightingStage answer
    // false.
    color->type = color->type == ST_COLORMAP ? ST_DIFFUSEMAP : ST_COLLAPSE_DIFFUSEMAP;
    lightmap->active = false;
    return static_cast<int>(lightmap - sc.stages);
}

// Copies the image and its modifiers. The source bundle stays as it was, and the callers switch
// its stage off.
void MoveBundle(shaderStage_t& to, int toBundle, shaderStage_t& from, int fromBundle) {
    to.bundles[toBundle] = from.bundles[fromBundle];
    if (to.bundles[toBundle].numTexMods > 0) {
        // Modifiers of another stage's bundle 0 live in that stage's
        // scratch storage, which is reused; keep them with the new owner.
        ShaderScratch& sc = Scratch();
        if (&to >= sc.stages && &to < sc.stages + MAX_SHADER_STAGES) {
            // The moved bundle points into this stored copy, so the entry has to live as long as
            // the bundle is in use.
            R_ShaderState().texModStore.emplace_back(
                from.bundles[fromBundle].texMods, from.bundles[fromBundle].texMods + from.bundles[fromBundle].numTexMods);
            to.bundles[toBundle].texMods = R_ShaderState().texModStore.back().data();
        }
    }
}

// Applies the renderer switches stage by stage. It runs right after a compaction, when the counted
// stages are active, so assigning active from a switch cannot revive a dropped one. It may also
// change a stage's type, which is why WithoutLightingStage is asked afterwards.
void FeatureRules() {
    ShaderScratch& sc = Scratch();
    shader_t& shader = sc.shader;
    const GLSLCapabilities& caps = glslCaps();
    bool lit = false;
    bool showLightMaps = r_showLightMaps.Int() != 0;
    bool realtimeLegacy = caps.realtimeLighting && r_realtimeLightingRenderer.Get() == 0;
    (void)shader;
    for (int i = 0; i < sc.numStages; i++) {
        shaderStage_t& s = sc.stages[i];
        // When light maps are shown, the first lit stage is kept and the stages behind it are
        // dropped.
        if (showLightMaps && lit) {
            s.active = false;
            continue;
        }
        switch (s.type) {
        case ST_REFLECTIONMAP:
        case ST_COLLAPSE_REFLECTIONMAP:
            s.active = caps.staticReflections;
            break;
        case ST_REFRACTIONMAP:
        case ST_DISPERSIONMAP:
            s.active = false;
            break;
        case ST_HEATHAZEMAP:
            s.active = r_heatHaze.Int() != 0;
            break;
        case ST_LIQUIDMAP:
            // FinishShader has emptied bundle 0 of a liquid stage, so the diffuse stage it turns
            // into needs an image. The new type is already seen by the lit test below.
            if (r_liquidMapping.Int() == 0) {
                s.type = ST_COLLAPSE_DIFFUSEMAP;
                s.bundles[0].image[0] = R_Builtins().whiteImage;
            }
            break;
        case ST_LIGHTMAP:
            // This also gives an image to a light map stage that validation let through without
            // one.
            s.bundles[0].image[0] = R_Builtins().whiteImage;
            break;
        case ST_ATTENUATIONMAP_XY:
        case ST_ATTENUATIONMAP_XZ:
            s.active = realtimeLegacy;
            break;
        default:
            break;
        }
        if (s.type == ST_DIFFUSEMAP || s.type == ST_COLLAPSE_DIFFUSEMAP || s.type == ST_LIGHTMAP) {
            lit = true;
        }
    }
}

// Expects final stage types, because a liquid stage may have become ST_COLLAPSE_DIFFUSEMAP. The
// answer decides whether TextureRules considers applyLightFactor at all. With no stages it is
// true.
bool WithoutLightingStage() {
    ShaderScratch& sc = Scratch();
    for (int i = 0; i < sc.numStages; i++) {
        int t = sc.stages[i].type;
        if (t == ST_DIFFUSEMAP || t == ST_COLLAPSE_DIFFUSEMAP || t == ST_LIGHTMAP || t == ST_STYLELIGHTMAP ||
            t == ST_STYLECOLORMAP) {
            return false;
        }
    }
    return true;
}

// Sets the enable flags from the capabilities and the images present, then puts neutral images
// into the slots of maps that are off. The order counts: relief mapping is settled before the
// normal map may be replaced, and n remembers whether the stage came with a normal map of its own.
void TextureRules(bool withoutLighting) {
    ShaderScratch& sc = Scratch();
    shader_t& shader = sc.shader;
    const GLSLCapabilities& caps = glslCaps();
    BuiltinImageSlots& builtins = R_Builtins();
    bool glowMapping = r_glowMapping.Int() != 0;
    for (int i = 0; i < sc.numStages; i++) {
        shaderStage_t& s = sc.stages[i];
        s.applyLightFactor = withoutLighting;
        if (s.applyLightFactor) {
            // Such a stage multiplies what is already drawn, so it gets no light factor of its
            // own.
            if ((s.stateBits & SRCBLEND_BITS) == SRCBLEND_DST_COLOR) {
                s.applyLightFactor = false;
            }
            // For decals the blend alone decides: an unblended stage gets the factor and a blended
            // one does not.
            if (shader.sort == SS_DECAL) {
                s.applyLightFactor = !HasBlend(s);
            }
        }
        bool n = s.bundles[TB_NORMALMAP].image[0] != nullptr;
        bool h = s.heightMapInNormalMap;
        // The height flag means nothing without a normal map image. It is cleared in that case, so
        // the relief test below depends on TB_HEIGHTMAP.
        if (n && h) {
            s.enableNormalMapping = caps.normalMapping;
        } else {
            s.heightMapInNormalMap = false;
            s.enableNormalMapping = caps.normalMapping && n;
        }
        if (s.enableNormalMapping) {
            s.enableDeluxeMapping = caps.deluxeMapping;
        } else {
            s.enableDeluxeMapping = caps.deluxeMapping && (n || s.bundles[TB_MATERIALMAP].image[0]);
        }
        s.enableReliefMapping = caps.reliefMapping && !shader.disableReliefMapping &&
                                ((n && s.heightMapInNormalMap) || s.bundles[TB_HEIGHTMAP].image[0]);
        s.enableGlowMapping = glowMapping && s.bundles[TB_GLOWMAP].image[0];
        bool material = s.bundles[TB_MATERIALMAP].image[0] != nullptr;
        if (s.collapseType == COLLAPSE_PBR) {
            s.enablePhysicalMapping = caps.physicalMapping && material;
            s.enableSpecularMapping = false;
        } else {
            s.enableSpecularMapping = caps.specularMapping && material;
            s.enablePhysicalMapping = false;
        }
        // A state bit other than the depth write is enough to turn relief mapping off, so blending
        // or a depth function does it as well as an alpha test.
        if (s.enableReliefMapping && (s.stateBits & ~static_cast<uint32_t>(DEPTHMASK_TRUE))) {
            Log::Warn("Workaround: disabling relief mapping for stage %d in shader '%s' because of alpha mask", i,
                      shader.name);
            s.enableReliefMapping = false;
        }
        if (s.heightMapInNormalMap) {
            // Relief mapping may still read heights from this image, so it is swapped for the flat
            // one when neither feature uses it.
            if (!s.enableNormalMapping && !s.enableReliefMapping) {
                s.heightMapInNormalMap = false;
                s.bundles[TB_NORMALMAP].image[0] = builtins.flatImage;
            }
        } else if (!s.enableNormalMapping) {
            s.bundles[TB_NORMALMAP].image[0] = builtins.flatImage;
        }
        // A stage without a material map still has specular mapping enabled where it is supported.
        // The black image then contributes no highlight.
        if (!s.enableSpecularMapping && !s.enablePhysicalMapping && caps.specularMapping) {
            s.enableSpecularMapping = true;
            s.bundles[TB_MATERIALMAP].image[0] = builtins.blackImage;
        }
        if (!s.enableGlowMapping) {
            s.bundles[TB_GLOWMAP].image[0] = builtins.blackImage;
        }
        if (n) {
            // Three zeros stand for no format given. The format then multiplies the scale: 1, -1,
            // 1 turns a y scale of 2 into -2, which flips that direction of the normal.
            if (!s.normalFormat[0] && !s.normalFormat[1] && !s.normalFormat[2]) {
                s.normalFormat[0] = s.normalFormat[1] = s.normalFormat[2] = 1;
            }
            s.normalScale[0] *= s.normalFormat[0];
            s.normalScale[1] *= s.normalFormat[1];
            // The third factor is for heights stored in the normal map, and the flag may have been
            // cleared a few steps above.
            if (s.heightMapInNormalMap) {
                s.normalScale[2] *= s.normalFormat[2];
            }
        }
    }
}

// The deform program of the shader's deform list: 0 for none, and 0 with a
// warning when it does not build (the shader is drawn without its deforms
// rather than ending the registration).
int DeformIndexOf(const shader_t& shader) {
    if (shader.numDeforms <= 0) {
        return 0;
    }
    // Sized for MAX_SHADER_DEFORMS entries, so numDeforms must not exceed that.
    GLSLDeformStage steps[MAX_SHADER_DEFORMS];
    for (int i = 0; i < shader.numDeforms; i++) {
        const DeformStage& d = shader.deforms[i];
        GLSLDeformStage& g = steps[i];
        g.type = d.type;
        std::memcpy(g.moveVector, d.moveVector, sizeof(g.moveVector));
        g.waveFunc = d.wave.func;
        g.base = d.wave.base;
        g.amplitude = d.wave.amplitude;
        g.phase = d.wave.phase;
        g.frequency = d.wave.frequency;
        g.spread = d.spread;
        g.bulgeWidth = d.bulgeWidth;
        g.bulgeHeight = d.bulgeHeight;
        g.bulgeSpeed = d.bulgeSpeed;
    }
    try {
        // GLEW's function pointers are null until it is initialised, so this catches registration
        // without a context. Throwing here leads to the same warning and the same result 0 as a
        // failed build.
        if (!glCreateShader) {
            throw std::runtime_error("no GL context");
        }
        return GLSL_GetOrBuildDeformShader(steps, shader.numDeforms);
    } catch (const std::exception& e) {
        Log::Warn("deform vertex program of shader '%s' failed to build: %s", shader.name, e.what());
        return 0;
    }
}

// The deforms belong to the shader, so its stages share one program. The unused slots are written
// too, which makes this independent of numStages.
void Deforms() {
    ShaderScratch& sc = Scratch();
    int index = DeformIndexOf(sc.shader);
    for (int i = 0; i < MAX_SHADER_STAGES; i++) {
        sc.stages[i].deformIndex = index;
    }
}

// Starts zeroed. R_ChooseStageFunctions copies entries out of it, so a stage set up earlier keeps
// the renderer it got then.
stageRenderer_t& RendererSlot(int kind) {
    static stageRenderer_t table[SR_NUM_KINDS] = {};
    return table[kind];
}

// Returns a reference to a static function pointer, so the setter can assign through the call. It
// stays null until a query is installed.
bool (*&WorldLoadedQuery())() {
    static bool (*loaded)() = nullptr;
    return loaded;
}

// The same pattern for a callback that receives a stage; null means that there is none to call.
void (*&MaterialChooser())(shaderStage_t&) {
    static void (*choose)(shaderStage_t&) = nullptr;
    return choose;
}

// Derives a one-stage variant with "$depth" added to its name and links it to permanent. It cuts,
// renames and re-sorts the scratch, so it has to come after the full shader was made permanent.
// Sky, 2D, polygon offset and empty shaders get no variant, nor do those whose first stage writes
// no depth or tests for equal depth.
void DepthPrePass(shader_t* permanent) {
    ShaderScratch& sc = Scratch();
    shader_t& shader = sc.shader;
    ShaderRegistryState& state = R_ShaderState();
    permanent->depthShader = nullptr;
    if (shader.isSky || sc.numStages == 0 || shader.type == SHADER_2D || shader.polygonOffset) {
        return;
    }
    shaderStage_t& first = sc.stages[0];
    if (!(first.stateBits & DEPTHMASK_TRUE) || (first.stateBits & DEPTHFUNC_BITS) == DEPTHFUNC_EQUAL) {
        return;
    }
    for (int i = 1; i < MAX_SHADER_STAGES; i++) {
        sc.stages[i].active = false;
    }
    sc.numStages = 1;
    if (!R_CheckShaderNameLength("FinishShader", shader.name, "$depth")) {
        return;
    }
    Q_strcat(shader.name, sizeof(shader.name), "$depth");
    first.stateBits = (first.stateBits & ~(SRCBLEND_BITS | DSTBLEND_BITS)) | COLORMASK_BITS;
    shader_t* variant = nullptr;
    // The stage type changes, so the renderer and the pass flags have to be chosen again. The sort
    // is set first because the ST_COLORMAP case there compares it with SS_OPAQUE.
    auto makeVariant = [&]() {
        shader.sort = SS_DEPTH;
        first.type = ST_COLORMAP;
        R_ChooseStageFunctions();
        variant = MakeShaderPermanent();
    };
    // The alpha test needs the image to tell which pixels are present, so the bundles stay as they
    // are.
    if (first.stateBits & ATEST_BITS) {
        makeVariant();
    } else if (shader.cullType != SCT_FRONT_SIDED || shader.numDeforms > 0 || !state.defaultShader) {
        // Without an alpha test the picture does not affect depth, so a white image without
        // modifiers will do, while culling and deforms are kept. The same route serves while there
        // is no default shader to borrow a variant from.
        TextureBundle& b = first.bundles[0];
        b = TextureBundle{};
        // Resetting the bundle also lost its pointer to the modifier row of slot 0.
        b.texMods = sc.texMods[0];
        b.image[0] = R_Builtins().whiteImage;
        for (int i = 1; i < MAX_TEXTURE_BUNDLES; i++) {
            first.bundles[i].numTexMods = 0;
        }
        first.tcGenEnvironment = false;
        first.tcGenLightmap = false;
        first.rgbGen = CGEN_IDENTITY;
        first.alphaGen = AGEN_IDENTITY;
        makeVariant();
    } else {
        // A front-sided shader with neither deforms nor alpha test needs nothing of its own and
        // shares the default shader's variant.
        variant = state.defaultShader->depthShader;
    }
    // MakeShaderPermanent answers the default shader when the table is full, and that one is no
    // depth variant.
    if (variant && variant != state.defaultShader) {
        permanent->depthShader = variant;
    }
    // The variant writes the depth, so the first stage of the shader itself no longer does.
    if (permanent->depthShader && permanent->stages) {
        permanent->stages[0].stateBits &= ~static_cast<uint32_t>(DEPTHMASK_TRUE);
    }
}

}  // namespace

// Asks for the deform programs again and stores the new index in the stages. Shaders with index 0,
// which have no deforms or whose program did not build, are passed over.
void R_RebuildShaderDeforms() {
    for (shader_t* shader : R_ShaderState().shaders) {
        if (!shader->stages || shader->numStages <= 0 || shader->stages[0].deformIndex == 0) {
            continue;
        }
        int index = DeformIndexOf(*shader);
        for (int i = 0; i < shader->numStages; i++) {
            shader->stages[i].deformIndex = index;
        }
    }
}

// SR_NONE is for types that have no colour renderer by intent, while -1 marks a type that cannot
// be drawn on its own. A normal map stage that found no diffuse or reflection stage to join ends
// up there and gets the warning in R_ChooseStageFunctions.
int R_StageRendererKind(int stageType) {
    switch (stageType) {
    case ST_COLORMAP:
        return SR_GENERIC_2D;
    case ST_STYLELIGHTMAP:
    case ST_STYLECOLORMAP:
        return SR_GENERIC_3D;
    case ST_DIFFUSEMAP:
    case ST_LIGHTMAP:
    case ST_COLLAPSE_COLORMAP:
    case ST_COLLAPSE_DIFFUSEMAP:
        return SR_LIGHT_MAPPING;
    case ST_REFLECTIONMAP:
    case ST_COLLAPSE_REFLECTIONMAP:
        return SR_REFLECTION;
    case ST_SKYBOXMAP:
        return SR_SKYBOX;
    case ST_SCREENMAP:
        return SR_SCREEN;
    case ST_HEATHAZEMAP:
        return SR_HEAT_HAZE;
    case ST_LIQUIDMAP:
        return SR_LIQUID;
    case ST_PORTALMAP:
        return SR_PORTAL;
    case ST_ATTENUATIONMAP_XY:
    case ST_ATTENUATIONMAP_XZ:
        return SR_NONE;
    default:
        return -1;
    }
}

void R_SetWorldLoadedQuery(bool (*loaded)()) {
    WorldLoadedQuery() = loaded;
}

// Without an installed query the world counts as not loaded.
bool R_ShaderWorldLoaded() {
    return WorldLoadedQuery() && WorldLoadedQuery()();
}

// The callback runs for a stage after its renderer and pass flags are set. Passing null removes
// it.
void R_SetStageMaterialChooser(void (*choose)(shaderStage_t& stage)) {
    MaterialChooser() = choose;
}

// Copies the entries, so the caller's table need not outlive the call.
void R_SetStageRenderers(const stageRenderer_t table[SR_NUM_KINDS]) {
    for (int i = 0; i < SR_NUM_KINDS; i++) {
        RendererSlot(i) = table[i];
    }
}

// Needs final stage types and a decided sort. It may run twice on the same stage, for the shader
// and then for its depth variant, so the pass flags are reset before they are set.
void R_ChooseStageFunctions() {
    ShaderScratch& sc = Scratch();
    shader_t& shader = sc.shader;
    for (int i = 0; i < sc.numStages; i++) {
        shaderStage_t& s = sc.stages[i];
        int kind = R_StageRendererKind(s.type);
        s.inShadowFillPass = false;
        s.inLightingPass = false;
        if (kind < 0) {
            Log::Warn("Missing renderer for stage type %d in shader %s, stage %d", s.type, shader.name, i);
            kind = SR_NONE;
        } else {
            switch (s.type) {
            case ST_DIFFUSEMAP:
            case ST_LIGHTMAP:
            case ST_COLLAPSE_DIFFUSEMAP:
                s.inShadowFillPass = true;
                s.inLightingPass = true;
                break;
            case ST_STYLELIGHTMAP:
            case ST_STYLECOLORMAP:
            case ST_COLLAPSE_COLORMAP:
                s.inShadowFillPass = true;
                break;
            case ST_COLORMAP:
                s.inShadowFillPass = shader.sort <= SS_OPAQUE;
                break;
            case ST_ATTENUATIONMAP_XY:
            case ST_ATTENUATIONMAP_XZ:
                s.inLightingPass = true;
                break;
            default:
                break;
            }
        }
        s.colorRenderer = RendererSlot(kind);
        if (MaterialChooser()) {
            MaterialChooser()(s);
        }
    }
    R_CompactShaderStages();
}

// The limit of 64 includes the terminator: with "$depth" added, a name of 57 characters makes 63
// and fits, while 58 is refused. A name that was cut instead could lose its suffix and match
// another shader.
bool R_CheckShaderNameLength(const char* caller, const char* name, const char* suffix) {
    if (std::strlen(name) + std::strlen(suffix) >= 64) {
        Log::Warn("%s Shader name %s%s length longer than MAX_QPATH %d", caller, name, suffix, 64);
        return false;
    }
    return true;
}

// Returns the permanent shader, or the default shader when there was no room. The scratch is used
// up on the way, as stages are merged and the depth variant may cut and rename it. Indices such as
// diffuse and normal are used up before the next compaction can shift the stages.
shader_t* FinishShader() {
    ShaderScratch& sc = Scratch();
    shader_t& shader = sc.shader;
    const GLSLCapabilities& caps = glslCaps();

    // Zero counts as not set.
    if (shader.portalRange == 0.0f) {
        shader.portalRange = r_portalDefaultRange.Get();
    }

    // A light shader is to have its XZ attenuation in stage 0. If the first stage is something
    // else, one is put in front and the stages behind it become XY attenuation.
    if (shader.type == SHADER_LIGHT && sc.stages[0].type != ST_ATTENUATIONMAP_XZ) {
        // Runs from the top down so that a stage is copied before its slot is overwritten. What
        // was in the last slot drops out, and the modifier pointers are set to the new rows.
        for (int i = MAX_SHADER_STAGES - 1; i > 0; i--) {
            sc.stages[i] = sc.stages[i - 1];
            std::memcpy(sc.texMods[i], sc.texMods[i - 1], sizeof(sc.texMods[i]));
            sc.stages[i].bundles[0].texMods = sc.texMods[i];
        }
        shaderStage_t& s = sc.stages[0];
        s = shaderStage_t{};
        s.bundles[0].texMods = sc.texMods[0];
        s.active = true;
        s.type = ST_ATTENUATIONMAP_XZ;
        s.rgbGen = CGEN_IDENTITY;
        s.stateBits = DEPTHMASK_TRUE;
        s.overrideWrapType = true;
        // Edge clamping keeps the attenuation image from repeating outside its range.
        s.wrapType.s = WT_EDGE_CLAMP;
        s.wrapType.t = WT_EDGE_CLAMP;
        Log::Debug("loading '%s' image as shader", "lights/squarelight1a");
        LoadMap(&s, "lights/squarelight1a", ST_COLORMAP, TB_COLORMAP);
        // Stops at the first inactive stage, so it expects the parsed stages to lie without gaps.
        for (int i = 1; i < MAX_SHADER_STAGES && sc.stages[i].active; i++) {
            sc.stages[i].type = ST_ATTENUATIONMAP_XY;
        }
    }

    // Makes the compaction look at the whole array and count the stages by their active flags.
    sc.numStages = MAX_SHADER_STAGES;
    R_CompactShaderStages();

    for (int i = 0; i < sc.numStages; i++) {
        shaderStage_t& s = sc.stages[i];
        // Tested before LightmapMerge changes types. A colour map with a light map still counts,
        // through the light map stage.
        if (!shader.isSky && (s.type == ST_DIFFUSEMAP || s.type == ST_NORMALMAP || s.type == ST_LIGHTMAP ||
                              s.type == ST_STYLELIGHTMAP || s.type == ST_STYLECOLORMAP ||
                              s.type == ST_COLLAPSE_DIFFUSEMAP)) {
            shader.interactLight = true;
        }
        R_ValidateShaderStage(&s);
        // DepthPrePass asks stage 0 for this bit, so a forced opaque shader can get a depth
        // variant.
        if (s.active && shader.forceOpaque) {
            s.stateBits |= DEPTHMASK_TRUE;
        }
    }
    R_CompactShaderStages();
    DecideSort();

    // With shadow mapping available, an alpha-tested shader casts shadows even when noShadows was
    // set.
    if (caps.shadowMapping && shader.noShadows && shader.alphaTest) {
        shader.noShadows = false;
    }

    int mergedLightmap = LightmapMerge();

    // The first stage of each kind; a second one warns.
    struct Kind {
        int type;
        const char* message;
        int first;
    } kinds[] = {
        {ST_GLOWMAP, "more than one glow map stage in shader '%s'", -1},
        {ST_DIFFUSEMAP, "more than one diffuse map stage in shader '%s'", -1},
        {ST_NORMALMAP, "more than one normal map stage in shader '%s'", -1},
        {ST_PHYSICALMAP, "more than one physical map stage in shader '%s'", -1},
        {ST_SPECULARMAP, "more than one specular map stage in shader '%s'", -1},
        {ST_REFLECTIONMAP, "more than one reflection map stage in shader '%s'", -1},
        {ST_LIGHTMAP, "more than one lightmap stage in shader '%s'", mergedLightmap},
    };
    for (int i = 0; i < sc.numStages; i++) {
        const shaderStage_t& s = sc.stages[i];
        // The merged light map is already inactive, so it does not warn against itself.
        if (!s.active) {
            continue;
        }
        for (Kind& k : kinds) {
            if (k.type != s.type) {
                continue;
            }
            if (k.first < 0) {
                k.first = i;
            } else {
                Log::Warn(k.message, shader.name);
            }
        }
    }
    int glow = kinds[0].first;
    int diffuse = kinds[1].first;
    int normal = kinds[2].first;
    int physical = kinds[3].first;
    int specular = kinds[4].first;
    int reflection = kinds[5].first;

    for (int i = 0; i < sc.numStages; i++) {
        shaderStage_t& s = sc.stages[i];
        // Validation looked for the image in bundle 0, so the move to bundle 1 waits until now.
        if (s.type == ST_HEATHAZEMAP || s.type == ST_LIQUIDMAP) {
            s.bundles[1] = s.bundles[0];
            s.bundles[0] = TextureBundle{};
            s.bundles[0].texMods = sc.texMods[i];
        }
    }

    // The reflection stage has first claim on the normal map.
    if (reflection >= 0 && normal >= 0) {
        Log::Debug("found reflection collapsible stage in shader '%s':", shader.name);
        shaderStage_t& r = sc.stages[reflection];
        r.collapseType = COLLAPSE_REFLECTIONMAP;
        r.type = ST_COLLAPSE_REFLECTIONMAP;
        MoveBundle(r, TB_NORMALMAP, sc.stages[normal], 0);
        sc.stages[normal].active = false;
    }

    if (specular >= 0 && physical >= 0) {
        Log::Warn("Supposedly you shouldn't have both specularMap and physicalMap (in shader '%s')?", shader.name);
        sc.stages[physical].active = false;
        physical = -1;
    }
    // Folds the separate maps into the diffuse stage so that they can be drawn together. Without a
    // diffuse stage they remain stages of their own.
    if (diffuse >= 0 && (normal >= 0 || specular >= 0 || physical >= 0 || glow >= 0)) {
        shaderStage_t& d = sc.stages[diffuse];
        if (physical >= 0) {
            Log::Debug("found PBR lighting collapsible stage in shader '%s'", shader.name);
            d.collapseType = COLLAPSE_PBR;
        } else {
            Log::Debug("found Phong lighting collapsible stage in shader '%s'", shader.name);
            d.collapseType = COLLAPSE_PHONG;
        }
        // An inactive stage here means that the reflection stage has already taken the normal map.
        if (normal >= 0 && sc.stages[normal].active) {
            shaderStage_t& n = sc.stages[normal];
            MoveBundle(d, TB_NORMALMAP, n, 0);
            // These settings describe the normal map image, so they move with it. TextureRules
            // applies them later on the diffuse stage.
            std::memcpy(d.normalFormat, n.normalFormat, sizeof(d.normalFormat));
            std::memcpy(d.normalScale, n.normalScale, sizeof(d.normalScale));
            d.heightMapInNormalMap = n.heightMapInNormalMap;
            d.normalIntensityExp = n.normalIntensityExp;
            n.active = false;
        }
        if (specular >= 0) {
            shaderStage_t& sp = sc.stages[specular];
            MoveBundle(d, TB_SPECULARMAP, sp, 0);
            d.specularExponentMinExp = sp.specularExponentMinExp;
            d.specularExponentMaxExp = sp.specularExponentMaxExp;
            sp.active = false;
        }
        if (physical >= 0) {
            MoveBundle(d, TB_PHYSICALMAP, sc.stages[physical], 0);
            sc.stages[physical].active = false;
        }
        if (glow >= 0) {
            MoveBundle(d, TB_GLOWMAP, sc.stages[glow], 0);
            sc.stages[glow].active = false;
        }
    }

    R_CompactShaderStages();
    // Switches may drop stages or change types, so this comes between two compactions and before
    // the texture rules, which depend on the types that remain.
    FeatureRules();
    R_CompactShaderStages();
    Deforms();
    TextureRules(WithoutLightingStage());
    R_CompactShaderStages();
    R_ChooseStageFunctions();

    // Works from the scratch as it stands, so flags, images and renderers have to be settled by
    // now.
    shader_t* permanent = MakeShaderPermanent();
    ShaderRegistryState& state = R_ShaderState();
    if (permanent == state.defaultShader && state.defaultShader && std::strcmp(shader.name, "<default>")) {
        // The table is full: no variant, no stage maximum.
        return permanent;
    }
    DepthPrePass(permanent);

    // Until a world is loaded, the largest stage count is tracked, with a depth variant counting
    // as one more stage. It is rounded up to a multiple of 4, so 5 gives 8. The cap of 252 is the
    // largest such multiple that fits in uint8_t; 256 would wrap to 0.
    if (caps.usingMaterialSystem && !R_ShaderWorldLoaded()) {
        int stages = permanent->numStages + (permanent->depthShader ? 1 : 0);
        int maximum = std::max<int>(state.materialMaxStages, stages);
        maximum = (maximum + 3) & ~3;
        state.materialMaxStages = static_cast<uint8_t>(std::min(maximum, 252));
    }

    // Reads from permanent, because the depth pass may have changed the scratch. A name that
    // resolves to a default shader gets index 0.
    for (int i = 0; i < MAX_ALTSHADERS - 1; i++) {
        AltShader& alt = permanent->altShaders[i];
        if (!alt.name) {
            continue;
        }
        shader_t* found = R_FindShader(alt.name, permanent->type, permanent->registerFlags);
        alt.index = found->defaultShader ? 0 : found->index;
    }
    return permanent;
}
