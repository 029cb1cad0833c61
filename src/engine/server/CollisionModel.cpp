/*
 * Turns the bytes of a compiled BSP map into the global collision model and answers leaf, cluster,
 * visibility and area questions about it. Loading runs a fixed chain of lump readers, in which
 * later ones check their indexes against counts and tables that earlier ones stored, so the order
 * matters. A drop on the way is caught once, the model is emptied and the exception goes on to the
 * caller. After loading, a point leads to a leaf, the leaf to its cluster and area, and these to a
 * visibility row or a flood number. Area connections change at run time through portal counters,
 * and each accepted change floods the areas again.
 */
#include <algorithm>
#include "server/CollisionModel.h"
#include "server/server.h"

#include "filesystem/filesystem.h"

#include <cmath>
#include <cstring>

CollisionModel cm;

// Read on each CM_AreasConnected call, so a change acts at once. It is tested before the area
// numbers are, so even negative or too large areas then count as connected.
Cvar::Cvar<bool> cm_noAreas("cm_noAreas", "Ignore the areas (ie make them all connected)", Cvar::CHEAT, false);
// Read only while LoadSurfaces runs. Triangle soups skipped at that time have no facets until a
// map is loaded again.
Cvar::Cvar<bool> cm_forceTriangles("cm_forceTriangles", "Convert all patches into triangles?",
                                   Cvar::CHEAT | Cvar::READ_ONLY, false);

// With the default level of WARNING, the debug line in CM_LoadMap stays silent until the level is
// lowered.
Log::Logger cmLogger("common.cm", "", Log::Level::WARNING);

namespace {

// These two limits apply to triangle soups only; patches are bounded by CM_MAX_PATCH_VERTS and
// CM_MAX_GRID_SIZE.
constexpr int SHADER_MAX_VERTEXES = 10000;
constexpr int SHADER_MAX_INDEXES = 60000;

// Records of `size` bytes of a lump whose range was checked against the
// file; a length not a multiple of the size is `message`.
int Count(const Bsp::LumpDirectory& r, int lump, int size, const char* message) {
    int64_t count = r.RecordCount(lump, size);
    if (count < 0)
        Sys::Drop(message);
    return static_cast<int>(count);
}

// The arguments are 64 bits wide so that the sum of two file values cannot wrap: first 2147483647
// with count 1 gives 2147483648 and is refused. An empty range is accepted, even with first equal
// to size.
bool RangeWithin(int64_t first, int64_t count, int64_t size) {
    return first >= 0 && count >= 0 && first + count <= size;
}

// Types 0 to 2 mean that the normal is exactly the positive x, y or z axis, which lets
// CM_PointLeafnum replace the dot product by one subtraction. A normal of (-1, 0, 0) is not such a
// case and gets type 3.
void SetPlaneTypeAndSigns(CollisionMapPlane& p) {
    if (p.normal[0] == 1.0f)
        p.type = 0;
    else if (p.normal[1] == 1.0f)
        p.type = 1;
    else if (p.normal[2] == 1.0f)
        p.type = 2;
    else if (p.normal[0] == 0.0f && p.normal[1] == 0.0f && p.normal[2] == 0.0f)
        p.type = 4;
    else
        p.type = 3;
    // One bit per negative component, with x in bit 0: a normal of (-0.6, 0, -0.8) gives 1 + 4 =
    // 5.
    p.signbits = 0;
    for (int j = 0; j < 3; j++)
        if (p.normal[j] < 0)
            p.signbits |= uint8_t(1 << j);
}

// Must run before the brush side, brush and surface loaders, which copy flags out of this table by
// shader number.
void LoadShaders(const Bsp::LumpDirectory& r) {
    int count = Count(r, Bsp::LUMP_SHADERS, Bsp::SHADER_RECORD, "CMod_LoadShaders: funny lump size");
    if (count < 1)
        Sys::Drop("Map with no shaders");
    cm.shaders.resize(count);
    for (int i = 0; i < count; i++) {
        CollisionShader& s = cm.shaders[i];
        std::memcpy(s.name, r.Data(Bsp::LUMP_SHADERS) + i * Bsp::SHADER_RECORD, 64);
        // A name that fills all 64 bytes in the file has no terminator, so its last byte is given
        // up for one.
        s.name[63] = '\0';
        s.surfaceFlags = r.I32(Bsp::LUMP_SHADERS, i * Bsp::SHADER_RECORD + 64);
        s.contentFlags = r.I32(Bsp::LUMP_SHADERS, i * Bsp::SHADER_RECORD + 68);
    }
}

// The brush numbers are stored unchecked here, because the number of brushes is not known yet;
// CM_LoadMapFromBytes checks them after LoadBrushes. The extra entry lies past numLeafBrushes and
// is filled by InitBoxHull.
void LoadLeafBrushes(const Bsp::LumpDirectory& r) {
    int count = Count(r, Bsp::LUMP_LEAFBRUSHES, Bsp::LEAF_BRUSH_RECORD, "MOD_LoadBmodel: funny lump size");
    cm.leafBrushes.assign(count + 1, 0);
    cm.numLeafBrushes = count;
    for (int i = 0; i < count; i++)
        cm.leafBrushes[i] = r.I32(Bsp::LUMP_LEAFBRUSHES, i * Bsp::LEAF_BRUSH_RECORD);
}

// As with the leaf brushes, the surface numbers are checked later, in CM_LoadMapFromBytes.
void LoadLeafSurfaces(const Bsp::LumpDirectory& r) {
    int count = Count(r, Bsp::LUMP_LEAFSURFACES, Bsp::LEAF_SURFACE_RECORD, "MOD_LoadBmodel: funny lump size");
    cm.leafSurfaces.resize(count);
    for (int i = 0; i < count; i++)
        cm.leafSurfaces[i] = r.I32(Bsp::LUMP_LEAFSURFACES, i * Bsp::LEAF_SURFACE_RECORD);
}

// Needs the leaf brush and leaf surface tables for its range checks. It also derives the number of
// clusters and areas, since both are taken from the highest number that a leaf uses.
void LoadLeafs(const Bsp::LumpDirectory& r) {
    int count = Count(r, Bsp::LUMP_LEAFS, Bsp::LEAF_RECORD, "MOD_LoadBmodel: funny lump size");
    if (count < 1)
        Sys::Drop("Map with no leafs");
    cm.leafs.assign(count + 2, CollisionLeaf{});
    cm.numLeafs = count;
    for (int i = 0; i < count; i++) {
        CollisionLeaf& l = cm.leafs[i];
        int64_t at = int64_t(i) * Bsp::LEAF_RECORD;
        // Bytes 8 to 31 of the record are skipped. Negative cluster and area numbers are kept as
        // they are and do not raise the counts.
        l.cluster = r.I32(Bsp::LUMP_LEAFS, at);
        l.area = r.I32(Bsp::LUMP_LEAFS, at + 4);
        l.firstLeafSurface = r.I32(Bsp::LUMP_LEAFS, at + 32);
        l.numLeafSurfaces = r.I32(Bsp::LUMP_LEAFS, at + 36);
        l.firstLeafBrush = r.I32(Bsp::LUMP_LEAFS, at + 40);
        l.numLeafBrushes = r.I32(Bsp::LUMP_LEAFS, at + 44);
        if (!RangeWithin(l.firstLeafBrush, l.numLeafBrushes, cm.numLeafBrushes))
            Sys::Drop("CMod_LoadLeafs: bad leaf brush range in leaf %i", i);
        if (!RangeWithin(l.firstLeafSurface, l.numLeafSurfaces, static_cast<int64_t>(cm.leafSurfaces.size())))
            Sys::Drop("CMod_LoadLeafs: bad leaf surface range in leaf %i", i);
        // Every cluster holds at least one leaf, so a larger number can only
        // come from a broken file (and would size the visibility rows).
        if (l.cluster >= count)
            Sys::Drop("CMod_LoadLeafs: bad cluster number in leaf %i", i);
        // Leafs with clusters -1, 0 and 4 give 5 clusters. LoadVisibility replaces this count when
        // the map carries visibility data.
        if (l.cluster >= cm.numClusters)
            cm.numClusters = l.cluster + 1;
        // Counts past the area limit are refused below; the largest numbers
        // must not overflow on the way there.
        if (l.area >= cm.numAreas)
            cm.numAreas = static_cast<int>(std::min<int64_t>(int64_t{l.area} + 1, INT32_MAX));
    }
    // The snapshot's area bits have room for this many areas.
    if (cm.numAreas > CM_MAX_AREAS)
        Sys::Drop("CMod_LoadLeafs: more than %i areas", CM_MAX_AREAS);
    cm.areas.assign(cm.numAreas, CollisionArea{});
    // A square table with one row per area: the counter from area a to area b is at a * numAreas +
    // b. With 3 areas, the pair (1, 2) is entry 5. It starts at zero, so all portals are closed
    // after loading.
    cm.areaPortals.assign(static_cast<size_t>(cm.numAreas) * cm.numAreas, 0);
}

void LoadPlanes(const Bsp::LumpDirectory& r) {
    int count = Count(r, Bsp::LUMP_PLANES, Bsp::PLANE_RECORD, "MOD_LoadBmodel: funny lump size");
    if (count < 1)
        Sys::Drop("Map with no planes");
    // The 12 spare planes lie past numPlanes, so the loaders' index checks never let a file refer
    // to them.
    cm.planes.assign(count + 12, CollisionMapPlane{});
    cm.numPlanes = count;
    for (int i = 0; i < count; i++) {
        CollisionMapPlane& p = cm.planes[i];
        for (int j = 0; j < 3; j++)
            p.normal[j] = r.F32(Bsp::LUMP_PLANES, int64_t(i) * Bsp::PLANE_RECORD + j * 4);
        p.dist = r.F32(Bsp::LUMP_PLANES, int64_t(i) * Bsp::PLANE_RECORD + 12);
        SetPlaneTypeAndSigns(p);
    }
}

// Needs the planes and shaders, as both numbers in a record are checked against them. The surface
// flags are copied, so a side does not keep its shader number.
void LoadBrushSides(const Bsp::LumpDirectory& r) {
    int count = Count(r, Bsp::LUMP_BRUSHSIDES, Bsp::BRUSH_SIDE_RECORD, "MOD_LoadBmodel: funny lump size");
    cm.brushSides.assign(count + 6, CollisionBrushSide{});
    cm.numBrushSides = count;
    int numShaders = static_cast<int>(cm.shaders.size());
    for (int i = 0; i < count; i++) {
        int plane = r.I32(Bsp::LUMP_BRUSHSIDES, int64_t(i) * Bsp::BRUSH_SIDE_RECORD);
        int shader = r.I32(Bsp::LUMP_BRUSHSIDES, int64_t(i) * Bsp::BRUSH_SIDE_RECORD + 4);
        if (plane < 0 || plane >= cm.numPlanes)
            Sys::Drop("CMod_LoadBrushSides: bad planeNum: %i", plane);
        if (shader < 0 || shader >= numShaders)
            Sys::Drop("CMod_LoadBrushSides: bad shaderNum: %i", shader);
        cm.brushSides[i] = {plane, cm.shaders[shader].surfaceFlags};
    }
}

// Needs the brush sides, planes and shaders. The side range must be checked before the bounds are
// computed, because that step indexes the sides and their planes directly.
void LoadBrushes(const Bsp::LumpDirectory& r) {
    int count = Count(r, Bsp::LUMP_BRUSHES, Bsp::BRUSH_RECORD, "MOD_LoadBmodel: funny lump size");
    cm.brushes.assign(count + 1, CollisionBrush{});
    cm.numBrushes = count;
    int numShaders = static_cast<int>(cm.shaders.size());
    for (int i = 0; i < count; i++) {
        CollisionBrush& b = cm.brushes[i];
        b.firstSide = r.I32(Bsp::LUMP_BRUSHES, int64_t(i) * Bsp::BRUSH_RECORD);
        b.numSides = r.I32(Bsp::LUMP_BRUSHES, int64_t(i) * Bsp::BRUSH_RECORD + 4);
        int shader = r.I32(Bsp::LUMP_BRUSHES, int64_t(i) * Bsp::BRUSH_RECORD + 8);
        // The bounds come from the first six sides.
        if (b.numSides < 6 || !RangeWithin(b.firstSide, b.numSides, cm.numBrushSides))
            Sys::Drop("CMod_LoadBrushes: bad side range in brush %i", i);
        if (shader < 0 || shader >= numShaders)
            Sys::Drop("CMod_LoadBrushes: bad shaderNum: %i", shader);
        b.contents = cm.shaders[shader].contentFlags;
        for (int j = 0; j < 3; j++) {
            // Relies on the first six sides being ordered as minimum and maximum for x, then y,
            // then z. The minimum side faces the negative axis, so its distance is negated: for a
            // brush from x = -64 to x = 32, side 0 has distance 64 and side 1 has distance 32.
            b.mins[j] = -cm.planes[cm.brushSides[b.firstSide + j * 2].plane].dist;
            b.maxs[j] = cm.planes[cm.brushSides[b.firstSide + j * 2 + 1].plane].dist;
        }
    }
}

void LoadSubmodels(const Bsp::LumpDirectory& r, int numSurfaces) {
    int count = Count(r, Bsp::LUMP_MODELS, Bsp::MODEL_RECORD, "CMod_LoadSubmodels: funny lump size");
    if (count < 1)
        Sys::Drop("Map with no models");
    cm.subModels.resize(count);
    for (int i = 0; i < count; i++) {
        CollisionSubModel& m = cm.subModels[i];
        int64_t at = int64_t(i) * Bsp::MODEL_RECORD;
        for (int j = 0; j < 3; j++) {
            // The box is widened by one unit on each side, so a stored range of 0 to 128 becomes
            // -1 to 129.
            m.mins[j] = r.F32(Bsp::LUMP_MODELS, at + j * 4) - 1;
            m.maxs[j] = r.F32(Bsp::LUMP_MODELS, at + 12 + j * 4) + 1;
        }
        int firstSurface = r.I32(Bsp::LUMP_MODELS, at + 24), surfaces = r.I32(Bsp::LUMP_MODELS, at + 28);
        int firstBrush = r.I32(Bsp::LUMP_MODELS, at + 32), brushes = r.I32(Bsp::LUMP_MODELS, at + 36);
        if (!RangeWithin(firstBrush, brushes, cm.numBrushes))
            Sys::Drop("CMod_LoadSubmodels: bad brush range in model %i", i);
        if (!RangeWithin(firstSurface, surfaces, numSurfaces))
            Sys::Drop("CMod_LoadSubmodels: bad surface range in model %i", i);
        // Model 0 has its ranges checked like the others, but its brush and surface lists stay
        // empty.
        if (i == 0)
            continue;
        for (int j = 0; j < brushes; j++)
            m.brushes.push_back(firstBrush + j);
        for (int j = 0; j < surfaces; j++)
            m.surfaces.push_back(firstSurface + j);
    }
}

void LoadNodes(const Bsp::LumpDirectory& r) {
    int count = Count(r, Bsp::LUMP_NODES, Bsp::NODE_RECORD, "MOD_LoadBmodel: funny lump size");
    if (count < 1)
        Sys::Drop("Map has no nodes");
    cm.nodes.resize(count);
    for (int i = 0; i < count; i++) {
        CollisionNode& n = cm.nodes[i];
        n.plane = r.I32(Bsp::LUMP_NODES, int64_t(i) * Bsp::NODE_RECORD);
        if (n.plane < 0 || n.plane >= cm.numPlanes)
            Sys::Drop("CMod_LoadNodes: bad planeNum: %i", n.plane);
        for (int j = 0; j < 2; j++) {
            // A negative child is a leaf, coded as -1 - leaf: -1 is leaf 0 and -5 is leaf 4. The
            // check does this in 64 bits, so the lowest 32-bit number cannot overflow.
            int child = r.I32(Bsp::LUMP_NODES, int64_t(i) * Bsp::NODE_RECORD + 4 + j * 4);
            // A child node must lie further on, so that the walk ends.
            bool valid = child < 0 ? -1 - int64_t(child) < cm.numLeafs : child > i && child < count;
            if (!valid)
                Sys::Drop("CMod_LoadNodes: bad child %i in node %i", child, i);
            n.children[j] = child;
        }
    }
}

// Reads key and value pairs up to the first closing brace, so only the first entity counts. It has
// to run before LoadSurfaces, which uses perPolyCollision to decide whether triangle soups are
// built. Bad text gives a warning and ends the parse, but the map still loads.
void ParseWorldspawn() {
    const char* cursor = cm.entityString.c_str();
    while (true) {
        const char* token = COM_ParseExt(&cursor, true);
        if (!*token && !cursor) {
            Log::Warn("unexpected end of entities string while parsing worldspawn");
            return;
        }
        if (!*token) {
            Log::Warn("unexpected end of entities string while parsing worldspawn");
            return;
        }
        if (!strcmp(token, "{"))
            continue;
        if (!strcmp(token, "}"))
            return;
        // The key is copied, cut to 1023 characters, before the next COM_ParseExt call, so that it
        // does not depend on what that call does with the token.
        std::string key(token, strnlen(token, 1023));
        // Line breaks are not crossed here, so a key without a value on its own line yields an
        // empty string and is passed over.
        std::string value = COM_ParseExt(&cursor, false);
        if (value.empty())
            continue;
        if (Str::EqualsIgnoreCase(key, "perPolyCollision") && Str::EqualsIgnoreCase(value, "1")) {
            Log::Notice("map features per poly collision detection");
            cm.perPolyCollision = true;
        } else if (Str::EqualsIgnoreCase(key, "classname") && !Str::EqualsIgnoreCase(value, "worldspawn")) {
            Log::Warn("expected worldspawn, found '%s'", value);
            return;
        }
    }
}

void LoadVisibility(const Bsp::LumpDirectory& r) {
    int length = r.Length(Bsp::LUMP_VISIBILITY);
    if (length == 0) {
        // Without visibility data there is one row of set bits for all clusters. Its length is the
        // cluster count rounded up to a multiple of 32: 40 clusters give 64 bytes. With no
        // clusters the table stays empty, and CM_ClusterPVS returns null.
        cm.clusterBytes = (cm.numClusters + 31) & ~31;
        cm.visibility.assign(cm.clusterBytes, 0xff);
        return;
    }
    if (length < 8)
        Sys::Drop("CMod_LoadVisibility: lump too short");
    int clusters = r.I32(Bsp::LUMP_VISIBILITY, 0), bytes = r.I32(Bsp::LUMP_VISIBILITY, 4);
    // The product is taken in 64 bits, since two large header values could wrap to a small number
    // and pass. The 8 bytes subtracted are the header itself.
    if (clusters < 0 || bytes < 0 || int64_t(clusters) * bytes > int64_t(length) - 8)
        Sys::Drop("CMod_LoadVisibility: %i clusters of %i bytes do not fit", clusters, bytes);
    cm.vised = true;
    cm.numClusters = clusters;
    cm.clusterBytes = bytes;
    cm.visibility.assign(r.Data(Bsp::LUMP_VISIBILITY) + 8, r.Data(Bsp::LUMP_VISIBILITY) + length);
}

// Builds facets for patches (type 2) and, when asked for, triangle soups (type 3). Other surfaces
// leave a null slot, so that the index in cm.surfaces remains the surface number used by leafs and
// submodels; users of the table must expect null.
void LoadSurfaces(const Bsp::LumpDirectory& r, int numSurfaces) {
    if (r.Length(Bsp::LUMP_SURFACES) % Bsp::SURFACE_RECORD ||
        r.Length(Bsp::LUMP_DRAWVERTS) % Bsp::DRAW_VERT_RECORD ||
        r.Length(Bsp::LUMP_DRAWINDEXES) % Bsp::DRAW_INDEX_RECORD)
        Sys::Drop("CMod_LoadSurfaces: funny lump size");
    int numVerts = r.Length(Bsp::LUMP_DRAWVERTS) / Bsp::DRAW_VERT_RECORD,
        numIndexes = r.Length(Bsp::LUMP_DRAWINDEXES) / Bsp::DRAW_INDEX_RECORD;
    int numShaders = static_cast<int>(cm.shaders.size());
    cm.surfaces.clear();
    cm.surfaces.resize(numSurfaces);
    FacetBuilder builder;
    // Both buffers live outside the loop so that their storage is reused from surface to surface.
    std::vector<Vec3> points;
    std::vector<int32_t> indexList;
    for (int i = 0; i < numSurfaces; i++) {
        int64_t at = int64_t(i) * Bsp::SURFACE_RECORD;
        int shader = r.I32(Bsp::LUMP_SURFACES, at), type = r.I32(Bsp::LUMP_SURFACES, at + 8);
        int firstVert = r.I32(Bsp::LUMP_SURFACES, at + 12), verts = r.I32(Bsp::LUMP_SURFACES, at + 16);
        int firstIndex = r.I32(Bsp::LUMP_SURFACES, at + 20), indexes = r.I32(Bsp::LUMP_SURFACES, at + 24);
        int width = r.I32(Bsp::LUMP_SURFACES, at + 96), height = r.I32(Bsp::LUMP_SURFACES, at + 100);
        bool triangles = type == 3 && (cm.perPolyCollision || cm_forceTriangles.Get());
        if (type != 2 && !triangles)
            continue;
        if (shader < 0 || shader >= numShaders)
            Sys::Drop("CMod_LoadSurfaces: bad shaderNum: %i", shader);
        auto surface = std::make_unique<CollisionSurface>();
        surface->type = type;
        surface->contents = cm.shaders[shader].contentFlags;
        surface->surfaceFlags = cm.shaders[shader].surfaceFlags;
        if (type == 2) {
            // This limit comes before the 32-bit multiplication below, which therefore cannot
            // overflow.
            if (int64_t(width) * height > CM_MAX_PATCH_VERTS)
                Sys::Drop("CMod_LoadSurfaces: MAX_PATCH_VERTS");
            // The grid's sizes are checked before anything is copied.
            if (width <= 2 || height <= 2)
                Sys::Drop("CM_GeneratePatchFacets: bad parameters: (%i, %i, %p)", width, height,
                          static_cast<const void*>(nullptr));
            // Neighbouring quadratic pieces share their edge row, so a valid side has 2n + 1
            // points: 3, 5, 7 and so on.
            if (!(width & 1) || !(height & 1))
                Sys::Drop("CM_GeneratePatchFacets: even sizes are invalid for quadratic meshes");
            if (width > CM_MAX_GRID_SIZE || height > CM_MAX_GRID_SIZE)
                Sys::Drop("CM_GeneratePatchFacets: source is > MAX_GRID_SIZE");
            // For a patch the vertex count stored in the record is ignored and the grid size is
            // used: a 5 by 3 grid reads 15 points.
            verts = width * height;
        } else {
            if (verts > SHADER_MAX_VERTEXES)
                Sys::Drop("CMod_LoadSurfaces: SHADER_MAX_VERTEXES");
            if (indexes > SHADER_MAX_INDEXES)
                Sys::Drop("CMod_LoadSurfaces: SHADER_MAX_INDEXES");
            if (!RangeWithin(firstIndex, indexes, numIndexes))
                Sys::Drop("CMod_LoadSurfaces: bad index range in surface %i", i);
        }
        // Also refuses a negative vertex count, which must happen before the buffer is resized to
        // it.
        if (!RangeWithin(firstVert, verts, numVerts))
            Sys::Drop("CMod_LoadSurfaces: bad vertex range in surface %i", i);
        points.resize(verts);
        for (int v = 0; v < verts; v++)
            for (int j = 0; j < 3; j++)
                points[v][j] = r.F32(Bsp::LUMP_DRAWVERTS, (int64_t(firstVert) + v) * Bsp::DRAW_VERT_RECORD + j * 4);
        if (type == 2) {
            surface->pc = CM_GeneratePatchFacets(builder, width, height, points.data());
        } else {
            if (verts < 3 || indexes < 3)
                Sys::Drop("CM_GenerateTriangleSoupCollide: bad parameters: (%i, %p, %i, %p)", verts,
                          static_cast<const void*>(points.data()), indexes, static_cast<const void*>(nullptr));
            indexList.resize(indexes);
            for (int k = 0; k < indexes; k++) {
                // Indexes count from the surface's own first vertex, not from the start of the
                // vertex lump, hence the check against verts.
                int index = r.I32(Bsp::LUMP_DRAWINDEXES, (int64_t(firstIndex) + k) * Bsp::DRAW_INDEX_RECORD);
                if (index < 0 || index >= verts)
                    Sys::Drop("CMod_LoadSurfaces: Bad index in trisoup surface");
                indexList[k] = index;
            }
            surface->pc = CM_GenerateTriangleSoupCollide(builder, verts, points.data(), indexes, indexList.data());
        }
        cm.surfaces[i] = std::move(surface);
    }
}

// The spare records form one box brush, for the sgame's box models.
void InitBoxHull() {
    int brush = cm.numBrushes, side0 = cm.numBrushSides, plane0 = cm.numPlanes;
    cm.leafBrushes[cm.numLeafBrushes] = brush;
    CollisionBrush& box = cm.brushes[brush];
    box.numSides = 6;
    box.firstSide = side0;
    box.contents = 0x2000000;
    for (int i = 0; i < 6; i++) {
        int axis = i / 2;
        for (int k = 0; k < 2; k++) {
            // Each of the six steps fills two opposite planes through the origin, as the cleared
            // record leaves the distance at 0.
            CollisionMapPlane& p = cm.planes[plane0 + i * 2 + k];
            std::memset(&p, 0, sizeof(p));
            p.normal[axis] = k == 0 ? 1.0f : -1.0f;
            p.type = uint8_t(k == 0 ? axis : 3 + axis);
            p.signbits = k == 0 ? 0 : uint8_t(1 << axis);
        }
        // Even sides take the positive plane of their pair and odd sides the negative one: side 0
        // uses spare plane 0, side 1 uses plane 3, side 2 uses plane 4 and side 5 uses plane 11.
        cm.brushSides[side0 + i] = {plane0 + i * 2 + (i & 1), 0};
    }
}

// Marks every area reachable through open portals with the same number. The validity stamp is set
// before the recursion, which ends cycles and limits the depth to the number of areas.
void FloodArea(int area, int floodNum) {
    CollisionArea& a = cm.areas[area];
    if (a.floodValid == cm.floodValid) {
        // Meeting an area of another group means that the counters differ between the two
        // directions, because a symmetric table would have put both areas in one group.
        if (a.floodNum != floodNum)
            Sys::Drop("FloodArea_r: reflooded");
        return;
    }
    a.floodNum = floodNum;
    a.floodValid = cm.floodValid;
    for (int other = 0; other < cm.numAreas; other++)
        if (cm.areaPortals[static_cast<size_t>(area) * cm.numAreas + other] > 0)
            FloodArea(other, floodNum);
}

}  // namespace

// Frees all tables, so pointers obtained from CM_ClusterPVS or CM_VisibilityData are no longer
// valid afterwards.
void CM_ClearMap() {
    cm = CollisionModel();
}

void CM_LoadMapFromBytes(Str::StringRef name, const std::string& bytes, const std::string& entityFile) {
    CM_ClearMap();
    try {
        Bsp::LumpDirectory r;
        if (!r.Read(bytes.data(), bytes.size()))
            Sys::Drop("CM_LoadMap: %s is too short for a map header", name);
        // The loaders read lumps at offsets based on their lengths, so the directory has to be
        // checked against the file size first.
        if (int lump = r.FirstLumpOutside(); lump >= 0)
            Sys::Drop("CM_LoadMap: lump %i of %s lies outside the file", lump, name);
        int version = r.Version();
        if (version != 46 && version != 47)
            Sys::Drop("CM_LoadMap: %s has wrong version number (%i should be %i or %i)", name, version, 47, 46);
        LoadShaders(r);
        LoadLeafBrushes(r);
        LoadLeafSurfaces(r);
        LoadLeafs(r);
        LoadPlanes(r);
        LoadBrushSides(r);
        LoadBrushes(r);
        // Checked before the division, because the surface count is needed for the leaf and
        // submodel checks well before LoadSurfaces runs.
        if (r.Length(Bsp::LUMP_SURFACES) % Bsp::SURFACE_RECORD)
            Sys::Drop("CMod_LoadSurfaces: funny lump size");
        int numSurfaces = r.Length(Bsp::LUMP_SURFACES) / Bsp::SURFACE_RECORD;
        // Completes the checks that LoadLeafBrushes and LoadLeafSurfaces could not make. Only leaf
        // brush entries that some leaf uses are tested, whereas all leaf surface entries are.
        for (int i = 0; i < cm.numLeafs; i++)
            for (int j = 0; j < cm.leafs[i].numLeafBrushes; j++) {
                int brush = cm.leafBrushes[cm.leafs[i].firstLeafBrush + j];
                if (brush < 0 || brush >= cm.numBrushes)
                    Sys::Drop("CMod_LoadLeafBrushes: bad brush number %i", brush);
            }
        for (int32_t surface : cm.leafSurfaces)
            if (surface < 0 || surface >= numSurfaces)
                Sys::Drop("CMod_LoadLeafSurfaces: bad surface number %i", surface);
        LoadSubmodels(r, numSurfaces);
        LoadNodes(r);
        // An empty entity file counts as none, and the text inside the map is used.
        if (!entityFile.empty()) {
            cm.entityString = entityFile;
        } else {
            const char* entities = reinterpret_cast<const char*>(r.Data(Bsp::LUMP_ENTITIES));
            // The text ends at the first null byte or at the end of the lump, as the lump need not
            // be terminated.
            cm.entityString.assign(entities, strnlen(entities, r.Length(Bsp::LUMP_ENTITIES)));
        }
        ParseWorldspawn();
        LoadVisibility(r);
        LoadSurfaces(r, numSurfaces);
        InitBoxHull();
        // Until this first flood all areas have number 0 and would compare as connected. With all
        // portals closed it gives each area its own number.
        CM_FloodAreaConnections();
        cm.name = name.str();
    } catch (...) {
        CM_ClearMap();
        throw;
    }
}

// Both files are read before the current model is cleared, so a map that cannot be read leaves the
// previous one in place, unlike a malformed one.
void CM_LoadMap(Str::StringRef name) {
    cmLogger.Debug("CM_LoadMap(%s)", name);
    std::string path = "maps/" + name.str() + ".bsp";
    std::error_code err;
    std::string bytes = FS::PakPath::ReadFile(path, err);
    if (err)
        Sys::Drop("Could not load %s", path);
    std::string entPath = "maps/" + name.str() + ".ent";
    std::string entities;
    if (FS::PakPath::FileExists(entPath)) {
        entities = FS::PakPath::ReadFile(entPath, err);
        if (err)
            Sys::Drop("Could not read file 'maps/%s.ent': %s", name, err.message());
    }
    CM_LoadMapFromBytes(name, bytes, entities);
}

// Walks down from node 0 until the child is a leaf. Without a loaded map it returns 0, which
// CM_LeafCluster and CM_LeafArea then refuse because there are no leafs.
int CM_PointLeafnum(const float point[3]) {
    if (cm.nodes.empty())
        return 0;
    int num = 0;
    while (num >= 0) {
        const CollisionNode& node = cm.nodes[num];
        const CollisionMapPlane& p = cm.planes[node.plane];
        float d = p.type < 3 ? point[p.type] - p.dist
                             : p.normal[0] * point[0] + p.normal[1] * point[1] + p.normal[2] * point[2] - p.dist;
        // A point exactly on the plane goes to the front child. The loop stops at a negative
        // number, so a child of -3 yields leaf 2.
        num = d < 0 ? node.children[1] : node.children[0];
    }
    return -1 - num;
}

int CM_LeafCluster(int leaf) {
    if (leaf < 0 || leaf >= cm.numLeafs)
        Sys::Drop("CM_LeafCluster: bad number");
    return cm.leafs[leaf].cluster;
}

int CM_LeafArea(int leaf) {
    if (leaf < 0 || leaf >= cm.numLeafs)
        Sys::Drop("CM_LeafArea: bad number");
    return cm.leafs[leaf].area;
}

const uint8_t* CM_ClusterPVS(int cluster) {
    if (cm.visibility.empty())
        return nullptr;
    // An unvised map has a single row, so every cluster gets the start of the table. A cluster out
    // of range gets the same pointer, not null.
    if (!cm.vised || cluster < 0 || cluster >= cm.numClusters)
        return cm.visibility.data();
    return cm.visibility.data() + static_cast<size_t>(cluster) * cm.clusterBytes;
}

CM_Visibility CM_VisibilityData() {
    // An unvised map keeps one all-visible row, not a row per cluster.
    if (!cm.vised)
        return {};
    return {cm.visibility.data(), cm.numClusters, cm.clusterBytes};
}

bool CM_AreasConnected(int area1, int area2) {
    if (cm_noAreas.Get())
        return true;
    // A negative area is connected to nothing, not even itself, while a number that is too large
    // is a drop.
    if (area1 < 0 || area2 < 0)
        return false;
    if (area1 >= cm.numAreas || area2 >= cm.numAreas)
        Sys::Drop("area >= cm.numAreas");
    return cm.areas[area1].floodNum == cm.areas[area2].floodNum;
}

void CM_FloodAreaConnections() {
    // Raising the stamp makes the marks of the previous flood stale without clearing them. New
    // areas carry stamp 0, so the first flood must already use 1.
    cm.floodValid++;
    int floodNum = 0;
    for (int i = 0; i < cm.numAreas; i++) {
        if (cm.areas[i].floodValid == cm.floodValid)
            continue;
        // With four areas and only the portal between 0 and 2 open, areas 0 and 2 get number 1,
        // area 1 gets 2 and area 3 gets 3.
        floodNum++;
        FloodArea(i, floodNum);
    }
}

// Counts open portals between two areas instead of storing a flag. With two doors open the counter
// is 2, and closing one leaves 1, so the areas stay connected.
void CM_AdjustAreaPortalState(int area1, int area2, bool open) {
    if (area1 < 0 || area2 < 0)
        return;
    if (area1 >= cm.numAreas || area2 >= cm.numAreas)
        Sys::Drop("CM_AdjustAreaPortalState: bad area number");
    // Both directions change together, which keeps the table symmetric as FloodArea requires.
    int32_t& ab = cm.areaPortals[static_cast<size_t>(area1) * cm.numAreas + area2];
    int32_t& ba = cm.areaPortals[static_cast<size_t>(area2) * cm.numAreas + area1];
    if (open) {
        ab++;
        ba++;
    } else if (ba != 0) {
        ab--;
        ba--;
        if (ba < 0)
            Sys::Drop("CM_AdjustAreaPortalState: negative reference count");
    }
    CM_FloodAreaConnections();
}
