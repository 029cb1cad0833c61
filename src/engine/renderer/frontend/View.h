#pragma once

// View rendering, sorting, lights, portals and entity lighting, private to
// the front end.

#include <functional>
#include <vector>

#include "renderer/frontend/frontend.h"

struct model_t;

constexpr surfaceType_t SF_ENTITY = 20;
constexpr surfaceType_t SF_POLY = 5;

void R_BuildView(const ViewParams& parms);
void R_ComputeViewProjection(bool infinite);
void R_RotateForEntity(const trRefEntity_t* entity, const ViewParams& view, orientationr_t& out);
uint64_t R_MakeSortKey(int sortedIndex, int lightmapNum, int entityNum, int fogNum, int index, float shaderSort);
void R_SortDrawSurfaces(DrawSurface* surfaces, int count);
void R_ComputeSortRanges(ViewParams& view);
// The part of the frame's interaction array a view hands the back end, from
// the frame's count when the view began and now: always inside the array,
// however many interactions the frame was asked to take.
struct InteractionSlice {
    int first = 0;
    int count = 0;
};
InteractionSlice R_ViewInteractionSlice(int firstInteraction, int frameInteractions);
float R_ScreenRadius(float radius, const Vec3& location);
int R_CullBox(const Plane* frustum, int planes, const Vec3 bounds[2]);
int R_BoundsFogNumber(const Vec3 bounds[2]);
void R_SetCurrentEntity(trRefEntity_t* entity);
trRefEntity_t* R_CurrentEntity();
int R_SceneFirstEntity();

// Surfaces of a model entity (culling, level of detail, lighting, one draw
// surface per model surface with its material); the model's own records are
// the draw surfaces, tessellated by the back end from the entity's frames or
// skeleton.
void R_AddModelSurfaces(trRefEntity_t* entity, const model_t* model);
// Every surface of an entity's model that R_AddModelSurfaces draws, with
// its material, for light interactions; nothing for an entity culled out
// of the view.
void R_ForEachModelSurface(const trRefEntity_t* entity,
                           const std::function<void(surfaceType_t*, shader_t*)>& visit);
// The scene's lights for the current view and their interactions.
void R_SetupLightInteractions(ViewParams& view);
// The map's light factor, 2 to its overbright bits (1 without a world or
// with overbright clamping), and its inverse.
float R_MapLightFactor();
float R_MapInverseLightFactor();
struct world_t;
int R_SampleLightGridFrom(const world_t& world, const float point[3], float ambient[3], float directed[3],
                          float dir[3], float forceAmbient);
void R_SetupEntityLighting(const trRefdef_t& refdef, trRefEntity_t* entity, const Vec3* lightingOrigin);
// The light grid at a point; false without grid data.
int R_SampleLightGrid(const float point[3], float ambient[3], float directed[3], float dir[3]);

// The bot debug-draw stream, replayed into a sink (null: parsed only).
// Returns the number of operations read; a stream cut short is the drop
// "IPC: Unexpected end of message", an unknown opcode a warning.
struct BotDebugDrawSink {
    virtual ~BotDebugDrawSink() = default;
    virtual void Begin(int kind, float size) = 0;
    virtual void End() = 0;
    virtual void DepthMask(bool mask) = 0;
    virtual void Vertex(const Vec3& position, uint32_t color, const float* st) = 0;
};
int R_ReplayBotDebugDraw(const std::vector<char>& stream, BotDebugDrawSink* sink);
