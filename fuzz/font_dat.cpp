// The pre-rendered glyph file parser over arbitrary bytes.
#include <cstring>
#include <vector>

#include "renderer/resources/Fonts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<glyphInfo_t> glyphs(GLYPHS_PER_PAGE);
    float scale = 0;
    int height = 0;
    // Names are checked only once the parser accepts the bytes; a refused file is an ordinary
    // outcome and ends the input quietly.
    if (R_ParseFontDat(data, size, glyphs.data(), &scale, &height)) {
        for (const glyphInfo_t& g : glyphs) {
            // A name of 31 characters passes and one of 32 traps.
            if (std::strlen(g.shaderName) > 31) {
                __builtin_trap();
            }
        }
    }
    return 0;
}
