/*
 * Finds a cube image by name and, if it is not loaded yet, builds it from files. Single
 * multi-layer files are tried first, then the naming schemes for six separate faces in table
 * order; the first usable set wins. Separate faces are mirrored, flipped, scaled to one common
 * square and rotated as their scheme's table entry says. The image is created under the requested
 * name, and null means that nothing usable was found.
 */
#include <cstring>

#include "core/core.h"
#include "filesystem/filesystem.h"
#include "renderer/resources/Image.h"

namespace {

// The arrays follow the order in which faces are passed on: px, nx, py, ny, pz, nz. mirror
// reverses each row and flip reverses the order of the rows. A rotation of 90 is a
// counter-clockwise quarter turn with row 0 at the top; another nonzero value turns clockwise.
struct FaceSet {
    const char* name;
    const char* separator;
    const char* suffixes[6];
    bool mirror[6];
    bool flip[6];
    int rotation[6];
};

const FaceSet kFaceSets[] = {
    {"OpenGL", "_", {"px", "nx", "py", "ny", "pz", "nz"}, {}, {}, {}},
    {"Quake",
     "_",
     {"rt", "lf", "bk", "ft", "up", "dn"},
     {true, true, false, true, true, false},
     {false, false, true, false, false, true},
     {90, -90, 0, 0, 90, -90}},
    {"DarkPlaces", "", {"px", "nx", "py", "ny", "pz", "nz"}, {}, {}, {}},
    {"Doom 3",
     "_",
     {"forward", "back", "left", "right", "up", "down"},
     {true, true, false, true, true, false},
     {false, false, true, false, false, true},
     {90, -90, 0, 0, 90, -90}},
};

struct MultiLayerReader {
    const char* extension;
    ImageReaderFn reader;
};

const MultiLayerReader kMultiLayer[] = {{"crn", R_ReadCRNImage}, {"ktx", R_ReadKTXImage}};

}  // namespace

Image* R_FindCubeImage(const char* requested, ImageParams& params) {
    if (!requested) {
        return nullptr;
    }
    char name[1024];
    std::snprintf(name, sizeof(name), "%s", requested);
    if (Image* image = R_LookupImage(name)) {
        return image;
    }
    char base[64];
    Q_strncpyz(base, name, sizeof(base));
    // A folder's name keeps its slash.
    if (FS::Path::Extension(base) != "/") {
        Q_strncpyz(base, FS::Path::StripExtension(base).c_str(), sizeof(base));
    }

    for (const MultiLayerReader& r : kMultiLayer) {
        std::string prefix;
        if (R_ChooseImageReader(base, prefix) < 0) {
            continue;
        }
        Log::Debug("found %s cube map '%s'", r.extension, base);
        byte* pic[MAX_IMAGE_LEVEL_POINTERS] = {};
        int width = 0, height = 0, layers = 0, mips = 0;
        uint32_t bits = params.bits;
        std::string path = std::string(base) + "." + r.extension;
        r.reader(path.c_str(), pic, &width, &height, &layers, &mips, &bits, 0);
        PixelBlock block(pic[0]);
        // One layer per face is needed; with another count the block is dropped and the search
        // goes on. The reader's bits go into a copy, so the caller's params stay unchanged.
        if (layers == 6 && pic[0]) {
            ImageParams p = params;
            p.bits = bits;
            return R_CreateCubeImage(name, const_cast<const byte**>(pic), width, height, p);
        }
    }

    for (const FaceSet& set : kFaceSets) {
        PixelBlock faces[6];
        int widths[6], heights[6];
        int m = 0;
        bool ok = true;
        uint32_t bits = params.bits;
        for (int i = 0; i < 6 && ok; i++) {
            std::string faceName = std::string(base) + set.separator + set.suffixes[i];
            Log::Debug("looking for %s cube map face '%s'", set.name, faceName);
            byte* pic[MAX_IMAGE_LEVEL_POINTERS] = {};
            int layers = 0, mips = 0;
            uint32_t faceBits = params.bits;
            const char* cursor = faceName.c_str();
            R_LoadImage(&cursor, pic, &widths[i], &heights[i], &layers, &mips, &faceBits);
            // Ownership is taken at once, so the faces already loaded are released when a later
            // one fails.
            faces[i].reset(pic[0]);
            if (!pic[0]) {
                ok = false;
            } else if (faceBits & IMG_COMPRESSED_BITS) {
                // The steps below move whole 4-byte texels, which compressed blocks don't have.
                Log::Warn("cube map face '%s' has DXTn compression, cube map unusable", faceName);
                ok = false;
            } else if (layers > 0) {
                Log::Warn("cubemap face '%s' is a multilayer image with %d layer(s), cube map unusable", faceName,
                          layers);
                ok = false;
            } else {
                // m ends as the longest side among the six faces: with five at 256x256 and one at
                // 512x256, all become 512x512.
                m = std::max(m, std::max(widths[i], heights[i]));
                bits = faceBits;
            }
        }
        if (!ok) {
            continue;
        }
        for (int i = 0; i < 6; i++) {
            int w = widths[i], h = heights[i];
            bool resize = false;
            if (w != h) {
                Log::Warn("cubemap face '%s%s%s' is not a square with %d×%d dimension, resizing to %d×%d", base,
                          set.separator, set.suffixes[i], w, h, m, m);
                resize = true;
            }
            if (m > w || m > h) {
                Log::Warn("cubemap face '%s%s%s' is too small with %d×%d dimension, resizing to %d×%d", base,
                          set.separator, set.suffixes[i], w, h, m, m);
                resize = true;
            }
            byte* p = faces[i].get();
            // Mirror and flip work at the face's own size, before scaling. The rotation comes
            // after it, since it needs an m x m square.
            if (set.mirror[i]) {
                for (int y = 0; y < h; y++) {
                    uint32_t* row = reinterpret_cast<uint32_t*>(p + static_cast<size_t>(y) * w * 4);
                    std::reverse(row, row + w);
                }
            }
            if (set.flip[i]) {
                std::vector<byte> tmp(static_cast<size_t>(w) * 4);
                // Stopping at half the height swaps each pair of rows once; the middle row of an
                // odd height stays put.
                for (int y = 0; y < h / 2; y++) {
                    byte* a = p + static_cast<size_t>(y) * w * 4;
                    byte* b = p + static_cast<size_t>(h - 1 - y) * w * 4;
                    std::memcpy(tmp.data(), a, tmp.size());
                    std::memcpy(a, b, tmp.size());
                    std::memcpy(b, tmp.data(), tmp.size());
                }
            }
            if (resize) {
                PixelBlock scaled(R_ZMalloc(static_cast<size_t>(m) * m * 4));
                R_ResampleTexture(p, w, h, scaled.get(), m, m, false);
                faces[i] = std::move(scaled);
                // The move replaced the old block, so p must be pointed at the new one.
                p = faces[i].get();
            }
            if (set.rotation[i]) {
                // A second buffer is needed because turning in place would overwrite texels not
                // yet read. For 90, the texel at row 0, column 0 goes to the last row, column 0;
                // otherwise it goes to row 0, last column.
                std::vector<uint32_t> tmp(static_cast<size_t>(m) * m);
                const uint32_t* src = reinterpret_cast<const uint32_t*>(p);
                for (int y = 0; y < m; y++) {
                    for (int x = 0; x < m; x++) {
                        if (set.rotation[i] == 90) {
                            tmp[static_cast<size_t>(m - 1 - x) * m + y] = src[static_cast<size_t>(y) * m + x];
                        } else {
                            tmp[static_cast<size_t>(x) * m + (m - 1 - y)] = src[static_cast<size_t>(y) * m + x];
                        }
                    }
                }
                std::memcpy(p, tmp.data(), tmp.size() * 4);
            }
        }
        Log::Debug("found %s multifile cube map '%s'", set.name, base);
        const byte* pic[6];
        for (int i = 0; i < 6; i++) {
            pic[i] = faces[i].get();
        }
        ImageParams p = params;
        p.bits = bits;
        return R_CreateCubeImage(name, pic, m, m, p);
    }
    return nullptr;
}
