#pragma once

// Fonts: pre-rendered glyph files or outline fonts rasterised by FreeType,
// 256 code points per page into 512-texel-wide page images.
//
// Threads: main thread. Ownership: the 16 slots and the font-file cache
// live across renderer restarts; page images go with R_ShutdownImages.
// Failure: every problem is a warning and a null font; a glyph that is
// missing falls back to glyph 0 of page 0.

#include <cstddef>
#include <cstdint>

struct glyphInfo_t {
    int32_t height;
    int32_t top;
    int32_t bottom;
    int32_t pitch;
    int32_t xSkip;  // advance
    int32_t imageWidth;
    int32_t imageHeight;
    float s;
    float t;
    float s2;
    float t2;
    int32_t glyph;  // shader handle
    char shaderName[32];
};
static_assert(sizeof(glyphInfo_t) == 80, "the glyph record is 80 bytes");

constexpr int GLYPHS_PER_PAGE = 256;
constexpr int FONT_PAGES = 4352;

struct fontInfo_t {
    void* face;
    void* fileData;
    glyphInfo_t* pages[FONT_PAGES];
    int32_t pointSize;
    int32_t height;
    float glyphScale;
    char name[64];
};

fontInfo_t* RE_RegisterFont(const char* fontName, int pointSize);
int RE_GlyphForChar(fontInfo_t* font, int ch, glyphInfo_t* glyph);
void RE_GlyphForString(fontInfo_t* font, const char* str, glyphInfo_t* glyph);
void RE_ReleaseFont(fontInfo_t* font);

// The 256 records and the scale of a pre-rendered glyph file (20485 to
// 20548 bytes); false for any other size. Shader handles are left 0.
bool R_ParseFontDat(const uint8_t* data, size_t size, glyphInfo_t* glyphs, float* glyphScale, int* height);

bool R_InitFreeType();
void R_DoneFreeType();
