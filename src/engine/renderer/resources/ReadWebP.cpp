/*
 * Decodes a WebP file held in memory into one buffer of RGBA bytes. The results are written only
 * after the whole decode succeeds, so a failed read leaves pic, width and height as the caller set
 * them.
 */
#include <webp/decode.h>

#include "core/core.h"
#include "renderer/resources/ImageReaders.h"

void R_DecodeWebPImage(const char* name, const byte* data, size_t size, byte** pic, int* width, int* height, int*,
                       int*, uint32_t*, byte) {
    int w = 0, h = 0;
    if (!WebPGetInfo(data, size, &w, &h)) {
        Log::Warn("WebP image '%s' has an invalid format", name);
        return;
    }
    if (!R_ImageSizeAcceptable(w, h)) {
        Log::Warn("WebP image '%s' is too large: %dx%d", name, w, h);
        return;
    }
    // A 3x2 image gives a stride of 12 and a buffer of 24 bytes.
    size_t stride = static_cast<size_t>(w) * 4;
    PixelBlock block(R_ZMalloc(stride * h));
    if (!WebPDecodeRGBAInto(data, size, block.get(), stride * h, static_cast<int>(stride))) {
        Log::Warn("WebP image '%s' has bad header or data", name);
        return;
    }
    *width = w;
    *height = h;
    pic[0] = block.release();
}
