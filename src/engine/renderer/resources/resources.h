#pragma once

// Renderer resources as the layers above use them: images and the built-in
// images the framebuffers attach, shader records and their handles, the
// JPEG and PNG writers, and the shader system's start-up and shutdown
// (fonts are resources/Fonts.h, videos resources/Cinematics.h, the shader
// registry's own records resources/ShaderRegistry.h and ShaderInternal.h).
//
// resources/ stands on gl/ and programs/; world/, frontend/ and backend/
// stand on it.
//
// Threads: main thread; anything that touches GL calls R_SyncIfRegistered
// first. Ownership: images and shaders belong to the resources code until
// R_ShutdownImages / R_ShutdownShaders. Failure: unknown handles give the
// default shader after a warning; writers report their own errors.

#include <cstddef>
#include <cstdint>

#include "core/core.h"
#include "renderer/resources/Image.h"
#include "renderer/resources/RoqDecoder.h"
#include "renderer/resources/Shader.h"

// The image record of the registry (renderer/resources/Image.h).
using image_t = Image;

// The built-in images; the framebuffer set-up attaches the render targets.
using BuiltinImages = BuiltinImageSlots;
BuiltinImages& R_BuiltinImages();


// A fraction of an integral variable warns and is cut; a value outside the
// bounds is set to the bound with a warning.
void R_CheckRangeCvar(Cvar::LegacyView* cv, float minimum, float maximum, bool integral);

// RGB rows, bottom row first. R_SaveJPGToBuffer returns the encoded size
// (0 when the buffer is too small); R_SavePNG writes under the home path.
size_t R_SaveJPGToBuffer(uint8_t* buffer, size_t bufferSize, int quality, int width, int height,
                         const uint8_t* rgb, int padding);
void R_SavePNG(const char* name, const uint8_t* rgb, int width, int height);

// The shader system: the default shader, the shader files, the default
// light shaders, fonts and in-game video.
void R_StartShaderSystem();
void R_ShutdownShaders();
// After the program set is made anew ("glsl_restart"): the deform
// programs of the loaded shaders that have them are built again, and their
// stages take the new indexes.
void R_RebuildShaderDeforms();
int RE_RegisterShader(const char* name, int flags);
shader_t* R_DefaultShader();
shader_t* R_DefaultPointLightShader();
shader_t* R_DefaultProjectedLightShader();
// The in-game video decoder's error: ends the video, not the program.
using RoQError = BadROQException;
bool R_InitFreeType();
void R_DoneFreeType();
void R_FreeVideoPlayers();

// Console command handlers the renderer registers.
void R_ImageList_f();
void R_ShaderList_f();
void R_ShaderExp_f();
