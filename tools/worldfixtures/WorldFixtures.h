/*
 * Turns plain in-memory records into the bytes of a map file, and supplies the byte buffer used to
 * do it. A caller fills the lists directly or through the adding helpers, which return the index
 * of what they added, then builds the file, which serialises each lump and records its place in a
 * directory. Records refer to one another by index, and nothing checks those links, so the order
 * of additions matters. Replacement bytes take effect while a lump is made, whereas forced
 * directory entries are applied after the layout and leave the data where it is. A ready
 * three-cluster map shows the parts wired together.
 */
#pragma once

// Builders of renderer-side map and model files for tests, benchmarks and
// fuzz seeds: a map is assembled lump by lump from plain records, so a test
// can make any variant (bad offsets, indexes, counts, odd lump sizes) of a
// small valid file. Header-only; no engine dependency.

#include <cstdint>
#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace WorldFixtures {

// Growing byte buffer behind the builders. Numbers are copied in the host's own byte order, so the
// output matches the little-endian file formats only on a little-endian host.
class Bytes {
public:
    void I32(int32_t v) { Raw(&v, 4); }
    void U32(uint32_t v) { Raw(&v, 4); }
    void I16(int16_t v) { Raw(&v, 2); }
    void U16(uint16_t v) { Raw(&v, 2); }
    void U8(uint8_t v) { Raw(&v, 1); }
    void F32(float v) { Raw(&v, 4); }
    void Vec(float x, float y, float z) {
        F32(x);
        F32(y);
        F32(z);
    }
    // Fixed-width field: shorter text is filled with zeros, longer text is cut. Text of `width`
    // characters or more leaves no terminating zero.
    void Text(const std::string& s, size_t width) {
        std::string padded = s.substr(0, width);
        padded.resize(width, '\0');
        Raw(padded.data(), width);
    }
    void Raw(const void* p, size_t n) { data.append(static_cast<const char*>(p), n); }
    // Overwrites four bytes already written and never grows the buffer, so offset + 4 must not
    // exceed Size().
    void PatchI32(size_t offset, int32_t v) { std::memcpy(&data[offset], &v, 4); }
    size_t Size() const { return data.size(); }
    std::string data;
};

struct Vertex {
    float pos[3] = {};
    float st[2] = {};
    float lm[2] = {};
    float normal[3] = {0, 0, 1};
    uint8_t color[4] = {255, 255, 255, 255};
};

struct Surface {
    int shader = 0, fog = -1, type = 1;
    int firstVert = 0, numVerts = 0, firstIndex = 0, numIndexes = 0;
    int lightmap = -1;
    float flareOrigin[3] = {}, flareColor[3] = {}, boundsMax[3] = {};
    float normal[3] = {0, 0, 1};
    int patchWidth = 0, patchHeight = 0;
    // boundsMin shares the flare colour field in the file.
};

struct Node {
    int plane = 0;
    // A child of 0 or more is a node; a negative child c is leaf -1 - c. The defaults therefore
    // mean leaf 0 in front and leaf 1 behind, and need a second leaf to be valid.
    int children[2] = {-1, -2};
    int mins[3] = {-1024, -1024, -1024}, maxs[3] = {1024, 1024, 1024};
};

struct Leaf {
    int cluster = 0, area = 0;
    int mins[3] = {-1024, -1024, -1024}, maxs[3] = {1024, 1024, 1024};
    int firstLeafSurface = 0, numLeafSurfaces = 0;
};

struct Map {
    int version = 46;
    std::string entities = "{\n\"classname\" \"worldspawn\"\n}\n";
    struct Shader {
        std::string name;
        int surfaceFlags = 0, contentFlags = 0;
    };
    std::vector<Shader> shaders{{"textures/base/wall", 0, 1}};
    std::vector<float> planes;  // 4 per plane
    std::vector<Node> nodes;
    std::vector<Leaf> leaves{Leaf{}};
    std::vector<int> leafSurfaces;
    struct Submodel {
        float mins[3] = {-1024, -1024, -1024}, maxs[3] = {1024, 1024, 1024};
        int firstSurface = 0, numSurfaces = 0;
    };
    std::vector<Submodel> submodels{Submodel{}};
    std::vector<int> brushes;  // 3 per brush: first side, side count, shader
    std::vector<int> brushSides;  // 2 per side: plane, shader
    std::vector<Vertex> vertexes;
    std::vector<int> indexes;
    struct Fog {
        std::string shader;
        int brush = -1, visibleSide = -1;
    };
    std::vector<Fog> fogs;
    std::vector<Surface> surfaces;
    std::string lightmaps;
    std::string lightGrid;
    std::string visibility;
    // Lumps whose bytes a test wants to replace as they stand.
    std::vector<std::pair<int, std::string>> rawLumps;
    // Where a test wants lump i to claim to be (offset, length), after layout.
    std::vector<std::pair<int, std::pair<int32_t, int32_t>>> lumpOverrides;

    // Returns the plane's index, found by dividing the float count by 4, so `planes` must hold
    // whole groups of four.
    int AddPlane(float nx, float ny, float nz, float dist) {
        planes.insert(planes.end(), {nx, ny, nz, dist});
        return static_cast<int>(planes.size() / 4 - 1);
    }

    // A square face in the z = height plane, facing up, of the given size,
    // with its own vertexes and indexes.
    int AddFace(float x0, float y0, float x1, float y1, float z, int shader = 0, int lightmap = -1) {
        Surface s;
        s.type = 1;
        s.shader = shader;
        s.lightmap = lightmap;
        s.firstVert = static_cast<int>(vertexes.size());
        s.numVerts = 4;
        s.firstIndex = static_cast<int>(indexes.size());
        s.numIndexes = 6;
        float corners[4][2] = {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
        for (auto& c : corners) {
            Vertex v;
            v.pos[0] = c[0];
            v.pos[1] = c[1];
            v.pos[2] = z;
            // Texture coordinates follow the world position at 64 units per repeat, so a face 256
            // wide shows 4 repeats and adjacent faces line up.
            v.st[0] = c[0] / 64;
            v.st[1] = c[1] / 64;
            vertexes.push_back(v);
        }
        // Indexes are relative to firstVert, so each face writes 0 to 3 again. With x0 < x1 and y0
        // < y1 the triangles run clockwise seen from above, the front side in this format; swapped
        // corners flip the winding but not the stored normal.
        indexes.insert(indexes.end(), {0, 2, 1, 0, 3, 2});
        surfaces.push_back(s);
        return static_cast<int>(surfaces.size() - 1);
    }

    // A patch of width x height control points given row by row.
    int AddPatch(int width, int height, const std::vector<Vertex>& points, int shader = 0) {
        Surface s;
        s.type = 2;
        s.shader = shader;
        s.firstVert = static_cast<int>(vertexes.size());
        // The count comes from the dimensions while the vertexes come from `points`, so pass
        // exactly width * height points or the surface will claim a different number than it adds.
        s.numVerts = width * height;
        s.patchWidth = width;
        s.patchHeight = height;
        // Starts inverted so that the first point sets both ends. An empty list would leave these
        // extremes in the file.
        float mins[3] = {1e9f, 1e9f, 1e9f}, maxs[3] = {-1e9f, -1e9f, -1e9f};
        for (const Vertex& v : points) {
            for (int k = 0; k < 3; k++) {
                mins[k] = std::min(mins[k], v.pos[k]);
                maxs[k] = std::max(maxs[k], v.pos[k]);
            }
        }
        std::memcpy(s.flareColor, mins, sizeof(mins));
        std::memcpy(s.boundsMax, maxs, sizeof(maxs));
        vertexes.insert(vertexes.end(), points.begin(), points.end());
        surfaces.push_back(s);
        return static_cast<int>(surfaces.size() - 1);
    }

    // A flare has no vertexes or indexes, only an origin and a colour, here white. It keeps shader
    // 0 and returns its surface index.
    int AddFlare(float x, float y, float z) {
        Surface s;
        s.type = 4;
        s.flareOrigin[0] = x;
        s.flareOrigin[1] = y;
        s.flareOrigin[2] = z;
        s.flareColor[0] = s.flareColor[1] = s.flareColor[2] = 1;
        surfaces.push_back(s);
        return static_cast<int>(surfaces.size() - 1);
    }

    // Puts every surface into the single leaf and submodel 0.
    void OneLeafWithAllSurfaces() {
        // Call this after the last surface is added, since the list and both counts are taken from
        // the surfaces present now. Three surfaces give the list 0, 1, 2. Earlier leaves are
        // dropped, but nodes are not touched.
        leafSurfaces.clear();
        for (size_t i = 0; i < surfaces.size(); i++) {
            leafSurfaces.push_back(static_cast<int>(i));
        }
        leaves.assign(1, Leaf{});
        leaves[0].numLeafSurfaces = static_cast<int>(surfaces.size());
        // Submodel 0 must still exist, and its firstSurface is left as it was.
        submodels[0].numSurfaces = static_cast<int>(surfaces.size());
    }

    // Returns the bytes of lump i without padding. Records are written field by field in file
    // order, so neither the layout nor the padding of the structs affects the file.
    std::string Lump(int i) const {
        // A raw lump replaces the generated one entirely. If several share a number, the first one
        // wins.
        for (const auto& raw : rawLumps) {
            if (raw.first == i) {
                return raw.second;
            }
        }
        Bytes b;
        switch (i) {
            case 0:
                b.data = entities;
                break;
            case 1:
                for (const Shader& s : shaders) {
                    b.Text(s.name, 64);
                    b.I32(s.surfaceFlags);
                    b.I32(s.contentFlags);
                }
                break;
            case 2:
                for (float f : planes) {
                    b.F32(f);
                }
                break;
            case 3:
                for (const Node& n : nodes) {
                    b.I32(n.plane);
                    b.I32(n.children[0]);
                    b.I32(n.children[1]);
                    for (int v : n.mins) {
                        b.I32(v);
                    }
                    for (int v : n.maxs) {
                        b.I32(v);
                    }
                }
                break;
            case 4:
                for (const Leaf& l : leaves) {
                    b.I32(l.cluster);
                    b.I32(l.area);
                    for (int v : l.mins) {
                        b.I32(v);
                    }
                    for (int v : l.maxs) {
                        b.I32(v);
                    }
                    b.I32(l.firstLeafSurface);
                    b.I32(l.numLeafSurfaces);
                    // The leaf's brush range is written as empty, so leaves never refer to the
                    // brushes of this map. Submodels do the same below.
                    b.I32(0);
                    b.I32(0);
                }
                break;
            case 5:
                for (int v : leafSurfaces) {
                    b.I32(v);
                }
                break;
            case 7:
                for (const Submodel& m : submodels) {
                    b.Vec(m.mins[0], m.mins[1], m.mins[2]);
                    b.Vec(m.maxs[0], m.maxs[1], m.maxs[2]);
                    b.I32(m.firstSurface);
                    b.I32(m.numSurfaces);
                    b.I32(0);
                    b.I32(0);
                }
                break;
            case 8:
                for (int v : brushes) {
                    b.I32(v);
                }
                break;
            case 9:
                for (int v : brushSides) {
                    b.I32(v);
                }
                break;
            case 10:
                for (const Vertex& v : vertexes) {
                    b.Raw(v.pos, 12);
                    b.Raw(v.st, 8);
                    b.Raw(v.lm, 8);
                    b.Raw(v.normal, 12);
                    b.Raw(v.color, 4);
                }
                break;
            case 11:
                for (int v : indexes) {
                    b.I32(v);
                }
                break;
            case 12:
                for (const Fog& f : fogs) {
                    b.Text(f.shader, 64);
                    b.I32(f.brush);
                    b.I32(f.visibleSide);
                }
                break;
            case 13:
                for (const Surface& s : surfaces) {
                    b.I32(s.shader);
                    b.I32(s.fog);
                    b.I32(s.type);
                    b.I32(s.firstVert);
                    b.I32(s.numVerts);
                    b.I32(s.firstIndex);
                    b.I32(s.numIndexes);
                    b.I32(s.lightmap);
                    // Four lightmap placement fields, left at 0. They must still be written, as
                    // they bring a surface record to its 104 bytes.
                    for (int k = 0; k < 4; k++) {
                        b.I32(0);
                    }
                    b.Raw(s.flareOrigin, 12);
                    // For a patch these 12 bytes are the lower bounds that AddPatch copied into
                    // the colour, followed by the upper ones.
                    b.Raw(s.flareColor, 12);
                    b.Raw(s.boundsMax, 12);
                    b.Raw(s.normal, 12);
                    b.I32(s.patchWidth);
                    b.I32(s.patchHeight);
                }
                break;
            case 14:
                b.data = lightmaps;
                break;
            case 15:
                b.data = lightGrid;
                break;
            case 16:
                b.data = visibility;
                break;
            // Lump 6 ends up here and stays empty unless rawLumps supplies it.
            default:
                break;
        }
        return b.data;
    }

    // The file: header, then the lumps in order, each at a 4-byte boundary
    // unless `unaligned`.
    std::string Build(bool unaligned = false) const {
        Bytes out;
        out.Raw("IBSP", 4);
        out.I32(version);
        // The directory starts at byte 8 and is reserved with zeros, because a lump's offset is
        // known only once those before it are written. Its 17 entries of 8 bytes end at 144.
        size_t directory = out.Size();
        for (int i = 0; i < 17; i++) {
            out.I32(0);
            out.I32(0);
        }
        for (int i = 0; i < 17; i++) {
            std::string lump = Lump(i);
            if (unaligned) {
                // One extra byte per lump removes the alignment guarantee but does not make each
                // offset odd: the default map puts lumps 0, 1 and 2 at 145, 175 and 248.
                out.U8(0);
            } else {
                while (out.Size() % 4) {
                    out.U8(0);
                }
            }
            out.PatchI32(directory + i * 8, static_cast<int32_t>(out.Size()));
            // The length leaves out the padding. By default lump 0 is at 144 with length 29, and
            // lump 1 follows at 176.
            out.PatchI32(directory + i * 8 + 4, static_cast<int32_t>(lump.size()));
            out.Raw(lump.data(), lump.size());
        }
        // Runs after the layout so that it can replace the true values; the last override of a
        // lump wins. The number must be 0 to 16, since 17 would already write into the lump data.
        for (const auto& o : lumpOverrides) {
            out.PatchI32(directory + o.first * 8, o.second.first);
            out.PatchI32(directory + o.first * 8 + 4, o.second.second);
        }
        return out.data;
    }
};

// A visibility lump: clusters, row bytes, then rows[r] with bit c set when r
// sees c.
inline std::string VisibilityLump(int clusters, const std::vector<std::vector<int>>& sees) {
    // Rows padded to 64 clusters, as map compilers write them.
    int rowBytes = ((clusters + 63) & ~63) / 8;
    // Three clusters give rows of 8 bytes, 65 give 16. The lump is 8 bytes plus the rows, so 32
    // for three clusters.
    Bytes b;
    b.I32(clusters);
    b.I32(rowBytes);
    // Starting from zeros means a cluster without an entry in `sees` sees nothing, not even
    // itself. Entries beyond `clusters` are ignored.
    std::vector<uint8_t> rows(static_cast<size_t>(clusters) * rowBytes, 0);
    for (int r = 0; r < clusters && r < static_cast<int>(sees.size()); r++) {
        for (int c : sees[r]) {
            // Cluster 10 sets bit 2 of byte 1 in its row. The number is not checked, so it must be
            // non-negative and fit in the row's bits.
            rows[r * rowBytes + (c >> 3)] |= static_cast<uint8_t>(1 << (c & 7));
        }
    }
    b.Raw(rows.data(), rows.size());
    return b.data;
}

// Three leaves along x (planes x = 0 and x = 100): clusters 0, 1, 2, where 0
// sees 1 and 1 sees 2, but 0 does not see 2 directly. Leaf 0 holds a floor
// face; leaf 2 a wall at x = 200 facing -x.
inline Map ThreeClusterMap() {
    Map map;
    map.AddPlane(1, 0, 0, 0);
    map.AddPlane(1, 0, 0, 100);
    map.nodes.resize(2);
    map.nodes[0].plane = 0;  // x > 0 front
    map.nodes[0].children[0] = 1;
    map.nodes[0].children[1] = -1;  // leaf 0: x <= 0
    map.nodes[1].plane = 1;
    map.nodes[1].children[0] = -3;  // leaf 2: x > 100
    map.nodes[1].children[1] = -2;  // leaf 1: 0 < x <= 100
    // Added first so that the floor is surface 0 and the wall surface 1, as the leaf list below
    // expects.
    map.AddFace(-256, -128, 0, 128, 0);
    // A wall in the plane x = 200, facing -x.
    WorldFixtures::Surface wall;
    wall.type = 1;
    // The floor already holds 4 vertexes and 6 indexes, so the wall starts at 4 and 6.
    wall.firstVert = static_cast<int>(map.vertexes.size());
    wall.numVerts = 4;
    wall.firstIndex = static_cast<int>(map.indexes.size());
    wall.numIndexes = 6;
    wall.normal[0] = -1;
    // The default normal points up, so z has to be cleared or the normal would be (-1, 0, 1).
    wall.normal[2] = 0;
    for (auto yz : {std::pair{-64.0f, 0.0f}, std::pair{64.0f, 0.0f}, std::pair{64.0f, 128.0f},
                    std::pair{-64.0f, 128.0f}}) {
        WorldFixtures::Vertex v;
        v.pos[0] = 200;
        v.pos[1] = yz.first;
        v.pos[2] = yz.second;
        map.vertexes.push_back(v);
    }
    // Clockwise as seen from smaller x, the side the wall faces, matching the winding of AddFace.
    map.indexes.insert(map.indexes.end(), {0, 1, 2, 0, 2, 3});
    map.surfaces.push_back(wall);
    map.leaves.assign(3, WorldFixtures::Leaf{});
    for (int i = 0; i < 3; i++) {
        map.leaves[i].cluster = i;
    }
    // The leaf boxes meet at the plane distances 0 and 100; change them together with the planes.
    map.leaves[0].maxs[0] = 0;
    map.leaves[0].numLeafSurfaces = 1;
    map.leaves[1].mins[0] = 0;
    map.leaves[1].maxs[0] = 100;
    map.leaves[2].mins[0] = 100;
    map.leaves[2].firstLeafSurface = 1;
    map.leaves[2].numLeafSurfaces = 1;
    // Leaf 0 reads entry 0, the floor, and leaf 2 reads entry 1, the wall. Leaf 1 has no surfaces.
    map.leafSurfaces = {0, 1};
    map.submodels[0].numSurfaces = 2;
    // Each cluster lists itself too, so the first bytes of the rows are 3, 7 and 6. Clusters 0 and
    // 2 lack each other's bit, so from leaf 0 the wall is not potentially visible.
    map.visibility = WorldFixtures::VisibilityLump(3, {{0, 1}, {0, 1, 2}, {1, 2}});
    return map;
}

}  // namespace WorldFixtures
