#pragma once

// Golden pictures kept beside their tests: a frame is reduced by averaging
// blocks of pixels (so that a one-pixel shift of an edge stays within the
// tolerance and the files stay small), then written when the variable
// KORVAN_REGENERATE_GOLDEN is set, else compared with the kept one.
//
// To regenerate after an intended change of a picture (then look at each
// one before committing it):
//   KORVAN_REGENERATE_GOLDEN=1 ctest --test-dir build -R <the test>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/PngRgb.h"

namespace TestSupport {

// RGB rows (three bytes a pixel) reduced `factor` times on each axis.
inline std::vector<uint8_t> ReducePicture(const std::vector<uint8_t>& rgb, int width, int height, int factor) {
    const int w = width / factor, h = height / factor;
    std::vector<uint8_t> small(static_cast<size_t>(w) * h * 3);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            for (int c = 0; c < 3; c++) {
                int sum = 0;
                for (int dy = 0; dy < factor; dy++) {
                    for (int dx = 0; dx < factor; dx++) {
                        size_t at = (static_cast<size_t>(y * factor + dy) * width + x * factor + dx) * 3;
                        sum += rgb[at + c];
                    }
                }
                small[(static_cast<size_t>(y) * w + x) * 3 + c] = static_cast<uint8_t>(sum / (factor * factor));
            }
        }
    }
    return small;
}

// Empty when the picture matches the golden one at `path` (or was written
// as the new golden one): the mean difference of the channels stays below
// `meanTolerance` and fewer than 1% of them differ by more than 32. Else why
// not.
inline std::string MatchGoldenPicture(const std::string& path, const std::vector<uint8_t>& small, int width,
                                      int height, double meanTolerance) {
    if (getenv("KORVAN_REGENERATE_GOLDEN")) {
        return WritePngRgb(path, small, width, height) ? "" : "cannot write " + path;
    }
    int gw = 0, gh = 0;
    std::vector<uint8_t> expected = ReadPngRgb(path, gw, gh);
    if (expected.empty()) {
        return "missing golden picture " + path;
    }
    if (gw != width || gh != height || expected.size() != small.size()) {
        return "the golden picture " + path + " has another size";
    }
    long total = 0;
    size_t far = 0;
    for (size_t i = 0; i < small.size(); i++) {
        int d = std::abs(static_cast<int>(small[i]) - static_cast<int>(expected[i]));
        total += d;
        far += d > 32;
    }
    double mean = static_cast<double>(total) / static_cast<double>(small.size());
    if (mean >= meanTolerance || far >= small.size() / 100) {
        return "the picture differs from " + path + ": mean difference " + std::to_string(mean) + ", " +
               std::to_string(far) + " channels more than 32 apart";
    }
    return "";
}

}  // namespace TestSupport
