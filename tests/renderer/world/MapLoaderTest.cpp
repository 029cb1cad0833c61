/*
 * Tests the map loader on small maps built in memory. A fixture Map is filled or damaged field by
 * field, Build turns it into the bytes of a map file, and LoadMapFromBytes turns these into a
 * World and its lighting state. The environment stands in for the engine, providing files and
 * shaders and recording submodels and remaps, while a log capture holds the warnings. Malformed
 * structure must end in a WorldLoadError with an exact text, whereas odd but usable data must load
 * with a warning. Later tests call the entity string parser and the texture coordinate helper
 * directly.
 */
#include <gtest/gtest.h>

#include "renderer/world/EntityString.h"
#include "renderer/world/MapLoader.h"
#include "renderer/world/PatchMesh.h"
#include "renderer/world/WorldVisibility.h"
#include "renderer/world/WorldSurfaces.h"
#include "renderer/world/WorldTestSupport.h"
#include "worldfixtures/WorldFixtures.h"

using WorldFixtures::Map;

namespace {

// Two leaves split by the plane x = 0: leaf 0 (x > 0, cluster 0) holds the
// floor face, leaf 1 (x <= 0, cluster 1) a wall face.
Map TwoLeafMap() {
    Map map;
    map.shaders.push_back({"textures/base/floor", 0, 1});
    // Normal (1, 0, 0) at distance 0. It is the map's one plane, so plane number 1 is already out
    // of range in the refusal cases.
    map.AddPlane(1, 0, 0, 0);
    map.nodes.push_back({});
    // A negative child names a leaf as -1 - leaf: -1 is leaf 0 and -2 is leaf 1. Child 0 is the
    // side in front of the plane, where x is greater than 0.
    map.nodes[0].children[0] = -1;
    map.nodes[0].children[1] = -2;
    map.AddFace(0, -128, 128, 128, 0, 0);
    map.AddFace(-128, -128, 0, 128, 0, 1);
    map.leaves.assign(2, WorldFixtures::Leaf{});
    map.leaves[0].cluster = 0;
    map.leaves[0].mins[0] = 0;
    map.leaves[0].firstLeafSurface = 0;
    map.leaves[0].numLeafSurfaces = 1;
    map.leaves[1].cluster = 1;
    map.leaves[1].maxs[0] = 0;
    map.leaves[1].firstLeafSurface = 1;
    map.leaves[1].numLeafSurfaces = 1;
    map.leafSurfaces = {0, 1};
    map.submodels[0].numSurfaces = 2;
    // Two clusters, each of which sees both. The refusal cases shorten or replace this lump.
    map.visibility = WorldFixtures::VisibilityLump(2, {{0, 1}, {0, 1}});
    return map;
}

}  // namespace

// Both versions must give the same world. The two leaves follow the one decision node in a single
// array of 3 nodes, so nodes[1] is leaf 0 and its parent is nodes[0]. The fog array has 1 entry
// although the map has no fog, because entry 0 stands for "no fog".
TEST(MapLoader, LoadsAValidMapInBothVersions) {
    for (int version : {46, 47}) {
        Map map = TwoLeafMap();
        map.version = version;
        MemoryMapEnvironment env;
        WorldLogCapture log;
        MapLoadResult result = LoadMapFromBytes("maps/test.bsp", map.Build(), env, {});
        const World& world = *result.world;
        EXPECT_EQ(world.name, "maps/test.bsp");
        EXPECT_EQ(world.shortName, "test");
        EXPECT_EQ(world.surfaceCount(), 2);
        EXPECT_EQ(world.nodes.size(), 3u);
        EXPECT_EQ(world.decisionNodeCount, 1);
        EXPECT_EQ(world.clusterCount, 2);
        EXPECT_EQ(world.fogs.size(), 1u);
        EXPECT_EQ(env.submodelNames, std::vector<std::string>{"*0"});
        EXPECT_TRUE(log.Has("...loaded 2 faces, 0 meshes, 0 trisurfs, 0 flares 0 foliages"));
        EXPECT_TRUE(log.Has("no fog volumes loaded"));
        EXPECT_TRUE(log.Has("Processed 2 surfaces into 0 merged, 2 unmerged"));
        EXPECT_EQ(world.nodes[1].parent, &world.nodes[0]);
    }
}

TEST(MapLoader, UnalignedLumpsAndEntityTextWithoutFinalNulLoad) {
    Map map = TwoLeafMap();
    // The text ends right after the closing brace. Reading back the value 1 shows that the parser
    // got through the whole entity without a NUL to stop it.
    map.entities = "{ \"classname\" \"worldspawn\" \"mapOverBrightBits\" \"1\" }";
    MemoryMapEnvironment env;
    MapLoadResult result = LoadMapFromBytes("maps/test.bsp", map.Build(true), env, {});
    EXPECT_EQ(result.lighting.mapOverBrightBits, 1);
}

// A visibility lump of no clusters holds no rows, whatever row length it
// states: a huge one must not size the all-visible row (2 GB here).
TEST(MapLoader, VisibilityWithoutClustersIgnoresItsRowLength) {
    Map map = TwoLeafMap();
    WorldFixtures::Bytes b;
    b.I32(0);
    // 0x76000000 is 1979711488 bytes for one row.
    b.I32(0x76000000);
    map.visibility = b.data;
    MemoryMapEnvironment env;
    MapLoadResult result = LoadMapFromBytes("maps/test.bsp", map.Build(), env, {});
    // The leaves still name clusters 0 and 1, but the count comes from the lump and stays 0.
    EXPECT_EQ(result.world->clusterCount, 0);
    EXPECT_LE(result.world->allVisibleRow.size(), 64u);
}

// Every refusal of a malformed map: a named drop, never a crash.
TEST(MapLoader, RefusesMalformedMapsWithNamedDrops) {
    // One change to the valid two-leaf map and the exact drop it must cause. Since the rest of the
    // map stays valid, the error can only come from that change.
    struct Case {
        const char* what;
        std::function<void(Map&)> change;
        const char* error;
    };
    // Many cases sit just past a limit. With 2 leaves, child -3 means leaf 2. Surface 1 starts at
    // vertex 4 of 8, so 5 vertexes end at 9, and at index 10 its 6 indexes end at 16 of 12. Index
    // 4 is past a face's 4 vertexes because indexes count from the surface's first vertex. A node
    // that is its own child must be caught before a walk down the tree could run forever.
    const Case cases[] = {
        {"version 45", [](Map& m) { m.version = 45; },
         "RE_LoadWorldMap: maps/test.bsp has wrong version number (45 should be 46 for ET or 47 for Q3)"},
        {"shaders lump of 73 bytes", [](Map& m) { m.rawLumps.push_back({1, std::string(73, 'a')}); },
         "LoadMap: funny lump size in maps/test.bsp"},
        {"lump past the file", [](Map& m) { m.lumpOverrides.push_back({13, {144, 1 << 30}}); },
         "LoadMap: lump 13 of maps/test.bsp lies outside the file"},
        {"negative lump offset", [](Map& m) { m.lumpOverrides.push_back({2, {-8, 16}}); },
         "LoadMap: lump 2 of maps/test.bsp lies outside the file"},
        {"leaf surface equal to the surface count", [](Map& m) { m.leafSurfaces[1] = 2; },
         "LoadMap: invalid surface number 2"},
        {"node plane past the planes", [](Map& m) { m.nodes[0].plane = 1; },
         "LoadMap: node 0 has bad plane number 1 in maps/test.bsp"},
        {"node child past the nodes", [](Map& m) { m.nodes[0].children[0] = 1; },
         "LoadMap: node 0 has bad child number 1 in maps/test.bsp"},
        {"node child past the leaves", [](Map& m) { m.nodes[0].children[1] = -3; },
         "LoadMap: node 0 has bad child number -3 in maps/test.bsp"},
        {"node that is its own child", [](Map& m) { m.nodes[0].children[0] = 0; },
         "LoadMap: node 0 is reached twice in the tree of maps/test.bsp"},
        {"leaf surface range past the lump", [](Map& m) { m.leaves[1].numLeafSurfaces = 5; },
         "LoadMap: leaf 1 has leaf surfaces outside the lump in maps/test.bsp"},
        {"cluster not below the leaf count", [](Map& m) { m.leaves[1].cluster = 2; },
         "LoadMap: leaf 1 has bad cluster number 2 in maps/test.bsp"},
        {"submodel surfaces past the surfaces", [](Map& m) { m.submodels[0].numSurfaces = 3; },
         "LoadMap: submodel 0 has surfaces outside the lump in maps/test.bsp"},
        {"surface shader past the shaders", [](Map& m) { m.surfaces[0].shader = 7; }, "ShaderForShaderNum: bad num 7"},
        {"bad surface type", [](Map& m) { m.surfaces[0].type = 6; }, "Bad surfaceType"},
        {"face vertexes past the lump", [](Map& m) { m.surfaces[1].numVerts = 5; },
         "LoadMap: surface 1 has vertexes outside the vertex lump in maps/test.bsp"},
        {"face indexes past the lump", [](Map& m) { m.surfaces[1].firstIndex = 10; },
         "LoadMap: surface 1 has indexes outside the index lump in maps/test.bsp"},
        {"face index past its vertexes", [](Map& m) { m.indexes[2] = 4; }, "Bad index in face surface"},
        {"patch of 3 x 65", [](Map& m) {
             // 3 x 65 points would also run past the 8 vertexes of the map. The expected text
             // shows that the patch size is checked before the vertex range.
             m.surfaces[0].type = 2;
             m.surfaces[0].patchWidth = 3;
             m.surfaces[0].patchHeight = 65;
         },
         "ParseMesh: bad size"},
        {"patch of negative width", [](Map& m) {
             m.surfaces[0].type = 2;
             // A negative width must be refused before it is multiplied into a point count.
             m.surfaces[0].patchWidth = -1;
             m.surfaces[0].patchHeight = 3;
         },
         "ParseMesh: bad size"},
        {"patch points past the lump", [](Map& m) {
             // 3 x 3 is a valid size, but its 9 points are one more than the 8 vertexes in the
             // lump.
             m.surfaces[0].type = 2;
             m.surfaces[0].patchWidth = 3;
             m.surfaces[0].patchHeight = 3;
         },
         "LoadMap: surface 0 has vertexes outside the vertex lump in maps/test.bsp"},
        {"visibility rows past the lump", [](Map& m) { m.visibility.resize(9); },
         "LoadMap: visibility data of maps/test.bsp do not fit its lump"},
        {"visibility rows too short for the clusters", [](Map& m) {
             // The lump has the 9 bytes that 9 rows of 1 byte need, so its length is right. The
             // row is not: one byte holds the bits of 8 clusters, and 9 clusters need 2 bytes.
             WorldFixtures::Bytes b;
             b.I32(9);
             b.I32(1);
             b.Raw(std::string(9, '\0').data(), 9);
             m.visibility = b.data;
         },
         "LoadMap: visibility data of maps/test.bsp do not fit its lump"},
        {"negative cluster count", [](Map& m) {
             // A negative count must not pass as "no clusters", nor turn a size computed from it
             // into a small or huge number.
             WorldFixtures::Bytes b;
             b.I32(-1);
             b.I32(1);
             m.visibility = b.data;
         },
         "LoadMap: visibility data of maps/test.bsp do not fit its lump"},
        {"fog brush past the brushes", [](Map& m) { m.fogs.push_back({"fogs/a", 0, -1}); },
         "fog brushNumber out of range"},
        {"fog brush sides past the sides", [](Map& m) {
             // The brush asks for 6 sides from side 0. The side lump holds pairs of plane and
             // shader, so these 4 numbers are only 2 sides.
             m.fogs.push_back({"fogs/a", 0, -1});
             m.brushes = {0, 6, 0};
             m.brushSides = {0, 0, 0, 0};
         },
         "fog brush sideNumber out of range"},
        {"fog brush with a negative first side", [](Map& m) {
             // Here the lump does have 6 sides, and -3 + 6 = 3 lies within them. A check of the
             // end alone would let this through, so the start has to be checked as well.
             m.fogs.push_back({"fogs/a", 0, -1});
             m.brushes = {-3, 6, 0};
             m.brushSides.assign(12, 0);
         },
         "fog brush sideNumber out of range"},
        {"fog brush side plane past the planes", [](Map& m) {
             m.fogs.push_back({"fogs/a", 0, -1});
             m.brushes = {0, 6, 0};
             // The 9 is at position 8, and at two numbers per side that is the plane of side 4,
             // the number named in the error.
             m.brushSides = {0, 0, 0, 0, 0, 0, 0, 0, 9, 0, 0, 0};
         },
         "LoadMap: brush side 4 has bad plane number 9 in maps/test.bsp"},
        {"short header", [](Map&) {}, "LoadMap: x.bsp is too short for a map header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Map map = TwoLeafMap();
        c.change(map);
        MemoryMapEnvironment env;
        std::string bytes = map.Build();
        std::string error;
        // This case cuts the file instead of changing the map, so its change does nothing. 100
        // bytes are less than the 144 of the header, which has 8 bytes and then 17 lumps of 8
        // bytes each. It is loaded directly because the error must carry another map name.
        if (std::string(c.what) == "short header") {
            try {
                LoadMapFromBytes("x.bsp", bytes.substr(0, 100), env, {});
            } catch (const WorldLoadError& e) {
                error = e.what();
            }
        } else {
            error = LoadError(bytes, env);
        }
        // The text stays empty when nothing is thrown, so a map that loads by mistake fails here
        // too.
        EXPECT_EQ(error, c.error);
    }
}

// Shipped maps carry fog numbers on surfaces of maps without fog records
// (flares with 0 are common): they load, with one warning for the map, and
// those surfaces are drawn without fog while the others keep theirs.
TEST(MapLoader, SurfacesWithFogNumbersOutsideTheFogsLoadUnfogged) {
    Map map = TwoLeafMap();
    // The map has no fog records yet, so 0 is already outside, as is -7. Both must end as
    // fogNumber 0, the entry for "no fog".
    map.surfaces[0].fog = 0;
    map.surfaces[1].fog = -7;
    {
        MemoryMapEnvironment env;
        WorldLogCapture log;
        MapLoadResult result = LoadMapFromBytes("maps/test.bsp", map.Build(), env, {});
        EXPECT_EQ(result.world->surfaces[0].fogNumber, 0);
        EXPECT_EQ(result.world->surfaces[1].fogNumber, 0);
        EXPECT_EQ(log.Count("fog numbers outside"), 1) << "one warning per map";
        EXPECT_TRUE(log.Has("LoadMap: 2 surfaces of maps/test.bsp have fog numbers outside its 0 fog records (the "
                            "first, surface 0, has 0); they are drawn without fog"));
    }
    // With one record, fog 0 is valid and becomes 1, as the loaded array is shifted by its "no
    // fog" entry. Fog 1 is now the first number outside. The warning keeps the number from the
    // file.
    map.fogs.push_back({"fogs/global", -1, -1});
    map.surfaces[0].fog = 0;
    map.surfaces[1].fog = 1;
    MemoryMapEnvironment env;
    WorldLogCapture log;
    MapLoadResult result = LoadMapFromBytes("maps/test.bsp", map.Build(), env, {});
    EXPECT_EQ(result.world->surfaces[0].fogNumber, 1);
    EXPECT_EQ(result.world->surfaces[1].fogNumber, 0);
    EXPECT_TRUE(log.Has("LoadMap: 1 surfaces of maps/test.bsp have fog numbers outside its 1 fog records (the "
                        "first, surface 1, has 1); they are drawn without fog"));
}

// Fogs named by shaders that describe no fog (not found, as the colour
// numbers some compilers store as the name, or with neither a fog colour
// nor a distance) are not drawn: with the defaults they would be opaque
// black at 8 units. A fog colour without a distance keeps the defaults.
TEST(MapLoader, FogsWhoseShaderDescribesNoFogAreNotDrawn) {
    Map map = TwoLeafMap();
    // A brush number of -1 marks a global fog, so each of the three could become the map's global
    // fog.
    map.fogs.push_back({"0.2 0.25 0.3 0", -1, -1});
    map.fogs.push_back({"fogs/nofogparms", -1, -1});
    map.fogs.push_back({"fogs/colouronly", -1, -1});
    MemoryMapEnvironment env;
    // A shader that exists but sets no fog values, unlike the first name, which is not found at
    // all. Both ways must lead to the same result.
    env.Shader("fogs/nofogparms");
    env.Shader("fogs/colouronly").fogColor = {0.5f, 0.5f, 0.5f};
    WorldLogCapture log;
    MapLoadResult result = LoadMapFromBytes("maps/test.bsp", map.Build(), env, {});
    const World& world = *result.world;
    // Three records and the "no fog" entry. Record 0 of the warnings is therefore fogs[1] here.
    ASSERT_EQ(world.fogs.size(), 4u);
    EXPECT_FALSE(world.fogs[1].hasParameters);
    EXPECT_FALSE(world.fogs[2].hasParameters);
    EXPECT_TRUE(world.fogs[3].hasParameters);
    // The scale is 0.125 divided by the distance at which the fog is opaque. Without a distance,
    // the default gives the same as a distance of 1.
    EXPECT_FLOAT_EQ(world.fogs[3].texCoordScale, 0.125f);
    EXPECT_EQ(world.globalFogIndex, 3) << "a fog that is not drawn is no global fog";
    EXPECT_TRUE(log.Has("LoadMap: fog 0 of maps/test.bsp names the shader '0.2 0.25 0.3 0', which describes no fog: "
                        "the fog is not drawn"));
    EXPECT_TRUE(log.Has("LoadMap: fog 1 of maps/test.bsp names the shader 'fogs/nofogparms'"));
    EXPECT_FALSE(log.Has("fog 2 of"));
}

// A lump whose length is not a whole number of its records is refused for
// every record size.
TEST(MapLoader, RefusesFunnyLumpSizesOfEveryRecordSize) {
    // The lumps left out are not checked for whole records here; lump 0, for one, is plain text of
    // any length.
    for (int lump : {1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12, 13}) {
        SCOPED_TRACE(lump);
        Map map = TwoLeafMap();
        // Gives lump 12 a record, so that its extra byte follows real data and not an empty lump.
        map.fogs.push_back({"fogs/global", -1, -1});
        std::string bytes = map.Lump(lump);
        // One byte is enough for each of them: the smallest records are 4-byte integers, so a
        // whole number of records plus 1 never divides evenly.
        bytes.push_back('\0');
        map.rawLumps.push_back({lump, bytes});
        MemoryMapEnvironment env;
        EXPECT_EQ(LoadError(map.Build(), env), "LoadMap: funny lump size in maps/test.bsp");
    }
}

TEST(MapLoader, FullModelTableDrops) {
    Map map = TwoLeafMap();
    MemoryMapEnvironment env;
    // No room even for submodel 0, the world itself. The loader must drop instead of going on
    // without a model.
    env.submodelLimit = 0;
    EXPECT_EQ(LoadError(map.Build(), env), "R_LoadSubmodels: R_AllocModel() failed");
}

// Checks how a fog brush becomes a box and how its visible side is found. Plane 0 is the splitting
// plane of the map, so the six added here are planes 1 to 6.
TEST(MapLoader, GlobalAndBrushFogs) {
    Map map = TwoLeafMap();
    map.AddPlane(1, 0, 0, 10);
    map.AddPlane(1, 0, 0, 20);
    map.AddPlane(0, 1, 0, 30);
    map.AddPlane(0, 1, 0, 40);
    map.AddPlane(0, 0, 1, 50);
    map.AddPlane(0, 0, 1, 60);
    // First side 0, 6 sides, shader 0.
    map.brushes = {0, 6, 0};
    // Pairs of plane and shader, ordered as low and high side of x, y and z. The loader relies on
    // this order and not on the normals to build the bounds.
    map.brushSides = {1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0};
    map.fogs.push_back({"fogs/global", -1, -1});
    // The last number is the visible side. Side 2 exists, while 6 is one past the last side of the
    // brush and must mean "no visible side" rather than a drop.
    map.fogs.push_back({"fogs/brush", 0, 2});
    map.fogs.push_back({"fogs/brush", 0, 6});
    MemoryMapEnvironment env;
    WorldShader& fog = env.Shader("fogs/global");
    fog.fogColor = {0.5f, 0.25f, 1.0f};
    fog.fogDepthForOpaque = 512;
    WorldLogCapture log;
    MapLoadResult result = LoadMapFromBytes("maps/test.bsp", map.Build(), env, {});
    const World& world = *result.world;
    ASSERT_EQ(world.fogs.size(), 4u);
    EXPECT_EQ(world.globalFogIndex, 1);
    EXPECT_EQ(world.fogs[1].bounds[0], (Vec3{-131072, -131072, -131072}));
    EXPECT_FLOAT_EQ(world.fogs[1].texCoordScale, 0.125f / 512);
    EXPECT_FLOAT_EQ(world.globalFogParameters[3], 512);
    // The low sides give their distances negated, the high sides give them as they are. Sides 0, 2
    // and 4 are at 10, 30 and 50, sides 1, 3 and 5 at 20, 40 and 60.
    EXPECT_EQ(world.fogs[2].bounds[0], (Vec3{-10, -30, -50}));
    EXPECT_EQ(world.fogs[2].bounds[1], (Vec3{20, 40, 60}));
    EXPECT_TRUE(world.fogs[2].hasVisibleSide);
    // Side 2 uses plane 3, with normal (0, 1, 0) and distance 30. The stored plane is turned
    // round, so both the normal and the distance change sign.
    EXPECT_FLOAT_EQ(world.fogs[2].visibleSidePlane[1], -1.0f);
    EXPECT_FLOAT_EQ(world.fogs[2].visibleSidePlane[3], -30.0f);
    EXPECT_FALSE(world.fogs[3].hasVisibleSide);
    // The count includes the "no fog" entry: three records are reported as 4.
    EXPECT_TRUE(log.Has("4 fog volumes loaded"));
}

// Builds seven surfaces whose numbers the checks rely on: 0 face, 1 patch, 2 patch with the nodraw
// shader, 3 triangle soup, 4 foliage, 5 flare, 6 soup without a whole triangle. Adding one in
// between shifts the indexes below.
TEST(MapLoader, SurfacesOfEveryKind) {
    Map map;
    // Becomes shader 1, after the one a new Map already has. The 0x80 flag is what makes the
    // second patch a skipped surface.
    map.shaders.push_back({"textures/nodraw", 0x80, 1});
    map.AddFace(0, 0, 64, 64, 0);
    // A flat 3 x 3 grid with 32 units between points: i % 3 is the column and i / 3 the row.
    std::vector<WorldFixtures::Vertex> points(9);
    for (int i = 0; i < 9; i++) {
        points[i].pos[0] = (i % 3) * 32.0f;
        points[i].pos[1] = (i / 3) * 32.0f;
    }
    map.AddPatch(3, 3, points);
    map.AddPatch(3, 3, points, 1);
    int soup = map.AddFace(0, 0, 64, 64, 8);
    map.surfaces[soup].type = 3;
    int foliage = map.AddFace(0, 0, 64, 64, 16);
    map.surfaces[foliage].type = 5;
    map.AddFlare(1, 2, 3);
    int empty = map.AddFace(0, 0, 8, 8, 0);
    map.surfaces[empty].type = 3;
    // Two indexes make no triangle.
    map.surfaces[empty].numIndexes = 2;
    map.OneLeafWithAllSurfaces();
    MemoryMapEnvironment env;
    WorldLogCapture log;
    MapLoadResult result = LoadMapFromBytes("maps/test.bsp", map.Build(), env, {});
    const World& world = *result.world;
    // The counts follow the type in the file, not the result. The nodraw patch is still one of the
    // 2 meshes, and the empty soup is one of the 2 trisurfs.
    EXPECT_TRUE(log.Has("...loaded 1 faces, 2 meshes, 2 trisurfs, 1 flares 1 foliages"));
    EXPECT_EQ(world.surfaces[0].data->type, SURFACE_FACE);
    const auto* grid = static_cast<const WorldGrid*>(world.surfaces[1].data);
    ASSERT_EQ(grid->type, SURFACE_GRID);
    // The patch is flat, so its middle row and column add nothing and are removed. What remains is
    // 2 x 2 points, one quad of 2 triangles.
    EXPECT_EQ(grid->width, 2);
    EXPECT_EQ(grid->height, 2);
    EXPECT_EQ(grid->TriangleCount(), 2);
    EXPECT_EQ(world.surfaces[2].data->type, SURFACE_SKIP);
    EXPECT_EQ(world.surfaces[3].data->type, SURFACE_TRIANGLES);
    EXPECT_EQ(world.surfaces[4].data->type, SURFACE_TRIANGLES);
    const auto* flare = static_cast<const WorldFlare*>(world.surfaces[5].data);
    ASSERT_EQ(flare->type, SURFACE_FLARE);
    EXPECT_EQ(flare->origin, (Vec3{1, 2, 3}));
    const auto* none = static_cast<const WorldTriangles*>(world.surfaces[6].data);
    EXPECT_EQ(none->TriangleCount(), 0);
    // Bounds that no vertex has touched keep their starting value, so code that reads the box of
    // such a surface must look at the triangle count first.
    EXPECT_EQ(none->mins, (Vec3{99999, 99999, 99999}));
    const auto* face = static_cast<const WorldFace*>(world.surfaces[0].data);
    // Type 2 marks a plane whose normal lies along the z axis.
    EXPECT_EQ(face->plane.type, 2);
    EXPECT_EQ(face->plane.normal, (Vec3{0, 0, 1}));
}

// Whole numbers are taken off the coordinates so that they lie near 0, which a repeating texture
// does not show. The shift is the middle of the range less 0.5, rounded. For 10.2 to 11.8 that is
// round(10.5) = 10, so 10.2 becomes 0.2 and 11.8 becomes 1.8.
TEST(MapLoader, FaceTextureCoordinatesAreRecentred) {
    std::vector<SurfaceVertex> v(3);
    v[0].texCoords[0] = 10.2f;
    v[1].texCoords[0] = 11.8f;
    v[2].texCoords[0] = 11.0f;
    for (auto& x : v) {
        x.texCoords[1] = 0.5f;
    }
    // A vertex used by no triangle is shifted by itself. If it were counted with the triangle, the
    // range would start at 5.0 and the other results would change as well.
    SurfaceVertex lone;
    lone.texCoords[0] = 5.0f;
    v.push_back(lone);
    RecentreTexCoords(v, {{{0, 1, 2}}});
    EXPECT_NEAR(v[0].texCoords[0], 0.2f, 1e-5);
    EXPECT_NEAR(v[1].texCoords[0], 1.8f, 1e-5);
    EXPECT_NEAR(v[3].texCoords[0], 1.0f, 1e-5);  // round(4.5) = 4, ties to even
}

// Two faces of 4 vertexes and 6 indexes become one mesh of 8 and 12. Both their entries in
// leafDrawSurfaces then point to the same merged surface. The flare cannot be merged and keeps its
// own surface in either setting.
TEST(MapLoader, StaticBuffersMergeSurfacesOfOneLeaf) {
    for (bool merge : {true, false}) {
        Map map;
        map.AddFace(0, 0, 64, 64, 0);
        map.AddFace(64, 0, 128, 64, 0);
        map.AddFlare(0, 0, 0);
        map.OneLeafWithAllSurfaces();
        MemoryMapEnvironment env;
        MapLoadSettings settings;
        settings.mergeLeafSurfaces = merge;
        MapLoadResult result = LoadMapFromBytes("maps/test.bsp", map.Build(), env, settings);
        const World& world = *result.world;
        if (merge) {
            ASSERT_EQ(world.mergedSurfaces.size(), 1u);
            const auto* mesh = static_cast<const WorldVboMesh*>(world.mergedSurfaces[0].data);
            EXPECT_EQ(mesh->indexCount, 12);
            EXPECT_EQ(mesh->vertexCount, 8);
            EXPECT_EQ(world.leafDrawSurfaces[0], &world.mergedSurfaces[0]);
            EXPECT_EQ(world.leafDrawSurfaces[1], &world.mergedSurfaces[0]);
        } else {
            EXPECT_TRUE(world.mergedSurfaces.empty());
            EXPECT_EQ(world.leafDrawSurfaces[0], &world.surfaces[0]);
        }
        EXPECT_EQ(world.leafDrawSurfaces[2], &world.surfaces[2]);
    }
}

// Each case runs LoadEntityString on one text and looks only at what that text should change. The
// world, lighting, environment and log are new for every case.
TEST(MapLoader, EntityStringKeys) {
    struct Case {
        const char* text;
        MapLoadSettings settings;
        std::function<void(const World&, const MapLightingState&, MemoryMapEnvironment&, WorldLogCapture&)> check;
    };
    MapLoadSettings noAmbient;
    // With a forced ambient of 0 the colour of the map is used, times the scale: 0.1 * 2 = 0.2 and
    // 0.3 * 2 = 0.6. With the default settings the forced 0.125 wins over the map's colour.
    noAmbient.forceAmbient = 0;
    noAmbient.ambientScale = 2;
    MapLoadSettings ignore;
    ignore.overbrightIgnoreMapSettings = true;
    const Case cases[] = {
        {"{ \"remapshader2\" \"textures/a;textures/b\" \"RemapShader\" \"textures/c;textures/d\" }", {},
         [](const World&, const MapLightingState&, MemoryMapEnvironment& env, WorldLogCapture&) {
             // Only the lower-case key remaps, and the digit after it does no harm. The key in
             // mixed case has no effect, although "GridSize" in the next case is accepted in any
             // case.
             ASSERT_EQ(env.remaps.size(), 1u);
             EXPECT_EQ(env.remaps[0].first, "textures/a");
             EXPECT_EQ(env.remaps[0].second, "textures/b");
         }},
        {"{ \"GridSize\" \"32 32 64\" }", {},
         [](const World& w, const MapLightingState&, MemoryMapEnvironment&, WorldLogCapture&) {
             EXPECT_EQ(w.gridSpacing, (Vec3{32, 32, 64}));
         }},
        {"{ \"gridsize\" \"32 0 64\" }", {},
         [](const World& w, const MapLightingState&, MemoryMapEnvironment&, WorldLogCapture& log) {
             // One zero makes the whole size invalid. None of the three numbers is taken, and the
             // default spacing remains.
             EXPECT_EQ(w.gridSpacing, (Vec3{64, 64, 128}));
             EXPECT_TRUE(log.Has("invalid gridsize"));
         }},
        {"{ \"_color\" \"0.1 0.2 0.3\" }", {},
         [](const World&, const MapLightingState& l, MemoryMapEnvironment&, WorldLogCapture&) {
             EXPECT_FLOAT_EQ(l.ambientColor.x, 0.125f);
         }},
        {"{ \"_color\" \"0.1 0.2 0.3\" }", noAmbient,
         [](const World&, const MapLightingState& l, MemoryMapEnvironment&, WorldLogCapture&) {
             EXPECT_FLOAT_EQ(l.ambientColor.x, 0.2f);
             EXPECT_FLOAT_EQ(l.ambientColor.z, 0.6f);
         }},
        {"{ \"mapOverBrightBits\" \"5\" }", {},
         [](const World&, const MapLightingState& l, MemoryMapEnvironment&, WorldLogCapture&) {
             // Values above 3 are cut to 3.
             EXPECT_EQ(l.mapOverBrightBits, 3);
         }},
        {"{ \"mapOverBrightBits\" \"2.9\" \"overbrightClamping\" \"1\" }", {},
         [](const World&, const MapLightingState& l, MemoryMapEnvironment&, WorldLogCapture&) {
             // The fraction is dropped, not rounded: 2.9 gives 2.
             EXPECT_EQ(l.mapOverBrightBits, 2);
             EXPECT_TRUE(l.overbrightClamping);
         }},
        {"{ \"mapOverBrightBits\" \"-1\" \"overbrightClamping\" \"1\" }", ignore,
         [](const World&, const MapLightingState& l, MemoryMapEnvironment&, WorldLogCapture&) {
             // The 2 set before the call stays, since this setting makes the parser pass over both
             // overbright keys.
             EXPECT_EQ(l.mapOverBrightBits, 2);
             EXPECT_FALSE(l.overbrightClamping);
         }},
        {"{ \"overbrightClamping\" \"yes\" }", {},
         [](const World&, const MapLightingState&, MemoryMapEnvironment&, WorldLogCapture& log) {
             EXPECT_TRUE(log.Has("invalid value for worldspawn key overbrightClamping"));
         }},
        {"{ \"_q3map2_cmdline\" \"-light -deluxe -fast\" }", {},
         [](const World&, const MapLightingState& l, MemoryMapEnvironment&, WorldLogCapture& log) {
             // The flag is looked for within the compiler's command line, so maps without a
             // deluxeMapping key are recognised too.
             EXPECT_TRUE(l.deluxeMapping);
             EXPECT_TRUE(log.Has("map features directional light mapping"));
         }},
        {"{ \"deluxeMapping\" \"0\" \"hdrRGBE\" \"1\" }", {},
         [](const World&, const MapLightingState& l, MemoryMapEnvironment&, WorldLogCapture& log) {
             EXPECT_FALSE(l.deluxeMapping);
             EXPECT_TRUE(l.hdrLightmaps);
             EXPECT_TRUE(log.Has("map features HDR light mapping"));
         }},
        {"{ \"classname\" \"light\" \"remapshader\" \"nosemicolon\" \"gridsize\" \"1 1 1\" }", {},
         [](const World& w, const MapLightingState&, MemoryMapEnvironment&, WorldLogCapture& log) {
             // A wrong classname only warns, and the keys after it are still read. The grid size
             // that follows the bad remap is not taken, so the default spacing stays.
             EXPECT_TRUE(log.Has("expected worldspawn found 'light'"));
             EXPECT_TRUE(log.Has("no semi colon in shaderremap 'nosemicolon'"));
             EXPECT_EQ(w.gridSpacing, (Vec3{64, 64, 128}));
         }},
        {"{ \"gridsize\" \"16 16 16\"", {},
         [](const World& w, const MapLightingState&, MemoryMapEnvironment&, WorldLogCapture& log) {
             // Keys read before the text breaks off keep their effect.
             EXPECT_TRUE(log.Has("unexpected end of entities string while parsing worldspawn"));
             EXPECT_EQ(w.gridSpacing, (Vec3{16, 16, 16}));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        World world;
        MapLightingState lighting;
        // LoadEntityString changes a lighting state that already holds the defaults, so they are
        // set before the call. Cases that expect 2 or the forced ambient rely on these values.
        lighting.ambientColor = {c.settings.forceAmbient, c.settings.forceAmbient, c.settings.forceAmbient};
        lighting.mapOverBrightBits = 2;
        MemoryMapEnvironment env;
        WorldLogCapture log;
        LoadEntityString(world, c.text, env, c.settings, lighting);
        c.check(world, lighting, env, log);
    }
}

// The position is kept in the world between calls. At the end of the text the call returns false
// and goes back to the start, so the next one gives the first token again. Quotes are removed from
// the tokens.
TEST(MapLoader, NextEntityTokenWalksTheTextAndStartsOver) {
    World world;
    MapLightingState lighting;
    MemoryMapEnvironment env;
    LoadEntityString(world, "{ \"a\" \"b\" }", env, {}, lighting);
    char buffer[8];
    std::vector<std::string> tokens;
    while (NextEntityToken(world, buffer, sizeof(buffer))) {
        tokens.push_back(buffer);
    }
    EXPECT_EQ(tokens, (std::vector<std::string>{"{", "a", "b", "}"}));
    ASSERT_TRUE(NextEntityToken(world, buffer, sizeof(buffer)));
    EXPECT_STREQ(buffer, "{");
}

TEST(MapLoader, EntFileBesideTheMapReplacesTheLump) {
    Map map = TwoLeafMap();
    MemoryMapEnvironment env;
    // The name is that of the map with .ent in place of .bsp. Its text replaces the whole entity
    // lump and is not merged with it.
    env.files["maps/test.ent"] = "{ \"mapOverBrightBits\" \"0\" }";
    MapLoadResult result = LoadMapFromBytes("maps/test.bsp", map.Build(), env, {});
    EXPECT_EQ(result.lighting.mapOverBrightBits, 0);
    EXPECT_EQ(result.world->entityText, "{ \"mapOverBrightBits\" \"0\" }");
}
