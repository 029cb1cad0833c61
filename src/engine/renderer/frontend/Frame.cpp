/*
 * Turns 2D drawing and frame control calls into render commands, and opens and closes each frame.
 * Most calls ask R_GetRenderCommand for a slot and fill it, and are dropped when it returns null.
 * RE_BeginFrame applies changed settings and queues the draw buffer choice; RE_EndFrame queues the
 * swap, issues the list and moves to the next frame's storage. The clip region, bot debug commands
 * and front end time persist in one static state between calls.
 */
#include <SDL.h>

#include <cstring>

#include "renderer/frontend/FrameRecords.h"
#include "renderer/frontend/frontend.h"
#include "renderer/gl/GLimp.h"
#include "renderer/gl/GLState.h"
#include "renderer/gl/Vars.h"
#include "renderer/resources/resources.h"

using namespace Renderer;

namespace {

struct FrameState {
    // Left, top, right, bottom: edges, not a position and size.
    float clipRegion[4] = {};
    std::vector<char> botDebugDraw;
    int frontEndMsec = 0;
};

FrameState& State() {
    static FrameState state;
    return state;
}

// The frame's 2D polygon arrays have r_maxpolyverts entries each.
int MaxPolyVerts() {
    FrameRecords& records = R_FrameRecords();
    return static_cast<int>(records.storage[R_CurrentFrameIndex()].polyVerts.size());
}

}  // namespace

// The time stays here until RE_EndFrame reports it and sets it back to zero.
int& R_FrontEndMsec() {
    return State().frontEndMsec;
}

void RE_SetColor(const float* rgba) {
    if (!IsRegistered()) {
        return;
    }
    auto* cmd = R_GetRenderCommand<SetColorCommand>();
    if (!cmd) {
        return;
    }
    // A null colour goes back to opaque white.
    static constexpr float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    std::memcpy(cmd->color, rgba ? rgba : white, sizeof(cmd->color));
}

void RE_SetClipRegion(const float* region) {
    if (region) {
        std::memcpy(State().clipRegion, region, sizeof(State().clipRegion));
    } else {
        std::memset(State().clipRegion, 0, sizeof(State().clipRegion));
    }
}

// Trims the rectangle to the region and moves the texture coordinates in proportion, so the
// visible part keeps its scale. Returns false, with nothing changed, when no part is visible.
bool R_ClipStretchPic(const float region[4], float& x, float& y, float& w, float& h, float& s1, float& t1, float& s2,
                      float& t2) {
    float L = region[0], T = region[1], R = region[2], B = region[3];
    // A region without width or height means no clipping, which is what RE_SetClipRegion stores
    // for null.
    if (L >= R || T >= B) {
        return true;
    }
    // Rectangles that only touch an edge are rejected too. What passes and still crosses an edge
    // has a positive size, so the divisions below cannot be by zero.
    if (L >= x + w || x >= R || T >= y + h || y >= B) {
        return false;
    }
    // Both sides are trimmed against the original values. With x 0, w 100, a region from 25 to 75
    // and s from 0 to 1, the left cut gives s1 0.25 and w 75, then the right cut gives s2 0.75 and
    // w 50.
    const float x0 = x, w0 = w, s10 = s1, s20 = s2;
    if (x0 < L) {
        s1 = s10 + (L - x0) / w0 * (s20 - s10);
        w = w0 - (L - x0);
        x = L;
    }
    if (x0 + w0 > R) {
        s2 = s20 + (x0 + w0 - R) / w0 * (s10 - s20);
        w = R - x;
    }
    const float y0 = y, h0 = h, t10 = t1, t20 = t2;
    if (y0 < T) {
        t1 = t10 + (T - y0) / h0 * (t20 - t10);
        h = h0 - (T - y0);
        y = T;
    }
    if (y0 + h0 > B) {
        t2 = t20 + (y0 + h0 - B) / h0 * (t10 - t20);
        h = B - y;
    }
    return true;
}

void RE_StretchPic(float x, float y, float w, float h, float s1, float t1, float s2, float t2, qhandle_t shader) {
    if (!IsRegistered()) {
        return;
    }
    // Clipped before a command is requested, so an invisible picture takes no room in the list.
    if (!R_ClipStretchPic(State().clipRegion, x, y, w, h, s1, t1, s2, t2)) {
        return;
    }
    auto* cmd = R_GetRenderCommand<StretchPicCommand>();
    if (!cmd) {
        return;
    }
    cmd->shader = R_GetShaderByHandle(shader);
    cmd->x = x, cmd->y = y, cmd->w = w, cmd->h = h;
    cmd->s1 = s1, cmd->t1 = t1, cmd->s2 = s2, cmd->t2 = t2;
}

void RE_RotatedPic(float x, float y, float w, float h, float s1, float t1, float s2, float t2, qhandle_t shader,
                   float angle) {
    auto* cmd = R_GetRenderCommand<RotatedPicCommand>();
    if (!cmd) {
        return;
    }
    cmd->shader = R_GetShaderByHandle(shader);
    cmd->x = x, cmd->y = y, cmd->w = w, cmd->h = h;
    cmd->s1 = s1, cmd->t1 = t1, cmd->s2 = s2, cmd->t2 = t2;
    cmd->angle = angle;
}

void RE_StretchPicGradient(float x, float y, float w, float h, float s1, float t1, float s2, float t2,
                           qhandle_t shader, const float* gradientColor, int gradientType) {
    auto* cmd = R_GetRenderCommand<GradientPicCommand>();
    if (!cmd) {
        return;
    }
    cmd->shader = R_GetShaderByHandle(shader);
    cmd->x = x, cmd->y = y, cmd->w = w, cmd->h = h;
    cmd->s1 = s1, cmd->t1 = t1, cmd->s2 = s2, cmd->t2 = t2;
    for (int i = 0; i < 4; i++) {
        // Multiplied, truncated, low 8 bits: done in 64 bits so an outside
        // value cannot overflow the conversion.
        float scaled = gradientColor ? gradientColor[i] * 255.0f : 255.0f;
        // The self-comparison catches NaN, which becomes 0. Other values wrap instead of
        // saturating: 1.5 scales to 382 and is stored as 126. Without a gradient colour each
        // channel is 255.
        long long whole = scaled != scaled ? 0 : static_cast<long long>(std::clamp(scaled, -1e18f, 1e18f));
        cmd->gradientColor[i] = static_cast<uint8_t>(whole & 0xFF);
    }
    cmd->gradientType = gradientType;
}

// Copies the vertices into the frame's array, so the caller's may be reused on return. A polygon
// that does not fit is dropped whole.
void RE_2DPolyies(const polyVert_t* verts, int numVerts, qhandle_t shader) {
    if (numVerts < 0 || (numVerts > 0 && !verts) || !R_HasFrames()) {
        return;
    }
    RenderFrameData& frame = R_CurrentFrame();
    // Added in 64 bits, so a huge count cannot wrap around and pass the test.
    if (static_cast<int64_t>(frame.numPolyVerts) + numVerts > MaxPolyVerts()) {
        return;
    }
    auto* cmd = R_GetRenderCommand<Poly2dCommand>();
    if (!cmd) {
        return;
    }
    cmd->verts = frame.polyVerts + frame.numPolyVerts;
    if (numVerts > 0) {
        std::memcpy(cmd->verts, verts, sizeof(polyVert_t) * static_cast<size_t>(numVerts));
    }
    cmd->numverts = numVerts;
    cmd->shader = R_GetShaderByHandle(shader);
    // Advanced only once a command was obtained, so a failed request uses up no vertices.
    frame.numPolyVerts += numVerts;
}

void RE_2DPolyiesIndexed(const polyVert_t* verts, int numVerts, const int* indexes, int numIndexes, int translateX,
                         int translateY, qhandle_t shader) {
    if (numVerts < 0 || numIndexes < 0 || (numVerts > 0 && !verts) || (numIndexes > 0 && !indexes) ||
        !R_HasFrames()) {
        return;
    }
    RenderFrameData& frame = R_CurrentFrame();
    int maxVerts = MaxPolyVerts();
    // Indexes are held to the same limit as vertices, but counted separately.
    if (static_cast<int64_t>(frame.numPolyVerts) + numVerts > maxVerts ||
        static_cast<int64_t>(frame.numPolyIndexes) + numIndexes > maxVerts) {
        return;
    }
    // An index outside the polygon's own vertices would make the back end
    // read past them: the polygon is dropped.
    for (int i = 0; i < numIndexes; i++) {
        if (indexes[i] < 0 || indexes[i] >= numVerts) {
            return;
        }
    }
    auto* cmd = R_GetRenderCommand<Poly2dIndexedCommand>();
    if (!cmd) {
        return;
    }
    cmd->verts = frame.polyVerts + frame.numPolyVerts;
    if (numVerts > 0) {
        std::memcpy(cmd->verts, verts, sizeof(polyVert_t) * static_cast<size_t>(numVerts));
    }
    // The indexes are copied unchanged because they count from the polygon's own first vertex: if
    // it starts at frame vertex 100, index 3 of cmd->verts is frame vertex 103.
    cmd->indexes = frame.polyIndexes + frame.numPolyIndexes;
    if (numIndexes > 0) {
        std::memcpy(cmd->indexes, indexes, sizeof(int) * static_cast<size_t>(numIndexes));
    }
    cmd->numverts = numVerts;
    cmd->numIndexes = numIndexes;
    cmd->shader = R_GetShaderByHandle(shader);
    cmd->translation[0] = translateX;
    cmd->translation[1] = translateY;
    frame.numPolyVerts += numVerts;
    frame.numPolyIndexes += numIndexes;
}

// Accepts exactly 16 by 256 and 256 by 16 images; the area is computed in 64 bits to avoid
// overflow.
bool R_ColorGradingImageQualifies(const image_t* image) {
    if (!image) {
        return false;
    }
    int64_t area = static_cast<int64_t>(image->width) * image->height;
    return (image->width == 16 || image->height == 16) && area == 4096;
}

void RE_SetColorGrading(int slot, qhandle_t shader) {
    // The cast turns a negative slot into a huge number, so one comparison limits slots to 0
    // through 3.
    if (!r_colorGrading.Get() || !IsRegistered() || static_cast<unsigned>(slot) > 3) {
        return;
    }
    shader_t* s = R_GetShaderByHandle(shader);
    // The image is taken from the first stage, so a shader without stages has none to offer.
    if (s == R_DefaultShader() || s->numStages < 1 || !s->stages) {
        return;
    }
    image_t* image = s->stages[0].bundles[0].image[0];
    if (!R_ColorGradingImageQualifies(image)) {
        return;
    }
    auto* cmd = R_GetRenderCommand<SetColorGradingCommand>();
    if (!cmd) {
        return;
    }
    cmd->image = image;
    cmd->slot = slot;
}

// Enabling queues nothing, as the rectangle comes from RE_ScissorSet. Disabling widens the scissor
// to the whole window.
void RE_ScissorEnable(bool enable) {
    if (enable) {
        return;
    }
    RE_ScissorSet(0, 0, glConfig.vidWidth, glConfig.vidHeight);
}

void RE_ScissorSet(int x, int y, int w, int h) {
    auto* cmd = R_GetRenderCommand<ScissorSetCommand>();
    if (!cmd) {
        return;
    }
    cmd->x = x, cmd->y = y, cmd->w = w, cmd->h = h;
}

void RE_SetMatrixTransform(const float* matrix) {
    if (!matrix) {
        return;
    }
    auto* cmd = R_GetRenderCommand<SetMatrixTransformCommand>();
    if (!cmd) {
        return;
    }
    std::memcpy(cmd->matrix, matrix, sizeof(cmd->matrix));
}

void RE_ResetMatrixTransform() {
    // The command has no fields to fill, so a null result needs no check.
    R_GetRenderCommand<ResetMatrixTransformCommand>();
}

void RE_Finish() {
    Log::Notice("RE_Finish");
    R_GetRenderCommand<RenderFinishCommand>();
}

const RenderCommand* RenderFinishCommand::ExecuteSelf() const {
    // Blocks until GL has completed all earlier commands; this happens when the list is executed,
    // not when RE_Finish is called.
    glFinish();
    return After(this);
}

// Only the buffer pointers are queued, so both buffers must stay valid until the command has
// executed.
void RE_TakeVideoFrame(int width, int height, uint8_t* captureBuffer, uint8_t* encodeBuffer, bool motionJpeg) {
    if (!IsRegistered()) {
        return;
    }
    auto* cmd = R_GetRenderCommand<VideoFrameCommand>();
    if (!cmd) {
        return;
    }
    cmd->width = width;
    cmd->height = height;
    cmd->captureBuffer = captureBuffer;
    cmd->encodeBuffer = encodeBuffer;
    cmd->motionJpeg = motionJpeg;
}

// Replaces the previous commands instead of adding to them; an empty vector clears them.
void RE_SendBotDebugDrawCommands(std::vector<char> commands) {
    State().botDebugDraw = std::move(commands);
}

const std::vector<char>& R_BotDebugDrawCommands() {
    return State().botDebugDraw;
}

const RenderCommand* DrawBufferCommand::ExecuteSelf() const {
    GL_DrawBuffer(static_cast<GLenum>(buffer));
    GL_StateCache().finishCalled = false;
    return After(this);
}

void RE_BeginFrame() {
    if (!IsRegistered()) {
        return;
    }
    GL_LogTraceComment("--- RE_BeginFrame ---");
    RendererCounters& counters = R_Counters();
    counters.frameCount++;
    counters.frameSceneNum = 0;

    Cvar::LegacyView* overdraw = Vars().r_measureOverdraw;
    // While this is on, the stencil state is set again each frame. The test passes always and the
    // count rises whether the depth test passes or fails, so each pixel counts all fragments drawn
    // to it. The GL calls are made directly here, hence the sync with queued work first.
    if (overdraw && overdraw->integer != 0) {
        R_FlushAndSync();
        glEnable(GL_STENCIL_TEST);
        glStencilMask(~0U);
        GL_ClearStencil(0);
        glStencilFunc(GL_ALWAYS, 0, ~0U);
        glStencilOp(GL_KEEP, GL_INCR, GL_INCR);
        overdraw->modified = false;
    } else if (overdraw && overdraw->modified) {
        // Runs once after the setting is turned off; clearing the flag stops it from syncing every
        // frame.
        R_FlushAndSync();
        glDisable(GL_STENCIL_TEST);
        overdraw->modified = false;
    }
    Cvar::LegacyView* textureMode = Vars().r_textureMode;
    if (textureMode && textureMode->modified) {
        R_FlushAndSync();
        GL_TextureFilterByName(textureMode->string);
        textureMode->modified = false;
    }
    // Syncs every frame while enabled, so that errors from commands already queued are seen here.
    if (IntOf(Vars().r_checkGLErrors) > 0) {
        R_FlushAndSync();
        GL_CheckErrors();
    }
    auto* cmd = R_GetRenderCommand<DrawBufferCommand>();
    if (cmd) {
        // Any name other than GL_FRONT selects the back buffer.
        cmd->buffer = Str::EqualsIgnoreCase(StringOf(Vars().r_drawBuffer), "GL_FRONT") ? GL_FRONT : GL_BACK;
    }
}

void RE_EndFrame(int* frontEndMsec, int* backEndMsec) {
    if (!IsRegistered()) {
        return;
    }
    if (auto interval = r_swapInterval.GetModifiedValue()) {
        GLimp_SetSwapInterval(*interval);
    }
    SDL_Window* window = GLimp_Window();
    if (auto fullscreen = r_fullscreen.GetModifiedValue(); fullscreen && window) {
        bool isFullscreen = (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) != 0;
        // Compared with the window's real state, so a setting that already matches costs no sync.
        if (isFullscreen != *fullscreen) {
            R_SyncIfRegistered();
            if (SDL_SetWindowFullscreen(window, *fullscreen ? SDL_WINDOW_FULLSCREEN : 0) < 0) {
                Log::Warn("SDL_SetWindowFullscreen failed: %s", SDL_GetError());
                Log::Warn("Trying vid_restart");
                // The restart is only put in the command buffer, so this frame still ends
                // normally.
                Cmd::BufferCommandText("vid_restart");
            }
        }
    }
    if (auto noBorder = r_noBorder.GetModifiedValue(); noBorder && window) {
        SDL_SetWindowBordered(window, *noBorder ? SDL_FALSE : SDL_TRUE);
    }
    // The order matters: the swap must be in the list before it is issued, and the frames change
    // places only after that. R_CurrentFrame below is therefore the frame about to be filled.
    R_GetRenderCommand<SwapBuffersCommand>();
    R_IssueRenderCommands(true);
    R_SwapCommandFrames();
    R_UpdateVisTestResults(R_CurrentFrame());
    if (frontEndMsec) {
        *frontEndMsec = State().frontEndMsec;
    }
    // Reset even when the caller passed null, so the next frame's time starts from zero.
    State().frontEndMsec = 0;
    int msec = R_TakeBackEndMsec();
    if (backEndMsec) {
        *backEndMsec = msec;
    }
}
