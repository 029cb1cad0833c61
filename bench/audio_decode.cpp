// Decoding: the engine's Vorbis and Opus readers over their in-memory
// callbacks against the libraries' own file decoders (ov_fopen,
// op_open_file) on the same files, goal within 1.1 times; the WAV reader
// against copying its sample data.
#include <benchmark/benchmark.h>
#include <opusfile.h>
#include <vorbis/vorbisfile.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "audio_support.h"

namespace {

// Prepares a twenty-second stereo tone as Vorbis and Opus, plus the package's WAV, then times how
// long each takes to become a vector of 16-bit samples. The constructor leaves both paths and
// whole-file contents behind: the library benchmarks open the paths, while the engine benchmarks
// are handed the bytes already in memory. Every benchmark fetches this one shared set before its
// timed loop, so encoding and loading stay out of the figures.
struct Files {
    std::string ogg, opus, wav;
    std::string oggBytes, opusBytes, wavBytes;
    Files() {
        // Must come first: the initial call creates the sound directory that ffmpeg writes into,
        // and the tone.wav read below.
        std::string dir = AudioBench::PakDir();
        ogg = dir + "/sound/music.ogg";
        opus = dir + "/sound/music.opus";
        wav = dir + "/sound/tone.wav";
        std::string source = "-f lavfi -i 'sine=frequency=440:duration=20:sample_rate=44100' -ac 2";
        std::system(("ffmpeg -nostdin -loglevel error -y " + source + " -c:a libvorbis " + ogg).c_str());
        std::system(("ffmpeg -nostdin -loglevel error -y " + source + " -c:a libopus " + opus).c_str());
        oggBytes = Read(ogg);
        opusBytes = Read(opus);
        wavBytes = Read(wav);
    }
    // Copies the whole file unaltered through its stream buffer; a file that cannot be opened
    // gives an empty string.
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

Files& TheFiles() {
    static Files files;
    return files;
}

void BM_VorbisFileDecoder(benchmark::State& state) {
    Files& f = TheFiles();
    for (auto _ : state) {
        OggVorbis_File file;
        ov_fopen(f.ogg.c_str(), &file);
        std::vector<char> out;
        char chunk[4096];
        int section;
        long got;
        // The arguments ask for little-endian, two-byte, signed samples. The result counts bytes,
        // so it can be appended directly; zero at the end or a negative error ends the loop.
        while ((got = ov_read(&file, chunk, sizeof(chunk), 0, 2, 1, &section)) > 0) {
            out.insert(out.end(), chunk, chunk + got);
        }
        ov_clear(&file);
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_VorbisReader(benchmark::State& state) {
    Files& f = TheFiles();
    for (auto _ : state) {
        Audio::AudioData data = Audio::DecodeOgg("music.ogg", f.oggBytes);
        benchmark::DoNotOptimize(data.rawSamples.data());
    }
}

void BM_OpusFileDecoder(benchmark::State& state) {
    Files& f = TheFiles();
    for (auto _ : state) {
        OggOpusFile* file = op_open_file(f.opus.c_str(), nullptr);
        std::vector<char> out;
        // Room for 120 ms of stereo at Opus's 48 kHz, the longest packet: 5760 samples for each of
        // two channels.
        std::vector<opus_int16> chunk(5760 * 2);
        int got;
        while ((got = op_read(file, chunk.data(), int(chunk.size()), nullptr)) > 0) {
            const char* from = reinterpret_cast<const char*>(chunk.data());
            // The count is per channel, so stereo 16-bit data takes four bytes for each: 960
            // becomes 3840 bytes.
            out.insert(out.end(), from, from + got * 4);
        }
        op_free(file);
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_OpusReader(benchmark::State& state) {
    Files& f = TheFiles();
    for (auto _ : state) {
        Audio::AudioData data = Audio::DecodeOpus("music.opus", f.opusBytes);
        benchmark::DoNotOptimize(data.rawSamples.data());
    }
}

void BM_CopyWavData(benchmark::State& state) {
    Files& f = TheFiles();
    for (auto _ : state) {
        // ToneWav puts 44 bytes ahead of the samples: 12 of RIFF and WAVE, 24 of format chunk and
        // 8 of data chunk header.
        std::vector<char> out(f.wavBytes.begin() + 44, f.wavBytes.end());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.wavBytes.size() - 44));
}

void BM_WavReader(benchmark::State& state) {
    Files& f = TheFiles();
    for (auto _ : state) {
        Audio::AudioData data = Audio::ReadWav("tone.wav", f.wavBytes);
        benchmark::DoNotOptimize(data.rawSamples.data());
    }
    // Leaves out the header as the plain copy does, so the two throughputs compare directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.wavBytes.size() - 44));
}

BENCHMARK(BM_VorbisFileDecoder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VorbisReader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpusFileDecoder)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpusReader)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CopyWavData);
BENCHMARK(BM_WavReader);

}  // namespace

BENCHMARK_MAIN();
