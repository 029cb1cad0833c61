#include "renderer/backend/backend.h"

RendererStatistics& R_Statistics() {
    static RendererStatistics statistics;
    return statistics;
}

BackEndState& RB_State() {
    static BackEndState state;
    return state;
}

