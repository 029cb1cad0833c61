// The vertex and index buffer records, their binding and listing, and the
// stream buffers the batch is uploaded through. The upload path is chosen
// from the GL capabilities when the stream buffers are made: a persistently
// mapped ring guarded by fences, unsynchronised windows with orphaning, or
// plain sub-data uploads from the processor arrays.

#include <cstddef>
#include <cstring>
#include <memory>
#include <vector>

#include "renderer/gl/GLState.h"
#include "renderer/gl/Vars.h"
#include "renderer/programs/GLSLCaps.h"
#include "renderer/world/world.h"
#include "renderer/world/WorldDrop.h"


namespace {

VertexAttribLayout StreamLayout() {
    VertexAttribLayout layout;
    layout.name = "tessVertexArray_VBO";
    layout.isStream = true;
    // The mask names four attributes; the second-frame records filled in below are not part of it.
    layout.attribs = ATTR_POSITION | ATTR_TEXCOORD | ATTR_QTANGENT | ATTR_COLOR;
    auto set = [&](int i, GLint n, GLenum type, GLboolean norm, uintptr_t offset) {
        layout.attrib[i].components = n;
        layout.attrib[i].type = type;
        layout.attrib[i].normalize = norm;
        layout.attrib[i].stride = sizeof(TessVertex);
        layout.attrib[i].offset = offset;
    };
    set(ATTR_INDEX_POSITION, 3, GL_FLOAT, GL_FALSE, offsetof(TessVertex, xyz));
    set(ATTR_INDEX_COLOR, 4, GL_UNSIGNED_BYTE, GL_TRUE, offsetof(TessVertex, color));
    set(ATTR_INDEX_QTANGENT, 4, GL_SHORT, GL_TRUE, offsetof(TessVertex, qtangents));
    set(ATTR_INDEX_TEXCOORD, 4, GL_FLOAT, GL_FALSE, offsetof(TessVertex, texCoords));
    // The second frame of an animated batch reads the same vertexes.
    layout.attrib[ATTR_INDEX_POSITION2] = layout.attrib[ATTR_INDEX_POSITION];
    layout.attrib[ATTR_INDEX_QTANGENT2] = layout.attrib[ATTR_INDEX_QTANGENT];
    return layout;
}

constexpr int STREAM_VERTEXES = 104857;  // the largest count of 40-byte vertexes in 4 MiB
// At 4 bytes an index this is 4 MiB, for a single segment when the buffer is a ring.
constexpr int STREAM_INDEXES = 1048576;
constexpr int VERTEX_SIZE = static_cast<int>(sizeof(TessVertex));
constexpr int INDEX_SIZE = 4;
// 10 ms for one wait; SyncRingAdvance warns and waits again each time it runs out.
constexpr GLuint64 FENCE_WAIT_NS = 10000000;

// The record vectors own the buffers; the other pointers here only borrow from them and are
// cleared together with them in R_ShutdownVBOs.
struct BufferLists {
    std::vector<std::unique_ptr<VBO>> vboRecords;
    std::vector<std::unique_ptr<IBO>> iboRecords;
    std::vector<VBO*> vbos;
    std::vector<IBO*> ibos;
    VBO* boundVBO = nullptr;
    IBO* boundIBO = nullptr;
    // Set only together with mapped, so code that finds it true may also count on mapping.
    bool persistent = false;  // the stream buffers are sync rings
    bool mapped = false;      // the stream buffers are written through mappings
    WorldVboMesh genericQuad;
    VBO* lightTiles = nullptr;
};

BufferLists& Lists() {
    // One for the process, emptied by R_ShutdownVBOs.
    static BufferLists lists;
    return lists;
}

bool Tracing() {
    return GL_TraceEnabled();
}

// Callers that must format a message test Tracing() themselves first, so the formatting is paid
// for only while tracing.
void Trace(const std::string& text) {
    if (Tracing()) {
        GLIMP_LOGCOMMENT(text.c_str());
    }
}

// strncpy leaves no terminator when the name fills the space, so the last byte is set by hand. At
// most 95 characters are kept, and a null name becomes an empty one.
void CopyName(char (&dest)[96], const char* name) {
    std::strncpy(dest, name ? name : "", sizeof(dest) - 1);
    dest[sizeof(dest) - 1] = '\0';
}

void UploadStatic(GLenum target, int64_t size, const void* data) {
    // Immutable storage takes no empty buffer.
    if (glConfig2.bufferStorageAvailable && size > 0) {
        // Flags of 0 rule out later mapping and glBufferSubData, so the data passed here is the
        // final content.
        glBufferStorage(target, size, data, 0);
    } else {
        glBufferData(target, size, data, GL_STATIC_DRAW);
    }
}

// Registers a record and leaves its new buffer bound, so that the caller can allocate storage at
// once; unbinding is left to the caller. The record sits behind a unique_ptr because the raw
// pointers handed out must survive growth of the vector.
VBO* NewVBO(const char* name, int vertexCount, int frameCount, GLenum usage) {
    auto& lists = Lists();
    lists.vboRecords.push_back(std::make_unique<VBO>());
    VBO* vbo = lists.vboRecords.back().get();
    lists.vbos.push_back(vbo);
    CopyName(vbo->name, name);
    vbo->layout.name = vbo->name;
    vbo->vertexesNum = vertexCount;
    vbo->framesNum = frameCount;
    vbo->usage = usage;
    vbo->buffer.Generate();
    R_BindVBO(vbo);
    return vbo;
}

IBO* NewIBO(const char* name, int count) {
    auto& lists = Lists();
    lists.iboRecords.push_back(std::make_unique<IBO>());
    IBO* ibo = lists.iboRecords.back().get();
    lists.ibos.push_back(ibo);
    CopyName(ibo->name, name);
    ibo->indexesNum = count;
    // Cannot overflow for the static buffers: both creating functions check their count before
    // they come here.
    ibo->size = count * INDEX_SIZE;
    ibo->buffer.Generate();
    R_BindIBO(ibo);
    return ibo;
}

// Allocates four segments as one buffer and maps it for its whole life. The buffer must already be
// bound to the target. Because the mapping asks for explicit flushes, whoever writes through
// ring.base must flush the written range before it is drawn.
void SyncRingInit(GLenum target, int elementSize, int segmentElements, SyncRing& ring) {
    const GLsizeiptr size = static_cast<GLsizeiptr>(elementSize) * segmentElements * 4;
    glBufferStorage(target, size, nullptr, GL_MAP_WRITE_BIT | GL_MAP_PERSISTENT_BIT);
    ring.base = static_cast<uint8_t*>(
        glMapBufferRange(target, 0, size, GL_MAP_WRITE_BIT | GL_MAP_FLUSH_EXPLICIT_BIT | GL_MAP_PERSISTENT_BIT));
    ring.elementSize = elementSize;
    ring.segmentElements = segmentElements;
    ring.currentSegment = 0;
    // Segment 0 is the current one and gets its fence when it is left; the other three get one
    // now.
    for (int i = 1; i < 4; i++) {
        ring.fences[i].Insert();
    }
}

// Leaves the current segment and returns the first element of the next one, wrapping from 3 to 0.
// The fence put on the old segment stands behind the draws issued so far; the one on the new
// segment is waited for, so that data the GPU may still be reading is not overwritten. For the
// index ring, going from segment 0 to 1 returns 1048576.
int SyncRingAdvance(SyncRing& ring) {
    ring.fences[ring.currentSegment].Insert();
    ring.currentSegment = (ring.currentSegment + 1) & 3;
    GLFence& fence = ring.fences[ring.currentSegment];
    if (fence.Get()) {
        // The flush bit makes sure that the fence itself reaches the GPU; without it the wait
        // could go on forever.
        while (glClientWaitSync(fence.Get(), GL_SYNC_FLUSH_COMMANDS_BIT, FENCE_WAIT_NS) == GL_TIMEOUT_EXPIRED) {
            Log::Warn("long wait for GL buffer");
        }
    }
    fence.Reset();
    return ring.currentSegment * ring.segmentElements;
}

VBO* InitTessVertexBuffer(int vertexCount) {
    VBO* vbo = NewVBO("tessVertexArray_VBO", vertexCount, 1, GL_STREAM_DRAW);
    // The state cache knows the stream by its layout record.
    vbo->layout = R_StreamLayout();
    // Copying the stream layout replaced the name set by NewVBO, so it is set again.
    vbo->layout.name = vbo->name;
    vbo->size = vertexCount * VERTEX_SIZE;
    if (Lists().persistent) {
        // vertexCount is the size of one segment here; SyncRingInit allocates four of them.
        SyncRingInit(GL_ARRAY_BUFFER, VERTEX_SIZE, vertexCount, R_Tess().vertexRing);
    } else {
        glBufferData(GL_ARRAY_BUFFER, vbo->size, nullptr, GL_STREAM_DRAW);
    }
    // tess.vbo is assigned only after this returns, so NewVBO bound the buffer with the record's
    // own layout. Unbinding makes the next R_BindVBO go through and use R_StreamLayout().
    R_BindNullVBO();
    return vbo;
}

IBO* InitTessIndexBuffer(int indexCount) {
    IBO* ibo = NewIBO("tessVertexArray_IBO", indexCount);
    if (Lists().persistent) {
        SyncRingInit(GL_ELEMENT_ARRAY_BUFFER, INDEX_SIZE, indexCount, R_Tess().indexRing);
    } else {
        glBufferData(GL_ELEMENT_ARRAY_BUFFER, ibo->size, nullptr, GL_STREAM_DRAW);
    }
    // As with the vertexes, the next bind must not be skipped: only once tess.ibo is set does
    // R_BindIBO mark this buffer as the stream.
    R_BindNullIBO();
    return ibo;
}

void InitGenericQuad() {
    static const float positions[4][3] = {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}};
    static const uint8_t white[4] = {255, 255, 255, 255};
    static const float texCoords[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    // Two triangles that share the diagonal from corner 0 to corner 2.
    static const uint32_t indexes[6] = {0, 2, 1, 0, 3, 2};
    // The colour has stride 0, so one white value serves all four corners. With half-float texture
    // coordinates a vertex takes 12 + 4 + 4 = 20 bytes, otherwise 24; after rounding to 32 the
    // buffer is 96 bytes either way.
    const VertexAttribSource sources[] = {
        {ATTR_INDEX_POSITION, GL_FLOAT, GL_FLOAT, positions, 3, 12, 0},
        {ATTR_INDEX_COLOR, GL_UNSIGNED_BYTE, GL_UNSIGNED_BYTE, white, 4, 0, ATTR_OPTION_NORMALIZE},
        {ATTR_INDEX_TEXCOORD, GL_FLOAT, GL_HALF_FLOAT, texCoords, 2, 8, 0},
    };
    WorldVboMesh& quad = Lists().genericQuad;
    quad = WorldVboMesh();
    quad.vertexBuffer = R_CreateVertexBuffer("generic_VBO", std::begin(sources), std::end(sources), 4, 1);
    quad.indexBuffer = R_CreateIndexBuffer("generic_IBO", indexes, 6);
    quad.vertexCount = 4;
    quad.indexCount = 6;
    quad.mins = {0, 0, 0};
    quad.maxs = {1, 1, 0};
}

// Builds one point for each light tile. The pointer is cleared first, so R_LightTileVBO returns
// null whenever realtime lighting is off or the window has no tiles.
void InitLightTilePoints() {
    Lists().lightTiles = nullptr;
    if (!glslCaps().realtimeLighting || Renderer::r_realtimeLightingRenderer.Get() != 1) {
        return;
    }
    const int width = R_LightTileCount(glConfig.vidWidth), height = R_LightTileCount(glConfig.vidHeight);
    const float* step = R_LightTileStep();
    if (width <= 0 || height <= 0) {
        return;
    }
    std::vector<float> positions, centres;
    positions.reserve(static_cast<size_t>(width) * height * 2);
    centres.reserve(positions.capacity());
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            // The tile's centre in the range -1 to 1: with 4 tiles across, x = 0 gives -0.75 and x
            // = 3 gives 0.75.
            positions.push_back((2.0f * x + 1.0f) / static_cast<float>(width) - 1.0f);
            positions.push_back((2.0f * y + 1.0f) / static_cast<float>(height) - 1.0f);
            // The 16-pixel tile's centre: (16 x + 8) pixels of the window.
            centres.push_back((2.0f * x + 1.0f) * step[0] - 1.0f);
            centres.push_back((2.0f * y + 1.0f) * step[1] - 1.0f);
        }
    }
    const VertexAttribSource sources[] = {
        {ATTR_INDEX_POSITION, GL_FLOAT, GL_FLOAT, positions.data(), 2, 8, 0},
        {ATTR_INDEX_TEXCOORD, GL_FLOAT, GL_FLOAT, centres.data(), 2, 8, 0},
    };
    // The local arrays may go out of scope afterwards, since their values are packed and uploaded
    // before this call returns.
    Lists().lightTiles =
        R_CreateVertexBuffer("lighttile_VBO", std::begin(sources), std::end(sources), width * height, 1);
}

// Where the next batch of `window` elements goes in a stream buffer that
// holds `limit`: the next ring segment when the current one is short, else
// a fresh (orphaned) buffer when the rest is short.
void ReserveWindow(GLenum target, SyncRing& ring, int& written, int window, int limit, int elementSize) {
    if (Lists().persistent) {
        // written counts from the start of the whole buffer, so it is compared with the end of the
        // current segment. In index segment 0, 1000000 written plus a window of 60000 passes
        // 1048576, and the batch moves to segment 1.
        if (written + window > (ring.currentSegment + 1) * ring.segmentElements) {
            written = SyncRingAdvance(ring);
        }
    } else if (written + window > limit) {
        // Allocating again detaches the old storage, which pending draws keep until they finish.
        // That is what allows writing from 0 again without waiting.
        glBufferData(target, static_cast<GLsizeiptr>(limit) * elementSize, nullptr, GL_STREAM_DRAW);
        written = 0;
    }
}

// Returns the address where the next batch is to be written. The window is sized for the largest
// batch, as the final count is not known yet. A ring only needs an address computed; otherwise the
// range is mapped, which can fail and return null.
template <typename T>
T* MapWindow(GLenum target, SyncRing& ring, int& written, int window, int limit, int elementSize) {
    ReserveWindow(target, ring, written, window, limit, elementSize);
    if (Lists().persistent) {
        return reinterpret_cast<T*>(ring.base + static_cast<size_t>(written) * elementSize);
    }
    // Mapping unsynchronised works because the window starts behind everything written since the
    // last orphaning, so no pending draw reads from it. Explicit flushing limits the transfer to
    // the part the batch really filled.
    return static_cast<T*>(glMapBufferRange(target, static_cast<GLintptr>(written) * elementSize,
                                            static_cast<GLsizeiptr>(window) * elementSize,
                                            GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_RANGE_BIT |
                                                GL_MAP_FLUSH_EXPLICIT_BIT | GL_MAP_UNSYNCHRONIZED_BIT));
}

// Moves `count` elements of a batch into a stream buffer. A batch written
// into the processor arrays although the buffers are mapped (forced, or a
// failed mapping) is copied into a window of its own, so it is never lost.
void UploadStream(GLenum target, SyncRing& ring, int& written, int& base, int count, int window, int limit,
                  int elementSize, const void* cpu, bool inCpuArrays) {
    const GLsizeiptr bytes = static_cast<GLsizeiptr>(count) * elementSize;
    // Without mapping the buffer holds a single batch, which is rewritten at offset 0 each time.
    if (!Lists().mapped) {
        glBufferSubData(target, 0, bytes, cpu);
        base = 0;
        return;
    }
    // No window may have been reserved for this batch, so room is made now. Without a ring the
    // buffer must not be mapped at this point, which Tess_MapStreamBuffers sees to when it falls
    // back to the processor arrays.
    if (inCpuArrays) {
        ReserveWindow(target, ring, written, window, limit, elementSize);
        if (Lists().persistent) {
            std::memcpy(ring.base + static_cast<size_t>(written) * elementSize, cpu, bytes);
            glFlushMappedBufferRange(target, static_cast<GLintptr>(written) * elementSize, bytes);
        } else {
            glBufferSubData(target, static_cast<GLintptr>(written) * elementSize, bytes, cpu);
        }
    } else if (Lists().persistent) {
        // The ring is mapped from byte 0, so the flush offset is the position in the buffer.
        glFlushMappedBufferRange(target, static_cast<GLintptr>(written) * elementSize, bytes);
    } else {
        // Flush offsets count from the start of the mapped range, which already begins at written,
        // hence 0. The buffer must be unmapped before it is drawn from.
        glFlushMappedBufferRange(target, 0, bytes);
        glUnmapBuffer(target);
    }
    // base tells the draw where this batch starts. written grows by the elements used, not by the
    // window: 300 vertexes placed at 1000 give base 1000, and the next batch starts at 1300.
    base = written;
    written += count;
}

// Works on the buffer bound to the target, so the caller binds it first. A ring is mapped all the
// time and ignores windowMapped.
void UnmapStream(GLenum target, bool windowMapped, SyncRing& ring) {
    if (Lists().persistent) {
        glUnmapBuffer(target);
        ring.base = nullptr;
        for (int i = 0; i < 4; i++) {
            ring.fences[i].Reset();
        }
    } else if (windowMapped) {
        glUnmapBuffer(target);
    }
}

std::string MegaBytes(int64_t size) {
    // The low 20 bits are scaled to hundredths and cut, not rounded: 1572864 bytes print as 1.50
    // MB.
    return fmt::sprintf("%d.%02d MB", static_cast<int>(size >> 20), static_cast<int>(((size & 0xFFFFF) * 100) >> 20));
}

}  // namespace

Tessellator& R_Tess() {
    // The one batch of the process; the back end's RB_Tess answers it too.
    static Tessellator tess;
    return tess;
}

const VertexAttribLayout& R_StreamLayout() {
    static const VertexAttribLayout layout = StreamLayout();
    return layout;
}

namespace {

// For the stream, vbo->layout is only a copy; the shared static record is passed instead, so its
// address stays the same even when the buffer is made anew.
const VertexAttribLayout* BindLayout(const VBO* vbo) {
    const Tessellator& tess = R_Tess();
    return vbo == tess.vbo ? &R_StreamLayout() : &vbo->layout;
}

}  // namespace

WorldVboMesh* R_GenericQuad() {
    return &Lists().genericQuad;
}

VBO* R_LightTileVBO() {
    return Lists().lightTiles;
}

const std::vector<VBO*>& R_VBOs() {
    return Lists().vbos;
}

const std::vector<IBO*>& R_IBOs() {
    return Lists().ibos;
}

// The remembered record counts only while the state cache still holds its GL name. If other code
// has bound a different buffer since, the answer is null.
VBO* R_BoundVBO() {
    VBO* vbo = Lists().boundVBO;
    return vbo && vbo->GLName() == GL_StateCache().currentVBO ? vbo : nullptr;
}

IBO* R_BoundIBO() {
    IBO* ibo = Lists().boundIBO;
    return ibo && ibo->GLName() == GL_StateCache().currentIBO ? ibo : nullptr;
}

VBO* R_CreateVertexBuffer(const char* name, const VertexAttribSource* first, const VertexAttribSource* end,
                          int vertexCount, int frameCount) {
    R_SyncIfRegistered();
    std::vector<VertexAttribSource> sources(first, end);
    // Packing and the size check come before NewVBO, so a buffer that is too large is dropped
    // without leaving a record behind. The limit exists because vbo->size is a signed 32-bit
    // value.
    PackedVertexBuffer packed =
        PackVertexAttributes(sources, vertexCount, frameCount, glConfig2.halfFloatVertexAvailable);
    if (packed.bytes.size() > static_cast<size_t>(INT32_MAX)) {
        WorldDrop("R_CreateVertexBuffer: %s is too large", name);
    }
    VBO* vbo = NewVBO(name, vertexCount, frameCount, GL_STATIC_DRAW);
    // Only the mask and the attribute records are taken over; assigning the whole layout would
    // lose the name set by NewVBO.
    vbo->layout.attribs = packed.layout.attribs;
    std::memcpy(vbo->layout.attrib, packed.layout.attrib, sizeof(vbo->layout.attrib));
    vbo->size = static_cast<int32_t>(packed.bytes.size());
    UploadStatic(GL_ARRAY_BUFFER, vbo->size, packed.bytes.empty() ? nullptr : packed.bytes.data());
    R_BindNullVBO();
    GL_CheckErrors();
    return vbo;
}

IBO* R_CreateIndexBuffer(const char* name, const uint32_t* indexes, int count) {
    // No indexes means no buffer, so callers must expect null.
    if (count <= 0) {
        return nullptr;
    }
    // Checked before NewIBO multiplies the count by 4 in 32 bits.
    if (count > INT32_MAX / INDEX_SIZE) {
        WorldDrop("R_CreateIndexBuffer: %s is too large", name);
    }
    R_SyncIfRegistered();
    IBO* ibo = NewIBO(name, count);
    UploadStatic(GL_ELEMENT_ARRAY_BUFFER, ibo->size, indexes);
    R_BindNullIBO();
    GL_CheckErrors();
    return ibo;
}

IBO* R_CreateIndexBufferFromTriangles(const char* name, const SurfaceTriangle* triangles, int count) {
    static_assert(sizeof(SurfaceTriangle) == 12, "three 32-bit indexes a triangle");
    if (count <= 0) {
        return nullptr;
    }
    // A triangle takes 12 bytes, so 178956970 of them are the most whose size still fits.
    if (count > INT32_MAX / 12) {
        WorldDrop("R_CreateIndexBuffer: %s is too large", name);
    }
    R_SyncIfRegistered();
    // The triangles are uploaded as a plain index list: 2 triangles become 6 indexes, or 24 bytes.
    IBO* ibo = NewIBO(name, count * 3);
    UploadStatic(GL_ELEMENT_ARRAY_BUFFER, ibo->size, triangles);
    R_BindNullIBO();
    return ibo;
}

void R_BindVBO(VBO* vbo) {
    if (!vbo) {
        Sys::Drop("R_BindNullVBO: NULL vbo");
    }
    if (Tracing()) {
        GLIMP_LOGCOMMENT(fmt::sprintf("--- R_BindVBO( %s ) ---\n", vbo->name).c_str());
    }
    GLStateCache& c = GL_StateCache();
    auto& lists = Lists();
    // Both must match. GL may give the name of a deleted buffer to a new one, and the record alone
    // goes stale when the buffer is bound elsewhere.
    if (c.currentVBO == vbo->GLName() && lists.boundVBO == vbo) {
        return;
    }
    lists.boundVBO = vbo;
    GL_BindVertexBuffer(vbo->GLName(), BindLayout(vbo));
    // Attribute pointers refer to the buffer that was bound when they were set, so the cached ones
    // no longer apply and must be set again for this buffer.
    c.vertexAttribPointersSet = 0;
    c.vertexAttribsInterpolation = -1.0f;
    c.vertexAttribsOldFrame = 0;
    c.vertexAttribsNewFrame = 0;
    R_Statistics().c_vboVertexBuffers++;
}

void R_BindNullVBO() {
    Trace("--- R_BindNullVBO ---\n");
    if (GL_StateCache().currentVBO) {
        GL_BindVertexBuffer(0, nullptr);
    }
    Lists().boundVBO = nullptr;
    GL_CheckErrors();
}

void R_BindIBO(IBO* ibo) {
    if (!ibo) {
        Sys::Drop("R_BindIBO: NULL ibo");
    }
    if (Tracing()) {
        GLIMP_LOGCOMMENT(fmt::sprintf("--- R_BindIBO( %s ) ---\n", ibo->name).c_str());
    }
    auto& lists = Lists();
    if (GL_StateCache().currentIBO == ibo->GLName() && lists.boundIBO == ibo) {
        return;
    }
    GL_BindIndexBuffer(ibo->GLName(), ibo == R_Tess().ibo);
    R_Statistics().c_vboIndexBuffers++;
    lists.boundIBO = ibo;
}

void R_BindNullIBO() {
    Trace("--- R_BindNullIBO ---\n");
    GLStateCache& c = GL_StateCache();
    if (c.currentIBO) {
        GL_BindIndexBuffer(0, false);
        c.vertexAttribPointersSet = 0;
    }
    Lists().boundIBO = nullptr;
}

// Chooses the upload path and creates the buffers. The two flags come first because the functions
// called below read them. R_ShutdownVBOs undoes all of this.
void R_InitVBOs() {
    auto& lists = Lists();
    lists.vbos.reserve(100);
    lists.ibos.reserve(100);
    lists.mapped = glConfig2.mapBufferRangeAvailable;
    lists.persistent = lists.mapped && glConfig2.bufferStorageAvailable && glConfig2.syncAvailable;
    Tessellator& tess = R_Tess();
    // Without mapping one batch is all the buffer ever holds, so the batch limits are enough.
    const int vertexes = lists.mapped ? STREAM_VERTEXES : SHADER_MAX_VERTEXES;
    const int indexes = lists.mapped ? STREAM_INDEXES : SHADER_MAX_INDEXES;
    tess.vbo = InitTessVertexBuffer(vertexes);
    tess.ibo = InitTessIndexBuffer(indexes);
    tess.vertexesWritten = tess.vertexBase = 0;
    tess.indexesWritten = tess.indexBase = 0;
    if (lists.mapped) {
        // Nothing is mapped yet.
        tess.verts = nullptr;
        tess.indexes = nullptr;
    }
    InitGenericQuad();
    InitLightTilePoints();
    GL_CheckErrors();
}

void R_ShutdownVBOs() {
    auto& lists = Lists();
    Tessellator& tess = R_Tess();
    // Unmapping works on the bound buffer, so it comes before the unbinding and before the records
    // are destroyed.
    if (tess.vbo && tess.ibo) {
        if (lists.mapped) {
            R_BindVBO(tess.vbo);
            // A pointer that is neither null nor the processor array is a window that is still
            // mapped.
            UnmapStream(GL_ARRAY_BUFFER, tess.verts && tess.verts != tess.cpuVerts.get(), tess.vertexRing);
            R_BindIBO(tess.ibo);
            UnmapStream(GL_ELEMENT_ARRAY_BUFFER, tess.indexes && tess.indexes != tess.cpuIndexes.get(),
                        tess.indexRing);
        }
    }
    R_BindNullVBO();
    R_BindNullIBO();
    lists.vbos.clear();
    lists.ibos.clear();
    // The records die here, so every VBO and IBO pointer handed out earlier is invalid from now
    // on.
    lists.vboRecords.clear();
    lists.iboRecords.clear();
    lists.genericQuad = WorldVboMesh();
    lists.lightTiles = nullptr;
    tess.vbo = nullptr;
    tess.ibo = nullptr;
    for (SyncRing* ring : {&tess.vertexRing, &tess.indexRing}) {
        ring->base = nullptr;
        for (GLFence& fence : ring->fences) {
            fence.Reset();
        }
    }
    // With both flags off, batches are collected in the processor arrays until R_InitVBOs runs
    // again.
    tess.verts = tess.cpuVerts.get();
    tess.indexes = tess.cpuIndexes.get();
    lists.mapped = lists.persistent = false;
    GL_CheckErrors();
}

// Gives the next batch its memory, either a stream window or the processor arrays. Vertexes and
// indexes are handled separately, so one may be mapped while the other falls back. Tess_UpdateVBOs
// later tells the two cases apart by comparing the pointers.
void Tess_MapStreamBuffers(bool forceCPU) {
    Tessellator& tess = R_Tess();
    if (forceCPU || !Lists().mapped || !tess.vbo || !tess.ibo) {
        // A ring is left out because it stays mapped and UploadStream copies into it directly.
        if (Lists().mapped && !Lists().persistent && tess.vbo && tess.ibo) {
            // A window still mapped would be lost, and a mapped buffer takes
            // no sub-data upload.
            if (tess.verts && tess.verts != tess.cpuVerts.get()) {
                R_BindVBO(tess.vbo);
                glUnmapBuffer(GL_ARRAY_BUFFER);
            }
            if (tess.indexes && tess.indexes != tess.cpuIndexes.get()) {
                R_BindIBO(tess.ibo);
                glUnmapBuffer(GL_ELEMENT_ARRAY_BUFFER);
            }
        }
        tess.verts = tess.cpuVerts.get();
        tess.indexes = tess.cpuIndexes.get();
        return;
    }
    // Null means that no memory is assigned. A pointer already set is kept, so repeated calls do
    // not use up further windows, and a batch forced into the processor arrays stays there until
    // it is uploaded.
    if (!tess.verts) {
        R_BindVBO(tess.vbo);
        tess.verts = MapWindow<TessVertex>(GL_ARRAY_BUFFER, tess.vertexRing, tess.vertexesWritten,
                                           SHADER_MAX_VERTEXES, STREAM_VERTEXES, VERTEX_SIZE);
        if (!tess.verts) {
            Log::Warn("Tess_MapStreamBuffers: the stream vertex buffer could not be mapped");
            tess.verts = tess.cpuVerts.get();
        }
    }
    if (!tess.indexes) {
        R_BindIBO(tess.ibo);
        tess.indexes = MapWindow<uint32_t>(GL_ELEMENT_ARRAY_BUFFER, tess.indexRing, tess.indexesWritten,
                                           SHADER_MAX_INDEXES, STREAM_INDEXES, INDEX_SIZE);
        if (!tess.indexes) {
            Log::Warn("Tess_MapStreamBuffers: the stream index buffer could not be mapped");
            tess.indexes = tess.cpuIndexes.get();
        }
    }
}

// Uploads the collected batch and binds it for drawing. In the mapped modes the pointers become
// null afterwards, so Tess_MapStreamBuffers must run before the next batch is written.
void Tess_UpdateVBOs() {
    Tessellator& tess = R_Tess();
    Trace("--- Tess_UpdateVBOs( ) ---\n");
    if (!tess.vbo || !tess.ibo) {
        // A back end running before the renderer's start-up made them.
        R_InitVBOs();
    }
    // Read after the possible R_InitVBOs call, which may change it.
    const bool mapped = Lists().mapped;
    // An empty or oversized batch is not uploaded; its window and pointer stay as they are.
    if (tess.verts && tess.numVertexes >= 1 && tess.numVertexes <= SHADER_MAX_VERTEXES) {
        if (Tracing()) {
            GLIMP_LOGCOMMENT(fmt::sprintf("glBufferSubData( vbo = '%s', numVertexes = %i )\n", tess.vbo->name,
                                          tess.numVertexes)
                                 .c_str());
        }
        R_BindVBO(tess.vbo);
        const bool inCpu = tess.verts == tess.cpuVerts.get();
        UploadStream(GL_ARRAY_BUFFER, tess.vertexRing, tess.vertexesWritten, tess.vertexBase, tess.numVertexes,
                     SHADER_MAX_VERTEXES, STREAM_VERTEXES, VERTEX_SIZE, tess.cpuVerts.get(), inCpu);
        // Without mapping the pointer keeps naming the processor array, which serves every batch.
        if (mapped) {
            tess.verts = nullptr;
        }
        GL_CheckErrors();
    }
    if (tess.indexes && tess.numIndexes >= 1 && tess.numIndexes <= SHADER_MAX_INDEXES) {
        R_BindIBO(tess.ibo);
        const bool inCpu = tess.indexes == tess.cpuIndexes.get();
        UploadStream(GL_ELEMENT_ARRAY_BUFFER, tess.indexRing, tess.indexesWritten, tess.indexBase, tess.numIndexes,
                     SHADER_MAX_INDEXES, STREAM_INDEXES, INDEX_SIZE, tess.cpuIndexes.get(), inCpu);
        if (mapped) {
            tess.indexes = nullptr;
        }
        GL_CheckErrors();
    }
    // The draw reads the batch where it now lies.
    R_BindVBO(tess.vbo);
    R_BindIBO(tess.ibo);
    GL_SetStreamFirstVertex(tess.vertexBase);
    // R_BindVBO returns early when the stream is still bound, so the pointers are marked unset
    // here as well: vertexBase may have moved since the last batch.
    GL_StateCache().vertexAttribPointersSet = 0;
}

void R_ListVBOs() {
    auto& lists = Lists();
    Log::Notice(" size          name");
    Log::Notice("----------------------------------------------------------");
    // Sizes are 32-bit for each buffer, but their sum may pass 2 GiB.
    int64_t vertexesSize = 0, indexesSize = 0;
    for (const VBO* vbo : lists.vbos) {
        Log::Notice("%s %s", MegaBytes(vbo->size), vbo->name);
        vertexesSize += vbo->size;
    }
    for (const IBO* ibo : lists.ibos) {
        Log::Notice("%s %s", MegaBytes(ibo->size), ibo->name);
        indexesSize += ibo->size;
    }
    Log::Notice(" %i total VBOs", static_cast<int>(lists.vbos.size()));
    Log::Notice(" %s total vertices memory", MegaBytes(vertexesSize));
    Log::Notice(" %i total IBOs", static_cast<int>(lists.ibos.size()));
    Log::Notice(" %s total triangle indices memory", MegaBytes(indexesSize));
}

void R_VBOList_f() {
    R_ListVBOs();
}
