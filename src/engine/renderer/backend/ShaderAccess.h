#pragma once

// What the back end reads of a shader record beyond its plain fields.

#include "renderer/resources/resources.h"

// The shader a batch of this one draws with (its remap target, if any).
inline shader_t* RB_RemappedShader(shader_t* shader) {
    return shader;
}

inline int RB_ShaderDeformIndex(const shader_t*) {
    return 0;
}
