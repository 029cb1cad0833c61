// Stand-in until the renderer resources are built: a default shader, the
// render-target images as GL textures of the window's size, and writers
// that report they cannot write.

#include "renderer/platform/platform.h"
#include "renderer/resources/resources.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct StandInResources {
    BuiltinImages builtins;
    std::vector<std::unique_ptr<image_t>> images;
    shader_t defaultShader;
    shader_t pointLightShader;
    shader_t projectedLightShader;
    MaterialSystem materialSystem;
};

StandInResources& Resources() {
    static StandInResources resources;
    return resources;
}

image_t* MakeImage(const char* name, int width, int height, GLenum internalFormat, GLenum format, GLenum type) {
    auto image = std::make_unique<image_t>();
    image->name = name;
    image->width = width;
    image->height = height;
    image->internalFormat = internalFormat;
    glGenTextures(1, &image->texnum);
    glBindTexture(GL_TEXTURE_2D, image->texnum);
    glTexImage2D(GL_TEXTURE_2D, 0, internalFormat, width, height, 0, format, type, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glBindTexture(GL_TEXTURE_2D, 0);
    Resources().images.push_back(std::move(image));
    return Resources().images.back().get();
}

}  // namespace

BuiltinImages& R_BuiltinImages() {
    return Resources().builtins;
}

void R_CreateBuiltinImages() {
    BuiltinImages& b = Resources().builtins;
    int w = glConfig.vidWidth, h = glConfig.vidHeight;
    b.defaultImage = MakeImage("_default", 16, 16, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE);
    b.whiteImage = MakeImage("_white", 8, 8, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE);
    b.blackImage = MakeImage("_black", 8, 8, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE);
    b.currentRenderImage[0] = MakeImage("_currentRender[0]", w, h, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE);
    b.currentRenderImage[1] = MakeImage("_currentRender[1]", w, h, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE);
    b.currentDepthImage =
        MakeImage("_currentDepth", w, h, GL_DEPTH24_STENCIL8, GL_DEPTH_STENCIL, GL_UNSIGNED_INT_24_8);
    b.portalRenderImage = MakeImage("_portalRender", w, h, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE);
}

void R_ShutdownImages() {
    for (auto& image : Resources().images) {
        glDeleteTextures(1, &image->texnum);
    }
    Resources().images.clear();
    Resources().builtins = BuiltinImages();
}

void GL_TextureFilterByName(const char*) {}

void R_CheckRangeCvar(Cvar::LegacyView* cv, float minimum, float maximum, bool integral) {
    if (!cv) {
        return;
    }
    if (integral && cv->value != static_cast<float>(static_cast<int>(cv->value))) {
        Log::Warn("cvar '%s' must be integral (%f)", cv->name, cv->value);
        Cvar_Set(cv->name, va("%d", static_cast<int>(cv->value)));
    }
    if (cv->value < minimum) {
        Log::Warn("cvar '%s' out of range (%g < %g)", cv->name, cv->value, minimum);
        Cvar_SetNumber(cv->name, minimum);
    } else if (cv->value > maximum) {
        Log::Warn("cvar '%s' out of range (%g > %g)", cv->name, cv->value, maximum);
        Cvar_SetNumber(cv->name, maximum);
    }
}

void R_StartShaderSystem() {
    StandInResources& r = Resources();
    std::snprintf(r.defaultShader.name, sizeof(r.defaultShader.name), "<default>");
    r.defaultShader.sort = SS_OPAQUE;
    std::snprintf(r.pointLightShader.name, sizeof(r.pointLightShader.name), "lights/defaultPointLight");
    std::snprintf(r.projectedLightShader.name, sizeof(r.projectedLightShader.name),
                  "lights/defaultProjectedLight");
}

void R_ShutdownShaders() {}

shader_t* R_GetShaderByHandle(int handle) {
    if (handle != 0) {
        Log::Warn("R_GetShaderByHandle: out of range hShader '%d'", handle);
    }
    return &Resources().defaultShader;
}

int RE_RegisterShader(const char*, int) {
    return 0;
}

shader_t* R_DefaultShader() {
    return &Resources().defaultShader;
}

shader_t* R_DefaultPointLightShader() {
    return &Resources().pointLightShader;
}

shader_t* R_DefaultProjectedLightShader() {
    return &Resources().projectedLightShader;
}

void ROQ_CheckedCopy(void* dest, size_t destSize, size_t destOffset, const void* src, size_t srcSize,
                     size_t srcOffset, size_t count) {
    if (destOffset > destSize || count > destSize - destOffset || srcOffset > srcSize ||
        count > srcSize - srcOffset) {
        throw RoQError("checked_memcpy out of bounds");
    }
    std::memcpy(static_cast<uint8_t*>(dest) + destOffset, static_cast<const uint8_t*>(src) + srcOffset, count);
}

bool R_InitFreeType() {
    return true;
}

void R_DoneFreeType() {}

void R_FreeVideoPlayers() {}

void R_ImageList_f() {}

void R_ShaderList_f() {}

void R_ShaderExp_f() {}

MaterialSystem& R_MaterialSystem() {
    return Resources().materialSystem;
}
