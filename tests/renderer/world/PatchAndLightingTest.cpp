/*
 * Tests patch subdivision, lightmap loading, light grid loading and some shader text helpers
 * against small inputs with known answers. Helper functions are called directly with arrays or
 * strings, while the tests of the whole loader fill a WorldFixtures::Map, turn it into bytes with
 * Build() and pass those to LoadMapFromBytes. The outcome is then read from the returned
 * MapLoadResult, from the images recorded in the MemoryMapEnvironment and from the messages held
 * by a WorldLogCapture. A capture has to exist before the load whose messages it checks, and
 * surfaces are added before OneLeafWithAllSurfaces is called.
 */
#include <gtest/gtest.h>

#include "renderer/resources/ShaderTextHelpers.h"
#include "renderer/world/LightGrid.h"
#include "renderer/world/Lightmaps.h"
#include "renderer/world/PatchMesh.h"
#include "renderer/world/WorldTestSupport.h"
#include "worldfixtures/WorldFixtures.h"

namespace {

// Control points lie 64 units apart in row-major order, and only row height / 2 is lifted by
// bulge. With three rows that is the middle one; with two it is the last, since 2 / 2 = 1. A width
// or height of 0 gives an empty vector.
std::vector<SurfaceVertex> Grid(int width, int height, float bulge) {
    std::vector<SurfaceVertex> points(width * height);
    for (int r = 0; r < height; r++) {
        for (int c = 0; c < width; c++) {
            SurfaceVertex& v = points[r * width + c];
            v.position = {c * 64.0f, r * 64.0f, (r == height / 2) ? bulge : 0.0f};
            v.texCoords[0] = static_cast<float>(c);
            v.texCoords[1] = static_cast<float>(r);
        }
    }
    return points;
}

}  // namespace

TEST(PatchMesh, FlatSquareBecomesTwoTriangles) {
    auto points = Grid(3, 3, 0);
    auto grid = SubdividePatch(3, 3, points.data(), 4);
    // A flat patch has no curve to follow, so its middle row and column go and the four corners
    // stay: 2 x 2 vertices enclose one cell of two triangles.
    EXPECT_EQ(grid->width, 2);
    EXPECT_EQ(grid->height, 2);
    EXPECT_EQ(grid->TriangleCount(), 2);
    EXPECT_NEAR(grid->vertexes[0].normal.z, 1.0f, 1e-5);
}

TEST(PatchMesh, BulgeGainsRowsUntilWithinTheSubdivisionLimit) {
    auto points = Grid(3, 3, 64);
    auto fine = SubdividePatch(3, 3, points.data(), 1);
    auto coarse = SubdividePatch(3, 3, points.data(), 16);
    EXPECT_GT(fine->width * fine->height, coarse->width * coarse->height);
    EXPECT_LE(fine->width, MAX_GRID_SIZE);
    EXPECT_LE(fine->height, MAX_GRID_SIZE);
    // The straight direction collapses to its two end points.
    EXPECT_EQ(std::min(fine->width, fine->height), 2);
    // The grid is transposed so that it is at least as wide as it is high.
    EXPECT_GE(fine->width, fine->height);
    // Every point lies on the curve z = bulge * 2t(1 - t) between z = 0 rows.
    float top = -1;
    for (const SurfaceVertex& v : fine->vertexes) {
        top = std::max(top, v.position.z);
    }
    // The peak is at t = 0.5, where 64 * 2 * 0.5 * 0.5 = 32, half the height of the lifted control
    // points.
    EXPECT_NEAR(top, 32.0f, 0.5f);
    // A tiny subdivision limit stops at the 65-point limit.
    auto finest = SubdividePatch(3, 3, points.data(), 0.0001f);
    EXPECT_LE(finest->width, MAX_GRID_SIZE);
    // Each cell between neighbouring rows and columns gives two triangles, so a 65 x 2 grid would
    // have 2 * 64 * 1 = 128.
    EXPECT_EQ(finest->TriangleCount(), 2 * (finest->width - 1) * (finest->height - 1));
}

TEST(PatchMesh, EvenSizedAndDegeneratePatchesStayInsideTheirGrid) {
    // The sizes cover even counts, a single column, no points at all and a patch close to the
    // 65-point limit. For {0, 0} the vector is empty, so its data pointer must not be read. The
    // resulting size is left open; only the vertex count has to agree with it.
    for (auto size : {std::pair{2, 2}, std::pair{4, 2}, std::pair{1, 5}, std::pair{0, 0}, std::pair{64, 64}}) {
        auto points = Grid(size.first, size.second, 10);
        auto grid = SubdividePatch(size.first, size.second, points.data(), 4);
        EXPECT_EQ(grid->VertexCount(), grid->width * grid->height);
    }
}

TEST(PatchMesh, StitchingMatchesTheSharedEdgeOfTwoPatches) {
    // Two patches side by side in one LOD group: the left one bulges and gets
    // rows, the right one is flat; the flat one gains the left's edge points.
    WorldFixtures::Map map;
    std::vector<WorldFixtures::Vertex> left(9), right(9);
    // In the middle row the left patch has z = 200 in columns 0 and 1 but 16 in column 2, which
    // lies on x = 64. The right patch has 16 throughout, so both edges at x = 64 have the control
    // heights 0, 16, 0 while the left interior needs a finer cut.
    for (int i = 0; i < 9; i++) {
        int r = i / 3, c = i % 3;
        left[i].pos[0] = c * 32.0f;
        left[i].pos[1] = r * 32.0f;
        // The shared edge x = 64 is the same curve in both; the left
        // patch's far column bulges much more, so it gets more rows.
        left[i].pos[2] = (r == 1) ? (c == 2 ? 16.0f : 200.0f) : 0.0f;
        right[i].pos[0] = 64 + c * 32.0f;
        right[i].pos[1] = r * 32.0f;
        right[i].pos[2] = (r == 1) ? 16.0f : 0.0f;
    }
    map.AddPatch(3, 3, left);
    map.AddPatch(3, 3, right);
    // Same group: the loader compares the file bounds of each patch.
    for (auto& s : map.surfaces) {
        // Both surfaces get identical values, whatever their own points span: the left patch ends
        // at x = 64 and the right one at x = 128. Differing values would put them in separate
        // groups, and nothing would be stitched.
        s.flareColor[0] = 0;
        s.flareColor[1] = 0;
        s.flareColor[2] = 0;
        s.boundsMax[0] = 128;
        s.boundsMax[1] = 64;
        s.boundsMax[2] = 200;
    }
    map.OneLeafWithAllSurfaces();
    MemoryMapEnvironment env;
    MapLoadSettings noStitch;
    noStitch.stitchCurves = false;
    MapLoadResult before = LoadMapFromBytes("maps/test.bsp", map.Build(), env, noStitch);
    WorldLogCapture log;
    MapLoadResult result = LoadMapFromBytes("maps/test.bsp", map.Build(), env, {});
    const auto* a = static_cast<const WorldGrid*>(result.world->surfaces[0].data);
    const auto* b = static_cast<const WorldGrid*>(result.world->surfaces[1].data);
    EXPECT_TRUE(log.Has("...stitching LoD cracks"));
    // The edge x = 64 of the left patch is its last column (it is wider than
    // high, so not transposed); the right patch's first column must match.
    auto column = [](const WorldGrid* g, float x) {
        // Counts the vertices within 0.1 of the given x, each comparison adding 0 or 1. For x = 64
        // that is the number of points a patch has on the shared edge.
        int n = 0;
        for (const SurfaceVertex& v : g->vertexes) {
            n += std::fabs(v.position.x - x) < 0.1f;
        }
        return n;
    };
    // The unstitched load has to show unequal counts first; otherwise the equality below would say
    // nothing about stitching.
    EXPECT_NE(column(static_cast<const WorldGrid*>(before.world->surfaces[0].data), 64),
              column(static_cast<const WorldGrid*>(before.world->surfaces[1].data), 64));
    EXPECT_EQ(column(a, 64), column(b, 64));
    EXPECT_FALSE(log.Has("stitched 0 LoD cracks"));
}

TEST(Lightmaps, ShiftLightingColorKeepsTheHue) {
    uint8_t a[3] = {100, 50, 25};
    R_ShiftLightingColor(a, 1);
    EXPECT_EQ(a[0], 200);
    EXPECT_EQ(a[1], 100);
    EXPECT_EQ(a[2], 50);
    // Doubling gives 400, 200, 100, which no longer fits a byte. All three are scaled by 255 / 400
    // instead of being clamped one by one, giving 255, 127.5 and 63.75, cut down to 127 and 63.
    uint8_t b[3] = {200, 100, 50};
    R_ShiftLightingColor(b, 1);
    EXPECT_EQ(b[0], 255);
    EXPECT_EQ(b[1], 127);
    EXPECT_EQ(b[2], 63);
    uint8_t c[3] = {1, 2, 3};
    R_ShiftLightingColor(c, 0);
    EXPECT_EQ(c[2], 3);
    // The first two bytes are one little-endian 16-bit colour with all bits set. Brightening must
    // leave it full rather than let bits spill from one channel into the next.
    uint8_t block[4] = {0xFF, 0xFF, 0x00, 0x00};
    R_ShiftDXTEndpoints(block, 1);
    EXPECT_EQ(block[0] | (block[1] << 8), 0xFFFF);
}

TEST(Lightmaps, FileListsAndOrder) {
    EXPECT_TRUE(R_PathLessNoCase("a/b", "A/C"));
    // Paths that differ only in case are equal, so neither is less than the other, as a strict
    // ordering for sorting requires.
    EXPECT_FALSE(R_PathLessNoCase("A/B", "a/b"));
    EXPECT_TRUE(R_PathLessNoCase("ab", "abc"));
    EXPECT_FALSE(R_PathLessNoCase("a\\b", "a/b"));
    // The result keeps a single extension, here .png, and is sorted by name whatever the input
    // order. The .TGA and .jpeg names are dropped, not mixed in.
    auto files = FindLightmapFiles({"lm_0002.TGA", "lm_0001.png", "lm_0000.png", "x.jpeg"});
    EXPECT_EQ(files, (std::vector<std::string>{"lm_0000.png", "lm_0001.png"}));
    EXPECT_TRUE(FindLightmapFiles({"a.txt"}).empty());
}

TEST(Lightmaps, HdrFilesDecodeAndRefuse) {
    // Appends the floats as raw bytes, three floats or 12 bytes to a pixel, with no run-length
    // coding despite the format name in the header.
    auto hdr = [](const std::string& header, std::vector<float> pixels) {
        std::string data = header;
        data.append(reinterpret_cast<const char*>(pixels.data()), pixels.size() * 4);
        return data;
    };
    // The number after -Y is taken as the width, so this is 2 x 1 pixels. The first pixel exceeds
    // 255 and is scaled by 255 / 510 to 255, 127, 0; the second fits and only loses its fraction,
    // 100.5 becoming 100. Alpha is set to 255.
    HdrImage image = LoadHdrLightmap(
        "lm.hdr", hdr("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 2 +X 1\n", {510, 255, 0, 100.5f, 0, 0}));
    ASSERT_EQ(image.width, 2);
    ASSERT_EQ(image.height, 1);
    EXPECT_EQ(image.rgba, (std::vector<uint8_t>{255, 127, 0, 255, 100, 0, 0, 255}));
    // Gives the message of the thrown error, or an empty string if nothing is thrown, so a load
    // that wrongly succeeds fails the comparison.
    auto error = [&](const std::string& data) {
        try {
            LoadHdrLightmap("lm.hdr", data);
        } catch (const WorldLoadError& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    EXPECT_EQ(error(hdr("#?RADIANCE\n-Y 1 +X 1\n", {1, 2, 3})), "RGBE image 'lm.hdr' has no format");
    EXPECT_EQ(error(hdr("FORMAT=32-bit_rle_rgbe\n-Y 0 +X 1\n", {})), "RGBE image 'lm.hdr' has an invalid image size");
    // A 4 x 4 image needs 16 * 12 = 192 bytes of pixels, and only 12 follow the header.
    EXPECT_EQ(error(hdr("FORMAT=32-bit_rle_rgbe\n-Y 4 +X 4\n", {1, 2, 3})),
              "RGBE image 'lm.hdr' is shorter than its image size");
    WorldLogCapture log;
    EXPECT_EQ(error(hdr("FORMAT=16-bit_rle_rgbe\n-Y 1 +X 1\n", {1, 2, 3})), "RGBE image 'lm.hdr' has no format");
    EXPECT_TRUE(log.Has("RGBE image 'lm.hdr' has expected '32' but found '16' instead"));
}

TEST(Lightmaps, InternalLightmapCounts) {
    struct Case {
        int lightmaps;
        size_t images;
        bool warning;
    };
    // A single lightmap still yields two images, and the number of images stops at 256. The
    // warning already appears at exactly 256, not only above it.
    for (Case c : {Case{1, 2, false}, Case{3, 3, false}, Case{255, 255, false}, Case{256, 256, true},
                   Case{257, 256, true}}) {
        SCOPED_TRACE(c.lightmaps);
        WorldFixtures::Map map;
        map.AddFace(0, 0, 64, 64, 0, 0, 0);
        map.OneLeafWithAllSurfaces();
        map.lightmaps.assign(static_cast<size_t>(c.lightmaps) * 49152, 7);
        MemoryMapEnvironment env;
        WorldLogCapture log;
        MapLoadResult result = LoadMapFromBytes("maps/test.bsp", map.Build(), env, {});
        EXPECT_EQ(result.lighting.lightmaps.size(), c.images);
        EXPECT_EQ(log.Has("number of lightmaps > MAX_LIGHTMAPS"), c.warning);
        EXPECT_EQ(env.images.front().name, "_internalLightMap0");
        EXPECT_EQ(env.imagePixels[0][0], 7);
        if (c.lightmaps == 1) {
            // The second image of a one-lightmap lump is all 128.
            EXPECT_EQ(env.imagePixels[1][0], 128);
            EXPECT_EQ(env.imagePixels[1][3], 128);
        }
        EXPECT_EQ(result.world->surfaces[0].lightmapIndex, 0);
    }
}

TEST(Lightmaps, ExternalFilesByFolderRule) {
    WorldFixtures::Map map;
    map.AddFace(0, 0, 64, 64, 0, 0, 0);
    map.OneLeafWithAllSurfaces();
    map.entities = "{ \"deluxeMapping\" \"1\" }";
    MemoryMapEnvironment env;
    // The folder is named after the map. Only .png files directly in it count, sorted without
    // regard to case as a, b, C, D; x.tga and sub/y.png are left out. With deluxeMapping set the
    // list alternates, so a and C are lightmaps while b and D are deluxemaps.
    for (const char* f : {"maps/test/D.png", "maps/test/a.png", "maps/test/C.png", "maps/test/b.png",
                          "maps/test/x.tga", "maps/test/sub/y.png"}) {
        env.files[f] = "x";
    }
    MapLoadResult result = LoadMapFromBytes("maps/test.bsp", map.Build(), env, {});
    ASSERT_EQ(result.lighting.lightmaps.size(), 2u);
    ASSERT_EQ(result.lighting.deluxemaps.size(), 2u);
    EXPECT_EQ(static_cast<const MapImageRequest*>(result.lighting.lightmaps[0])->name, "maps/test/a.png");
    EXPECT_EQ(static_cast<const MapImageRequest*>(result.lighting.lightmaps[1])->name, "maps/test/C.png");
    EXPECT_EQ(static_cast<const MapImageRequest*>(result.lighting.deluxemaps[0])->name, "maps/test/b.png");
    EXPECT_EQ(static_cast<const MapImageRequest*>(result.lighting.deluxemaps[1])->flags, 5);
    WorldFixtures::Map none = map;
    none.entities = "{ }";
    MemoryMapEnvironment empty;
    WorldLogCapture log;
    MapLoadResult r2 = LoadMapFromBytes("maps/test.bsp", none.Build(), empty, {});
    EXPECT_TRUE(log.Has("no lightmap files found"));
    EXPECT_FALSE(r2.lighting.lightMapping);
}

TEST(LightGrid, EncodingAndFill) {
    uint8_t color[4], dir[4];
    // The colour stores half the sum of ambient and directed light: (1 + 0) / 2 * 255 = 127.5,
    // rounded to 128. Its fourth byte is the ambient share, here all of it. Direction components
    // map from -1 .. 1 to 0 .. 255, so 0 becomes 128 and 1 becomes 255.
    EncodeLightGridPoint({1, 0, 0}, {0, 0, 0}, {0, 0, 1}, color, dir);
    EXPECT_EQ(color[0], 128);
    EXPECT_EQ(color[3], 255);
    EXPECT_EQ(dir[0], 128);
    EXPECT_EQ(dir[2], 255);
    Vec3 ambient, directed, direction;
    DecodeLightGridPoint(color, dir, ambient, directed, direction);
    // Rounding to a byte shows in the way back: 128 / 255 * 2 is about 1.004, not 1.
    EXPECT_NEAR(ambient.x, 1.004f, 1e-3);
    EXPECT_FLOAT_EQ(directed.x, 0.0f);
    EncodeLightGridPoint({0.5f, 0.5f, 0.5f}, {0.5f, 0.5f, 0.5f}, {0, 0, 1}, color, dir);
    EXPECT_EQ(color[3], 128);

    // World bounds -100 .. 100 on x with spacing 64: origin -64, 3 points.
    WorldFixtures::Map map;
    // The first grid point is the first multiple of 64 inside the bounds, ceil(-100 / 64) * 64 =
    // -64, and the last is floor(100 / 64) * 64 = 64. The 0 .. 1 extents on y and z hold one point
    // each.
    map.submodels[0].mins[0] = -100;
    map.submodels[0].maxs[0] = 100;
    map.submodels[0].mins[1] = map.submodels[0].mins[2] = 0;
    map.submodels[0].maxs[1] = map.submodels[0].maxs[2] = 1;
    map.entities = "{ \"gridsize\" \"64 64 128\" }";
    std::string grid;
    for (int p = 0; p < 3 * 1 * 1; p++) {
        // Each point takes 8 bytes in the lump. Only the first byte of point 0 is set, so points 1
        // and 2 are black and have to be filled from neighbours.
        const char point[8] = {static_cast<char>(p == 0 ? 255 : 0), 0, 0, 0, 0, 0, 0, 0};
        grid.append(point, 8);
    }
    map.lightGrid = grid;
    MemoryMapEnvironment env;
    WorldLogCapture log;
    MapLoadResult result = LoadMapFromBytes("maps/test.bsp", map.Build(), env, {});
    const World& w = *result.world;
    EXPECT_FLOAT_EQ(w.gridOrigin.x, -64);
    EXPECT_EQ(w.gridBounds[0], 3);
    EXPECT_EQ(w.gridPointCount, 3);
    // Point 1 is filled from point 0 (weight 0.5 of 0.5 on x); point 2's
    // neighbourhood holds point 1, filled earlier in the same pass.
    EXPECT_GT(w.gridColorTexels[4], 0);
    // Texels take four bytes per point, so index 8 is the first channel of point 2.
    EXPECT_GT(w.gridColorTexels[8], 0);
    EXPECT_TRUE(log.Has("3 light grid points created"));

    // 16 bytes hold two points where the bounds call for three, so the lump is refused and a
    // single default point, directed along +z, takes its place.
    map.lightGrid.resize(16);
    MemoryMapEnvironment env2;
    MapLoadResult mismatch = LoadMapFromBytes("maps/test.bsp", map.Build(), env2, {});
    EXPECT_EQ(mismatch.world->gridPointCount, 1);
    EXPECT_TRUE(log.Has("light grid mismatch, default light grid used"));
    EXPECT_EQ(mismatch.world->gridDirectionTexels, (std::vector<uint8_t>{128, 128, 255, 0}));
}

TEST(ShaderTextHelpers, NamesVectorsAndExtensions) {
    char out[64];
    R_StripExtensionCopy("maps/arena.bsp", out);
    EXPECT_STREQ(out, "maps/arena");
    // A dot counts as the start of an extension only after the last slash and not as the first
    // character, so neither this name nor .bsp is cut.
    R_StripExtensionCopy("dir.d/file", out);
    EXPECT_STREQ(out, "dir.d/file");
    R_StripExtensionCopy(".bsp", out);
    EXPECT_STREQ(out, ".bsp");
    char name[1024] = "";
    // The name runs to the end of the line, so the space belongs to it; stopping at the first
    // blank would give textures/my.
    const char* text = "textures/my map.tga\nnext";
    EXPECT_TRUE(ParseStageMapName(&text, name, "s"));
    EXPECT_STREQ(name, "textures/my map.tga");
    WorldLogCapture log;
    char empty[1024] = "";
    const char* blank = "\nx";
    EXPECT_FALSE(ParseStageMapName(&blank, empty, "s"));
    EXPECT_TRUE(log.Has("'map' missing parameter in shader 's'"));
    float v[3];
    const char* vec = "( 1 2 3 )";
    EXPECT_TRUE(ParseVectorInParentheses(&vec, v, "s"));
    EXPECT_FLOAT_EQ(v[2], 3);
    // The closing parenthesis comes where the third number is expected, which makes the parse fail
    // with a warning.
    const char* shortVec = "( 1 2 )\n";
    EXPECT_FALSE(ParseVectorInParentheses(&shortVec, v, "s"));
    EXPECT_TRUE(log.Has("missing vector element in shader 's'"));
}
