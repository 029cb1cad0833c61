// The small commands: 2D pictures and polygons collected into the batch,
// the 2D colour, scissor and matrix transform, colour grading, the
// per-frame clear, the stencil brackets of portal views and the swap.

#include <cmath>

#include "renderer/backend/Batch.h"
#include "renderer/backend/Passes.h"
#include "renderer/backend/StageRenderers.h"
#include "renderer/frontend/View.h"
#include "renderer/gl/Vars.h"
#include "renderer/world/world.h"

namespace {

// Static because RB_State keeps a pointer to it as the current entity while 2D batches are drawn.
trRefEntity_t& Entity2D() {
    static trRefEntity_t entity{};
    return entity;
}

// The common start of the picture and polygon commands.
void Begin2D(shader_t* shader, int vertexes, int indexes) {
    Batch& b = RB_Batch();
    // ClearBufferCommand and SwapBuffersCommand clear this flag, so the set-up runs once for each
    // stretch of 2D drawing and not for each picture.
    if (!RB_State().projection2D) {
        RB_SetGL2D();
    }
    // The open batch holds the remap target, so pictures of a remapped
    // shader stay in one batch.
    if (b.surfaceShader != RB_RemappedShader(shader)) {
        if (RB_Tess().numIndexes) {
            Tess_End();
        }
        RB_State().currentEntity = &Entity2D();
        Tess_Begin(&Tess_StageIteratorColor, shader, nullptr, false, -1, 0, false);
    }
    // The shader can match although the batch is closed: Poly2dIndexedCommand ends its batch but
    // leaves the shader in the record. Writing without reopening would go through null vertex
    // pointers.
    if (!b.mapped) {
        Tess_Begin(&Tess_StageIteratorColor, shader, nullptr, false, -1, 0, false);
    }
    // Making room may flush the batch and open another, so callers read numVertexes and the index
    // position only after Begin2D.
    Tess_CheckOverflow(RB_Tess(), vertexes, indexes);
}

void SetVertex(TessVertex& v, float x, float y, float s, float t, const uint8_t color[4]) {
    v.xyz = Vec3{x, y, 0.0f};
    v.texCoords[0] = s;
    v.texCoords[1] = t;
    v.texCoords[2] = v.texCoords[3] = 0.0f;
    for (int i = 0; i < 4; i++) {
        v.color[i] = color[i];
    }
    v.qtangents[0] = v.qtangents[1] = v.qtangents[2] = 0;
    // 0, 0, 0, 32767 is the identity rotation as a quaternion in signed 16-bit form, where 32767
    // stands for 1.
    v.qtangents[3] = 32767;
}

// The quad of a picture: corners (x, y), (x + w, y), (x + w, y + h),
// (x, y + h) with their texture coordinates.
void AddQuad(const StretchPicCommand& c, const float px[4], const float py[4], const uint8_t* colors[4]) {
    Tessellator& t = RB_Tess();
    // Indexes count from the start of the batch, so the quad's are shifted by the vertexes already
    // there: with 8 present, the two triangles are 11, 8, 10 and 10, 8, 9.
    int v = t.numVertexes;
    uint32_t* idx = t.indexes + t.numIndexes;
    const uint32_t order[6] = {3, 0, 2, 2, 0, 1};
    for (int i = 0; i < 6; i++) {
        idx[i] = v + order[i];
    }
    const float s[4] = {c.s1, c.s2, c.s2, c.s1};
    const float tt[4] = {c.t1, c.t1, c.t2, c.t2};
    for (int i = 0; i < 4; i++) {
        SetVertex(t.verts[v + i], px[i], py[i], s[i], tt[i], colors[i]);
    }
    t.numVertexes += 4;
    t.numIndexes += 6;
}

void PicCorners(const StretchPicCommand& c, float px[4], float py[4]) {
    px[0] = c.x, py[0] = c.y;
    px[1] = c.x + c.w, py[1] = c.y;
    px[2] = c.x + c.w, py[2] = c.y + c.h;
    px[3] = c.x, py[3] = c.y + c.h;
}

// Has to come before RB_ApplyViewProjection and SetEntityOf, which read the view from RB_State and
// not from the command.
void CopyViewFromCommand(const trRefdef_t& refdef, const ViewParams& view) {
    RB_State().refdef = refdef;
    RB_State().viewParms = view;
}

// Loads the model-view matrix for the surface's entity. A null surface or entity counts as part of
// the world and takes the view's own orientation.
void SetEntityOf(const DrawSurface* surface) {
    BackEndState& s = RB_State();
    const trRefEntity_t* e = surface ? surface->entity : nullptr;
    s.currentEntity = e;
    if (!e || e == RB_WorldEntity()) {
        s.orientation = s.viewParms.world;
    } else {
        R_RotateForEntity(e, s.viewParms, s.orientation);
    }
    GL_LoadModelViewMatrix(s.orientation.modelViewMatrix);
}

// Draws the portal surface as a batch of its own, so callers end the open batch first. The
// iterator sets GL state as it goes; callers hold the bits they need through glStateBitsMask
// during the call. A missing surface draws nothing and so leaves the stencil as it was.
void DrawPortalSurface(const DrawSurface* surface, StageIterator iterator, int lightmapNum, int fogNum) {
    if (!surface || !surface->surface) {
        return;
    }
    Tess_Begin(iterator, surface->shader, nullptr, false, lightmapNum, fogNum, surface->bspSurface);
    RB_TessellateSurface(surface->surface);
    Tess_End();
}

}  // namespace

// World surfaces carry no entity of their own.
const trRefEntity_t* RB_WorldEntity() {
    return nullptr;
}

// Switches from a 3D view to drawing in window pixels on the default framebuffer. The projection
// takes the height as its bottom and 0 as its top, so y runs downwards, as the picture commands
// count it.
void RB_SetGL2D() {
    GL_LogTraceComment("--- RB_SetGL2D ---\n");
    R_BindNullFBO();
    BackEndState& s = RB_State();
    s.projection2D = true;
    int w = glConfig.vidWidth, h = glConfig.vidHeight;
    GL_SetViewport(0, 0, w, h);
    GL_SetScissor(0, 0, w, h);
    Matrix4 ortho;
    MatrixOrthoProjection(ortho, 0.0f, static_cast<float>(w), static_cast<float>(h), 0.0f, 0.0f, 1.0f);
    GL_LoadProjectionMatrix(ortho);
    Matrix4 identity;
    MatrixIdentity(identity);
    GL_LoadModelViewMatrix(identity);
    GL_State(GLSTATE_SRCBLEND_SRC_ALPHA | GLSTATE_DSTBLEND_ONE_MINUS_SRC_ALPHA | GLSTATE_DEPTHTEST_DISABLE);
    GL_Cull(CT_TWO_SIDED);
    // No view supplies a time for 2D drawing, so shader animation runs on the system clock, in
    // milliseconds and in seconds.
    s.refdef.time = Sys::Milliseconds();
    s.refdef.floatTime = static_cast<float>(s.refdef.time) * 0.001f;
    s.orientation = orientationr_t{};
    MatrixIdentity(s.orientation.transformMatrix);
    MatrixIdentity(s.orientation.modelViewMatrix);
}

// Affects only pictures added later: each vertex carries a copy of its colour, so the open batch
// need not be flushed.
const RenderCommand* SetColorCommand::ExecuteSelf() const {
    GL_LogTraceComment("--- SetColorCommand::ExecuteSelf ---\n");
    for (int i = 0; i < 4; i++) {
        float v = color[i] * 255.0f;
        // Clamped before the cast, since a float outside 0 to 255 has no defined uint8_t value.
        // 1.5 becomes 382.5 and is stored as 255; a NaN fails the first test and gives 0.
        RB_State().color2D[i] = static_cast<uint8_t>(v > 0.0f ? (v < 255.0f ? v : 255.0f) : 0.0f);
    }
    return After(this);
}

const RenderCommand* StretchPicCommand::ExecuteSelf() const {
    GL_LogTraceComment("--- StretchPicCommand::ExecuteSelf ---\n");
    Begin2D(shader, 4, 6);
    float px[4], py[4];
    PicCorners(*this, px, py);
    const uint8_t* c = RB_State().color2D;
    const uint8_t* colors[4] = {c, c, c, c};
    AddQuad(*this, px, py, colors);
    return After(this);
}

const RenderCommand* GradientPicCommand::ExecuteSelf() const {
    Begin2D(shader, 4, 6);
    float px[4], py[4];
    PicCorners(*this, px, py);
    const uint8_t* c = RB_State().color2D;
    // Corners 0 and 1 are the top edge and 2 and 3 the bottom one, so the colour fades downwards
    // from the current 2D colour to the gradient colour.
    const uint8_t* colors[4] = {c, c, gradientColor, gradientColor};
    AddQuad(*this, px, py, colors);
    return After(this);
}

// Turns the corners about the picture's centre by an angle in degrees. As y runs downwards, a
// positive angle turns counterclockwise on screen: at 90 degrees the top left corner lands at (cx
// - h / 2, cy + w / 2), the bottom left.
const RenderCommand* RotatedPicCommand::ExecuteSelf() const {
    Begin2D(shader, 4, 6);
    float cx = x + w / 2.0f, cy = y + h / 2.0f;
    double a = static_cast<double>(angle) * M_PI / 180.0;
    float ca = static_cast<float>(std::cos(a)), sa = static_cast<float>(std::sin(a));
    const float dx[4] = {-w / 2, w / 2, w / 2, -w / 2};
    const float dy[4] = {-h / 2, -h / 2, h / 2, h / 2};
    float px[4], py[4];
    for (int i = 0; i < 4; i++) {
        px[i] = cx + dx[i] * ca + dy[i] * sa;
        py[i] = cy - dx[i] * sa + dy[i] * ca;
    }
    const uint8_t* c = RB_State().color2D;
    const uint8_t* colors[4] = {c, c, c, c};
    AddQuad(*this, px, py, colors);
    return After(this);
}

// Splits the polygon into a fan around its first vertex, which suits convex outlines. Four
// vertexes give the triangles 0, 1, 2 and 0, 2, 3, six indexes, matching the 3 * 4 - 6 reserved.
// Fewer than three vertexes draw nothing.
const RenderCommand* Poly2dCommand::ExecuteSelf() const {
    if (numverts < 3 || !verts) {
        return After(this);
    }
    Begin2D(shader, numverts, 3 * numverts - 6);
    Tessellator& t = RB_Tess();
    int v = t.numVertexes;
    for (int i = 0; i < numverts - 2; i++) {
        t.indexes[t.numIndexes++] = v;
        t.indexes[t.numIndexes++] = v + i + 1;
        t.indexes[t.numIndexes++] = v + i + 2;
    }
    for (int i = 0; i < numverts; i++) {
        SetVertex(t.verts[v + i], verts[i].xyz[0], verts[i].xyz[1], verts[i].st[0], verts[i].st[1],
                  verts[i].modulate);
    }
    t.numVertexes += numverts;
    return After(this);
}

const RenderCommand* Poly2dIndexedCommand::ExecuteSelf() const {
    if (numverts <= 0 || numIndexes <= 0 || !verts || !indexes || !shader) {
        return After(this);
    }
    // The triangles may wind either way, so culling is turned off on the shader itself for this
    // one draw. That is why the batch ends inside this command: the iterator must run before the
    // old cull type is put back.
    int savedCull = shader->cullType;
    shader->cullType = SCT_TWO_SIDED;
    Begin2D(shader, numverts, numIndexes);
    Tessellator& t = RB_Tess();
    int v = t.numVertexes;
    for (int i = 0; i < numIndexes; i++) {
        // An index outside the polygon's own vertexes would read another
        // batch's vertex; it points at the first one instead.
        int index = indexes[i] >= 0 && indexes[i] < numverts ? indexes[i] : 0;
        t.indexes[t.numIndexes++] = v + index;
    }
    for (int i = 0; i < numverts; i++) {
        SetVertex(t.verts[v + i], verts[i].xyz[0] + translation[0], verts[i].xyz[1] + translation[1],
                  verts[i].st[0], verts[i].st[1], verts[i].modulate);
    }
    t.numVertexes += numverts;
    Tess_End();
    shader->cullType = savedCull;
    return After(this);
}

// GL applies the scissor at draw time, so pictures collected so far are drawn under the old box
// first.
const RenderCommand* ScissorSetCommand::ExecuteSelf() const {
    BackEndState& s = RB_State();
    s.scissor2D[0] = x, s.scissor2D[1] = y, s.scissor2D[2] = w, s.scissor2D[3] = h;
    Tess_End();
    GL_SetScissor(x, y, w, h);
    // With no shader on record, the next picture cannot match and opens a fresh batch; the matrix
    // command below does the same.
    RB_Batch().surfaceShader = nullptr;
    return After(this);
}

const RenderCommand* SetMatrixTransformCommand::ExecuteSelf() const {
    Tess_End();
    BackEndState& s = RB_State();
    // Only the first of several set commands pushes. Later ones replace the matrix on top, so a
    // single pop undoes them all.
    if (!s.matrixTransformActive) {
        GL_PushMatrix();
        s.matrixTransformActive = true;
    }
    Matrix4 m;
    for (int i = 0; i < 16; i++) {
        m.m[i] = matrix[i];
    }
    GL_LoadModelViewMatrix(m);
    RB_Batch().surfaceShader = nullptr;
    return After(this);
}

const RenderCommand* ResetMatrixTransformCommand::ExecuteSelf() const {
    BackEndState& s = RB_State();
    // Without an active transform there is nothing to pop, so a stray reset is harmless to the
    // stack.
    if (s.matrixTransformActive) {
        Tess_End();
        GL_PopMatrix();
        s.matrixTransformActive = false;
    }
    return After(this);
}

// Copies a small 2D image into one of four 16-slice slots of the 3D grading texture. The slot
// remembers its image, so asking for the same one again costs nothing; an unsuitable request is
// passed over and the slot keeps what it had.
const RenderCommand* SetColorGradingCommand::ExecuteSelf() const {
    GL_LogTraceComment("--- SetColorGradingCommand::ExecuteSelf ---\n");
    BackEndState& s = RB_State();
    if (slot < 0 || slot > 3 || !image || s.colorGradingSlots[slot] == image) {
        return After(this);
    }
    Image* grade = R_Builtins().colorGradeImage;
    if (!grade) {
        return After(this);
    }
    Tess_End();
    int w = image->width, h = image->height;
    // Sixteen 16 by 16 slices, either stacked in a column or laid side by side in a row; both hold
    // 4096 texels.
    if (!((w == 16 && h == 256) || (w == 256 && h == 16))) {
        return After(this);
    }
    // The texels travel through a pixel buffer: glGetTexImage writes into it and the uploads read
    // from it, so they need not pass through client memory. While it is bound, the pointer
    // arguments are byte offsets, and nullptr means its start.
    GLuint pbo = RB_Batch().colorGradePBO.GetOrGenerate();
    GL_SelectTexture(0);
    GL_Bind(image);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, pbo);
    glBufferData(GL_PIXEL_PACK_BUFFER, 16 * 256 * 4, nullptr, GL_STREAM_COPY);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, pbo);
    GL_Bind(grade);
    if (w == 16) {
        // In the column layout the slices already follow one another in memory, so one upload
        // fills them all. Slot 2 covers depths 32 to 47.
        glTexSubImage3D(GL_TEXTURE_3D, 0, 0, 0, slot * 16, 16, 16, 16, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    } else {
        // In the row layout, the next row of a slice lies a full 256 texels further on. Slice i
        // starts 16 * i texels into the first row, at 4 bytes each: slice 3 at byte 192.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 256);
        for (int i = 0; i < 16; i++) {
            glTexSubImage3D(GL_TEXTURE_3D, 0, 0, 0, slot * 16 + i, 16, 16, 1, GL_RGBA, GL_UNSIGNED_BYTE,
                            reinterpret_cast<const void*>(static_cast<uintptr_t>(i) * 64));
        }
        // The row length and the unpack binding are global to the context; left set, they would
        // garble later texture uploads.
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    }
    glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
    s.colorGradingSlots[slot] = image;
    return After(this);
}

// Starts a view: takes over its parameters, binds the main framebuffer and clears it. Pictures
// still in the batch are drawn first, while the old target and projection are in force.
const RenderCommand* ClearBufferCommand::ExecuteSelf() const {
    GL_LogTraceComment("--- ClearBufferCommand::ExecuteSelf ---\n");
    Tess_End();
    CopyViewFromCommand(refdef, viewParms);
    BackEndState& s = RB_State();
    // The light tiles of the previous view do not fit this one, so they have to be worked out
    // again.
    s.lightTilesDone = false;
    GLStateCache& c = GL_StateCache();
    int finish = Renderer::IntOf(Renderer::Vars().r_finish);
    // finishCalled limits the wait to the first clear after the flag was last reset; with r_finish
    // 0 the flag is set without waiting.
    if (finish == 1 && !c.finishCalled) {
        glFinish();
        c.finishCalled = true;
    } else if (finish == 0) {
        c.finishCalled = true;
    }
    FrameBuffers& fb = R_FrameBuffers();
    R_BindFBO(fb.mainFBO[s.currentMainFBO & 1]);
    s.projection2D = false;
    RB_ApplyViewProjection();
    // glClear leaves the depth buffer untouched while depth writes are off, so they are turned on
    // first.
    GL_State(GLSTATE_DEPTHMASK_TRUE);
    // With a sky in the world the background gets painted anyway, so the colour clear can be
    // spared when r_clear is 0.
    bool sky = R_World() && !(refdef.rdflags & RDF_NOWORLDMODEL) && RB_WorldHasSky();
    if (RB_Int(RB_Vars().r_clear) || !sky) {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    } else {
        glClear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    }
    return After(this);
}

// Opens a portal in two passes over its surface: the first raises the stencil where the surface is
// visible, the second pushes the depth there to the far end, so the view behind it can be drawn
// into the hole. The stencil test stays on afterwards, until FinalisePortalCommand ends the
// outermost portal.
const RenderCommand* PreparePortalCommand::ExecuteSelf() const {
    GL_LogTraceComment("--- PreparePortalCommand::ExecuteSelf ---\n");
    Tess_End();
    CopyViewFromCommand(refdef, viewParms);
    RB_ApplyViewProjection();
    SetEntityOf(surface);
    GLStateCache& c = GL_StateCache();
    int level = viewParms.portalLevel;
    if (level == 0) {
        glEnable(GL_STENCIL_TEST);
        glStencilMask(255);
    }
    const uint32_t noColor =
        GLSTATE_REDMASK_FALSE | GLSTATE_GREENMASK_FALSE | GLSTATE_BLUEMASK_FALSE | GLSTATE_ALPHAMASK_FALSE;
    // Only pixels at the current level are raised, so a nested portal is marked only inside its
    // parent: at level 1, pixels holding 1 become 2 and those holding 0 stay out.
    glStencilFunc(GL_EQUAL, level, 255);
    glStencilOp(GL_KEEP, GL_KEEP, GL_INCR);
    // GL_State obeys the mask, so it is opened to set the bits, closed to keep the iterator from
    // changing them, and opened again afterwards.
    c.glStateBitsMask = 0;
    GL_State(noColor);
    c.glStateBitsMask = ~0u;
    DrawPortalSurface(surface, &Tess_StageIteratorPortal, -1, 0);
    c.glStateBitsMask = 0;

    // A depth range of 1 to 1 writes the farthest depth whatever the surface's distance, and the
    // always-passing depth test lets it replace nearer values.
    glDepthRange(1, 1);
    glStencilFunc(GL_EQUAL, level + 1, 255);
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    GL_State(noColor | GLSTATE_DEPTHMASK_TRUE | GLSTATE_DEPTHFUNC_ALWAYS);
    c.glStateBitsMask = ~0u;
    DrawPortalSurface(surface, &Tess_StageIteratorPortal, -1, 0);
    c.glStateBitsMask = 0;
    glDepthRange(0, 1);
    return After(this);
}

// Closes the portal with the parameters of the view around it: lays the surface's own stages over
// the finished picture, then takes the stencil marks back. The level must be the one
// PreparePortalCommand used, or the marks will not match.
const RenderCommand* FinalisePortalCommand::ExecuteSelf() const {
    GL_LogTraceComment("--- FinalisePortalCommand::ExecuteSelf ---\n");
    Tess_End();
    CopyViewFromCommand(refdef, viewParms);
    RB_ApplyViewProjection();
    SetEntityOf(surface);
    GLStateCache& c = GL_StateCache();
    int level = viewParms.portalLevel;
    const uint32_t noColor =
        GLSTATE_REDMASK_FALSE | GLSTATE_GREENMASK_FALSE | GLSTATE_BLUEMASK_FALSE | GLSTATE_ALPHAMASK_FALSE;
    c.glStateBitsMask = 0;
    // Writes the surface's true depth over what the inner view left there, so the rest of the
    // outer view is hidden or shown correctly against the portal.
    GL_State(GLSTATE_DEPTHMASK_TRUE | GLSTATE_DEPTHFUNC_ALWAYS);
    // Only the depth state is held: the surface's own blend (a tinted or
    // fading mirror) lays its stages over the view seen through it.
    c.glStateBitsMask = GLSTATE_DEPTHMASK_TRUE | GLSTATE_DEPTHFUNC_BITS;
    glStencilFunc(GL_EQUAL, level + 1, 255);
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    if (surface) {
        DrawPortalSurface(surface, &Tess_StageIteratorColor, surface->lightmapNum(), surface->fogNum());
    }
    c.glStateBitsMask = 0;
    // Lowers the marked pixels from level + 1 back to level, with colour writes off. The depth
    // test always passes, so no mark is left behind; a leftover would shut later drawing out of
    // that pixel.
    glStencilOp(GL_KEEP, GL_KEEP, GL_DECR);
    GL_State(noColor | GLSTATE_DEPTHFUNC_ALWAYS);
    c.glStateBitsMask = ~0u;
    DrawPortalSurface(surface, &Tess_StageIteratorPortal, -1, 0);
    // The rest of a nested view must again stay within its own parent's marks. At level 0 there is
    // no parent and the test is turned off.
    glStencilFunc(GL_EQUAL, level, 255);
    glStencilOp(GL_KEEP, GL_KEEP, GL_KEEP);
    c.glStateBitsMask = 0;
    if (level == 0) {
        glDisable(GL_STENCIL_TEST);
    }
    return After(this);
}

const RenderCommand* SwapBuffersCommand::ExecuteSelf() const {
    // Pictures still in the batch belong to this frame, so they are drawn before the debug
    // displays and the swap.
    Tess_End();
    if (Renderer::IntOf(Renderer::Vars().r_showImages)) {
        RB_ShowImages();
    }
    if (Renderer::IntOf(Renderer::Vars().r_measureOverdraw)) {
        RB_MeasureOverdraw();
    }
    GL_LogTraceComment("***************** RB_SwapBuffers *****************\n\n\n");
    GLimp_SwapWindow();
    RB_State().projection2D = false;
    return After(this);
}
