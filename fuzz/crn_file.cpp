// The CRN reader and decompressor over arbitrary bytes. Files that fail the
// header CRC never reach the decoder, so the CRC is made right first: the
// fuzzer then explores the tables, palettes and level streams.
#include <cstdlib>
#include <vector>

#include "crunch/crunch.h"
#include "renderer/resources/ImageReaders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<uint8_t> file(data, data + size);
    if (file.size() >= 6) {
        size_t headerSize = (file[2] << 8) | file[3];
        if (headerSize >= 6 && headerSize <= file.size()) {
            uint16_t crc = crnd::crnd_crc16(file.data() + 6, headerSize - 6);
            file[4] = static_cast<uint8_t>(crc >> 8);
            file[5] = static_cast<uint8_t>(crc);
        }
    }
    byte* pic[MAX_IMAGE_LEVEL_POINTERS] = {};
    int width = 0, height = 0, layers = 0, mips = 0;
    uint32_t bits = 0;
    R_DecodeCRNImage("fuzz", file.data(), file.size(), pic, &width, &height, &layers, &mips, &bits, 255);
    std::free(pic[0]);
    return 0;
}
