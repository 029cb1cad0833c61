/*
 * Defines image options and formats as single bits that combine in one uint32_t, and filter and
 * wrap kinds as plain values of which one is chosen.
 */
#pragma once

// The image bits, filter kinds and wrap kinds shared by the readers, the
// upload and the image list.

#include <cstdint>

enum ImageBits : uint32_t {
    IMG_NOPICMIP = 0x1,
    IMG_FITSCREEN = 0x2,
    IMG_NORMALMAP = 0x4,
    IMG_RGBA16F = 0x8,
    IMG_RGBA32F = 0x10,
    IMG_RG16F = 0x20,
    IMG_RG32F = 0x40,
    IMG_R16F = 0x80,
    IMG_R32F = 0x100,
    IMG_DEPTH16 = 0x200,
    IMG_DEPTH24 = 0x400,
    IMG_DEPTH32 = 0x800,
    IMG_DEPTH24_STENCIL8 = 0x1000,
    IMG_LIGHTMAP = 0x2000,
    IMG_RGBA16 = 0x4000,
    IMG_KEEPALPHA = 0x8000,
    IMG_ALPHATEST = 0x10000,
    IMG_HASALPHA = 0x20000,
    IMG_SHADERIMAGE = 0x40000,
    IMG_BC1 = 0x80000,
    IMG_BC2 = 0x100000,
    IMG_BC3 = 0x200000,
    IMG_BC4 = 0x400000,
    IMG_BC5 = 0x800000,
    IMG_RGBA32UI = 0x1000000,
    IMG_HOMEPATH = 0x2000000,
};

// Lets one AND test for any of the block-compressed formats.
constexpr uint32_t IMG_COMPRESSED_BITS = IMG_BC1 | IMG_BC2 | IMG_BC3 | IMG_BC4 | IMG_BC5;

enum FilterKind : int32_t { FT_DEFAULT = 0, FT_LINEAR = 1, FT_NEAREST = 2 };

// The values index kWrapNames in ImageList.cpp, so the order must match there.
enum WrapKind : uint32_t { WT_REPEAT = 0, WT_CLAMP, WT_EDGE_CLAMP, WT_ONE_CLAMP, WT_ZERO_CLAMP, WT_ALPHA_ZERO_CLAMP };
