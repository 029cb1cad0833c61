#pragma once

// Reading a compiler's info log and laying the source out as a numbered
// listing with each reported error marked under its line. Pure text work:
// no GL calls, any thread.

#include <string>
#include <vector>

struct InfoLogError {
    int line = 0;
    int column = -1;
    std::string token;
    std::string message;
};

// Vendors as the capability record numbers them.
enum : int { INFOLOG_UNKNOWN = 0, INFOLOG_AMD = 1, INFOLOG_INTEL = 2, INFOLOG_MESA = 3, INFOLOG_NVIDIA = 4 };

// One entry per recognised line, in log order. With an unknown vendor and a
// non-empty log, *unknownFormat is set and nothing is parsed.
std::vector<InfoLogError> GLSL_ParseInfoLog(const std::string& log, int vendor, bool* unknownFormat = nullptr);

// Numbers the lines as the compiler does for the GLSL version: the first
// line is 1, and the line after "#line N" is N (N + 1 before version 330).
// An error waits for the line with its number; errors are taken in order.
std::string GLSL_BuildAnnotatedListing(const std::string& source, const std::vector<InfoLogError>& errors,
                                       int glslVersion);
