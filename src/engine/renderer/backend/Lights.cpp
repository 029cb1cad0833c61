#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "renderer/backend/ScreenSpaceDraw.h"
#include "renderer/gl/GLObjects.h"
#include "renderer/gl/Vars.h"
#include "renderer/programs/Catalogue.h"
#include "renderer/programs/GLSLCaps.h"
#include "renderer/resources/resources.h"
#include "renderer/world/world.h"

using namespace Renderer;

namespace {

// The dynamic-light buffer: made on first use with room for every record,
// deleted with the renderer's context still current.
class DynamicLightBuffer {
public:
    DynamicLightBuffer() = default;
    DynamicLightBuffer(const DynamicLightBuffer&) = delete;
    DynamicLightBuffer& operator=(const DynamicLightBuffer&) = delete;
    ~DynamicLightBuffer() { Release(); }

    GLuint Name(GLenum target) {
        if (!name_) {
            name_.Generate();
            glBindBuffer(target, name_);
            glBufferData(target, static_cast<GLsizeiptr>(MAX_DYNAMIC_LIGHT_RECORDS * sizeof(PackedLight)), nullptr,
                         GL_DYNAMIC_DRAW);
            glBindBuffer(target, 0);
        }
        return name_;
    }
    GLuint Existing() const { return name_; }
    void Release() {
        // At process exit the context is gone and took the buffer with it.
        if (SDL_GL_GetCurrentContext()) {
            name_.Reset();
        } else {
            name_.Forget();
        }
        count = 0;
    }
    int count = 0;

private:
    GLBuffer name_;
};

DynamicLightBuffer& LightBuffer() {
    static DynamicLightBuffer buffer;
    return buffer;
}

float Length(const Vec3& v) {
    return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}

bool IsNegative(const trRefLight_t& light) {
    return light.l.inverseShadows;
}

// The tiles of a view drawn into part of the window, each tile centre in
// the view's own device coordinates (the far plane's extent is grown to
// match), so that the view reads the lights of its own tiles. The points
// go through the stream buffers a batch at a time, each batch drawn into
// the four layers.
void DrawPartialViewTilePoints(int tw, int th, float vx, float vy, float vw, float vh, int w, int h) {
    Tessellator& t = RB_Tess();
    const int total = tw * th;
    constexpr int kBatch = SHADER_MAX_VERTEXES - 1;
    const Image* tiles = R_BuiltinImages().lighttileRenderImage;
    for (int first = 0; first < total; first += kBatch) {
        const int n = std::min(kBatch, total - first);
        Tess_ResetAndUnmap();
        Tess_MapStreamBuffers(false);
        for (int i = 0; i < n; i++) {
            const int x = (first + i) % tw, y = (first + i) / tw;
            TessVertex& v = t.verts[i];
            v = TessVertex{};
            v.xyz = {(2.0f * x + 1.0f) / tw - 1.0f, (2.0f * y + 1.0f) / th - 1.0f, 0.0f};
            const float cx = 16.0f * x + 8.0f, cy = 16.0f * y + 8.0f;
            v.texCoords[0] = (2.0f * (cx - vx) - vw) / static_cast<float>(w);
            v.texCoords[1] = (2.0f * (cy - vy) - vh) / static_cast<float>(h);
        }
        t.numVertexes = n;
        Tess_UpdateVBOs();
        GL_VertexAttribPointers(ATTR_POSITION | ATTR_TEXCOORD);
        for (int layer = 0; layer < 4; layer++) {
            R_AttachFBOTexture3D(tiles->glTexture, 0, layer);
            gl_lighttileShader->SetUniform_lightLayer(layer);
            glDrawArrays(GL_POINTS, 0, n);
            R_Statistics().c_drawElements++;
        }
    }
    Tess_ResetAndUnmap();
}

}  // namespace

interaction_t* R_NextLightGroup(interaction_t* interaction) {
    const ViewParams& view = RB_State().viewParms;
    if (!interaction) {
        return view.numInteractions > 0 ? view.interactions : nullptr;
    }
    interaction_t* end = view.interactions + view.numInteractions;
    for (interaction_t* ia = interaction; ia < end; ia++) {
        if (ia->light != interaction->light) {
            return ia;
        }
    }
    return nullptr;
}

int RB_PackLights(const trRefLight_t* lights, int numLights, PackedLight* out, int capacity) {
    int written = 0;
    for (int i = 0; i < numLights && written < capacity; i++) {
        const trRefLight_t& light = lights[i];
        if (IsNegative(light)) {
            continue;
        }
        PackedLight& p = out[written++];
        p = PackedLight{};
        p.center[0] = light.l.origin.x;
        p.center[1] = light.l.origin.y;
        p.center[2] = light.l.origin.z;
        p.radius = light.l.radius;
        float scale = light.l.scale * 4.0f;
        p.color[0] = light.l.color.x * scale;
        p.color[1] = light.l.color.y * scale;
        p.color[2] = light.l.color.z * scale;
        p.type = static_cast<float>(light.l.rlType);
        if (light.l.rlType == RL_PROJ || light.l.rlType == RL_DIRECTIONAL) {
            p.direction[0] = light.l.projTarget.x;
            p.direction[1] = light.l.projTarget.y;
            p.direction[2] = light.l.projTarget.z;
        }
        if (light.l.rlType == RL_PROJ) {
            p.angle = std::cos(std::atan2(Length(light.l.projUp), Length(light.l.projTarget)));
        }
    }
    return written;
}

GLuint RB_DynamicLightBuffer() {
    return LightBuffer().Existing();
}

void RB_ReleaseDynamicLightBuffer() {
    LightBuffer().Release();
}

int RB_DynamicLightCount() {
    return LightBuffer().count;
}

// Negative lights get no record, so the count handed to the programs is the
// number of records written, never the scene's light count; the mapped range
// is that many records and so never leaves the buffer.
const RenderCommand* SetupLightsCommand::ExecuteSelf() const {
    RB_PassTrace("--- SetupLightsCommand::ExecuteSelf ---\n");
    DynamicLightBuffer& buffer = LightBuffer();
    buffer.count = 0;
    if (refdef.numLights > 0 && refdef.lights) {
        std::vector<PackedLight> records(static_cast<size_t>(std::min(refdef.numLights, MAX_DYNAMIC_LIGHT_RECORDS)));
        int written = RB_PackLights(refdef.lights, refdef.numLights, records.data(), static_cast<int>(records.size()));
        if (written > 0) {
            GLenum target = glslCaps().uniformBufferObjectAvailable ? GL_UNIFORM_BUFFER : GL_PIXEL_UNPACK_BUFFER;
            GLuint name = buffer.Name(target);
            glBindBuffer(target, name);
            GLsizeiptr bytes = static_cast<GLsizeiptr>(written) * static_cast<GLsizeiptr>(sizeof(PackedLight));
            void* p = glMapBufferRange(target, 0, bytes, GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT);
            if (p) {
                std::copy_n(reinterpret_cast<const uint8_t*>(records.data()), bytes, static_cast<uint8_t*>(p));
                glUnmapBuffer(target);
                buffer.count = written;
            }
            glBindBuffer(target, 0);
        }
    }
    return After(this);
}

void RB_RenderPostDepthLightTile() {
    RB_PassTrace("--- RB_RenderPostDepthLightTile ---\n");
    const BackEndState& state = RB_State();
    const FrameBuffers& fbs = R_FrameBuffers();
    const BuiltinImages& images = R_BuiltinImages();
    if (!fbs.depthtile1FBO || !fbs.depthtile2FBO || !fbs.lighttileFBO || !images.lighttileRenderImage ||
        !gl_depthtile1Shader || !gl_depthtile2Shader || !gl_lighttileShader) {
        return;
    }
    const ViewParams& view = state.viewParms;
    // No tiles are worked out for a view without a world, yet its
    // light-mapped models read them: cleared, they list no light rather than
    // the lights of the view drawn before. A scene without dynamic lights
    // gets the same cleared tiles its three passes would write (no tile
    // lists a light), without reducing the depth buffer for them.
    if ((state.refdef.rdflags & RDF_NOWORLDMODEL) || RB_DynamicLightCount() <= 0) {
        GL_State(GLSTATE_DEPTHTEST_DISABLE);
        R_BindFBO(fbs.lighttileFBO);
        int tw = images.lighttileRenderImage->width, th = images.lighttileRenderImage->height;
        RB_PassViewport(0, 0, tw, th);
        const GLuint none[4] = {0, 0, 0, 0};
        for (int layer = 0; layer < 4; layer++) {
            R_AttachFBOTexture3D(images.lighttileRenderImage->glTexture, 0, layer);
            glClearBufferuiv(GL_COLOR, 0, none);
        }
        R_BindFBO(fbs.mainFBO[state.currentMainFBO & 1]);
        GL_SetViewport(view.viewportX, view.viewportY, view.viewportWidth, view.viewportHeight);
        GL_SetScissor(view.scissorX, view.scissorY, view.scissorWidth, view.scissorHeight);
        RB_PASS_CHECK_ERRORS();
        return;
    }
    int w = glConfig.vidWidth, h = glConfig.vidHeight;
    float fovX = DEG2RAD(state.refdef.fov_x), fovY = DEG2RAD(state.refdef.fov_y);

    GL_State(GLSTATE_DEPTHTEST_DISABLE);
    GL_Cull(CT_TWO_SIDED);
    R_BindFBO(fbs.depthtile1FBO);
    int w1 = (w + 3) >> 2, h1 = (h + 3) >> 2;
    RB_PassViewport(0, 0, w1, h1);
    GL_BindProgram(gl_depthtile1Shader, 0);
    float zFar1[3] = {2.0f * std::tan(fovX * 0.5f) / w, 2.0f * std::tan(fovY * 0.5f) / h, view.zFar};
    gl_depthtile1Shader->SetUniform_zFar(zFar1);
    gl_depthtile1Shader->SetUniform_DepthMapBindless(GL_BindToTMU(0, images.currentDepthImage));
    Matrix4 ortho = RB_PassOrtho(0, 0, static_cast<float>(w1), static_cast<float>(h1));
    RB_PassQuad(*gl_depthtile1Shader, ortho, 0, 0, static_cast<float>(w1), static_cast<float>(h1));

    R_BindFBO(fbs.depthtile2FBO);
    int w2 = (w + 15) >> 4, h2 = (h + 15) >> 4;
    RB_PassViewport(0, 0, w2, h2);
    GL_BindProgram(gl_depthtile2Shader, 0);
    gl_depthtile2Shader->SetUniform_DepthMapBindless(GL_BindToTMU(0, images.depthtile1RenderImage));
    ortho = RB_PassOrtho(0, 0, static_cast<float>(w2), static_cast<float>(h2));
    RB_PassQuad(*gl_depthtile2Shader, ortho, 0, 0, static_cast<float>(w2), static_cast<float>(h2));

    R_BindFBO(fbs.lighttileFBO);
    GL_BindProgram(gl_lighttileShader, 0);
    gl_lighttileShader->SetUniform_ModelMatrix(view.world.modelViewMatrix.data());
    gl_lighttileShader->SetUniform_numLights(RB_DynamicLightCount());
    // The tiles cover the window, but the view's projection spans only its
    // viewport. For a view of part of the window each tile centre is handed
    // over in the view's device coordinates shrunk by viewport / window, and
    // the far plane's extent grown by the same ratio, so that the window's
    // tile step stands for the tile's own half-size in the view; a view of
    // the whole window takes the start-up's points as they are.
    const float vx = static_cast<float>(view.viewportX), vy = static_cast<float>(view.viewportY);
    const float vw = static_cast<float>(std::max(1, view.viewportWidth));
    const float vh = static_cast<float>(std::max(1, view.viewportHeight));
    float zFar3[3] = {std::tan(fovX * 0.5f) * view.zFar * static_cast<float>(w) / vw,
                      std::tan(fovY * 0.5f) * view.zFar * static_cast<float>(h) / vh, view.zFar};
    gl_lighttileShader->SetUniform_zFar(zFar3);
    if (RB_DynamicLightBuffer()) {
        gl_lighttileShader->SetUniformBlock_Lights(RB_DynamicLightBuffer());
    }
    // The program reads the reduced depth on the unit it declares.
    gl_lighttileShader->SetUniform_DepthMapBindless(GL_BindToTMU(0, images.depthtile2RenderImage));
    int tw = images.lighttileRenderImage->width, th = images.lighttileRenderImage->height;
    RB_PassViewport(0, 0, tw, th);
    glEnable(GL_VERTEX_PROGRAM_POINT_SIZE);
    VBO* points = R_LightTileVBO();
    const bool wholeWindow = view.viewportX == 0 && view.viewportY == 0 && view.viewportWidth == w &&
                             view.viewportHeight == h;
    if (wholeWindow && points && points->vertexesNum == tw * th) {
        R_BindVBO(points);
        GL_VertexAttribPointers(ATTR_POSITION | ATTR_TEXCOORD);
        for (int layer = 0; layer < 4; layer++) {
            R_AttachFBOTexture3D(images.lighttileRenderImage->glTexture, 0, layer);
            gl_lighttileShader->SetUniform_lightLayer(layer);
            glDrawArrays(GL_POINTS, 0, points->vertexesNum);
            R_Statistics().c_drawElements++;
        }
        R_BindNullVBO();
    } else {
        DrawPartialViewTilePoints(tw, th, vx, vy, vw, vh, w, h);
    }
    glDisable(GL_VERTEX_PROGRAM_POINT_SIZE);
    Tess_ResetAndUnmap();
    R_BindFBO(fbs.mainFBO[state.currentMainFBO & 1]);
    GL_SetViewport(view.viewportX, view.viewportY, view.viewportWidth, view.viewportHeight);
    GL_SetScissor(view.scissorX, view.scissorY, view.scissorWidth, view.scissorHeight);
    RB_PASS_CHECK_ERRORS();
}
