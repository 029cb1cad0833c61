#pragma once

// The static world buffers: every buffered world surface's vertexes and
// triangles in one vertex and one index array, and the optional merging of
// a leaf's surfaces that share shader, lightmap and fog into one draw.

#include "renderer/world/MapLoader.h"

// Whether a surface goes into the static buffers.
bool IsBufferedSurface(const WorldSurface& surface);

void BuildStaticWorldBuffers(World& world, const MapLoadSettings& settings, MapLoadEnvironment& env);
