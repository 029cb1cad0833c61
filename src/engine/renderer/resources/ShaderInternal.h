#pragma once

// The shader registry's own state and the steps its files share: the
// script text and its index, the tables, the scratch records a shader is
// built in, and the parse, finish and image-loading steps.
//
// Threads: main thread only.

#include <deque>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "renderer/programs/ProgramServices.h"
#include "renderer/resources/Image.h"
#include "renderer/resources/Shader.h"

constexpr int SHADER_HASH_SIZE = 1024;
constexpr int SHADERTEXT_HASH_SIZE = 2048;
constexpr int TABLE_HASH_SIZE = 1024;

struct ShaderScratch {
    shader_t shader;
    shaderStage_t stages[MAX_SHADER_STAGES];
    TexMod texMods[MAX_SHADER_STAGES][TR_MAX_TEXMODS];
    int numStages = 0;
    // The implicit map of the shader being parsed: empty when unset, "-"
    // for the shader's own name.
    char implicitMap[64] = {};
    uint32_t implicitStateBits = StageBits::DEPTHMASK_TRUE;
    bool implicitCullType = false;
};

// The programs' record of the material system's stage maximum, read and set
// as a number; one record, whichever registry state names it.
class MaterialStageMaximumView {
public:
    operator uint8_t() const { return GLSLServices::MaterialStageMaximum(); }
    MaterialStageMaximumView& operator=(uint8_t stages) {
        GLSLServices::MaterialStageMaximum() = stages;
        return *this;
    }
    MaterialStageMaximumView& operator=(const MaterialStageMaximumView&) { return *this; }
};

struct ShaderRegistryState {
    // Handle order and sort order.
    std::vector<shader_t*> shaders;
    std::vector<shader_t*> sorted;
    shader_t* hashTable[SHADER_HASH_SIZE] = {};

    std::deque<shader_t> shaderStore;
    std::deque<std::vector<shaderStage_t>> stageStore;
    std::deque<std::vector<TexMod>> texModStore;
    std::deque<std::string> nameStore;

    // The joined script text and its index: each bucket is a run of
    // positions in textPositions, ending with a null entry.
    std::string shaderText;
    std::vector<const char*> textPositions;
    const char** textHash[SHADERTEXT_HASH_SIZE] = {};

    std::deque<ShaderTable> tableStore;
    std::deque<std::vector<float>> tableValues;
    std::vector<ShaderTable*> tables;
    ShaderTable* tableHash[TABLE_HASH_SIZE] = {};

    shader_t* defaultShader = nullptr;
    shader_t* defaultPointLightShader = nullptr;
    shader_t* defaultProjectedLightShader = nullptr;
    shader_t* defaultDynamicLightShader = nullptr;

    std::unique_ptr<ShaderScratch> scratch = std::make_unique<ShaderScratch>();

    std::list<std::string> dynamicShaders;
    char conditions[1024] = {};

    // Renderer globals the keywords write.
    float sunLight[3] = {};
    float sunDirection[3] = {};
    bool hasSkybox = false;
    // Kept in the programs' record (their material layouts depend on it).
    MaterialStageMaximumView materialMaxStages;
};

ShaderRegistryState& R_ShaderState();

int R_HashShaderName(const char* name, int size);


// Script scan and tables.
void ScanAndLoadShaderFiles();
// The index over script texts already read (check: the brace check of
// each text first).
void R_IndexShaderFiles(const std::vector<std::string>& files, bool check = true);
ShaderTable* R_FindShaderTable(const char* name);

// The implicit-map and scratch reset of a new shader.
void R_ResetShaderScratch(const char* name, int type, int registerFlags);
void R_ClearShaderStageScratch();

// Parsing one definition: true when the closing "}" was read and the
// shader should be finished or made from its implicit map (implicit is set
// then); false when it was defaulted and finished already (*result set).
bool ParseShaderText(const char* text, shader_t** result);
bool ParseShaderStage(shaderStage_t* stage, const char** text);
void R_ParseShaderExpression(const char** text, ShaderExpression* exp);
bool R_ParseClampKeyword(const char* word, int32_t& s, int32_t& t);
bool R_ApplySurfaceParm(const char* word);
void R_ParseWaveParams(const char** text, Waveform* wave);
int R_WaveFuncFromName(const char* name);

// Stage images.
bool LoadMap(shaderStage_t* stage, const char* buffer, int type, int bundle);
void LoadGlowMap(shaderStage_t* stage, const char** text, int bundle);
void LoadSpecularMap(shaderStage_t* stage, const char** text, int bundle);
void LoadHeightMap(shaderStage_t* stage, const char** text, int bundle);
void LoadNormalMap(shaderStage_t* stage, const char** text, int bundle);
void LoadNormalMapDetectHeight(shaderStage_t* stage, const char** text, int bundle);
void R_LoadDarkPlacesExtraMaps(shaderStage_t* stage, const char* colorMapName);
void ParseStageMapOfKind(shaderStage_t* stage, const char** text);
void ParseStandaloneStageMap(shaderStage_t* stage, const char** text);

// Finishing.
shader_t* FinishShader();
shader_t* MakeShaderPermanent();
void R_ChooseStageFunctions();
bool R_CheckShaderNameLength(const char* caller, const char* name, const char* suffix);

