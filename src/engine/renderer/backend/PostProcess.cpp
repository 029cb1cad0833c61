/*
 * Draws effects over a rendered view as full-screen quads, finishes the frame into the window, and
 * offers two debugging aids: the image grid and the overdraw count. The passes take the view and
 * scene from RB_State(). Motion blur and FXAA cannot read the image they draw to, so they bind the
 * current colour image, flip currentMainFBO and write the other main framebuffer; SSAO, fog and
 * bloom blend into the current one instead. RenderPostProcessCommand runs last, with FXAA before
 * the camera pass, because the camera pass reads whichever colour image is current and writes the
 * window's framebuffer. Pass samplers and the global fog live in function-local statics that
 * outlast a frame.
 */
#include <algorithm>
#include <climits>
#include <cmath>
#include <numeric>
#include <vector>

#include "renderer/backend/material/Material.h"
#include "renderer/backend/ScreenSpaceDraw.h"
#include "renderer/frontend/View.h"
#include "renderer/gl/Vars.h"
#include "renderer/programs/Catalogue.h"
#include "renderer/programs/GLSLCaps.h"
#include "renderer/resources/resources.h"
#include "renderer/world/world.h"

using namespace Renderer;

namespace {

bool SceneHasWorld() {
    return !(RB_State().refdef.rdflags & RDF_NOWORLDMODEL);
}

int PortalLevel() {
    return RB_State().viewParms.portalLevel;
}

struct ViewRect {
    int x, y, width, height;
};

ViewRect Viewport() {
    const ViewParams& v = RB_State().viewParms;
    return {v.viewportX, v.viewportY, v.viewportWidth, v.viewportHeight};
}

// One quad over the view's viewport with the projection over it.
template <typename Program>
void ViewportQuad(Program* program) {
    // Only the projection and the quad come from the view's rectangle; the GL viewport is left as
    // it is. A pass that has drawn to a target of another size must call RestoreViewport() first,
    // or the quad is squeezed into that target's viewport.
    ViewRect r = Viewport();
    Matrix4 ortho = RB_PassOrtho(static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(r.width),
                                 static_cast<float>(r.height));
    RB_PassQuad(*program, ortho, static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(r.width),
                static_cast<float>(r.height));
}

// One quad over a whole framebuffer of the given size.
template <typename Program>
void TargetQuad(Program* program, int width, int height) {
    // The viewport set here stays in force after the draw, so a caller that goes on to draw over
    // the view has to restore it.
    RB_PassViewport(0, 0, width, height);
    Matrix4 ortho = RB_PassOrtho(0, 0, static_cast<float>(width), static_cast<float>(height));
    RB_PassQuad(*program, ortho, 0, 0, static_cast<float>(width), static_cast<float>(height));
}

void RestoreViewport() {
    ViewRect r = Viewport();
    RB_PassViewport(r.x, r.y, r.width, r.height);
}

// The answer changes with SwapMainFramebuffer(): a pass that reads the scene and writes the other
// framebuffer must call this before the swap. The mask keeps the index at 0 or 1.
image_t* CurrentColorImage() {
    return R_BuiltinImages().currentRenderImage[RB_State().currentMainFBO & 1];
}

// Makes the other main framebuffer current and binds it.
void SwapMainFramebuffer() {
    // Flips 0 to 1 and 1 to 0. The newly bound framebuffer still holds older contents, so the
    // callers cover the viewport with an unblended quad.
    BackEndState& state = RB_State();
    state.currentMainFBO ^= 1;
    R_BindFBO(R_FrameBuffers().mainFBO[state.currentMainFBO]);
}

// Owns the two sampler objects, hence no copies. lookupMin and lookupMag remember the filters last
// given to the lookup sampler, so that GL is told again only when the texture mode changes.
struct PassSamplerObjects {
    PassSamplerObjects() = default;
    PassSamplerObjects(const PassSamplerObjects&) = delete;
    PassSamplerObjects& operator=(const PassSamplerObjects&) = delete;
    ~PassSamplerObjects() { Release(); }
    void Release() {
        RB_ReleasePassObject(lookup);
        RB_ReleasePassObject(linear);
        lookupMin = lookupMag = 0;
    }
    GLSampler lookup, linear;
    GLint lookupMin = 0, lookupMag = 0;
};

PassSamplerObjects& PassSamplers() {
    static PassSamplerObjects samplers;
    return samplers;
}

// Creates the sampler on first use, so the GL context must be current. A bound sampler object
// replaces the sampling parameters of the texture itself, which is why wrapping and filters are
// both set here; anisotropy is left at GL's default of 1, whatever the texture asks for.
GLuint PassSamplerName(PassSampler kind) {
    PassSamplerObjects& s = PassSamplers();
    if (kind == PassSampler::Linear) {
        if (!s.linear) {
            s.linear.Generate();
            glSamplerParameteri(s.linear, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glSamplerParameteri(s.linear, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glSamplerParameteri(s.linear, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glSamplerParameteri(s.linear, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        }
        return s.linear;
    }
    if (!s.lookup) {
        s.lookup.Generate();
        glSamplerParameteri(s.lookup, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glSamplerParameteri(s.lookup, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // Zero is not a GL filter, so the comparison below fails for a new object and its filters
        // get set.
        s.lookupMin = s.lookupMag = 0;
    }
    // The texture mode can change while the game runs.
    if (s.lookupMin != GL_TextureMinFilter() || s.lookupMag != GL_TextureMagFilter()) {
        s.lookupMin = GL_TextureMinFilter();
        s.lookupMag = GL_TextureMagFilter();
        glSamplerParameteri(s.lookup, GL_TEXTURE_MIN_FILTER, s.lookupMin);
        glSamplerParameteri(s.lookup, GL_TEXTURE_MAG_FILTER, s.lookupMag);
    }
    return s.lookup;
}

struct GlobalFogSlot {
    GlobalFog fog;
    bool set = false;
};

GlobalFogSlot& FogSlot() {
    static GlobalFogSlot slot;
    return slot;
}

}  // namespace

ScopedPassSampler::ScopedPassSampler(GLuint unit, PassSampler kind) : unit_(unit) {
    // The sampler belongs to the texture unit, not to the texture: it applies to whatever is bound
    // to that unit until the destructor runs.
    glBindSampler(unit_, PassSamplerName(kind));
}

ScopedPassSampler::~ScopedPassSampler() {
    // Binding 0 hands the unit back to the texture's own parameters; a sampler bound there before
    // the constructor ran is not brought back.
    glBindSampler(unit_, 0);
}

void RB_ReleasePassSamplers() {
    PassSamplers().Release();
}

// Keeps a copy, so the caller's record need not outlive the call. Null or a negative fogNum
// empties the slot, after which RB_GlobalFog() falls back to the loaded world's record.
void RB_SetGlobalFog(const GlobalFog* fog) {
    GlobalFogSlot& slot = FogSlot();
    slot.set = fog && fog->fogNum >= 0;
    slot.fog = slot.set ? *fog : GlobalFog();
}

// A fog given to RB_SetGlobalFog() wins over the world's. The pointer leads to static storage that
// a later call may overwrite, so use it at once rather than keep it.
const GlobalFog* RB_GlobalFog() {
    if (FogSlot().set) {
        return &FogSlot().fog;
    }
    // Otherwise the loaded world's own, rebuilt each time since a new map
    // replaces the records.
    static GlobalFog fromWorld;
    const WorldImages& world = RB_WorldImages();
    // Index 0 counts as no fog, as do negative numbers, and an index past the end is refused
    // before it is used: with three records only 1 and 2 pass.
    if (world.globalFog < 1 || world.globalFog >= static_cast<int>(world.fogs.size())) {
        return nullptr;
    }
    const RB_FogRecord& record = world.fogs[world.globalFog];
    fromWorld.fogNum = world.globalFog;
    fromWorld.originalBrushNumber = record.originalBrushNumber;
    std::copy(std::begin(record.color), std::end(record.color), fromWorld.color);
    fromWorld.color[3] = 1.0f;
    fromWorld.tcScale = record.tcScale;
    return &fromWorld;
}

void RB_RenderMotionBlur() {
    RB_PassTrace("--- RB_RenderMotionBlur ---\n");
    if (!glslCaps().motionBlur || !SceneHasWorld() || PortalLevel() >= 1 || !gl_motionblurShader ||
        !R_FrameBuffers().mainFBO[0]) {
        return;
    }
    GL_State(GLSTATE_DEPTHTEST_DISABLE);
    GL_Cull(CT_TWO_SIDED);
    GL_BindProgram(gl_motionblurShader, 0);
    // The colour image is bound before the swap, while it is still the one holding the scene.
    // After the swap CurrentColorImage() would name the image being drawn to.
    gl_motionblurShader->SetUniform_ColorMapBindless(GL_BindToTMU(0, CurrentColorImage()));
    SwapMainFramebuffer();
    const Vec4& blur = RB_State().refdef.blurVec;
    float blurVec[3] = {blur.x, blur.y, blur.z};
    gl_motionblurShader->SetUniform_blurVec(blurVec);
    gl_motionblurShader->SetUniform_DepthMapBindless(GL_BindToTMU(1, R_BuiltinImages().currentDepthImage));
    ViewportQuad(gl_motionblurShader);
    RB_PASS_CHECK_ERRORS();
}

void RB_RenderSSAO() {
    // The value is truncated to a whole number, so 0.5 switches the pass off just as 0 does.
    // Positive values darken the scene, negative ones show the occlusion alone.
    int ssao = static_cast<int>(r_ssao.Float());
    if (ssao == 0) {
        return;
    }
    RB_PassTrace("--- RB_RenderSSAO ---\n");
    if (!glslCaps().textureGatherAvailable || !SceneHasWorld() || PortalLevel() >= 1 || !gl_ssaoShader) {
        return;
    }
    // Source times destination plus nothing: the shader's output scales the colour already in the
    // framebuffer, so no copy of the scene and no swap are needed.
    GL_State(GLSTATE_SRCBLEND_DST_COLOR | GLSTATE_DSTBLEND_ZERO | GLSTATE_DEPTHTEST_DISABLE);
    GL_Cull(CT_TWO_SIDED);
    // A negative setting replaces the scene with one flat grey, so that the multiplying quad
    // leaves nothing but the occlusion to see.
    if (ssao < 0) {
        float f = R_MapInverseLightFactor();
        GL_ClearColor(f, f, f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    GL_BindProgram(gl_ssaoShader, 0);
    const ViewParams& view = RB_State().viewParms;
    const trRefdef_t& rd = RB_State().refdef;
    float zNear = FloatOf(Vars().r_znear), zFar = view.zFar;
    float fovX = DEG2RAD(rd.fov_x), fovY = DEG2RAD(rd.fov_y);
    // The first two entries are the width and height one pixel covers at distance 1. With a 90
    // degree fov_x and a width of 1920 the first is 2 * 1 / 1920, about 0.00104, so at distance
    // 1000 a pixel is about 1.04 units wide.
    float zFarParams[3] = {2.0f * std::tan(fovX * 0.5f) / glConfig.vidWidth,
                           2.0f * std::tan(fovY * 0.5f) / glConfig.vidHeight, zFar};
    gl_ssaoShader->SetUniform_zFar(zFarParams);
    float unprojection[3] = {-(zNear * zFar), 2.0f * (zFar - zNear), 2.0f * zFar - zNear};
    gl_ssaoShader->SetUniform_UnprojectionParams(unprojection);
    gl_ssaoShader->SetUniform_DepthMapBindless(GL_BindToTMU(0, R_BuiltinImages().currentDepthImage));
    ViewportQuad(gl_ssaoShader);
    RB_PASS_CHECK_ERRORS();
}

// Blends the fog over the current main framebuffer, using the depth image for distance. There is
// no portal level check here, unlike in the other view passes, so nested views are not turned
// away.
void RB_RenderGlobalFog() {
    RB_PassTrace("--- RB_RenderGlobalFog ---\n");
    if (!SceneHasWorld() || r_noFog.Float() != 0.0f || !gl_fogGlobalShader) {
        return;
    }
    const GlobalFog* fog = RB_GlobalFog();
    if (!fog) {
        return;
    }
    GL_Cull(CT_TWO_SIDED);
    GL_BindProgram(gl_fogGlobalShader, 0);
    BackEndState& state = RB_State();
    const ViewParams& view = state.viewParms;
    // The fog is worked out in world space, so the world's orientation becomes the current one. It
    // stays so after the pass.
    state.orientation = view.world;
    float viewOrigin[3] = {view.orientation.origin.x, view.orientation.origin.y, view.orientation.origin.z};
    gl_fogGlobalShader->SetUniform_ViewOrigin(viewOrigin);
    gl_fogGlobalShader->SetUniform_InverseLightFactor(R_MapInverseLightFactor());
    if (RB_PassTracing()) {
        GL_LogTraceComment(va("--- RB_RenderGlobalFog( fogNum = %i, originalBrushNumber = %i ) ---\n",
                              fog->fogNum, fog->originalBrushNumber));
    }
    GL_State(GLSTATE_SRCBLEND_SRC_ALPHA | GLSTATE_DSTBLEND_ONE_MINUS_SRC_ALPHA |
                 GLSTATE_DEPTHTEST_DISABLE);
    const Matrix4& m = state.orientation.modelViewMatrix;
    float s = fog->tcScale;
    const Vec3& o = state.orientation.origin;
    const Vec3& vo = view.orientation.origin;
    const Vec3& forward = view.orientation.axis[0];
    // How far the orientation's origin lies ahead of the eye along the view direction; it is
    // negative when the origin is behind the eye.
    float along = (o.x - vo.x) * forward.x + (o.y - vo.y) * forward.y + (o.z - vo.z) * forward.z;
    // The eye looks down negative z, so the negated third row of the model-view matrix measures
    // distance ahead, and the last entry moves the zero point to the eye. With forward (1,0,0),
    // the eye at x = 100, the origin at 0 and a scale of 1/512, a point at x = 612 gives 612/512 -
    // 100/512 = 1.
    float distance[4] = {-m[2] * s, -m[6] * s, -m[10] * s, s * along};
    gl_fogGlobalShader->SetUniform_FogDistanceVector(distance);
    gl_fogGlobalShader->SetUniform_Color(fog->color);
    gl_fogGlobalShader->SetUniform_ViewMatrix(view.world.viewMatrix.data());
    gl_fogGlobalShader->SetUniform_UnprojectMatrix(view.unprojectionMatrix.data());
    gl_fogGlobalShader->SetUniform_ColorMapBindless(GL_BindToTMU(0, R_BuiltinImages().fogImage));
    gl_fogGlobalShader->SetUniform_DepthMapBindless(GL_BindToTMU(1, R_BuiltinImages().currentDepthImage));
    // Across a depth edge the table coordinate jumps: with the materials'
    // anisotropy every such pixel of the screen would take many samples of
    // a table that varies along one axis only.
    ScopedPassSampler table(0, PassSampler::Lookup);
    ViewportQuad(gl_fogGlobalShader);
    RB_PASS_CHECK_ERRORS();
}

// The bright parts are blurred in a chain that ping-pongs between the two
// bloom images: each pass reads what the pass before wrote, the first the
// contrast image, and the composite adds the image the last pass wrote.
void RB_RenderBloom() {
    RB_PassTrace("--- RB_RenderBloom ---\n");
    const FrameBuffers& fbs = R_FrameBuffers();
    const BuiltinImages& images = R_BuiltinImages();
    // Every target, image and program is checked before any state changes, so the chain never
    // stops halfway with a bloom framebuffer still bound.
    if ((RB_State().refdef.rdflags & (RDF_NOWORLDMODEL | RDF_NOBLOOM)) || !glslCaps().bloom ||
        r_bloom.Float() == 0.0f || PortalLevel() >= 1 || !fbs.contrastRenderFBO || !fbs.bloomRenderFBO[0] ||
        !fbs.bloomRenderFBO[1] || !images.contrastRenderFBOImage || !images.bloomRenderFBOImage[0] ||
        !images.bloomRenderFBOImage[1] || !gl_contrastShader || !gl_blurXShader || !gl_blurYShader ||
        !gl_screenShader) {
        return;
    }
    GL_State(GLSTATE_DEPTHTEST_DISABLE);
    GL_Cull(CT_TWO_SIDED);

    GL_BindProgram(gl_contrastShader, 0);
    gl_contrastShader->SetUniform_InverseLightFactor(R_MapInverseLightFactor());
    gl_contrastShader->SetUniform_ColorMapBindless(GL_BindToTMU(0, CurrentColorImage()));
    R_BindFBO(fbs.contrastRenderFBO);
    GL_ClearColor(0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    TargetQuad(gl_contrastShader, fbs.contrastRenderFBO->width, fbs.contrastRenderFBO->height);

    image_t* source = images.contrastRenderFBOImage;
    // With 0 passes the loop is skipped and source remains the contrast image, so the bright parts
    // are added without blur.
    int passes = std::clamp(static_cast<int>(r_bloomPasses.Float()), 0, 16);
    float blur = r_bloomBlur.Float();
    int e = 0;
    // The first half of the passes blurs along x, the second half along y. With two passes set:
    // contrast to image 0, 0 to 1, then along y 1 to 0 and 0 to 1. The total is even, so whenever
    // there is a blur the composite reads image 1.
    for (int pass = 0; pass < 2 * passes; pass++) {
        FBO_t* target = fbs.bloomRenderFBO[e];
        R_BindFBO(target);
        GL_ClearColor(0, 0, 0);
        glClear(GL_COLOR_BUFFER_BIT);
        GL_State(GLSTATE_DEPTHTEST_DISABLE);
        // The size of one texel in texture coordinates: 1/480 for a target 480 wide.
        float texScale[2] = {1.0f / target->width, 1.0f / target->height};
        if (pass < passes) {
            GL_BindProgram(gl_blurXShader, 0);
            gl_blurXShader->SetUniform_TexScale(texScale);
            gl_blurXShader->SetUniform_DeformMagnitude(blur);
            gl_blurXShader->SetUniform_ColorMapBindless(GL_BindToTMU(0, source));
            TargetQuad(gl_blurXShader, target->width, target->height);
        } else {
            GL_BindProgram(gl_blurYShader, 0);
            gl_blurYShader->SetUniform_TexScale(texScale);
            gl_blurYShader->SetUniform_DeformMagnitude(blur);
            gl_blurYShader->SetUniform_ColorMapBindless(GL_BindToTMU(0, source));
            TargetQuad(gl_blurYShader, target->width, target->height);
        }
        source = images.bloomRenderFBOImage[e];
        e ^= 1;
    }

    // The blur passes left their own framebuffer and viewport bound, so both go back to the view's
    // before the composite. currentMainFBO has not moved: the result is added to the scene in
    // place.
    R_BindFBO(fbs.mainFBO[RB_State().currentMainFBO & 1]);
    RestoreViewport();
    GL_BindProgram(gl_screenShader, 0);
    GL_State(GLSTATE_SRCBLEND_ONE | GLSTATE_DSTBLEND_ONE | GLSTATE_DEPTHTEST_DISABLE);
    gl_screenShader->SetUniform_CurrentMapBindless(GL_BindToTMU(0, source));
    ViewportQuad(gl_screenShader);
    RB_PASS_CHECK_ERRORS();
}

void RB_FXAA() {
    RB_PassTrace("--- RB_FXAA ---\n");
    if (PortalLevel() != 0 || !SceneHasWorld() || r_FXAA.Float() == 0.0f || !gl_fxaaShader ||
        !R_FrameBuffers().mainFBO[0]) {
        return;
    }
    GL_Cull(CT_TWO_SIDED);
    GL_State(GLSTATE_DEPTHTEST_DISABLE);
    GL_BindProgram(gl_fxaaShader, 0);
    // Bound before the swap for the same reason as in motion blur: the filter reads the finished
    // scene and writes the other main framebuffer.
    gl_fxaaShader->SetUniform_ColorMapBindless(GL_BindToTMU(0, CurrentColorImage()));
    SwapMainFramebuffer();
    // The filter reads between texels; the colour image itself is sampled
    // nearest everywhere else.
    ScopedPassSampler linear(0, PassSampler::Linear);
    ViewportQuad(gl_fxaaShader);
    RB_PASS_CHECK_ERRORS();
}

void RB_CameraPostFX() {
    RB_PassTrace("--- RB_CameraPostFX ---\n");
    if (!SceneHasWorld() || PortalLevel() >= 1 || !gl_cameraEffectsShader) {
        return;
    }
    GL_Cull(CT_TWO_SIDED);
    GL_State(GLSTATE_DEPTHTEST_DISABLE);
    GL_BindProgram(gl_cameraEffectsShader, 0);
    gl_cameraEffectsShader->SetUniform_LightFactor(R_MapLightFactor());
    gl_cameraEffectsShader->SetUniform_ColorModulate(RB_State().viewParms.gradingWeights);
    float gamma = r_gamma.Float();
    // The shader receives the reciprocal, 0.5 for a gamma of 2. Zero or a negative gamma falls
    // back to 1, which also avoids dividing by zero.
    gl_cameraEffectsShader->SetUniform_InverseGamma(gamma > 0.0f ? 1.0f / gamma : 1.0f);
    Matrix4 identity;
    MatrixIdentity(identity);
    gl_cameraEffectsShader->SetUniform_TextureMatrix(identity.data());
    // From here on drawing goes to the window's framebuffer, so the current colour image can be
    // read without a swap.
    R_BindNullFBO();
    gl_cameraEffectsShader->SetUniform_CurrentMapBindless(GL_BindToTMU(0, CurrentColorImage()));
    if (glslCaps().colorGrading && R_BuiltinImages().colorGradeImage) {
        gl_cameraEffectsShader->SetUniform_ColorMap3DBindless(GL_BindToTMU(3, R_BuiltinImages().colorGradeImage));
    }
    ViewportQuad(gl_cameraEffectsShader);
    RB_PASS_CHECK_ERRORS();
}

const RenderCommand* RenderPostProcessCommand::ExecuteSelf() const {
    RB_PassTrace("--- RenderPostProcessCommand::ExecuteSelf ---\n");
    // Surfaces still waiting in the batch belong to the view set so far, so they are drawn before
    // refdef and viewParms are replaced below.
    Tess_End();
    BackEndState& state = RB_State();
    state.refdef = refdef;
    state.viewParms = viewParms;
    if (glConfig2.usingMaterialSystem && !(refdef.rdflags & RDF_NOWORLDMODEL)) {
        R_MaterialSystem().RunFramePasses(cullSet);
    }
    RB_FXAA();
    RB_CameraPostFX();
    // Runs after the camera pass so that the pixels include its result. The read starts at the
    // framebuffer's lower left corner, whatever the viewport's offset, and returns the bottom row
    // first. pixelTarget must hold four bytes per pixel, 1,228,800 for 640 by 480.
    if (refdef.pixelTarget && refdef.pixelTargetWidth > 0 && refdef.pixelTargetHeight > 0) {
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadPixels(0, 0, refdef.pixelTargetWidth, refdef.pixelTargetHeight, GL_RGBA, GL_UNSIGNED_BYTE,
                     refdef.pixelTarget);
        size_t pixels = static_cast<size_t>(refdef.pixelTargetWidth) * static_cast<size_t>(refdef.pixelTargetHeight);
        for (size_t i = 0; i < pixels; i++) {
            // Alpha is made opaque, whatever the framebuffer held there.
            refdef.pixelTarget[4 * i + 3] = 255;
        }
    }
    return After(this);
}

ImageCell RB_ShowImagesCell(int index, int windowWidth, int windowHeight) {
    // Whole-number division: a window of 1920 by 1080 gives cells of 96 by 72, and image 45 lands
    // in column 5, row 2, at (480, 144). Fifteen rows hold 300 images; later ones fall below the
    // window's edge.
    int w = windowWidth / 20, h = windowHeight / 15;
    return {(index % 20) * w, (index / 20) * h, w, h};
}

void RB_ShowImages() {
    RB_PassTrace("--- RB_ShowImages ---\n");
    if (!gl_genericShader) {
        return;
    }
    R_BindNullFBO();
    int width = glConfig.vidWidth, height = glConfig.vidHeight;
    RB_PassViewport(0, 0, width, height);
    glClear(GL_COLOR_BUFFER_BIT);
    // Waits for earlier GL work to finish, so that the time logged at the end covers just the
    // image draws; the second glFinish makes sure those are complete.
    glFinish();
    GL_BindProgram(gl_genericShader, 0);
    GL_Cull(CT_TWO_SIDED);
    GL_State(GLSTATE_DEPTHTEST_DISABLE);
    gl_genericShader->SetUniform_AlphaThreshold(1.5f);
    float modulate[4] = {1, 1, 1, 1};
    float color[4] = {0, 0, 0, 0};
    gl_genericShader->SetUniform_ColorModulate(modulate);
    gl_genericShader->SetUniform_Color(color);
    Matrix4 identity;
    MatrixIdentity(identity);
    gl_genericShader->SetUniform_TextureMatrix(identity.data());
    gl_genericShader->SetUniform_InverseLightFactor(R_MapInverseLightFactor());
    // The window's rows run downwards on the screen, so the projection
    // puts y = 0 at the top.
    Matrix4 ortho;
    MatrixOrthoProjection(ortho, 0, static_cast<float>(width), static_cast<float>(height), 0, -99999.0f, 99999.0f);
    int start = Sys::Milliseconds();
    const std::vector<Image*>& list = R_ImageList();
    bool scaled = IntOf(Vars().r_showImages) == 2;
    for (size_t i = 0; i < list.size(); i++) {
        Image* image = list[i];
        // An empty entry still uses up its index, so the other images keep their cells.
        if (!image) {
            continue;
        }
        ImageCell cell = RB_ShowImagesCell(static_cast<int>(i), width, height);
        float w = static_cast<float>(cell.width), h = static_cast<float>(cell.height);
        // In mode 2 the quad's size follows the image's, with 512 filling a cell: a 256 image
        // takes half the cell's width, a 1024 image twice the width and so overlaps its neighbour.
        if (scaled) {
            w *= image->uploadedWidth / 512.0f;
            h *= image->uploadedHeight / 512.0f;
        }
        gl_genericShader->SetUniform_ColorMapBindless(GL_BindToTMU(0, image));
        RB_PassQuad(*gl_genericShader, ortho, static_cast<float>(cell.x), static_cast<float>(cell.y), w, h);
    }
    glFinish();
    Log::Debug("%i msec to draw all images", Sys::Milliseconds() - start);
    RB_PASS_CHECK_ERRORS();
}

void RB_MeasureOverdraw() {
    int width = glConfig.vidWidth, height = glConfig.vidHeight;
    if (width <= 0 || height <= 0) {
        return;
    }
    R_BindNullFBO();
    GLint stencilType = GL_NONE, stencilBits = 0;
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_STENCIL, GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE,
                                          &stencilType);
    // GL reports an error when asked for the stencil size of an attachment that does not exist, so
    // its type is queried first. Without stencil bits nothing is counted.
    if (stencilType != GL_NONE) {
        glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_STENCIL, GL_FRAMEBUFFER_ATTACHMENT_STENCIL_SIZE,
                                              &stencilBits);
    }
    if (stencilBits <= 0) {
        return;
    }
    std::vector<uint8_t> stencil(static_cast<size_t>(width) * static_cast<size_t>(height));
    // Rows must be packed without padding, as the vector has exactly one byte per pixel. With GL's
    // default alignment of 4, a width of 1366 would take 1368 bytes a row and run past the end.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, stencil.data());
    // The sum is kept in 64 bits and capped before it is narrowed: 5120 by 2880 pixels at 255 each
    // come to 3,760,128,000, more than an int holds.
    long long sum = std::accumulate(stencil.begin(), stencil.end(), 0LL);
    R_Statistics().c_overDraw += static_cast<int>(std::min<long long>(sum, INT32_MAX));
}
