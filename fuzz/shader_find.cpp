// Building every shader a fuzzed script defines (without GL: images are
// not found, so stages fall back to placeholders or default the shader).
#include <string>
#include <vector>

#include "core/core.h"
#include "renderer/resources/ShaderInternal.h"
#include "renderer/resources/resources.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    R_ShutdownShaders();
    R_IndexShaderFiles({text});
    std::vector<std::string> names;
    ShaderRegistryState& s = R_ShaderState();
    for (const char* position : s.textPositions) {
        if (!position) {
            continue;
        }
        const char* cursor = position;
        names.emplace_back(COM_ParseExtEscaped(&cursor, true));
    }
    for (const std::string& name : names) {
        for (int type : {SHADER_2D, SHADER_3D_STATIC, SHADER_LIGHT}) {
            try {
                R_FindShader(name.c_str(), type, 0);
            } catch (const Sys::DropErr&) {
                // A fifth texture modifier ends the registration.
            }
        }
    }
    return 0;
}
