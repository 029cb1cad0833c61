// "#insert" expansion of any text with the built-in files as includes: a
// clear error or a text, never a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "renderer/programs/GLShader.h"
#include "renderer/programs/Sources.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    GLSL_SetShaderKind(ShaderKind::BuiltIn);
    std::string text(reinterpret_cast<const char*>(data), size);
    int firstLine = size > 0 ? static_cast<int>(data[0]) * 100 : 0;
    try {
        std::string out = GLSL_ExpandInserts(text, firstLine);
        (void)out;
    } catch (const ShaderException&) {
    }
    return 0;
}
