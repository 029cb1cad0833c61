#pragma once

// GL for tests, on a private X server (Xvfb) with Mesa's llvmpipe: a bare
// window and context for code that needs only GL, the whole renderer
// started in a temporary home path for code that needs its state, and
// read-backs of pixels, textures and buffers.
//
// One context per process: GL tests share it, so make it once (a static in
// a function or a GoogleTest environment) and keep it until the process
// ends. Neither object throws: a machine without Xvfb or Mesa leaves it not
// ready, with the reason, so tests can skip or fail as they choose.
// Everything here runs on the thread that made the context.

#include <GL/glew.h>
#include <SDL.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "renderer/renderer.h"
// RunKorvan, for the tests that start the real executable.
#include "support/KorvanProcess.h"

namespace TestSupport {

class TempDir;
class XvfbDisplay;

// Mesa's driver is unloaded when the last display closes; kept mapped, the
// leak checker can still name it in its reports, so its suppressions apply.
// Safe to call more than once.
void KeepGLDriverMapped();

enum class GLProfile { Compat, Core };

struct GLContextSettings {
    GLProfile profile = GLProfile::Compat;
    // 0.0 leaves the version to the driver (the newest it has).
    int major = 0;
    int minor = 0;
    int width = 64;
    int height = 64;
    const char* title = "test";
    // GLEW's experimental mode finds entry points the driver does not list.
    bool experimentalLoader = true;
};

class GLTestContext {
public:
    explicit GLTestContext(const GLContextSettings& settings = {});
    ~GLTestContext();
    GLTestContext(const GLTestContext&) = delete;
    GLTestContext& operator=(const GLTestContext&) = delete;

    bool Ready() const { return error_.empty(); }
    // Why the context is not ready; empty when it is.
    const std::string& Error() const { return error_; }
    SDL_Window* Window() const { return window_; }
    int Width() const { return width_; }
    int Height() const { return height_; }

private:
    std::unique_ptr<XvfbDisplay> display_;
    SDL_Window* window_ = nullptr;
    SDL_GLContext context_ = nullptr;
    GLuint vertexArray_ = 0;
    int width_ = 0;
    int height_ = 0;
    std::string error_;
};

struct GLRendererSettings {
    // Names the temporary home path.
    std::string homeName = "renderer";
    // Package folders besides the home path.
    std::vector<std::string> packageDirs;
    // Runs with the file system up, just before the renderer starts, after
    // the window was set to mode 3 (640×480) windowed: further variables.
    std::function<void()> configure;
};

// The renderer through its export table, with its window and context.
class GLTestRenderer {
public:
    explicit GLTestRenderer(const GLRendererSettings& settings = {});
    ~GLTestRenderer();
    GLTestRenderer(const GLTestRenderer&) = delete;
    GLTestRenderer& operator=(const GLTestRenderer&) = delete;

    bool Started() const { return started_; }
    const RendererExports* Exports() const { return exports_; }
    GLConfig& Config() { return config_; }
    GLCapabilities& Capabilities() { return capabilities_; }
    const std::string& Home() const { return homePath_; }

private:
    std::unique_ptr<XvfbDisplay> display_;
    std::unique_ptr<TempDir> home_;
    std::string homePath_;
    const RendererExports* exports_ = nullptr;
    GLConfig config_{};
    GLCapabilities capabilities_{};
    bool started_ = false;
};

// Sets a variable the renderer reads once at start (latched, archived),
// registering it if the renderer has not yet.
void SetLatchedVariable(const char* name, const char* value);

// Shuts the running renderer down (its world and registrations with it)
// and registers anew in the same window, as a restart between maps does.
// `re` is the renderer's table; when null, it is asked for with imports of
// nothing, as GLTestRenderer starts it. False when the renderer refuses to
// come back.
bool RestartRenderer(const RendererExports* re = nullptr);

// Loads the bundled data's packages, the base and the twin rooms' map, and
// the `extra` packages besides, when every one of them is found; false
// when any is missing (the bundled data is not built). Call it with the
// file system up, before the renderer starts or before a restart.
bool LoadBundledPackages(const std::vector<std::string>& extra = {});

// Why the renderer `re` did not load the bundled map "maps/twinrooms.bsp":
// empty once it has, BUNDLED_PACKAGES_MISSING when `packagesLoaded` is
// false, else what the world loader says. Loads it anew on each call: keep
// the answer of the first call in the process.
constexpr const char* BUNDLED_PACKAGES_MISSING = "the bundled map packages are not built";
std::string LoadBundledMap(const RendererExports* re, bool packagesLoaded);

// Read-backs of the framebuffer bound for reading, rows from the bottom.
std::array<uint8_t, 4> ReadPixel(int x, int y);
std::array<float, 4> ReadPixelFloat(int x, int y);
std::vector<uint8_t> ReadPixels(int x, int y, int width, int height);
std::vector<float> ReadPixelsFloat(int x, int y, int width, int height);

// A level of the texture bound to the target (a cube face for a cube map)
// as RGBA bytes, rows from the bottom, layers (of 3D and array textures)
// one after the other.
std::vector<uint8_t> ReadBoundTexture(GLenum target, int level = 0);

// Part of a buffer object; the binding of the target is left as found.
std::vector<uint8_t> ReadBufferBytes(GLenum target, GLuint buffer, size_t offsetBytes, size_t size);

template <typename T>
std::vector<T> ReadBuffer(GLenum target, GLuint buffer, size_t offsetBytes, size_t count) {
    std::vector<uint8_t> bytes = ReadBufferBytes(target, buffer, offsetBytes, count * sizeof(T));
    std::vector<T> out(count);
    if (!bytes.empty()) {
        std::memcpy(out.data(), bytes.data(), bytes.size());
    }
    return out;
}

}  // namespace TestSupport
