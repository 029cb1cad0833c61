// Stand-in until the world and models are built: no world, every handle is
// the bad model and the default skin, and the walks add nothing.

#include <cstdio>

#include "renderer/resources/resources.h"
#include "renderer/world/world.h"

namespace {

model_t& BadModel() {
    static model_t model;
    return model;
}

skin_t& DefaultSkin() {
    static skin_t skin;
    return skin;
}

}  // namespace

world_t* R_World() {
    return nullptr;
}

model_t* R_GetModelByHandle(qhandle_t) {
    return &BadModel();
}

skin_t* R_GetSkinByHandle(qhandle_t) {
    return &DefaultSkin();
}

shader_t* R_SkinShaderForSurface(const skin_t*, const char*) {
    return R_DefaultShader();
}

void R_UpdateVisibleLeaves() {}

void R_AddBrushSurface(void*, int, int) {}

void R_AddLightInteractionsRecursive(mnode_t*, trRefLight_t*, int, int) {}

void R_InitVBOs() {}

void R_ShutdownVBOs() {}

void R_InitDefaultModelTables() {
    std::snprintf(DefaultSkin().name, sizeof(DefaultSkin().name), "<default skin>");
}

void R_SkinList_f() {}

void R_AnimationList_f() {}

void R_VBOList_f() {}
