#pragma once

// What the back end reads of a shader record beyond its plain fields.

#include "renderer/resources/resources.h"

// The shader a batch of this one draws with (its remap target, if any).
inline shader_t* RB_RemappedShader(shader_t* shader) {
    return shader && shader->remappedShader ? shader->remappedShader : shader;
}

// The deform program variant of the shader's first stage.
inline int RB_ShaderDeformIndex(const shader_t* shader) {
    return shader && shader->stages && shader->numStages > 0 ? shader->stages[0].deformIndex : 0;
}
