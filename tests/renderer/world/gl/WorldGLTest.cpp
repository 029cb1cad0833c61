// The world's GL side on a real context: static and stream buffers read
// back from GL against the data they were made from, the three stream
// upload paths, the buffer list, and the world buffers and lightmap and
// light-grid images of a generated map.

#include <GL/glew.h>
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "renderer/backend/backend.h"
#include "renderer/resources/resources.h"
#include "renderer/world/WorldGL.h"
#include "renderer/world/WorldTestSupport.h"
#include "renderer/world/world.h"
#include "support/GLTestEnvironment.h"
#include "support/LogCapture.h"
#include "renderer/world/ModelRegistry.h"
#include "worldfixtures/ModelFixtures.h"
#include "worldfixtures/WorldFixtures.h"

namespace {

// Registered while statics are initialised, so the environment exists before any test runs. The
// WorldGL fixture asks it through Ready() whether a context came up, sets the feature flags in
// glConfig2, and shuts the buffers down after each test. In between, the tests create buffers and
// images through the renderer, read them back from GL by name, and compare the bytes with the
// processor-side data. The renderer state is global, so flags have to be set before the call that
// reads them.
TestSupport::GLTestEnvironment* const kGL =
    TestSupport::GLTestEnvironment::Add({TestSupport::GLProfile::Compat, 0, 0, 64, 64, "world", true});

// The three feature switches that pick a stream upload path. They are wishes only: SetPaths
// combines each with what the driver offers.
struct Paths {
    bool storage, sync, mapRange;
};

// Each flag is ANDed with the GLEW extension flag, so a test can switch a feature off but cannot
// switch on one the driver lacks. Half-float support is set straight from the driver, which also
// undoes a test that cleared it, since SetUp calls this before each test.
void SetPaths(const Paths& p) {
    glConfig2.bufferStorageAvailable = p.storage && GLEW_ARB_buffer_storage;
    glConfig2.syncAvailable = p.sync && GLEW_ARB_sync;
    glConfig2.mapBufferRangeAvailable = p.mapRange && GLEW_ARB_map_buffer_range;
    glConfig2.halfFloatVertexAvailable = GLEW_ARB_half_float_vertex;
}

using TestSupport::ReadBuffer;

// Reads the whole buffer, from byte 0 to vbo->size, so offsets taken from vbo->layout index
// straight into the result.
std::vector<uint8_t> ReadBytes(const VBO* vbo) {
    return ReadBuffer<uint8_t>(GL_ARRAY_BUFFER, vbo->GLName(), 0, static_cast<size_t>(vbo->size));
}

// Copies a T out of raw bytes with memcpy, because an offset into a packed buffer need not suit
// T's alignment. There is no range check: the caller keeps offset + sizeof(T) within bytes.
template <typename T>
T At(const std::vector<uint8_t>& bytes, size_t offset) {
    T v;
    std::memcpy(&v, bytes.data() + offset, sizeof(T));
    return v;
}

// Captures what is written to the graphical console target. Suppression is switched off so that
// repeated lines are not held back from the tests that look for them.
class LogLines : public TestSupport::LogCapture {
public:
    LogLines() : TestSupport::LogCapture(Log::GRAPHICAL_CONSOLE, Backlog::KEEP) {
        Cvar::SetValue("logs.suppression.enabled", "0");
    }
};

// Substring match against each line, so callers can leave out padding and prefixes. An empty list
// gives false.
bool Contains(const std::vector<std::string>& lines, const std::string& part) {
    for (const auto& l : lines) {
        if (l.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Skips each test when there is no GL context, and otherwise starts it with all three upload
// features requested. Buffers are released after each test, so the global buffer lists do not
// carry over to the next one.
class WorldGL : public ::testing::Test {
protected:
    void SetUp() override {
        if (!kGL->Ready()) {
            GTEST_SKIP() << "no GL context (Xvfb and Mesa are needed)";
        }
        SetPaths({true, true, true});
    }
    void TearDown() override {
        // GoogleTest runs TearDown even when SetUp skipped, so readiness is checked again before
        // any GL call.
        if (kGL->Ready()) {
            // Runs also after tests that never called R_InitVBOs or have already shut down, so the
            // shutdown has to accept being called with nothing to release.
            R_ShutdownVBOs();
            // GL keeps an error until it is read, so this catches one raised anywhere in the test
            // body or in the shutdown above.
            EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        }
    }
};

// Static attributes come first in the buffer, followed by one block per frame. Here the static
// block is 3 vertexes * 4 bytes = 12, padded to 32, and each frame takes 3 * 20 = 60, giving 32 +
// 180 = 212 bytes.
TEST_F(WorldGL, StaticVertexBufferLayoutAndConversions) {
    R_InitVBOs();
    // Three vertexes of three frames: per-frame positions and tangents,
    // static texture coordinates stored as half floats.
    const float st[3][2] = {{1.0f, -2.0f}, {0.5f, 0.25f}, {0, 0}};
    // Indexed by frame, vertex and component, with each value spelling out its own place: frame 2,
    // vertex 1, component 0 is 210. A wrong offset or stride therefore reads a visibly wrong
    // number.
    float positions[3][3][3];
    for (int f = 0; f < 3; f++) {
        for (int v = 0; v < 3; v++) {
            for (int c = 0; c < 3; c++) {
                positions[f][v][c] = f * 100.0f + v * 10.0f + c;
            }
        }
    }
    // Nine entries are 3 frames * 3 vertexes. The values 1 and -1 are the ends of the normalised
    // range, so they must come back as 32767 and -32767.
    float tangents[9][4];
    for (auto& t : tangents) {
        t[0] = 1.0f;
        t[1] = -1.0f;
        t[2] = 0.5f;
        t[3] = 0.0f;
    }
    // Each row gives the attribute, the source type, the stored type, the data, the component
    // count, the source stride in bytes and the options. The strides describe the arrays above (3,
    // 4 and 2 floats), not the buffer that is made.
    const VertexAttribSource sources[] = {
        {ATTR_INDEX_POSITION, GL_FLOAT, GL_FLOAT, positions, 3, 12, ATTR_OPTION_HAS_FRAMES},
        {ATTR_INDEX_QTANGENT, GL_FLOAT, GL_SHORT, tangents, 4, 16, ATTR_OPTION_HAS_FRAMES | ATTR_OPTION_NORMALIZE},
        {ATTR_INDEX_TEXCOORD, GL_FLOAT, GL_HALF_FLOAT, st, 2, 8, 0},
    };
    VBO* vbo = R_CreateVertexBuffer("frames_VBO", std::begin(sources), std::end(sources), 3, 3);
    ASSERT_NE(vbo, nullptr);
    ASSERT_TRUE(glConfig2.halfFloatVertexAvailable);
    EXPECT_EQ(vbo->layout.attribs, static_cast<uint32_t>(ATTR_POSITION | ATTR_QTANGENT | ATTR_TEXCOORD));
    EXPECT_EQ(vbo->layout.attrib[ATTR_INDEX_TEXCOORD].offset, 0u);
    // Two half floats of 2 bytes each.
    EXPECT_EQ(vbo->layout.attrib[ATTR_INDEX_TEXCOORD].stride, 4);
    // The frame block starts at the static block rounded up to 32 bytes.
    EXPECT_EQ(vbo->layout.attrib[ATTR_INDEX_POSITION].offset, 32u);
    // Within a frame block the tangent follows the position: 32 + 3 floats * 4 bytes = 44. Four
    // shorts add 8 bytes, so the stride is 12 + 8 = 20 and the step from one frame to the next is
    // 3 * 20 = 60.
    EXPECT_EQ(vbo->layout.attrib[ATTR_INDEX_QTANGENT].offset, 44u);
    EXPECT_EQ(vbo->layout.attrib[ATTR_INDEX_POSITION].stride, 20);
    EXPECT_EQ(vbo->layout.attrib[ATTR_INDEX_POSITION].frameOffset, 60u);
    EXPECT_EQ(vbo->size, 32 + 3 * 3 * 20);
    EXPECT_EQ(vbo->usage, static_cast<GLenum>(GL_STATIC_DRAW));

    std::vector<uint8_t> bytes = ReadBytes(vbo);
    ASSERT_EQ(bytes.size(), 212u);
    // 0x3C00 is 1.0 and 0xC000 is -2.0 as half floats, the first pair of st.
    EXPECT_EQ(At<uint16_t>(bytes, 0), 0x3C00);
    EXPECT_EQ(At<uint16_t>(bytes, 2), 0xC000);
    // Frame 2, vertex 1.
    size_t p = 32 + 2 * 60 + 1 * 20;
    // p is 32 + 120 + 20 = 172. Component 0 there is 2 * 100 + 1 * 10 = 210, component 2 lies 8
    // bytes on, and the tangent begins after the 12 position bytes.
    EXPECT_EQ(At<float>(bytes, p), 210.0f);
    EXPECT_EQ(At<float>(bytes, p + 8), 212.0f);
    EXPECT_EQ(At<int16_t>(bytes, p + 12), 32767);
    EXPECT_EQ(At<int16_t>(bytes, p + 14), -32767);

    // Without half-float vertexes the coordinates stay floats.
    glConfig2.halfFloatVertexAvailable = false;
    // Starting at the third source passes the texture coordinates alone, with one frame. The
    // requested GL_HALF_FLOAT is replaced by GL_FLOAT, so the second coordinate now sits at byte 4
    // instead of byte 2.
    VBO* floats = R_CreateVertexBuffer("floats_VBO", std::begin(sources) + 2, std::end(sources), 3, 1);
    EXPECT_EQ(floats->layout.attrib[ATTR_INDEX_TEXCOORD].type, static_cast<GLenum>(GL_FLOAT));
    EXPECT_EQ(At<float>(ReadBytes(floats), 4), -2.0f);

    // No sources and no vertexes still give a buffer object, of size 0. Index buffers differ: with
    // no indexes their creation returns null.
    VBO* empty = R_CreateVertexBuffer("empty_VBO", nullptr, nullptr, 0, 0);
    EXPECT_EQ(empty->size, 0);
}

// Covers index buffer creation, the cached bindings, and the contents of the generic quad.
TEST_F(WorldGL, IndexBuffersAndBinding) {
    R_InitVBOs();
    // The count is taken after R_InitVBOs, which makes index buffers of its own, so the check
    // below shows that the two refused creations add nothing to the list.
    size_t listed = R_IBOs().size();
    EXPECT_EQ(R_CreateIndexBuffer("none", nullptr, 0), nullptr);
    EXPECT_EQ(R_CreateIndexBufferFromTriangles("none", nullptr, 0), nullptr);
    EXPECT_EQ(R_IBOs().size(), listed);

    // 70000 is above 65535, so it survives only if indexes are stored in 32 bits. Two triangles
    // make 6 indexes of 4 bytes, 24 in all.
    const SurfaceTriangle triangles[2] = {{{0, 1, 2}}, {{2, 3, 70000}}};
    IBO* ibo = R_CreateIndexBufferFromTriangles("tris_IBO", triangles, 2);
    ASSERT_NE(ibo, nullptr);
    EXPECT_EQ(ibo->indexesNum, 6);
    EXPECT_EQ(ibo->size, 24);
    EXPECT_EQ(ReadBuffer<uint32_t>(GL_ELEMENT_ARRAY_BUFFER, ibo->GLName(), 0, 6),
              (std::vector<uint32_t>{0, 1, 2, 2, 3, 70000}));
    EXPECT_EQ(R_IBOs().back(), ibo);

    VBO* quad = R_GenericQuad()->vertexBuffer;
    ASSERT_NE(quad, nullptr);
    // Clears the cached binding first. Otherwise, if the quad were already bound, the first bind
    // below could be skipped and the counter would not move.
    R_BindNullVBO();
    int binds = R_Statistics().c_vboVertexBuffers;
    R_BindVBO(quad);
    // Binding the buffer that is already bound must not count as a bind, so two calls raise the
    // counter by one.
    R_BindVBO(quad);
    EXPECT_EQ(R_Statistics().c_vboVertexBuffers, binds + 1);
    EXPECT_EQ(R_BoundVBO(), quad);
    GLint bound = 0;
    // Asks GL itself, because R_BoundVBO reports the renderer's own record and the two must agree.
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
    EXPECT_EQ(static_cast<GLuint>(bound), quad->GLName());
    R_BindNullVBO();
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0);
    R_BindIBO(ibo);
    R_BindNullIBO();
    EXPECT_EQ(R_BoundIBO(), nullptr);
    // A null buffer is refused with an exception. Unbinding goes through R_BindNullVBO and
    // R_BindNullIBO.
    EXPECT_ANY_THROW(R_BindVBO(nullptr));
    EXPECT_ANY_THROW(R_BindIBO(nullptr));

    // The instant quad's buffers.
    std::vector<uint8_t> q = ReadBytes(quad);
    EXPECT_EQ(At<float>(q, quad->layout.attrib[ATTR_INDEX_POSITION].offset + 2 * quad->layout.attrib[0].stride), 1.0f);
    EXPECT_EQ(At<uint32_t>(q, quad->layout.attrib[ATTR_INDEX_COLOR].offset), 0xFFFFFFFFu);
    EXPECT_EQ(ReadBuffer<uint32_t>(GL_ELEMENT_ARRAY_BUFFER, R_GenericQuad()->indexBuffer->GLName(), 0, 6),
              (std::vector<uint32_t>{0, 2, 1, 0, 3, 2}));
}

// Writes batch b of n vertexes and n indexes into the tessellator.
void FillBatch(Tessellator& tess, int b, int n) {
    for (int i = 0; i < n; i++) {
        // The vertexes may lie in mapped buffer memory with old contents, so each one is reset
        // before the fields the tests check are set.
        tess.verts[i] = TessVertex{};
        tess.verts[i].xyz = Vec3{static_cast<float>(b), static_cast<float>(i), 7.0f};
        tess.verts[i].color[0] = static_cast<uint8_t>(b);
        // The batch number times 100000 keeps index values of different batches apart as long as n
        // stays below 100000: batch 3 writes 300000, 300001 and so on.
        tess.indexes[i] = static_cast<uint32_t>(b * 100000 + i);
    }
    // Tess_UpdateVBOs goes by these counts. With both at zero it uploads nothing.
    tess.numVertexes = n;
    tess.numIndexes = n;
}

// Reads the batch back at the bases left by Tess_UpdateVBOs. The bases count elements, so they are
// scaled to bytes here. The first and last vertex show that the whole range arrived, and since two
// indexes are read, n must be at least 2.
void ExpectBatchInBuffers(const Tessellator& tess, int b, int n) {
    auto first = ReadBuffer<TessVertex>(GL_ARRAY_BUFFER, tess.vbo->GLName(), tess.vertexBase * sizeof(TessVertex), 1);
    auto last = ReadBuffer<TessVertex>(GL_ARRAY_BUFFER, tess.vbo->GLName(),
                                       (tess.vertexBase + n - 1) * sizeof(TessVertex), 1);
    EXPECT_EQ(first[0].xyz.x, static_cast<float>(b));
    EXPECT_EQ(first[0].xyz.y, 0.0f);
    EXPECT_EQ(last[0].xyz.y, static_cast<float>(n - 1));
    EXPECT_EQ(last[0].color[0], static_cast<uint8_t>(b));
    auto idx = ReadBuffer<uint32_t>(GL_ELEMENT_ARRAY_BUFFER, tess.ibo->GLName(), tess.indexBase * 4u, 2);
    EXPECT_EQ(idx[0], static_cast<uint32_t>(b * 100000));
    EXPECT_EQ(idx[1], static_cast<uint32_t>(b * 100000 + 1));
}

// Runs the same twelve full batches through each feature combination. Only the places where they
// land differ: after the tenth batch a path moves to a new segment, starts over at 0, or, with
// sub-data, has been writing at 0 all along.
TEST_F(WorldGL, StreamBufferUploadPaths) {
    struct Case {
        const char* name;
        Paths paths;
        int streamVertexes;
        // vertexBase of full batches 0 .. 11
        std::vector<int> bases;
    };
    std::vector<int> ring, windows, single(12, 0);
    // For batch 11 the ring expects 104857 + 10000 = 114857, while the windows expect 10000. The
    // single list stays at twelve zeros.
    for (int b = 0; b < 12; b++) {
        // Ten windows of 10000 fit in 104857 vertexes; the eleventh goes to
        // the next segment, or to the start of an orphaned buffer.
        ring.push_back(b < 10 ? b * 10000 : 104857 + (b - 10) * 10000);
        windows.push_back(b < 10 ? b * 10000 : (b - 10) * 10000);
    }
    // The ring needs all three features. With storage but no sync the windows are expected, and
    // without map-range the sub-data path is taken even though storage and sync are on, with a
    // buffer of just one batch.
    const Case cases[] = {
        {"persistent ring", {true, true, true}, 104857, ring},
        {"unsynchronised windows", {false, false, true}, 104857, windows},
        {"ring without sync", {true, false, true}, 104857, windows},
        {"sub-data", {true, true, false}, 10000, single},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The flags must be set before R_InitVBOs, which creates the stream buffers with a size
        // that depends on the path.
        SetPaths(c.paths);
        R_InitVBOs();
        Tessellator& tess = R_Tess();
        ASSERT_NE(tess.vbo, nullptr);
        // For the ring this is the size of one segment, not of the whole buffer: its later batches
        // start at 104857 and beyond.
        EXPECT_EQ(tess.vbo->vertexesNum, c.streamVertexes);
        EXPECT_EQ(tess.vbo->usage, static_cast<GLenum>(GL_STREAM_DRAW));
        // Four attributes, packed in the order position (12 bytes), colour (4), tangent frame (8),
        // then texture coordinates at 24.
        EXPECT_EQ(tess.vbo->layout.attribs, 0x0Fu);
        EXPECT_EQ(tess.vbo->layout.attrib[ATTR_INDEX_TEXCOORD].offset, 24u);
        EXPECT_EQ(tess.vbo->layout.attrib[ATTR_INDEX_QTANGENT].offset, 16u);
        EXPECT_EQ(tess.vbo->layout.attrib[ATTR_INDEX_COLOR].offset, 12u);
        for (int b = 0; b < 12; b++) {
            // Mapping comes before filling, because it sets where tess.verts and tess.indexes
            // point. Tess_UpdateVBOs then ends the batch and sets its bases.
            Tess_MapStreamBuffers(false);
            ASSERT_NE(tess.verts, nullptr);
            FillBatch(tess, b, SHADER_MAX_VERTEXES);
            Tess_UpdateVBOs();
            EXPECT_EQ(tess.vertexBase, c.bases[b]) << "batch " << b;
            // Checked straight after each upload, because later batches can reuse the same place:
            // sub-data does so each time, the windows from batch 10 on.
            ExpectBatchInBuffers(tess, b, SHADER_MAX_VERTEXES);
        }
        // A batch written into the processor arrays (a forced one) still
        // reaches the stream buffers.
        Tess_MapStreamBuffers(true);
        EXPECT_EQ(tess.verts, tess.cpuVerts.get());
        FillBatch(tess, 20, 500);
        Tess_UpdateVBOs();
        ExpectBatchInBuffers(tess, 20, 500);
        // Nothing to upload: nothing moves.
        Tess_MapStreamBuffers(false);
        // The buffers are mapped but no data is written. The update must still accept this state
        // and leave vertexBase where it was.
        tess.numVertexes = tess.numIndexes = 0;
        int base = tess.vertexBase;
        Tess_UpdateVBOs();
        EXPECT_EQ(tess.vertexBase, base);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        // Shut down inside the loop so that the next case creates its stream buffers under its own
        // flags. TearDown calls the shutdown once more.
        R_ShutdownVBOs();
        EXPECT_TRUE(R_VBOs().empty());
        EXPECT_TRUE(R_IBOs().empty());
    }
}

TEST_F(WorldGL, ListVBOs) {
    LogLines log;
    // Called before R_InitVBOs, so the list is empty but the header and totals are still printed.
    R_ListVBOs();
    std::vector<std::string> none = log.Take();
    auto header = std::find(none.begin(), none.end(), " size          name");
    // The report is six lines from the header on. If the header is missing, find gives end() and
    // this assertion stops the test before header[1] is read.
    ASSERT_LE(header + 6, none.end());
    EXPECT_EQ(header[1], std::string(58, '-'));
    EXPECT_EQ(header[2], " 0 total VBOs");
    EXPECT_TRUE(Contains(none, " 0 total VBOs"));
    EXPECT_TRUE(Contains(none, " 0.00 MB total vertices memory"));
    EXPECT_TRUE(Contains(none, " 0 total IBOs"));
    EXPECT_TRUE(Contains(none, " 0.00 MB total triangle indices memory"));

    R_InitVBOs();
    R_ListVBOs();
    std::vector<std::string> lines = log.Take();
    // The vertex array alone prints as 3.99 MB, while the total below prints as 4.00 MB because
    // the small generic quad is added to it.
    EXPECT_TRUE(Contains(lines, "3.99 MB tessVertexArray_VBO"));
    EXPECT_TRUE(Contains(lines, "4.00 MB tessVertexArray_IBO"));
    EXPECT_TRUE(Contains(lines, "0.00 MB generic_VBO"));
    EXPECT_TRUE(Contains(lines, "0.00 MB generic_IBO"));
    EXPECT_TRUE(Contains(lines, " 2 total VBOs"));
    EXPECT_TRUE(Contains(lines, " 4.00 MB total vertices memory"));
    EXPECT_TRUE(Contains(lines, " 2 total IBOs"));
}

// Two faces in one leaf, one in another, one internal lightmap and a small
// light grid.
WorldFixtures::Map LitMap() {
    WorldFixtures::Map map;
    // The plane x = 64 splits the map. A negative child names a leaf as -(leaf + 1), so -2 in
    // front is leaf 1 and -1 behind is leaf 0. That matches the faces: the first two lie below x =
    // 64, the third above.
    map.AddPlane(1, 0, 0, 64);
    map.nodes.resize(1);
    map.nodes[0].plane = 0;
    map.nodes[0].children[0] = -2;
    map.nodes[0].children[1] = -1;
    map.AddFace(0, 0, 32, 32, 0, 0, 0);
    map.AddFace(32, 0, 64, 32, 8, 0, 0);
    map.AddFace(64, 0, 128, 64, 16, 0, 0);
    // Three faces of 4 vertexes give 12 distinct red values, 0 to 110, so a vertex can be
    // recognised after it is copied to the world buffer. The lightmap s is the same for all.
    for (size_t i = 0; i < map.vertexes.size(); i++) {
        map.vertexes[i].color[0] = static_cast<uint8_t>(i * 10);
        map.vertexes[i].lm[0] = 0.25f;
    }
    // Each leaf names a range of leafSurfaces: leaf 0 takes entries 0 and 1, leaf 1 takes entry 2.
    map.leaves.assign(2, WorldFixtures::Leaf{});
    map.leaves[0].numLeafSurfaces = 2;
    map.leaves[1].firstLeafSurface = 2;
    map.leaves[1].numLeafSurfaces = 1;
    map.leafSurfaces = {0, 1, 2};
    map.submodels[0].numSurfaces = 3;
    // These bounds fix the size of the light grid: 128 / 64 + 1 = 3 points in x and y, and 128 /
    // 128 + 1 = 2 in z. Changing them means changing the 18 points below.
    for (int k = 0; k < 3; k++) {
        map.submodels[0].mins[k] = 0;
        map.submodels[0].maxs[k] = 128;
    }
    // One 128 x 128 lightmap with 3 bytes per pixel. The pattern repeats after 251 bytes, which
    // does not divide a row of 384, so shifted rows or swapped channels show up.
    map.lightmaps.resize(128 * 128 * 3);
    for (size_t i = 0; i < map.lightmaps.size(); i++) {
        map.lightmaps[i] = static_cast<char>(i % 251);
    }
    // 3 x 3 x 2 points (64 x 64 x 128 spacing over 0 .. 128).
    for (int p = 0; p < 18; p++) {
        // Eight bytes per point. The first runs from 0 to 68 in steps of 4, so points stored in
        // the wrong order are noticed.
        const uint8_t point[8] = {static_cast<uint8_t>(p * 4), 20, 30, 40, 50, 60, 0, 0};
        map.lightGrid.append(reinterpret_cast<const char*>(point), 8);
    }
    return map;
}

// Keeps the in-memory files and shader table of its base but sends images and world buffers to GL,
// so the loader's results point to real GL objects instead of recorded requests.
class GLMapEnvironment : public MemoryMapEnvironment {
public:
    const void* CreateImage(const MapImageRequest& request) override { return R_CreateMapImage(request); }
    void CreateStaticWorldBuffers(const std::vector<SurfaceVertex>& vertexes,
                                  const std::vector<SurfaceTriangle>& triangles, VBO*& vbo, IBO*& ibo) override {
        R_CreateStaticWorldBuffers(vertexes, triangles, vbo, ibo);
    }
};

// The target has to match the image's type, 2D for lightmaps and 3D for the light grid. The
// binding is put back to 0 afterwards.
std::vector<uint8_t> ReadTexture(const Image* image, GLenum target) {
    glBindTexture(target, image->glTexture);
    std::vector<uint8_t> out = TestSupport::ReadBoundTexture(target);
    glBindTexture(target, 0);
    return out;
}

TEST_F(WorldGL, MapBuffersAndLightingImages) {
    ImageConfig& cfg = R_ImageConfig();
    // The image settings are global, so they are reset to their defaults before R_InitImages in
    // case an earlier test changed them.
    cfg = ImageConfig{};
    R_InitImages();
    R_InitVBOs();
    GLMapEnvironment env;
    // Added before the load, because FindShader answers an unknown name with a placeholder marked
    // isDefault.
    env.Shader("textures/base/wall");
    std::string bytes = LitMap().Build();
    MapLoadSettings settings;
    // Needed for the mergedRecords checked further down.
    settings.mergeLeafSurfaces = true;
    MapLoadResult result = LoadMapFromBytes("maps/lit.bsp", bytes, env, settings);
    World& world = *result.world;

    // Every buffered surface's triangles, read back through the world IBO,
    // reach its own vertexes in the world VBO.
    ASSERT_NE(world.staticVbo, nullptr);
    ASSERT_NE(world.staticIbo, nullptr);
    EXPECT_STREQ(world.staticVbo->name, "staticWorld_VBO");
    EXPECT_STREQ(world.staticIbo->name, "staticWorld_IBO");
    EXPECT_EQ(world.staticVbo->layout.attrib[ATTR_INDEX_POSITION].stride, 32);
    // Three faces of 4 vertexes and 2 triangles each: 12 vertexes and 3 * 2 * 3 = 18 indexes.
    EXPECT_EQ(world.staticVbo->vertexesNum, 12);
    EXPECT_EQ(world.staticIbo->indexesNum, 18);
    std::vector<uint8_t> vbo = ReadBytes(world.staticVbo);
    auto ibo = ReadBuffer<uint32_t>(GL_ELEMENT_ARRAY_BUFFER, world.staticIbo->GLName(), 0, 18);
    const VertexAttribute* a = world.staticVbo->layout.attrib;
    int checked = 0;
    for (const WorldSurface& s : world.surfaces) {
        const auto* g = static_cast<const WorldGeometry*>(s.data);
        ASSERT_EQ(g->vertexBuffer, world.staticVbo);
        for (int t = 0; t < g->TriangleCount(); t++) {
            for (int k = 0; k < 3; k++) {
                // Indexes in the world buffer count from the start of the shared vertex buffer,
                // while g->triangles count from the face's own first vertex. Both must lead to the
                // same vertex. indexOffset is in indexes, not bytes.
                uint32_t index = ibo.at(g->indexOffset + t * 3 + k);
                const SurfaceVertex& want = g->vertexes[g->triangles[t].indexes[k]];
                size_t at = a[ATTR_INDEX_POSITION].offset + index * a[ATTR_INDEX_POSITION].stride;
                EXPECT_EQ(At<float>(vbo, at), want.position.x);
                EXPECT_EQ(At<float>(vbo, at + 8), want.position.z);
                // The red value differs for each vertex, so this check pins down the exact one.
                EXPECT_EQ(vbo.at(a[ATTR_INDEX_COLOR].offset + index * a[ATTR_INDEX_COLOR].stride), want.color[0]);
                EXPECT_EQ(At<int16_t>(vbo, a[ATTR_INDEX_QTANGENT].offset + index * a[ATTR_INDEX_QTANGENT].stride),
                          want.tangentFrame[0]);
                // Lightmap s as a half float: 0.25 is 0x3400.
                EXPECT_EQ(At<uint16_t>(vbo, a[ATTR_INDEX_TEXCOORD].offset + index * a[ATTR_INDEX_TEXCOORD].stride + 4),
                          0x3400);
                checked++;
            }
        }
    }
    // Makes sure the loops above really visited all 18 indexes and did not pass by doing nothing.
    EXPECT_EQ(checked, 18);
    // The two faces of leaf 0 merge into one draw of 12 indexes.
    ASSERT_EQ(world.mergedRecords.size(), 1u);
    EXPECT_EQ(world.mergedRecords[0]->indexCount, 12);
    EXPECT_EQ(world.mergedRecords[0]->vertexBuffer, world.staticVbo);

    // One lump lightmap gives two 128 x 128 images, the second all 128.
    ASSERT_EQ(result.lighting.lightmaps.size(), 2u);
    // The loader keeps images as untyped pointers. They are Image objects here because
    // GLMapEnvironment returns what R_CreateMapImage made.
    const auto* lm0 = static_cast<const Image*>(result.lighting.lightmaps[0]);
    const auto* lm1 = static_cast<const Image*>(result.lighting.lightmaps[1]);
    ASSERT_NE(lm0, nullptr);
    ASSERT_NE(lm1, nullptr);
    EXPECT_STREQ(lm0->name, "_internalLightMap0");
    EXPECT_STREQ(lm1->name, "_internalLightMap1");
    EXPECT_EQ(lm0->width, 128);
    EXPECT_EQ(lm0->height, 128);
    std::vector<uint8_t> t0 = ReadTexture(lm0, GL_TEXTURE_2D);
    ASSERT_EQ(t0.size(), 128u * 128 * 4);
    for (int px : {0, 1, 5000, 128 * 128 - 1}) {
        for (int c = 0; c < 3; c++) {
            // The lump has 3 bytes per pixel and the texture 4, hence the two different index
            // formulas. For pixel 5000 red is 15000 % 251 = 191, so the lump's colours must arrive
            // unscaled.
            EXPECT_EQ(t0[px * 4 + c], static_cast<uint8_t>((px * 3 + c) % 251)) << px;
        }
    }
    std::vector<uint8_t> t1 = ReadTexture(lm1, GL_TEXTURE_2D);
    for (int px : {0, 777, 128 * 128 - 1}) {
        EXPECT_EQ(t1[px * 4], 128);
        EXPECT_EQ(t1[px * 4 + 2], 128);
    }

    // The light grid images hold the grid's texels.
    const auto* grid1 = static_cast<const Image*>(result.lighting.lightGridImage1);
    const auto* grid2 = static_cast<const Image*>(result.lighting.lightGridImage2);
    ASSERT_NE(grid1, nullptr);
    ASSERT_NE(grid2, nullptr);
    EXPECT_STREQ(grid1->name, "<lightGrid1>");
    EXPECT_STREQ(grid2->name, "<lightGrid2>");
    EXPECT_EQ(grid1->type, static_cast<GLenum>(GL_TEXTURE_3D));
    EXPECT_EQ(world.gridBounds[0] * world.gridBounds[1] * world.gridBounds[2], 18);
    std::vector<uint8_t> g1 = ReadTexture(grid1, GL_TEXTURE_3D);
    std::vector<uint8_t> g2 = ReadTexture(grid2, GL_TEXTURE_3D);
    EXPECT_EQ(g1, world.gridColorTexels);
    EXPECT_EQ(g2, world.gridDirectionTexels);

    // The fixture's TearDown releases only the buffers, so the images are shut down here.
    R_ShutdownImages();
}

TEST_F(WorldGL, ModelBuffers) {
    R_InitVBOs();
    // Both settings must be in place before the models are registered, since buffers are built
    // during loading and an IQM gets none without skinning.
    glConfig2.vboVertexSkinningAvailable = true;
    glConfig2.maxVertexSkinningBones = 256;
    std::map<std::string, std::string> files;
    WorldFixtures::Md3 md3;
    md3.frames = 3;
    files["models/x.md3"] = md3.Build();
    files["models/m.md5mesh"] = WorldFixtures::Md5Mesh();
    files["models/q.iqm"] = WorldFixtures::Iqm().Build();
    AnimationRegistry animations;
    ModelRegistry models;
    ModelLoadServices services;
    // Captures files by reference, so an entry added later in the test can be read as well. A
    // missing path sets err, and a found one clears it so that no old error remains.
    services.read = [&](const std::string& path, std::error_code& err) {
        auto it = files.find(path);
        if (it == files.end()) {
            err = std::make_error_code(std::errc::no_such_file_or_directory);
            return std::string();
        }
        err.clear();
        return it->second;
    };
    services.findMaterial = [](const std::string&) { return nullptr; };
    services.animations = &animations;
    // The hook under test: the model loader calls it to turn loaded surfaces into GL buffers.
    services.buildBuffers = R_BuildModelBuffers;

    // MD3: one buffer of all three frames, positions as normalised shorts
    // of position / 512, the second frame's attributes sharing the first's.
    const Model& x = models.GetModelByHandle(models.RegisterModel("models/x.md3", services));
    ASSERT_EQ(x.type, MODEL_MDV);
    ASSERT_EQ(x.mdv[0]->vboSurfaces.size(), 1u);
    const MDVVboSurface& s = *x.mdv[0]->vboSurfaces[0];
    const MDVSurface& cpu = *x.mdv[0]->surfaces[0];
    EXPECT_EQ(std::string(s.vbo->name), "MD3 surface VBO models/x.md3 '" + cpu.name + "'");
    EXPECT_EQ(std::string(s.ibo->name), "MD3 surface IBO models/x.md3 '" + cpu.name + "'");
    EXPECT_EQ(s.vbo->framesNum, 3);
    EXPECT_EQ(s.numIndexes, 3);
    // 0x6F is the 0x0F of the stream buffers plus bits 5 and 6 for the second frame. Bit 4, which
    // the MD5 mask 0x1F below includes for bone factors, is absent.
    EXPECT_EQ(s.vbo->layout.attribs, 0x6Fu);
    // Both positions share one offset because they read the same data. The second frame is reached
    // by adding a multiple of frameOffset.
    EXPECT_EQ(s.vbo->layout.attrib[ATTR_INDEX_POSITION2].offset, s.vbo->layout.attrib[ATTR_INDEX_POSITION].offset);
    std::vector<uint8_t> bytes = ReadBytes(s.vbo);
    const VertexAttribute& pos = s.vbo->layout.attrib[ATTR_INDEX_POSITION];
    for (int f = 0; f < 3; f++) {
        for (int v = 0; v < cpu.vertexCount; v++) {
            const Vec3& want = cpu.positions[f * cpu.vertexCount + v];
            int16_t got = At<int16_t>(bytes, pos.offset + f * pos.frameOffset + v * pos.stride);
            // Dividing by 512 brings the position into the range -1 to 1 before scaling: x = 256
            // gives 0.5 * 32767 = 16383.5, which rint takes to 16384.
            EXPECT_EQ(got, static_cast<int16_t>(std::rint(want.x / 512.0f * 32767))) << f << " " << v;
        }
    }
    // Every vertex colour is 0.
    EXPECT_EQ(At<uint32_t>(bytes, s.vbo->layout.attrib[ATTR_INDEX_COLOR].offset), 0u);

    const Model& m = models.GetModelByHandle(models.RegisterModel("models/m.md5mesh", services));
    ASSERT_EQ(m.type, MODEL_MD5);
    ASSERT_FALSE(m.md5->gpuPieces.empty());
    const MD5GpuPiece& piece = m.md5->gpuPieces[0];
    ASSERT_NE(piece.vbo, nullptr);
    EXPECT_STREQ(piece.vbo->name, "MD5 surface VBO models/m.md5mesh 0");
    EXPECT_EQ(piece.vbo->layout.attribs, 0x1Fu);
    std::vector<uint8_t> md5 = ReadBytes(piece.vbo);
    EXPECT_EQ(At<uint16_t>(md5, piece.vbo->layout.attrib[ATTR_INDEX_BONE_FACTORS].offset), piece.boneFactors[0]);
    EXPECT_EQ(ReadBuffer<uint32_t>(GL_ELEMENT_ARRAY_BUFFER, piece.ibo->GLName(), 0, 1)[0],
              static_cast<uint32_t>(piece.triangles[0].indexes[0]));

    const Model& q = models.GetModelByHandle(models.RegisterModel("models/q.iqm", services));
    ASSERT_EQ(q.type, MODEL_IQM);
    ASSERT_FALSE(q.iqm->surfaces.empty());
    VBO* iqmVbo = q.iqm->surfaces[0]->vbo;
    ASSERT_NE(iqmVbo, nullptr);
    EXPECT_STREQ(iqmVbo->name, "IQM surface VBO models/q.iqm");
    EXPECT_EQ(iqmVbo->vertexesNum, q.iqm->numVertexes);
    EXPECT_EQ(q.iqm->surfaces[0]->ibo->indexesNum, q.iqm->numTriangles * 3);

    // Without GPU skinning an IQM keeps no buffers.
    glConfig2.vboVertexSkinningAvailable = false;
    // The same bytes under a second name make this a separate registration, loaded while skinning
    // is off.
    files["models/r.iqm"] = files["models/q.iqm"];
    const Model& r = models.GetModelByHandle(models.RegisterModel("models/r.iqm", services));
    ASSERT_EQ(r.type, MODEL_IQM);
    EXPECT_EQ(r.iqm->surfaces[0]->vbo, nullptr);
}

TEST_F(WorldGL, NoGLNoBuffers) {
    // Another thread has no context: the world gets no buffers or images.
    VBO* vbo = reinterpret_cast<VBO*>(1);
    // Both pointers start at a non-null dummy value that is never dereferenced, so the checks at
    // the end prove that the call wrote null and did not just leave them alone.
    IBO* ibo = reinterpret_cast<IBO*>(1);
    // A GL context is current for one thread at a time, so the new thread has none. The arrays are
    // not empty, which leaves the absent context as the reason for getting nothing. join()
    // completes the writes before they are checked.
    std::thread([&] {
        std::vector<SurfaceVertex> v(3);
        std::vector<SurfaceTriangle> t(1);
        R_CreateStaticWorldBuffers(v, t, vbo, ibo);
        MapImageRequest request;
        request.name = "x";
        EXPECT_EQ(R_CreateMapImage(request), nullptr);
    }).join();
    EXPECT_EQ(vbo, nullptr);
    EXPECT_EQ(ibo, nullptr);
}

}  // namespace

// A plain TEST, since it needs no GL context. The draw list holds a pointer to a record's type
// word, and the two functions must convert between word and record without loss for each of these
// four record types.
TEST(WorldSurfaceWords, TheDrawListWordLeadsBackToItsRecord) {
    WorldFace face;
    WorldVboMesh mesh;
    MD5GpuPiece piece;
    MDVVboSurface mdv;
    for (SurfaceRecord* record : std::initializer_list<SurfaceRecord*>{&face, &mesh, &piece, &mdv}) {
        surfaceType_t* word = R_SurfaceTypeOf(record);
        EXPECT_EQ(*word, static_cast<int>(record->type));
        EXPECT_EQ(R_SurfaceRecordOf(word), record);
    }
    // Null maps to null in both directions, with no offset applied to it.
    EXPECT_EQ(R_SurfaceTypeOf(nullptr), nullptr);
    EXPECT_EQ(R_SurfaceRecordOf(nullptr), nullptr);
}
