// The image readers against the libraries' own decode of the same bytes
// (PNG, JPEG, WebP: within 1.2 times) and DDS/KTX against memcpy of the
// same bytes; RoQ frames per second of an ffmpeg-made file (compare with
// `ffmpeg -benchmark -i FILE -f null -`). Images are 1024 x 1024 RGBA.
#include <benchmark/benchmark.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <cstdio>
// jpeglib.h needs the standard I/O declarations first.
#include <jpeglib.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "renderer/resources/ImageReaders.h"
#include "renderer/resources/ImageWriters.h"
#include "renderer/resources/RoqDecoder.h"

namespace {

// Builds one synthetic 1024 x 1024 picture, encodes it into in-memory files on first use, and
// times how fast the engine's readers turn them back into pixels. Reader() drives the engine side
// through a common function pointer; for PNG, JPEG and WebP a twin benchmark hands the same bytes
// straight to the library, while the uncompressed DDS and KTX are measured against a plain copy.
// Rates count 4 output bytes per pixel, so a pair compares directly whatever the size of its file.
// RoQ stands apart: it decodes a film made by ffmpeg and counts frames.
constexpr int W = 1024, H = 1024;

// Three different patterns, each cut to its low 8 bits. At x = 300, y = 200 the XOR is 484 and is
// stored as 228, the sum 500 as 244, and 60000 >> 4 = 3750 as 166.
std::vector<uint8_t> Rgb() {
    std::vector<uint8_t> p(static_cast<size_t>(W) * H * 3);
    for (int y = 0; y < H; y++) {
        for (int x = 0; x < W; x++) {
            uint8_t* t = &p[(static_cast<size_t>(y) * W + x) * 3];
            t[0] = static_cast<uint8_t>(x ^ y);
            t[1] = static_cast<uint8_t>(x + y);
            t[2] = static_cast<uint8_t>((x * y) >> 4);
        }
    }
    return p;
}

struct Files {
    std::string png, jpg, webp, dds, ktx;
    Files() {
        std::vector<uint8_t> rgb = Rgb();
        png = R_EncodePNG(rgb.data(), W, H);
        std::vector<uint8_t> buf(rgb.size());
        // The encoder's return value becomes the string's length, so only the bytes written are
        // kept. The buffer is as large as the raw pixels.
        jpg.assign(reinterpret_cast<char*>(buf.data()), R_SaveJPGToBuffer(buf.data(), buf.size(), 90, W, H, rgb.data(), 0));
        uint8_t* out = nullptr;
        size_t n = WebPEncodeRGB(rgb.data(), W, H, W * 3, 90, &out);
        webp.assign(reinterpret_cast<char*>(out), n);
        WebPFree(out);
        // The 4-byte magic and the 124-byte header make 128 bytes; whatever is not set below stays
        // zero.
        dds.assign(128, '\0');
        std::memcpy(&dds[0], "DDS ", 4);
        dds[4] = 124;
        // Height at offset 12 and width at 16 are little-endian: bytes 0 and 4 give 0 + 4 * 256.
        dds[12] = static_cast<char>(0);
        dds[13] = 4;  // 1024
        dds[16] = 0;
        dds[17] = 4;
        dds[76] = 32;
        dds[80] = 0x40;
        dds[88] = 32;
        dds.append(static_cast<size_t>(W) * H * 4, 'p');
        const char id[12] = {'\xAB', 'K', 'T', 'X', ' ', '1', '1', '\xBB', '\r', '\n', '\x1A', '\n'};
        ktx.assign(id, 12);
        // The last word is the byte count of the one mip level, 1024 * 1024 * 4 = 4194304, and
        // must match the pixels appended after it.
        uint32_t words[14] = {0x04030201, 0, 1, 0, 0x8058, 0, W, H, 0, 0, 1, 1, 0, W * H * 4};
        ktx.append(reinterpret_cast<const char*>(words), sizeof(words));
        ktx.append(static_cast<size_t>(W) * H * 4, 'k');
    }
};

// Built on the first call and kept until exit, so the benchmarks share the same encoded bytes.
const Files& F() {
    static Files files;
    return files;
}

// The file is passed in by reference, so its encoding is over before the loop starts. The pixels
// come back in a buffer owned by the caller; releasing it is part of the timed pass.
void Reader(benchmark::State& state, ImageDecoderFn fn, const std::string& file) {
    for (auto _ : state) {
        byte* pic[MAX_IMAGE_LEVEL_POINTERS] = {};
        int w, h, l = 0, m = 0;
        uint32_t bits = 0;
        fn("bench", reinterpret_cast<const byte*>(file.data()), file.size(), pic, &w, &h, &l, &m, &bits, 255);
        benchmark::DoNotOptimize(pic[0]);
        std::free(pic[0]);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(W) * H * 4);
}

void BM_PngReader(benchmark::State& s) { Reader(s, R_DecodePNGImage, F().png); }
void BM_JpegReader(benchmark::State& s) { Reader(s, R_DecodeJPEGImage, F().jpg); }
void BM_WebpReader(benchmark::State& s) { Reader(s, R_DecodeWebPImage, F().webp); }
void BM_DdsReader(benchmark::State& s) { Reader(s, R_DecodeDDSImage, F().dds); }
void BM_KtxReader(benchmark::State& s) { Reader(s, R_DecodeKTXImage, F().ktx); }

void BM_PngLibpng(benchmark::State& state) {
    for (auto _ : state) {
        png_image image;
        std::memset(&image, 0, sizeof(image));
        image.version = PNG_IMAGE_VERSION;
        png_image_begin_read_from_memory(&image, F().png.data(), F().png.size());
        // Set after the header is read, which fills in the file's own format, and before
        // PNG_IMAGE_SIZE, which depends on it.
        image.format = PNG_FORMAT_RGBA;
        std::vector<uint8_t> out(PNG_IMAGE_SIZE(image));
        png_image_finish_read(&image, nullptr, out.data(), 0, nullptr);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(W) * H * 4);
}

void BM_JpegLibjpeg(benchmark::State& state) {
    for (auto _ : state) {
        jpeg_decompress_struct cinfo;
        jpeg_error_mgr err;
        cinfo.err = jpeg_std_error(&err);
        jpeg_create_decompress(&cinfo);
        jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(F().jpg.data()), F().jpg.size());
        jpeg_read_header(&cinfo, TRUE);
        // Reading the header chooses a default output format, so the override belongs between it
        // and jpeg_start_decompress.
        cinfo.out_color_space = JCS_EXT_RGBA;
        jpeg_start_decompress(&cinfo);
        std::vector<uint8_t> out(static_cast<size_t>(W) * H * 4);
        // jpeg_read_scanlines advances output_scanline, which both picks the row's place in the
        // buffer and ends the loop.
        while (cinfo.output_scanline < cinfo.output_height) {
            JSAMPROW row = &out[static_cast<size_t>(cinfo.output_scanline) * W * 4];
            jpeg_read_scanlines(&cinfo, &row, 1);
        }
        jpeg_finish_decompress(&cinfo);
        jpeg_destroy_decompress(&cinfo);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(W) * H * 4);
}

void BM_WebpLibwebp(benchmark::State& state) {
    for (auto _ : state) {
        int w, h;
        uint8_t* out = WebPDecodeRGBA(reinterpret_cast<const uint8_t*>(F().webp.data()), F().webp.size(), &w, &h);
        benchmark::DoNotOptimize(out);
        WebPFree(out);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(W) * H * 4);
}

void BM_Memcpy(benchmark::State& state) {
    const std::string& src = F().ktx;
    for (auto _ : state) {
        std::vector<uint8_t> out(static_cast<size_t>(W) * H * 4);
        // Pixels start after the 12-byte identifier and 14 words of 4 bytes: 12 + 56 = 68.
        std::memcpy(out.data(), src.data() + 68, out.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(W) * H * 4);
}

void BM_RoqFrames(benchmark::State& state) {
    const char* path = "/tmp/korvan-bench-roq.roq";
    std::string cmd = std::string("ffmpeg -v error -y -f lavfi -i testsrc=size=256x256:rate=30 -frames:v 60 ") +
                      "-c:v roqvideo -f roq " + path + " >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) {
        state.SkipWithError("needs ffmpeg");
        return;
    }
    // The whole film is read into memory first, so disk access stays out of the timing.
    std::ifstream in(path, std::ios::binary);
    std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int64_t frames = 0;
    for (auto _ : state) {
        RoqDecoder dec;
        dec.Open(file);
        while (!dec.AtEnd()) {
            // Chunks that do not complete a frame are decoded and timed too, but not counted.
            if (dec.DecodeChunk() == RoqChunkResult::FRAME) {
                frames++;
            }
        }
    }
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_PngReader);
BENCHMARK(BM_PngLibpng);
BENCHMARK(BM_JpegReader);
BENCHMARK(BM_JpegLibjpeg);
BENCHMARK(BM_WebpReader);
BENCHMARK(BM_WebpLibwebp);
BENCHMARK(BM_DdsReader);
BENCHMARK(BM_KtxReader);
BENCHMARK(BM_Memcpy);
BENCHMARK(BM_RoqFrames);

}  // namespace

BENCHMARK_MAIN();
