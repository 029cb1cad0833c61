#pragma once

// Screenshots and video frames, private to the front end.

#include <string>
#include <vector>

#include "renderer/frontend/frontend.h"

// The first dated name in the home path not yet taken, "" when 1000 are.
std::string R_AutomaticScreenshotName(const char* extension);
// Queues the screenshot of the whole window; false when the area is full.
bool R_QueueScreenshot(const std::string& fileName, ScreenshotFormat format);
// Rows of width RGB pixels padded to the pack alignment.
size_t R_PaddedRowLength(int width, int alignment);
// The bottom-up RGB pixels of the rectangle after `header` free bytes,
// rows unpadded. Runs where the GL context is held.
std::vector<uint8_t> RB_ReadPixels(int x, int y, int width, int height, size_t header);
void R_PackRows(uint8_t* dest, const uint8_t* source, size_t row, size_t padded, int height);
// The TGA file of pixels read with an 18-byte header.
std::vector<uint8_t> R_MakeTGA(int width, int height, std::vector<uint8_t> pixelsWithHeader);
// What a JPEG of that size may need: the pixels plus room for the headers.
size_t R_JPEGBufferSize(int width, int height);
