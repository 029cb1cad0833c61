// Small files whose headers claim images larger than the readers take: each
// is refused with a warning naming the file before anything of that size
// is allocated, where decoding them would have taken hundreds of megabytes.

#include <zlib.h>

#include <cstring>

#include "ResourcesTestSupport.h"

namespace {

using namespace ResourcesTest;

void PutBig32(std::string& s, uint32_t v) {
    for (int i = 3; i >= 0; i--) {
        s.push_back(static_cast<char>(v >> (8 * i)));
    }
}

void PutLittle32(std::string& s, uint32_t v) {
    for (int i = 0; i < 4; i++) {
        s.push_back(static_cast<char>(v >> (8 * i)));
    }
}

void PngChunk(std::string& png, const char* type, const std::string& data) {
    PutBig32(png, static_cast<uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    png += body;
    PutBig32(png, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

// A whole, valid grey PNG of zeros: 144 MB of rows deflated to a few
// hundred kilobytes, 576 MB once decoded to RGBA.
std::string ZeroGreyPng(uint32_t w, uint32_t h) {
    std::string ihdr;
    PutBig32(ihdr, w);
    PutBig32(ihdr, h);
    ihdr += std::string("\x08\x00\x00\x00\x00", 5);
    z_stream z{};
    deflateInit(&z, Z_BEST_SPEED);
    std::vector<Bytef> row(w + 1, 0);
    std::string idat;
    std::vector<Bytef> out(1 << 16);
    for (uint32_t y = 0; y <= h; y++) {
        bool last = y == h;
        z.next_in = row.data();
        z.avail_in = last ? 0 : static_cast<uInt>(row.size());
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            idat.append(reinterpret_cast<char*>(out.data()), out.size() - z.avail_out);
        } while (z.avail_out == 0);
    }
    deflateEnd(&z);
    std::string png = "\x89PNG\r\n\x1a\n";
    PngChunk(png, "IHDR", ihdr);
    PngChunk(png, "IDAT", idat);
    PngChunk(png, "IEND", "");
    return png;
}

// The header of a lossless WebP of the given size; WebPGetInfo needs no
// more.
std::string LosslessWebpHeader(uint32_t w, uint32_t h) {
    std::string vp8l = "\x2f";
    PutLittle32(vp8l, (w - 1) | ((h - 1) << 14) | (1u << 28));
    vp8l += std::string(16, '\0');
    std::string webp = "RIFF";
    PutLittle32(webp, static_cast<uint32_t>(4 + 8 + vp8l.size()));
    webp += "WEBPVP8L";
    PutLittle32(webp, static_cast<uint32_t>(vp8l.size()));
    return webp + vp8l;
}

// A run-length TGA of one colour: runs of 128 pixels in five bytes each.
std::string OneColourTga(int w, int h) {
    std::string tga(18, '\0');
    tga[2] = 10;
    tga[12] = static_cast<char>(w & 255);
    tga[13] = static_cast<char>(w >> 8);
    tga[14] = static_cast<char>(h & 255);
    tga[15] = static_cast<char>(h >> 8);
    tga[16] = 32;
    int64_t runs = (int64_t{w} * h + 127) / 128;
    tga.reserve(tga.size() + static_cast<size_t>(runs) * 5);
    for (int64_t i = 0; i < runs; i++) {
        tga += "\xff\x10\x20\x30\x40";
    }
    return tga;
}

TEST(ImageSizeLimit, SidesAndTheByteCapBound) {
    struct Case {
        int64_t width, height;
        bool accepted;
    };
    const Case cases[] = {
        {16384, 4096, true},  // 256 MB as RGBA: the cap itself
        {16384, 4097, false}, {8192, 8193, false}, {65535, 1, true},
        {65536, 1, false},    {0, 5, false},       {5, -1, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(R_ImageSizeAcceptable(c.width, c.height), c.accepted) << c.width << "x" << c.height;
    }
    R_SetImageSideLimit(2048);
    EXPECT_TRUE(R_ImageSizeAcceptable(2048, 2048));
    EXPECT_FALSE(R_ImageSizeAcceptable(2049, 1));
    R_SetImageSideLimit(65535);
}

TEST(ImageSizeLimit, SmallFilesClaimingHugeImagesAreRefused) {
    LogRecorder log;
    struct Case {
        const char* name;
        ImageDecoderFn decode;
        std::string file;
        const char* warning;
    };
    const Case cases[] = {
        {"bomb.png", R_DecodePNGImage, ZeroGreyPng(12000, 12000),
         "PNG image 'bomb.png' is too large: 12000x12000"},
        {"bomb.webp", R_DecodeWebPImage, LosslessWebpHeader(16383, 16383),
         "WebP image 'bomb.webp' is too large: 16383x16383"},
        {"bomb.tga", R_DecodeTGAImage, OneColourTga(9000, 9000),
         "TGA image 'bomb.tga' has an invalid image size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_LT(c.file.size(), 4u << 20);
        log.Clear();
        Decoded d;
        Decode(c.decode, c.file, d, 255, c.name);
        EXPECT_FALSE(d.ok());
        EXPECT_TRUE(log.HasContaining(c.warning)) << log.Joined();
    }
}

}  // namespace
