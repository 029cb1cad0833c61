/*
 * Reads textures back from GL and writes them as KTX files under the home path, and reports the
 * size of a shader's base image. The format table ties a texture's internal format to the layout
 * it is read back in; the exporter looks up its row, works out the size of each level, fills one
 * buffer with header and pixels, and writes that buffer in one go. The sizes are computed before
 * any pixel is read, so the size pass and the read pass must agree on levels, faces and row
 * padding. GL calls act on the bound texture, so the image stays bound until the last level is
 * read.
 */
#include <cstring>

#include "core/core.h"
#include "filesystem/filesystem.h"
#include "renderer/resources/Image.h"
#include "renderer/resources/ShaderRegistry.h"

namespace {

// One row of the export table: how a texture of the given internal format is read back and
// described in the file header. The row's type, format and base go into the header unchanged, so a
// new row affects both the read and what a KTX reader is told.
struct KtxFormat {
    GLenum internal;
    GLenum type;
    // Bytes in one element of type. Compressed rows use 1 here and 0 for type and format, as their
    // data is copied as blocks.
    uint32_t typeSize;
    GLenum format;
    // The plain channel layout without the integer marking: GL_R8I is read as GL_RED_INTEGER but
    // has the base GL_RED.
    GLenum base;
    // Elements of type in one pixel, multiplied by typeSize to get the pixel size. A packed type
    // holds several channels in one element and counts as 1: GL_RGB565 gives 1 * 2 = 2 bytes,
    // while GL_RGBA16 gives 4 * 2 = 8.
    uint32_t components;  // 0 for compressed
};

// The format read back can have more channels than the internal one: GL_RGB8 is fetched as RGBA,
// four bytes a pixel. Half-float textures are fetched as full floats, hence the type size of 4 for
// GL_R16F.
const KtxFormat kKtxFormats[] = {
    {GL_R3_G3_B2, GL_UNSIGNED_BYTE_3_3_2, 1, GL_RGB, GL_RGB, 1},
    {GL_ALPHA4, GL_UNSIGNED_BYTE, 1, GL_ALPHA, GL_ALPHA, 1},
    {GL_ALPHA8, GL_UNSIGNED_BYTE, 1, GL_ALPHA, GL_ALPHA, 1},
    {GL_ALPHA12, GL_UNSIGNED_SHORT, 2, GL_ALPHA, GL_ALPHA, 1},
    {GL_ALPHA16, GL_UNSIGNED_SHORT, 2, GL_ALPHA, GL_ALPHA, 1},
    {GL_LUMINANCE4, GL_UNSIGNED_BYTE, 1, GL_LUMINANCE, GL_LUMINANCE, 1},
    {GL_LUMINANCE8, GL_UNSIGNED_BYTE, 1, GL_LUMINANCE, GL_LUMINANCE, 1},
    {GL_SLUMINANCE, GL_UNSIGNED_BYTE, 1, GL_LUMINANCE, GL_LUMINANCE, 1},
    {GL_LUMINANCE12, GL_UNSIGNED_SHORT, 2, GL_LUMINANCE, GL_LUMINANCE, 1},
    {GL_LUMINANCE16, GL_UNSIGNED_SHORT, 2, GL_LUMINANCE, GL_LUMINANCE, 1},
    {GL_LUMINANCE4_ALPHA4, GL_UNSIGNED_BYTE, 1, GL_LUMINANCE_ALPHA, GL_LUMINANCE_ALPHA, 2},
    {GL_LUMINANCE6_ALPHA2, GL_UNSIGNED_BYTE, 1, GL_LUMINANCE_ALPHA, GL_LUMINANCE_ALPHA, 2},
    {GL_LUMINANCE8_ALPHA8, GL_UNSIGNED_BYTE, 1, GL_LUMINANCE_ALPHA, GL_LUMINANCE_ALPHA, 2},
    {GL_SLUMINANCE8_ALPHA8, GL_UNSIGNED_BYTE, 1, GL_LUMINANCE_ALPHA, GL_LUMINANCE_ALPHA, 2},
    {GL_LUMINANCE12_ALPHA4, GL_UNSIGNED_SHORT, 2, GL_LUMINANCE_ALPHA, GL_LUMINANCE_ALPHA, 2},
    {GL_LUMINANCE12_ALPHA12, GL_UNSIGNED_SHORT, 2, GL_LUMINANCE_ALPHA, GL_LUMINANCE_ALPHA, 2},
    {GL_LUMINANCE16_ALPHA16, GL_UNSIGNED_SHORT, 2, GL_LUMINANCE_ALPHA, GL_LUMINANCE_ALPHA, 2},
    {GL_INTENSITY4, GL_UNSIGNED_BYTE, 1, GL_INTENSITY, GL_INTENSITY, 1},
    {GL_INTENSITY8, GL_UNSIGNED_BYTE, 1, GL_INTENSITY, GL_INTENSITY, 1},
    {GL_INTENSITY12, GL_UNSIGNED_SHORT, 2, GL_INTENSITY, GL_INTENSITY, 1},
    {GL_INTENSITY16, GL_UNSIGNED_SHORT, 2, GL_INTENSITY, GL_INTENSITY, 1},
    {GL_RGB4, GL_UNSIGNED_SHORT_5_6_5, 2, GL_RGB, GL_RGB, 1},
    {GL_RGB5, GL_UNSIGNED_SHORT_5_6_5, 2, GL_RGB, GL_RGB, 1},
    {GL_RGB565, GL_UNSIGNED_SHORT_5_6_5, 2, GL_RGB, GL_RGB, 1},
    {GL_RGB8, GL_UNSIGNED_BYTE, 1, GL_RGBA, GL_RGBA, 4},
    {GL_RGBA8, GL_UNSIGNED_BYTE, 1, GL_RGBA, GL_RGBA, 4},
    {GL_SRGB8, GL_UNSIGNED_BYTE, 1, GL_RGBA, GL_RGBA, 4},
    {GL_SRGB8_ALPHA8, GL_UNSIGNED_BYTE, 1, GL_RGBA, GL_RGBA, 4},
    {GL_RGB8_SNORM, GL_UNSIGNED_BYTE, 1, GL_RGBA, GL_RGBA, 4},
    {GL_RGBA8_SNORM, GL_UNSIGNED_BYTE, 1, GL_RGBA, GL_RGBA, 4},
    {GL_RGB10, GL_UNSIGNED_SHORT, 2, GL_RGB, GL_RGB, 3},
    {GL_RGB12, GL_UNSIGNED_SHORT, 2, GL_RGB, GL_RGB, 3},
    {GL_RGB16, GL_UNSIGNED_SHORT, 2, GL_RGB, GL_RGB, 3},
    {GL_RGB16_SNORM, GL_UNSIGNED_SHORT, 2, GL_RGB, GL_RGB, 3},
    {GL_RGBA2, GL_UNSIGNED_SHORT_4_4_4_4, 2, GL_RGBA, GL_RGBA, 1},
    {GL_RGBA4, GL_UNSIGNED_SHORT_4_4_4_4, 2, GL_RGBA, GL_RGBA, 1},
    {GL_RGB5_A1, GL_UNSIGNED_SHORT_5_5_5_1, 2, GL_RGBA, GL_RGBA, 1},
    {GL_RGB10_A2, GL_UNSIGNED_INT_10_10_10_2, 4, GL_RGBA, GL_RGBA, 1},
    {GL_RGBA12, GL_UNSIGNED_SHORT, 2, GL_RGBA, GL_RGBA, 4},
    {GL_RGBA16, GL_UNSIGNED_SHORT, 2, GL_RGBA, GL_RGBA, 4},
    {GL_RGBA16_SNORM, GL_UNSIGNED_SHORT, 2, GL_RGBA, GL_RGBA, 4},
    {GL_DEPTH_COMPONENT16, GL_UNSIGNED_SHORT, 2, GL_DEPTH_COMPONENT, GL_DEPTH_COMPONENT, 1},
    {GL_DEPTH_COMPONENT24, GL_UNSIGNED_INT, 4, GL_DEPTH_COMPONENT, GL_DEPTH_COMPONENT, 1},
    {GL_DEPTH_COMPONENT32, GL_UNSIGNED_INT, 4, GL_DEPTH_COMPONENT, GL_DEPTH_COMPONENT, 1},
    {GL_R8, GL_UNSIGNED_BYTE, 1, GL_RED, GL_RED, 1},
    {GL_R8_SNORM, GL_UNSIGNED_BYTE, 1, GL_RED, GL_RED, 1},
    {GL_R16, GL_UNSIGNED_SHORT, 2, GL_RED, GL_RED, 1},
    {GL_R16_SNORM, GL_UNSIGNED_SHORT, 2, GL_RED, GL_RED, 1},
    {GL_RG8, GL_UNSIGNED_BYTE, 1, GL_RG, GL_RG, 2},
    {GL_RG8_SNORM, GL_UNSIGNED_BYTE, 1, GL_RG, GL_RG, 2},
    {GL_RG16, GL_UNSIGNED_SHORT, 2, GL_RG, GL_RG, 2},
    {GL_RG16_SNORM, GL_UNSIGNED_SHORT, 2, GL_RG, GL_RG, 2},
    {GL_R16F, GL_FLOAT, 4, GL_RED, GL_RED, 1},
    {GL_R32F, GL_FLOAT, 4, GL_RED, GL_RED, 1},
    {GL_RG16F, GL_FLOAT, 4, GL_RG, GL_RG, 2},
    {GL_RG32F, GL_FLOAT, 4, GL_RG, GL_RG, 2},
    {GL_R8I, GL_BYTE, 1, GL_RED_INTEGER, GL_RED, 1},
    {GL_R8UI, GL_UNSIGNED_BYTE, 1, GL_RED_INTEGER, GL_RED, 1},
    {GL_R16I, GL_SHORT, 2, GL_RED_INTEGER, GL_RED, 1},
    {GL_R16UI, GL_UNSIGNED_SHORT, 2, GL_RED_INTEGER, GL_RED, 1},
    {GL_R32I, GL_INT, 4, GL_RED_INTEGER, GL_RED, 1},
    {GL_R32UI, GL_UNSIGNED_INT, 4, GL_RED_INTEGER, GL_RED, 1},
    {GL_RG8I, GL_BYTE, 1, GL_RG_INTEGER, GL_RG, 2},
    {GL_RG8UI, GL_UNSIGNED_BYTE, 1, GL_RG_INTEGER, GL_RG, 2},
    {GL_RG16I, GL_SHORT, 2, GL_RG_INTEGER, GL_RG, 2},
    {GL_RG16UI, GL_UNSIGNED_SHORT, 2, GL_RG_INTEGER, GL_RG, 2},
    {GL_RG32I, GL_INT, 4, GL_RG_INTEGER, GL_RG, 2},
    {GL_RG32UI, GL_UNSIGNED_INT, 4, GL_RG_INTEGER, GL_RG, 2},
    {GL_RGBA32F, GL_FLOAT, 4, GL_RGBA, GL_RGBA, 4},
    {GL_RGBA16F, GL_FLOAT, 4, GL_RGBA, GL_RGBA, 4},
    {GL_RGB32F, GL_FLOAT, 4, GL_RGB, GL_RGB, 3},
    {GL_RGB16F, GL_FLOAT, 4, GL_RGB, GL_RGB, 3},
    {GL_R11F_G11F_B10F, GL_FLOAT, 4, GL_RGB, GL_RGB, 3},
    {GL_RGB9_E5, GL_FLOAT, 4, GL_RGB, GL_RGB, 3},
    {GL_DEPTH24_STENCIL8, GL_UNSIGNED_INT_24_8, 4, GL_DEPTH_STENCIL, GL_DEPTH_STENCIL, 1},
    {GL_DEPTH_COMPONENT32F, GL_FLOAT, 4, GL_DEPTH_COMPONENT, GL_DEPTH_COMPONENT, 1},
    {GL_DEPTH32F_STENCIL8, GL_FLOAT_32_UNSIGNED_INT_24_8_REV, 4, GL_DEPTH_STENCIL, GL_DEPTH_STENCIL, 1},
    {GL_STENCIL_INDEX8, GL_UNSIGNED_BYTE, 1, GL_STENCIL_INDEX, GL_STENCIL_INDEX, 1},
    {GL_RGBA32UI, GL_UNSIGNED_INT, 4, GL_RGBA_INTEGER, GL_RGBA, 4},
    {GL_RGB32UI, GL_UNSIGNED_INT, 4, GL_RGB_INTEGER, GL_RGB, 3},
    {GL_RGBA16UI, GL_UNSIGNED_SHORT, 2, GL_RGBA_INTEGER, GL_RGBA, 4},
    {GL_RGB16UI, GL_UNSIGNED_SHORT, 2, GL_RGB_INTEGER, GL_RGB, 3},
    {GL_RGBA8UI, GL_UNSIGNED_BYTE, 1, GL_RGBA_INTEGER, GL_RGBA, 4},
    {GL_RGB8UI, GL_UNSIGNED_BYTE, 1, GL_RGBA_INTEGER, GL_RGBA, 4},
    {GL_RGBA32I, GL_INT, 4, GL_RGBA_INTEGER, GL_RGBA, 4},
    {GL_RGB32I, GL_INT, 4, GL_RGB_INTEGER, GL_RGB, 3},
    {GL_RGBA16I, GL_SHORT, 2, GL_RGBA_INTEGER, GL_RGBA, 4},
    {GL_RGB16I, GL_SHORT, 2, GL_RGB_INTEGER, GL_RGB, 3},
    {GL_RGBA8I, GL_BYTE, 1, GL_RGBA_INTEGER, GL_RGBA, 4},
    {GL_RGB8I, GL_BYTE, 1, GL_RGBA_INTEGER, GL_RGBA, 4},
    {GL_RGB10_A2UI, GL_UNSIGNED_INT_10_10_10_2, 4, GL_RGBA_INTEGER, GL_RGBA, 1},
    {GL_COMPRESSED_RGB_S3TC_DXT1_EXT, 0, 1, 0, GL_RGB, 0},
    {GL_COMPRESSED_RGBA_S3TC_DXT1_EXT, 0, 1, 0, GL_RGBA, 0},
    {GL_COMPRESSED_RGBA_S3TC_DXT3_EXT, 0, 1, 0, GL_RGBA, 0},
    {GL_COMPRESSED_RGBA_S3TC_DXT5_EXT, 0, 1, 0, GL_RGBA, 0},
    {GL_COMPRESSED_RED_RGTC1, 0, 1, 0, GL_RED, 0},
    {GL_COMPRESSED_SIGNED_RED_RGTC1, 0, 1, 0, GL_RED, 0},
    {GL_COMPRESSED_RG_RGTC2, 0, 1, 0, GL_RG, 0},
    {GL_COMPRESSED_SIGNED_RG_RGTC2, 0, 1, 0, GL_RG, 0},
};

// Writes the value low byte first whatever the host's byte order, so 0x04030201 becomes the bytes
// 1, 2, 3, 4. The vector is not grown: at + 3 must already lie inside it.
void Put32(std::vector<byte>& out, size_t at, uint32_t v) {
    for (int i = 0; i < 4; i++) {
        out[at + i] = static_cast<byte>(v >> (8 * i));
    }
}

// Returns false after a warning when the format has no table row or the file cannot be written.
// The image must not be null.
bool ExportKTX(const std::string& path, Image* image) {
    // Binding also finishes a mipmap chain that is still pending, so it has to come before the
    // levels are queried.
    GL_Bind(image);
    bool cube = image->type == GL_TEXTURE_CUBE_MAP;
    // GL answers level queries for a cube map only on one of its faces. The first face stands for
    // all six, while the filter query further down takes the cube target itself.
    GLenum queryTarget = cube ? GL_TEXTURE_CUBE_MAP_POSITIVE_X : image->type;
    int faces = cube ? 6 : 1;
    GLint internal = 0;
    glGetTexLevelParameteriv(queryTarget, 0, GL_TEXTURE_INTERNAL_FORMAT, &internal);
    // The whole table is walked without a break, so if a format were listed twice the later row
    // would win.
    const KtxFormat* f = nullptr;
    for (const KtxFormat& k : kKtxFormats) {
        if (static_cast<GLint>(k.internal) == internal) {
            f = &k;
        }
    }
    if (!f) {
        Log::Warn("KTX image '%s' format '%x' is not supported", path, internal);
        // This early way out has to unbind too, as the regular unbind comes only after the pixels
        // are read.
        GL_Unbind(image);
        return false;
    }
    GLint w = 0, h = 0, d = 0;
    glGetTexLevelParameteriv(queryTarget, 0, GL_TEXTURE_WIDTH, &w);
    // Cube faces are square, so the width serves as the height. A 1D texture keeps height 0, which
    // is how the header tells it from a 2D texture of height 1.
    if (cube) {
        h = w;
    } else if (image->type != GL_TEXTURE_1D) {
        glGetTexLevelParameteriv(queryTarget, 0, GL_TEXTURE_HEIGHT, &h);
    }
    // Whatever is neither 1D, 2D nor a cube is taken to have a depth; for the others d stays 0.
    bool volume = image->type != GL_TEXTURE_1D && image->type != GL_TEXTURE_2D && !cube;
    if (volume) {
        glGetTexLevelParameteriv(queryTarget, 0, GL_TEXTURE_DEPTH, &d);
    }
    GLint minFilter = 0;
    glGetTexParameteriv(image->type, GL_TEXTURE_MIN_FILTER, &minFilter);
    // Only a filter that uses mipmaps makes the export go beyond level 0. The count is that of a
    // full chain down to 1x1: 256x64 is halved eight times, which gives 9 levels.
    int levels = 1;
    if (minFilter == GL_NEAREST_MIPMAP_NEAREST || minFilter == GL_LINEAR_MIPMAP_NEAREST ||
        minFilter == GL_NEAREST_MIPMAP_LINEAR || minFilter == GL_LINEAR_MIPMAP_LINEAR) {
        for (int lw = w, lh = h, ld = d; lw > 1 || lh > 1 || ld > 1; levels++) {
            lw = std::max(1, lw >> 1);
            lh = std::max(1, lh >> 1);
            ld = std::max(1, ld >> 1);
        }
    }
    std::vector<uint32_t> sizes;
    // The identifier takes 12 bytes and the 13 header words 52, so the first level starts at 64.
    size_t total = 64;
    for (int l = 0; l < levels; l++) {
        // A side never falls below 1, which also turns the height or depth of 0 of a 1D or 2D
        // texture into a factor of 1.
        uint64_t lw = std::max(1, w >> l), lh = std::max(1, h >> l), ld = std::max(1, d >> l);
        uint64_t size;
        if (f->components) {
            // Each row is rounded up to a multiple of 4 bytes, as GL packs it with the alignment
            // set below. A GL_R8 level 5 wide and 3 high takes (5 + 3) & ~3 = 8 bytes a row, 24 in
            // all.
            size = ((f->components * f->typeSize * lw + 3) & ~uint64_t{3}) * lh * ld;
        } else {
            GLint c = 0;
            // The size of compressed data depends on its blocks, so GL is asked for it level by
            // level.
            glGetTexLevelParameteriv(queryTarget, l, GL_TEXTURE_COMPRESSED_IMAGE_SIZE, &c);
            size = static_cast<uint64_t>(c);
        }
        // The size recorded is that of one face, also for a cube map; the total counts it once for
        // each face, plus 4 bytes for the size word.
        sizes.push_back(static_cast<uint32_t>(size));
        total += 4 + faces * ((size + 3) & ~uint64_t{3});
    }
    // Filled with zeros, so padding bytes that nothing writes have a fixed value.
    std::vector<byte> out(total, 0);
    const byte id[12] = {0xAB, 0x4B, 0x54, 0x58, 0x20, 0x31, 0x31, 0xBB, 0x0D, 0x0A, 0x1A, 0x0A};
    std::memcpy(out.data(), id, 12);
    // The order of these words is the file layout. The first lets a reader detect the byte order,
    // and the closing 0 says that no key and value data stand between the header and the first
    // level.
    uint32_t header[13] = {0x04030201, f->type, f->typeSize, f->format, f->internal, f->base,
                           static_cast<uint32_t>(w), static_cast<uint32_t>(h), static_cast<uint32_t>(volume ? d : 0),
                           0, static_cast<uint32_t>(faces), static_cast<uint32_t>(levels), 0};
    for (int i = 0; i < 13; i++) {
        Put32(out, 12 + 4 * i, header[i]);
    }
    size_t at = 64;
    // Must match the rounding to 4 in the size pass; with a larger alignment GL could write past
    // the space counted for a level.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    for (int l = 0; l < levels; l++) {
        Put32(out, at, sizes[l]);
        at += 4;
        for (int face = 0; face < faces; face++) {
            // The six face targets have consecutive values, so adding the face index gives each in
            // turn.
            GLenum t = cube ? GL_TEXTURE_CUBE_MAP_POSITIVE_X + face : image->type;
            if (f->components) {
                glGetTexImage(t, l, f->format, f->type, out.data() + at);
            } else {
                glGetCompressedTexImage(t, l, out.data() + at);
            }
            // The same rounding as in the total, so that at ends exactly at the end of the buffer.
            at += (sizes[l] + 3) & ~3u;
        }
    }
    GL_Unbind(image);
    std::error_code err;
    // One error code runs through open, write and close: after a failure the remaining steps are
    // skipped, and a single warning reports the first error.
    FS::File file = FS::HomePath::OpenWrite(path, err);
    if (!err) {
        file.Write(out.data(), out.size(), err);
    }
    if (!err) {
        file.Close(err);
    }
    if (err) {
        Log::Warn("Failed to write KTX image '%s': %s", path, err.message());
        return false;
    }
    return true;
}

}  // namespace

// Builds a flat file name inside "texexp/": "base/wall_1" becomes "texexp/basezwallz1.ktx". Names
// that differ only in replaced characters share a path, as "a/b" and "a_b" do.
std::string R_ExportTexturePath(const char* name) {
    std::string path = "texexp/" + std::string(name) + ".ktx";
    if (path.size() > 1023) {
        path.resize(1023);
    }
    // The prefix "texexp/" is 7 characters long, so the loop stops at index 7 and leaves its slash
    // alone.
    for (size_t i = path.size(); i-- > 7;) {
        char c = path[i];
        // The cast matters: std::isalnum is undefined for the negative values a plain char can
        // have.
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') {
            path[i] = 'z';
        }
    }
    return path;
}

// The image must not be null, as its name is read at once. The result is dropped, so a failure
// shows only in the log.
void R_ExportTexture(Image* image) {
    ExportKTX(R_ExportTexturePath(image->name), image);
}

// A null image gives false before any GL call is made.
bool R_ExportTextureKTX(Image* image, const std::string& path) {
    return image && ExportKTX(path, image);
}

// Without a base image neither output is written, so callers should set them beforehand. Either
// pointer may be null when only one side is wanted.
void RE_GetTextureSize(int handle, int* width, int* height) {
    Image* image = R_ShaderBaseImage(handle);
    if (!image) {
        Log::Debug("%sRE_GetTextureSize: shader %s is missing base image", Color::ToEscapeString({1, 1, 0, 1}),
                   R_ShaderName(handle));
        return;
    }
    if (width) {
        *width = image->width;
    }
    if (height) {
        *height = image->height;
    }
}
