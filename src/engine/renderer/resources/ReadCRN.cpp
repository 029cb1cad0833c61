/*
 * Unpacks a crunch-compressed image held in memory into block-compressed texels, covering its
 * levels and faces. R_DecodeCRNImage checks the file and its header, adds the matching IMG_ bit,
 * sizes one buffer for the whole chain and has the unpacker fill it level by level. The entries of
 * pic point into that buffer, ordered by level and then by face. PixelBlock owns the buffer
 * meanwhile, and ownership passes to the caller only once the last level has unpacked.
 */
#include "core/core.h"
#include "crunch/crunch.h"
#include "renderer/resources/ImageReaders.h"

void R_DecodeCRNImage(const char* name, const byte* data, size_t size, byte** pic, int* width, int* height,
                      int* numLayers, int* numMips, uint32_t* bits, byte) {
    if (size > UINT32_MAX || !crnd::crnd_check_file(data, static_cast<uint32_t>(size))) {
        Log::Warn("CRN image '%s' has an invalid header", name);
        return;
    }
    crnd::crn_header header;
    crnd::crnd_read_header(data, static_cast<uint32_t>(size), header);
    if (!R_ImageSizeAcceptable(header.width, header.height)) {
        Log::Warn("CRN image '%s' is too large: %ux%u", name, static_cast<unsigned>(header.width),
                  static_cast<unsigned>(header.height));
        return;
    }
    uint32_t bit;
    switch (header.format) {
    case crnd::cCRNFmtDXT1:
        bit = IMG_BC1;
        break;
    case crnd::cCRNFmtDXT3:
        bit = IMG_BC2;
        break;
    case crnd::cCRNFmtDXT5:
        bit = IMG_BC3;
        break;
    case crnd::cCRNFmtDXN_XY:
        bit = IMG_BC5;
        break;
    case crnd::cCRNFmtDXT5A:
        bit = IMG_BC4;
        break;
    default:
        Log::Warn("CRN image '%s' has unsupported format '%s'", name, crnd::crnd_get_format_string(header.format));
        return;
    }
    *bits |= bit;
    int faces = static_cast<int>(header.faces);
    int levels = static_cast<int>(header.levels);
    *width = static_cast<int>(header.width);
    *height = static_cast<int>(header.height);
    *numMips = levels;
    *numLayers = faces == 6 ? 6 : 0;

    uint32_t blockBytes = (header.format == crnd::cCRNFmtDXT1 || header.format == crnd::cCRNFmtDXT5A) ? 8 : 16;
    uint64_t levelSize[crnd::cCRNMaxLevels];
    uint64_t total = 0;
    for (int l = 0; l < levels; l++) {
        // Partly filled blocks round up, and the max covers levels shifted down to nothing: width
        // 10 gives 3 blocks at level 0, 2 at level 1 (5 texels) and 1 at level 4, where 10 >> 4 is
        // 0.
        uint64_t bx = std::max(1u, ((header.width >> l) + 3) / 4);
        uint64_t by = std::max(1u, ((header.height >> l) + 3) / 4);
        levelSize[l] = bx * by * blockBytes;
        total += levelSize[l] * faces;
    }

    // Declared outside the try so that the catch block can name the level that failed.
    int level = 0;
    PixelBlock block;
    try {
        crnd::UnpackerPtr unpacker(crnd::crnd_open_unpacker(data, static_cast<uint32_t>(size)));
        if (!unpacker) {
            Log::Warn("CRN image '%s' has bad data", name);
            return;
        }
        block.reset(R_ZMalloc(total));
        byte* cursor = block.get();
        for (level = 0; level < levels; level++) {
            void* dst[6];
            for (int f = 0; f < faces; f++) {
                pic[level * faces + f] = cursor;
                dst[f] = cursor;
                cursor += levelSize[level];
            }
            uint32_t bx = std::max(1u, ((header.width >> level) + 3) / 4);
            if (!crnd::crnd_unpack_mip(unpacker.get(), dst, static_cast<uint32_t>(levelSize[level]),
                                       bx * blockBytes, static_cast<uint32_t>(level))) {
                Log::Warn("CRN image '%s' has bad level '%d'", name, level);
                // block frees the buffer on return, so the address stored by the loop must not
                // stay in pic[0].
                pic[0] = nullptr;
                return;
            }
        }
    } catch (const crnd::crnd_decompression_exception& e) {
        Log::Warn("CRN image '%s' decompression failure for level '%d': %s", name, level, e.what());
        pic[0] = nullptr;
        return;
    }
    // The loop has already stored this address in pic[0]; release keeps PixelBlock from freeing
    // it.
    pic[0] = block.release();
}
