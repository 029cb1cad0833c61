/*
 * Creates GL textures from pixel or block data and sets their size, format, filter and wrap mode.
 * The three create functions register an image through CreateWith and pass it to R_UploadImage,
 * which drops top levels, picks a GL format, converts or resamples where needed and uploads. Level
 * pointers are ordered by level and then by layer. Inside a DeferredMipmaps scope, mipmap
 * generation is put off until R_FinishMipmaps. All of this needs a current GL context.
 */
#include <climits>
#include <cmath>
#include <cstring>

#include "core/core.h"
#include "renderer/gl/Vars.h"
#include "renderer/resources/Image.h"

using namespace Renderer;

namespace {

void ReportGLErrors(const char* file, int line) {
    if (R_ImageConfig().renderThreadActive) {
        return;
    }
    // GL hands out one recorded error per call, so the loop drains them; otherwise a leftover
    // would be blamed on a later check.
    for (GLenum err = glGetError(); err != GL_NO_ERROR; err = glGetError()) {
        Log::Warn("OpenGL error %s detected at %s:%d", fmt::format("0x{:X}", err), file, line);
    }
}

// Set by the outermost DeferredMipmaps scope and read by R_UploadImage.
bool deferringMipmaps = false;

// Returns the raw estimate of 1/sqrt(x), which is off by a few percent; NormalizeInto refines it.
// The input must be positive.
float RSqrtEstimate(float x) {
    // One Newton step on the classic bit-level estimate.
    uint32_t i;
    std::memcpy(&i, &x, 4);
    i = 0x5f3759df - (i >> 1);
    float y;
    std::memcpy(&y, &i, 4);
    return y;
}

// Maps a normal component to a byte centred on 128: 0 gives 128 and 1 gives 255. The cast
// truncates toward zero, so -1 gives 2. An input above about 1.004 would reach 256 and wrap to 0,
// so the vector has to be normalized first.
byte ToByte(float x) {
    return static_cast<byte>(static_cast<int>(x * 127 + 0.5f) + 128);
}

// Writes three bytes and leaves the fourth alone, so alpha survives when the output is the texel
// itself. A zero vector has no direction and becomes the centre value.
void NormalizeInto(float v[3], byte* out) {
    float l = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
    if (l == 0) {
        out[0] = out[1] = out[2] = 128;
        return;
    }
    float r = RSqrtEstimate(l);
    // One Newton step cuts the error to under 0.2 percent, close enough for 8-bit output.
    r = r * (1.5f - 0.5f * l * r * r);
    for (int c = 0; c < 3; c++) {
        out[c] = ToByte(v[c] * r);
    }
}

// The default case indexes the border table by the distance from WT_ONE_CLAMP, so callers must
// filter out kinds above WT_ALPHA_ZERO_CLAMP first. A texture has a single border colour for all
// axes, so the last border kind set decides it.
void SetWrapAxis(GLenum target, GLenum axis, uint32_t kind) {
    static const float kBorders[3][4] = {{1, 1, 1, 1}, {0, 0, 0, 1}, {0, 0, 0, 0}};
    switch (kind) {
    case WT_REPEAT:
        glTexParameteri(target, axis, GL_REPEAT);
        break;
    case WT_CLAMP:
    case WT_EDGE_CLAMP:
        glTexParameteri(target, axis, GL_CLAMP_TO_EDGE);
        break;
    default:
        glTexParameteri(target, axis, GL_CLAMP_TO_BORDER);
        glTexParameterfv(target, GL_TEXTURE_BORDER_COLOR, kBorders[kind - WT_ONE_CLAMP]);
        break;
    }
}

bool IsBorder(uint32_t kind) {
    return kind >= WT_ONE_CLAMP && kind <= WT_ALPHA_ZERO_CLAMP;
}

// The number of top levels to drop before upload.
int DropCount(Image* image, const ImageParams& params) {
    // The larger side drives every decision below; the smaller one just follows by the same number
    // of halvings.
    int d = std::max(image->width, image->height);
    const ImageConfig& cfg = R_ImageConfig();
    if (image->bits & IMG_FITSCREEN) {
        int mode = r_imageFitScreen.Get();
        if (mode == 0) {
            // Fitting is switched off, so the image is marked to keep full size. This changes the
            // image's own bits, which is why R_UploadImage reads them only after this call.
            image->bits = (image->bits & ~IMG_FITSCREEN) | IMG_NOPICMIP;
            return 0;
        }
        int s = std::max(cfg.windowWidth, cfg.windowHeight);
        if (d <= s) {
            return 0;
        }
        int k = 0;
        // For a side of 4096 and a window of 1920, two halvings reach 1024. Mode 2 returns 2 and
        // so fits within the window; other nonzero modes return 1 and keep 2048, the last size not
        // below it.
        while (d > s) {
            d >>= 1;
            k++;
        }
        return (d == s || mode == 2) ? k : k - 1;
    }
    bool ignoreMin = r_ignoreMaterialMinDimension.Int() != 0;
    bool ignoreMax = r_ignoreMaterialMaxDimension.Int() != 0;
    bool replace = r_replaceMaterialMinDimensionIfPresentWithMaxDimension.Int() != 0;
    int lo, hi;
    if (!ignoreMin && !ignoreMax) {
        if (params.minDimension > 0 && replace) {
            // Equal bounds pin the size to the maximum: 2048 with a maximum of 512 drops two
            // levels, and r_picMip can't go lower. Without a maximum both are INT_MAX and nothing
            // is dropped.
            lo = hi = params.maxDimension > 0 ? params.maxDimension : INT_MAX;
        } else {
            lo = params.minDimension > 0 ? params.minDimension : 1;
            hi = params.maxDimension > 0 ? params.maxDimension : INT_MAX;
        }
    } else if (ignoreMax && !ignoreMin) {
        hi = INT_MAX;
        // INT_MAX as the lower bound blocks every halving, so with replacement on, a material that
        // gives a minimum keeps its full size.
        lo = params.minDimension <= 0 ? 1 : (replace ? INT_MAX : params.minDimension);
    } else if (ignoreMin && !ignoreMax) {
        lo = 1;
        hi = params.maxDimension > 0 ? params.maxDimension : INT_MAX;
    } else {
        lo = 1;
        hi = INT_MAX;
    }
    int maxDim = r_imageMaxDimension.Int();
    // The global maximum can only tighten the upper bound. The lower bound still wins in the loop
    // below.
    if (maxDim > 0 && maxDim < hi) {
        hi = maxDim;
    }
    int picMip = r_picMip.Int();
    int count = 0;
    // The halvings forced by the upper bound count toward r_picMip rather than adding to it. With
    // 2048, an upper bound of 1024 and r_picMip 2, the result is 2 and the side is 512. As the
    // lower bound is at least 1, the loop also ends for a huge r_picMip.
    while (d > hi || count < picMip) {
        int halved = d >> 1;
        if (halved < lo) {
            break;
        }
        d = halved;
        count++;
    }
    return count;
}

}  // namespace

// Restores unit length after averaging or 8-bit storage has altered it, working in place on RGBA8
// texels and keeping alpha.
void R_RenormalizeNormalMap(byte* pixels, size_t texels) {
    for (size_t i = 0; i < texels; i++) {
        byte* t = pixels + i * 4;
        float v[3] = {(t[0] - 128) / 127.0f, (t[1] - 128) / 127.0f, (t[2] - 128) / 127.0f};
        NormalizeInto(v, t);
    }
}

// Averages four source texels for each output texel, taken a quarter and three quarters of the way
// across it on both axes. Halving therefore gives a plain 2x2 average, while a stronger reduction
// skips texels in between. The output size must not be zero.
void R_ResampleTexture(const byte* in, int inWidth, int inHeight, byte* out, int outWidth, int outHeight,
                       bool normalMap) {
    // Column offsets for any width (not capped at 2048 columns).
    std::vector<int> p1(outWidth), p2(outWidth);
    // Column positions are 16.16 fixed point. Going from 4 columns to 2, the step is 131072, so p1
    // is 0, 2 and p2 is 1, 3. Rounding the step down keeps the last offset inside the row.
    uint32_t step = static_cast<uint32_t>((static_cast<uint64_t>(inWidth) << 16) / outWidth);
    uint64_t frac = step >> 2;
    for (int j = 0; j < outWidth; j++) {
        p1[j] = static_cast<int>((frac + static_cast<uint64_t>(j) * step) >> 16);
    }
    frac = 3 * (step >> 2);
    for (int j = 0; j < outWidth; j++) {
        p2[j] = static_cast<int>((frac + static_cast<uint64_t>(j) * step) >> 16);
    }
    for (int i = 0; i < outHeight; i++) {
        int row1 = static_cast<int>((i + 0.25) * inHeight / outHeight);
        int row2 = static_cast<int>((i + 0.75) * inHeight / outHeight);
        const byte* r1 = in + static_cast<size_t>(row1) * inWidth * 4;
        const byte* r2 = in + static_cast<size_t>(row2) * inWidth * 4;
        byte* o = out + static_cast<size_t>(i) * outWidth * 4;
        for (int j = 0; j < outWidth; j++, o += 4) {
            const byte* s[4] = {r1 + p1[j] * 4, r1 + p2[j] * 4, r2 + p1[j] * 4, r2 + p2[j] * 4};
            if (normalMap) {
                float v[3] = {0, 0, 0};
                for (const byte* t : s) {
                    for (int c = 0; c < 3; c++) {
                        // The sum isn't divided by four, because normalizing removes the scale
                        // anyway.
                        v[c] += (t[c] - 128) / 127.0f;
                    }
                }
                // Normals that cancel out become one pointing straight along Z, not the centre
                // value NormalizeInto would give.
                if (v[0] == 0 && v[1] == 0 && v[2] == 0) {
                    o[0] = o[1] = 128;
                    o[2] = 255;
                } else {
                    NormalizeInto(v, o);
                }
                o[3] = 255;
            } else {
                for (int c = 0; c < 4; c++) {
                    o[c] = static_cast<byte>((s[0][c] + s[1][c] + s[2][c] + s[3][c]) >> 2);
                }
            }
        }
    }
}

// Repacks a two-channel block for hardware without RGTC. The first channel's 8 bytes already have
// the layout of DXT5 alpha and are copied; the second is decoded to 16 values and encoded again as
// the green of a colour block with full red. A shader therefore finds the two channels in alpha
// and green.
void R_ConvertBC5ToDXT5(const byte* in, byte* out) {
    std::memcpy(out, in, 8);
    int g0 = in[8], g1 = in[9];
    int pal[8] = {g0, g1};
    // The endpoint order selects the palette. With 240 and 100, six steps of a seventh lie between
    // them, the first being 220; with 100 and 200 there are four steps of a fifth, the first being
    // 120, plus fixed 0 and 255.
    if (g0 > g1) {
        for (int i = 1; i <= 6; i++) {
            pal[i + 1] = ((7 - i) * g0 + i * g1) / 7;
        }
    } else {
        for (int i = 1; i <= 4; i++) {
            pal[i + 1] = ((5 - i) * g0 + i * g1) / 5;
        }
        pal[6] = 0;
        pal[7] = 255;
    }
    // The 16 indices are 3 bits each, packed little-endian with texel 0 lowest.
    uint64_t idx = 0;
    for (int i = 0; i < 6; i++) {
        idx |= static_cast<uint64_t>(in[10 + i]) << (8 * i);
    }
    int v[16];
    int mn = 255, mx = 0;
    for (int t = 0; t < 16; t++) {
        v[t] = pal[(idx >> (3 * t)) & 7];
        mn = std::min(mn, v[t]);
        mx = std::max(mx, v[t]);
    }
    // Pulling the ends in by an eighth of the range spends less precision on extremes: 40 to 200
    // becomes 60 to 180. Clearing the low two bits matches the 6 bits green has.
    int inset = (mx - mn) >> 3;
    int lo = (mn + inset) & ~3;
    int hi = (mx - inset) & ~3;
    uint32_t c0, c1;
    // A nearly flat block would give equal endpoints. Spreading them by 4 lets the in-between
    // codes hit finer values, and 252 is treated apart because adding 4 would overflow a byte.
    if (lo == hi) {
        if (lo == 252) {
            lo = 248;
            hi = 255;
        } else {
            hi = lo + 4;
        }
    }
    // Repeats the top two bits at the bottom, as a decoder does when it widens 6-bit green, so the
    // thresholds below work with the decoded values.
    int loE = lo | (lo >> 6);
    int hiE = hi | (hi >> 6);
    c0 = (31u << 11) | ((static_cast<uint32_t>(hiE) >> 2) << 5);
    c1 = (31u << 11) | ((static_cast<uint32_t>(loE) >> 2) << 5);
    if (hi == 255) {
        c0 = 0xFFE0;
    }
    out[8] = static_cast<byte>(c0);
    out[9] = static_cast<byte>(c0 >> 8);
    out[10] = static_cast<byte>(c1);
    out[11] = static_cast<byte>(c1 >> 8);
    // The thresholds lie halfway between neighbouring palette entries. For ends 60 and 182 they
    // are 161, 121 and 80, so 170 takes code 0, 150 code 2, 100 code 3 and 70 code 1. Codes 2 and
    // 3 are the blends nearer the first and the second endpoint.
    int high = (5 * hiE + loE) / 6, mid = (hiE + loE) >> 1, low = (hiE + 5 * loE) / 6;
    uint32_t bits = 0;
    for (int t = 0; t < 16; t++) {
        uint32_t code;
        if (v[t] > mid) {
            code = v[t] > high ? 0 : 2;
        } else {
            code = v[t] > low ? 3 : 1;
        }
        bits |= code << (2 * t);
    }
    for (int i = 0; i < 4; i++) {
        out[12 + i] = static_cast<byte>(bits >> (8 * i));
    }
}

// Fills the image's texture and records the uploaded size, internal format and alpha flag on it.
// The array holds numMips * numLayers pointers; a null array allocates storage without contents.
// Type, size, bits, filter and wrap must already be set on the image, and the texture is unbound
// at the end.
void R_UploadImage(const char* name, const byte** dataArray, int numLayers, int numMips, Image* image,
                   const ImageParams& params) {
    const ImageConfig& cfg = R_ImageConfig();
    numMips = std::max(1, numMips);
    GL_Bind(image);
    int scaledWidth = image->width, scaledHeight = image->height;
    std::vector<const byte*> levels;
    if (dataArray) {
        levels.assign(dataArray, dataArray + static_cast<size_t>(numMips) * numLayers);
    }
    int appliedDrop = 0;
    if (!(image->bits & IMG_NOPICMIP)) {
        // At least one supplied level has to remain, so an image that comes with a single level is
        // not reduced here.
        int drop = std::min(DropCount(image, params), numMips - 1);
        if (drop > 0) {
            appliedDrop = drop;
            scaledWidth = image->width >> drop;
            scaledHeight = image->height >> drop;
            if (dataArray) {
                levels.erase(levels.begin(), levels.begin() + static_cast<size_t>(drop) * numLayers);
                numMips -= drop;
            }
        }
    }
    scaledWidth = std::max(1, scaledWidth);
    scaledHeight = std::max(1, scaledHeight);
    int limit = image->type == GL_TEXTURE_CUBE_MAP ? cfg.maxCubeMapTextureSize : cfg.maxTextureSize;
    // Both sides halve together until the driver's limit is met: 8192x1024 under a limit of 4096
    // becomes 4096x512. Plain pixels are resampled to this size further down.
    while (scaledWidth > limit || scaledHeight > limit) {
        scaledWidth = std::max(1, scaledWidth >> 1);
        scaledHeight = std::max(1, scaledHeight >> 1);
    }

    uint32_t bits = image->bits;
    GLenum internal = GL_RGBA8, format = GL_RGBA, texelType = GL_UNSIGNED_BYTE;
    int blockBytes = 0;
    // The first kept level is the source, at its own size.
    int sourceWidth = std::max(1, image->width >> appliedDrop);
    int sourceHeight = std::max(1, image->height >> appliedDrop);
    // Holds converted blocks that the level pointers refer to, so it must live until the upload is
    // done.
    std::vector<byte> bc5;
    if (bits & (IMG_DEPTH16 | IMG_DEPTH24 | IMG_DEPTH32)) {
        internal = (bits & IMG_DEPTH16)   ? GL_DEPTH_COMPONENT16
                   : (bits & IMG_DEPTH24) ? GL_DEPTH_COMPONENT24
                                          : GL_DEPTH_COMPONENT32;
        format = GL_DEPTH_COMPONENT;
    } else if (bits & IMG_DEPTH24_STENCIL8) {
        internal = GL_DEPTH24_STENCIL8;
        format = GL_DEPTH_STENCIL;
        texelType = GL_UNSIGNED_INT_24_8;
    } else if (bits & IMG_RGBA16) {
        internal = GL_RGBA16;
        if (cfg.rgba16Blend == 0) {
            Log::Warn("RGBA16 image '%s' cannot be blended", name);
            internal = GL_RGBA8;
        }
    } else if (bits & (IMG_RGBA16F | IMG_RGBA32F | IMG_RG16F | IMG_RG32F | IMG_R16F | IMG_R32F)) {
        if (!cfg.textureFloat) {
            Log::Warn("floating point image '%s' cannot be loaded", name);
            internal = GL_RGBA8;
        } else if (bits & IMG_RGBA16F) {
            internal = GL_RGBA16F;
        } else if (bits & IMG_RGBA32F) {
            internal = GL_RGBA32F;
        } else if (bits & IMG_RG16F) {
            internal = cfg.textureRG ? GL_RG16F : GL_LUMINANCE_ALPHA16F_ARB;
        } else if (bits & IMG_RG32F) {
            internal = cfg.textureRG ? GL_RG32F : GL_LUMINANCE_ALPHA32F_ARB;
        } else if (bits & IMG_R16F) {
            internal = cfg.textureRG ? GL_R16F : GL_ALPHA16F_ARB;
        } else {
            internal = cfg.textureRG ? GL_R32F : GL_ALPHA32F_ARB;
        }
    } else if (bits & IMG_RGBA32UI) {
        if (!cfg.textureInteger) {
            Log::Warn("integer image '%s' cannot be loaded", name);
        }
        internal = GL_RGBA32UI;
        // GL requires an integer pixel format for an integer texture; plain GL_RGBA would be an
        // error.
        format = GL_RGBA_INTEGER;
    } else if (bits & IMG_COMPRESSED_BITS) {
        format = 0;
        if (!cfg.s3tc) {
            Log::Warn("compressed image '%s' cannot be loaded", name);
        }
        if (bits & IMG_BC1) {
            internal = GL_COMPRESSED_RGB_S3TC_DXT1_EXT;
            blockBytes = 8;
        } else if (bits & IMG_BC2) {
            internal = GL_COMPRESSED_RGBA_S3TC_DXT3_EXT;
            blockBytes = 16;
        } else if (bits & IMG_BC3) {
            internal = GL_COMPRESSED_RGBA_S3TC_DXT5_EXT;
            blockBytes = 16;
        } else if (bits & IMG_BC4) {
            internal = cfg.rgtc ? GL_COMPRESSED_RED_RGTC1 : GL_COMPRESSED_RGB_S3TC_DXT1_EXT;
            blockBytes = 8;
        } else {
            blockBytes = 16;
            if (cfg.rgtc) {
                internal = GL_COMPRESSED_RG_RGTC2;
            } else {
                internal = GL_COMPRESSED_RGBA_S3TC_DXT5_EXT;
                if (dataArray) {
                    // Every level and layer, converted block by block.
                    size_t total = 0;
                    std::vector<size_t> sizes;
                    for (int m = 0; m < numMips; m++) {
                        size_t w = std::max(1, scaledWidth >> m), h = std::max(1, scaledHeight >> m);
                        // Sizes count whole 4x4 blocks: a 10x6 level takes 3 * 2 blocks, or 96
                        // bytes.
                        sizes.push_back(((w + 3) / 4) * ((h + 3) / 4) * 16);
                        total += sizes.back() * numLayers;
                    }
                    // Sized once up front, because growing it later would move the blocks the
                    // level pointers already refer to.
                    bc5.resize(total);
                    size_t at = 0;
                    for (int m = 0; m < numMips; m++) {
                        for (int l = 0; l < numLayers; l++) {
                            const byte* src = levels[m * numLayers + l];
                            for (size_t b = 0; b < sizes[m] / 16; b++) {
                                R_ConvertBC5ToDXT5(src + b * 16, &bc5[at + b * 16]);
                            }
                            levels[m * numLayers + l] = &bc5[at];
                            at += sizes[m];
                        }
                    }
                }
            }
        }
    } else {
        if ((bits & IMG_KEEPALPHA) || !dataArray) {
            internal = GL_RGBA8;
        } else {
            internal = GL_RGB8;
            // Alpha is stored only if some texel of the first layer isn't opaque. Lightmaps skip
            // the scan and stay RGB.
            if (!(bits & IMG_LIGHTMAP) && levels[0]) {
                const byte* p = levels[0];
                size_t texels = static_cast<size_t>(sourceWidth) * sourceHeight;
                for (size_t i = 0; i < texels; i++) {
                    if (p[i * 4 + 3] != 255) {
                        internal = GL_RGBA8;
                        break;
                    }
                }
            }
        }
    }
    // A block size is set only in the compressed branch, so it doubles as the marker for it.
    bool compressed = blockBytes != 0;
    bool usable = !compressed || cfg.s3tc;

    Log::Debug("Uploading image %s (%d×%d, %d layers, %0#x type, %0#x format)", name, scaledWidth, scaledHeight,
               numLayers, image->type, internal);
    image->uploadedWidth = static_cast<uint16_t>(scaledWidth);
    image->uploadedHeight = static_cast<uint16_t>(scaledHeight);
    image->internalFormat = internal;

    GLenum target = image->type;
    // Allocates the whole volume first; the slices are then filled in one by one with
    // glTexSubImage3D.
    if (target == GL_TEXTURE_3D) {
        int depth = numLayers;
        for (int i = 0; i < numMips; i++) {
            glTexImage3D(GL_TEXTURE_3D, i, internal, std::max(1, scaledWidth >> i), std::max(1, scaledHeight >> i),
                         std::max(1, depth >> i), 0, format, texelType, nullptr);
        }
    }
    if (compressed) {
        if (dataArray && usable) {
            for (int m = 0; m < numMips; m++) {
                int w = std::max(1, scaledWidth >> m), h = std::max(1, scaledHeight >> m);
                GLsizei size = ((w + 3) / 4) * ((h + 3) / 4) * blockBytes;
                for (int l = 0; l < numLayers; l++) {
                    // The six face targets are consecutive GL values, so the layer number selects
                    // the face.
                    GLenum t = target == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + l : GL_TEXTURE_2D;
                    glCompressedTexImage2D(t, m, internal, w, h, 0, size, levels[m * numLayers + l]);
                }
            }
        } else if (!usable) {
            // Storage only: the blocks are not texels.
            for (int l = 0; l < numLayers; l++) {
                GLenum t = target == GL_TEXTURE_CUBE_MAP ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + l : GL_TEXTURE_2D;
                glTexImage2D(t, 0, GL_RGBA8, scaledWidth, scaledHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            }
        }
    } else {
        std::vector<byte> scaled;
        if (dataArray) {
            scaled.resize(static_cast<size_t>(scaledWidth) * scaledHeight * 4);
        }
        // Only the first kept level of each layer is uploaded; the rest of an uncompressed chain
        // is generated by GL.
        for (int l = 0; l < numLayers; l++) {
            const byte* src = dataArray ? levels[l] : nullptr;
            const byte* upload = nullptr;
            if (src) {
                if (sourceWidth == scaledWidth && sourceHeight == scaledHeight) {
                    // Even an unscaled source is copied, since renormalizing below writes to the
                    // pixels and the caller's data is const.
                    std::memcpy(scaled.data(), src, scaled.size());
                } else {
                    R_ResampleTexture(src, sourceWidth, sourceHeight, scaled.data(), scaledWidth, scaledHeight,
                                      bits & IMG_NORMALMAP);
                }
                if (bits & IMG_NORMALMAP) {
                    R_RenormalizeNormalMap(scaled.data(), scaled.size() / 4);
                }
                upload = scaled.data();
            }
            if (target == GL_TEXTURE_3D) {
                if (upload) {
                    glTexSubImage3D(GL_TEXTURE_3D, 0, 0, 0, l, scaledWidth, scaledHeight, 1, format, texelType,
                                    upload);
                }
            } else if (target == GL_TEXTURE_CUBE_MAP) {
                glTexImage2D(GL_TEXTURE_CUBE_MAP_POSITIVE_X + l, 0, internal, scaledWidth, scaledHeight, 0, format,
                             texelType, upload);
            } else {
                glTexImage2D(GL_TEXTURE_2D, 0, internal, scaledWidth, scaledHeight, 0, format, texelType, upload);
            }
        }
        if (image->filter == FT_DEFAULT && format != GL_DEPTH_COMPONENT && format != GL_DEPTH_STENCIL) {
            if (deferringMipmaps) {
                // With level 0 as the last level, the texture is complete and can be sampled
                // before its mipmaps exist.
                glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, 0);
                image->texture->mipmapsPending = true;
            } else {
                glGenerateMipmap(target);
            }
        }
    }
    ReportGLErrors(__FILE__, __LINE__);

    switch (image->filter) {
    case FT_DEFAULT:
        if (cfg.anisotropy) {
            // The value is held between 1, the least GL accepts, and the driver's maximum.
            glTexParameterf(target, GL_TEXTURE_MAX_ANISOTROPY_EXT,
                            std::max(1.0f, std::min(cfg.maxAnisotropy,
                                                    R_AnisotropySwitch().Get())));
        }
        glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_TextureMinFilter());
        glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_TextureMagFilter());
        break;
    case FT_LINEAR:
        glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        break;
    case FT_NEAREST:
        glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        break;
    default:
        Log::Warn("unknown filter type for image '%s'", name);
        glTexParameteri(target, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(target, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        break;
    }
    // Compressed chains hold exactly the supplied levels.
    if (compressed) {
        // Without this, GL would expect levels down to 1x1 and treat a shorter chain as incomplete
        // under a mipmap filter. Three levels give a maximum level of 2.
        glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, std::max(0, numMips - 1));
    }
    ReportGLErrors(__FILE__, __LINE__);

    WrapType w = image->wrapType;
    // Equal kinds are handled together so an unknown one warns once, not once per axis.
    if (w.s == w.t) {
        if (w.s > WT_ALPHA_ZERO_CLAMP) {
            Log::Warn("unknown wrap type for image '%s'", name);
            glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_REPEAT);
            glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_REPEAT);
        } else {
            SetWrapAxis(target, GL_TEXTURE_WRAP_S, w.s);
            SetWrapAxis(target, GL_TEXTURE_WRAP_T, w.t);
        }
    } else {
        // Two different border kinds need two colours, but the texture holds one, so that of axis
        // T, set last, applies to both.
        if (IsBorder(w.s) && IsBorder(w.t)) {
            Log::Warn("mismatched wrap types for image '%s'", name);
        }
        if (w.s > WT_ALPHA_ZERO_CLAMP) {
            Log::Warn("unknown wrap type for image '%s' axis S", name);
            glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_REPEAT);
        } else {
            SetWrapAxis(target, GL_TEXTURE_WRAP_S, w.s);
        }
        if (w.t > WT_ALPHA_ZERO_CLAMP) {
            Log::Warn("unknown wrap type for image '%s' axis T", name);
            glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_REPEAT);
        } else {
            SetWrapAxis(target, GL_TEXTURE_WRAP_T, w.t);
        }
    }
    ReportGLErrors(__FILE__, __LINE__);

    // The flag follows the format really chosen, so an image that fell back to GL_RGBA8 gets it
    // too.
    switch (internal) {
    case GL_RGBA:
    case GL_RGBA8:
    case GL_RGBA16:
    case GL_COMPRESSED_RGBA_S3TC_DXT3_EXT:
    case GL_COMPRESSED_RGBA_S3TC_DXT5_EXT:
    case GL_RGBA16F:
    case GL_RGBA32F:
    case GL_RGBA32UI:
        image->bits |= IMG_HASALPHA;
        break;
    default:
        break;
    }
    GL_Unbind(image);
}

namespace {

// Registers the image under its name and copies the parameters that R_UploadImage reads from it.
// The sides are stored in 16 bits, so they must not exceed 65535. The target is also kept on the
// texture because R_FinishMipmaps sees only that.
Image* CreateWith(const char* name, GLenum type, int width, int height, const ImageParams& params) {
    Image* image = R_AllocImage(name, true);
    image->type = type;
    image->texture->target = type;
    image->width = static_cast<uint16_t>(width);
    image->height = static_cast<uint16_t>(height);
    image->bits = params.bits;
    image->filter = params.filter;
    image->wrapType = params.wrapType;
    return image;
}

}  // namespace

Image* R_CreateImage(const char* name, const byte** pic, int width, int height, int numMips,
                     const ImageParams& params) {
    Log::Debug("Creating image %s (%d×%d, %d mips)", name, width, height, numMips);
    Image* image = CreateWith(name, GL_TEXTURE_2D, width, height, params);
    R_UploadImage(name, pic, 1, numMips, image, params);
    if (r_exportTextures.Int()) {
        R_ExportTexture(image);
    }
    return image;
}

// Takes the slices as one RGBA8 block, back to back, and cuts it into one pointer per slice: at
// 16x16 a slice is 1024 bytes, so slice 2 starts at 2048. A null block allocates an empty volume.
Image* R_Create3DImage(const char* name, const byte* pic, int width, int height, int depth,
                       const ImageParams& params) {
    Image* image = CreateWith(name, GL_TEXTURE_3D, width, height, params);
    image->layers = static_cast<uint16_t>(depth);
    std::vector<const byte*> slices;
    if (pic) {
        for (int z = 0; z < depth; z++) {
            slices.push_back(pic + static_cast<size_t>(z) * width * height * 4);
        }
    }
    R_UploadImage(name, pic ? slices.data() : nullptr, depth, 1, image, params);
    if (r_exportTextures.Int()) {
        R_ExportTexture(image);
    }
    return image;
}

// Expects six faces in GL's order (+X, -X, +Y, -Y, +Z, -Z), one level each.
Image* R_CreateCubeImage(const char* name, const byte** pic, int width, int height, const ImageParams& params) {
    Image* image = CreateWith(name, GL_TEXTURE_CUBE_MAP, width, height, params);
    image->layers = 6;
    R_UploadImage(name, pic, 6, 1, image, params);
    if (r_exportTextures.Int()) {
        R_ExportTexture(image);
    }
    return image;
}

// Scopes may nest: one opened while deferral is already on remembers that it isn't the outermost,
// and its end leaves deferral running.
DeferredMipmaps::DeferredMipmaps() : outer_(!deferringMipmaps) {
    deferringMipmaps = true;
}

DeferredMipmaps::~DeferredMipmaps() {
    if (outer_) {
        deferringMipmaps = false;
    }
}

// Generates the mipmaps an upload put off, once per upload; without pending work it does nothing.
// The calls act on the bound texture, so the caller must have bound this one.
void R_FinishMipmaps(Texture& texture) {
    if (!texture.mipmapsPending) {
        return;
    }
    texture.mipmapsPending = false;
    // GL's own default for the largest level.
    glTexParameteri(texture.target, GL_TEXTURE_MAX_LEVEL, 1000);
    // Must follow the reset of the maximum level, since GL generates levels no further than that.
    glGenerateMipmap(texture.target);
}
