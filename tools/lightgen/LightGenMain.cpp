// Writes the base package's light images into one folder, as uncompressed
// 24-bit TGAs: a light shader without its own depth falloff takes
// "squarelight1a" for it, and the three default light shaders are plain
// images of their cross-section.
//   defaultPointLight    128 x 128, full at the centre, none at the edge circle
//   defaultDynamicLight  the same shape: dynamic lights are points too
//   defaultProjectedLight 128 x 128, a spot: flat in the middle, a soft rim
//   squarelight1a        128 x 8, the depth falloff along each row, full at
//                        the middle column and none at both ends

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

// 1 at 0, 0 at and beyond 1, with no slope at either end.
double Smooth(double distance) {
    double t = std::clamp(1.0 - distance, 0.0, 1.0);
    return t * t * (3.0 - 2.0 * t);
}

// The value at a pixel, from coordinates running -1..1 across the image.
using Shape = std::function<double(double x, double y)>;

double Point(double x, double y) {
    return Smooth(std::sqrt(x * x + y * y));
}

double Spot(double x, double y) {
    double r = std::sqrt(x * x + y * y);
    return r < 0.7 ? 1.0 : Smooth((r - 0.7) / 0.3);
}

double Depth(double x, double) {
    return Smooth(std::abs(x));
}

bool WriteTga(const std::string& path, int width, int height, const Shape& shape) {
    std::vector<unsigned char> file(18, 0);
    file[2] = 2;  // uncompressed true colour
    file[12] = width & 0xFF;
    file[13] = width >> 8;
    file[14] = height & 0xFF;
    file[15] = height >> 8;
    file[16] = 24;
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            double u = (x + 0.5) / (width / 2.0) - 1.0;
            double v = (y + 0.5) / (height / 2.0) - 1.0;
            auto value = static_cast<unsigned char>(std::lround(255.0 * shape(u, v)));
            file.insert(file.end(), {value, value, value});
        }
    }
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) {
        std::perror(path.c_str());
        return false;
    }
    bool written = std::fwrite(file.data(), 1, file.size(), out) == file.size();
    written = std::fclose(out) == 0 && written;
    if (!written) {
        std::fprintf(stderr, "%s: write failed\n", path.c_str());
    }
    return written;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <lights folder>\n", argv[0]);
        return 2;
    }
    std::string folder = argv[1];
    struct Image {
        const char* name;
        int width, height;
        Shape shape;
    };
    const Image images[] = {
        {"defaultPointLight", 128, 128, Point},
        {"defaultDynamicLight", 128, 128, Point},
        {"defaultProjectedLight", 128, 128, Spot},
        {"squarelight1a", 128, 8, Depth},
    };
    for (const Image& image : images) {
        if (!WriteTga(folder + "/" + image.name + ".tga", image.width, image.height, image.shape)) {
            return 1;
        }
    }
    return 0;
}
