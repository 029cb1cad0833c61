#pragma once

// The pictures the real executable saves with "screenshotTGA", read back by
// the tests that look at what it drew.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace KorvanTest {

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> bgr;  // bottom row first, as the file stores it

    const uint8_t* Pixel(int x, int y) const { return &bgr[(static_cast<size_t>(y) * width + x) * 3]; }
};

// The engine writes uncompressed 24-bit files; anything else is no picture.
inline bool ReadTga(const std::filesystem::path& path, Picture& out) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 18 || bytes[2] != 2 || bytes[16] != 24) {
        return false;
    }
    out.width = bytes[12] | bytes[13] << 8;
    out.height = bytes[14] | bytes[15] << 8;
    size_t size = static_cast<size_t>(out.width) * out.height * 3;
    if (bytes.size() < 18 + bytes[0] + size) {
        return false;
    }
    out.bgr.assign(bytes.begin() + 18 + bytes[0], bytes.begin() + 18 + bytes[0] + size);
    return true;
}

// The share of pixels below the cgame's two text lines (the lowest nine
// tenths of the picture) that are not nearly black: a view that sees walls,
// floor or ceiling nearly everywhere is above 0.8.
inline double LitShare(const Picture& picture) {
    size_t lit = 0, counted = 0;
    for (int y = 0; y < picture.height * 9 / 10; y++) {
        for (int x = 0; x < picture.width; x++) {
            const uint8_t* p = picture.Pixel(x, y);
            lit += p[0] > 24 || p[1] > 24 || p[2] > 24;
            counted++;
        }
    }
    return counted ? static_cast<double>(lit) / counted : 0;
}

// The share of those pixels that differ clearly between two pictures of
// the same size (1 when the sizes differ).
inline double ChangedShare(const Picture& a, const Picture& b) {
    if (a.width != b.width || a.height != b.height) {
        return 1;
    }
    size_t changed = 0, counted = 0;
    for (int y = 0; y < a.height * 9 / 10; y++) {
        for (int x = 0; x < a.width; x++) {
            const uint8_t* p = a.Pixel(x, y);
            const uint8_t* q = b.Pixel(x, y);
            bool differs = false;
            for (int c = 0; c < 3; c++) {
                differs |= (p[c] > q[c] ? p[c] - q[c] : q[c] - p[c]) > 24;
            }
            changed += differs;
            counted++;
        }
    }
    return counted ? static_cast<double>(changed) / counted : 0;
}

}  // namespace KorvanTest
