// The world and model code behind the renderer's exports and the world
// interface of the layers above: one long-lived state with the loaded world and
// the model, animation and skin registries, rebuilt at every renderer
// start. GPU buffers and images are made once the back end and the image
// code offer them; until then the records carry none.

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include "filesystem/filesystem.h"
#include "renderer/gl/Vars.h"
#include "renderer/programs/GLShader.h"
#include "renderer/programs/Headers.h"
#include "renderer/programs/ProgramServices.h"
#include "renderer/resources/resources.h"
#include "renderer/world/DecalProjection.h"
#include "renderer/world/EntityString.h"
#include "renderer/world/MapLoader.h"
#include "renderer/world/ModelRegistry.h"
#include "renderer/world/ReflectionProbes.h"
#include "renderer/world/SkeletalAnimation.h"
#include "renderer/world/Skins.h"
#include "renderer/world/world.h"
#include "renderer/world/WorldDrop.h"
#include "renderer/world/WorldGL.h"
#include "renderer/world/WorldVisibility.h"

using namespace Renderer;

namespace {

// Sets err on both paths, so a caller may reuse one error_code for several reads. The filesystem's
// own "no such file" becomes the standard errc, which lets the loaders recognise a missing file
// without knowing the filesystem's error type; other errors pass through unchanged.
std::string ReadPak(const std::string& path, std::error_code& err) {
    std::error_code fsErr;
    std::string data = FS::PakPath::ReadFile(path, fsErr);
    if (fsErr) {
        err = fsErr == FS::filesystem_error::no_such_file ? std::make_error_code(std::errc::no_such_file_or_directory)
                                                          : fsErr;
        return {};
    }
    err.clear();
    return data;
}

// Owns everything that lives from one renderer start to the next. Several members point into
// others: view into world and fogs, the surfaces of world at records in shaders. Replacing one
// therefore means refreshing or dropping what points at it, in the order R_InitDefaultModelTables
// and RE_LoadWorldMap use.
struct WorldState {
    std::unique_ptr<World> world;
    MapLightingState lighting;
    // Kept apart from world: set once a map has parsed, and it blocks a second load until
    // R_InitDefaultModelTables clears it.
    bool loaded = false;
    // Rows handed over by RE_SetWorldVisData before the map load; empty means that the loader gets
    // a null pointer in their place.
    std::optional<ExternalVisibility> externalVis;
    ModelRegistry models;
    AnimationRegistry animations;
    // The default skin starts with a null material; R_InitDefaultModelTables replaces the registry
    // with one that holds the real default shader.
    SkinRegistry skins{SkinMaterial{nullptr, "<default>", true, false}};
    WorldVisibility visibility;
    std::unique_ptr<WorldVboMesh> skyBox;
    // Keyed by shader kind and name. The records sit on the heap, so the pointers ShaderRecord
    // hands out hold until the map is cleared.
    std::map<std::pair<int, std::string>, std::unique_ptr<WorldShader>> shaders;

    ProbeGrid probeGrid;
    // Entry 0 is a placeholder the saved grid leaves out; grid cells hold indexes into this
    // vector, so its order must not change while the grid is in use.
    std::vector<CubeProbe> probes;
    // Written by PlaceProbes and read by FillProbeGrid; a grid taken from a saved text does
    // without it.
    std::map<int, int> leafProbes;

    // Borrows its fog and light-grid pointers from fogs and world, so it is rebuilt by
    // RefreshWorldView after a new world is moved in.
    world_t view;
    std::vector<fog_t> fogs;
    // Callers hold raw pointers to these views. Owning each through a unique_ptr keeps its address
    // when the vector grows for newly registered models or skins.
    std::vector<std::unique_ptr<model_t>> modelViews;
    std::vector<std::unique_ptr<skin_t>> skinViews;
    std::vector<std::unique_ptr<skinSurface_t>> skinSurfaces;
};

// Built at the first call, so code running in another static initializer can use it whatever the
// order of the files.
WorldState& State() {
    // One for the process; every renderer start resets it.
    static WorldState state;
    return state;
}

// The shader registry asks whether a world is loaded from the start.
const struct WorldQueryInstaller {
    // The lambda looks the state up when the question is asked, so installing it during static
    // initialization does not yet build the state.
    WorldQueryInstaller() { R_SetWorldLoadedQuery([] { return State().world != nullptr; }); }
} worldQueryInstaller;

// Returns the pointer by reference: the same function serves to read the handler and, in
// R_SetWorldReleaseHandler, to assign it.
void (*&ReleaseHandler())() {
    static void (*handler)() = nullptr;
    return handler;
}

// What was made of the old world's surfaces goes with them.
void ReleaseWorldSurfaceUsers() {
    if (ReleaseHandler()) {
        ReleaseHandler()();
    }
}

// Models, skins and model surfaces take dynamic 3D shaders (kind 1, flags
// 1); map surfaces ask for the 3D kind the map loader names. Either way the
// implicit stages get the lighting and depth state a 2D shader lacks.
const WorldShader* ShaderRecord(const std::string& name, int kind = SHADER_3D_DYNAMIC, int flags = 1) {
    // The lookup inserts a null record for a new key, and the block below fills it once. Flags are
    // not part of the key: a second request with the same kind and name but other flags gets the
    // first record back.
    auto& record = State().shaders[{kind, name}];
    if (!record) {
        record = std::make_unique<WorldShader>();
        record->name = name;
        shader_t* shader = R_FindShader(name.c_str(), kind, flags);
        if (shader && shader->defaultShader) {
            shader = R_DefaultShader();
        }
        record->material = shader;
        // A null shader counts as default as well. It leaves the fields filled below at their
        // initial values, so readers of the record need no extra null check.
        record->isDefault = !shader || shader == R_DefaultShader();
        if (shader) {
            record->isSky = shader->isSky;
            record->isPortal = shader->isPortal;
            record->autoSpriteMode = shader->autoSpriteMode;
            record->noShadows = shader->noShadows;
            record->interactLight = !shader->noLight;
            record->fogColor = {shader->fogParms.color[0], shader->fogParms.color[1], shader->fogParms.color[2]};
            record->fogDepthForOpaque = shader->fogParms.depthForOpaque;
        }
    }
    return record.get();
}

// Hands the map loader's requests on to the renderer. It has no members of its own, so
// RE_LoadWorldMap makes one on the stack for each load; what the loader asks for ends up in
// State(), in the image code or in the buffer lists.
class RendererMapEnvironment : public MapLoadEnvironment {
public:
    const WorldShader* FindShader(const std::string& name, int kind, int flags) override {
        return ShaderRecord(name, kind, flags);
    }
    const WorldShader* DefaultShader() override {
        // One record shared by all callers, which may keep its address. The material is set again
        // on each call because the default shader can be another object after a renderer restart.
        static WorldShader record;
        record.name = "<default>";
        record.material = R_DefaultShader();
        return &record;
    }
    void RemapShader(const std::string& oldName, const std::string& newName,
                     const std::string& offset) override {
        R_RemapShader(oldName.c_str(), newName.c_str(), offset.c_str());
    }
    std::string ReadPakFile(const std::string& path, std::error_code& err) override { return ReadPak(path, err); }
    std::vector<std::string> ListPakFiles(const std::string& folder) override {
        std::vector<std::string> names;
        // Copies the listing into the vector the loader's interface returns.
        for (const std::string& file : FS::PakPath::ListFiles(folder)) {
            names.push_back(file);
        }
        return names;
    }
    const void* CreateImage(const MapImageRequest& request) override { return R_CreateMapImage(request); }
    void SyncRenderThread() override { R_SyncIfRegistered(); }
    void SetLightmapColorShift(int overbrightBits, bool clamp) override {
        R_SetLightmapColorShift(overbrightBits, clamp);
    }
    void CreateStaticWorldBuffers(const std::vector<SurfaceVertex>& vertexes,
                                  const std::vector<SurfaceTriangle>& triangles, VBO*& vbo, IBO*& ibo) override {
        R_CreateStaticWorldBuffers(vertexes, triangles, vbo, ibo);
    }
    bool RegisterSubmodel(int index, const WorldSubmodel* submodel) override {
        // Submodels are registered under their number, so index 3 becomes the model "*3". When the
        // registry gives no slot, false tells the loader that this one was not registered.
        Model* model = State().models.AllocModel(fmt::sprintf("*%d", index));
        if (!model) {
            return false;
        }
        model->type = MODEL_BRUSH;
        // The model borrows the submodel through a plain pointer, so the submodel must outlive the
        // model's use.
        model->brush = submodel;
        return true;
    }
};

// Takes a snapshot of the console variables for one load. Changing a variable afterwards has no
// effect on the loaded world; it counts at the next load.
MapLoadSettings SettingsFromVariables() {
    MapLoadSettings settings;
    settings.subdivisions = r_subdivisions.Float();
    settings.stitchCurves = r_stitchCurves.Float() != 0;
    settings.singleShader = r_singleShader.Float() != 0;
    settings.mergeLeafSurfaces = r_mergeLeafSurfaces.Float() != 0;
    settings.forceAmbient = r_forceAmbient.Float();
    settings.ambientScale = r_ambientScale.Float();
    settings.precomputedLighting = static_cast<int>(r_precomputedLighting.Float());
    settings.lightMode = r_lightMode.Get();
    settings.deluxeMappingAllowed = r_deluxeMapping.Float() != 0;
    // Beyond 3 bits the map's entity string is clamped too; the factor is a
    // shift of 1.
    settings.overbrightDefaultExponent = std::clamp(r_overbrightDefaultExponent.Get(), 0, 3);
    settings.overbrightDefaultClamp = r_overbrightDefaultClamp.Get();
    settings.overbrightIgnoreMapSettings = r_overbrightIgnoreMapSettings.Get();
    return settings;
}

// Clamped while still signed: a setting of -5 gives 64, where a plain cast to unsigned would give
// a huge spacing. Likewise 0 gives 64 and 5000 gives 1024, so the grid code is not asked to divide
// by zero.
unsigned ProbeSpacing() {
    return static_cast<unsigned>(std::clamp(r_cubeProbeSpacing.Get(), 64, 1024));
}

// Rebuilds the world_t that R_World hands out. It copies the small values and borrows the large
// arrays, so it has to run after the new world has been moved into the state and before anyone
// reads the view.
void RefreshWorldView() {
    WorldState& s = State();
    // Emptied before the check for a world, so that no pointer into a destroyed world survives
    // when there is none.
    s.view = world_t{};
    if (!s.world) {
        return;
    }
    const World& w = *s.world;
    Q_strncpyz(s.view.name, w.name.c_str(), sizeof(s.view.name));
    // Sized before data() is taken below; growing the vector later could move its storage and
    // leave view.fogs dangling.
    s.fogs.resize(w.fogs.size());
    for (size_t i = 0; i < w.fogs.size(); i++) {
        s.fogs[i].bounds[0] = w.fogs[i].bounds[0];
        s.fogs[i].bounds[1] = w.fogs[i].bounds[1];
    }
    s.view.numFogs = static_cast<int>(s.fogs.size());
    s.view.fogs = s.fogs.data();
    s.view.lightGridOrigin = w.gridOrigin;
    s.view.lightGridInverseSize = w.gridInverseSpacing;
    for (int i = 0; i < 3; i++) {
        s.view.lightGridBounds[i] = w.gridBounds[i];
    }
    // The data() of an empty vector need not be null, so a map without a light grid is given an
    // explicit null that readers can test.
    s.view.lightGridData1 = w.gridColorTexels.empty() ? nullptr : w.gridColorTexels.data();
    s.view.lightGridData2 = w.gridDirectionTexels.empty() ? nullptr : w.gridDirectionTexels.data();
}

// Refills the view from the registry at every call, so a pointer from an earlier call shows the
// new values too. The views last until R_InitDefaultModelTables clears them.
model_t* ModelView(int handle) {
    WorldState& s = State();
    const Model& model = s.models.GetModelByHandle(handle);
    // Catches up with models registered since the last call, so one call may add several empty
    // views.
    while (s.modelViews.size() < static_cast<size_t>(s.models.Count())) {
        s.modelViews.push_back(std::make_unique<model_t>());
    }
    // Indexed by the model's own index and not by the handle, since the registry decides which
    // model a handle resolves to.
    model_t& view = *s.modelViews[model.index];
    Q_strncpyz(view.name, model.name.c_str(), sizeof(view.name));
    // Indexed by the registry's model type, so the order here must follow that enumeration; a new
    // type needs an entry at its own place.
    static const modtype_t kinds[] = {MOD_BAD, MOD_BSP, MOD_MESH, MOD_MD5, MOD_IQM};
    view.type = kinds[model.type];
    view.index = model.index;
    view.dataSize = static_cast<int>(model.dataSize);
    view.numLods = model.numLods;
    s.models.GetModelBounds(model.index, view.bounds[0], view.bounds[1]);
    return &view;
}

// Builds the callbacks the model registry loads through. They are made anew for each registration,
// so the bone limit is the one known at that moment.
ModelLoadServices Services() {
    ModelLoadServices services;
    services.read = ReadPak;
    services.findMaterial = [](const std::string& name) -> const void* {
        const WorldShader* record = ShaderRecord(name);
        // A name that ended in the default shader is reported as null, which lets the registry
        // tell a missing material from a found one.
        return record->isDefault ? nullptr : record->material;
    };
    // Where vertex skinning reports no bones, as without GPU skinning, 256 is the limit handed on
    // instead of zero.
    services.gpuBoneLimit = glConfig2.maxVertexSkinningBones > 0 ? glConfig2.maxVertexSkinningBones : 256;
    services.animations = &State().animations;
    services.buildBuffers = R_BuildModelBuffers;
    services.sync = R_SyncIfRegistered;
    return services;
}

// The records keep materials as const void*, so the casts back to shader_t* are gathered here. A
// null record or a record without a material gives the default shader, so callers can use the
// result without a check.
shader_t* MaterialOf(const WorldShader* shader) {
    shader_t* material = shader ? static_cast<shader_t*>(const_cast<void*>(shader->material)) : nullptr;
    return material ? material : R_DefaultShader();
}

// The cube the sky is drawn on, around the eye, wound to be seen from
// inside; the buffers stay with the buffer lists.
std::unique_ptr<WorldVboMesh> BuildSkyBox() {
    // Corners 0 to 3 go round the floor at z = -100, corners 4 to 7 round the top at z = 100 in
    // the same order, so corner n + 4 is above corner n.
    static const float positions[8][3] = {{-100, -100, -100}, {-100, 100, -100}, {100, 100, -100},
                                          {100, -100, -100},  {-100, -100, 100}, {-100, 100, 100},
                                          {100, 100, 100},    {100, -100, 100}};
    // Six faces of two triangles with three indexes make 36. The first one, 0 2 1, has edges (200,
    // 200, 0) and (0, 200, 0), whose cross product points to +z: up from the floor, into the cube.
    // A changed order would turn the face outwards.
    static const uint32_t indexes[36] = {0, 2, 1, 0, 3, 2, 7, 5, 6, 7, 4, 5, 0, 1, 5, 0, 5, 4,
                                         1, 6, 5, 1, 2, 6, 2, 7, 6, 2, 3, 7, 3, 4, 7, 3, 0, 4};
    // Three floats packed without gaps, hence a stride of 12 bytes.
    const VertexAttribSource sources[] = {{ATTR_INDEX_POSITION, GL_FLOAT, GL_FLOAT, positions, 3, 12, 0}};
    auto mesh = std::make_unique<WorldVboMesh>();
    mesh->vertexBuffer = R_CreateVertexBuffer("skybox_VBO", std::begin(sources), std::end(sources), 8, 1);
    mesh->indexBuffer = R_CreateIndexBuffer("skybox_IBO", indexes, 36);
    mesh->vertexCount = 8;
    mesh->indexCount = 36;
    mesh->indexOffset = 0;
    mesh->mins = {-100, -100, -100};
    mesh->maxs = {100, 100, 100};
    // The distance from the centre to a corner, about 173.2, so the sphere holds the whole cube.
    mesh->radius = VectorLength(mesh->maxs);
    return mesh;
}

Vec3 ToVec(const float v[3]) {
    return {v[0], v[1], v[2]};
}

}  // namespace

// There is one handler: a later call replaces the earlier one, and null turns the notice off. It
// runs while the old world's surfaces still exist, before a load or a renderer start destroys
// them.
void R_SetWorldReleaseHandler(void (*handler)()) {
    ReleaseHandler() = handler;
}

// One record for the back end, emptied by R_InitDefaultModelTables and filled by RE_LoadWorldMap.
// Its image pointers are borrowed.
WorldImages& RB_WorldImages() {
    static WorldImages images;
    return images;
}

// Returned by reference so that others can set it. A renderer start and a map load both put it
// back to false, since the probes of the old world are gone by then.
bool& RB_ReflectionProbesReady() {
    static bool ready = false;
    return ready;
}

// Null while no world is held, which includes the time a new map is being parsed. The address is
// the same for every world, so comparing pointers does not show that the map has changed.
world_t* R_World() {
    return State().world ? &State().view : nullptr;
}

model_t* R_GetModelByHandle(qhandle_t handle) {
    return ModelView(handle);
}

const ModelRegistry& R_ModelTable() {
    return State().models;
}

// Copies a registry skin into the skin_t older callers expect. The view is refilled on each call
// but keeps its address, which R_SkinShaderForSurface later uses to recognise the skin.
skin_t* R_GetSkinByHandle(qhandle_t handle) {
    WorldState& s = State();
    const Skin& skin = s.skins.GetSkinByHandle(handle);
    // The index is found by comparing addresses because the registry may resolve a handle to
    // another skin; the view used is then the one of the skin actually returned.
    int index = 0;
    for (int i = 0; i < s.skins.Count(); i++) {
        if (&s.skins.GetSkinByHandle(i) == &skin) {
            index = i;
        }
    }
    // Both vectors grow together, so one index serves for a skin and its surface.
    while (s.skinViews.size() < static_cast<size_t>(s.skins.Count())) {
        s.skinViews.push_back(std::make_unique<skin_t>());
        s.skinSurfaces.push_back(std::make_unique<skinSurface_t>());
    }
    skin_t& view = *s.skinViews[index];
    Q_strncpyz(view.name, skin.name.c_str(), sizeof(view.name));
    view.numSurfaces = static_cast<int>(skin.surfaces.size());
    // The count covers the whole skin, but only the first surface is linked into the view; shaders
    // for the others are found by name through R_SkinShaderForSurface.
    if (!skin.surfaces.empty()) {
        skinSurface_t& first = *s.skinSurfaces[index];
        Q_strncpyz(first.name, skin.surfaces[0].name.c_str(), sizeof(first.name));
        first.shader = static_cast<shader_t*>(const_cast<void*>(skin.surfaces[0].material.material));
        if (!first.shader) {
            first.shader = R_DefaultShader();
        }
        view.surfaces[0] = &first;
    }
    return &view;
}

// Goes from a view's address back to its registry index, then asks the registry by surface name. A
// null or unknown pointer matches no view and gets the default shader.
shader_t* R_SkinShaderForSurface(const skin_t* skin, const char* surfaceName) {
    WorldState& s = State();
    // Starts at 1, so the view of skin 0, the default skin, falls through to the default shader.
    for (size_t i = 1; i < s.skinViews.size(); i++) {
        if (s.skinViews[i].get() == skin) {
            SkinMaterial own{R_DefaultShader(), "", false, false};
            SkinMaterial m = s.skins.ShaderForSurface(static_cast<int>(i), surfaceName, own);
            return m.material ? static_cast<shader_t*>(const_cast<void*>(m.material)) : R_DefaultShader();
        }
    }
    return R_DefaultShader();
}

// Finds the shader by handle, so no view has to exist. It differs from R_SkinShaderForSurface in
// its fallback: a handle of 0 or below, or one past the table, gives the model surface's own
// shader and not the default one.
shader_t* R_SkinShaderForModelSurface(qhandle_t skin, const char* surfaceName, shader_t* own) {
    WorldState& s = State();
    shader_t* fallback = own ? own : R_DefaultShader();
    if (skin <= 0 || skin >= s.skins.Count()) {
        return fallback;
    }
    SkinMaterial mine{fallback, fallback->name, fallback == R_DefaultShader(), false};
    SkinMaterial m = s.skins.ShaderForSurface(skin, surfaceName, mine);
    return m.material ? static_cast<shader_t*>(const_cast<void*>(m.material)) : R_DefaultShader();
}

// Puts the state back to empty at a renderer start. Users of the old surfaces are told first, then
// the world goes, then the shader records its surfaces point at. Pointers handed out before, such
// as model_t or skin_t views, are invalid afterwards.
void R_InitDefaultModelTables() {
    WorldState& s = State();
    ReleaseWorldSurfaceUsers();
    s.world.reset();
    s.loaded = false;
    GLSLServices::SetWorldLoaded(false);
    // Visibility rows do not survive a restart; they have to be given again before the next map
    // load.
    s.externalVis.reset();
    s.visibility = WorldVisibility();
    s.probeGrid = ProbeGrid();
    s.probes.clear();
    s.leafProbes.clear();
    RB_ReflectionProbesReady() = false;
    // The back end forgets the old world's images and fogs with it.
    RB_WorldImages() = WorldImages{};
    s.models = ModelRegistry();
    s.animations = AnimationRegistry();
    // Takes the default shader of this start, so the shader code must already be able to supply
    // one.
    s.skins = SkinRegistry(SkinMaterial{R_DefaultShader(), "<default>", true, false});
    s.shaders.clear();
    s.skyBox.reset();
    s.modelViews.clear();
    s.skinViews.clear();
    s.skinSurfaces.clear();
    s.view = world_t{};
}

void R_SkinList_f() {
    State().skins.List();
}

void R_AnimationList_f() {
    State().animations.List();
}

// Loads one map per renderer start: reads the file, drops the old world, parses, then publishes
// the result to the view, the back end's images and the GLSL header. Visibility rows, if there are
// any, must have been set before. When parsing fails the drop leaves no world and the loaded mark
// unset.
void RE_LoadWorldMap(const char* name) {
    WorldState& s = State();
    if (s.loaded) {
        Sys::Drop("ERROR: attempted to redundantly load world map");
    }
    Log::Debug("----- RE_LoadWorldMap( %s ) -----", name);
    std::error_code err;
    // Read before anything is torn down, so a missing file drops with the state still as it was.
    std::string bytes = ReadPak(name, err);
    if (err) {
        Sys::Drop("RE_LoadWorldMap: %s not found", name);
    }
    // The materials were made of the old world's surfaces.
    ReleaseWorldSurfaceUsers();
    // Freed before parsing starts, so the old and the new world are not in memory together;
    // R_World gives null in the meantime.
    s.world.reset();
    // The walk's marks and stamps belong to the nodes of the world they
    // were made on: kept, a new world whose view starts in the same cluster
    // would pass for marked already and show nothing.
    s.visibility = WorldVisibility();
    s.probeGrid = ProbeGrid();
    s.probes.clear();
    s.leafProbes.clear();
    RendererMapEnvironment env;
    MapLoadSettings settings = SettingsFromVariables();
    // Submodels and shaders are registered while this runs, through env. A WorldLoadError thrown
    // inside leaves as an engine drop, so the lines below see a complete result.
    MapLoadResult result =
        WithEngineDrops([&] { return LoadMapFromBytes(name, bytes, env, settings, s.externalVis ? &*s.externalVis : nullptr); });
    // Marked only once parsed: a refused map leaves the way open for the
    // next one.
    s.loaded = true;
    s.world = std::move(result.world);
    s.lighting = std::move(result.lighting);
    // Sets up the grid for this world; probes come later, from R_PlaceReflectionProbes or
    // R_UseSavedReflectionProbeGrid.
    s.probeGrid = SizeProbeGrid(*s.world, ProbeSpacing());
    RefreshWorldView();
    // What the back end draws the world's surfaces with.
    WorldImages& images = RB_WorldImages();
    // Emptied first because the loops below append: lightmaps left from before would shift the
    // indexes that surfaces use.
    images = WorldImages{};
    RB_ReflectionProbesReady() = false;
    for (const void* lightmap : s.lighting.lightmaps) {
        images.lightmaps.push_back(static_cast<image_t*>(const_cast<void*>(lightmap)));
    }
    for (const void* deluxemap : s.lighting.deluxemaps) {
        images.deluxemaps.push_back(static_cast<image_t*>(const_cast<void*>(deluxemap)));
    }
    // Looks through the whole shader table, not just the shaders on this map's surfaces, so a sky
    // shader registered earlier by a model or skin also counts.
    for (const auto& entry : s.shaders) {
        images.hasSky = images.hasSky || (entry.second && entry.second->isSky);
    }
    for (const WorldFog& fog : s.world->fogs) {
        RB_FogRecord record;
        record.originalBrushNumber = fog.originalBrushNumber;
        std::memcpy(record.color, fog.color, sizeof(record.color));
        record.tcScale = fog.texCoordScale;
        record.hasSurface = fog.hasVisibleSide;
        // A plane is stored as four numbers: the first three are its normal, the fourth its
        // distance.
        record.surfaceNormal = {fog.visibleSidePlane[0], fog.visibleSidePlane[1], fog.visibleSidePlane[2]};
        record.surfaceDist = fog.visibleSidePlane[3];
        record.hasParameters = fog.hasParameters;
        images.fogs.push_back(record);
    }
    images.globalFog = s.world->globalFogIndex;
    images.loaded = true;
    images.worldLightMode = s.lighting.worldLightMode;
    images.worldDeluxeMode = s.lighting.worldDeluxeMode;
    images.modelLightMode = s.lighting.modelLightMode;
    images.modelDeluxeMode = s.lighting.modelDeluxeMode;
    images.lightGrid1 = static_cast<image_t*>(const_cast<void*>(s.lighting.lightGridImage1));
    images.lightGrid2 = static_cast<image_t*>(const_cast<void*>(s.lighting.lightGridImage2));
    images.lightGridOrigin = s.world->gridTextureOrigin;
    images.lightGridScale = s.world->gridTextureScale;
    images.lightFactor = s.lighting.lightFactor;
    images.inverseLightFactor = s.lighting.inverseLightFactor;
    s.skyBox.reset();
    // Without a sky shader no buffers are made, and R_SkyBoxSurface returns null.
    if (images.hasSky) {
        s.skyBox = BuildSkyBox();
    }
    // The programs built from now on, and those a restart of the program
    // set builds, see the world's header.
    GLSLServices::SetWorldLoaded(true);
    // Before registration there is nothing to build here. A header that fails to build costs a
    // warning and not the map, since the world is already in place by now.
    if (Renderer::IsRegistered()) {
        try {
            GLSL_BuildWorldHeader();
        } catch (const ShaderException& e) {
            Log::Warn("the world's GLSL header of %s failed to build: %s", name, e.what());
        }
    }
}

const WorldVboMesh* R_SkyBoxSurface() {
    return State().skyBox.get();
}

// Stores visibility rows for the next map load; a world already loaded is not changed by them.
// Null rows just clear what was stored. Since the clearing comes first, refused rows do not leave
// the former ones in force either.
void RE_SetWorldVisData(const uint8_t* rows, int clusters, int rowBytes) {
    // Copied now: the giver replaces its rows when it changes map, while the
    // world made of them may still be drawn.
    std::optional<ExternalVisibility>& external = State().externalVis;
    external.reset();
    if (!rows) {
        return;
    }
    // Multiplied in 64 bits so that the limit below can be tested: 100000 clusters of 100000 bytes
    // are 10000000000, which an int cannot hold.
    int64_t size = static_cast<int64_t>(clusters) * rowBytes;
    // A row needs one bit for each cluster, rounded up to whole bytes: 9 clusters give (9 + 7) / 8
    // = 2 bytes. Longer rows are accepted, shorter ones would be read past their end.
    if (clusters < 0 || rowBytes < 0 || rowBytes < (static_cast<int64_t>(clusters) + 7) / 8 ||
        size > std::numeric_limits<int32_t>::max()) {
        Log::Warn("RE_SetWorldVisData: %d clusters of %d bytes are no visibility rows; the map's own are used",
                  clusters, rowBytes);
        return;
    }
    external.emplace();
    external->rows.assign(rows, rows + size);
    external->clusters = clusters;
    external->rowBytes = rowBytes;
}

// A null name is passed on as an empty one. Loader errors leave as engine drops.
qhandle_t RE_RegisterModel(const char* name) {
    return WithEngineDrops([&] { return State().models.RegisterModel(name ? name : "", Services()); });
}

qhandle_t RE_RegisterSkin(const char* name) {
    // Resolves the material names in a skin file through the shared shader table, so a material
    // used by several skins is looked up once.
    auto find = [](const std::string& material) {
        const WorldShader* record = ShaderRecord(material);
        return SkinMaterial{record->material, material, record->material == R_DefaultShader() && !record->isDefault,
                            record->isDefault};
    };
    return State().skins.RegisterSkin(name ? name : "", ReadPak, find);
}

qhandle_t RE_RegisterAnimation(const char* name) {
    return WithEngineDrops([&] { return State().animations.RegisterAnimation(name ? name : "", ReadPak); });
}

// Runs the projection on vectors of its own and copies the points back. Without a world or input
// points it returns 0 and leaves the caller's buffers alone.
int RE_ProjectDecal(int numPoints, const float (*points)[3], const float projection[3], int maxPoints,
                    float (*pointBuffer)[3], int maxFragments, void* fragmentBuffer) {
    WorldState& s = State();
    if (!s.world || numPoints <= 0) {
        return 0;
    }
    std::vector<Vec3> in;
    // At most 64 points are taken; the rest of a longer polygon is ignored.
    for (int i = 0; i < numPoints && i < 64; i++) {
        in.push_back(ToVec(points[i]));
    }
    // A negative maximum becomes an empty vector; converted to a size directly, -1 would ask for
    // an enormous one.
    std::vector<Vec3> out(maxPoints > 0 ? maxPoints : 0);
    bool noMarksOnTrisurfs = r_noMarksOnTrisurfs.Int() != 0;
    int n = ProjectDecal(*s.world, s.visibility.viewCount, static_cast<int>(in.size()), in.data(), ToVec(projection),
                         maxPoints, out.data(), maxFragments, static_cast<markFragment_t*>(fragmentBuffer),
                         noMarksOnTrisurfs);
    // Copies maxPoints entries and not just those the projection filled, so the caller's buffer
    // must have room for that many and what it held before is overwritten.
    for (int i = 0; i < maxPoints; i++) {
        pointBuffer[i][0] = out[i].x;
        pointBuffer[i][1] = out[i].y;
        pointBuffer[i][2] = out[i].z;
    }
    return n;
}

void RE_GetModelBounds(qhandle_t model, float mins[3], float maxs[3]) {
    Vec3 a, b;
    State().models.GetModelBounds(model, a, b);
    for (int i = 0; i < 3; i++) {
        mins[i] = a[i];
        maxs[i] = b[i];
    }
}

// Without a world the buffer gets an empty string, provided it has room for the terminator, and
// false ends the caller's reading.
bool RE_NextEntityToken(char* buffer, int size) {
    WorldState& s = State();
    if (!s.world) {
        if (size > 0) {
            buffer[0] = '\0';
        }
        return false;
    }
    return NextEntityToken(*s.world, buffer, size);
}

// The check for a world comes first in the condition, so without one the answer is false and
// nothing is dereferenced. An error thrown by the test itself becomes an engine drop.
bool RE_InPVSExternal(const float p1[3], const float p2[3]) {
    WorldState& s = State();
    return WithEngineDrops([&] { return s.world && InPVSExternal(*s.world, ToVec(p1), ToVec(p2)); });
}

bool RE_InPVSWorld(const float p1[3], const float p2[3]) {
    WorldState& s = State();
    return WithEngineDrops([&] { return s.world && InPVSWorld(*s.world, ToVec(p1), ToVec(p2)); });
}

// Hands over the skeletal data that fits the model's type and null for the other kind. For a model
// that is neither MD5 nor IQM both are null.
int RE_CheckSkeleton(refSkeleton_t* skeleton, qhandle_t model, qhandle_t animation) {
    WorldState& s = State();
    const Model& m = s.models.GetModelByHandle(model);
    return CheckSkeleton(*skeleton, m.name, m.type == MODEL_MD5 ? m.md5.get() : nullptr,
                         m.type == MODEL_IQM ? m.iqm.get() : nullptr, s.animations.GetAnimationByHandle(animation));
}

int RE_BuildSkeleton(refSkeleton_t* skeleton, qhandle_t animation, int startFrame, int endFrame, float frac,
                     bool clearOrigin) {
    return BuildSkeleton(*skeleton, State().animations.GetAnimationByHandle(animation), startFrame, endFrame, frac,
                         clearOrigin);
}

int RE_BlendSkeleton(refSkeleton_t* skeleton, const refSkeleton_t* blend, float frac) {
    return BlendSkeleton(*skeleton, *blend, frac);
}

// Works on a local orientation and copies it to the caller only where the result is meant to be
// used, so a failed search on a skeletal model keeps the caller's tag as it was.
int R_InterpolateModelTag(orientation_t* tag, qhandle_t handle, int frame, int oldFrame, float backLerp,
                          const refSkeleton_t* skeleton, const char* tagName, int startIndex) {
    TagOrientation out;
    int index = State().models.InterpolateTag(out, handle, frame, oldFrame, backLerp, skeleton, tagName, startIndex);
    // Left untouched where no tag was looked at (skeletal misses and
    // models without tags); a frame tag missing resets it.
    const Model& model = State().models.GetModelByHandle(handle);
    if (index >= 0 || model.type == MODEL_MDV) {
        // Writes the tag as 12 floats in a row, origin first and then the three axes, so
        // orientation_t must keep that layout. Part 2, component 1 goes to f[7], the second
        // component of the middle axis.
        float* f = reinterpret_cast<float*>(tag);
        const Vec3* parts[4] = {&out.origin, &out.axis[0], &out.axis[1], &out.axis[2]};
        for (int i = 0; i < 4; i++) {
            for (int k = 0; k < 3; k++) {
                f[i * 3 + k] = (*parts[i])[k];
            }
        }
    }
    return index;
}

int RE_FindBoneIndex(qhandle_t model, const char* boneName) {
    return State().models.FindBoneIndex(model, boneName);
}

int RE_AnimationFrameCount(qhandle_t animation) {
    return State().animations.FrameCount(animation);
}

int RE_AnimationFrameRate(qhandle_t animation) {
    return State().animations.FrameRate(animation);
}

// Gives the address of the type word inside the record, not a copy, which is what allows
// R_SurfaceRecordOf to find the record again. The two enumerations must agree in size for this.
surfaceType_t* R_SurfaceTypeOf(SurfaceRecord* record) {
    static_assert(sizeof(SurfaceType) == sizeof(surfaceType_t), "the draw list keeps the type word");
    return record ? reinterpret_cast<surfaceType_t*>(&record->type) : nullptr;
}

// The reverse of R_SurfaceTypeOf, valid only for pointers that came from it: the address is
// computed, not checked, so any other surfaceType_t would give a pointer to something that is no
// record.
SurfaceRecord* R_SurfaceRecordOf(surfaceType_t* surface) {
    if (!surface) {
        return nullptr;
    }
    // The type word sits at the same place in every record.
    static const WorldTriangles probe;
    // Measured once on a real object, from the SurfaceRecord base to its type field. If the field
    // lies 8 bytes in, 8 is subtracted from the pointer given.
    static const ptrdiff_t offset = reinterpret_cast<const char*>(&probe.type) -
                                    reinterpret_cast<const char*>(static_cast<const SurfaceRecord*>(&probe));
    return reinterpret_cast<SurfaceRecord*>(reinterpret_cast<char*>(surface) - offset);
}

// Lists the world surfaces that can be drawn straight from static buffers, together with portal
// surfaces, in the order they first appear in the leaf list. Without a world the list is empty.
std::vector<WorldStaticSurface> R_WorldStaticSurfaces() {
    std::vector<WorldStaticSurface> out;
    WorldState& s = State();
    if (!s.world) {
        return out;
    }
    std::unordered_set<const WorldSurface*> seen;
    for (const WorldSurface* surface : s.world->leafDrawSurfaces) {
        // Leaves can share a surface, so it may be listed repeatedly; insert reports false for one
        // already seen and the repeat is skipped.
        if (!surface || !surface->data || !seen.insert(surface).second) {
            continue;
        }
        WorldStaticSurface w;
        Vec3 mins, maxs;
        switch (surface->data->type) {
            case SURFACE_FACE:
            case SURFACE_GRID:
            case SURFACE_TRIANGLES: {
                // The cast is valid for the three types above, which share WorldGeometry as their
                // base; a new type must be added only if it does too.
                const auto& g = static_cast<const WorldGeometry&>(*surface->data);
                w.vbo = g.vertexBuffer;
                w.ibo = g.indexBuffer;
                w.firstIndex = g.indexOffset;
                // Three indexes for each triangle, so a quad of two triangles gives 6.
                w.numIndexes = g.TriangleCount() * 3;
                mins = g.mins;
                maxs = g.maxs;
                break;
            }
            case SURFACE_VBO_MESH: {
                const auto& m = static_cast<const WorldVboMesh&>(*surface->data);
                w.vbo = m.vertexBuffer;
                w.ibo = m.indexBuffer;
                w.firstIndex = m.indexOffset;
                w.numIndexes = m.indexCount;
                mins = m.mins;
                maxs = m.maxs;
                break;
            }
            default:
                // Continues the loop over surfaces, not just the switch: other types have no
                // buffer range to report.
                continue;
        }
        // Portal surfaces are never in the static buffers, but the material
        // system culls their spheres for the portal code.
        bool portal = surface->shader && surface->shader->isPortal;
        if (!portal && (!w.vbo || !w.ibo || w.numIndexes <= 0 || w.firstIndex < 0)) {
            continue;
        }
        // The surface's address serves as its identity and comes back through
        // R_SetMaterialWorldSurfaces.
        w.id = surface;
        w.shader = MaterialOf(surface->shader);
        w.lightmapNum = surface->lightmapIndex;
        w.fogNum = surface->fogNumber;
        // A sphere around the bounds holds every vertex, whatever centre the
        // loader chose.
        w.origin = {(mins.x + maxs.x) * 0.5f, (mins.y + maxs.y) * 0.5f, (mins.z + maxs.z) * 0.5f};
        // Half the box's diagonal. For mins (0, 0, 0) and maxs (20, 40, 40) the centre is (10, 20,
        // 20), half is (10, 20, 20) and the radius is 30.
        Vec3 half{maxs.x - w.origin.x, maxs.y - w.origin.y, maxs.z - w.origin.z};
        w.radius = VectorLength(half);
        out.push_back(w);
    }
    return out;
}

// Takes the complete set of surfaces the material system draws: marks from an earlier call are
// cleared first, so a surface left out of ids loses its mark.
void R_SetMaterialWorldSurfaces(const std::vector<const void*>& ids) {
    WorldState& s = State();
    if (!s.world) {
        return;
    }
    std::vector<WorldSurface*> all;
    for (WorldSurface* surface : s.world->leafDrawSurfaces) {
        if (surface) {
            surface->drawnByMaterials = false;
            all.push_back(surface);
        }
    }
    // Sorted by address for the binary search below. Surfaces listed by several leaves appear more
    // than once, which does no harm, as the copies are the same object.
    std::sort(all.begin(), all.end());
    for (const void* id : ids) {
        // Ids are compared as addresses and not followed, so one that matches no surface of this
        // world is simply skipped.
        auto it = std::lower_bound(all.begin(), all.end(), id,
                                   [](const WorldSurface* a, const void* b) { return static_cast<const void*>(a) < b; });
        if (it != all.end() && static_cast<const void*>(*it) == id) {
            (*it)->drawnByMaterials = true;
        }
    }
}

namespace {

// The loader keeps each submodel's range inside the surface array; the
// clamp only guards a submodel of an older world.
template <typename Visit>
void EachSubmodelSurface(const WorldSubmodel& submodel, Visit&& visit) {
    // Shared by both public submodel loops, so they agree on the range they visit.
    WorldState& s = State();
    if (!s.world) {
        return;
    }
    const int count = static_cast<int>(s.world->surfaces.size());
    // With 100 surfaces, a first of 95 and a count of 10 visit 95 to 99. A negative count makes
    // last equal to first, and nothing is visited.
    const int first = std::clamp(submodel.firstSurface, 0, count);
    const int last = std::clamp(submodel.firstSurface + submodel.surfaceCount, first, count);
    for (int i = first; i < last; i++) {
        visit(s.world->surfaces[i]);
    }
}

}  // namespace

// Passes on drawable surfaces as the draw list knows them, a type word and a shader; those without
// data, skipped ones and flares are left out.
void R_ForEachSubmodelSurface(const WorldSubmodel& submodel,
                              const std::function<void(surfaceType_t*, shader_t*)>& visit) {
    EachSubmodelSurface(submodel, [&visit](WorldSurface& surface) {
        if (surface.data && surface.data->type != SURFACE_SKIP && surface.data->type != SURFACE_FLARE) {
            visit(R_SurfaceTypeOf(surface.data), MaterialOf(surface.shader));
        }
    });
}

// Places the probes and returns their origins in the order of the state's vector, entry 0
// included, so a position in the result is the index R_SetReflectionProbeImage expects.
std::vector<Vec3> R_PlaceReflectionProbes() {
    WorldState& s = State();
    s.probes.clear();
    s.leafProbes.clear();
    if (!s.world) {
        return {};
    }
    // Has to run before the grid is filled: FillProbeGrid reads the leaf table this call writes.
    PlaceProbes(*s.world, s.probeGrid.spacing, s.probes, s.leafProbes);
    FillProbeGrid(*s.world, s.leafProbes, s.probeGrid);
    std::vector<Vec3> origins;
    for (const CubeProbe& probe : s.probes) {
        origins.push_back(probe.origin);
    }
    return origins;
}

// Borrows the image. An index outside the current probes is ignored, as may happen when a new map
// has cleared them.
void R_SetReflectionProbeImage(int probe, image_t* cubemap) {
    WorldState& s = State();
    if (probe >= 0 && probe < static_cast<int>(s.probes.size())) {
        s.probes[probe].cubemap = cubemap;
    }
}

// Writes the nearest probes to spots and their weights to weights, and returns how many spots were
// filled; 0 means that there is no world, no probe or no filled grid, and both arrays are
// untouched.
int R_NearestCubeProbes(const Vec3& point, ReflectionProbeSpot* spots, float* weights, int count,
                        bool cellPositions) {
    WorldState& s = State();
    // The local arrays hold 8 entries. A count below 1 is raised to 1, so the caller's arrays need
    // room for at least one.
    count = std::clamp(count, 1, 8);
    if (!s.world || s.probes.empty() || s.probeGrid.cells.empty()) {
        return 0;
    }
    const CubeProbe* found[8] = {};
    Vec3 cells[8];
    NearestCubeProbes(s.probeGrid, s.probes, point, found, weights, count, cells);
    int filled = 0;
    // Stops at the first empty entry, so spots has no gaps.
    for (int i = 0; i < count && found[i]; i++, filled++) {
        spots[i].cubemap = static_cast<image_t*>(const_cast<void*>(found[i]->cubemap));
        // A cell is turned into a world position by the grid's spacing: with 128, cell (2, 0, 1)
        // lies (256, 0, 128) from the grid's origin. Otherwise the place where the probe itself
        // stands is given.
        spots[i].position = cellPositions ? s.probeGrid.origin + cells[i] * static_cast<float>(s.probeGrid.spacing)
                                          : found[i]->origin;
    }
    return filled;
}

// For a map with the short name foo, the folder is reflectionCubemaps/foo/ and the grid file
// reflectionCubemaps/foo/foo.cubemapGrid. Both are empty without a world.
ReflectionProbeFiles R_ReflectionProbeFiles() {
    WorldState& s = State();
    if (!s.world) {
        return {};
    }
    ReflectionProbeFiles files;
    files.folder = fmt::sprintf("%s/%s/", "reflectionCubemaps", s.world->shortName);
    files.grid = fmt::sprintf("%s%s%s", files.folder, s.world->shortName, ".cubemapGrid");
    return files;
}

// Writes down the probes and grid together with what R_UseSavedReflectionProbeGrid compares later:
// the map's key, the probe size, the spacing and the grid's dimensions.
std::string R_ReflectionProbeGridText(unsigned probeSize) {
    WorldState& s = State();
    if (!s.world) {
        return {};
    }
    SavedProbeGrid saved;
    saved.mapKey = s.world->mapKey;
    saved.probeSize = probeSize;
    saved.spacing = s.probeGrid.spacing;
    saved.sizeX = s.probeGrid.sizeX;
    saved.sizeY = s.probeGrid.sizeY;
    saved.sizeZ = s.probeGrid.sizeZ;
    // Skips the placeholder at 0, which the reader puts back. The cells are saved with their
    // numbers unchanged, so these fit again once it is there.
    for (size_t i = 1; i < s.probes.size(); i++) {
        saved.origins.push_back(s.probes[i].origin);
    }
    saved.cells = s.probeGrid.cells;
    return FormatSavedProbeGrid(saved);
}

// Replaces the probes and cells with saved ones if they belong to this map and these settings; on
// a false return the state and origins are unchanged. The origins leave out the placeholder, so
// origins[0] is probe 1, unlike the result of R_PlaceReflectionProbes.
bool R_UseSavedReflectionProbeGrid(const std::string& text, unsigned probeSize, std::vector<Vec3>& origins) {
    WorldState& s = State();
    if (!s.world) {
        return false;
    }
    SavedProbeGrid saved;
    std::string reason;
    if (!ParseSavedProbeGrid(text, saved, reason)) {
        Log::Notice("Saved cube probe grid is unreadable (%s)", reason);
        return false;
    }
    // The cell count is tested as well because the cells are taken over whole while the grid keeps
    // its own dimensions: a shorter list would be indexed past its end.
    if (!SavedProbeGridMatches(saved, s.probeGrid, s.world->mapKey, probeSize) ||
        saved.cells.size() != s.probeGrid.cellCount) {
        return false;
    }
    // Puts the placeholder back at index 0, so the first saved origin becomes probe 1, as the cell
    // numbers expect.
    s.probes.assign(1, CubeProbe{});
    s.leafProbes.clear();
    for (const Vec3& origin : saved.origins) {
        CubeProbe probe;
        probe.origin = origin;
        s.probes.push_back(probe);
    }
    s.probeGrid.cells = saved.cells;
    origins = saved.origins;
    return true;
}

// Two listings: with unique, the probes themselves at their origins, entry 0 included; otherwise
// one spot for each grid cell, placed at the cell and showing the image of the probe it refers to.
std::vector<ReflectionProbeSpot> R_ReflectionProbeSpots(bool unique) {
    WorldState& s = State();
    std::vector<ReflectionProbeSpot> spots;
    if (unique) {
        for (const CubeProbe& probe : s.probes) {
            spots.push_back({probe.origin, static_cast<image_t*>(const_cast<void*>(probe.cubemap))});
        }
        return spots;
    }
    const ProbeGrid& g = s.probeGrid;
    for (unsigned z = 0; z < g.sizeZ; z++) {
        for (unsigned y = 0; y < g.sizeY; y++) {
            for (unsigned x = 0; x < g.sizeX; x++) {
                unsigned probe = g.Cell(x, y, z);
                // A cell may hold a number that is no probe's index; it is left out instead of
                // reading past the vector.
                if (probe >= s.probes.size()) {
                    continue;
                }
                Vec3 at = g.origin + Vec3{static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)} *
                                         static_cast<float>(g.spacing);
                spots.push_back({at, static_cast<image_t*>(const_cast<void*>(s.probes[probe].cubemap))});
            }
        }
    }
    return spots;
}

// Describes the nodes the last visibility walk visited, for the view slot now in use. Without a
// world the list is empty.
std::vector<VisitedNodeBox> R_VisitedNodeBoxes() {
    WorldState& s = State();
    std::vector<VisitedNodeBox> boxes;
    if (!s.world) {
        return boxes;
    }
    int slot = s.visibility.CurrentSlot();
    for (const WorldNode* node : s.visibility.visitedNodes) {
        VisitedNodeBox box;
        box.mins = node->mins;
        box.maxs = node->maxs;
        // Inner nodes have the kind -1; other values are leaves.
        box.leaf = node->nodeKind != -1;
        // A node is visible when its stamp for this slot equals the slot's current mark count.
        // Raising the count thus makes old stamps stale without visiting the nodes.
        box.visible = node->visStamps[slot] == s.visibility.MarkCount(slot);
        box.hasSurfaces = node->leafSurfaceCount > 0;
        boxes.push_back(box);
    }
    return boxes;
}

// The root node's box encloses the tree. On false the caller's vectors are not written.
bool R_WorldBounds(Vec3& mins, Vec3& maxs) {
    WorldState& s = State();
    const WorldNode* root = s.world ? s.world->Root() : nullptr;
    if (!root) {
        return false;
    }
    mins = root->mins;
    maxs = root->maxs;
    return true;
}

shader_t* R_WorldShaderMaterial(const WorldShader* shader) {
    return MaterialOf(shader);
}

// Walks the world for one view, sending what it finds to output, and returns the bounds of the
// visible part. On false nothing was walked and the bounds are not written.
bool R_WalkVisibleWorld(const ViewForWorld& view, const VisibilitySettings& settings, const WorldWalkOutput& output,
                        Vec3& visMins, Vec3& visMaxs) {
    WorldState& s = State();
    if (!s.world || !s.world->Root()) {
        return false;
    }
    // Surfaces are stamped with the view they were added in; the per-frame
    // view counter restarts every frame, so it would make the next frame's
    // walk skip every surface the last one added.
    s.visibility.viewCount = R_Counters().viewCountNoReset;
    WithEngineDrops([&] { s.visibility.UpdateVisibleLeaves(*s.world, view, settings, output); });
    // Read after the walk, which computes them.
    visMins = s.visibility.visibleMins;
    visMaxs = s.visibility.visibleMaxs;
    return true;
}

// Adds one brush model surface to the view. The pointer must be one that
// R_ForEachSubmodelWorldSurface passed out, since it is cast back to WorldSurface without a check.
void R_WalkBrushSurface(void* surface, int fogNum, int planeBits, const ViewForWorld& view,
                        const VisibilitySettings& settings, const WorldWalkOutput& output) {
    WorldState& s = State();
    // Set here too, since this can be called for a view whose world was not walked; the stamp
    // would otherwise be that of an earlier view.
    s.visibility.viewCount = R_Counters().viewCountNoReset;
    s.visibility.AddSurface(static_cast<WorldSurface*>(surface), fogNum, planeBits, view, settings, output);
}

// Unlike R_ForEachSubmodelSurface this filters nothing, so the visitor also gets surfaces without
// data and flares.
void R_ForEachSubmodelWorldSurface(const WorldSubmodel& submodel, const std::function<void(void* surface)>& visit) {
    EachSubmodelSurface(submodel, [&visit](WorldSurface& surface) { visit(&surface); });
}

// Collects the surfaces one light touches, starting at the root. False means that there is no
// world to walk.
bool R_WalkLightInteractions(const LightForWorld& light, const ViewForWorld& view, const LightWalkSettings& settings,
                             int planeBits, int interactionType, const LightWalkOutput& output) {
    WorldState& s = State();
    if (!s.world || !s.world->Root()) {
        return false;
    }
    // Starts a new light before the tree is walked, so that surfaces handled for the previous one
    // are considered again.
    s.visibility.BeginLight();
    // The visibility counters are read before and after, and the difference is added to the
    // statistics: going from 40 to 55 adds 15. The frame's totals thus grow over several lights
    // without counting any twice.
    int added = s.visibility.interactionsAdded, skipped = s.visibility.interactionsSkipped;
    s.visibility.AddLightInteractions(*s.world, s.world->Root(), light, view, settings, planeBits, interactionType,
                                      output);
    RendererStatistics& stats = R_Statistics();
    stats.c_dlightSurfaces += s.visibility.interactionsAdded - added;
    stats.c_dlightSurfacesCulled += s.visibility.interactionsSkipped - skipped;
    return true;
}
