// Writes the default point light's attenuation image: a 128 x 128
// uncompressed 24-bit TGA, full light at the centre falling smoothly to none
// at the edge circle, the shape a point light's cross-section takes.

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int SIZE = 128;

// 1 at the centre, 0 at and beyond radius 1, with no slope at either end.
double Falloff(double distance) {
    double t = std::clamp(1.0 - distance, 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output.tga>\n", argv[0]);
        return 2;
    }
    std::vector<unsigned char> file(18, 0);
    file[2] = 2;  // uncompressed true colour
    file[12] = SIZE & 0xFF;
    file[13] = SIZE >> 8;
    file[14] = SIZE & 0xFF;
    file[15] = SIZE >> 8;
    file[16] = 24;
    for (int y = 0; y < SIZE; y++) {
        for (int x = 0; x < SIZE; x++) {
            double dx = (x + 0.5) / (SIZE / 2.0) - 1.0;
            double dy = (y + 0.5) / (SIZE / 2.0) - 1.0;
            auto value =
                static_cast<unsigned char>(std::lround(255.0 * Falloff(std::sqrt(dx * dx + dy * dy))));
            file.insert(file.end(), {value, value, value});
        }
    }
    std::string path = argv[1];
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) {
        std::perror(path.c_str());
        return 1;
    }
    bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
    written = std::fclose(out) == 0 && written;
    if (!written) {
        std::fprintf(stderr, "%s: write failed\n", path.c_str());
        return 1;
    }
    return 0;
}
