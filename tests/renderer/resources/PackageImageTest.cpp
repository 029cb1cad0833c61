// Images and fonts found in real packages (".kzpdir" directories made by the
// test) through the reader search, uploaded on the shared GL context.

#include <GL/glew.h>

#include <filesystem>

#include "ResourcesTestSupport.h"
#include "filesystem/filesystem.h"
#include "renderer/resources/Cinematics.h"
#include "renderer/resources/Fonts.h"
#include "renderer/resources/Image.h"
#include "renderer/resources/ImageWriters.h"
#include "renderer/resources/ShaderRegistry.h"

namespace {

using namespace ResourcesTest;
using TestSupport::TempDir;

bool HaveGL() {
    return ResourcesTest::GLReady();
}

// Makes a solid grey picture with three equal bytes per pixel and no row padding. Since its rows
// are identical, row order does not matter here, unlike in PngOf. The tests tell such files apart
// by their size.
std::string Png(int w, int h, uint8_t value) {
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3, value);
    return R_EncodePNG(rgb.data(), w, h);
}

// Gives each test its own temporary package tree and freshly started images. A test first writes
// its files with AddFile, then calls Load once, and only then looks names up. The log member
// collects messages, and tests clear it before a step whose messages must be told apart from
// earlier ones.
class PackageImages : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping here keeps the test body from running, but TearDown still runs, so it asks for
        // the context again before shutting anything down.
        if (!HaveGL()) {
            GTEST_SKIP() << "no GL context";
        }
        ImageConfig& cfg = R_ImageConfig();
        // The configuration is shared and reached by reference, so it goes back to its defaults
        // first and values left by an earlier test cannot carry over. The window size is set
        // before the images start.
        cfg = ImageConfig{};
        cfg.windowWidth = 320;
        cfg.windowHeight = 200;
        R_InitImages();
    }
    void TearDown() override {
        if (HaveGL()) {
            R_ShutdownImages();
            FS::PakPath::UnloadAllPaks();
        }
    }
    // Writes one file into an unpacked package directory. For example, pak "a" and path
    // "textures/wall.png" become pkg/a_1.kzpdir/textures/wall.png, and Load later finds that
    // package under the bare name "a".
    void AddFile(const std::string& pak, const std::string& path, const std::string& bytes) {
        std::string full = tmp / ("pkg/" + pak + "_1.kzpdir/" + path);
        std::filesystem::create_directories(std::filesystem::path(full).parent_path());
        WriteBytes(full, bytes);
    }
    // Loads the packages in the order given: earlier stands earlier.
    void Load(const std::vector<std::string>& paks) {
        std::filesystem::create_directories(tmp / "pkg");
        FS::Initialize(tmp / "home", tmp.path(), {tmp / "pkg"});
        for (const std::string& p : paks) {
            const FS::PakInfo* info = FS::FindLatestPak(p);
            // A failed ASSERT leaves only this helper, not the test that called it, so the test
            // goes on and its own lookups fail as well. The package name is printed to show which
            // one was not found.
            ASSERT_NE(info, nullptr) << p;
            FS::PakPath::LoadPakRecursive(*info, std::nullopt, "", false);
        }
    }
    TempDir tmp{"pkgimg"};
    LogRecorder log;
};

TEST_F(PackageImages, SearchOrderAndTheDdsFolder) {
    // Both in one package: PNG (the earlier row) wins over JPEG.
    std::vector<uint8_t> rgb(8 * 8 * 3, 10);
    std::vector<uint8_t> jpg(4096);
    // The call returns the number of bytes written, and only those n bytes of the 4096-byte buffer
    // go into the packages. JPEGs are 8 pixels wide and the competing PNGs 4, so the width of a
    // loaded image shows which file won.
    size_t n = R_SaveJPGToBuffer(jpg.data(), jpg.size(), 90, 8, 8, rgb.data(), 0);
    AddFile("a", "textures/wall.png", Png(4, 4, 200));
    AddFile("a", "textures/wall.jpg", std::string(jpg.begin(), jpg.begin() + n));
    // Earlier package with only JPEG wins over a later PNG.
    AddFile("b", "textures/floor.jpg", std::string(jpg.begin(), jpg.begin() + n));
    AddFile("c", "textures/floor.png", Png(4, 4, 1));
    // A .tga name that is absent finds the PNG.
    AddFile("c", "textures/door.png", Png(2, 2, 5));
    // Only in the dds folder.
    std::string dds(128 + 8, '\0');
    // Builds the smallest useful DDS file: 128 bytes of signature and header, then one 8-byte DXT1
    // block, which covers 4x4 pixels. Header fields are little-endian and the values are below
    // 256, so setting the lowest byte of each field is enough.
    std::memcpy(&dds[0], "DDS ", 4);
    dds[4] = 124;
    dds[12] = 4;
    dds[16] = 4;
    dds[76] = 32;
    dds[80] = 4;
    std::memcpy(&dds[84], "DXT1", 4);
    AddFile("c", "dds/gfx/logo.dds", dds);
    Load({"a", "b", "c"});

    ImageParams p;
    Image* wall = R_FindImageFile("textures/wall", p);
    ASSERT_NE(wall, nullptr) << log.Joined();
    EXPECT_EQ(wall->width, 4);
    Image* floor = R_FindImageFile("textures/floor", p);
    ASSERT_NE(floor, nullptr);
    EXPECT_EQ(floor->width, 8);
    Image* door = R_FindImageFile("textures/door.tga", p);
    ASSERT_NE(door, nullptr);
    EXPECT_EQ(door->width, 2);
    // The name is asked for without the "dds/" prefix. The compressed internal format shows that
    // the file was uploaded as DXT1 and not unpacked to plain RGB.
    Image* logo = R_FindImageFile("gfx/logo", p);
    ASSERT_NE(logo, nullptr);
    EXPECT_EQ(logo->internalFormat, static_cast<GLenum>(GL_COMPRESSED_RGB_S3TC_DXT1_EXT));
    EXPECT_EQ(R_FindImageFile("textures/missing", p), nullptr);

    // Names ignore case; a backslash is another image in the same bucket.
    EXPECT_EQ(R_FindImageFile("Textures/Wall", p), wall);
    EXPECT_EQ(R_HashImageName("textures\\wall"), R_HashImageName("textures/wall"));
    log.Clear();
    // These parameters differ from those the wall image was loaded with in both the bits and the
    // wrap type, so one lookup has to log two messages.
    ImageParams other;
    other.bits = IMG_NOPICMIP;
    other.wrapType = WrapType(WT_CLAMP);
    R_FindImageFile("textures/wall", other);
    EXPECT_TRUE(log.HasContaining("reused image 'textures/wall' with mixed allowPicmip parm for shader"));
    EXPECT_TRUE(log.HasContaining("reused image 'textures/wall' with mixed glWrapType parm for shader"));
    log.Clear();
    // The same mismatched parameters on "_white" must log nothing, so the mixed-parameter messages
    // do not apply to this name.
    R_FindImageFile("_white", other);
    EXPECT_FALSE(log.HasContaining("reused image"));

    // The longest accepted name has 63 characters; one more throws instead of being cut short.
    EXPECT_THROW(R_AllocImage(std::string(64, 'n').c_str(), true), Sys::DropErr);
    EXPECT_NE(R_AllocImage(std::string(63, 'n').c_str(), true), nullptr);
}

TEST_F(PackageImages, LayeredFilesAreOnlyCubeMaps) {
    // A six-face KTX: refused as a 2D image, accepted as a cube map.
    std::string ktx = {'\xAB', 'K', 'T', 'X', ' ', '1', '1', '\xBB', '\r', '\n', '\x1A', '\n'};
    // Appends a 32-bit value lowest byte first, whatever the byte order of the host. The first
    // word, 0x04030201, therefore lands as 1, 2, 3, 4, which is how a KTX reader recognises
    // little-endian data.
    auto word = [&](uint32_t v) {
        for (int i = 0; i < 4; i++) {
            ktx.push_back(static_cast<char>(v >> (8 * i)));
        }
    };
    // The later words describe a 2x2 picture with no depth, no array elements, six faces, one mip
    // level and no key data.
    for (uint32_t v : {0x04030201u, 0u, 1u, 0u, 0x8058u, 0u, 2u, 2u, 0u, 0u, 6u, 1u, 0u}) {
        word(v);
    }
    // Size in bytes of one face: 2 x 2 pixels x 4 bytes = 16. For a cube map that is not an array,
    // KTX stores the size of a single face here, not of all six.
    word(16);
    for (int f = 0; f < 6; f++) {
        ktx += std::string(16, static_cast<char>(40 * f));
    }
    AddFile("a", "env/sky.ktx", ktx);
    // Six PNG faces under the Quake names.
    for (const char* s : {"rt", "lf", "bk", "ft", "up", "dn"}) {
        AddFile("a", std::string("env/box_") + s + ".png", Png(4, 4, 60));
    }
    // This face alone is 8x4 while the five below are 4x4. That covers both a face that is not
    // square and faces smaller than the largest one.
    AddFile("a", "env/odd_px.png", Png(8, 4, 1));
    for (const char* s : {"nx", "py", "ny", "pz", "nz"}) {
        AddFile("a", std::string("env/odd_") + s + ".png", Png(4, 4, 1));
    }
    Load({"a"});
    ImageParams p;
    // The refused 2D lookup comes first on purpose: the cube lookup of the same name must still
    // succeed afterwards, so the refusal may not block the name.
    EXPECT_EQ(R_FindImageFile("env/sky", p), nullptr);
    Image* sky = R_FindCubeImage("env/sky", p);
    ASSERT_NE(sky, nullptr) << log.Joined();
    EXPECT_EQ(sky->type, static_cast<GLenum>(GL_TEXTURE_CUBE_MAP));
    Image* box = R_FindCubeImage("env/box", p);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->uploadedWidth, 4);
    Image* odd = R_FindCubeImage("env/odd", p);
    ASSERT_NE(odd, nullptr);
    // The longest side among the six faces, 8, sets the size for the whole cube.
    EXPECT_EQ(odd->uploadedWidth, 8);
    EXPECT_TRUE(log.HasContaining("cubemap face 'env/odd_px' is not a square with 8×4 dimension, resizing to 8×8"));
    EXPECT_TRUE(log.HasContaining("cubemap face 'env/odd_nx' is too small with 4×4 dimension, resizing to 8×8"));
    // A second request returns the same image and does not build another one.
    EXPECT_EQ(R_FindCubeImage("env/box", p), box);
}

TEST_F(PackageImages, OutlineAndPrerenderedFonts) {
    const char* ttf = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    if (!std::filesystem::exists(ttf)) {
        GTEST_SKIP() << "needs fonts-dejavu-core";
    }
    AddFile("a", "fonts/DejaVuSans.ttf", ReadBytes(ttf));
    std::string dat(20485, '\0');
    // Glyph 'A' with a name that runs to the end of its 32 bytes.
    size_t at = 'A' * 80;
    // Glyph records are 80 bytes long, so 'A' (65) starts at 5200. Its first byte is the height,
    // and the name fills bytes 48 to 79 of the record without a terminator. The other glyphs are
    // zero, so the font height of 10 checked below can only come from this one.
    dat[at] = 10;
    std::memcpy(&dat[at + 48], std::string(32, 'x').data(), 32);
    AddFile("a", "fonts/fontImage_16.dat", dat);
    // One byte shorter than the file above, which is enough for it to be refused as a glyph file.
    AddFile("a", "fonts/short_16.dat", std::string(20484, '\0'));
    Load({"a"});
    ASSERT_TRUE(R_InitFreeType());

    fontInfo_t* font = RE_RegisterFont("fonts/DejaVuSans.ttf", 0);
    ASSERT_NE(font, nullptr) << log.Joined();
    // A requested size of 0 becomes 12 points. The size also ends up in the name of the page
    // image, and the font name loses its extension.
    EXPECT_EQ(font->pointSize, 12);
    EXPECT_STREQ(font->name, "fonts/DejaVuSans");
    Image* page = R_LookupImage("fonts/DejaVuSans_0_0_12.png");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->uploadedWidth, 512);
    EXPECT_EQ(page->internalFormat, static_cast<GLenum>(GL_RGBA));
    EXPECT_EQ(page->wrapType.s, static_cast<uint32_t>(WT_CLAMP));
    glyphInfo_t a, pua, bad;
    EXPECT_GT(RE_GlyphForChar(font, 'A', &a), 0);
    EXPECT_GT(a.height, 0);
    // A code point in a page without glyphs, and invalid ones, give glyph 0
    // of page 0 (the rendering of U+FFFD).
    RE_GlyphForChar(font, 0xE000, &pua);
    // 0xD800 is a surrogate and not a character, while 0xE000 is a valid private-use code point;
    // both must end at the same fallback glyph.
    RE_GlyphForChar(font, 0xD800, &bad);
    EXPECT_EQ(std::memcmp(&pua, &font->pages[0][0], sizeof(pua)), 0);
    EXPECT_EQ(std::memcmp(&bad, &font->pages[0][0], sizeof(bad)), 0);
    // The same font and size share the slot.
    EXPECT_EQ(RE_RegisterFont("fonts/DejaVuSans.ttf", 12), font);
    // The font was registered twice, so the first release must leave it usable, which the glyph
    // lookup for 'B' checks. The second release gives up the last use.
    RE_ReleaseFont(font);
    EXPECT_GT(RE_GlyphForChar(font, 'B', &a), 0);
    RE_ReleaseFont(font);

    fontInfo_t* pre = RE_RegisterFont("fontImage", 16);
    ASSERT_NE(pre, nullptr);
    EXPECT_EQ(pre->height, 10);
    // The 32-byte name comes back as 31 characters because the last byte has to hold the
    // terminator.
    EXPECT_EQ(std::strlen(pre->pages[0][static_cast<int>('A')].shaderName), 31u);
    RE_ReleaseFont(pre);
    // 20484 bytes is not a glyph file: the outline path finds no font file.
    EXPECT_EQ(RE_RegisterFont("short.ttf", 16), nullptr);
    EXPECT_TRUE(log.HasContaining("RE_RegisterFont: Unable to read font file short.ttf"));
    R_DoneFreeType();
}

// RGB rows bottom-up for the PNG writer from a top-down RGBA image.
std::string PngOf(const std::vector<byte>& rgba, int w, int h) {
    std::vector<uint8_t> rgb;
    // Rows are taken from the last to the first, and copying three of the four bytes drops alpha.
    for (int y = h - 1; y >= 0; y--) {
        for (int x = 0; x < w; x++) {
            const byte* t = &rgba[(static_cast<size_t>(y) * w + x) * 4];
            rgb.insert(rgb.end(), t, t + 3);
        }
    }
    return R_EncodePNG(rgb.data(), w, h);
}

TEST_F(PackageImages, QuakeFacesAreMirroredAndRotated) {
    const int n = 4;
    std::vector<byte> face(n * n * 4);
    for (int y = 0; y < n; y++) {
        for (int x = 0; x < n; x++) {
            byte* t = &face[(y * n + x) * 4];
            // Red holds the column and green the row, in steps of 60, so a texel read back tells
            // which source pixel it came from.
            t[0] = static_cast<byte>(x * 60);
            t[1] = static_cast<byte>(y * 60);
            t[2] = 7;
            t[3] = 255;
        }
    }
    // The six files hold the same picture, so the test checks how faces are turned, not which file
    // lands on which face.
    for (const char* s : {"rt", "lf", "bk", "ft", "up", "dn"}) {
        AddFile("a", std::string("env/q_") + s + ".png", PngOf(face, n, n));
    }
    Load({"a"});
    ImageParams p;
    p.filter = FT_LINEAR;
    Image* cube = R_FindCubeImage("env/q", p);
    ASSERT_NE(cube, nullptr);
    GL_Bind(cube);
    std::vector<byte> px(n * n * 4), ny(n * n * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_CUBE_MAP_POSITIVE_X, 0, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    glGetTexImage(GL_TEXTURE_CUBE_MAP_NEGATIVE_Y, 0, GL_RGBA, GL_UNSIGNED_BYTE, ny.data());
    GL_Unbind(cube);
    // Example for x = 1, y = 0: positive X must show source column 0 of row 1, so red 0 and green
    // 60. Negative Y must show column 2 of row 0, so red 120.
    for (int y = 0; y < n; y++) {
        for (int x = 0; x < n; x++) {
            // Mirror then rotate by 90: the face comes out transposed.
            EXPECT_EQ(px[(y * n + x) * 4], face[(x * n + y) * 4]) << x << "," << y;
            EXPECT_EQ(px[(y * n + x) * 4 + 1], face[(x * n + y) * 4 + 1]) << x << "," << y;
            // Mirror only.
            EXPECT_EQ(ny[(y * n + x) * 4], face[(y * n + (n - 1 - x)) * 4]) << x << "," << y;
        }
    }
}

TEST_F(PackageImages, LightmapsShiftTheirColoursAndTheListCountsMemory) {
    Cvar::SetValue("r_overbrightDefaultClamp", "1");
    Cvar::SetValue("r_overbrightDefaultExponent", "2");
    // SetUp already started the images under the earlier settings, so they are restarted after
    // both values have changed.
    R_ShutdownImages();
    R_InitImages();
    // An exponent of 2 multiplies by 4. The first pixel becomes 160, 200, 240 and fits. The second
    // would be 400, 200, 80, so it is scaled by 255/400 to 255, 127, 51, which keeps its hue
    // instead of cutting off red alone.
    std::vector<byte> lm = {40, 50, 60, 255, 100, 50, 20, 255};
    AddFile("a", "maps/lm_0.png", PngOf(lm, 2, 1));
    AddFile("a", "maps/plain.png", PngOf(lm, 2, 1));
    Load({"a"});
    ImageParams p;
    p.bits = IMG_LIGHTMAP | IMG_NOPICMIP;
    p.filter = FT_LINEAR;
    Image* shifted = R_FindImageFile("maps/lm_0", p);
    ImageParams q;
    // Without the lightmap bit the same pixels must come through unchanged, so red stays 40.
    q.filter = FT_LINEAR;
    Image* plain = R_FindImageFile("maps/plain", q);
    ASSERT_TRUE(shifted && plain);
    GL_Bind(shifted);
    std::vector<byte> out(8);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    GL_Unbind(shifted);
    EXPECT_EQ(std::vector<byte>(out.begin(), out.begin() + 3), (std::vector<byte>{160, 200, 240}));
    EXPECT_EQ(std::vector<byte>(out.begin() + 4, out.begin() + 7), (std::vector<byte>{255, 127, 51}));
    GL_Bind(plain);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    GL_Unbind(plain);
    EXPECT_EQ(out[0], 40);
    Cvar::SetValue("r_overbrightDefaultClamp", "0");

    // 256x256 DXT5 adds 65536 bytes; 512x768 RGBA8 1.5 MiB.
    std::vector<byte> blocks(64 * 64 * 16, 0);
    const byte* one[1] = {blocks.data()};
    ImageParams dxt;
    dxt.bits = IMG_BC3 | IMG_NOPICMIP;
    R_CreateImage("memory/dxt5", one, 256, 256, 1, dxt);
    std::vector<byte> rgba(512 * 768 * 4, 1);
    const byte* two[1] = {rgba.data()};
    // 512 x 768 x 4 is 1572864 bytes, exactly 1.5 MiB, so the expected figure covers the base
    // level alone.
    R_CreateImage("memory/rgba", two, 512, 768, 1, ImageParams{});
    log.Clear();
    R_ListImages("memory/dxt5");
    EXPECT_TRUE(log.HasContaining("0.06 MB total image memory (estimated)")) << log.Joined();
    EXPECT_TRUE(log.HasContaining("65536 total texels (not including mipmaps)"));
    log.Clear();
    R_ListImages("memory/rgba");
    EXPECT_TRUE(log.HasContaining("1.50 MB total image memory (estimated)")) << log.Joined();
}

TEST_F(PackageImages, VideosPlayLoopAndStopOnErrors) {
    if (!HaveTool("ffmpeg")) {
        GTEST_SKIP() << "needs ffmpeg";
    }
    std::string roq = tmp / "clip.roq";
    ASSERT_TRUE(RunQuiet("ffmpeg -v error -y -f lavfi -i testsrc=size=32x32:rate=30 -frames:v 5 -c:v roqvideo -f roq " +
                         ShellQuote(roq)));
    AddFile("a", "video/clip.roq", ReadBytes(roq));
    // A frame before the frame size.
    std::string bad = {'\x84', '\x10', 0, 0, 0, 0, 30, 0, '\x11', '\x10', 2, 0, 0, 0, 0, 0, 'a', 'b'};
    AddFile("a", "movies/BAD.ROQ", bad);
    Load({"a"});
    // Empties the player slots first, because the test relies on the first video getting handle 0.
    R_FreeVideoPlayers();

    int clip = CIN_OpenVideo("clip");
    ASSERT_EQ(clip, 0);
    // A bare name gets the "video/" folder and the ".roq" extension, and case is ignored, so both
    // spellings share one slot.
    EXPECT_EQ(CIN_OpenVideo("video/CLIP.roq"), clip);
    EXPECT_EQ(CIN_VideoState(clip), 1) << log.Joined();
    R_BindVideo(0, clip, 1000);
    EXPECT_EQ(CIN_FramesDecoded(clip), 1);
    EXPECT_EQ(R_Builtins().cinematicImage[clip]->uploadedWidth, 32);
    // At 30 frames a second, 100 ms is worth three frames, so this single call has to decode two
    // more to catch up.
    R_BindVideo(0, clip, 1000 + 100);
    EXPECT_EQ(CIN_FramesDecoded(clip), 3);
    // A long pause resumes with the next frame.
    R_BindVideo(0, clip, 1000 + 60000);
    EXPECT_EQ(CIN_FramesDecoded(clip), 4);
    // Past the last frame it starts again.
    for (int t = 60100; t < 60400; t += 33) {
        R_BindVideo(0, clip, 1000 + t);
    }
    EXPECT_EQ(CIN_VideoState(clip), 1);
    EXPECT_LE(CIN_FramesDecoded(clip), 5);

    int badVideo = CIN_OpenVideo("movies/BAD.ROQ");
    // The missing frame size shows up only when a frame is decoded, so the video has to be bound
    // before its state is checked.
    R_BindVideo(0, badVideo, 5000);
    EXPECT_EQ(CIN_VideoState(badVideo), 0);
    EXPECT_TRUE(log.HasContaining(
        "error during ROQ video playback of movies/BAD.ROQ: ROQ_QUAD_INFO must appear before first frame"))
        << log.Joined();
    int missing = CIN_OpenVideo("nothere");
    EXPECT_EQ(CIN_VideoState(missing), 0);
    EXPECT_TRUE(log.HasContaining("couldn't open video video/nothere.roq"));
    // The clip, the broken video and the missing one hold slots 0 to 2, so failed videos keep
    // their slots. The 29 names added here fill the rest of the 32, and the next open must return
    // -1.
    for (int i = 3; i < 32; i++) {
        EXPECT_GE(CIN_OpenVideo(("v" + std::to_string(i)).c_str()), 0);
    }
    EXPECT_EQ(CIN_OpenVideo("one-too-many"), -1);
    EXPECT_TRUE(log.HasContaining("exceeded limit of 32 videos in level"));
    R_FreeVideoPlayers();
}

}  // namespace
