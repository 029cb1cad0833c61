/*
 * Checks world visibility, decal projection, vertex packing and reflection probes, mostly on a
 * small map built in memory. That map has three clusters along x, with a floor in cluster 0 and a
 * wall in cluster 2, and by its own visibility cluster 0 sees 1 but not 2. The visibility tests
 * load it, walk it from a chosen eye and look at the surfaces the walk hands to a callback. A
 * WorldVisibility object keeps its marks between walks, so the order of the calls within a test
 * matters.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "renderer/world/DecalProjection.h"
#include "renderer/world/WorldVisibility.h"
#include "renderer/world/WorldTestSupport.h"
#include "renderer/world/world.h"
#include "worldfixtures/WorldFixtures.h"

using WorldFixtures::Map;
using WorldFixtures::ThreeClusterMap;

namespace {

// Builds a view whose frustum rejects nothing, so that what a walk draws depends on visibility and
// facing alone. The five planes are the same: normal +z at distance -1e6, which has any box above
// z = -1e6 in front. The sign bits are derived from the normal and so are set after it.
ViewForWorld ViewAt(const Vec3& origin) {
    ViewForWorld view;
    view.origin = view.visibilityPoint = origin;
    // A frustum that lets everything through (every box in front).
    for (int i = 0; i < 5; i++) {
        view.frustum[i].normal = {0, 0, 1};
        view.frustum[i].dist = -1e6f;
        PlaneSetSignBits(view.frustum[i]);
        view.frustum[i].type = 2;
    }
    return view;
}

// Collects the surfaces a walk appends. The callback from Output holds a pointer to this object,
// which therefore has to outlive the walk and stay where it is. Surfaces pile up over several
// walks until the caller clears the vector.
struct Drawn {
    std::vector<const SurfaceRecord*> surfaces;
    WorldWalkOutput Output() {
        WorldWalkOutput out;
        out.append = [this](SurfaceRecord* data, const WorldShader*, int, int) { surfaces.push_back(data); };
        return out;
    }
};

}  // namespace

TEST(WorldVisibility, PointsLeavesAndPvs) {
    MemoryMapEnvironment env;
    MapLoadResult result = LoadMapFromBytes("maps/test.bsp", ThreeClusterMap().Build(), env, {});
    const World& world = *result.world;
    EXPECT_EQ(R_PointInLeaf(&world, {-10, 0, 0})->cluster, 0);
    EXPECT_EQ(R_PointInLeaf(&world, {50, 0, 0})->cluster, 1);
    EXPECT_EQ(R_PointInLeaf(&world, {150, 0, 0})->cluster, 2);
    EXPECT_EQ(std::string(WorldLoadError("x").what()), "x");
    try {
        R_PointInLeaf(nullptr, {});
        FAIL();
    } catch (const WorldLoadError& e) {
        EXPECT_STREQ(e.what(), "R_PointInLeaf: bad model");
    }
    Vec3 a{-10, 0, 0}, b{50, 0, 0}, c{150, 0, 0};
    EXPECT_TRUE(InPVSExternal(world, a, b));
    EXPECT_FALSE(InPVSExternal(world, a, c));
    // Through a third cluster: seen only in the expanded rows.
    EXPECT_TRUE(InPVSWorld(world, a, c));
}

TEST(WorldVisibility, PointsInNoClusterSeeNothing) {
    // The point at x = 150 lies in leaf 2, which now belongs to no cluster. Such a point neither
    // sees nor is seen, and it does not even see itself.
    Map map = ThreeClusterMap();
    map.leaves[2].cluster = -1;
    MemoryMapEnvironment env;
    MapLoadResult result = LoadMapFromBytes("maps/test.bsp", map.Build(), env, {});
    Vec3 inside{50, 0, 0}, outside{150, 0, 0};
    EXPECT_FALSE(InPVSWorld(*result.world, inside, outside));
    EXPECT_FALSE(InPVSWorld(*result.world, outside, inside));
    EXPECT_FALSE(InPVSExternal(*result.world, outside, outside));
}

TEST(WorldVisibility, MapWithoutVisibilitySeesEverything) {
    Map map = ThreeClusterMap();
    map.visibility.clear();
    MemoryMapEnvironment env;
    MapLoadResult result = LoadMapFromBytes("maps/test.bsp", map.Build(), env, {});
    // Without a visibility lump there are no rows to point to, and a row with everything visible
    // answers instead. It is 64 bytes long although three clusters need only three bits.
    EXPECT_EQ(result.world->clusterRows, nullptr);
    EXPECT_TRUE(InPVSWorld(*result.world, {-10, 0, 0}, {150, 0, 0}));
    EXPECT_EQ(result.world->allVisibleRow.size(), 64u);
}

namespace {

// Rows for the three-cluster map in which cluster 0 sees 2 but not 1.
ExternalVisibility HandedOver() {
    // Each inner list names the clusters one cluster sees. The rows need not be symmetric: cluster
    // 0 sees 2, but 2 sees only 1 and itself.
    std::string lump = WorldFixtures::VisibilityLump(3, {{0, 2}, {0, 1, 2}, {1, 2}});
    ExternalVisibility v;
    v.clusters = 3;
    v.rowBytes = 8;
    // The first 8 bytes of the lump are its header, not rows. What remains is 3 rows of 8 bytes,
    // 24 in all.
    v.rows.assign(lump.begin() + 8, lump.end());
    return v;
}

}  // namespace

// The world copies the rows handed over: the giver frees them when it
// changes map, and the world still answers and walks with them.
TEST(WorldVisibility, RowsHandedOverAreCopiedAndUsed) {
    MemoryMapEnvironment env;
    auto external = std::make_unique<ExternalVisibility>(HandedOver());
    MapLoadResult result = LoadMapFromBytes("maps/test.bsp", ThreeClusterMap().Build(), env, {}, external.get());
    // Freed before the first question is asked, so a world that had kept a pointer to these rows
    // would now read released memory.
    external.reset();
    World& world = *result.world;
    Vec3 a{-10, 0, 0}, b{50, 0, 0}, c{150, 0, 0};
    // These answers are the reverse of the map's own rows, which proves that the rows handed over
    // are in use. InPVSWorld still finds cluster 1 from 0 because its rows are expanded by one
    // step: 0 sees 2, and 2 sees 1.
    EXPECT_TRUE(InPVSExternal(world, a, c));
    EXPECT_FALSE(InPVSExternal(world, a, b));
    EXPECT_TRUE(InPVSWorld(world, a, b));
    WorldVisibility vis;
    Drawn drawn;
    // The walk goes by the plain rows, not the expanded ones. Cluster 0 sees 2 in them, so both
    // the floor and the wall are drawn.
    vis.UpdateVisibleLeaves(world, ViewAt({-10, 0, 50}), VisibilitySettings{}, drawn.Output());
    EXPECT_EQ(drawn.surfaces.size(), 2u) << "the wall of cluster 2 is not drawn from cluster 0";
}

TEST(WorldVisibility, RowsThatDoNotFitTheMapAreRefused) {
    struct Case {
        const char* name;
        std::function<void(ExternalVisibility&)> change;
        std::string warning;
    };
    const std::string own = "; its own are used";
    // Each case spoils one thing in rows that would otherwise fit. In the last one the sizes still
    // agree, so the warning shows the same numbers on both sides; what is wrong is that only 23 of
    // the 3 * 8 = 24 bytes are there.
    const Case cases[] = {
        {"more clusters", [](ExternalVisibility& v) { v.clusters = 4, v.rows.resize(32); },
         "LoadMap: the visibility data handed over (4 clusters of 8 bytes) do not fit maps/test.bsp (3 clusters of 8 "
         "bytes)" + own},
        {"longer rows", [](ExternalVisibility& v) { v.rowBytes = 16, v.rows.resize(48); },
         "LoadMap: the visibility data handed over (3 clusters of 16 bytes) do not fit maps/test.bsp (3 clusters of "
         "8 bytes)" + own},
        {"rows cut short", [](ExternalVisibility& v) { v.rows.resize(23); },
         "LoadMap: the visibility data handed over (3 clusters of 8 bytes) do not fit maps/test.bsp (3 clusters of 8 "
         "bytes)" + own},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExternalVisibility external = HandedOver();
        c.change(external);
        WorldLogCapture log;
        MemoryMapEnvironment env;
        MapLoadResult result = LoadMapFromBytes("maps/test.bsp", ThreeClusterMap().Build(), env, {}, &external);
        EXPECT_TRUE(log.Has(c.warning));
        // The map's own rows answer again: cluster 0 sees 1 and not 2, the opposite of what the
        // refused rows say.
        EXPECT_FALSE(InPVSExternal(*result.world, {-10, 0, 0}, {150, 0, 0}));
        EXPECT_TRUE(InPVSExternal(*result.world, {-10, 0, 0}, {50, 0, 0}));
    }

    // Sizes that are no rows at all are refused when they are handed over.
    const uint8_t rows[16] = {};
    // A negative count, then 100 clusters in rows of 8 * 8 = 64 bits, then 2^20 clusters of 2^12
    // bytes, whose product of 2^32 does not fit 32 bits and whose rows hold only 32768 bits. The
    // array has just 16 bytes, so the sizes must be refused before any row is read.
    for (auto [clusters, rowBytes] : {std::pair{-1, 8}, std::pair{100, 8}, std::pair{1 << 20, 1 << 12}}) {
        WorldLogCapture log;
        RE_SetWorldVisData(rows, clusters, rowBytes);
        EXPECT_TRUE(log.Has(fmt::sprintf(
            "RE_SetWorldVisData: %d clusters of %d bytes are no visibility rows; the map's own are used", clusters,
            rowBytes)));
    }
    RE_SetWorldVisData(nullptr, 0, 0);
}

TEST(WorldVisibility, SlotsAreReusedAndLockPvsHoldsTheMarks) {
    MemoryMapEnvironment env;
    MapLoadResult result = LoadMapFromBytes("maps/test.bsp", ThreeClusterMap().Build(), env, {});
    World& world = *result.world;
    WorldVisibility vis;
    VisibilitySettings settings;
    // Makes the walk log which slot it filled or found. The log keeps its lines over the whole
    // test, which works because the three lines looked for differ in their text.
    settings.showCluster = true;
    WorldLogCapture log;
    Drawn drawn;
    vis.UpdateVisibleLeaves(world, ViewAt({-10, 0, 50}), settings, drawn.Output());
    EXPECT_TRUE(log.Has("update cluster:0  area:0  index:1"));
    // From cluster 0 the wall in cluster 2 is not potentially visible.
    EXPECT_EQ(drawn.surfaces.size(), 1u);
    vis.UpdateVisibleLeaves(world, ViewAt({150, 0, 50}), settings, drawn.Output());
    EXPECT_TRUE(log.Has("update cluster:2  area:0  index:2"));
    // The sum over both slots is taken before going back to cluster 0. If the third walk marked
    // the leaves afresh instead of finding slot 1, the sum would change.
    int marks = vis.MarkCount(1) + vis.MarkCount(2);
    vis.UpdateVisibleLeaves(world, ViewAt({-10, 0, 50}), settings, drawn.Output());
    EXPECT_TRUE(log.Has("found cluster:0  area:0  index:1"));
    EXPECT_EQ(vis.MarkCount(1) + vis.MarkCount(2), marks);
    EXPECT_EQ(vis.CurrentSlot(), 1);

    // With the lock set, moving the eye to cluster 2 must not change the slot. The surfaces are
    // cleared first because the earlier walks have added to the same vector.
    settings.lockPvs = true;
    drawn.surfaces.clear();
    vis.UpdateVisibleLeaves(world, ViewAt({150, 0, 50}), settings, drawn.Output());
    EXPECT_EQ(vis.CurrentSlot(), 1);
    EXPECT_EQ(drawn.surfaces.size(), 1u);  // still the marks of cluster 0

    settings.lockPvs = false;
    // Cluster 0 already has a slot whose marks cover one surface. Two surfaces here show that
    // those marks were not taken over once noVis was switched on.
    settings.noVis = true;
    settings.showClusterModified = true;
    drawn.surfaces.clear();
    vis.UpdateVisibleLeaves(world, ViewAt({-10, 0, 50}), settings, drawn.Output());
    EXPECT_EQ(drawn.surfaces.size(), 2u);
}

// A face is still drawn when the eye is slightly behind its plane. For the floor at z = 0, an eye
// at -5 is within the 8 units and one at -9 is past them.
TEST(WorldVisibility, FacePlaneMarginOfEightUnits) {
    MemoryMapEnvironment env;
    MapLoadResult result = LoadMapFromBytes("maps/test.bsp", ThreeClusterMap().Build(), env, {});
    World& world = *result.world;
    VisibilitySettings settings;
    settings.noVis = true;
    WorldVisibility vis;
    for (auto c : {std::pair{-5.0f, true}, std::pair{-9.0f, false}, std::pair{10.0f, true}}) {
        Drawn drawn;
        vis.UpdateVisibleLeaves(world, ViewAt({-10, 0, c.first}), settings, drawn.Output());
        // The wall may be drawn too, so the number of surfaces would not tell whether the floor
        // was; the test looks for the floor's own record.
        bool floorDrawn = std::find(drawn.surfaces.begin(), drawn.surfaces.end(), world.surfaces[0].data) !=
                          drawn.surfaces.end();
        EXPECT_EQ(floorDrawn, c.second) << c.first;
    }
}

TEST(WorldVisibility, LightInteractionsByBoundsPlaneAndView) {
    MemoryMapEnvironment env;
    MapLoadResult result = LoadMapFromBytes("maps/test.bsp", ThreeClusterMap().Build(), env, {});
    World& world = *result.world;
    WorldVisibility vis;
    VisibilitySettings view;
    view.noVis = true;
    Drawn drawn;
    ViewForWorld eye = ViewAt({-10, 0, 50});
    // Light interactions depend on the marks of the last walk, so a walk has to come first. With
    // noVis it marks both surfaces, and the cases below are then decided by the light alone.
    vis.UpdateVisibleLeaves(world, eye, view, drawn.Output());

    struct Added {
        const SurfaceRecord* data;
        int bits;
    };
    std::vector<Added> added;
    LightWalkOutput output;
    output.add = [&](SurfaceRecord* data, const WorldShader*, int sides, int bits) {
        EXPECT_EQ(sides, 63);
        added.push_back({data, bits});
    };
    const SurfaceRecord* floor = world.surfaces[0].data;
    const SurfaceRecord* wall = world.surfaces[1].data;
    struct Case {
        const char* name;
        LightForWorld light;
        std::vector<const SurfaceRecord*> want;
    };
    // The bounds are the cube around the origin. For the origin (-50, 0, 40) and radius 60 they
    // run from -20 to 100 in z and so cross the floor.
    auto point = [](Vec3 origin, float radius) {
        LightForWorld l;
        l.origin = origin;
        l.mins = {origin.x - radius, origin.y - radius, origin.z - radius};
        l.maxs = {origin.x + radius, origin.y + radius, origin.z + radius};
        return l;
    };
    // The two lights under the floor both have bounds that reach it, so only the distance behind
    // its plane separates them: 40 units is past the margin of 8, 5 units is within it. The bounds
    // of the fourth light run from x = 70 to 230 and take in the wall at 200.
    const Case cases[] = {
        {"above the floor", point({-50, 0, 40}, 60), {floor}},
        {"below the floor: its back", point({-50, 0, -40}, 60), {}},
        {"5 units below: the margin keeps it", point({-50, 0, -5}, 60), {floor}},
        {"in front of the wall", point({150, 0, 50}, 80), {wall}},
        {"touching nothing", point({50, 0, 500}, 10), {}},
    };
    LightWalkSettings settings;
    for (const Case& c : cases) {
        added.clear();
        // Starts a new light, so that surfaces given out for the case before count as new again.
        // Without it the floor would be missing from the third case, because the first has already
        // added it with the same bits.
        vis.BeginLight();
        vis.AddLightInteractions(world, world.Root(), c.light, eye, settings, 31, 1, output);
        std::vector<const SurfaceRecord*> got;
        for (const Added& a : added) {
            got.push_back(a.data);
        }
        EXPECT_EQ(got, c.want) << c.name;
    }

    // The same light again adds nothing new; new bits add the surface once
    // more with those bits only.
    LightForWorld light = point({-50, 0, 40}, 60);
    added.clear();
    vis.BeginLight();
    vis.AddLightInteractions(world, world.Root(), light, eye, settings, 31, 1, output);
    vis.AddLightInteractions(world, world.Root(), light, eye, settings, 31, 1, output);
    EXPECT_EQ(added.size(), 1u);
    vis.AddLightInteractions(world, world.Root(), light, eye, settings, 31, 3, output);
    ASSERT_EQ(added.size(), 2u);
    // Bits 3 less the bit 1 already given out leaves 2.
    EXPECT_EQ(added[1].bits, 2);

    // Outside the view's marks bit 0 is dropped: a light of bit 0 only adds
    // nothing once the view is elsewhere.
    view.noVis = false;
    // Cluster 2 does not see cluster 0, so the floor loses its mark, and with it bit 0, the only
    // bit this light has. The old eye is still passed to the light walk below: the marks come from
    // this update, not from that argument.
    vis.UpdateVisibleLeaves(world, ViewAt({150, 0, 50}), view, drawn.Output());
    added.clear();
    vis.BeginLight();
    vis.AddLightInteractions(world, world.Root(), light, eye, settings, 31, 1, output);
    EXPECT_TRUE(added.empty());
}

TEST(DecalProjection, FaceOnParallelAndLimits) {
    MemoryMapEnvironment env;
    MapLoadResult result = LoadMapFromBytes("maps/test.bsp", ThreeClusterMap().Build(), env, {});
    World& world = *result.world;
    int stamp = 0;
    Vec3 square[4] = {{190, -8, 56}, {190, 8, 56}, {190, 8, 72}, {190, -8, 72}};
    Vec3 points[128];
    markFragment_t fragments[16];
    // Thrown at the wall face-on (+x): pieces of its two triangles.
    int n = ProjectDecal(world, stamp, 4, square, {32, 0, 0}, 128, points, 16, fragments, true);
    EXPECT_GE(n, 1);
    for (int i = 0; i < n; i++) {
        EXPECT_GE(fragments[i].numPoints, 3);
        // A fragment is a run of numPoints entries in the shared points array, beginning at
        // firstPoint.
        for (int p = 0; p < fragments[i].numPoints; p++) {
            EXPECT_NEAR(points[fragments[i].firstPoint + p].x, 200, 1e-3);
        }
    }
    // Parallel to the wall: nothing.
    Vec3 flat[4] = {{190, -8, 56}, {210, -8, 56}, {210, 8, 56}, {190, 8, 56}};
    // The projection is tiny but not zero, so it still has a direction, +z, which runs along the
    // wall. The quad itself reaches from x = 190 to 210, so it is the direction and not the
    // distance that rules the wall out.
    EXPECT_EQ(ProjectDecal(world, stamp, 4, flat, {0, 0, 0.0001f} , 128, points, 16, fragments, true), 0);
    // A zero projection has no direction: no face passes its facing test.
    EXPECT_EQ(ProjectDecal(world, stamp, 4, square, {0, 0, 0}, 128, points, 16, fragments, true), 0);
    // No room for the points: no fragment, no overrun.
    EXPECT_EQ(ProjectDecal(world, stamp, 4, square, {32, 0, 0}, 2, points, 16, fragments, true), 0);
    EXPECT_EQ(ProjectDecal(world, stamp, 4, square, {32, 0, 0}, 128, points, 1, fragments, true), 1);
}

#include "renderer/world/ReflectionProbes.h"
#include "renderer/world/VertexConversion.h"

TEST(VertexConversion, HalfAndShortValues) {
    EXPECT_EQ(FloatToHalfTruncated(1.0f), 0x3C00);
    // The sign bit 0x8000 and the exponent bits 0x4000 of 2.0 make 0xC000.
    EXPECT_EQ(FloatToHalfTruncated(-2.0f), 0xC000);
    EXPECT_EQ(FloatToHalfTruncated(0.0f), 0x0000);
    EXPECT_EQ(FloatToNormalizedShort(1.0f), 32767);
    // Signed values are scaled by 32767 on both sides of zero, so -1 does not become -32768.
    EXPECT_EQ(FloatToNormalizedShort(-1.0f), -32767);
    EXPECT_EQ(FloatToNormalizedUnsignedShort(1.0f), 65535);
    // Both limits are exclusive, as in Tess_CheckOverflow: 9999 vertices and 59999 indexes fit,
    // while 10000 or 60000 do not.
    EXPECT_TRUE(TessFits(0, 9999, 0, 59999));
    EXPECT_FALSE(TessFits(0, 10000, 0, 3));
    EXPECT_FALSE(TessFits(0, 3, 0, 60000));
}

TEST(VertexConversion, MultiDrawRangesMergeTouchingRanges) {
    MultiDrawRanges ranges;
    // The arguments are the index count and the first index. The ranges 0 to 6 and 6 to 12 touch
    // and become one of 12.
    ranges.Add(6, 0);
    ranges.Add(6, 6);  // touches the end
    EXPECT_EQ(ranges.count, 1);
    EXPECT_EQ(ranges.indexCounts[0], 12);
    ranges.Add(3, 100);
    ranges.Add(6, 94);  // ends where the last one begins
    EXPECT_EQ(ranges.count, 2);
    // A merge at the front has to move the start as well as the count: 94 to 100 joined to 100 to
    // 103 is 9 indexes from 94. The byte offset moves with it, at 4 bytes an index.
    EXPECT_EQ(ranges.firstIndexes[1], 94);
    EXPECT_EQ(ranges.byteOffsets[1], 94 * 4);
    EXPECT_EQ(ranges.indexCounts[1], 9);
    MultiDrawRanges many;
    for (int i = 0; i < 1000; i++) {
        // Starts 10 apart with 3 indexes each leave gaps of 7, so nothing merges and each call
        // takes an entry of its own.
        many.Add(3, i * 10);
    }
    EXPECT_EQ(many.count, 1000);
    EXPECT_TRUE(many.Full());
}

TEST(ReflectionProbes, GridSizingPlacementFileAndLookup) {
    World world;
    world.nodes.resize(1);
    world.nodes[0].mins = {0, 0, 0};
    world.nodes[0].maxs = {10000, 10000, 4000};
    ProbeGrid grid = SizeProbeGrid(world, 256);
    // Partial cells are rounded up: 10000 / 256 = 39.06 gives 40 and 4000 / 256 = 15.6 gives 16,
    // so there are 40 * 40 * 16 = 25600 cells.
    EXPECT_EQ(grid.sizeX, 40u);
    EXPECT_EQ(grid.sizeZ, 16u);
    EXPECT_EQ(grid.cellCount, 25600u);
    EXPECT_EQ(grid.spacing, 256u);
    world.nodes[0].maxs = {100000, 100000, 100000};
    WorldLogCapture log;
    // At a spacing of 256 this would be 391 cells along each axis, almost 60 million in all. The
    // spacing is therefore widened until the count is within MAX_PROBE_CELLS, and the log says so.
    ProbeGrid large = SizeProbeGrid(world, 256);
    EXPECT_GT(large.spacing, 256u);
    EXPECT_LE(large.cellCount, MAX_PROBE_CELLS);
    EXPECT_TRUE(log.Has("Map size too large"));

    SavedProbeGrid saved;
    saved.mapKey = "16 36 48 0 104";
    saved.probeSize = 32;
    saved.spacing = 256;
    saved.sizeX = 2;
    saved.sizeY = saved.sizeZ = 1;
    saved.origins = {{1, 2, 3}};
    saved.cells = {0, 1};
    SavedProbeGrid back;
    std::string reason;
    ASSERT_TRUE(ParseSavedProbeGrid(FormatSavedProbeGrid(saved), back, reason)) << reason;
    EXPECT_EQ(back.mapKey, saved.mapKey);
    EXPECT_EQ(back.cells, saved.cells);
    // With one saved origin a cell may hold 0 or 1. The value 2 is one too far, and the reader
    // refuses the grid and gives the reason.
    saved.cells = {0, 2};
    EXPECT_FALSE(ParseSavedProbeGrid(FormatSavedProbeGrid(saved), back, reason));
    EXPECT_EQ(reason, "cell past the probes");
    EXPECT_FALSE(ParseSavedProbeGrid("0 key\nx 1\n", back, reason));
    EXPECT_FALSE(ParseSavedProbeGrid("0 key\r\n1 1\r\n99999 99999 99999 0\r\n", back, reason));

    // Lookup: a point exactly at a cell takes that cell's probe first; all
    // probes at the point weigh the first one fully.
    ProbeGrid small;
    small.sizeX = 2;
    small.sizeY = small.sizeZ = 1;
    small.spacing = 100;
    small.cells = {1, 2};
    std::vector<CubeProbe> probes{{{0, 0, 0}}, {{0, 0, 0}}, {{100, 0, 0}}};
    const CubeProbe* out[2];
    float weights[2];
    Vec3 cells[2];
    // x = 100 at a spacing of 100 is cell 1. That cell holds 2, an index into the probes, so
    // probes[2] comes first.
    NearestCubeProbes(small, probes, {100, 0, 0}, out, weights, 2, cells);
    EXPECT_EQ(out[0], &probes[2]);
    EXPECT_EQ(cells[0].x, 1.0f);
    // With distances of zero, weights made from them alone would have nothing to divide by, so the
    // first probe gets 1 and the second 0. The probe list is a temporary, so only the weights are
    // read after the call.
    NearestCubeProbes(small, {{{5, 5, 5}}, {{5, 5, 5}}, {{5, 5, 5}}}, {5, 5, 5}, out, weights, 2, nullptr);
    EXPECT_FLOAT_EQ(weights[0], 1.0f);
    EXPECT_FLOAT_EQ(weights[1], 0.0f);
}

TEST(ReflectionProbes, ProbesInLeavesAtLeastASpacingApart) {
    MemoryMapEnvironment env;
    MapLoadResult result = LoadMapFromBytes("maps/test.bsp", ThreeClusterMap().Build(), env, {});
    std::vector<CubeProbe> probes;
    std::map<int, int> leafProbes;
    PlaceProbes(*result.world, 256, probes, leafProbes);
    // Leaves 0 and 2 hold surfaces; their centres are far apart.
    EXPECT_EQ(probes.size(), 3u);
    EXPECT_EQ(leafProbes.size(), 2u);
    // At this spacing the second leaf is too close to the first to get a probe. The same
    // containers are passed again, and a size of 2 shows that the earlier probes are not kept.
    PlaceProbes(*result.world, 100000, probes, leafProbes);
    EXPECT_EQ(probes.size(), 2u);
    ProbeGrid grid = SizeProbeGrid(*result.world, 256);
    FillProbeGrid(*result.world, leafProbes, grid);
    EXPECT_EQ(grid.cells.size(), grid.cellCount);
}

#include "renderer/world/VertexBufferLayout.h"

// Attributes without frames are packed first, once per vertex. Those with frames follow,
// interleaved per vertex and repeated for each frame, so a frame is reached by adding a multiple
// of frameOffset.
TEST(VertexConversion, StaticBlockThenFramesAtA32ByteBoundary) {
    const int verts = 3, frames = 3;
    std::vector<float> st(verts * 2, 0.5f), positions(verts * frames * 3), normals(verts * frames * 4, 0.0f);
    for (size_t i = 0; i < positions.size(); i++) {
        positions[i] = static_cast<float>(i) / positions.size();
    }
    std::vector<VertexAttribSource> sources{
        {ATTR_INDEX_TEXCOORD, GL_FLOAT, GL_HALF_FLOAT, st.data(), 2, 8, 0},
        {ATTR_INDEX_POSITION, GL_FLOAT, GL_SHORT, positions.data(), 3, 12,
         ATTR_OPTION_NORMALIZE | ATTR_OPTION_HAS_FRAMES},
        {ATTR_INDEX_QTANGENT, GL_FLOAT, GL_SHORT, normals.data(), 4, 16,
         ATTR_OPTION_NORMALIZE | ATTR_OPTION_HAS_FRAMES},
    };
    PackedVertexBuffer packed = PackVertexAttributes(sources, verts, frames, true);
    EXPECT_EQ(packed.layout.attribs, static_cast<uint32_t>(ATTR_TEXCOORD | ATTR_POSITION | ATTR_QTANGENT));
    EXPECT_EQ(packed.layout.attrib[ATTR_INDEX_TEXCOORD].offset, 0u);
    EXPECT_EQ(packed.layout.attrib[ATTR_INDEX_TEXCOORD].stride, 4);
    EXPECT_EQ(packed.layout.attrib[ATTR_INDEX_POSITION].offset, 32u);  // 3 x 4 bytes rounded up to 32
    EXPECT_EQ(packed.layout.attrib[ATTR_INDEX_POSITION].stride, 16);  // 8 + 8
    // A position of three shorts is 6 bytes, padded to 8, so the qtangent begins at 32 + 8 = 40. A
    // frame takes 3 * 16 = 48 bytes.
    EXPECT_EQ(packed.layout.attrib[ATTR_INDEX_QTANGENT].offset, 40u);
    EXPECT_EQ(packed.layout.attrib[ATTR_INDEX_POSITION].frameOffset, 48u);
    EXPECT_EQ(packed.bytes.size(), 32u + 3 * 3 * 16);
    uint16_t half;
    std::memcpy(&half, packed.bytes.data(), 2);
    EXPECT_EQ(half, FloatToHalfTruncated(0.5f));
    int16_t last;
    // Vertex 2 of frame 2 is number 2 * 3 + 2 = 8 in the framed block, and its z is 4 bytes in. In
    // the source that is float 8 * 3 + 2 = 26, the last one.
    std::memcpy(&last, packed.bytes.data() + 32 + 8 * 16 + 4, 2);
    EXPECT_EQ(last, FloatToNormalizedShort(positions[26]));
    PackedVertexBuffer noHalf = PackVertexAttributes(sources, verts, frames, false);
    EXPECT_EQ(noHalf.layout.attrib[ATTR_INDEX_TEXCOORD].type, static_cast<GLenum>(GL_FLOAT));
}

// Leaves in no cluster and a visibility lump of many clusters: every row
// used stays inside its bytes.
TEST(WorldVisibility, MoreVisibilityClustersThanLeafClusters) {
    Map map = ThreeClusterMap();
    for (auto& leaf : map.leaves) {
        leaf.cluster = -1;
    }
    map.leaves[0].cluster = 0;
    // 200 clusters need at least 25 bytes a row, though the leaves use only cluster 0. A row with
    // everything visible that was sized by the leaves alone could be shorter than the rows it
    // takes the place of.
    map.visibility = WorldFixtures::VisibilityLump(200, {{0}});
    MemoryMapEnvironment env;
    MapLoadResult result = LoadMapFromBytes("maps/test.bsp", map.Build(), env, {});
    EXPECT_GE(result.world->allVisibleRow.size(), static_cast<size_t>(result.world->clusterRowBytes));
    WorldVisibility vis;
    Drawn drawn;
    // The first eye is in a leaf without a cluster and the second in cluster 0, so both ways of
    // choosing a row are walked.
    vis.UpdateVisibleLeaves(*result.world, ViewAt({150, 0, 50}), {}, drawn.Output());
    vis.UpdateVisibleLeaves(*result.world, ViewAt({-10, 0, 50}), {}, drawn.Output());
    EXPECT_FALSE(drawn.surfaces.empty());
}

TEST(ReflectionProbes, SavedGridsOfAnotherMapOrSizeDoNotMatch) {
    ProbeGrid grid;
    grid.sizeX = 2;
    grid.sizeY = grid.sizeZ = 1;
    grid.spacing = 256;
    SavedProbeGrid saved;
    saved.mapKey = "1 2 3 4 5";
    saved.probeSize = 32;
    saved.spacing = 256;
    saved.sizeX = 2;
    saved.sizeY = saved.sizeZ = 1;
    WorldLogCapture log;
    EXPECT_TRUE(SavedProbeGridMatches(saved, grid, "1 2 3 4 5", 32));
    EXPECT_FALSE(SavedProbeGridMatches(saved, grid, "1 2 3 4 6", 32));
    EXPECT_TRUE(log.Has("Saved cube probe version or BSP header doesn't match the current one"));
    EXPECT_FALSE(SavedProbeGridMatches(saved, grid, "1 2 3 4 5", 64));
    EXPECT_TRUE(log.Has("Saved cube probe parameters don't match current ones"));
    saved.sizeX = 3;
    // Only the return value is checked here, because the log already holds the message from the
    // probe size mismatch above.
    EXPECT_FALSE(SavedProbeGridMatches(saved, grid, "1 2 3 4 5", 32));
}
