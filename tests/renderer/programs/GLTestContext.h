#pragma once

// One GL context per test process, on a private X server: the first GL test
// of a process creates it with the profile that process tests, and fills
// the capability record from it.

#include <GL/glew.h>
#include <SDL.h>

#include <memory>
#include <string>

#include "renderer/programs/GLSLCaps.h"
#include "support/XvfbDisplay.h"

namespace ProgramsTest {

enum class Profile { Core45, Compat45 };

class GLTestContext {
public:
    static constexpr int kWidth = 64;
    static constexpr int kHeight = 64;

    explicit GLTestContext(Profile profile) : display_() {
        if (SDL_Init(SDL_INIT_VIDEO) != 0) {
            throw std::runtime_error(std::string("SDL_Init: ") + SDL_GetError());
        }
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, profile == Profile::Core45
                                                             ? SDL_GL_CONTEXT_PROFILE_CORE
                                                             : SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
        window_ = SDL_CreateWindow("programs test", 0, 0, kWidth, kHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (!window_) {
            throw std::runtime_error(std::string("SDL_CreateWindow: ") + SDL_GetError());
        }
        context_ = SDL_GL_CreateContext(window_);
        if (!context_) {
            throw std::runtime_error(std::string("SDL_GL_CreateContext: ") + SDL_GetError());
        }
        glewExperimental = GL_TRUE;
        if (glewInit() != GLEW_OK) {
            throw std::runtime_error("glewInit failed");
        }
        while (glGetError() != GL_NO_ERROR) {
        }
        GLSL_FillCapabilitiesFromContext(glslCaps(), kWidth, kHeight);
        baseline_ = glslCaps();
        if (profile == Profile::Core45) {
            // A core context needs a bound vertex array for any draw.
            glGenVertexArrays(1, &vao_);
            glBindVertexArray(vao_);
        }
    }
    ~GLTestContext() {
        if (vao_) {
            glDeleteVertexArrays(1, &vao_);
        }
        SDL_GL_DeleteContext(context_);
        SDL_DestroyWindow(window_);
        SDL_Quit();
    }

    // The record as the context filled it, before a test changed it.
    const GLSLCapabilities& Baseline() const { return baseline_; }

private:
    TestSupport::XvfbDisplay display_;
    SDL_Window* window_ = nullptr;
    SDL_GLContext context_ = nullptr;
    GLuint vao_ = 0;
    GLSLCapabilities baseline_;
};

inline GLTestContext& Context(Profile profile) {
    static std::unique_ptr<GLTestContext> context;
    if (!context) {
        context = std::make_unique<GLTestContext>(profile);
    }
    return *context;
}

}  // namespace ProgramsTest
