// The GL state cache against the real GL context: what it hands GL, what
// it spares, and its drops.

#include <gtest/gtest.h>

#include "CoreTestSupport.h"
#include "renderer/backend/backend.h"
#include "renderer/gl/GLObjects.h"
#include "renderer/resources/resources.h"
#include "renderer/Init.h"

using namespace CoreTest;

namespace {

// Asks GL itself, not the cache. For names with a single value only, since a longer answer would
// write past v; on a GL error v stays 0.
GLint GetInt(GLenum name) {
    GLint v = 0;
    glGetIntegerv(name, &v);
    return v;
}

bool IsOn(GLenum cap) {
    return glIsEnabled(cap) == GL_TRUE;
}

// The cache and GL agree on everything GL_State drives.
void ExpectGLMatches(uint32_t bits) {
    // Blending is on as soon as either field is set. The factors are compared with the cache's
    // record, not worked out from the bits, and only while blending is on, since GL keeps old
    // factors when it is off.
    uint32_t src = bits & GLSTATE_SRCBLEND_BITS, dst = bits & GLSTATE_DSTBLEND_BITS;
    EXPECT_EQ(IsOn(GL_BLEND), src || dst) << std::hex << bits;
    if (src || dst) {
        EXPECT_EQ(static_cast<GLenum>(GetInt(GL_BLEND_SRC_RGB)), GL_StateCache().blendSrc);
        EXPECT_EQ(static_cast<GLenum>(GetInt(GL_BLEND_DST_RGB)), GL_StateCache().blendDst);
    }
    // The bits differ in sense: the depth test and the colour masks are on unless their bit is
    // set, while depth writes are off unless theirs is.
    EXPECT_EQ(IsOn(GL_DEPTH_TEST), !(bits & GLSTATE_DEPTHTEST_DISABLE)) << std::hex << bits;
    GLboolean mask = GL_FALSE;
    glGetBooleanv(GL_DEPTH_WRITEMASK, &mask);
    EXPECT_EQ(mask == GL_TRUE, (bits & GLSTATE_DEPTHMASK_TRUE) != 0);
    // A word without depth function bits means GL_LEQUAL, so the default case is a real
    // expectation.
    GLenum func = GL_LEQUAL;
    switch (bits & GLSTATE_DEPTHFUNC_BITS) {
    case GLSTATE_DEPTHFUNC_LESS: func = GL_LESS; break;
    case GLSTATE_DEPTHFUNC_EQUAL: func = GL_EQUAL; break;
    case GLSTATE_DEPTHFUNC_ALWAYS: func = GL_ALWAYS; break;
    default: break;
    }
    EXPECT_EQ(static_cast<GLenum>(GetInt(GL_DEPTH_FUNC)), func);
    GLboolean color[4];
    glGetBooleanv(GL_COLOR_WRITEMASK, color);
    EXPECT_EQ(color[0] == GL_TRUE, !(bits & GLSTATE_REDMASK_FALSE));
    EXPECT_EQ(color[3] == GL_TRUE, !(bits & GLSTATE_ALPHAMASK_FALSE));
    // GL may answer this query with two values, front and back, so the array needs room for both.
    GLint modes[2];
    glGetIntegerv(GL_POLYGON_MODE, modes);
    EXPECT_EQ(modes[0], (bits & GLSTATE_POLYMODE_LINE) ? GL_LINE : GL_FILL);
}

// Returns the message of a drop, or an empty string when f finishes without one. Other exceptions
// pass through and fail the test.
std::string DropText(const std::function<void()>& f) {
    try {
        f();
    } catch (const Sys::DropErr& e) {
        return e.message();
    }
    return "";
}

}  // namespace

TEST(GLCoreState, StateWordsReachGLOnceAndRepeatsAreSpared) {
    ASSERT_TRUE(SharedRenderer().started);
    R_SyncIfRegistered();
    // Gives the first row a known state to differ from, whatever earlier tests left behind.
    GL_SetDefaultState();
    struct Case {
        uint32_t bits;
        bool callsGL;  // on the first application after the previous row
    };
    // The rows depend on their order, because callsGL speaks of the change from the word above.
    // Moving or inserting a row can turn the expectation of the one after it.
    const Case cases[] = {
        {0x00020000, true},   // opaque
        {0x00020000, false},  // the same word again
        {0x00020000 | GLSTATE_ATEST_GE_128, false},  // alpha test lives in the programs
        {0x00080000, true},   // depth test off
        {0x00060000, true},   // depth writes and lines
        {0x00080204, true},   // multiply
        {0x00004010, true},   // alpha blend
        {0x00004010 | GLSTATE_DEPTHFUNC_EQUAL, true},
        {0x00004010 | GLSTATE_DEPTHFUNC_ALWAYS | GLSTATE_REDMASK_FALSE | GLSTATE_ALPHAMASK_FALSE, true},
        {GLSTATE_SRCBLEND_ONE | GLSTATE_DSTBLEND_ONE | GLSTATE_DEPTHFUNC_LESS, true},
        {GLSTATE_SRCBLEND_ALPHA_SATURATE | GLSTATE_DSTBLEND_ONE_MINUS_DST_ALPHA, true},
        {GLSTATE_SRCBLEND_ALPHA_SATURATE | GLSTATE_DSTBLEND_ONE_MINUS_DST_ALPHA, false},
        {0x00020000, true},
    };
    for (const Case& c : cases) {
        uint64_t before = GL_CallCounter().made;
        GL_State(c.bits);
        EXPECT_EQ(GL_CallCounter().made != before, c.callsGL) << std::hex << c.bits;
        // The word must be recorded even when GL was not called: the alpha test row changes the
        // word but nothing that GL holds.
        EXPECT_EQ(GL_StateBits(), c.bits);
        ExpectGLMatches(c.bits);
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST(GLCoreState, InvalidBlendFieldsDropAndLeaveTheCache) {
    ASSERT_TRUE(SharedRenderer().started);
    R_SyncIfRegistered();
    GL_State(0x00020000);
    struct Case {
        uint32_t bits;
        const char* text;
    };
    // The two blend fields are valid only together. A row with just one of them drops with the
    // name of the empty side, and the rows with 0x3 and 0x600 fill a field with a value that is no
    // factor.
    const Case cases[] = {
        {0x3 | GLSTATE_DSTBLEND_ONE, "GL_State: invalid src blend state bits"},
        {GLSTATE_SRCBLEND_ONE, "GL_State: invalid dst blend state bits"},
        {GLSTATE_SRCBLEND_ONE | 0x600, "GL_State: invalid dst blend state bits"},
        {GLSTATE_DSTBLEND_ONE, "GL_State: invalid src blend state bits"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DropText([&] { GL_State(c.bits); }), c.text) << std::hex << c.bits;
        // The drop has to come before anything is stored or sent. Were the bad word kept, a later
        // GL_State would compare against a state that GL never received.
        EXPECT_EQ(GL_StateBits(), 0x00020000u);
        EXPECT_FALSE(IsOn(GL_BLEND));
    }
}

TEST(GLCoreState, MaskedBitsAreLeftAlone) {
    ASSERT_TRUE(SharedRenderer().started);
    R_SyncIfRegistered();
    GL_State(0x00020000);
    GLStateCache& c = GL_StateCache();
    // Bits in this mask keep their present value whatever word GL_State is given.
    c.glStateBitsMask = GLSTATE_COLORMASK_BITS;
    uint64_t before = GL_CallCounter().made;
    // Red and blue would be switched off, but both bits are masked, so no difference is left and
    // no call may be counted.
    GL_State(0x00020000 | GLSTATE_REDMASK_FALSE | GLSTATE_BLUEMASK_FALSE);
    EXPECT_EQ(GL_CallCounter().made, before);
    GLboolean color[4];
    glGetBooleanv(GL_COLOR_WRITEMASK, color);
    EXPECT_TRUE(color[0] && color[2]);
    // A mixed word: the depth test bit lies outside the mask and must reach GL, while the green
    // bit is held back.
    GL_State(GLSTATE_DEPTHTEST_DISABLE | GLSTATE_GREENMASK_FALSE);
    EXPECT_FALSE(IsOn(GL_DEPTH_TEST));
    glGetBooleanv(GL_COLOR_WRITEMASK, color);
    EXPECT_TRUE(color[1]);
    // The mask has to be lifted before the last GL_State, or that call and later tests could not
    // change the colour masks.
    c.glStateBitsMask = 0;
    GL_State(0x00020000);
}

TEST(GLCoreState, CullingFollowsTypeAndMirrorParity) {
    ASSERT_TRUE(SharedRenderer().started);
    R_SyncIfRegistered();
    struct Case {
        cullType_t type;
        int mirrorLevel;
        bool culling;
        GLenum cullFace;
        GLenum frontFace;
    };
    // An odd mirror level reverses the winding, so GL_FRONT_FACE becomes GL_CW at levels 1 and 3
    // and is GL_CCW at 0 and 2; the culled face stays the same. CT_FRONT_SIDED comes twice
    // running, at levels 0 and 1, so sparing the call by type alone would leave the old winding in
    // place.
    const Case cases[] = {
        {CT_TWO_SIDED, 0, false, 0, GL_CCW},
        {CT_BACK_SIDED, 0, true, GL_BACK, GL_CCW},
        {CT_FRONT_SIDED, 0, true, GL_FRONT, GL_CCW},
        {CT_FRONT_SIDED, 1, true, GL_FRONT, GL_CW},
        {CT_TWO_SIDED, 2, false, 0, GL_CCW},
        {CT_BACK_SIDED, 3, true, GL_BACK, GL_CW},
    };
    for (const Case& c : cases) {
        // Must be set before GL_Cull, whose result depends on it.
        RB_State().viewParms.mirrorLevel = c.mirrorLevel;
        GL_Cull(c.type);
        EXPECT_EQ(IsOn(GL_CULL_FACE), c.culling) << c.type;
        // With culling off the face has no effect, and the 0 in the two-sided rows is only a
        // filler.
        if (c.culling) {
            EXPECT_EQ(static_cast<GLenum>(GetInt(GL_CULL_FACE_MODE)), c.cullFace);
        }
        EXPECT_EQ(static_cast<GLenum>(GetInt(GL_FRONT_FACE)), c.frontFace);
        uint64_t before = GL_CallCounter().made;
        GL_Cull(c.type);
        EXPECT_EQ(GL_CallCounter().made, before);
    }
    RB_State().viewParms.mirrorLevel = 0;
    GL_Cull(CT_TWO_SIDED);
}

TEST(GLCoreState, CachedSettersCallGLOnlyOnAChange) {
    ASSERT_TRUE(SharedRenderer().started);
    R_SyncIfRegistered();
    struct Case {
        const char* name;
        std::function<void()> set;
        std::function<bool()> inGL;
    };
    // A setter's values must differ from what GL holds when its row is reached. Otherwise the
    // first call would be spared and the check for a made call would fail.
    const Case cases[] = {
        {"viewport", [] { GL_SetViewport(1, 2, 30, 40); },
         [] {
             GLint v[4];
             glGetIntegerv(GL_VIEWPORT, v);
             return v[0] == 1 && v[1] == 2 && v[2] == 30 && v[3] == 40;
         }},
        {"scissor", [] { GL_SetScissor(3, 4, 50, 60); },
         [] {
             GLint v[4];
             glGetIntegerv(GL_SCISSOR_BOX, v);
             return v[0] == 3 && v[1] == 4 && v[2] == 50 && v[3] == 60;
         }},
        {"polygon offset", [] { GL_PolygonOffset(-1.0f, -2.0f); },
         [] {
             GLfloat f = 0, u = 0;
             glGetFloatv(GL_POLYGON_OFFSET_FACTOR, &f);
             glGetFloatv(GL_POLYGON_OFFSET_UNITS, &u);
             // Exact comparison works here because -1 and -2 have exact binary forms, as does the
             // 0.5 of the clear depth below.
             return f == -1.0f && u == -2.0f;
         }},
        {"colour mask", [] { GL_ColorMask(true, false, true, false); },
         [] {
             GLboolean c[4];
             glGetBooleanv(GL_COLOR_WRITEMASK, c);
             return c[0] && !c[1] && c[2] && !c[3];
         }},
        {"depth function", [] { GL_DepthFunc(GL_GREATER); },
         [] { return GetInt(GL_DEPTH_FUNC) == GL_GREATER; }},
        {"clear depth", [] { GL_ClearDepth(0.5f); },
         [] {
             GLfloat d = 0;
             glGetFloatv(GL_DEPTH_CLEAR_VALUE, &d);
             return d == 0.5f;
         }},
        {"texture unit", [] { GL_SelectTexture(3); },
         [] { return GetInt(GL_ACTIVE_TEXTURE) == GL_TEXTURE0 + 3; }},
    };
    // The first call must be counted and be visible in GL. The repeat must add nothing to made but
    // must raise skipped, which shows that the cache noticed it and chose to spare it.
    for (const Case& c : cases) {
        uint64_t made = GL_CallCounter().made;
        c.set();
        EXPECT_GT(GL_CallCounter().made, made) << c.name;
        EXPECT_TRUE(c.inGL()) << c.name;
        made = GL_CallCounter().made;
        uint64_t skipped = GL_CallCounter().skipped;
        c.set();
        EXPECT_EQ(GL_CallCounter().made, made) << c.name;
        EXPECT_GT(GL_CallCounter().skipped, skipped) << c.name;
    }
    GL_SelectTexture(0);
    GL_SetDefaultState();
}

TEST(GLCoreState, TextureUnitOutOfRangeDrops) {
    ASSERT_TRUE(SharedRenderer().started);
    R_SyncIfRegistered();
    GL_SelectTexture(0);
    int units = glConfig2.maxTextureUnits;
    // Valid units run from 0 to units - 1, so these are the value just below, the first one past
    // the end, and one far beyond.
    for (int unit : {-1, units, units + 100}) {
        EXPECT_EQ(DropText([&] { GL_SelectTexture(unit); }), fmt::sprintf("GL_SelectTexture: unit = %i", unit));
        // The range check must come before the call to GL, so unit 0 is still active after the
        // drop.
        EXPECT_EQ(GetInt(GL_ACTIVE_TEXTURE), GL_TEXTURE0);
    }
}

// The image binding and the back end keep the units in one record: the
// unit the image code made active is the one GL_SelectTexture finds there,
// and a texture the image code bound on it is not bound again. With two
// records the selection would count a call for a unit GL already has.
TEST(GLCoreState, ImageBindingAndSelectionShareOneUnitRecord) {
    ASSERT_TRUE(SharedRenderer().started);
    R_SyncIfRegistered();
    Image* white = R_Builtins().whiteImage;
    ASSERT_NE(white, nullptr);
    // Starts on another unit, so that the bind below really has to switch to unit 3.
    GL_SelectTexture(0);
    GL_BindToTMU(3, white);
    EXPECT_EQ(GL_ActiveTextureUnit(), 3);
    EXPECT_EQ(GetInt(GL_ACTIVE_TEXTURE), GL_TEXTURE0 + 3);
    EXPECT_EQ(GL_TextureOnUnit(3), white->glTexture);
    uint64_t made = GL_CallCounter().made;
    GL_SelectTexture(3);
    EXPECT_EQ(GL_CallCounter().made, made);
    uint64_t binds = GL_BindCount();
    GL_Bind(white);
    EXPECT_EQ(GL_BindCount(), binds);
    GL_SelectTexture(0);
    // The counterpart to the spared selection above: a real change of unit does raise the counter,
    // so the equality there was not due to a counter that stands still.
    EXPECT_GT(GL_CallCounter().made, made);
    EXPECT_EQ(GetInt(GL_ACTIVE_TEXTURE), GL_TEXTURE0);
    // Forgets the recorded textures, so unit 3 reads as 0 although the image was bound there a
    // moment ago.
    GL_ResetTextureUnits();
    EXPECT_EQ(GL_TextureOnUnit(3), 0u);
}

// The owners of GL objects: one name each, made by Generate, handed over by
// a move, deleted once by Reset, by assigning null and by the destructor;
// Forget lets go without deleting.
TEST(GLCoreState, OwnersMakeMoveAndDeleteTheirObjects) {
    ASSERT_TRUE(SharedRenderer().started);
    R_SyncIfRegistered();
    GLBuffer buffer;
    // Name 0 stands for an owner that holds nothing; GL never hands it out for an object.
    EXPECT_EQ(buffer.Name(), 0u);
    GLuint bufferName = buffer.Generate();
    // A target the state cache does not follow makes the name a buffer.
    glBindBuffer(GL_COPY_READ_BUFFER, bufferName);
    // Unbinding first matters for the deletion checked below. The binding has done its work by
    // now: glIsBuffer is false for a generated name until it has been bound once.
    glBindBuffer(GL_COPY_READ_BUFFER, 0);
    EXPECT_TRUE(glIsBuffer(bufferName));
    GLBuffer moved = std::move(buffer);
    // The source must be emptied by the move, or both owners would delete the same name.
    EXPECT_EQ(buffer.Name(), 0u);
    EXPECT_EQ(moved.Name(), bufferName);
    // An owner that already has a name returns it; a second name here would leak the first.
    EXPECT_EQ(moved.GetOrGenerate(), bufferName);
    moved.Reset();
    EXPECT_EQ(moved.Name(), 0u);
    EXPECT_FALSE(glIsBuffer(bufferName));

    GLuint programName = 0;
    {
        GLProgram program;
        programName = program.Generate();
        EXPECT_TRUE(glIsProgram(programName));
    }
    // Leaving the block ran the destructor. The program was never made current, so GL removes it
    // at once and does not put the deletion off.
    EXPECT_FALSE(glIsProgram(programName));

    GLShaderObject shader;
    GLuint shaderName = shader.Generate(GL_VERTEX_SHADER);
    EXPECT_TRUE(glIsShader(shaderName));
    shader = nullptr;
    EXPECT_EQ(shader.Name(), 0u);
    EXPECT_FALSE(glIsShader(shaderName));

    GLQuery query;
    GLuint queryName = query.Generate();
    // After this the owner no longer deletes the query, so the test does it itself with the name
    // it kept. glIsQuery would not help here, as a generated query name is no query object until
    // it is first used.
    query.Forget();
    EXPECT_EQ(query.Name(), 0u);
    glDeleteQueries(1, &queryName);

    GLFence fence;
    fence.Insert();
    GLsync sync = fence.Get();
    ASSERT_NE(sync, nullptr);
    EXPECT_TRUE(glIsSync(sync));
    fence.Reset();
    // Nothing waits on the fence, so its deletion takes effect at once and the old handle is no
    // longer a sync object.
    EXPECT_FALSE(glIsSync(sync));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST(GLCoreState, MatrixStackBoundsAndProducts) {
    ASSERT_TRUE(SharedRenderer().started);
    R_SyncIfRegistered();
    GLStateCache& c = GL_StateCache();
    c.stackIndex = 0;
    Matrix4 p, mv;
    MatrixIdentity(p);
    MatrixIdentity(mv);
    // A scale of 2 and a shift of 3 along x show the order of the product: projection * model-view
    // puts 2 * 3 = 6 into element 12, while the other order would give 3.
    p[0] = 2.0f;
    mv[12] = 3.0f;
    GL_LoadProjectionMatrix(p);
    GL_LoadModelViewMatrix(mv);
    EXPECT_FLOAT_EQ(GL_ModelViewProjectionMatrix()[12], 6.0f);
    // At index 0 there is nothing to go back to. The drop must leave the index alone, or the stack
    // would be read before its start.
    EXPECT_EQ(DropText([] { GL_PopMatrix(); }), "GL_PushMatrix: stack underflow");
    EXPECT_EQ(c.stackIndex, 0);
    // Four pushes take the index from 0 to 4. Each must carry the current matrices up to the new
    // level, which the projection's 2 shows.
    for (int i = 1; i <= 4; i++) {
        GL_PushMatrix();
        EXPECT_EQ(c.stackIndex, i);
        EXPECT_FLOAT_EQ(GL_ProjectionMatrix()[0], 2.0f);
    }
    // Index 4 is the last level, so a fifth push drops before it moves the index.
    EXPECT_EQ(DropText([] { GL_PushMatrix(); }), "GL_PushMatrix: stack overflow = 4");
    EXPECT_EQ(c.stackIndex, 4);
    for (int i = 3; i >= 0; i--) {
        GL_PopMatrix();
        EXPECT_EQ(c.stackIndex, i);
    }
    EXPECT_FLOAT_EQ(GL_ModelViewProjectionMatrix()[12], 6.0f);
    // Both matrices go back to the identity for the tests that follow.
    MatrixIdentity(p);
    GL_LoadProjectionMatrix(p);
    GL_LoadModelViewMatrix(p);
}

TEST(GLCoreState, ObliqueNearPlaneOnlyInPortalViews) {
    ASSERT_TRUE(SharedRenderer().started);
    R_SyncIfRegistered();
    ViewParams& v = RB_State().viewParms;
    MatrixPerspectiveFromFov(v.projectionMatrix, 90.0f, 73.74f, 4.0f, 1024.0f);
    v.viewportX = v.scissorX = 0;
    v.viewportY = v.scissorY = 0;
    v.viewportWidth = v.scissorWidth = 64;
    v.viewportHeight = v.scissorHeight = 32;
    // An eye-space plane facing along -z: -z - 10 = 0 holds at z = -10, which is 10 units ahead of
    // the eye.
    v.portalClipPlane = Vec4{0.0f, 0.0f, -1.0f, -10.0f};
    // The plane is already set, yet at portal level 0 it must be ignored and the projection loaded
    // unchanged.
    v.portalLevel = 0;
    RB_ApplyViewProjection();
    EXPECT_TRUE(MatrixCompare(GL_ProjectionMatrix(), v.projectionMatrix));
    v.portalLevel = 1;
    RB_ApplyViewProjection();
    const Matrix4& p = GL_ProjectionMatrix();
    const Matrix4& P = v.projectionMatrix;
    // The plane's dot product with the far corner of the view volume, taken back to eye space. The
    // x and y terms are 0 because the plane has none. For a usual GL perspective (1 + P[10]) /
    // P[14] is 1 / far, so d is 1 - 10 / 1024, about 0.990.
    float d = 0.0f / P[0] + 0.0f / P[5] + 1.0f + -10.0f * (1.0f + P[10]) / P[14];
    // Scales the plane so that the far corner stays within the depth range; here s is about 2.02.
    float s = 2.0f / d;
    EXPECT_FLOAT_EQ(p[2], 0.0f);
    // The third row becomes the scaled plane with 1 added to its z. At z = -10 the clip depth is
    // -10 * (1 - s) - 10 * s = -10 against a w of 10, which is -1: the portal's plane has become
    // the near plane.
    EXPECT_FLOAT_EQ(p[10], 1.0f - s);
    EXPECT_FLOAT_EQ(p[14], -10.0f * s);
    GLint vp[4];
    glGetIntegerv(GL_VIEWPORT, vp);
    EXPECT_EQ(vp[2], 64);
    EXPECT_EQ(vp[3], 32);
    // Puts the view back to its defaults, since later tests share this back end state and must not
    // inherit the portal level or the plane.
    v = ViewParams{};
    GL_SetDefaultState();
}
