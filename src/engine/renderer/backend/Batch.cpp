// The batch: opening it for a shader, closing it through its stage
// iterator with the wireframe overlays of the debug variables, and the GL
// draw of its indexes.

#include "renderer/backend/Batch.h"
#include "renderer/backend/Passes.h"
#include "renderer/backend/ScreenSpaceDraw.h"

#include "renderer/gl/Vars.h"
#include "renderer/programs/Catalogue.h"

namespace {

// Indexed by the running batch count modulo 8, so neighbouring batches differ: batch 10 takes
// entry 2, green.
const float batchColors[8][4] = {
    {0.2f, 0.2f, 0.2f, 1.0f}, {1.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f, 1.0f}, {1.0f, 1.0f, 0.0f, 1.0f},
    {0.0f, 0.0f, 1.0f, 1.0f}, {0.0f, 1.0f, 1.0f, 1.0f}, {1.0f, 0.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f, 1.0f},
};

}  // namespace

const VertexAttribLayout& RB_StreamLayout() {
    return R_StreamLayout();
}

Batch& RB_Batch() {
    static Batch batch;
    return batch;
}

// The shader pointers are borrowed and only dropped, while the pixel buffer is a GL object and has
// to go while the context lives.
void RB_ShutdownBatch() {
    Batch& b = RB_Batch();
    b.surfaceShader = nullptr;
    b.lightShader = nullptr;
    b.colorGradePBO.Reset();
}

// One missing buffer, or one of the tessellator's own two, is enough to count as streaming.
bool RB_BatchUsesStream() {
    Tessellator& t = RB_Tess();
    return !R_BoundVBO() || !R_BoundIBO() || R_BoundVBO() == t.vbo || R_BoundIBO() == t.ibo;
}

// Opens a batch and maps the stream buffers for it. Callers must have ended the previous batch:
// geometry still pending is only warned about and then dropped by the zeroed counts. The iterator
// may be null only if the shader turns out to be a sky, which brings its own; otherwise Sys::Error
// is raised.
void Tess_Begin(StageIterator iterator, shader_t* surfaceShader, shader_t* lightShader, bool skipTangents,
                int lightmapNum, int fogNum, bool bspSurface) {
    Batch& b = RB_Batch();
    Tessellator& t = RB_Tess();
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
        // The remap target decides, not the shader asked for: a shader remapped to a sky gets the
        // sky iterator whatever the caller passed.
        if (s->isSky) {
            b.iterator = &Tess_StageIteratorSky;
        }
        b.surfaceShader = s;
    } else {
        b.surfaceShader = nullptr;
    }
    Tess_MapStreamBuffers(b.surfaceShader && b.surfaceShader->autoSpriteMode != 0);
    b.mapped = true;
    if (!b.iterator) {
        Sys::Error("tess.stageIteratorFunc == NULL");
    }
    // These two let geometry code flush a full batch and go on in a new one without knowing Batch.
    // The begin hook reads its iterator, shaders and numbers back from the record, which works
    // because Tess_ResetAndUnmap leaves those fields alone.
    t.end = [] { Tess_End(); };
    t.begin = [] {
        Batch& again = RB_Batch();
        Tess_Begin(again.iterator, again.surfaceShader, again.lightShader, RB_Tess().skipTangents,
                   again.lightmapNum, again.fogNum, again.bspSurface);
    };
    // Tested first so that the string is not formatted while tracing is off.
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

// Draws the geometry of the open batch a second time, as lines. It must run after the stage
// iterator and before Tess_ResetAndUnmap, while the buffers and counts still describe the batch.
void DrawTris() {
    Batch& b = RB_Batch();
    GL_LogTraceComment("--- DrawTris ---\n");
    GLShader_generic* program = gl_genericShader;
    if (!program) {
        return;
    }
    program->GLCompileMacro_USE_VERTEX_SKINNING::SetEnabled(RB_Tess().vboVertexSkinning);
    program->GLCompileMacro_USE_VERTEX_ANIMATION::SetEnabled(RB_Tess().vboVertexAnimation);
    program->GLCompileMacro_USE_TCGEN_ENVIRONMENT::SetEnabled(false);
    program->GLCompileMacro_USE_TCGEN_LIGHTMAP::SetEnabled(false);
    program->GLCompileMacro_USE_DEPTH_FADE::SetEnabled(false);
    GL_BindProgram(program, b.surfaceShader ? RB_ShaderDeformIndex(b.surfaceShader) : 0);
    GL_State(GLSTATE_DEPTHMASK_TRUE | GLSTATE_POLYMODE_LINE);
    program->SetUniform_AlphaThreshold(1.5f);
    const float* color;
    static const float red[4] = {1, 0, 0, 1}, blue[4] = {0, 0, 1, 1}, white[4] = {1, 1, 1, 1};
    // Either batch view colours by batch number. Otherwise the colour tells where the vertexes
    // come from: white for no bound buffer, red for the stream buffer, blue for any other buffer.
    if (RB_Int(RB_Vars().r_showBatches) || RB_Int(RB_Vars().r_showLightBatches)) {
        color = batchColors[std::abs(R_Statistics().c_batches % 8)];
    } else if (!R_BoundVBO()) {
        color = white;
    } else if (R_BoundVBO() == RB_Tess().vbo) {
        color = red;
    } else {
        color = blue;
    }
    program->SetUniform_Color(color);
    program->SetUniform_ColorModulate(8, 7);
    program->SetUniform_ModelMatrix(RB_State().orientation.transformMatrix.m);
    program->SetUniform_ModelViewProjectionMatrix(GL_ModelViewProjectionMatrix().m);
    if (RB_Tess().vboVertexSkinning) {
        program->SetUniform_Bones(RB_Tess().numBones * 2, reinterpret_cast<const float*>(RB_Tess().bones));
    }
    if (RB_Tess().vboVertexAnimation) {
        program->SetUniform_VertexInterpolation(GL_StateCache().vertexAttribsInterpolation);
    }
    GL_BindToTMU(0, R_Builtins().whiteImage);
    Matrix4 identity;
    MatrixIdentity(identity);
    program->SetUniform_TextureMatrix(identity.m);
    GL_VertexAttribPointers(program->BindVertexAttribs());
    // A depth range of 0 to 0 puts each line at the nearest depth, so lines behind other surfaces
    // show through too. The full range is restored after the draw.
    glDepthRange(0, 0);
    Tess_SubmitDraw();
    glDepthRange(0, 1);
}

}  // namespace

// Draws the open batch through its iterator and closes it. An empty batch returns early and stays
// open and mapped, so the next geometry can still go into it; skyFlush lets a sky through that has
// no geometry of its own.
void Tess_End() {
    Batch& b = RB_Batch();
    Tessellator& t = RB_Tess();
    if ((t.numIndexes == 0 || t.numVertexes == 0) && t.multiDraw.count == 0 && !b.skyFlush) {
        return;
    }
    int debugSort = RB_Int(RB_Vars().r_debugSort);
    // With r_debugSort 3, a shader with sort 4 is not drawn, but its batch is still reset below,
    // so its geometry does not leak into the next one.
    bool skip = debugSort && b.surfaceShader && b.surfaceShader->sort > debugSort;
    if (!skip) {
        R_Statistics().c_batches++;
        b.iterator();
        RB_CheckErrors(__FILE__, __LINE__);
        StageIterator it = b.iterator;
        bool overlay = RB_Int(RB_Vars().r_showTris) || RB_Int(RB_Vars().r_showBatches) ||
                       (RB_Int(RB_Vars().r_showLightBatches) && it == &Tess_StageIteratorLighting);
        // The overlay is left out for the debug, shadow, dummy and sky iterators, even when
        // r_showTris is on.
        if (overlay && it != &Tess_StageIteratorDebug && it != &Tess_StageIteratorShadowFill &&
            it != &Tess_StageIteratorDummy && it != &Tess_StageIteratorSky) {
            DrawTris();
        }
    }
    Tess_ResetAndUnmap();
    GL_LogTraceComment("--- Tess_End ---\n");
    RB_CheckErrors(__FILE__, __LINE__);
}

// Closes the batch without drawing it. The iterator and shaders stay in the record, so a batch can
// be reopened with the same settings; a cleared mapped flag tells Begin2D to do so.
void Tess_ResetAndUnmap() {
    Batch& b = RB_Batch();
    Tessellator& t = RB_Tess();
    t.Reset();
    // Releases a window still mapped; the next batch maps a fresh one.
    Tess_MapStreamBuffers(true);
    // Both pointers led into the mapped window and are dead once it is released.
    t.verts = nullptr;
    t.indexes = nullptr;
    b.skyFlush = false;
    b.mapped = false;
}

// Issues the GL draw but resets nothing, so one batch can be drawn several times: once for each
// stage, and once more by DrawTris.
void Tess_SubmitDraw() {
    Tessellator& t = RB_Tess();
    RendererStatistics& stats = R_Statistics();
    if ((t.numIndexes == 0 || t.numVertexes == 0) && t.multiDraw.count == 0) {
        return;
    }
    if (R_BoundVBO() && R_BoundIBO()) {
        if (t.multiDraw.count > 0) {
            // Several index ranges of the bound buffer go out in one call, each with its own count
            // and byte offset.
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
            // Stream batches share one index buffer and start at indexBase: 300 indexes in means
            // byte 1200. In any other index buffer the draw starts at byte 0.
            uintptr_t offset = R_BoundIBO() == t.ibo ? static_cast<uintptr_t>(t.indexBase) * sizeof(uint32_t) : 0;
            glDrawRangeElements(GL_TRIANGLES, 0, t.numVertexes, t.numIndexes, GL_UNSIGNED_INT,
                                reinterpret_cast<const void*>(offset));
            stats.c_drawElements++;
            stats.c_vboVertexes += t.numVertexes;
            stats.c_vboIndexes += t.numIndexes;
        }
    } else {
        // A core profile draws only from buffers: without them there is
        // nothing to draw from.
        Log::Warn("Tess_SubmitDraw: no vertex or index buffer bound");
    }
    stats.c_indexes += t.numIndexes;
    stats.c_verts += t.numVertexes;
}

// For batches whose geometry is collected but not meant to be drawn. Being called means that such
// a batch was ended with data still in it.
void Tess_StageIteratorDummy() {
    Log::Warn("non-drawing tessellation overflow");
}

Tessellator& RB_Tess() {
    return R_Tess();
}

// Off unless r_checkGLErrors is above 0, since asking GL for errors can stall the driver.
void RB_CheckErrors(const char* file, int line) {
    if (Renderer::IntOf(Renderer::Vars().r_checkGLErrors) > 0) {
        GL_ReportErrors(file, line);
    }
}

// The batch's pixel buffer is a GL object, so this has to run before the context is destroyed.
void RB_Shutdown() {
    RB_ShutdownBatch();
    RB_ReleasePassSamplers();
    RB_ReleasePassStream();
    RB_ReleaseDynamicLightBuffer();
    RB_WorldImages() = WorldImages{};
}
