#pragma once

// Reading a map file into a World. The loader itself makes no GL call: what
// it needs of materials, images and files comes through MapLoadEnvironment,
// which the renderer fills with its real shader lookup, image creation and
// package reads (and a GL-free build of the same for tools and fuzzing).
//
// Main thread. Every failure throws WorldLoadError (WorldDrop.h) with the
// drop's text, naming the step and, for malformed files, beginning
// "LoadMap: " with the map's name; RE_LoadWorldMap turns it into the drop.
// The partly built World is then simply destroyed.

#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "renderer/world/WorldTypes.h"

// The renderer settings the load reads, taken from the console variables
// once per load.
struct MapLoadSettings {
    float subdivisions = 4.0f;
    bool stitchCurves = true;
    bool singleShader = false;
    bool mergeLeafSurfaces = true;
    float forceAmbient = 0.125f;
    float ambientScale = 1.0f;
    int precomputedLighting = 1;
    int lightMode = 3;  // 0 fullbright, 1 vertex, 2 grid, 3 light map
    bool deluxeMappingAllowed = true;
    int overbrightDefaultExponent = 2;
    bool overbrightDefaultClamp = false;
    bool overbrightIgnoreMapSettings = false;
    bool has3DTextures = true;
    bool staticReflections = false;
    int cubeProbeSpacing = 256;
};

// The renderer globals the load sets.
struct MapLightingState {
    Vec3 sunDirection;
    Vec3 ambientColor;
    bool lightMapping = false;
    bool deluxeMapping = false;
    bool hdrLightmaps = false;
    int mapOverBrightBits = 2;
    bool overbrightClamping = false;
    float lightFactor = 1.0f;
    float inverseLightFactor = 1.0f;
    int worldLightMode = 0;
    int worldDeluxeMode = 0;
    int modelLightMode = 0;
    int modelDeluxeMode = 0;
    std::vector<const void*> lightmaps;
    std::vector<const void*> deluxemaps;
    const void* lightGridImage1 = nullptr;
    const void* lightGridImage2 = nullptr;
};

// An image the lightmap or light-grid step asks for.
struct MapImageRequest {
    enum Kind { PIXELS_2D, PIXELS_3D, FILE_IMAGE } kind = PIXELS_2D;
    std::string name;
    int width = 0, height = 0, depth = 1;
    const uint8_t* pixels = nullptr;  // RGBA, for the pixel kinds
    int flags = 0;
    int filter = 0;
    int wrapS = 1, wrapT = 1;
};

class MapLoadEnvironment {
public:
    virtual ~MapLoadEnvironment() = default;
    // The material of that name (never null; a default placeholder has
    // isDefault set).
    virtual const WorldShader* FindShader(const std::string& name, int kind, int flags) = 0;
    virtual const WorldShader* DefaultShader() = 0;
    virtual void RemapShader(const std::string& oldName, const std::string& newName, const std::string& offset) = 0;
    // Whether the shader parser met a sky shader during this load.
    virtual bool SkyShaderSeen() { return false; }
    // A file of the loaded packages; a missing file sets err to
    // std::errc::no_such_file_or_directory.
    virtual std::string ReadPakFile(const std::string& path, std::error_code& err) = 0;
    // The file names (not paths) directly inside a package folder.
    virtual std::vector<std::string> ListPakFiles(const std::string& folder) = 0;
    // Null when the image could not be made.
    virtual const void* CreateImage(const MapImageRequest& request) = 0;
    // Waits until the render thread is idle before images are made.
    virtual void SyncRenderThread() {}
    // The map's overbright settings, for lightmap images read from files
    // (shifted by the image loader when the colours are clamped).
    virtual void SetLightmapColorShift(int /*overbrightBits*/, bool /*clamp*/) {}
    // Uploads the static world buffers "staticWorld_VBO" and
    // "staticWorld_IBO"; without GL both stay null.
    virtual void CreateStaticWorldBuffers(const std::vector<SurfaceVertex>& /*vertexes*/,
                                          const std::vector<SurfaceTriangle>& /*triangles*/, VBO*& vbo, IBO*& ibo) {
        vbo = nullptr;
        ibo = nullptr;
    }
    // Registers submodel i as "*i"; false when the model table is full.
    virtual bool RegisterSubmodel(int /*index*/, const WorldSubmodel* /*submodel*/) { return true; }
};

struct MapLoadResult {
    std::unique_ptr<World> world;
    MapLightingState lighting;
};

// Visibility rows handed over for the next map (RE_SetWorldVisData), held
// as a copy: `clusters` rows of `rowBytes` bytes.
struct ExternalVisibility {
    std::vector<uint8_t> rows;
    int clusters = 0;
    int rowBytes = 0;
};

// Loads the file bytes (already read) of the map `name`. When `external` is
// given and matches the map's own cluster count and row size, the world
// takes a copy of its rows instead of the map's; otherwise a warning, and
// the map's rows.
MapLoadResult LoadMapFromBytes(const std::string& name, const std::string& bytes, MapLoadEnvironment& env,
                               const MapLoadSettings& settings, const ExternalVisibility* external = nullptr);

// Sizes of the map's lumps, checked against the file: the first step of the
// load, also used by tools that only need the directory.
struct MapLump {
    const uint8_t* data = nullptr;
    int64_t length = 0;
};
struct MapFile {
    int version = 0;
    MapLump lumps[Bsp::HEADER_LUMPS];
};
MapFile ReadMapHeader(const std::string& name, const std::string& bytes);

// Record count of a lump; a length that is not a whole number of records is
// refused with "LoadMap: funny lump size in %s".
int64_t MapLumpRecordCount(const std::string& name, const MapLump& lump, int recordSize);
