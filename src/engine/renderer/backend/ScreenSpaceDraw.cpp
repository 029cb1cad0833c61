/*
 * Draws rectangles and loose vertex lists for the back end's passes, and gates their trace lines
 * and error checks on settings. A rectangle goes through the tessellator: the generic quad is
 * stretched by a model-view matrix and submitted at once. A vertex list bypasses it and streams
 * through one shared buffer with raw GL calls, so the state cache has to be corrected by hand. The
 * caller binds the program before either kind of draw.
 */
#include "renderer/backend/ScreenSpaceDraw.h"

#include "renderer/backend/backend.h"
#include "renderer/gl/GLObjects.h"
#include "renderer/world/world.h"

#include "renderer/gl/Vars.h"
#include "renderer/programs/GLShader.h"

using namespace Renderer;

namespace {

// The one buffer the passes' own vertexes stream through: each draw
// replaces its store, so the driver never waits on the draw before.
struct StreamBuffer {
    StreamBuffer() = default;
    // A copy would hold the same GL name and delete it a second time.
    StreamBuffer(const StreamBuffer&) = delete;
    StreamBuffer& operator=(const StreamBuffer&) = delete;
    ~StreamBuffer() { Release(); }
    void Release() { RB_ReleasePassObject(name); }
    GLBuffer name;
};

StreamBuffer& PassStream() {
    // Built on first use and without a GL name; RB_PassDrawVertexes generates one when it finds
    // none.
    static StreamBuffer buffer;
    return buffer;
}

// The stream buffer must be bound to GL_ARRAY_BUFFER here, because glVertexAttribPointer records
// whichever buffer is bound at the call.
void SetTessVertexPointers() {
    const GLsizei stride = sizeof(TessVertex);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(TessVertex, xyz)));
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(TessVertex, texCoords)));
    glEnableVertexAttribArray(2);
    glVertexAttribPointer(2, 4, GL_SHORT, GL_TRUE, stride, reinterpret_cast<void*>(offsetof(TessVertex, qtangents)));
    glEnableVertexAttribArray(3);
    glVertexAttribPointer(3, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride, reinterpret_cast<void*>(offsetof(TessVertex, color)));
    // TessVertex feeds only attributes 0 to 3. With their arrays off, 4 to 6 read the constants
    // set below instead of pointers left by an earlier draw.
    for (GLuint i = 4; i < 7; i++) {
        glDisableVertexAttribArray(i);
    }
    glVertexAttrib4f(4, 0, 0, 0, 0);
    glVertexAttrib3f(5, 0, 0, 0);
    glVertexAttrib4f(6, 0, 0, 0, 1);
    // The raw calls above went past the cache, so its record is rewritten to match what GL now
    // holds.
    GLStateCache& cache = GL_StateCache();
    cache.vertexAttribsState = ATTR_POSITION | ATTR_TEXCOORD | ATTR_QTANGENT | ATTR_COLOR;
    // The stream buffer is unbound after the draw: nothing is bound.
    cache.currentVBO = 0;
    cache.currentIBO = 0;
    cache.currentVBOLayout = nullptr;
    cache.vertexAttribPointersSet = 0;
}

}  // namespace

void RB_PassViewport(int x, int y, int width, int height) {
    GL_SetViewport(x, y, width, height);
    GL_SetScissor(x, y, width, height);
}

Matrix4 RB_PassOrtho(float x, float y, float width, float height) {
    Matrix4 m;
    MatrixOrthoProjection(m, x, x + width, y, y + height, -99999.0f, 99999.0f);
    return m;
}

void Tess_InstantQuad(u_ModelViewProjectionMatrix& program, float x, float y, float width, float height) {
    GL_LogTraceComment("--- Tess_InstantQuad ---\n");
    Tess_ResetAndUnmap();
    Matrix4 quad;
    MatrixIdentity(quad);
    // Column-major scale and translation: with x 10 and width 100, the quad's 0..1 edge runs from
    // 10 to 110.
    quad[0] = width;
    quad[5] = height;
    quad[12] = x;
    quad[13] = y;
    GL_LoadModelViewMatrix(quad);
    // Read only after the quad's matrix is loaded, since the product depends on it.
    program.SetUniform_ModelViewProjectionMatrix(GL_ModelViewProjectionMatrix().m);
    RB_TessellateSurface(R_SurfaceTypeOf(R_GenericQuad()));
    GL_VertexAttribPointers(ATTR_POSITION | ATTR_TEXCOORD | ATTR_COLOR);
    Tess_SubmitDraw();
    RB_PASS_CHECK_ERRORS();
    Tess_ResetAndUnmap();
    // The batches after it write their own vertexes: none may draw from the
    // quad's buffers.
    R_BindNullVBO();
    R_BindNullIBO();
}

void RB_PassQuad(u_ModelViewProjectionMatrix& program, const Matrix4& projection, float x, float y, float width,
                 float height) {
    GL_PushMatrix();
    GL_LoadProjectionMatrix(projection);
    Tess_InstantQuad(program, x, y, width, height);
    GL_PopMatrix();
}

bool RB_PassDrawVertexes(GLenum primitive, const TessVertex* vertexes, int count) {
    if (count <= 0) {
        return false;
    }
    // The world's buffer records learn that their buffers are unbound.
    R_BindNullVBO();
    R_BindNullIBO();
    GLBuffer& stream = PassStream().name;
    if (!stream) {
        stream.Generate();
    }
    glBindBuffer(GL_ARRAY_BUFFER, stream);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(count) * sizeof(TessVertex), vertexes, GL_STREAM_DRAW);
    SetTessVertexPointers();
    glDrawArrays(primitive, 0, count);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    R_Statistics().c_drawElements++;
    return true;
}

void RB_ReleasePassStream() {
    PassStream().Release();
}

bool RB_PassTracing() {
    return GL_TraceEnabled();
}

void RB_PassTrace(const char* text) {
    // Callers that format their text test RB_PassTracing themselves first, which saves the
    // formatting when tracing is off.
    if (RB_PassTracing()) {
        GL_LogTraceComment(text);
    }
}

void RB_PassCheckErrors(const char* file, int line) {
    if (IntOf(Vars().r_checkGLErrors) > 0) {
        GL_ReportErrors(file, line);
    }
}
