/*
 * Builds small test maps from a MapDescription and writes them as IBSP files. Build hands the
 * description to a Builder, whose Run fills a BspData in a fixed order: brushes, surfaces and fogs
 * first, then the tree, models, visibility and lighting that refer to them by index. The lists of
 * brushes and surfaces kept for each room tie these steps together and become the leaves' lists.
 * WriteBsp then turns the BspData into bytes lump by lump. The light grid helpers compute the same
 * grid from the description alone, so callers can find its size and origin without building the
 * map.
 */
#include "MapGen.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace MapGen {

namespace {

// Collects one lump's bytes. Numbers are split by shifts, lowest byte first, so the output is
// little-endian whatever the host's byte order.
class ByteWriter {
public:
    void Raw(const void* p, size_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        bytes.insert(bytes.end(), b, b + n);
    }
    void I32(int32_t v) {
        uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
        Raw(b, 4);
    }
    void F32(float f) {
        int32_t v;
        // Copies the bit pattern and does not convert the value: 1.0f becomes 0x3F800000 and is
        // stored as 00 00 80 3F.
        std::memcpy(&v, &f, 4);
        I32(v);
    }
    void Vec(const Vec3& v) {
        for (float f : v)
            F32(f);
    }
    // A field of exactly n bytes, padded with zeros. At most n - 1 characters are copied, so the
    // field always ends in a zero: a 64-byte shader name keeps 63 characters. n must be at least
    // 1.
    void Fixed(const std::string& s, size_t n) {
        std::vector<uint8_t> b(n, 0);
        std::memcpy(b.data(), s.data(), std::min(s.size(), n - 1));
        Raw(b.data(), n);
    }
    std::vector<uint8_t> bytes;
};

// Writes each record field by field, so that neither padding nor the member order of the structs
// reaches the file. The order of the calls here is the file format; changing it breaks every
// reader.
std::vector<uint8_t> LumpBytes(const BspData& bsp, int lump) {
    ByteWriter w;
    switch (lump) {
        case LUMP_ENTITIES:
            w.Raw(bsp.entities.data(), bsp.entities.size());
            // The extra byte counts towards the lump's length. Without the flag the lump holds
            // exactly the characters of the text.
            if (bsp.entitiesNulTerminated)
                w.Raw("", 1);
            break;
        case LUMP_SHADERS:
            for (const Shader& s : bsp.shaders) {
                w.Fixed(s.name, 64);
                w.I32(s.surfaceFlags);
                w.I32(s.contentFlags);
            }
            break;
        case LUMP_PLANES:
            for (const Plane& p : bsp.planes) {
                w.Vec(p.normal);
                w.F32(p.dist);
            }
            break;
        case LUMP_NODES:
            for (const Node& n : bsp.nodes) {
                w.I32(n.plane);
                w.I32(n.children[0]);
                w.I32(n.children[1]);
                for (int v : n.mins)
                    w.I32(v);
                for (int v : n.maxs)
                    w.I32(v);
            }
            break;
        case LUMP_LEAFS:
            for (const Leaf& l : bsp.leafs) {
                w.I32(l.cluster);
                w.I32(l.area);
                for (int v : l.mins)
                    w.I32(v);
                for (int v : l.maxs)
                    w.I32(v);
                w.I32(l.firstLeafSurface);
                w.I32(l.numLeafSurfaces);
                w.I32(l.firstLeafBrush);
                w.I32(l.numLeafBrushes);
            }
            break;
        case LUMP_LEAFSURFACES:
            for (int32_t v : bsp.leafSurfaces)
                w.I32(v);
            break;
        case LUMP_LEAFBRUSHES:
            for (int32_t v : bsp.leafBrushes)
                w.I32(v);
            break;
        case LUMP_MODELS:
            for (const Model& m : bsp.models) {
                w.Vec(m.mins);
                w.Vec(m.maxs);
                w.I32(m.firstSurface);
                w.I32(m.numSurfaces);
                w.I32(m.firstBrush);
                w.I32(m.numBrushes);
            }
            break;
        case LUMP_BRUSHES:
            for (const Brush& b : bsp.brushes) {
                w.I32(b.firstSide);
                w.I32(b.numSides);
                w.I32(b.shader);
            }
            break;
        case LUMP_BRUSHSIDES:
            for (const BrushSide& s : bsp.brushSides) {
                w.I32(s.plane);
                w.I32(s.shader);
            }
            break;
        case LUMP_DRAWVERTS:
            // A vertex takes 44 bytes: 12 for the position, 8 for texture and 8 for lightmap
            // coordinates, 12 for the normal and 4 for the colour.
            for (const DrawVert& v : bsp.drawVerts) {
                w.Vec(v.xyz);
                w.F32(v.st[0]);
                w.F32(v.st[1]);
                w.F32(v.lightmap[0]);
                w.F32(v.lightmap[1]);
                w.Vec(v.normal);
                w.Raw(v.color, 4);
            }
            break;
        case LUMP_DRAWINDEXES:
            for (int32_t v : bsp.drawIndexes)
                w.I32(v);
            break;
        case LUMP_FOGS:
            // These bytes are finished records already, laid out by AddFog.
            w.Raw(bsp.fogs.data(), bsp.fogs.size());
            break;
        case LUMP_SURFACES:
            for (const Surface& s : bsp.surfaces) {
                w.I32(s.shader);
                w.I32(s.fog);
                w.I32(s.type);
                w.I32(s.firstVert);
                w.I32(s.numVerts);
                w.I32(s.firstIndex);
                w.I32(s.numIndexes);
                w.I32(s.lightmapNum);
                w.I32(s.lightmapX);
                w.I32(s.lightmapY);
                w.I32(s.lightmapWidth);
                w.I32(s.lightmapHeight);
                w.Vec(s.lightmapOrigin);
                for (const Vec3& v : s.lightmapVecs)
                    w.Vec(v);
                w.I32(s.patchWidth);
                w.I32(s.patchHeight);
            }
            break;
        case LUMP_LIGHTMAPS:
            w.Raw(bsp.lightmaps.data(), bsp.lightmaps.size());
            break;
        case LUMP_LIGHTGRID:
            w.Raw(bsp.lightGrid.data(), bsp.lightGrid.size());
            break;
        case LUMP_VISIBILITY:
            // Without rows even the two counts are left out, so the lump has length 0 and not a
            // header that describes nothing.
            if (!bsp.visRows.empty()) {
                w.I32(bsp.numClusters);
                w.I32(bsp.clusterBytes);
                w.Raw(bsp.visRows.data(), bsp.visRows.size());
            }
            break;
        default:
            // A lump number without a case gives an empty lump, for which WriteBsp still writes a
            // directory entry.
            break;
    }
    // The move is needed: bytes is a member of a local object, which a plain return would copy.
    return std::move(w.bytes);
}

// The world model's bounds: every room with its walls.
void WorldBounds(const MapDescription& desc, Vec3& mins, Vec3& maxs) {
    // Needs at least one room. These are only starting values; the loop widens them by the 16-unit
    // walls. Rooms from 0 to 512 and from 512 to 1024 along x give -16 to 1040.
    mins = desc.rooms.front().mins;
    maxs = desc.rooms.back().maxs;
    for (const Room& r : desc.rooms)
        for (int a = 0; a < 3; a++) {
            mins[a] = std::min(mins[a], r.mins[a] - 16);
            maxs[a] = std::max(maxs[a], r.maxs[a] + 16);
        }
}

// Units between light grid points along x, y and z. LightGridBounds and LightGridOrigin must both
// use these values, or the grid's size and position no longer fit each other.
constexpr float kGridSpacing[3] = {64, 64, 128};

// Good for one Run, which moves the result out. It keeps only a reference to the description,
// which must therefore outlive it.
class Builder {
public:
    explicit Builder(const MapDescription& desc) : desc_(desc) {}

    BspData Run() {
        const auto& rooms = desc_.rooms;
        if (rooms.empty())
            throw std::invalid_argument("a map needs a room");
        // The rooms form a row in ascending x, and neighbours must share their boundary exactly,
        // with no tolerance. AddDoorway centres a wall on that boundary and BuildTree splits space
        // there with a single plane.
        for (size_t i = 0; i + 1 < rooms.size(); i++)
            if (rooms[i].maxs[0] != rooms[i + 1].mins[0])
                throw std::invalid_argument("rooms must touch along x");
        bsp_.version = desc_.version;
        // The order matters: AddRoomBrushes, AddDoorway, AddFloor, AddPatch and AddSoup use the
        // indexes 0 to 3 directly. Shaders from the description are appended behind them by
        // AddShader.
        bsp_.shaders = {{"textures/korvan/wall", 0, CONTENTS_SOLID},
                        {"textures/korvan/areaportal", 0x80, CONTENTS_AREAPORTAL},
                        {"textures/korvan/curve", 0, CONTENTS_SOLID},
                        {"textures/korvan/mesh", 0, CONTENTS_SOLID}};
        int n = static_cast<int>(rooms.size());
        roomBrushes_.resize(n);
        roomSurfaces_.resize(n);
        for (int r = 0; r < n; r++)
            AddRoomBrushes(r);
        std::vector<int> portalBrushes;
        for (int r = 0; r + 1 < n; r++)
            portalBrushes.push_back(AddDoorway(r));
        // Counted after the doorways and before the fogs. The world model takes the brushes from 0
        // up to this count, portal brushes included, and the fog brushes added later stay outside
        // it.
        int worldBrushes = static_cast<int>(bsp_.brushes.size());
        // The floors come first, so the floor of room r is surface r. Patches and then soups
        // follow: with two rooms, the first patch is surface 2.
        for (int r = 0; r < n; r++)
            AddFloor(r);
        for (const Patch& p : desc_.patches)
            AddPatch(p);
        for (const TriangleSoup& s : desc_.soups)
            AddSoup(s);
        for (int r = 0; r < n; r++)
            AddRoomShell(r);
        // Fogs mark the surfaces already listed for their room, so a surface added after this loop
        // would get no fog number. The loop must also stay ahead of BuildTree, which copies the
        // lists into the leaves.
        for (const FogVolume& f : desc_.fogs)
            AddFog(f);
        BuildTree();
        BuildModels(worldBrushes, portalBrushes);
        BuildVisibility();
        BuildLighting();
        bsp_.entities = EntityText(desc_.entities);
        return std::move(bsp_);
    }

private:
    // The shader of that name, added when new.
    int AddShader(const std::string& name, int32_t surfaceFlags, int32_t contentFlags) {
        // Only the name is compared. When it is known already, the flags passed in are ignored and
        // the stored ones stay.
        for (size_t i = 0; i < bsp_.shaders.size(); i++)
            if (bsp_.shaders[i].name == name)
                return static_cast<int>(i);
        bsp_.shaders.push_back({name, surfaceFlags, contentFlags});
        return static_cast<int>(bsp_.shaders.size()) - 1;
    }

    // Planes are stored in pairs, each followed by its opposite at the next index. A request for
    // the opposite of a stored plane finds that second entry, so the result can be odd and no pair
    // is stored twice. The comparison is exact; the -0 that negating produces still equals 0.
    int AddPlane(Vec3 normal, float dist) {
        for (size_t i = 0; i < bsp_.planes.size(); i++)
            if (bsp_.planes[i].normal == normal && bsp_.planes[i].dist == dist)
                return static_cast<int>(i);
        int index = static_cast<int>(bsp_.planes.size());
        bsp_.planes.push_back({normal, dist});
        bsp_.planes.push_back({{-normal[0], -normal[1], -normal[2]}, -dist});
        return index;
    }

    // Adds the six sides in the order -x, +x, -y, +y, -z, +z. BuildModels reads a box's bounds
    // back from this order, and a fog's visibleSide counts the same way, so it must not change.
    // The normals point outwards: a lower bound of -16 becomes the normal -1 with distance 16.
    int AddBox(Vec3 mins, Vec3 maxs, int shader) {
        int first = static_cast<int>(bsp_.brushSides.size());
        for (int axis = 0; axis < 3; axis++) {
            Vec3 neg{}, pos{};
            neg[axis] = -1;
            pos[axis] = 1;
            bsp_.brushSides.push_back({AddPlane(neg, -mins[axis]), shader});
            bsp_.brushSides.push_back({AddPlane(pos, maxs[axis]), shader});
        }
        bsp_.brushes.push_back({first, 6, shader});
        return static_cast<int>(bsp_.brushes.size()) - 1;
    }

    // Wraps the room in slabs 16 units thick that lie outside its bounds. Floor and ceiling reach
    // over the walls, which closes the corners. The walls across x are built only at the two ends
    // of the row; between rooms AddDoorway provides them.
    void AddRoomBrushes(int r) {
        const Room& room = desc_.rooms[r];
        const float t = 16;
        Vec3 lo = room.mins, hi = room.maxs;
        auto add = [&](Vec3 a, Vec3 b) { roomBrushes_[r].push_back(AddBox(a, b, 0)); };
        add({lo[0] - t, lo[1] - t, lo[2] - t}, {hi[0] + t, hi[1] + t, lo[2]});
        add({lo[0] - t, lo[1] - t, hi[2]}, {hi[0] + t, hi[1] + t, hi[2] + t});
        add({lo[0] - t, lo[1] - t, lo[2]}, {hi[0] + t, lo[1], hi[2]});
        add({lo[0] - t, hi[1], lo[2]}, {hi[0] + t, hi[1] + t, hi[2]});
        if (r == 0)
            add({lo[0] - t, lo[1], lo[2]}, {lo[0], hi[1], hi[2]});
        if (r + 1 == static_cast<int>(desc_.rooms.size()))
            add({hi[0], lo[1], lo[2]}, {hi[0] + t, hi[1], hi[2]});
    }

    // The wall between room r and r + 1 around a doorway 64 wide and 96
    // high, which an area-portal brush fills.
    int AddDoorway(int r) {
        // The wall is 16 thick, 8 on each side of the boundary. For a room from 0 to 512 in x and
        // y with its floor at 0, the opening runs from y 224 to 288 and up to z 96. The extents
        // are those of room r alone, so the neighbour needs the same y and z range for the wall to
        // fit both.
        const Room& room = desc_.rooms[r];
        float x = room.maxs[0];
        float cy = (room.mins[1] + room.maxs[1]) / 2;
        float z0 = room.mins[2], z1 = room.maxs[2];
        auto add = [&](Vec3 a, Vec3 b) {
            // The wall reaches into both rooms, so both leaves must list its brushes, and the
            // portal's below as well. Otherwise a lookup from one side would miss them.
            int brush = AddBox(a, b, 0);
            roomBrushes_[r].push_back(brush);
            roomBrushes_[r + 1].push_back(brush);
        };
        add({x - 8, room.mins[1], z0}, {x + 8, cy - 32, z1});
        add({x - 8, cy + 32, z0}, {x + 8, room.maxs[1], z1});
        add({x - 8, cy - 32, z0 + 96}, {x + 8, cy + 32, z1});
        int portal = AddBox({x - 8, cy - 32, z0}, {x + 8, cy + 32, z0 + 96}, 1);
        roomBrushes_[r].push_back(portal);
        roomBrushes_[r + 1].push_back(portal);
        return portal;
    }

    // Texture coordinates project the points along the normal's axis; the
    // lightmap coordinates spread the points' rectangle over the lightmap's
    // texel centres. The room's vertex light colours every vertex.
    int AddSurface(Surface s, const std::vector<Vec3>& points, const std::vector<int32_t>& indexes, int room,
                   Vec3 normal = {0, 0, 1}) {
        // Fills in the vertex and index ranges and the room's surface list; type, shader and
        // lightmap number are up to the caller. The indexes count from the surface's own first
        // vertex, which is why each quad can pass 0 to 3.
        s.firstVert = static_cast<int>(bsp_.drawVerts.size());
        s.numVerts = static_cast<int>(points.size());
        s.firstIndex = static_cast<int>(bsp_.drawIndexes.size());
        s.numIndexes = static_cast<int>(indexes.size());
        // k is the first axis on which the normal is not zero, and a and b are the other two in
        // ascending order. A normal along y gives a = 0 and b = 2, so the texture is laid over x
        // and z.
        int k = normal[0] != 0 ? 0 : normal[1] != 0 ? 1 : 2;
        int a = k == 0 ? 1 : 0, b = k == 2 ? 1 : 2;
        Vec3 lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
        for (const Vec3& p : points)
            for (int i = 0; i < 3; i++) {
                lo[i] = std::min(lo[i], p[i]);
                hi[i] = std::max(hi[i], p[i]);
            }
        bool inRoom = room >= 0 && room < static_cast<int>(desc_.rooms.size());
        // Maps the lowest point to 0.5 / LIGHTMAP_SIZE and the highest to half a texel before 1.
        // With 128 texels that is 0.0039 to 0.9961, so filtering at the edge does not reach past
        // the lightmap. When the points have no extent on the axis, 0.5 avoids a division by zero.
        auto spread = [&](const Vec3& p, int axis) {
            float extent = hi[axis] - lo[axis];
            float u = extent > 0 ? (p[axis] - lo[axis]) / extent : 0.5f;
            return (0.5f + (LIGHTMAP_SIZE - 1) * u) / LIGHTMAP_SIZE;
        };
        for (const Vec3& p : points) {
            DrawVert v;
            v.xyz = p;
            // The texture repeats every 128 units, in world coordinates, so that neighbouring
            // surfaces continue it: x = 512 gives 4.
            v.st[0] = p[a] / 128;
            v.st[1] = p[b] / 128;
            v.lightmap[0] = spread(p, a);
            v.lightmap[1] = spread(p, b);
            v.normal = normal;
            // Without a valid room the vertex keeps the colour DrawVert starts with. Only the
            // first three components are set here.
            if (inRoom)
                for (int c = 0; c < 3; c++)
                    v.color[c] = desc_.rooms[room].vertexLight[c];
            bsp_.drawVerts.push_back(v);
        }
        bsp_.drawIndexes.insert(bsp_.drawIndexes.end(), indexes.begin(), indexes.end());
        bsp_.surfaces.push_back(s);
        int index = static_cast<int>(bsp_.surfaces.size()) - 1;
        // A surface with no valid room still belongs to the world model, but no leaf lists it.
        if (room >= 0 && room < static_cast<int>(roomSurfaces_.size()))
            roomSurfaces_[room].push_back(index);
        return index;
    }

    // The corners run counter-clockwise seen from above, while the indexes wind both triangles
    // clockwise, as in AddQuad.
    void AddFloor(int r) {
        const Room& room = desc_.rooms[r];
        float z = room.mins[2];
        Surface s;
        s.type = MST_PLANAR;
        s.shader = 0;
        s.lightmapNum = room.lightmap;
        s.lightmapVecs[2] = {0, 0, 1};
        AddSurface(s,
                   {{room.mins[0], room.mins[1], z},
                    {room.maxs[0], room.mins[1], z},
                    {room.maxs[0], room.maxs[1], z},
                    {room.mins[0], room.maxs[1], z}},
                   {0, 2, 1, 0, 3, 2}, r);
    }

    // A planar rectangle facing along axis k (sign > 0: towards +k) at
    // coordinate `at`, spanning [lo, hi] on the two other axes in the
    // order k + 1, k + 2.
    void AddQuad(int room, int k, float sign, float at, float lo1, float hi1, float lo2, float hi2,
                 int shader = 0) {
        // The cyclic order gives y, z for k = 0, then z, x for k = 1 and x, y for k = 2. Walls
        // across y therefore take their z range before their x range. This order also makes the
        // first corner list below run counter-clockwise seen from +k; for the other side the list
        // is walked the opposite way.
        int i = (k + 1) % 3, j = (k + 2) % 3;
        auto point = [&](float u, float v) {
            Vec3 p{};
            p[k] = at;
            p[i] = u;
            p[j] = v;
            return p;
        };
        // Counter-clockwise seen from the side the face looks to.
        std::vector<Vec3> points = sign > 0 ? std::vector<Vec3>{point(lo1, lo2), point(hi1, lo2), point(hi1, hi2),
                                                                point(lo1, hi2)}
                                            : std::vector<Vec3>{point(lo1, lo2), point(lo1, hi2), point(hi1, hi2),
                                                                point(hi1, lo2)};
        Vec3 normal{};
        normal[k] = sign > 0 ? 1.0f : -1.0f;
        Surface s;
        s.type = MST_PLANAR;
        s.shader = shader;
        // Only the wall shader gets the room's lightmap. Sky ceilings and fog faces, with shaders
        // of their own, keep the number a Surface starts with.
        if (shader == 0 && room >= 0 && room < static_cast<int>(desc_.rooms.size()))
            s.lightmapNum = desc_.rooms[room].lightmap;
        s.lightmapVecs[2] = normal;
        AddSurface(s, points, {0, 2, 1, 0, 3, 2}, room, normal);
    }

    // The ceiling and the walls seen from inside a room, the doorway walls
    // with their opening and its jambs. They come after every other
    // surface, so that the numbers of the floors, patches and soups stay.
    void AddRoomShell(int r) {
        const Room& room = desc_.rooms[r];
        Vec3 lo = room.mins, hi = room.maxs;
        int last = static_cast<int>(desc_.rooms.size()) - 1;
        // An empty name falls back to the wall shader. A new name is added as sky, but one that is
        // in the list already keeps its stored flags.
        int ceiling = room.ceilingShader.empty() ? 0 : AddShader(room.ceilingShader, SURF_SKY, CONTENTS_SOLID);
        AddQuad(r, 2, -1, hi[2], lo[0], hi[0], lo[1], hi[1], ceiling);
        AddQuad(r, 1, 1, lo[1], lo[2], hi[2], lo[0], hi[0]);
        AddQuad(r, 1, -1, hi[1], lo[2], hi[2], lo[0], hi[0]);
        // Draws the room's side of a doorway wall, with x as the wall's inner face and sign as the
        // direction it looks in. Three quads leave the 64 x 96 opening free.
        auto doorwayWall = [&](float x, float sign) {
            float cy = (lo[1] + hi[1]) / 2;
            AddQuad(r, 0, sign, x, lo[1], cy - 32, lo[2], hi[2]);
            AddQuad(r, 0, sign, x, cy + 32, hi[1], lo[2], hi[2]);
            AddQuad(r, 0, sign, x, cy - 32, cy + 32, lo[2] + 96, hi[2]);
            // The jambs reach from the face back to the boundary, 8 units away, so each room draws
            // its own half. At a boundary of 512, the left room has x = 504 and sign -1, which
            // gives 504 to 512; the right room has 520 and 1, which gives 512 to 520.
            float x0 = std::min(x, x - sign * 8), x1 = std::max(x, x - sign * 8);
            AddQuad(r, 1, 1, cy - 32, lo[2], lo[2] + 96, x0, x1);
            AddQuad(r, 1, -1, cy + 32, lo[2], lo[2] + 96, x0, x1);
            AddQuad(r, 2, -1, lo[2] + 96, x0, x1, cy - 32, cy + 32);
        };
        if (r == 0)
            AddQuad(r, 0, 1, lo[0], lo[1], hi[1], lo[2], hi[2]);
        else
            doorwayWall(lo[0] + 8, 1);
        if (r == last)
            AddQuad(r, 0, -1, hi[0], lo[1], hi[1], lo[2], hi[2]);
        else
            doorwayWall(hi[0] - 8, -1);
    }

    // The points are control points, row after row, and must number width times height. A patch
    // gets no indexes, as the renderer tessellates it itself. Its normals are those AddSurface
    // defaults to, straight up.
    void AddPatch(const Patch& p) {
        Surface s;
        s.type = MST_PATCH;
        s.shader = 2;
        s.patchWidth = p.width;
        s.patchHeight = p.height;
        AddSurface(s, p.points, {}, p.room);
    }

    void AddSoup(const TriangleSoup& t) {
        Surface s;
        s.type = MST_TRIANGLE_SOUP;
        s.shader = 3;
        AddSurface(s, t.points, t.indexes, t.room);
    }

    // The fog's brush belongs to no leaf and no model: only the fog record
    // names it.
    void AddFog(const FogVolume& f) {
        // The room is required because the fog's visible face goes into that room's list and the
        // room's surfaces are searched below.
        if (f.room < 0 || f.room >= static_cast<int>(roomSurfaces_.size()))
            throw std::invalid_argument("a fog needs a room");
        int shader = AddShader(f.shader, 0, CONTENTS_FOG);
        int brush = AddBox(f.mins, f.maxs, shader);
        // A record is 72 bytes: 64 for the shader name, then the brush and the visible side.
        // Dividing the size before the record is added gives this fog's number.
        int fogNum = static_cast<int>(bsp_.fogs.size() / 72);
        std::vector<uint8_t> record(72, 0);
        std::memcpy(record.data(), f.shader.data(), std::min<size_t>(f.shader.size(), 63));
        auto put = [&](size_t at, int32_t v) {
            for (int i = 0; i < 4; i++)
                record[at + i] = uint8_t(v >> (8 * i));
        };
        put(64, brush);
        put(68, f.visibleSide);
        bsp_.fogs.insert(bsp_.fogs.end(), record.begin(), record.end());
        // Sides count as in AddBox: 5 gives k = 2 and positive, which is the top. A number outside
        // 0 to 5 adds no face.
        if (f.visibleSide >= 0 && f.visibleSide < 6) {
            int k = f.visibleSide / 2, i = (k + 1) % 3, j = (k + 2) % 3;
            bool positive = f.visibleSide % 2 == 1;
            AddQuad(f.room, k, positive ? 1.0f : -1.0f, positive ? f.maxs[k] : f.mins[k], f.mins[i], f.maxs[i],
                    f.mins[j], f.maxs[j], shader);
        }
        // The face just added is in this list too, and gets the number as well, since Inside
        // accepts points on the bounds. Where fogs overlap, the later one wins.
        for (int surface : roomSurfaces_[f.room])
            if (Inside(bsp_.surfaces[surface], f.mins, f.maxs))
                bsp_.surfaces[surface].fog = fogNum;
    }

    // True only when every vertex lies in the box, bounds included, so a surface that is partly in
    // the fog is not marked. Patches are judged by their control points and not by the curve.
    bool Inside(const Surface& s, const Vec3& mins, const Vec3& maxs) const {
        for (int v = s.firstVert; v < s.firstVert + s.numVerts; v++)
            for (int a = 0; a < 3; a++)
                if (bsp_.drawVerts[v].xyz[a] < mins[a] || bsp_.drawVerts[v].xyz[a] > maxs[a])
                    return false;
        return true;
    }

    void BuildTree() {
        const auto& rooms = desc_.rooms;
        int n = static_cast<int>(rooms.size());
        // Nodes 0 to n - 2 split the row at the boundaries between rooms, and the next n cut each
        // room off at its ceiling. A single room has no chain, and its ceiling node is then node
        // 0, so node 0 is the root in either case.
        int chainNodes = n - 1;
        auto zNode = [&](int r) { return chainNodes + r; };
        int solidLeaf = n;
        bsp_.nodes.resize(chainNodes + n);
        for (int k = 0; k < chainNodes; k++) {
            Node& node = bsp_.nodes[k];
            node.plane = AddPlane({1, 0, 0}, rooms[k].maxs[0]);
            // Child 0 is the side the normal points to, here the rooms further along x; child 1 is
            // room k itself. With three rooms, node 0 has the children 1 and 2, and node 1 has 4
            // and 3, where 2 to 4 are the ceiling nodes of rooms 0 to 2.
            node.children[0] = k + 1 < chainNodes ? k + 1 : zNode(n - 1);
            node.children[1] = zNode(k);
            // The renderer culls whole subtrees by these bounds, so each
            // chain node must enclose every room below it.
            for (int a = 0; a < 3; a++) {
                float lo = rooms[k].mins[a], hi = rooms[k].maxs[a];
                for (int r = k + 1; r < n; r++) {
                    lo = std::min(lo, rooms[r].mins[a]);
                    hi = std::max(hi, rooms[r].maxs[a]);
                }
                node.mins[a] = static_cast<int>(std::floor(lo));
                node.maxs[a] = static_cast<int>(std::ceil(hi));
            }
        }
        for (int r = 0; r < n; r++) {
            Node& node = bsp_.nodes[zNode(r)];
            node.plane = AddPlane({0, 0, 1}, rooms[r].maxs[2]);
            // A negative child names a leaf as -1 - leaf: leaf 0 is -1, and with two rooms the
            // solid leaf 2 is -3. The tree cuts only at ceilings and room boundaries, so a point
            // in a floor or side wall still lands in the room's leaf, and only the brushes make it
            // solid.
            node.children[0] = -1 - solidLeaf;
            node.children[1] = -1 - r;
            for (int a = 0; a < 3; a++) {
                node.mins[a] = static_cast<int>(std::floor(rooms[r].mins[a]));
                node.maxs[a] = static_cast<int>(std::ceil(rooms[r].maxs[a]));
            }
        }
        // The leaves must be added in room order, because the nodes above already refer to leaf r
        // for room r. Cluster and area use the same number, so a bit in BuildVisibility stands for
        // a room.
        for (int r = 0; r < n; r++) {
            Leaf leaf;
            leaf.cluster = r;
            leaf.area = r;
            for (int a = 0; a < 3; a++) {
                leaf.mins[a] = static_cast<int>(std::floor(rooms[r].mins[a]));
                leaf.maxs[a] = static_cast<int>(std::ceil(rooms[r].maxs[a]));
            }
            leaf.firstLeafSurface = static_cast<int>(bsp_.leafSurfaces.size());
            leaf.numLeafSurfaces = static_cast<int>(roomSurfaces_[r].size());
            bsp_.leafSurfaces.insert(bsp_.leafSurfaces.end(), roomSurfaces_[r].begin(), roomSurfaces_[r].end());
            leaf.firstLeafBrush = static_cast<int>(bsp_.leafBrushes.size());
            leaf.numLeafBrushes = static_cast<int>(roomBrushes_[r].size());
            bsp_.leafBrushes.insert(bsp_.leafBrushes.end(), roomBrushes_[r].begin(), roomBrushes_[r].end());
            bsp_.leafs.push_back(leaf);
        }
        // The leaf above all ceilings comes last, at index n, where the nodes expect it.
        Leaf solid;
        solid.firstLeafBrush = static_cast<int>(bsp_.leafBrushes.size());
        solid.firstLeafSurface = static_cast<int>(bsp_.leafSurfaces.size());
        bsp_.leafs.push_back(solid);
    }

    void BuildModels(int worldBrushes, const std::vector<int>& portalBrushes) {
        Model world;
        WorldBounds(desc_, world.mins, world.maxs);
        world.numSurfaces = static_cast<int>(bsp_.surfaces.size());
        world.numBrushes = worldBrushes;
        // The world must be model 0. The doors follow in the order of their boundaries, so the
        // portal between room r and r + 1 is model r + 1.
        bsp_.models.push_back(world);
        // Each area portal is also a door, a brush model of its own.
        for (int brush : portalBrushes) {
            Model door;
            // Reads the box back from its planes, relying on the side order of AddBox. A lower
            // side holds the negated bound: a portal starting at x = 504 has the distance -504
            // there, and negating it gives 504 again.
            const BrushSide* sides = &bsp_.brushSides[bsp_.brushes[brush].firstSide];
            for (int a = 0; a < 3; a++) {
                door.mins[a] = -bsp_.planes[sides[2 * a].plane].dist;
                door.maxs[a] = bsp_.planes[sides[2 * a + 1].plane].dist;
            }
            door.firstSurface = static_cast<int>(bsp_.surfaces.size());
            door.firstBrush = brush;
            door.numBrushes = 1;
            bsp_.models.push_back(door);
        }
    }

    void BuildVisibility() {
        // Returning here leaves the rows empty, and LumpBytes then writes an empty lump.
        if (!desc_.visibility)
            return;
        int n = static_cast<int>(desc_.rooms.size());
        bsp_.numClusters = n;
        // One bit for each cluster, rounded up to whole bytes: 8 rooms need one byte for a row, 9
        // need two.
        bsp_.clusterBytes = (n + 7) / 8;
        bsp_.visRows.assign(static_cast<size_t>(n) * bsp_.clusterBytes, 0);
        for (int a = 0; a < n; a++)
            for (int b = 0; b < n; b++) {
                bool hidden = false;
                // A pair hides both rooms from each other, whichever way round it is given, so the
                // table stays symmetric.
                for (auto [x, y] : desc_.hiddenPairs)
                    hidden |= (x == a && y == b) || (x == b && y == a);
                if (!hidden)
                    bsp_.visRows[a * bsp_.clusterBytes + b / 8] |= uint8_t(1 << (b % 8));
            }
    }

    void BuildLighting() {
        for (const Lightmap& lightmap : desc_.lightmaps) {
            // All lightmaps are joined into one lump without separators and found by number alone,
            // so one of the wrong size would shift all those after it. The right size is 128 * 128
            // * 3 = 49152 bytes.
            if (lightmap.rgb.size() != static_cast<size_t>(LIGHTMAP_SIZE) * LIGHTMAP_SIZE * 3)
                throw std::invalid_argument("a lightmap holds 128 x 128 RGB texels");
            bsp_.lightmaps.insert(bsp_.lightmaps.end(), lightmap.rgb.begin(), lightmap.rgb.end());
        }
        // Only numbers past the end are refused; a negative one passes and goes into the surfaces
        // as it is.
        for (const Room& room : desc_.rooms)
            if (room.lightmap >= static_cast<int>(desc_.lightmaps.size()))
                throw std::invalid_argument("a room names a lightmap the map lacks");
        if (!desc_.lightGrid)
            return;
        std::array<int, 3> bounds = LightGridBounds(desc_);
        // x runs fastest, then y, then z, so a point's place is (z * bounds[1] + y) * bounds[0] +
        // x. The callback gets these grid indexes and not world coordinates; the position is the
        // origin plus index times spacing.
        for (int z = 0; z < bounds[2]; z++)
            for (int y = 0; y < bounds[1]; y++)
                for (int x = 0; x < bounds[0]; x++) {
                    LightGridPoint p = desc_.lightGrid(x, y, z);
                    bsp_.lightGrid.insert(bsp_.lightGrid.end(), p.ambient.begin(), p.ambient.end());
                    bsp_.lightGrid.insert(bsp_.lightGrid.end(), p.directed.begin(), p.directed.end());
                    bsp_.lightGrid.push_back(p.phi);
                    bsp_.lightGrid.push_back(p.theta);
                }
    }

    const MapDescription& desc_;
    BspData bsp_;
    std::vector<std::vector<int>> roomBrushes_;
    std::vector<std::vector<int>> roomSurfaces_;
};

}  // namespace

// x1 and y1 are exclusive, and the rectangle is clipped to the lightmap, so one that lies outside
// or is reversed paints nothing. rgb must already have its full size.
void Lightmap::Fill(int x0, int y0, int x1, int y1, std::array<uint8_t, 3> color) {
    for (int y = std::max(0, y0); y < std::min(LIGHTMAP_SIZE, y1); y++)
        for (int x = std::max(0, x0); x < std::min(LIGHTMAP_SIZE, x1); x++)
            for (int c = 0; c < 3; c++)
                rgb[(static_cast<size_t>(y) * LIGHTMAP_SIZE + x) * 3 + c] = color[c];
}

std::array<int, 3> LightGridBounds(const MapDescription& desc) {
    Vec3 mins, maxs;
    WorldBounds(desc, mins, maxs);
    std::array<int, 3> bounds{};
    for (int a = 0; a < 3; a++) {
        float s = kGridSpacing[a];
        // Takes the outermost multiples of the spacing that lie within the world's bounds. For
        // bounds from -16 to 1040 and a spacing of 64, these are 0 and 1024, which gives 1024 / 64
        // + 1 = 17 points.
        float origin = s * std::ceil(mins[a] / s), top = s * std::floor(maxs[a] / s);
        bounds[a] = static_cast<int>((top - origin) / s) + 1;
    }
    return bounds;
}

// The first grid point. The rounding must stay the same as in LightGridBounds, or the points would
// be placed away from where the grid was counted.
Vec3 LightGridOrigin(const MapDescription& desc) {
    Vec3 mins, maxs, origin;
    WorldBounds(desc, mins, maxs);
    for (int a = 0; a < 3; a++)
        origin[a] = kGridSpacing[a] * std::ceil(mins[a] / kGridSpacing[a]);
    return origin;
}

std::vector<uint8_t> WriteBsp(const BspData& bsp, bool unaligned) {
    // Reserves the magic, the version and the directory as zeros. Each entry is filled in once the
    // lump before it has been written and the offset is known.
    std::vector<uint8_t> out(8 + NUM_LUMPS * 8, 0);
    std::memcpy(out.data(), "IBSP", 4);
    auto put = [&](size_t at, int32_t v) {
        for (int i = 0; i < 4; i++)
            out[at + i] = uint8_t(v >> (8 * i));
    };
    put(4, bsp.version);
    for (int lump = 0; lump < NUM_LUMPS; lump++) {
        std::vector<uint8_t> bytes = LumpBytes(bsp, lump);
        // Pads with at most three zeros until the offset is a multiple of 4, or one more than a
        // multiple with unaligned set. The offset is taken after the padding, and the length
        // leaves the padding out.
        while (out.size() % 4 != (unaligned ? 1u : 0u))
            out.push_back(0);
        put(LumpDirectoryOffset(lump), static_cast<int32_t>(out.size()));
        put(LumpDirectoryOffset(lump) + 4, static_cast<int32_t>(bytes.size()));
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

// Keys and values are written as they are, without escaping, so they must not hold quotation
// marks. The terminating zero is added by LumpBytes and not here.
std::string EntityText(const std::vector<Entity>& entities) {
    std::string text;
    for (const Entity& e : entities) {
        text += "{\n";
        for (const auto& [k, v] : e.keys)
            text += "\"" + k + "\" \"" + v + "\"\n";
        text += "}\n";
    }
    return text;
}

Patch CylinderPatch(Vec3 base, float radius, float height, int room) {
    // Even columns lie on the circle; odd ones are the corners of the
    // enclosing square, the control points of the quarter circles.
    static const float ring[8][2] = {{1, 0}, {1, 1}, {0, 1}, {-1, 1}, {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
    Patch p;
    p.width = 9;
    p.height = 3;
    p.room = room;
    // Column 8 wraps round to column 0, which closes the ring. The rows lie at the base, half the
    // height and the top, so the sides are straight. The curve only approximates a circle: halfway
    // between two even columns it passes through (0.75, 0.75), about 1.06 radii from the axis.
    for (int row = 0; row < 3; row++)
        for (int col = 0; col < 9; col++)
            p.points.push_back({base[0] + radius * ring[col % 8][0], base[1] + radius * ring[col % 8][1],
                                base[2] + height * 0.5f * row});
    return p;
}

// Two rooms of 512 x 512 x 256 side by side, with a patch in the first and a triangle soup in the
// second. Build turns the boundary at x = 512 into a doorway.
MapDescription TwinRooms(int32_t version, Vec3 spawn) {
    MapDescription d;
    d.version = version;
    d.rooms = {{{0, 0, 0}, {512, 512, 256}}, {{512, 0, 0}, {1024, 512, 256}}};
    Patch patch;
    patch.room = 0;
    // A low bump on the floor: only the middle control point is raised. It has a weight of 0.5 *
    // 0.5 at the patch's centre, so the surface rises to 16 there and not to 64.
    for (int row = 0; row < 3; row++)
        for (int col = 0; col < 3; col++)
            patch.points.push_back({64.0f + 64 * col, 320.0f + 64 * row, row == 1 && col == 1 ? 64.0f : 0.0f});
    d.patches.push_back(patch);
    TriangleSoup soup;
    soup.room = 1;
    // A pyramid with a base of 100 x 100 and its tip 80 above the floor: four triangles for the
    // sides and two for the base, 18 indexes in all.
    soup.points = {{700, 200, 0}, {800, 200, 0}, {800, 300, 0}, {700, 300, 0}, {750, 250, 80}};
    soup.indexes = {0, 1, 4, 1, 2, 4, 2, 3, 4, 3, 0, 4, 0, 2, 1, 0, 3, 2};
    d.soups.push_back(soup);
    auto text = [](Vec3 v) {
        auto num = [](float f) {
            std::string s = std::to_string(f);
            // to_string writes six decimals; the trailing zeros go first, then a point left bare:
            // "64.500000" becomes "64.5" and "256.000000" becomes "256". The erasing stops at the
            // point, so the zeros of "100" are kept.
            s.erase(s.find_last_not_of('0') + 1);
            if (!s.empty() && s.back() == '.')
                s.pop_back();
            return s;
        };
        return num(v[0]) + " " + num(v[1]) + " " + num(v[2]);
    };
    // The world entity comes first. The door's "*1" is model 1, which BuildModels makes from the
    // portal brush between the two rooms.
    d.entities = {
        // The vertex colours (255, full light) are the light as it shows:
        // no overbright factor applies.
        {{{"classname", "worldspawn"},
          {"message", "Twin rooms"},
          {"mapOverBrightBits", "0"},
          {"perPolyCollision", "1"}}},
        {{{"classname", "info_player_start"}, {"origin", text(spawn)}, {"angle", "0"}}},
        {{{"classname", "func_door"}, {"model", "*1"}, {"angle", "90"}}},
        {{{"classname", "light"}, {"origin", "768 256 200"}, {"light", "300"}}},
    };
    return d;
}

// Uses a new Builder for each map. It throws std::invalid_argument when there are no rooms or they
// do not touch, when a fog has no valid room, when a lightmap has the wrong size or when a room
// names one that does not exist.
BspData Build(const MapDescription& desc) {
    return Builder(desc).Run();
}

}  // namespace MapGen
