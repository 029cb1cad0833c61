/*
 * Turns the loaded world's BSP tree and cluster bit rows into answers about sight, and into
 * surfaces handed to callbacks for drawing or lighting. For a view, a point's leaf gives a
 * cluster, its row stamps the reachable leaves and their ancestors, and a walk from the root
 * follows the stamps. The light walk reads the same slot and counters, so it must run after the
 * view it belongs to has been marked. Surfaces carry stamps against viewCount and lightCount,
 * because several leaves may list the same one. The point-to-point tests use only the tree and the
 * rows.
 */
#include "renderer/world/WorldVisibility.h"
#include "renderer/world/WorldDrop.h"

#include <algorithm>
#include <unordered_set>

namespace {

int ClusterOf(const World& world, const Vec3& p) {
    return R_PointInLeaf(&world, p)->cluster;
}

// Looks up p2's cluster as a bit in the row of p1's cluster. Without rows, or with p1's cluster
// past the last row, the world's single all-visible row stands in, and its own size then bounds
// the lookup.
bool InPVS(const World& world, const uint8_t* rows, const Vec3& p1, const Vec3& p2) {
    int c1 = ClusterOf(world, p1);
    int c2 = ClusterOf(world, p2);
    if (c1 < 0 || c2 < 0) {
        return false;
    }
    const uint8_t* row = world.allVisibleRow.data();
    size_t rowSize = world.allVisibleRow.size();
    if (rows && c1 < world.clusterCount) {
        row = rows + static_cast<size_t>(c1) * world.clusterRowBytes;
        rowSize = world.clusterRowBytes;
    }
    // The low three bits of the cluster pick the bit and the rest pick the byte: cluster 13 is
    // byte 1, bit 5.
    size_t byte = static_cast<size_t>(c2) >> 3;
    if (byte >= rowSize) {
        // A cluster beyond the stored rows has no bits to say no.
        return true;
    }
    return (row[byte] & (1 << (c2 & 7))) != 0;
}

// A set bit in the area mask means hidden. Without a mask, or for an area the mask does not reach,
// nothing is hidden.
bool AreaHidden(const ViewForWorld& view, int area) {
    if (!view.areaMask || area < 0 || area / 8 >= view.areaMaskBytes) {
        return false;
    }
    return (view.areaMask[area >> 3] & (1 << (area & 7))) != 0;
}

}  // namespace

const WorldNode* R_PointInLeaf(const World* world, const Vec3& point) {
    if (!world || world->nodes.empty()) {
        WorldDrop("R_PointInLeaf: bad model");
    }
    const WorldNode* node = world->Root();
    while (node->nodeKind == -1) {
        float d = DotProduct(point, node->plane->normal) - node->plane->dist;
        // A point exactly on the plane goes to children[1]. WalkNodes breaks the tie the same way
        // when it chooses the nearer child.
        node = d > 0 ? node->children[0] : node->children[1];
    }
    return node;
}

// Widens a cluster's row by one step: the result also holds whatever is visible from the clusters
// this one sees. The merge writes into the world's row storage even though the world is const, so
// a first call for a cluster changes shared data.
const uint8_t* ExpandedClusterRow(const World& world, int cluster) {
    if (cluster < 0 || cluster >= world.clusterCount || world.expandedClusterRows.empty() || !world.clusterRows) {
        return nullptr;
    }
    const size_t rowBytes = static_cast<size_t>(world.clusterRowBytes);
    uint8_t* dest = &world.expandedClusterRows[static_cast<size_t>(cluster) * rowBytes];
    // The flag makes the merge run once per cluster; later calls return the finished row directly.
    if (world.expandedRowsDone.size() > static_cast<size_t>(cluster) && !world.expandedRowsDone[cluster]) {
        world.expandedRowsDone[cluster] = 1;
        // Merged in 32-bit words: bytes past the last whole word stay as
        // the row has them.
        const size_t wordBytes = rowBytes / 4 * 4;
        const uint8_t* source = world.clusterRows + static_cast<size_t>(cluster) * rowBytes;
        // Limits the scan to bytes that can name a real cluster, so padding at the end of a row is
        // not taken for cluster numbers. With 10 clusters that is 2 bytes at most.
        const size_t sourceBytes = std::min(rowBytes, (static_cast<size_t>(world.clusterCount) + 7) / 8);
        for (size_t b = 0; b < sourceBytes; b++) {
            // Each pass takes the lowest set bit and then clears it, so 0x12 yields bits 1 and 4.
            // Clusters therefore come in rising order, which is why the first one past the count
            // can end the loop.
            for (unsigned bits = source[b]; bits; bits &= bits - 1) {
                size_t c = b * 8 + static_cast<size_t>(__builtin_ctz(bits));
                if (c >= static_cast<size_t>(world.clusterCount)) {
                    break;
                }
                const uint8_t* other = world.clusterRows + c * rowBytes;
                for (size_t k = 0; k < wordBytes; k++) {
                    dest[k] |= other[k];
                }
            }
        }
    }
    return dest;
}

bool InPVSWorld(const World& world, const Vec3& p1, const Vec3& p2) {
    if (world.expandedClusterRows.empty()) {
        return InPVS(world, nullptr, p1, p2);
    }
    int c1 = world.nodes.empty() ? -1 : ClusterOf(world, p1);
    // Called for its side effect: the row of p1's cluster has to be merged before InPVS reads it
    // from the same storage.
    ExpandedClusterRow(world, c1);
    return InPVS(world, world.expandedClusterRows.data(), p1, p2);
}

bool InPVSExternal(const World& world, const Vec3& p1, const Vec3& p2) {
    return InPVS(world, world.clusterRows, p1, p2);
}

void WorldVisibility::UpdateVisibleLeaves(World& world, const ViewForWorld& view, const VisibilitySettings& settings,
                                          const WorldWalkOutput& output) {
    // Leaving here keeps the previous view's bounds, stamps and viewCount untouched.
    if (!settings.drawWorld || (view.flags & 0x1) || world.nodes.empty()) {
        return;
    }
    // The box starts inside out, so the first leaf merged sets both ends. If no leaf is added,
    // mins stay above maxs.
    visibleMins = {99999, 99999, 99999};
    visibleMaxs = {-99999, -99999, -99999};
    // Makes the frameStamp of surfaces seen in earlier views stale, so each can be added again. It
    // must come before any surface is added.
    viewCount++;
    // Once a sky view has collected its leaves, later sky views draw that list directly, without
    // marking or walking. The 31 sets the bits of all five frustum planes.
    if ((view.flags & 0x8) && !world.skyNodeList.empty()) {
        for (WorldNode* leaf : world.skyNodeList) {
            AddLeafSurfaces(world, leaf, 31, view, settings, output);
        }
        return;
    }
    // With the PVS locked, slot_ and its stamps stay as they were, so the walk shows the old
    // visible set from the new viewpoint.
    if (!settings.lockPvs) {
        const WorldNode* leaf = R_PointInLeaf(&world, view.visibilityPoint);
        int cluster = leaf->cluster;
        // The stamps in every slot were made with the old area mask, so all five are given up and
        // the current cluster is marked afresh in slot 0.
        if (view.areaMaskModified) {
            for (int& c : slotClusters_) {
                c = -1;
            }
            slot_ = 0;
            MarkSlot(world, 0, cluster, leaf, view, settings, output);
        } else if (settings.showClusterModified) {
            // Marks again even if the cluster is already cached, so MarkSlot can print its notice
            // as soon as the setting is switched on.
            slot_ = (slot_ + 1) % 5;
            MarkSlot(world, slot_, cluster, leaf, view, settings, output);
        } else {
            int found = -1;
            for (int i = 0; i < 5; i++) {
                if (slotClusters_[i] == cluster) {
                    found = i;
                    break;
                }
            }
            if (found >= 0) {
                if (settings.showCluster && slotClusters_[found] != slotClusters_[slot_]) {
                    Log::Notice("found cluster:%i  area:%i  index:%i", cluster, leaf->area, found);
                }
                slot_ = found;
            } else {
                // Overwrites the slot after the current one, wrapping from 4 to 0. A cache hit
                // moves slot_ too, so this is not strictly the oldest entry.
                slot_ = (slot_ + 1) % 5;
                MarkSlot(world, slot_, cluster, leaf, view, settings, output);
            }
        }
    }
    visitedNodes.clear();
    WalkNodes(world, world.Root(), 31, view, settings, output);
    AddLoneFlares(world, view, settings, output);
}

void WorldVisibility::AddLoneFlares(World& world, const ViewForWorld& view, const VisibilitySettings& settings,
                                    const WorldWalkOutput& output) {
    // Collecting the flares takes a set of all leaf surfaces and a tree descent per flare, so the
    // list is kept until another world is passed in.
    if (loneFlaresOf_ != &world) {
        loneFlaresOf_ = &world;
        loneFlares_.clear();
        // Both leaf arrays count as listed, since the surface drawn for a leaf entry can differ
        // from the one in leafSurfaces at the same index.
        std::unordered_set<const WorldSurface*> listed(world.leafSurfaces.begin(), world.leafSurfaces.end());
        listed.insert(world.leafDrawSurfaces.begin(), world.leafDrawSurfaces.end());
        const int count = world.surfaceCount();
        // Only the first submodel's surfaces are searched, clamped to the table. With 100
        // surfaces, a range starting at 90 with length 20 ends at 100.
        const int first = world.submodels.empty() ? 0 : std::clamp(world.submodels[0].firstSurface, 0, count);
        const int last = world.submodels.empty()
                             ? count
                             : std::clamp(first + world.submodels[0].surfaceCount, first, count);
        for (int i = first; i < last; i++) {
            WorldSurface* surface = &world.surfaces[i];
            if (surface->data && surface->data->type == SURFACE_FLARE && !listed.count(surface)) {
                const auto* flare = static_cast<const WorldFlare*>(surface->data);
                loneFlares_.push_back({surface, R_PointInLeaf(&world, flare->origin)});
            }
        }
    }
    for (const LoneFlare& f : loneFlares_) {
        if (settings.walkAll || f.leaf->visStamps[slot_] == counters_[slot_]) {
            AddWorldSurface(f.surface, f.surface->fogNumber, 0, view, settings, output, true);
        }
    }
}

// Each node holds one stamp per slot, and raising the slot's counter unmarks the whole tree at
// once without touching a node.
void WorldVisibility::MarkSlot(World& world, int slot, int cluster, const WorldNode* leaf, const ViewForWorld& view,
                               const VisibilitySettings& settings, const WorldWalkOutput& output) {
    int counter = ++counters_[slot];
    slotClusters_[slot] = cluster;
    if (settings.showCluster) {
        Log::Notice("update cluster:%i  area:%i  index:%i", cluster, leaf->area, slot);
    }
    if (settings.noVis || cluster == -1) {
        for (WorldNode& node : world.nodes) {
            node.visStamps[slot] = counter;
        }
        return;
    }
    const uint8_t* row = world.allVisibleRow.data();
    if (world.clusterRows && cluster >= 0 && cluster < world.clusterCount) {
        row = world.clusterRows + static_cast<size_t>(cluster) * world.clusterRowBytes;
    }
    for (WorldNode& node : world.nodes) {
        int c = node.cluster;
        // A cluster outside the rows counts as visible here, so the area test below is what drops
        // nodes that have no area.
        bool visible = !world.clusterRows || c < 0 || c >= world.clusterCount || (row[c >> 3] & (1 << (c & 7)));
        if (!visible || node.area == -1 || AreaHidden(view, node.area)) {
            continue;
        }
        // Sky views add the visible leaves right here instead of stamping them for the walk. The
        // first 32 are kept for the shortcut in UpdateVisibleLeaves.
        if (view.flags & 0x8) {
            if (world.skyNodeList.size() < 32) {
                world.skyNodeList.push_back(&node);
            }
            AddLeafSurfaces(world, &node, 31, view, settings, output);
            continue;
        }
        // Ancestors are stamped as well, because WalkNodes gives up at the first unstamped node.
        // The climb stops at a stamped one, since everything above it was stamped by an earlier
        // leaf.
        for (WorldNode* n = &node; n && n->visStamps[slot] != counter; n = n->parent) {
            n->visStamps[slot] = counter;
        }
    }
}

// Recurses into the child on the viewer's side and loops on to the far one, which gives
// front-to-back order and keeps the recursion shallower.
void WorldVisibility::WalkNodes(World& world, WorldNode* node, int planeBits, const ViewForWorld& view,
                                const VisibilitySettings& settings, const WorldWalkOutput& output) {
    while (true) {
        if (node->visStamps[slot_] != counters_[slot_] && !settings.walkAll) {
            return;
        }
        if (node->nodeKind != -1 && node->leafSurfaceCount == 0) {
            return;
        }
        if (!settings.noCull) {
            for (int i = 0; i < 5; i++) {
                if (!(planeBits & (1 << i))) {
                    continue;
                }
                int side = BoxPlaneSide(node->mins, node->maxs, view.frustum[i]);
                if (side == 2) {
                    return;
                }
                // A box wholly in front of a plane contains children that are too, so the plane is
                // not tested again below. From 31, passing plane 2 leaves 27.
                if (side == 1) {
                    planeBits &= ~(1 << i);
                }
            }
        }
        visitedNodes.push_back(node);
        if (node->nodeKind != -1) {
            AddLeafSurfaces(world, node, planeBits, view, settings, output);
            return;
        }
        float d = DotProduct(view.origin, node->plane->normal) - node->plane->dist;
        int first = d > 0 ? 0 : 1;
        WalkNodes(world, node->children[first], planeBits, view, settings, output);
        node = node->children[first ^ 1];
    }
}

void WorldVisibility::AddLeafSurfaces(World& world, WorldNode* leaf, int planeBits, const ViewForWorld& view,
                                      const VisibilitySettings& settings, const WorldWalkOutput& output) {
    BoundsMerge(visibleMins, visibleMaxs, leaf->mins, leaf->maxs);
    for (int i = 0; i < leaf->leafSurfaceCount; i++) {
        int index = leaf->firstLeafSurface + i;
        WorldSurface* draw = world.leafDrawSurfaces[index];
        AddWorldSurface(draw, draw->fogNumber, planeBits, view, settings, output, true);
        // Stamped after the add on purpose: where both arrays hold the same surface, stamping
        // first would make AddWorldSurface take it for already drawn.
        world.leafSurfaces[index]->frameStamp = viewCount;
    }
}

void WorldVisibility::AddWorldSurface(WorldSurface* surface, int fogNumber, int planeBits, const ViewForWorld& view,
                                      const VisibilitySettings& settings, const WorldWalkOutput& output,
                                      bool stampOnce) {
    // Leaves share surfaces, so the world walk adds each once per view. A
    // brush model's surfaces belong to no leaf, and every entity placing the
    // model draws them again.
    if (stampOnce) {
        // The stamp is set before any culling, so a surface rejected once is not tested again from
        // another leaf in this view.
        if (surface->frameStamp == viewCount) {
            return;
        }
        surface->frameStamp = viewCount;
    }
    if (!surface->data || (settings.leaveMaterialSurfaces && surface->drawnByMaterials)) {
        return;
    }
    SurfaceType type = surface->data->type;
    if (!settings.noCull) {
        if (type == SURFACE_GRID && settings.noCurves) {
            return;
        }
        if (type == SURFACE_FACE && settings.facePlaneCull) {
            const auto* face = static_cast<const WorldFace*>(surface->data);
            float d = DotProduct(view.origin, face->plane.normal) - face->plane.dist;
            int cull = surface->shader ? surface->shader->cullType : 0;
            // Type 0 drops a face seen from more than 8 units behind, type 2 one seen from more
            // than 8 in front; other types are kept. For a plane at 100, a viewer at 90 gives -10
            // and loses a type 0 face, while one at 95 gives -5 and keeps it.
            if ((cull == 0 && d < -8.0f) || (cull == 2 && d > 8.0f)) {
                culledFaces++;
                return;
            }
        }
        // A flare is a point with no bounds: the back end finds whether it
        // lands in the view when it records it.
        if (type != SURFACE_FACE && type != SURFACE_GRID && type != SURFACE_TRIANGLES && type != SURFACE_VBO_MESH &&
            type != SURFACE_FLARE) {
            return;
        }
        // planeBits of 0 means the enclosing box already lies inside all the planes, so the
        // surface's own box needs no test.
        if (planeBits && output.cullBox && type != SURFACE_FLARE) {
            Vec3 mins, maxs;
            if (type == SURFACE_VBO_MESH) {
                const auto* mesh = static_cast<const WorldVboMesh*>(surface->data);
                mins = mesh->mins;
                maxs = mesh->maxs;
            } else {
                const auto* g = static_cast<const WorldGeometry*>(surface->data);
                mins = g->mins;
                maxs = g->maxs;
            }
            if (output.cullBox(mins, maxs) == 2) {
                culledBoxes++;
                return;
            }
        }
    }
    if (output.append) {
        output.append(surface->data, surface->shader, surface->lightmapIndex, fogNumber);
    }
}

namespace {

// Returns false, with mins and maxs unset, for a null record or a kind without a box here, such as
// a flare. The light walk then skips the surface.
bool SurfaceBounds(const SurfaceRecord* data, Vec3& mins, Vec3& maxs) {
    if (!data) {
        return false;
    }
    switch (data->type) {
        case SURFACE_FACE:
        case SURFACE_GRID:
        case SURFACE_TRIANGLES: {
            const auto* g = static_cast<const WorldGeometry*>(data);
            mins = g->mins;
            maxs = g->maxs;
            return true;
        }
        case SURFACE_VBO_MESH: {
            const auto* m = static_cast<const WorldVboMesh*>(data);
            mins = m->mins;
            maxs = m->maxs;
            return true;
        }
        default:
            return false;
    }
}

}  // namespace

void WorldVisibility::AddLightInteractions(World& world, WorldNode* node, const LightForWorld& light,
                                           const ViewForWorld& view, const LightWalkSettings& settings,
                                           int planeBits, int interactionBits, const LightWalkOutput& output) {
    while (node) {
        // Losing sight of a node clears only bit 0. The walk goes on while other bits remain, so a
        // surface hidden from the viewer can still be reported for them.
        if (node->visStamps[slot_] != counters_[slot_]) {
            interactionBits &= ~1;
        }
        if (!settings.noCull && (interactionBits & 1)) {
            for (int i = 0; i < 5; i++) {
                if (!(planeBits & (1 << i))) {
                    continue;
                }
                int side = BoxPlaneSide(node->mins, node->maxs, view.frustum[i]);
                if (side == 2) {
                    interactionBits &= ~1;
                    break;
                }
                if (side == 1) {
                    planeBits &= ~(1 << i);
                }
            }
        }
        if (!interactionBits) {
            return;
        }
        if (node->nodeKind != -1) {
            for (int i = 0; i < node->leafSurfaceCount; i++) {
                size_t index = static_cast<size_t>(node->firstLeafSurface) + i;
                if (index >= world.leafSurfaces.size()) {
                    break;
                }
                WorldSurface* surface = world.leafSurfaces[index];
                int bits;
                bool firstTime = surface->lightStamp != lightCount;
                if (!firstTime) {
                    // A surface met again through another leaf reports only bits not yet reported
                    // for this light. If it was first reached with 2 and now with 3, the bits are
                    // 3 & ~2 = 1.
                    bits = interactionBits & ~surface->lightSides;
                    if (!bits) {
                        continue;
                    }
                    surface->lightSides |= bits;
                } else {
                    surface->lightSides = bits = interactionBits;
                    surface->lightStamp = lightCount;
                }
                const WorldShader* shader = surface->shader;
                if (!shader || shader->isSky || (!shader->interactLight && shader->noShadows)) {
                    continue;
                }
                if (settings.noCull) {
                    if (output.add) {
                        output.add(surface->data, shader, 63, bits);
                    }
                    // Adds 1 only on the first meeting, so a surface reported twice with different
                    // bits counts once per light.
                    interactionsAdded += firstTime;
                    continue;
                }
                Vec3 mins, maxs;
                SurfaceType type = surface->data ? surface->data->type : SURFACE_BAD;
                if ((type == SURFACE_GRID && settings.noCurves) || !SurfaceBounds(surface->data, mins, maxs)) {
                    interactionsSkipped += firstTime;
                    continue;
                }
                if (!BoundsOverlap(mins, maxs, light.mins, light.maxs) ||
                    (!settings.noLightFrustums && output.cullLightBox && output.cullLightBox(mins, maxs) == 2)) {
                    interactionsSkipped += firstTime;
                    continue;
                }
                if (type == SURFACE_FACE && settings.facePlaneCull) {
                    const auto* face = static_cast<const WorldFace*>(surface->data);
                    float d = light.directional ? DotProduct(face->plane.normal, light.direction)
                                                : DotProduct(face->plane.normal, light.origin) - face->plane.dist;
                    bool kept = shader->cullType == 0 ? d >= -8.0f : shader->cullType == 2 ? d <= 8.0f : true;
                    if (!kept) {
                        interactionsSkipped += firstTime;
                        continue;
                    }
                }
                // 63 sets all six cube sides; it is narrowed only when the setting is on and the
                // callback exists.
                int sides = settings.cullShadowPyramidFaces && output.cubeSideBits ? output.cubeSideBits(mins, maxs) : 63;
                if (output.add) {
                    output.add(surface->data, shader, sides, bits);
                }
                interactionsAdded += firstTime;
            }
            return;
        }
        Plane plane;
        plane.normal = node->plane->normal;
        plane.dist = node->plane->dist;
        plane.type = node->plane->type;
        plane.signbits = node->plane->signbits;
        // Descends only into the side the light's box lies on. When the box straddles the plane,
        // the front child is handled by recursion with its own copies of both bit sets, so what it
        // clears does not affect the back child.
        int side = BoxPlaneSide(light.mins, light.maxs, plane);
        if (side == 1) {
            node = node->children[0];
        } else if (side == 2) {
            node = node->children[1];
        } else {
            AddLightInteractions(world, node->children[0], light, view, settings, planeBits, interactionBits, output);
            node = node->children[1];
        }
    }
}
