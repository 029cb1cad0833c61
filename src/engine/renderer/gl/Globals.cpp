// The renderer's global state record and the services every layer reads
// of it: registration, the engine services, the light mode, the lookup
// tables, the counters and statistics, and the synchronisation with the
// back end.

#include <cmath>
#include <cstdlib>

#include "renderer/gl/gl.h"
#include "renderer/gl/Vars.h"

using namespace Renderer;

namespace {

// Keeps one shared record behind Globals() and gives the other layers access to its fields through
// free functions. Statistics, counters, tables and imports go out as references into that record,
// so a holder sees later changes. R_BuildRendererTables has to run before the lookup tables hold
// their values, and R_SyncIfRegistered stays idle until SetRegistered(true) and a handler are both
// in place. R_PerformanceCounters prints the group of statistics picked by r_speeds and then
// clears them for the next stretch.
struct RendererGlobals {
    RendererTables tables;
    RendererCounters counters;
    RendererStatistics statistics;
    bool registered = false;
    int lightMode = 3;
    float lightTileStep[2] = {};
    RendererImports imports{};
    void (*sync)() = nullptr;
};

// The function-local static is constructed on the first call, so code that runs during static
// initialisation elsewhere still gets a finished record.
RendererGlobals& Globals() {
    static RendererGlobals globals;
    return globals;
}

}  // namespace

namespace Renderer {

bool IsRegistered() {
    return Globals().registered;
}

void SetRegistered(bool registered) {
    Globals().registered = registered;
}

const RendererImports& Imports() {
    return Globals().imports;
}

void SetImports(const RendererImports& imports) {
    Globals().imports = imports;
}

}  // namespace Renderer

// The handler is replaced, not chained; passing null turns R_SyncIfRegistered back into a no-op.
void R_SetSyncHandler(void (*flushAndSync)()) {
    Globals().sync = flushAndSync;
}

void R_SyncIfRegistered() {
    if (IsRegistered() && Globals().sync) {
        Globals().sync();
    }
}

RendererCounters& R_Counters() {
    return Globals().counters;
}

// Stores 16 divided by each dimension, so 1280 by 720 gives steps of 0.0125 and about 0.0222. A
// zero or negative dimension stores 0 instead of dividing by it.
void R_SetLightTileStep(int width, int height) {
    float* step = Globals().lightTileStep;
    step[0] = width > 0 ? 16.0f / static_cast<float>(width) : 0.0f;
    step[1] = height > 0 ? 16.0f / static_cast<float>(height) : 0.0f;
}

const float* R_LightTileStep() {
    return Globals().lightTileStep;
}

const RendererTables& R_Tables() {
    return Globals().tables;
}

// Besides filling the shared tables, this reseeds the C library's rand() through R_BuildTables.
void R_BuildRendererTables() {
    R_BuildTables(Globals().tables);
}

int R_LightMode() {
    return Globals().lightMode;
}

// The value is stored without a range check; until the first call the mode is 3.
void R_SetLightMode(int mode) {
    Globals().lightMode = mode;
}

RendererStatistics& R_Statistics() {
    return Globals().statistics;
}

void R_BuildTables(RendererTables& t) {
    for (int i = 0; i < FUNCTABLE_SIZE; i++) {
        // Dividing by the size minus one puts the last entry at a full 360 degrees, while the
        // sawtooth divides by the size itself and so stops one step short of 1.
        t.sinTable[i] = std::sin(DEG2RAD(i * 360.0f / static_cast<float>(FUNCTABLE_SIZE - 1)));
        t.squareTable[i] = i < FUNCTABLE_SIZE / 2 ? 1.0f : -1.0f;
        t.sawToothTable[i] = static_cast<float>(i) / FUNCTABLE_SIZE;
        t.inverseSawToothTable[i] = 1.0f - t.sawToothTable[i];
        // The first quarter climbs from 0, the second is 1 minus the entry a quarter earlier, and
        // the second half negates the first. With a size of 1024, entry 256 is 1 and entry 768 is
        // -1. The later parts read entries written earlier in this same loop, so i must ascend.
        if (i < FUNCTABLE_SIZE / 2) {
            if (i < FUNCTABLE_SIZE / 4) {
                t.triangleTable[i] = static_cast<float>(i) / (FUNCTABLE_SIZE / 4);
            } else {
                t.triangleTable[i] = 1.0f - t.triangleTable[i - FUNCTABLE_SIZE / 4];
            }
        } else {
            t.triangleTable[i] = -t.triangleTable[i - FUNCTABLE_SIZE / 2];
        }
    }
    for (int i = 0; i < 256; i++) {
        t.sqrtTable[i] = std::sqrt(static_cast<float>(i) / 255.0f);
    }
    // A fixed seed yields the same noise on every run with the same C library. Each pass draws
    // twice, first for noiseTable and then for noisePerm, so reordering the draws changes both
    // tables.
    srand(1001);
    for (int i = 0; i < NOISE_SIZE; i++) {
        // Where RAND_MAX is 2^31 - 1, the scale maps a draw to 0 through 1, and the next line
        // stretches that to -1 through 1.
        float r = static_cast<float>(rand()) * 0x1p-31f;
        t.noiseTable[i] = static_cast<float>(static_cast<double>(r) * 2.0 - 1.0);
        // Entries are drawn independently and truncated to 0 through 255, so values can repeat;
        // noisePerm is not a true permutation.
        float b = static_cast<float>(rand()) * (255.0f * 0x1p-31f);
        t.noisePerm[i] = static_cast<uint8_t>(static_cast<int>(b) & 0xFF);
    }
}

// The reset at the end runs for every r_speeds value, including those that print nothing, so a
// report covers what was gathered since the previous call.
void R_PerformanceCounters() {
    RendererStatistics& s = R_Statistics();
    switch (IntOf(Vars().r_speeds)) {
        case 1:
            // Index counts are divided by 3 to give triangles: 3000 indices print as 1000 tris.
            Log::Notice("%i views %i portals %i batches %i surfs %i leafs %i verts %i tris", s.c_views + s.c_viewsDrawn, s.c_portals,
                        s.c_batches, s.c_surfaces, s.c_leafs, s.c_verts, s.c_indexes / 3);
            Log::Notice("%i lights %i bout %i pvsout %i interactions", s.c_lights, s.c_box_cull_light_out,
                        s.c_pvs_cull_light_out, s.c_interactions);
            Log::Notice("%i draws %i vbos %i ibos %i verts %i tris", s.c_drawElements, s.c_vboVertexBuffers,
                        s.c_vboIndexBuffers, s.c_vboVertexes, s.c_vboIndexes / 3);
            Log::Notice("%i multidraws %i primitives %i tris", s.c_multiDrawElements, s.c_multiDrawPrimitives,
                        s.c_multiVboIndexes / 3);
            // What the back end's state cache kept from reaching GL comes
            // last, so that the four lines above keep the form readers of
            // the report parse.
            Log::Notice("%i GL calls spared", s.c_glCallsSkipped);
            break;
        case 2:
            Log::Notice("(gen) %i pin %i pout %i bin %i bclip %i bout", s.c_plane_cull_in, s.c_plane_cull_out,
                        s.c_box_cull_in, s.c_box_cull_clip, s.c_box_cull_out);
            Log::Notice("(mdv) %i sin %i sclip %i sout %i bin %i bclip %i bout", s.c_sphere_cull_mdv_in,
                        s.c_sphere_cull_mdv_clip, s.c_sphere_cull_mdv_out, s.c_box_cull_mdv_in,
                        s.c_box_cull_mdv_clip, s.c_box_cull_mdv_out);
            Log::Notice("(md5) %i bin %i bclip %i bout", s.c_box_cull_md5_in, s.c_box_cull_md5_clip,
                        s.c_box_cull_md5_out);
            break;
        case 3:
            Log::Notice("viewcluster: %i", s.viewCluster);
            break;
        case 4:
            Log::Notice("dlight srf:%i culled:%i", s.c_dlightSurfaces, s.c_dlightSurfacesCulled);
            Log::Notice("dlights:%i interactions:%i", s.c_dlights, s.c_dlightInteractions);
            break;
        case 5:
            Log::Notice("omni pyramid tests:%i bin:%i bclip:%i bout:%i", s.c_pyramidTests, s.c_pyramid_cull_ent_in,
                        s.c_pyramid_cull_ent_clip, s.c_pyramid_cull_ent_out);
            break;
        case 6:
            Log::Notice("fog srf:%i batches:%i", s.c_fogSurfaces, s.c_fogBatches);
            break;
        case 7:
            Log::Notice("flare adds:%i tests:%i renders:%i", s.c_flareAdds, s.c_flareTests, s.c_flareRenders);
            break;
        case 8:
            Log::Notice("forward shading times: ambient:%i lighting:%i", s.c_forwardAmbientTime,
                        s.c_forwardLightingTime);
            break;
        case 10:
            Log::Notice("zNear: %.0f zFar: %.0f", s.zNear, s.zFar);
            break;
        default:
            break;
    }
    // These two values outlive the reset, so they must be read before the assignment below
    // replaces the whole record with defaults.
    bool newList = s.materialSystemNewList;
    int viewCluster = s.viewCluster;
    s = RendererStatistics();
    s.materialSystemNewList = newList;
    s.viewCluster = viewCluster;
}
