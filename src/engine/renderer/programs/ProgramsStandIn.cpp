// Stand-in until the GLSL programs are built: building and freeing do
// nothing.

#include "renderer/programs/programs.h"

void GLSL_InitShadersWithFallback() {}

void GLSL_BuildAllPrograms() {}

void GLSL_FreeAllShaders() {}
