// Crack stitching and edge-error sharing against a plain pairwise search:
// the loader's grouped, bounds-culled search must insert the same points
// into the same grids in the same order, and share the same errors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "renderer/world/MapLoader.h"
#include "renderer/world/PatchMesh.h"
#include "renderer/world/WorldTestSupport.h"

namespace {

// The straightforward search: every grid against every other grid of the
// same group, every edge pair walked.
namespace pairwise {

// Returns null for a surface without data or of another type; the type tag is what makes the cast
// valid. Call it again after an insertion, because the surface then points at a new grid.
WorldGrid* GridOf(WorldSurface& s) {
    return s.data && s.data->type == SURFACE_GRID ? static_cast<WorldGrid*>(s.data) : nullptr;
}

// Compares each axis on its own, with the limit included. A NaN coordinate makes its comparison
// false, so such a point is near nothing.
bool Near(const Vec3& a, const Vec3& b, float e) {
    return std::fabs(a.x - b.x) <= e && std::fabs(a.y - b.y) <= e && std::fabs(a.z - b.z) <= e;
}

struct Edge {
    int start, step, count, line;
};

Edge EdgeOf(const WorldGrid& g, bool columns, bool last) {
    if (columns) {
        int column = last ? g.width - 1 : 0;
        return {column, g.width, g.height, column};
    }
    int row = last ? g.height - 1 : 0;
    return {row * g.width, 1, g.width, row};
}

// The two checks take different arguments: a column is named by its number, a row by the index of
// its first vertex. For the last row of a 5 x 3 grid that is 10, not 2.
bool Merged(const WorldGrid& g, bool columns, const Edge& e) {
    return columns ? ColumnPointsMerged(g, e.line) : RowPointsMerged(g, e.start);
}

const Vec3& Point(const WorldGrid& g, const Edge& e, int k) {
    return g.vertexes[e.start + k * e.step].position;
}

// Looks for the first place where an edge of g1 has a point that the matching edge of s2 lacks,
// inserts it and returns true. It returns false when nothing matches or when the insertion gives
// no grid. The nesting of the loops fixes the order of insertions, which the test compares with
// the loader's, so it must not be rearranged.
bool StitchOnce(const WorldGrid& g1, WorldSurface& s2, std::vector<std::unique_ptr<SurfaceRecord>>& records) {
    for (int backward = 0; backward < 2; backward++) {
        for (int c1 = 0; c1 < 2; c1++) {
            for (int c2 = 0; c2 < 2; c2++) {
                const WorldGrid& g2 = *GridOf(s2);
                for (int e1 = 0; e1 < 2; e1++) {
                    Edge edge1 = EdgeOf(g1, c1, e1);
                    if (Merged(g1, c1, edge1)) {
                        continue;
                    }
                    // Points along a column edge differ in row, so their errors are in rowErrors;
                    // along a row edge they are in columnErrors.
                    const std::vector<float>& errors = c1 ? g1.rowErrors : g1.columnErrors;
                    int n = edge1.count;
                    // Walks triples k, kb, kc, two points at a time. Five points give 0-1-2 and
                    // 2-3-4 forward, then 4-3-2 and 2-1-0 backward. The backward walk finds edges
                    // that run the opposite way in the other grid, and with an even count it also
                    // sees different triples: four points give 0-1-2 forward but 3-2-1 backward.
                    for (int k = backward ? n - 1 : 0; backward ? k > 1 : k + 2 < n; k += backward ? -2 : 2) {
                        int kb = backward ? k - 1 : k + 1, kc = backward ? k - 2 : k + 2;
                        for (int e2 = 0; e2 < 2; e2++) {
                            // A point added to a column edge needs a whole new row and one added
                            // to a row edge a whole new column, so the limit is tested on the
                            // dimension that would grow.
                            if (c2 ? g2.height >= MAX_GRID_SIZE : g2.width >= MAX_GRID_SIZE) {
                                continue;
                            }
                            Edge edge2 = EdgeOf(g2, c2, e2);
                            for (int l = 0; l + 1 < edge2.count; l++) {
                                const Vec3& p = Point(g2, edge2, l);
                                const Vec3& q = Point(g2, edge2, l + 1);
                                if (!Near(Point(g1, edge1, k), p, 0.1f) ||
                                    !Near(Point(g1, edge1, kc), q, 0.1f) || Near(p, q, 0.01f)) {
                                    continue;
                                }
                                // One segment p-q of g2 spans two segments of g1, so the middle
                                // point b is missing there. It goes in before index l + 1 together
                                // with its error. Segments whose ends coincide within 0.01 were
                                // skipped above.
                                const Vec3& b = Point(g1, edge1, kb);
                                auto grown = c2 ? InsertGridRow(g2, l + 1, edge2.line, b, errors[kb])
                                                : InsertGridColumn(g2, l + 1, edge2.line, b, errors[kb]);
                                if (!grown) {
                                    return false;
                                }
                                // The surface only borrows the grid, so the owning record is found
                                // by address and replaced. The pointer is stored before the move
                                // empties grown. The assignment destroys the old grid, leaving g2,
                                // p and q dangling, which is why the function returns at once and
                                // the caller starts a new search.
                                for (auto& record : records) {
                                    if (record.get() == s2.data) {
                                        s2.data = grown.get();
                                        record = std::move(grown);
                                        break;
                                    }
                                }
                                return true;
                            }
                        }
                    }
                }
            }
        }
    }
    return false;
}

bool SameGroup(const WorldGrid& a, const WorldGrid& b) {
    return a.groupOrigin == b.groupOrigin && a.groupRadius == b.groupRadius;
}

// Repeats full passes until no grid is left with stitchDone clear, so a grown grid whose mark is
// clear gets its own turn as the source. Returns the number of points inserted.
int Stitch(std::vector<WorldSurface>& surfaces, std::vector<std::unique_ptr<SurfaceRecord>>& records) {
    int stitches = 0;
    bool found;
    do {
        found = false;
        for (size_t i = 0; i < surfaces.size(); i++) {
            WorldGrid* g1 = GridOf(surfaces[i]);
            if (!g1 || g1->stitchDone) {
                continue;
            }
            found = true;
            g1->stitchDone = true;
            // Starts from 0 rather than i + 1 because points go only from g1 into the other grid;
            // the reverse direction needs its own visit. Skipping j == i also keeps g1 valid,
            // since its surface is never replaced during this loop.
            for (size_t j = 0; j < surfaces.size(); j++) {
                WorldGrid* g2 = GridOf(surfaces[j]);
                if (j == i || !g2 || !SameGroup(*g1, *g2)) {
                    continue;
                }
                // Each call inserts at most one point and may replace the grid, so g2 is stale
                // after the first success. That is why the surface is passed here and not the
                // grid.
                while (StitchOnce(*g1, surfaces[j], records)) {
                    stitches++;
                }
            }
        }
    } while (found);
    return stitches;
}

// Copies the errors of g into g2 wherever interior edge points coincide within 0.1, and tells
// whether any were copied. End points are left out by both ranges. If several points match the
// same target, the last one wins, so the loop order is part of the result.
bool ShareInto(const WorldGrid& g, WorldGrid& g2) {
    bool copied = false;
    for (int c = 0; c < 2; c++) {
        for (int e = 0; e < 2; e++) {
            Edge edge = EdgeOf(g, c, e);
            if (Merged(g, c, edge)) {
                continue;
            }
            const std::vector<float>& source = c ? g.rowErrors : g.columnErrors;
            for (int k = 1; k < edge.count - 1; k++) {
                for (int c2 = 0; c2 < 2; c2++) {
                    for (int e2 = 0; e2 < 2; e2++) {
                        Edge edge2 = EdgeOf(g2, c2, e2);
                        if (Merged(g2, c2, edge2)) {
                            continue;
                        }
                        std::vector<float>& target = c2 ? g2.rowErrors : g2.columnErrors;
                        for (int l = 1; l < edge2.count - 1; l++) {
                            if (Near(Point(g, edge, k), Point(g2, edge2, l), 0.1f)) {
                                target[l] = source[k];
                                copied = true;
                            }
                        }
                    }
                }
            }
        }
    }
    return copied;
}

// Spreads errors outward from the first unshared grid of a group. If A touches B and B touches C,
// C receives the values A gave to B even though A and C do not meet.
void ShareErrors(std::vector<WorldSurface>& surfaces) {
    for (size_t i = 0; i < surfaces.size(); i++) {
        WorldGrid* g1 = GridOf(surfaces[i]);
        if (!g1 || g1->errorsShared != 0) {
            continue;
        }
        g1->errorsShared = 2;
        std::vector<WorldGrid*> pending{g1};
        while (!pending.empty()) {
            WorldGrid* g = pending.back();
            pending.pop_back();
            // Earlier grids have already been a starting point or been reached by one, so the
            // search can begin behind i.
            for (size_t j = i + 1; j < surfaces.size(); j++) {
                WorldGrid* g2 = GridOf(surfaces[j]);
                if (g2 && g2->errorsShared != 2 && SameGroup(*g, *g2) && ShareInto(*g, *g2)) {
                    // Marking before the push keeps a grid from being queued twice and from having
                    // its errors overwritten by a later neighbour.
                    g2->errorsShared = 2;
                    pending.push_back(g2);
                }
            }
        }
    }
}

}  // namespace pairwise

// A surface list whose grids it owns, as the world holds them.
struct Surfaces {
    std::vector<WorldSurface> surfaces;
    std::vector<std::unique_ptr<SurfaceRecord>> records;

    void Add(std::unique_ptr<SurfaceRecord> record) {
        surfaces.emplace_back();
        // The raw pointer is taken before ownership moves. It stays valid when records grows,
        // since only the unique_ptr is relocated and not the grid.
        surfaces.back().data = record.get();
        records.push_back(std::move(record));
    }

    // The grids copied, not yet stitched or shared; other surfaces empty.
    static Surfaces GridsOf(const std::vector<WorldSurface>& from) {
        Surfaces copy;
        for (const WorldSurface& s : from) {
            if (s.data && s.data->type == SURFACE_GRID) {
                auto grid = std::make_unique<WorldGrid>(*static_cast<const WorldGrid*>(s.data));
                // Both marks are cleared because the searches pass over grids that carry them.
                grid->stitchDone = false;
                grid->errorsShared = 0;
                copy.Add(std::move(grid));
            } else {
                // An empty slot keeps the surface numbers equal to those of the source, so records
                // can be shorter than surfaces.
                copy.surfaces.emplace_back();
            }
        }
        return copy;
    }
};

void ExpectSameGrids(const Surfaces& a, const Surfaces& b) {
    // Sizes are asserted, not just expected, because the indexing and memcmp below would read out
    // of range if they differed.
    ASSERT_EQ(a.surfaces.size(), b.surfaces.size());
    for (size_t i = 0; i < a.surfaces.size(); i++) {
        SCOPED_TRACE(i);
        // No type check is needed: GridsOf leaves either a grid or null in every slot.
        const auto* ga = static_cast<const WorldGrid*>(a.surfaces[i].data);
        const auto* gb = static_cast<const WorldGrid*>(b.surfaces[i].data);
        ASSERT_EQ(ga == nullptr, gb == nullptr);
        if (!ga) {
            continue;
        }
        ASSERT_EQ(ga->width, gb->width);
        ASSERT_EQ(ga->height, gb->height);
        EXPECT_EQ(ga->columnErrors, gb->columnErrors);
        EXPECT_EQ(ga->rowErrors, gb->rowErrors);
        EXPECT_EQ(ga->errorsShared, gb->errorsShared);
        ASSERT_EQ(ga->vertexes.size(), gb->vertexes.size());
        // The bytes are compared rather than the values, so even a difference in rounding or in
        // the sign of a zero is caught.
        EXPECT_EQ(std::memcmp(ga->vertexes.data(), gb->vertexes.data(),
                              ga->vertexes.size() * sizeof(SurfaceVertex)),
                  0);
        ASSERT_EQ(ga->triangles.size(), gb->triangles.size());
        EXPECT_EQ(std::memcmp(ga->triangles.data(), gb->triangles.data(),
                              ga->triangles.size() * sizeof(SurfaceTriangle)),
                  0);
    }
}

// Stitches and shares a copy each way; returns the number of insertions.
int ExpectSameStitching(const Surfaces& input) {
    // Each search gets its own copy, since stitching replaces grids and sets marks. Stitching
    // comes before sharing, so that the inserted points take part when errors are matched.
    Surfaces expected = Surfaces::GridsOf(input.surfaces);
    Surfaces actual = Surfaces::GridsOf(input.surfaces);
    int expectedCount = pairwise::Stitch(expected.surfaces, expected.records);
    pairwise::ShareErrors(expected.surfaces);
    int count = StitchPatchCracks(actual.surfaces, actual.records);
    ShareGridEdgeErrors(actual.surfaces);
    EXPECT_EQ(count, expectedCount);
    ExpectSameGrids(expected, actual);
    return count;
}

// A patch of w x h control points over the tile at (x, y) of `size`, its
// heights from one smooth field so that neighbours share their edge curves;
// `bulge` lifts the interior points only, so neighbours subdivide
// differently.
std::unique_ptr<WorldGrid> Patch(int w, int h, float x, float y, float size, float bulge,
                                 const Vec3& groupOrigin, float groupRadius) {
    // Both w and h must be at least 2, because the spacing below divides by w - 1 and h - 1.
    std::vector<SurfaceVertex> points(w * h);
    for (int r = 0; r < h; r++) {
        for (int c = 0; c < w; c++) {
            SurfaceVertex& v = points[r * w + c];
            float px = x + size * c / (w - 1), py = y + size * r / (h - 1);
            // Raising only interior points leaves the edge curves alone. In a 3 x 3 patch that is
            // the single centre point.
            bool interior = r > 0 && r < h - 1 && c > 0 && c < w - 1;
            v.position = {px, py,
                          24.0f * std::sin(px / 50.0f) * std::cos(py / 70.0f) + (interior ? bulge : 0.0f)};
            v.texCoords[0] = px / 64.0f;
            v.texCoords[1] = py / 64.0f;
            // Gives each control point its own value, so that mixed-up vertices show in the byte
            // comparison. With 5 x 5 points the highest is 4 * 40 + 4 = 164, which fits a byte.
            v.color[0] = static_cast<uint8_t>(r * 40 + c);
        }
    }
    auto grid = SubdividePatch(w, h, points.data(), 4);
    grid->groupOrigin = groupOrigin;
    grid->groupRadius = groupRadius;
    return grid;
}

}  // namespace

// Patches on a 4 x 4 tiling in one group (3 and 5 control points a side,
// interiors bulging by different amounts, so shared edges are cut
// differently on each side), a second group laid over the same tiles, a
// face between them, grids whose group holds a NaN and a -0 group origin
// meeting a 0 one.
TEST(PatchMesh, StitchingAndErrorSharingMatchThePairwiseSearch) {
    Surfaces input;
    const Vec3 group{128, 128, 0};
    // Neighbours in a row share their number of control rows, in a column
    // their number of control columns, so their shared edges are one curve.
    const int widths[] = {3, 5, 3, 5}, heights[] = {3, 3, 5, 5};
    for (int r = 0; r < 4; r++) {
        for (int c = 0; c < 4; c++) {
            // The bulge factor changes by 3 modulo 5 along a row and by 2 along a column, so
            // direct neighbours never get the same one. Row 0 has bulges 0, 120, 40 and 160.
            input.Add(Patch(widths[c], heights[r], c * 64.0f, r * 64.0f, 64, ((r * 7 + c * 3) % 5) * 40.0f,
                            group, 181));
        }
    }
    // Takes slot 16, so the grids after it have surface numbers that differ from their place in
    // records.
    input.Add(std::make_unique<WorldFace>());
    for (int c = 0; c < 3; c++) {
        input.Add(Patch(3, 3, c * 128.0f, 0, 128, c * 90.0f, {1, 2, 3}, 10));
    }
    // These two tiles touch at y = 64, but NaN is unequal even to itself, so they must not be
    // treated as one group.
    input.Add(Patch(3, 3, 0, 0, 64, 100, {std::nanf(""), 0, 0}, 10));
    input.Add(Patch(3, 3, 0, 64, 64, 100, {std::nanf(""), 0, 0}, 10));
    // Here -0 and 0 compare equal although their bits differ, so a grouping by raw bytes would
    // wrongly separate these two.
    input.Add(Patch(3, 3, 64, 0, 64, 0, {-0.0f, 5, 5}, 1));
    input.Add(Patch(3, 3, 64, 64, 64, 200, {0.0f, 5, 5}, 1));
    // Two searches that both did nothing would agree as well, so a minimum number of insertions is
    // required.
    EXPECT_GT(ExpectSameStitching(input), 10);
}

// The patches of real maps stitch and share errors as the pairwise search
// does (the map loaded without stitching gives the grids).
TEST(WorldDataCorpus, PatchStitchingMatchesThePairwiseSearch) {
    const std::filesystem::path maps =
        std::filesystem::path(KORVAN_WORLD_DATA_DIR) / "nexuiz-data" / "unpacked" / "maps";
    int checked = 0, stitched = 0;
    for (const char* name : {"basementctf.bsp", "runningman.bsp", "ons-reborn.bsp", "soylent.bsp"}) {
        std::ifstream in(maps / name, std::ios::binary);
        // Maps that cannot be opened are passed over one at a time; the test is skipped only if
        // none could be read.
        if (!in) {
            continue;
        }
        SCOPED_TRACE(name);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        MemoryMapEnvironment env;
        MapLoadSettings settings;
        // With stitching on, the loader would already have closed the cracks and left little for
        // the two searches to find.
        settings.stitchCurves = false;
        MapLoadResult result = LoadMapFromBytes(std::string("maps/") + name, bytes.str(), env, settings);
        stitched += ExpectSameStitching(Surfaces::GridsOf(result.world->surfaces));
        checked++;
    }
    if (checked == 0) {
        GTEST_SKIP() << "nexuiz-data is not in " << KORVAN_WORLD_DATA_DIR << " (offline?)";
    }
    // The total over all maps is tested, so a single map without cracks does not fail the test.
    EXPECT_GT(stitched, 0);
}
