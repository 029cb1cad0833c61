// The AVI writer in a temporary home path: the header and index bytes, odd
// frame padding, both compression forms, the refusals, the 2 GB roll-over,
// and a file that ffprobe reads frame by frame.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <utility>

#include "client/client.h"
#include "client/Periphery.h"
#include "support/ChildProgram.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace {

// Records short videos into a temporary home path, then reads the files back and compares them
// byte by byte with the AVI layout. The fixture sets the frame rate, compression and picture size
// that the writer picks up when a capture opens; frames are then written and the capture finished,
// which completes the header and index. One case hands the result to ffprobe as an independent
// reader. ReadAll gives an empty string for a file it cannot open, so a missing file shows up as a
// failed size check.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Reads a little-endian number: bytes 2C 01 00 00 give 300. The casts to uint8_t stop a signed
// char such as 0xFF from spreading its sign bit, and the top byte is widened to uint32_t so that
// its shift by 24 stays unsigned. The caller must make sure four bytes exist at the offset.
uint32_t U32(const std::string& s, size_t at) {
    return static_cast<uint8_t>(s[at]) | static_cast<uint8_t>(s[at + 1]) << 8 |
           static_cast<uint8_t>(s[at + 2]) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(s[at + 3])) << 24;
}

// Returns the command's standard output and drops its exit status. A command that cannot start
// gives an empty string, the same as one that prints nothing.
std::string Shell(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) {
        return out;
    }
    char buffer[256];
    while (fgets(buffer, sizeof(buffer), p)) {
        out += buffer;
    }
    pclose(p);
    return out;
}

class AviCapture : public testing::Test {
protected:
    void SetUp() override {
        FS::Initialize(home_.path(), home_.path(), {});
        // Set, not only created: a case before (in this process) may have
        // left them changed, the frame rate even at 0, which refuses to open.
        for (const auto& [name, value] :
             {std::pair{"cl_aviFrameRate", "25"}, std::pair{"cl_aviMotionJpeg", "1"}}) {
            Cvar_GetOrCreate(name, value, 0);
            Cvar_Set(name, value);
        }
        // With a 16 by 8 picture, an uncompressed frame takes 16 × 8 × 3 = 384 bytes, and its
        // 48-byte rows need no padding to a multiple of four.
        CL_Static().glconfig.vidWidth = 16;
        CL_Static().glconfig.vidHeight = 8;
    }
    // Closes a capture that a failed ASSERT left open, so the next case can open its own. This
    // runs before home_ is destroyed, while the directory still exists.
    void TearDown() override {
        try {
            CL_FinishVideoCapture();
        } catch (const Sys::DropErr&) {
        }
    }
    TestSupport::TempDir home_{"avi"};
};

TEST_F(AviCapture, HeaderIndexAndPaddingFollowTheFrames) {
    Cvar_Set("cl_aviFrameRate", "30");
    ASSERT_TRUE(CL_OpenVideoCapture("videos/a.avi"));
    EXPECT_TRUE(CL_IsCapturingVideo());
    EXPECT_FALSE(CL_OpenVideoCapture("videos/b.avi"));
    // The lengths 5, 8 and 1 cover odd and even frames, and the largest is not the last, so the
    // maximum in the header must really be tracked.
    const std::vector<std::string> frames = {"abcde", "12345678", "z"};
    for (const std::string& f : frames) {
        CL_WriteVideoFrame(reinterpret_cast<const uint8_t*>(f.data()), static_cast<int>(f.size()));
    }
    CL_FinishVideoCapture();
    EXPECT_FALSE(CL_IsCapturingVideo());
    EXPECT_FALSE(std::filesystem::exists(home_ / "videos/b.avi"));
    EXPECT_FALSE(std::filesystem::exists(home_ / "videos/a.avi.index.dat"));

    std::string avi = ReadAll(home_ / "videos/a.avi");
    size_t chunks = 0;
    for (const std::string& f : frames) {
        // Each chunk is an 8-byte header plus the data rounded up to an even length: 14 + 16 + 10
        // = 40 bytes. The file is then 224 + 40 + 8 + 48 = 320 bytes.
        chunks += 8 + ((f.size() + 1) & ~size_t(1));
    }
    ASSERT_EQ(avi.size(), 224 + chunks + 8 + 16 * frames.size());
    EXPECT_EQ(avi.substr(0, 4), "RIFF");
    EXPECT_EQ(U32(avi, 4), avi.size() - 8);
    EXPECT_EQ(avi.substr(8, 4), "AVI ");
    // List sizes count from just after the size field: 20 + 192 = 212, where the next LIST begins.
    // The stream list agrees, with 96 + 116 = 212.
    EXPECT_EQ(U32(avi, 16), 192u);
    // Microseconds per frame, rounded down: 1000000 / 30 = 33333. The next field is the peak data
    // rate, the largest frame of 8 bytes times 30.
    EXPECT_EQ(U32(avi, 32), 33333u);
    EXPECT_EQ(U32(avi, 36), 8u * 30);
    EXPECT_EQ(U32(avi, 44), 0x110u);
    EXPECT_EQ(U32(avi, 48), 3u);
    EXPECT_EQ(U32(avi, 60), 8u);
    EXPECT_EQ(U32(avi, 64), 16u);
    EXPECT_EQ(U32(avi, 68), 8u);
    EXPECT_EQ(U32(avi, 92), 116u);
    EXPECT_EQ(avi.substr(108, 8), "vidsMJPG");
    EXPECT_EQ(U32(avi, 132), 30u);
    EXPECT_EQ(U32(avi, 140), 3u);
    EXPECT_EQ(U32(avi, 148), 0xFFFFFFFFu);
    EXPECT_EQ(avi.substr(188, 4), "MJPG");
    EXPECT_EQ(U32(avi, 192), 16u * 8);
    EXPECT_EQ(avi.substr(212, 4), "LIST");
    EXPECT_EQ(U32(avi, 216), 4 + chunks);
    EXPECT_EQ(avi.substr(220, 4), "movi");

    size_t at = 224;
    size_t index = 224 + chunks + 8;
    EXPECT_EQ(avi.substr(index - 8, 4), "idx1");
    EXPECT_EQ(U32(avi, index - 4), 16u * frames.size());
    for (size_t i = 0; i < frames.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(avi.substr(at, 4), "00dc");
        // The chunk stores the true length without the padding byte, so a reader has to round up
        // to find the next chunk.
        EXPECT_EQ(U32(avi, at + 4), frames[i].size());
        EXPECT_EQ(avi.substr(at + 8, frames[i].size()), frames[i]);
        if (frames[i].size() % 2) {
            EXPECT_EQ(avi[at + 8 + frames[i].size()], '\0');
        }
        const size_t e = index + 16 * i;
        EXPECT_EQ(avi.substr(e, 4), "00dc");
        EXPECT_EQ(U32(avi, e + 4), 0x10u);
        // Index offsets count from the "movi" tag at 220, not from the start of the file. The
        // three frames give 4, 18 and 34.
        EXPECT_EQ(U32(avi, e + 8), at - 212 - 8);
        EXPECT_EQ(U32(avi, e + 12), frames[i].size());
        at += 8 + ((frames[i].size() + 1) & ~size_t(1));
    }
}

TEST_F(AviCapture, UncompressedFramesPlayInFfprobe) {
    if (Shell("command -v ffprobe").empty()) {
        GTEST_SKIP() << "ffprobe is not installed";
    }
    Cvar_Set("cl_aviMotionJpeg", "0");
    ASSERT_TRUE(CL_OpenVideoCapture("videos/raw.avi"));
    std::vector<uint8_t> frame(16 * 8 * 3);
    constexpr int FRAMES = 7;
    for (int i = 0; i < FRAMES; i++) {
        for (size_t b = 0; b < frame.size(); b++) {
            // The pattern shifts with the frame number, so the seven frames differ from one
            // another.
            frame[b] = static_cast<uint8_t>(b * 7 + i * 31);
        }
        CL_WriteVideoFrame(frame.data(), static_cast<int>(frame.size()));
    }
    CL_FinishVideoCapture();
    std::string avi = ReadAll(home_ / "videos/raw.avi");
    ASSERT_GT(avi.size(), 224u);
    EXPECT_EQ(U32(avi, 112), 0u);
    EXPECT_EQ(U32(avi, 188), 0u);
    EXPECT_EQ(U32(avi, 192), 16u * 8 * 3);
    // Error output is merged into the result, so any complaint from ffprobe breaks the exact
    // comparison even if the frame count is right.
    std::string frames = Shell("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                             "stream=nb_read_frames,width,height -of csv=p=0 " +
                             TestSupport::ShellQuote(home_ / "videos/raw.avi") + " 2>&1");
    EXPECT_EQ(frames, "16,8,7\n");
}

TEST_F(AviCapture, RefusesWithoutAFrameRate) {
    Cvar_Set("cl_aviFrameRate", "0");
    TestSupport::LogCapture log(Log::TTY_CONSOLE);
    EXPECT_FALSE(CL_OpenVideoCapture("videos/none.avi"));
    EXPECT_FALSE(CL_IsCapturingVideo());
    bool warned = false;
    for (const std::string& line : log.Lines()) {
        warned = warned || line.find("cl_aviFrameRate must be ≥ 1") != std::string::npos;
    }
    EXPECT_TRUE(warned);
}

// Near the 2 GB limit the sum is taken in 64 bits: a frame that would carry
// the file past it starts the next file instead of wrapping the check.
TEST_F(AviCapture, AFrameThatWouldPassTwoGigabytesStartsTheNextFile) {
    ASSERT_TRUE(CL_OpenVideoCapture("videos/big.avi"));
    uint8_t small[4] = {1, 2, 3, 4};
    CL_WriteVideoFrame(small, 4);
    // The header, the first chunk and this frame already make 224 + 12 + 2147483632 = 2147483868,
    // above the signed 32-bit limit of 2147483647. The buffer holds only 4 bytes, so the size
    // check must come before any read of the data.
    CL_WriteVideoFrame(small, 0x7FFFFFF0);
    EXPECT_TRUE(CL_IsCapturingVideo());
    std::string first = ReadAll(home_ / "videos/big.avi");
    // The first file is already complete here, with its index and a frame count of 1, although the
    // capture is still running.
    ASSERT_EQ(first.size(), 224u + 12 + 8 + 16);
    EXPECT_EQ(U32(first, 48), 1u);
    CL_WriteVideoFrame(small, 4);
    CL_FinishVideoCapture();
    std::string second = ReadAll(home_ / "videos/big.avi_");
    // The second file has just the last small frame, so the oversized one ends up in neither file.
    ASSERT_EQ(second.size(), 224u + 12 + 8 + 16);
    EXPECT_EQ(U32(second, 48), 1u);
}

}  // namespace
