/*
 * Turns curved patches into triangle grids and keeps neighbouring grids free of cracks.
 * SubdividePatch splits control points in a per-thread scratch ControlGrid until the curve is fine
 * enough, drops flat lines, then builds normals and a WorldGrid with one error value per column
 * and per row. StitchPatchCracks compares the edges of grids in the same level-of-detail group and
 * inserts missing points, each insertion replacing the whole grid in the owning record list.
 * ShareGridEdgeErrors then copies error values between matching edge points; it changes no points,
 * so it sees stitched points only when it runs after the stitching.
 */
#include "renderer/world/PatchMesh.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <utility>

#include "renderer/world/TangentSpace.h"

namespace {

// The working grid of one subdivision or insertion.
struct ControlGrid {
    // Cells outside width and height may hold leftovers from earlier use, so read c only within
    // these limits. Neither may exceed MAX_GRID_SIZE.
    int width = 0;
    int height = 0;
    SurfaceVertex c[MAX_GRID_SIZE][MAX_GRID_SIZE];  // [row][column]
    // Index 0 holds one value per column and index 1 one per row. During subdivision the value 999
    // marks a line that is flat and will be removed.
    float errors[2][MAX_GRID_SIZE] = {};
};

// Swaps rows and columns in place over the square that covers both sizes, so a non-square grid
// also moves its unused cells. The errors are not touched: callers that need them swapped must do
// it themselves.
void Transpose(ControlGrid& g) {
    int size = std::max(g.width, g.height);
    for (int i = 0; i < size; i++) {
        for (int j = i + 1; j < size; j++) {
            std::swap(g.c[i][j], g.c[j][i]);
        }
    }
    std::swap(g.width, g.height);
}

// Compares each axis separately and includes the limit itself, unlike Within, which is strict.
// EdgesApart relies on this: a gap of exactly 0.1 still counts as touching.
bool Near(const Vec3& a, const Vec3& b, float epsilon) {
    return std::fabs(a.x - b.x) <= epsilon && std::fabs(a.y - b.y) <= epsilon &&
           std::fabs(a.z - b.z) <= epsilon;
}
bool Within(const Vec3& a, const Vec3& b, float epsilon) {
    return std::fabs(a.x - b.x) < epsilon && std::fabs(a.y - b.y) < epsilon && std::fabs(a.z - b.z) < epsilon;
}

// Gives each point a normal averaged over the wedges between its eight neighbour directions, and a
// tangent frame from the same wedges. It overwrites the zeroed normals left by
// MidpointSurfaceVertex, so it must run after the last change to positions or grid size.
void BuildGridNormals(ControlGrid& g) {
    static const int neighbors[8][2] = {{0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}, {-1, -1}, {-1, 0}, {-1, 1}};
    const int width = g.width, height = g.height;
    bool wrapWidth = width > 0 && height > 0;
    for (int i = 0; i < height && wrapWidth; i++) {
        Vec3 d = g.c[i][0].position - g.c[i][width - 1].position;
        // The grid closes on itself only if the first and last points of each row lie within one
        // unit of each other; one open row is enough to turn wrapping off.
        if (DotProduct(d, d) > 1.0f) {
            wrapWidth = false;
        }
    }
    bool wrapHeight = width > 0 && height > 0;
    for (int j = 0; j < width && wrapHeight; j++) {
        Vec3 d = g.c[0][j].position - g.c[height - 1][j].position;
        if (DotProduct(d, d) > 1.0f) {
            wrapHeight = false;
        }
    }
    for (int i = 0; i < height; i++) {
        for (int j = 0; j < width; j++) {
            SurfaceVertex& dv = g.c[i][j];
            const Vec3 base = dv.position;
            Vec3 around[8];
            const float* st[8] = {};
            bool good[8] = {};
            for (int k = 0; k < 8; k++) {
                for (int dist = 1; dist <= 3; dist++) {
                    int x = j + neighbors[k][0] * dist;
                    int y = i + neighbors[k][1] * dist;
                    if (wrapWidth) {
                        if (x < 0) {
                            // The first and last columns of a closed grid are the same points, so
                            // wrapping steps over the duplicate. With width 9, x = -1 becomes 7
                            // rather than 8, and x = 9 becomes 1 rather than 0.
                            x = width - 1 + x;
                        } else if (x >= width) {
                            x = 1 + x - width;
                        }
                    }
                    if (wrapHeight) {
                        if (y < 0) {
                            y = height - 1 + y;
                        } else if (y >= height) {
                            y = 1 + y - height;
                        }
                    }
                    // Also catches a wrapped index that is still out of range, which happens when
                    // the grid is narrower than the step.
                    if (x < 0 || x >= width || y < 0 || y >= height) {
                        break;
                    }
                    Vec3 tmp = g.c[y][x].position - base;
                    // A neighbour at the same position gives no direction, so the search goes on
                    // outward, up to three points away. This keeps normals usable where a patch
                    // edge collapses to one point.
                    if (VectorNormalize(tmp) == 0.0f) {
                        continue;
                    }
                    good[k] = true;
                    around[k] = tmp;
                    st[k] = g.c[y][x].texCoords;
                    break;
                }
            }
            Vec3 sum, tangentSum, binormalSum;
            int count = 0;
            for (int k = 0; k < 8; k++) {
                // The directions are listed in turning order, so k and its successor enclose one
                // wedge; the mask joins the last to the first. A wedge with either side absent, as
                // at the border of an open grid, is skipped.
                int k1 = (k + 1) & 7;
                if (!good[k] || !good[k1]) {
                    continue;
                }
                Vec3 n = CrossProduct(around[k1], around[k]);
                if (VectorNormalize(n) == 0.0f) {
                    continue;
                }
                sum = sum + n;
                Vec3 t, b;
                // The around vectors are relative to this point, which is why the first corner is
                // the zero vector.
                TriangleTangents(t, b, Vec3{}, around[k], around[k1], dv.texCoords, st[k], st[k1]);
                tangentSum = tangentSum + t;
                binormalSum = binormalSum + b;
                count++;
            }
            if (count == 0) {
                // With no usable wedge, for instance when all points coincide, the normal falls
                // back to straight up instead of normalizing a zero sum.
                dv.normal = {0, 0, 1};
            } else {
                dv.normal = sum;
                VectorNormalize(dv.normal);
            }
            BuildTangentFrame(tangentSum, binormalSum, dv.normal, dv.tangentFrame);
        }
    }
}

// Copies the used part of the working grid into a new record, row by row, so vertex (r, c) has
// index r * width + c. The group origin and radius start as the grid's own; the insert functions
// overwrite them afterwards.
std::unique_ptr<WorldGrid> CreateGridSurface(const ControlGrid& g) {
    auto grid = std::make_unique<WorldGrid>();
    grid->width = g.width;
    grid->height = g.height;
    grid->columnErrors.assign(g.errors[0], g.errors[0] + g.width);
    grid->rowErrors.assign(g.errors[1], g.errors[1] + g.height);
    for (int r = 0; r + 1 < g.height; r++) {
        for (int c = 0; c + 1 < g.width; c++) {
            // Two triangles per cell, both with the same winding. In a grid 3 wide the first cell
            // gives {0, 3, 1} and {1, 3, 4}.
            int v = r * g.width + c;
            grid->triangles.push_back({{v, v + g.width, v + 1}});
            grid->triangles.push_back({{v + 1, v + g.width, v + g.width + 1}});
        }
    }
    grid->vertexes.reserve(static_cast<size_t>(g.width) * g.height);
    for (int r = 0; r < g.height; r++) {
        for (int c = 0; c < g.width; c++) {
            grid->vertexes.push_back(g.c[r][c]);
            BoundsAddPoint(g.c[r][c].position, grid->mins, grid->maxs);
        }
    }
    grid->origin = (grid->mins + grid->maxs) * 0.5f;
    // Half the diagonal of the bounding box, so the sphere around origin encloses every vertex.
    grid->radius = VectorLength(grid->mins - grid->origin);
    grid->groupOrigin = grid->origin;
    grid->groupRadius = grid->radius;
    return grid;
}

// Reverse of CreateGridSurface for points and errors only. Group data and the stitching and
// sharing flags stay behind, and the grid must fit in MAX_GRID_SIZE both ways.
void LoadGrid(const WorldGrid& grid, ControlGrid& g) {
    g.width = grid.width;
    g.height = grid.height;
    for (int r = 0; r < grid.height; r++) {
        for (int c = 0; c < grid.width; c++) {
            g.c[r][c] = grid.vertexes[r * grid.width + c];
        }
    }
    for (int c = 0; c < grid.width; c++) {
        g.errors[0][c] = grid.columnErrors[c];
    }
    for (int r = 0; r < grid.height; r++) {
        g.errors[1][r] = grid.rowErrors[r];
    }
}

}  // namespace

// Averages position, both sets of texture coordinates and colour. Normal and tangent frame are
// cleared, not averaged, since BuildGridNormals computes them from the final positions.
void MidpointSurfaceVertex(const SurfaceVertex& a, const SurfaceVertex& b, SurfaceVertex& out) {
    // Field by field, each read before it is written, so out may be a or b.
    out.position = (a.position + b.position) * 0.5f;
    for (int i = 0; i < 2; i++) {
        out.texCoords[i] = (a.texCoords[i] + b.texCoords[i]) * 0.5f;
        out.lightmapCoords[i] = (a.lightmapCoords[i] + b.lightmapCoords[i]) * 0.5f;
    }
    for (int i = 0; i < 4; i++) {
        // (a + b) * 0.5 truncated, for bytes the same as a shift.
        out.color[i] = static_cast<uint8_t>((a.color[i] + b.color[i]) >> 1);
        out.tangentFrame[i] = 0;
    }
    out.normal = Vec3{};
}

// Expects points row by row, with width and height odd and at most MAX_GRID_SIZE, because the
// patch is read as curves of three points that share their end points. A smaller subdivisions
// value gives a finer grid: it is the largest distance a curve may bulge from its chord without
// being split.
std::unique_ptr<WorldGrid> SubdividePatch(int width, int height, const SurfaceVertex* points,
                                          float subdivisions) {
    // One scratch grid per thread: subdivision allocates nothing until the
    // result is made.
    thread_local ControlGrid scratch;
    ControlGrid* g = &scratch;
    g->width = width;
    g->height = height;
    // The scratch grid survives between calls, so old errors must be cleared; a leftover 999 would
    // delete a column or row of this patch.
    std::memset(g->errors, 0, sizeof(g->errors));
    for (int i = 0; i < height; i++) {
        for (int j = 0; j < width; j++) {
            g->c[i][j] = points[i * width + j];
        }
    }
    // Each pass splits along the columns and then transposes, so the second pass handles the
    // original rows with the same code and the second transpose restores the orientation. Errors
    // are stored under dir, so they already match the final layout.
    for (int dir = 0; dir < 2; dir++) {
        for (int j = 0; j + 2 < g->width; j += 2) {
            float maxLen2 = 0.0f;
            for (int i = 0; i < g->height; i++) {
                const Vec3& p0 = g->c[i][j].position;
                const Vec3& p1 = g->c[i][j + 1].position;
                const Vec3& p2 = g->c[i][j + 2].position;
                // The middle of the quadratic curve, whose distance from the chord p0 to p2
                // measures the bulge. For (0,0,0), (8,0,8), (16,0,0) mid is (8,0,4), off is
                // (0,0,4) and len becomes 4. The largest bulge over all rows decides, since a
                // column is split for the whole grid at once.
                Vec3 mid = (p0 + p1 * 2.0f + p2) * 0.25f;
                Vec3 d = mid - p0;
                Vec3 u = p2 - p0;
                VectorNormalize(u);
                Vec3 off = d - u * DotProduct(d, u);
                maxLen2 = std::max(maxLen2, DotProduct(off, off));
            }
            // A bulge below 0.1 units in every row makes the middle column redundant. It is only
            // marked here, because the steps of two depend on the regular layout until subdivision
            // is done.
            if (maxLen2 < 0.01f) {
                g->errors[dir][j + 1] = 999;
                continue;
            }
            float len = std::sqrt(maxLen2);
            // When two more columns would not fit, the curve stays as it is, however large its
            // bulge. A bulge of 4 gives an error of 0.25, so flatter curves get larger values.
            if (g->width + 2 > MAX_GRID_SIZE || len <= subdivisions) {
                g->errors[dir][j + 1] = 1.0f / len;
                continue;
            }
            g->errors[dir][j + 2] = 1.0f / len;
            g->width += 2;
            for (int i = 0; i < g->height; i++) {
                // Opens a gap of two columns, going from the right so that no column is
                // overwritten before it is copied. The old end point j + 2 lands at j + 4.
                for (int k = g->width - 1; k > j + 3; k--) {
                    g->c[i][k] = g->c[i][k - 2];
                }
                SurfaceVertex prev, next, mid;
                // Splits one curve into two halves that trace the same shape: j to j + 2 and j + 2
                // to j + 4. All three results are worked out before the grid is written, since the
                // old middle point is read twice.
                MidpointSurfaceVertex(g->c[i][j], g->c[i][j + 1], prev);
                MidpointSurfaceVertex(g->c[i][j + 1], g->c[i][j + 2], next);
                MidpointSurfaceVertex(prev, next, mid);
                g->c[i][j + 1] = prev;
                g->c[i][j + 2] = mid;
                g->c[i][j + 3] = next;
            }
            // Cancels the loop's step so the left half is tested again before moving right. In the
            // example above its bulge is about 0.9 instead of 4, so repeated splitting quickly
            // falls below the limit.
            j -= 2;
        }
        Transpose(*g);
    }

    // The inserted points approximate the curve; move them onto it.
    for (int i = 0; i < g->width; i++) {
        // Even rows already lie on the curve and stay put; each odd one becomes a quarter of both
        // neighbours plus half of itself, so heights 0, 8, 0 turn the 8 into 4. Odd rows read only
        // even ones, so working in place is fine.
        for (int j = 1; j + 1 < g->height; j += 2) {
            SurfaceVertex prev, next;
            MidpointSurfaceVertex(g->c[j][i], g->c[j + 1][i], prev);
            MidpointSurfaceVertex(g->c[j][i], g->c[j - 1][i], next);
            MidpointSurfaceVertex(prev, next, g->c[j][i]);
        }
    }
    // The same along the rows, using the results of the column step, so points odd both ways are
    // pulled onto the surface in both directions.
    for (int j = 0; j < g->height; j++) {
        for (int i = 1; i + 1 < g->width; i += 2) {
            SurfaceVertex prev, next;
            MidpointSurfaceVertex(g->c[j][i], g->c[j][i + 1], prev);
            MidpointSurfaceVertex(g->c[j][i], g->c[j][i - 1], next);
            MidpointSurfaceVertex(prev, next, g->c[j][i]);
        }
    }

    // Removes the columns marked flat by moving later ones left. Marks sit only at odd positions,
    // so the column that moves into slot i is never marked and can be passed over by i++. The
    // first and last columns are never removed, which keeps the patch outline.
    for (int i = 1; i < g->width - 1; i++) {
        if (g->errors[0][i] != 999) {
            continue;
        }
        for (int j = i + 1; j < g->width; j++) {
            for (int k = 0; k < g->height; k++) {
                g->c[k][j - 1] = g->c[k][j];
            }
            g->errors[0][j - 1] = g->errors[0][j];
        }
        g->width--;
    }
    // The same for rows, with their own error list.
    for (int i = 1; i < g->height - 1; i++) {
        if (g->errors[1][i] != 999) {
            continue;
        }
        for (int j = i + 1; j < g->height; j++) {
            for (int k = 0; k < g->width; k++) {
                g->c[j - 1][k] = g->c[j][k];
            }
            g->errors[1][j - 1] = g->errors[1][j];
        }
        g->height--;
    }

    // Makes the longer side the width. A transpose alone would mirror the surface and turn its
    // triangles around, so the column order is reversed as well.
    if (g->height > g->width) {
        float oldErrors[2][MAX_GRID_SIZE];
        std::memcpy(oldErrors, g->errors, sizeof(oldErrors));
        int oldWidth = g->width, oldHeight = g->height;
        Transpose(*g);
        for (int i = 0; i < oldWidth; i++) {
            g->errors[1][i] = oldErrors[0][i];
        }
        for (int i = 0; i < oldHeight; i++) {
            // Follows the reversal of the columns below: with an old height of 5, old row 4
            // becomes column 0 and brings its error along.
            g->errors[0][i] = oldErrors[1][oldHeight - 1 - i];
        }
        for (int r = 0; r < g->height; r++) {
            for (int c = 0; c < g->width / 2; c++) {
                std::swap(g->c[r][c], g->c[r][g->width - 1 - c]);
            }
        }
    }

    BuildGridNormals(*g);
    return CreateGridSurface(*g);
}

// Builds a new grid with one more column between the old column - 1 and column, so both must
// exist. The new points are midpoints, except that the one in the given row takes the exact
// position passed in. Returns null when the grid is full or an index is out of range; the source
// grid is left unchanged.
std::unique_ptr<WorldGrid> InsertGridColumn(const WorldGrid& grid, int column, int row, const Vec3& point,
                                            float error) {
    if (grid.width + 1 > MAX_GRID_SIZE || column < 1 || column >= grid.width || row < 0 ||
        row >= grid.height) {
        return nullptr;
    }
    auto old = std::make_unique<ControlGrid>();
    LoadGrid(grid, *old);
    auto g = std::make_unique<ControlGrid>();
    g->width = grid.width + 1;
    g->height = grid.height;
    for (int i = 0; i < g->height; i++) {
        for (int j = 0, oldj = 0; j < g->width; j++) {
            if (j == column) {
                MidpointSurfaceVertex(old->c[i][column - 1], old->c[i][column], g->c[i][j]);
                if (i == row) {
                    g->c[i][j].position = point;
                }
                g->errors[0][j] = error;
            } else {
                g->c[i][j] = old->c[i][oldj];
                g->errors[0][j] = old->errors[0][oldj];
                oldj++;
            }
        }
    }
    for (int i = 0; i < g->height; i++) {
        g->errors[1][i] = old->errors[1][i];
    }
    BuildGridNormals(*g);
    auto result = CreateGridSurface(*g);
    // The group must be carried over, because CreateGridSurface derives one from the new bounds,
    // and a moved point could put the grid in another group than its neighbours.
    result->groupOrigin = grid.groupOrigin;
    result->groupRadius = grid.groupRadius;
    return result;
}

// Counterpart of InsertGridColumn for rows. With row 2, old rows 0 and 1 stay, the new row lies
// between old 1 and 2, and old row 2 becomes row 3.
std::unique_ptr<WorldGrid> InsertGridRow(const WorldGrid& grid, int row, int column, const Vec3& point,
                                         float error) {
    if (grid.height + 1 > MAX_GRID_SIZE || row < 1 || row >= grid.height || column < 0 ||
        column >= grid.width) {
        return nullptr;
    }
    auto old = std::make_unique<ControlGrid>();
    LoadGrid(grid, *old);
    auto g = std::make_unique<ControlGrid>();
    g->width = grid.width;
    g->height = grid.height + 1;
    for (int i = 0, oldi = 0; i < g->height; i++) {
        if (i == row) {
            for (int j = 0; j < g->width; j++) {
                MidpointSurfaceVertex(old->c[row - 1][j], old->c[row][j], g->c[i][j]);
                if (j == column) {
                    g->c[i][j].position = point;
                }
            }
            g->errors[1][i] = error;
        } else {
            for (int j = 0; j < g->width; j++) {
                g->c[i][j] = old->c[oldi][j];
            }
            g->errors[1][i] = old->errors[1][oldi];
            oldi++;
        }
    }
    for (int j = 0; j < g->width; j++) {
        g->errors[0][j] = old->errors[0][j];
    }
    BuildGridNormals(*g);
    auto result = CreateGridSurface(*g);
    result->groupOrigin = grid.groupOrigin;
    result->groupRadius = grid.groupRadius;
    return result;
}

// Takes the index of the row's first vertex, not the row number. Corners are not compared, so a
// row of three or fewer points never counts as merged.
bool RowPointsMerged(const WorldGrid& grid, int offset) {
    for (int i = 1; i < grid.width - 1; i++) {
        for (int j = i + 1; j < grid.width - 1; j++) {
            if (Within(grid.vertexes[offset + i].position, grid.vertexes[offset + j].position, 0.1f)) {
                return true;
            }
        }
    }
    return false;
}

// Takes the column number, unlike RowPointsMerged, and steps through the vertexes by the grid
// width.
bool ColumnPointsMerged(const WorldGrid& grid, int column) {
    for (int i = 1; i < grid.height - 1; i++) {
        for (int j = i + 1; j < grid.height - 1; j++) {
            if (Within(grid.vertexes[i * grid.width + column].position,
                       grid.vertexes[j * grid.width + column].position, 0.1f)) {
                return true;
            }
        }
    }
    return false;
}

namespace {

// Returns null for an empty surface or another surface type. Fetch the grid again after a stitch,
// since the pointer in the surface changes.
WorldGrid* GridOf(WorldSurface& s) {
    return s.data && s.data->type == SURFACE_GRID ? static_cast<WorldGrid*>(s.data) : nullptr;
}

// One edge of a grid: `count` vertexes from `start`, `step` apart.
struct Edge {
    int start, step, count;
    int line;  // the row (row edges) or column (column edges) it lies in
};

// For a grid 5 wide and 3 high the last row is {10, 1, 5, 2} and the last column {4, 5, 3, 4}.
Edge RowEdge(const WorldGrid& g, bool last) {
    int row = last ? g.height - 1 : 0;
    return {row * g.width, 1, g.width, row};
}
Edge ColumnEdge(const WorldGrid& g, bool last) {
    int column = last ? g.width - 1 : 0;
    return {column, g.width, g.height, column};
}

// The reference points into the grid and dies with it when ReplaceGrid swaps the grid out.
const Vec3& EdgePoint(const WorldGrid& g, const Edge& e, int k) {
    return g.vertexes[e.start + k * e.step].position;
}

// The record list owns the grid and the surface only points to it, so both must change together.
// The pointer is stored before the move, which empties grid and destroys the old one. If no record
// owns the surface's grid, nothing changes and the new grid is freed.
void ReplaceGrid(WorldSurface& surface, std::vector<std::unique_ptr<SurfaceRecord>>& records,
                 std::unique_ptr<WorldGrid> grid) {
    for (auto& record : records) {
        if (record.get() == surface.data) {
            surface.data = grid.get();
            record = std::move(grid);
            return;
        }
    }
}

// Which of a grid's four edges have merged interior points: those edges
// neither give nor take stitches or shared errors. A grid's points never
// change (an insertion makes a new grid), so this is worked out once per
// grid and pass instead of once per edge pair.
struct MergedEdges {
    bool rows[2];     // first and last row
    bool columns[2];  // first and last column
};

MergedEdges MergedEdgesOf(const WorldGrid& g) {
    MergedEdges m{};
    for (int e = 0; e < 2; e++) {
        m.rows[e] = RowPointsMerged(g, RowEdge(g, e == 1).start);
        m.columns[e] = ColumnPointsMerged(g, ColumnEdge(g, e == 1).line);
    }
    return m;
}

bool EdgeMerged(const MergedEdges& m, bool columns, int e) {
    return columns ? m.columns[e] : m.rows[e];
}

// The bounds of a grid's four edges. Two grids whose edge bounds lie more
// than 0.1 apart on some axis share no edge point within 0.1 (a rounded
// difference of the points is never below that of the bounds), so most
// pairs of a large group are dismissed without walking their edges.
struct EdgeBounds {
    Vec3 mins, maxs;
};

EdgeBounds EdgeBoundsOf(const WorldGrid& g) {
    EdgeBounds b{{99999, 99999, 99999}, {-99999, -99999, -99999}};
    auto add = [&](const Edge& e) {
        for (int k = 0; k < e.count; k++) {
            const Vec3& p = EdgePoint(g, e, k);
            b.mins = {std::min(b.mins.x, p.x), std::min(b.mins.y, p.y), std::min(b.mins.z, p.z)};
            b.maxs = {std::max(b.maxs.x, p.x), std::max(b.maxs.y, p.y), std::max(b.maxs.z, p.z)};
        }
    };
    for (int e = 0; e < 2; e++) {
        add(RowEdge(g, e == 1));
        add(ColumnEdge(g, e == 1));
    }
    return b;
}

bool EdgesApart(const EdgeBounds& a, const EdgeBounds& b) {
    return a.mins.x - b.maxs.x > 0.1f || b.mins.x - a.maxs.x > 0.1f || a.mins.y - b.maxs.y > 0.1f ||
           b.mins.y - a.maxs.y > 0.1f || a.mins.z - b.maxs.z > 0.1f || b.mins.z - a.maxs.z > 0.1f;
}

// The grids of each level-of-detail group, in surface order. Groups match
// on exactly equal origin and radius, as the pairwise comparison does: -0
// and 0 are one key, and a grid with a NaN in its group matches no other.
struct LodGroups {
    std::vector<int> groupOf;  // per surface; -1 for no grid or no group
    std::vector<std::vector<size_t>> members;

    explicit LodGroups(std::vector<WorldSurface>& surfaces) : groupOf(surfaces.size(), -1) {
        std::map<std::array<uint32_t, 4>, int> ids;
        for (size_t i = 0; i < surfaces.size(); i++) {
            const WorldGrid* g = GridOf(surfaces[i]);
            // A grid without a row or column has no edges to stitch, and
            // its last row or column would lie before its first vertex.
            if (!g || g->width < 1 || g->height < 1 ||
                g->vertexes.size() < static_cast<size_t>(g->width) * static_cast<size_t>(g->height)) {
                continue;
            }
            const float values[4] = {g->groupOrigin.x, g->groupOrigin.y, g->groupOrigin.z, g->groupRadius};
            std::array<uint32_t, 4> key{};
            bool comparable = true;
            for (int k = 0; k < 4; k++) {
                comparable = comparable && !std::isnan(values[k]);
                // Zero is left as the key's initial zero bits, since the bits of -0 and 0 differ
                // although the values compare equal.
                if (values[k] != 0.0f) {
                    std::memcpy(&key[k], &values[k], sizeof(float));
                }
            }
            if (!comparable) {
                continue;
            }
            auto [it, added] = ids.try_emplace(key, static_cast<int>(members.size()));
            if (added) {
                members.emplace_back();
            }
            groupOf[i] = it->second;
            // Surfaces are visited in rising order, so each member list is sorted; the binary
            // search in ShareGridEdgeErrors needs that.
            members[it->second].push_back(i);
        }
    }
};

// One stitch attempt of G1 into the grid of s2: true when a point was
// inserted (s2 then holds a new grid).
bool StitchOnce(const WorldGrid& g1, const MergedEdges& merged1, WorldSurface& s2,
                std::vector<std::unique_ptr<SurfaceRecord>>& records) {
    // The edge of g2 is walked in one direction only, so g1 is walked both ways to match edges
    // that run in opposite directions.
    for (int backward = 0; backward < 2; backward++) {
        for (int g1Columns = 0; g1Columns < 2; g1Columns++) {
            for (int g2Columns = 0; g2Columns < 2; g2Columns++) {
                const WorldGrid& g2 = *GridOf(s2);
                // A point on a column edge needs a new row and one on a row edge a new column, so
                // only that dimension has to have room.
                if (g2Columns ? g2.height >= MAX_GRID_SIZE : g2.width >= MAX_GRID_SIZE) {
                    continue;
                }
                for (int e1 = 0; e1 < 2; e1++) {
                    if (EdgeMerged(merged1, g1Columns, e1)) {
                        continue;
                    }
                    Edge edge1 = g1Columns ? ColumnEdge(g1, e1 == 1) : RowEdge(g1, e1 == 1);
                    // Points along a column edge lie in different rows, so their errors come from
                    // the row list, and the other way round for row edges.
                    const std::vector<float>& errors = g1Columns ? g1.rowErrors : g1.columnErrors;
                    int n = edge1.count;
                    // Takes points in overlapping triples, two steps at a time: forward over five
                    // points these are 0, 1, 2 and 2, 3, 4. Both loop limits keep kc inside the
                    // edge.
                    for (int k = backward ? n - 1 : 0; backward ? k > 1 : k + 2 < n; k += backward ? -2 : 2) {
                        int kb = backward ? k - 1 : k + 1;
                        int kc = backward ? k - 2 : k + 2;
                        const Vec3& a = EdgePoint(g1, edge1, k);
                        const Vec3& b = EdgePoint(g1, edge1, kb);
                        const Vec3& c = EdgePoint(g1, edge1, kc);
                        for (int e2 = 0; e2 < 2; e2++) {
                            Edge edge2 = g2Columns ? ColumnEdge(g2, e2 == 1) : RowEdge(g2, e2 == 1);
                            for (int l = 0; l + 1 < edge2.count; l++) {
                                const Vec3& p = EdgePoint(g2, edge2, l);
                                if (!Near(a, p, 0.1f)) {
                                    continue;
                                }
                                const Vec3& q = EdgePoint(g2, edge2, l + 1);
                                // A crack shows as g1 having a point b between a and c where g2
                                // runs straight from p to q. Segments whose ends practically
                                // coincide are left alone, as there is nothing to split.
                                if (!Near(c, q, 0.1f) || Near(p, q, 0.01f)) {
                                    continue;
                                }
                                auto grown = g2Columns
                                                 ? InsertGridRow(g2, l + 1, edge2.line, b, errors[kb])
                                                 : InsertGridColumn(g2, l + 1, edge2.line, b, errors[kb]);
                                if (!grown) {
                                    return false;
                                }
                                // Frees the old grid, so g2, p and q are dead from here and the
                                // search has to start over with the next call. The point b belongs
                                // to g1 and was already copied.
                                ReplaceGrid(s2, records, std::move(grown));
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

}  // namespace

// Returns the number of inserted points. Passes repeat until one finds no grid with stitchDone
// unset, because the insert functions build new records without carrying that flag over. Each
// insertion adds a line to a grid limited to MAX_GRID_SIZE, so the work ends.
int StitchPatchCracks(std::vector<WorldSurface>& surfaces,
                      std::vector<std::unique_ptr<SurfaceRecord>>& records) {
    // Insertions keep a grid's group, so the groups hold for every pass.
    const LodGroups groups(surfaces);
    std::vector<EdgeBounds> bounds(surfaces.size());
    for (size_t i = 0; i < surfaces.size(); i++) {
        if (groups.groupOf[i] >= 0) {
            bounds[i] = EdgeBoundsOf(*GridOf(surfaces[i]));
        }
    }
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
            if (groups.groupOf[i] < 0) {
                continue;
            }
            const MergedEdges merged1 = MergedEdgesOf(*g1);
            for (size_t j : groups.members[groups.groupOf[i]]) {
                if (j == i) {
                    // Skipping the grid itself also keeps g1 and merged1 valid, since only the
                    // other surface's grid is replaced.
                    continue;
                }
                // A, B and C are points of G1's edges and P, Q of G2's.
                while (!EdgesApart(bounds[i], bounds[j]) && StitchOnce(*g1, merged1, surfaces[j], records)) {
                    // The replaced grid has extra edge points, so its old bounds may no longer
                    // enclose them.
                    bounds[j] = EdgeBoundsOf(*GridOf(surfaces[j]));
                    stitches++;
                }
            }
        }
    } while (found);
    return stitches;
}

namespace {

// Copies G's edge errors onto the points of G2 it shares; true when
// anything was copied.
bool ShareErrorsInto(const WorldGrid& g, const MergedEdges& merged, WorldGrid& g2,
                     const MergedEdges& merged2) {
    bool copied = false;
    for (int gColumns = 0; gColumns < 2; gColumns++) {
        for (int e = 0; e < 2; e++) {
            if (EdgeMerged(merged, gColumns, e)) {
                continue;
            }
            Edge edge = gColumns ? ColumnEdge(g, e == 1) : RowEdge(g, e == 1);
            const std::vector<float>& source = gColumns ? g.rowErrors : g.columnErrors;
            // Only interior points take part; corners neither pass on an error nor receive one. If
            // several points match the same target, the last one copied stays.
            for (int k = 1; k < edge.count - 1; k++) {
                const Vec3& p = EdgePoint(g, edge, k);
                for (int g2Columns = 0; g2Columns < 2; g2Columns++) {
                    for (int e2 = 0; e2 < 2; e2++) {
                        if (EdgeMerged(merged2, g2Columns, e2)) {
                            continue;
                        }
                        Edge edge2 = g2Columns ? ColumnEdge(g2, e2 == 1) : RowEdge(g2, e2 == 1);
                        std::vector<float>& target = g2Columns ? g2.rowErrors : g2.columnErrors;
                        for (int l = 1; l < edge2.count - 1; l++) {
                            if (Near(p, EdgePoint(g2, edge2, l), 0.1f)) {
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

}  // namespace

// Spreads the errors of the first grid in surface order through the grids it touches, so that
// shared edge points end up with equal values. A grid that is not reached keeps its own errors and
// later starts a spread itself.
void ShareGridEdgeErrors(std::vector<WorldSurface>& surfaces) {
    // Sharing moves errors, never points, so the groups and merged edges
    // hold throughout.
    const LodGroups groups(surfaces);
    std::vector<MergedEdges> merged(surfaces.size());
    std::vector<EdgeBounds> bounds(surfaces.size());
    for (size_t i = 0; i < surfaces.size(); i++) {
        if (groups.groupOf[i] >= 0) {
            merged[i] = MergedEdgesOf(*GridOf(surfaces[i]));
            bounds[i] = EdgeBoundsOf(*GridOf(surfaces[i]));
        }
    }
    for (size_t i = 0; i < surfaces.size(); i++) {
        WorldGrid* g1 = GridOf(surfaces[i]);
        if (!g1 || g1->errorsShared != 0) {
            continue;
        }
        g1->errorsShared = 2;
        if (groups.groupOf[i] < 0) {
            continue;
        }
        const std::vector<size_t>& group = groups.members[groups.groupOf[i]];
        // Only members after surface i can receive; the earlier ones have had their turn. The same
        // range serves every grid taken from the work list.
        const auto later = std::upper_bound(group.begin(), group.end(), i);
        // Sharing continues from every grid that received errors; a work list
        // instead of recursion keeps the depth independent of the map.
        std::vector<size_t> pending{i};
        while (!pending.empty()) {
            const size_t from = pending.back();
            pending.pop_back();
            const WorldGrid& g = *GridOf(surfaces[from]);
            for (auto j = later; j != group.end(); ++j) {
                WorldGrid* g2 = GridOf(surfaces[*j]);
                if (g2->errorsShared == 2 || EdgesApart(bounds[from], bounds[*j])) {
                    continue;
                }
                if (ShareErrorsInto(g, merged[from], *g2, merged[*j])) {
                    // Marked before it is queued, so a grid enters the list at most once and its
                    // errors are not overwritten later. This ends the loop even when grids touch
                    // in a ring.
                    g2->errorsShared = 2;
                    pending.push_back(*j);
                }
            }
        }
    }
}

// Transposes in place without changing the caller's width and height, which the caller has to
// swap. Both must be at most MAX_GRID_SIZE.
void R_TransposeCellGrid(CellGridVertex (*grid)[MAX_GRID_SIZE], int width, int height) {
    if (width > height) {
        for (int i = 0; i < height; i++) {
            for (int j = i + 1; j < width; j++) {
                // Inside the square common to both shapes the cells trade places; beyond it the
                // other side holds nothing to keep, so a copy is enough. With width 5 and height
                // 3, columns 1 and 2 of row 0 are swapped, while 3 and 4 are copied down to rows 3
                // and 4.
                if (j < height) {
                    std::swap(grid[j][i], grid[i][j]);
                } else {
                    grid[j][i] = grid[i][j];
                }
            }
        }
    } else {
        for (int i = 0; i < width; i++) {
            for (int j = i + 1; j < height; j++) {
                if (j < width) {
                    std::swap(grid[i][j], grid[j][i]);
                } else {
                    grid[i][j] = grid[j][i];
                }
            }
        }
    }
}
