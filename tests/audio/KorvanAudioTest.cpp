// The real executable with OpenAL Soft's wave writer as its device: a tone
// played with playSound is found in the recording at its pitch and length.
// Without any backend the client runs silent and says so.

#include <cstring>

#include "AudioTestSupport.h"
#include "support/KorvanProcess.h"

namespace {

using namespace AudioTest;

// The executable under the test program's X server, `dir`/home as its home
// path and `dir` as its working folder, with the environment changed as
// given (support/KorvanProcess.h).
TestSupport::KorvanRun RunKorvan(const TestSupport::TempDir& dir, const TestSupport::EnvChanges& env,
                                 const std::string& args) {
    TestSupport::KorvanOptions options;
    options.args = TestSupport::BaseArgs(dir / "home");
    for (std::string& word : TestSupport::SplitShellWords(args)) {
        options.args.push_back(std::move(word));
    }
    options.display = TestSupport::KorvanDisplay::PRIVATE;
    options.env = env;
    options.workingDir = dir.path();
    return TestSupport::RunKorvan(options, std::chrono::seconds(60));
}

// The samples of the wave writer's file: 32-bit float, stereo.
struct Recording {
    int rate = 0;
    int channels = 0;
    int bits = 0;
    std::vector<float> samples;
};

Recording ReadRecording(const std::string& bytes) {
    Recording r;
    if (bytes.size() < 12 || bytes.compare(8, 4, "WAVE") != 0) {
        return r;
    }
    size_t at = 12;
    auto le32 = [&](size_t p) {
        uint32_t v;
        std::memcpy(&v, bytes.data() + p, 4);
        return v;
    };
    while (at + 8 <= bytes.size()) {
        std::string id = bytes.substr(at, 4);
        uint64_t size = le32(at + 4);
        if (id == "fmt " && at + 24 <= bytes.size()) {
            r.channels = uint8_t(bytes[at + 10]) | uint8_t(bytes[at + 11]) << 8;
            r.rate = static_cast<int>(le32(at + 12));
            r.bits = uint8_t(bytes[at + 22]) | uint8_t(bytes[at + 23]) << 8;
        }
        if (id == "data") {
            size_t available = std::min<uint64_t>(size, bytes.size() - at - 8);
            r.samples.resize(available / 4);
            std::memcpy(r.samples.data(), bytes.data() + at + 8, r.samples.size() * 4);
            break;
        }
        at += 8 + size + (size & 1);
    }
    return r;
}

TEST(KorvanAudio, PlaySoundIsRecordedByTheWaveDevice) {
    TestSupport::TempDir dir("korvanwave");
    const int rate = 44100;
    const double frequency = 882;  // 50 samples a period
    WriteFileBytes(dir / "home/pkg/tone_1.kzpdir/sound/tone.wav",
                   MakeWav({1, rate, 16, SineSamples(rate / 2, frequency, rate, 0.9), ""}));
    WriteFileBytes(dir / "al.conf", "[general]\ndrivers = wave\n[wave]\nfile = " + (dir / "out.wav") + "\n");
    TestSupport::KorvanRun run = RunKorvan(dir, {{"ALSOFT_DRIVERS", nullptr}, {"ALSOFT_CONF", dir / "al.conf"}},
                        "-set fs_extrapaks tone -set common.pedanticShutdown 1 -set audio.volume.master 1 "
                        "-set audio.volume.effects 1 +playSound sound/tone +delay 1500 quit");
    ASSERT_EQ(run.ExitCode(), 0) << run.output;
    EXPECT_EQ(run.output.find("Couldn't initialize the audio subsystem."), std::string::npos) << run.output;

    Recording rec = ReadRecording(ReadFileBytes(dir / "out.wav"));
    ASSERT_EQ(rec.rate, 44100);
    ASSERT_EQ(rec.channels, 2);
    ASSERT_EQ(rec.bits, 32);
    // The frames where the left channel carries the tone.
    size_t frames = rec.samples.size() / 2;
    size_t first = frames, last = 0;
    float peak = 0;
    for (size_t i = 0; i < frames; i++) {
        float v = std::fabs(rec.samples[2 * i]);
        peak = std::max(peak, v);
        if (v > 0.05f) {
            first = std::min(first, i);
            last = i;
        }
    }
    ASSERT_LT(first, last) << "no tone in " << frames << " frames";
    EXPECT_NEAR(double(last - first), rate / 2.0, rate * 0.02);
    EXPECT_GT(peak, 0.3f);
    // Pitch from the rising zero crossings inside the tone.
    int crossings = 0;
    for (size_t i = first + 1; i <= last; i++) {
        crossings += rec.samples[2 * (i - 1)] < 0 && rec.samples[2 * i] >= 0;
    }
    double measured = crossings / (double(last - first) / rate);
    EXPECT_NEAR(measured, frequency, frequency * 0.02);
    // Both channels carry it: a local sound sits in the middle.
    float right = 0;
    for (size_t i = first; i <= last; i++) {
        right = std::max(right, std::fabs(rec.samples[2 * i + 1]));
    }
    EXPECT_NEAR(right, peak, 0.05f);
}

TEST(KorvanAudio, WithoutABackendTheClientRunsSilent) {
    TestSupport::TempDir dir("korvannodev");
    TestSupport::KorvanRun run = RunKorvan(dir, {{"ALSOFT_DRIVERS", "none"}, {"ALSOFT_CONF", "/dev/null"}},
                        "+playSound sound/null +listAudioSamples +delay 3f quit");
    ASSERT_EQ(run.ExitCode(), 0) << run.output;
    EXPECT_NE(run.output.find("Could not open an OpenAL device."), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("Couldn't initialize the audio subsystem."), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("0 samples"), std::string::npos) << run.output;
}

}  // namespace

namespace {

using namespace AudioTest;

TEST(KorvanAudio, SndRestartBringsAudioBack) {
    TestSupport::TempDir dir("korvanrestart");
    TestSupport::KorvanRun run = RunKorvan(dir, {{"ALSOFT_DRIVERS", "null"}, {"ALSOFT_CONF", "/dev/null"}},
                              "-set logs.level.audio notice +snd_restart +listAudioSamples +delay 3f quit");
    ASSERT_EQ(run.ExitCode(), 0) << run.output;
    EXPECT_EQ(run.output.find("Couldn't initialize the audio subsystem."), std::string::npos) << run.output;
    // The information text is logged by each start.
    size_t first = run.output.find("OpenAL System Info:");
    ASSERT_NE(first, std::string::npos) << run.output;
    EXPECT_NE(run.output.find("OpenAL System Info:", first + 1), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(" - Using Device: No Output"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("sound/null\n1 samples"), std::string::npos) << run.output;
}

}  // namespace
