/*
 * Supplies the scene, visibility-test and point-light entry points with bodies that keep no state,
 * so callers link and run while every query answers zero.
 */
#include "renderer/platform/FrameRecords.h"
#include "renderer/platform/Init.h"

// The scene entry points queue nothing yet.
void RE_ClearScene() {}
void RE_AddRefEntityToScene(const refEntity_t*) {}
void RE_AddPolyToScene(qhandle_t, int, const polyVert_t*) {}
void RE_AddPolysToScene(qhandle_t, int, const polyVert_t*, int) {}
void RE_AddDynamicLightToScene(const float*, float, float, float, float, float, qhandle_t, int) {}
void RE_AddAdditiveLightToScene(const float*, float, float, float, float) {}
void RE_RenderScene(const refdef_t*) {}
qhandle_t RE_RegisterVisTest() { return 0; }
void RE_AddVisTestToScene(qhandle_t, const float*, float, float) {}
float RE_CheckVisibility(qhandle_t) { return 0.0f; }
void RE_UnregisterVisTest(qhandle_t) {}
void R_InitVisTests() {}
void R_ShutdownVisTests() {}
void R_UpdateVisTestResults(RenderFrameData&) {}
// The 0 result comes with the three output arrays left unwritten, so a caller must not read them
// after it.
int RE_LightForPoint(const float*, float*, float*, float*) { return 0; }
void R_Modellist_f() {}
void R_ResetSceneCounts() {}
