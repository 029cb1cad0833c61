// The size checks of the PNG and WebP readers at the real side limit of a
// renderer: the input is a format byte (even PNG, odd WebP), a claimed
// width and height (16 bits each, big-endian) and a body. The harness
// writes the header of that size in front of the body (for PNG a valid
// IHDR of a grey image and the body as its IDAT, for WebP a lossless
// header), so the sizes the checks see are the fuzzer's. An image that
// comes back has the claimed size and is within the limits; a size past
// them never gives one.

#include <zlib.h>

#include <cstdlib>
#include <string>

#include "renderer/resources/ImageReaders.h"

namespace {

void PutBig32(std::string& s, uint32_t v) {
    for (int i = 3; i >= 0; i--)
        s.push_back(static_cast<char>(v >> (8 * i)));
}

void PutLittle32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; i++)
        s.push_back(static_cast<char>(v >> (8 * i)));
}

void PngChunk(std::string& png, const char* type, const std::string& data) {
    PutBig32(png, static_cast<uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    png += body;
    PutBig32(png, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

std::string Png(uint32_t w, uint32_t h, const std::string& idat) {
    std::string ihdr;
    PutBig32(ihdr, w);
    PutBig32(ihdr, h);
    ihdr += std::string("\x08\x00\x00\x00\x00", 5);
    std::string png = "\x89PNG\r\n\x1a\n";
    PngChunk(png, "IHDR", ihdr);
    PngChunk(png, "IDAT", idat);
    PngChunk(png, "IEND", "");
    return png;
}

std::string Webp(uint32_t w, uint32_t h, const std::string& rest) {
    std::string vp8l = "\x2f";
    PutLittle32(vp8l, ((w - 1) & 0x3fff) | (((h - 1) & 0x3fff) << 14) | (1u << 28));
    vp8l += rest;
    std::string webp = "RIFF";
    PutLittle32(webp, static_cast<uint32_t>(4 + 8 + vp8l.size()));
    webp += "WEBPVP8L";
    PutLittle32(webp, static_cast<uint32_t>(vp8l.size()));
    return webp + vp8l;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5 || size > 65536)
        return 0;
    // llvmpipe's limit, as a renderer sets it.
    R_SetImageSideLimit(16384);
    bool png = (data[0] & 1) == 0;
    uint32_t w = (uint32_t{data[1]} << 8) | data[2];
    uint32_t h = (uint32_t{data[3]} << 8) | data[4];
    std::string body(reinterpret_cast<const char*>(data) + 5, size - 5);
    // WebP sizes run from 1 to 16384.
    if (!png) {
        w = (w & 0x3fff) + 1;
        h = (h & 0x3fff) + 1;
    }
    std::string file = png ? Png(w, h, body) : Webp(w, h, body);
    byte* pic[MAX_IMAGE_LEVEL_POINTERS] = {};
    int width = 0, height = 0, layers = 0, mips = 0;
    uint32_t bits = 0;
    (png ? R_DecodePNGImage : R_DecodeWebPImage)("fuzz", reinterpret_cast<const byte*>(file.data()),
                                                 file.size(), pic, &width, &height, &layers, &mips, &bits,
                                                 255);
    if (pic[0] && (static_cast<uint32_t>(width) != w || static_cast<uint32_t>(height) != h ||
                   !R_ImageSizeAcceptable(width, height)))
        __builtin_trap();
    if (!R_ImageSizeAcceptable(w, h) && pic[0])
        __builtin_trap();
    std::free(pic[0]);
    return 0;
}
