// Stand-in until the shader scripts are read: the default shaders, the
// material system's state and the shader commands.

#include "renderer/platform/platform.h"
#include "renderer/resources/resources.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct StandInResources {
    shader_t defaultShader;
    shader_t pointLightShader;
    shader_t projectedLightShader;
    MaterialSystem materialSystem;
};

StandInResources& Resources() {
    static StandInResources resources;
    return resources;
}

}  // namespace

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
    // Handles of registered names draw as the default shader until the
    // shader records exist.
    if (handle != 0 && !R_ShaderBaseImage(handle)) {
        Log::Warn("R_GetShaderByHandle: out of range hShader '%d'", handle);
    }
    return &Resources().defaultShader;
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

void R_ShaderList_f() {}

void R_ShaderExp_f() {}

MaterialSystem& R_MaterialSystem() {
    return Resources().materialSystem;
}
