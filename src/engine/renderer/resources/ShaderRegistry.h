#pragma once

// What the image and font code needs of the shader registry: a handle for
// an image used as a whole 2D shader, and shaders by name.
//
// Threads: main thread. Handles stay valid until the shaders are shut down.

#include "renderer/resources/Shader.h"

// The handle of the implicit 2D shader of an image already created.
int R_RegisterImageShader(const char* name, Image* image);
// The handle of a named shader; 0 is "<default>".
int RE_RegisterShader(const char* name, int flags);
// The shader's first image, when it has one.
Image* R_ShaderBaseImage(int handle);
const char* R_ShaderName(int handle);

void RE_GetTextureSize(int handle, int* width, int* height);
