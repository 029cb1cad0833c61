// The collision model on generated maps (each version, every malformed
// variant, areas and portals, visibility, facets) and on third-party maps
// when the test set-up fetched them.

#include "support/ChildProgram.h"
#include "support/VmTestSupport.h"

#include "MapGen.h"
#include "server/CollisionModel.h"
#include "server/server.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>

namespace {

using MapGen::BspData;

// The iterator-pair constructor keeps zero bytes inside the map; building the string from a plain
// character pointer would cut it at the first one.
std::string Bytes(const BspData& bsp, bool unaligned = false) {
    std::vector<uint8_t> b = MapGen::WriteBsp(bsp, unaligned);
    return std::string(b.begin(), b.end());
}

// Gives every caller its own copy to damage. The tests count on its fixed layout: surface 2 is the
// patch, surface 3 the triangle soup with five vertices, and model 1 owns a single brush.
BspData Twin(int version = 46) {
    return MapGen::Build(MapGen::TwinRooms(version));
}

// Returns the text of the drop that the load raised, or an empty string when the map loaded. The
// result stays in the global cm, which is what the tests then inspect, so a test that ends on a
// loaded map calls CM_ClearMap. Non-empty ent text takes the place of the map's own entities.
std::string LoadDrop(const std::string& bytes, const std::string& ent = "") {
    return VmTest::DropText([&] { CM_LoadMapFromBytes("twin", bytes, ent); });
}

TEST(CollisionMap, BothVersionsLoadWithTheirRecords) {
    for (int version : {46, 47}) {
        // The four loads follow each other without a clear in between, so each one must also
        // replace the previous map completely; left-over records would show up in the counts
        // below.
        for (bool unaligned : {false, true}) {
            BspData bsp = Twin(version);
            ASSERT_EQ(LoadDrop(Bytes(bsp, unaligned)), "");
            EXPECT_EQ(cm.numLeafs, static_cast<int>(bsp.leafs.size()));
            EXPECT_EQ(cm.numClusters, 2);
            EXPECT_EQ(cm.numAreas, 2);
            EXPECT_TRUE(cm.vised);
            EXPECT_TRUE(cm.perPolyCollision);
            EXPECT_EQ(cm.subModels.size(), 2u);
            EXPECT_EQ(cm.subModels[1].brushes.size(), 1u);
            // The index equals the brush count, so this reads the extra slot kept just past the
            // map's own brushes. Storage has to be one larger than numBrushes for it to exist.
            EXPECT_EQ(cm.brushes[cm.numBrushes].contents, 0x2000000);
            EXPECT_NE(cm.entityString.find("info_player_start"), std::string::npos);
            int patches = 0, soups = 0;
            // Slots are null for surfaces that have no collision of their own, hence the test of s
            // before its type. Each true condition adds one to the count.
            for (auto& s : cm.surfaces) {
                patches += s && s->type == 2;
                soups += s && s->type == 3;
            }
            EXPECT_EQ(patches, 1);
            EXPECT_EQ(soups, 1);
            // The bent patch is split both ways; the pyramid is six
            // triangles.
            EXPECT_GT(cm.surfaces[2]->pc->facets.size(), 2u);
            EXPECT_EQ(cm.surfaces[3]->pc->facets.size(), 6u);
        }
    }
    CM_ClearMap();
}

TEST(CollisionMap, BadVersionNamesBothAcceptedVersions) {
    BspData bsp = Twin();
    bsp.version = 45;
    EXPECT_EQ(LoadDrop(Bytes(bsp)), "CM_LoadMap: twin has wrong version number (45 should be 47 or 46)");
    EXPECT_EQ(cm.numLeafs, 0);
}

// Each case breaks one thing of a sound map.
TEST(CollisionMap, MalformedMapsGiveTheirNamedDrops) {
    // One way to break the map. edit changes the structured data before it is written, while patch
    // changes the finished bytes, for faults such as a wrong lump length that the structured data
    // has no field for. Either may be null, and drop is the complete text expected.
    struct Case {
        const char* name;
        std::function<void(BspData&)> edit;
        std::function<void(std::string&)> patch;
        std::string drop;
    };
    // A directory entry holds the offset in its first four bytes and the length in the next four,
    // hence the + 4. The inner lambda captures by value because lump and value are gone once the
    // outer one returns.
    auto lumpLength = [](int lump, int32_t value) {
        return [=](std::string& b) { std::memcpy(&b[MapGen::LumpDirectoryOffset(lump) + 4], &value, 4); };
    };
    auto lumpOffset = [](int lump, int32_t value) {
        return [=](std::string& b) { std::memcpy(&b[MapGen::LumpDirectoryOffset(lump)], &value, 4); };
    };
    // Values are picked to pass the earlier checks and trip just the one named. Lengths 71, 47, 39
    // and 103 are no whole number of records. Patch width 131 is odd, so it gets past the even
    // check and fails on grid size; 65 by 65 passes both but makes 4225 vertices. Soup index 5 is
    // one past the last of five vertices. Child -100 means leaf 99, which does not exist, and
    // child 0 in node 1 points back to the root, which would let a tree walk run forever.
    std::vector<Case> cases = {
        {"short header", nullptr, [](std::string& b) { b.resize(100); }, "CM_LoadMap: twin is too short for a map header"},
        {"lump past end", nullptr, lumpLength(MapGen::LUMP_PLANES, 1 << 30), "CM_LoadMap: lump 2 of twin lies outside the file"},
        {"negative offset", nullptr, lumpOffset(MapGen::LUMP_NODES, -4), "CM_LoadMap: lump 3 of twin lies outside the file"},
        {"shader size", nullptr, lumpLength(MapGen::LUMP_SHADERS, 71), "CMod_LoadShaders: funny lump size"},
        {"no shaders", [](BspData& d) { d.shaders.clear(); }, nullptr, "Map with no shaders"},
        {"leaf size", nullptr, lumpLength(MapGen::LUMP_LEAFS, 47), "MOD_LoadBmodel: funny lump size"},
        {"no leafs", [](BspData& d) { d.leafs.clear(); }, nullptr, "Map with no leafs"},
        {"no planes", [](BspData& d) { d.planes.clear(); }, nullptr, "Map with no planes"},
        {"no models", [](BspData& d) { d.models.clear(); }, nullptr, "Map with no models"},
        {"no nodes", [](BspData& d) { d.nodes.clear(); }, nullptr, "Map has no nodes"},
        {"model size", nullptr, lumpLength(MapGen::LUMP_MODELS, 39), "CMod_LoadSubmodels: funny lump size"},
        {"surface size", nullptr, lumpLength(MapGen::LUMP_SURFACES, 103), "CMod_LoadSurfaces: funny lump size"},
        {"side shader", [](BspData& d) { d.brushSides[3].shader = 99; }, nullptr, "CMod_LoadBrushSides: bad shaderNum: 99"},
        {"side plane", [](BspData& d) { d.brushSides[0].plane = -1; }, nullptr, "CMod_LoadBrushSides: bad planeNum: -1"},
        {"brush shader", [](BspData& d) { d.brushes[1].shader = -2; }, nullptr, "CMod_LoadBrushes: bad shaderNum: -2"},
        {"brush sides", [](BspData& d) { d.brushes[2].firstSide = 100000; }, nullptr, "CMod_LoadBrushes: bad side range in brush 2"},
        {"few sides", [](BspData& d) { d.brushes[0].numSides = 5; }, nullptr, "CMod_LoadBrushes: bad side range in brush 0"},
        {"leaf brushes", [](BspData& d) { d.leafs[0].numLeafBrushes = 100000; }, nullptr, "CMod_LoadLeafs: bad leaf brush range in leaf 0"},
        {"leaf surfaces", [](BspData& d) { d.leafs[1].firstLeafSurface = -1; }, nullptr, "CMod_LoadLeafs: bad leaf surface range in leaf 1"},
        {"leaf brush entry", [](BspData& d) { d.leafBrushes[0] = 5000; }, nullptr, "CMod_LoadLeafBrushes: bad brush number 5000"},
        {"leaf surface entry", [](BspData& d) { d.leafSurfaces[0] = 77; }, nullptr, "CMod_LoadLeafSurfaces: bad surface number 77"},
        {"node plane", [](BspData& d) { d.nodes[0].plane = 1000; }, nullptr, "CMod_LoadNodes: bad planeNum: 1000"},
        {"node child leaf", [](BspData& d) { d.nodes[1].children[0] = -100; }, nullptr, "CMod_LoadNodes: bad child -100 in node 1"},
        {"node loop", [](BspData& d) { d.nodes[1].children[1] = 0; }, nullptr, "CMod_LoadNodes: bad child 0 in node 1"},
        {"model brushes", [](BspData& d) { d.models[1].firstBrush = 1000; }, nullptr, "CMod_LoadSubmodels: bad brush range in model 1"},
        {"model surfaces", [](BspData& d) { d.models[0].numSurfaces = 1000; }, nullptr, "CMod_LoadSubmodels: bad surface range in model 0"},
        {"too many areas", [](BspData& d) { d.leafs[0].area = 256; }, nullptr, "CMod_LoadLeafs: more than 256 areas"},
        {"visibility rows", [](BspData& d) { d.numClusters = 1 << 20; }, nullptr,
         "CMod_LoadVisibility: 1048576 clusters of 1 bytes do not fit"},
        {"visibility header", nullptr, lumpLength(MapGen::LUMP_VISIBILITY, 4), "CMod_LoadVisibility: lump too short"},
        {"surface shader", [](BspData& d) { d.surfaces[2].shader = 50; }, nullptr, "CMod_LoadSurfaces: bad shaderNum: 50"},
        {"patch vertices", [](BspData& d) { d.surfaces[2].firstVert = 100000; }, nullptr, "CMod_LoadSurfaces: bad vertex range in surface 2"},
        {"patch even", [](BspData& d) { d.surfaces[2].patchWidth = 4; }, nullptr,
         "CM_GeneratePatchFacets: even sizes are invalid for quadratic meshes"},
        {"patch large", [](BspData& d) { d.surfaces[2].patchWidth = 131; }, nullptr,
         "CM_GeneratePatchFacets: source is > MAX_GRID_SIZE"},
        {"patch verts", [](BspData& d) { d.surfaces[2].patchWidth = d.surfaces[2].patchHeight = 65; }, nullptr,
         "CMod_LoadSurfaces: MAX_PATCH_VERTS"},
        {"soup index", [](BspData& d) { d.drawIndexes[d.surfaces[3].firstIndex + 2] = 5; }, nullptr,
         "CMod_LoadSurfaces: Bad index in trisoup surface"},
        {"soup index range", [](BspData& d) { d.surfaces[3].numIndexes = 100000; }, nullptr,
         "CMod_LoadSurfaces: SHADER_MAX_INDEXES"},
        {"soup vertex count", [](BspData& d) { d.surfaces[3].numVerts = 10001; }, nullptr,
         "CMod_LoadSurfaces: SHADER_MAX_VERTEXES"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new map for each case, so that faults do not add up and hide one another.
        BspData bsp = Twin();
        // Calling an empty std::function throws, so both hooks are tested before use. The order
        // matters too: edit has to come before the bytes are written and patch after.
        if (c.edit)
            c.edit(bsp);
        std::string bytes = Bytes(bsp);
        if (c.patch)
            c.patch(bytes);
        EXPECT_EQ(LoadDrop(bytes), c.drop);
        EXPECT_EQ(cm.numLeafs, 0) << "a refused map leaves no model";
    }
}

TEST(CollisionMap, PatchSizesAndSoupParametersAreCheckedFirst) {
    BspData bsp = Twin();
    bsp.surfaces[2].patchWidth = 1;
    // rfind with start position 0 can match only at the very beginning, so a result of 0 means the
    // drop starts with this text. The remainder of the message is left unchecked. The 1 and 3 are
    // the patch's width and height.
    EXPECT_EQ(LoadDrop(Bytes(bsp)).rfind("CM_GeneratePatchFacets: bad parameters: (1, 3, ", 0), 0u);
    bsp = Twin();
    // Two indexes cannot form even one triangle, so the soup is refused; the 5 in the message is
    // its vertex count.
    bsp.surfaces[3].numIndexes = 2;
    EXPECT_EQ(LoadDrop(Bytes(bsp)).rfind("CM_GenerateTriangleSoupCollide: bad parameters: (5, ", 0), 0u);
    // Four indexes make one triangle; the rest is ignored.
    bsp = Twin();
    bsp.surfaces[3].numIndexes = 4;
    ASSERT_EQ(LoadDrop(Bytes(bsp)), "");
    // 4 / 3 rounds down to one triangle, which gives one facet in place of the pyramid's six.
    EXPECT_EQ(cm.surfaces[3]->pc->facets.size(), 1u);
    CM_ClearMap();
}

TEST(CollisionMap, TriangleSoupsNeedTheWorldspawnKey) {
    MapGen::MapDescription d = MapGen::TwinRooms(46);
    // Relies on the generator putting the per-polygon collision key last in the worldspawn, which
    // is entity 0. Adding another key after it there would make this remove the wrong one.
    d.entities[0].keys.pop_back();
    ASSERT_EQ(LoadDrop(Bytes(MapGen::Build(d))), "");
    EXPECT_FALSE(cm.perPolyCollision);
    // The soup's slot remains but is null, so the other surfaces keep their numbers. Patches do
    // not depend on the key.
    EXPECT_FALSE(cm.surfaces[3]);
    EXPECT_TRUE(cm.surfaces[2]);
    CM_ClearMap();
}

TEST(CollisionMap, EntityFileAndTextWithoutFinalNul) {
    BspData bsp = Twin();
    // Without a closing NUL the loader has to take the text's end from the lump length. Reading on
    // to a terminator would pull in bytes of whatever follows, and the comparison below would
    // fail.
    bsp.entitiesNulTerminated = false;
    ASSERT_EQ(LoadDrop(Bytes(bsp)), "");
    EXPECT_EQ(cm.entityString, bsp.entities);
    // The replacement text has neither the player start nor the collision key, so both checks
    // below show that nothing of the map's own entities is mixed in.
    ASSERT_EQ(LoadDrop(Bytes(bsp), "{\n\"classname\" \"worldspawn\"\n}\n"), "");
    EXPECT_EQ(cm.entityString.find("info_player"), std::string::npos);
    EXPECT_FALSE(cm.perPolyCollision);
    CM_ClearMap();
}

TEST(CollisionMap, WithoutVisibilityEveryClusterSeesEveryOther) {
    MapGen::MapDescription d = MapGen::TwinRooms(46);
    d.visibility = false;
    ASSERT_EQ(LoadDrop(Bytes(MapGen::Build(d))), "");
    EXPECT_FALSE(cm.vised);
    EXPECT_EQ(cm.clusterBytes, 32);
    // Numbers outside the map, such as -1, must also give a readable row with every bit set, not a
    // pointer before or past the data.
    for (int cluster : {-1, 0, 1, 7})
        EXPECT_EQ(CM_ClusterPVS(cluster)[0], 0xff);
    d.visibility = true;
    d.hiddenPairs = {{0, 1}};
    ASSERT_EQ(LoadDrop(Bytes(MapGen::Build(d))), "");
    // A row has one bit per cluster. With the pair hidden in both directions each cluster sees
    // only itself: bit 0 gives 0x1 for cluster 0, bit 1 gives 0x2 for cluster 1.
    EXPECT_EQ(CM_ClusterPVS(0)[0], 0x1);
    EXPECT_EQ(CM_ClusterPVS(1)[0], 0x2);
    CM_ClearMap();
}

// What the client hands the renderer: the loaded map's rows with their
// sizes, nothing without a map, a vised map or after a refused load.
TEST(CollisionMap, VisibilityDataIsTheLoadedMapsRows) {
    // The map is global, so it is cleared first; otherwise one left by an earlier test could
    // supply rows here.
    CM_ClearMap();
    EXPECT_EQ(CM_VisibilityData().rows, nullptr);
    MapGen::MapDescription d = MapGen::TwinRooms(46);
    d.hiddenPairs = {{0, 1}};
    BspData bsp = MapGen::Build(d);
    ASSERT_EQ(LoadDrop(Bytes(bsp)), "");
    CM_Visibility vis = CM_VisibilityData();
    ASSERT_NE(vis.rows, nullptr);
    EXPECT_EQ(vis.clusters, 2);
    EXPECT_EQ(vis.rowBytes, cm.clusterBytes);
    EXPECT_EQ(vis.rows, CM_ClusterPVS(0));
    // Rows lie back to back, so the row of cluster c starts at rows + c * rowBytes. A reader of
    // this interface depends on that stride.
    EXPECT_EQ(vis.rows + vis.rowBytes, CM_ClusterPVS(1));
    EXPECT_EQ(vis.rows[0], 0x1);
    EXPECT_EQ(vis.rows[vis.rowBytes], 0x2);

    // The load fails after a good map was in place, which shows that a refusal also drops the old
    // rows instead of leaving them to be read.
    bsp.numClusters = 1 << 20;
    EXPECT_NE(LoadDrop(Bytes(bsp)), "");
    EXPECT_EQ(CM_VisibilityData().rows, nullptr);
    d.visibility = false;
    ASSERT_EQ(LoadDrop(Bytes(MapGen::Build(d))), "");
    // CM_ClusterPVS still answers with all bits set for such a map, but here the lack of data is
    // reported as null rows and zero clusters, so a caller has to test the pointer first.
    EXPECT_EQ(CM_VisibilityData().rows, nullptr);
    EXPECT_EQ(CM_VisibilityData().clusters, 0);
    CM_ClearMap();
}

TEST(CollisionMap, AreaPortalsJoinAndSeparateAreas) {
    ASSERT_EQ(LoadDrop(Bytes(Twin())), "");
    EXPECT_FALSE(CM_AreasConnected(0, 1));
    // A negative area, as leaves outside the rooms have, is connected to nothing and raises no
    // drop, unlike a number that is too high.
    EXPECT_FALSE(CM_AreasConnected(-1, 0));
    CM_AdjustAreaPortalState(0, 1, true);
    EXPECT_TRUE(CM_AreasConnected(0, 1));
    // Openings are counted, not flagged: two opens make 2, the first close leaves 1 and the areas
    // stay joined, the second reaches 0 and parts them.
    CM_AdjustAreaPortalState(0, 1, true);
    CM_AdjustAreaPortalState(0, 1, false);
    EXPECT_TRUE(CM_AreasConnected(0, 1)) << "one portal still open";
    CM_AdjustAreaPortalState(0, 1, false);
    EXPECT_FALSE(CM_AreasConnected(0, 1));
    // Closing a portal that was never opened changes nothing.
    CM_AdjustAreaPortalState(0, 1, false);
    // Entry 1 is the count for areas 0 and 1. It must stop at zero: at -1 the next opening would
    // only bring it back to 0 and the areas would stay apart.
    EXPECT_EQ(cm.areaPortals[1], 0);
    // The map has areas 0 and 1, so 2 is the first number out of range.
    EXPECT_EQ(VmTest::DropText([] { CM_AreasConnected(0, 2); }), "area >= cm.numAreas");
    EXPECT_EQ(VmTest::DropText([] { CM_AdjustAreaPortalState(0, 5, true); }),
              "CM_AdjustAreaPortalState: bad area number");
    // The count is zero at this point, so only the cvar can join the areas. It is set back
    // afterwards because cvars outlive the test and would affect later ones.
    Cvar::SetValueForce("cm_noAreas", "1");
    EXPECT_TRUE(CM_AreasConnected(0, 1));
    Cvar::SetValueForce("cm_noAreas", "0");
    CM_ClearMap();
}

// The oracle: a leaf contains a point when the point lies on the leaf's
// side of every node plane on the path to it.
int BruteForceLeaf(const float p[3]) {
    for (int leaf = 0; leaf < cm.numLeafs; leaf++) {
        // A leaf may hang below several nodes (the shared solid leaf).
        std::function<bool(int)> onPath = [&](int node) -> bool {
            const CollisionMapPlane& pl = cm.planes[cm.nodes[node].plane];
            // Signed distance from the plane, positive on the side the normal points to.
            float d = pl.normal[0] * p[0] + pl.normal[1] * p[1] + pl.normal[2] * p[2] - pl.dist;
            for (int side = 0; side < 2; side++) {
                int child = cm.nodes[node].children[side];
                // A point exactly on the plane belongs to the front child. As one of the two tests
                // always holds and never both, a point follows a single path down the tree.
                bool sideHolds = side == 0 ? d >= 0 : d < 0;
                // A negative child is a leaf stored as -1 - leaf, so -1 is leaf 0 and -3 is leaf
                // 2. Other children are nodes, searched by recursion, which is why the lambda is a
                // named std::function.
                if (sideHolds && (child < 0 ? -1 - child == leaf : onPath(child)))
                    return true;
            }
            return false;
        };
        if (onPath(0))
            return leaf;
    }
    return -1;
}

TEST(CollisionMap, PointLookupsMatchTheOracle) {
    ASSERT_EQ(LoadDrop(Bytes(Twin())), "");
    // The grid starts below and outside the rooms and runs past them, so solid leaves are looked
    // up as well as open ones. All coordinates are small whole numbers, which floats hold exactly,
    // so the steps do not drift.
    for (float x = -64; x <= 1100; x += 37)
        for (float z = -32; z <= 300; z += 29) {
            float p[3] = {x, 100, z};
            int leaf = CM_PointLeafnum(p);
            EXPECT_EQ(leaf, BruteForceLeaf(p));
        }
    // a stands in the first room, b in the second, and up lies far above the first, in a leaf that
    // belongs to no area.
    float a[3] = {128, 128, 64}, b[3] = {700, 128, 64}, up[3] = {128, 128, 400};
    EXPECT_EQ(CM_LeafArea(CM_PointLeafnum(a)), 0);
    EXPECT_EQ(CM_LeafCluster(CM_PointLeafnum(b)), 1);
    EXPECT_EQ(CM_LeafArea(CM_PointLeafnum(up)), -1);
    EXPECT_EQ(VmTest::DropText([] { CM_LeafArea(99); }), "CM_LeafArea: bad number");
    CM_ClearMap();
}

// Debian's free maps, fetched once into the build tree.
TEST(CollisionMap, ThirdPartyMapsLoad) {
    std::string root = std::string(KORVAN_TEST_TMP_ROOT) + "/../thirdparty-maps";
    // The script's result is not looked at; whether the folder exists afterwards decides if the
    // test runs or is skipped. The paths are quoted because the shell would split them at spaces.
    VmTest::RunCommand("sh " + TestSupport::ShellQuote(KORVAN_SOURCE_DIR "/tests/server/fetch-maps.sh") + " " +
                       TestSupport::ShellQuote(root));
    if (!std::filesystem::exists(root))
        GTEST_SKIP() << "no third-party maps in " << root << " (offline?)";
    int loaded = 0;
    size_t facets = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if (entry.path().extension() != ".bsp")
            continue;
        SCOPED_TRACE(entry.path().string());
        std::string bytes = VmTest::ReadFile(entry.path().string());
        // EXPECT rather than ASSERT, so one map that fails to load does not keep the others from
        // being tried.
        EXPECT_EQ(VmTest::DropText([&] { CM_LoadMapFromBytes(entry.path().stem().string(), bytes, ""); }), "");
        for (const auto& s : cm.surfaces)
            if (s) {
                facets += s->pc->facets.size();
                for (const CollisionFacet& f : s->pc->facets) {
                    // The assertion has to come before the lookup of numBorders - 1, which would
                    // read before the array for a facet without borders.
                    ASSERT_GE(f.numBorders, 1);
                    ASSERT_LE(f.numBorders, CM_MAX_FACET_BORDERS);
                    // The facet's own plane closes its border list, so code that adds or reorders
                    // borders must keep it last.
                    EXPECT_EQ(f.borderPlanes[f.numBorders - 1], f.surfacePlane);
                }
            }
        loaded++;
    }
    // Fails when the folder is there but holds no map, which would otherwise pass without testing
    // anything.
    EXPECT_GT(loaded, 0);
    EXPECT_GT(facets, 0u) << "the maps' patches give facets";
    CM_ClearMap();
}

}  // namespace
