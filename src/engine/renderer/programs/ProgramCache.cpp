/*
 * Stores linked GL program binaries on disk behind a fixed 64-byte header and loads them again
 * while that header still matches. A read passes from the activity check through the file, the
 * header tests and glProgramBinary to a link-status check, and returns false at the first step
 * that fails. A write asks GL for the binary, fills in the same header fields and saves both as
 * one file. Both sides use program.sourceChecksum, so GLSL_PrepareProgram has to run before
 * either.
 */
#include "renderer/programs/ProgramCache.h"

#include "core/core.h"
#include "filesystem/filesystem.h"
#include "renderer/programs/GLSLCaps.h"
#include "renderer/programs/Sources.h"

namespace {

// Shifting the value out byte by byte gives the same file on a host of either byte order:
// 0x01020304 is stored as 04 03 02 01.
void PutWord(uint8_t* out, uint32_t v) {
    out[0] = static_cast<uint8_t>(v);
    out[1] = static_cast<uint8_t>(v >> 8);
    out[2] = static_cast<uint8_t>(v >> 16);
    out[3] = static_cast<uint8_t>(v >> 24);
}

uint32_t GetWord(const uint8_t* in) {
    return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 | static_cast<uint32_t>(in[2]) << 16 |
           static_cast<uint32_t>(in[3]) << 24;
}

}  // namespace

// The macro words start at byte 12 and macroCount sits at byte 52, so there is room for ten macro
// slots; a larger MAX_SHADER_MACROS would need new offsets here and in the reader, and a new
// GLSL_CACHE_VERSION. The caller provides the 64 bytes at out.
void GLSL_WriteCacheHeader(const GLSLCacheHeader& header, uint8_t* out) {
    PutWord(out, header.version);
    PutWord(out + 4, header.sourceChecksum);
    PutWord(out + 8, header.driverChecksum);
    for (int i = 0; i < MAX_SHADER_MACROS; ++i) {
        PutWord(out + 12 + 4 * i, header.macroKinds[i]);
    }
    PutWord(out + 52, header.macroCount);
    PutWord(out + 56, header.binaryFormat);
    PutWord(out + 60, header.binaryLength);
}

bool GLSL_ReadCacheHeader(const uint8_t* data, size_t size, GLSLCacheHeader& header) {
    if (size < GLSL_CACHE_HEADER_SIZE) {
        return false;
    }
    header.version = GetWord(data);
    header.sourceChecksum = GetWord(data + 4);
    header.driverChecksum = GetWord(data + 8);
    for (int i = 0; i < MAX_SHADER_MACROS; ++i) {
        header.macroKinds[i] = GetWord(data + 12 + 4 * i);
    }
    header.macroCount = GetWord(data + 52);
    header.binaryFormat = GetWord(data + 56);
    header.binaryLength = GetWord(data + 60);
    return true;
}

std::string GLSL_ProgramCachePath(const std::string& programName, uint32_t permutation) {
    return fmt::sprintf("glsl/%s/%s_%u.bin", programName, programName, permutation);
}

// The file name carries no deform index, so only index 0 may use the cache. A set shaderpath
// switches it off as well.
bool GLSL_ProgramCacheActive(int deformIndex) {
    return deformIndex == 0 && r_glslCache.Get() && shaderpath.Get().empty() && glslCaps().getProgramBinaryAvailable;
}

bool GLSL_ReadProgramCache(GLShaderRegistry& registry, GLShader& program, uint32_t permutation,
                           GLShaderProgram& record) {
    if (!GLSL_ProgramCacheActive(0) || registry.cacheInvalidated) {
        return false;
    }
    std::string path = GLSL_ProgramCachePath(program.name, permutation);
    std::error_code err;
    FS::File file = FS::HomePath::OpenWithMode(path, FS::OpenMode::READ, err);
    if (err) {
        return false;
    }
    std::string bytes = file.ReadAll(err);
    if (err) {
        return false;
    }
    const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
    GLSLCacheHeader header;
    if (!GLSL_ReadCacheHeader(data, bytes.size(), header)) {
        return false;
    }
    // Version and driver concern the whole cache, so one mismatch sets cacheInvalidated and later
    // reads through this registry return at once. Writes do not test that flag, so newly linked
    // programs still replace the old files.
    if (header.version != GLSL_CACHE_VERSION || header.driverChecksum != registry.driverChecksum) {
        Log::Notice("Invalidating shader binary cache");
        registry.cacheInvalidated = true;
        return false;
    }
    if (header.macroCount != program.MacroCount()) {
        return false;
    }
    // Kinds are compared by position, so the same macros in another order are refused too.
    for (uint32_t i = 0; i < program.MacroCount(); ++i) {
        if (header.macroKinds[i] != static_cast<uint32_t>(program.compileMacros[i]->MacroKind())) {
            return false;
        }
    }
    if (header.sourceChecksum != program.sourceChecksum) {
        return false;
    }
    // The header test above ensures at least 64 bytes, so the subtraction cannot wrap. A file of
    // 1064 bytes has to state a binaryLength of 1000.
    if (static_cast<uint64_t>(bytes.size()) - GLSL_CACHE_HEADER_SIZE != header.binaryLength) {
        Log::Warn("Shader cache %s has wrong size", path);
        return false;
    }
    if (header.binaryLength > static_cast<uint32_t>(INT32_MAX)) {
        return false;
    }
    record.program.Generate();
    glProgramBinary(record.program, header.binaryFormat, data + GLSL_CACHE_HEADER_SIZE,
                    static_cast<GLsizei>(header.binaryLength));
    // A driver that refuses the bytes raises an error besides a failed link.
    while (glGetError() != GL_NO_ERROR) {
    }
    GLint status = 0;
    glGetProgramiv(record.program, GL_LINK_STATUS, &status);
    if (status) {
        return true;
    }
    // Drops the object generated above, so a refused binary does not stay behind in the record
    // that is now left to compiling.
    record.program.Reset();
    return false;
}

void GLSL_WriteProgramCache(GLShaderRegistry& registry, GLShader& program, uint32_t permutation,
                            const GLShaderProgram& record) {
    if (!GLSL_ProgramCacheActive(0)) {
        return;
    }
    GLint length = 0;
    glGetProgramiv(record.program, GL_PROGRAM_BINARY_LENGTH, &length);
    if (length <= 0) {
        return;
    }
    std::vector<uint8_t> buffer(GLSL_CACHE_HEADER_SIZE + static_cast<size_t>(length));
    GLenum format = 0;
    GLsizei written = 0;
    glGetProgramBinary(record.program, length, &written, &format, buffer.data() + GLSL_CACHE_HEADER_SIZE);
    if (written <= 0) {
        return;
    }
    // GL may write fewer bytes than the announced length; trimming keeps the file at exactly 64 +
    // binaryLength, which the reader demands.
    buffer.resize(GLSL_CACHE_HEADER_SIZE + static_cast<size_t>(written));
    GLSLCacheHeader header;
    header.sourceChecksum = program.sourceChecksum;
    header.driverChecksum = registry.driverChecksum;
    for (uint32_t i = 0; i < program.MacroCount(); ++i) {
        header.macroKinds[i] = static_cast<uint32_t>(program.compileMacros[i]->MacroKind());
    }
    header.macroCount = program.MacroCount();
    header.binaryFormat = format;
    header.binaryLength = static_cast<uint32_t>(written);
    GLSL_WriteCacheHeader(header, buffer.data());
    FS_WriteWholeFile(GLSL_ProgramCachePath(program.name, permutation).c_str(), buffer.data(),
                      static_cast<int>(buffer.size()));
}
