/*
 * Sizes a regular grid over the world's bounds, puts reflection probes at the centres of leaves
 * and notes in each grid cell the index of a probe that serves it. SizeProbeGrid makes the empty
 * grid, PlaceProbes yields the probes and the leaf-to-probe map, and FillProbeGrid then searches
 * the node tree once per cell. After that NearestCubeProbes works from the cells and the probe
 * list without touching the tree. Index 0 is the default probe throughout, so it also stands for a
 * cell where no probe was found. The saved text is parsed, then compared with a freshly sized grid
 * before its cells can be taken over.
 */
#include "renderer/world/ReflectionProbes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>

// Coordinates past the end are clamped to the last cell, and a grid without cells gives 0, the
// default probe. x varies fastest, then y, then z: in a 4 x 3 x 2 grid, cell (1, 2, 1) is at 1 +
// (1 * 3 + 2) * 4 = 21.
unsigned ProbeGrid::Cell(unsigned x, unsigned y, unsigned z) const {
    x = std::min(x, sizeX ? sizeX - 1 : 0);
    y = std::min(y, sizeY ? sizeY - 1 : 0);
    z = std::min(z, sizeZ ? sizeZ - 1 : 0);
    size_t index = x + (static_cast<size_t>(z) * sizeY + y) * sizeX;
    return index < cells.size() ? cells[index] : 0;
}

// Without a root node or with a spacing of 0 the result is a grid with no cells and spacing 0,
// which NearestCubeProbes recognises and answers with the default probe.
ProbeGrid SizeProbeGrid(const World& world, unsigned spacing) {
    ProbeGrid grid;
    const WorldNode* root = world.Root();
    if (!root || spacing == 0) {
        return grid;
    }
    Vec3 d = root->maxs - root->mins;
    grid.origin = root->mins;
    auto cellsFor = [&](unsigned s, int axis) {
        // Adding s - 1 before dividing rounds whole extents up: 100 units at spacing 32 give 131 /
        // 32 = 4.09, so 4 cells. The cap of 1e6 per axis keeps the cast in range and the product
        // of three axes inside 64 bits.
        float n = (d[axis] + s - 1) / s;
        return n > 0 ? static_cast<unsigned>(std::min(n, 1e6f)) : 0u;
    };
    unsigned s = spacing;
    uint64_t product = static_cast<uint64_t>(cellsFor(s, 0)) * cellsFor(s, 1) * cellsFor(s, 2);
    if (product > MAX_PROBE_CELLS) {
        // The cube root of the volume per allowed cell is the first guess for the edge. For 8191
        // units on each axis it is 101, which gives 82 cells per axis and is still too many; the
        // loop below goes on to 103, where 80 * 80 * 80 = 512000 fits.
        double volume = (1.0 + d.x) * (1.0 + d.y) * (1.0 + d.z);
        double root = std::cbrt(volume / MAX_PROBE_CELLS);
        // A root that is below 1, huge or not a number falls back to 1, and the loop grows it from
        // there.
        s = root >= 1.0 && root < 1e9 ? static_cast<unsigned>(root) : 1u;
        Log::Notice("Map size too large (%f %f %f), using %u for cube probe spacing instead of %u", d.x, d.y, d.z, s,
                    spacing);
        // The cube root can land just under what fits; grow until it does.
        while (static_cast<uint64_t>(cellsFor(s, 0)) * cellsFor(s, 1) * cellsFor(s, 2) > MAX_PROBE_CELLS) {
            s++;
        }
    }
    // The spacing kept is the one adopted, which can be larger than the one asked for. Later steps
    // must read it from the grid, or cells and positions no longer agree.
    grid.spacing = s;
    grid.sizeX = cellsFor(s, 0);
    grid.sizeY = cellsFor(s, 1);
    grid.sizeZ = cellsFor(s, 2);
    grid.cellCount = grid.sizeX * grid.sizeY * grid.sizeZ;
    grid.cells.assign(grid.cellCount, 0);
    return grid;
}

// One surface of the four listed types is enough. Surfaces without data are passed over, and a
// leaf of area -1 is refused before its surface list is looked at.
bool LeafHasDrawSurface(const World& world, const WorldNode& leaf) {
    if (leaf.area == -1) {
        return false;
    }
    for (int i = 0; i < leaf.leafSurfaceCount; i++) {
        const WorldSurface* s = world.leafDrawSurfaces[leaf.firstLeafSurface + i];
        if (!s->data) {
            continue;
        }
        SurfaceType t = s->data->type;
        if (t == SURFACE_FACE || t == SURFACE_GRID || t == SURFACE_TRIANGLES || t == SURFACE_VBO_MESH) {
            return true;
        }
    }
    return false;
}

// Greedy in node order: a leaf is dropped when its centre lies within `spacing` of a centre
// already accepted, a distance of exactly `spacing` included. With spacing 100 and centres at 0,
// 80 and 150 on one axis, 80 is dropped and 150 stays, since dropped centres no longer count. A
// dropped leaf gets no map entry, so changing the node order changes the probes.
void PlaceProbes(const World& world, unsigned spacing, std::vector<CubeProbe>& probes,
                 std::map<int, int>& leafProbes) {
    probes.assign(1, CubeProbe{});
    leafProbes.clear();
    std::vector<Vec3> centres;
    for (size_t n = 0; n < world.nodes.size(); n++) {
        const WorldNode& node = world.nodes[n];
        // A nodeKind of -1 marks an inner node, which has children instead of surfaces.
        if (node.nodeKind == -1 || !LeafHasDrawSurface(world, node)) {
            continue;
        }
        Vec3 c = (node.mins + node.maxs) * 0.5f;
        bool near = false;
        for (const Vec3& other : centres) {
            if (VectorLength(other - c) <= static_cast<float>(spacing)) {
                near = true;
                break;
            }
        }
        if (near) {
            continue;
        }
        centres.push_back(c);
        probes.push_back({c, nullptr});
        leafProbes[static_cast<int>(n)] = static_cast<int>(probes.size() - 1);
    }
}

namespace {

// Tests one bit of the row of `from`: with 4 bytes per row, from 2 and to 13 read byte 2 * 4 + 1 =
// 9 and bit 5. A negative cluster sees nothing and is not seen, while absent rows or a cluster
// past the table count as visible.
bool ClusterSees(const World& world, int from, int to) {
    if (from < 0 || to < 0) {
        return false;
    }
    if (!world.clusterRows || from >= world.clusterCount) {
        return true;
    }
    size_t byte = static_cast<size_t>(to) >> 3;
    if (byte >= static_cast<size_t>(world.clusterRowBytes)) {
        return true;
    }
    return (world.clusterRows[static_cast<size_t>(from) * world.clusterRowBytes + byte] & (1 << (to & 7))) != 0;
}

// Depth-first search that tries the side of the plane holding the point first and the other side
// when that gives -1. The result is the first acceptable probe in this order, which need not be
// the nearest one.
int FindInNode(const World& world, const std::map<int, int>& leafProbes, const Vec3& p, const WorldNode* node,
               int depth) {
    // The tree was checked at load to be a tree, so depth is bounded by the
    // node count; the guard only keeps a broken caller from looping.
    if (depth > static_cast<int>(world.nodes.size())) {
        return -1;
    }
    if (node->nodeKind == -1) {
        // A point exactly on the plane goes to child 1. The descent to the point's own leaf
        // further down uses the same rule, and the two must agree.
        float d = DotProduct(p, node->plane->normal) - node->plane->dist;
        int first = d > 0 ? 0 : 1;
        int found = FindInNode(world, leafProbes, p, node->children[first], depth + 1);
        return found != -1 ? found : FindInNode(world, leafProbes, p, node->children[first ^ 1], depth + 1);
    }
    if (!LeafHasDrawSurface(world, *node)) {
        return -1;
    }
    // The pointer difference recovers the node's index in world.nodes, the key under which
    // PlaceProbes stored the leaf.
    auto it = leafProbes.find(static_cast<int>(node - world.nodes.data()));
    if (it == leafProbes.end()) {
        return -1;
    }
    // The probe serves the point when the probe's leaf is potentially visible
    // from the leaf that holds the point: one cluster gives both the row and
    // the bit.
    const WorldNode* probeLeaf = node;
    // Backtracking can arrive at a leaf that does not hold the point, so the point's own leaf is
    // looked up again from the root.
    const WorldNode* pointLeaf = world.Root();
    while (pointLeaf->nodeKind == -1) {
        float d = DotProduct(p, pointLeaf->plane->normal) - pointLeaf->plane->dist;
        pointLeaf = d > 0 ? pointLeaf->children[0] : pointLeaf->children[1];
    }
    return ClusterSees(world, pointLeaf->cluster, probeLeaf->cluster) ? it->second : -1;
}

}  // namespace

int FindProbeForPoint(const World& world, const std::map<int, int>& leafProbes, const Vec3& point) {
    if (world.nodes.empty()) {
        return -1;
    }
    return FindInNode(world, leafProbes, point, world.Root(), 0);
}

// Each cell is sampled at its minimum corner: at spacing 64, cell (2, 0, 1) asks for the probe at
// origin + (128, 0, 64). The grid must have been sized and the probes placed beforehand.
void FillProbeGrid(const World& world, const std::map<int, int>& leafProbes, ProbeGrid& grid) {
    Log::Notice("Using cube probe grid size: %u %u %u", grid.sizeX, grid.sizeY, grid.sizeZ);
    for (unsigned z = 0; z < grid.sizeZ; z++) {
        for (unsigned y = 0; y < grid.sizeY; y++) {
            for (unsigned x = 0; x < grid.sizeX; x++) {
                Vec3 p = Vec3{static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)} *
                             static_cast<float>(grid.spacing) +
                         grid.origin;
                int probe = FindProbeForPoint(world, leafProbes, p);
                grid.cells[x + (static_cast<size_t>(z) * grid.sizeY + y) * grid.sizeX] =
                    probe < 0 ? 0u : static_cast<unsigned>(probe);
            }
        }
    }
}

namespace {

// One line of the file without its "\r\n" or "\n"; false at the end.
bool NextLine(const std::string& text, size_t& pos, std::string& line) {
    if (pos >= text.size()) {
        return false;
    }
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) {
        end = text.size();
    }
    line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    // Steps over the newline. After a last line without one, pos ends up past the size, which the
    // first test treats as the end; a final newline adds no empty line.
    pos = end + 1;
    return true;
}

// Takes plain digits, so signs, blanks and empty words fail. Ten digits fit in 64 bits, which lets
// the range test catch 4294967296. `out` stays untouched on failure.
bool ParseUnsigned(const std::string& word, unsigned& out) {
    if (word.empty() || word.size() > 10 || word.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    unsigned long long v = std::strtoull(word.c_str(), nullptr, 10);
    if (v > 0xFFFFFFFFull) {
        return false;
    }
    out = static_cast<unsigned>(v);
    return true;
}

// The whole word has to be a finite number: "1.5x", "inf" and "nan" are refused. `out` is written
// even then.
bool ParseFloat(const std::string& word, float& out) {
    char* end = nullptr;
    out = std::strtof(word.c_str(), &end);
    return !word.empty() && end && *end == '\0' && std::isfinite(out);
}

std::vector<std::string> Words(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    std::string w;
    while (in >> w) {
        words.push_back(w);
    }
    return words;
}

}  // namespace

// Reads header, parameters, sizes, probe origins and cells in that order, one line each. On
// failure `out` may be partly filled and must not be used. Text after the last cell is ignored.
bool ParseSavedProbeGrid(const std::string& text, SavedProbeGrid& out, std::string& reason) {
    size_t pos = 0;
    std::string line;
    if (!NextLine(text, pos, line)) {
        reason = "empty file";
        return false;
    }
    // Just the first space separates, so the map key may itself contain spaces.
    size_t space = line.find(' ');
    if (space == std::string::npos || !ParseUnsigned(line.substr(0, space), out.version)) {
        reason = "bad header line";
        return false;
    }
    out.mapKey = line.substr(space + 1);
    std::vector<std::string> w;
    if (!NextLine(text, pos, line) || (w = Words(line)).size() != 2 || !ParseUnsigned(w[0], out.probeSize) ||
        !ParseUnsigned(w[1], out.spacing)) {
        reason = "bad parameter line";
        return false;
    }
    unsigned probes = 0;
    if (!NextLine(text, pos, line) || (w = Words(line)).size() != 4 || !ParseUnsigned(w[0], out.sizeX) ||
        !ParseUnsigned(w[1], out.sizeY) || !ParseUnsigned(w[2], out.sizeZ) || !ParseUnsigned(w[3], probes)) {
        reason = "bad size line";
        return false;
    }
    uint64_t cells = static_cast<uint64_t>(out.sizeX) * out.sizeY * out.sizeZ;
    // Every probe and cell takes at least two bytes of the file.
    if (cells > MAX_PROBE_CELLS || probes > text.size() / 2 || cells > text.size() / 2) {
        reason = "sizes past the file";
        return false;
    }
    out.origins.clear();
    for (unsigned i = 0; i < probes; i++) {
        Vec3 o;
        if (!NextLine(text, pos, line) || (w = Words(line)).size() != 3 || !ParseFloat(w[0], o.x) ||
            !ParseFloat(w[1], o.y) || !ParseFloat(w[2], o.z)) {
            reason = "bad probe line";
            return false;
        }
        out.origins.push_back(o);
    }
    out.cells.clear();
    for (uint64_t i = 0; i < cells; i++) {
        // 0 names the default probe and 1 onwards the origins in file order, so with 3 probes a
        // cell of 3 is accepted and a 4 refused.
        unsigned cell = 0;
        if (!NextLine(text, pos, line) || !ParseUnsigned(line, cell)) {
            reason = "bad cell line";
            return false;
        }
        // A cell naming a probe the file does not hold would be looked up
        // past the probe list.
        if (cell > probes) {
            reason = "cell past the probes";
            return false;
        }
        out.cells.push_back(cell);
    }
    return true;
}

// The line order must stay in step with ParseSavedProbeGrid. The map key must hold no line break,
// as the parser takes the header as one line. Origins are rounded to six decimals.
std::string FormatSavedProbeGrid(const SavedProbeGrid& grid) {
    std::string text = fmt::sprintf("%u %s\n", grid.version, grid.mapKey);
    text += fmt::sprintf("%u %u\n", grid.probeSize, grid.spacing);
    text += fmt::sprintf("%u %u %u %u\n", grid.sizeX, grid.sizeY, grid.sizeZ, static_cast<unsigned>(grid.origins.size()));
    for (const Vec3& o : grid.origins) {
        text += fmt::sprintf("%f %f %f\n", o.x, o.y, o.z);
    }
    for (unsigned c : grid.cells) {
        text += fmt::sprintf("%u\n", c);
    }
    return text;
}

// Considers the eight grid corners around the point and orders them by distance in cell units.
// Several corners can name the same probe, so `out` may hold duplicates.
void NearestCubeProbes(const ProbeGrid& grid, const std::vector<CubeProbe>& probes, const Vec3& point,
                       const CubeProbe** out, float* weights, int count, Vec3* cells) {
    // The arrays need room for the clamped count: a count of 0 still writes one entry.
    count = std::clamp(count, 1, 8);
    // Without a usable grid the default probe gets the full weight, or null is returned when there
    // are no probes at all. `cells` is left unwritten here.
    if (probes.empty() || grid.spacing == 0 || grid.cells.empty()) {
        for (int i = 0; i < count; i++) {
            out[i] = probes.empty() ? nullptr : &probes[0];
            weights[i] = i == 0 ? 1.0f : 0.0f;
        }
        return;
    }
    Vec3 g = (point - grid.origin) * (1.0f / grid.spacing);
    unsigned base[3];
    for (int k = 0; k < 3; k++) {
        // Points below the origin start at cell 0. The cap keeps the cast in range and leaves room
        // for the + 1 below.
        base[k] = g[k] > 0 ? static_cast<unsigned>(std::min(g[k], 4e9f)) : 0u;
    }
    struct Entry {
        unsigned probe;
        float distance;
        Vec3 cell;
    };
    Entry entries[8];
    unsigned limits[3] = {grid.sizeX, grid.sizeY, grid.sizeZ};
    for (int i = 0; i < 8; i++) {
        // Bit 2 of i steps along x, bit 1 along y and bit 0 along z, so i = 5 is the corner (+1,
        // 0, +1).
        unsigned c[3] = {base[0] + ((i >> 2) & 1), base[1] + ((i >> 1) & 1), base[2] + (i & 1)};
        for (int k = 0; k < 3; k++) {
            // At the far border the stepped corner falls back on the last cell, which makes some
            // of the eight entries equal.
            c[k] = std::min(c[k], limits[k] ? limits[k] - 1 : 0);
        }
        Vec3 cell{static_cast<float>(c[0]), static_cast<float>(c[1]), static_cast<float>(c[2])};
        unsigned probe = grid.Cell(c[0], c[1], c[2]);
        // A cell naming a probe that the list does not hold falls back to the default one, which
        // keeps the indexing below in range.
        if (probe >= probes.size()) {
            probe = 0;
        }
        entries[i] = {probe, VectorLength(cell - g), cell};
    }
    // A stable sort keeps equally distant corners in the order of i, so the same point gives the
    // same choice each time.
    std::stable_sort(entries, entries + 8, [](const Entry& a, const Entry& b) { return a.distance < b.distance; });
    float sum = 0;
    for (int i = 0; i < count; i++) {
        sum += VectorLength(probes[entries[i].probe].origin - point);
    }
    for (int i = 0; i < count; i++) {
        out[i] = &probes[entries[i].probe];
        // All probes at the point: the nearest one takes the whole weight.
        weights[i] = sum > 0 ? VectorLength(out[i]->origin - point) / sum : (i == 0 ? 1.0f : 0.0f);
        if (cells) {
            cells[i] = entries[i].cell;
        }
    }
}

// Compares the settings and sizes but not the origins or cells. The spacing is held against the
// one the grid adopted: if SizeProbeGrid grew 32 to 103, a file saying 32 does not match.
bool SavedProbeGridMatches(const SavedProbeGrid& saved, const ProbeGrid& grid, const std::string& mapKey,
                           unsigned probeSize) {
    if (saved.version != 0 || saved.mapKey != mapKey) {
        Log::Notice(
            "Saved cube probe version or BSP header doesn't match the current one (current: version: %u, header: "
            "%s; saved: version: %u, header: %s)",
            0u, mapKey, saved.version, saved.mapKey);
        return false;
    }
    if (saved.probeSize != probeSize || saved.spacing != grid.spacing) {
        Log::Notice(
            "Saved cube probe parameters don't match current ones (current: size: %u, spacing: %u; saved: size: %u, "
            "spacing: %u)",
            probeSize, grid.spacing, saved.probeSize, saved.spacing);
        return false;
    }
    // A grid of other sizes was made for other bounds: its cells would be
    // looked up at the wrong places (or past its end).
    if (saved.sizeX != grid.sizeX || saved.sizeY != grid.sizeY || saved.sizeZ != grid.sizeZ) {
        Log::Notice("Saved cube probe grid size doesn't match the current one (current: %u %u %u; saved: %u %u %u)",
                    grid.sizeX, grid.sizeY, grid.sizeZ, saved.sizeX, saved.sizeY, saved.sizeZ);
        return false;
    }
    return true;
}
