// The fixed Huffman code on a 1 MiB message stream against zlib on the same
// bytes: decoding against inflate (level 6 data), encoding against deflate
// at level 1. Throughput is counted in uncompressed bytes.

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <random>
#include <vector>

#include "net/Huffman.h"
#include "net/net.h"

namespace {

// Draws a repeatable 1 MiB stream of bytes, then times the engine's message functions and zlib
// over it in both directions. Stream() and Encoded() build their data once and share it; the zlib
// decoder packs its own copy before its loop. The decoders also report packed size over raw size,
// so speed can be weighed against compression.
constexpr size_t kStreamBytes = 1 << 20;

// Bytes drawn with the frequencies of game traffic that the code was made for.
const std::vector<uint8_t>& Stream() {
    static const std::vector<uint8_t> stream = [] {
        // Each table entry is the weight of the byte value equal to its index.
        std::discrete_distribution<int> dist(std::begin(Huffman::kFrequencies),
                                             std::end(Huffman::kFrequencies));
        std::mt19937 rng(1234);
        std::vector<uint8_t> s(kStreamBytes);
        for (auto& b : s) {
            b = static_cast<uint8_t>(dist(rng));
        }
        return s;
    }();
    return stream;
}

std::vector<uint8_t>& Encoded() {
    static std::vector<uint8_t> buffer = [] {
        // Twice the input leaves room for codes longer than 8 bits; the resize below cuts the
        // buffer to what was written.
        std::vector<uint8_t> out(kStreamBytes * 2);
        msg_t msg;
        InitNetMessage(&msg, out.data(), static_cast<int>(out.size()));
        MSG_WriteBytes(&msg, Stream().data(), static_cast<int>(kStreamBytes));
        out.resize(static_cast<size_t>(msg.size));
        return out;
    }();
    return buffer;
}

void BM_HuffmanDecode(benchmark::State& state) {
    std::vector<uint8_t>& encoded = Encoded();
    std::vector<uint8_t> out(kStreamBytes);
    for (auto _ : state) {
        msg_t msg;
        InitNetMessage(&msg, encoded.data(), static_cast<int>(encoded.size()));
        // A newly set up message counts as empty, so the reader has to be told how many encoded
        // bytes are there.
        msg.size = static_cast<int>(encoded.size());
        MSG_ReadBytes(&msg, out.data(), static_cast<int>(kStreamBytes));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kStreamBytes);
    // Smaller is better: 786432 encoded bytes would give 0.75.
    state.counters["ratio"] = static_cast<double>(encoded.size()) / kStreamBytes;
}
BENCHMARK(BM_HuffmanDecode)->Unit(benchmark::kMillisecond);

void BM_ZlibInflateLevel6(benchmark::State& state) {
    uLongf bound = compressBound(kStreamBytes);
    std::vector<uint8_t> packed(bound);
    // Goes in as the room available and comes back as the packed length, which the resize then
    // uses.
    compress2(packed.data(), &bound, Stream().data(), kStreamBytes, 6);
    packed.resize(bound);
    std::vector<uint8_t> out(kStreamBytes);
    for (auto _ : state) {
        // Also both input and output, so it is set to the full capacity again each pass.
        uLongf outLen = kStreamBytes;
        uncompress(out.data(), &outLen, packed.data(), packed.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kStreamBytes);
    state.counters["ratio"] = static_cast<double>(packed.size()) / kStreamBytes;
}
BENCHMARK(BM_ZlibInflateLevel6)->Unit(benchmark::kMillisecond);

void BM_HuffmanEncode(benchmark::State& state) {
    std::vector<uint8_t> out(kStreamBytes * 2);
    for (auto _ : state) {
        msg_t msg;
        // Resets the write position, so that passes overwrite the same buffer instead of filling
        // it up.
        InitNetMessage(&msg, out.data(), static_cast<int>(out.size()));
        MSG_WriteBytes(&msg, Stream().data(), static_cast<int>(kStreamBytes));
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kStreamBytes);
}
BENCHMARK(BM_HuffmanEncode)->Unit(benchmark::kMillisecond);

void BM_ZlibDeflateLevel1(benchmark::State& state) {
    // compressBound gives the worst-case size, so even data that does not shrink fits.
    std::vector<uint8_t> packed(compressBound(kStreamBytes));
    for (auto _ : state) {
        uLongf len = packed.size();
        compress2(packed.data(), &len, Stream().data(), kStreamBytes, 1);
        benchmark::DoNotOptimize(packed.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kStreamBytes);
}
BENCHMARK(BM_ZlibDeflateLevel1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
