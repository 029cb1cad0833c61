/*
 * Packs the world's static surfaces into one shared vertex and index buffer, then optionally
 * merges surfaces of a leaf that share shader, lightmap and fog into single meshes. Grouping comes
 * first, because the sort that follows lays each group out as one unbroken index range. The
 * surfaces' frameStamp, lightStamp and lightSides serve as scratch for group, position in leaf and
 * leaf number, and are reset at the end.
 */
#include "renderer/world/StaticWorldMerge.h"

#include <algorithm>
#include <tuple>

// The casts to WorldGeometry below rely on this type check, so a surface type added here must
// derive from it.
bool IsBufferedSurface(const WorldSurface& surface) {
    if (!surface.data) {
        return false;
    }
    SurfaceType type = surface.data->type;
    if (type != SURFACE_FACE && type != SURFACE_GRID && type != SURFACE_TRIANGLES) {
        return false;
    }
    return surface.shader && !surface.shader->isPortal && surface.shader->autoSpriteMode == 0;
}

void BuildStaticWorldBuffers(World& world, const MapLoadSettings& settings, MapLoadEnvironment& env) {
    int startTime = Sys::Milliseconds();
    int64_t surfaceCount = 0, vertexCount = 0, triangleCount = 0;
    for (const WorldSurface& s : world.surfaces) {
        if (IsBufferedSurface(s)) {
            const auto* g = static_cast<const WorldGeometry*>(s.data);
            surfaceCount++;
            vertexCount += g->VertexCount();
            triangleCount += g->TriangleCount();
        }
    }
    // Leaving here creates no buffers and touches no stamps.
    if (surfaceCount == 0 || vertexCount == 0 || triangleCount == 0) {
        return;
    }
    for (WorldSurface& s : world.surfaces) {
        s.frameStamp = -1;
        s.lightStamp = -1;
        s.lightSides = 0;
    }
    auto surfaceNumber = [&](const WorldSurface* s) { return static_cast<int>(s - world.surfaces.data()); };

    // Merge groups inside each leaf.
    for (size_t n = world.decisionNodeCount; n < world.nodes.size(); n++) {
        const WorldNode& leaf = world.nodes[n];
        int leafNumber = static_cast<int>(n - world.decisionNodeCount);
        for (int p = 0; p < leaf.leafSurfaceCount; p++) {
            WorldSurface* s = world.leafSurfaces[leaf.firstLeafSurface + p];
            // A surface can be listed in several leaves; it stays with the first leaf where it
            // finds a partner.
            if (!IsBufferedSurface(*s) || s->frameStamp != -1) {
                continue;
            }
            s->frameStamp = surfaceNumber(s);
            s->lightStamp = p;
            s->lightSides = leafNumber;
            bool joined = false;
            for (int q = p + 1; q < leaf.leafSurfaceCount; q++) {
                WorldSurface* o = world.leafSurfaces[leaf.firstLeafSurface + q];
                // The first surface of a kind takes every free match in the leaf, so a leaf holds
                // at most one group per shader, lightmap and fog.
                if (!IsBufferedSurface(*o) || o->frameStamp != -1 || o->shader != s->shader ||
                    o->lightmapIndex != s->lightmapIndex || o->fogNumber != s->fogNumber) {
                    continue;
                }
                o->frameStamp = s->frameStamp;
                o->lightStamp = q;
                o->lightSides = leafNumber;
                joined = true;
            }
            if (!joined) {
                // A surface left alone becomes free again, so a later leaf that lists it can still
                // pair it.
                s->frameStamp = -1;
                s->lightStamp = -1;
            }
        }
    }

    std::vector<WorldSurface*> sorted;
    sorted.reserve(surfaceCount);
    for (WorldSurface& s : world.surfaces) {
        if (IsBufferedSurface(s)) {
            sorted.push_back(&s);
        }
    }
    // Leaf number before position keeps a group's members adjacent and in leaf order. Shaders
    // compare by address, so their order can differ between runs.
    std::sort(sorted.begin(), sorted.end(), [](const WorldSurface* a, const WorldSurface* b) {
        return std::make_tuple(a->shader, a->lightmapIndex, a->fogNumber, a->lightSides, a->lightStamp) <
               std::make_tuple(b->shader, b->lightmapIndex, b->fogNumber, b->lightSides, b->lightStamp);
    });

    Log::Debug("...calculating world VBO ( %i verts %i tris )", static_cast<int>(vertexCount),
               static_cast<int>(triangleCount));
    std::vector<SurfaceVertex> vertexes;
    std::vector<SurfaceTriangle> triangles;
    vertexes.reserve(vertexCount);
    triangles.reserve(triangleCount);
    for (WorldSurface* s : sorted) {
        auto* g = static_cast<WorldGeometry*>(s->data);
        // Triangle indexes count from the surface's own first vertex and must be shifted to the
        // shared array. With 4 vertexes already stored, triangle 0, 1, 2 becomes 4, 5, 6.
        // indexOffset counts indexes, not triangles: 2 earlier triangles give 6.
        int base = static_cast<int>(vertexes.size());
        g->indexOffset = static_cast<int>(triangles.size() * 3);
        vertexes.insert(vertexes.end(), g->vertexes.begin(), g->vertexes.end());
        for (const SurfaceTriangle& t : g->triangles) {
            triangles.push_back({{t.indexes[0] + base, t.indexes[1] + base, t.indexes[2] + base}});
        }
    }
    env.CreateStaticWorldBuffers(vertexes, triangles, world.staticVbo, world.staticIbo);

    if (settings.mergeLeafSurfaces) {
        int unmerged = 0;
        std::vector<std::pair<size_t, size_t>> groups;
        // Groups are consecutive in the sorted list.
        for (size_t i = 0; i < sorted.size();) {
            int group = sorted[i]->frameStamp;
            size_t end = i + 1;
            if (group == -1) {
                unmerged++;
                i = end;
                continue;
            }
            while (end < sorted.size() && sorted[end]->frameStamp == group) {
                end++;
            }
            auto mesh = std::make_unique<WorldVboMesh>();
            // Inverted bounds let the first surface merged set both corners.
            mesh->mins = {99999, 99999, 99999};
            mesh->maxs = {-99999, -99999, -99999};
            for (size_t k = i; k < end; k++) {
                const auto* g = static_cast<const WorldGeometry*>(sorted[k]->data);
                BoundsMerge(mesh->mins, mesh->maxs, g->mins, g->maxs);
                mesh->indexCount += g->TriangleCount() * 3;
                mesh->vertexCount += g->VertexCount();
            }
            // A group without triangles gets no mesh, and its surfaces keep their own draw
            // entries.
            if (mesh->indexCount && mesh->vertexCount) {
                const WorldSurface* first = sorted[i];
                // The members' indexes lie back to back, so the first one's offset and the summed
                // count cover the whole group.
                mesh->indexOffset = static_cast<const WorldGeometry*>(first->data)->indexOffset;
                mesh->shader = first->shader;
                mesh->lightmapIndex = first->lightmapIndex;
                mesh->fogNumber = first->fogNumber;
                mesh->vertexBuffer = world.staticVbo;
                mesh->indexBuffer = world.staticIbo;
                mesh->origin = (mesh->mins + mesh->maxs) * 0.5f;
                // Half the box diagonal: a box from 0, 0, 0 to 6, 8, 0 has its origin at 3, 4, 0
                // and radius 5.
                mesh->radius = VectorLength(mesh->maxs - mesh->origin);
                world.mergedRecords.push_back(std::move(mesh));
                groups.emplace_back(i, end);
            }
            i = end;
        }
        // Sized once, before leafDrawSurfaces takes addresses into it; a later resize could leave
        // those pointers dangling.
        world.mergedSurfaces.resize(groups.size());
        std::vector<int> mergedOf(world.surfaces.size(), -1);
        for (size_t g = 0; g < groups.size(); g++) {
            // Records and groups were appended together, so one index fits both, provided
            // mergedRecords was empty on entry.
            WorldVboMesh* mesh = world.mergedRecords[g].get();
            WorldSurface& m = world.mergedSurfaces[g];
            m.frameStamp = -1;
            m.shader = mesh->shader;
            m.lightmapIndex = static_cast<int16_t>(mesh->lightmapIndex);
            m.fogNumber = static_cast<int16_t>(mesh->fogNumber);
            m.data = mesh;
            for (size_t k = groups[g].first; k < groups[g].second; k++) {
                mergedOf[surfaceNumber(sorted[k])] = static_cast<int>(g);
            }
        }
        for (size_t l = 0; l < world.leafSurfaces.size(); l++) {
            // Finding the number by pointer difference requires each leaf entry to point into
            // world.surfaces. Every leaf that lists a merged surface is redirected, not just the
            // one that formed the group; other entries stay as they were.
            int g = mergedOf[surfaceNumber(world.leafSurfaces[l])];
            if (g >= 0) {
                world.leafDrawSurfaces[l] = &world.mergedSurfaces[g];
            }
        }
        Log::Debug("Processed %d surfaces into %d merged, %d unmerged", static_cast<int>(surfaceCount),
                   static_cast<int>(groups.size()), unmerged);
    }
    Log::Debug("world VBO calculation time = %5.2f seconds", (Sys::Milliseconds() - startTime) / 1000.0);

    // Runs with merging off as well, since single surfaces draw from the shared buffers through
    // their own indexOffset. The stamps go back to their starting values only now, after the sort
    // and the group scan have read them.
    for (WorldSurface* s : sorted) {
        auto* g = static_cast<WorldGeometry*>(s->data);
        g->vertexBuffer = world.staticVbo;
        g->indexBuffer = world.staticIbo;
        s->frameStamp = -1;
        s->lightStamp = -1;
        s->lightSides = 0;
    }
}
