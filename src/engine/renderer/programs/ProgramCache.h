#pragma once

// The binary program cache: linked deform-0 permutations saved as GL
// program binaries under the home path ("glsl/<name>/<name>_<index>.bin")
// and loaded on later runs instead of compiled. A file made for another
// format version, driver, text or macro list is never used.
//
// Threads: the thread that owns the GL context (home-path files are read
// there too). Nothing here throws; every failure falls back to compiling.

#include <cstdint>
#include <string>
#include <vector>

#include "renderer/programs/GLShader.h"

constexpr uint32_t GLSL_CACHE_VERSION = 5;
constexpr size_t GLSL_CACHE_HEADER_SIZE = 64;

struct GLSLCacheHeader {
    uint32_t version = GLSL_CACHE_VERSION;
    uint32_t sourceChecksum = 0;
    uint32_t driverChecksum = 0;
    uint32_t macroKinds[MAX_SHADER_MACROS] = {};
    uint32_t macroCount = 0;
    uint32_t binaryFormat = 0;
    uint32_t binaryLength = 0;
};

// The 64 header bytes, little-endian.
void GLSL_WriteCacheHeader(const GLSLCacheHeader& header, uint8_t* out);
// False when fewer than 64 bytes are given.
bool GLSL_ReadCacheHeader(const uint8_t* data, size_t size, GLSLCacheHeader& header);

std::string GLSL_ProgramCachePath(const std::string& programName, uint32_t permutation);
bool GLSL_ProgramCacheActive(int deformIndex);

// Loads the permutation into record.program; false leaves it to compiling.
bool GLSL_ReadProgramCache(GLShaderRegistry& registry, GLShader& program, uint32_t permutation,
                           GLShaderProgram& record);
// Saves the linked permutation; never fails the build.
void GLSL_WriteProgramCache(GLShaderRegistry& registry, GLShader& program, uint32_t permutation,
                            const GLShaderProgram& record);
