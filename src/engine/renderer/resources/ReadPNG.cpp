/*
 * Decodes a PNG from memory into 8-bit RGBA rows with libpng. R_DecodePNGImage first checks the
 * chunk lengths, then opens a reader fed by ReadFromMemory and sets a recovery point to which
 * OnError jumps. Reading the header, requesting transforms and png_read_update_info must keep
 * their order, since the row size checked before allocation is that of the transformed image.
 * Pixels go to the caller only after png_read_end, so a file that fails near its end yields no
 * image.
 */
#include <png.h>

#include <csetjmp>
#include <cstring>

#include "core/core.h"
#include "renderer/resources/ImageReaders.h"

namespace {

// libpng reports errors by longjmp: everything between the recovery point
// and the jump is plain data, released by hand.
struct PngSource {
    const byte* data;
    size_t size;
    size_t pos;
};

// pos never passes size, so the subtraction cannot wrap. png_error does not return, so a short
// file ends the decode before anything is copied.
void ReadFromMemory(png_structp png, png_bytep out, png_size_t length) {
    auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
    if (length > src->size - src->pos) {
        png_error(png, "read past the end of the file");
    }
    std::memcpy(out, src->data + src->pos, length);
    src->pos += length;
}

// libpng requires its error handler not to return; the jump lands at the setjmp in
// R_DecodePNGImage.
[[noreturn]] void OnError(png_structp png, png_const_charp message) {
    Log::Warn("libpng error: %s", message);
    png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp message) {
    Log::Warn("libpng warning: %s", message);
}

// A chunk whose declared length passes the end of the file is broken, and
// libpng would allocate that length (gigabytes from a few hundred bytes)
// before finding the file too short.
bool ChunksFitTheFile(const byte* data, size_t size) {
    // Chunks start after the 8-byte signature, and each adds 12 bytes to its data for length, type
    // and checksum. A first chunk with 13 data bytes moves at from 8 to 33.
    size_t at = 8;
    while (at + 8 <= size) {
        uint64_t length = (uint64_t{data[at]} << 24) | (uint64_t{data[at + 1]} << 16) |
                          (uint64_t{data[at + 2]} << 8) | uint64_t{data[at + 3]};
        // Inside the loop at is below size, so size - at cannot wrap. A tail of fewer than 8 bytes
        // ends the loop unexamined and is left to libpng.
        if (length + 12 > size - at) {
            return false;
        }
        at += length + 12;
    }
    return true;
}

}  // namespace

void R_DecodePNGImage(const char* name, const byte* data, size_t size, byte** pic, int* width, int* height, int*,
                      int*, uint32_t*, byte alphaByte) {
    if (!ChunksFitTheFile(data, size)) {
        // Reported as libpng's own failure would be, had it read that far.
        Log::Warn("PNG image '%s' has first exception handler called [libpng v.'%s']", name, PNG_LIBPNG_VER_STRING);
        return;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, OnError, OnWarning);
    if (!png) {
        Log::Warn("PNG image '%s' has failed png_create_read_struct() [libpng v.'%s']", name, PNG_LIBPNG_VER_STRING);
        return;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        Log::Warn("PNG image '%s' has failed png_create_info_struct() [libpng v.'%s']", name, PNG_LIBPNG_VER_STRING);
        png_destroy_read_struct(&png, nullptr, nullptr);
        return;
    }
    PngSource src{data, size, 0};
    // volatile because both change after setjmp and are read after a jump back. Whether pixels is
    // set also tells the handler if the failure came before or after its allocation.
    byte* volatile pixels = nullptr;
    png_bytep* volatile rows = nullptr;
    if (setjmp(png_jmpbuf(png))) {
        if (pixels) {
            Log::Warn("PNG image '%s' has second exception handler called [libpng v.'%s']", name,
                      PNG_LIBPNG_VER_STRING);
        } else {
            Log::Warn("PNG image '%s' has first exception handler called [libpng v.'%s']", name,
                      PNG_LIBPNG_VER_STRING);
        }
        // A stream that breaks off gives no image rather than a partly
        // decoded one.
        std::free(rows);
        std::free(pixels);
        png_destroy_read_struct(&png, &info, nullptr);
        return;
    }
    int limit = R_ImageSideLimit();
    // Set before png_read_info so that libpng itself refuses longer sides while reading the
    // header.
    png_set_user_limits(png, limit, limit);
    png_set_read_fn(png, &src, ReadFromMemory);
    png_read_info(png, info);
    png_uint_32 w = png_get_image_width(png, info);
    png_uint_32 h = png_get_image_height(png, info);
    if (!R_ImageSizeAcceptable(w, h)) {
        Log::Warn("PNG image '%s' is too large: %ux%u", name, w, h);
        png_destroy_read_struct(&png, &info, nullptr);
        return;
    }
    int bitDepth = png_get_bit_depth(png, info);
    int colorType = png_get_color_type(png, info);

    png_set_strip_16(png);
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(png);
    }
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) {
        if (bitDepth < 8) {
            png_set_expand_gray_1_2_4_to_8(png);
        }
        png_set_gray_to_rgb(png);
    }
    if (png_get_valid(png, info, PNG_INFO_tRNS)) {
        png_set_tRNS_to_alpha(png);
    }
    // colorType is the file's own and does not reflect the tRNS request above, so the filler is
    // asked for in that case too. The row size check below confirms that four bytes per pixel come
    // out.
    if (!(colorType & PNG_COLOR_MASK_ALPHA)) {
        png_set_filler(png, alphaByte, PNG_FILLER_AFTER);
    }
    if (bitDepth < 8) {
        png_set_packing(png);
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // Any other row length would not match the row pointers, which are spaced w * 4 bytes apart.
    // pixels is still null here, so the jump reports the first handler.
    if (!R_ImageSizeAcceptable(w, h) || png_get_rowbytes(png, info) != static_cast<size_t>(w) * 4) {
        png_error(png, "unexpected image size or layout");
    }

    pixels = static_cast<byte*>(std::calloc(static_cast<size_t>(w) * h * 4, 1));
    rows = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * h));
    if (!pixels || !rows) {
        Sys::Error("Z_Malloc: Out of memory");
    }
    for (png_uint_32 i = 0; i < h; i++) {
        rows[i] = pixels + static_cast<size_t>(i) * w * 4;
    }
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    // No libpng call follows that could jump back, so rows can be freed and pixels can pass to the
    // caller.
    png_destroy_read_struct(&png, &info, nullptr);
    std::free(rows);
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    pic[0] = pixels;
}
