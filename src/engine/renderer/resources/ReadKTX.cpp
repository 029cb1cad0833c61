/*
 * Unpacks a KTX texture from memory, either 2D or a six-face cube, as 4-byte texels or compressed
 * blocks. R_DecodeKTXImage reads the header through Word, which swaps bytes when the file has the
 * other order, and refuses shapes and formats it does not handle. It then walks the levels twice:
 * the first pass checks sizes against the file and adds up the memory, and the second copies on
 * the strength of those checks. The outputs stay untouched until the first pass has succeeded.
 */
#include <cstring>

#include "core/core.h"
#include "renderer/resources/ImageReaders.h"

namespace {

const byte kIdentifier[12] = {0xAB, 0x4B, 0x54, 0x58, 0x20, 0x31, 0x31, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};

// Reads the bytes as little-endian on any host, then reverses them if asked: 00 00 00 06 comes out
// as 0x06000000 and swaps to 6.
uint32_t Word(const byte* p, bool swap) {
    uint32_t v = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
    return swap ? __builtin_bswap32(v) : v;
}

}  // namespace

void R_DecodeKTXImage(const char* name, const byte* data, size_t size, byte** pic, int* width, int* height,
                      int* numLayers, int* numMips, uint32_t* bits, byte) {
    if (size < 64 || std::memcmp(data, kIdentifier, 12) != 0) {
        Log::Warn("KTX image '%s' has an invalid format", name);
        return;
    }
    // Read unswapped, since this word is what tells the order: bytes 01 02 03 04 give 0x04030201,
    // the order Word reads without swapping.
    uint32_t endianness = Word(data + 12, false);
    bool swap;
    if (endianness == 0x04030201) {
        swap = false;
    } else if (endianness == 0x01020304) {
        swap = true;
    } else {
        Log::Warn("KTX image '%s' has unknown endianness value '%d'", name, static_cast<int>(endianness));
        return;
    }
    // Index i is the word at byte 12 + 4 * i, so hdr[12] fills the last four of the 64 header
    // bytes. hdr[0] would be the endianness word and stays unset.
    uint32_t hdr[13];
    for (int i = 1; i < 13; i++) {
        hdr[i] = Word(data + 12 + 4 * i, swap);
    }
    uint32_t glTypeSize = hdr[2], glInternalFormat = hdr[4];
    uint32_t pixelWidth = hdr[6], pixelHeight = hdr[7], pixelDepth = hdr[8];
    uint32_t arrayElements = hdr[9], faces = hdr[10], levels = hdr[11], keyValueBytes = hdr[12];
    // With a type size of 1 the texel data has no byte order of its own, so the copy below need
    // not swap it.
    if (glTypeSize != 1) {
        Log::Warn("KTX image '%s' isn't supported. Header glTypeSize '%d' should be 1", name,
                  static_cast<int>(glTypeSize));
        return;
    }
    if (arrayElements != 0) {
        Log::Warn("KTX image '%s' isn't supported. Header numberOfArrayElements '%d' should be 0", name,
                  static_cast<int>(arrayElements));
        return;
    }
    if (faces != 1 && faces != 6) {
        Log::Warn("KTX image '%s' isn't supported. Header numberOfFaces '%d' should be 1 or 6", name,
                  static_cast<int>(faces));
        return;
    }
    if (levels > 16) {
        Log::Warn("KTX image '%s' isn't supported. Header numberOfMipmapLevels is too large ('%d' > '%d')", name,
                  static_cast<int>(levels), 16);
        return;
    }
    if (pixelWidth == 0 || pixelHeight == 0) {
        Log::Warn("KTX image '%s' isn't supported. Header pixelWidth '%d' and pixelHeight '%d' should be nonzero",
                  name, static_cast<int>(pixelWidth), static_cast<int>(pixelHeight));
        return;
    }
    if (pixelDepth != 0) {
        Log::Warn("KTX image '%s' isn't supported. Header pixelDepth '%d' should be 0", name,
                  static_cast<int>(pixelDepth));
        return;
    }
    // bit stays 0 for the uncompressed format, which makes the size check below count 4 bytes per
    // texel.
    uint32_t bit = 0;
    uint64_t blockBytes = 0;
    switch (glInternalFormat) {
    case 0x8058:
        break;
    case 0x83F0:
        bit = IMG_BC1;
        blockBytes = 8;
        break;
    case 0x83F2:
        bit = IMG_BC2;
        blockBytes = 16;
        break;
    case 0x83F3:
        bit = IMG_BC3;
        blockBytes = 16;
        break;
    case 0x8DBB:
        bit = IMG_BC4;
        blockBytes = 8;
        break;
    case 0x8DBD:
        bit = IMG_BC5;
        blockBytes = 16;
        break;
    default:
        Log::Warn("KTX image '%s' has unsupported glInternalFormat value '%d'", name,
                  static_cast<int>(glInternalFormat));
        return;
    }
    if (!R_ImageSizeAcceptable(pixelWidth, pixelHeight)) {
        Log::Warn("KTX image '%s' has bad header or texture data", name);
        return;
    }
    // Summed in 64 bits, so a large keyValueBytes cannot wrap round to a small offset.
    uint64_t dataStart = 64 + static_cast<uint64_t>(keyValueBytes);
    if (dataStart >= size) {
        Log::Warn("KTX image '%s' has bad bytesOfKeyValueData or texture data", name);
        return;
    }
    // A level count of 0 asks the loader to make the chain: the one level
    // in the file is delivered alone.
    uint32_t walkLevels = levels ? levels : 1;
    uint64_t cursor = dataStart;
    uint64_t total = 0;
    uint64_t imageSizes[16];
    for (uint32_t l = 0; l < walkLevels; l++) {
        if (cursor + 4 > size) {
            Log::Warn("KTX image '%s' has bad header or texture data", name);
            return;
        }
        uint64_t imageSize = Word(data + cursor, swap);
        // Every level holds at least its own blocks or texels: a smaller size
        // would make the upload read past the level.
        uint64_t lw = std::max<uint64_t>(1, pixelWidth >> l), lh = std::max<uint64_t>(1, pixelHeight >> l);
        uint64_t need = bit ? ((lw + 3) / 4) * ((lh + 3) / 4) * blockBytes : lw * lh * 4;
        if (imageSize < need) {
            Log::Warn("KTX image '%s' has bad header or texture data", name);
            return;
        }
        // Faces are spaced in the file by their size rounded up to a multiple of 4, 10 bytes
        // becoming 12.
        uint64_t padded = (imageSize + 3) & ~uint64_t{3};
        imageSizes[l] = imageSize;
        cursor += 4 + faces * padded;
        total += faces * padded;
        // cursor also counts the padding after the last face, which may be absent at the end of
        // the file: one face of 10 bytes moves cursor by 16, of which only 14 must exist.
        if (cursor - (padded - imageSize) > size) {
            Log::Warn("KTX image '%s' has bad header or texture data", name);
            return;
        }
    }
    // total includes padding while dst advances by the unpadded sizes, so the copies cannot outrun
    // the buffer.
    byte* out = R_ZMalloc(total);
    uint64_t src = dataStart;
    uint64_t dst = 0;
    for (uint32_t l = 0; l < walkLevels; l++) {
        src += 4;
        uint64_t padded = (imageSizes[l] + 3) & ~uint64_t{3};
        for (uint32_t f = 0; f < faces; f++) {
            // Ordered by level, then face: in a cube, face 2 of level 1 is pic[8]. pic[0] is the
            // start of the allocation.
            pic[l * faces + f] = out + dst;
            // The padding of the very last image may be missing from the file.
            std::memcpy(out + dst, data + src, imageSizes[l]);
            dst += imageSizes[l];
            src += padded;
        }
    }
    *bits |= bit;
    *width = static_cast<int>(pixelWidth);
    *height = static_cast<int>(pixelHeight);
    *numMips = static_cast<int>(walkLevels);
    *numLayers = faces == 6 ? 6 : 0;
}
