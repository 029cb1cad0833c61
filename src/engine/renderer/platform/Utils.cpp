/*
 * Holds small helpers used across the renderer: GL error reporting, two GL state setters, a grid
 * transpose, a checked copy for video blocks and two vector normalizers. The setters share the
 * record from GL_StateCache, which stays true only while other code that changes the same GL state
 * updates it too.
 */
#include <cmath>
#include <utility>

#include "renderer/backend/backend.h"
#include "renderer/platform/Vars.h"
#include "renderer/platform/platform.h"
#include "renderer/resources/resources.h"

using namespace Renderer;

namespace {

// Null means the code has no name here; GL_ReportErrors then prints the number, so 0x507 is logged
// as "0x507".
const char* GLErrorName(GLenum error) {
    switch (error) {
        case GL_INVALID_ENUM: return "GL_INVALID_ENUM";
        case GL_INVALID_VALUE: return "GL_INVALID_VALUE";
        case GL_INVALID_OPERATION: return "GL_INVALID_OPERATION";
        case GL_STACK_OVERFLOW: return "GL_STACK_OVERFLOW";
        case GL_STACK_UNDERFLOW: return "GL_STACK_UNDERFLOW";
        case GL_OUT_OF_MEMORY: return "GL_OUT_OF_MEMORY";
        case GL_INVALID_FRAMEBUFFER_OPERATION: return "GL_INVALID_FRAMEBUFFER_OPERATION";
        default: return nullptr;
    }
}

}  // namespace

void GL_ReportErrors(const char* file, int line) {
    if (IntOf(Vars().r_checkGLErrors) <= 0) {
        return;
    }
    // GL can hold several error flags and each call clears one, so stopping after the first would
    // blame the rest on a later check.
    for (GLenum error = glGetError(); error != GL_NO_ERROR; error = glGetError()) {
        const char* name = GLErrorName(error);
        std::string text = name ? name : fmt::sprintf("0x%X", error);
        Log::Warn("OpenGL error %s detected at %s:%d", text, file, line);
    }
}

void GL_PolygonMode(GLenum mode) {
    GLStateCache& cache = GL_StateCache();
    // The face is compared too, since a mode cached for one face says nothing about the other.
    if (cache.polygonFace == GL_FRONT_AND_BACK && cache.polygonMode == mode) {
        return;
    }
    cache.polygonFace = GL_FRONT_AND_BACK;
    cache.polygonMode = mode;
    glPolygonMode(GL_FRONT_AND_BACK, mode);
}

void GL_ClearColor(float r, float g, float b) {
    GLStateCache& cache = GL_StateCache();
    if (cache.clearColor[0] == r && cache.clearColor[1] == g && cache.clearColor[2] == b && cache.clearColor[3] == 1.0f) {
        return;
    }
    cache.clearColor[0] = r;
    cache.clearColor[1] = g;
    cache.clearColor[2] = b;
    cache.clearColor[3] = 1.0f;
    glClearColor(r, g, b, 1.0f);
}

// Cells are grid[row][column]. The square part is swapped and the overhang copied: for width 3,
// height 2, [0][1] and [1][0] swap, then [0][2] goes to [2][0] and [1][2] to [2][1]. The sizes
// come by value, so the caller exchanges its own width and height.
void R_TransposeCellGrid(CellGridVertex (*grid)[MAX_GRID_SIZE], int width, int height) {
    if (width > height) {
        for (int i = 0; i < height; i++) {
            for (int j = i + 1; j < width; j++) {
                if (j < height) {
                    std::swap(grid[j][i], grid[i][j]);
                } else {
                    grid[j][i] = grid[i][j];
                }
            }
        }
    } else {
        for (int i = 0; i < width; i++) {
            for (int j = i + 1; j < height; j++) {
                if (j < width) {
                    std::swap(grid[i][j], grid[j][i]);
                } else {
                    grid[i][j] = grid[j][i];
                }
            }
        }
    }
}

void ROQ_CheckedCopy8(const uint8_t* block, size_t blockOffset, uint8_t* dest, size_t destSize, size_t destOffset) {
    // An empty destination is bad video data, not a program fault: the
    // decoder's own error ends the video instead of the process.
    if (!dest || destSize == 0) {
        throw RoQError("ROQ checked_memcpy: zero-length buffer");
    }
    ROQ_CheckedCopy(dest, destSize, destOffset, block, 4096, blockOffset, 8);
}

float R_NormalizeVector3(Vec3& v) {
    float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    // A zero vector stays as it is and yields 0, which avoids a division by zero.
    if (length != 0.0f) {
        float inverse = 1.0f / length;
        v.x *= inverse;
        v.y *= inverse;
        v.z *= inverse;
    }
    return length;
}

void R_FastNormalizeVector3(Vec3& v) {
    float lengthSquared = v.x * v.x + v.y * v.y + v.z * v.z;
    if (lengthSquared != 0.0f) {
        float inverse = 1.0f / std::sqrt(lengthSquared);
        v.x *= inverse;
        v.y *= inverse;
        v.z *= inverse;
    }
}
