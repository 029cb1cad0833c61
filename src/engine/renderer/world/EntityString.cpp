/*
 * Stores the map's entity text in the world and applies the key and value pairs of its first group
 * to the light grid spacing, the shader remaps and the lighting state. LoadLightGrid and
 * LoadLightmaps read those results, so this has to run before them. NextEntityToken later hands
 * out the same stored text token by token, with its position kept in the world between calls.
 */
#include "renderer/world/EntityString.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool StartsWith(const std::string& s, const char* prefix) {
    return s.compare(0, std::strlen(prefix), prefix) == 0;
}

// The map asks and the settings decide: where deluxe mapping is not allowed, this sets the flag to
// false.
void DeluxeMappingOn(MapLightingState& lighting, const MapLoadSettings& settings) {
    Log::Notice("map features directional light mapping");
    lighting.deluxeMapping = settings.deluxeMappingAllowed;
}

}  // namespace

// Parsing ends at the first closing brace; later groups are just kept in the text. An early return
// leaves the keys read so far in force.
void LoadEntityString(World& world, const std::string& text, MapLoadEnvironment& env, const MapLoadSettings& settings,
                      MapLightingState& lighting) {
    Log::Debug("...loading entities");
    // Set before parsing, so a missing or unusable gridsize key leaves a valid spacing.
    world.gridSpacing = {64, 64, 128};
    // The text may carry NULs of its own (lump 0 often ends with one): the
    // tokenizer reads up to the first.
    world.entityText = text.substr(0, std::strlen(text.c_str()));
    world.entityCursor = 0;

    const char* cursor = world.entityText.c_str();
    while (true) {
        std::string keyword = COM_ParseExt(&cursor, true);
        if (keyword.empty()) {
            Log::Warn("unexpected end of entities string while parsing worldspawn");
            return;
        }
        if (keyword == "{") {
            continue;
        }
        if (keyword == "}") {
            return;
        }
        // Keys and values are cut to 1023 characters before they are compared, so a match further
        // along a long value is not seen.
        std::string key = keyword.substr(0, 1023);
        // The value must stand on the key's line. Without that, a key lacking a value would
        // swallow the next key.
        std::string value = std::string(COM_ParseExt(&cursor, false)).substr(0, 1023);
        if (value.empty()) {
            continue;
        }

        // Prefix matches, so numbered keys such as remapshader2 work too. Unlike the comparisons
        // further down, these two respect case. For this key the semicolon is checked but no remap
        // is made.
        if (StartsWith(key, "vertexremapshader")) {
            if (value.find(';') == std::string::npos) {
                Log::Warn("no semi colon in vertexshaderremap '%s'", value);
                return;
            }
            continue;
        }
        if (StartsWith(key, "remapshader")) {
            size_t semi = value.find(';');
            if (semi == std::string::npos) {
                Log::Warn("no semi colon in shaderremap '%s'", value);
                return;
            }
            // "a;b" replaces shader a with shader b.
            env.RemapShader(value.substr(0, semi), value.substr(semi + 1), "0");
            continue;
        }
        const char* k = key.c_str();
        if (!Q_StrCaseCompare(k, "gridsize")) {
            float x = 0, y = 0, z = 0;
            // All three numbers are needed; a value such as "64 64" changes nothing.
            if (std::sscanf(value.c_str(), "%f %f %f", &x, &y, &z) == 3) {
                Vec3 spacing{x, y, z};
                for (int i = 0; i < 3; i++) {
                    // A spacing of 0 or less would make the grid infinite.
                    if (!(spacing[i] > 0.0f)) {
                        Log::Warn("invalid gridsize '%s', default light grid spacing kept", value);
                        spacing = world.gridSpacing;
                        break;
                    }
                }
                world.gridSpacing = spacing;
            }
            continue;
        }
        if (!Q_StrCaseCompare(k, "_color") || !Q_StrCaseCompare(k, "ambientColor")) {
            // A positive forceAmbient setting takes precedence over the map's colour.
            if (settings.forceAmbient <= 0.0f) {
                float x = 0, y = 0, z = 0;
                if (std::sscanf(value.c_str(), "%f %f %f", &x, &y, &z) == 3) {
                    lighting.ambientColor = Vec3{x, y, z} * settings.ambientScale;
                }
            }
        }
        if (!Q_StrCaseCompare(k, "deluxeMapping")) {
            if (value == "1") {
                DeluxeMappingOn(lighting, settings);
            }
            continue;
        }
        if (!Q_StrCaseCompare(k, "mapOverBrightBits")) {
            if (!settings.overbrightIgnoreMapSettings) {
                float bits = static_cast<float>(std::atof(value.c_str()));
                // Limited before the conversion to int, with not-a-number becoming 0: "2.7" gives
                // 2 and "9" gives 3. The result serves as a shift count in R_ShiftLightingColor,
                // so it has to stay small and not negative.
                bits = !(bits > 0.0f) ? 0.0f : bits > 3.0f ? 3.0f : bits;
                lighting.mapOverBrightBits = static_cast<int>(bits);
            }
            continue;
        }
        if (!Q_StrCaseCompare(k, "overbrightClamping")) {
            if (!settings.overbrightIgnoreMapSettings) {
                if (value == "0") {
                    lighting.overbrightClamping = false;
                } else if (value == "1") {
                    lighting.overbrightClamping = true;
                } else {
                    Log::Warn("invalid value for worldspawn key overbrightClamping");
                }
            }
            continue;
        }
        if (!Q_StrCaseCompare(k, "_q3map2_cmdline")) {
            // A map can also show its deluxe data through the options recorded from its compile.
            if (value.find("-deluxe") != std::string::npos) {
                DeluxeMappingOn(lighting, settings);
            }
            continue;
        }
        if (!Q_StrCaseCompare(k, "hdrRGBE")) {
            if (value == "1") {
                Log::Notice("map features HDR light mapping");
                lighting.hdrLightmaps = true;
            }
            continue;
        }
        if (!Q_StrCaseCompare(k, "classname")) {
            if (value != "worldspawn") {
                // Just a warning; the keys of the group are applied all the same.
                Log::Warn("expected worldspawn found '%s'", value);
            }
            continue;
        }
    }
}

bool NextEntityToken(World& world, char* buffer, int size) {
    if (size <= 0) {
        return false;
    }
    const char* start = world.entityText.c_str();
    // The position is held as an offset and limited to the text's length, so a cursor past the end
    // reads as the end.
    const char* cursor = start + std::min(world.entityCursor, world.entityText.size());
    const char* token = COM_ParseExt(&cursor, true);
    // Copied before the end test, so the caller gets an empty string along with false.
    Q_strncpyz(buffer, token, size);
    if (!cursor || !token[0]) {
        world.entityCursor = 0;
        return false;
    }
    world.entityCursor = static_cast<size_t>(cursor - start);
    return true;
}
