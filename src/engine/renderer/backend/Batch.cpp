// The batch: opening it for a shader, closing it through its stage
// iterator with the wireframe overlays of the debug variables, and the GL
// draw of its indexes.

#include "renderer/backend/Batch.h"

#include "renderer/backend/BackendVars.h"
#include "renderer/platform/Vars.h"
#include "renderer/programs/Catalogue.h"

namespace {

const float batchColors[8][4] = {
    {0.2f, 0.2f, 0.2f, 1.0f}, {1.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f, 1.0f}, {1.0f, 1.0f, 0.0f, 1.0f},
    {0.0f, 0.0f, 1.0f, 1.0f}, {0.0f, 1.0f, 1.0f, 1.0f}, {1.0f, 0.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f, 1.0f},
};

VertexAttribLayout StreamLayout() {
    VertexAttribLayout layout;
    layout.name = "tessVertexArray_VBO";
    layout.isStream = true;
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

}  // namespace

GLBuffer::~GLBuffer() {
    Release();
}

void GLBuffer::Release() {
    if (name && glDeleteBuffers) {
        glDeleteBuffers(1, &name);
    }
    name = 0;
}

GLuint GLBuffer::Get() {
    if (!name) {
        glGenBuffers(1, &name);
    }
    return name;
}

Batch& RB_Batch() {
    static Batch batch;
    return batch;
}

const VertexAttribLayout& RB_StreamLayout() {
    static const VertexAttribLayout layout = StreamLayout();
    return layout;
}

void RB_ShutdownBatch() {
    Batch& b = RB_Batch();
    b.streamVBO.Release();
    b.streamIBO.Release();
    b.surfaceShader = nullptr;
    b.lightShader = nullptr;
    b.geometry.Reset();
    b.colorGradePBO.Release();
}

void Tess_UpdateVBOs() {
    Batch& b = RB_Batch();
    Tessellator& t = b.geometry;
    GL_LogTraceComment("--- Tess_UpdateVBOs( ) ---\n");
    GL_BindVertexBuffer(b.streamVBO.Get(), &RB_StreamLayout());
    GL_BindIndexBuffer(b.streamIBO.Get(), true);
    GL_SetStreamFirstVertex(0);
    // A fresh store each batch: the driver keeps the previous one for draws
    // still in flight.
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(t.numVertexes) * sizeof(TessVertex), t.verts,
                 GL_STREAM_DRAW);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(t.numIndexes) * sizeof(uint32_t), t.indexes,
                 GL_STREAM_DRAW);
    // The pointers of a stream buffer are set again for every batch.
    GL_StateCache().vertexAttribPointersSet = 0;
}

bool RB_BatchUsesStream() {
    GLStateCache& c = GL_StateCache();
    return !c.currentVBO || !c.currentIBO || c.currentVBOLayout == &RB_StreamLayout();
}

void Tess_Begin(StageIterator iterator, shader_t* surfaceShader, shader_t* lightShader, bool skipTangents,
                int lightmapNum, int fogNum, bool bspSurface) {
    Batch& b = RB_Batch();
    Tessellator& t = b.geometry;
    if (t.numIndexes || t.numVertexes || t.multiDraw.count) {
        Log::Warn("Tess_Begin: unflushed data: numVertexes=%d numIndexes=%d multiDrawPrimitives=%d",
                  t.numVertexes, t.numIndexes, t.multiDraw.count);
    }
    b.iterator = iterator;
    t.numIndexes = 0;
    t.numVertexes = 0;
    t.multiDraw.Clear();
    t.skipTangents = skipTangents;
    b.lightmapNum = lightmapNum;
    b.fogNum = fogNum;
    b.bspSurface = bspSurface;
    b.lightShader = lightShader;
    if (surfaceShader) {
        shader_t* s = RB_RemappedShader(surfaceShader);
        if (s->isSky) {
            b.iterator = &Tess_StageIteratorSky;
        }
        b.surfaceShader = s;
    } else {
        b.surfaceShader = nullptr;
    }
    t.verts = t.cpuVerts.get();
    t.indexes = t.cpuIndexes.get();
    b.mapped = true;
    if (!b.iterator) {
        Sys::Error("tess.stageIteratorFunc == NULL");
    }
    t.end = [] { Tess_End(); };
    t.begin = [] {
        Batch& again = RB_Batch();
        Tess_Begin(again.iterator, again.surfaceShader, again.lightShader, again.geometry.skipTangents,
                   again.lightmapNum, again.fogNum, again.bspSurface);
    };
    if (GL_TraceEnabled()) {
        GL_LogTraceComment(fmt::sprintf("--- Tess_Begin( surfaceShader = %s, lightShader = %s, skipTangents = %i, "
                                        "lightmapNum = %i, fogNum = %i) ---\n",
                                        b.surfaceShader ? b.surfaceShader->name : "NULL",
                                        lightShader ? lightShader->name : "NULL", skipTangents ? 1 : 0, lightmapNum,
                                        fogNum)
                               .c_str());
    }
}

namespace {

void DrawTris() {
    Batch& b = RB_Batch();
    GL_LogTraceComment("--- DrawTris ---\n");
    GLShader_generic* program = gl_genericShader;
    if (!program) {
        return;
    }
    program->GLCompileMacro_USE_VERTEX_SKINNING::SetEnabled(b.geometry.vboVertexSkinning);
    program->GLCompileMacro_USE_VERTEX_ANIMATION::SetEnabled(b.geometry.vboVertexAnimation);
    program->GLCompileMacro_USE_TCGEN_ENVIRONMENT::SetEnabled(false);
    program->GLCompileMacro_USE_TCGEN_LIGHTMAP::SetEnabled(false);
    program->GLCompileMacro_USE_DEPTH_FADE::SetEnabled(false);
    GL_BindProgram(program, b.surfaceShader ? RB_ShaderDeformIndex(b.surfaceShader) : 0);
    GL_State(GLSTATE_DEPTHMASK_TRUE | GLSTATE_POLYMODE_LINE);
    program->SetUniform_AlphaThreshold(1.5f);
    const float* color;
    static const float red[4] = {1, 0, 0, 1}, blue[4] = {0, 0, 1, 1}, white[4] = {1, 1, 1, 1};
    if (RB_Int(RB_Vars().r_showBatches) || RB_Int(RB_Vars().r_showLightBatches)) {
        color = batchColors[std::abs(R_Statistics().c_batches % 8)];
    } else if (!GL_StateCache().currentVBO) {
        color = white;
    } else if (GL_StateCache().currentVBOLayout == &RB_StreamLayout()) {
        color = red;
    } else {
        color = blue;
    }
    program->SetUniform_Color(color);
    program->SetUniform_ColorModulate(8, 7);
    program->SetUniform_ModelMatrix(RB_State().orientation.transformMatrix.m);
    program->SetUniform_ModelViewProjectionMatrix(GL_ModelViewProjectionMatrix().m);
    if (b.geometry.vboVertexSkinning) {
        program->SetUniform_Bones(b.geometry.numBones * 2, reinterpret_cast<const float*>(b.geometry.bones));
    }
    if (b.geometry.vboVertexAnimation) {
        program->SetUniform_VertexInterpolation(GL_StateCache().vertexAttribsInterpolation);
    }
    GL_BindToTMU(0, R_Builtins().whiteImage);
    Matrix4 identity;
    MatrixIdentity(identity);
    program->SetUniform_TextureMatrix(identity.m);
    GL_VertexAttribPointers(program->BindVertexAttribs());
    glDepthRange(0, 0);
    Tess_SubmitDraw();
    glDepthRange(0, 1);
}

}  // namespace

void Tess_End() {
    Batch& b = RB_Batch();
    Tessellator& t = b.geometry;
    if ((t.numIndexes == 0 || t.numVertexes == 0) && t.multiDraw.count == 0 && !b.skyFlush) {
        return;
    }
    int debugSort = RB_Int(RB_Vars().r_debugSort);
    bool skip = debugSort && b.surfaceShader && b.surfaceShader->sort > debugSort;
    if (!skip) {
        R_Statistics().c_batches++;
        b.iterator();
        RB_CheckErrors(__FILE__, __LINE__);
        StageIterator it = b.iterator;
        bool overlay = RB_Int(RB_Vars().r_showTris) || RB_Int(RB_Vars().r_showBatches) ||
                       (RB_Int(RB_Vars().r_showLightBatches) && it == &Tess_StageIteratorLighting);
        if (overlay && it != &Tess_StageIteratorDebug && it != &Tess_StageIteratorShadowFill &&
            it != &Tess_StageIteratorDummy && it != &Tess_StageIteratorSky) {
            DrawTris();
        }
    }
    Tess_ResetAndUnmap();
    GL_LogTraceComment("--- Tess_End ---\n");
    RB_CheckErrors(__FILE__, __LINE__);
}

void Tess_ResetAndUnmap() {
    Batch& b = RB_Batch();
    b.geometry.Reset();
    b.skyFlush = false;
    b.mapped = false;
}

void Tess_SubmitDraw() {
    Batch& b = RB_Batch();
    Tessellator& t = b.geometry;
    RendererStatistics& stats = R_Statistics();
    if ((t.numIndexes == 0 || t.numVertexes == 0) && t.multiDraw.count == 0) {
        return;
    }
    GLStateCache& c = GL_StateCache();
    if (c.currentVBO && c.currentIBO) {
        if (t.multiDraw.count > 0) {
            glMultiDrawElements(GL_TRIANGLES, t.multiDraw.indexCounts, GL_UNSIGNED_INT,
                                reinterpret_cast<const void* const*>(t.multiDraw.byteOffsets), t.multiDraw.count);
            stats.c_multiDrawElements++;
            stats.c_multiDrawPrimitives += t.multiDraw.count;
            stats.c_vboVertexes += t.numVertexes;
            for (int i = 0; i < t.multiDraw.count; i++) {
                stats.c_multiVboIndexes += t.multiDraw.indexCounts[i];
                stats.c_indexes += t.multiDraw.indexCounts[i];
            }
        } else {
            glDrawRangeElements(GL_TRIANGLES, 0, t.numVertexes, t.numIndexes, GL_UNSIGNED_INT, nullptr);
            stats.c_drawElements++;
            stats.c_vboVertexes += t.numVertexes;
            stats.c_vboIndexes += t.numIndexes;
        }
    } else {
        // A core profile draws only from buffers: upload first.
        Tess_UpdateVBOs();
        glDrawElements(GL_TRIANGLES, t.numIndexes, GL_UNSIGNED_INT, nullptr);
        stats.c_drawElements++;
    }
    stats.c_indexes += t.numIndexes;
    stats.c_verts += t.numVertexes;
}

void Tess_StageIteratorDummy() {
    Log::Warn("non-drawing tessellation overflow");
}

Tessellator& RB_Tess() {
    return RB_Batch().geometry;
}

void RB_CheckErrors(const char* file, int line) {
    if (Renderer::IntOf(Renderer::Vars().r_checkGLErrors) > 0) {
        GL_ReportErrors(file, line);
    }
}

void RB_Shutdown() {
    RB_ShutdownBatch();
}
