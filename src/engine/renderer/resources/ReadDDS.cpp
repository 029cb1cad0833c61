/*
 * Reads a DDS file from memory and copies its texels out unconverted: either one uncompressed
 * 32-bit level or a block-compressed 2D mip chain. R_DecodeDDSImage pulls the header words out
 * with Le32, settles the level and layer counts and turns away shapes it does not take. The two
 * kinds then part ways, each comparing the bytes it needs with those left after the header before
 * it allocates. On a refusal pic[0] stays null, as set on entry, and a warning names the image.
 */
#include <cstring>

#include "core/core.h"
#include "renderer/resources/ImageReaders.h"

namespace {

// Builds the value byte by byte, so neither the host's byte order nor the alignment of p matters.
// The top byte is made unsigned first, because shifting an int left by 24 could run into its sign
// bit.
uint32_t Le32(const byte* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Clearing the lowest set bit leaves nothing when just one bit was set: 8 & 7 is 0, but 12 & 11 is
// 8. Zero passes too.
bool PowerOfTwo(uint32_t v) {
    return (v & (v - 1)) == 0;
}

}  // namespace

void R_DecodeDDSImage(const char* name, const byte* data, size_t size, byte** pic, int* width, int* height,
                      int* numLayers, int* numMips, uint32_t* bits, byte) {
    *numLayers = 0;
    pic[0] = nullptr;
    if (size < 4 || std::memcmp(data, "DDS ", 4) != 0) {
        Log::Warn("DDS image '%s' has invalid DDS id", name);
        return;
    }
    // Four bytes of id and a 124-byte header; the fixed offsets read below lie within these 128
    // bytes.
    if (size < 128) {
        Log::Warn("DDS image '%s' has invalid DDS header", name);
        return;
    }
    uint32_t headerSize = Le32(data + 4);
    uint32_t flags = Le32(data + 8);
    uint32_t h = Le32(data + 12);
    uint32_t w = Le32(data + 16);
    uint32_t depth = Le32(data + 24);
    uint32_t mipCount = Le32(data + 28);
    uint32_t pfSize = Le32(data + 76);
    uint32_t pfFlags = Le32(data + 80);
    uint32_t fourCC = Le32(data + 84);
    uint32_t rgbBits = Le32(data + 88);
    uint32_t caps2 = Le32(data + 112);
    if (headerSize != 124 || pfSize != 32) {
        Log::Warn("DDS image '%s' has invalid DDS header", name);
        return;
    }
    // Without the flag, or with a stored count of 0 or 1, the file counts as one level. The cap of
    // 16 is also the length of offsets further down.
    int mips = 1;
    if ((flags & 0x20000) && mipCount > 1) {
        if (mipCount > 16) {
            Log::Warn("DDS image '%s' has too many mip levels (%d > %d)", name, static_cast<int>(mipCount), 16);
            return;
        }
        mips = static_cast<int>(mipCount);
    }
    bool compressed = pfFlags & 0x4;
    int layers = 0;
    if (caps2 & 0x200) {
        if (h != w) {
            Log::Warn("DDS image '%s' is cube map and height (%d) != width (%d)", name, static_cast<int>(h),
                      static_cast<int>(w));
            return;
        }
        layers = 6;
        if (!PowerOfTwo(w)) {
            Log::Warn("DDS image '%s' is cube map and width (%d) is not power of two", name, static_cast<int>(w));
            return;
        }
    } else if ((caps2 & 0x200000) && (flags & 0x800000)) {
        // Both the caps bit and the header flag are needed to get here; a file with just one of
        // them goes on as a 2D image.
        if (depth > 256) {
            Log::Warn("DDS image '%s' is volume and has too many layers (%d > %d)", name, static_cast<int>(depth),
                      256);
            return;
        }
        layers = static_cast<int>(depth);
        if (!PowerOfTwo(w) || !PowerOfTwo(h) || !PowerOfTwo(depth)) {
            Log::Warn(
                "DDS image '%s' is volume and it's values are not power of two: width (%d), height (%d), layers "
                "(%d)",
                name, static_cast<int>(w), static_cast<int>(h), static_cast<int>(depth));
            return;
        }
    } else if (compressed && (!PowerOfTwo(w) || !PowerOfTwo(h))) {
        Log::Warn(
            "DDS image '%s' is 2D compressed texture and it's values are not power of two: width (%d), height (%d)",
            name, static_cast<int>(w), static_cast<int>(h));
        return;
    }
    if (!R_ImageSizeAcceptable(w, h)) {
        Log::Warn("DDS image '%s' has bad header or texture data", name);
        return;
    }
    uint64_t avail = size - 128;

    if (!compressed) {
        if (!(pfFlags & 0x40)) {
            Log::Warn("DDS image '%s' is not compressed and has unsupported image type", name);
            return;
        }
        if (rgbBits != 32) {
            Log::Warn("DDS image '%s' is not compressed, but RGB bit depth (%d) is unsupported", name,
                      static_cast<int>(rgbBits));
            return;
        }
        // The cast widens the product to 64 bits: 32768 * 32768 * 4 is 2^32, which would wrap to 0
        // in 32 bits.
        uint64_t bytes = static_cast<uint64_t>(w) * h * 4;
        if (bytes > avail) {
            Log::Warn("DDS image '%s' has bad header or texture data", name);
            return;
        }
        byte* out = R_AllocUninit(bytes);
        std::memcpy(out, data + 128, bytes);
        pic[0] = out;
        *width = static_cast<int>(w);
        *height = static_cast<int>(h);
        // Only level 0 of layer 0 is delivered, so only it is announced:
        // further entries would be null.
        *numLayers = layers;
        *numMips = 1;
        return;
    }
    // Cube maps end here too, having set layers to 6. Compressed images that go on leave numLayers
    // at its initial 0.
    if (layers != 0) {
        Log::Warn("DDS image '%s' is unsupported compressed volume texture", name);
        return;
    }
    uint32_t blockBytes;
    uint32_t bit;
    switch (fourCC) {
    case 0x31545844:
        blockBytes = 8;
        bit = IMG_BC1;
        break;
    case 0x33545844:
        blockBytes = 16;
        bit = IMG_BC2;
        break;
    case 0x35545844:
        blockBytes = 16;
        bit = IMG_BC3;
        break;
    case 0x31495441:
    case 0x55344342:
        blockBytes = 8;
        bit = IMG_BC4;
        break;
    case 0x32495441:
    case 0x55354342:
        blockBytes = 16;
        bit = IMG_BC5;
        break;
    default:
        Log::Warn("DDS image '%s' is compressed, but FOURCC 0x%08x is unsupported", name, fourCC);
        return;
    }
    uint64_t offsets[16];
    uint64_t total = 0;
    // Each level starts where the last one ended, and its sides halve down to 1 while still taking
    // a whole block. An 8x8 image of 8-byte blocks with four levels takes 32, 8, 8 and 8 bytes, so
    // the offsets are 0, 32, 40 and 48 and the total is 56.
    for (int i = 0, lw = static_cast<int>(w), lh = static_cast<int>(h); i < mips; i++) {
        offsets[i] = total;
        total += static_cast<uint64_t>((lh + 3) / 4) * ((lw + 3) / 4) * blockBytes;
        lw = lw > 1 ? lw / 2 : 1;
        lh = lh > 1 ? lh / 2 : 1;
    }
    if (total > avail) {
        Log::Warn("DDS image '%s' has bad header or texture data", name);
        return;
    }
    // One allocation holds the chain, and the memcpy fills all of it, so it need not be cleared
    // first. pic[0] is its start; the other entries point inside it and are not allocations of
    // their own.
    byte* out = R_AllocUninit(total);
    std::memcpy(out, data + 128, total);
    for (int i = 0; i < mips; i++) {
        pic[i] = out + offsets[i];
    }
    *bits |= bit;
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    *numMips = mips;
}
