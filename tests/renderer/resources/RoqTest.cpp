// The RoQ decoder against ffmpeg's own decode of ffmpeg-made files, and
// hand-built chunks for every error text.

#include "ResourcesTestSupport.h"
#include "renderer/resources/RoqDecoder.h"

namespace {

using namespace ResourcesTest;
using TestSupport::TempDir;

// Lays out one chunk: id, data size and argument, each low byte first, then the data. The size is
// taken from the data itself, so a test that wants a false size must cut the result or spell the
// header out by hand. Chunk(0x1002, "abc", 0x0201) starts with the bytes 02 10 03 00 00 00 01 02.
// Byte 5 stays zero, so the size field carries 24 bits here.
std::string Chunk(uint16_t id, const std::string& data, uint16_t arg = 0) {
    std::string h(8, '\0');
    h[0] = static_cast<char>(id);
    h[1] = static_cast<char>(id >> 8);
    h[2] = static_cast<char>(data.size());
    h[3] = static_cast<char>(data.size() >> 8);
    h[4] = static_cast<char>(data.size() >> 16);
    h[6] = static_cast<char>(arg);
    h[7] = static_cast<char>(arg >> 8);
    return h + data;
}

// The file header has the shape of a chunk header: an id, a size of four 0xff bytes, and the frame
// rate where a chunk has its argument. Just the low byte of the rate is written, so it must stay
// below 256.
std::string FileHeader(uint16_t fps = 30) {
    std::string h = {'\x84', '\x10', '\xff', '\xff', '\xff', '\xff', static_cast<char>(fps), 0};
    return h;
}

// Width and height take two bytes each because the cases go past one byte: 4112 is 0x1010 and
// becomes 10 10.
std::string Info(int w, int h) {
    std::string d = {static_cast<char>(w), static_cast<char>(w >> 8), static_cast<char>(h), static_cast<char>(h >> 8),
                     8, 0, 4, 0};
    return Chunk(0x1001, d);
}

// Returns the text of the exception that stopped decoding, or an empty string when the decoder
// reached the end of its data. The frame count is set to zero first and keeps the frames decoded
// before an error. The decoder must have been opened already.
std::string PlayAll(RoqDecoder& dec, int* frames) {
    *frames = 0;
    try {
        while (!dec.AtEnd()) {
            if (dec.DecodeChunk() == RoqChunkResult::FRAME) {
                (*frames)++;
            }
        }
    } catch (const BadROQException& e) {
        return e.what();
    }
    return "";
}

TEST(RoqDecoder, FfmpegFilesDecodeCloseToFfmpegsDecode) {
    if (!HaveTool("ffmpeg")) {
        GTEST_SKIP() << "needs ffmpeg (tools/packages/images.txt)";
    }
    TempDir dir("roq");
    struct Case {
        int w, h;
        const char* source;
    };
    for (Case c : {Case{64, 64, "testsrc"}, Case{96, 48, "testsrc2"}, Case{128, 64, "smptebars"}}) {
        std::string size = std::to_string(c.w) + "x" + std::to_string(c.h);
        std::string roq = dir / (size + ".roq");
        std::string raw = dir / (size + ".raw");
        ASSERT_TRUE(RunQuiet("ffmpeg -v error -y -f lavfi -i " + std::string(c.source) + "=size=" + size +
                             ":rate=30 -frames:v 10 -c:v roqvideo -f roq " + ShellQuote(roq)));
        // The exit status is not looked at: if no output was written, ReadBytes gives an empty
        // string and the size check below fails the test.
        RunQuiet("ffmpeg -v error -y -i " + ShellQuote(roq) + " -f rawvideo -pix_fmt rgba " + ShellQuote(raw));
        std::string ref = ReadBytes(raw);
        size_t frameBytes = static_cast<size_t>(c.w) * c.h * 4;
        ASSERT_GE(ref.size(), frameBytes) << size;

        RoqDecoder dec;
        ASSERT_TRUE(dec.Open(ReadBytes(roq)));
        int frame = 0;
        // The second condition keeps the slice of the reference below inside its bytes, as ffmpeg
        // may have written fewer frames than the decoder yields.
        while (!dec.AtEnd() && (frame + 1) * frameBytes <= ref.size()) {
            RoqChunkResult r = RoqChunkResult::OTHER;
            ASSERT_NO_THROW(r = dec.DecodeChunk()) << size;
            // Chunks without a picture must not advance the frame number, or later pictures would
            // be compared with the wrong reference frame.
            if (r != RoqChunkResult::FRAME) {
                continue;
            }
            ASSERT_EQ(dec.Width(), c.w);
            ASSERT_EQ(dec.Height(), c.h);
            std::vector<byte> want(ref.begin() + frame * frameBytes, ref.begin() + (frame + 1) * frameBytes);
            // Above 30 dB means a mean squared error below about 65 (65025 / 65.025 = 1000, which
            // is 30 dB). Alpha is left out by Psnr.
            EXPECT_GT(Psnr(dec.Frame(), want), 30.0) << size << " frame " << frame;
            frame++;
        }
        // Ten frames were encoded. Without this check a decoder that yields no frame would pass,
        // since the loop would compare nothing.
        EXPECT_GE(frame, 9) << size;
    }
}

TEST(RoqDecoder, YuvConversionEdges) {
    // One 2x2 cell y = 255 and one y = 0 (u = v = 128), painted with a
    // frame of 2x2 codes into the top-left 4x4.
    std::string cb = {'\xff', '\xff', '\xff', '\xff', '\x80', '\x80', 0, 0, 0, 0, '\x80', '\x80'};
    std::string frame;
    // First code word: 11 (split), then 11 for the first quarter; the rest 00.
    uint16_t word = (3 << 14) | (3 << 12);
    frame += static_cast<char>(word & 255);
    frame += static_cast<char>(word >> 8);
    // The four cell numbers run left to right, then down: white, dark, dark, white. Each cell
    // covers 2x2 pixels of the 4x4 corner.
    frame += std::string{0, 1, 1, 0};
    frame += std::string(16, '\0');
    std::string file = FileHeader() + Info(16, 16) + Chunk(0x1002, cb, 0x0200) + Chunk(0x1011, frame);
    RoqDecoder dec;
    ASSERT_TRUE(dec.Open(file));
    int frames;
    EXPECT_EQ(PlayAll(dec, &frames), "");
    ASSERT_EQ(frames, 1);
    const std::vector<uint8_t>& f = dec.Frame();
    std::vector<uint8_t> white = {255, 255, 255, 255}, dark = {1, 0, 1, 255};
    EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 4), white);
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 8, f.begin() + 12), dark);
    // A row is 16 * 4 = 64 bytes, so this is row 2, pixel 2, the lower right cell.
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 2 * 64 + 8, f.begin() + 2 * 64 + 12), white);
}

TEST(RoqDecoder, EveryErrorText) {
    std::string cb256(1536 + 1024, '\0');
    struct Case {
        std::string file;
        const char* error;
    };
    // Each width or height is wrong in its own way: 100 is no multiple of 16, 0 is empty, and 4112
    // is 257 * 16 but too large. For the codebooks, argument 0x0200 asks for two cells of 6 bytes,
    // so 11 bytes fall one short; 0x0201 adds a cell of 4 bytes, 16 in all, and 13 do not match.
    std::vector<Case> cases = {
        {FileHeader() + Chunk(0x1011, "ab"), "ROQ_QUAD_INFO must appear before first frame"},
        {FileHeader() + Info(100, 64), "invalid dimensions"},
        {FileHeader() + Info(0, 64), "invalid dimensions"},
        {FileHeader() + Info(16, 4112), "invalid dimensions"},
        {FileHeader() + Info(16, 16) + Info(16, 16), "ROQ_QUAD_INFO may not appear twice"},
        {FileHeader() + Chunk(0x1013, "x"), "ROQ_QUAD_HANG not implemented"},
        {FileHeader() + Chunk(0x1030, "x"), "ROQ_PACKET not implemented"},
        {FileHeader() + Chunk(0x1077, "x"), "unknown roq_id command"},
        {FileHeader() + Chunk(0x1002, ""), "bad frame data size"},
        {FileHeader() + Chunk(0x1002, "abc").substr(0, 10), "file truncated"},
        {FileHeader() + "abc", "file truncated"},
        {FileHeader() + Chunk(0x1002, std::string(11, 'a'), 0x0200), "not enough data for codebook"},
        {FileHeader() + Chunk(0x1002, std::string(13, 'a'), 0x0201), "wrong data size for codebook"},
        // A motion copy far outside the frame.
        {FileHeader() + Info(16, 16) + Chunk(0x1011, std::string{0, 0x40, 0} + std::string(8, '\0'), 0x7f7f),
         "checked_memcpy out of bounds"},
        // A frame whose codes need more data than the chunk holds.
        {FileHeader() + Info(16, 16) + Chunk(0x1011, std::string{'\xff'}), "frame data ends early"},
        // A chunk header claiming more than a chunk may hold (70000 bytes).
        {FileHeader() + std::string{'\x02', '\x10', '\x70', '\x11', '\x01', 0, 0, 0} + std::string(16, 'a'),
         "bad frame data size"},
        // A frame drawn from cells no codebook of the pass gave: one 8x8
        // cell (code 10) before any codebook.
        {FileHeader() + Info(16, 16) + Chunk(0x1011, std::string{0, '\x80', 0} + std::string(8, '\0')),
         "ROQ_QUAD_CODEBOOK must appear before first frame"},
    };
    for (const Case& c : cases) {
        RoqDecoder dec;
        std::string error;
        // Open stands inside the try as well, so a case passes whether its error is raised on
        // opening or while decoding.
        try {
            dec.Open(c.file);
            int frames;
            error = PlayAll(dec, &frames);
        } catch (const BadROQException& e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error);
    }
    // A codebook with argument 0 reads 256 cells of each kind.
    RoqDecoder dec;
    // The data is 256 * 6 + 256 * 4 = 2560 bytes.
    dec.Open(FileHeader() + Chunk(0x1002, cb256, 0));
    int frames;
    EXPECT_EQ(PlayAll(dec, &frames), "");

    RoqDecoder bad;
    // A wrong id or a header cut short raises an exception, while a header with rate 25 is turned
    // down by a false result.
    EXPECT_THROW(bad.Open("\x85\x10xxxxxx"), BadROQException);
    EXPECT_THROW(bad.Open("\x84\x10"), BadROQException);
    EXPECT_FALSE(bad.Open(FileHeader(25)));

    std::vector<uint8_t> empty, src(8);
    // The source has the 8 bytes asked for, so it is the empty destination that must be refused.
    EXPECT_THROW(ROQ_CheckedCopyFromVector(src, 0, empty, 0, 8), BadROQException);
}

TEST(RoqDecoder, RestartShowsTheFirstFrameAgain) {
    if (!HaveTool("ffmpeg")) {
        GTEST_SKIP() << "needs ffmpeg (tools/packages/images.txt)";
    }
    TempDir dir("roq");
    std::string roq = dir / "r.roq";
    ASSERT_TRUE(RunQuiet("ffmpeg -v error -y -f lavfi -i testsrc=size=32x32:rate=30 -frames:v 4 -c:v roqvideo -f roq " +
                         ShellQuote(roq)));
    RoqDecoder dec;
    ASSERT_TRUE(dec.Open(ReadBytes(roq)));
    std::vector<uint8_t> first;
    while (dec.FramesDecoded() < 1) {
        dec.DecodeChunk();
    }
    // This has to be a copy, as the decoder goes on drawing into its own picture.
    first = dec.Frame();
    int frames;
    // Playing to the end first leaves the decoder with later pictures and codebooks, which Restart
    // must not let show through.
    EXPECT_EQ(PlayAll(dec, &frames), "");
    dec.Restart();
    EXPECT_EQ(dec.FramesDecoded(), -1);
    while (dec.FramesDecoded() < 1) {
        dec.DecodeChunk();
    }
    EXPECT_EQ(dec.Frame(), first);
}

}  // namespace
