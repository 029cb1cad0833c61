// The image registry, upload, built-in images, units and the image list on
// a real GL context (Xvfb and Mesa's llvmpipe), one context for the whole
// program; textures are checked by reading them back.

#include <GL/glew.h>
#include <SDL.h>

#include <cstring>

#include "ResourcesTestSupport.h"
#include "filesystem/filesystem.h"
#include "renderer/gl/GLState.h"
#include "renderer/resources/Image.h"
#include "support/GLTestEnvironment.h"

// Allocations the system's GL, X and D-Bus libraries keep until exit; the
// program's own code is still checked for leaks.
extern "C" const char* __lsan_default_suppressions() {
    // LeakSanitizer looks this function up by name, hence the C linkage. A leak is dropped when a
    // module or function in its allocation stack matches one of the patterns.
    return "leak:libdbus-1.so\nleak:libGLX_mesa.so\nleak:libgallium\nleak:swrast_dri.so\nleak:libLLVM\n"
           "leak:libSDL2\nleak:libX11.so\nleak:libxcb\n";
}

namespace {

using namespace ResourcesTest;
using TestSupport::TempDir;

// Set up during static initialisation, before main runs; the tests ask Ready() only later. The
// 320x200 window is the size SetUp gives to the image config.
TestSupport::GLTestEnvironment* const kGL =
    TestSupport::GLTestEnvironment::Add({TestSupport::GLProfile::Compat, 0, 0, 320, 200, "images", true});

}  // namespace

// Defined between the two unnamed namespaces, since inside one of them it could not be the
// ResourcesTest function that other test files link to.
bool ResourcesTest::GLReady() {
    return kGL->Ready();
}

namespace {

// Target 0 means the image's own type. Binding goes through GL_Bind, so reading an image back also
// makes mipmaps that were still pending.
std::vector<byte> ReadBack(Image* image, GLenum target = 0, int level = 0) {
    GL_Bind(image);
    std::vector<byte> out = TestSupport::ReadBoundTexture(target ? target : image->type, level);
    GL_Unbind(image);
    return out;
}

// The GL query acts on the bound texture, so the image is bound around it, which makes pending
// mipmaps just as ReadBack does.
GLint TexParam(Image* image, GLenum pname) {
    GL_Bind(image);
    GLint v = 0;
    glGetTexParameteriv(image->type, pname, &v);
    GL_Unbind(image);
    return v;
}

// Every test gets a fresh registry: SetUp resets the config and creates the built-in images,
// TearDown removes them and clears the cvars that tests change.
class ImageGL : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kGL->Ready()) {
            GTEST_SKIP() << "no GL context (Xvfb and Mesa are needed)";
        }
        Cvar::SetValue("logs.level.default", "notice");
        ImageConfig& cfg = R_ImageConfig();
        // Drops what an earlier test changed, such as rgtc or bindlessTextures. It must come
        // before R_InitImages, which sizes the screen images from this config.
        cfg = ImageConfig{};
        cfg.windowWidth = 320;
        cfg.windowHeight = 200;
        R_InitImages();
    }
    void TearDown() override {
        // GoogleTest calls TearDown even when SetUp skipped, and then there is no context and
        // there are no images to shut down.
        if (kGL->Ready()) {
            R_ShutdownImages();
        }
        // Done here and not in the tests, so a test that stops at a failed ASSERT leaves no
        // setting behind for the next.
        for (const char* v : {"r_picMip", "r_imageMaxDimension", "r_imageFitScreen", "r_exportTextures"}) {
            Cvar::SetValue(v, "");
        }
    }
    // listImages output lines.
    std::vector<std::string> List(const std::string& pattern) {
        // Forgets everything recorded so far, so a test must check for earlier messages before it
        // calls List.
        log.Clear();
        R_ListImages(pattern);
        return log.Lines();
    }
    // Finds the first row whose text before the final space ends with name, or returns an empty
    // string. It is a suffix match: a longer name with the same ending would match too.
    std::string RowOf(const std::vector<std::string>& lines, const std::string& name) {
        for (const std::string& l : lines) {
            // The length test comes first because the subtraction is unsigned and would wrap on a
            // line shorter than the name.
            if (l.size() >= name.size() + 1 && l.compare(l.size() - name.size() - 1, name.size(), name) == 0) {
                return l;
            }
        }
        return "";
    }
    LogRecorder log;
};

TEST_F(ImageGL, BuiltinsAreListedWithTheirColumns) {
    std::vector<std::string> lines = List("");
    ASSERT_GE(lines.size(), 10u);
    EXPECT_EQ(lines[1], "num   width height layers mm  type format   wrap.t   wrap.s   name ");
    EXPECT_EQ(lines[0], std::string(lines[1].size(), '-'));
    EXPECT_EQ(RowOf(lines, "_default"), "0       128    128      1 yes 2D   RGBA8    t.rept   s.rept   _default ");
    // The first 6 characters, the list number, are cut off so that only the other columns are
    // compared.
    EXPECT_EQ(RowOf(lines, "_white").substr(6), "    8      8      1 no  2D   RGB8     t.rept   s.rept   _white ");
    EXPECT_NE(RowOf(lines, "_currentRender[0]").find("  320    200"), std::string::npos);
    EXPECT_NE(RowOf(lines, "_currentDepth").find("D24S8"), std::string::npos);
    EXPECT_NE(RowOf(lines, "_blackCube").find("CUBE"), std::string::npos);
    EXPECT_NE(RowOf(lines, "_whiteCube").find("   32     32      6"), std::string::npos);
    EXPECT_NE(RowOf(lines, "_colorGrade").find("   16     16     64 no  3D"), std::string::npos);
    int cinematics = 0;
    for (const std::string& l : lines) {
        // The cinematic images all share one name, so each line is tested alone; RowOf over the
        // whole list would stop at the first.
        cinematics += RowOf({l}, "_cinematic").empty() ? 0 : 1;
    }
    EXPECT_EQ(cinematics, 32);
    EXPECT_NE(lines[lines.size() - 2].find(" total images"), std::string::npos);

    // The filter keeps list positions and the total image count.
    std::vector<std::string> some = List("_white*");
    ASSERT_EQ(some.size(), 3u + 2 + 5);  // _white and _whiteCube
    // The rows start at index 3, after two rules and the heading. _white keeps number 1, its place
    // in the full list, although it is the first row shown.
    EXPECT_EQ(some[3].substr(0, 6), "1     ");
    EXPECT_EQ(some[some.size() - 2], lines[lines.size() - 2]);
}

TEST_F(ImageGL, DefaultImageAndGeneratedTables) {
    std::vector<byte> d = ReadBack(R_Builtins().defaultImage);
    ASSERT_EQ(d.size(), 128u * 128 * 4);
    EXPECT_EQ(d[0], 255);
    EXPECT_EQ(d[3], 255);
    // The texel at the centre, (64, 64), at byte (64 * 128 + 64) * 4 = 33024. The edge is opaque
    // white, while the inside is 32 in alpha as well.
    size_t mid = (64 * 128 + 64) * 4;
    EXPECT_EQ(d[mid], 32);
    EXPECT_EQ(d[mid + 3], 32);
    std::vector<byte> q = ReadBack(R_Builtins().quadraticImage);
    // The curve peaks at the two middle texels, 63 and 64, and falls to 0 at both ends of the
    // 128-texel row.
    EXPECT_EQ(q[63 * 4], 255);
    EXPECT_EQ(q[64 * 4], 255);
    EXPECT_EQ(q[0], 0);
    EXPECT_EQ(q[127 * 4], 0);
}

// The built-in images' mipmaps wait for the first bind (the driver's first
// mipmap generation is costly and start-up needs none); until then the
// texture is limited to its level 0, so it samples complete. Caught here:
// a chain never made, a bind that samples an incomplete texture, or the
// deferral leaking to images made later.
TEST_F(ImageGL, BuiltinMipmapsAreMadeAtTheFirstBind) {
    Image* image = R_Builtins().defaultImage;
    ASSERT_TRUE(image->texture->mipmapsPending);
    // Bound behind GL_Bind's back, which would make the chain.
    GL_BindTextureCached(GL_TEXTURE_2D, image->glTexture);
    GLint maxLevel = -1, levelWidth = -1;
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, &maxLevel);
    // GL reports width 0 for a level that was never defined, which shows that the chain does not
    // exist yet.
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 1, GL_TEXTURE_WIDTH, &levelWidth);
    EXPECT_EQ(maxLevel, 0);
    EXPECT_EQ(levelWidth, 0);
    EXPECT_TRUE(R_Builtins().randomNormalsImage->texture->mipmapsPending);
    EXPECT_TRUE(R_Builtins().fogImage->texture->mipmapsPending);
    EXPECT_FALSE(R_Builtins().whiteImage->texture->mipmapsPending);

    // ReadBack binds through GL_Bind, and that bind is what builds the chain. The checks on the
    // pending state therefore have to stand above this line.
    std::vector<byte> level1 = ReadBack(image, 0, 1);
    EXPECT_FALSE(image->texture->mipmapsPending);
    ASSERT_EQ(level1.size(), 64u * 64 * 4);
    EXPECT_EQ(level1[(32 * 64 + 32) * 4], 32);
    // 1000 is GL's own default, so the limit to level 0 is gone.
    EXPECT_EQ(TexParam(image, GL_TEXTURE_MAX_LEVEL), 1000);
    // 128 halves to 1 in seven steps, so level 7 is a single RGBA texel of 4 bytes.
    std::vector<byte> last = ReadBack(image, 0, 7);
    EXPECT_EQ(last.size(), 4u);

    std::vector<byte> px(16 * 16 * 4, 9);
    const byte* pic[1] = {px.data()};
    Image* made = R_CreateImage("later", pic, 16, 16, 1, ImageParams{});
    EXPECT_FALSE(made->texture->mipmapsPending);
    EXPECT_EQ(ReadBack(made, 0, 4).size(), 4u);
}

TEST_F(ImageGL, AlphaScanChoosesTheFormat) {
    std::vector<byte> opaque(16 * 16 * 4, 255);
    const byte* pic[1] = {opaque.data()};
    ImageParams p;
    Image* a = R_CreateImage("opaque", pic, 16, 16, 1, p);
    EXPECT_EQ(a->internalFormat, static_cast<GLenum>(GL_RGB8));
    EXPECT_FALSE(a->bits & IMG_HASALPHA);
    // Lowers the alpha of texel 7 by one. pic still points at this vector, so the second image
    // differs from the first in this byte alone, and that is enough to choose RGBA8.
    opaque[7 * 4 + 3] = 254;
    Image* b = R_CreateImage("translucent", pic, 16, 16, 1, p);
    EXPECT_EQ(b->internalFormat, static_cast<GLenum>(GL_RGBA8));
    EXPECT_TRUE(b->bits & IMG_HASALPHA);
    EXPECT_EQ(ReadBack(b), opaque);
}

TEST_F(ImageGL, PicmipDropsOnlySuppliedLevels) {
    Cvar::SetValue("r_picMip", "2");
    // 64x64 DXT1 with 7 levels: two levels dropped, 16x16 with 5 left.
    std::vector<byte> blocks(8 * (256 + 64 + 16 + 4 + 1 + 1 + 1), 0x55);
    std::vector<const byte*> levels;
    size_t at = 0;
    for (int l = 0, s = 64; l < 7; l++, s = std::max(1, s / 2)) {
        levels.push_back(&blocks[at]);
        // Blocks per side, rounded up, squared, at 8 bytes each. The seven levels take 343 blocks,
        // exactly the length of the buffer.
        at += static_cast<size_t>((s + 3) / 4) * ((s + 3) / 4) * 8;
    }
    ImageParams p;
    p.bits = IMG_BC1;
    Image* dxt = R_CreateImage("mipped", levels.data(), 64, 64, 7, p);
    EXPECT_EQ(dxt->uploadedWidth, 16);
    std::vector<byte> rgba(64 * 64 * 4, 200);
    const byte* one[1] = {rgba.data()};
    Image* plain = R_CreateImage("plain", one, 64, 64, 1, ImageParams{});
    // Only one level was supplied, so there is no smaller one to start from and the picmip of 2
    // has no effect.
    EXPECT_EQ(plain->uploadedWidth, 64);

    // Fit-screen on the 320x200 window: mode 1 keeps the smallest size not
    // below the screen, mode 2 never exceeds it.
    Cvar::SetValue("r_picMip", "0");
    std::vector<byte> big(1024 * 1024 * 4, 9);
    std::vector<const byte*> chain;
    std::vector<std::vector<byte>> store;
    // 1024 down to 1 gives the 11 levels passed below.
    for (int s = 1024; s >= 1; s /= 2) {
        store.emplace_back(static_cast<size_t>(s) * s * 4, 9);
    }
    for (auto& v : store) {
        chain.push_back(v.data());
    }
    ImageParams fit;
    fit.bits = IMG_FITSCREEN;
    Image* f1 = R_CreateImage("fit1", chain.data(), 1024, 1024, 11, fit);
    // 512 still covers 320x200, while the next level, 256, would be narrower than the window. The
    // cvar has not been set yet, so this is the default mode.
    EXPECT_EQ(f1->uploadedWidth, 512);
    Cvar::SetValue("r_imageFitScreen", "2");
    Image* f2 = R_CreateImage("fit2", chain.data(), 1024, 1024, 11, fit);
    EXPECT_EQ(f2->uploadedWidth, 256);
}

TEST_F(ImageGL, Bc5FallsBackToDxt5WithoutRgtc) {
    R_ImageConfig().rgtc = false;
    // Two 8-byte halves, red then green, each with two end values followed by the texel indices.
    // All indices are 0, which selects the first end, so every green texel is 200.
    byte block[16] = {200, 10, 0, 0, 0, 0, 0, 0, 200, 200, 0, 0, 0, 0, 0, 0};
    const byte* pic[1] = {block};
    ImageParams p;
    p.bits = IMG_BC5;
    p.filter = FT_LINEAR;
    Image* image = R_CreateImage("bc5", pic, 4, 4, 1, p);
    EXPECT_EQ(image->internalFormat, static_cast<GLenum>(GL_COMPRESSED_RGBA_S3TC_DXT5_EXT));
    byte out[16];
    R_ConvertBC5ToDXT5(block, out);
    // Green all 200: lo 200, hi 204, every texel nearest the low end.
    EXPECT_EQ(out[8] | (out[9] << 8), (31 << 11) | ((204 | (204 >> 6)) >> 2 << 5));
    EXPECT_EQ(out[10] | (out[11] << 8), (31 << 11) | ((200 | (200 >> 6)) >> 2 << 5));
    // The red half passes through unchanged as the DXT5 alpha block, as both use the same layout.
    EXPECT_EQ(std::memcmp(out, block, 8), 0);
}

TEST_F(ImageGL, NormalMapsAreRenormalised) {
    std::vector<byte> n(4 * 4 * 4);
    for (size_t i = 0; i < n.size(); i += 4) {
        // Points along x with only 60 of 127 in length. Made unit length, x becomes 255, while 128
        // stands for zero and stays.
        n[i] = 128 + 60;
        n[i + 1] = 128;
        n[i + 2] = 128;
        n[i + 3] = 255;
    }
    const byte* pic[1] = {n.data()};
    ImageParams p;
    p.bits = IMG_NORMALMAP | IMG_NOPICMIP;
    p.filter = FT_LINEAR;
    Image* image = R_CreateImage("normals", pic, 4, 4, 1, p);
    std::vector<byte> back = ReadBack(image);
    EXPECT_NEAR(back[0], 255, 1);
    EXPECT_EQ(back[1], 128);
}

TEST_F(ImageGL, WrapAndFilterKinds) {
    std::vector<byte> px(4 * 4 * 4, 255);
    const byte* pic[1] = {px.data()};
    ImageParams p;
    p.filter = FT_NEAREST;
    // S and T ask for different border colours, but a GL texture has only one. The image is still
    // created, with a warning, and takes the border with alpha 0.
    p.wrapType = WrapType(WT_ONE_CLAMP, WT_ALPHA_ZERO_CLAMP);
    Image* image = R_CreateImage("wraps", pic, 4, 4, 1, p);
    EXPECT_TRUE(log.HasContaining("mismatched wrap types for image 'wraps'"));
    EXPECT_EQ(TexParam(image, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_BORDER);
    EXPECT_EQ(TexParam(image, GL_TEXTURE_WRAP_T), GL_CLAMP_TO_BORDER);
    EXPECT_EQ(TexParam(image, GL_TEXTURE_MIN_FILTER), GL_NEAREST);
    GL_Bind(image);
    float border[4];
    glGetTexParameterfv(GL_TEXTURE_2D, GL_TEXTURE_BORDER_COLOR, border);
    GL_Unbind(image);
    EXPECT_EQ(border[3], 0.0f);

    // Changes textures that already exist, but only those with the default filter: the white image
    // keeps GL_LINEAR.
    GL_TextureFilterByName("GL_NEAREST");
    EXPECT_EQ(TexParam(R_Builtins().defaultImage, GL_TEXTURE_MIN_FILTER), GL_NEAREST);
    EXPECT_EQ(TexParam(R_Builtins().whiteImage, GL_TEXTURE_MIN_FILTER), GL_LINEAR);
    GL_TextureFilterByName("GL_FOO");
    EXPECT_TRUE(log.HasContaining("bad filter name"));
    // An unknown name leaves the last good filter in place.
    EXPECT_EQ(TexParam(R_Builtins().defaultImage, GL_TEXTURE_MIN_FILTER), GL_NEAREST);
    // TearDown does not touch the filter, so it is put back here.
    GL_TextureFilterByName("GL_LINEAR_MIPMAP_LINEAR");
}

TEST_F(ImageGL, UnitsSkipRedundantBindsAndRefuseBadUnits) {
    Image* white = R_Builtins().whiteImage;
    // Brings unit 3 to a known state before the count is read; this bind may or may not reach GL.
    GL_BindToTMU(3, white);
    uint64_t before = GL_BindCount();
    GL_BindToTMU(3, white);
    EXPECT_EQ(GL_BindCount(), before);
    GL_BindToTMU(3, R_Builtins().blackImage);
    EXPECT_EQ(GL_BindCount(), before + 1);
    EXPECT_THROW(GL_BindToTMU(-1, white), Sys::DropErr);
    // Units count from 0, so the maximum itself is the first one out of range.
    EXPECT_THROW(GL_BindToTMU(R_ImageConfig().maxCombinedUnits, white), Sys::DropErr);
    GL_ResetTextureUnits();
}

// The residency walk against a driver of our own with room for two
// textures.
struct FakeDriver {
    static inline std::vector<uint64_t> resident;
    static inline size_t room = 2;
    static uint64_t Handle(GLuint t) { return 1000 + t; }
    static void Resident(uint64_t h) {
        if (resident.size() < room && std::find(resident.begin(), resident.end(), h) == resident.end()) {
            resident.push_back(h);
        }
    }
    static void NonResident(uint64_t h) { resident.erase(std::remove(resident.begin(), resident.end(), h), resident.end()); }
    static bool IsResident(uint64_t h) { return std::find(resident.begin(), resident.end(), h) != resident.end(); }
};

TEST_F(ImageGL, BindlessResidencyEvictsFromTheNewestEnd) {
    // The function table is global and is put back at the end, so later tests do not call the fake
    // driver.
    BindlessFunctions saved = GL_Bindless();
    GL_Bindless() = {FakeDriver::Handle, FakeDriver::Resident, FakeDriver::NonResident, FakeDriver::IsResident};
    R_ImageConfig().bindlessTextures = true;
    FakeDriver::resident.clear();
    Image* a = R_Builtins().redImage;
    Image* b = R_Builtins().greenImage;
    Image* c = R_Builtins().blueImage;
    EXPECT_EQ(GL_BindToTMU(0, a), 1000u + a->glTexture);
    EXPECT_EQ(GL_BindToTMU(0, b), 1000u + b->glTexture);
    // No room for c: b, the newest resident, goes.
    EXPECT_EQ(GL_BindToTMU(0, c), 1000u + c->glTexture);
    EXPECT_TRUE(a->texture->resident);
    EXPECT_FALSE(b->texture->resident);
    EXPECT_TRUE(c->texture->resident);
    // b stays in the list although it was evicted; only its resident flag was cleared.
    EXPECT_EQ(R_ResidentTextures().size(), 3u);

    FakeDriver::room = 0;
    FakeDriver::resident.clear();
    // The fake's list was emptied directly, so the flags are cleared by hand to agree with it.
    // With no room at all, eviction cannot help and the bind must drop.
    a->texture->resident = c->texture->resident = false;
    EXPECT_THROW(GL_BindToTMU(0, a), Sys::DropErr);
    FakeDriver::room = 2;

    MaterialDrawCommandTextures command;
    R_SetRecordingDrawCommand(&command);
    // A draw command takes 64 recorded binds, even of the same image; the 65th throws.
    for (int i = 0; i < 64; i++) {
        GL_BindToTMU(0, a);
    }
    EXPECT_THROW(GL_BindToTMU(0, a), Sys::DropErr);
    // command is a local, so the recorder must let go of it before the test returns.
    R_SetRecordingDrawCommand(nullptr);
    R_ImageConfig().bindlessTextures = false;
    for (Image* i : {a, b, c}) {
        // These handles mean something only to the fake, so nothing may count as resident once the
        // saved functions are back.
        i->texture->resident = false;
    }
    GL_Bindless() = saved;
}

TEST_F(ImageGL, GenerateTextureChecksItsSize) {
    // A zero side is refused with a warning and the result 0, which is why the null pixel pointer
    // does no harm here.
    EXPECT_EQ(RE_GenerateTexture(nullptr, 0, 16), 0);
    EXPECT_TRUE(log.HasContaining("RE_GenerateTexture: image size 0x16 is 0"));
    std::vector<byte> px(2 * 2 * 4, 77);
    EXPECT_GT(RE_GenerateTexture(px.data(), 2, 2), 0);
    EXPECT_NE(R_LookupImage("rocket0"), nullptr);
}

TEST_F(ImageGL, ExportWritesKtxWithEveryLevel) {
    TempDir home("export");
    // The export is written below the home path, so the file system must be set up before the
    // image is created.
    FS::Initialize(home.path(), home.path(), {home / "pkg"});
    std::vector<byte> px(256 * 128 * 4, 3);
    const byte* pic[1] = {px.data()};
    // The cvar is read while an image is created, so it is on for this one image only.
    Cvar::SetValue("r_exportTextures", "1");
    R_CreateImage("textures/a_b", pic, 256, 128, 1, ImageParams{});
    Cvar::SetValue("r_exportTextures", "0");
    std::string file = ReadBytes(home / "texexp/textureszazb.ktx");
    ASSERT_GE(file.size(), 64u);
    // Reads a little-endian word. Each char goes through byte first, as a negative one would
    // spread its sign over the higher bits.
    auto word = [&](size_t at) {
        return static_cast<uint32_t>(static_cast<byte>(file[at]) | (static_cast<byte>(file[at + 1]) << 8) |
                                     (static_cast<byte>(file[at + 2]) << 16) |
                                     (static_cast<uint32_t>(static_cast<byte>(file[at + 3])) << 24));
    };
    EXPECT_EQ(word(12 + 4 * 4), static_cast<uint32_t>(GL_RGBA8));
    // 256 halves to 1 in eight steps, which makes 9 levels, although only one was passed in.
    EXPECT_EQ(word(12 + 11 * 4), 9u);
    // The size of level 0, right after the 64-byte header: 256 * 128 * 4.
    EXPECT_EQ(word(64), 131072u);
    // Slashes and the star become z, as the underscore did above, which puts all exports in one
    // flat directory.
    EXPECT_EQ(R_ExportTexturePath("gfx/2d/crosshair*a"), "texexp/gfxz2dzcrosshairza.ktx");
    // Through the reader again.
    Decoded d;
    Decode(R_DecodeKTXImage, file, d);
    ASSERT_TRUE(d.ok());
    EXPECT_EQ(d.numMips, 9);
}

}  // namespace
