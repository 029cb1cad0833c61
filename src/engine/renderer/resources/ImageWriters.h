#pragma once

// The renderer's output encoders, for screenshots and video capture frames.
// Input is 8-bit RGB, width * 3 bytes per row, rows from the bottom of the
// image up (as GL reads a frame back); the files show the frame upright.
//
// Threads: any thread; no state is kept between calls.
// Failure: a JPEG that does not fit the caller's buffer is a warning and 0
// bytes; libpng errors abandon the PNG silently; file-system errors are
// logged by the write service.

#include <cstddef>
#include <cstdint>
#include <string>

// Baseline JPEG of the quality (90 for screenshots and capture), no chroma
// subsampling, into the buffer; rows are width * 3 + padding bytes apart.
// The number of bytes written, 0 when it does not fit.
size_t R_SaveJPGToBuffer(uint8_t* buffer, size_t bufferSize, int quality, int width, int height,
                         const uint8_t* pixels, int padding);

// An 8-bit RGB PNG in memory; empty when libpng fails. The buffer grows as
// needed, so tiny or noisy images that encode larger than their pixels fit.
std::string R_EncodePNG(const uint8_t* pixels, int width, int height);
// Encodes and writes the file under the home path.
void R_SavePNG(const char* name, const uint8_t* pixels, int width, int height);
