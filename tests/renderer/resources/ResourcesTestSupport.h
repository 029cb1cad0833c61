#pragma once

// Helpers of the resources tests: a log recorder, files, the independent
// encoders and decoders of the machine, and a holder for reader output.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <vector>

#include "core/core.h"
#include "support/ChildProgram.h"
#include "support/LogCapture.h"
#include "renderer/resources/ImageReaders.h"
#include "support/TempDir.h"

namespace ResourcesTest {

// Whether the program's shared GL context (Xvfb and Mesa) is up.
bool GLReady();

class LogRecorder : public TestSupport::LogCapture {
public:
    LogRecorder() : TestSupport::LogCapture(Log::GRAPHICAL_CONSOLE, Backlog::KEEP) {
        Cvar::SetValue("logs.suppression.enabled", "0");
    }
    bool HasContaining(const std::string& part) { return Has(part); }
};

inline std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Paths in the commands below are quoted: the build tree may lie in a
// folder whose name holds blanks.
using TestSupport::ShellQuote;

// Runs a shell command quietly; true on exit status 0.
inline bool RunQuiet(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

inline bool HaveTool(const std::string& tool) {
    return RunQuiet("command -v " + tool);
}

// What a reader delivered; entry 0 is freed with the holder.
struct Decoded {
    byte* pic[MAX_IMAGE_LEVEL_POINTERS] = {};
    int width = 0;
    int height = 0;
    int numLayers = 0;
    int numMips = 0;
    uint32_t bits = 0;
    Decoded() = default;
    Decoded(const Decoded&) = delete;
    Decoded& operator=(const Decoded&) = delete;
    ~Decoded() { std::free(pic[0]); }
    bool ok() const { return pic[0] != nullptr; }
    std::vector<byte> Rgba() const {
        return std::vector<byte>(pic[0], pic[0] + static_cast<size_t>(width) * height * 4);
    }
};

inline void Decode(ImageDecoderFn fn, const std::string& bytes, Decoded& out, byte alpha = 255,
                   const char* name = "test") {
    fn(name, reinterpret_cast<const byte*>(bytes.data()), bytes.size(), out.pic, &out.width, &out.height,
       &out.numLayers, &out.numMips, &out.bits, alpha);
}

// A deterministic RGBA pattern with varied alpha.
inline std::vector<byte> Pattern(int w, int h, bool withAlpha) {
    std::vector<byte> p(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            byte* t = &p[(static_cast<size_t>(y) * w + x) * 4];
            t[0] = static_cast<byte>(x * 255 / std::max(1, w - 1));
            t[1] = static_cast<byte>(y * 255 / std::max(1, h - 1));
            t[2] = static_cast<byte>((x * 7 + y * 13) & 255);
            t[3] = withAlpha ? static_cast<byte>((x + y) * 17 & 255) : 255;
        }
    }
    return p;
}

// Peak signal-to-noise ratio over the RGB channels of two RGBA images.
inline double Psnr(const std::vector<byte>& a, const std::vector<byte>& b) {
    double sum = 0;
    size_t n = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); i++) {
        if (i % 4 == 3) {
            continue;
        }
        double d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
        n++;
    }
    if (sum == 0) {
        return 99.0;
    }
    return 10.0 * std::log10(255.0 * 255.0 / (sum / n));
}

}  // namespace ResourcesTest
