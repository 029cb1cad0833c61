/*
 * Checks the encoder against the crunch decompressor: blocks that go through Encode and back must
 * come out byte for byte the same. MakeImage fills an image with repeatable pseudo-random blocks,
 * and Decode unpacks a file into the layout the encoder takes as input, so that the two can be
 * compared directly. The parameterised test runs this over formats, sizes, level counts and cube
 * maps and also checks the header. Further tests cover the checksum, palette sizes, refused input
 * and the command-line program.
 */
#include "crn_encoder.h"

#include "crunch/crunch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using crn_encoder::Format;

// Deterministic blocks drawn partly from a small pool, so that palette
// entries repeat and neighbouring blocks share endpoints.
std::vector<uint8_t> SyntheticBlocks(size_t bytes, uint32_t blockBytes, uint32_t seed)
{
    uint32_t state = seed * 2654435761u + 1;
    auto next = [&] {
        // A linear congruential step modulo 2^32, which relies on unsigned wrap-around. The low
        // bits of such a generator repeat after short periods, so next drops the lowest eight;
        // without that, the % 4 below would cycle through the cases in a fixed pattern.
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    std::vector<std::vector<uint8_t>> pool(5, std::vector<uint8_t>(blockBytes));
    for (auto& block : pool) {
        for (uint8_t& b : block)
            b = static_cast<uint8_t>(next());
    }
    std::vector<uint8_t> out;
    std::vector<uint8_t> last = pool[0];
    // Grows by whole blocks, so the result has exactly the wanted size only when bytes is a
    // multiple of blockBytes, as sums of LevelBytes are.
    while (out.size() < bytes) {
        std::vector<uint8_t> block(blockBytes);
        switch (next() % 4) {
        case 0:
            block = pool[next() % pool.size()];
            break;
        case 1:
            block = last;
            break;
        case 2:
            // New selectors on known endpoints.
            block = pool[next() % pool.size()];
            for (size_t i = 0; i < blockBytes; i++) {
                // In an 8-byte block, bytes 0 and 1 stay and 2 to 7 are redrawn. In a 16-byte
                // block, 0, 1 and 8 to 11 stay, while 2 to 7 and 12 to 15 are redrawn; in BC3 the
                // kept bytes are the alpha and the colour endpoints.
                if (i % 8 >= 4 || (blockBytes == 8 && i >= 2) || (blockBytes == 16 && i % 8 >= 2 && i < 8))
                    block[i] = static_cast<uint8_t>(next());
            }
            break;
        default:
            for (uint8_t& b : block)
                b = static_cast<uint8_t>(next());
        }
        last = block;
        out.insert(out.end(), block.begin(), block.end());
    }
    return out;
}

crn_encoder::Image MakeImage(Format format, uint32_t width, uint32_t height, uint32_t levels, uint32_t faces)
{
    crn_encoder::Image image;
    image.format = format;
    image.width = width;
    image.height = height;
    image.levels = levels;
    image.faces = faces;
    size_t total = 0;
    for (uint32_t l = 0; l < levels; l++)
        total += crn_encoder::LevelBytes(format, width, height, l) * faces;
    // The seed comes from the image's shape, so a failing case fails the same way on each run. For
    // 4 x 4 with one level and one face it is 124 + 28 + 1 + 1 = 154.
    image.blocks = SyntheticBlocks(total, crn_encoder::BytesPerBlock(format), width * 31 + height * 7 + levels + faces);
    return image;
}

// Every level and face as the decompressor writes them, in the encoder's
// input layout.
std::vector<uint8_t> Decode(const std::vector<uint8_t>& file, const crn_encoder::Image& image)
{
    std::vector<uint8_t> out;
    // EXPECT and not ASSERT, because a fatal assertion can only be used in a function returning
    // void. When the unpacker cannot be opened, the empty result makes the callers' comparison
    // fail.
    EXPECT_TRUE(crnd::crnd_check_file(file.data(), static_cast<uint32_t>(file.size())));
    crnd::UnpackerPtr unpacker(crnd::crnd_open_unpacker(file.data(), static_cast<uint32_t>(file.size())));
    if (!unpacker) {
        ADD_FAILURE() << "the unpacker refuses the file";
        return out;
    }
    uint32_t bpb = crn_encoder::BytesPerBlock(image.format);
    for (uint32_t l = 0; l < image.levels; l++) {
        size_t size = crn_encoder::LevelBytes(image.format, image.width, image.height, l);
        // Blocks across this level, rounded up: width 37 at level 1 is 18 pixels, so 5 blocks. The
        // max keeps narrow levels at one block after the shift has reached 0. Times bpb, this is
        // the row pitch without a gap.
        uint32_t bx = (std::max<uint32_t>(image.width >> l, 1) + 3) / 4;
        // The fill value makes bytes the unpacker leaves unwritten differ from nearly all input.
        // The pointers in dst lead into this buffer, so it must keep its size until the unpacking
        // is done.
        std::vector<uint8_t> level(size * image.faces, 0xCD);
        std::vector<void*> dst;
        for (uint32_t f = 0; f < image.faces; f++)
            dst.push_back(level.data() + f * size);
        EXPECT_TRUE(crnd::crnd_unpack_mip(unpacker.get(), dst.data(), static_cast<uint32_t>(size), bx * bpb, l))
            << "level " << l;
        out.insert(out.end(), level.begin(), level.end());
    }
    return out;
}

TEST(CrnEncoder, Crc16MatchesCheckValueAndDecoder)
{
    const std::string text = "123456789";
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    // 0xD64E is the published check value of CRC-16/GENIBUS for these nine digits. Both
    // implementations are held to it, since comparing them only with each other would miss a
    // mistake they share.
    EXPECT_EQ(crn_encoder::Crc16(bytes, text.size()), 0xD64E);
    EXPECT_EQ(crnd::crnd_crc16(bytes, text.size()), 0xD64E);
}

struct RoundTripCase {
    const char* name;
    Format format;
    uint32_t width, height, levels, faces;
};

class CrnRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(CrnRoundTrip, DecodesToTheSameBlocks)
{
    const RoundTripCase& c = GetParam();
    crn_encoder::Image image = MakeImage(c.format, c.width, c.height, c.levels, c.faces);
    std::vector<uint8_t> file = crn_encoder::Encode(image);

    crnd::crn_header header{};
    // Fatal, because headerSize is used below as an offset into the file.
    ASSERT_TRUE(crnd::crnd_read_header(file.data(), static_cast<uint32_t>(file.size()), header));
    EXPECT_EQ(header.width, c.width);
    EXPECT_EQ(header.height, c.height);
    EXPECT_EQ(header.levels, c.levels);
    EXPECT_EQ(header.faces, c.faces);
    EXPECT_EQ(header.format, static_cast<uint32_t>(c.format));
    EXPECT_EQ(header.dataSize, file.size());
    // The header grows by four bytes for each level: five levels give 70 + 20 = 90. The data
    // checksum covers everything after it.
    EXPECT_EQ(header.headerSize, 70 + 4 * c.levels);
    EXPECT_EQ(header.dataCrc16, crn_encoder::Crc16(file.data() + header.headerSize, file.size() - header.headerSize));

    std::vector<uint8_t> decoded = Decode(file, image);
    // The sizes must match before the loop, which reads image.blocks at offsets taken from
    // decoded.
    ASSERT_EQ(decoded.size(), image.blocks.size());
    uint32_t bpb = crn_encoder::BytesPerBlock(c.format);
    for (size_t i = 0; i < decoded.size(); i += bpb) {
        ASSERT_TRUE(std::equal(decoded.begin() + i, decoded.begin() + i + bpb, image.blocks.begin() + i))
            << "first differing block at byte " << i;
    }
}

// Several cases run down to a 1 x 1 level, where blocks are only partly covered: 37 x 21 goes
// through widths 37, 18, 9, 4, 2 and 1, which is six levels.
const RoundTripCase kCases[] = {
    {"Dxt1Single", Format::DXT1, 4, 4, 1, 1},
    {"Dxt1OddWalk", Format::DXT1, 12, 4, 1, 1},
    {"Dxt1FiveLevels", Format::DXT1, 16, 4, 5, 1},
    {"Dxt1Npot", Format::DXT1, 37, 21, 6, 1},
    {"Dxt5SixBySix", Format::DXT5, 6, 6, 1, 1},
    {"Dxt5FullChain", Format::DXT5, 32, 16, 6, 1},
    {"Dxt5aLevels", Format::DXT5A, 8, 8, 3, 1},
    {"Dxt5aWide", Format::DXT5A, 44, 12, 2, 1},
    {"DxnLevels", Format::DXN_XY, 20, 12, 2, 1},
    {"DxnLarge", Format::DXN_XY, 64, 64, 7, 1},
    {"Dxt1Cube", Format::DXT1, 8, 8, 4, 6},
    {"Dxt5Cube", Format::DXT5, 12, 12, 2, 6},
    {"Dxt5aCube", Format::DXT5A, 4, 4, 1, 6},
    {"DxnCube", Format::DXN_XY, 16, 16, 5, 6},
};

// The name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Formats, CrnRoundTrip, ::testing::ValuesIn(kCases),
    [](const ::testing::TestParamInfo<RoundTripCase>& info) { return std::string(info.param.name); });

TEST(CrnEncoder, SingleBlockFileHoldsThatBlock)
{
    crn_encoder::Image image;
    image.width = image.height = 4;
    // One DXT1 block, the default format: two little-endian colours, 0xF81F and 0x07E0, then four
    // selector bytes. One block needs one entry in each colour palette, and DXT1 needs no alpha
    // palette.
    image.blocks = {0x1F, 0xF8, 0xE0, 0x07, 0xE4, 0x1B, 0x4E, 0xB1};
    std::vector<uint8_t> file = crn_encoder::Encode(image);
    crnd::crn_header header{};
    ASSERT_TRUE(crnd::crnd_read_header(file.data(), static_cast<uint32_t>(file.size()), header));
    EXPECT_EQ(header.colorEndpoints.num, 1u);
    EXPECT_EQ(header.colorSelectors.num, 1u);
    EXPECT_EQ(header.alphaEndpoints.num, 0u);
    EXPECT_EQ(Decode(file, image), image.blocks);
}

TEST(CrnEncoder, RefusesInputItCannotEncode)
{
    struct Bad {
        const char* what;
        crn_encoder::Image image;
    };
    crn_encoder::Image good = MakeImage(Format::DXT1, 8, 8, 1, 1);
    std::vector<Bad> cases;
    auto add = [&](const char* what, auto change) {
        // Each case changes a fresh copy, so that changes do not add up from one case to the next.
        crn_encoder::Image image = good;
        change(image);
        cases.push_back({what, image});
    };
    add("zero width", [](crn_encoder::Image& i) { i.width = 0; });
    add("too wide", [](crn_encoder::Image& i) { i.width = 4097; });
    add("three faces", [](crn_encoder::Image& i) { i.faces = 3; });
    add("no levels", [](crn_encoder::Image& i) { i.levels = 0; });
    // An 8 x 8 image has four levels, 8, 4, 2 and 1, so five is the first count past the end.
    add("levels past the chain", [](crn_encoder::Image& i) { i.levels = 5; });
    add("short block data", [](crn_encoder::Image& i) { i.blocks.pop_back(); });
    add("unknown format", [](crn_encoder::Image& i) { i.format = static_cast<Format>(1); });
    for (const Bad& bad : cases)
        EXPECT_THROW(crn_encoder::Encode(bad.image), std::invalid_argument) << bad.what;
}

TEST(CrnEncoder, ProgramWritesADecodableFile)
{
    namespace fs = std::filesystem;
    fs::path dir = fs::path(CRN_ENCODER_TMP_ROOT) / "crn_encoder_program";
    // Clears what an earlier run left, so that an old out.crn cannot make the test pass.
    fs::remove_all(dir);
    fs::create_directories(dir);
    crn_encoder::Image image = MakeImage(Format::DXT5, 16, 8, 3, 1);
    {
        // The inner scope closes the stream, and so writes out its buffer, before the program
        // reads the file.
        std::ofstream blocks(dir / "blocks.bin", std::ios::binary);
        blocks.write(reinterpret_cast<const char*>(image.blocks.data()), static_cast<std::streamsize>(image.blocks.size()));
    }
    std::string command = "'" + std::string(CRN_ENCODER_PROGRAM) + "' --format dxt5 --width 16 --height 8 --levels 3 '" +
                          (dir / "blocks.bin").string() + "' '" + (dir / "out.crn").string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    std::ifstream in(dir / "out.crn", std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Equal bytes show that the program passed its options and blocks on unchanged, and that
    // encoding the same image twice gives the same file.
    EXPECT_EQ(file, crn_encoder::Encode(image));
    EXPECT_EQ(Decode(file, image), image.blocks);

    // A 16 x 8 image has only five levels, so the program must refuse nine. The redirection hides
    // the error message this provokes.
    std::string bad = "'" + std::string(CRN_ENCODER_PROGRAM) + "' --format dxt5 --width 16 --height 8 --levels 9 '" +
                      (dir / "blocks.bin").string() + "' '" + (dir / "bad.crn").string() + "' 2>/dev/null";
    EXPECT_NE(std::system(bad.c_str()), 0);
}

}  // namespace
