/*
 * Turns the surface, vertex and index lumps of a map into World surfaces and the geometry records
 * they point to. LoadWorldSurfaces reads one fixed-size record at a time and hands it to a single
 * SurfaceBuilder, which picks a path by surface type, checks the lump ranges before reading and
 * moves each finished record into world.surfaceRecords. The WorldSurface entries hold plain
 * pointers into that list, so the World must keep it as long as its surfaces. Passes that work on
 * the whole surface list run after the last surface is built.
 */
#include "renderer/world/WorldSurfaces.h"
#include "renderer/world/WorldDrop.h"

#include <cmath>
#include <numeric>

#include "renderer/world/ByteReader.h"
#include "renderer/world/Lightmaps.h"
#include "renderer/world/PatchMesh.h"
#include "renderer/world/TangentSpace.h"

namespace {

// Has to match what ReadFileSurface consumes: 8 ints (32 bytes), 16 skipped, 4 vectors (48) and 2
// ints (8) make 104.
constexpr int SURFACE_RECORD = 104;
// Position 12, two coordinate pairs 16, normal 12 and colour 4 make 44 bytes, the amount
// ReadVertex takes.
constexpr int VERTEX_RECORD = 44;

enum FileSurfaceType { MST_PLANAR = 1, MST_PATCH = 2, MST_TRIANGLE_SOUP = 3, MST_FLARE = 4, MST_FOLIAGE = 5 };

struct FileSurface {
    int shaderNum, fogNum, type, firstVert, numVerts, firstIndex, numIndexes, lightmapNum;
    Vec3 flareOrigin, flareColor, boundsMin, boundsMax, normal;
    int patchWidth, patchHeight;
};

Vec3 ReadVec3(ByteReader& r) {
    Vec3 v;
    v.x = r.F32();
    v.y = r.F32();
    v.z = r.F32();
    return v;
}

// The reads follow the order of the fields in the record, so moving one line shifts the fields
// after it. Nothing is validated here; the builder checks numbers and ranges when it uses them.
FileSurface ReadFileSurface(const uint8_t* data) {
    ByteReader r(data, SURFACE_RECORD);
    FileSurface s;
    s.shaderNum = r.S32();
    s.fogNum = r.S32();
    s.type = r.S32();
    s.firstVert = r.S32();
    s.numVerts = r.S32();
    s.firstIndex = r.S32();
    s.numIndexes = r.S32();
    s.lightmapNum = r.S32();
    r.Skip(16);
    s.flareOrigin = ReadVec3(r);
    s.flareColor = ReadVec3(r);
    // The same 12 bytes serve two meanings: Flare takes them as a colour, Patch as the lower
    // corner of the bounds. They are read once, so the reader stays aligned for boundsMax.
    s.boundsMin = s.flareColor;
    s.boundsMax = ReadVec3(r);
    s.normal = ReadVec3(r);
    s.patchWidth = r.S32();
    s.patchHeight = r.S32();
    return s;
}

// The tangent frame is not in the lump; it stays zero until TangentFrames fills it for faces and
// triangle surfaces.
SurfaceVertex ReadVertex(const uint8_t* data, const SurfaceLoadContext& context) {
    ByteReader r(data, VERTEX_RECORD);
    SurfaceVertex v;
    v.position = ReadVec3(r);
    v.texCoords[0] = r.F32();
    v.texCoords[1] = r.F32();
    v.lightmapCoords[0] = r.F32();
    v.lightmapCoords[1] = r.F32();
    v.normal = ReadVec3(r);
    r.Bytes(v.color, 4);
    if (context.lighting.overbrightClamping) {
        R_ShiftLightingColor(v.color, context.lighting.mapOverBrightBits);
    }
    return v;
}


// Builds one surface at a time and keeps state between calls: the counters add up over the map,
// while shaderNotDrawn_ belongs to the surface being built. The context is held by reference and
// must outlive the builder.
class SurfaceBuilder {
public:
    SurfaceBuilder(World& world, const SurfaceLoadContext& context) : world_(world), context_(context) {
        // Whole records only: a length of 100 bytes gives 2 vertexes, and the 12 bytes left over
        // cannot be addressed.
        vertexCount_ = context.vertexLump.length / VERTEX_RECORD;
        indexCount_ = context.indexLump.length / 4;
    }

    // In each case Common has to run before the record is made, because Patch and Triangles read
    // the shaderNotDrawn_ it sets.
    void Build(int number, const FileSurface& in, WorldSurface& out) {
        // Map compilers leave fog numbers on surfaces of maps without fog
        // (flares carrying 0 are common): such a surface is drawn unfogged.
        if (in.fogNum < -1 || in.fogNum >= context_.fogRecordCount) {
            // Only the first offender is remembered, with the total, so that the loader can give
            // one warning for the map instead of one for each surface.
            if (badFogSurfaces++ == 0) {
                firstBadFogSurface = number;
                firstBadFogNumber = in.fogNum;
            }
            out.fogNumber = 0;
        } else {
            // World fog 0 means "no fog", so file numbers move up by one: -1 becomes 0 and file
            // fog 2 becomes 3.
            out.fogNumber = static_cast<int16_t>(in.fogNum + 1);
        }
        switch (in.type) {
            case MST_PLANAR:
                numFaces++;
                Common(in, out, true);
                out.data = Keep(Face(number, in));
                break;
            case MST_PATCH:
                numMeshes++;
                Common(in, out, true);
                out.data = Patch(number, in);
                break;
            case MST_TRIANGLE_SOUP:
            case MST_FOLIAGE:
                (in.type == MST_FOLIAGE ? numFoliages : numTriSurfs)++;
                Common(in, out, false);
                out.data = Triangles(number, in);
                break;
            case MST_FLARE:
                numFlares++;
                Common(in, out, false);
                out.data = Keep(Flare(in));
                break;
            default:
                WorldDrop("Bad surfaceType");
        }
    }

    int numFaces = 0, numMeshes = 0, numTriSurfs = 0, numFlares = 0, numFoliages = 0;
    int badFogSurfaces = 0, firstBadFogSurface = 0, firstBadFogNumber = 0;

private:
    // Ownership goes to the world. The returned pointer stays valid when surfaceRecords grows,
    // since growth moves the unique_ptrs and not the records they own.
    SurfaceRecord* Keep(std::unique_ptr<SurfaceRecord> record) {
        SurfaceRecord* raw = record.get();
        world_.surfaceRecords.push_back(std::move(record));
        return raw;
    }

    // Surfaces that are not drawn share one record, made on first need, so code that changes the
    // record behind one such surface changes it for the others too.
    SurfaceRecord* Skip() {
        if (!skip_) {
            skip_ = Keep(std::make_unique<SurfaceRecord>(SURFACE_SKIP));
        }
        return skip_;
    }

    // The shader lookup comes first because it drops on a bad number, before the same number
    // indexes shaderRecords below.
    void Common(const FileSurface& in, WorldSurface& out, bool lit) {
        out.shader = context_.shaderForNum(in.shaderNum);
        // Single-shader mode leaves sky surfaces with their own shader, and the others too when
        // there is no default shader.
        if (context_.settings.singleShader && !out.shader->isSky) {
            out.shader = context_.defaultShader ? context_.defaultShader : out.shader;
        }
        // Read from the map's own shader record and not from out.shader, so the single-shader
        // replacement above does not affect it.
        shaderNotDrawn_ = (world_.shaderRecords[in.shaderNum].surfaceFlags & 0x80) != 0;
        if (lit && (context_.lighting.lightMapping || context_.lighting.deluxeMapping)) {
            int16_t lm = static_cast<int16_t>(in.lightmapNum);
            // With deluxe mapping, file numbers above 1 are halved: 4 and 5 both give 2. Numbers
            // of 1 or less, negative ones included, pass unchanged.
            if (context_.lighting.deluxeMapping && lm > 1) {
                lm = static_cast<int16_t>(lm >> 1);
            }
            out.lightmapIndex = lm;
        } else {
            out.lightmapIndex = -1;
        }
    }

    void CheckVertexRange(int number, int64_t first, int64_t count) {
        if (!RangeInside(first, count, 1, static_cast<uint64_t>(vertexCount_))) {
            WorldDrop("LoadMap: surface %i has vertexes outside the vertex lump in %s", number, context_.mapName);
        }
    }
    void CheckIndexRange(int number, int64_t first, int64_t count) {
        if (!RangeInside(first, count, 1, static_cast<uint64_t>(indexCount_))) {
            WorldDrop("LoadMap: surface %i has indexes outside the index lump in %s", number, context_.mapName);
        }
    }

    // Does no range check, so callers run CheckVertexRange first. The 64-bit number keeps the byte
    // offset from overflowing, which 32 bits would do past about 48 million vertexes.
    const SurfaceVertex Vertex(int64_t n) const {
        return ReadVertex(context_.vertexLump.data + n * VERTEX_RECORD, context_);
    }

    // Vertexes and triangles of a face or triangle surface; false when the
    // surface has fewer than 3 indexes.
    bool ReadGeometry(int number, const FileSurface& in, WorldGeometry& geometry, bool boundsFromVertexes) {
        // The range is checked before reserve and the reads, as numVerts comes straight from the
        // file.
        CheckVertexRange(number, in.firstVert, in.numVerts);
        geometry.vertexes.reserve(in.numVerts);
        for (int i = 0; i < in.numVerts; i++) {
            geometry.vertexes.push_back(Vertex(static_cast<int64_t>(in.firstVert) + i));
            if (boundsFromVertexes) {
                BoundsAddPoint(geometry.vertexes.back().position, geometry.mins, geometry.maxs);
            }
        }
        // The vertexes, and the bounds if asked for, are already filled at this point; only the
        // triangle list stays empty.
        if (in.numIndexes < 3) {
            return false;
        }
        CheckIndexRange(number, in.firstIndex, in.numIndexes);
        // Indexes left over after the last full triangle are ignored: 7 indexes make 2 triangles.
        int triangles = in.numIndexes / 3;
        geometry.triangles.resize(triangles);
        const uint8_t* indexes = context_.indexLump.data + static_cast<int64_t>(in.firstIndex) * 4;
        for (int t = 0; t < triangles; t++) {
            for (int k = 0; k < 3; k++) {
                ByteReader r(indexes + (t * 3 + k) * 4, 4);
                int32_t index = r.S32();
                // Indexes count from the surface's own first vertex, not from the start of the
                // lump. RecentreTexCoords and TangentFrames use them unchecked, so this test
                // protects both.
                if (index < 0 || index >= in.numVerts) {
                    WorldDrop("Bad index in face surface");
                }
                geometry.triangles[t].indexes[k] = index;
            }
        }
        return true;
    }

    // A vertex used by several triangles is handed to BuildTangentFrame once for each of them, in
    // triangle order; nothing is averaged here.
    static void TangentFrames(WorldGeometry& geometry) {
        for (const SurfaceTriangle& tri : geometry.triangles) {
            SurfaceVertex* v[3] = {&geometry.vertexes[tri.indexes[0]], &geometry.vertexes[tri.indexes[1]],
                                   &geometry.vertexes[tri.indexes[2]]};
            Vec3 tangent, binormal;
            TriangleTangents(tangent, binormal, v[0]->position, v[1]->position, v[2]->position, v[0]->texCoords,
                             v[1]->texCoords, v[2]->texCoords);
            for (SurfaceVertex* corner : v) {
                BuildTangentFrame(tangent, binormal, corner->normal, corner->tangentFrame);
            }
        }
    }

    // The radius is half the box diagonal: a box from (0, 0, 0) to (6, 4, 12) gets origin (3, 2,
    // 6) and radius 7. If no point was added, the start values of mins and maxs give origin zero
    // and a radius of about 173203.
    static void FinishBounds(WorldGeometry& geometry) {
        geometry.origin = (geometry.mins + geometry.maxs) * 0.5f;
        geometry.radius = VectorLength(geometry.maxs - geometry.origin);
    }

    // Faces are built in full even when shaderNotDrawn_ is set, unlike patches and triangle
    // surfaces. Their bounds cover all their vertexes, whether a triangle uses them or not.
    std::unique_ptr<SurfaceRecord> Face(int number, const FileSurface& in) {
        auto face = std::make_unique<WorldFace>();
        if (ReadGeometry(number, in, *face, true)) {
            RecentreTexCoords(face->vertexes, face->triangles);
        }
        face->plane.normal = in.normal;
        // The normal comes from the file but the distance does not: it is worked out so that the
        // plane passes through the first vertex. A face without vertexes gets 0.
        face->plane.dist = face->vertexes.empty() ? 0.0f : DotProduct(in.normal, face->vertexes[0].position);
        ClassifyPlane(face->plane);
        TangentFrames(*face);
        FinishBounds(*face);
        return face;
    }

    SurfaceRecord* Triangles(int number, const FileSurface& in) {
        // Returns before any geometry is read, so the vertex and index ranges of such a surface
        // are not checked.
        if (shaderNotDrawn_) {
            return Skip();
        }
        auto tris = std::make_unique<WorldTriangles>();
        if (ReadGeometry(number, in, *tris, false)) {
            // Bounds grow from triangle corners, so a vertex that no triangle uses does not widen
            // them. This is why ReadGeometry is told not to add points itself.
            for (const SurfaceTriangle& tri : tris->triangles) {
                for (int k = 0; k < 3; k++) {
                    BoundsAddPoint(tris->vertexes[tri.indexes[k]].position, tris->mins, tris->maxs);
                }
            }
            TangentFrames(*tris);
            RecentreTexCoords(tris->vertexes, tris->triangles);
        }
        FinishBounds(*tris);
        return Keep(std::move(tris));
    }

    SurfaceRecord* Patch(int number, const FileSurface& in) {
        if (shaderNotDrawn_) {
            return Skip();
        }
        // The unsigned cast makes a negative size huge, so one comparison rejects both negative
        // and oversized values. A size of 0 passes and gives no control points.
        if (static_cast<unsigned>(in.patchWidth) > MAX_PATCH_SIZE ||
            static_cast<unsigned>(in.patchHeight) > MAX_PATCH_SIZE) {
            WorldDrop("ParseMesh: bad size");
        }
        int count = in.patchWidth * in.patchHeight;
        CheckVertexRange(number, in.firstVert, count);
        // The buffer is reused from patch to patch; the loop below overwrites each entry, so
        // nothing remains of the previous patch.
        controlPoints_.resize(count);
        float minS = 99999, maxS = -99999, minT = 99999, maxT = -99999;
        for (int i = 0; i < count; i++) {
            SurfaceVertex& v = controlPoints_[i];
            v = Vertex(static_cast<int64_t>(in.firstVert) + i);
            minS = std::min(minS, v.texCoords[0]);
            maxS = std::max(maxS, v.texCoords[0]);
            minT = std::min(minT, v.texCoords[1]);
            maxT = std::max(maxT, v.texCoords[1]);
        }
        if (count > 0) {
            // One whole-number shift for the entire patch keeps repeating textures in place. S
            // from 7.25 to 9.25 has its middle at 8.25, so 8 is subtracted and the range becomes
            // -0.75 to 1.25.
            float shiftS = std::nearbyint((minS + maxS) * 0.5f);
            float shiftT = std::nearbyint((minT + maxT) * 0.5f);
            for (SurfaceVertex& v : controlPoints_) {
                v.texCoords[0] -= shiftS;
                v.texCoords[1] -= shiftT;
            }
        }
        auto grid = SubdividePatch(in.patchWidth, in.patchHeight, controlPoints_.data(), context_.settings.subdivisions);
        // The group sphere comes from the box stored in the file, not from the points of the
        // subdivided grid. The distance from a corner to the centre is half the diagonal.
        grid->groupOrigin = (in.boundsMin + in.boundsMax) * 0.5f;
        grid->groupRadius = VectorLength(in.boundsMin - grid->groupOrigin);
        return Keep(std::move(grid));
    }

    std::unique_ptr<SurfaceRecord> Flare(const FileSurface& in) {
        auto flare = std::make_unique<WorldFlare>();
        flare->origin = in.flareOrigin;
        flare->color = in.flareColor;
        flare->normal = in.normal;
        return flare;
    }

    World& world_;
    const SurfaceLoadContext& context_;
    int64_t vertexCount_ = 0;
    int64_t indexCount_ = 0;
    bool shaderNotDrawn_ = false;
    SurfaceRecord* skip_ = nullptr;
    std::vector<SurfaceVertex> controlPoints_;
};

// Returns the root of v and shortens the path on the way by pointing visited entries at their
// grandparent. With the chain 3, 2, 1, 0, a search from 3 links 3 to 1 and returns 0.
int FindPiece(std::vector<int>& parent, int v) {
    while (parent[v] != v) {
        parent[v] = parent[parent[v]];
        v = parent[v];
    }
    return v;
}

}  // namespace

void ClassifyPlane(WorldPlane& plane) {
    const Vec3& n = plane.normal;
    // Comparisons are exact and only positive axes count as axial: (-1, 0, 0) gets type 3.
    if (n.x == 1.0f) {
        plane.type = 0;
    } else if (n.y == 1.0f) {
        plane.type = 1;
    } else if (n.z == 1.0f) {
        plane.type = 2;
    } else if (n.x == 0.0f && n.y == 0.0f && n.z == 0.0f) {
        plane.type = 4;
    } else {
        plane.type = 3;
    }
    // One bit for each negative component, x lowest: (-0.6, 0, -0.8) gives 1 + 4 = 5.
    plane.signbits = static_cast<uint8_t>((n.x < 0) | ((n.y < 0) << 1) | ((n.z < 0) << 2));
}

void RecentreTexCoords(std::vector<SurfaceVertex>& vertexes, const std::vector<SurfaceTriangle>& triangles) {
    // The pieces are the connected parts of the triangle graph, each named
    // by its smallest vertex number: union-find with the smaller root kept.
    const int n = static_cast<int>(vertexes.size());
    std::vector<int> parent(n);
    std::iota(parent.begin(), parent.end(), 0);
    for (const SurfaceTriangle& tri : triangles) {
        int a = FindPiece(parent, tri.indexes[0]);
        for (int k = 1; k < 3; k++) {
            int b = FindPiece(parent, tri.indexes[k]);
            if (a != b) {
                // Linking the larger root under the smaller keeps each root the lowest vertex
                // number of its piece.
                if (b < a) {
                    std::swap(a, b);
                }
                parent[b] = a;
            }
        }
    }
    std::vector<float> bounds(static_cast<size_t>(n) * 4);
    // Each vertex starts with a box of its own coordinates, laid out as min S, max S, min T, max
    // T. A root's own values are therefore already in its box, which lets the next loop skip
    // roots.
    for (int v = 0; v < n; v++) {
        float* b = &bounds[v * 4];
        b[0] = b[1] = vertexes[v].texCoords[0];
        b[2] = b[3] = vertexes[v].texCoords[1];
    }
    for (int v = 0; v < n; v++) {
        int p = FindPiece(parent, v);
        if (p == v) {
            continue;
        }
        float* b = &bounds[p * 4];
        b[0] = std::min(b[0], vertexes[v].texCoords[0]);
        b[1] = std::max(b[1], vertexes[v].texCoords[0]);
        b[2] = std::min(b[2], vertexes[v].texCoords[1]);
        b[3] = std::max(b[3], vertexes[v].texCoords[1]);
    }
    std::vector<float> shifts(static_cast<size_t>(n) * 2);
    for (int v = 0; v < n; v++) {
        if (FindPiece(parent, v) == v) {
            const float* b = &bounds[v * 4];
            // Taking off 1 before halving centres the range near 0.5 instead of 0. A piece from 5
            // to 6 gives (11 - 1) / 2 = 5 and ends up at 0 to 1, and one already at 0 to 1 does
            // not move.
            shifts[v * 2] = std::nearbyint((b[0] + b[1] - 1.0f) * 0.5f);
            shifts[v * 2 + 1] = std::nearbyint((b[2] + b[3] - 1.0f) * 0.5f);
        }
    }
    // All corners of a triangle belong to one piece and get the same shift, so the mapping across
    // the triangle is kept. A vertex that no triangle uses is a piece by itself.
    for (int v = 0; v < n; v++) {
        int p = FindPiece(parent, v);
        vertexes[v].texCoords[0] -= shifts[p * 2];
        vertexes[v].texCoords[1] -= shifts[p * 2 + 1];
    }
}

void LoadWorldSurfaces(World& world, const SurfaceLoadContext& context) {
    Log::Debug("...loading surfaces");
    int64_t count = MapLumpRecordCount(context.mapName, context.surfacesLump, SURFACE_RECORD);
    // The counts returned here are not used; SurfaceBuilder derives its own from the lump lengths.
    MapLumpRecordCount(context.mapName, context.vertexLump, VERTEX_RECORD);
    MapLumpRecordCount(context.mapName, context.indexLump, 4);
    // The list gets its full size before building starts, so each surface is filled in place
    // through a reference.
    world.surfaces.assign(count, WorldSurface{});
    SurfaceBuilder builder(world, context);
    for (int64_t i = 0; i < count; i++) {
        FileSurface in = ReadFileSurface(context.surfacesLump.data + i * SURFACE_RECORD);
        builder.Build(static_cast<int>(i), in, world.surfaces[i]);
    }
    if (builder.badFogSurfaces > 0) {
        Log::Warn("LoadMap: %i surfaces of %s have fog numbers outside its %i fog records (the first, surface %i, "
                  "has %i); they are drawn without fog",
                  builder.badFogSurfaces, context.mapName, context.fogRecordCount, builder.firstBadFogSurface,
                  builder.firstBadFogNumber);
    }
    Log::Debug("...loaded %d faces, %i meshes, %i trisurfs, %i flares %i foliages", builder.numFaces,
               builder.numMeshes, builder.numTriSurfs, builder.numFlares, builder.numFoliages);
    // Stitching is optional, but sharing the edge errors below is not. Both take the whole surface
    // list, so they have to wait until the loop has set every data pointer.
    if (context.settings.stitchCurves) {
        Log::Debug("...stitching LoD cracks");
        int stitched = StitchPatchCracks(world.surfaces, world.surfaceRecords);
        Log::Debug("stitched %d LoD cracks", stitched);
    }
    ShareGridEdgeErrors(world.surfaces);
}
