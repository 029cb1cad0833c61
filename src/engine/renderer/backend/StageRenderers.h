#pragma once

// The stage renderers the iterators call, and what they read of the world.
// Back-end thread.

#include "renderer/backend/backend.h"
#include "renderer/resources/resources.h"
#include "renderer/world/world.h"

struct Tessellator;

void Render_generic3D(shaderStage_t* stage);
void Render_generic2D(shaderStage_t* stage);
void Render_lightMapping(shaderStage_t* stage);
void Render_reflection_CB(shaderStage_t* stage);
void Render_skybox(shaderStage_t* stage);
void Render_screen(shaderStage_t* stage);
void Render_portal(shaderStage_t* stage);
void Render_heatHaze(shaderStage_t* stage);
void Render_liquid(shaderStage_t* stage);
void Render_forwardLighting_DBS_omni(shaderStage_t* stage, shaderStage_t* lightStage, const trRefLight_t* light,
                                     const Matrix4& attenuation);
void Render_forwardLighting_DBS_proj(shaderStage_t* stage, shaderStage_t* lightStage, const trRefLight_t* light,
                                     const Matrix4& attenuation);
void Render_forwardLighting_DBS_directional(shaderStage_t* stage, shaderStage_t* lightStage,
                                            const trRefLight_t* light, const Matrix4& attenuation);
void RB_RenderShadowFill(shaderStage_t* stage);
// The renderer of a stage that was given none: by its type.
void RB_DefaultStageRenderer(shaderStage_t* stage);
// Binds a stage bundle's current image to the unit at the back end's
// clock: a video's frame (decoded and uploaded first), an animation's
// image, else its only one (white when none). Answers the bindless handle.
uint64_t RB_BindBundle(int unit, const TextureBundle& bundle);

// The world as the renderers read it; null or false without one.
Image* RB_WorldLightmap(int lightmapNum);
Image* RB_WorldDeluxemap(int lightmapNum);
// Also null for a fog whose shader describes no fog.
const RB_FogRecord* RB_WorldFog(int fogNum);
bool RB_WorldHasSky();
// Queues the loaded world's sky box ("skybox_VBO"/"skybox_IBO") into the
// cleared batch; false when the world has none.
bool RB_TessellateSkyBox(Tessellator& tess);
const trRefEntity_t* RB_WorldEntity();
