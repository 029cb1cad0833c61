// TGA files built by hand: the header, uncompressed and run-length pixels,
// both origins, and the refusals.

#include "ResourcesTestSupport.h"

namespace {

using namespace ResourcesTest;

// Builds the 18-byte header from zeroes, so a field not set here stays 0. Width and height are
// split low byte first: a width of 300 becomes 44 and then 1. The id bytes are appended as well,
// so pixel data added by the caller starts at 18 + idLength.
std::string Header(int type, int w, int h, int bits, int attributes, int idLength = 0, int colorMap = 0) {
    std::string s(18, '\0');
    s[0] = static_cast<char>(idLength);
    s[1] = static_cast<char>(colorMap);
    s[2] = static_cast<char>(type);
    s[12] = static_cast<char>(w & 255);
    s[13] = static_cast<char>(w >> 8);
    s[14] = static_cast<char>(h & 255);
    s[15] = static_cast<char>(h >> 8);
    s[16] = static_cast<char>(bits);
    s[17] = static_cast<char>(attributes);
    return s + std::string(idLength, 'i');
}

// The file pixel of an RGBA texel in the given depth.
std::string FilePixel(const byte* t, int bits) {
    // A grey pixel keeps only the red channel, which is why Expected copies red into green and
    // blue for this depth.
    if (bits == 8) {
        return std::string(1, static_cast<char>(t[0]));
    }
    // Colours are stored blue, green, red, with alpha last and only at 32 bits.
    std::string s = {static_cast<char>(t[2]), static_cast<char>(t[1]), static_cast<char>(t[0])};
    if (bits == 32) {
        s.push_back(static_cast<char>(t[3]));
    }
    return s;
}

// Rows in file order: bottom-up unless the origin is at the top.
std::string Uncompressed(const std::vector<byte>& img, int w, int h, int bits, bool topOrigin) {
    std::string s;
    for (int i = 0; i < h; i++) {
        // With h = 3 and a bottom origin, i = 0, 1, 2 picks rows 2, 1, 0.
        int row = topOrigin ? i : h - 1 - i;
        for (int x = 0; x < w; x++) {
            s += FilePixel(&img[(static_cast<size_t>(row) * w + x) * 4], bits);
        }
    }
    return s;
}

// The image is taken by value, so the caller's pattern survives for the next case. Below 32 bits
// the file carries no alpha, so each texel gets the alpha that was handed to the decoder.
std::vector<byte> Expected(std::vector<byte> img, int bits, byte alpha) {
    for (size_t i = 0; i < img.size(); i += 4) {
        if (bits == 8) {
            img[i + 1] = img[i + 2] = img[i];
        }
        if (bits != 32) {
            img[i + 3] = alpha;
        }
    }
    return img;
}

TEST(TgaReader, UncompressedTypesInBothOrigins) {
    LogRecorder log;
    const int w = 5, h = 3;
    std::vector<byte> img = Pattern(w, h, true);
    struct Case {
        int type, bits;
    };
    for (Case c : {Case{2, 24}, Case{2, 32}, Case{3, 8}, Case{3, 24}, Case{3, 32}}) {
        for (bool top : {false, true}) {
            // The three id bytes sit between header and pixels; a reader that did not skip them
            // would shift every pixel. Attribute 0x20 marks the top origin.
            std::string file = Header(c.type, w, h, c.bits, top ? 0x20 : 0, 3) + Uncompressed(img, w, h, c.bits, top);
            Decoded d;
            // An alpha of 99 instead of 255 shows that the value comes from the argument and not
            // from a fixed opaque default.
            Decode(R_DecodeTGAImage, file, d, 99);
            ASSERT_TRUE(d.ok()) << c.type << " " << c.bits << log.Joined();
            EXPECT_EQ(d.Rgba(), Expected(img, c.bits, 99)) << c.type << " " << c.bits << " top " << top;
        }
    }
}

TEST(TgaReader, RunLengthPacketsCrossRowsAndStopAtRowZero) {
    const int w = 3, h = 2;
    // Bottom row (row 1): a run of 4 red pixels covers it and the first
    // pixel of row 0; then 2 literal pixels; then a run of 100 that must
    // stop when row 0 is full.
    std::string data = Header(10, w, h, 24, 0);
    // The high bit marks a run and the low seven bits hold the count less one, so 0x80 | 3 repeats
    // the next pixel four times.
    data += static_cast<char>(0x80 | 3);
    data += std::string{0, 0, static_cast<char>(255)};
    // Without the high bit the packet is literal: 1 means two pixels follow, here blue and then
    // green in file order.
    data += static_cast<char>(1);
    data += std::string{static_cast<char>(255), 0, 0};
    data += std::string{0, static_cast<char>(255), 0};
    // The packets before have already filled all 3 * 2 = 6 pixels, so nothing of this run's colour
    // may show up in the result.
    data += static_cast<char>(0x80 | 99);
    data += std::string{1, 2, 3};
    Decoded d;
    Decode(R_DecodeTGAImage, data, d);
    ASSERT_TRUE(d.ok());
    std::vector<byte> expect = {255, 0, 0, 255, 0, 0, 255, 255, 0, 255, 0, 255,  // row 0
                                255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255};
    EXPECT_EQ(d.Rgba(), expect);

    // Top origin: the same packets give the rows swapped.
    data[17] = 0x20;
    Decoded t;
    Decode(R_DecodeTGAImage, data, t);
    ASSERT_TRUE(t.ok());
    // Twelve bytes are one row of three RGBA pixels.
    std::vector<byte> swapped(expect.begin() + 12, expect.end());
    swapped.insert(swapped.end(), expect.begin(), expect.begin() + 12);
    EXPECT_EQ(t.Rgba(), swapped);
}

TEST(TgaReader, RefusalsAreWarnings) {
    LogRecorder log;
    std::vector<byte> img = Pattern(4, 4, true);
    std::string good = Header(2, 4, 4, 32, 0) + Uncompressed(img, 4, 4, 32, false);
    struct Case {
        std::string file;
        const char* warning;
    };
    // Each entry is meant to fail for one reason. The 16-bit grey file brings its full 4 * 4 * 2 =
    // 32 bytes, so its size is not at fault. 0x85 announces a run without its colour, 0x05
    // announces six pixels but has bytes for one, and ten bytes are less than a header.
    std::vector<Case> cases = {
        {Header(1, 4, 4, 8, 0, 0, 1), "has unsupported image type (1)"},
        {Header(2, 4, 4, 32, 0, 0, 1), "has color map and not supported"},
        {Header(2, 4, 4, 16, 0), "has unsupported pixel size (16)"},
        {Header(3, 4, 4, 16, 0) + std::string(32, 'x'), "has illegal pixel_size (16)"},
        {Header(2, 0, 4, 32, 0), "has an invalid image size"},
        {good.substr(0, good.size() - 1), "has an invalid image size"},
        {Header(10, 4, 4, 32, 0) + std::string(1, static_cast<char>(0x85)), "has an invalid image size"},
        {Header(10, 4, 4, 32, 0) + std::string(1, static_cast<char>(0x05)) + "abcd", "has an invalid image size"},
        {Header(2, 4, 4, 32, 0, 200), "has an invalid image size"},
        {std::string(10, '\0'), "has an invalid image size"},
    };
    for (const Case& c : cases) {
        // Several cases expect the same text, so a warning left from the case before would hide a
        // missing one.
        log.Clear();
        Decoded d;
        Decode(R_DecodeTGAImage, c.file, d, 255, "bad.tga");
        EXPECT_FALSE(d.ok()) << c.warning;
        EXPECT_TRUE(log.HasContaining(std::string("TGA image 'bad.tga' ") + c.warning)) << c.warning << log.Joined();
    }
}

}  // namespace
