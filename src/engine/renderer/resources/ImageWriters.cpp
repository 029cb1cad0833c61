/*
 * Encodes bottom-up RGB pixels as JPEG into a fixed buffer from the caller, or as PNG into a
 * growing string that can then go to the file system. Both paths run through library callbacks:
 * libjpeg gets a destination manager set on the caller's memory, libpng a write function that
 * appends to the string. A full JPEG buffer and a libpng error come back by longjmp to a setjmp in
 * the encoding function, which frees the library objects there; other libjpeg errors end in
 * Sys::Error. Rows are handed over last first, which turns the image upright without copying
 * pixels.
 */
#include "renderer/resources/ImageWriters.h"

#include <png.h>

#include <cstdio>
// jpeglib.h needs the standard I/O declarations first.
#include <jpeglib.h>

#include <csetjmp>
#include <cstring>
#include <vector>

#include "core/core.h"
#include "filesystem/filesystem.h"

namespace {

struct JpegDest {
    // Must stay the first member: EmptyOutputBuffer casts the library's manager pointer back to
    // JpegDest, which works only while both have the same address.
    jpeg_destination_mgr mgr;
    jmp_buf full;
};

void InitDestination(j_compress_ptr) {}
void TermDestination(j_compress_ptr) {}

// libjpeg calls this once no free byte is left, so an image that fills the buffer exactly also
// counts as too large. The buffer cannot grow, hence the jump to R_SaveJPGToBuffer instead of a
// return.
boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
    auto* dest = reinterpret_cast<JpegDest*>(cinfo->dest);
    longjmp(dest->full, 1);
}

// libjpeg requires that an error handler does not return. The compressor is destroyed here because
// the cleanup in R_SaveJPGToBuffer is not reached on this path.
[[noreturn]] void OnEncoderError(j_common_ptr cinfo) {
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    jpeg_destroy(cinfo);
    Sys::Error("%s", text);
}

void OnEncoderMessage(j_common_ptr cinfo) {
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    Log::Notice("%s", text);
}

struct PngSink {
    std::string* out;
};

void WriteToString(png_structp png, png_bytep data, png_size_t length) {
    auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    sink->out->append(reinterpret_cast<const char*>(data), length);
}

// Needed although it does nothing: with a null flush function libpng falls back to its own, which
// treats the io pointer as a FILE.
void FlushNothing(png_structp) {}

}  // namespace

size_t R_SaveJPGToBuffer(uint8_t* buffer, size_t bufferSize, int quality, int width, int height,
                         const uint8_t* pixels, int padding) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    JpegDest dest;
    std::memset(&cinfo, 0, sizeof(cinfo));
    cinfo.err = jpeg_std_error(&err);
    // The overrides follow jpeg_std_error, which fills in every handler, and precede
    // jpeg_create_compress, which can already report errors.
    err.error_exit = OnEncoderError;
    err.output_message = OnEncoderMessage;
    jpeg_create_compress(&cinfo);
    dest.mgr.next_output_byte = buffer;
    dest.mgr.free_in_buffer = bufferSize;
    dest.mgr.init_destination = InitDestination;
    dest.mgr.empty_output_buffer = EmptyOutputBuffer;
    dest.mgr.term_destination = TermDestination;
    cinfo.dest = &dest.mgr;
    if (setjmp(dest.full)) {
        // A full buffer loses this one frame or screenshot, not the program.
        jpeg_destroy_compress(&cinfo);
        Log::Warn("Output buffer for encoded JPEG image has insufficient size of %d bytes",
                  static_cast<int>(bufferSize));
        return 0;
    }
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    // The defaults sample luma 2x2 and chroma 1x1, so lowering component 0 to 1x1 makes all three
    // equal. This has to follow jpeg_set_defaults, which would reset it.
    cinfo.comp_info[0].h_samp_factor = 1;
    cinfo.comp_info[0].v_samp_factor = 1;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<uint8_t*>(pixels) +
                       static_cast<size_t>(height - 1 - static_cast<int>(cinfo.next_scanline)) * (width * 3 + padding);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    // Read after jpeg_finish_compress, which still emits data and the end marker. With a buffer of
    // 1000 bytes and 400 left free, 600 were written.
    size_t written = bufferSize - dest.mgr.free_in_buffer;
    jpeg_destroy_compress(&cinfo);
    return written;
}

std::string R_EncodePNG(const uint8_t* pixels, int width, int height) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) {
        return out;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return out;
    }
    // Built before setjmp, so a longjmp out of libpng does not skip its destructor.
    std::vector<png_bytep> rows(height > 0 ? height : 0);
    PngSink sink{&out};
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        // Drops what was encoded before the error, since callers recognise failure by the empty
        // string.
        out.clear();
        return out;
    }
    out.reserve(static_cast<size_t>(width) * height * 3);
    png_set_write_fn(png, &sink, WriteToString, FlushNothing);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int i = 0; i < height; i++) {
        rows[i] = const_cast<uint8_t*>(pixels) + static_cast<size_t>(height - 1 - i) * width * 3;
    }
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

void R_SavePNG(const char* name, const uint8_t* pixels, int width, int height) {
    std::string png = R_EncodePNG(pixels, width, height);
    if (png.empty()) {
        return;
    }
    FS_WriteWholeFile(name, png.data(), static_cast<int>(png.size()));
}
