#pragma once

// The layout of a map file (versions 46 and 47): a four-byte ident and a
// version, then a directory of offset and length pairs for each lump, every
// field a little-endian 32-bit integer; and the one reader of that
// directory, which both readers of map files (the server's collision map
// and the renderer's world) use. It checks the header's size and every
// lump's range against the file; the callers check the version, the record
// sizes and every record index themselves, and drop the map with their own
// messages. Pure functions of the bytes given: any thread.

#include <cstddef>
#include <cstdint>

namespace Bsp {

enum Lump {
    LUMP_ENTITIES = 0,
    LUMP_SHADERS = 1,
    LUMP_PLANES = 2,
    LUMP_NODES = 3,
    LUMP_LEAFS = 4,
    LUMP_LEAFSURFACES = 5,
    LUMP_LEAFBRUSHES = 6,
    LUMP_MODELS = 7,
    LUMP_BRUSHES = 8,
    LUMP_BRUSHSIDES = 9,
    LUMP_DRAWVERTS = 10,
    LUMP_DRAWINDEXES = 11,
    LUMP_FOGS = 12,
    LUMP_SURFACES = 13,
    LUMP_LIGHTMAPS = 14,
    LUMP_LIGHTGRID = 15,
    LUMP_VISIBILITY = 16,
};

constexpr int HEADER_LUMPS = 17;
constexpr int HEADER_SIZE = 8 + HEADER_LUMPS * 8;

// Bytes of one record of each lump made of records.
constexpr int SHADER_RECORD = 72;
constexpr int PLANE_RECORD = 16;
constexpr int NODE_RECORD = 36;
constexpr int LEAF_RECORD = 48;
constexpr int LEAF_SURFACE_RECORD = 4;
constexpr int LEAF_BRUSH_RECORD = 4;
constexpr int MODEL_RECORD = 40;
constexpr int BRUSH_RECORD = 12;
constexpr int BRUSH_SIDE_RECORD = 8;
constexpr int DRAW_VERT_RECORD = 44;
constexpr int DRAW_INDEX_RECORD = 4;
constexpr int FOG_RECORD = 72;
constexpr int SURFACE_RECORD = 104;

// The records of `recordSize` bytes in `length` bytes; -1 when the length
// is not a multiple of the size.
int64_t RecordCount(int64_t length, int recordSize);

// A map file's directory over its bytes, which must outlive it. Records are
// copied out of the bytes, so unaligned lumps read the same.
class LumpDirectory {
public:
    // Reads the version and the directory; false, reading nothing, when the
    // bytes are too short for the header.
    bool Read(const void* bytes, size_t size);
    int32_t Version() const { return version_; }
    // The first lump whose offset or length is negative or whose end lies
    // past the bytes; -1 when every lump lies inside them.
    int FirstLumpOutside() const;
    const uint8_t* Data(int lump) const { return bytes_ + offsets_[lump]; }
    int32_t Length(int lump) const { return lengths_[lump]; }
    int64_t RecordCount(int lump, int recordSize) const { return Bsp::RecordCount(lengths_[lump], recordSize); }
    // The little-endian integer or float `at` bytes into a lump that lies
    // inside the file; the caller keeps `at` + 4 inside the lump.
    int32_t I32(int lump, int64_t at) const;
    float F32(int lump, int64_t at) const;

private:
    int32_t I32At(int64_t at) const;

    const uint8_t* bytes_ = nullptr;
    size_t size_ = 0;
    int32_t version_ = 0;
    int32_t offsets_[HEADER_LUMPS] = {};
    int32_t lengths_[HEADER_LUMPS] = {};
};

}  // namespace Bsp
