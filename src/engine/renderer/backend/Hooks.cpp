// What the back end installs into the layers below it as the program starts,
// and the execution of the command lists the front end hands over.

#include "renderer/backend/backend.h"
#include "renderer/backend/Batch.h"
#include "renderer/backend/material/Material.h"
#include "renderer/backend/Passes.h"
#include "renderer/backend/StageRenderers.h"
#include "renderer/frontend/FrameRecords.h"
#include "renderer/gl/Vars.h"

using namespace Renderer;

namespace {

// The batch of a portal's screen bounds is never drawn: a flush means the
// surface did not fit.
void NonDrawingIterator() {
    Log::Warn("non-drawing tessellation overflow");
}

// Fills the shared tessellator with the surface, without drawing it.
bool TessellateUndrawn(DrawSurface* ds) {
    Tess_Begin(&NonDrawingIterator, ds->shader, nullptr, false, -1, 0, ds->bspSurface);
    // The processor arrays: a mapped stream window is for writing only.
    Tess_MapStreamBuffers(true);
    BackEndState& state = RB_State();
    const trRefEntity_t* saved = state.currentEntity;
    state.currentEntity = ds->entity;
    RB_TessellateSurface(ds->surface);
    state.currentEntity = saved;
    const Tessellator& t = RB_Tess();
    return t.numVertexes > 0 && t.numIndexes > 0;
}

// Light attenuation stages are read by the light passes only.
void DrawNothing(shaderStage_t*) {}

// The colour renderer of each stage kind, which every finished stage takes.
void InstallStageRenderers() {
    stageRenderer_t table[SR_NUM_KINDS] = {};
    table[SR_NONE] = DrawNothing;
    table[SR_GENERIC_2D] = Render_generic2D;
    table[SR_GENERIC_3D] = Render_generic3D;
    table[SR_LIGHT_MAPPING] = Render_lightMapping;
    table[SR_REFLECTION] = Render_reflection_CB;
    table[SR_SKYBOX] = Render_skybox;
    table[SR_SCREEN] = Render_screen;
    table[SR_HEAT_HAZE] = Render_heatHaze;
    table[SR_LIQUID] = Render_liquid;
    table[SR_PORTAL] = Render_portal;
    R_SetStageRenderers(table);
}

std::vector<MaterialPortal> MaterialPortals() {
    std::vector<MaterialPortal> portals;
    const MaterialSystem& ms = R_MaterialSystem();
    if (ms.totalPortals == 0) {
        return portals;
    }
    for (const MaterialSurface& surface : ms.portalDrawSurfs) {
        portals.push_back({surface.worldSurface, surface.shader, surface.lightMapNum, surface.fogNum});
    }
    return portals;
}

}  // namespace

void RB_ExecuteRenderCommands(const void* list) {
    GL_LogTraceComment("--- RB_ExecuteRenderCommands ---");
    int start = Sys::Milliseconds();
    RendererStatistics& stats = R_Statistics();
    const FrameRecords& records = R_FrameRecords();
    bool frameZero = records.frames[0] && list == records.frames[0]->commands.cmds;
    RB_State().smpFrame = IntOf(Vars().r_smp) != 0 && !frameZero ? 1 : 0;
    stats.materialSystemNewList = true;
    R_MaterialSystem().frameStart = true;
    const RenderCommand* command = std::launder(reinterpret_cast<const RenderCommand*>(list));
    while (command) {
        command = command->ExecuteSelf();
    }
    // A batch never outlives its list: the next list may come from the
    // other frame's records.
    Tess_End();
    stats.msec = Sys::Milliseconds() - start;
}


void RB_InstallHooks() {
    FrontEndHooks& front = R_FrontEndHooks();
    front.executeCommandList = RB_ExecuteRenderCommands;
    front.tessellateUndrawn = TessellateUndrawn;
    front.resetBatch = Tess_ResetAndUnmap;
    front.drawBotDebug = RB_ReplayBotDebugDraw;
    front.materials.ready = [] { return R_MaterialSystem().generatedWorldCommandBuffer; };
    front.materials.generate = [] { return R_MaterialSystem().GenerateWorldMaterials(); };
    front.materials.portals = MaterialPortals;
    front.materials.visiblePortals = [](uint32_t viewID) { return R_MaterialSystem().VisiblePortals(viewID); };
    GLStateSources& state = GL_StateSources();
    state.mirroredView = [] { return (RB_State().viewParms.mirrorLevel & 1) != 0; };
    state.vertexSkinning = [] { return R_Tess().vboVertexSkinning; };
    R_SetWorldReleaseHandler([] { R_MaterialSystem().Free(); });
    R_SetStageMaterialChooser(R_ChooseMaterialFunctions);
    InstallStageRenderers();
    R_InitSurfaceDispatch();
}

namespace {

const struct HookInstaller {
    HookInstaller() { RB_InstallHooks(); }
} hookInstaller;

}  // namespace
