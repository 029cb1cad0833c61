/*
 * Collects the entities, polygons, lights and visibility tests of a scene in the current frame
 * record, then turns them into a refdef, a main view and queued render commands. Callers clear the
 * scene, add to it and render it; several scenes can share one frame, because the marks in the
 * single static SceneState record where the current one begins in each list. Rendering moves the
 * marks to the ends of the lists, so the next scene starts empty. Visibility tests outlive scenes:
 * a request travels with the frame record, and its result is copied back to the registered slot
 * later.
 */
#include <cstdint>
#include <cstring>

#include "renderer/frontend/FrameRecords.h"
#include "renderer/frontend/frontend.h"
#include "renderer/frontend/View.h"
#include "renderer/gl/GLState.h"
#include "renderer/gl/Vars.h"
#include "renderer/resources/resources.h"
#include "renderer/world/world.h"

using namespace Renderer;

namespace {

// A registered visibility test: the parameters of its latest request and the last result read back
// for it. Its handle is the slot index plus one, which leaves 0 to mean no test.
struct VisTest {
    Vec3 position;
    float depthAdjust = 0.0f;
    float area = 0.0f;
    bool registered = false;
    float lastResult = 0.0f;
};

// Where the current scene's part of each frame list begins.
struct SceneMarks {
    int firstEntity = 0, firstLight = 0, firstPoly = 0, firstVisTest = 0;
    int firstDrawSurf = 0, firstInteraction = 0;
    int numEntities = 0, numLights = 0, numPolys = 0, numVisTests = 0;
    int numDrawSurfs = 0, numInteractions = 0;
};

// State that lasts from scene to scene. The refdef has to persist, since its area mask is what the
// next scene's mask is compared with to detect a change.
struct SceneState {
    VisTest visTests[MAX_VISTESTS];
    int numRegisteredVisTests = 0;
    SceneMarks marks;
    trRefdef_t refdef{};
    ViewParams viewParms{};
    uint8_t previousAreamask[32] = {};
};

SceneState& Scene() {
    static SceneState state;
    return state;
}

// Returns the first fog volume whose box overlaps the bounds on all three axes, or 0 for none.
// Index 0 stands for no fog, so the search starts at 1 and a world with numFogs of 1 has nothing
// to test. With touchingCounts a shared face is enough: bounds ending at x = 64 against a fog
// starting at x = 64 match, while without it they do not.
int FogForBounds(const Vec3 bounds[2], bool touchingCounts) {
    const world_t* world = R_World();
    if (!world || world->numFogs <= 1) {
        return 0;
    }
    for (int i = 1; i < world->numFogs; i++) {
        const fog_t& fog = world->fogs[i];
        bool overlap = true;
        for (int k = 0; k < 3; k++) {
            if (touchingCounts ? (bounds[0][k] > fog.bounds[1][k] || bounds[1][k] < fog.bounds[0][k])
                               : (bounds[0][k] >= fog.bounds[1][k] || bounds[1][k] <= fog.bounds[0][k])) {
                overlap = false;
                break;
            }
        }
        if (overlap) {
            return i;
        }
    }
    return 0;
}

// The capacity is the size of the vector behind the frame's polyVerts pointer, so the limit
// follows what was really allocated even if the setting has changed since.
int MaxPolyVerts() {
    return static_cast<int>(R_FrameRecords().storage[R_CurrentFrameIndex()].polyVerts.size());
}

int MaxPolys() {
    return static_cast<int>(R_FrameRecords().storage[R_CurrentFrameIndex()].polys.size());
}

}  // namespace

int R_BoundsFogNumber(const Vec3 bounds[2]) {
    return FogForBounds(bounds, false);
}

int R_PolyFogNumber(const Vec3 bounds[2]) {
    return FogForBounds(bounds, true);
}

trRefdef_t& R_CurrentRefdef() {
    return Scene().refdef;
}

ViewParams& R_CurrentView() {
    return Scene().viewParms;
}

int R_SceneFirstEntity() {
    return Scene().marks.firstEntity;
}

// Run by R_SwapCommandFrames after it has switched records, so the counts cleared are those of the
// frame about to be filled. That caller resets the polygon vertex and index counts itself.
void R_ResetSceneCounts() {
    SceneMarks& m = Scene().marks;
    m = SceneMarks();
    if (R_HasFrames()) {
        RenderFrameData& frame = R_CurrentFrame();
        // The visibility requests stay until their results are read back.
        frame.numPolys = 0;
        frame.numEntities = 0;
        frame.numLights = 0;
        frame.numDrawSurfs = 0;
        frame.numInteractions = 0;
    }
}

// Moves the start marks up to the current counts instead of removing anything. Entries added since
// the last scene but not rendered stay in the frame's arrays, still use up its limits, and are
// left out of the next scene.
void RE_ClearScene() {
    if (!R_HasFrames()) {
        return;
    }
    RenderFrameData& frame = R_CurrentFrame();
    SceneMarks& m = Scene().marks;
    m.firstLight = frame.numLights;
    m.firstEntity = frame.numEntities;
    m.firstPoly = frame.numPolys;
    m.firstVisTest = frame.numVisTests;
}

void RE_AddRefEntityToScene(const refEntity_t* entity) {
    if (!IsRegistered() || !entity || !R_HasFrames()) {
        return;
    }
    RenderFrameData& frame = R_CurrentFrame();
    if (frame.numEntities >= MAX_REF_ENTITIES) {
        return;
    }
    // The caller's structure is read through the renderer's own type and copied byte for byte, so
    // refEntity_t and RefEntity must keep the same layout.
    const RefEntity* e = reinterpret_cast<const RefEntity*>(entity);
    int type = e->reType;
    if (type < 0 || type > RT_PORTALSURFACE) {
        Sys::Drop("RE_AddRefEntityToScene: bad reType %s", fmt::sprintf("%d", type));
    }
    trRefEntity_t& slot = frame.entities[frame.numEntities++];
    std::memcpy(&slot.e, e, sizeof(RefEntity));
    // Slots are reused from frame to frame, so a flag left by an earlier entity would make its
    // lighting pass for this one's.
    slot.lightingCalculated = false;
}

void RE_AddPolysToScene(qhandle_t shader, int numVerts, const polyVert_t* verts, int numPolys) {
    if (!IsRegistered() || IntOf(Vars().r_drawpolies) == 0 || !R_HasFrames()) {
        return;
    }
    if (shader == 0) {
        Log::Warn("RE_AddPolyToScene: NULL poly shader");
        return;
    }
    R_AddPolysToFrame(shader, numVerts, verts, numPolys);
}

// Does the copying for RE_AddPolysToScene without that function's tests for registration,
// r_drawpolies and a null shader. Polygons are added one at a time until a pool is full; those
// already added stay, and the rest of the batch is dropped.
void R_AddPolysToFrame(qhandle_t shader, int numVerts, const polyVert_t* verts, int numPolys) {
    if (numPolys <= 0 || !R_HasFrames()) {
        return;
    }
    // The vertex count is a 16-bit field of the polygon record: a polygon
    // has 3 to 32767 vertices, and the caller's array p x n of them.
    if (numVerts < 3 || numVerts > INT16_MAX || !verts) {
        return;
    }
    RenderFrameData& frame = R_CurrentFrame();
    int maxVerts = MaxPolyVerts(), maxPolys = MaxPolys();
    for (int64_t j = 0; j < numPolys; j++) {
        // The sum is taken in 64 bits so it cannot wrap. Reaching the vertex limit exactly already
        // refuses the polygon: with room for 100 vertexes and 97 used, a triangle is not added.
        if (static_cast<int64_t>(frame.numPolyVerts) + numVerts >= maxVerts || frame.numPolys >= maxPolys) {
            Log::Debug("RE_AddPolyToScene: r_max_polys or r_max_polyverts reached");
            return;
        }
        srfPoly_t& poly = frame.polys[frame.numPolys];
        poly.surfaceType = SF_POLY;
        poly.hShader = shader;
        poly.numVerts = static_cast<int16_t>(numVerts);
        poly.verts = frame.polyVerts + frame.numPolyVerts;
        // The polygons lie back to back in the caller's array: with 4 vertexes each, the one with
        // j = 2 starts at vertex 8. The copy lets the caller reuse its array at once.
        std::memcpy(poly.verts, verts + j * numVerts, sizeof(polyVert_t) * static_cast<size_t>(numVerts));
        Vec3 bounds[2];
        bounds[0] = bounds[1] = Vec3{poly.verts[0].xyz[0], poly.verts[0].xyz[1], poly.verts[0].xyz[2]};
        for (int i = 1; i < numVerts; i++) {
            for (int k = 0; k < 3; k++) {
                bounds[0][k] = std::min(bounds[0][k], poly.verts[i].xyz[k]);
                bounds[1][k] = std::max(bounds[1][k], poly.verts[i].xyz[k]);
            }
        }
        // The bounds of an axis-aligned polygon have no thickness on one axis, and one lying
        // exactly on a fog's face still gets that fog, because this variant counts touching.
        poly.fogIndex = static_cast<int16_t>(R_PolyFogNumber(bounds));
        frame.numPolys++;
        frame.numPolyVerts += numVerts;
    }
}

void RE_AddPolyToScene(qhandle_t shader, int numVerts, const polyVert_t* verts) {
    RE_AddPolysToScene(shader, numVerts, verts, 1);
}

// A light with flag bit 2 covers a range of the scene's entities, counted from the scene's first.
// The range opens here and is closed by the next call for a light. With 5 entities present at this
// call and 3 added before the next, it runs from 5 to 7.
void RE_AddDynamicLightToScene(const float origin[3], float radius, float intensity, float r, float g, float b,
                               qhandle_t, int flags) {
    if (!r_realtimeLighting.Get() || !r_drawDynamicLights.Get() || !IsRegistered() || !R_HasFrames() || !origin) {
        return;
    }
    RenderFrameData& frame = R_CurrentFrame();
    SceneMarks& m = Scene().marks;
    // Closes the range of the previous light, provided that light belongs to this scene; a light
    // of an earlier scene counts from another first entity. This comes before the checks below, so
    // a call whose own light is refused still ends the range. A firstEntity of -1 marks a light
    // without one.
    if (frame.numLights > m.firstLight) {
        trRefLight_t& previous = frame.lights[frame.numLights - 1];
        if (previous.firstEntity >= 0) {
            previous.lastEntity = frame.numEntities - 1 - m.firstEntity;
        }
    }
    if (frame.numLights >= MAX_REF_LIGHTS || intensity <= 0.0f || radius <= 0.0f) {
        return;
    }
    trRefLight_t& light = frame.lights[frame.numLights++];
    light = trRefLight_t{};
    light.l.rlType = RL_OMNI;
    light.l.origin = Vec3{origin[0], origin[1], origin[2]};
    light.l.rotation = Quat{0, 0, 0, 1};
    light.l.center = Vec3{};
    light.l.radius = radius;
    light.l.color = Vec3{r, g, b};
    if (r_realtimeLightingRenderer.Get() == 1) {
        float factor = R_MapLightFactor();
        light.l.color = Vec3{r * factor, g * factor, b * factor};
    }
    light.l.inverseShadows = (flags & 1) != 0;
    light.l.noShadows = !(flags & 1) && IntOf(Vars().r_realtimeLightingCastShadows) == 0;
    light.isDynamic = true;
    if (flags & 2) {
        light.firstEntity = frame.numEntities - m.firstEntity;
        light.lastEntity = 0;
    } else {
        light.firstEntity = -1;
        light.lastEntity = -1;
    }
    // The sign of the scale carries the inverse-shadow choice along with the strength: intensity 2
    // is stored as -2 for such a light. Intensity is known to be positive here, so the sign is
    // unambiguous.
    light.l.scale = light.l.inverseShadows ? -intensity : intensity;
}

// The light gets no entity range and no inverse shadows. Its intensity is r_lightScale, so a
// setting of zero or less adds no light at all.
void RE_AddAdditiveLightToScene(const float origin[3], float radius, float r, float g, float b) {
    RE_AddDynamicLightToScene(origin, radius, FloatOf(Vars().r_lightScale), r, g, b, 0, 0);
}

qhandle_t RE_RegisterVisTest() {
    SceneState& s = Scene();
    if (s.numRegisteredVisTests >= MAX_VISTESTS) {
        Log::Warn("RE_RegisterVisTest - MAX_VISTESTS hit");
        return 0;
    }
    for (int i = 0; i < MAX_VISTESTS; i++) {
        if (!s.visTests[i].registered) {
            // Resets the whole slot, so a reused handle does not report the last result of its
            // former owner.
            s.visTests[i] = VisTest();
            s.visTests[i].registered = true;
            s.numRegisteredVisTests++;
            return i + 1;
        }
    }
    return 0;
}

void RE_AddVisTestToScene(qhandle_t handle, const float position[3], float depthAdjust, float area) {
    if (!R_HasFrames() || !position) {
        return;
    }
    RenderFrameData& frame = R_CurrentFrame();
    if (frame.numVisTests >= MAX_VISTESTS) {
        Log::Warn("RE_AddVisTestToScene - MAX_VISTESTS hit");
        return;
    }
    if (handle <= 0 || handle > MAX_VISTESTS) {
        return;
    }
    VisTest& test = Scene().visTests[handle - 1];
    Vec3 p{position[0], position[1], position[2]};
    VisTestRequest& request = frame.visTests[frame.numVisTests++];
    request.handle = handle;
    request.position = p;
    request.depthAdjust = depthAdjust;
    request.area = area;
    // Tells that the test's parameters differ from those of its previous request, which means the
    // stored result was measured for something else. The comparison is exact and must come before
    // the slot takes the new values below.
    request.discard = !(test.position == p && test.depthAdjust == depthAdjust && test.area == area);
    request.result = test.lastResult;
    test.position = p;
    test.depthAdjust = depthAdjust;
    test.area = area;
}

// Returns the result last read back, without waiting for requests still pending. An out-of-range
// handle reads as 0.
float RE_CheckVisibility(qhandle_t handle) {
    if (handle <= 0 || handle > MAX_VISTESTS) {
        return 0.0f;
    }
    return Scene().visTests[handle - 1].lastResult;
}

void RE_UnregisterVisTest(qhandle_t handle) {
    if (handle <= 0 || handle > MAX_VISTESTS) {
        return;
    }
    VisTest& test = Scene().visTests[handle - 1];
    // The flag test keeps the count right when a handle is released twice.
    if (test.registered) {
        test.registered = false;
        Scene().numRegisteredVisTests--;
    }
}

void R_InitVisTests() {
    SceneState& s = Scene();
    for (VisTest& test : s.visTests) {
        test = VisTest();
    }
    s.numRegisteredVisTests = 0;
}

void R_ShutdownVisTests() {
    R_InitVisTests();
}

// A result is accepted only if its slot is still registered and still holds the request's exact
// parameters. In the meantime the test may have been released, handed to a new owner or moved, and
// an old answer would then be taken for a current one.
void R_UpdateVisTestResults(RenderFrameData& frame) {
    SceneState& s = Scene();
    for (int i = 0; i < frame.numVisTests; i++) {
        const VisTestRequest& request = frame.visTests[i];
        if (request.handle <= 0 || request.handle > MAX_VISTESTS) {
            continue;
        }
        VisTest& test = s.visTests[request.handle - 1];
        if (test.registered && test.position == request.position && test.depthAdjust == request.depthAdjust &&
            test.area == request.area) {
            test.lastResult = request.result;
        }
    }
    // Empties the request list here, since R_ResetSceneCounts leaves it alone.
    frame.numVisTests = 0;
}

void RE_RenderScene(const refdef_t* fd) {
    if (!IsRegistered() || !fd || !R_HasFrames()) {
        return;
    }
    GL_LogTraceComment("====== RE_RenderScene =====\n");
    if (IntOf(Vars().r_norefresh) != 0) {
        return;
    }
    int start = Sys::Milliseconds();
    if (!R_World() && !(fd->rdflags & RDF_NOWORLDMODEL)) {
        Sys::Drop("R_RenderScene: NULL worldmodel");
    }
    SceneState& s = Scene();
    trRefdef_t& rd = s.refdef;
    // A rectangle far outside any window would overflow the window
    // arithmetic below and in the view; it draws nothing, as an empty one.
    constexpr int64_t kRectLimit = 1 << 16;
    auto fits = [](int v) { return v >= -kRectLimit && v <= kRectLimit; };
    // One value out of range turns the whole rectangle into zeros. The size check further down
    // then skips the view, while the clear and post-process commands are still queued.
    const bool rectFits = fits(fd->x) && fits(fd->y) && fits(fd->width) && fits(fd->height);
    const int rectX = rectFits ? fd->x : 0, rectY = rectFits ? fd->y : 0;
    const int rectWidth = rectFits ? fd->width : 0, rectHeight = rectFits ? fd->height : 0;
    rd.x = rectX;
    rd.y = rectY;
    rd.width = rectWidth;
    rd.height = rectHeight;
    rd.fov_x = fd->fov_x;
    rd.fov_y = fd->fov_y;
    rd.vieworg = Vec3{fd->vieworg[0], fd->vieworg[1], fd->vieworg[2]};
    for (int i = 0; i < 3; i++) {
        rd.viewaxis[i] = Vec3{fd->viewaxis[i][0], fd->viewaxis[i][1], fd->viewaxis[i][2]};
    }
    rd.blurVec = Vec4{fd->blurVec[0], fd->blurVec[1], fd->blurVec[2], 0.0f};
    rd.time = fd->time;
    rd.rdflags = fd->rdflags;
    rd.areamaskModified = false;
    const world_t* world = R_World();
    // While the stored visible nodes are kept, the area mask they go with must stay too, so the
    // new mask is neither compared nor copied.
    bool keepStoredNodes = (fd->rdflags & 8) && world && world->numVisibleNodes > 0;
    if (!(fd->rdflags & RDF_NOWORLDMODEL) && !keepStoredNodes) {
        if (std::memcmp(rd.areamask, fd->areamask, sizeof(rd.areamask)) != 0) {
            rd.areamaskModified = true;
        }
        std::memcpy(rd.areamask, fd->areamask, sizeof(rd.areamask));
    }
    std::memcpy(rd.gradingWeights, fd->gradingWeights, sizeof(rd.gradingWeights));

    RendererCounters& counters = R_Counters();
    counters.frameSceneNum++;
    counters.sceneCount++;
    rd.floatTime = static_cast<float>(rd.time) * 0.001f;

    RenderFrameData& frame = R_CurrentFrame();
    SceneMarks& m = s.marks;
    // Draw surfaces and interactions are passed as the whole frame's arrays with their running
    // counts. The lists below are rebased to the scene instead: with firstEntity 10 and 14
    // entities in the frame, the refdef sees 4 entities, numbered 0 to 3.
    rd.numDrawSurfs = frame.numDrawSurfs;
    rd.drawSurfs = frame.drawSurfs;
    rd.numInteractions = frame.numInteractions;
    rd.interactions = frame.interactions;
    rd.numEntities = frame.numEntities - m.firstEntity;
    rd.entities = frame.entities + m.firstEntity;
    rd.numLights = frame.numLights - m.firstLight;
    rd.numShaderLights = 0;
    rd.lights = frame.lights + m.firstLight;
    rd.numPolys = frame.numPolys - m.firstPoly;
    rd.polys = frame.polys + m.firstPoly;
    rd.numVisTests = frame.numVisTests - m.firstVisTest;
    rd.visTests = frame.visTests + m.firstVisTest;
    rd.viewNum = -1;

    ViewParams parms{};
    parms.orientation.origin = rd.vieworg;
    for (int i = 0; i < 3; i++) {
        parms.orientation.axis[i] = rd.viewaxis[i];
    }
    parms.pvsOrigin = rd.vieworg;
    // GL counts window rows from the bottom, the refdef from the top: in a window 1080 high, y =
    // 100 with height 200 becomes 780. Pixel targets and RDF_NOCUBEMAP views are not flipped
    // against the window height.
    int windowY = (rd.pixelTarget || (fd->rdflags & RDF_NOCUBEMAP)) ? -rectY
                                                                      : glConfig.vidHeight - (rectY + rectHeight);
    parms.viewportX = parms.scissorX = rectX;
    parms.viewportY = parms.scissorY = windowY;
    parms.viewportWidth = parms.scissorWidth = rectWidth;
    parms.viewportHeight = parms.scissorHeight = rectHeight;
    float x0 = static_cast<float>(parms.viewportX), y0 = static_cast<float>(parms.viewportY);
    float x1 = x0 + static_cast<float>(parms.viewportWidth), y1 = y0 + static_cast<float>(parms.viewportHeight);
    parms.viewportVerts[0] = Vec4{x0, y0, 0, 1};
    parms.viewportVerts[1] = Vec4{x1, y0, 0, 1};
    parms.viewportVerts[2] = Vec4{x1, y1, 0, 1};
    parms.viewportVerts[3] = Vec4{x0, y1, 0, 1};
    std::memcpy(parms.gradingWeights, fd->gradingWeights, sizeof(parms.gradingWeights));
    parms.fovX = fd->fov_x;
    parms.fovY = fd->fov_y;

    // Commands run in the order they are queued, so the clear must precede the view and the
    // post-processing must follow it. When the command area is full the pointer is null and that
    // step is left out.
    if (auto* clear = R_GetRenderCommand<ClearBufferCommand>()) {
        clear->refdef = rd;
        // The view about to be built: the one kept from the last scene
        // may have another viewport, or none before the first.
        clear->viewParms = parms;
    }
    if (r_realtimeLighting.Get() && r_realtimeLightingRenderer.Get() == 1) {
        if (auto* lights = R_GetRenderCommand<SetupLightsCommand>()) {
            lights->refdef = rd;
        }
    }
    // Only world scenes feed the cull set: a worldless one between two
    // would stand in for the main view whose culling the next draws.
    FrontEndMaterialLink& materials = R_FrontEndHooks().materials;
    if (r_materialSystem.Get() && glConfig2.usingMaterialSystem && !(rd.rdflags & RDF_NOWORLDMODEL) &&
        materials.ready) {
        if (!materials.ready()) {
            materials.generate();
        }
        // Asked again because generating may not have made the materials ready. Recording has to
        // begin before R_BuildView, so the views built there can be recorded.
        if (materials.ready()) {
            R_BeginCullRecording(R_NewCullSet());
        }
    }
    if (rectWidth > 0 && rectHeight > 0) {
        R_BuildView(parms);
    }
    if (auto* post = R_GetRenderCommand<RenderPostProcessCommand>()) {
        post->refdef = rd;
        post->viewParms = s.viewParms;
        // Must be read before R_EndCullRecording below closes the recording.
        post->cullSet = R_CullRecording();
    }
    R_EndCullRecording();
    m.firstDrawSurf = frame.numDrawSurfs;
    m.firstInteraction = frame.numInteractions;
    m.firstEntity = frame.numEntities;
    m.firstLight = frame.numLights;
    m.firstPoly = frame.numPolys;
    m.firstVisTest = frame.numVisTests;
    // Added up before the probe face is drawn: its nested RE_RenderScene calls add their own time,
    // which would otherwise be counted twice.
    R_FrontEndMsec() += Sys::Milliseconds() - start;
    if (r_showCubeProbeFace.Get() >= 0 && !(fd->rdflags & RDF_NOCUBEMAP)) {
        R_ShowCubeProbeFace(*fd);
    }
}

// Draws one face of a reflection probe as a scene of its own, after the given scene has closed its
// marks, so none of that scene's entities or lights appear in it.
void R_ShowCubeProbeFace(const refdef_t& scene) {
    const std::vector<ReflectionProbeSpot> probes = R_ReflectionProbeSpots(true);
    if (probes.empty()) {
        return;
    }
    const unsigned value = static_cast<unsigned>(r_showCubeProbeFace.Get());
    // The setting numbers the faces of all probes in one row, six to a probe: 14 selects probe 2,
    // side 2, which looks along +y. The caller has ruled out negative values, which would become
    // huge as unsigned.
    const unsigned probe = value / 6, side = value % 6;
    if (probe >= probes.size()) {
        Log::Warn("Cube probe face out of range! (%i/%i)", static_cast<int>(probe), static_cast<int>(probes.size()));
        return;
    }
    // Forward, left and up of each cube face, as the probes are rendered.
    static const float axes[6][3][3] = {
        {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}},  {{-1, 0, 0}, {0, 0, -1}, {0, -1, 0}},
        {{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}},  {{0, -1, 0}, {-1, 0, 0}, {0, 0, -1}},
        {{0, 0, 1}, {-1, 0, 0}, {0, -1, 0}}, {{0, 0, -1}, {1, 0, 0}, {0, -1, 0}},
    };
    refdef_t face{};
    face.width = face.height = r_cubeProbeSize.Get();
    face.fov_x = face.fov_y = 90.0f;
    const Vec3& origin = probes[probe].position;
    face.vieworg[0] = origin.x;
    face.vieworg[1] = origin.y;
    face.vieworg[2] = origin.z;
    std::memcpy(face.viewaxis, axes[side], sizeof(face.viewaxis));
    face.time = scene.time;
    // RDF_NOCUBEMAP keeps the nested RE_RenderScene from calling back here without end. It also
    // selects the unflipped window position, which puts the face in the lower left corner.
    face.rdflags = RDF_NOCUBEMAP | RDF_NOBLOOM;
    for (int i = 0; i < 3; i++) {
        face.gradingWeights[i] = scene.gradingWeights[i];
    }
    // The material system culls a view by the results of the one before:
    // its second pass draws the face.
    const int passes = r_materialSystem.Get() && glConfig2.usingMaterialSystem ? 2 : 1;
    for (int i = 0; i < passes; i++) {
        R_SyncIfRegistered();
        RE_RenderScene(&face);
    }
}

int RE_LightForPoint(const float point[3], float ambient[3], float directed[3], float dir[3]) {
    return R_SampleLightGrid(point, ambient, directed, dir);
}
