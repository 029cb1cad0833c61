#pragma once

// Helpers of the audio tests: one package directory of sound files in a
// temporary home, loaded through the real file system; audio started on
// OpenAL Soft's loopback device; a log target and a command environment
// that record what reaches them; sound files written by hand or by ffmpeg.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "audio/AudioPrivate.h"
#include "core/core.h"
#include "filesystem/filesystem.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace AudioTest {

inline std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void WriteFileBytes(const std::string& path, const std::string& data) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
}

inline int Shell(const std::string& command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline void Put16(std::string& b, uint16_t v) {
    b += char(v & 0xff);
    b += char(v >> 8);
}
inline void Put32(std::string& b, uint32_t v) {
    for (int i = 0; i < 4; i++) {
        b += char((v >> (8 * i)) & 0xff);
    }
}

struct WavSpec {
    int channels = 1;
    int rate = 44100;
    int bits = 16;
    std::string samples;
    std::string extraChunks;  // placed between "fmt " and "data"
};

inline std::string MakeWav(const WavSpec& spec) {
    std::string fmt;
    Put16(fmt, 1);
    Put16(fmt, uint16_t(spec.channels));
    Put32(fmt, uint32_t(spec.rate));
    Put32(fmt, uint32_t(spec.rate * spec.channels * spec.bits / 8));
    Put16(fmt, uint16_t(spec.channels * spec.bits / 8));
    Put16(fmt, uint16_t(spec.bits));
    std::string body = "WAVE";
    body += "fmt ";
    Put32(body, uint32_t(fmt.size()));
    body += fmt;
    body += spec.extraChunks;
    body += "data";
    Put32(body, uint32_t(spec.samples.size()));
    body += spec.samples;
    std::string file = "RIFF";
    Put32(file, uint32_t(body.size()));
    return file + body;
}

// 16-bit mono samples all of one value.
inline std::string ConstantSamples(int count, int16_t value) {
    std::string out;
    for (int i = 0; i < count; i++) {
        Put16(out, uint16_t(value));
    }
    return out;
}

inline std::string SineSamples(int count, double frequency, int rate, double amplitude) {
    std::string out;
    for (int i = 0; i < count; i++) {
        Put16(out, uint16_t(int16_t(std::lround(amplitude * 32767 * std::sin(2 * M_PI * frequency * i / rate)))));
    }
    return out;
}

class CaptureTarget : public TestSupport::LogCapture {
public:
    CaptureTarget() : TestSupport::LogCapture(Log::GRAPHICAL_CONSOLE) {}
    std::string All() { return Joined(); }
};

class RecordingEnvironment : public Cmd::Environment {
public:
    void Print(Str::StringRef text) override { lines.push_back(text.str()); }
    void ExecuteAfter(Str::StringRef, bool) override {}
    std::vector<std::string> lines;
};

inline std::vector<std::string> RunCommand(const std::string& text) {
    RecordingEnvironment env;
    Cmd::ExecuteCommand(text, false, &env);
    return env.lines;
}

// The package "snd" in a fresh home, with the silent default sample of the
// bundled base package; files added later are seen after Reload.
class SoundPak {
public:
    SoundPak() : home_("audio") {
        dir_ = home_ / "pkg/snd_1.kzpdir";
        Add("sound/null.wav",
            ReadFileBytes(std::string(KORVAN_SOURCE_DIR) + "/data/stonewhistle_0.55.kzpdir/sound/null.wav"));
        FS::Initialize(home_.path(), home_.path(), {home_ / "pkg"});
        Reload();
    }
    void Add(const std::string& path, const std::string& data) { WriteFileBytes(dir_ + "/" + path, data); }
    std::string Path(const std::string& rel) const { return dir_ + "/" + rel; }
    const std::string& Home() const { return home_.path(); }
    void Reload() {
        FS::PakPath::UnloadAllPaks();
        FS::ScanAvailablePaks();
        const FS::PakInfo* pak = FS::FindPak("snd", "1");
        ASSERT_NE(pak, nullptr);
        FS::PakPath::LoadPakRecursive(*pak, std::nullopt, "", false);
    }

private:
    TestSupport::TempDir home_;
    std::string dir_;
};

// The one package of the test program: the file system starts once.
inline SoundPak& SharedPak() {
    static SoundPak pak;
    return pak;
}

// ffmpeg writes a sound file from a lavfi source description; false when
// ffmpeg fails.
inline bool Ffmpeg(const std::string& source, const std::string& options, const std::string& out) {
    std::filesystem::create_directories(std::filesystem::path(out).parent_path());
    return Shell("ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i '" + source + "' " + options + " '" +
                 out + "'") == 0;
}

constexpr int RATE = 44100;

// Audio on a loopback device and a package of sounds.
class LoopbackTest : public ::testing::Test {
protected:
    void SetUp() override {
        Pak();
        ASSERT_TRUE(Audio::InitLoopback(RATE));
    }
    void TearDown() override { Audio::Shutdown(); }

    // Frames of stereo floats.
    std::vector<float> Render(int frames) {
        std::vector<float> out(size_t(frames) * 2);
        Audio::RenderLoopback(out.data(), frames);
        return out;
    }
    // One client frame: the update, then a sixtieth of a second mixed.
    std::vector<float> Frame(int frames = RATE / 60) {
        Audio::Update();
        return Render(frames);
    }

    static SoundPak& Pak() { return SharedPak(); }
};

}  // namespace AudioTest
