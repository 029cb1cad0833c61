/*
 * Creates the images for a map's baked lighting from one of three sources. LoadLightmaps takes the
 * lump inside the map if it has data, else the .hdr files in the folder named after the map if HDR
 * is on, else ordinary image files there. Images are appended to the lists in the lighting state,
 * and for files the sorted name order decides their position. The HDR, deluxe and overbright
 * values steer all this and must be set first. R_ShiftLightingColor is shared with the light grid.
 */
#include "renderer/world/Lightmaps.h"
#include "renderer/world/WorldDrop.h"

#include <algorithm>
#include <cstring>

#include "renderer/world/ByteReader.h"

// Brightens by a power of two while keeping the hue: if a channel would overflow, all three are
// scaled so that the largest becomes 255. With one bit, (100, 50, 200) becomes (200, 100, 400) and
// then (127, 63, 255). The bit count must not be negative.
void R_ShiftLightingColor(uint8_t rgb[3], int overbrightBits) {
    if (overbrightBits == 0) {
        return;
    }
    int shift = 1 << overbrightBits;
    int r = rgb[0] * shift, g = rgb[1] * shift, b = rgb[2] * shift;
    if (r < 256 && g < 256 && b < 256) {
        rgb[0] = static_cast<uint8_t>(r);
        rgb[1] = static_cast<uint8_t>(g);
        rgb[2] = static_cast<uint8_t>(b);
        return;
    }
    // At least one channel reached 256, so the divisor cannot be zero.
    int m = std::max({r, g, b});
    rgb[0] = static_cast<uint8_t>(r * 255 / m);
    rgb[1] = static_cast<uint8_t>(g * 255 / m);
    rgb[2] = static_cast<uint8_t>(b * 255 / m);
}

// The four bytes are two colours of 5, 6 and 5 bits, each stored low byte first. They are widened
// to eight bits for the shift and packed again. The low bits are left at zero, so a full red of 31
// widens to 248.
void R_ShiftDXTEndpoints(uint8_t block[4], int overbrightBits) {
    for (int i = 0; i < 2; i++) {
        int value = block[2 * i] | (block[2 * i + 1] << 8);
        uint8_t rgb[3] = {static_cast<uint8_t>((value & 0xF800) >> 8), static_cast<uint8_t>(((value >> 5) & 0x3F) << 2),
                          static_cast<uint8_t>((value & 0x1F) << 3)};
        R_ShiftLightingColor(rgb, overbrightBits);
        int packed = ((rgb[0] >> 3) << 11) | ((rgb[1] >> 2) << 5) | (rgb[2] >> 3);
        block[2 * i] = static_cast<uint8_t>(packed & 0xFF);
        block[2 * i + 1] = static_cast<uint8_t>(packed >> 8);
    }
}

// Orders paths without regard to case, with backslash and colon equal to a slash. Digits compare
// one by one, so lm_10 comes before lm_2 and numbered files need leading zeros. Where one name
// begins the other, the shorter comes first.
bool R_PathLessNoCase(const std::string& a, const std::string& b) {
    auto fold = [](char c) -> signed char {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        } else if (c == '\\' || c == ':') {
            c = '/';
        }
        // Compared as signed, so bytes above 127 sort before plain letters whatever the platform's
        // char is.
        return static_cast<signed char>(c);
    };
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; i++) {
        signed char ca = fold(a[i]), cb = fold(b[i]);
        if (ca != cb) {
            return ca < cb;
        }
    }
    return a.size() < b.size();
}

// Returns the files of a single type. The table is in order of preference: with one .png and ten
// .tga files, the .png alone is returned.
std::vector<std::string> FindLightmapFiles(const std::vector<std::string>& names) {
    static const char* const extensions[] = {".png", ".tga", ".webp", ".crn", ".jpg", ".jpeg"};
    std::vector<std::string> lists[6];
    for (const std::string& name : names) {
        for (int i = 0; i < 6; i++) {
            size_t len = std::strlen(extensions[i]);
            if (name.size() >= len && !Q_StrCaseCompare(name.c_str() + name.size() - len, extensions[i])) {
                lists[i].push_back(name);
                break;
            }
        }
    }
    for (auto& list : lists) {
        if (!list.empty()) {
            std::sort(list.begin(), list.end(), R_PathLessNoCase);
            return list;
        }
    }
    return {};
}

namespace {

// The token is consumed even when it does not match, so the caller goes on after it.
bool Expect(const std::string& path, const char* expected, const char** cursor) {
    const char* token = COM_ParseExt(cursor, true);
    if (std::strcmp(token, expected) != 0) {
        Log::Warn("RGBE image '%s' has expected '%s' but found '%s' instead", path, expected, token);
        return false;
    }
    return true;
}

}  // namespace

// Scans the text header for the format and the size line, then reads the pixels as three 32-bit
// floats each and reduces them to bytes with full alpha. A bad header or too little data ends in
// WorldDrop.
HdrImage LoadHdrLightmap(const std::string& path, const std::string& data) {
    // The header is text; the tokenizer needs it terminated, and must not run
    // into the pixels, so only the text up to the first NUL is scanned.
    std::string text(data.c_str());
    const char* cursor = text.c_str();
    bool formatFound = false;
    int width = 0, height = 0;
    const char* dataStart = nullptr;
    while (cursor) {
        const char* token = COM_ParseExt(&cursor, true);
        if (!token[0]) {
            break;
        }
        // On a match this also consumes the dash inside the format name. The size branch below
        // therefore sees just the dash in front of Y.
        if (!std::strcmp(token, "FORMAT")) {
            if (Expect(path, "=", &cursor) && Expect(path, "32", &cursor) && Expect(path, "-", &cursor) &&
                Expect(path, "bit_rle_rgbe", &cursor)) {
                formatFound = true;
            }
            continue;
        }
        if (!std::strcmp(token, "-")) {
            if (!Expect(path, "Y", &cursor)) {
                continue;
            }
            width = std::atoi(COM_ParseExt(&cursor, true));
            if (!Expect(path, "+", &cursor) || !Expect(path, "X", &cursor)) {
                width = 0;
                continue;
            }
            height = std::atoi(COM_ParseExt(&cursor, true));
            if (cursor) {
                // The pixels begin right after the line break that ends the size line.
                while (*cursor && *cursor != '\n') {
                    cursor++;
                }
                if (*cursor == '\n') {
                    cursor++;
                }
                dataStart = cursor;
            }
            break;
        }
    }
    if (!formatFound) {
        // The code after these checks relies on WorldDrop not returning; dataStart, for one, could
        // still be null.
        WorldDrop("RGBE image '%s' has no format", path);
    }
    if (width <= 0 || height <= 0 || !dataStart) {
        WorldDrop("RGBE image '%s' has an invalid image size", path);
    }
    // The text is a copy of the beginning of data, so an offset in one is valid in the other.
    size_t offset = static_cast<size_t>(dataStart - text.c_str());
    uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    // A pixel takes 12 bytes. Dividing the remaining size avoids multiplying a pixel count from
    // the file, which could overflow.
    if (pixels > (data.size() - offset) / 12) {
        WorldDrop("RGBE image '%s' is shorter than its image size", path);
    }
    HdrImage image;
    image.width = width;
    image.height = height;
    image.rgba.resize(pixels * 4);
    ByteReader reader(data.data() + offset, data.size() - offset);
    for (uint64_t p = 0; p < pixels; p++) {
        float rgb[3];
        for (float& c : rgb) {
            // The two factors all but cancel out, so the file's values are taken as already on a
            // scale of 0 to 255.
            c = reader.F32() * 0.003921569f * 255.0f;
        }
        float largest = std::max({rgb[0], rgb[1], rgb[2]});
        // Too bright pixels are scaled by their largest channel to keep the hue: (510, 255, 0)
        // ends as bytes 255, 127, 0.
        if (largest > 255.0f) {
            float scale = 255.0f / largest;
            for (float& c : rgb) {
                c *= scale;
            }
        }
        for (int c = 0; c < 3; c++) {
            // Negative and not-a-number values have no byte of their own.
            float v = rgb[c] >= 0.0f ? rgb[c] : 0.0f;
            image.rgba[p * 4 + c] = static_cast<uint8_t>(v > 255.0f ? 255.0f : v);
        }
        image.rgba[p * 4 + 3] = 255;
    }
    return image;
}

// Expands lightmap n from three to four bytes per pixel. An index beyond the lump is no error and
// yields a uniform 128 in all four channels.
std::vector<uint8_t> InternalLightmapPixels(const MapLump& lump, int n, bool clamp, int overbrightBits) {
    constexpr int64_t bytesPerLightmap = LIGHTMAP_SIZE * LIGHTMAP_SIZE * 3;
    std::vector<uint8_t> pixels(LIGHTMAP_SIZE * LIGHTMAP_SIZE * 4, 128);
    int64_t start = bytesPerLightmap * n;
    if (start + bytesPerLightmap > lump.length) {
        return pixels;
    }
    const uint8_t* src = lump.data + start;
    for (int i = 0; i < LIGHTMAP_SIZE * LIGHTMAP_SIZE; i++) {
        uint8_t* dst = &pixels[i * 4];
        dst[0] = src[i * 3];
        dst[1] = src[i * 3 + 1];
        dst[2] = src[i * 3 + 2];
        dst[3] = 255;
        if (clamp) {
            // Changes the three colour bytes and leaves alpha at 255.
            R_ShiftLightingColor(dst, overbrightBits);
        }
    }
    return pixels;
}

namespace {

// Strips the extension from the world's name: maps/foo.bsp gives maps/foo. A dot counts only after
// the last slash, so one in a directory name is left alone.
std::string FolderOf(const World& world) {
    std::string folder = world.name;
    size_t slash = folder.rfind('/');
    size_t dot = folder.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
        folder.resize(dot);
    }
    return folder;
}

bool EndsWithNoCase(const std::string& s, const char* suffix) {
    size_t len = std::strlen(suffix);
    return s.size() >= len && !Q_StrCaseCompare(s.c_str() + s.size() - len, suffix);
}

void NoLightmapFiles(MapLightingState& lighting) {
    Log::Warn("no lightmap files found");
    lighting.lightMapping = false;
    lighting.deluxeMapping = false;
}

// The request carries a path and no pixels. The deluxe flag picks the list the image joins as well
// as its flags and filter.
void LoadImageFile(const std::string& path, bool deluxe, MapLoadEnvironment& env, MapLightingState& lighting) {
    MapImageRequest request;
    request.kind = MapImageRequest::FILE_IMAGE;
    request.name = path;
    if (deluxe) {
        request.flags = 5;
        request.filter = lighting.hdrLightmaps ? 0 : 1;
        lighting.deluxemaps.push_back(env.CreateImage(request));
    } else {
        request.flags = 0x2001;
        request.filter = 1;
        lighting.lightmaps.push_back(env.CreateImage(request));
    }
}

}  // namespace

void LoadLightmaps(const World& world, const MapLump& lump, MapLoadEnvironment& env, MapLightingState& lighting) {
    constexpr int64_t bytesPerLightmap = LIGHTMAP_SIZE * LIGHTMAP_SIZE * 3;
    // A lump with data rules out external files, even when it is too short for one whole lightmap
    // and no image is made.
    if (lump.length > 0) {
        int64_t count = lump.length / bytesPerLightmap;
        // A single lightmap is followed by a second, which InternalLightmapPixels fills with plain
        // grey.
        if (count == 1) {
            count = 2;
        }
        if (lump.length >= bytesPerLightmap * MAX_LIGHTMAPS) {
            Log::Warn("number of lightmaps > MAX_LIGHTMAPS");
            count = MAX_LIGHTMAPS;
        }
        if (count == 0) {
            return;
        }
        env.SyncRenderThread();
        for (int n = 0; n < count; n++) {
            std::vector<uint8_t> pixels =
                InternalLightmapPixels(lump, n, lighting.overbrightClamping, lighting.mapOverBrightBits);
            MapImageRequest request;
            request.name = fmt::sprintf("_internalLightMap%d", n);
            request.width = request.height = LIGHTMAP_SIZE;
            // The buffer lasts for this pass of the loop, so CreateImage must be done with the
            // pointer when it returns.
            request.pixels = pixels.data();
            request.flags = 0x2001;
            request.filter = 0;
            lighting.lightmaps.push_back(env.CreateImage(request));
        }
        return;
    }

    std::string folder = FolderOf(world);
    std::vector<std::string> listing = env.ListPakFiles(folder);
    if (lighting.hdrLightmaps) {
        env.SyncRenderThread();
        std::vector<std::string> hdrFiles;
        for (const std::string& name : listing) {
            if (EndsWithNoCase(name, ".hdr")) {
                hdrFiles.push_back(name);
            }
        }
        // The pak listing has no order to rely on here, and the position in the list depends on
        // it.
        std::sort(hdrFiles.begin(), hdrFiles.end(), R_PathLessNoCase);
        // There is no fall back to ordinary images when HDR is on and no .hdr file is found.
        if (hdrFiles.empty()) {
            NoLightmapFiles(lighting);
            return;
        }
        for (const std::string& file : hdrFiles) {
            std::string path = fmt::sprintf("%s/%s", folder, file);
            Log::Debug("...loading external lightmap as RGB8 LDR '%s/%s'", folder, file);
            std::error_code err;
            std::string data = env.ReadPakFile(path, err);
            if (err) {
                WorldDrop("RGBE image '%s' is not found", path);
            }
            HdrImage image = LoadHdrLightmap(path, data);
            MapImageRequest request;
            request.name = path;
            request.width = image.width;
            request.height = image.height;
            request.pixels = image.rgba.data();
            request.flags = 0x2001;
            request.filter = 0;
            lighting.lightmaps.push_back(env.CreateImage(request));
        }
        if (lighting.deluxeMapping) {
            // The .hdr files hold the light, so each ordinary image in the folder is taken as a
            // deluxemap, unlike the alternating scheme below.
            std::vector<std::string> files = FindLightmapFiles(listing);
            if (files.empty()) {
                NoLightmapFiles(lighting);
                return;
            }
            Log::Debug("...loading %i deluxemaps", static_cast<int>(files.size()));
            for (const std::string& file : files) {
                Log::Debug("...loading external lightmap '%s/%s'", folder, file);
                LoadImageFile(folder + "/" + file, true, env, lighting);
            }
        }
        return;
    }

    std::vector<std::string> files = FindLightmapFiles(listing);
    if (files.empty()) {
        NoLightmapFiles(lighting);
        return;
    }
    Log::Debug("...loading %i lightmaps", static_cast<int>(files.size()));
    env.SyncRenderThread();
    for (size_t i = 0; i < files.size(); i++) {
        Log::Debug("...loading external lightmap '%s/%s'", folder, files[i]);
        // With deluxe mapping the sorted files alternate: of lm_0000 to lm_0003, numbers 0 and 2
        // are lightmaps, 1 and 3 their deluxemaps. A missing file would shift each one after it
        // into the wrong list.
        LoadImageFile(folder + "/" + files[i], lighting.deluxeMapping && (i & 1), env, lighting);
    }
}
