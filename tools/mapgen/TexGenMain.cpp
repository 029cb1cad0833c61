// korvan_texgen <directory>: writes the textures the generated maps name
// (wall, curve, mesh) as small uncompressed TGA files, so that the bundled
// maps draw with surfaces that can be told apart.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Texture {
    const char* name;
    uint8_t light[3];
    uint8_t dark[3];
    int cell;
    bool bricks;
};

bool WriteTga(const std::string& path, int size, const Texture& t) {
    std::vector<uint8_t> bytes(18, 0);
    bytes[2] = 2;  // uncompressed true colour
    bytes[12] = static_cast<uint8_t>(size & 0xff);
    bytes[13] = static_cast<uint8_t>(size >> 8);
    bytes[14] = static_cast<uint8_t>(size & 0xff);
    bytes[15] = static_cast<uint8_t>(size >> 8);
    bytes[16] = 24;
    for (int y = 0; y < size; y++) {
        for (int x = 0; x < size; x++) {
            bool dark;
            if (t.bricks) {
                int row = y / t.cell;
                int shift = (row & 1) ? t.cell : 0;
                bool mortarY = y % t.cell == 0;
                bool mortarX = (x + shift) % (2 * t.cell) == 0;
                dark = mortarX || mortarY;
            } else {
                dark = ((x / t.cell) + (y / t.cell)) & 1;
            }
            const uint8_t* c = dark ? t.dark : t.light;
            // Small per-texel variation keeps large surfaces from looking flat.
            int n = ((x * 7 + y * 13) % 9) - 4;
            for (int k = 2; k >= 0; k--) {
                int v = c[k] + n;
                bytes.push_back(static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v));
            }
        }
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) {
        std::perror(path.c_str());
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <directory>\n", argv[0]);
        return 2;
    }
    const Texture textures[] = {
        {"wall", {150, 140, 125}, {90, 82, 72}, 16, true},
        {"curve", {90, 120, 170}, {50, 70, 110}, 16, false},
        {"mesh", {110, 160, 100}, {60, 100, 55}, 8, false},
    };
    for (const Texture& t : textures) {
        if (!WriteTga(std::string(argv[1]) + "/" + t.name + ".tga", 128, t)) {
            return 1;
        }
    }
    return 0;
}
