#pragma once

// Curved patches: subdivision of a control-point grid into a triangle grid
// whose density follows the curvature, and the stitching of cracks between
// neighbouring patches of one level-of-detail group. Main thread (the
// subdivision works in a scratch grid of its own per call).

#include <memory>
#include <vector>

#include "renderer/world/WorldTypes.h"

constexpr int MAX_GRID_SIZE = 65;
constexpr int MAX_PATCH_SIZE = 64;

// Position, texture and lightmap coordinates averaged; colour bytes
// (a + b) * 0.5 truncated; normal and tangent frame zero.
void MidpointSurfaceVertex(const SurfaceVertex& a, const SurfaceVertex& b, SurfaceVertex& out);

// width x height control points in row-major order (width, height at most
// MAX_PATCH_SIZE).
std::unique_ptr<WorldGrid> SubdividePatch(int width, int height, const SurfaceVertex* points, float subdivisions);

// A new grid with one more column (row) at `column` (`row`), the new
// vertex of the given row (column) moved to `point`; null when the grid would
// exceed MAX_GRID_SIZE. The level-of-detail group is kept.
std::unique_ptr<WorldGrid> InsertGridColumn(const WorldGrid& grid, int column, int row, const Vec3& point, float error);
std::unique_ptr<WorldGrid> InsertGridRow(const WorldGrid& grid, int row, int column, const Vec3& point, float error);

bool RowPointsMerged(const WorldGrid& grid, int offset);
bool ColumnPointsMerged(const WorldGrid& grid, int column);

// Stitches the grids among the surfaces (replacing grids that gain points)
// and returns the number of points inserted.
int StitchPatchCracks(std::vector<WorldSurface>& surfaces, std::vector<std::unique_ptr<SurfaceRecord>>& records);

// Makes the level-of-detail errors of shared edges equal.
void ShareGridEdgeErrors(std::vector<WorldSurface>& surfaces);

// A curved surface's control grid, transposed in place.
struct CellGridVertex {
    float words[13];
};
void R_TransposeCellGrid(CellGridVertex (*grid)[MAX_GRID_SIZE], int width, int height);
