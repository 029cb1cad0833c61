/*
 * Checks that surfaces of several kinds become the right vertices and indexes in a tessellator
 * batch. The tests call the Tess functions on a Tessellator and then read its arrays and counters
 * directly. A batch accumulates across calls, so later expectations count on what was added
 * earlier, and Reset is called where a test wants to start from zero again.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "renderer/world/ModelLoaders.h"
#include "renderer/world/TangentSpace.h"
#include "renderer/world/Tessellator.h"
#include "renderer/world/WorldTestSupport.h"
#include "worldfixtures/ModelFixtures.h"

TEST(Tessellator, OverflowEndsTheBatchAndOversizedRequestsDrop) {
    Tessellator tess;
    int ends = 0, begins = 0;
    // The end callback empties the batch, which is why the vertex added after the overflow is
    // counted as 1 and not as 10000.
    tess.end = [&] {
        ends++;
        tess.Reset();
    };
    tess.begin = [&] { begins++; };
    std::vector<SurfaceVertex> verts(9999);
    std::vector<SurfaceTriangle> tris(3);
    Tess_AddTriangles(tess, verts.data(), tris.data(), 9999, 3);
    EXPECT_EQ(tess.numVertexes, 9999);
    EXPECT_EQ(ends, 0);
    // The limit is exclusive: 9999 + 1 reaches 10000, so the full batch is ended and a new one
    // begun before this vertex is stored.
    Tess_AddTriangles(tess, verts.data(), tris.data(), 1, 1);
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(begins, 1);
    EXPECT_EQ(tess.numVertexes, 1);
    try {
        // A request that reaches the limit by itself would not fit even an empty batch, so it
        // throws.
        Tess_CheckOverflow(tess, 10000, 3);
        FAIL();
    } catch (const WorldLoadError& e) {
        EXPECT_STREQ(e.what(), "Tess_CheckOverflow: verts > max (10000 > 10000)");
    }
    try {
        Tess_CheckOverflow(tess, 3, 60000);
        FAIL();
    } catch (const WorldLoadError& e) {
        EXPECT_STREQ(e.what(), "Tess_CheckOverflow: indexes > max (60000 > 60000)");
    }
}

TEST(Tessellator, IndexesCountFromTheBatchStart) {
    Tessellator tess;
    SurfaceVertex v[3];
    v[1].position = {1, 0, 0};
    v[2].position = {0, 1, 0};
    v[2].lightmapCoords[1] = 0.75f;
    SurfaceTriangle t{{0, 1, 2}};
    Tess_AddTriangles(tess, v, &t, 3, 1);
    Tess_AddTriangles(tess, v, &t, 3, 1);
    // The second triangle's 0 1 2 are shifted by the 3 vertices already there and become 3 4 5.
    // Slots 2 and 3 of texCoords hold the lightmap pair, hence 0.75 in slot 3.
    EXPECT_EQ(tess.indexes[3], 3u);
    EXPECT_EQ(tess.indexes[5], 5u);
    EXPECT_FLOAT_EQ(tess.verts[5].texCoords[3], 0.75f);

    PolyVertex poly[5];
    for (int i = 0; i < 5; i++) {
        poly[i].xyz = {std::cos(i * 1.2566f), std::sin(i * 1.2566f), 0};
        poly[i].modulate[0] = 200;
    }
    // Five points make a fan of 5 - 2 = 3 triangles, so 9 indexes follow the 6 already there. The
    // fan's vertices are numbers 6 to 10.
    Tess_SurfacePolychain(tess, poly, 5);
    EXPECT_EQ(tess.numIndexes, 6 + 9);
    EXPECT_EQ(tess.indexes[6], 6u);
    EXPECT_EQ(tess.indexes[14], 6u + 4);
    Tess_SurfacePolychain(tess, poly, 2);  // fewer than three points: nothing
    EXPECT_EQ(tess.numVertexes, 11);

    float white[4] = {1, 1, 1, 0.5f};
    // The first corner is the centre plus both axis vectors, the third its opposite. Alpha 0.5 *
    // 255 = 127.5 is cut to 127. The fourth index from the end is the third of the quad's six,
    // corner 3 counted from vertex 11.
    Tess_AddQuadStampExt(tess, {0, 0, 0}, {1, 0, 0}, {0, 0, 1}, white, {0, 1, 0});
    EXPECT_EQ(tess.verts[11].xyz, (Vec3{1, 0, 1}));
    EXPECT_EQ(tess.verts[13].xyz, (Vec3{-1, 0, -1}));
    EXPECT_EQ(tess.verts[11].color[3], 127);
    EXPECT_EQ(tess.indexes[tess.numIndexes - 4], 11u + 3);

    // Four given corners: texture coordinates (0, 0), (1, 0), (1, 1), (0, 1)
    // from the first on, two triangles 0 1 3 and 3 1 2, the colour as bytes
    // and one tangent frame, that of the first triangle (facing +y here).
    const Vec3 corners[4] = {{0, 0, 2}, {2, 0, 2}, {2, 0, 0}, {0, 0, 0}};
    const float orange[4] = {1.0f, 0.5f, 0.0f, 1.0f};
    const int base = tess.numVertexes, first = tess.numIndexes;
    Tess_AddQuadStampExt2(tess, corners, orange);
    ASSERT_EQ(tess.numVertexes, base + 4);
    const uint32_t order[6] = {0, 1, 3, 3, 1, 2};
    for (int k = 0; k < 6; k++) {
        EXPECT_EQ(tess.indexes[first + k], static_cast<uint32_t>(base) + order[k]) << k;
    }
    for (int v = 0; v < 4; v++) {
        const TessVertex& out = tess.verts[base + v];
        EXPECT_EQ(out.xyz, corners[v]) << v;
        EXPECT_FLOAT_EQ(out.texCoords[0], kQuadTexCoords[v][0]) << v;
        EXPECT_FLOAT_EQ(out.texCoords[1], kQuadTexCoords[v][1]) << v;
        EXPECT_EQ(out.color[0], 255);
        EXPECT_EQ(out.color[1], 127);
        EXPECT_EQ(out.color[2], 0);
        EXPECT_EQ(std::memcmp(out.qtangents, tess.verts[base].qtangents, sizeof(out.qtangents)), 0);
    }
    int16_t expected[4];
    Vec3 tangent, binormal;
    TriangleTangents(tangent, binormal, corners[0], corners[1], corners[2], kQuadTexCoords[0], kQuadTexCoords[1],
                     kQuadTexCoords[2]);
    BuildTangentFrame(tangent, binormal, PlaneNormalFromPoints(corners[0], corners[1], corners[2]), expected);
    EXPECT_EQ(std::memcmp(tess.verts[base].qtangents, expected, sizeof(expected)), 0);
}

TEST(Tessellator, Md3FramesAndSkinnedModels) {
    WorldFixtures::Md3 file;
    file.frames = 2;
    auto md3 = LoadMD3("m.md3", file.Build(), nullptr);
    ASSERT_TRUE(md3);
    Tessellator tess;
    // Frame equal to the old frame: frame F exactly, whatever the back-lerp.
    Tess_SurfaceMDV(tess, *md3->surfaces[0], 1, 1, 0.7f);
    EXPECT_FLOAT_EQ(tess.verts[0].xyz.y, 1.0f);
    tess.Reset();
    // The back-lerp is the share of the old frame: 0.75 * 1 from frame 1 plus 0.25 * 0 from frame
    // 0 gives 0.75.
    Tess_SurfaceMDV(tess, *md3->surfaces[0], 1, 0, 0.25f);
    EXPECT_FLOAT_EQ(tess.verts[0].xyz.y, 0.75f);

    auto md5 = LoadMD5Mesh("m.md5mesh", WorldFixtures::Md5Mesh(), nullptr, 256);
    ASSERT_TRUE(md5);
    tess.Reset();
    // Without an absolute skeleton the bind pose is drawn at the model's scale.
    Tess_SurfaceMD5(tess, *md5->surfaces[0], nullptr);
    const MD5Vertex& v1 = md5->surfaces[0]->vertexes[1];
    EXPECT_NEAR(tess.verts[1].xyz.x, v1.position[0] * md5->scale, 1e-4);
    EXPECT_NEAR(tess.verts[1].xyz.z, v1.position[2] * md5->scale, 1e-4);

    // An absolute skeleton equal to the bind pose leaves the mesh as it is.
    refSkeleton_t skel;
    skel.type = SK_ABSOLUTE;
    skel.numBones = static_cast<int16_t>(md5->bones.size());
    skel.scale = 1.0f;
    for (size_t i = 0; i < md5->bones.size(); i++) {
        skel.bones[i].t.rot = md5->bones[i].bindRotation;
        skel.bones[i].t.trans = md5->bones[i].bindTranslation;
        skel.bones[i].t.scale = 1.0f;
    }
    tess.Reset();
    Tess_SurfaceMD5(tess, *md5->surfaces[0], &skel);
    EXPECT_NEAR(tess.verts[1].xyz.x, v1.position[0] * md5->scale, 1e-3);

    WorldFixtures::Iqm iqmFile;
    auto iqm = LoadIQM("m.iqm", iqmFile.Build(), nullptr);
    ASSERT_TRUE(iqm);
    tess.Reset();
    Tess_SurfaceIQMCpu(tess, *iqm->surfaces[0], nullptr);
    EXPECT_EQ(tess.numVertexes, 3);
    EXPECT_EQ(tess.numIndexes, 3);
    EXPECT_NEAR(tess.verts[2].xyz.y, 1.0f, 1e-4);
}
