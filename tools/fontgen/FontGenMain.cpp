// korvan_fontgen <font.ttf> <out.tga>: renders the console's bitmap
// character set, a 128 x 256 image of 16 x 16 cells of 8 x 16 pixels, cell
// c holding character code c (Latin-1). Glyphs are white with their
// coverage as alpha; the baseline lies between rows 11 and 12 of a cell,
// where the console draws a cell 12 pixels above the text's baseline.
// Control codes and 127-159 stay empty.

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr int kCellWidth = 8;
constexpr int kCellHeight = 16;
constexpr int kBaselineRow = 12;
constexpr int kImageWidth = 16 * kCellWidth;
constexpr int kImageHeight = 16 * kCellHeight;
// Pixel size at which the font's advance just fits a cell's width.
constexpr int kPixelSize = 13;

struct LibraryDeleter {
    void operator()(FT_Library library) const { FT_Done_FreeType(library); }
};
struct FaceDeleter {
    void operator()(FT_Face face) const { FT_Done_Face(face); }
};
using Library = std::unique_ptr<std::remove_pointer_t<FT_Library>, LibraryDeleter>;
using Face = std::unique_ptr<std::remove_pointer_t<FT_Face>, FaceDeleter>;

bool Drawn(int code) {
    return (code >= 32 && code < 127) || code >= 160;
}

// Copies one rendered glyph into its cell, centred on the cell's width and
// clipped to the cell.
void PlaceGlyph(const FT_GlyphSlot slot, int code, std::vector<uint8_t>& alpha) {
    const FT_Bitmap& bitmap = slot->bitmap;
    int advance = static_cast<int>(slot->advance.x >> 6);
    int originX = (kCellWidth - advance) / 2 + slot->bitmap_left;
    int originY = kBaselineRow - slot->bitmap_top;
    int cellX = (code & 15) * kCellWidth;
    int cellY = (code >> 4) * kCellHeight;
    for (unsigned row = 0; row < bitmap.rows; row++) {
        int y = originY + static_cast<int>(row);
        if (y < 0 || y >= kCellHeight) {
            continue;
        }
        const uint8_t* src = bitmap.buffer + static_cast<long>(row) * bitmap.pitch;
        for (unsigned col = 0; col < bitmap.width; col++) {
            int x = originX + static_cast<int>(col);
            if (x < 0 || x >= kCellWidth) {
                continue;
            }
            uint8_t& dst = alpha[static_cast<size_t>(cellY + y) * kImageWidth + cellX + x];
            dst = std::max(dst, src[col]);
        }
    }
}

bool WriteTga(const char* path, const std::vector<uint8_t>& alpha) {
    std::vector<uint8_t> bytes(18, 0);
    bytes[2] = 2;  // uncompressed true colour
    bytes[12] = kImageWidth & 0xff;
    bytes[13] = kImageWidth >> 8;
    bytes[14] = kImageHeight & 0xff;
    bytes[15] = kImageHeight >> 8;
    bytes[16] = 32;
    bytes[17] = 0x28;  // 8 alpha bits, first row at the top
    bytes.reserve(bytes.size() + alpha.size() * 4);
    for (uint8_t a : alpha) {
        bytes.insert(bytes.end(), {255, 255, 255, a});
    }
    FILE* f = std::fopen(path, "wb");
    if (!f) {
        std::perror(path);
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <font.ttf> <out.tga>\n", argv[0]);
        return 2;
    }
    FT_Library rawLibrary = nullptr;
    if (FT_Init_FreeType(&rawLibrary) != 0) {
        std::fprintf(stderr, "%s: FreeType did not start\n", argv[0]);
        return 1;
    }
    Library library(rawLibrary);
    FT_Face rawFace = nullptr;
    if (FT_New_Face(library.get(), argv[1], 0, &rawFace) != 0) {
        std::fprintf(stderr, "%s: cannot read the font %s\n", argv[0], argv[1]);
        return 1;
    }
    Face face(rawFace);
    if (FT_Set_Pixel_Sizes(face.get(), 0, kPixelSize) != 0) {
        std::fprintf(stderr, "%s: %s has no size %d\n", argv[0], argv[1], kPixelSize);
        return 1;
    }
    std::vector<uint8_t> alpha(static_cast<size_t>(kImageWidth) * kImageHeight, 0);
    for (int code = 0; code < 256; code++) {
        if (!Drawn(code)) {
            continue;
        }
        // Latin-1 codes are their own Unicode code points.
        FT_UInt index = FT_Get_Char_Index(face.get(), static_cast<FT_ULong>(code));
        if (index == 0 || FT_Load_Glyph(face.get(), index, FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT) != 0) {
            continue;
        }
        if (face->glyph->bitmap.pixel_mode != FT_PIXEL_MODE_GRAY) {
            continue;
        }
        PlaceGlyph(face->glyph, code, alpha);
    }
    return WriteTga(argv[2], alpha) ? 0 : 1;
}
