// The sound file readers on files written here and by ffmpeg, the in-memory
// read callbacks, and the choice of reader by extension.

#include <cerrno>

#include "AudioTestSupport.h"

namespace {

using namespace AudioTest;

// Feeds the WAV, Vorbis and Opus readers good and damaged input and checks the decoded layout, the
// logged warnings and the empty result of a refusal. Most WAV cases are built in memory: MakeWav
// writes a valid file and Broken overwrites bytes in place, so the length and the other fields
// stay as they were. The Vorbis and Opus files come from ffmpeg, run once for the suite. The last
// test puts such files into the shared package and checks which one LoadSoundCodec picks for a
// name.
std::string Broken(const std::string& wav, size_t at, const std::string& bytes) {
    std::string out = wav;
    out.replace(at, bytes.size(), bytes);
    return out;
}

std::string Le16(uint16_t v) {
    std::string s;
    Put16(s, v);
    return s;
}
std::string Le32(uint32_t v) {
    std::string s;
    Put32(s, v);
    return s;
}

TEST(WavReader, EachBrokenHeaderGetsItsWarningAndNoData) {
    // Each warning is counted, and runs of the case in one process repeat them.
    TestSupport::RepeatSuppressionOff suppressionOff;
    std::string good = MakeWav({1, 22050, 16, ConstantSamples(100, 5), ""});
    // The search starts at 36, where the chunk follows the 12-byte head and the 24 bytes of "fmt "
    // with its header.
    size_t dataAt = good.find("data", 36);
    // The offsets follow the layout MakeWav writes: label at 8, "fmt " at 12, channels at 22, rate
    // at 24, bits at 34. The samples take 200 bytes, so a data size of 201 is one too many.
    // 0x80000000 and 0xffffffff are negative when read as signed 32-bit numbers.
    struct Case {
        const char* what;
        std::string bytes;
        std::string warning;
    } cases[] = {
        {"empty file", "", "The format label in t.wav is not \"WAVE\"."},
        {"eleven bytes", good.substr(0, 11), "The format label in t.wav is not \"WAVE\"."},
        {"wrong label", Broken(good, 8, "WAVF"), "The format label in t.wav is not \"WAVE\"."},
        {"no fmt", Broken(good, 12, "fmt_"), "The Chunk1ID in t.wav is not \"fmt\"."},
        {"cut after fmt id", good.substr(0, 14), "The Chunk1ID in t.wav is not \"fmt\"."},
        {"cut in the fields", good.substr(0, 30), "Error in reading t.wav."},
        {"three channels", Broken(good, 22, Le16(3)), "t.wav has an unsupported number of channels."},
        {"no channels", Broken(good, 22, Le16(0)), "t.wav has an unsupported number of channels."},
        {"24-bit", Broken(good, 34, Le16(24)), "t.wav has an unsupported bytedepth."},
        {"4-bit", Broken(good, 34, Le16(4)), "t.wav has an unsupported bytedepth."},
        {"no data chunk", Broken(good, dataAt, "DATA"), "Could not find the data chunk in t.wav"},
        {"data id at the end", good.substr(0, dataAt + 4), "Error in reading t.wav."},
        {"empty data", Broken(good, dataAt + 4, Le32(0)), "Error in reading t.wav."},
        {"negative data size", Broken(good, dataAt + 4, Le32(0x80000000u)), "Error in reading t.wav."},
        {"data past the end", Broken(good, dataAt + 4, Le32(201)), "Error in reading t.wav."},
        {"zero rate", Broken(good, 24, Le32(0)), "Error in reading t.wav."},
        {"negative rate", Broken(good, 24, Le32(0xffffffffu)), "Error in reading t.wav."},
    };
    for (const Case& c : cases) {
        CaptureTarget log;
        Audio::AudioData data = Audio::ReadWav("t.wav", c.bytes);
        EXPECT_EQ(data.size, 0) << c.what;
        // The rate must be 0 even where the header held a valid one: a refused file leaves no
        // half-filled result.
        EXPECT_EQ(data.sampleRate, 0) << c.what;
        EXPECT_TRUE(data.rawSamples.empty()) << c.what;
        EXPECT_EQ(log.Count(c.warning), 1) << c.what << "\n" << log.All();
        // Counting warnings in general as well makes sure that no second one follows the expected
        // one.
        EXPECT_EQ(log.Count("Warn"), 1) << c.what << "\n" << log.All();
    }
}

TEST(WavReader, LayoutsAreReadAsStored) {
    // The 12-bit row expects a depth of 1, in line with the whole division 12 / 8; by the same
    // rule 4 and 24 bits give 0 and 3, which the test above has refused. The last row puts two
    // extra chunks before the data, which the reader has to skip by their sizes.
    struct Case {
        int channels, bits, depth;
        std::string extra;
    } cases[] = {
        {1, 16, 2, ""},
        {2, 16, 2, ""},
        {1, 8, 1, ""},
        {2, 8, 1, ""},
        {1, 12, 1, ""},
        {2, 16, 2, "LIST" + Le32(6) + "INFOab" + "fact" + Le32(4) + Le32(50)},
    };
    for (const Case& c : cases) {
        std::string samples;
        for (int i = 0; i < 200; i++) {
            // The bytes change at each step, so a lost, swapped or shifted byte shows in the
            // comparison. The 200 bytes are whole frames in each layout, 50 of them for 16-bit
            // stereo.
            samples += char(i * 7);
        }
        Audio::AudioData data = Audio::ReadWav("t.wav", MakeWav({c.channels, 11025, c.bits, samples, c.extra}));
        EXPECT_EQ(data.sampleRate, 11025);
        EXPECT_EQ(data.byteDepth, c.depth);
        EXPECT_EQ(data.numberOfChannels, c.channels);
        ASSERT_EQ(data.size, 200);
        EXPECT_EQ(std::string(data.rawSamples.begin(), data.rawSamples.end()), samples);
    }
}

TEST(WavReader, FfmpegFilesWithListChunksDecode) {
    TestSupport::TempDir dir("wav");
    ASSERT_TRUE(Ffmpeg("sine=frequency=440:duration=0.25:sample_rate=22050", "-ac 2 -c:a pcm_s16le", dir / "s.wav"));
    std::string bytes = ReadFileBytes(dir / "s.wav");
    // Without a LIST chunk in the file the test would pass without covering what it is for.
    ASSERT_NE(bytes.find("LIST"), std::string::npos) << "ffmpeg wrote no LIST chunk";
    Audio::AudioData data = Audio::ReadWav("s.wav", bytes);
    EXPECT_EQ(data.sampleRate, 22050);
    EXPECT_EQ(data.numberOfChannels, 2);
    EXPECT_EQ(data.byteDepth, 2);
    // A quarter second at 22050 Hz is about 5512 frames of 4 bytes, or 22050 bytes; the tolerance
    // is four frames.
    EXPECT_NEAR(data.size, 22050, 16);
}

TEST(ReadCallbacks, AnswerAndErrnoFollowTheStream) {
    std::string bytes = "abcdefghij";
    Audio::MemoryStream stream{bytes.data(), bytes.size(), 0};
    unsigned char buffer[16];

    errno = 0;
    EXPECT_EQ(Audio::OpusReadCallback(&stream, nullptr, 4), 0);
    EXPECT_EQ(errno, EFAULT);
    // errno starts at an arbitrary nonzero value to show that the callback clears it. A return of
    // 0 can mean the end or a failure, and errno tells them apart.
    errno = 7;
    EXPECT_EQ(Audio::OpusReadCallback(&stream, buffer, 0), 0);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(Audio::OpusReadCallback(&stream, buffer, -1), 0);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(Audio::OpusReadCallback(nullptr, buffer, 4), 0);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(Audio::OpusReadCallback(&stream, buffer, 4), 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 4), "abcd");
    // Only 6 of the 10 bytes are left, so the larger request is cut short; the next call finds the
    // end and returns 0.
    EXPECT_EQ(Audio::OpusReadCallback(&stream, buffer, 16), 6);
    EXPECT_EQ(Audio::OpusReadCallback(&stream, buffer, 16), 0);
    // A position of 10 is the ordinary end, while 11 lies outside the data and is reported as an
    // error.
    stream.position = 11;
    EXPECT_EQ(Audio::OpusReadCallback(&stream, buffer, 1), 0);
    EXPECT_EQ(errno, EBADF);

    stream.position = 0;
    errno = 0;
    // The Vorbis callback takes an item size and an item count, like fread, and repeats the checks
    // made for Opus.
    EXPECT_EQ(Audio::VorbisReadCallback(nullptr, 1, 1, &stream), 0u);
    EXPECT_EQ(errno, EFAULT);
    errno = 7;
    EXPECT_EQ(Audio::VorbisReadCallback(buffer, 0, 4, &stream), 0u);
    EXPECT_EQ(errno, 0);
    EXPECT_EQ(Audio::VorbisReadCallback(buffer, 1, 1, nullptr), 0u);
    EXPECT_EQ(errno, EBADF);
    // Items are counted rounding up: 10 bytes are 3 items of 4.
    EXPECT_EQ(Audio::VorbisReadCallback(buffer, 4, 4, &stream), 3u);
    // The full 10 bytes are copied although the last item of 4 is incomplete.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), 10), bytes);
    EXPECT_EQ(Audio::VorbisReadCallback(buffer, 4, 4, &stream), 0u);
    stream.position = 12;
    EXPECT_EQ(Audio::VorbisReadCallback(buffer, 1, 1, &stream), 0u);
    EXPECT_EQ(errno, EBADF);
}

class EncodedReaders : public ::testing::Test {
protected:
    // The files are encoded once for the suite. The && chain stops at the first ffmpeg failure and
    // leaves ok false, and SetUp then skips each test.
    static void SetUpTestSuite() {
        dir = std::make_unique<TestSupport::TempDir>("codec");
        const std::string tone = "sine=frequency=1000:duration=0.5:sample_rate=";
        ok = Ffmpeg(tone + "44100", "-ac 1 -c:a libvorbis", *dir / "mono.ogg") &&
             Ffmpeg(tone + "22050", "-ac 2 -c:a libvorbis", *dir / "stereo.ogg") &&
             Ffmpeg(tone + "44100", "-ac 3 -c:a libvorbis", *dir / "three.ogg") &&
             Ffmpeg(tone + "16000", "-ac 2 -c:a libopus", *dir / "stereo.opus") &&
             Ffmpeg(tone + "48000", "-ac 1 -c:a libopus", *dir / "mono.opus") &&
             Ffmpeg("anoisesrc=d=3:r=44100", "-ac 1 -c:a libvorbis", *dir / "long.ogg") &&
             Ffmpeg("anoisesrc=d=3:r=48000", "-ac 1 -c:a libopus", *dir / "long.opus");
    }
    static void TearDownTestSuite() { dir.reset(); }
    void SetUp() override {
        if (!ok) {
            // A skip in SetUp also keeps the test body from running, so no test reads a file that
            // was not written.
            GTEST_SKIP() << "ffmpeg could not write the Vorbis and Opus files";
        }
    }
    static std::string File(const std::string& name) { return ReadFileBytes(*dir / name); }
    static inline std::unique_ptr<TestSupport::TempDir> dir;
    static inline bool ok = false;
};

TEST_F(EncodedReaders, VorbisKeepsItsRateAndChannels) {
    Audio::AudioData mono = Audio::DecodeOgg("mono.ogg", File("mono.ogg"));
    EXPECT_EQ(mono.sampleRate, 44100);
    EXPECT_EQ(mono.numberOfChannels, 1);
    EXPECT_EQ(mono.byteDepth, 2);
    // Half a second of 16-bit mono at 44100 Hz is 44100 bytes; the tolerance leaves room for what
    // the codec adds or drops at the ends.
    EXPECT_NEAR(mono.size, 44100, 2048);
    Audio::AudioData stereo = Audio::DecodeOgg("stereo.ogg", File("stereo.ogg"));
    EXPECT_EQ(stereo.sampleRate, 22050);
    EXPECT_EQ(stereo.numberOfChannels, 2);
    EXPECT_NEAR(stereo.size, 22050 * 2, 2048);
}

TEST_F(EncodedReaders, OpusIsAlways48kHz) {
    Audio::AudioData stereo = Audio::DecodeOpus("stereo.opus", File("stereo.opus"));
    // The source was made at 16000 Hz, yet the decoder reports 48000, so half a second of stereo
    // comes to 96000 bytes.
    EXPECT_EQ(stereo.sampleRate, 48000);
    EXPECT_EQ(stereo.numberOfChannels, 2);
    EXPECT_EQ(stereo.byteDepth, 2);
    EXPECT_NEAR(stereo.size, 48000 * 2, 4096);
    Audio::AudioData mono = Audio::DecodeOpus("mono.opus", File("mono.opus"));
    EXPECT_EQ(mono.numberOfChannels, 1);
    EXPECT_NEAR(mono.size, 48000, 4096);
}

TEST_F(EncodedReaders, BadFilesAreRefusedWithAWarning) {
    // Each warning is counted, and runs of the case in one process repeat them.
    TestSupport::RepeatSuppressionOff suppressionOff;
    std::string ogg = File("stereo.ogg");
    std::string opus = File("stereo.opus");
    // The mismatched rows hold valid files of the other codec, so being a sound Ogg container is
    // not enough. The three-channel file is proper Vorbis and is refused for its layout alone,
    // with a warning of its own.
    struct Case {
        const char* what;
        bool isOpus;
        std::string bytes;
        std::string warning;
    } cases[] = {
        {"empty ogg", false, "", "Error while reading x"},
        {"garbage ogg", false, std::string(3000, 'q'), "Error while reading x"},
        {"opus as ogg", false, opus, "Error while reading x"},
        {"three channels", false, File("three.ogg"), "x has an unsupported number of channels."},
        {"empty opus", true, "", "Error while reading x"},
        {"garbage opus", true, std::string(3000, 'q'), "Error while reading x"},
        {"vorbis as opus", true, ogg, "Error while reading x"},
    };
    for (const Case& c : cases) {
        CaptureTarget log;
        Audio::AudioData data = c.isOpus ? Audio::DecodeOpus("x", c.bytes) : Audio::DecodeOgg("x", c.bytes);
        EXPECT_EQ(data.size, 0) << c.what;
        EXPECT_EQ(log.Count(c.warning), 1) << c.what << "\n" << log.All();
    }
    // Without seeking the links of a chained file are not counted: they
    // decode one after the other.
    Audio::AudioData chained = Audio::DecodeOgg("x", ogg + ogg);
    EXPECT_GE(chained.size, 22050 * 2 - 4096);
    // A file cut short decodes what it holds, without a message.
    std::string longer = File("long.ogg");
    // A fresh capture, so the warnings of the refused files above are not counted against the
    // shortened ones.
    CaptureTarget log;
    Audio::AudioData cut = Audio::DecodeOgg("x", longer.substr(0, longer.size() / 2));
    EXPECT_GT(cut.size, 0);
    // The full three seconds of 16-bit mono would be 264600 bytes, and half the file must give
    // less.
    EXPECT_LT(cut.size, 3 * 44100 * 2);
    std::string longOpus = File("long.opus");
    Audio::AudioData cutOpus = Audio::DecodeOpus("x", longOpus.substr(0, longOpus.size() / 2));
    EXPECT_GT(cutOpus.size, 0);
    EXPECT_LT(cutOpus.size, 3 * 48000 * 2);
    EXPECT_EQ(log.Count("Warn"), 0) << log.All();
}

TEST_F(EncodedReaders, ExtensionSearchPrefersWavThenOpusThenOgg) {
    // The sample rate shows which file was read: for b, 48000 means the Opus file and 22050 the
    // Ogg one; for c, 8000 means the WAV file and 22050 the Ogg one.
    SoundPak& pak = SharedPak();
    pak.Add("sound/a.ogg", File("mono.ogg"));
    pak.Add("sound/b.opus", File("mono.opus"));
    pak.Add("sound/b.ogg", File("stereo.ogg"));
    pak.Add("sound/c.wav", MakeWav({2, 8000, 8, std::string(64, 'x'), ""}));
    pak.Add("sound/c.ogg", File("stereo.ogg"));
    pak.Add("sound/d.txt", "not a sound");
    pak.Add("sound/e", "not a sound either");
    // The added files can be found only after the package has been loaded again.
    pak.Reload();
    Cvar::SetValue("logs.level.audio", "notice");

    EXPECT_EQ(Audio::LoadSoundCodec("sound/a").sampleRate, 44100);
    EXPECT_EQ(Audio::LoadSoundCodec("sound/a.wav").sampleRate, 44100);  // missing .wav reads the .ogg
    EXPECT_EQ(Audio::LoadSoundCodec("sound/b").sampleRate, 48000);
    // An extension that names an existing file wins over the search order, which would have picked
    // the Opus file.
    EXPECT_EQ(Audio::LoadSoundCodec("sound/b.ogg").sampleRate, 22050);
    EXPECT_EQ(Audio::LoadSoundCodec("sound/c").sampleRate, 8000);
    EXPECT_EQ(Audio::LoadSoundCodec("sound/c.ogg").sampleRate, 22050);

    CaptureTarget log;
    // The file exists under exactly this name, but without an extension there is nothing to choose
    // a reader by.
    EXPECT_EQ(Audio::LoadSoundCodec("sound/e").size, 0);
    EXPECT_EQ(log.Count("No codec available for opening sound/e."), 1) << log.All();
    // An unknown extension is cut off before the search.
    EXPECT_EQ(Audio::LoadSoundCodec("sound/d.txt").size, 0);
    EXPECT_EQ(log.Count("Sound file 'sound/d' not found."), 1) << log.All();
    EXPECT_EQ(Audio::LoadSoundCodec("sound/missing.wav").size, 0);
    // The message names the sound without .wav, because the search had already gone on to the
    // other extensions.
    EXPECT_EQ(log.Count("Sound file 'sound/missing' not found."), 1) << log.All();
    Cvar::SetValue("logs.level.audio", "warning");
}

}  // namespace
