#pragma once

// Static reflection probes: the grid sized at map load, placement of probes
// in the leaves, the saved grid text read back and written, and the lookup
// of the probes around a point. Rendering the cube faces needs the renderer
// and lives with its frame code. Main thread.

#include <map>
#include <string>
#include <vector>

#include "renderer/world/WorldTypes.h"

struct CubeProbe {
    Vec3 origin;
    const void* cubemap = nullptr;
};

struct ProbeGrid {
    unsigned sizeX = 0, sizeY = 0, sizeZ = 0;
    unsigned cellCount = 0;
    unsigned spacing = 0;
    Vec3 origin;  // the world's minimum corner
    std::vector<unsigned> cells;

    unsigned Cell(unsigned x, unsigned y, unsigned z) const;
};

constexpr unsigned MAX_PROBE_CELLS = 0x80000;

// Sizes the grid over the root node's bounds for the configured spacing.
ProbeGrid SizeProbeGrid(const World& world, unsigned spacing);

bool LeafHasDrawSurface(const World& world, const WorldNode& leaf);

// Probes at the centres of leaves with drawable surfaces, at least
// `spacing` apart; probe 0 (the default) comes first. leafProbes maps the
// node index of each leaf that got a probe to its probe.
void PlaceProbes(const World& world, unsigned spacing, std::vector<CubeProbe>& probes,
                 std::map<int, int>& leafProbes);

int FindProbeForPoint(const World& world, const std::map<int, int>& leafProbes, const Vec3& point);

// Fills every cell with its probe (0 where none is found).
void FillProbeGrid(const World& world, const std::map<int, int>& leafProbes, ProbeGrid& grid);

// The saved grid file. Parsing takes what matches the current map; any
// mismatch or malformed number gives false with the reason.
struct SavedProbeGrid {
    unsigned version = 0;
    std::string mapKey;
    unsigned probeSize = 0, spacing = 0;
    unsigned sizeX = 0, sizeY = 0, sizeZ = 0;
    std::vector<Vec3> origins;  // probes 1, 2, ...
    std::vector<unsigned> cells;
};
bool ParseSavedProbeGrid(const std::string& text, SavedProbeGrid& out, std::string& reason);
std::string FormatSavedProbeGrid(const SavedProbeGrid& grid);

// Whether a parsed saved grid was written for this map and these settings
// (version 0, the map key, probe size, spacing and the grid's own sizes);
// logs the notice of the first mismatch.
bool SavedProbeGridMatches(const SavedProbeGrid& saved, const ProbeGrid& grid, const std::string& mapKey,
                           unsigned probeSize);

// The `count` (1 to 8) nearest probes of the grid around a point with their
// blend weights (and cell coordinates when cells is not null).
void NearestCubeProbes(const ProbeGrid& grid, const std::vector<CubeProbe>& probes, const Vec3& point,
                       const CubeProbe** out, float* weights, int count, Vec3* cells);
