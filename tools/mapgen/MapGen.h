#pragma once

// Generated world maps for tests and the bundled data: a map is described
// by a MapDescription (box rooms, area portals, patches, triangle soups,
// entities), built into the lump records of a BSP file (BspData), which may
// be edited before it is written, so that tests can make malformed
// variants of a sound map.
//
// Plain library code without engine dependencies; no global state.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace MapGen {

using Vec3 = std::array<float, 3>;

// The lump numbers of the BSP directory.
enum Lump : int {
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
    NUM_LUMPS = 17,
};

constexpr int CONTENTS_SOLID = 0x1;
constexpr int CONTENTS_FOG = 0x40;
constexpr int CONTENTS_AREAPORTAL = 0x8000;
constexpr int SURF_SKY = 0x4;

enum SurfaceType : int32_t { MST_BAD = 0, MST_PLANAR = 1, MST_PATCH = 2, MST_TRIANGLE_SOUP = 3 };

struct Shader {
    std::string name;
    int32_t surfaceFlags = 0;
    int32_t contentFlags = 0;
};
struct Plane {
    Vec3 normal{};
    float dist = 0;
};
struct Node {
    int32_t plane = 0;
    int32_t children[2] = {0, 0};
    int32_t mins[3] = {0, 0, 0};
    int32_t maxs[3] = {0, 0, 0};
};
struct Leaf {
    int32_t cluster = -1;
    int32_t area = -1;
    int32_t mins[3] = {0, 0, 0};
    int32_t maxs[3] = {0, 0, 0};
    int32_t firstLeafSurface = 0;
    int32_t numLeafSurfaces = 0;
    int32_t firstLeafBrush = 0;
    int32_t numLeafBrushes = 0;
};
struct Model {
    Vec3 mins{};
    Vec3 maxs{};
    int32_t firstSurface = 0;
    int32_t numSurfaces = 0;
    int32_t firstBrush = 0;
    int32_t numBrushes = 0;
};
struct Brush {
    int32_t firstSide = 0;
    int32_t numSides = 0;
    int32_t shader = 0;
};
struct BrushSide {
    int32_t plane = 0;
    int32_t shader = 0;
};
struct DrawVert {
    Vec3 xyz{};
    float st[2] = {0, 0};
    float lightmap[2] = {0, 0};
    Vec3 normal{0, 0, 1};
    uint8_t color[4] = {255, 255, 255, 255};
};
struct Surface {
    int32_t shader = 0;
    int32_t fog = -1;
    int32_t type = MST_PLANAR;
    int32_t firstVert = 0;
    int32_t numVerts = 0;
    int32_t firstIndex = 0;
    int32_t numIndexes = 0;
    int32_t lightmapNum = -1;
    int32_t lightmapX = 0, lightmapY = 0, lightmapWidth = 0, lightmapHeight = 0;
    Vec3 lightmapOrigin{};
    Vec3 lightmapVecs[3]{};
    int32_t patchWidth = 0;
    int32_t patchHeight = 0;
};

// The records of every lump, in file order. Lumps kept as raw bytes are
// the ones the collision model does not read.
struct BspData {
    int32_t version = 46;
    std::string entities;
    bool entitiesNulTerminated = true;
    std::vector<Shader> shaders;
    std::vector<Plane> planes;
    std::vector<Node> nodes;
    std::vector<Leaf> leafs;
    std::vector<int32_t> leafSurfaces;
    std::vector<int32_t> leafBrushes;
    std::vector<Model> models;
    std::vector<Brush> brushes;
    std::vector<BrushSide> brushSides;
    std::vector<DrawVert> drawVerts;
    std::vector<int32_t> drawIndexes;
    std::vector<uint8_t> fogs;
    std::vector<Surface> surfaces;
    std::vector<uint8_t> lightmaps;
    std::vector<uint8_t> lightGrid;
    // Without rows the lump is left empty (no visibility data).
    int32_t numClusters = 0;
    int32_t clusterBytes = 0;
    std::vector<uint8_t> visRows;
};

// The file bytes. With `unaligned`, every lump starts at an odd offset, as
// some third-party maps have them.
std::vector<uint8_t> WriteBsp(const BspData& bsp, bool unaligned = false);

// Byte offset and length of a lump in written file bytes (for tests that
// corrupt the directory).
constexpr int LumpDirectoryOffset(int lump) {
    return 8 + lump * 8;
}

// One lightmap of the lightmap lump: 128 x 128 RGB texels, row after row.
constexpr int LIGHTMAP_SIZE = 128;
struct Lightmap {
    std::vector<uint8_t> rgb = std::vector<uint8_t>(LIGHTMAP_SIZE * LIGHTMAP_SIZE * 3, 255);
    void Fill(int x0, int y0, int x1, int y1, std::array<uint8_t, 3> color);
};

struct Room {
    Room() = default;
    Room(Vec3 lo, Vec3 hi) : mins(lo), maxs(hi) {}
    Vec3 mins{};
    Vec3 maxs{};
    // The lightmap (index into MapDescription::lightmaps) of the room's
    // floor, ceiling and walls, -1 for none: each face spreads the whole
    // lightmap over its rectangle, texel centres on its edges, the first
    // lightmap axis along the first of the face's two other world axes
    // (y for a face along x, x for the others), rows along the second.
    int lightmap = -1;
    // The vertex colour of every surface of the room: the light of vertex
    // lighting.
    std::array<uint8_t, 3> vertexLight{255, 255, 255};
    // When set, the ceiling's shader (a sky) instead of the wall's.
    std::string ceilingShader;
};

// A quadratic patch of odd width and height; points row after row.
struct Patch {
    int width = 3;
    int height = 3;
    std::vector<Vec3> points;
    int room = 0;
};

// A closed upright cylinder standing on `base`: nine columns of four
// quarter circles (the last column repeats the first) by three rows.
Patch CylinderPatch(Vec3 base, float radius, float height, int room = 0);

struct TriangleSoup {
    std::vector<Vec3> points;
    std::vector<int32_t> indexes;
    int room = 0;
};

// A box of fog named by its shader ("fogParms"), over every surface of its
// room that lies inside the box. Without a visible side (-1) the fog has no
// surface plane; a side counts the box's faces -x, +x, -y, +y, -z, +z, and
// that face is also a surface of the fog's shader, facing out of the box,
// as map compilers leave it.
struct FogVolume {
    Vec3 mins{};
    Vec3 maxs{};
    std::string shader;
    int room = 0;
    int visibleSide = -1;
};

struct Entity {
    std::vector<std::pair<std::string, std::string>> keys;
};

// One point of the light grid (lump 15): ambient and directed colour and
// the direction's angles (a byte b is b * 360 / 255 degrees).
struct LightGridPoint {
    std::array<uint8_t, 3> ambient{};
    std::array<uint8_t, 3> directed{};
    uint8_t phi = 0, theta = 0;
};

// Rooms lie side by side along x; each pair of neighbours shares a wall
// with a doorway closed by an area-portal brush, so that each room is an
// area and a cluster of its own and the portals can join them.
struct MapDescription {
    int32_t version = 46;
    std::vector<Room> rooms;
    std::vector<Patch> patches;
    std::vector<TriangleSoup> soups;
    std::vector<FogVolume> fogs;
    // The first is the worldspawn.
    std::vector<Entity> entities;
    bool visibility = true;
    // Clusters that see each other; without entries every room sees every
    // other.
    std::vector<std::pair<int, int>> hiddenPairs;
    std::vector<Lightmap> lightmaps;
    // When set, the light grid: the point of each lattice position (x, y,
    // z) of LightGridBounds.
    std::function<LightGridPoint(int x, int y, int z)> lightGrid;
};

// The light grid's points per axis as the renderer lays them over the world
// model's bounds with its default spacing (64, 64, 128), and the world
// position of point (0, 0, 0).
std::array<int, 3> LightGridBounds(const MapDescription& desc);
Vec3 LightGridOrigin(const MapDescription& desc);

// Two rooms joined by one area portal, a bent 3 x 3 patch in the first, a
// small triangle-soup pyramid in the second ("perPolyCollision" "1"), the
// visibility rows and an "info_player_start" at `spawn`; lit evenly by full
// vertex light without overbright bits ("mapOverBrightBits" "0").
MapDescription TwinRooms(int32_t version, Vec3 spawn = {128, 128, 64});

BspData Build(const MapDescription& desc);

// The entity text of a list of entities.
std::string EntityText(const std::vector<Entity>& entities);

}  // namespace MapGen
