/*
 * Copies the loaded world's light-grid origin, inverse size and three bounds into the caller's
 * struct, which stays untouched without a world.
 */
#include "renderer/backend/DebugDrawGrid.h"

#include "renderer/world/world.h"

bool RB_DebugLightGridFrame(DebugGridFrame& out) {
    const world_t* world = R_World();
    if (!world) {
        return false;
    }
    out.origin = world->lightGridOrigin;
    out.inverseSize = world->lightGridInverseSize;
    for (int i = 0; i < 3; i++) {
        out.bounds[i] = world->lightGridBounds[i];
    }
    return true;
}
