#pragma once

// The light grid: the map's lattice of ambient and directed light converted
// to two texel lattices (colour with the ambient share, direction), with
// empty points filled from their neighbours. Main thread.

#include <cstdint>

#include "renderer/world/MapLoader.h"

// The light-grid step of the load.
void LoadLightGrid(World& world, const MapLump& lump, const MapLoadSettings& settings, MapLoadEnvironment& env,
                   MapLightingState& lighting);

// The one-point grid used when the map has none that fits.
void SetDefaultLightGrid(World& world, MapLoadEnvironment& env, MapLightingState& lighting);

// Encodes one point into its two texels.
void EncodeLightGridPoint(const Vec3& ambient, const Vec3& directed, const Vec3& direction, uint8_t color[4],
                          uint8_t dir[4]);
// Reads a point back as every sampler does.
void DecodeLightGridPoint(const uint8_t color[4], const uint8_t dir[4], Vec3& ambient, Vec3& directed,
                          Vec3& direction);

// Sums the non-empty grid points inside the index box [low, high] weighted by
// the per-axis weights (weights[axis][i] for index low[axis] + i); returns the
// total weight.
float R_SetupEntityLightGrid(const World& world, const int low[3], const int high[3], const float* const weights[3],
                             Vec3& ambient, Vec3& directed, Vec3& direction);

// Samples the grid at a point (trilinear over the eight surrounding points);
// false without grid texels.
bool SampleLightGrid(const World& world, const Vec3& point, Vec3& ambient, Vec3& directed, Vec3& direction);
