#pragma once

// The image file readers. Each reader has the same signature: the file name
// (extension included), the caller's level pointer array, the sizes and
// counts it fills, the image bits (tested for IMG_HOMEPATH, extended with
// the data's format bit) and the alpha given to pixels of files without
// alpha.
//
// Output: entry 0 of pic is one block from malloc holding every level
// (the caller frees it with free); entry m * layers + l points at level m of
// layer l. Uncompressed data is RGBA8, rows top down; compressed data is the
// file's 4x4 blocks. numLayers is 0 for a plain image.
//
// Failure: every problem of the file is a warning naming it; entry 0 stays
// null. Header sizes are checked in 64 bits against the file and the side
// limit before anything is allocated. Running out of memory is fatal.
// The readers keep no state and do no GL work.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "renderer/resources/ImageBits.h"

using byte = uint8_t;

// Room for 16 levels of 6 faces.
constexpr int MAX_IMAGE_LEVEL_POINTERS = 16 * 6;

using ImageReaderFn = void (*)(const char* name, byte** pic, int* width, int* height, int* numLayers,
                               int* numMips, uint32_t* bits, byte alphaByte);
using ImageDecoderFn = void (*)(const char* name, const byte* data, size_t size, byte** pic, int* width,
                                int* height, int* numLayers, int* numMips, uint32_t* bits, byte alphaByte);

void R_ReadWebPImage(const char* name, byte** pic, int* width, int* height, int* numLayers, int* numMips,
                     uint32_t* bits, byte alphaByte);
void R_ReadPNGImage(const char* name, byte** pic, int* width, int* height, int* numLayers, int* numMips,
                    uint32_t* bits, byte alphaByte);
void R_ReadTGAImage(const char* name, byte** pic, int* width, int* height, int* numLayers, int* numMips,
                    uint32_t* bits, byte alphaByte);
void R_ReadJPEGImage(const char* name, byte** pic, int* width, int* height, int* numLayers, int* numMips,
                     uint32_t* bits, byte alphaByte);
void R_ReadDDSImage(const char* name, byte** pic, int* width, int* height, int* numLayers, int* numMips,
                    uint32_t* bits, byte alphaByte);
void R_ReadKTXImage(const char* name, byte** pic, int* width, int* height, int* numLayers, int* numMips,
                    uint32_t* bits, byte alphaByte);
void R_ReadCRNImage(const char* name, byte** pic, int* width, int* height, int* numLayers, int* numMips,
                    uint32_t* bits, byte alphaByte);

// The decoding step of each reader, over bytes already in memory; the name
// is used in messages only.
void R_DecodeWebPImage(const char* name, const byte* data, size_t size, byte** pic, int* width, int* height,
                       int* numLayers, int* numMips, uint32_t* bits, byte alphaByte);
void R_DecodePNGImage(const char* name, const byte* data, size_t size, byte** pic, int* width, int* height,
                      int* numLayers, int* numMips, uint32_t* bits, byte alphaByte);
void R_DecodeTGAImage(const char* name, const byte* data, size_t size, byte** pic, int* width, int* height,
                      int* numLayers, int* numMips, uint32_t* bits, byte alphaByte);
void R_DecodeJPEGImage(const char* name, const byte* data, size_t size, byte** pic, int* width, int* height,
                       int* numLayers, int* numMips, uint32_t* bits, byte alphaByte);
void R_DecodeDDSImage(const char* name, const byte* data, size_t size, byte** pic, int* width, int* height,
                      int* numLayers, int* numMips, uint32_t* bits, byte alphaByte);
void R_DecodeKTXImage(const char* name, const byte* data, size_t size, byte** pic, int* width, int* height,
                      int* numLayers, int* numMips, uint32_t* bits, byte alphaByte);
void R_DecodeCRNImage(const char* name, const byte* data, size_t size, byte** pic, int* width, int* height,
                      int* numLayers, int* numMips, uint32_t* bits, byte alphaByte);

// Frees entries count - 1 down to 0 and nulls each (only entry 0 owns
// memory; the others are nulled).
void R_FreeImageLayers(byte** pic, int count);

// The largest side a reader accepts: 65535 (image sizes are 16-bit) until
// the renderer lowers it to the driver's maximum.
int R_ImageSideLimit();
void R_SetImageSideLimit(int limit);
// The most an image may take as RGBA8, whatever the driver's limit: a few
// hundred bytes of a compressed file may claim a size that would take
// gigabytes to decode.
constexpr int64_t MAX_IMAGE_BYTES = int64_t(256) << 20;
// Whether a width and height are acceptable for decoding: each side within
// the side limit, and the RGBA8 size within MAX_IMAGE_BYTES.
bool R_ImageSizeAcceptable(int64_t width, int64_t height);

// Zero-filled (or, uninitialised) heap memory released with free; fatal when
// the heap is exhausted.
byte* R_ZMalloc(size_t size);
byte* R_AllocUninit(size_t size);

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using PixelBlock = std::unique_ptr<byte, FreeDeleter>;

// The whole file: from the home path when bits has IMG_HOMEPATH and the
// reader honours it, else from the packages. False (silently) when it
// cannot be read; an error while reading an opened home-path file throws.
bool R_ReadImageFile(const char* name, bool fromHomePath, std::string& out);
