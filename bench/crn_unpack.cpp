// The CRN decompressor: unpacking level 0 of a 1024 x 1024 DXT1 and DXT5
// file (made by the test-fixture encoder from varied blocks) in MB/s of
// blocks written, against memcpy of the same number of bytes. Opening the
// file (model tables and palettes) is measured apart.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "crn_encoder.h"
#include "crunch/crunch.h"

namespace {

// Builds one synthetic file per format, then times opening it, unpacking its top level and copying
// a plain buffer of the unpacked size. The block contents come from a fixed mixing function, so
// each run sees the same file. The files are made on first use, before any timed loop, and stay in
// memory for the later benchmarks. Thin wrappers at the end bind each shared routine to a format.
constexpr uint32_t kSide = 1024;
// 256 * 256 = 65,536 blocks, which is 512 KiB at 8 bytes a block for DXT1 and 1 MiB at 16 for
// DXT5.
constexpr uint32_t kBlocks = (kSide / 4) * (kSide / 4);

// Scrambles the bits with shifts and odd multipliers, wrapping at 32 bits. Each step can be
// undone, so different inputs give different results, and 0 stays 0.
uint32_t Mix(uint32_t v) {
    v ^= v >> 16;
    v *= 0x7feb352dU;
    v ^= v >> 15;
    v *= 0x846ca68bU;
    return v ^ (v >> 16);
}

// Colour endpoints and selectors drawn from a few hundred distinct values
// each, as a real texture's palettes are.
void PutColorBlock(uint8_t* out, uint32_t i) {
    // The two remainders run with different periods: i = 600 picks endpoint 91 and selector 98.
    // The periods share no factor and their product is above 4096, so every index the caller
    // passes gives a different pair.
    uint32_t endpoints = Mix(i % 509 + 1);
    uint32_t selectors = Mix(i % 251 + 7919);
    std::memcpy(out, &endpoints, 4);
    std::memcpy(out + 4, &selectors, 4);
}

void PutAlphaBlock(uint8_t* out, uint32_t i) {
    uint32_t endpoints = Mix(i % 383 + 104729);
    // The shifted value covers bits 16 to 47 and the second fills the low 32, which together give
    // the 48 bits that the six selector bytes need.
    uint64_t selectors = (static_cast<uint64_t>(Mix(i % 241 + 1299709)) << 16) ^ Mix(i % 241 + 15485863);
    out[0] = static_cast<uint8_t>(endpoints);
    out[1] = static_cast<uint8_t>(endpoints >> 8);
    for (int k = 0; k < 6; k++) {
        out[2 + k] = static_cast<uint8_t>(selectors >> (8 * k));
    }
}

std::vector<uint8_t> MakeFile(crn_encoder::Format format) {
    crn_encoder::Image image;
    image.format = format;
    image.width = image.height = kSide;
    uint32_t blockBytes = crn_encoder::BytesPerBlock(format);
    image.blocks.resize(static_cast<size_t>(kBlocks) * blockBytes);
    for (uint32_t i = 0; i < kBlocks; i++) {
        uint8_t* block = &image.blocks[static_cast<size_t>(i) * blockBytes];
        // Neighbouring blocks differ, so the run-length codes rarely apply.
        uint32_t index = Mix(i) % 4096;
        if (format == crn_encoder::Format::DXT1) {
            PutColorBlock(block, index);
        } else {
            // A DXT5 block is the 8 alpha bytes followed by the 8 colour bytes, so the colour half
            // is written at offset 8.
            PutAlphaBlock(block, index);
            PutColorBlock(block + 8, index);
        }
    }
    return crn_encoder::Encode(image);
}

// The first call builds both files, whichever format it asks for. Callers fetch the file before
// their loop, which keeps the encoding out of the timing.
const std::vector<uint8_t>& File(crn_encoder::Format format) {
    static const std::vector<uint8_t> dxt1 = MakeFile(crn_encoder::Format::DXT1);
    static const std::vector<uint8_t> dxt5 = MakeFile(crn_encoder::Format::DXT5);
    return format == crn_encoder::Format::DXT1 ? dxt1 : dxt5;
}

void Unpack(benchmark::State& state, crn_encoder::Format format) {
    const std::vector<uint8_t>& file = File(format);
    uint32_t blockBytes = crn_encoder::BytesPerBlock(format);
    std::vector<uint8_t> out(static_cast<size_t>(kBlocks) * blockBytes);
    crnd::UnpackerPtr unpacker(crnd::crnd_open_unpacker(file.data(), static_cast<uint32_t>(file.size())));
    if (!unpacker) {
        state.SkipWithError("the file does not open");
        return;
    }
    // The unpacker takes an array of destinations, one per face; this image has a single one.
    void* dst[1] = {out.data()};
    for (auto _ : state) {
        // The row pitch counts rows of blocks: 256 * 8 = 2048 bytes for DXT1 and 256 * 16 = 4096
        // for DXT5. Multiplied by 256 rows it is exactly the size of out.
        if (!crnd::crnd_unpack_mip(unpacker.get(), dst, static_cast<uint32_t>(out.size()),
                                   kSide / 4 * blockBytes, 0)) {
            state.SkipWithError("unpack failed");
            return;
        }
        benchmark::DoNotOptimize(out.data());
    }
    // Counts the blocks written, not the compressed input, so the rate can be set beside the
    // memcpy one.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(out.size()));
    state.counters["file bytes"] = static_cast<double>(file.size());
}

void Open(benchmark::State& state, crn_encoder::Format format) {
    const std::vector<uint8_t>& file = File(format);
    for (auto _ : state) {
        // The unpacker is released at the end of each iteration, so the time covers closing as
        // well as opening.
        crnd::UnpackerPtr unpacker(crnd::crnd_open_unpacker(file.data(), static_cast<uint32_t>(file.size())));
        benchmark::DoNotOptimize(unpacker.get());
    }
}

void Copy(benchmark::State& state, crn_encoder::Format format) {
    size_t size = static_cast<size_t>(kBlocks) * crn_encoder::BytesPerBlock(format);
    // Both buffers are written here, so the first touch of their pages is not timed.
    std::vector<uint8_t> in(size, 0x5a), out(size);
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), size);
        benchmark::DoNotOptimize(out.data());
        // Makes the compiler assume the memory is observed, so it cannot drop the repeated
        // identical copies.
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}

void BM_MemcpyDxt1Size(benchmark::State& s) { Copy(s, crn_encoder::Format::DXT1); }
void BM_UnpackDxt1(benchmark::State& s) { Unpack(s, crn_encoder::Format::DXT1); }
void BM_OpenDxt1(benchmark::State& s) { Open(s, crn_encoder::Format::DXT1); }
void BM_MemcpyDxt5Size(benchmark::State& s) { Copy(s, crn_encoder::Format::DXT5); }
void BM_UnpackDxt5(benchmark::State& s) { Unpack(s, crn_encoder::Format::DXT5); }
void BM_OpenDxt5(benchmark::State& s) { Open(s, crn_encoder::Format::DXT5); }

BENCHMARK(BM_MemcpyDxt1Size);
BENCHMARK(BM_UnpackDxt1);
BENCHMARK(BM_OpenDxt1);
BENCHMARK(BM_MemcpyDxt5Size);
BENCHMARK(BM_UnpackDxt5);
BENCHMARK(BM_OpenDxt5);

}  // namespace

BENCHMARK_MAIN();
