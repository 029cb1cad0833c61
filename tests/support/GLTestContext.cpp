/*
 * Brings up OpenGL on a virtual X display in two ways: as a bare SDL window and context, or as the
 * whole renderer started through its export table. The bare context stops at the first step that
 * fails and keeps its text, while the renderer object records its outcome in a flag. The free
 * functions work on the renderer or on the context that is current: they restart it, load packages
 * and a map into it, or copy pixels, textures and buffers back into vectors.
 */
#include "support/GLTestContext.h"

#include <dlfcn.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "core/core.h"
#include "filesystem/filesystem.h"
#include "support/TempDir.h"
#include "support/XvfbDisplay.h"

namespace TestSupport {

void KeepGLDriverMapped() {
    // RTLD_NODELETE keeps the library mapped whatever handles are closed later, so the handle is
    // not kept. A failed load is ignored.
    dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
}

GLTestContext::GLTestContext(const GLContextSettings& settings) : width_(settings.width), height_(settings.height) {
    try {
        display_ = std::make_unique<XvfbDisplay>();
    } catch (const std::exception& e) {
        // Ready() only asks whether error_ is empty, so every early return here must set a text
        // first. Members not reached yet keep their null defaults, which the destructor skips.
        error_ = e.what();
        return;
    }
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        error_ = std::string("SDL_Init: ") + SDL_GetError();
        return;
    }
    // SDL reads these attributes when it creates the window and the context, so they must be set
    // before both. With major 0 the minor number is ignored too.
    if (settings.major > 0) {
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, settings.major);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, settings.minor);
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, settings.profile == GLProfile::Core
                                                         ? SDL_GL_CONTEXT_PROFILE_CORE
                                                         : SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    window_ = SDL_CreateWindow(settings.title, 0, 0, width_, height_, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!window_) {
        error_ = std::string("SDL_CreateWindow: ") + SDL_GetError();
        return;
    }
    context_ = SDL_GL_CreateContext(window_);
    if (!context_) {
        error_ = std::string("SDL_GL_CreateContext: ") + SDL_GetError();
        return;
    }
    // glewInit reads this flag and needs a current context, which SDL_GL_CreateContext has just
    // provided.
    glewExperimental = settings.experimentalLoader ? GL_TRUE : GL_FALSE;
    if (glewInit() != GLEW_OK) {
        error_ = "glewInit failed";
        return;
    }
    // glewInit can leave a GL error behind. It is drained here, or the first glGetError of a test
    // would report it as the test's own.
    while (glGetError() != GL_NO_ERROR) {
    }
    if (settings.profile == GLProfile::Core) {
        // A core context draws nothing without a bound vertex array.
        glGenVertexArrays(1, &vertexArray_);
        glBindVertexArray(vertexArray_);
    }
}

GLTestContext::~GLTestContext() {
    // The order matters: deleting the vertex array needs the context, the context goes before its
    // window, and the display they live on goes last.
    if (vertexArray_) {
        glDeleteVertexArrays(1, &vertexArray_);
    }
    if (context_) {
        SDL_GL_DeleteContext(context_);
    }
    if (window_) {
        SDL_DestroyWindow(window_);
    }
    // No SDL_Quit: it would unload the GL driver, and with it the names the
    // leak checker's suppressions match; the process ends anyway.
    display_.reset();
}

void SetLatchedVariable(const char* name, const char* value) {
    // Archived (0x1) and latched (0x20), as the renderer registers them.
    Cvar_GetOrCreate(name, value, 0x21);
    Cvar_Set(name, value);
}

bool RestartRenderer(const RendererExports* re) {
    if (!re) {
        // Static, so that the pointer given to GetRefAPI stays valid after this function returns.
        static RendererImports imports{};
        re = GetRefAPI(REF_API_VERSION, &imports);
    }
    if (!re) {
        return false;
    }
    re->Shutdown(false);
    // These are locals, so what the restart reports is dropped: GLTestRenderer::Config() and
    // Capabilities() are not refreshed by it.
    GLConfig config{};
    GLCapabilities capabilities{};
    return re->BeginRegistration(&config, &capabilities);
}

bool LoadBundledPackages(const std::vector<std::string>& extra) {
    std::vector<std::string> names = {"stonewhistle", "map-twinrooms"};
    names.insert(names.end(), extra.begin(), extra.end());
    std::vector<const FS::PakInfo*> paks;
    // All names are looked up before the first package is loaded, so a missing one returns false
    // with nothing loaded.
    for (const std::string& name : names) {
        const FS::PakInfo* pak = FS::FindLatestPak(name);
        if (!pak) {
            return false;
        }
        paks.push_back(pak);
    }
    for (const FS::PakInfo* pak : paks) {
        FS::PakPath::LoadPakRecursive(*pak, std::nullopt, "", false);
    }
    return true;
}

std::string LoadBundledMap(const RendererExports* re, bool packagesLoaded) {
    if (!packagesLoaded) {
        return BUNDLED_PACKAGES_MISSING;
    }
    if (!re || !re->LoadWorld) {
        return "no renderer";
    }
    try {
        re->LoadWorld("maps/twinrooms.bsp");
    } catch (const Sys::DropErr& e) {
        return std::string("the world loader refuses the bundled map: ") + e.what();
    }
    return "";
}

GLTestRenderer::GLTestRenderer(const GLRendererSettings& settings)
    : display_(std::make_unique<XvfbDisplay>()), home_(std::make_unique<TempDir>(settings.homeName)) {
    homePath_ = home_->path();
    FS::Initialize(homePath_, homePath_, settings.packageDirs);
    SetLatchedVariable("r_mode", "3");
    Cvar::SetValue("r_fullscreen", "0");
    // Runs after the two defaults above, so it can override them, and before BeginRegistration,
    // which is when latched variables are read.
    if (settings.configure) {
        settings.configure();
    }
    static RendererImports imports{};
    exports_ = GetRefAPI(REF_API_VERSION, &imports);
    // A null table leaves started_ false without calling through it.
    started_ = exports_ && exports_->BeginRegistration(&config_, &capabilities_);
}

// Defined here because the header only declares TempDir and XvfbDisplay, and unique_ptr needs the
// complete types to delete them.
GLTestRenderer::~GLTestRenderer() = default;

std::array<uint8_t, 4> ReadPixel(int x, int y) {
    std::array<uint8_t, 4> p{};
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
    return p;
}

std::array<float, 4> ReadPixelFloat(int x, int y) {
    std::array<float, 4> p{};
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_FLOAT, p.data());
    return p;
}

std::vector<uint8_t> ReadPixels(int x, int y, int width, int height) {
    std::vector<uint8_t> p(static_cast<size_t>(width) * height * 4);
    // A pack alignment of 8 left by other code would pad odd widths: 3 pixels are 12 bytes but
    // would take 16, overrunning a vector sized for 12 a row.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, y, width, height, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
    return p;
}

std::vector<float> ReadPixelsFloat(int x, int y, int width, int height) {
    std::vector<float> p(static_cast<size_t>(width) * height * 4);
    // Needs no pack alignment: a float RGBA pixel is 16 bytes, so each row is already a multiple
    // of 8, the largest alignment.
    glReadPixels(x, y, width, height, GL_RGBA, GL_FLOAT, p.data());
    return p;
}

std::vector<uint8_t> ReadBoundTexture(GLenum target, int level) {
    GLint w = 0, h = 0, d = 1;
    glGetTexLevelParameteriv(target, level, GL_TEXTURE_WIDTH, &w);
    glGetTexLevelParameteriv(target, level, GL_TEXTURE_HEIGHT, &h);
    if (target == GL_TEXTURE_3D || target == GL_TEXTURE_2D_ARRAY) {
        glGetTexLevelParameteriv(target, level, GL_TEXTURE_DEPTH, &d);
    }
    // For targets without layers d stays 1. A 4×4 level with 3 layers takes 4 * 4 * 3 * 4 = 192
    // bytes.
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * d * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(target, level, GL_RGBA, GL_UNSIGNED_BYTE, out.data());
    return out;
}

namespace {

GLenum BindingOf(GLenum target) {
    switch (target) {
    case GL_ARRAY_BUFFER:
        return GL_ARRAY_BUFFER_BINDING;
    case GL_ELEMENT_ARRAY_BUFFER:
        return GL_ELEMENT_ARRAY_BUFFER_BINDING;
    case GL_UNIFORM_BUFFER:
        return GL_UNIFORM_BUFFER_BINDING;
    case GL_SHADER_STORAGE_BUFFER:
        return GL_SHADER_STORAGE_BUFFER_BINDING;
    case GL_COPY_READ_BUFFER:
        return GL_COPY_READ_BUFFER_BINDING;
    default:
        throw std::invalid_argument("ReadBufferBytes: a buffer target without a binding query");
    }
}

}  // namespace

std::vector<uint8_t> ReadBufferBytes(GLenum target, GLuint buffer, size_t offsetBytes, size_t size) {
    // Code under test may cache its bindings: the one found is put back.
    std::vector<uint8_t> out(size);
    GLint previous = 0;
    // BindingOf throws for an unlisted target before anything is bound, so the GL state is then
    // unchanged.
    glGetIntegerv(BindingOf(target), &previous);
    glBindBuffer(target, buffer);
    glGetBufferSubData(target, static_cast<GLintptr>(offsetBytes), static_cast<GLsizeiptr>(size), out.data());
    glBindBuffer(target, static_cast<GLuint>(previous));
    return out;
}

}  // namespace TestSupport
