#pragma once

// Stage values computed before a stage is drawn: waveforms, the stage
// colour, texture matrices, the normal scale and the autosprite deforms.
// Back-end thread; all problems are warnings and neutral results.

#include "renderer/backend/backend.h"
#include "renderer/resources/resources.h"

float RB_SceneTime();
// Loads the expression operands (time, entity and light parameters).
void RB_SetExpressionContext();
float RB_EvaluateWaveform(const Waveform& wave);
float RB_EvaluateNoiseWaveform(const Waveform& wave);
void RB_ComputeColor(const shaderStage_t& stage, const char* shaderName, float out[4]);
void RB_ComputeTextureMatrix(const TextureBundle& bundle, const char* shaderName, Matrix4& out);
void RB_ComputeNormalScale(const shaderStage_t& stage, const char* shaderName, float out[3]);
// Into the batch's stage shading values.
void Tess_ComputeColor(const shaderStage_t* stage);
void Tess_ComputeTexMatrices(const shaderStage_t* stage);
// Turns the batch's quads into sprites (1) or axis-aligned beams (2).
void Tess_AutospriteDeform(int mode);
