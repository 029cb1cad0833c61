// One view: the fixed order of passes and the walk over the sorted draw
// surfaces that groups them into batches; the vis-test queries.

#include <memory>

#include "renderer/backend/Batch.h"
#include "renderer/backend/material/Material.h"
#include "renderer/backend/Passes.h"
#include "renderer/backend/StageRenderers.h"
#include "renderer/frontend/View.h"
#include "renderer/gl/GLObjects.h"
#include "renderer/gl/Vars.h"
#include "renderer/programs/Catalogue.h"

namespace {

// The two occlusion queries of a vis test: the test quad with the depth
// test and the reference quad without.
struct VisTestQueries {
    GLQuery test;
    GLQuery reference;
    // True from the end of both queries until their results are read; while it is set, the queries
    // may still be pending in GL.
    bool running = false;
};

struct VisTestTable {
    VisTestQueries entries[MAX_VISTESTS];
    ~VisTestTable() { Release(); }
    void Release() {
        for (VisTestQueries& q : entries) {
            // Clearing running together with the queries matters: otherwise the next vis test
            // would poll queries that no longer exist. With them reset, RunVisTests generates new
            // ones.
            q.test.Reset();
            q.reference.Reset();
            q.running = false;
        }
    }
};

VisTestTable& VisTests() {
    // Lives until the program exits, because a query begun in one frame is read in a later one.
    static VisTestTable table;
    return table;
}

// Leaves a camera-facing square in the batch and its buffers without drawing it, so that
// RunVisTests can submit the same geometry twice.
void DrawVisTestQuad(VisTestRequest& request) {
    BackEndState& s = RB_State();
    const ViewParams& view = s.viewParms;
    Tessellator& t = RB_Tess();
    // Drops anything still queued, so the batch must already have been ended; ExecuteSelf calls
    // Tess_End just before the vis tests.
    t.Reset();
    Tess_MapStreamBuffers(true);
    Vec3 origin = view.orientation.origin;
    // Points from the test position to the eye, so a positive depthAdjust pulls the quad nearer
    // the viewer and a negative one pushes it away.
    Vec3 dir{origin.x - request.position.x, origin.y - request.position.y, origin.z - request.position.z};
    R_NormalizeVector3(dir);
    Vec3 c{request.position.x + dir.x * request.depthAdjust, request.position.y + dir.y * request.depthAdjust,
           request.position.z + dir.z * request.depthAdjust};
    const Vec3& left = view.orientation.axis[1];
    const Vec3& up = view.orientation.axis[2];
    float size = request.area;
    // Corner signs along left and up. The request's area is used as half the edge: a value of 8
    // gives a square 16 units wide, split into two triangles along the diagonal from corner 0 to
    // corner 2.
    const float sl[4] = {1, -1, -1, 1}, su[4] = {1, 1, -1, -1};
    for (int i = 0; i < 4; i++) {
        TessVertex& v = t.verts[i];
        v = TessVertex{};
        v.xyz = Vec3{c.x + left.x * size * sl[i] + up.x * size * su[i], c.y + left.y * size * sl[i] + up.y * size * su[i],
                     c.z + left.z * size * sl[i] + up.z * size * su[i]};
    }
    const uint32_t idx[6] = {0, 1, 2, 0, 2, 3};
    for (int i = 0; i < 6; i++) {
        t.indexes[i] = idx[i];
    }
    t.numVertexes = 4;
    t.numIndexes = 6;
    Tess_UpdateVBOs();
    GL_VertexAttribPointers(ATTR_POSITION);
}

// Per request, reads the queries begun earlier if they have finished, then begins a new pair. A
// result therefore describes an earlier frame, and the caller sees the old value until the new one
// arrives.
void RunVisTests() {
    BackEndState& s = RB_State();
    GLShader_generic* program = gl_genericShader;
    if (!s.refdef.visTests || s.refdef.numVisTests <= 0 || !program) {
        return;
    }
    VisTestTable& table = VisTests();
    for (int i = 0; i < s.refdef.numVisTests; i++) {
        VisTestRequest& request = s.refdef.visTests[i];
        // Handles count from 1, so handle 1 uses entry 0 and handle MAX_VISTESTS the last one;
        // zero, negative or larger handles are skipped.
        if (request.handle <= 0 || request.handle > MAX_VISTESTS) {
            continue;
        }
        VisTestQueries& q = table.entries[request.handle - 1];
        // A discard request skips the reading and begins the queries again, which abandons the
        // pending counts and leaves request.result as it was.
        if (q.running && !request.discard) {
            GLuint available = 0;
            glGetQueryObjectuiv(q.test, GL_QUERY_RESULT_AVAILABLE, &available);
            // Fetching an unfinished GL_QUERY_RESULT would stall until the GPU caught up. Skipping
            // the request instead leaves running set, so the same pair is polled again next time.
            if (!available) {
                continue;
            }
            glGetQueryObjectuiv(q.reference, GL_QUERY_RESULT_AVAILABLE, &available);
            if (!available) {
                continue;
            }
            GLuint testSamples = 0, referenceSamples = 0;
            glGetQueryObjectuiv(q.test, GL_QUERY_RESULT, &testSamples);
            glGetQueryObjectuiv(q.reference, GL_QUERY_RESULT, &referenceSamples);
            // The fraction of the quad's samples that passed the depth test: 30 of 120 gives 0.25.
            // A quad wholly off screen has no reference samples and yields 0 instead of dividing
            // by zero.
            request.result = referenceSamples ? static_cast<float>(testSamples) / referenceSamples : 0.0f;
            q.running = false;
        }
        if (!q.test) {
            q.test.Generate();
            q.reference.Generate();
        }
        DrawVisTestQuad(request);
        // The quad's vertexes carry nothing but a position, so skinning, vertex animation and
        // generated texture coordinates are switched off.
        program->GLCompileMacro_USE_VERTEX_SKINNING::SetEnabled(false);
        program->GLCompileMacro_USE_VERTEX_ANIMATION::SetEnabled(false);
        program->GLCompileMacro_USE_TCGEN_ENVIRONMENT::SetEnabled(false);
        program->GLCompileMacro_USE_TCGEN_LIGHTMAP::SetEnabled(false);
        program->GLCompileMacro_USE_DEPTH_FADE::SetEnabled(false);
        GL_BindProgram(program, 0);
        program->SetUniform_AlphaThreshold(1.5f);
        const float white[4] = {1, 1, 1, 1};
        program->SetUniform_Color(white);
        program->SetUniform_ColorModulate(8, 7);
        program->SetUniform_InverseLightFactor(R_MapInverseLightFactor());
        // The corners are in world space, so the orientation must be the world's here;
        // RB_RenderDrawSurfaces puts it back before returning.
        program->SetUniform_ModelMatrix(s.orientation.transformMatrix.m);
        program->SetUniform_ModelViewProjectionMatrix(GL_ModelViewProjectionMatrix().m);
        GL_BindToTMU(0, R_Builtins().whiteImage);
        Matrix4 identity;
        MatrixIdentity(identity);
        program->SetUniform_TextureMatrix(identity.m);
        GL_VertexAttribPointers(ATTR_POSITION);
        // Neither draw writes colour, and neither state asks for depth writes, so the quads are
        // counted without changing the picture.
        const uint32_t noColor =
            GLSTATE_REDMASK_FALSE | GLSTATE_GREENMASK_FALSE | GLSTATE_BLUEMASK_FALSE | GLSTATE_ALPHAMASK_FALSE;
        GL_State(noColor | GLSTATE_DEPTHTEST_DISABLE);
        glBeginQuery(GL_SAMPLES_PASSED, q.reference);
        Tess_SubmitDraw();
        glEndQuery(GL_SAMPLES_PASSED);
        // Same geometry, now with the depth test on, against the depth the preceding pass has
        // drawn.
        GL_State(noColor);
        glBeginQuery(GL_SAMPLES_PASSED, q.test);
        Tess_SubmitDraw();
        glEndQuery(GL_SAMPLES_PASSED);
        Tess_ResetAndUnmap();
        q.running = true;
    }
}

bool DepthHacked(const trRefEntity_t* e) {
    // A null entity, which stands for the world, counts as not depth-hacked.
    return e && (e->e.renderfx & RF_DEPTHHACK);
}

}  // namespace

void RB_ReleaseVisTests() {
    VisTests().Release();
}

// Walks the sorted surfaces once and keeps one batch open as long as shader, lightmap, fog and
// entity allow. Neighbours that share them are drawn together, so the sort order decides how many
// batches are needed.
void RB_RenderDrawSurfaces(int fromSort, int toSort, int filter) {
    GL_LogTraceComment("--- RB_RenderDrawSurfaces ---\n");
    BackEndState& s = RB_State();
    const ViewParams& view = s.viewParms;
    if (!view.drawSurfs || view.numDrawSurfs <= 0 || fromSort < 0 || toSort >= MAX_SORT_RANGES - 1 ||
        fromSort > toSort) {
        return;
    }
    // firstDrawSurf holds the start of each sort's run, and the next sort's start is this one's
    // end, hence the bound on toSort above. If sort 3 starts at 10 and sort 6 at 25, the range 3
    // to 5 covers surfaces 10 to 24. Clamping last to at least first makes a bad range empty.
    int first = std::clamp(view.firstDrawSurf[fromSort], 0, view.numDrawSurfs);
    int last = std::clamp(view.firstDrawSurf[toSort + 1], first, view.numDrawSurfs);
    s.currentLight = nullptr;
    const trRefEntity_t* oldEntity = nullptr;
    // Needed because a null entity is valid: without the flag, a first surface with no entity
    // would equal the initial oldEntity and skip the matrix setup.
    bool haveOldEntity = false;
    shader_t* oldShader = nullptr;
    int oldLightmap = -1, oldFog = -1;
    bool depthHack = false;
    bool open = false;
    const trRefEntity_t* world = RB_WorldEntity();
    for (int i = first; i < last; i++) {
        DrawSurface& ds = view.drawSurfs[i];
        if (!ds.surface) {
            continue;
        }
        const trRefEntity_t* entity = ds.entity;
        bool isWorld = !entity || entity == world;
        // The world is tested first, then depth-hacked entities, then the others, so a surface
        // answers to exactly one filter bit and passes with complementary filters do not draw it
        // twice.
        if (isWorld ? !(filter & 1) : DepthHacked(entity) ? !(filter & 4) : !(filter & 2)) {
            continue;
        }
        int lightmapNum = ds.lightmapNum();
        int fogNum = ds.fogNum();
        shader_t* shader = ds.shader;
        if (!shader) {
            continue;
        }
        if (open && haveOldEntity && entity == oldEntity && shader == oldShader && lightmapNum == oldLightmap &&
            fogNum == oldFog) {
            RB_TessellateSurface(ds.surface);
            continue;
        }
        // A new entity alone does not break the batch if the shader is entityMergable; its
        // surfaces are then appended to the open one.
        if (!open || shader != oldShader || fogNum != oldFog || lightmapNum != oldLightmap ||
            (entity != oldEntity && !shader->entityMergable)) {
            if (open) {
                // The old batch has to be drawn before the entity, matrix and depth range below
                // change, since it was filled under the previous ones.
                Tess_End();
            }
            Tess_Begin(&Tess_StageIteratorColor, shader, nullptr, false, lightmapNum, fogNum, ds.bspSurface);
            open = true;
            oldShader = shader;
            oldLightmap = lightmapNum;
            oldFog = fogNum;
        }
        if (!haveOldEntity || entity != oldEntity) {
            s.currentEntity = entity;
            if (isWorld) {
                s.orientation = view.world;
            } else {
                R_RotateForEntity(entity, view, s.orientation);
            }
            GL_LoadModelViewMatrix(s.orientation.modelViewMatrix);
            if (DepthHacked(entity)) {
                if (!depthHack) {
                    // Squeezes depth into the nearest 30 percent, so a depth of 0.9 is stored as
                    // 0.27 and the entity stays in front of most of the scene.
                    glDepthRange(0, 0.3);
                    depthHack = true;
                }
            } else if (depthHack) {
                glDepthRange(0, 1);
                depthHack = false;
            }
            oldEntity = entity;
            haveOldEntity = true;
        }
        RB_TessellateSurface(ds.surface);
    }
    if (open) {
        Tess_End();
    }
    // Later passes and the vis tests rely on finding the world's orientation and matrix here.
    s.orientation = view.world;
    GL_LoadModelViewMatrix(view.world.modelViewMatrix);
    // Comes after the last Tess_End, because that batch may still need the narrowed range.
    if (depthHack) {
        glDepthRange(0, 1);
    }
    RB_CheckErrors(__FILE__, __LINE__);
}

namespace {

// The static world of the main view through the material system, before
// the range's other surfaces.
void RB_DrawWorldMaterials(float lowestSort, float highestSort) {
    MaterialSystem& materials = R_MaterialSystem();
    // Portal views and scenes without a world model skip this, as does a world whose command
    // buffers were not generated.
    if (!glConfig2.usingMaterialSystem || !materials.generatedWorldCommandBuffer ||
        RB_State().viewParms.portalLevel > 0 || (RB_State().refdef.rdflags & RDF_NOWORLDMODEL)) {
        return;
    }
    // Draws what is still queued before the indirect draws change the GL state under it.
    Tess_End();
    materials.DrawWorldMaterials(lowestSort, highestSort, 0);
}

}  // namespace

// With firstPass set, the command draws depth, runs the vis tests and light tiles and stops;
// otherwise it draws the shaded view, from opaque surfaces through lighting and fog to translucent
// ones and post-processing.
const RenderCommand* DrawViewCommand::ExecuteSelf() const {
    GL_LogTraceComment("--- DrawViewCommand::ExecuteSelf ---\n");
    // Any open batch belongs to the previous view or to 2D drawing, so it must be drawn before the
    // state is overwritten.
    Tess_End();
    BackEndState& s = RB_State();
    s.refdef = refdef;
    s.viewParms = viewParms;
    if (GL_TraceEnabled()) {
        GL_LogTraceComment(fmt::sprintf("--- RB_RenderView( %i surfaces, %i interactions ) ---\n",
                                        viewParms.numDrawSurfs, viewParms.numInteractions)
                               .c_str());
    }
    RendererStatistics& stats = R_Statistics();
    stats.c_surfaces += viewParms.numDrawSurfs;
    FrameBuffers& fb = R_FrameBuffers();
    R_BindFBO(fb.mainFBO[s.currentMainFBO & 1]);
    // RB_DefaultStageRenderer reads this to choose between the 2D and 3D generic renderers.
    s.projection2D = false;
    s.orientation = viewParms.world;
    RB_ApplyViewProjection();
    GL_LoadModelViewMatrix(viewParms.world.modelViewMatrix);
    GL_State(GLSTATE_DEPTHMASK_TRUE);
    if (refdef.rdflags & RDF_HYPERSPACE) {
        // A grey that climbs from 0 to 1 and wraps every 256 time units: time 300 gives 44 / 255,
        // about 0.17. No surfaces are drawn in this mode.
        float g = static_cast<float>(refdef.time & 255) / 255.0f;
        GL_ClearColor(g, g, g);
        glClear(GL_COLOR_BUFFER_BIT);
        s.isHyperspace = true;
        return After(this);
    }
    s.isHyperspace = false;
    s.skyRenderedThisView = false;
    int speeds = Renderer::IntOf(Renderer::Vars().r_speeds);
    int start = 0;
    if (speeds == 8) {
        // Waits for earlier GPU work, so that the time taken after the second glFinish covers just
        // the passes between them.
        glFinish();
        start = Sys::Milliseconds();
    }
    if (firstPass) {
        RB_DrawWorldMaterials(SS_DEPTH, SS_DEPTH);
        RB_RenderDrawSurfaces(SS_DEPTH, SS_DEPTH, 7);
        Tess_End();
        RunVisTests();
        // The flag lives in the back end's state, so once a view has built the tiles later ones
        // skip them until it is cleared.
        if (!s.lightTilesDone && !viewParms.isPortal) {
            RB_RenderPostDepthLightTile();
            s.lightTilesDone = true;
        }
        return After(this);
    }
    RB_DrawWorldMaterials(SS_ENVIRONMENT_FOG, SS_OPAQUE);
    Vec4 blur = refdef.blurVec;
    if (blur.x != 0.0f || blur.y != 0.0f || blur.z != 0.0f) {
        // World and ordinary entities are drawn before the blur and depth-hacked ones after it,
        // which keeps the latter sharp.
        RB_RenderDrawSurfaces(SS_ENVIRONMENT_FOG, SS_OPAQUE, 3);
        RB_RenderMotionBlur();
        RB_RenderDrawSurfaces(SS_ENVIRONMENT_FOG, SS_OPAQUE, 4);
    } else {
        RB_RenderDrawSurfaces(SS_ENVIRONMENT_FOG, SS_OPAQUE, 7);
    }
    RB_RenderSSAO();
    if (speeds == 8) {
        glFinish();
        stats.c_forwardAmbientTime += Sys::Milliseconds() - start;
    }
    if (Renderer::cg_shadows.Get() > 1) {
        RB_RenderInteractionsShadowMapped();
    } else {
        RB_RenderInteractions();
    }
    // Drawn before the remaining sorts, so the fog does not cover the surfaces that follow.
    RB_RenderGlobalFog();
    RB_DrawWorldMaterials(SS_ENVIRONMENT_NOFOG, SS_POST_PROCESS);
    RB_RenderDrawSurfaces(SS_ENVIRONMENT_NOFOG, SS_POST_PROCESS, 7);
    RB_RenderFlares();
    RB_RenderBloom();
    RB_RenderDebugUtils();
    if (viewParms.portalLevel > 0) {
        if (RB_Int(RB_Vars().r_liquidMapping) && R_Builtins().portalRenderImage) {
            Image* image = R_Builtins().portalRenderImage;
            GL_SelectTexture(0);
            GL_Bind(image);
            // Copies from the lower left corner of the framebuffer after the portal view is
            // finished, so the image holds its final contents.
            glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, image->width, image->height);
        }
        stats.c_portals++;
    }
    stats.c_viewsDrawn++;
    return After(this);
}
