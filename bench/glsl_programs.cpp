// GLSL program costs on Mesa's llvmpipe under a private X server:
// - uniform setting through the kinds with repeated values (the value cache
//   skips the GL calls) against raw glUniform* calls of the same values;
// - a start of the program set with a warm binary cache against a cold
//   compile of the same programs.
#include <GL/glew.h>
#include <SDL.h>
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>

#include "../tests/support/XvfbDisplay.h"
#include "filesystem/filesystem.h"
#include "renderer/programs/Catalogue.h"
#include "renderer/programs/GLSLCaps.h"
#include "renderer/programs/Manager.h"
#include "renderer/programs/ProgramServices.h"

namespace {

struct Context {
    Context() {
        SDL_Init(SDL_INIT_VIDEO);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 4);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 5);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        window = SDL_CreateWindow("bench", 0, 0, 64, 64, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
        context = SDL_GL_CreateContext(window);
        glewExperimental = GL_TRUE;
        glewInit();
        while (glGetError() != GL_NO_ERROR) {
        }
        GLSL_FillCapabilitiesFromContext(glslCaps(), 64, 64);
        std::string home = std::filesystem::temp_directory_path().string() + "/korvan-bench-glsl";
        std::filesystem::remove_all(home);
        std::filesystem::create_directories(home);
        FS::Initialize(home, home, {});
        Cvar::SetValue("r_realtimeLightingRenderer", "0");
    }
    // The program set is left to process exit: the registry, made after
    // this object, is gone by the time this runs.
    ~Context() {
        SDL_GL_DeleteContext(context);
        SDL_DestroyWindow(window);
        SDL_Quit();
    }
    TestSupport::XvfbDisplay display;
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
};

Context& GL() {
    static Context context;
    return context;
}

void StartPrograms(bool cache) {
    Cvar::SetValue("r_glslCache", cache ? "1" : "0");
    Cvar::SetValue("r_lazyShaders", "0");
    GLSL_FreeAllShaders();
    GLSL_InitShadersWithFallback();
}

const float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
const float color[4] = {0.5f, 0.25f, 1.0f, 1.0f};

void BM_UniformKindsRepeatedValues(benchmark::State& state) {
    GL();
    if (!gl_genericShader) {
        StartPrograms(false);
    }
    GL_BindProgram(gl_genericShader, 0);
    for (auto _ : state) {
        gl_genericShader->SetUniform_AlphaThreshold(0.5f);
        gl_genericShader->SetUniform_Color(color);
        gl_genericShader->SetUniform_ModelViewProjectionMatrix(matrix);
    }
    state.SetItemsProcessed(state.iterations() * 3);
    GLSLServices::BindNullProgram();
}
BENCHMARK(BM_UniformKindsRepeatedValues);

void BM_RawUniformCallsSameValues(benchmark::State& state) {
    GL();
    if (!gl_genericShader) {
        StartPrograms(false);
    }
    GL_BindProgram(gl_genericShader, 0);
    GLuint program = gl_genericShader->selectedPermutation->program;
    GLint threshold = glGetUniformLocation(program, "u_AlphaThreshold");
    GLint colorLocation = glGetUniformLocation(program, "u_Color");
    GLint mvp = glGetUniformLocation(program, "u_ModelViewProjectionMatrix");
    for (auto _ : state) {
        glUniform1f(threshold, 0.5f);
        glUniform4f(colorLocation, color[0], color[1], color[2], color[3]);
        glUniformMatrix4fv(mvp, 1, GL_FALSE, matrix);
    }
    state.SetItemsProcessed(state.iterations() * 3);
    GLSLServices::BindNullProgram();
}
BENCHMARK(BM_RawUniformCallsSameValues);

void BM_StartColdCompile(benchmark::State& state) {
    GL();
    for (auto _ : state) {
        StartPrograms(false);
    }
}
BENCHMARK(BM_StartColdCompile)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_StartWarmBinaryCache(benchmark::State& state) {
    GL();
    StartPrograms(true);
    for (auto _ : state) {
        StartPrograms(true);
    }
}
BENCHMARK(BM_StartWarmBinaryCache)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
