/*
 * Creates the images the renderer makes itself: solid colours, computed lookup textures, and empty
 * targets sized from the window or the shadow settings. R_CreateBuiltinImages fills one shared
 * BuiltinImageSlots object, which R_Builtins and R_BuiltinImages both return, so it must run
 * before a slot is used. The small helpers prepare pixels, or pass none for a target, and hand
 * over to the image creation calls. Targets for optional features are made only when the image
 * configuration asks for them. RE_GenerateTexture stands apart: it wraps a caller's pixels in a
 * numbered image and shader.
 */
#include <cmath>
#include <cstdlib>

#include "core/core.h"
#include "renderer/gl/gl.h"
#include "renderer/gl/Vars.h"
#include "renderer/resources/Image.h"
#include "renderer/resources/ShaderRegistry.h"

using namespace Renderer;

namespace {

ImageParams Params(uint32_t bits, int32_t filter, uint32_t wrap) {
    ImageParams p;
    p.bits = bits;
    p.filter = filter;
    p.wrapType = WrapType(wrap);
    return p;
}

Image* Solid(const char* name, int side, byte r, byte g, byte b, byte a, const ImageParams& p) {
    std::vector<byte> data(static_cast<size_t>(side) * side * 4);
    for (size_t i = 0; i < data.size(); i += 4) {
        data[i] = r;
        data[i + 1] = g;
        data[i + 2] = b;
        data[i + 3] = a;
    }
    const byte* pic[1] = {data.data()};
    return R_CreateImage(name, pic, side, side, 1, p);
}

Image* Storage(const char* name, int w, int h, const ImageParams& p) {
    return R_CreateImage(name, nullptr, w, h, 1, p);
}

// The six face pointers share one buffer, which works because each face is the same opaque grey of
// value v.
Image* SolidCube(const char* name, int side, byte v, const ImageParams& p) {
    std::vector<byte> face(static_cast<size_t>(side) * side * 4);
    for (size_t i = 0; i < face.size(); i += 4) {
        face[i] = face[i + 1] = face[i + 2] = v;
        face[i + 3] = 255;
    }
    const byte* faces[6];
    for (const byte*& f : faces) {
        f = face.data();
    }
    return R_CreateCubeImage(name, faces, side, side, p);
}

// Square-root curve that climbs fast near zero: index 64 gives about 0.5, not 0.25. The index must
// not be negative.
float FogTable(int i) {
    return std::sqrt(i / 255.0f);
}

// The half-texel shift of 1/512 makes the first column of the 256-wide image exactly 0. Row 0 of
// 32 is 0 too, the last row takes s in full, and the rows between scale s linearly with t. The
// value saturates at s = 1/8. For x = 16 in the last row, s is 1/16, 8 * s is 0.5, table index 127
// gives about 0.706, and the stored alpha is 179.
float FogFactor(float s, float t) {
    s -= 1.0f / 512;
    if (s < 0 || t < 1.0f / 32) {
        return 0;
    }
    if (t < 31.0f / 32) {
        s *= (t - 1.0f / 32) / (30.0f / 32);
    }
    s = std::min(8 * s, 1.0f);
    return FogTable(static_cast<int>(s * 255));
}

// Gives each accepted RE_GenerateTexture call a name of its own: rocket0, rocket1 and so on.
int generatedCount = 0;

}  // namespace

BuiltinImageSlots& R_Builtins() {
    static BuiltinImageSlots slots;
    return slots;
}

BuiltinImageSlots& R_BuiltinImages() {
    return R_Builtins();
}

// Needs the image configuration and a current GL context, since sizes come from cfg and the depth
// levels are allocated with direct GL calls. A slot whose feature is off is not assigned, so its
// readers must depend on the same setting.
void R_CreateBuiltinImages() {
    DeferredMipmaps deferred;
    BuiltinImageSlots& s = R_Builtins();
    const ImageConfig& cfg = R_ImageConfig();
    const int w = cfg.windowWidth, h = cfg.windowHeight;

    {
        std::vector<byte> data(128 * 128 * 4, 32);
        for (int y = 0; y < 128; y++) {
            for (int x = 0; x < 128; x++) {
                if (x == 0 || y == 0 || x == 127 || y == 127) {
                    std::fill_n(&data[(y * 128 + x) * 4], 4, 255);
                }
            }
        }
        const byte* pic[1] = {data.data()};
        s.defaultImage = R_CreateImage("_default", pic, 128, 128, 1, Params(IMG_NOPICMIP, FT_DEFAULT, WT_REPEAT));
    }
    ImageParams solid = Params(IMG_NOPICMIP, FT_LINEAR, WT_REPEAT);
    s.whiteImage = Solid("_white", 8, 255, 255, 255, 255, solid);
    s.blackImage = Solid("_black", 8, 0, 0, 0, 0, solid);
    s.redImage = Solid("_red", 8, 255, 0, 0, 255, solid);
    s.greenImage = Solid("_green", 8, 0, 255, 0, 255, solid);
    s.blueImage = Solid("_blue", 8, 0, 0, 255, 255, solid);
    s.flatImage = Solid("_flat", 8, 128, 128, 255, 255, Params(IMG_NOPICMIP | IMG_NORMALMAP, FT_LINEAR, WT_REPEAT));
    // One-texel placeholder for each video slot. Upload in Cinematics.cpp reallocates the texture
    // when a frame has another size, but the Image pointer stays the same.
    for (Image*& c : s.cinematicImage) {
        c = Solid("_cinematic", 1, 128, 128, 255, 255, Params(IMG_NOPICMIP, FT_LINEAR, WT_CLAMP));
    }
    {
        std::vector<byte> data(128 * 128 * 4);
        for (int x = 0; x < 128; x++) {
            // Distance from the middle, taken at texel centres: 1/128 at x = 63 and 64, 127/128 at
            // x = 0 and 127. The polynomial gives 255 at the two middle columns and falls to 0 at
            // both ends; the clamp keeps the value in range for the cast to byte.
            double a = std::abs((x + 0.5) / 64 - 1);
            double v = ((a - 1.0 / 128) * (a - 2.0078125) + 1) * 255;
            byte b = static_cast<byte>(std::clamp(static_cast<int>(v), 0, 255));
            for (int y = 0; y < 128; y++) {
                std::fill_n(&data[(y * 128 + x) * 4], 4, b);
            }
        }
        const byte* pic[1] = {data.data()};
        s.quadraticImage =
            R_CreateImage("_quadratic", pic, 128, 128, 1, Params(IMG_NOPICMIP, FT_LINEAR, WT_CLAMP));
    }
    {
        std::vector<byte> data(128 * 128 * 4);
        for (size_t i = 0; i < data.size(); i += 4) {
            float t = (std::rand() & 0x7fff) / 32767.0f;
            float v[3] = {std::cos(2 * static_cast<float>(M_PI) * t), std::sin(2 * static_cast<float>(M_PI) * t), t};
            // x and y lie on the unit circle, so the length is about 1 or more and the division
            // can't meet zero. Components go from -1..1 to 1..255: t = 0 gives the texel 255, 128,
            // 128. z is not negative, so its byte is 128 or above.
            float l = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
            for (int c = 0; c < 3; c++) {
                data[i + c] = static_cast<byte>(static_cast<int>(v[c] / l * 127 + 128));
            }
            data[i + 3] = 255;
        }
        const byte* pic[1] = {data.data()};
        s.randomNormalsImage =
            R_CreateImage("_randomNormals", pic, 128, 128, 1, Params(IMG_NOPICMIP, FT_DEFAULT, WT_REPEAT));
    }
    {
        std::vector<byte> data(256 * 32 * 4);
        for (int y = 0; y < 32; y++) {
            for (int x = 0; x < 256; x++) {
                byte* t = &data[(y * 256 + x) * 4];
                t[0] = t[1] = t[2] = 255;
                t[3] = static_cast<byte>(255 * FogFactor((x + 0.5f) / 256, (y + 0.5f) / 32));
            }
        }
        const byte* pic[1] = {data.data()};
        s.fogImage = R_CreateImage("_fog", pic, 256, 32, 1, Params(IMG_NOPICMIP, FT_DEFAULT, WT_CLAMP));
    }
    s.noFalloffImage = Solid("_noFalloff", 8, 255, 255, 255, 255, Params(IMG_NOPICMIP, FT_DEFAULT, WT_EDGE_CLAMP));

    if (cfg.bloom) {
        int qw = static_cast<int>(w * 0.25), qh = static_cast<int>(h * 0.25);
        ImageParams p = Params(IMG_NOPICMIP, FT_DEFAULT, WT_CLAMP);
        s.contrastRenderFBOImage = Storage("_contrastRenderFBO", qw, qh, p);
        for (int i = 0; i < 2; i++) {
            s.bloomRenderFBOImage[i] = Storage(fmt::format("_bloomRenderFBO{}", i).c_str(), qw, qh, p);
        }
    }

    uint32_t renderBits = IMG_NOPICMIP;
    if (r_highPrecisionRendering.Get()) {
        if (cfg.rgba16Blend == 0) {
            Log::Warn("High-precision current render disabled because RGBA16 framebuffer blending is not available");
        } else {
            renderBits |= IMG_RGBA16;
        }
    }
    s.currentRenderImage[0] = Storage("_currentRender[0]", w, h, Params(renderBits, FT_NEAREST, WT_CLAMP));
    s.currentRenderImage[1] = Storage("_currentRender[1]", w, h, Params(renderBits, FT_NEAREST, WT_CLAMP));
    s.currentDepthImage =
        Storage("_currentDepth", w, h, Params(IMG_NOPICMIP | IMG_DEPTH24_STENCIL8, FT_NEAREST, WT_CLAMP));
    s.portalRenderImage = Storage("_portalRender", w, h, Params(IMG_NOPICMIP, FT_NEAREST, WT_CLAMP));

    if (cfg.materialSystem) {
        int levels = 0;
        // Counts the halvings until zero, which is the full mip chain down to 1x1: 11 levels for
        // 1920x1080.
        for (int m = std::max(w, h); m; m >>= 1) {
            levels++;
        }
        s.depthImage = R_CreateImage("_depthImage", nullptr, w, h, levels, Params(IMG_R32F, FT_NEAREST, WT_CLAMP));
        GL_Bind(s.depthImage);
        // Each level gets its own storage, without contents. The shorter side shifts to 0 first
        // and is held at 1: level 10 of a 2048x512 window is 2x1.
        for (int k = 0; k < levels; k++) {
            glTexImage2D(GL_TEXTURE_2D, k, GL_R32F, std::max(1, w >> k), std::max(1, h >> k), 0, GL_RED, GL_FLOAT,
                         nullptr);
        }
        GL_Unbind(s.depthImage);
        s.depthImageLevels = levels;
    }

    if (cfg.realtimeLighting && cfg.realtimeLightingRenderer == 1) {
        uint32_t bits = IMG_NOPICMIP | (r_highPrecisionRendering.Get() ? IMG_RGBA32F : IMG_RGBA16F);
        // Sizes round up so that a partly covered tile at the right or bottom edge still has a
        // texel. A height of 1080 gives 270 rows of 4-pixel tiles and 68 rows of 16-pixel tiles,
        // not 67. The light tile image uses the 16-pixel grid as well.
        s.depthtile1RenderImage =
            Storage("_depthtile1Render", (w + 3) >> 2, (h + 3) >> 2, Params(bits, FT_NEAREST, WT_ONE_CLAMP));
        s.depthtile2RenderImage =
            Storage("_depthtile2Render", (w + 15) >> 4, (h + 15) >> 4, Params(bits, FT_NEAREST, WT_CLAMP));
        s.lighttileRenderImage = R_Create3DImage("_lighttileRender", nullptr, (w + 15) >> 4, (h + 15) >> 4, 4,
                                                 Params(IMG_NOPICMIP | IMG_RGBA32UI, FT_NEAREST, WT_CLAMP));
    }

    if (cfg.shadowMapping && cfg.shadowingMode >= 2) {
        uint32_t format = 0;
        int factor = 1;
        switch (cfg.shadowingMode) {
        case 2:
            format = IMG_R16F;
            break;
        case 3:
            format = IMG_R32F;
            break;
        case 4:
            format = IMG_RG16F;
            factor = 2;
            break;
        case 5:
            format = IMG_RG32F;
            factor = 2;
            break;
        default:
            format = IMG_R32F | (r_evsmPostProcess.Int() == 0 ? static_cast<uint32_t>(IMG_RGBA32F) : 0u);
            factor = 2;
            break;
        }
        int filter = r_shadowMapLinearFilter.Int() ? FT_LINEAR : FT_NEAREST;
        const LegacyVar* sizeVars[5] = {&r_shadowMapSizeUltra, &r_shadowMapSizeVeryHigh, &r_shadowMapSizeHigh,
                                        &r_shadowMapSizeMedium, &r_shadowMapSizeLow};
        const LegacyVar* sunVars[5] = {&r_shadowMapSizeSunUltra, &r_shadowMapSizeSunVeryHigh,
                                       &r_shadowMapSizeSunHigh, &r_shadowMapSizeSunMedium, &r_shadowMapSizeSunLow};
        int sizes[5], sunSizes[5];
        for (int i = 0; i < 5; i++) {
            sizes[i] = sizeVars[i]->Int();
            sunSizes[i] = sunVars[i]->Int();
        }
        // With a factor of 2 this makes 10 maps, and i % 5 reuses the five sizes for the second
        // half, so map 7 is as large as map 2. The slot arrays must have room for them.
        int n = r_softShadowsPP.Int() ? 5 * factor : 5;
        ImageParams p = Params(IMG_NOPICMIP | format, filter, WT_ONE_CLAMP);
        for (int i = 0; i < n; i++) {
            int sz = sizes[i % 5];
            s.shadowMapFBOImage[i] = Storage(fmt::format("_shadowMapFBO{}", i).c_str(), sz, sz, p);
            s.shadowClipMapFBOImage[i] = Storage(fmt::format("_shadowClipMapFBO{}", i).c_str(), sz, sz, p);
        }
        for (int i = 0; i < n; i++) {
            int sz = sunSizes[i % 5];
            s.sunShadowMapFBOImage[i] = Storage(fmt::format("_sunShadowMapFBO{}", i).c_str(), sz, sz, p);
            s.sunShadowClipMapFBOImage[i] = Storage(fmt::format("_sunShadowClipMapFBO{}", i).c_str(), sz, sz, p);
        }
        ImageParams cube = Params(IMG_NOPICMIP | format, filter, WT_EDGE_CLAMP);
        for (int i = 0; i < 5; i++) {
            s.shadowCubeFBOImage[i] =
                R_CreateCubeImage(fmt::format("_shadowCubeFBO{}", i).c_str(), nullptr, sizes[i], sizes[i], cube);
            s.shadowClipCubeFBOImage[i] =
                R_CreateCubeImage(fmt::format("_shadowClipCubeFBO{}", i).c_str(), nullptr, sizes[i], sizes[i], cube);
        }
    }

    ImageParams cubeParams = Params(IMG_NOPICMIP, FT_LINEAR, WT_EDGE_CLAMP);
    s.blackCubeImage = SolidCube("_blackCube", 32, 0, cubeParams);
    s.whiteCubeImage = SolidCube("_whiteCube", 32, 255, cubeParams);

    if (cfg.colorGrading && cfg.max3DTextureSize > 0) {
        // A lookup table that leaves colours unchanged. 17 * x spreads 0 to 15 over 0 to 255, and
        // z % 16 starts blue again every 16 slices, so the 64 slices hold four identical 16x16x16
        // tables. Slice 20 has blue 17 * 4 = 68.
        std::vector<byte> data(16 * 16 * 64 * 4);
        for (int z = 0; z < 64; z++) {
            for (int y = 0; y < 16; y++) {
                for (int x = 0; x < 16; x++) {
                    byte* t = &data[((z * 16 + y) * 16 + x) * 4];
                    t[0] = static_cast<byte>(17 * x);
                    t[1] = static_cast<byte>(17 * y);
                    t[2] = static_cast<byte>(17 * (z % 16));
                    t[3] = 255;
                }
            }
        }
        s.colorGradeImage = R_Create3DImage("_colorGrade", data.data(), 16, 16, 64,
                                            Params(IMG_NOPICMIP | IMG_SHADERIMAGE, FT_LINEAR, WT_EDGE_CLAMP));
    }
}

// Makes a clamped, linearly filtered image with one level and answers what registering a shader
// under the same name returns. Rejected input gives 0 and uses up no number.
int RE_GenerateTexture(const byte* pixels, int width, int height) {
    const ImageConfig& cfg = R_ImageConfig();
    // The buffer must hold width x height texels, and the sides fit an image.
    if (width <= 0 || height <= 0 || width > cfg.maxTextureSize || height > cfg.maxTextureSize || !pixels) {
        Log::Warn("RE_GenerateTexture: image size %dx%d is 0", width, height);
        return 0;
    }
    std::string name = fmt::format("rocket{}", generatedCount++);
    R_SyncIfRegistered();
    const byte* pic[1] = {pixels};
    Image* image = R_CreateImage(name.c_str(), pic, width, height, 1, Params(IMG_NOPICMIP, FT_LINEAR, WT_CLAMP));
    return R_RegisterImageShader(name.c_str(), image);
}
