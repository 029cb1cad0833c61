// The JPEG and PNG encoders round-trip through the readers (libjpeg and
// libpng on the other side).

#include "ResourcesTestSupport.h"
#include "renderer/resources/ImageWriters.h"

namespace {

using namespace ResourcesTest;

// Bottom-up RGB rows of an RGBA pattern.
std::vector<uint8_t> BottomUpRgb(const std::vector<byte>& rgba, int w, int h) {
    std::vector<uint8_t> out;
    // Walks from the last row to the first, since the input is top row first; the fourth byte of
    // each texel is dropped.
    for (int y = h - 1; y >= 0; y--) {
        for (int x = 0; x < w; x++) {
            const byte* t = &rgba[(static_cast<size_t>(y) * w + x) * 4];
            out.insert(out.end(), t, t + 3);
        }
    }
    return out;
}

TEST(ImageWriters, PngRoundTripsUpright) {
    // Bottom row red, top row blue: the file's first row is blue.
    std::vector<uint8_t> rgb = {255, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 255};
    std::string png = R_EncodePNG(rgb.data(), 2, 2);
    Decoded d;
    Decode(R_DecodePNGImage, png, d);
    ASSERT_TRUE(d.ok());
    // The decoded picture is top row first, so blue leads, and alpha is filled with 255 because
    // the encoder was given none.
    std::vector<byte> expect = {0, 0, 255, 255, 0, 0, 255, 255, 255, 0, 0, 255, 255, 0, 0, 255};
    EXPECT_EQ(d.Rgba(), expect);

    // Noise encodes larger than its pixels: the buffer grows.
    std::vector<uint8_t> noise(3 * 5 * 3);
    // A fixed seed gives the same noise on every run. The unsigned product wraps by definition,
    // and the byte is taken from bit 16 up because the low bits of such a generator repeat
    // quickly.
    uint32_t seed = 12345;
    for (uint8_t& b : noise) {
        seed = seed * 1103515245 + 12345;
        b = static_cast<uint8_t>(seed >> 16);
    }
    std::string big = R_EncodePNG(noise.data(), 5, 3);
    EXPECT_GT(big.size(), noise.size());
    Decoded n;
    Decode(R_DecodePNGImage, big, n);
    ASSERT_TRUE(n.ok());
    std::vector<byte> rgba = n.Rgba();
    // PNG is lossless, so after flipping back to bottom-up order the bytes must be equal, not just
    // close.
    EXPECT_EQ(BottomUpRgb(rgba, 5, 3), noise);
}

TEST(ImageWriters, JpegRoundTripsAndAFullBufferOnlyWarns) {
    LogRecorder log;
    const int w = 64, h = 48;
    std::vector<byte> pattern = Pattern(w, h, false);
    std::vector<uint8_t> rgb = BottomUpRgb(pattern, w, h);
    std::vector<uint8_t> buffer(w * h * 3);
    size_t n = R_SaveJPGToBuffer(buffer.data(), buffer.size(), 90, w, h, rgb.data(), 0);
    ASSERT_GT(n, 0u);
    Decoded d;
    // Only the first n bytes of the buffer are the encoded file; the rest is unused room.
    Decode(R_DecodeJPEGImage, std::string(buffer.begin(), buffer.begin() + n), d);
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d.width, w);
    EXPECT_EQ(d.height, h);
    // JPEG loses detail, so the pictures are compared by signal-to-noise ratio instead of byte by
    // byte.
    EXPECT_GT(Psnr(d.Rgba(), pattern), 30.0);

    // The same flat picture is first encoded with ample room, so the failure with 100 bytes can
    // only come from the buffer size.
    std::vector<uint8_t> grey(256 * 256 * 3, 128);
    std::vector<uint8_t> out(grey.size());
    EXPECT_GT(R_SaveJPGToBuffer(out.data(), out.size(), 90, 256, 256, grey.data(), 0), 0u);
    std::vector<uint8_t> tiny(100);
    // A return of 0 is how the caller learns that the picture did not fit; the warning in the log
    // goes with it.
    EXPECT_EQ(R_SaveJPGToBuffer(tiny.data(), tiny.size(), 90, 256, 256, grey.data(), 0), 0u);
    EXPECT_TRUE(log.HasContaining("Output buffer for encoded JPEG image has insufficient size of 100 bytes"));
}

}  // namespace
