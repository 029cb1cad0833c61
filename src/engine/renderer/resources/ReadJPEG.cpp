/*
 * Decodes a JPEG from memory into RGBA pixels with opaque alpha, using libjpeg. R_DecodeJPEGImage
 * sets its recovery point before creating the decoder; OnErrorExit logs the message and jumps back
 * there, where pixels and decoder are released. Rows arrive as packed RGB in a buffer sized for
 * RGBA and are then widened in place. The outputs are written only after the decoder has finished,
 * so a failed image leaves them as they were.
 */
#include <cstdio>
// jpeglib.h needs the standard I/O declarations first.
#include <jpeglib.h>

#include <csetjmp>
#include <cstring>

#include "core/core.h"
#include "renderer/resources/ImageReaders.h"

namespace {

// Progressive files keep every coefficient in memory; beyond this the
// library fails cleanly instead of exhausting the heap.
constexpr long kMaxDecoderMemory = 512L << 20;

// mgr must stay the first member: libjpeg hands back a pointer to it, and the callbacks cast that
// to reach recover and name.
struct JpegError {
    jpeg_error_mgr mgr;
    jmp_buf recover;
    const char* name;
};

// libjpeg expects error_exit not to return, so this leaves by longjmp, which needs the frame that
// called setjmp to be still active.
[[noreturn]] void OnErrorExit(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    Log::Warn("JPG image '%s' could not be decoded: %s", err->name, text);
    longjmp(err->recover, 1);
}

void OnOutputMessage(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    Log::Notice("JPG image '%s': %s", err->name, text);
}

}  // namespace

void R_DecodeJPEGImage(const char* name, const byte* data, size_t size, byte** pic, int* width, int* height, int*,
                       int*, uint32_t*, byte) {
    jpeg_decompress_struct cinfo;
    JpegError err;
    std::memset(&cinfo, 0, sizeof(cinfo));
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = OnErrorExit;
    err.mgr.output_message = OnOutputMessage;
    err.name = name;
    // volatile because it changes between setjmp and longjmp; otherwise its value in the recovery
    // branch would be indeterminate.
    byte* volatile pixels = nullptr;
    if (setjmp(err.recover)) {
        std::free(pixels);
        jpeg_destroy_decompress(&cinfo);
        return;
    }
    jpeg_create_decompress(&cinfo);
    cinfo.mem->max_memory_to_use = kMaxDecoderMemory;
    jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(&cinfo, TRUE);
    // jpeg_read_header sets a default here, so this choice must follow it and come before
    // jpeg_start_decompress.
    cinfo.out_color_space = JCS_RGB;
    if (!R_ImageSizeAcceptable(cinfo.image_width, cinfo.image_height)) {
        Log::Warn("JPG image '%s' has an invalid format: %dx%d*4=%d, components: %d", name,
                  static_cast<int>(cinfo.image_width), static_cast<int>(cinfo.image_height),
                  static_cast<int>(cinfo.image_width * cinfo.image_height * 4), cinfo.num_components);
        jpeg_destroy_decompress(&cinfo);
        return;
    }
    jpeg_start_decompress(&cinfo);
    uint64_t w = cinfo.output_width;
    uint64_t h = cinfo.output_height;
    // The cap keeps the byte count within an int: 0x1FFFFFFF * 4 is 0x7FFFFFFC.
    if (w == 0 || h == 0 || w * h > 0x1FFFFFFF || cinfo.output_components != 3) {
        Log::Warn("JPG image '%s' has an invalid format: %dx%d*4=%d, components: %d", name, static_cast<int>(w),
                  static_cast<int>(h), static_cast<int>(w * h * 4), cinfo.output_components);
        jpeg_destroy_decompress(&cinfo);
        return;
    }
    pixels = static_cast<byte*>(std::calloc(w * h * 4, 1));
    if (!pixels) {
        jpeg_destroy_decompress(&cinfo);
        Sys::Error("Z_Malloc: Out of memory");
    }
    while (cinfo.output_scanline < h) {
        JSAMPROW row = pixels + static_cast<size_t>(cinfo.output_scanline) * w * 3;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    // Runs backward since source and target share the buffer: pixel 1 moves from bytes 3-5 to 4-7,
    // over the old place of pixel 2, which has already moved. Its own two ranges overlap as well,
    // so the three bytes are read before any is written.
    for (int64_t i = static_cast<int64_t>(w * h) - 1; i >= 0; i--) {
        byte* s = pixels + i * 3;
        byte* d = pixels + i * 4;
        byte r = s[0], g = s[1], b = s[2];
        d[0] = r;
        d[1] = g;
        d[2] = b;
        d[3] = 255;
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    *width = static_cast<int>(w);
    *height = static_cast<int>(h);
    pic[0] = pixels;
}
