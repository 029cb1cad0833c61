// Collision facets of patches and triangle soups: the facets a box or a
// point runs into (swept here against each facet's planes, pushed out by
// the box), closed patches without gaps, and the limits and degenerate
// inputs with their drops.

#include "support/VmTestSupport.h"

#include "MapGen.h"
#include "server/CollisionModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

namespace {

struct Hit {
    float fraction = 1;
    Vec3 normal;
    bool startSolid = false;
};

// A facet is solid where the box, pushed out by its extent, lies behind its
// surface plane, in front of the surface's flip and inside every border, so
// that both sides of a surface stop a sweep.
Hit Sweep(const PatchCollide& pc, Vec3 start, Vec3 end, float extent = 0) {
    Hit best;
    for (const CollisionFacet& f : pc.facets) {
        std::vector<std::pair<Vec3, float>> planes;
        const CollisionPlane& s = pc.planes[f.surfacePlane];
        planes.emplace_back(s.normal, s.dist);
        for (int k = 0; k < f.numBorders; k++) {
            const CollisionPlane& b = pc.planes[f.borderPlanes[k]];
            if (f.borderInward[k])
                planes.emplace_back(-b.normal, -b.dist);
            else
                planes.emplace_back(b.normal, b.dist);
        }
        float enter = -1, leave = 1;
        Vec3 normal;
        bool miss = false;
        for (auto& [n, d] : planes) {
            float offset = d + extent * (std::fabs(n.x) + std::fabs(n.y) + std::fabs(n.z));
            float d1 = DotProduct(n, start) - offset, d2 = DotProduct(n, end) - offset;
            if (d1 > 0 && d2 > 0) {
                miss = true;
                break;
            }
            if (d1 <= 0 && d2 <= 0)
                continue;
            float t = d1 / (d1 - d2);
            if (d1 > 0) {
                if (t > enter) {
                    enter = t;
                    normal = n;
                }
            } else {
                leave = std::min(leave, t);
            }
        }
        if (miss)
            continue;
        if (enter < 0) {
            best.startSolid = true;
            continue;
        }
        if (enter <= leave + 1e-5f && enter < best.fraction) {
            best.fraction = enter;
            best.normal = normal;
        }
    }
    return best;
}

std::unique_ptr<PatchCollide> Patch(const MapGen::Patch& p) {
    std::vector<Vec3> points;
    for (const auto& v : p.points)
        points.push_back({v[0], v[1], v[2]});
    FacetBuilder builder;
    return CM_GeneratePatchFacets(builder, p.width, p.height, points.data());
}

std::unique_ptr<PatchCollide> Soup(const std::vector<Vec3>& points, const std::vector<int32_t>& indexes) {
    FacetBuilder builder;
    return CM_GenerateTriangleSoupCollide(builder, static_cast<int>(points.size()), points.data(),
                                          static_cast<int>(indexes.size()), indexes.data());
}

// A 3 x 3 patch over [0, 128] on x and y whose middle column is raised by
// `bend` (rows all alike when `bothWays` is false).
MapGen::Patch Bent(float bend, bool bothWays) {
    MapGen::Patch p;
    for (int row = 0; row < 3; row++)
        for (int col = 0; col < 3; col++)
            p.points.push_back(
                {64.0f * col, 64.0f * row, col == 1 && (!bothWays || row == 1) ? bend : 0.0f});
    return p;
}

const std::vector<Vec3> kPyramid = {{700, 200, 0}, {800, 200, 0}, {800, 300, 0}, {700, 300, 0}, {750, 250, 80}};
const std::vector<int32_t> kPyramidIndexes = {0, 1, 4, 1, 2, 4, 2, 3, 4, 3, 0, 4, 0, 2, 1, 0, 3, 2};

TEST(PatchCollide, SweepsStopWhereTheFacetsAre) {
    auto flat = Patch(Bent(0, false));
    auto pyramid = Soup(kPyramid, kPyramidIndexes);
    const float slope = 50 / std::sqrt(80.0f * 80 + 50 * 50), rise = 80 / std::sqrt(80.0f * 80 + 50 * 50);
    struct Case {
        const char* name;
        const PatchCollide* pc;
        Vec3 start, end;
        float extent;
        float fraction;
        Vec3 normal;
    };
    const Case cases[] = {
        {"point down onto the patch", flat.get(), {64, 64, 100}, {64, 64, -100}, 0, 0.5f, {0, 0, 1}},
        {"point up onto its back", flat.get(), {64, 64, -100}, {64, 64, 100}, 0, 0.5f, {0, 0, -1}},
        {"point beside the patch", flat.get(), {200, 64, 100}, {200, 64, -100}, 0, 1, {}},
        {"box down onto the patch", flat.get(), {64, 64, 100}, {64, 64, -100}, 16, 0.42f, {0, 0, 1}},
        {"box overlapping the edge", flat.get(), {140, 64, 100}, {140, 64, -100}, 16, 0.42f, {0, 0, 1}},
        {"box clear of the edge", flat.get(), {150, 64, 100}, {150, 64, -100}, 16, 1, {}},
        {"box sideways into the edge", flat.get(), {-100, 64, 0}, {100, 64, 0}, 16, 0.42f, {-1, 0, 0}},
        {"box along the patch, above it", flat.get(), {-100, 64, 20}, {100, 64, 20}, 16, 1, {}},
        {"point onto a sloped face", pyramid.get(), {750, 220, 200}, {750, 220, 0}, 0, 0.84f, {0, -rise, slope}},
        {"point into the side", pyramid.get(), {600, 250, 10}, {900, 250, 10}, 0, 106.25f / 300, {-rise, 0, slope}},
        {"point up into the base", pyramid.get(), {750, 250, -50}, {750, 250, 50}, 0, 0.5f, {0, 0, -1}},
        // The axial bevel at the apex stops the box on its top, not where
        // the pushed-out faces meet above it.
        {"box down onto the apex", pyramid.get(), {750, 250, 200}, {750, 250, 0}, 16, 0.52f, {0, 0, 1}},
        {"box beside the apex", pyramid.get(), {830, 250, 200}, {830, 250, 100}, 16, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Hit hit = Sweep(*c.pc, c.start, c.end, c.extent);
        EXPECT_FALSE(hit.startSolid);
        EXPECT_NEAR(hit.fraction, c.fraction, 1e-3f);
        if (c.fraction < 1) {
            for (int j = 0; j < 3; j++)
                EXPECT_NEAR(hit.normal[j], c.normal[j], 1e-3f);
        }
    }
}

TEST(PatchCollide, FlatPatchIsOneFacetWithItsEdgesBevelsAndSurface) {
    auto pc = Patch(Bent(0, false));
    ASSERT_EQ(pc->facets.size(), 1u);
    const CollisionFacet& f = pc->facets[0];
    const CollisionPlane& surface = pc->planes[f.surfacePlane];
    EXPECT_NEAR(std::fabs(surface.normal.z), 1, 1e-6f);
    // The edges are axial, so every axial bevel repeats an edge or the
    // surface: four edge planes, then the surface.
    ASSERT_EQ(f.numBorders, 5);
    for (int k = 0; k < 4; k++) {
        const CollisionPlane& edge = pc->planes[f.borderPlanes[k]];
        EXPECT_NEAR(DotProduct(edge.normal, surface.normal), 0, 1e-6f) << k;
    }
    EXPECT_EQ(f.borderPlanes[4], f.surfacePlane);
    EXPECT_TRUE(f.borderInward[4]);
    for (int j = 0; j < 2; j++) {
        EXPECT_FLOAT_EQ(pc->bounds[0][j], -1);
        EXPECT_FLOAT_EQ(pc->bounds[1][j], 129);
    }
}

// Subdivision follows the curve to within 16 units: a bend whose curve
// stays closer to its chord is flattened, a larger one is split as often
// as needed (256 into 5 columns), and a sweep down meets the curved
// surface itself.
TEST(PatchCollide, CurvedPatchesAreSubdividedToTheirCurve) {
    // Rows alike: one facet per column pair left.
    const std::pair<float, size_t> columns[] = {{30, 1}, {64, 2}, {256, 4}, {1024, 8}};
    for (auto [bend, facets] : columns)
        EXPECT_EQ(Patch(Bent(bend, false))->facets.size(), facets) << bend;
    for (bool bothWays : {false, true}) {
        auto pc = Patch(Bent(256, bothWays));
        for (float u = 0.05f; u < 1; u += 0.1f)
            for (float v = 0.05f; v < 1; v += 0.1f) {
                SCOPED_TRACE(testing::Message() << "u " << u << " v " << v << " both " << bothWays);
                float height = 256 * 2 * u * (1 - u) * (bothWays ? 2 * v * (1 - v) : 1);
                Hit hit = Sweep(*pc, {128 * u, 128 * v, 400}, {128 * u, 128 * v, -100});
                ASSERT_LT(hit.fraction, 1);
                EXPECT_NEAR(400 - 500 * hit.fraction, height, 16);
            }
    }
}

TEST(PatchCollide, SweepsNeverPassThroughAClosedPatch) {
    const float radius = 128;
    auto cylinder = Patch(MapGen::CylinderPatch({0, 0, 0}, radius, 128));
    for (float extent : {0.0f, 8.0f})
        for (float z : {16.0f, 64.0f, 112.0f})
            for (int step = 0; step < 120; step++) {
                float a = step * 3.0f * 3.14159265f / 180;
                Vec3 out{400 * std::cos(a), 400 * std::sin(a), z};
                SCOPED_TRACE(testing::Message() << "angle " << step * 3 << " z " << z << " extent " << extent);
                for (bool outward : {true, false}) {
                    Vec3 from = outward ? Vec3{0, 0, z} : out, to = outward ? out : Vec3{0, 0, z};
                    Hit hit = Sweep(*cylinder, from, to, extent);
                    ASSERT_LT(hit.fraction, 1);
                    float distance = outward ? 400 * hit.fraction : 400 * (1 - hit.fraction);
                    EXPECT_GT(distance, 0.9f * radius - extent - 1);
                    EXPECT_LT(distance, 1.1f * radius + extent + 1);
                }
            }
    // Closed all round: every facet is bounded on both sides by its
    // neighbours' planes, across the seam too, not by edge planes.
    ASSERT_FALSE(cylinder->facets.empty());
    for (const CollisionFacet& f : cylinder->facets) {
        int shared = 0;
        for (int k = 0; k + 1 < f.numBorders; k++)
            for (const CollisionFacet& g : cylinder->facets)
                if (&g != &f && g.surfacePlane == f.borderPlanes[k]) {
                    shared++;
                    break;
                }
        EXPECT_GE(shared, 2) << "facet " << &f - cylinder->facets.data();
    }
}

TEST(PatchCollide, DegenerateInputsMakeNoFacets) {
    MapGen::Patch point;
    point.points.assign(9, {5, 5, 5});
    auto pc = Patch(point);
    EXPECT_TRUE(pc->facets.empty());
    EXPECT_FLOAT_EQ(pc->bounds[0][0], 4);
    EXPECT_FLOAT_EQ(pc->bounds[1][0], 6);

    MapGen::Patch line;
    for (int i = 0; i < 9; i++)
        line.points.push_back({float(i % 3) * 10, 0, 0});
    EXPECT_TRUE(Patch(line)->facets.empty());

    // Collinear triangles are skipped; the good one stays.
    std::vector<Vec3> points = {{0, 0, 0}, {10, 0, 0}, {20, 0, 0}, {0, 10, 0}};
    auto soup = Soup(points, {0, 1, 2, 0, 1, 3, 1, 2, 2});
    EXPECT_EQ(soup->facets.size(), 1u);
    EXPECT_TRUE(Soup(points, {0, 1, 2, 2, 1, 0})->facets.empty());
    // Four indexes are one triangle.
    EXPECT_EQ(Soup(points, {0, 1, 3, 2})->facets.size(), 1u);
}

TEST(PatchCollide, LimitsAndBadParametersAreDrops) {
    FacetBuilder builder;
    std::vector<Vec3> grid(131 * 3);
    auto patchDrop = [&](int w, int h) {
        return VmTest::DropText([&] { CM_GeneratePatchFacets(builder, w, h, grid.data()); });
    };
    EXPECT_EQ(patchDrop(1, 3).rfind("CM_GeneratePatchFacets: bad parameters: (1, 3, ", 0), 0u);
    EXPECT_EQ(patchDrop(3, 2).rfind("CM_GeneratePatchFacets: bad parameters: (3, 2, ", 0), 0u);
    EXPECT_EQ(patchDrop(4, 3), "CM_GeneratePatchFacets: even sizes are invalid for quadratic meshes");
    EXPECT_EQ(patchDrop(3, 4), "CM_GeneratePatchFacets: even sizes are invalid for quadratic meshes");
    EXPECT_EQ(patchDrop(131, 3), "CM_GeneratePatchFacets: source is > MAX_GRID_SIZE");
    std::vector<int32_t> two = {0, 1};
    EXPECT_EQ(VmTest::DropText([&] { CM_GenerateTriangleSoupCollide(builder, 3, grid.data(), 2, two.data()); })
                  .rfind("CM_GenerateTriangleSoupCollide: bad parameters: (3, ", 0),
              0u);

    // Triangles in planes of their own fill the plane list.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> coord(-4000, 4000);
    std::vector<Vec3> scattered(3 * 7000);
    for (Vec3& v : scattered)
        v = {coord(rng), coord(rng), coord(rng)};
    std::vector<int32_t> indexes(scattered.size());
    for (size_t i = 0; i < indexes.size(); i++)
        indexes[i] = static_cast<int32_t>(i);
    EXPECT_EQ(VmTest::DropText([&] {
                  CM_GenerateTriangleSoupCollide(builder, int(scattered.size()), scattered.data(),
                                                 int(indexes.size()), indexes.data());
              }),
              "CM_FindPlane: SHADER_MAX_TRIANGLES");

    // A flat grid shares its planes but not its facets: 101 x 102 vertices
    // are 20200 triangles.
    std::vector<Vec3> flat;
    for (int y = 0; y < 102; y++)
        for (int x = 0; x < 101; x++)
            flat.push_back({x * 8.0f, y * 8.0f, 0});
    std::vector<int32_t> quads;
    for (int y = 0; y + 1 < 102; y++)
        for (int x = 0; x + 1 < 101; x++) {
            int a = y * 101 + x;
            quads.insert(quads.end(), {a, a + 1, a + 102, a, a + 102, a + 101});
        }
    EXPECT_EQ(VmTest::DropText([&] {
                  CM_GenerateTriangleSoupCollide(builder, int(flat.size()), flat.data(), int(quads.size()),
                                                 quads.data());
              }),
              "MAX_FACETS");
    // The builder is sound again for the next surface.
    EXPECT_EQ(Soup(kPyramid, kPyramidIndexes)->facets.size(), 6u);
}

// A regular polygon with one corner cut off gains a point.
std::vector<Vec3> CutPolygon(int n) {
    std::vector<Vec3> w;
    for (int i = 0; i < n; i++) {
        float a = 2 * 3.14159265f * i / n;
        w.push_back({1000 * std::cos(a), 1000 * std::sin(a), 0});
    }
    CM_ClipWinding(w, {-1, 0, 0}, -999.85f, 0.01f);
    return w;
}

// A builder with lower limits (a fuzzer's) stops the same ways sooner.
TEST(PatchCollide, LowerLimitsStopSooner) {
    // Rows alike: one facet per column pair, so the grid's limit shows.
    auto bentFacets = [](int gridSize) {
        FacetBuilder builder(FacetLimits{gridSize});
        MapGen::Patch p = Bent(1024, false);
        std::vector<Vec3> points;
        for (const auto& v : p.points)
            points.push_back({v[0], v[1], v[2]});
        return CM_GeneratePatchFacets(builder, p.width, p.height, points.data())->facets.size();
    };
    EXPECT_EQ(bentFacets(CM_MAX_GRID_SIZE), 8u);
    EXPECT_EQ(bentFacets(3), 1u);
    EXPECT_EQ(bentFacets(5), 2u);
    EXPECT_LE(bentFacets(9), 8u);
    EXPECT_EQ(bentFacets(1), 1u) << "below 3 is 3";

    std::vector<Vec3> grid(7 * 3);
    for (int i = 0; i < 21; i++)
        grid[i] = {16.0f * (i % 7), 16.0f * (i / 7), (i % 7) % 2 ? 64.0f : 0.0f};
    struct Case {
        FacetLimits limits;
        const char* drop;
    };
    const Case cases[] = {
        {{5}, "CM_GeneratePatchFacets: source is > MAX_GRID_SIZE"},
        {{CM_MAX_GRID_SIZE, 8}, "CM_FindPlane: SHADER_MAX_TRIANGLES"},
        {{CM_MAX_GRID_SIZE, CM_MAX_PATCH_PLANES, 3}, "MAX_FACETS"},
    };
    for (const Case& c : cases) {
        FacetBuilder builder(c.limits);
        EXPECT_EQ(VmTest::DropText([&] { CM_GeneratePatchFacets(builder, 7, 3, grid.data()); }), c.drop);
        // Sound again for the next surface.
        std::vector<Vec3> small(grid.begin(), grid.begin() + 9);
        for (int i = 0; i < 9; i++)
            small[i] = {16.0f * (i % 3), 16.0f * (i / 3), 0};
        EXPECT_NO_THROW(CM_GeneratePatchFacets(builder, 3, 3, small.data()));
    }
    FacetBuilder loose;
    EXPECT_GT(CM_GeneratePatchFacets(loose, 7, 3, grid.data())->facets.size(), 3u);
}

TEST(PatchCollide, LongWindingsAreKeptUpToTheirLimit) {
    EXPECT_EQ(CutPolygon(8).size(), 9u);
    EXPECT_EQ(CutPolygon(64).size(), 65u);
    EXPECT_EQ(VmTest::DropText([] { CutPolygon(256); }),
              "ClipWinding: MAX_POINTS_ON_WINDING, can't workaround more, 257 > 256, maybe that's an issue on map "
              "side?");
    std::vector<Vec3> w = {{0, 0, 0}, {10, 0, 0}, {10, 10, 0}};
    CM_ClipWinding(w, {1, 0, 0}, 20, 0.1f);
    EXPECT_TRUE(w.empty()) << "nothing in front";
}

// What a surface's facets are made of, bit for bit, folded into one number
// (FNV-1a); the build's own links between planes are left out.
class Digest {
public:
    void Add(const void* data, size_t size) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        for (size_t i = 0; i < size; i++)
            value = (value ^ bytes[i]) * 0x100000001b3ull;
    }
    template <typename T>
    void Add(const T& v) {
        Add(&v, sizeof v);
    }
    void Add(const PatchCollide& pc) {
        Add(pc.bounds);
        Add(pc.planes.size());
        for (const CollisionPlane& p : pc.planes) {
            Add(p.normal);
            Add(p.dist);
            Add(p.signbits);
        }
        Add(pc.facets.size());
        for (const CollisionFacet& f : pc.facets) {
            Add(f.surfacePlane);
            Add(f.numBorders);
            Add(f.borderPlanes, sizeof(int32_t) * f.numBorders);
            Add(f.borderInward, f.numBorders);
        }
    }
    uint64_t value = 0xcbf29ce484222325ull;
};

// Random surfaces as the fuzzer makes them: patches of up to 7 x 7 control
// points within 128 units of the origin, on a coarse lattice now and then so
// that planes are shared, and triangle soups.
class RandomSurfaces {
public:
    explicit RandomSurfaces(uint32_t seed) : rng_(seed) {}

    uint32_t Below(uint32_t n) { return static_cast<uint32_t>(rng_() % n); }
    float Coordinate(bool lattice) {
        int v = static_cast<int>(Below(256)) - 128;
        return static_cast<float>(lattice ? v / 32 * 32 : v);
    }
    void Patch(int& width, int& height, std::vector<Vec3>& points) {
        width = 3 + 2 * static_cast<int>(Below(3));
        height = 3 + 2 * static_cast<int>(Below(3));
        bool lattice = Below(3) == 0, flat = Below(4) == 0;
        // Now and then far out, where planes are no longer shared.
        float scale = Below(16) == 0 ? 16384.0f : 1.0f;
        points.resize(static_cast<size_t>(width) * height);
        for (Vec3& p : points)
            p = Vec3{Coordinate(lattice), Coordinate(lattice), flat ? 16.0f : Coordinate(lattice)} * scale;
    }
    void Soup(std::vector<Vec3>& points, std::vector<int32_t>& indexes) {
        points.resize(3 + Below(30));
        bool lattice = Below(2) == 0;
        for (Vec3& p : points)
            p = {Coordinate(lattice), Coordinate(lattice), Coordinate(lattice)};
        indexes.resize(3 + Below(90));
        for (int32_t& i : indexes)
            i = static_cast<int32_t>(Below(static_cast<uint32_t>(points.size())));
    }

private:
    std::mt19937 rng_;
};

// Taken from the facet builder as it was first written; a faster builder
// must make the same facets.
TEST(PatchCollide, RandomSurfacesKeepTheirFacets) {
    RandomSurfaces random(20261227);
    FacetBuilder builder;
    Digest patches, soups;
    int width, height;
    std::vector<Vec3> points;
    std::vector<int32_t> indexes;
    for (int n = 0; n < 300; n++) {
        random.Patch(width, height, points);
        try {
            patches.Add(*CM_GeneratePatchFacets(builder, width, height, points.data()));
        } catch (const Sys::DropErr& e) {
            patches.Add(e.what(), std::strlen(e.what()));
        }
        random.Soup(points, indexes);
        try {
            soups.Add(*CM_GenerateTriangleSoupCollide(builder, static_cast<int>(points.size()), points.data(),
                                                      static_cast<int>(indexes.size()), indexes.data()));
        } catch (const Sys::DropErr& e) {
            soups.Add(e.what(), std::strlen(e.what()));
        }
    }
    EXPECT_EQ(patches.value, 0x8a7f0f2f03c1aec4ull);
    EXPECT_EQ(soups.value, 0xd8b24542f209a912ull);
}

}  // namespace
