// Creating a 1024 x 1024 RGBA image with its mipmaps through the image
// registry (R_CreateImage: record, hash, upload, parameters, alpha scan)
// against bare glTexImage2D + glGenerateMipmap of the same pixels, on one
// GL context (Mesa's llvmpipe in a private X server). Each iteration ends
// with glFinish, so that both sides pay for the driver's work.
#include <GL/glew.h>
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/core.h"
#include "renderer/resources/Image.h"
#include "support/XvfbDisplay.h"

namespace {

constexpr int kSide = 1024;
// Images are dropped and the registry restarted this often, outside the
// timing, so that the textures do not pile up.
constexpr int kRestartEvery = 16;

struct Context {
    TestSupport::XvfbDisplay display;
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    bool ready = false;
    std::vector<byte> pixels;

    Context() : pixels(static_cast<size_t>(kSide) * kSide * 4) {
        for (size_t i = 0; i < pixels.size(); i++) {
            pixels[i] = static_cast<byte>((i * 2654435761u) >> 13);
        }
        for (size_t i = 3; i < pixels.size(); i += 4) {
            pixels[i] = 255;
        }
        if (SDL_Init(SDL_INIT_VIDEO) != 0) {
            return;
        }
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
        window = SDL_CreateWindow("images", 0, 0, 320, 200, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        if (!window || !(context = SDL_GL_CreateContext(window))) {
            return;
        }
        glewExperimental = GL_TRUE;
        glewInit();
        glGetError();
        Cvar::SetValue("logs.level.default", "warning");
        R_ImageConfig().windowWidth = 320;
        R_ImageConfig().windowHeight = 200;
        R_InitImages();
        ready = true;
    }
};

Context& GL() {
    static Context context;
    return context;
}

void SetRate(benchmark::State& state) {
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kSide) * kSide * 4);
}

void BM_BareTexImageAndMipmap(benchmark::State& state) {
    Context& gl = GL();
    if (!gl.ready) {
        state.SkipWithError("no GL context (Xvfb and Mesa are needed)");
        return;
    }
    std::vector<GLuint> made;
    for (auto _ : state) {
        GLuint texture = 0;
        glGenTextures(1, &texture);
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kSide, kSide, 0, GL_RGBA, GL_UNSIGNED_BYTE, gl.pixels.data());
        glGenerateMipmap(GL_TEXTURE_2D);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR_MIPMAP_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glBindTexture(GL_TEXTURE_2D, 0);
        glFinish();
        made.push_back(texture);
        if (made.size() == kRestartEvery) {
            state.PauseTiming();
            glDeleteTextures(static_cast<GLsizei>(made.size()), made.data());
            made.clear();
            glFinish();
            state.ResumeTiming();
        }
    }
    glDeleteTextures(static_cast<GLsizei>(made.size()), made.data());
    SetRate(state);
}
BENCHMARK(BM_BareTexImageAndMipmap)->Unit(benchmark::kMillisecond);

void BM_CreateImage(benchmark::State& state) {
    Context& gl = GL();
    if (!gl.ready) {
        state.SkipWithError("no GL context (Xvfb and Mesa are needed)");
        return;
    }
    const byte* pic[1] = {gl.pixels.data()};
    int made = 0;
    int serial = 0;
    for (auto _ : state) {
        std::string name = "bench/image" + std::to_string(serial++);
        Image* image = R_CreateImage(name.c_str(), pic, kSide, kSide, 1, ImageParams{});
        benchmark::DoNotOptimize(image);
        glFinish();
        if (++made == kRestartEvery) {
            state.PauseTiming();
            R_ShutdownImages();
            R_InitImages();
            made = 0;
            glFinish();
            state.ResumeTiming();
        }
    }
    SetRate(state);
}
BENCHMARK(BM_CreateImage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
