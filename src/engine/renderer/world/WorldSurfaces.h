#pragma once

// The surface step of the map load: faces, patches, triangle soups, foliage
// and flares from the surfaces, draw-vertex and draw-index lumps.

#include <functional>

#include "renderer/world/MapLoader.h"

struct SurfaceLoadContext {
    const std::string& mapName;
    const MapLump& surfacesLump;
    const MapLump& vertexLump;
    const MapLump& indexLump;
    int fogRecordCount;
    const MapLoadSettings& settings;
    const MapLightingState& lighting;
    // The shader of a file shader number (drops on a bad number).
    std::function<const WorldShader*(int)> shaderForNum;
    const WorldShader* defaultShader;
};

void LoadWorldSurfaces(World& world, const SurfaceLoadContext& context);

// Shifts the texture coordinates of each connected piece of a triangle
// surface by whole numbers so that they stay near zero.
void RecentreTexCoords(std::vector<SurfaceVertex>& vertexes, const std::vector<SurfaceTriangle>& triangles);

// The plane's axial type (0-2, 3 for any other, 4 for a zero normal) and sign bits.
void ClassifyPlane(WorldPlane& plane);
