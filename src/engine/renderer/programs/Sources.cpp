/*
 * Finds GLSL text, expands its #insert lines and readies a program object for compiling.
 * GLSL_SetShaderKind must choose between the embedded table and the shaderpath folder before the
 * first load, as an unset kind throws. GLSL_PrepareProgram ties the rest together: it orders and
 * numbers the uniforms, loads and expands the text of each stage, adds the material declarations
 * and takes a checksum over the result. The program cache compares that checksum to decide whether
 * a saved binary still fits.
 */
#include "renderer/programs/Sources.h"

#include "filesystem/filesystem.h"
#include "renderer/programs/GLShader.h"
#include "renderer/programs/GLSLCaps.h"
#include "renderer/programs/MaterialLayout.h"

struct GLSLEmbeddedFile {
    const char* name;
    const char* text;
    size_t length;
};
extern const GLSLEmbeddedFile glslEmbeddedFiles[];
extern const size_t glslEmbeddedFileCount;

Cvar::Cvar<std::string> shaderpath("shaderpath", "path to load GLSL source files at runtime",
                                   Cvar::INIT_ONLY | Cvar::TEMPORARY, "");
Cvar::Cvar<bool> r_glslCache("r_glslCache", "cache compiled GLSL shader binaries in the homepath", 0, true);

namespace {

ShaderKind& kindSlot() {
    static ShaderKind kind = ShaderKind::Unset;
    return kind;
}

// Compacts in place: out never passes i, so no unread character is overwritten. Only a carriage
// return directly before a newline is dropped; a lone one stays.
void NormaliseLineEnds(std::string& text) {
    size_t out = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        }
        text[out++] = text[i];
    }
    text.resize(out);
}

}  // namespace

ShaderKind GLSL_ShaderKind() { return kindSlot(); }
void GLSL_SetShaderKind(ShaderKind kind) { kindSlot() = kind; }

const std::unordered_map<std::string, std::string>& GLSL_EmbeddedSourceTable() {
    // Built on the first call and shared afterwards; emplace keeps the first entry should a name
    // occur twice.
    static const std::unordered_map<std::string, std::string> table = [] {
        std::unordered_map<std::string, std::string> t;
        t.reserve(64);
        for (size_t i = 0; i < glslEmbeddedFileCount; ++i) {
            t.emplace(glslEmbeddedFiles[i].name, std::string(glslEmbeddedFiles[i].text, glslEmbeddedFiles[i].length));
        }
        return t;
    }();
    return table;
}

std::string GLSL_LoadShaderText(const std::string& fileName) {
    const auto& table = GLSL_EmbeddedSourceTable();
    switch (GLSL_ShaderKind()) {
    case ShaderKind::BuiltIn: {
        auto it = table.find(fileName);
        if (it == table.end()) {
            ThrowShaderException(fmt::sprintf("No shader found for shader: %s", fileName));
        }
        return it->second;
    }
    case ShaderKind::External: {
        std::string path = FS::Path::Join(shaderpath.Get(), fileName);
        Log::Notice("Loading shader '%s'", path);
        std::error_code err;
        FS::File file = FS::SysPath::OpenWithMode(path, FS::OpenMode::READ, err);
        if (err) {
            ThrowShaderException(fmt::sprintf("Cannot load shader from file %s: %s", path, err.message()));
        }
        std::string text = file.ReadAll(err);
        if (err) {
            ThrowShaderException(fmt::sprintf("Failed to read shader from file %s: %s", path, err.message()));
        }
        // A file without a built-in counterpart is compared with an empty string, so any text in
        // it draws the warning. Both sides are normalised first, so line ends alone do not count
        // as a difference.
        auto it = table.find(fileName);
        std::string builtIn = it == table.end() ? std::string() : it->second;
        NormaliseLineEnds(text);
        NormaliseLineEnds(builtIn);
        if (text != builtIn) {
            Log::Warn("Note shader file differs from built-in shader: %s", path);
        }
        if (text.empty()) {
            ThrowShaderException(fmt::sprintf("Shader from file is empty: %s", path));
        }
        return text;
    }
    default:
        ThrowShaderException("Internal error. ShaderKind not set.");
    }
}

// firstLine is the number of lines placed before this text, so its own first line counts as
// firstLine + 1. Each inserted file is numbered from 10000 times its ordinal, the second one from
// 20000, which lets a compile message tell it from the main text. Inserted text is copied without
// another scan for #insert.
std::string GLSL_ExpandInserts(const std::string& text, int firstLine) {
    std::string result;
    result.reserve(text.size());
    long long lineNumber = firstLine;
    int inserts = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        size_t end = nl == std::string::npos ? text.size() : nl;
        std::string line = text.substr(start, end - start);
        start = nl == std::string::npos ? text.size() : nl + 1;
        ++lineNumber;

        size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line.compare(first, 7, "#insert") != 0) {
            result += line;
            result += '\n';
            continue;
        }
        // The name starts one character after the seven of "#insert". A line that ends at that
        // separator has size first + 8 and throws, while "#insert a" is one longer and loads
        // a.glsl. Trailing blanks become part of the name.
        if (line.size() <= first + 8) {
            ThrowShaderException(fmt::sprintf("#insert without a file name on line %lld", lineNumber));
        }
        std::string name = line.substr(first + 8);
        ++inserts;
        result += fmt::sprintf("#line %lld // %s.glsl\n", 10000LL * inserts, name);
        // Appended as it is, so an inserted file has to end in a newline, or the #line directive
        // after it would not start a line of its own.
        result += GLSL_LoadShaderText(name + ".glsl");
        result += fmt::sprintf("#line %lld\n", lineNumber);
    }
    return result;
}

namespace {

// Without bindless handles a sampler cannot live in the record: it stays a
// real uniform bound to its unit.
bool MaterialGlobal(const GLUniform& u) {
    return u.global || (u.isTexture && !glslCaps().usingBindlessTextures);
}

// A size of 3 is rounded up to 4 before the array length is applied: size 3 with length 5 gives 20
// words, not 15.
uint32_t UniformWords(const GLUniform& u) {
    uint32_t words = u.std430Size == 3 ? 4 : u.std430Size;
    if (u.arrayLength > 0) {
        words *= static_cast<uint32_t>(u.arrayLength);
    }
    return words;
}

// Orders the record's uniforms by falling alignment, the earlier one first among equals, so that
// their sizes can simply be added up; the globals follow behind. Sizes 4, 3 and 1 with a largest
// alignment of 4 give 4 + 4 + 1 = 9 words and a padding of 3, which makes the record 12 words long
// and keeps the next one in an array aligned.
void LayOutMaterialValues(GLShader& program) {
    std::vector<GLUniform*> globals;
    std::vector<GLUniform*> remaining;
    for (GLUniform* u : program.uniforms) {
        (MaterialGlobal(*u) ? globals : remaining).push_back(u);
    }
    std::vector<GLUniform*> placed;
    uint32_t maxAlignment = 0;
    while (!remaining.empty()) {
        size_t best = 0;
        for (size_t i = 0; i < remaining.size(); ++i) {
            if (remaining[i]->std430Alignment > remaining[best]->std430Alignment) {
                best = i;
            }
            // 4 counts as the highest alignment, so the first uniform that has it ends the search.
            if (remaining[best]->std430Alignment == 4) {
                break;
            }
        }
        maxAlignment = std::max(maxAlignment, remaining[best]->std430Alignment);
        placed.push_back(remaining[best]);
        remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(best));
    }
    uint32_t size = 0;
    for (const GLUniform* u : placed) {
        size += UniformWords(*u);
    }
    program.materialStructSize = size;
    // With nothing placed maxAlignment is still 0, and the modulo would divide by zero.
    if (size != 0) {
        program.materialStructPadding = (maxAlignment - size % maxAlignment) % maxAlignment;
    }
    placed.insert(placed.end(), globals.begin(), globals.end());
    program.uniforms = std::move(placed);
}

}  // namespace

void GLSL_PrepareProgram(GLShader& program) {
    GLShaderRegistry& registry = *program.registry;
    program.permutations.clear();
    // One slot for each on/off combination of the macros: three macros give 8.
    program.permutations.resize(size_t(1) << program.MacroCount());

    // Has to come before the numbering below, because it replaces program.uniforms with the
    // reordered list, and slots and cache offsets follow that order.
    if (program.isMaterialSystem) {
        LayOutMaterialValues(program);
    }

    uint32_t offset = 0;
    for (size_t i = 0; i < program.uniforms.size(); ++i) {
        program.uniforms[i]->locationSlot = static_cast<uint32_t>(i);
        program.uniforms[i]->cacheOffset = offset;
        offset += program.uniforms[i]->MaterialValueSize();
    }
    program.uniformCacheSize = offset;
    for (size_t i = 0; i < program.uniformBlocks.size(); ++i) {
        program.uniformBlocks[i]->blockIndex = static_cast<uint32_t>(i);
    }

    // Counts the header lines that stand before the stage text, so that the #line markers written
    // by GLSL_ExpandInserts fit the assembled source.
    uint32_t common = registry.versionDeclaration.lineCount + registry.compatHeader.lineCount +
                      registry.engineConstants.lineCount;
    char fileName[64];
    if (program.hasVertexShader) {
        Com_sprintf(fileName, sizeof fileName, "%s_vp.glsl", program.sourceName);
        program.vertexShaderText = GLSL_ExpandInserts(GLSL_LoadShaderText(fileName),
                                                      static_cast<int>(common + registry.vertexHeader.lineCount));
    }
    if (program.hasFragmentShader) {
        Com_sprintf(fileName, sizeof fileName, "%s_fp.glsl", program.sourceName);
        program.fragmentShaderText = GLSL_ExpandInserts(
            GLSL_LoadShaderText(fileName), static_cast<int>(common + registry.fragmentHeader.lineCount));
    }
    if (program.hasComputeShader) {
        Com_sprintf(fileName, sizeof fileName, "%s_cp.glsl", program.sourceName);
        uint32_t lines = registry.computeVersionDeclaration.lineCount + registry.compatHeader.lineCount +
                         registry.engineConstants.lineCount + registry.computeHeader.lineCount +
                         registry.worldHeader.lineCount;
        program.computeShaderText = GLSL_ExpandInserts(GLSL_LoadShaderText(fileName), static_cast<int>(lines));
    }
    if (program.isMaterialSystem && glslCaps().usingMaterialSystem) {
        std::vector<MaterialUniform> uniforms;
        for (const GLUniform* u : program.uniforms) {
            uniforms.push_back({u->name, u->type, MaterialGlobal(*u), u->isTexture, u->arrayLength, u->std430Size});
        }
        program.vertexShaderText = R_MaterialDeclarationSource(uniforms, program.materialStructSize,
                                                               program.materialStructPadding, program.vertexShaderText);
        program.fragmentShaderText = R_MaterialDeclarationSource(
            uniforms, program.materialStructSize, program.materialStructPadding, program.fragmentShaderText);
    }

    // Taken last, so it covers headers, inserted files and material declarations, and a change in
    // one of them makes the cache refuse older binaries. The macros are not part of this text; the
    // cache header records their kinds separately.
    std::string all;
    if (program.hasVertexShader || program.hasFragmentShader) {
        all = registry.versionDeclaration.text + registry.compatHeader.text + registry.engineConstants.text +
              registry.vertexHeader.text + registry.fragmentHeader.text;
    } else {
        all = registry.computeVersionDeclaration.text + registry.compatHeader.text + registry.engineConstants.text +
              registry.computeHeader.text + registry.worldHeader.text;
    }
    all += program.vertexShaderText;
    all += program.fragmentShaderText;
    all += program.computeShaderText;
    program.sourceChecksum = static_cast<uint32_t>(MD5_Checksum32(all.data(), all.size()));
}
