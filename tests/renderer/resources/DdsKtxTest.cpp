// DDS and KTX files built by hand: the header fields, the level walk and
// every refusal.

#include <cstring>

#include "ResourcesTestSupport.h"

namespace {

using namespace ResourcesTest;

// Writes v least significant byte first and overwrites in place, so s must already hold at + 4
// bytes. 0x31545844 becomes 44 58 54 31, the characters "DXT1".
void Put32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) {
        s[at + i] = static_cast<char>(v >> (8 * i));
    }
}

// A fixed pattern instead of zeros. 31 is odd, so any 256 neighbouring bytes are all different,
// and data copied from a shifted offset shows up in memcmp.
std::string Levels(size_t bytes) {
    std::string s(bytes, '\0');
    for (size_t i = 0; i < bytes; i++) {
        s[i] = static_cast<char>(i * 31 + 7);
    }
    return s;
}

// The defaults are an accepted 8x4 DXT1 header, so a test changes only the field it is about.
// dataBytes does not follow from the size: at 0 the file ends right after its header.
struct DdsSpec {
    uint32_t w = 8, h = 4, depth = 0, mips = 1, flags = 0x20000, pfFlags = 0x4, fourCC = 0x31545844,
             rgbBits = 0, caps2 = 0, headerSize = 124, pfSize = 32;
    size_t dataBytes = 0;
};

// 128 bytes are the 4-byte id and the 124-byte header; fields not written here stay zero. Nothing
// is checked against the spec, which lets the tests state sizes that the data does not match.
std::string Dds(const DdsSpec& s) {
    std::string f(128, '\0');
    std::memcpy(&f[0], "DDS ", 4);
    Put32(f, 4, s.headerSize);
    Put32(f, 8, s.flags);
    Put32(f, 12, s.h);
    Put32(f, 16, s.w);
    Put32(f, 24, s.depth);
    Put32(f, 28, s.mips);
    Put32(f, 76, s.pfSize);
    Put32(f, 80, s.pfFlags);
    Put32(f, 84, s.fourCC);
    Put32(f, 88, s.rgbBits);
    Put32(f, 112, s.caps2);
    return f + Levels(s.dataBytes);
}

TEST(DdsReader, CompressedFormatsWithMips) {
    LogRecorder log;
    struct Case {
        uint32_t fourCC;
        uint32_t bit;
        int block;
    };
    // Two codes each lead to BC4 and BC5: "ATI1" and "BC4U", "ATI2" and "BC5U". The block size is
    // 8 bytes for BC1 and BC4 and 16 for the others.
    for (Case c : {Case{0x31545844, IMG_BC1, 8}, Case{0x33545844, IMG_BC2, 16}, Case{0x35545844, IMG_BC3, 16},
                   Case{0x31495441, IMG_BC4, 8}, Case{0x55344342, IMG_BC4, 8}, Case{0x32495441, IMG_BC5, 16},
                   Case{0x55354342, IMG_BC5, 16}}) {
        DdsSpec s;
        s.fourCC = c.fourCC;
        s.mips = 4;
        // 8x4, 4x2, 2x1, 1x1: 2, 1, 1, 1 blocks.
        s.dataBytes = 5 * c.block;
        std::string file = Dds(s);
        Decoded d;
        Decode(R_DecodeDDSImage, file, d);
        ASSERT_TRUE(d.ok()) << std::hex << c.fourCC << log.Joined();
        EXPECT_EQ(d.bits, c.bit);
        EXPECT_EQ(d.numMips, 4);
        EXPECT_EQ(d.numLayers, 0);
        // The level pointers must follow the block counts. For BC1 the 8x4 level is 2 blocks, 16
        // bytes, and the smaller ones still take a full 8-byte block each.
        EXPECT_EQ(d.pic[1] - d.pic[0], 2 * c.block);
        EXPECT_EQ(d.pic[2] - d.pic[1], c.block);
        EXPECT_EQ(d.pic[3] - d.pic[2], c.block);
        EXPECT_EQ(std::memcmp(d.pic[0], file.data() + 128, 5 * c.block), 0);
    }
}

TEST(DdsReader, MipCountAndUncompressed) {
    DdsSpec one;
    one.mips = 1;
    one.dataBytes = 16;
    // Claims 5 mips with the flags cleared, yet carries only the 16 bytes of level 0. The reader
    // has to ignore the count, as it would otherwise run out of data.
    DdsSpec noFlag;
    noFlag.mips = 5;
    noFlag.flags = 0;
    noFlag.dataBytes = 16;
    for (const DdsSpec& s : {one, noFlag}) {
        Decoded d;
        Decode(R_DecodeDDSImage, Dds(s), d);
        ASSERT_TRUE(d.ok());
        EXPECT_EQ(d.numMips, 1);
    }
    DdsSpec rgba;
    rgba.pfFlags = 0x40;
    rgba.rgbBits = 32;
    // 3 * 5 * 4 is 60 bytes. Sides that are not powers of two are accepted here, while the refusal
    // test below expects them to fail for compressed data.
    rgba.w = 3;
    rgba.h = 5;
    rgba.dataBytes = 60;
    std::string file = Dds(rgba);
    Decoded d;
    Decode(R_DecodeDDSImage, file, d);
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d.bits, 0u);
    EXPECT_EQ(std::memcmp(d.pic[0], file.data() + 128, 60), 0);
}

TEST(DdsReader, RefusalsAreWarnings) {
    LogRecorder log;
    struct Case {
        DdsSpec spec;
        const char* warning;
    };
    // Starts from a good spec with 64 bytes of data, more than the 16 that 8x4 DXT1 needs, so the
    // one change is what causes the refusal. It is generic because every lambda passed in has its
    // own type.
    auto with = [](auto change) {
        DdsSpec s;
        s.dataBytes = 64;
        change(s);
        return s;
    };
    std::vector<Case> cases = {
        {with([](DdsSpec& s) { s.headerSize = 100; }), "has invalid DDS header"},
        {with([](DdsSpec& s) { s.pfSize = 31; }), "has invalid DDS header"},
        {with([](DdsSpec& s) { s.mips = 17; }), "has too many mip levels (17 > 16)"},
        {with([](DdsSpec& s) { s.caps2 = 0x200; }), "is cube map and height (4) != width (8)"},
        {with([](DdsSpec& s) {
             s.caps2 = 0x200;
             // Equal sides pass the width and height comparison, so the power of two check is the
             // one that answers.
             s.h = 6;
             s.w = 6;
         }),
         "is cube map and width (6) is not power of two"},
        {with([](DdsSpec& s) {
             s.caps2 = 0x200;
             // 8x8 passes both cube size checks, which leaves the compressed format as the reason
             // for refusal.
             s.h = 8;
         }),
         "is unsupported compressed volume texture"},
        {with([](DdsSpec& s) {
             s.caps2 = 0x200000;
             s.flags |= 0x800000;
             s.depth = 300;
         }),
         "is volume and has too many layers (300 > 256)"},
        {with([](DdsSpec& s) {
             s.caps2 = 0x200000;
             s.flags |= 0x800000;
             // 3 layers are under the limit of 256, and 8 and 4 are powers of two, so the depth
             // alone fails the check.
             s.depth = 3;
         }),
         "is volume and it's values are not power of two: width (8), height (4), layers (3)"},
        {with([](DdsSpec& s) {
             s.w = 100;
             s.h = 100;
         }),
         "is 2D compressed texture and it's values are not power of two: width (100), height (100)"},
        {with([](DdsSpec& s) {
             s.pfFlags = 0x40;
             s.rgbBits = 24;
         }),
         "is not compressed, but RGB bit depth (24) is unsupported"},
        {with([](DdsSpec& s) { s.pfFlags = 0; }), "is not compressed and has unsupported image type"},
        {with([](DdsSpec& s) { s.fourCC = 0x12345678; }), "is compressed, but FOURCC 0x12345678 is unsupported"},
        {with([](DdsSpec& s) {
             // 1024x1024 DXT1 needs 256 * 256 * 8 = 524288 bytes, far more than the 64 present.
             s.w = 1024;
             s.h = 1024;
         }),
         "has bad header or texture data"},
        {with([](DdsSpec& s) {
             // 8x4 at 4 bytes a pixel needs 128 bytes, twice what the file holds.
             s.pfFlags = 0x40;
             s.rgbBits = 32;
         }),
         "has bad header or texture data"},
    };
    for (const Case& c : cases) {
        // Two cases share the same warning text, so a message left from the case before could
        // satisfy this one.
        log.Clear();
        Decoded d;
        Decode(R_DecodeDDSImage, Dds(c.spec), d, 255, "x.dds");
        EXPECT_FALSE(d.ok()) << c.warning;
        EXPECT_TRUE(log.HasContaining(std::string("DDS image 'x.dds' ") + c.warning)) << c.warning << log.Joined();
    }
    log.Clear();
    Decoded d;
    // 204 bytes are longer than a full header, so the wrong id is what gets refused and not the
    // length.
    Decode(R_DecodeDDSImage, std::string("DDX ") + std::string(200, '\0'), d, 255, "x.dds");
    EXPECT_TRUE(log.HasContaining("DDS image 'x.dds' has invalid DDS id"));
}

// The twelve characters have no terminating zero, so the length must be given wherever this
// becomes a string.
const char kKtxId[12] = {'\xAB', 'K', 'T', 'X', ' ', '1', '1', '\xBB', '\r', '\n', '\x1A', '\n'};

// The defaults are an accepted RGBA8 file of 4x2, 2x1 and 1x1 levels, with 32, 8 and 4 bytes.
struct KtxSpec {
    uint32_t internalFormat = 0x8058, w = 4, h = 2, depth = 0, arrayElements = 0, faces = 1, levels = 3,
             typeSize = 1, keyValueBytes = 0;
    bool bigEndian = false;
    // imageSize per level; default from the format.
    std::vector<uint32_t> sizes;
    // Bytes cut off the end of the finished file; must not be more than its length.
    int truncate = 0;
};

// Bytes of one face at level l. Compressed sizes round up to whole 4x4 blocks, so a 1x1 level
// still takes 8 or 16 bytes. An unknown format gets the 16-byte rule, which keeps the file well
// formed when only the format is under test.
uint32_t LevelBytes(const KtxSpec& s, uint32_t l) {
    // The lower bound of 1 also covers a spec with zero width, so the size is never zero and Ktx
    // can write the first byte of the image.
    uint32_t w = std::max(1u, s.w >> l), h = std::max(1u, s.h >> l);
    switch (s.internalFormat) {
    case 0x83F0:
    case 0x8DBB:
        return ((w + 3) / 4) * ((h + 3) / 4) * 8;
    case 0x8058:
        return w * h * 4;
    default:
        return ((w + 3) / 4) * ((h + 3) / 4) * 16;
    }
}

std::string Ktx(const KtxSpec& s) {
    std::string f(kKtxId, 12);
    // Appends one header word in the chosen byte order: 0x04030201 gives 01 02 03 04 in a
    // little-endian file and 04 03 02 01 in a big-endian one.
    auto word = [&](uint32_t v) {
        std::string b(4, '\0');
        for (int i = 0; i < 4; i++) {
            b[s.bigEndian ? 3 - i : i] = static_cast<char>(v >> (8 * i));
        }
        f += b;
    };
    // Goes through word() like the other fields, since the reader learns the byte order from how
    // this value is stored.
    word(0x04030201);
    // With the id and the endianness word these twelve make a 64-byte header. The last, the
    // key-value length, sits at offset 60.
    uint32_t fields[12] = {0, s.typeSize, 0, s.internalFormat, 0, s.w, s.h, s.depth, s.arrayElements,
                           s.faces, s.levels, s.keyValueBytes};
    for (uint32_t v : fields) {
        word(v);
    }
    f += std::string(s.keyValueBytes, 'k');
    // Zero levels still writes one level, which the zero-level test depends on.
    for (uint32_t l = 0; l < std::max(1u, s.levels); l++) {
        // An override changes both the stated size and the bytes written, so the file agrees with
        // itself and is wrong only for its format.
        uint32_t size = l < s.sizes.size() ? s.sizes[l] : LevelBytes(s, l);
        word(size);
        for (uint32_t face = 0; face < s.faces; face++) {
            std::string img = Levels(size);
            // Marks each image with its level and face, so a wrong order shows in one byte: level
            // 2, face 3 starts with 35.
            img[0] = static_cast<char>(l * 16 + face);
            // Pads each image to a multiple of 4: 31 bytes get one more, 32 get none.
            f += img + std::string((4 - size % 4) % 4, 'p');
        }
    }
    return f.substr(0, f.size() - s.truncate);
}

TEST(KtxReader, BothByteOrdersGiveTheSameData) {
    LogRecorder log;
    for (uint32_t format : {0x8058u, 0x83F0u, 0x83F2u, 0x83F3u, 0x8DBBu, 0x8DBDu}) {
        KtxSpec little;
        little.internalFormat = format;
        KtxSpec big = little;
        big.bigEndian = true;
        Decoded a, b;
        Decode(R_DecodeKTXImage, Ktx(little), a);
        Decode(R_DecodeKTXImage, Ktx(big), b);
        ASSERT_TRUE(a.ok() && b.ok()) << std::hex << format << log.Joined();
        EXPECT_EQ(a.bits, b.bits);
        EXPECT_EQ(a.numMips, 3);
        EXPECT_EQ(a.width, 4);
        EXPECT_EQ(a.height, 2);
        size_t total = 0;
        for (uint32_t l = 0; l < 3; l++) {
            total += LevelBytes(little, l);
            EXPECT_EQ(a.pic[l][0], static_cast<byte>(l * 16));
        }
        // One comparison over all three levels works only if the reader packs them together,
        // leaving out the size word that stands before each level in the file. For RGBA8 the total
        // is 32 + 8 + 4 = 44 bytes.
        EXPECT_EQ(std::memcmp(a.pic[0], b.pic[0], total), 0);
    }
}

TEST(KtxReader, CubeMapLevelsHoldSixFacesInOrder) {
    KtxSpec s;
    s.internalFormat = 0x83F3;
    s.w = s.h = 8;
    s.faces = 6;
    s.levels = 4;
    Decoded d;
    Decode(R_DecodeKTXImage, Ktx(s), d);
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d.numLayers, 6);
    EXPECT_EQ(d.bits, static_cast<uint32_t>(IMG_BC3));
    for (int l = 0; l < 4; l++) {
        for (int f = 0; f < 6; f++) {
            byte* p = d.pic[l * 6 + f];
            EXPECT_EQ(p[0], static_cast<byte>(l * 16 + f));
            if (l * 6 + f > 0) {
                byte* prev = d.pic[l * 6 + f - 1];
                // The gap is the size of the image before, whose level is its index divided by 6.
                // For level 1, face 0 that is index 5, level 0, so 64 bytes.
                EXPECT_EQ(p - prev, LevelBytes(s, (l * 6 + f - 1) / 6));
            }
        }
    }
}

TEST(KtxReader, ZeroLevelsDeliversTheOneLevel) {
    KtxSpec s;
    s.levels = 0;
    Decoded d;
    Decode(R_DecodeKTXImage, Ktx(s), d);
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d.numMips, 1);
    // Zero levels with nothing after the header is refused.
    std::string bare = Ktx(s).substr(0, 64);
    Decoded e;
    Decode(R_DecodeKTXImage, bare, e);
    EXPECT_FALSE(e.ok());
}

TEST(KtxReader, RefusalsAreWarnings) {
    LogRecorder log;
    struct Case {
        KtxSpec spec;
        const char* warning;
    };
    auto with = [](auto change) {
        KtxSpec s;
        change(s);
        return s;
    };
    // 4660 is 0x1234 in decimal. A size of 31 is one byte short of the 32 that the 4x2 level
    // needs. Cutting 5 bytes removes the last level's 4 bytes and one byte of its size word.
    std::vector<Case> cases = {
        {with([](KtxSpec& s) { s.typeSize = 4; }), "isn't supported. Header glTypeSize '4' should be 1"},
        {with([](KtxSpec& s) { s.arrayElements = 2; }),
         "isn't supported. Header numberOfArrayElements '2' should be 0"},
        {with([](KtxSpec& s) { s.faces = 2; }), "isn't supported. Header numberOfFaces '2' should be 1 or 6"},
        {with([](KtxSpec& s) { s.levels = 17; }),
         "isn't supported. Header numberOfMipmapLevels is too large ('17' > '16')"},
        {with([](KtxSpec& s) { s.w = 0; }), "isn't supported. Header pixelWidth '0' and pixelHeight '2' should be nonzero"},
        {with([](KtxSpec& s) { s.depth = 1; }), "isn't supported. Header pixelDepth '1' should be 0"},
        {with([](KtxSpec& s) { s.internalFormat = 0x1234; }), "has unsupported glInternalFormat value '4660'"},
        {with([](KtxSpec& s) { s.sizes = {31}; }), "has bad header or texture data"},
        {with([](KtxSpec& s) { s.truncate = 5; }), "has bad header or texture data"},
    };
    for (const Case& c : cases) {
        log.Clear();
        Decoded d;
        Decode(R_DecodeKTXImage, Ktx(c.spec), d, 255, "x.ktx");
        EXPECT_FALSE(d.ok()) << c.warning;
        EXPECT_TRUE(log.HasContaining(std::string("KTX image 'x.ktx' ") + c.warning)) << c.warning << log.Joined();
    }
    // A level size far past the end of the file.
    std::string huge = Ktx(KtxSpec{});
    // Header, first size word and 32 bytes of level 0 come to offset 100, the second level's size.
    // Added to the data offset 104 in 32 bits, this value would wrap to 88 and appear to fit.
    Put32(huge, 64 + 4 + 32, 0xFFFFFFF0u);
    log.Clear();
    Decoded h;
    Decode(R_DecodeKTXImage, huge, h, 255, "x.ktx");
    EXPECT_FALSE(h.ok());
    EXPECT_TRUE(log.HasContaining("KTX image 'x.ktx' has bad header or texture data")) << log.Joined();
    // The key-value data reaching past the file.
    std::string f = Ktx(KtxSpec{});
    // Still positive as a signed int, but adding the 64-byte header in 32 bits would overflow it.
    Put32(f, 60, 0x7FFFFFF0);
    log.Clear();
    Decoded d;
    Decode(R_DecodeKTXImage, f, d, 255, "x.ktx");
    EXPECT_TRUE(log.HasContaining("KTX image 'x.ktx' has bad bytesOfKeyValueData or texture data")) << log.Joined();
    std::string wrongEnd = Ktx(KtxSpec{});
    // Matches the endianness word in neither byte order.
    Put32(wrongEnd, 12, 0x11223344);
    log.Clear();
    Decode(R_DecodeKTXImage, wrongEnd, d, 255, "x.ktx");
    EXPECT_TRUE(log.HasContaining("KTX image 'x.ktx' has unknown endianness value")) << log.Joined();
    log.Clear();
    // One byte short of a header, and without the id.
    Decode(R_DecodeKTXImage, std::string(63, 'a'), d, 255, "x.ktx");
    EXPECT_TRUE(log.HasContaining("KTX image 'x.ktx' has an invalid format"));
}

}  // namespace
