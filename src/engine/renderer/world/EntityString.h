#pragma once

// The map's entity text: kept whole for RE_NextEntityToken, and the world
// group's keys that steer rendering. Main thread.

#include <string>

#include "renderer/world/MapLoader.h"

// Copies the text into the world and applies the worldspawn keys.
void LoadEntityString(World& world, const std::string& text, MapLoadEnvironment& env, const MapLoadSettings& settings,
                      MapLightingState& lighting);

// Next token of the entity text into buffer (size - 1 characters at most,
// always terminated); false once at the end, after which reading starts
// over from the first token.
bool NextEntityToken(World& world, char* buffer, int size);
