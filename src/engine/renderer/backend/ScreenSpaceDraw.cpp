#include "renderer/backend/ScreenSpaceDraw.h"

#include "renderer/platform/Vars.h"
#include "renderer/programs/GLShader.h"

using namespace Renderer;

namespace {

GLenum SourceFactor(uint32_t bits) {
    switch (bits & PassBits::SRCBLEND_BITS) {
        case 0x001: return GL_ZERO;
        case 0x002: return GL_ONE;
        case 0x004: return GL_DST_COLOR;
        case 0x008: return GL_ONE_MINUS_DST_COLOR;
        case 0x010: return GL_SRC_ALPHA;
        case 0x020: return GL_ONE_MINUS_SRC_ALPHA;
        case 0x040: return GL_DST_ALPHA;
        case 0x080: return GL_ONE_MINUS_DST_ALPHA;
        case 0x100: return GL_SRC_ALPHA_SATURATE;
        default: return GL_ONE;
    }
}

GLenum DestinationFactor(uint32_t bits) {
    switch (bits & PassBits::DSTBLEND_BITS) {
        case 0x00200: return GL_ZERO;
        case 0x00400: return GL_ONE;
        case 0x00800: return GL_SRC_COLOR;
        case 0x01000: return GL_ONE_MINUS_SRC_COLOR;
        case 0x02000: return GL_SRC_ALPHA;
        case 0x04000: return GL_ONE_MINUS_SRC_ALPHA;
        case 0x08000: return GL_DST_ALPHA;
        case 0x10000: return GL_ONE_MINUS_DST_ALPHA;
        default: return GL_ZERO;
    }
}

// A buffer for one draw.
class ScopedBuffer {
public:
    ScopedBuffer(GLenum target, GLsizeiptr size, const void* data) : target_(target) {
        glGenBuffers(1, &name_);
        glBindBuffer(target, name_);
        glBufferData(target, size, data, GL_STREAM_DRAW);
    }
    ScopedBuffer(const ScopedBuffer&) = delete;
    ScopedBuffer& operator=(const ScopedBuffer&) = delete;
    ~ScopedBuffer() {
        glBindBuffer(target_, 0);
        glDeleteBuffers(1, &name_);
    }

private:
    GLenum target_;
    GLuint name_ = 0;
};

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
    for (GLuint i = 4; i < 7; i++) {
        glDisableVertexAttribArray(i);
    }
    glVertexAttrib4f(4, 0, 0, 0, 0);
    glVertexAttrib3f(5, 0, 0, 0);
    glVertexAttrib4f(6, 0, 0, 0, 1);
    GLStateCache& cache = GL_StateCache();
    cache.vertexAttribsState = ATTR_POSITION | ATTR_TEXCOORD | ATTR_QTANGENT | ATTR_COLOR;
    // The stream buffer is gone after the draw: nothing is bound.
    cache.currentVBO = 0;
    cache.currentIBO = 0;
}

}  // namespace

void RB_PassState(uint32_t bits) {
    GL_State(bits);
    if (bits & (PassBits::SRCBLEND_BITS | PassBits::DSTBLEND_BITS)) {
        glEnable(GL_BLEND);
        glBlendFunc(SourceFactor(bits), DestinationFactor(bits));
    } else {
        glDisable(GL_BLEND);
    }
    if (bits & PassBits::DEPTHTEST_DISABLE) {
        glDisable(GL_DEPTH_TEST);
    } else {
        glEnable(GL_DEPTH_TEST);
    }
    GLenum func = GL_LEQUAL;
    switch (bits & PassBits::DEPTHFUNC_BITS) {
        case 0x00100000: func = GL_LESS; break;
        case 0x00200000: func = GL_EQUAL; break;
        case 0x00400000: func = GL_ALWAYS; break;
        default: break;
    }
    GLStateCache& cache = GL_StateCache();
    glDepthFunc(func);
    cache.depthFunc = func;
    bool depthMask = (bits & PassBits::DEPTHMASK_TRUE) != 0;
    glDepthMask(depthMask ? GL_TRUE : GL_FALSE);
    cache.depthMask = depthMask;
    GLenum mode = (bits & PassBits::POLYMODE_LINE) ? GL_LINE : GL_FILL;
    glPolygonMode(GL_FRONT_AND_BACK, mode);
    cache.polygonFace = GL_FRONT_AND_BACK;
    cache.polygonMode = mode;
    bool mask[4] = {!(bits & PassBits::REDMASK_FALSE), !(bits & PassBits::GREENMASK_FALSE),
                    !(bits & PassBits::BLUEMASK_FALSE), !(bits & PassBits::ALPHAMASK_FALSE)};
    glColorMask(mask[0], mask[1], mask[2], mask[3]);
    for (int i = 0; i < 4; i++) {
        cache.colorMask[i] = mask[i];
    }
}

void RB_PassViewport(int x, int y, int width, int height) {
    glViewport(x, y, width, height);
    glScissor(x, y, width, height);
}

Matrix4 RB_PassOrtho(float x, float y, float width, float height) {
    Matrix4 m;
    MatrixOrthoProjection(m, x, x + width, y, y + height, -99999.0f, 99999.0f);
    return m;
}

void RB_PassQuad(float x, float y, float width, float height) {
    TessVertex v[6];
    const float corners[4][2] = {{x, y}, {x + width, y}, {x + width, y + height}, {x, y + height}};
    const float st[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    const int order[6] = {0, 1, 2, 0, 2, 3};
    for (int i = 0; i < 6; i++) {
        int c = order[i];
        v[i].xyz = {corners[c][0], corners[c][1], 0.0f};
        v[i].texCoords[0] = st[c][0];
        v[i].texCoords[1] = st[c][1];
        v[i].qtangents[3] = 32767;
        for (uint8_t& b : v[i].color) {
            b = 255;
        }
    }
    RB_PassDrawVertexes(GL_TRIANGLES, v, 6);
}

bool RB_PassDrawVertexes(GLenum primitive, const TessVertex* vertexes, int count) {
    if (count <= 0) {
        return false;
    }
    ScopedBuffer buffer(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(count) * sizeof(TessVertex), vertexes);
    SetTessVertexPointers();
    glDrawArrays(primitive, 0, count);
    R_Statistics().c_drawElements++;
    return true;
}

bool RB_PassTracing() {
    return IntOf(Vars().r_logFile) != 0;
}

void RB_PassTrace(const char* text) {
    if (RB_PassTracing()) {
        GL_LogTraceComment(text);
    }
}

void RB_PassCheckErrors(const char* file, int line) {
    if (IntOf(Vars().r_checkGLErrors) > 0) {
        GL_ReportErrors(file, line);
    }
}
