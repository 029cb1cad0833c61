// The shader registry: the tables every shader lives in for the life of
// the renderer, find-or-create by name, the implicit shaders made from an
// image, handles, remapping, run-time shader texts, the start-up shaders
// and the "listShaders" command.

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "core/core.h"
#include "renderer/gl/gl.h"
#include "renderer/gl/Vars.h"
#include "renderer/resources/resources.h"
#include "renderer/resources/ShaderInternal.h"
#include "renderer/resources/ShaderTextHelpers.h"

using namespace Renderer;

using namespace StageBits;

namespace {

// A lookup hashes the name and walks one chain of the registry state. A miss fills a single shared
// scratch shader, either from a script definition or from an image, and hands it to FinishShader.
// MakeShaderPermanent copies the scratch into long-lived stores and links the copy into the handle
// list, the list ordered by sort, and the hash chain. As there is one scratch, only one shader can
// be under construction at a time. The default shader has to be the first one stored after a
// reset, because handle 0 doubles as the answer for failed registrations.
ShaderScratch& Scratch() {
    return *R_ShaderState().scratch;
}

// Called only after a lookup has missed and before the scratch is overwritten, so names that are
// already known never pay for the sync.
void PrepareScratch() {
    if (r_smp.Int()) {
        R_SyncIfRegistered();
    }
}

const char* KindName(int type) {
    static const char* const names[] = {"2D", "3D_DYNAMIC", "3D_STATIC", "LIGHT"};
    // Null for an unknown value lets ListShaders log the number and print a blank column instead
    // of indexing past the table.
    return (type >= 0 && type < 4) ? names[type] : nullptr;
}

const char* SortName(float sort) {
    static const char* const names[] = {"BAD", "PORTAL", "DEPTH", "ENV_FOG", "OPAQUE", "ENV_NOFOG",
                                        "DECAL", "SEE_THROUGH", "BANNER", "FOG", "UNDERWATER", "WATER",
                                        "FAR", "MEDIUM", "CLOSE", "BLEND0", "BLEND1", "BLEND2",
                                        "BLEND3", "BLEND6", "ALMOST_NEAREST", "NEAREST", "POST_PROCESS"};
    // Written as a negated range test so that a NaN, which fails both comparisons, is rejected
    // too. Fractional sorts pass and are cut down by the cast: 4.5 gives index 4, "OPAQUE".
    if (!(sort >= 0.0f && sort < 23.0f)) {
        return nullptr;
    }
    return names[static_cast<int>(sort)];
}

const char* StageTypeName(int type) {
    // The position of each string is the numeric value of its stage type. The check below uses
    // ST_NUM_TYPES and not the array length, so a new stage type needs a name here at the same
    // position.
    static const char* const names[] = {
        "COLORMAP",      "GLOWMAP",         "DIFFUSEMAP",        "NORMALMAP",         "HEIGHTMAP",
        "PHYSICALMAP",   "SPECULARMAP",     "REFLECTIONMAP",     "REFRACTIONMAP",     "DISPERSIONMAP",
        "SKYBOXMAP",     "SCREENMAP",       "PORTALMAP",         "HEATHAZEMAP",       "LIQUIDMAP",
        "LIGHTMAP",      "STYLELIGHTMAP",   "STYLECOLORMAP",     "COLLAPSE_COLORMAP", "COLLAPSE_DIFFUSEMAP",
        "COLLAPSE_REFLECTIONMAP", "ATTENUATIONMAP_XY", "ATTENUATIONMAP_XZ"};
    return (type >= 0 && type < ST_NUM_TYPES) ? names[type] : nullptr;
}

// The implicit shader of an image: stage 0 (and 1 for lights) from the
// image named like the shader or its implicit map.
shader_t* ImplicitShader(const char* requestedName, int type, int registerFlags) {
    ShaderScratch& sc = Scratch();
    shader_t& shader = sc.shader;
    char imageName[64];
    // An empty implicit map and the map "-" both select the shader's own name, which R_FindShader
    // has already stripped of its extension. Any other value names the image to load.
    if (sc.implicitMap[0] && std::strcmp(sc.implicitMap, "-")) {
        Q_strncpyz(imageName, sc.implicitMap, sizeof(imageName));
    } else {
        Q_strncpyz(imageName, shader.name, sizeof(imageName));
    }
    Log::Debug("loading '%s' image as shader", imageName);

    ImageParams params;
    if (registerFlags & REG_NOPICMIP) {
        params.bits |= IMG_NOPICMIP;
    }
    if (registerFlags & REG_SHADERIMAGE) {
        params.bits |= IMG_SHADERIMAGE;
    }
    // Full-screen images get linear filtering and clamped edges, and skip the search for extra
    // maps that other images go through.
    if (registerFlags & REG_FITSCREEN) {
        params.bits |= IMG_FITSCREEN;
        params.filter = FT_LINEAR;
        params.wrapType = WrapType(WT_CLAMP);
    } else {
        R_LoadDarkPlacesExtraMaps(&sc.stages[0], imageName);
    }
    Image* image = R_FindImageFile(imageName, params);
    // A missing image is not a null result: the shader is flagged as defaulted and still finished.
    // The warning prints the name as the caller wrote it, extension included, while the load used
    // imageName.
    if (!image) {
        Log::Warn("Couldn't find image file '%s'", requestedName);
        shader.defaultShader = true;
        return FinishShader();
    }
    // Only a front-sided cull is widened, so any other cull mode already set on the scratch stays
    // as it is.
    if (sc.implicitCullType && shader.cullType == SCT_FRONT_SIDED) {
        shader.cullType = SCT_TWO_SIDED;
    }
    shaderStage_t& s0 = sc.stages[0];
    switch (type) {
    case SHADER_2D:
        s0.bundles[0].image[0] = image;
        s0.active = true;
        // Colour and alpha come from the vertices and are blended over what is already drawn, so
        // 2D callers can tint and fade the image by vertex colour.
        s0.rgbGen = CGEN_VERTEX;
        s0.alphaGen = AGEN_VERTEX;
        s0.stateBits = SRCBLEND_SRC_ALPHA | DSTBLEND_ONE_MINUS_SRC_ALPHA;
        break;
    case SHADER_3D_DYNAMIC:
    case SHADER_3D_STATIC:
        s0.bundles[0].image[0] = image;
        s0.type = ST_COLLAPSE_DIFFUSEMAP;
        s0.active = true;
        s0.rgbGen = type == SHADER_3D_DYNAMIC ? CGEN_IDENTITY_LIGHTING : CGEN_IDENTITY;
        // Starts as DEPTHMASK_TRUE in R_ResetShaderScratch, so an image without a script
        // definition writes depth.
        s0.stateBits = sc.implicitStateBits;
        break;
    // Lights take two stages: the built-in no-falloff image for the XZ attenuation and the named
    // image for the XY attenuation. The loaded image therefore sits in stage 1, not in stage 0 as
    // with the other kinds.
    case SHADER_LIGHT: {
        s0.type = ST_ATTENUATIONMAP_XZ;
        s0.bundles[0].image[0] = R_Builtins().noFalloffImage;
        s0.active = true;
        s0.rgbGen = CGEN_IDENTITY;
        s0.stateBits = DEPTHMASK_TRUE;
        shaderStage_t& s1 = sc.stages[1];
        s1.type = ST_ATTENUATIONMAP_XY;
        s1.bundles[0].image[0] = image;
        s1.active = true;
        s1.rgbGen = CGEN_IDENTITY;
        s1.stateBits = DEPTHMASK_TRUE;
        break;
    }
    default:
        break;
    }
    return FinishShader();
}

// The definition of a name in the script index, or null.
const char* FindShaderInShaderText(const char* name) {
    ShaderRegistryState& s = R_ShaderState();
    // Each bucket is an array of text pointers ended by a null pointer; a bucket that was never
    // filled is itself null.
    const char** bucket = s.textHash[R_HashShaderName(name, SHADERTEXT_HASH_SIZE)];
    if (!bucket) {
        return nullptr;
    }
    for (; *bucket; bucket++) {
        // A copy is advanced, so the index entry keeps pointing at the name. On a match the copy
        // stands just after the name, which is where ParseShaderText takes over.
        const char* cursor = *bucket;
        // The same word reading as the index passes.
        const char* token = COM_ParseExtEscaped(&cursor, true);
        if (!Q_StrCaseCompare(token, name)) {
            return cursor;
        }
    }
    return nullptr;
}

// Prefers a shader that is already registered, whatever its kind, and registers the name only when
// there is none. A failed registration gives handle 0 and so the default shader, which is why
// R_RemapShader compares the result with defaultShader.
shader_t* Resolve(const char* name) {
    if (name && name[0]) {
        shader_t* found = R_LookupShaderByName(name);
        if (found && found != R_ShaderState().defaultShader) {
            return found;
        }
    }
    return R_GetShaderByHandle(RE_RegisterShader(name ? name : "", 1));
}

// Column widths are measured from the name tables first, so a longer name added there widens its
// column without changes here. The pattern filters by name, and a null or empty pattern lists
// everything.
void ListShaders(const char* pattern, bool sorted) {
    ShaderRegistryState& s = R_ShaderState();
    size_t kindWidth = std::strlen("shaderType");
    for (int i = 0; i < 4; i++) {
        kindWidth = std::max(kindWidth, std::strlen(KindName(i)));
    }
    size_t sortWidth = std::strlen("shaderSort");
    for (int i = 0; i < 23; i++) {
        sortWidth = std::max(sortWidth, std::strlen(SortName(static_cast<float>(i))));
    }
    size_t stageWidth = std::strlen("stageType");
    for (int i = 0; i < ST_NUM_TYPES; i++) {
        stageWidth = std::max(stageWidth, std::strlen(StageTypeName(i)));
    }
    const size_t interactWidth = std::strlen("interactLight");
    auto line = [&](const std::string& num, const char* kind, const char* sort, const char* stage,
                    const char* interact, const std::string& tail) {
        return fmt::sprintf("%-5s %-*s %-*s %-*s %-*s %s", num, static_cast<int>(kindWidth), kind,
                            static_cast<int>(sortWidth), sort, static_cast<int>(stageWidth), stage,
                            static_cast<int>(interactWidth), interact, tail);
    };
    std::string header = line("num", "shaderType", "shaderSort", "stageType", "interactLight", "stageNumber:shaderName");
    std::string dashes(header.size(), '-');
    Log::LogPreformatted(dashes);
    Log::LogPreformatted(header);
    Log::LogPreformatted(dashes);

    int totalStages = 0;
    int largest = 0;
    const std::vector<shader_t*>& list = sorted ? s.sorted : s.shaders;
    for (size_t i = 0; i < list.size(); i++) {
        shader_t* shader = list[i];
        if (pattern && pattern[0] && !Com_WildcardMatch(pattern, shader->name, false)) {
            continue;
        }
        const char* kind = KindName(shader->type);
        if (!kind) {
            Log::Debug("Undocumented shader type %i for shader %s", shader->type, shader->name);
            kind = "";
        }
        const char* sort = SortName(shader->sort);
        if (!sort) {
            Log::Debug("Undocumented shader sort %f for shader %s", shader->sort, shader->name);
            sort = "";
        }
        const char* interact = shader->interactLight ? "INTERACTLIGHT" : "";
        std::string name = shader->name;
        if (shader->defaultShader) {
            name += " (DEFAULTED)";
        }
        // This is the position in the chosen list. It equals the shader's handle only in the
        // unsorted listing, since handles are positions in s.shaders.
        std::string num = std::to_string(i);
        // A shader without stages still gets one row, marked "-:name". One with three stages gets
        // three rows, "0:name" to "2:name", all with the same number.
        if (shader->numStages == 0) {
            Log::LogPreformatted(line(num, kind, sort, "", interact, "-:" + name));
            continue;
        }
        totalStages += shader->numStages;
        largest = std::max(largest, shader->numStages);
        for (int j = 0; j < shader->numStages; j++) {
            const char* stageType = StageTypeName(shader->stages[j].type);
            if (!stageType) {
                Log::Debug("Undocumented stage type %i for shader stage %s:%d", shader->stages[j].type, shader->name,
                           j);
                stageType = "";
            }
            Log::LogPreformatted(line(num, kind, sort, stageType, interact, std::to_string(j) + ":" + name));
        }
    }
    // The first figure counts the whole registry, even when a pattern was given; the stage total
    // and the largest count cover only the shaders that were listed.
    Log::LogPreformatted(fmt::sprintf("%i total shaders, %i total stages, largest shader has %i stages",
                                      static_cast<int>(s.shaders.size()), totalStages, largest));
}

void CreateDefaultShader();

// Handle 0 is the default shader even for callers that register before
// the shader system starts.
void EnsureDefaultShader() {
    if (!R_ShaderState().defaultShader) {
        CreateDefaultShader();
    }
}

}  // namespace

// A function-local static is built on first use, so the state exists for any caller, however early
// it runs.
ShaderRegistryState& R_ShaderState() {
    static ShaderRegistryState state;
    return state;
}

// Replacing the stages also drops their links to the texMods arrays. R_ResetShaderScratch restores
// them afterwards, so the two steps must keep that order.
void R_ClearShaderStageScratch() {
    ShaderScratch& sc = Scratch();
    for (int i = 0; i < MAX_SHADER_STAGES; i++) {
        sc.stages[i] = shaderStage_t{};
        for (TexMod& m : sc.texMods[i]) {
            m = TexMod{};
        }
        // A scale of 1 leaves normals unchanged in stages that set none.
        sc.stages[i].normalScale[0] = sc.stages[i].normalScale[1] = sc.stages[i].normalScale[2] = 1.0f;
    }
}

void R_ResetShaderScratch(const char* name, int type, int registerFlags) {
    ShaderScratch& sc = Scratch();
    sc.shader = shader_t{};
    sc.shader.registerFlags = registerFlags;
    sc.shader.reliefDepthScale = 1.0f;
    R_ClearShaderStageScratch();
    sc.numStages = 0;
    // The scratch shader was replaced above, so name must not point into it, or it would be gone
    // before this copy.
    Q_strncpyz(sc.shader.name, name, sizeof(sc.shader.name));
    sc.shader.type = type;
    // Only bundle 0 of each stage is given room for texture modifiers here.
    for (int i = 0; i < MAX_SHADER_STAGES; i++) {
        sc.stages[i].bundles[0].texMods = sc.texMods[i];
    }
    sc.implicitMap[0] = '\0';
    sc.implicitStateBits = DEPTHMASK_TRUE;
    // Makes ImplicitShader turn 2D images two-sided, so they are drawn whichever way their
    // vertices wind.
    sc.implicitCullType = type == SHADER_2D;
    if (registerFlags & REG_NOPICMIP) {
        sc.shader.noPicMip = true;
    }
    if (registerFlags & REG_FITSCREEN) {
        sc.shader.fitScreen = true;
    }
    if (registerFlags & REG_SPRITE) {
        sc.shader.isSpriteShader = true;
    }
}

shader_t* MakeShaderPermanent() {
    ShaderRegistryState& s = R_ShaderState();
    ShaderScratch& sc = Scratch();
    // At the limit nothing is stored, so the name stays unknown and a later request for it goes
    // through the whole build again. The caller gets the default shader in its place.
    if (s.shaders.size() >= static_cast<size_t>(MAX_SHADERS)) {
        Log::Warn("MakeShaderPermanent - MAX_SHADERS hit");
        return s.defaultShader;
    }
    // The tables and callers keep the address of the stored element, so shaderStore must be a
    // container that does not move its elements when it grows.
    s.shaderStore.push_back(sc.shader);
    shader_t* shader = &s.shaderStore.back();
    // Sorts up to SS_OPAQUE get pass 1 whatever their content flags; the flag is tested only for
    // later sorts. When neither applies, the value copied from the scratch stays.
    if (shader->sort <= SS_OPAQUE) {
        shader->fogPass = 1;
    } else if (shader->contentFlags & 0x40) {
        shader->fogPass = 2;
    }
    // Taken before the push, so it equals the position the shader is about to get: with 5 shaders
    // stored, the new one has index 5. R_GetShaderByHandle depends on this match.
    shader->index = static_cast<int32_t>(s.shaders.size());
    s.shaders.push_back(shader);

    s.stageStore.emplace_back(sc.stages, sc.stages + sc.numStages);
    std::vector<shaderStage_t>& stages = s.stageStore.back();
    for (shaderStage_t& stage : stages) {
        for (TextureBundle& bundle : stage.bundles) {
            // The modifiers still lie in the scratch, which the next shader overwrites, so each
            // used array is copied and the bundle pointed at the copy. The count is capped at
            // TR_MAX_TEXMODS.
            if (bundle.numTexMods > 0 && bundle.texMods) {
                int count = std::min(bundle.numTexMods, TR_MAX_TEXMODS);
                s.texModStore.emplace_back(bundle.texMods, bundle.texMods + count);
                bundle.texMods = s.texModStore.back().data();
            } else {
                bundle.texMods = nullptr;
            }
        }
    }
    shader->stages = stages.empty() ? nullptr : stages.data();
    // One past the final stage, as an end pointer for loops; with 3 stages it is stages + 3. Both
    // pointers are null when there are no stages.
    shader->lastStage = shader->stages ? shader->stages + stages.size() : nullptr;
    shader->numStages = static_cast<int>(stages.size());
    shader->noLight = !shader->interactLight;
    shader->isView = true;

    // After every shader of equal sort.
    size_t position = s.sorted.size();
    s.sorted.push_back(shader);
    // One step of an insertion sort, with sortedIndex updated for every shader that moves. Adding
    // sort 4 to 3, 4, 4, 9 shifts the 9 from position 3 to 4 and puts the new shader at 3. The
    // strict comparison keeps equal sorts in order of creation.
    while (position > 0 && s.sorted[position - 1]->sort > shader->sort) {
        s.sorted[position] = s.sorted[position - 1];
        s.sorted[position]->sortedIndex = static_cast<int32_t>(position);
        position--;
    }
    s.sorted[position] = shader;
    shader->sortedIndex = static_cast<int32_t>(position);

    int hash = R_HashShaderName(shader->name, SHADER_HASH_SIZE);
    // New shaders go to the head of the chain, so R_LookupShaderByName, which ignores the kind,
    // finds the most recently made one of a name.
    shader->hashNext = s.hashTable[hash];
    s.hashTable[hash] = shader;
    // A remap is of a name: a kind of that name made after it (the 3D
    // shaders a map asks for after its keys remapped the name) follows it
    // too.
    for (shader_t* other = shader->hashNext; other; other = other->hashNext) {
        if (other->remappedShader && !Q_StrCaseCompare(other->name, shader->name)) {
            shader->remappedShader = other->remappedShader;
            break;
        }
    }
    return shader;
}

// Does not return null for an empty or null name but the default shader. The same name can be
// stored once per kind, since 2D, 3D and light versions are built differently.
shader_t* R_FindShader(const char* name, int type, int registerFlags) {
    EnsureDefaultShader();
    ShaderRegistryState& s = R_ShaderState();
    if (!name || !name[0]) {
        return s.defaultShader;
    }
    char stripped[64];
    R_StripExtensionCopy(name, stripped);
    int hash = R_HashShaderName(stripped, SHADER_HASH_SIZE);
    for (shader_t* sh = s.hashTable[hash]; sh; sh = sh->hashNext) {
        // A defaulted entry answers for every kind, so a name that failed once is not searched for
        // again when asked for as another kind.
        if ((sh->type == type || sh->defaultShader) && !Q_StrCaseCompare(sh->name, stripped)) {
            return sh;
        }
    }

    PrepareScratch();
    R_ResetShaderScratch(stripped, type, registerFlags);
    ShaderScratch& sc = Scratch();

    const char* definition = FindShaderInShaderText(stripped);
    if (definition) {
        if (r_printShaders.Int()) {
            Log::Notice("loading explicit shader '%s'", stripped);
        }
        shader_t* result = nullptr;
        // A false return means the parser has settled the outcome itself, so its result is passed
        // on without finishing the scratch here.
        if (!ParseShaderText(definition, &result)) {
            return result;
        }
        // With an implicit map set, the definition only adjusts the scratch, and control falls
        // through to ImplicitShader, which builds the stages from that image.
        if (!sc.implicitMap[0]) {
            shader_t& shader = sc.shader;
            // A definition that leaves nothing to draw and is neither opaque by force, nor sky,
            // nor flagged by its contents counts as defaulted, so RE_RegisterShader reports it as
            // 0.
            if (!(shader.forceOpaque || shader.isSky || sc.numStages > 0 || (shader.contentFlags & 0x40))) {
                shader.defaultShader = true;
            }
            return FinishShader();
        }
    }
    return ImplicitShader(name, type, registerFlags);
}

// Wraps an image that is already loaded in a 2D shader. The name is hashed and compared as given,
// without stripping an extension.
int R_RegisterImageShader(const char* name, Image* image) {
    EnsureDefaultShader();
    ShaderRegistryState& s = R_ShaderState();
    int hash = R_HashShaderName(name, SHADER_HASH_SIZE);
    for (shader_t* sh = s.hashTable[hash]; sh; sh = sh->hashNext) {
        if ((sh->type == SHADER_2D || sh->defaultShader) && !Q_StrCaseCompare(sh->name, name)) {
            // An existing shader wins and keeps its own image; the one passed in is then unused.
            return sh->index;
        }
    }
    PrepareScratch();
    R_ResetShaderScratch(name, SHADER_2D, 0);
    ShaderScratch& sc = Scratch();
    shaderStage_t& s0 = sc.stages[0];
    s0.bundles[0].image[0] = image;
    s0.active = true;
    s0.rgbGen = CGEN_VERTEX;
    s0.alphaGen = AGEN_VERTEX;
    s0.stateBits = SRCBLEND_SRC_ALPHA | DSTBLEND_ONE_MINUS_SRC_ALPHA;
    sc.shader.cullType = SCT_TWO_SIDED;
    return FinishShader()->index;
}

int RE_RegisterShader(const char* name, int flags) {
    if (!name) {
        return 0;
    }
    if (!R_CheckShaderNameLength("RE_RegisterShader", name, "")) {
        return 0;
    }
    shader_t* shader = R_FindShader(name, (flags & REG_LIGHT) ? SHADER_LIGHT : SHADER_2D, flags);
    // A defaulted shader has an index of its own, but callers get 0, so a single test tells them
    // that the registration failed.
    return shader->defaultShader ? 0 : shader->index;
}

shader_t* R_GetShaderByHandle(int handle) {
    EnsureDefaultShader();
    ShaderRegistryState& s = R_ShaderState();
    if (handle < 0 || static_cast<size_t>(handle) >= s.shaders.size()) {
        Log::Warn("R_GetShaderByHandle: out of range hShader '%d'", handle);
        return s.defaultShader;
    }
    return s.shaders[static_cast<size_t>(handle)];
}

shader_t* RE_ShaderNameFromHandle(int handle) {
    return R_GetShaderByHandle(handle);
}

// Unlike R_GetShaderByHandle, a bad handle gives null without a warning and without creating the
// default shader. Null also stands for a shader with no stages.
Image* R_ShaderBaseImage(int handle) {
    ShaderRegistryState& s = R_ShaderState();
    if (handle < 0 || static_cast<size_t>(handle) >= s.shaders.size()) {
        return nullptr;
    }
    shader_t* shader = s.shaders[static_cast<size_t>(handle)];
    return shader->numStages > 0 ? shader->stages[0].bundles[0].image[0] : nullptr;
}

// The text belongs to the stored shader, so the pointer is good only until ResetRegistry replaces
// the stores.
const char* R_ShaderName(int handle) {
    ShaderRegistryState& s = R_ShaderState();
    if (handle < 0 || static_cast<size_t>(handle) >= s.shaders.size()) {
        return "<default>";
    }
    return s.shaders[static_cast<size_t>(handle)]->name;
}

// Never creates a shader. A miss returns the default shader, so callers must compare with that and
// not with null.
shader_t* R_LookupShaderByName(const char* name) {
    ShaderRegistryState& s = R_ShaderState();
    char stripped[64];
    R_StripExtensionCopy(name ? name : "", stripped);
    for (shader_t* sh = s.hashTable[R_HashShaderName(stripped, SHADER_HASH_SIZE)]; sh; sh = sh->hashNext) {
        if (!Q_StrCaseCompare(sh->name, stripped)) {
            return sh;
        }
    }
    return s.defaultShader;
}

int R_ShaderCount() {
    return static_cast<int>(R_ShaderState().shaders.size());
}

// Takes a position in draw order, not a handle; the two differ as soon as a shader is inserted
// before an older one.
shader_t* R_SortedShader(int position) {
    ShaderRegistryState& s = R_ShaderState();
    if (position < 0 || static_cast<size_t>(position) >= s.sorted.size()) {
        return s.defaultShader;
    }
    return s.sorted[static_cast<size_t>(position)];
}

void R_RemapShader(const char* oldName, const char* newName, const char* timeOffset) {
    (void)timeOffset;
    ShaderRegistryState& s = R_ShaderState();
    shader_t* from = Resolve(oldName);
    if (!from || from == s.defaultShader) {
        Log::Warn("R_RemapShader: shader %s not found", oldName ? oldName : "");
        return;
    }
    shader_t* to = Resolve(newName);
    if (!to || to == s.defaultShader) {
        Log::Warn("R_RemapShader: new shader %s not found", newName ? newName : "");
        return;
    }
    // The remap is refused when the modes differ, and the shaders are left as they were.
    if (from->autoSpriteMode != to->autoSpriteMode) {
        Log::Warn("R_RemapShader: shaders %s and %s have different autoSprite modes", from->name, to->name);
        return;
    }
    // Marks every kind stored under the old name, not just the one Resolve returned.
    for (shader_t* sh = s.hashTable[R_HashShaderName(from->name, SHADER_HASH_SIZE)]; sh; sh = sh->hashNext) {
        if (!Q_StrCaseCompare(sh->name, from->name)) {
            // A shader is never remapped to itself: the entry that is the target gets null.
            // Remapping a to b and later a to a thus clears the remap on the entry that a resolves
            // to.
            sh->remappedShader = sh == to ? nullptr : to;
        }
    }
}

// The arguments choose the action: both null clears all texts, a name with null text removes that
// shader's text, and both together add a new one. An existing name is never overwritten; it has to
// be removed first.
bool RE_LoadDynamicShader(const char* name, const char* text) {
    ShaderRegistryState& s = R_ShaderState();
    Log::Warn("RE_LoadDynamicShader( name = '%s', text = '%s' )", name ? name : "(null)", text ? text : "(null)");
    if (!name && !text) {
        s.dynamicShaders.clear();
        return true;
    }
    if (!name) {
        Log::Warn("%s called with NULL shadername and non-NULL shadertext:\n%s", "RE_LoadDynamicShader", text);
        return false;
    }
    if (!R_CheckShaderNameLength("RE_LoadDynamicShader", name, "")) {
        return false;
    }
    for (auto it = s.dynamicShaders.begin(); it != s.dynamicShaders.end(); ++it) {
        // Stored texts carry no separate key; the first word of each one is its name.
        const char* cursor = it->c_str();
        const char* token = COM_ParseExtEscaped(&cursor, true);
        if (Q_StrCaseCompare(token, name)) {
            continue;
        }
        if (text) {
            Log::Warn("%s shader %s already exists!", "RE_LoadDynamicShader", name);
            return false;
        }
        // Erasing invalidates the iterator, so the function returns at once instead of continuing
        // the loop.
        s.dynamicShaders.erase(it);
        return true;
    }
    // Also reached when a removal found no match, which therefore returns false.
    if (!text || !text[0]) {
        Log::Warn("%s new shader %s has NULL shadertext!", "RE_LoadDynamicShader", name);
        return false;
    }
    s.dynamicShaders.emplace_back(text);
    return true;
}

void RE_SplitCommaList(const char* text) {
    ShaderRegistryState& s = R_ShaderState();
    std::memset(s.conditions, 0, sizeof(s.conditions));
    Q_strncpyz(s.conditions, text ? text : "", sizeof(s.conditions));
    // Runs over the whole buffer because the zeros written here would end a string loop early.
    // "a,b" becomes two zero-terminated strings, "a" and "b", and the earlier memset leaves the
    // rest of the buffer zero.
    for (char& c : s.conditions) {
        if (c == ',') {
            c = '\0';
        }
    }
}

namespace {

// Replaces all tables and stores but carries the scratch over, allocating it only if there is
// none. Every shader pointer and handle given out before is stale afterwards.
void ResetRegistry() {
    ShaderRegistryState& s = R_ShaderState();
    ShaderRegistryState fresh;
    fresh.scratch = std::move(s.scratch);
    if (!fresh.scratch) {
        fresh.scratch = std::make_unique<ShaderScratch>();
    }
    s = std::move(fresh);
    s.materialMaxStages = 0;
}

// Has to run before any other shader is stored, so that it gets index 0. It uses a built-in image,
// which must exist by then.
void CreateDefaultShader() {
    ShaderRegistryState& s = R_ShaderState();
    R_ResetShaderScratch("<default>", SHADER_3D_DYNAMIC, 0);
    ShaderScratch& sc = Scratch();
    shaderStage_t& s0 = sc.stages[0];
    s0.type = ST_DIFFUSEMAP;
    s0.bundles[0].image[0] = R_Builtins().defaultImage;
    s0.active = true;
    s0.stateBits = DEPTHMASK_TRUE;
    s.defaultShader = FinishShader();
}

}  // namespace

void R_StartShaderSystem() {
    // Stays valid across the reset, because ResetRegistry assigns into the same static object.
    ShaderRegistryState& s = R_ShaderState();
    Log::Debug("----- CreateInternalShaders -----");
    ResetRegistry();
    CreateDefaultShader();
    // Scanned before the light shaders below are requested, so that scripts can define them;
    // without a definition they fall back to images of the same names.
    ScanAndLoadShaderFiles();

    Log::Debug("----- CreateExternalShaders -----");
    s.defaultPointLightShader = R_FindShader("lights/defaultPointLight", SHADER_LIGHT, 1);
    s.defaultProjectedLightShader = R_FindShader("lights/defaultProjectedLight", SHADER_LIGHT, 1);
    s.defaultDynamicLightShader = R_FindShader("lights/defaultDynamicLight", SHADER_LIGHT, 1);
}

void R_ShutdownShaders() {
    ResetRegistry();
}

shader_t* R_DefaultShader() {
    EnsureDefaultShader();
    return R_ShaderState().defaultShader;
}

// This getter and the two after it create nothing, unlike R_DefaultShader: they return what
// R_StartShaderSystem last stored.
shader_t* R_DefaultPointLightShader() {
    return R_ShaderState().defaultPointLightShader;
}

shader_t* R_DefaultProjectedLightShader() {
    return R_ShaderState().defaultProjectedLightShader;
}

shader_t* R_DefaultDynamicLightShader() {
    return R_ShaderState().defaultDynamicLightShader;
}

// The first argument is the name pattern; the presence of a second, whatever its text, switches to
// the list ordered by sort.
void R_ShaderList_f() {
    int argc = Cmd::LegacyArgCount();
    ListShaders(argc > 1 ? Cmd_GetArgument(1) : nullptr, argc > 2);
}

bool R_HasSkybox() {
    return R_ShaderState().hasSkybox;
}

// Both arrays are filled by the callee and must have room for three floats.
void R_GetSunParameters(float light[3], float direction[3]) {
    const ShaderRegistryState& s = R_ShaderState();
    for (int i = 0; i < 3; i++) {
        light[i] = s.sunLight[i];
        direction[i] = s.sunDirection[i];
    }
}

uint8_t R_MaterialMaxStages() {
    return R_ShaderState().materialMaxStages;
}
