// Loading the images a stage samples: the built-in aliases, the image
// parameters from the stage's and the shader's options, the per-slot
// loaders and the DarkPlaces extra maps named after a colour map.

#include <cmath>
#include <cstring>
#include <string>

#include "core/core.h"
#include "renderer/gl/Vars.h"
#include "renderer/programs/GLSLCaps.h"
#include "renderer/resources/ShaderInternal.h"
#include "renderer/resources/ShaderTextHelpers.h"

using namespace Renderer;

namespace {

// The shader being built in the registry's scratch space. The loaders take its name for warnings
// and its options as defaults for the stage; scratch must be set before any of them runs, as it is
// not checked here.
shader_t& Current() {
    return R_ShaderState().scratch->shader;
}

// Whether the current settings use this kind of map at all. A normal map is also wanted for relief
// mapping alone, since its alpha channel can carry the height. Kinds not listed, such as
// ST_DIFFUSEMAP, are always loaded.
bool KindEnabled(int type) {
    const GLSLCapabilities& caps = glslCaps();
    switch (type) {
    case ST_GLOWMAP:
        return r_glowMapping.Int() != 0;
    case ST_NORMALMAP:
        return caps.normalMapping || caps.reliefMapping;
    case ST_HEIGHTMAP:
        return caps.reliefMapping;
    case ST_PHYSICALMAP:
        return caps.physicalMapping;
    case ST_SPECULARMAP:
        return caps.specularMapping;
    case ST_REFLECTIONMAP:
        return caps.staticReflections;
    default:
        return true;
    }
}

bool IsAny(const char* name, std::initializer_list<const char*> words) {
    for (const char* w : words) {
        if (!Q_StrCaseCompare(name, w)) {
            return true;
        }
    }
    return false;
}

struct ExtraMap {
    const char* suffix;
    const char* description;
    void (*loader)(shaderStage_t*, const char**, int);
    int bundle;
};

// Rows are tried in order and each one found is loaded. "_glow" and "_luma" share a bundle, so
// when both exist "_luma" writes the slot last.
constexpr ExtraMap extraMaps[] = {
    {"_norm", "DarkPlaces normal map", LoadNormalMapDetectHeight, TB_NORMALMAP},
    {"_bump", "DarkPlaces height map", LoadHeightMap, TB_HEIGHTMAP},
    {"_gloss", "DarkPlaces specular map", LoadSpecularMap, TB_SPECULARMAP},
    {"_glow", "DarkPlaces glow map", LoadGlowMap, TB_GLOWMAP},
    {"_luma", "Tenebrae glow map", LoadGlowMap, TB_GLOWMAP},
};

// When no map name can be parsed the bundle is left as it was.
void LoadNamed(shaderStage_t* stage, const char** text, int bundle, int type) {
    char buffer[1024] = {};
    if (ParseStageMapName(text, buffer, Current().name)) {
        LoadMap(stage, buffer, type, bundle);
    }
}

}  // namespace

// Fills the first image of the bundle from a map name. True does not promise an image: a disabled
// kind and "$lightmap" also return true with the slot untouched. False means an empty name or an
// image that was not found, and in the second case the slot is left null.
bool LoadMap(shaderStage_t* stage, const char* buffer, int type, int bundle) {
    shader_t& shader = Current();
    if (!buffer || !buffer[0]) {
        Log::Warn("NULL parameter for LoadMap in shader '%s'", shader.name);
        return false;
    }
    const char* cursor = buffer;
    // Only the first token of the buffer is the image name. It is copied because the tokenizer
    // reuses its own buffer.
    std::string name = COM_ParseExtEscaped(&cursor, false);

    if (!KindEnabled(type)) {
        return true;
    }
    Image*& slot = stage->bundles[bundle].image[0];
    BuiltinImageSlots& builtins = R_Builtins();
    if (IsAny(name.c_str(), {"$whiteimage", "$white", "_white", "*white"})) {
        slot = builtins.whiteImage;
        return true;
    }
    if (IsAny(name.c_str(), {"$blackimage", "$black", "_black", "*black"})) {
        slot = builtins.blackImage;
        return true;
    }
    if (IsAny(name.c_str(), {"$flatimage", "$flat", "_flat", "*flat"})) {
        slot = builtins.flatImage;
        return true;
    }
    // No image is stored for a lightmap; the stage is only marked by its type.
    if (!Q_StrCaseCompare(name.c_str(), "$lightmap")) {
        stage->type = ST_LIGHTMAP;
        return true;
    }
    // A stage with lightmap coordinates gets black in place of its named image, unless r_lightMode
    // is 3 and r_lightStyles is on.
    if (stage->tcGenLightmap && !(r_lightMode.Get() == 3 && r_lightStyles.Int())) {
        slot = builtins.blackImage;
        return true;
    }

    ImageParams params;
    if (stage->noPicMip || shader.noPicMip || stage->highQuality || stage->forceHighQuality) {
        params.bits |= IMG_NOPICMIP;
    }
    if (stage->fitScreen || shader.fitScreen) {
        params.bits |= IMG_FITSCREEN;
    }
    if (type == ST_NORMALMAP || type == ST_HEATHAZEMAP || type == ST_LIQUIDMAP) {
        params.bits |= IMG_NORMALMAP;
    }
    if (stage->stateBits & StageBits::ATEST_BITS) {
        params.bits |= IMG_ALPHATEST;
    }
    // The stage's own filter and wrap settings replace the shader's only when their override flags
    // are set, each independently of the other.
    params.filter = stage->overrideFilterType ? stage->filterType : shader.filterType;
    if (stage->overrideWrapType) {
        params.wrapType = WrapType(static_cast<uint32_t>(stage->wrapType.s), static_cast<uint32_t>(stage->wrapType.t));
    } else {
        params.wrapType = WrapType(static_cast<uint32_t>(shader.wrapType.s), static_cast<uint32_t>(shader.wrapType.t));
    }
    params.minDimension = shader.imageMinDimension;
    params.maxDimension = shader.imageMaxDimension;

    if (stage->isCubeMap) {
        slot = R_FindCubeImage(name.c_str(), params);
        if (!slot) {
            Log::Warn("R_FindCubeImage could not find image '%s' in shader '%s'", name, shader.name);
            return false;
        }
    } else {
        slot = R_FindImageFile(name.c_str(), params);
        if (!slot) {
            Log::Warn("R_FindImageFile could not find image '%s' in shader '%s'", name, shader.name);
            return false;
        }
    }
    return true;
}

void LoadGlowMap(shaderStage_t* stage, const char** text, int bundle) {
    LoadNamed(stage, text, bundle, ST_GLOWMAP);
}

void LoadSpecularMap(shaderStage_t* stage, const char** text, int bundle) {
    LoadNamed(stage, text, bundle, ST_SPECULARMAP);
}

void LoadHeightMap(shaderStage_t* stage, const char** text, int bundle) {
    LoadNamed(stage, text, bundle, ST_HEIGHTMAP);
}

// The quality options must be set before LoadNamed, because LoadMap builds the image parameters
// from the stage. They stay set afterwards, so maps loaded later into the same stage get them too.
void LoadNormalMap(shaderStage_t* stage, const char** text, int bundle) {
    if (r_highQualityNormalMapping.Int()) {
        stage->noPicMip = true;
        stage->overrideFilterType = true;
        stage->filterType = FT_LINEAR;
    }
    LoadNamed(stage, text, bundle, ST_NORMALMAP);
}

// Reads the image back from the slot after loading. Height counts as present only if the image has
// alpha and was loaded as a normal map.
void LoadNormalMapDetectHeight(shaderStage_t* stage, const char** text, int bundle) {
    LoadNormalMap(stage, text, bundle);
    Image* image = stage->bundles[bundle].image[0];
    if (image && (image->bits & IMG_NORMALMAP) && (image->bits & IMG_HASALPHA)) {
        Log::Debug("Found heightmap embedded in normalmap '%s'", image->name);
        stage->heightMapInNormalMap = true;
    }
}

// Looks for companion files by suffix: the colour map "textures/wall" leads to
// "textures/wall_norm", "textures/wall_bump" and so on. One hit is enough to turn the stage into a
// collapsed Phong stage.
void R_LoadDarkPlacesExtraMaps(shaderStage_t* stage, const char* colorMapName) {
    if (!r_dpMaterial.Get() || !colorMapName || !colorMapName[0]) {
        return;
    }
    // These prefixes mark built-in images, which have no files beside them.
    if (colorMapName[0] == '$' || colorMapName[0] == '*' || colorMapName[0] == '_') {
        return;
    }
    Log::Debug("looking for DarkPlaces extra maps for color map: '%s'", colorMapName);
    char base[64];
    R_StripExtensionCopy(colorMapName, base);
    bool found = false;
    for (const ExtraMap& row : extraMaps) {
        std::string name = std::string(base) + row.suffix;
        std::string prefix;
        // A negative result means there is no such file. Testing first keeps the usual case of
        // absent maps free of LoadMap's warnings.
        if (R_ChooseImageReader(name.c_str(), prefix) < 0) {
            continue;
        }
        Log::Debug("found extra %s '%s'", row.description, name);
        // The loaders read from shader text, so the built name is handed to them as a short text
        // of its own.
        const char* cursor = name.c_str();
        row.loader(stage, &cursor, row.bundle);
        // A normal format is filled in only if all three components are still zero; one set
        // earlier is kept.
        if (row.bundle == TB_NORMALMAP && !stage->normalFormat[0] && !stage->normalFormat[1] &&
            !stage->normalFormat[2]) {
            stage->normalFormat[0] = 1;
            stage->normalFormat[1] = 1;
            stage->normalFormat[2] = 1;
        }
        found = true;
    }
    if (found) {
        stage->type = ST_COLLAPSE_COLORMAP;
        stage->collapseType = COLLAPSE_PHONG;
        stage->dpMaterial = true;
    }
}

void ParseStageMapOfKind(shaderStage_t* stage, const char** text) {
    char buffer[1024] = {};
    if (ParseStageMapName(text, buffer, Current().name)) {
        LoadMap(stage, buffer, ST_DIFFUSEMAP, TB_DIFFUSEMAP);
    }
}

// The edge clamp and the cube map flag have to be in place before LoadMap, which reads both to
// choose the parameters and the cube image loader. The stage becomes active once a name is parsed,
// whatever LoadMap returns.
void ParseStandaloneStageMap(shaderStage_t* stage, const char** text) {
    stage->overrideWrapType = true;
    stage->wrapType.s = WT_EDGE_CLAMP;
    stage->wrapType.t = WT_EDGE_CLAMP;
    char buffer[1024] = {};
    if (ParseStageMapName(text, buffer, Current().name)) {
        stage->active = true;
        stage->isCubeMap = true;
        LoadMap(stage, buffer, ST_REFLECTIONMAP, TB_COLORMAP);
    }
}

Image* R_BundleImageAt(const TextureBundle& bundle, float time) {
    if (bundle.numImageAnimations > 1) {
        // Frames count in 1024ths of an image; times before the start show
        // the first image.
        double t = 1024.0 * static_cast<double>(time) * static_cast<double>(bundle.imageAnimationSpeed);
        // The upper bound keeps the cast within int64_t, and a NaN fails the comparison and gives
        // frame 0. With time 2.5, speed 2 and 4 images, t is 5120, the shift gives 5 and the
        // remainder picks image 1.
        int64_t frame = t > 0.0 && t < 1.0e18 ? static_cast<int64_t>(t) : 0;
        frame = (frame >> 10) % bundle.numImageAnimations;
        Image* image = bundle.image[frame];
        // An animation frame without an image falls back to the first one.
        return image ? image : bundle.image[0];
    }
    return bundle.image[0];
}
