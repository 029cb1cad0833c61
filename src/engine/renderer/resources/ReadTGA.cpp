/*
 * Turns an uncompressed or run-length coded TGA into RGBA pixels. R_DecodeTGAImage checks the
 * 18-byte header and bounds the pixel count by the bytes left before it allocates. A shared
 * cursor, cur, then moves through the data: readPixel converts one pixel and advances it but
 * checks nothing, so the bytes must be known to be there before each call. PixelBlock frees the
 * buffer on an early return, and width, height and pic[0] are set only at the end.
 */
#include <cstring>
#include <vector>

#include "core/core.h"
#include "renderer/resources/ImageReaders.h"

// Every problem is a warning naming the file and no pixels: a bad image must
// never end the frame that loads it.
void R_DecodeTGAImage(const char* name, const byte* data, size_t size, byte** pic, int* width, int* height,
                      int*, int*, uint32_t*, byte alphaByte) {
    if (size < 18) {
        Log::Warn("TGA image '%s' has an invalid image size", name);
        return;
    }
    int idLength = data[0];
    int colorMapType = data[1];
    int imageType = data[2];
    // Sizes are stored low byte first: 0x00 then 0x02 gives 512.
    int w = data[12] | (data[13] << 8);
    int h = data[14] | (data[15] << 8);
    int pixelSize = data[16];
    int attributes = data[17];

    if (imageType != 2 && imageType != 3 && imageType != 10) {
        Log::Warn(
            "TGA image '%s' has unsupported image type (%d). Only type 2 (uncompressed RGB), 3 (gray), and 10 "
            "(compressed RGB) TGA images supported",
            name, imageType);
        return;
    }
    if (colorMapType != 0) {
        Log::Warn("TGA image '%s' has color map and not supported", name);
        return;
    }
    if (pixelSize != 24 && pixelSize != 32 && imageType != 3) {
        Log::Warn(
            "TGA image '%s' has unsupported pixel size (%d). Only 32 or 24 bit images supported (except gray ones)",
            name, pixelSize);
        return;
    }
    if (!R_ImageSizeAcceptable(w, h)) {
        Log::Warn("TGA image '%s' has an invalid image size", name);
        return;
    }
    // Gray images may also carry 24 or 32 bits, and readPixel then treats them as colour.
    bool pixelOk = imageType == 3 ? (pixelSize == 8 || pixelSize == 24 || pixelSize == 32)
                                  : (pixelSize == 24 || pixelSize == 32);
    if (!pixelOk) {
        Log::Warn("TGA image '%s' has illegal pixel_size (%d)", name, pixelSize);
        return;
    }
    int bpp = pixelSize / 8;
    uint64_t texels = static_cast<uint64_t>(w) * h;
    const byte* cur = data + 18;
    const byte* end = data + size;
    if (static_cast<uint64_t>(idLength) > static_cast<uint64_t>(end - cur)) {
        Log::Warn("TGA image '%s' has an invalid image size", name);
        return;
    }
    cur += idLength;
    // Without run-length coding every pixel is in the file; with it each
    // packet holds at least one pixel for up to 128: both bound the size
    // before allocating.
    uint64_t avail = static_cast<uint64_t>(end - cur);
    // With run-length coding, 100 remaining bytes admit at most 12800 texels.
    if ((imageType != 10 && avail < texels * bpp) || (imageType == 10 && avail * 128 < texels)) {
        Log::Warn("TGA image '%s' has an invalid image size", name);
        return;
    }

    PixelBlock block(R_ZMalloc(texels * 4));
    byte* out = block.get();
    // Colour pixels are stored blue first, so bytes 0 and 2 trade places. A 1-byte pixel is spread
    // over the three colours, and alpha comes from the file only at 4 bytes per pixel.
    auto readPixel = [&](byte* p) {
        if (bpp == 1) {
            p[0] = p[1] = p[2] = cur[0];
            p[3] = alphaByte;
        } else {
            p[0] = cur[2];
            p[1] = cur[1];
            p[2] = cur[0];
            p[3] = bpp == 4 ? cur[3] : alphaByte;
        }
        cur += bpp;
    };

    // Rows are filled from the last one upward.
    if (imageType != 10) {
        // No check per pixel is needed: the test on avail above has covered the whole image.
        for (int row = h - 1; row >= 0; row--) {
            byte* p = out + static_cast<size_t>(row) * w * 4;
            for (int col = 0; col < w; col++, p += 4) {
                readPixel(p);
            }
        }
    } else {
        // row and col live outside the packet loop, so a packet may run past the end of a row and
        // the next one carries on from there.
        int row = h - 1;
        int col = 0;
        while (row >= 0) {
            if (cur >= end) {
                Log::Warn("TGA image '%s' has an invalid image size", name);
                return;
            }
            int header = *cur++;
            // The low seven bits hold the count less one and the top bit marks a run: 0x83 repeats
            // one pixel four times, 0x03 is followed by four separate pixels.
            int count = (header & 0x7F) + 1;
            bool run = header & 0x80;
            byte pixel[4];
            if (run) {
                // A run needs one pixel in the file however long it is, while a literal packet
                // needs all count of them.
                if (end - cur < bpp) {
                    Log::Warn("TGA image '%s' has an invalid image size", name);
                    return;
                }
                readPixel(pixel);
            } else if (end - cur < static_cast<ptrdiff_t>(count) * bpp) {
                Log::Warn("TGA image '%s' has an invalid image size", name);
                return;
            }
            // The row test drops pixels that a last packet holds beyond the image; they would
            // otherwise land outside the buffer.
            for (int i = 0; i < count && row >= 0; i++) {
                byte* p = out + (static_cast<size_t>(row) * w + col) * 4;
                if (run) {
                    std::memcpy(p, pixel, 4);
                } else {
                    readPixel(p);
                }
                if (++col == w) {
                    col = 0;
                    row--;
                }
            }
        }
    }

    // The fill put the file's first row at the bottom; with this bit set it belongs at the top, so
    // rows are swapped in pairs. With h = 5, row 0 trades with 4 and 1 with 3, and row 2 stays.
    if (attributes & 0x20) {
        std::vector<byte> tmp(static_cast<size_t>(w) * 4);
        for (int i = 0; i < h / 2; i++) {
            byte* a = out + static_cast<size_t>(i) * w * 4;
            byte* b = out + static_cast<size_t>(h - 1 - i) * w * 4;
            std::memcpy(tmp.data(), a, tmp.size());
            std::memcpy(a, b, tmp.size());
            std::memcpy(b, tmp.data(), tmp.size());
        }
    }
    *width = w;
    *height = h;
    // release gives up ownership; without it PixelBlock would free what pic[0] points to.
    pic[0] = block.release();
}
