/*
 * Turns a code point of a registered font into a glyph record with texture coordinates and a
 * shader handle. RE_RegisterFont takes a slot and fills page 0 from a pre-rendered glyph file or,
 * failing that, through a FreeType face; RE_GlyphForChar has further pages built when they are
 * first asked for. A build measures the page's glyphs, packs them into an atlas and makes an image
 * and a shader of each filled atlas. Slots and font files are reference counted in one shared
 * state. R_InitFreeType must succeed before an outline font can be registered; pre-rendered fonts
 * do without it.
 */
#include "renderer/resources/Fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <cmath>
#include <cstring>
#include <memory>

#include "core/core.h"
#include "filesystem/filesystem.h"
#include "renderer/gl/gl.h"
#include "renderer/resources/Image.h"
#include "renderer/resources/ShaderRegistry.h"

namespace {

constexpr int kSlots = 16;
constexpr int kAtlas = 512;
// A glyph larger than this does not fit an empty atlas row.
constexpr int kMaxGlyphSide = 509;

// A slot with refs 0 is free. Callers hold the address of font, and NewPage finds the slot by that
// address, so slots must not move.
struct Slot {
    fontInfo_t font;
    int refs = 0;
    // The pages font.pages points at, other than the shared empty page.
    std::unique_ptr<glyphInfo_t[]> owned[FONT_PAGES];
};

// The bytes of an outline font file, shared by the faces opened on it at different sizes. refs
// counts those faces, and 0 marks a free entry.
struct FontFile {
    std::unique_ptr<char[]> bytes;
    int size = 0;
    int refs = 0;
    char name[64] = {};
};

// There are as many file entries as slots because a live outline font holds one reference to one
// file. emptyPage must stay zeroed, as fonts share it for pages without glyphs.
struct FontState {
    Slot slots[kSlots] = {};
    FontFile files[kSlots];
    FT_Library library = nullptr;
    glyphInfo_t emptyPage[GLYPHS_PER_PAGE] = {};
};

FontState& State() {
    static FontState state;
    return state;
}

int32_t Le32(const uint8_t* p) {
    // The top byte is shifted as unsigned, since shifting a value of 128 or more into the sign bit
    // of an int would overflow.
    return static_cast<int32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24));
}

float LeFloat(const uint8_t* p) {
    int32_t i = Le32(p);
    float f;
    std::memcpy(&f, &i, 4);
    return f;
}

// Finds the entry by its buffer address, the only thing a font keeps of its file. The last
// reference frees the buffer and makes the entry reusable.
void ReleaseFontFile(void* bytes) {
    for (FontFile& f : State().files) {
        if (f.bytes && f.bytes.get() == bytes) {
            if (--f.refs <= 0) {
                f = FontFile();
            }
            return;
        }
    }
}

// Drops one reference and tears the font down only at the last one. A slot that is already free is
// left alone.
void FreeSlot(int index) {
    Slot& s = State().slots[index];
    if (s.refs <= 0) {
        return;
    }
    if (--s.refs > 0) {
        return;
    }
    if (s.font.face) {
        // The face is closed before its file is released, because FreeType reads the memory buffer
        // in place for as long as the face exists.
        FT_Done_Face(static_cast<FT_Face>(s.font.face));
        ReleaseFontFile(s.font.fileData);
    }
    for (auto& page : s.owned) {
        page.reset();
    }
    // Clears the page pointers too, which would otherwise dangle after the resets above.
    std::memset(&s.font, 0, sizeof(s.font));
}

// The packing cursor: x and y are the top left corner of the next free cell, and x = -1 means
// full. rowHeight is the tallest glyph of the whole page, not of the current row.
struct Atlas {
    std::vector<uint8_t> pixels = std::vector<uint8_t>(kAtlas * kAtlas, 0);
    int x = 0, y = 0, rowHeight = 0;
};

// Renders one glyph; in placing mode copies it into the atlas. Null when the
// glyph is missing, unusable or (x = -1) the atlas is full.
bool RenderGlyph(Atlas& atlas, FT_Face face, uint32_t codePoint, bool probe, glyphInfo_t& out) {
    std::memset(&out, 0, sizeof(out));
    if (!face) {
        return false;
    }
    FT_UInt index = FT_Get_Char_Index(face, codePoint);
    if (!index || FT_Load_Glyph(face, index, FT_LOAD_DEFAULT)) {
        return false;
    }
    FT_GlyphSlot g = face->glyph;
    if (g->format != FT_GLYPH_FORMAT_OUTLINE) {
        Log::Warn("Non-outline fonts are not supported");
        return false;
    }
    // FreeType metrics are in 1/64 pixel, so masking with ~63 snaps the box outwards to whole
    // pixels. With horiBearingX 70 and width 500, left is 64 and right is 576, which gives a width
    // of 8. An edge already on a pixel boundary gains one more pixel, so even a blank glyph such
    // as a space has a box.
    FT_Pos left = (g->metrics.horiBearingX - 1) & ~63;
    FT_Pos right = (g->metrics.horiBearingX + g->metrics.width + 64) & ~63;
    FT_Pos bottom = (g->metrics.horiBearingY - g->metrics.height - 1) & ~63;
    FT_Pos topEdge = (g->metrics.horiBearingY + 64) & ~63;
    int width = static_cast<int>((right - left) >> 6);
    int rows = static_cast<int>((topEdge - bottom) >> 6);
    // Rounds the row up to a multiple of 4 bytes, so a width of 9 takes 12 texels in the atlas.
    int pitch = (width + 3) & ~3;
    if (pitch > kMaxGlyphSide || rows > kMaxGlyphSide || pitch <= 0 || rows <= 0) {
        Log::Warn("Glyph U+%04X is too large for a glyph page (%dx%d)", codePoint, pitch, rows);
        return false;
    }
    std::vector<uint8_t> bitmap(static_cast<size_t>(pitch) * rows, 0);
    FT_Bitmap bm;
    std::memset(&bm, 0, sizeof(bm));
    bm.width = pitch;
    bm.rows = rows;
    bm.pitch = pitch;
    bm.buffer = bitmap.data();
    bm.pixel_mode = FT_PIXEL_MODE_GRAY;
    bm.num_grays = 256;
    // Moves the lower left corner of the box to the origin, where the bitmap begins; without it,
    // parts with negative coordinates would be cut off.
    FT_Outline_Translate(&g->outline, -left, -bottom);
    FT_Outline_Get_Bitmap(State().library, &g->outline, &bm);

    out.height = rows;
    out.top = static_cast<int32_t>((g->metrics.horiBearingY >> 6) + 1);
    out.bottom = static_cast<int32_t>(bottom);
    out.pitch = pitch;
    // Whole pixels, one more than the rounded-down advance: 600/64 is 9 and a fraction, which
    // gives 10.
    out.xSkip = static_cast<int32_t>((g->metrics.horiAdvance >> 6) + 1);
    // Recorded before the probe returns, so that the measuring pass leaves the page's tallest
    // glyph here for the placing pass.
    atlas.rowHeight = std::max(atlas.rowHeight, rows);
    if (probe) {
        return true;
    }
    if (atlas.x + pitch >= kAtlas - 2) {
        atlas.x = 0;
        atlas.y += atlas.rowHeight + 1;
    }
    // An empty atlas takes a row of up to 509 texels, as 0 + 509 + 1 is not over 510. That is why
    // kMaxGlyphSide has this value and why a retry in a cleared atlas succeeds.
    if (atlas.y + atlas.rowHeight + 1 > kAtlas - 2) {
        atlas.x = -1;
        return false;
    }
    for (int r = 0; r < rows; r++) {
        std::memcpy(&atlas.pixels[static_cast<size_t>(atlas.y + r) * kAtlas + atlas.x], &bitmap[r * pitch], pitch);
    }
    out.imageWidth = pitch;
    out.imageHeight = rows;
    out.s = atlas.x / static_cast<float>(kAtlas);
    out.t = atlas.y / static_cast<float>(kAtlas);
    out.s2 = (atlas.x + pitch) / static_cast<float>(kAtlas);
    out.t2 = (atlas.y + rows) / static_cast<float>(kAtlas);
    // Marks the glyph as placed but still without a shader; CreatePageImage looks for this 1 and
    // replaces it with the real name.
    out.shaderName[0] = 1;
    // The spare texel keeps linear filtering from picking up the neighbouring glyph.
    atlas.x += pitch + 1;
    return true;
}

// Uploads the atlas as one image and gives its shader to the placed glyphs in [first, end). used
// is the number of atlas rows taken, and index tells apart several images of one page.
void CreatePageImage(fontInfo_t& font, int page, int index, int first, int end, const Atlas& atlas, int used) {
    // Pages are built during play, when the render thread may hold the
    // GL context.
    R_SyncIfRegistered();
    // Picks the smallest of the halved heights that holds the used rows. With used = 84, d goes
    // from 256 to 128 and stops, as 84 is not below 63.
    int d = 512;
    if (used < 255) {
        d = 256;
        while (used < d / 2 - 1) {
            d /= 2;
        }
    }
    // t was computed against 512 rows and must be rescaled to the shorter image. For d = 128 the
    // factor is 4, so row 63 goes from 63/512 to 63/128.
    float c = 512.0f / d;
    glyphInfo_t* glyphs = font.pages[page];
    for (int j = first; j < end; j++) {
        glyphs[j].t *= c;
        glyphs[j].t2 *= c;
    }
    // Stretches coverage so that the strongest texel becomes 255: with m = 200, a value of 100
    // becomes 127. m stays 0 when the glyphs are all blank, hence the test before dividing.
    int m = 0;
    for (int i = 0; i < kAtlas * d; i++) {
        m = std::max(m, static_cast<int>(atlas.pixels[i]));
    }
    std::vector<uint8_t> rgba(static_cast<size_t>(kAtlas) * d * 4);
    for (int i = 0; i < kAtlas * d; i++) {
        rgba[i * 4] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = 255;
        rgba[i * 4 + 3] = m ? static_cast<uint8_t>(atlas.pixels[i] * 255 / m) : 0;
    }
    std::string name = fmt::format("{}_{}_{}_{}.png", font.name, page, index, font.pointSize);
    if (name.size() > 63) {
        Log::Warn("RE_RegisterFont: glyph page name '%s' is too long", name);
        for (int j = first; j < end; j++) {
            // A cleared record has handle 0, which makes RE_GlyphForChar fall back to glyph 0 of
            // page 0.
            glyphs[j] = glyphInfo_t{};
        }
        return;
    }
    Image* image = R_AllocImage(name.c_str(), true);
    image->type = GL_TEXTURE_2D;
    image->texture->target = GL_TEXTURE_2D;
    image->width = image->uploadedWidth = kAtlas;
    image->height = image->uploadedHeight = static_cast<uint16_t>(d);
    image->bits = IMG_NOPICMIP;
    image->filter = FT_LINEAR;
    image->wrapType = WrapType(WT_CLAMP);
    image->internalFormat = GL_RGBA;
    GL_Bind(image);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kAtlas, d, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    GL_Unbind(image);
    int shader = R_RegisterImageShader(name.c_str(), image);
    for (int j = first; j < end; j++) {
        if (glyphs[j].shaderName[0] == 1) {
            glyphs[j].glyph = shader;
            Q_strncpyz(glyphs[j].shaderName, name.c_str(), sizeof(glyphs[j].shaderName));
        }
    }
}

// Allocates a zeroed page owned by the slot that holds this font, so FreeSlot can release it. Null
// if the font is not in a slot.
glyphInfo_t* NewPage(fontInfo_t& font, int page) {
    for (Slot& s : State().slots) {
        if (&s.font == &font) {
            s.owned[page] = std::make_unique<glyphInfo_t[]>(GLYPHS_PER_PAGE);
            return s.owned[page].get();
        }
    }
    return nullptr;
}

// Fills one page in two passes, first measuring and then placing. A page that is already set is
// kept, so the work is done once per page. A pre-rendered font has no face, so its pages past 0
// come out empty.
void BuildGlyphPage(fontInfo_t& font, int page) {
    if (page >= FONT_PAGES || page < 0 || font.pages[page]) {
        return;
    }
    FT_Face face = static_cast<FT_Face>(font.face);
    Atlas atlas;
    bool any = false;
    glyphInfo_t probe;
    for (int j = 0; j < GLYPHS_PER_PAGE; j++) {
        // Position 0 of page 0 holds U+FFFD, the replacement character, which stands in for glyphs
        // that cannot be shown.
        uint32_t cp = (page == 0 && j == 0) ? 0xFFFD : static_cast<uint32_t>(page * 256 + j);
        any |= RenderGlyph(atlas, face, cp, true, probe);
    }
    if (!any) {
        // The shared page is recorded so that later lookups do not probe again. It is not put in
        // owned, so it is never freed with the font.
        font.pages[page] = State().emptyPage;
        return;
    }
    font.pages[page] = NewPage(font, page);
    int imageIndex = 0, first = 0;
    for (int j = 0; j < GLYPHS_PER_PAGE; j++) {
        uint32_t cp = (page == 0 && j == 0) ? 0xFFFD : static_cast<uint32_t>(page * 256 + j);
        glyphInfo_t g;
        if (RenderGlyph(atlas, face, cp, false, g)) {
            font.pages[page][j] = g;
        } else if (atlas.x == -1) {
            // The atlas is full: upload what it holds, clear it and try the same glyph again. If
            // glyph 100 does not fit, this image covers up to 99 and the next starts at 100.
            CreatePageImage(font, page, imageIndex++, first, j, atlas, atlas.rowHeight + atlas.y + 1);
            std::fill(atlas.pixels.begin(), atlas.pixels.end(), 0);
            atlas.x = atlas.y = 0;
            first = j;
            j--;
        }
    }
    if (first < GLYPHS_PER_PAGE) {
        CreatePageImage(font, page, imageIndex, first, GLYPHS_PER_PAGE, atlas, atlas.rowHeight + atlas.y + 1);
    }
}

}  // namespace

// Reads 256 records of 80 bytes, 20480 in all, followed by the scale as a float. The record for
// code 65 starts at byte 5200. height receives the tallest glyph's height.
bool R_ParseFontDat(const uint8_t* p, size_t size, glyphInfo_t* glyphs, float* glyphScale, int* height) {
    if (size < 20485 || size > 20548) {
        return false;
    }
    int tallest = 0;
    for (int i = 0; i < GLYPHS_PER_PAGE; i++) {
        const uint8_t* r = p + i * 80;
        glyphInfo_t& g = glyphs[i];
        g.height = Le32(r);
        g.top = Le32(r + 4);
        g.bottom = Le32(r + 8);
        g.pitch = Le32(r + 12);
        g.xSkip = Le32(r + 16);
        g.imageWidth = Le32(r + 20);
        g.imageHeight = Le32(r + 24);
        g.s = LeFloat(r + 28);
        g.t = LeFloat(r + 32);
        g.s2 = LeFloat(r + 36);
        g.t2 = LeFloat(r + 40);
        g.glyph = 0;
        // The name ends at byte 31 whatever the file holds.
        std::memcpy(g.shaderName, r + 48, 31);
        g.shaderName[31] = '\0';
        tallest = std::max(tallest, g.height);
    }
    *height = tallest;
    *glyphScale = LeFloat(p + 20480);
    return true;
}

bool R_InitFreeType() {
    if (!State().library && FT_Init_FreeType(&State().library)) {
        State().library = nullptr;
        return false;
    }
    return true;
}

void R_DoneFreeType() {
    FontState& st = State();
    if (!st.library) {
        return;
    }
    // Drops all remaining references, however many, while the library still exists, since the
    // faces belong to it. Font pointers held elsewhere then refer to cleared records.
    for (int i = 0; i < kSlots; i++) {
        while (st.slots[i].refs > 0) {
            FreeSlot(i);
        }
    }
    FT_Done_FreeType(st.library);
    st.library = nullptr;
}

// Tries a live slot, then a pre-rendered file, then the outline file. The slot's refs is raised
// only on success, so after a failure the slot still counts as free and is wiped at its next use.
fontInfo_t* RE_RegisterFont(const char* fontName, int pointSize) {
    if (pointSize <= 0) {
        pointSize = 12;
    }
    R_SyncIfRegistered();
    FontState& st = State();
    char base[64];
    Q_strncpyz(base, fontName, sizeof(base));
    if (char* dot = std::strchr(base, '.')) {
        *dot = '\0';
    }
    // A name without an extension selects the generic file: "mono" at 16 gives
    // fonts/fontImage_16.dat, and "mono.ttf" gives fonts/mono_16.dat.
    std::string datName = Str::EqualsIgnoreCase(base, fontName) ? fmt::format("fonts/fontImage_{}.dat", pointSize)
                                                                 : fmt::format("fonts/{}_{}.dat", base, pointSize);
    std::string regName = fmt::format("{}#{}", base, pointSize);

    int free = -1;
    for (int i = 0; i < kSlots; i++) {
        Slot& s = st.slots[i];
        if (s.refs == 0) {
            if (free < 0) {
                free = i;
            }
        } else if (s.font.pointSize == pointSize && Str::EqualsIgnoreCase(s.font.name, base)) {
            s.refs++;
            return &s.font;
        }
    }
    if (free < 0) {
        Log::Warn("RE_RegisterFont: Too many fonts registered already.");
        return nullptr;
    }
    Slot& slot = st.slots[free];
    std::memset(&slot.font, 0, sizeof(slot.font));
    fontInfo_t& font = slot.font;

    std::error_code err;
    uint64_t datSize = FS::PakPath::FileSize(datName, err);
    if (!err && datSize >= 20485 && datSize <= 20548) {
        std::string data = FS::PakPath::ReadFile(datName, err);
        if (!err && data.size() >= 20485) {
            font.pages[0] = NewPage(font, 0);
            R_ParseFontDat(reinterpret_cast<const uint8_t*>(data.data()), data.size(), font.pages[0],
                           &font.glyphScale, &font.height);
            font.pointSize = pointSize;
            Q_strncpyz(font.name, regName.c_str(), sizeof(font.name));
            for (int i = 0; i < GLYPHS_PER_PAGE; i++) {
                glyphInfo_t& g = font.pages[0][i];
                g.glyph = g.shaderName[0] ? RE_RegisterShader(g.shaderName, REG_NOPICMIP) : 0;
            }
            slot.refs++;
            return &font;
        }
    }

    if (!st.library) {
        Log::Warn("RE_RegisterFont: FreeType not initialized.");
        return nullptr;
    }
    Q_strncpyz(font.name, base, sizeof(font.name));
    FontFile* file = nullptr;
    // The same file at another point size reuses the loaded bytes and only opens a new face.
    for (FontFile& f : st.files) {
        if (f.refs > 0 && Str::EqualsIgnoreCase(f.name, fontName)) {
            if (f.size < 1) {
                Log::Warn("RE_RegisterFont: Unable to read font file %s", fontName);
                return nullptr;
            }
            f.refs++;
            file = &f;
            break;
        }
    }
    if (!file) {
        std::string data = FS::PakPath::ReadFile(fontName, err);
        FontFile* freeFile = nullptr;
        for (FontFile& f : st.files) {
            if (f.refs == 0) {
                freeFile = &f;
                break;
            }
        }
        if (err || data.empty() || !freeFile || data.size() > INT32_MAX) {
            Log::Warn("RE_RegisterFont: Unable to read font file %s", fontName);
            return nullptr;
        }
        freeFile->bytes = std::make_unique<char[]>(data.size());
        std::memcpy(freeFile->bytes.get(), data.data(), data.size());
        freeFile->size = static_cast<int>(data.size());
        freeFile->refs = 1;
        Q_strncpyz(freeFile->name, fontName, sizeof(freeFile->name));
        file = freeFile;
    }
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(st.library, reinterpret_cast<const FT_Byte*>(file->bytes.get()), file->size, 0, &face)) {
        Log::Warn("RE_RegisterFont: FreeType2, unable to allocate new face.");
        ReleaseFontFile(file->bytes.get());
        return nullptr;
    }
    // Sizes are in 1/64 point, and at 72 dpi a point is a pixel, so 12 becomes 768.
    if (FT_Set_Char_Size(face, pointSize * 64, pointSize * 64, 72, 72)) {
        Log::Warn("RE_RegisterFont: FreeType2, Unable to set face char size.");
        FT_Done_Face(face);
        ReleaseFontFile(file->bytes.get());
        return nullptr;
    }
    font.face = face;
    font.fileData = file->bytes.get();
    font.pointSize = pointSize;
    font.glyphScale = 64.0f / pointSize;
    // y_scale is 16.16 fixed point and yields 1/64 pixels, hence the division by 65536 * 64. A
    // line of 2400 units in a 2048-unit em at 16 points is 18.75 pixels; times the scale of 4 that
    // is 75.
    font.height = static_cast<int32_t>(
        std::ceil(face->height * static_cast<double>(face->size->metrics.y_scale) / 4194304.0 * font.glyphScale));
    // Needs face, name and pointSize set above, since the page's glyphs and image name are made
    // from them.
    BuildGlyphPage(font, 0);
    slot.refs++;
    return &font;
}

// Copies the glyph out and returns its shader handle, which is 0 if even the fallback has none.
// Invalid code points and surrogates use the replacement glyph. U+20AC is page 32, index 172, and
// the highest code point lands on page 4351, the last one.
int RE_GlyphForChar(fontInfo_t* font, int ch, glyphInfo_t* glyph) {
    int page = 0, index = 0;
    if (!(ch < 0 || (ch >= 0xD800 && ch <= 0xDFFF) || ch > 0x10FFFF || ch == 0xFFFD)) {
        page = ch >> 8;
        index = ch & 255;
    }
    if (!font->pages[page]) {
        BuildGlyphPage(*font, page);
    }
    if (!font->pages[0]) {
        BuildGlyphPage(*font, 0);
    }
    const glyphInfo_t* g = &font->pages[page][index];
    if (g->glyph == 0 && font->pages[0]) {
        g = &font->pages[0][0];
    }
    std::memcpy(glyph, g, sizeof(*glyph));
    return glyph->glyph;
}

void RE_GlyphForString(fontInfo_t* font, const char* str, glyphInfo_t* glyph) {
    RE_GlyphForChar(font, static_cast<int>(Utf8_DecodeCodePoint(str)), glyph);
}

// Drops one reference. Null drops one from each live slot, so a font registered twice survives
// that call. A pointer that matches no live slot is ignored.
void RE_ReleaseFont(fontInfo_t* font) {
    FontState& st = State();
    for (int i = 0; i < kSlots; i++) {
        if (st.slots[i].refs > 0 && (!font || font == &st.slots[i].font)) {
            FreeSlot(i);
        }
    }
}
