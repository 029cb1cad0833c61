#pragma once

// What the audio benchmarks share: a package with the default sample and
// the benchmark's sounds, loaded through the real file system.

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "audio/AudioPrivate.h"
#include "core/core.h"
#include "filesystem/filesystem.h"

namespace AudioBench {

inline void Put16(std::string& b, uint16_t v) {
    b += char(v & 0xff);
    b += char(v >> 8);
}
inline void Put32(std::string& b, uint32_t v) {
    for (int i = 0; i < 4; i++) {
        b += char((v >> (8 * i)) & 0xff);
    }
}

// A 16-bit mono sine at 44100 Hz.
inline std::string ToneWav(int frames, double frequency) {
    std::string samples;
    for (int i = 0; i < frames; i++) {
        Put16(samples, uint16_t(int16_t(std::lround(8000 * std::sin(2 * M_PI * frequency * i / 44100)))));
    }
    std::string body = "WAVEfmt ";
    Put32(body, 16);
    Put16(body, 1);
    Put16(body, 1);
    Put32(body, 44100);
    Put32(body, 88200);
    Put16(body, 2);
    Put16(body, 16);
    body += "data";
    Put32(body, uint32_t(samples.size()));
    body += samples;
    std::string file = "RIFF";
    Put32(file, uint32_t(body.size()));
    return file + body;
}

inline void Write(const std::string& path, const std::string& data) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << data;
}

// The directory of the package; the file system is started once.
inline const std::string& PakDir() {
    static std::string dir = [] {
        char pattern[] = "/tmp/korvan-bench-audio-XXXXXX";
        std::string home = mkdtemp(pattern);
        std::string pak = home + "/pkg/bench_1.kzpdir";
        Write(pak + "/sound/null.wav", ToneWav(16, 0));
        Write(pak + "/sound/tone.wav", ToneWav(44100 * 4, 441));
        FS::Initialize(home, home, {home + "/pkg"});
        FS::PakPath::LoadPakRecursive(*FS::FindPak("bench", "1"), std::nullopt, "", false);
        return pak;
    }();
    return dir;
}

}  // namespace AudioBench
