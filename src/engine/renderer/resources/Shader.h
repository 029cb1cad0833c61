#pragma once

// Shader records as the rest of the renderer reads them: the shader, its
// stages with their texture bundles, texture modifiers, waveforms and
// expressions, the shader tables, and the values of the enumerations the
// scripts name.
//
// Threads: written on the main thread while a shader is built; permanent
// records are read-only afterwards and may be read by the back end.
// Ownership: the shader registry owns every record until R_ShutdownShaders.

#include <cstdint>

struct Image;

constexpr int MAX_SHADERS = 4096;
constexpr int MAX_SHADER_STAGES = 16;
constexpr int MAX_SHADER_DEFORMS = 3;
constexpr int MAX_TEXTURE_BUNDLES = 5;
constexpr int MAX_IMAGE_ANIMATIONS = 32;
constexpr int TR_MAX_TEXMODS = 4;
constexpr int MAX_EXPRESSION_OPS = 32;
constexpr int MAX_SHADER_TABLES = 1024;
constexpr int MAX_TABLE_VALUES = 1024;
constexpr int MAX_ALTSHADERS = 64;  // 63 usable entries, numbered from 1

// Sort values; a script may also give any other number.
using shaderSort_t = float;
constexpr float SS_BAD = 0.0f;
constexpr float SS_PORTAL = 1.0f;
constexpr float SS_DEPTH = 2.0f;
constexpr float SS_ENVIRONMENT_FOG = 3.0f;
constexpr float SS_OPAQUE = 4.0f;
constexpr float SS_ENVIRONMENT_NOFOG = 5.0f;
constexpr float SS_DECAL = 6.0f;
constexpr float SS_SEE_THROUGH = 7.0f;
constexpr float SS_BANNER = 8.0f;
constexpr float SS_FOG = 9.0f;
constexpr float SS_UNDERWATER = 10.0f;
constexpr float SS_WATER = 11.0f;
constexpr float SS_FAR = 12.0f;
constexpr float SS_MEDIUM = 13.0f;
constexpr float SS_CLOSE = 14.0f;
constexpr float SS_BLEND0 = 15.0f;
constexpr float SS_BLEND1 = 16.0f;
constexpr float SS_BLEND2 = 17.0f;
constexpr float SS_BLEND3 = 18.0f;
constexpr float SS_BLEND6 = 19.0f;
constexpr float SS_ALMOST_NEAREST = 20.0f;
constexpr float SS_NEAREST = 21.0f;
constexpr float SS_POST_PROCESS = 22.0f;

enum shaderType_t : int {
    SHADER_2D = 0,
    SHADER_3D_DYNAMIC = 1,
    SHADER_3D_STATIC = 2,
    SHADER_LIGHT = 3,
};

// Registration flags; the values bind (game modules pass them).
constexpr int RSF_DEFAULT = 0;
constexpr int REG_NOPICMIP = 0x4;
constexpr int REG_FITSCREEN = 0x8;
constexpr int REG_LIGHT = 0x10;
constexpr int REG_SHADERIMAGE = 0x20;
constexpr int REG_SPRITE = 0x40;

enum stageType_t : int {
    ST_COLORMAP = 0,
    ST_GLOWMAP,
    ST_DIFFUSEMAP,
    ST_NORMALMAP,
    ST_HEIGHTMAP,
    ST_PHYSICALMAP,
    ST_SPECULARMAP,
    ST_REFLECTIONMAP,
    ST_REFRACTIONMAP,
    ST_DISPERSIONMAP,
    ST_SKYBOXMAP,
    ST_SCREENMAP,
    ST_PORTALMAP,
    ST_HEATHAZEMAP,
    ST_LIQUIDMAP,
    ST_LIGHTMAP,
    ST_STYLELIGHTMAP,
    ST_STYLECOLORMAP,
    ST_COLLAPSE_COLORMAP,
    ST_COLLAPSE_DIFFUSEMAP,
    ST_COLLAPSE_REFLECTIONMAP,
    ST_ATTENUATIONMAP_XY,
    ST_ATTENUATIONMAP_XZ,
    ST_NUM_TYPES
};

enum collapseType_t : int {
    COLLAPSE_NONE = 0,
    COLLAPSE_LIGHTING = 1,
    COLLAPSE_PHONG = 2,
    COLLAPSE_PBR = 3,
    COLLAPSE_REFLECTIONMAP = 4,
};

// Texture bundles of a stage.
enum : int {
    TB_COLORMAP = 0,
    TB_DIFFUSEMAP = 0,
    TB_NORMALMAP = 1,
    TB_HEIGHTMAP = 2,
    TB_SPECULARMAP = 3,
    TB_MATERIALMAP = 3,
    TB_PHYSICALMAP = 3,
    TB_GLOWMAP = 4,
};

enum genFunc_t : int32_t {
    GF_NONE = 0,
    GF_SIN,
    GF_SQUARE,
    GF_TRIANGLE,
    GF_SAWTOOTH,
    GF_INVERSE_SAWTOOTH,
    GF_NOISE,
};

enum colorGen_t : int32_t {
    CGEN_BAD = 0,
    CGEN_IDENTITY_LIGHTING,
    CGEN_IDENTITY,
    CGEN_ENTITY,
    CGEN_ONE_MINUS_ENTITY,
    CGEN_VERTEX,
    CGEN_ONE_MINUS_VERTEX,
    CGEN_WAVEFORM,
    CGEN_CONST,
    CGEN_CUSTOM_RGB,
    CGEN_CUSTOM_RGBs,
};

enum alphaGen_t : int32_t {
    AGEN_IDENTITY = 0,
    AGEN_ENTITY,
    AGEN_ONE_MINUS_ENTITY,
    AGEN_VERTEX,
    AGEN_ONE_MINUS_VERTEX,
    AGEN_WAVEFORM,
    AGEN_PORTAL,
    AGEN_CONST,
    AGEN_CUSTOM,
};

enum texMod_t : int32_t {
    TMOD_NONE = 0,
    TMOD_TRANSFORM,
    TMOD_TURBULENT,
    TMOD_SCROLL,
    TMOD_SCALE,
    TMOD_STRETCH,
    TMOD_ROTATE,
    TMOD_ENTITY_TRANSLATE,
    TMOD_SCROLL2,
    TMOD_SCALE2,
    TMOD_CENTERSCALE,
    TMOD_SHEAR,
    TMOD_ROTATE2,
};

enum deform_t : int32_t {
    DEFORM_NONE = 0,
    DEFORM_WAVE,
    DEFORM_NORMALS,
    DEFORM_BULGE,
    DEFORM_MOVE,
    DEFORM_ROTGROW,
};

// Shader cull kinds (Shader::cullType).
enum shaderCull_t : int32_t {
    SCT_FRONT_SIDED = 0,
    SCT_TWO_SIDED = 1,
    SCT_BACK_SIDED = 2,
};

// GL state bits of a stage; the back end's state cache interprets them.
namespace StageBits {
enum : uint32_t {
    SRCBLEND_ZERO = 0x1,
    SRCBLEND_ONE = 0x2,
    SRCBLEND_DST_COLOR = 0x4,
    SRCBLEND_ONE_MINUS_DST_COLOR = 0x8,
    SRCBLEND_SRC_ALPHA = 0x10,
    SRCBLEND_ONE_MINUS_SRC_ALPHA = 0x20,
    SRCBLEND_DST_ALPHA = 0x40,
    SRCBLEND_ONE_MINUS_DST_ALPHA = 0x80,
    SRCBLEND_ALPHA_SATURATE = 0x100,
    SRCBLEND_BITS = 0x1ff,

    DSTBLEND_ZERO = 0x200,
    DSTBLEND_ONE = 0x400,
    DSTBLEND_SRC_COLOR = 0x800,
    DSTBLEND_ONE_MINUS_SRC_COLOR = 0x1000,
    DSTBLEND_SRC_ALPHA = 0x2000,
    DSTBLEND_ONE_MINUS_SRC_ALPHA = 0x4000,
    DSTBLEND_DST_ALPHA = 0x8000,
    DSTBLEND_ONE_MINUS_DST_ALPHA = 0x10000,
    DSTBLEND_BITS = 0x1fe00,

    DEPTHMASK_TRUE = 0x20000,
    POLYMODE_LINE = 0x40000,

    DEPTHFUNC_LESS = 0x0,
    DEPTHFUNC_EQUAL = 0x200000,
    DEPTHFUNC_BITS = 0x700000,

    ATEST_NONE = 0x0,
    ATEST_GT_0 = 0x800000,
    ATEST_LT_128 = 0x1000000,
    ATEST_GE_128 = 0x1800000,
    ATEST_LT_ENT = 0x2000000,
    ATEST_GT_ENT = 0x2800000,
    ATEST_BITS = 0x3800000,

    REDMASK_FALSE = 0x4000000,
    GREENMASK_FALSE = 0x8000000,
    BLUEMASK_FALSE = 0x10000000,
    ALPHAMASK_FALSE = 0x20000000,
    COLORMASK_BITS = 0x3c000000,

};
}  // namespace StageBits

// Expression opcodes, in the order of the parser's name table.
enum opcode_t : int32_t {
    OP_BAD = 0,
    OP_LAND,
    OP_LOR,
    OP_GE,
    OP_LE,
    OP_LEQ,
    OP_LNE,
    OP_ADD,
    OP_SUB,
    OP_DIV,
    OP_MOD,
    OP_MUL,
    OP_NEG,
    OP_LT,
    OP_GT,
    OP_LPAREN,
    OP_RPAREN,
    OP_LBRACKET,
    OP_RBRACKET,
    OP_NUM,
    OP_TIME,
    OP_PARM0,
    OP_PARM1,
    OP_PARM2,
    OP_PARM3,
    OP_PARM4,
    OP_PARM5,
    OP_PARM6,
    OP_PARM7,
    OP_PARM8,
    OP_PARM9,
    OP_PARM10,
    OP_PARM11,
    OP_GLOBAL0,
    OP_GLOBAL1,
    OP_GLOBAL2,
    OP_GLOBAL3,
    OP_GLOBAL4,
    OP_GLOBAL5,
    OP_GLOBAL6,
    OP_GLOBAL7,
    OP_FRAGMENTSHADERS,
    OP_FRAMEBUFFEROBJECTS,
    OP_SOUND,
    OP_DISTANCE,
    OP_TABLE,
    OP_NUM_OPCODES
};

struct ExpOperation {
    int32_t opcode = OP_BAD;
    float value = 0.0f;
};

// A postfix operation list; numOps 0 means the script gave no value.
struct ShaderExpression {
    ExpOperation ops[MAX_EXPRESSION_OPS];
    int32_t numOps = 0;
};

struct ShaderTable {
    char name[64] = {};
    uint16_t index = 0;
    bool clamp = false;
    bool snap = false;
    float* values = nullptr;
    uint16_t numValues = 0;
    ShaderTable* hashNext = nullptr;
};

struct Waveform {
    int32_t func = GF_NONE;
    float base = 0.0f;
    float amplitude = 0.0f;
    float phase = 0.0f;
    float frequency = 0.0f;
};

struct DeformStage {
    int32_t type = DEFORM_NONE;
    float moveVector[3] = {};  // also the three rotgrow values
    Waveform wave;
    float spread = 0.0f;
    float bulgeWidth = 0.0f;
    float bulgeHeight = 0.0f;
    float bulgeSpeed = 0.0f;
    float flareSize = 0.0f;
};

struct TexMod {
    int32_t type = TMOD_NONE;
    Waveform wave;
    float matrix[16] = {};  // column-major
    float scale[2] = {};
    float scroll[2] = {};
    float rotateSpeed = 0.0f;  // degrees per second
    ShaderExpression sExp;
    ShaderExpression tExp;
    ShaderExpression rExp;
};

struct TextureBundle {
    uint8_t numImageAnimations = 0;
    float imageAnimationSpeed = 0.0f;
    Image* image[MAX_IMAGE_ANIMATIONS] = {};
    int32_t numTexMods = 0;
    TexMod* texMods = nullptr;
    int32_t videoMapHandle = 0;
    bool isVideoMap = false;
};

// The image a bundle shows at `time` (seconds): the animation frame, or its
// first image when it does not animate or the frame has none. Any time is
// taken, huge and non-finite ones included (they show frame 0).
Image* R_BundleImageAt(const TextureBundle& bundle, float time);

struct shaderStage_t;
struct shader_t;
using ShaderStage = shaderStage_t;
using Shader = shader_t;

// The drawing and material-system functions of a stage (chosen when the
// shader is finished).
using stageRenderer_t = void (*)(ShaderStage* stage);
// The updater writes the surface's record of stage `stage` from `materials`
// (a material record and a material-system surface, Material.h).
using stageSurfaceDataUpdater_t = void (*)(uint32_t* materials, void* material, void* drawSurf, uint32_t stage);
using stageShaderBinder_t = void (*)(void* material);
using stageMaterialProcessor_t = void (*)(void* material, ShaderStage* stage, void* drawSurf);

struct shaderStage_t {
    int32_t type = ST_COLORMAP;
    int32_t collapseType = COLLAPSE_NONE;
    bool active = false;
    bool dpMaterial = false;
    bool applyLightFactor = false;

    stageRenderer_t colorRenderer = nullptr;
    stageSurfaceDataUpdater_t surfaceDataUpdater = nullptr;
    stageShaderBinder_t shaderBinder = nullptr;
    stageMaterialProcessor_t materialProcessor = nullptr;

    bool inShadowFillPass = false;
    bool inLightingPass = false;

    TextureBundle bundles[MAX_TEXTURE_BUNDLES];

    ShaderExpression ifExp;

    Waveform rgbWave;
    int32_t rgbGen = CGEN_BAD;
    ShaderExpression rgbExp;
    ShaderExpression redExp;
    ShaderExpression greenExp;
    ShaderExpression blueExp;

    Waveform alphaWave;
    int32_t alphaGen = AGEN_IDENTITY;
    ShaderExpression alphaExp;
    ShaderExpression alphaTestExp;

    bool tcGenEnvironment = false;
    bool tcGenLightmap = false;

    uint8_t constantColor[4] = {};

    uint32_t stateBits = 0;

    bool isCubeMap = false;
    int32_t deformIndex = 0;

    bool noPicMip = false;
    bool fitScreen = false;
    bool overrideFilterType = false;
    int32_t filterType = 0;
    bool overrideWrapType = false;
    struct {
        int32_t s = 0;
        int32_t t = 0;
    } wrapType;
    bool highQuality = false;
    bool forceHighQuality = false;

    bool hasDepthFade = false;
    float depthFade = 0.0f;

    ShaderExpression refractionIndexExp;
    ShaderExpression specularExponentMinExp;
    ShaderExpression specularExponentMaxExp;
    ShaderExpression fresnelPowerExp;
    ShaderExpression fresnelScaleExp;
    ShaderExpression fresnelBiasExp;

    bool heightMapInNormalMap = false;
    bool enableNormalMapping = false;
    bool enableDeluxeMapping = false;
    bool enableReliefMapping = false;
    bool enablePhysicalMapping = false;
    bool enableSpecularMapping = false;
    bool enableGlowMapping = false;

    int8_t normalFormat[3] = {};  // (0, 0, 0): not set
    float normalScale[3] = {1.0f, 1.0f, 1.0f};
    ShaderExpression normalIntensityExp;

    ShaderExpression fogDensityExp;
    ShaderExpression depthScaleExp;
    ShaderExpression deformMagnitudeExp;

    bool noFog = false;

    // Material system; computed when world materials are generated.
    bool useMaterialSystem = false;
    bool dynamic = false;
    bool colorDynamic = false;
    bool texMatricesDynamic = false;
    bool texturesDynamic = false;
    uint32_t materialOffset = 0;
    uint32_t bufferOffset = 0;
    uint32_t paddedSize = 0;
    bool initialized = false;
};

struct AltShader {
    char* name = nullptr;
    int32_t index = 0;
};

struct shader_t {
    char name[64] = {};
    int32_t type = SHADER_2D;
    int32_t index = 0;
    int32_t sortedIndex = 0;
    float sort = 0.0f;
    bool defaultShader = false;
    int32_t surfaceFlags = 0;
    int32_t contentFlags = 0;
    bool entityMergable = false;
    bool alphaTest = false;

    struct {
        float color[3] = {};
        float depthForOpaque = 0.0f;
    } fogParms;
    int32_t fogPass = 0;  // 0 none, 1 equal, 2 fog volume
    bool noFog = false;

    bool disableReliefMapping = false;
    float reliefOffsetBias = 0.0f;
    float reliefDepthScale = 1.0f;

    bool noShadows = false;
    bool translucent = false;
    bool forceOpaque = false;
    bool isSky = false;
    struct {
        float cloudHeight = 0.0f;
        Image* outerbox = nullptr;
        Image* innerbox = nullptr;
    } sky;

    float portalRange = 0.0f;
    bool isPortal = false;

    int32_t cullType = SCT_FRONT_SIDED;
    bool polygonOffset = false;
    float polygonOffsetValue = 0.0f;

    bool noPicMip = false;
    bool fitScreen = false;
    int32_t imageMinDimension = 0;
    int32_t imageMaxDimension = 0;
    int32_t filterType = 0;
    struct {
        int32_t s = 0;
        int32_t t = 0;
    } wrapType;

    bool interactLight = false;
    bool isSpriteShader = false;
    int32_t autoSpriteMode = 0;

    uint8_t numDeforms = 0;
    DeformStage deforms[MAX_SHADER_DEFORMS];

    // The permanent stages lie contiguously from stages to lastStage;
    // numStages is their count.
    shaderStage_t* stages = nullptr;
    shaderStage_t* lastStage = nullptr;
    int numStages = 0;

    shader_t* remappedShader = nullptr;
    int32_t registerFlags = 0;
    AltShader altShaders[MAX_ALTSHADERS];
    shader_t* depthShader = nullptr;
    shader_t* hashNext = nullptr;

    // Kept for callers that read the older names: noLight is
    // !interactLight, isView is always true.
    bool noLight = false;
    bool isView = true;
};

using shaderTable_t = ShaderTable;
using textureBundle_t = TextureBundle;
using waveForm_t = Waveform;
using deformStage_t = DeformStage;
using texModInfo_t = TexMod;

// The values an expression's operands read; the back end sets them before
// it evaluates a stage's expressions.
struct ShaderExpressionContext {
    float shaderTime = 0.0f;
    bool hasLight = false;
    float lightColor[3] = {1.0f, 1.0f, 1.0f};
    bool hasEntity = false;
    uint8_t entityColor[4] = {255, 255, 255, 255};
    float entityParm4 = 0.0f;  // the entity's shader time, read negated as parm4
};
ShaderExpressionContext& R_ShaderExpressionContext();

// The value of the expression, or defaultValue when it is empty; problems
// are warnings naming the shader being drawn (shaderName may be null).
float R_EvalShaderExpression(const ShaderExpression* exp, float defaultValue, const char* shaderName = nullptr);

// The table of an expression's table operation; null when out of range.
const ShaderTable* R_ShaderTableByIndex(int index);

// The permanent shader of a handle; out-of-range handles warn and answer
// the default shader.
Shader* R_GetShaderByHandle(int handle);
Shader* RE_ShaderNameFromHandle(int handle);
// Never null: a name that cannot be built gives a default shader under its
// own name (stand-in records are found again without a second parse).
Shader* R_FindShader(const char* name, int type, int registerFlags);
// Any kind; the default shader when none has the name.
Shader* R_LookupShaderByName(const char* name);
int R_ShaderCount();
// In sort order.
Shader* R_SortedShader(int position);
Shader* R_DefaultDynamicLightShader();

void R_RemapShader(const char* oldName, const char* newName, const char* timeOffset);
bool RE_LoadDynamicShader(const char* name, const char* text);
// The condition names of the keyword "when", comma-separated.
void RE_SplitCommaList(const char* text);

// Set by the scripts' "skyparms" and "q3map_sun".
bool R_HasSkybox();
void R_GetSunParameters(float light[3], float direction[3]);
// The material system's stage maximum (a multiple of 4).
uint8_t R_MaterialMaxStages();

// The colour renderer a stage draws with, by kind; the back end registers
// its functions, and stages finished afterwards get them.
enum stageRendererKind_t : int {
    SR_NONE = 0,  // does nothing (light attenuation stages, unknown types)
    SR_GENERIC_2D,
    SR_GENERIC_3D,
    SR_LIGHT_MAPPING,
    SR_REFLECTION,
    SR_SKYBOX,
    SR_SCREEN,
    SR_HEAT_HAZE,
    SR_LIQUID,
    SR_PORTAL,
    SR_NUM_KINDS
};
int R_StageRendererKind(int stageType);
void R_SetStageRenderers(const stageRenderer_t table[SR_NUM_KINDS]);
// The GPU material system's processor, binder and updater of a stage, which
// the back end chooses by the stage's kind when a shader is finished (it
// installs the choice as the program starts).
void R_SetStageMaterialChooser(void (*choose)(shaderStage_t& stage));
// Whether a world map is loaded: the material system's stage maximum grows
// only with the shaders finished before one is. The world code installs
// the answer as the program starts; without it none is.
void R_SetWorldLoadedQuery(bool (*loaded)());
bool R_ShaderWorldLoaded();
