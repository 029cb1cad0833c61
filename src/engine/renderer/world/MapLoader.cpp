/*
 * Turns the bytes of a map file into a World and its lighting state. ReadMapHeader checks the
 * header and yields pointer and length for each lump; LoadMapFromBytes then runs one MapLoader,
 * whose steps read fixed-size records and link them by pointer. Later steps index arrays that
 * earlier ones filled, so their order matters: shaders and planes before surfaces, surfaces before
 * leaf surfaces and submodels, leaf surfaces before leaves, leaves before visibility. Numbers from
 * the file are checked before they become pointers, and bad ones go to WorldDrop, which the code
 * after it relies on not to return.
 */
#include "renderer/world/MapLoader.h"
#include "renderer/world/WorldDrop.h"

#include <algorithm>
#include <cstring>

#include "renderer/world/ByteReader.h"
#include "renderer/world/EntityString.h"
#include "renderer/world/LightGrid.h"
#include "renderer/world/Lightmaps.h"
#include "renderer/world/StaticWorldMerge.h"
#include "renderer/world/WorldSurfaces.h"

namespace {

using namespace Bsp;

// One read per statement: the reader moves on with each call, so the order of these lines is the
// layout of the record.
Vec3 ReadVec3(ByteReader& r) {
    Vec3 v;
    v.x = r.F32();
    v.y = r.F32();
    v.z = r.F32();
    return v;
}
// Node and leaf bounds are stored as 32-bit integers. A float holds whole numbers exactly up to
// 16777216; larger ones are rounded.
Vec3 ReadIntVec3(ByteReader& r) {
    Vec3 v;
    v.x = static_cast<float>(r.S32());
    v.y = static_cast<float>(r.S32());
    v.z = static_cast<float>(r.S32());
    return v;
}


// Drops the folder and the last extension: "maps/foo.bsp" gives "foo". Only '/' separates folders
// here.
std::string ShortNameOf(const std::string& name) {
    size_t slash = name.rfind('/');
    std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    size_t dot = base.rfind('.');
    // A dot in first place is kept, as cutting there would leave an empty name.
    if (dot != std::string::npos && dot > 0) {
        base.resize(dot);
    }
    return base.substr(0, 63);
}

// Good for one load. It keeps references to the caller's arguments, so they must outlive it, and
// Run moves the result out at the end, so a second Run would start from what that move left
// behind.
class MapLoader {
public:
    MapLoader(const std::string& name, const std::string& bytes, MapLoadEnvironment& env,
              const MapLoadSettings& settings, const ExternalVisibility* external)
        : name_(name), bytes_(bytes), env_(env), settings_(settings), external_(external) {}

    // The steps store pointers into world.planes, world.surfaces and world.nodes, so those vectors
    // must not be resized once a later step has linked to them. A new step belongs after the steps
    // whose arrays it indexes.
    MapLoadResult Run() {
        result_.world = std::make_unique<World>();
        World& world = *result_.world;
        MapLightingState& lighting = result_.lighting;
        // The defaults go in before the lighting state is handed to later steps; set afterwards
        // they would overwrite what those steps store. This vector has length 1.05, so it becomes
        // about (0.43, 0.29, 0.86).
        lighting.sunDirection = VectorNormalized(Vec3{0.45f, 0.3f, 0.9f});
        lighting.ambientColor = {settings_.forceAmbient, settings_.forceAmbient, settings_.forceAmbient};
        lighting.mapOverBrightBits = settings_.overbrightDefaultExponent;
        lighting.overbrightClamping = settings_.overbrightDefaultClamp;

        world.name = name_.substr(0, 63);
        world.shortName = ShortNameOf(world.name);
        file_ = ReadMapHeader(name_, bytes_);
        const MapLump* l = file_.lumps;
        // The key is made of lump lengths in bytes, not record counts: 100 planes of 16 bytes show
        // up as 1600. Two maps whose five lengths agree get the same key.
        world.mapKey = fmt::sprintf("%i %i %i %i %i", static_cast<int>(l[LUMP_PLANES].length),
                                    static_cast<int>(l[LUMP_NODES].length), static_cast<int>(l[LUMP_LEAFS].length),
                                    static_cast<int>(l[LUMP_BRUSHES].length),
                                    static_cast<int>(l[LUMP_SURFACES].length));

        // Entity text from a file next to the map takes precedence over the entity lump:
        // "maps/foo.bsp" looks for "maps/foo.ent".
        std::string entPath = world.name;
        size_t dot = entPath.rfind('.');
        size_t slash = entPath.rfind('/');
        // Only a dot after the last slash starts an extension. "maps.v2/foo" has its dot in the
        // folder, so nothing is cut and the path becomes "maps.v2/foo.ent".
        if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
            entPath.resize(dot);
        }
        entPath += ".ent";
        std::error_code err;
        std::string entText = env_.ReadPakFile(entPath, err);
        if (err) {
            // A file that does not exist is the ordinary case and leads to the lump. Any other
            // error ends the load, so an override that is there but unreadable is not silently
            // ignored.
            if (err != std::errc::no_such_file_or_directory) {
                WorldDrop("Could not read file '%s': %s", entPath, err.message());
            }
            entText.clear();
        }
        // An empty override counts as no override. The lump is copied by its length, so its text
        // needs no terminating zero.
        if (entText.empty()) {
            entText.assign(reinterpret_cast<const char*>(l[LUMP_ENTITIES].data), l[LUMP_ENTITIES].length);
        }
        LoadEntityString(world, entText, env_, settings_, lighting);

        LoadShaders(world);
        // Placed after the entity string, so the values handed on are the ones that step left, and
        // before either lightmap branch below.
        env_.SetLightmapColorShift(lighting.mapOverBrightBits, lighting.overbrightClamping);
        if (settings_.precomputedLighting != 0 && settings_.lightMode == 3) {
            lighting.lightMapping = true;
            LoadLightmaps(world, l[LUMP_LIGHTMAPS], env_, lighting);
        } else {
            lighting.lightMapping = false;
            // Without light mapping the lightmap step still runs if deluxe mapping is on.
            // lightMapping stays false, which later makes SetLightingModes turn mode 3 into mode
            // 1.
            if (lighting.deluxeMapping) {
                LoadLightmaps(world, l[LUMP_LIGHTMAPS], env_, lighting);
            }
        }
        LoadPlanes(world);
        // The fog count is taken from the lump because world.fogs is not filled until LoadFogs,
        // which runs later. The callback uses the records that LoadShaders has read.
        SurfaceLoadContext context{name_,
                                   l[LUMP_SURFACES],
                                   l[LUMP_DRAWVERTS],
                                   l[LUMP_DRAWINDEXES],
                                   static_cast<int>(MapLumpRecordCount(name_, l[LUMP_FOGS], 72)),
                                   settings_,
                                   lighting,
                                   [this](int n) { return ShaderForShaderNum(n); },
                                   env_.DefaultShader()};
        LoadWorldSurfaces(world, context);
        LoadLeafSurfaces(world);
        LoadNodesAndLeaves(world);
        LoadSubmodels(world);
        LoadFogs(world);
        LoadVisibility(world);
        LoadLightGrid(world, l[LUMP_LIGHTGRID], settings_, env_, lighting);
        BuildStaticWorldBuffers(world, settings_, env_);
        // Done after the static buffers are built, so every surface in the final list gets the
        // starting value.
        for (WorldSurface& s : world.surfaces) {
            s.frameStamp = -1;
        }
        for (WorldNode& n : world.nodes) {
            n.visStamps[0] = -1;
        }
        // Needs lightMapping, deluxeMapping and the light grid images in their final state, so it
        // follows all the loading steps.
        SetLightingModes(lighting);
        world.hunkBytes = static_cast<int64_t>(bytes_.size());
        // Moving the result hands over the unique_ptr but leaves the World at its address, so
        // pointers stored inside it stay valid.
        return std::move(result_);
    }

private:
    // Looks a shader up the first time its number is used and serves it from shaders_ after that.
    // Records that are never asked for cost no lookup here.
    const WorldShader* ShaderForShaderNum(int n) {
        World& world = *result_.world;
        if (n < 0 || n >= static_cast<int>(world.shaderRecords.size())) {
            WorldDrop("ShaderForShaderNum: bad num %i", n);
        }
        // A reference to the slot, so the assignments below fill the cache itself.
        const WorldShader*& cached = shaders_[n];
        if (!cached) {
            cached = env_.FindShader(world.shaderRecords[n].name, 2, 1);
            // A failed lookup is cached as the default shader, so a missing name is not searched
            // for again with each surface that uses it.
            if (!cached || cached->isDefault) {
                cached = env_.DefaultShader();
            }
        }
        return cached;
    }

    void LoadShaders(World& world) {
        Log::Debug("...loading shaders");
        const MapLump& lump = file_.lumps[LUMP_SHADERS];
        // A record is a 64-byte name and two 32-bit flag words, 72 bytes together.
        int64_t count = MapLumpRecordCount(name_, lump, 72);
        world.shaderRecords.resize(count);
        // Sized with the records, so the single range check in ShaderForShaderNum covers both
        // arrays.
        shaders_.assign(count, nullptr);
        for (int64_t i = 0; i < count; i++) {
            ByteReader r(lump.data + i * 72, 72);
            World::ShaderRecord& record = world.shaderRecords[i];
            record.name = r.FixedString(64);
            record.surfaceFlags = r.S32();
            record.contentFlags = r.S32();
            Log::Debug("loading shader: '%s'", record.name);
        }
    }

    void LoadPlanes(World& world) {
        Log::Debug("...loading planes");
        const MapLump& lump = file_.lumps[LUMP_PLANES];
        // Sixteen bytes: three floats for the normal and one for the distance. ClassifyPlane gets
        // the plane only once both are set.
        int64_t count = MapLumpRecordCount(name_, lump, 16);
        world.planes.resize(count);
        for (int64_t i = 0; i < count; i++) {
            ByteReader r(lump.data + i * 16, 16);
            WorldPlane& plane = world.planes[i];
            plane.normal = ReadVec3(r);
            plane.dist = r.F32();
            ClassifyPlane(plane);
        }
    }

    // Turns surface numbers into pointers, so world.surfaces must have its final size by now.
    void LoadLeafSurfaces(World& world) {
        Log::Debug("...loading mark surfaces");
        const MapLump& lump = file_.lumps[LUMP_LEAFSURFACES];
        int64_t count = MapLumpRecordCount(name_, lump, 4);
        world.leafSurfaces.resize(count);
        for (int64_t i = 0; i < count; i++) {
            ByteReader r(lump.data + i * 4, 4);
            int32_t n = r.S32();
            if (n < 0 || n >= world.surfaceCount()) {
                WorldDrop("LoadMap: invalid surface number %d", n);
            }
            world.leafSurfaces[i] = &world.surfaces[n];
        }
        // A separate copy of the pointers: replacing entries in one list leaves the other as it
        // was.
        world.leafDrawSurfaces = world.leafSurfaces;
    }

    // Nodes and leaves share one array, the numNodes decision nodes first and the leaves behind
    // them. nodeKind tells them apart: -1 for a decision node, 0 for a leaf.
    void LoadNodesAndLeaves(World& world) {
        Log::Debug("...loading nodes and leaves");
        const MapLump& nodeLump = file_.lumps[LUMP_NODES];
        const MapLump& leafLump = file_.lumps[LUMP_LEAFS];
        int64_t numNodes = MapLumpRecordCount(name_, nodeLump, 36);
        int64_t numLeafs = MapLumpRecordCount(name_, leafLump, 48);
        // The walk below starts at nodes[0], so there must be at least one entry. In a map with no
        // nodes, leaf 0 is the root.
        if (numNodes + numLeafs == 0) {
            WorldDrop("LoadMap: %s has no nodes or leaves", name_);
        }
        world.decisionNodeCount = static_cast<int>(numNodes);
        // Given its full size before any child pointer is taken; growing it later would leave
        // those pointers dangling.
        world.nodes.assign(numNodes + numLeafs, WorldNode{});
        world.skyNodeList.reserve(32);
        for (int64_t i = 0; i < numNodes; i++) {
            ByteReader r(nodeLump.data + i * 36, 36);
            WorldNode& node = world.nodes[i];
            node.nodeKind = -1;
            int32_t planeNum = r.S32();
            if (planeNum < 0 || planeNum >= static_cast<int64_t>(world.planes.size())) {
                WorldDrop("LoadMap: node %i has bad plane number %i in %s", static_cast<int>(i), planeNum, name_);
            }
            node.plane = &world.planes[planeNum];
            for (int c = 0; c < 2; c++) {
                int32_t child = r.S32();
                // A child of 0 or more is a node number; a negative one names leaf -1 - child.
                // With 10 nodes, -1 is leaf 0 at index 10 and -3 is leaf 2 at index 12. The 64-bit
                // arithmetic keeps the lowest 32-bit value from overflowing.
                int64_t index = child >= 0 ? child : numNodes - 1 - static_cast<int64_t>(child);
                if ((child >= 0 && child >= numNodes) || (child < 0 && -1 - static_cast<int64_t>(child) >= numLeafs)) {
                    WorldDrop("LoadMap: node %i has bad child number %i in %s", static_cast<int>(i), child, name_);
                }
                node.children[c] = &world.nodes[index];
            }
            node.mins = ReadIntVec3(r);
            node.maxs = ReadIntVec3(r);
        }
        int maxCluster = -1;
        for (int64_t i = 0; i < numLeafs; i++) {
            ByteReader r(leafLump.data + i * 48, 48);
            WorldNode& leaf = world.nodes[numNodes + i];
            leaf.nodeKind = 0;
            leaf.cluster = r.S32();
            leaf.area = r.S32();
            leaf.mins = ReadIntVec3(r);
            leaf.maxs = ReadIntVec3(r);
            leaf.firstLeafSurface = r.S32();
            leaf.leafSurfaceCount = r.S32();
            // The range counts entries of world.leafSurfaces, not surfaces, so the leaf surface
            // lump has to be read first.
            if (!RangeInside(leaf.firstLeafSurface, leaf.leafSurfaceCount, 1, world.leafSurfaces.size())) {
                WorldDrop("LoadMap: leaf %i has leaf surfaces outside the lump in %s", static_cast<int>(i), name_);
            }
            // Keeps the cluster count at or below the number of leaves, and with it the size of
            // the all-visible row. Negative clusters are let through and do not raise the maximum.
            if (leaf.cluster >= numLeafs) {
                WorldDrop("LoadMap: leaf %i has bad cluster number %i in %s", static_cast<int>(i), leaf.cluster,
                          name_);
            }
            maxCluster = std::max(maxCluster, leaf.cluster);
        }
        // Clusters 0, 4 and -1 give 5. If no leaf has a cluster of 0 or more, the count is 0.
        world.clusterCount = maxCluster + 1;

        // Parents from the root down. A child met twice would make the tree a
        // graph with cycles, which every walk would follow for ever.
        std::vector<WorldNode*> pending{&world.nodes[0]};
        // Indexed like world.nodes. The root is marked before the walk, so a child that points
        // back to node 0 is caught as well.
        std::vector<bool> seen(world.nodes.size(), false);
        seen[0] = true;
        // An explicit stack instead of recursion, so a very deep tree cannot exhaust the call
        // stack.
        while (!pending.empty()) {
            WorldNode* node = pending.back();
            pending.pop_back();
            if (node->nodeKind != -1) {
                continue;
            }
            for (WorldNode* child : node->children) {
                size_t index = static_cast<size_t>(child - world.nodes.data());
                // Leaves end the walk, so several nodes may share one (a
                // map's one solid leaf, say); only a node met twice loops.
                if (seen[index] && child->nodeKind == -1) {
                    WorldDrop("LoadMap: node %i is reached twice in the tree of %s", static_cast<int>(index), name_);
                }
                // A shared leaf is linked once for each node that reaches it and keeps the parent
                // set last. Entries the root does not lead to get no parent here.
                seen[index] = true;
                child->parent = node;
                pending.push_back(child);
            }
        }
    }

    void LoadSubmodels(World& world) {
        Log::Debug("...loading submodels");
        const MapLump& lump = file_.lumps[LUMP_MODELS];
        // Forty bytes: six floats of bounds, then first surface and surface count.
        int64_t count = MapLumpRecordCount(name_, lump, 40);
        world.submodels.resize(count);
        for (int64_t i = 0; i < count; i++) {
            ByteReader r(lump.data + i * 40, 40);
            WorldSubmodel& model = world.submodels[i];
            model.mins = ReadVec3(r);
            model.maxs = ReadVec3(r);
            model.firstSurface = r.S32();
            model.surfaceCount = r.S32();
            if (!RangeInside(model.firstSurface, model.surfaceCount, 1, world.surfaces.size())) {
                WorldDrop("LoadMap: submodel %i has surfaces outside the lump in %s", static_cast<int>(i), name_);
            }
        }
        // Registration waits until every record has passed its check, so a bad submodel ends the
        // load before any has been registered. The addresses handed over rely on world.submodels
        // keeping its size.
        for (int64_t i = 0; i < count; i++) {
            if (!env_.RegisterSubmodel(static_cast<int>(i), &world.submodels[i])) {
                WorldDrop("R_LoadSubmodels: R_AllocModel() failed");
            }
        }
    }

    // The caller must have checked that side lies in the lump; only the plane number is checked
    // here.
    float SidePlaneDistance(const World& world, const MapLump& sides, int64_t side) {
        ByteReader r(sides.data + side * 8, 8);
        int32_t planeNum = r.S32();
        if (planeNum < 0 || planeNum >= static_cast<int64_t>(world.planes.size())) {
            WorldDrop("LoadMap: brush side %i has bad plane number %i in %s", static_cast<int>(side), planeNum, name_);
        }
        return world.planes[planeNum].dist;
    }

    void LoadFogs(World& world) {
        Log::Debug("...loading fogs");
        const MapLump& lump = file_.lumps[LUMP_FOGS];
        int64_t count = MapLumpRecordCount(name_, lump, 72);
        // Slot 0 is left for "no fog": fog i of the lump goes to slot i + 1, and a map without
        // fogs still has one entry.
        world.fogs.assign(count + 1, WorldFog{});
        world.globalFogIndex = -1;
        if (count == 0) {
            Log::Debug("no fog volumes loaded");
            return;
        }
        const MapLump& brushes = file_.lumps[LUMP_BRUSHES];
        const MapLump& sides = file_.lumps[LUMP_BRUSHSIDES];
        int64_t brushCount = MapLumpRecordCount(name_, brushes, 12);
        int64_t sideCount = MapLumpRecordCount(name_, sides, 8);
        for (int64_t i = 0; i < count; i++) {
            ByteReader r(lump.data + i * 72, 72);
            std::string shaderName = r.FixedString(64);
            int32_t brushNum = r.S32();
            int32_t visibleSide = r.S32();
            WorldFog& fog = world.fogs[i + 1];
            fog.originalBrushNumber = brushNum;
            int64_t firstSide = 0;
            // Brush -1 means a fog without a brush; it gets bounds wide enough to stand for the
            // whole world.
            if (brushNum == -1) {
                fog.bounds[0] = {-131072, -131072, -131072};
                fog.bounds[1] = {131072, 131072, 131072};
            } else {
                if (brushNum < 0 || brushNum >= brushCount) {
                    WorldDrop("fog brushNumber out of range");
                }
                ByteReader b(brushes.data + static_cast<int64_t>(brushNum) * 12, 12);
                firstSide = b.S32();
                // Six sides are read from firstSide on. With 20 sides the last valid start is 14,
                // which reads 14 to 19; with fewer than six sides every start is refused.
                if (firstSide < 0 || firstSide > sideCount - 6) {
                    WorldDrop("fog brush sideNumber out of range");
                }
                // Relies on the brush's first six sides coming as -x, +x, -y, +y, -z, +z. A side
                // facing -x at distance 64 bounds the brush at x = -64, hence the minus signs for
                // the minimums; a +x side at 192 gives the maximum directly.
                fog.bounds[0] = {-SidePlaneDistance(world, sides, firstSide),
                                 -SidePlaneDistance(world, sides, firstSide + 2),
                                 -SidePlaneDistance(world, sides, firstSide + 4)};
                fog.bounds[1] = {SidePlaneDistance(world, sides, firstSide + 1),
                                 SidePlaneDistance(world, sides, firstSide + 3),
                                 SidePlaneDistance(world, sides, firstSide + 5)};
            }
            const WorldShader* shader = env_.FindShader(shaderName, 1, 1);
            // With no shader the colour is black and the depth 0, which the test below treats as
            // no fog.
            Vec3 color = shader ? shader->fogColor : Vec3{};
            float depth = shader ? shader->fogDepthForOpaque : 0.0f;
            // Maps name their fogs by shaders that do not exist (some
            // compilers store the fog's numbers as its name).
            fog.hasParameters = shader && !shader->isDefault &&
                                (depth > 0.0f || color.x != 0.0f || color.y != 0.0f || color.z != 0.0f);
            // The fog keeps its slot even when it is not drawn, so the numbers of the fogs after
            // it do not shift.
            if (!fog.hasParameters) {
                Log::Warn("LoadMap: fog %i of %s names the shader '%s', which describes no fog: the fog is not drawn",
                          static_cast<int>(i), name_, shaderName);
            }
            fog.color[0] = color.x;
            fog.color[1] = color.y;
            fog.color[2] = color.z;
            fog.color[3] = 1.0f;
            // One eighth divided by the opaque depth: a depth of 256 gives about 0.000488, so 256
            // units span 0.125. Depths under 1 count as 1, which also avoids dividing by zero.
            fog.texCoordScale = 0.125f / std::max(1.0f, depth);
            fog.parameters[0] = color.x;
            fog.parameters[1] = color.y;
            fog.parameters[2] = color.z;
            fog.parameters[3] = depth;
            // If several fogs without a brush have parameters, the last one becomes the global
            // fog.
            if (brushNum == -1 && fog.hasParameters) {
                world.globalFogIndex = static_cast<int>(i + 1);
                std::memcpy(world.globalFogParameters, fog.parameters, sizeof(fog.parameters));
            }
            // visibleSide counts from the brush's first side: first side 12 and visible side 5
            // give side 17. The sum is 64-bit, so it cannot wrap.
            int64_t side = firstSide + static_cast<uint32_t>(visibleSide);
            // As an unsigned number -1 becomes 4294967295 and fails the first test, so a fog with
            // no visible side skips this block.
            if (static_cast<uint32_t>(visibleSide) < static_cast<uint64_t>(sideCount) && side < sideCount) {
                ByteReader s(sides.data + side * 8, 8);
                int32_t planeNum = s.S32();
                if (planeNum < 0 || planeNum >= static_cast<int64_t>(world.planes.size())) {
                    WorldDrop("LoadMap: brush side %i has bad plane number %i in %s", static_cast<int>(side),
                              planeNum, name_);
                }
                const WorldPlane& plane = world.planes[planeNum];
                fog.hasVisibleSide = true;
                // Flipping the normal and the distance together keeps the same plane but makes it
                // face the other way, so the sign of a point's distance to it is reversed.
                fog.visibleSidePlane[0] = -plane.normal.x;
                fog.visibleSidePlane[1] = -plane.normal.y;
                fog.visibleSidePlane[2] = -plane.normal.z;
                fog.visibleSidePlane[3] = -plane.dist;
            }
        }
        Log::Debug("%i fog volumes loaded", static_cast<int>(world.fogs.size()));
    }

    void LoadVisibility(World& world) {
        Log::Debug("...loading visibility");
        // Starts from the cluster count of the leaves and rounds up to a multiple of 64 bytes: 100
        // clusters give 128. At one bit per cluster a row needs only 13 bytes.
        world.allVisibleRow.assign((static_cast<size_t>(world.clusterCount) + 63) & ~size_t(63), 0xFF);
        const MapLump& lump = file_.lumps[LUMP_VISIBILITY];
        // With no visibility lump the cluster count from the leaves stands and no rows are stored.
        if (lump.length == 0) {
            return;
        }
        ByteReader r(lump.data, lump.length);
        int32_t clusters = r.S32();
        int32_t rowBytes = r.S32();
        // A row needs one bit per cluster, rounded up to bytes, and all rows must fit behind the
        // two header numbers: 100 clusters with 16-byte rows need 8 + 1600 bytes. The product is
        // 64-bit, so large file values cannot overflow and pass.
        if (!r.Ok() || clusters < 0 || rowBytes < 0 || rowBytes < (static_cast<int64_t>(clusters) + 7) / 8 ||
            8 + static_cast<int64_t>(clusters) * rowBytes > lump.length) {
            WorldDrop("LoadMap: visibility data of %s do not fit its lump", name_);
        }
        // From here on the lump's own count replaces the one worked out from the leaves.
        world.clusterCount = clusters;
        world.clusterRowBytes = rowBytes;
        // The all-visible row stands in for any row, so it is at least as
        // long as the rows of the lump. Without clusters there are no rows,
        // and the row length is only what the file says: nothing bounds it.
        if (clusters > 0 && world.allVisibleRow.size() < static_cast<size_t>(rowBytes)) {
            world.allVisibleRow.resize(rowBytes, 0xFF);
        }
        size_t size = static_cast<size_t>(clusters) * rowBytes;
        // Handed-over rows are used only if cluster count, row length and total size all agree
        // with the lump, since the world is indexed by the lump's numbers.
        bool fits = external_ && external_->clusters == clusters && external_->rowBytes == rowBytes &&
                    external_->rows.size() == size;
        if (external_ && !fits) {
            Log::Warn("LoadMap: the visibility data handed over (%d clusters of %d bytes) do not fit %s (%d "
                      "clusters of %d bytes); its own are used",
                      external_->clusters, external_->rowBytes, name_, clusters, rowBytes);
        }
        // The world keeps its own copy: what was handed over may be replaced
        // while this world is still drawn.
        if (fits) {
            world.visData = external_->rows;
        } else {
            world.visData.assign(lump.data + 8, lump.data + 8 + size);
        }
        // Points into visData, so that vector must not be reassigned or resized while clusterRows
        // is in use.
        world.clusterRows = world.visData.data();
        world.expandedClusterRows.assign(world.clusterRows, world.clusterRows + size);
        // Maps have up to about ten thousand clusters, which makes merging
        // every row at load a matter of seconds; a row is merged when a
        // query first reads it (ExpandedClusterRow).
        world.expandedRowsDone.assign(static_cast<size_t>(clusters), 0);
    }

    // Lowers the requested mode to what was loaded: mode 3 without light mapping and mode 2
    // without the first light grid image both become 1. Models are set apart from the world, so
    // they can have mode 2 while the world has 1. Mode 0 leaves the model modes at 0.
    void SetLightingModes(MapLightingState& lighting) {
        int mode = settings_.lightMode;
        lighting.worldLightMode = mode;
        lighting.modelLightMode = 0;
        lighting.modelDeluxeMode = 0;
        if (mode != 0) {
            if (mode == 3) {
                if (!lighting.lightMapping) {
                    lighting.worldLightMode = 1;
                } else if (lighting.deluxeMapping) {
                    lighting.worldDeluxeMode = 2;
                }
            } else if (mode == 2 && !lighting.lightGridImage1) {
                lighting.worldLightMode = 1;
            }
            if (lighting.lightGridImage1) {
                lighting.modelLightMode = 2;
            }
            if (settings_.deluxeMappingAllowed && lighting.lightGridImage2) {
                lighting.modelDeluxeMode = 1;
            }
        }
        // Without clamping the factor is a power of two: 2 overbright bits give 4, with 0.25 as
        // its inverse. With clamping both are 1.
        if (!lighting.overbrightClamping) {
            lighting.lightFactor = static_cast<float>(1 << lighting.mapOverBrightBits);
            lighting.inverseLightFactor = 1.0f / lighting.lightFactor;
        } else {
            lighting.lightFactor = lighting.inverseLightFactor = 1.0f;
        }
    }

    const std::string& name_;
    const std::string& bytes_;
    MapLoadEnvironment& env_;
    const MapLoadSettings& settings_;
    const ExternalVisibility* external_;
    // Lump pointers into bytes_; nothing is copied.
    MapFile file_;
    MapLoadResult result_;
    // Parallel to world.shaderRecords; null means not looked up yet.
    std::vector<const WorldShader*> shaders_;
};

}  // namespace

// Checks size, then version, then lump positions, so the lumps are handed out only when each lies
// inside the file. They point into bytes, which must stay alive and unchanged while the MapFile is
// used.
MapFile ReadMapHeader(const std::string& name, const std::string& bytes) {
    MapFile file;
    Bsp::LumpDirectory directory;
    if (!directory.Read(bytes.data(), bytes.size())) {
        WorldDrop("LoadMap: %s is too short for a map header", name);
    }
    file.version = directory.Version();
    if (file.version != 46 && file.version != 47) {
        WorldDrop("RE_LoadWorldMap: %s has wrong version number (%i should be %i for ET or %i for Q3)", name,
                  file.version, 46, 47);
    }
    // A negative result means that no lump lies outside.
    if (int lump = directory.FirstLumpOutside(); lump >= 0) {
        WorldDrop("LoadMap: lump %i of %s lies outside the file", lump, name);
    }
    for (int i = 0; i < Bsp::HEADER_LUMPS; i++) {
        file.lumps[i].data = directory.Data(i);
        file.lumps[i].length = directory.Length(i);
    }
    return file;
}

// Callers step through the lump by count times recordSize without further checks, so a length that
// does not yield a valid count has to end the load here.
int64_t MapLumpRecordCount(const std::string& name, const MapLump& lump, int recordSize) {
    int64_t count = Bsp::RecordCount(lump.length, recordSize);
    if (count < 0) {
        WorldDrop("LoadMap: funny lump size in %s", name);
    }
    return count;
}

// external may be null, in which case the map's own visibility rows are used.
MapLoadResult LoadMapFromBytes(const std::string& name, const std::string& bytes, MapLoadEnvironment& env,
                               const MapLoadSettings& settings, const ExternalVisibility* external) {
    MapLoader loader(name, bytes, env, settings, external);
    return loader.Run();
}
