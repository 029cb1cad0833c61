// The readers against files made by independent encoders (ImageMagick,
// cwebp, cjpeg) and decoded by independent decoders for reference, and
// against hand-built headers for the formats no Debian tool writes.

#include <cmath>
#include <cstring>

#include <png.h>

#include "ResourcesTestSupport.h"

namespace {

using namespace ResourcesTest;
using TestSupport::TempDir;

const char* const kConvert = "convert-im6.q16";

// A missing tool skips the test rather than failing it, because GTEST_SKIP in SetUp keeps the test
// body from running. The fixture's recorder collects the warnings that the refusal tests search
// and that failing checks print.
class ToolImages : public ::testing::Test {
protected:
    void SetUp() override {
        // dwebp and djpeg are run as well but not looked for here; Debian ships them in the same
        // packages as cwebp and cjpeg.
        if (!HaveTool(kConvert) || !HaveTool("cwebp") || !HaveTool("cjpeg")) {
            GTEST_SKIP() << "needs ImageMagick, webp and libjpeg-turbo-progs (tools/packages/images.txt)";
        }
    }
    // The pattern as a raw RGBA file of its size.
    std::string Raw(int w, int h, bool alpha) {
        std::vector<byte> p = Pattern(w, h, alpha);
        // Size and alpha go into the name, so different sources in one directory do not overwrite
        // each other: 37 x 23 with alpha becomes src37x23a.raw.
        std::string path = dir / ("src" + std::to_string(w) + "x" + std::to_string(h) + (alpha ? "a" : "") + ".raw");
        WriteBytes(path, std::string(p.begin(), p.end()));
        return path;
    }
    // Raw RGBA has no header, so the size and depth must stand before the input name. The options
    // follow the input and so act on the loaded pixels. The prefix, such as "PNG8:", forces a
    // format variant; without one the extension of the output name picks the format.
    std::string Convert(const std::string& in, int w, int h, const std::string& options, const std::string& out,
                        const std::string& prefix = "") {
        std::string path = dir / out;
        // EXPECT rather than ASSERT, since a fatal assertion can only return from a void function.
        // After a failed run the path is still returned, and the caller goes on with it.
        EXPECT_TRUE(RunQuiet(std::string(kConvert) + " -size " + std::to_string(w) + "x" + std::to_string(h) +
                        " -depth 8 rgba:" + ShellQuote(in) + " " + options + " " + prefix + ShellQuote(path)));
        return path;
    }
    // ImageMagick's own decode of a file as RGBA.
    std::vector<byte> Reference(const std::string& file) {
        std::string out = file + ".ref.raw";
        EXPECT_TRUE(RunQuiet(std::string(kConvert) + " " + ShellQuote(file) + " -depth 8 rgba:" + ShellQuote(out)));
        std::string bytes = ReadBytes(out);
        return std::vector<byte>(bytes.begin(), bytes.end());
    }

    TempDir dir{"images"};
    LogRecorder log;
};

int MaxDifference(const std::vector<byte>& a, const std::vector<byte>& b) {
    // 256 is more than two bytes can differ by, so a size mismatch fails whatever tolerance the
    // caller allows.
    if (a.size() != b.size()) {
        return 256;
    }
    int m = 0;
    for (size_t i = 0; i < a.size(); i++) {
        // The operands are promoted to int before the subtraction, so a negative difference does
        // not wrap before abs.
        m = std::max(m, std::abs(a[i] - b[i]));
    }
    return m;
}

TEST_F(ToolImages, PngVariantsMatchAnIndependentDecode) {
    struct Case {
        const char* what;
        bool alpha;
        std::string options;
        std::string prefix;
        int tolerance;
    };
    // The 16-bit case allows a difference of one because two decoders may round differently when
    // they reduce a sample to 8 bits; the others must match exactly.
    std::vector<Case> cases = {
        {"palette and tRNS", true, "-channel A -threshold 50% +channel", "PNG8:", 0},
        {"grey", false, "-colorspace Gray -define png:color-type=0", "", 0},
        {"grey with alpha", true, "-colorspace Gray -define png:color-type=4", "", 0},
        {"16-bit", true, "-depth 16", "PNG64:", 1},
        {"interlaced", true, "-interlace PNG", "", 0},
        {"rgb", false, "", "PNG24:", 0},
    };
    for (const Case& c : cases) {
        // Neither 37 nor 23 is a multiple of 8, so the interlaced case has passes that end in a
        // partly filled 8 x 8 cell.
        std::string file = Convert(Raw(37, 23, c.alpha), 37, 23, c.options, "x.png", c.prefix);
        Decoded d;
        Decode(R_DecodePNGImage, ReadBytes(file), d);
        ASSERT_TRUE(d.ok()) << c.what << log.Joined();
        EXPECT_EQ(d.width, 37);
        EXPECT_EQ(d.height, 23);
        EXPECT_LE(MaxDifference(d.Rgba(), Reference(file)), c.tolerance) << c.what;
    }
}

TEST_F(ToolImages, GreyPngWithoutAlphaTakesTheAlphaByte) {
    std::string file = Convert(Raw(8, 8, false), 8, 8, "-colorspace Gray -define png:color-type=0", "g.png");
    Decoded d;
    // Colour type 0 stores no alpha, so the 77 passed here has to turn up as the fourth byte of
    // the pixels. A value other than 255 tells it apart from a fixed opaque alpha.
    Decode(R_DecodePNGImage, ReadBytes(file), d, 77);
    ASSERT_TRUE(d.ok());
    std::vector<byte> p = d.Rgba();
    for (size_t i = 0; i < p.size(); i += 4) {
        EXPECT_EQ(p[i], p[i + 1]);
        EXPECT_EQ(p[i], p[i + 2]);
        EXPECT_EQ(p[i + 3], 77);
    }
}

// At one bit per pixel a row of 21 takes two full bytes and five bits of a third, and the
// interlace passes are narrower still. Both files hold the same pixels, so the two decodes can be
// compared with each other without a reference.
TEST_F(ToolImages, OneBitInterlacedPngEqualsItsPlainTwin) {
    std::string raw = Raw(21, 13, false);
    std::string plain = Convert(raw, 21, 13, "-monochrome", "m.png");
    std::string inter = Convert(raw, 21, 13, "-monochrome -interlace PNG", "mi.png");
    Decoded a, b;
    Decode(R_DecodePNGImage, ReadBytes(plain), a);
    Decode(R_DecodePNGImage, ReadBytes(inter), b);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(a.Rgba(), b.Rgba());
}

// The first chunk after IHDR claims 2 GB: refused before libpng would
// allocate that, under the name libpng's own failure gives.
TEST_F(ToolImages, PngChunkLongerThanTheFileIsRefusedWithTheHandlerText) {
    std::string bytes = ReadBytes(Convert(Raw(9, 5, true), 9, 5, "", "long.png"));
    // The signature takes 8 bytes and IHDR 25 (length 4, type 4, data 13, checksum 4), so the next
    // chunk's big-endian length is at 33 to 36. The bytes written there make it 0x7fffffff.
    ASSERT_GT(bytes.size(), 37u);
    bytes[33] = '\x7f';
    bytes[34] = bytes[35] = bytes[36] = '\xff';
    Decoded d;
    Decode(R_DecodePNGImage, bytes, d, 255, "long.png");
    EXPECT_FALSE(d.ok());
    EXPECT_TRUE(log.HasContaining(std::string("PNG image 'long.png' has first exception handler called [libpng v.'") +
                                  PNG_LIBPNG_VER_STRING + "']"))
        << log.Joined();
}

TEST_F(ToolImages, ColourMappedTgaIsRefusedCleanly) {
    std::string mapped = Convert(Raw(19, 7, true), 19, 7, "-type Palette", "p.tga");
    Decoded d;
    Decode(R_DecodeTGAImage, ReadBytes(mapped), d, 255, "p.tga");
    EXPECT_FALSE(d.ok());
    // The number in the warning is the image type from the TGA header, where 1 means
    // colour-mapped.
    EXPECT_TRUE(log.HasContaining("TGA image 'p.tga' has unsupported image type (1)")) << log.Joined();
}

// The alpha byte is dropped, as PPM holds three samples per pixel. The vector must hold whole
// four-byte pixels, w * h of them, for the header to be true.
std::string Ppm(int w, int h, const std::vector<byte>& rgba) {
    std::string s = "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    for (size_t i = 0; i < rgba.size(); i += 4) {
        s.append(reinterpret_cast<const char*>(&rgba[i]), 3);
    }
    return s;
}

// The netpbm output of djpeg as RGBA with alpha 255.
std::vector<byte> FromPnm(const std::string& pnm) {
    // Header: magic, width, height, maxval, one white-space byte.
    size_t pos = 0;
    int fields = 0;
    std::string magic;
    // Each turn skips white space and then one word, so for "P6\n40 24\n255\n" the loop stops on
    // the newline after 255.
    while (fields < 4 && pos < pnm.size()) {
        while (pos < pnm.size() && isspace(static_cast<unsigned char>(pnm[pos]))) {
            pos++;
        }
        size_t start = pos;
        while (pos < pnm.size() && !isspace(static_cast<unsigned char>(pnm[pos]))) {
            pos++;
        }
        if (fields == 0) {
            magic = pnm.substr(start, pos - start);
        }
        fields++;
    }
    // Exactly one byte is skipped, not a run of white space: the first sample may itself have the
    // value of a space or newline, such as 10.
    pos++;
    // "P5" is the grey form that the -grayscale case yields; its single sample is repeated into
    // red, green and blue.
    int channels = magic == "P5" ? 1 : 3;
    std::vector<byte> out;
    for (size_t i = pos; i + channels <= pnm.size(); i += channels) {
        for (int c = 0; c < 3; c++) {
            out.push_back(static_cast<byte>(pnm[i + (channels == 1 ? 0 : c)]));
        }
        out.push_back(255);
    }
    return out;
}

TEST_F(ToolImages, JpegColourGreyAndProgressiveMatchDjpeg) {
    std::vector<byte> source = Pattern(40, 24, false);
    std::string ppm = dir / "src.ppm";
    WriteBytes(ppm, Ppm(40, 24, source));
    for (const char* opts : {"-quality 90", "-grayscale", "-progressive"}) {
        std::string jpg = dir / "x.jpg";
        ASSERT_TRUE(RunQuiet(std::string("cjpeg ") + opts + " -outfile " + ShellQuote(jpg) + " " + ShellQuote(ppm)));
        std::string ref = dir / "ref.pnm";
        ASSERT_TRUE(RunQuiet("djpeg -pnm -outfile " + ShellQuote(ref) + " " + ShellQuote(jpg)));
        Decoded d;
        Decode(R_DecodeJPEGImage, ReadBytes(jpg), d);
        ASSERT_TRUE(d.ok()) << opts << log.Joined();
        EXPECT_EQ(d.width, 40);
        EXPECT_EQ(d.height, 24);
        // There is no tolerance here, so the reader must use the same inverse transform and chroma
        // upsampling as djpeg does by default; changing either can break this check.
        EXPECT_EQ(d.Rgba(), FromPnm(ReadBytes(ref))) << opts;
    }
}

TEST_F(ToolImages, JpegOfFourComponentsIsRefusedWithAWarning) {
    std::string file = Convert(Raw(16, 16, false), 16, 16, "-colorspace CMYK", "cmyk.jpg");
    Decoded d;
    Decode(R_DecodeJPEGImage, ReadBytes(file), d, 255, "cmyk.jpg");
    EXPECT_FALSE(d.ok());
    EXPECT_TRUE(log.HasContaining("JPG image 'cmyk.jpg'")) << log.Joined();
}

// A JPEG whose frame header claims 12000x12000: refused before the 576 MB
// it would decode to are allocated.
TEST_F(ToolImages, JpegClaimingAHugeFrameIsRefused) {
    std::string file = Convert(Raw(16, 16, false), 16, 16, "", "small.jpg");
    std::string bytes = ReadBytes(file);
    // FF C0 marks a baseline frame header. After the marker come a length of two bytes and a
    // precision of one, which puts the height at +5 and the width at +7.
    size_t sof = bytes.find("\xff\xc0");
    ASSERT_NE(sof, std::string::npos);
    for (size_t at : {sof + 5, sof + 7}) {
        // Both fields are big-endian: 12000 is 0x2EE0, written as 2E and then E0.
        bytes[at] = static_cast<char>(12000 >> 8);
        bytes[at + 1] = static_cast<char>(12000 & 255);
    }
    Decoded d;
    Decode(R_DecodeJPEGImage, bytes, d, 255, "bomb.jpg");
    EXPECT_FALSE(d.ok());
    EXPECT_TRUE(log.HasContaining("JPG image 'bomb.jpg' has an invalid format: 12000x12000")) << log.Joined();
}

TEST_F(ToolImages, WebpLossyLosslessAndAlphaMatchDwebp) {
    std::string png = Convert(Raw(30, 18, true), 30, 18, "", "src.png");
    for (const char* opts : {"-lossless", "-q 80 -alpha_q 100", "-q 60 -noalpha"}) {
        std::string webp = dir / "x.webp";
        ASSERT_TRUE(RunQuiet(std::string("cwebp ") + opts + " " + ShellQuote(png) + " -o " + ShellQuote(webp)));
        std::string pam = dir / "ref.pam";
        ASSERT_TRUE(RunQuiet("dwebp " + ShellQuote(webp) + " -pam -o " + ShellQuote(pam)));
        std::string refBytes = ReadBytes(pam);
        // PAM: a text header ending in "ENDHDR\n", then RGBA rows.
        size_t at = refBytes.find("ENDHDR\n");
        ASSERT_NE(at, std::string::npos);
        // 7 is the length of "ENDHDR\n", so the copy starts at the first pixel byte. With -pam,
        // dwebp writes RGBA even for a file without alpha, which lets the -noalpha case use the
        // same comparison.
        std::vector<byte> ref(refBytes.begin() + at + 7, refBytes.end());
        Decoded d;
        Decode(R_DecodeWebPImage, ReadBytes(webp), d);
        ASSERT_TRUE(d.ok()) << opts << log.Joined();
        EXPECT_EQ(d.Rgba(), ref) << opts;
        // Lossless coding has to return the source pixels, so this case is also checked against
        // the pattern itself, without relying on dwebp. The PNG in between loses nothing either.
        if (std::string(opts) == "-lossless") {
            EXPECT_EQ(d.Rgba(), Pattern(30, 18, true));
        }
    }
}

TEST_F(ToolImages, DdsFromImageMagick) {
    std::string raw = Raw(64, 32, true);
    struct Case {
        const char* opts;
        uint32_t bit;
    };
    for (Case c : {Case{"-define dds:compression=dxt1", IMG_BC1}, Case{"-define dds:compression=dxt5", IMG_BC3},
                   Case{"-define dds:compression=none", 0}}) {
        std::string file = Convert(raw, 64, 32, c.opts, "x.dds");
        Decoded d;
        Decode(R_DecodeDDSImage, ReadBytes(file), d);
        ASSERT_TRUE(d.ok()) << c.opts << log.Joined();
        // The bits are compared as a whole: an uncompressed file must give 0, with no compression
        // flag set.
        EXPECT_EQ(d.bits, c.bit) << c.opts;
        EXPECT_EQ(d.width, 64);
        EXPECT_EQ(d.height, 32);
        if (c.bit) {
            // A full chain from 64 x 32 halves the longer side through 64, 32, 16, 8, 4, 2 and 1,
            // which makes seven levels.
            EXPECT_EQ(d.numMips, 7) << c.opts;
        }
    }
}

// Every prefix of every tool-made file: a warning and no image, or an image;
// never a read past the bytes (the sanitizer build checks that).
TEST_F(ToolImages, TruncatedFilesAreRefusedSafely) {
    // 33 x 17 is one past a multiple of 4, 8 and 16 on both sides, so block-based formats need
    // partly used blocks at the right and bottom edges.
    std::string raw = Raw(33, 17, true);
    std::string png = Convert(raw, 33, 17, "-interlace PNG", "t.png");
    std::string tga = Convert(raw, 33, 17, "-compress RLE", "t.tga");
    std::string jpg = Convert(raw, 33, 17, "-interlace JPEG", "t.jpg");
    std::string dds = Convert(raw, 33, 17, "-define dds:compression=dxt5", "t.dds");
    std::string webp = dir / "t.webp";
    ASSERT_TRUE(RunQuiet("cwebp -q 70 " + ShellQuote(png) + " -o " + ShellQuote(webp)));
    struct Case {
        std::string file;
        ImageDecoderFn fn;
    };
    for (const Case& c : {Case{png, R_DecodePNGImage}, Case{tga, R_DecodeTGAImage}, Case{jpg, R_DecodeJPEGImage},
                          Case{dds, R_DecodeDDSImage}, Case{webp, R_DecodeWebPImage}}) {
        std::string bytes = ReadBytes(c.file);
        // This keeps the number of prefixes near 200 for large files: 5000 bytes give a step of
        // 25. Files under 400 bytes are cut at each length.
        size_t step = std::max<size_t>(1, bytes.size() / 200);
        // The first prefix is empty, so the decoders must also cope with a size of 0 and a data
        // pointer that may be null. The complete file is left out.
        for (size_t n = 0; n < bytes.size(); n += step) {
            // A copy of exactly n bytes, so that a read past them is caught.
            std::vector<byte> part(bytes.begin(), bytes.begin() + n);
            Decoded d;
            // The result is not checked, since a long prefix may still decode to an image.
            c.fn("trunc", part.data(), part.size(), d.pic, &d.width, &d.height, &d.numLayers, &d.numMips, &d.bits,
                 255);
        }
    }
}

}  // namespace
