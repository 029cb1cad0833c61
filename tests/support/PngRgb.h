#pragma once

// PNG files as RGB bytes (three a pixel, rows from the top), for tests that
// read back the screenshots of the real executable and keep golden images.
// The program links libpng (the renderer's dependencies bring it).

#include <png.h>

#include <cstdint>
#include <string>
#include <vector>

namespace TestSupport {

// Empty when the file is missing or not a PNG it can read.
inline std::vector<uint8_t> ReadPngRgb(const std::string& path, int& width, int& height) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&png, path.c_str())) {
        return {};
    }
    png.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(png));
    if (!png_image_finish_read(&png, nullptr, rgb.data(), 0, nullptr)) {
        png_image_free(&png);
        return {};
    }
    width = static_cast<int>(png.width);
    height = static_cast<int>(png.height);
    return rgb;
}

inline bool WritePngRgb(const std::string& path, const std::vector<uint8_t>& rgb, int width, int height) {
    png_image png{};
    png.version = PNG_IMAGE_VERSION;
    png.width = static_cast<png_uint_32>(width);
    png.height = static_cast<png_uint_32>(height);
    png.format = PNG_FORMAT_RGB;
    return png_image_write_to_file(&png, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
}

}  // namespace TestSupport
