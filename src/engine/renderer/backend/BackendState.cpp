#include "renderer/backend/backend.h"

RendererStatistics& R_Statistics() {
    static RendererStatistics statistics;
    return statistics;
}

BackEndState& RB_State() {
    static BackEndState state;
    return state;
}

// The reflection probes are built by the world code once view rendering
// can draw them; until then there is nothing to prepare.
void R_PrepareReflectionProbes() {}

void R_BuildCubeMaps_f() {}
