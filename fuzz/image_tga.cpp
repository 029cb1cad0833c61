// The TGA reader over arbitrary bytes: a warning or an image, never a read
// outside the input or a crash.
#include <cstdlib>

#include "renderer/resources/ImageReaders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Large declared sizes are legal; the fuzzer's memory limit is not.
    R_SetImageSideLimit(2048);
    byte* pic[MAX_IMAGE_LEVEL_POINTERS] = {};
    int width = 0, height = 0, layers = 0, mips = 0;
    uint32_t bits = 0;
    R_DecodeTGAImage("fuzz", data, size, pic, &width, &height, &layers, &mips, &bits, 255);
    std::free(pic[0]);
    return 0;
}
