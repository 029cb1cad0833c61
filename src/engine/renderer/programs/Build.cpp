/*
 * Turns a macro set and deform index into a linked GL program. GLSL_BuildPermutation drives the
 * work: it rejects unusable combinations, then loads a cached binary or compiles stages and links
 * them, and finally looks up uniforms and sets sampler units. Permutations with deform index 0 own
 * the compiled stages, and those with a higher index link the same stages with another deform
 * shader. A rejected combination returns without a program, while a compile or link failure throws
 * ShaderException.
 */
#include "renderer/programs/Build.h"

#include "core/core.h"
#include "renderer/programs/GLSLCaps.h"
#include "renderer/programs/InfoLog.h"
#include "renderer/programs/ProgramCache.h"
#include "renderer/programs/ProgramServices.h"

namespace {

// The position in this array is the attribute location, so its order must agree with the vertex
// attribute set-up.
const char* const attributeNames[] = {"attr_Position", "attr_TexCoord0", "attr_QTangent", "attr_Color",
                                      "attr_BoneFactors", "attr_Position2", "attr_QTangent2"};

// GL applies these locations at the next link, so this has to run before GLSL_LinkProgram.
void BindAttribLocations(GLuint program) {
    for (GLuint i = 0; i < 7; ++i) {
        glBindAttribLocation(program, i, attributeNames[i]);
    }
}

// Does nothing while renderThreadActive is set, so errors raised then are left for a later check.
void ReportErrors() {
    if (!glslCaps().renderThreadActive) {
        GLSLServices::ReportErrors(__FILE__, __LINE__);
    }
}

// True when the word needs a capability that is off. Words without an entry count as available, so
// a new feature macro needs its own test here.
bool FeatureMissing(const std::string& word) {
    const GLSLCapabilities& c = glslCaps();
    if (word == "USE_DELUXE_MAPPING" || word == "USE_GRID_DELUXE_MAPPING") {
        return !c.deluxeMapping;
    }
    if (word == "USE_PHYSICAL_MAPPING") {
        return !c.physicalMapping;
    }
    if (word == "USE_REFLECTIVE_SPECULAR") {
        return !c.specularMapping;
    }
    if (word == "USE_RELIEF_MAPPING") {
        return !c.reliefMapping;
    }
    if (word == "USE_HEIGHTMAP_IN_NORMALMAP") {
        // Either relief or normal mapping is reason enough to keep the height map; the macro is
        // refused only when both are off.
        return !c.reliefMapping && !c.normalMapping;
    }
    return false;
}

// One unavailable macro refuses the whole set; an empty list passes.
bool FilteredOut(const std::string& macros) {
    const char* cursor = macros.c_str();
    while (true) {
        const char* token = COM_ParseExt(&cursor, false);
        if (!token || !*token) {
            return false;
        }
        if (FeatureMissing(token)) {
            return true;
        }
    }
}

void LookUpUniforms(GLShader& program, GLShaderProgram& record) {
    // The -1 default is GL's own answer for a name the program does not use, and GL ignores writes
    // to it.
    record.uniformLocations.assign(program.uniforms.size(), -1);
    // Zero is also what GL gives a uniform without an initializer at link time.
    record.uniformCache.assign(program.uniformCacheSize, 0);
    for (const GLUniform* u : program.uniforms) {
        record.uniformLocations[u->locationSlot] = glGetUniformLocation(record.program, u->name.c_str());
    }
    if (glslCaps().uniformBufferObjectAvailable) {
        // GL_INVALID_INDEX is likewise what GL returns for a block the program does not have.
        record.uniformBlockIndexes.assign(program.uniformBlocks.size(), GL_INVALID_INDEX);
        for (const GLUniformBlock* b : program.uniformBlocks) {
            record.uniformBlockIndexes[b->blockIndex] = glGetUniformBlockIndex(record.program, b->name.c_str());
        }
    }
}

}  // namespace

// Serves shaders and programs alike by asking GL what the name is; any other name logs a warning
// and gives an empty string.
std::string GLSL_GetInfoLog(GLuint object) {
    GLint length = 0;
    std::vector<char> buffer;
    if (glIsShader(object)) {
        glGetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
        // GL's length counts the terminator and is 0 without a log; the minimum of 1 keeps
        // buffer.back() valid.
        buffer.assign(static_cast<size_t>(std::max(length, 1)), '\0');
        glGetShaderInfoLog(object, static_cast<GLsizei>(buffer.size()), nullptr, buffer.data());
    } else if (glIsProgram(object)) {
        glGetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
        buffer.assign(static_cast<size_t>(std::max(length, 1)), '\0');
        glGetProgramInfoLog(object, static_cast<GLsizei>(buffer.size()), nullptr, buffer.data());
    } else {
        Log::Warn("object is not a shader or program");
        return "";
    }
    buffer.back() = '\0';
    return std::string(buffer.data());
}

// Hands GL the headers in the given order and then the stage text. GLSL wants #version ahead of
// other code, so the version header must come first. On success the caller gets the shader object;
// on failure the log and an annotated source are written before the throw.
GLShaderObject GLSL_CompileShaderStage(const std::string& programName, const std::string& text,
                                       const GLHeader* const* headers, int headerCount, GLenum stageType) {
    GLShaderObject shader;
    shader.Generate(stageType);
    std::vector<const GLchar*> strings;
    std::vector<GLint> lengths;
    for (int i = 0; i < headerCount; ++i) {
        strings.push_back(headers[i]->text.data());
        // Explicit lengths mean GL does not look for a terminator in the pieces.
        lengths.push_back(static_cast<GLint>(headers[i]->text.size()));
    }
    strings.push_back(text.data());
    lengths.push_back(static_cast<GLint>(text.size()));
    // Reports errors left by earlier calls, so those found after the compile belong to it.
    ReportErrors();
    glShaderSource(shader, static_cast<GLsizei>(strings.size()), strings.data(), lengths.data());
    glCompileShader(shader);
    ReportErrors();

    GLint status = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status) {
        return shader;
    }

    // The log and the source below are read while the shader object still exists; shader.Reset()
    // has to stay after both.
    std::string log = GLSL_GetInfoLog(shader);
    bool unknownFormat = false;
    std::vector<InfoLogError> errors = GLSL_ParseInfoLog(log, glslCaps().driverVendor, &unknownFormat);
    if (unknownFormat) {
        Log::Warn("Unable to parse shader info log errors: unknown format");
    }
    // Read back from GL so that the listing shows the joined text the driver compiled, whose line
    // numbers its log refers to.
    GLint sourceLength = 0;
    glGetShaderiv(shader, GL_SHADER_SOURCE_LENGTH, &sourceLength);
    std::vector<char> source(static_cast<size_t>(std::max(sourceLength, 1)), '\0');
    glGetShaderSource(shader, static_cast<GLsizei>(source.size()), nullptr, source.data());
    source.back() = '\0';
    shader.Reset();

    Log::Warn("Source for shader program %s:\n%s", programName,
              GLSL_BuildAnnotatedListing(source.data(), errors, glslCaps().shadingLanguageVersion));
    Log::Warn("Compile log:\n%s", log);
    const char* stage = stageType == GL_VERTEX_SHADER     ? "vertex"
                        : stageType == GL_FRAGMENT_SHADER ? "fragment"
                                                          : "compute";
    ThrowShaderException(fmt::sprintf("Couldn't compile %s shader: %s", stage, programName));
}

void GLSL_LinkProgram(GLuint program) {
    if (glslCaps().getProgramBinaryAvailable) {
        // The hint acts on the next link, so it must be set before glLinkProgram for the binary to
        // be retrievable.
        glProgramParameteri(program, GL_PROGRAM_BINARY_RETRIEVABLE_HINT, GL_TRUE);
    }
    glLinkProgram(program);
    GLint status = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &status);
    if (status) {
        return;
    }
    Log::Warn("Link log:");
    Log::Warn("%s", GLSL_GetInfoLog(program));
    ThrowShaderException("Shaders failed to link!");
}

// Compiles the stages the program has into the record, but links nothing. The macros are a
// space-separated list and each becomes a guarded definition placed before the stage text.
void GLSL_CompilePermutation(GLShaderRegistry& registry, GLShader& program, GLShaderProgram& record,
                             const std::string& macros) {
    std::string definitions;
    const char* cursor = macros.c_str();
    while (true) {
        const char* token = COM_ParseExt(&cursor, false);
        if (!token || !*token) {
            break;
        }
        // For LIGHT_PROJ this gives "#define LIGHT_PROJ 1" within #ifndef, so a macro listed twice
        // or set by a header is not redefined.
        definitions += fmt::sprintf("#ifndef %s\n#define %s 1\n#endif\n", token, token);
    }
    Log::Debug("building %s shader permutation with macro: %s", program.sourceName,
               macros.empty() ? std::string("none") : macros);

    // A failed stage leaves no shader object behind, so a later attempt
    // starts from nothing.
    try {
        if (program.hasVertexShader) {
            const GLHeader* headers[] = {&registry.versionDeclaration, &registry.compatHeader,
                                         &registry.engineConstants, &registry.vertexHeader};
            record.vertexShader.Reset();
            record.vertexShader = GLSL_CompileShaderStage(program.name, definitions + program.vertexShaderText,
                                                          headers, 4, GL_VERTEX_SHADER);
        }
        if (program.hasFragmentShader) {
            const GLHeader* headers[] = {&registry.versionDeclaration, &registry.compatHeader,
                                         &registry.engineConstants, &registry.fragmentHeader};
            record.fragmentShader.Reset();
            record.fragmentShader = GLSL_CompileShaderStage(program.name, definitions + program.fragmentShaderText,
                                                            headers, 4, GL_FRAGMENT_SHADER);
        }
        if (program.hasComputeShader) {
            // Compute stages have their own version declaration and take five headers; the count
            // passed below must match this array.
            const GLHeader* headers[] = {&registry.computeVersionDeclaration, &registry.compatHeader,
                                         &registry.computeHeader, &registry.engineConstants, &registry.worldHeader};
            record.computeShader.Reset();
            record.computeShader = GLSL_CompileShaderStage(program.name, definitions + program.computeShaderText,
                                                           headers, 5, GL_COMPUTE_SHADER);
        }
    } catch (const ShaderException&) {
        record.vertexShader.Reset();
        record.fragmentShader.Reset();
        record.computeShader.Reset();
        throw;
    }
}

// Does nothing if the permutation exists. A combination refused by the deform range, GetMacroNames
// or the feature filter also returns quietly, and FindOrBuild turns the missing program into an
// exception.
void GLSL_BuildPermutation(GLShaderRegistry& registry, GLShader& program, uint32_t macroIndex, int deformIndex) {
    int start = Sys::Milliseconds();
    uint32_t n = program.MacroCount();
    // Each deform index owns a block of 2^n macro sets: with n = 3, macroIndex 5 and deformIndex 2
    // the slot is 5 + 2 * 8 = 21.
    size_t p = macroIndex + static_cast<size_t>(deformIndex) * (size_t(1) << n);
    if (p < program.permutations.size() && program.permutations[p].program) {
        return;
    }
    if (deformIndex < 0 || static_cast<size_t>(deformIndex) >= registry.deformShaders.size()) {
        return;
    }
    std::string macros;
    if (!program.GetMacroNames(macroIndex, macros)) {
        return;
    }
    // Added before the filter, so the program's own fixed macros are tested as well.
    program.AppendProgramMacros(macros);
    if (FilteredOut(macros)) {
        return;
    }
    if (p >= program.permutations.size()) {
        // Grows by whole blocks: deformIndex 2 with n = 3 gives 24 slots, enough for slot 21. The
        // references below are taken after this, since growing can move the records.
        program.permutations.resize((static_cast<size_t>(deformIndex) + 1) << n);
    }
    GLShaderProgram& record = program.permutations[p];
    record.attribs = program.vertexAttribsRequired;

    if (deformIndex > 0) {
        // The slot with the same macros and deform index 0, which holds the stages to share.
        GLShaderProgram& base = program.permutations[macroIndex];
        // The base can lack stage objects because it was never built or because its program came
        // from the binary cache. Only stages are filled in here, not the base's program.
        if ((!base.vertexShader && program.hasVertexShader) || (!base.fragmentShader && program.hasFragmentShader)) {
            GLSL_CompilePermutation(registry, program, base, macros);
        }
        record.program.Generate();
        if (program.hasVertexShader) {
            glAttachShader(record.program, base.vertexShader);
            // A second vertex shader object in the same program; GL links the two into one vertex
            // stage.
            glAttachShader(record.program, registry.deformShaders[static_cast<size_t>(deformIndex)]);
        }
        if (program.hasFragmentShader) {
            glAttachShader(record.program, base.fragmentShader);
        }
        BindAttribLocations(record.program);
        try {
            GLSL_LinkProgram(record.program);
        } catch (const ShaderException&) {
            // A program name left in the record would be taken as built.
            record.program.Reset();
            throw;
        }
    } else if (!GLSL_ReadProgramCache(registry, program, macroIndex, record)) {
        // Reached on a cache miss, so this path alone compiles and links from source for deform
        // index 0.
        GLSL_CompilePermutation(registry, program, record, macros);
        record.program.Generate();
        if (program.hasVertexShader) {
            glAttachShader(record.program, record.vertexShader);
            glAttachShader(record.program, registry.deformShaders[0]);
        }
        if (program.hasFragmentShader) {
            glAttachShader(record.program, record.fragmentShader);
        }
        if (program.hasComputeShader) {
            glAttachShader(record.program, record.computeShader);
        }
        BindAttribLocations(record.program);
        try {
            GLSL_LinkProgram(record.program);
        } catch (const ShaderException&) {
            // Gives up the record's contents before the rethrow, so a failed link is not mistaken
            // for a built permutation.
            record.Release();
            throw;
        }
        // Written after a successful link only; higher deform indexes are not stored.
        GLSL_WriteProgramCache(registry, program, macroIndex, record);
    }

    LookUpUniforms(program, record);
    // BindSamplerUnits sets uniforms on the current program, so the new one is bound first and
    // unbound afterwards.
    GLSLServices::BindProgramCached(&record);
    program.BindSamplerUnits(record);
    GLSLServices::BindNullProgram();
    ReportErrors();
    // Counts completed builds, cache loads included; early returns and throws skip it.
    registry.totalBuildTime += Sys::Milliseconds() - start;
}
