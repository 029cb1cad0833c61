// Stand-in until the renderer resources are built: the JPEG and PNG
// writers the screenshots use.

#include <cstddef>
#include <cstdio>

#include <jpeglib.h>
#include <png.h>

#include <csetjmp>
#include <cstring>
#include <vector>

#include "filesystem/filesystem.h"
#include "renderer/resources/resources.h"

namespace {

struct JpegError {
    // First member on purpose: JpegErrorExit turns libjpeg's jpeg_error_mgr pointer back into a
    // JpegError by a plain cast.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

// Every fatal libjpeg error lands at the setjmp in R_SaveJPGToBuffer, which destroys the
// compressor and returns 0. The message is not formatted or logged on the way.
void JpegErrorExit(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

struct BufferDestination {
    jpeg_destination_mgr manager;
    size_t size;
};

void InitDestination(j_compress_ptr) {}

// The caller's buffer is full: the encoding fails instead of overrunning it.
boolean EmptyOutputBuffer(j_compress_ptr info) {
    // Control does not come back from this call, because the installed handler jumps; the return
    // below only completes the signature.
    info->err->error_exit(reinterpret_cast<j_common_ptr>(info));
    return FALSE;
}

void TermDestination(j_compress_ptr) {}

}  // namespace

size_t R_SaveJPGToBuffer(uint8_t* buffer, size_t bufferSize, int quality, int width, int height,
                         const uint8_t* rgb, int padding) {
    // Zero or negative sizes must stop here: the later casts to the unsigned JDIMENSION would turn
    // -1 into a huge dimension.
    if (width <= 0 || height <= 0 || bufferSize == 0) {
        return 0;
    }
    jpeg_compress_struct info{};
    JpegError error{};
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = JpegErrorExit;
    BufferDestination destination{};
    // Armed before jpeg_create_compress, so an error during creation is caught too. The zeroed
    // struct matters then, as jpeg_destroy_compress skips an object that has no memory manager
    // yet.
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&info);
        return 0;
    }
    jpeg_create_compress(&info);
    destination.manager.next_output_byte = buffer;
    destination.manager.free_in_buffer = bufferSize;
    destination.manager.init_destination = InitDestination;
    destination.manager.empty_output_buffer = EmptyOutputBuffer;
    destination.manager.term_destination = TermDestination;
    destination.size = bufferSize;
    info.dest = &destination.manager;
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    // Full-resolution colour: no chroma subsampling.
    for (int i = 0; i < info.num_components; i++) {
        info.comp_info[i].h_samp_factor = 1;
        info.comp_info[i].v_samp_factor = 1;
    }
    jpeg_start_compress(&info, TRUE);
    // Distance between row starts, padding included: width 10 with padding 2 gives 32 bytes, of
    // which libjpeg reads the first 30.
    size_t rowStride = static_cast<size_t>(width) * 3 + static_cast<size_t>(padding);
    while (info.next_scanline < info.image_height) {
        // Rows come bottom row first; JPEG stores the top row first.
        const uint8_t* row = rgb + rowStride * (info.image_height - 1 - info.next_scanline);
        JSAMPROW rows[1] = {const_cast<JSAMPROW>(row)};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    // free_in_buffer counts down from bufferSize as libjpeg writes, and is final only after
    // jpeg_finish_compress.
    size_t written = bufferSize - destination.manager.free_in_buffer;
    jpeg_destroy_compress(&info);
    return written;
}

namespace {

void PngWrite(png_structp png, png_bytep data, png_size_t length) {
    auto* out = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void PngFlush(png_structp) {}

}  // namespace

// The whole PNG is built in memory and written in one call, so a failed encoding does not touch
// the file.
void R_SavePNG(const char* name, const uint8_t* rgb, int width, int height) {
    if (width <= 0 || height <= 0) {
        return;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) {
        return;
    }
    png_infop pngInfo = png_create_info_struct(png);
    std::vector<uint8_t> out;
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    // A null info struct and a later libpng error share this cleanup. The vectors are constructed
    // above it, so the jump back does not pass over their destructors.
    if (!pngInfo || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &pngInfo);
        Log::Warn("R_SavePNG: could not encode %s", name);
        return;
    }
    png_set_write_fn(png, &out, PngWrite, PngFlush);
    png_set_IHDR(png, pngInfo, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    size_t rowStride = static_cast<size_t>(width) * 3;
    for (int i = 0; i < height; i++) {
        // Only pointers are stored, so the caller's pixels must stay valid until png_write_png is
        // done. With height 3, rows[0] points at source row 2 and rows[2] at source row 0.
        rows[i] = const_cast<png_bytep>(rgb + rowStride * static_cast<size_t>(height - 1 - i));
    }
    // png_write_png takes both header and rows from the info struct, so png_set_IHDR and this call
    // must come first.
    png_set_rows(png, pngInfo, rows.data());
    png_write_png(png, pngInfo, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &pngInfo);
    // The length is passed on as an int, which a larger size would overflow.
    if (out.size() > static_cast<size_t>(INT32_MAX)) {
        return;
    }
    FS_WriteWholeFile(name, out.data(), static_cast<int>(out.size()));
}
