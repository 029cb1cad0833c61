#pragma once

// Renderer start-up and shutdown at the renderer's root: the entries that
// bring the layers up in order and tear them down, and the GL start-up with
// its default state. Main thread.

#include "renderer/gl/gl.h"

bool R_Init(GLConfig* config, GLCapabilities* capabilities);
void RE_Shutdown(bool destroyWindow);
void RE_EndRegistration();
bool R_InitOpenGL();
void GL_SetDefaultState();
void R_DeleteVertexArrayObject();
