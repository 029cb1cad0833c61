#pragma once

// The layout of a map file (versions 46 and 47): a four-byte ident and a
// version, then a directory of offset and length pairs for each lump, every
// field a little-endian 32-bit integer. Both readers of map files (the
// server's collision map and the renderer's world) use these numbers; they
// check every offset, length and record index themselves.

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

}  // namespace Bsp
