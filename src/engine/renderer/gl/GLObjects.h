#pragma once

// The owners of GL objects (buffers, textures, framebuffers, render
// buffers, queries, vertex arrays, samplers, programs, shaders and fences):
// one move-only owner per kind of object, each
// holding one GL name (a fence holds a sync object). The name is made by
// Generate (never by the constructor, so an owner may exist before the GL
// context does) and deleted by Reset, by assigning null and by the
// destructor.
//
// Threads: making and deleting need the GL context on the calling thread.
// An owner that may outlive its context (a static record destroyed at
// process exit) is given up with Forget instead, where the driver frees the
// object with the context.

#include <GL/glew.h>

#include <cstddef>
#include <utility>

namespace GLObjects {

struct BufferKind {
    static GLuint Make() {
        GLuint name = 0;
        glGenBuffers(1, &name);
        return name;
    }
    static void Delete(GLuint name) {
        if (glDeleteBuffers) {
            glDeleteBuffers(1, &name);
        }
    }
};

struct TextureKind {
    static GLuint Make() {
        GLuint name = 0;
        glGenTextures(1, &name);
        return name;
    }
    static void Delete(GLuint name) { glDeleteTextures(1, &name); }
};

struct FramebufferKind {
    static GLuint Make() {
        GLuint name = 0;
        glGenFramebuffers(1, &name);
        return name;
    }
    static void Delete(GLuint name) { glDeleteFramebuffers(1, &name); }
};

struct RenderbufferKind {
    static GLuint Make() {
        GLuint name = 0;
        glGenRenderbuffers(1, &name);
        return name;
    }
    static void Delete(GLuint name) { glDeleteRenderbuffers(1, &name); }
};

struct QueryKind {
    static GLuint Make() {
        GLuint name = 0;
        glGenQueries(1, &name);
        return name;
    }
    static void Delete(GLuint name) {
        if (glDeleteQueries) {
            glDeleteQueries(1, &name);
        }
    }
};

struct VertexArrayKind {
    static GLuint Make() {
        GLuint name = 0;
        glGenVertexArrays(1, &name);
        return name;
    }
    static void Delete(GLuint name) { glDeleteVertexArrays(1, &name); }
};

struct SamplerKind {
    static GLuint Make() {
        GLuint name = 0;
        glGenSamplers(1, &name);
        return name;
    }
    static void Delete(GLuint name) { glDeleteSamplers(1, &name); }
};

struct ProgramKind {
    static GLuint Make() { return glCreateProgram(); }
    static void Delete(GLuint name) { glDeleteProgram(name); }
};

struct ShaderKind {
    static GLuint Make(GLenum stage) { return glCreateShader(stage); }
    static void Delete(GLuint name) { glDeleteShader(name); }
};

}  // namespace GLObjects

template <typename Kind>
class GLObject {
public:
    GLObject() = default;
    GLObject(const GLObject&) = delete;
    GLObject& operator=(const GLObject&) = delete;
    GLObject(GLObject&& other) noexcept : name_(std::exchange(other.name_, 0)) {}
    GLObject& operator=(GLObject&& other) noexcept {
        if (this != &other) {
            Reset();
            name_ = std::exchange(other.name_, 0);
        }
        return *this;
    }
    GLObject& operator=(std::nullptr_t) {
        Reset();
        return *this;
    }
    ~GLObject() { Reset(); }

    // Deletes the object held, then makes a new one (the arguments are the
    // kind's: a shader's stage).
    template <typename... Args>
    GLuint Generate(Args... args) {
        Reset();
        name_ = Kind::Make(args...);
        return name_;
    }
    // The object, made on first use.
    GLuint GetOrGenerate() { return name_ ? name_ : Generate(); }
    void Reset() {
        if (name_) {
            Kind::Delete(std::exchange(name_, 0));
        }
    }
    // Lets go of the object without deleting it.
    void Forget() { name_ = 0; }

    GLuint Name() const { return name_; }
    // Read as the GL name it holds (0 for none).
    operator GLuint() const { return name_; }

private:
    GLuint name_ = 0;
};

using GLBuffer = GLObject<GLObjects::BufferKind>;
using GLTexture = GLObject<GLObjects::TextureKind>;
using GLFramebuffer = GLObject<GLObjects::FramebufferKind>;
using GLRenderbuffer = GLObject<GLObjects::RenderbufferKind>;
using GLQuery = GLObject<GLObjects::QueryKind>;
using GLVertexArray = GLObject<GLObjects::VertexArrayKind>;
using GLSampler = GLObject<GLObjects::SamplerKind>;
using GLProgram = GLObject<GLObjects::ProgramKind>;
using GLShaderObject = GLObject<GLObjects::ShaderKind>;

// A fence in the GL command stream.
class GLFence {
public:
    GLFence() = default;
    GLFence(const GLFence&) = delete;
    GLFence& operator=(const GLFence&) = delete;
    GLFence(GLFence&& other) noexcept : sync_(std::exchange(other.sync_, nullptr)) {}
    GLFence& operator=(GLFence&& other) noexcept {
        if (this != &other) {
            Reset();
            sync_ = std::exchange(other.sync_, nullptr);
        }
        return *this;
    }
    ~GLFence() { Reset(); }
    void Insert() {
        Reset();
        sync_ = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    }
    void Reset() {
        if (sync_) {
            glDeleteSync(std::exchange(sync_, nullptr));
        }
    }
    void Forget() { sync_ = nullptr; }
    GLsync Get() const { return sync_; }

private:
    GLsync sync_ = nullptr;
};
