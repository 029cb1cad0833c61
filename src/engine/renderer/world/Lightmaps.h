#pragma once

// Lightmaps and deluxe maps of a map: from its lightmap lump, or from image
// files in the folder named after the map, including float ".hdr" files.
// The colour shift for overbright clamping lives here too. Main thread.

#include <cstdint>
#include <string>
#include <vector>

#include "renderer/world/MapLoader.h"

constexpr int MAX_LIGHTMAPS = 256;
constexpr int LIGHTMAP_SIZE = 128;

// Shifts three colour bytes left by overbrightBits, scaling all three down
// together when one would pass 255 (the hue is kept).
void R_ShiftLightingColor(uint8_t rgb[3], int overbrightBits);
// The same for the two RGB565 end points at the start of a DXT block.
void R_ShiftDXTEndpoints(uint8_t block[4], int overbrightBits);

// Byte order with a-z folded to upper case and '\\' and ':' as '/'.
bool R_PathLessNoCase(const std::string& a, const std::string& b);

// The lightmap images of one kind in a folder listing: the first non-empty
// set of ".png", ".tga", ".webp", ".crn", ".jpg", ".jpeg" names, sorted.
std::vector<std::string> FindLightmapFiles(const std::vector<std::string>& names);

// A float RGB image decoded to RGBA bytes.
struct HdrImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
};
// Parses a ".hdr" lightmap; header mismatches warn and the scan goes on; no
// format line, a zero size or pixels past the file are drops naming the path.
HdrImage LoadHdrLightmap(const std::string& path, const std::string& data);

// The lightmap step of the load (lump 14 or the external files).
void LoadLightmaps(const World& world, const MapLump& lump, MapLoadEnvironment& env, MapLightingState& lighting);

// RGBA pixels of internal lightmap n of a lump holding `count` whole
// lightmaps: 128 where the lump has no data (the second image of a
// one-lightmap lump).
std::vector<uint8_t> InternalLightmapPixels(const MapLump& lump, int n, bool clamp, int overbrightBits);
