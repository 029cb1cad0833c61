#include "renderer/backend/Passes.h"

void RB_RenderInteractionsShadowMapped() {}
void RB_SetupShadowMap(trRefLight_t*, int, bool) {}

int RB_ShadowCasterBounds(const Matrix4&, const interaction_t*, int, Vec3 boundsOut[2], bool) {
    boundsOut[0] = {99999.0f, 99999.0f, 99999.0f};
    boundsOut[1] = {-99999.0f, -99999.0f, -99999.0f};
    return 0;
}
