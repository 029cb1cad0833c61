// The front end's headless parts: sort keys, clipping, tangent frames, the
// light grid, the debug-draw stream, the grid transpose and checked copies.

#include <gtest/gtest.h>

#include <cstring>

#include "PlatformTestSupport.h"
#include "renderer/frontend/View.h"
#include "renderer/Init.h"
#include "renderer/resources/resources.h"
#include "renderer/world/PatchMesh.h"
#include "renderer/world/world.h"

using namespace PlatformTest;

// Hands small, hand-made surfaces, polygons, vectors, grids and byte streams straight to renderer
// functions and compares the results with values worked out beforehand. Each test builds its own
// input, so they can run in any order. Much of the input sits on a limit, such as a full array, a
// zero vector, a point outside the grid or a stream that ends too early. Refused input shows up as
// a thrown DropErr or RoQError, a zero result or a logged warning, depending on the function.
TEST(SortKeys, FieldsAndOrder) {
    uint64_t key = R_MakeSortKey(7, 3, 5, 9, 0x12345, 3.0f);
    DrawSurface ds{};
    ds.sort = key;
    EXPECT_EQ(ds.shaderNum(), 7);
    EXPECT_EQ(ds.lightmapNum(), 3);
    EXPECT_EQ(ds.entityNum(), 5);
    EXPECT_EQ(ds.fogNum(), 9);
    // Only the low 16 bits of the surface index fit in the key, so 0x12345 comes back as 0x2345.
    EXPECT_EQ(ds.index(), 0x2345);
    // Later surfaces of sorts above 4 come first.
    EXPECT_LT(R_MakeSortKey(1, -1, -1, 0, 11, 5.0f), R_MakeSortKey(1, -1, -1, 0, 10, 5.0f));
    EXPECT_EQ(R_MakeSortKey(1, -1, -1, 0, 0, 5.0f) & 0xFFFF, 0u);
    // At sort 3 the index keeps its natural order, the opposite of the check for sort 5 above.
    EXPECT_LT(R_MakeSortKey(1, -1, -1, 0, 10, 3.0f), R_MakeSortKey(1, -1, -1, 0, 11, 3.0f));
    // The shader number outweighs the fields after it: shader 1 with large values everywhere still
    // sorts before shader 2 with the smallest ones. A lightmap or entity of -1 is valid and must
    // not spill into the shader bits.
    EXPECT_LT(R_MakeSortKey(1, 100, 1000, 100, 0xFFFF, 3.0f), R_MakeSortKey(2, -1, -1, 0, 0, 3.0f));
}

TEST(SortKeys, SortRangesByShaderSort) {
    shader_t opaque, blend;
    opaque.sort = 3.0f;
    blend.sort = 10.0f;
    DrawSurface surfaces[3] = {};
    surfaces[0].shader = &opaque;
    surfaces[1].shader = &opaque;
    surfaces[2].shader = &blend;
    ViewParams view{};
    view.drawSurfs = surfaces;
    view.numDrawSurfs = 3;
    // The sorts are 3, 3 and 10. Entry 3 asks for a sort above 2 and finds surface 0, entry 4 asks
    // for one above 3 and finds surface 2, and entry 11 asks for one above 10 and finds none.
    R_ComputeSortRanges(view);
    // Entry k: the first surface whose sort is greater than k - 1.
    EXPECT_EQ(view.firstDrawSurf[0], 0);
    EXPECT_EQ(view.firstDrawSurf[3], 0);
    EXPECT_EQ(view.firstDrawSurf[4], 2);
    EXPECT_EQ(view.firstDrawSurf[10], 2);
    // When no surface qualifies, the entry holds the surface count. A range from one entry to the
    // next is then empty instead of pointing at a surface that does not belong to it.
    EXPECT_EQ(view.firstDrawSurf[11], 3);
    EXPECT_EQ(view.firstDrawSurf[23], 3);
    shader_t bad;
    surfaces[0].shader = &bad;
    // The sort of this shader is never set here, and such a surface must end in a drop rather than
    // be given a place in the table.
    EXPECT_THROW(R_ComputeSortRanges(view), Sys::DropErr);
}

// The part of the frame's interactions a view hands the back end stays
// inside the array whatever counts the frame reached.
TEST(Interactions, ViewSliceStaysInsideTheArray) {
    // The slice runs from the view's start to the frame's count, with both held to the array size.
    // From 40 with a count of 100 it has 60 entries; from M - 10 with a count of M + 50 it has 10,
    // not 60. A start beyond the array is pulled back to M with nothing in it, and a count below
    // the start gives zero, not a negative number.
    struct Case {
        int first, frameCount;
        int wantFirst, wantCount;
    };
    const int M = MAX_INTERACTIONS;
    const Case cases[] = {
        {0, 0, 0, 0},
        {0, 100, 0, 100},
        {40, 100, 40, 60},
        {0, M, 0, M},
        // A frame asked for more than the array holds.
        {M - 10, M + 50, M - 10, 10},
        {M, M + 5, M, 0},
        {M + 7, M + 90, M, 0},
        {0, 2 * M, 0, M},
        // Rolled back below the view's start (shadow-only lights).
        {50, 20, 50, 0},
        {-3, 10, 0, 13},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << " " << c.frameCount);
        InteractionSlice slice = R_ViewInteractionSlice(c.first, c.frameCount);
        EXPECT_EQ(slice.first, c.wantFirst);
        EXPECT_EQ(slice.count, c.wantCount);
        EXPECT_LE(slice.first + slice.count, M);
    }
}

TEST(Clipping, PolygonAgainstPlane) {
    Vec3 out[64];
    Vec3 tri[3] = {{0, 0, 0}, {10, 0, 0}, {0, 10, 0}};
    Vec4 plane{1, 0, 0, 5};
    // The plane is x = 5 and the side with larger x is kept. The corner at x = 10 survives and the
    // two edges leaving it are cut at x = 5, which again makes three points, beginning with a cut
    // one.
    int n = R_ClipPolygonToPlane(tri, 3, plane, out, 64);
    ASSERT_EQ(n, 3);
    EXPECT_FLOAT_EQ(out[0].x, 5.0f);
    EXPECT_FLOAT_EQ(out[1].x, 10.0f);
    Vec3 many[62] = {};
    EXPECT_EQ(R_ClipPolygonToPlane(many, 62, plane, out, 64), 0);
    // The distances to the plane are 0.2, -0.2 and 0. All lie within the tolerance, so no point
    // counts as in front and nothing is returned.
    Vec3 near[3] = {{5.2f, 0, 0}, {4.8f, 1, 0}, {5.0f, 2, 0}};
    EXPECT_EQ(R_ClipPolygonToPlane(near, 3, plane, out, 64), 0);
    // Now one point is clearly in front, at distance 1, and the others still count as lying on the
    // plane. Nothing is cut: all three points come back and the first keeps its x of 6.
    Vec3 front[3] = {{6, 0, 0}, {4.8f, 1, 0}, {5.0f, 2, 0}};
    EXPECT_EQ(R_ClipPolygonToPlane(front, 3, plane, out, 64), 3);
    EXPECT_FLOAT_EQ(out[0].x, 6.0f);
}

TEST(TangentFrames, PackedQuaternions) {
    int16_t q[4];
    R_BuildTangentFrame({1, 0, 0}, {0, 1, 0}, {0, 0, 1}, q);
    EXPECT_EQ(q[0], 0);
    EXPECT_EQ(q[1], 0);
    EXPECT_EQ(q[2], 0);
    EXPECT_EQ(q[3], 32767);
    // Flipping only the binormal mirrors the frame, which a rotation cannot express. The sign of
    // the fourth component records it, so that component must not be normalized to positive.
    R_BuildTangentFrame({1, 0, 0}, {0, -1, 0}, {0, 0, 1}, q);
    EXPECT_LT(q[3], 0);
    // A zero normal must not spoil the result: tangent and binormal alone still lead to the
    // identity rotation.
    R_BuildTangentFrame({1, 0, 0}, {0, 1, 0}, {0, 0, 0}, q);
    EXPECT_EQ(q[3], 32767);
    // Unpacked as the vertex programs do (the quaternion rotating the unit
    // axes), a turned frame gives back its own vectors.
    auto rotate = [](const int16_t p[4], Vec3 v) {
        Vec3 u{p[0] / 32767.0f, p[1] / 32767.0f, p[2] / 32767.0f};
        float w = p[3] / 32767.0f;
        // Rotates v without building a matrix: with t = 2(u x v), the result is v + wt + u x t.
        // This holds only for unit quaternions, which is why the components are first divided by
        // 32767.
        Vec3 t = CrossProduct(u, v) * 2.0f;
        return v + t * w + CrossProduct(u, t);
    };
    // In each frame the tangent crossed with the binormal gives the normal. None is mirrored, so
    // the plain rotation above can reproduce all three vectors. The last frame is a turn about z
    // that is not a multiple of 90 degrees.
    const Vec3 frames[][3] = {{{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}, {{0, -1, 0}, {0, 0, 1}, {-1, 0, 0}},
                              {{0.6f, 0.8f, 0}, {-0.8f, 0.6f, 0}, {0, 0, 1}}};
    for (const auto& f : frames) {
        R_BuildTangentFrame(f[0], f[1], f[2], q);
        for (int k = 0; k < 3; k++) {
            // The tolerance leaves room for the rounding to 16-bit integers.
            EXPECT_NEAR(rotate(q, {0, 0, 1})[k], f[2][k], 1e-3) << "normal";
            EXPECT_NEAR(rotate(q, {1, 0, 0})[k], f[0][k], 1e-3) << "tangent";
            EXPECT_NEAR(rotate(q, {0, 1, 0})[k], f[1][k], 1e-3) << "binormal";
        }
    }
    Vec3 zero{};
    // The length is returned and the vector is scaled in place. A zero vector gives 0 and stays
    // zero, so there is no division by its length.
    EXPECT_EQ(R_NormalizeVector3(zero), 0.0f);
    EXPECT_EQ(zero, Vec3{});
    Vec3 v{3, 0, 4};
    EXPECT_FLOAT_EQ(R_NormalizeVector3(v), 5.0f);
    EXPECT_FLOAT_EQ(v.z, 0.8f);
    // Seen from +z these points run clockwise, and the normal points toward that side. Swapping
    // two points would flip it.
    Vec3 n = R_PlaneNormalFromPoints({0, 0, 0}, {0, 1, 0}, {1, 0, 0});
    EXPECT_FLOAT_EQ(n.z, 1.0f);
    Vec3 t, b;
    Vec3 xyz[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    float st[3][2] = {{0, 0}, {1, 0}, {0, 1}};
    // The texture coordinates equal x and y of the corners, so the tangent has to follow x and the
    // binormal y.
    R_TriangleTangents(t, b, xyz, st);
    EXPECT_FLOAT_EQ(t.x, 1.0f);
    EXPECT_FLOAT_EQ(b.y, 1.0f);
}

TEST(LightGrid, Sampling) {
    // A 2 x 2 x 2 grid of cell size 1 at the origin.
    uint8_t colors[8 * 4], dirs[8 * 4];
    for (int i = 0; i < 8; i++) {
        colors[i * 4 + 0] = 255;
        colors[i * 4 + 1] = 0;
        colors[i * 4 + 2] = 0;
        colors[i * 4 + 3] = 128;
        dirs[i * 4 + 0] = 128;
        dirs[i * 4 + 1] = 128;
        dirs[i * 4 + 2] = 128;
        dirs[i * 4 + 3] = 0;
    }
    world_t world;
    world.lightGridOrigin = Vec3{};
    world.lightGridInverseSize = Vec3{1, 1, 1};
    world.lightGridBounds[0] = world.lightGridBounds[1] = world.lightGridBounds[2] = 2;
    world.lightGridData1 = colors;
    world.lightGridData2 = dirs;
    float a[3], d[3], dir[3];
    // Below the grid on all axes. The position is held to the nearest grid point, so the sample
    // succeeds with that point's light.
    float below[3] = {-5, -5, -5};
    ASSERT_EQ(R_SampleLightGridFrom(world, below, a, d, dir, 0.125f), 1);
    EXPECT_NEAR(a[0], 128 * 2 / 255.0f, 1e-5);
    // The fourth color byte splits the light: the ambient part is 128 * 2 / 255, about 1.004, and
    // the directed part is what remains of 2, about 0.996.
    EXPECT_NEAR(d[0], 2.0f - 128 * 2 / 255.0f, 1e-5);
    EXPECT_FLOAT_EQ(dir[2], 1.0f);
    EXPECT_FLOAT_EQ(a[1], 0.0f);  // not all three below the forced ambient
    // Half the points black: the others take the full weight.
    for (int i = 0; i < 8; i += 2) {
        colors[i * 4] = 0;
    }
    // At the center each of the eight points weighs 1/8. The black ones drop out, which leaves a
    // total weight of 1/2, and the sum is divided by it. Without that step the ambient red would
    // be only about 0.5.
    float middle[3] = {0.5f, 0.5f, 0.5f};
    ASSERT_EQ(R_SampleLightGridFrom(world, middle, a, d, dir, 0.125f), 1);
    EXPECT_NEAR(a[0], 128 * 2 / 255.0f, 1e-5);
    world_t none;
    // A world without grid data gives 0, which tells the caller that no light was sampled.
    EXPECT_EQ(R_SampleLightGridFrom(none, middle, a, d, dir, 0.125f), 0);
    // A dim grid is raised to the forced ambient.
    for (int i = 0; i < 8; i++) {
        colors[i * 4] = 10;
        colors[i * 4 + 3] = 10;
    }
    // Red is now 10 / 255 * 20 / 255, about 0.003, and the other channels are 0. As all three lie
    // below 0.125, each is raised to it.
    R_SampleLightGridFrom(world, middle, a, d, dir, 0.125f);
    EXPECT_FLOAT_EQ(a[0], 0.125f);
    EXPECT_FLOAT_EQ(a[2], 0.125f);
    // These coordinates are far too large for an int, so they must be limited before they become
    // grid indices.
    float far[3] = {1e30f, -1e30f, 3e38f};
    EXPECT_EQ(R_SampleLightGridFrom(world, far, a, d, dir, 0.125f), 1);
}

TEST(LightGrid, WorldlessEntityLighting) {
    trRefdef_t rd{};
    rd.rdflags = RDF_NOWORLDMODEL;
    static trRefEntity_t ent{};
    ent.e.renderfx = RF_MINLIGHT;
    R_SetupEntityLighting(rd, &ent, nullptr);
    // The entity's minimum light and the fixed ambient for a view without a world add up: 96 / 255
    // + 0.125 is about 0.501.
    EXPECT_NEAR(ent.ambientLight.z, 96.0f / 255.0f + 0.125f, 1e-6);
    EXPECT_NEAR(VectorLength(ent.lightDir), 1.0f, 1e-6);
    EXPECT_LT(ent.lightDir.x, 0.0f);
    // Wiped so that a second calculation would show. The value stays zero because the entity
    // already counts as lit for this frame.
    ent.ambientLight = Vec3{};
    R_SetupEntityLighting(rd, &ent, nullptr);  // once per frame
    EXPECT_EQ(ent.ambientLight, Vec3{});
}

TEST(DebugDraw, StreamParsing) {
    struct Sink : BotDebugDrawSink {
        int begins = 0, ends = 0, vertices = 0, textured = 0;
        bool mask = false;
        void Begin(int, float) override { begins++; }
        void End() override { ends++; }
        void DepthMask(bool m) override { mask = m; }
        void Vertex(const Vec3&, uint32_t, const float* st) override {
            vertices++;
            textured += st != nullptr;
        }
    };
    auto bytes = [](std::initializer_list<int> head) {
        std::vector<char> v;
        for (int b : head) {
            v.push_back(static_cast<char>(b));
        }
        return v;
    };
    // Commands are one byte followed by their data: 0 begins with a mode byte and a 4-byte float,
    // 2 sets the depth mask from one byte, 3 is a vertex of 16 bytes, 4 is a vertex with 8 more
    // bytes for texture coordinates, 1 ends the primitive and 5 ends the stream.
    std::vector<char> stream = bytes({0, 1});
    float size = 2.0f;
    stream.insert(stream.end(), reinterpret_cast<char*>(&size), reinterpret_cast<char*>(&size) + 4);
    stream.push_back(2);
    stream.push_back(1);
    stream.push_back(3);
    stream.insert(stream.end(), 16, 0);
    stream.push_back(4);
    stream.insert(stream.end(), 24, 0);
    stream.push_back(1);
    stream.push_back(5);
    stream.push_back(3);  // after the end marker: not read
    Sink sink;
    // The result counts commands, not bytes: begin, mask, two vertices, end and the end marker
    // make 6.
    EXPECT_EQ(R_ReplayBotDebugDraw(stream, &sink), 6);
    EXPECT_EQ(sink.begins, 1);
    EXPECT_EQ(sink.ends, 1);
    EXPECT_EQ(sink.vertices, 2);
    EXPECT_EQ(sink.textured, 1);
    EXPECT_TRUE(sink.mask);

    LogCapture capture;
    // Byte 9 is no known command. It is counted, a warning is logged and reading stops there, so
    // the 1 behind it does not add to the result. A null sink is accepted and only the parsing
    // takes place.
    EXPECT_EQ(R_ReplayBotDebugDraw(bytes({1, 9, 1}), nullptr), 2);
    EXPECT_TRUE(capture.Has("malformed bot debug draw commands"));
    try {
        // Command 3 needs 16 bytes but only two follow. This raises a drop, unlike an unknown
        // command. The exception is caught by hand because its text is checked too.
        R_ReplayBotDebugDraw(bytes({3, 0, 0}), nullptr);
        ADD_FAILURE() << "no drop";
    } catch (const Sys::DropErr& e) {
        EXPECT_EQ(std::string(e.what()), "IPC: Unexpected end of message");
    }
}

TEST(Utilities, TransposeCellGrid) {
    static CellGridVertex grid[MAX_GRID_SIZE][MAX_GRID_SIZE];
    for (int r = 0; r < 5; r++) {
        for (int c = 0; c < 3; c++) {
            // Each value spells its old place, row * 10 + column, so 41 at [1][4] must have come
            // from row 4, column 1. Columns 3 and 4 were not filled before, so the checks also
            // show that the wider rows were written.
            grid[r][c].words[0] = static_cast<float>(r * 10 + c);
        }
    }
    // 3 wide and 5 high: [row][column], a row holding the width.
    R_TransposeCellGrid(grid, 3, 5);
    EXPECT_EQ(grid[1][4].words[0], 41.0f);
    EXPECT_EQ(grid[0][4].words[0], 40.0f);
    EXPECT_EQ(grid[2][3].words[0], 32.0f);
}

TEST(Utilities, RoQCheckedCopy8) {
    uint8_t block[4096];
    for (int i = 0; i < 4096; i++) {
        block[i] = static_cast<uint8_t>(i);
    }
    uint8_t dest[16] = {};
    // Copies 8 bytes from offset 8 of the block to offset 8 of the target, which fills the 16
    // bytes exactly.
    ROQ_CheckedCopy8(block, 8, dest, sizeof(dest), 8);
    EXPECT_EQ(dest[8], 8);
    EXPECT_EQ(dest[15], 15);
    EXPECT_THROW(ROQ_CheckedCopy8(block, 0, dest, 0, 0), RoQError);
    EXPECT_THROW(ROQ_CheckedCopy8(block, 0, nullptr, 16, 0), RoQError);
    EXPECT_THROW(ROQ_CheckedCopy8(block, 0, dest, sizeof(dest), 9), RoQError);
    EXPECT_THROW(ROQ_CheckedCopy8(block, 4090, dest, sizeof(dest), 0), RoQError);
}

TEST(Tables, WaveformsAndNoiseAreFixed) {
    static RendererTables a, b;
    R_BuildTables(a);
    R_BuildTables(b);
    // Two builds must match byte for byte, so the noise may not depend on random state carried
    // from one call to the next.
    EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0);
    EXPECT_FLOAT_EQ(a.squareTable[511], 1.0f);
    EXPECT_FLOAT_EQ(a.squareTable[512], -1.0f);
    // The triangle rises to its peak between 128 and 384, where it passes 0.5 on the way up and
    // again on the way down, and is mirrored below zero in the second half.
    EXPECT_FLOAT_EQ(a.triangleTable[128], 0.5f);
    EXPECT_FLOAT_EQ(a.triangleTable[384], 0.5f);
    EXPECT_FLOAT_EQ(a.triangleTable[640], -0.5f);
    EXPECT_FLOAT_EQ(a.sawToothTable[512], 0.5f);
    EXPECT_FLOAT_EQ(a.sqrtTable[255], 1.0f);
    // The last entry closes the full circle, so the angle is spread over 1023 steps. With 1024
    // steps this entry would be about -0.006 and miss the tolerance.
    EXPECT_NEAR(a.sinTable[1023], 0.0f, 1e-5);
}
