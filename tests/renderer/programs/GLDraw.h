/*
 * Gives a pixel test its drawing state: the usual path is to make a FloatTarget, which leaves its
 * framebuffer and viewport current, bind Texture objects to units, draw a Quad and read the result
 * back as floats. Nothing here makes a context or selects a program, so both must be current
 * before these calls. The classes share GL state rather than C++ state: unit 31 is the scratch
 * unit for creating textures, and unit 0 is left active afterwards. The objects delete their GL
 * names when destroyed, so they must go before the context does.
 */
#pragma once

// Drawing helpers for the pixel tests: a float render target, textures made
// from float data, and a quad with every vertex attribute the programs read.

#include <GL/glew.h>

#include <array>
#include <vector>

#include "support/GLTestContext.h"

namespace ProgramsTest {

// Clear and Complete act on whichever framebuffer is bound, not on fbo_, so a target made later
// takes over these calls from an earlier one.
class FloatTarget {
public:
    FloatTarget(int width, int height) {
        glActiveTexture(GL_TEXTURE31);
        glGenTextures(1, &texture_);
        glBindTexture(GL_TEXTURE_2D, texture_);
        // The 32-bit float format keeps negative results and results above 1, which an 8-bit
        // target would clamp. The null pointer only reserves storage: texels are undefined until
        // Clear or a draw writes them.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, width, height, 0, GL_RGBA, GL_FLOAT, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glActiveTexture(GL_TEXTURE0);
        glGenFramebuffers(1, &fbo_);
        glBindFramebuffer(GL_FRAMEBUFFER, fbo_);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
        glViewport(0, 0, width, height);
        // With depth test, blending and culling off, a covered pixel receives the fragment output
        // unchanged, whichever way the triangles wind.
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_BLEND);
        glDisable(GL_CULL_FACE);
    }
    ~FloatTarget() {
        // Leaves the default framebuffer bound; the viewport and the disabled tests stay as the
        // constructor set them.
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &fbo_);
        glDeleteTextures(1, &texture_);
    }
    void Clear(float r = 0, float g = 0, float b = 0, float a = 0) {
        glClearColor(r, g, b, a);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    std::array<float, 4> Pixel(int x, int y) const {
        return TestSupport::ReadPixelFloat(x, y);
    }
    bool Complete() const { return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE; }

private:
    GLuint texture_ = 0;
    GLuint fbo_ = 0;
};

// Owns one GL texture name and can be moved but not copied, so a name is deleted once.
class Texture {
public:
    // RGBA float texels, rows from the bottom.
    Texture(GLenum target, int width, int height, int depth, const std::vector<float>& rgba, GLenum filter = GL_NEAREST)
        : target_(target) {
        // Made on a unit of its own, so no texture a test bound is replaced.
        glActiveTexture(GL_TEXTURE31);
        glGenTextures(1, &name_);
        glBindTexture(target, name_);
        // Only a 3D texture uses depth. GL reads through the bare pointer and cannot check the
        // vector, which must hold width * height * 4 floats, times depth for 3D: a 2 x 2 image
        // needs 16.
        if (target == GL_TEXTURE_3D) {
            glTexImage3D(target, 0, GL_RGBA32F, width, height, depth, 0, GL_RGBA, GL_FLOAT, rgba.data());
        } else {
            glTexImage2D(target, 0, GL_RGBA32F, width, height, 0, GL_RGBA, GL_FLOAT, rgba.data());
        }
        glTexParameteri(target, GL_TEXTURE_MIN_FILTER, filter);
        glTexParameteri(target, GL_TEXTURE_MAG_FILTER, filter);
        glTexParameteri(target, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(target, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexParameteri(target, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
        // Only level 0 is uploaded; capping the level here keeps the texture complete even if
        // filter is a mipmap one.
        glTexParameteri(target, GL_TEXTURE_MAX_LEVEL, 0);
        glActiveTexture(GL_TEXTURE0);
    }
    // Takes one float per texel instead of four, so a 2 x 2 depth image needs 4 values.
    static Texture Depth(int width, int height, const std::vector<float>& depth) {
        Texture t;
        t.target_ = GL_TEXTURE_2D;
        glActiveTexture(GL_TEXTURE31);
        glGenTextures(1, &t.name_);
        glBindTexture(GL_TEXTURE_2D, t.name_);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT32F, width, height, 0, GL_DEPTH_COMPONENT, GL_FLOAT,
                     depth.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
        glActiveTexture(GL_TEXTURE0);
        return t;
    }
    static Texture Solid(float r, float g, float b, float a) {
        return Texture(GL_TEXTURE_2D, 1, 1, 1, {r, g, b, a});
    }
    // Clearing the source's name makes its destructor skip the delete, which would otherwise free
    // the texture the new object now holds.
    Texture(Texture&& o) noexcept : target_(o.target_), name_(o.name_) { o.name_ = 0; }
    Texture(const Texture&) = delete;
    ~Texture() {
        if (name_) {
            glDeleteTextures(1, &name_);
        }
    }
    // Sets no sampler uniform; the program must already point at this unit. Unit 31 cannot hold a
    // lasting binding, because the next texture created replaces it.
    void Bind(int unit) const {
        glActiveTexture(GL_TEXTURE0 + unit);
        glBindTexture(target_, name_);
        glActiveTexture(GL_TEXTURE0);
    }

private:
    Texture() = default;
    GLenum target_ = GL_TEXTURE_2D;
    GLuint name_ = 0;
};

// Two triangles over [x0, x1] x [y0, y1] in device coordinates, with
// texture coordinates 0..1, the identity tangent frame and white colour.
class Quad {
public:
    explicit Quad(float x0 = -1, float y0 = -1, float x1 = 1, float y1 = 1) {
        // Draw repeats this layout and the two must stay equal: 15 floats make a 60-byte stride,
        // with offsets 0, 12, 28 and 44.
        struct Vertex {
            float pos[3];
            float tc[4];
            float qtangent[4];
            float color[4];
        };
        Vertex corners[4] = {{{x0, y0, 0}, {0, 0, 0, 0}, {0, 0, 0, 1}, {1, 1, 1, 1}},
                             {{x1, y0, 0}, {1, 0, 1, 0}, {0, 0, 0, 1}, {1, 1, 1, 1}},
                             {{x1, y1, 0}, {1, 1, 1, 1}, {0, 0, 0, 1}, {1, 1, 1, 1}},
                             {{x0, y1, 0}, {0, 1, 0, 1}, {0, 0, 0, 1}, {1, 1, 1, 1}}};
        // Both triangles share the diagonal from corner 0 to corner 2 and wind counter-clockwise
        // when x0 < x1 and y0 < y1.
        Vertex v[6] = {corners[0], corners[1], corners[2], corners[0], corners[2], corners[3]};
        glGenBuffers(1, &vbo_);
        glBindBuffer(GL_ARRAY_BUFFER, vbo_);
        glBufferData(GL_ARRAY_BUFFER, sizeof v, v, GL_STATIC_DRAW);
    }
    ~Quad() { glDeleteBuffers(1, &vbo_); }
    void Draw() const {
        struct Vertex {
            float pos[3];
            float tc[4];
            float qtangent[4];
            float color[4];
        };
        glBindBuffer(GL_ARRAY_BUFFER, vbo_);
        const GLsizei stride = sizeof(Vertex);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(Vertex, pos)));
        glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(Vertex, tc)));
        glVertexAttribPointer(2, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(Vertex, qtangent)));
        glVertexAttribPointer(3, 4, GL_FLOAT, GL_FALSE, stride, reinterpret_cast<void*>(offsetof(Vertex, color)));
        // Attributes 4 to 6 have no data in the buffer. These constants reach the shader only
        // while the arrays of those attributes are disabled; attributes 0 to 3 need theirs
        // enabled, which Draw leaves to the caller.
        glVertexAttrib4f(4, 0, 0, 0, 0);
        glVertexAttrib3f(5, 0, 0, 0);
        glVertexAttrib4f(6, 0, 0, 0, 1);
        glDrawArrays(GL_TRIANGLES, 0, 6);
    }

private:
    GLuint vbo_ = 0;
};

// The array is static, so the pointer stays valid after the call; being symmetric, the matrix
// reads the same in row or column order.
inline const float* Identity() {
    static const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    return m;
}

}  // namespace ProgramsTest
