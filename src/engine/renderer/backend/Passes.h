#pragma once

// The passes view rendering runs inside a view and at the end of a frame:
// lights, light interactions and shadow maps; the screen-space passes and
// post-processing; debug drawing. View rendering calls them in its fixed
// order; each checks its own conditions (variables, GL configuration,
// portal level, scene flags) and does nothing when they do not hold.
//
// Threads: the thread that holds the GL context, while it runs a command
// list. Every pass reads the back end's current scene and view
// (RB_State()). Failure: a pass whose program or target is missing is
// skipped silently; GL errors are reported by the GL checks when
// r_checkGLErrors is set.

#include <cstdint>
#include <vector>

#include "renderer/backend/backend.h"

// Lights and interactions.

// How the light loops reach the batches and the world's surfaces. The
// batch entries start as the back end's own (Tess_Begin with the lighting
// or shadow-fill iterator, the surface dispatch, Tess_End); the world code
// fills in the surface queries, and until it does no world surface counts
// for the caster bounds or gets an interaction box.
enum class LightBatchIterator : int { LIGHTING, SHADOW_FILL };
enum class LightSurfaceKind : int { OTHER, FACE, GRID, TRIANGLES, MD3_PROCESSOR, STATIC_BUFFER_RANGE };
struct LightBatchHooks {
    void (*begin)(LightBatchIterator iterator, shader_t* shader, shader_t* lightShader, bool skipTangents) = nullptr;
    void (*tessellate)(surfaceType_t* surface) = nullptr;
    void (*end)() = nullptr;
    // The bounds of a world face, grid, triangle or static-buffer mesh
    // surface; false for any other surface.
    bool (*worldSurfaceBounds)(const surfaceType_t* surface, Vec3 bounds[2]) = nullptr;
    // What kind of surface it is, for the interaction boxes.
    LightSurfaceKind (*surfaceKind)(const surfaceType_t* surface) = nullptr;
};
LightBatchHooks& RB_LightBatchHooks();

// The light the light loops work on now (read by the shadow-fill iterator
// and the light renderers), null outside them.
trRefLight_t* RB_CurrentLight();

// What the loops read of a shader.
bool RB_ShaderInteractsWithLights(const shader_t* shader);
bool RB_ShaderCastsShadows(const shader_t* shader);
bool RB_ShaderUsesAlphaTest(const shader_t* shader);

// The first interaction of the light after the one of `interaction`; with
// null, the first interaction of the current view (null when it has none).
interaction_t* R_NextLightGroup(interaction_t* interaction);

// Builds the tiled light list after the frame's first depth pre-pass.
void RB_RenderPostDepthLightTile();
// The per-light forward pass of the main view, without shadow maps.
void RB_RenderInteractions();
// The per-light forward pass with a shadow map (or six, or a split set)
// drawn for each light first.
void RB_RenderInteractionsShadowMapped();
// Framebuffer, viewport and matrices of one shadow map (cube face or
// split `sideOrSplit`; the clip map with `clipPass`).
void RB_SetupShadowMap(trRefLight_t* light, int sideOrSplit, bool clipPass);
// Framebuffer, viewport, scissor and matrices of one light's lighting pass.
void RB_SetupLightingPass(trRefLight_t* light);
// The light's origin in the entity's space and its attenuation matrix.
void RB_SetupLightForEntity(trRefLight_t* light, const trRefEntity_t* entity);
// Light-space clip bounds of the light's casters (`casters` true) or
// receivers from `firstInteraction` on, `count` entries at most; returns
// how many surfaces counted.
int RB_ShadowCasterBounds(const Matrix4& lightViewProjection, const interaction_t* firstInteraction, int count,
                          Vec3 boundsOut[2], bool casters);

// The packed record of one light in the dynamic-light buffer (std140).
struct PackedLight {
    float center[3];
    float radius;
    float color[3];
    float type;
    float direction[3];
    float angle;
};
static_assert(sizeof(PackedLight) == 48);

// Packs the scene's lights; negative lights get no record. Returns the
// records written (at most `capacity`), which is also the light count the
// programs receive: u_numLights is RB_DynamicLightCount(), never the
// scene's light count.
int RB_PackLights(const trRefLight_t* lights, int numLights, PackedLight* out, int capacity);
// The dynamic-light buffer and the number of records it holds now.
GLuint RB_DynamicLightBuffer();
// Deletes the buffer with the context still current: a restarted renderer's
// new context must not be handed the old context's name.
void RB_ReleaseDynamicLightBuffer();
int RB_DynamicLightCount();
// The records the dynamic-light buffer can hold.
constexpr int MAX_DYNAMIC_LIGHT_RECORDS = 1024;

// Screen-space passes and post-processing.

// The loaded world's global fog as the fog pass reads it: set by the world
// code when a map with one is loaded, cleared (null) when it goes.
struct GlobalFog {
    int fogNum = -1;
    int originalBrushNumber = -1;
    float color[4] = {};
    float tcScale = 0.0f;
};
// The filtering of what a pass reads that is no material texture: a lookup
// table (the fog table) as the global texture mode says but without the
// materials' anisotropy, or bilinear without mipmaps (a screen image read
// between its texels). Each kind is one sampler object of the context,
// made on first use; the binding lasts while the object lives.
enum class PassSampler { Lookup, Linear };
class ScopedPassSampler {
public:
    ScopedPassSampler(GLuint unit, PassSampler kind);
    ScopedPassSampler(const ScopedPassSampler&) = delete;
    ScopedPassSampler& operator=(const ScopedPassSampler&) = delete;
    ~ScopedPassSampler();

private:
    GLuint unit_;
};
// Deletes the pass samplers, before the context goes.
void RB_ReleasePassSamplers();
void RB_SetGlobalFog(const GlobalFog* fog);
const GlobalFog* RB_GlobalFog();
void RB_RenderMotionBlur();
void RB_RenderSSAO();
void RB_RenderGlobalFog();
void RB_RenderBloom();
void RB_FXAA();
void RB_CameraPostFX();
// The loaded images in a grid of 20 columns (r_showImages).
void RB_ShowImages();
// Adds the window's stencil sum to the frame's overdraw (r_measureOverdraw).
void RB_MeasureOverdraw();
// Grid cell of the n-th image shown by RB_ShowImages in a window of the
// given size: x, y, width, height.
struct ImageCell {
    int x, y, width, height;
};
ImageCell RB_ShowImagesCell(int index, int windowWidth, int windowHeight);

// Debug drawing.
enum debugDrawMode_t : int { DRAW_MODE_POINTS = 0, DRAW_MODE_LINES = 1, DRAW_MODE_TRIANGLES = 2, DRAW_MODE_QUADS = 3 };
void DebugDraw_Begin(debugDrawMode_t mode, float size);
// `texCoords` may be null.
void DebugDraw_Vertex(const float position[3], uint32_t color, const float texCoords[2]);
void DebugDraw_End();
// Draws issued by DebugDraw_End since the process started.
int DebugDraw_DrawCount();
// The vertexes one flush holds for the mode.
int DebugDraw_Capacity(debugDrawMode_t mode);
// Replays the bot debug-draw stream into DebugDraw.
void RB_ReplayBotDebugDraw(const std::vector<char>& stream);

// The 32 colours of the debug visualisations.
extern const float debugColors[32][4];
// The debug visualisations of the r_show* variables, at the end of a view.
void RB_RenderDebugUtils();
