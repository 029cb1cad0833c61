/*
 * Draws debug geometry in two ways. DebugDraw_Begin, DebugDraw_Vertex and DebugDraw_End form an
 * immediate-mode interface around one shared batch, which the bot stream replay also feeds through
 * a sink. RB_RenderDebugUtils instead checks the r_show* settings and runs the chosen
 * visualisations, which gather geometry in Shapes objects and draw them with a matrix of their
 * own. Both ways end in RB_PassDrawVertexes, mostly after BindDebugProgram, and draw nothing
 * without the generic shader. The backend state supplies the view, so it must already describe the
 * view being drawn.
 */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "renderer/backend/DebugDrawGrid.h"
#include "renderer/backend/LightsShared.h"
#include "renderer/backend/ScreenSpaceDraw.h"
#include "renderer/frontend/View.h"
#include "renderer/gl/Vars.h"
#include "renderer/programs/Catalogue.h"
#include "renderer/resources/resources.h"
#include "renderer/world/world.h"

using namespace Renderer;

// ShowSkeletons indexes this with the bone number masked by 31, so the table has to keep at least
// 32 entries.
const float debugColors[32][4] = {
    {0.2f, 0.2f, 0.2f, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {1, 1, 0, 1}, {0, 0, 1, 1}, {0, 1, 1, 1},
    {1, 0, 1, 1}, {1, 1, 1, 1}, {1, 0.5f, 0, 1}, {0.5f, 0.5f, 0.5f, 1}, {0.75f, 0.75f, 0.75f, 1},
    {0.75f, 0.75f, 0.75f, 1}, {0, 0.5f, 0, 1}, {0.5f, 0.5f, 0, 1}, {0, 0, 0.5f, 1}, {0.5f, 0, 0, 1},
    {0.5f, 0.25f, 0, 1}, {1, 0.6f, 0.1f, 1}, {0, 0.5f, 0.5f, 1}, {0.5f, 0, 0.5f, 1}, {0, 0.5f, 1, 1},
    {0.5f, 0, 1, 1}, {0.2f, 0.6f, 0.8f, 1}, {0.8f, 1, 0.8f, 1}, {0, 0.4f, 0.2f, 1}, {1, 0, 0.2f, 1},
    {0.7f, 0.1f, 0.1f, 1}, {0.6f, 0.2f, 0, 1}, {0.8f, 0.6f, 0.2f, 1}, {0.6f, 0.6f, 0.2f, 1},
    {1, 1, 0.75f, 1}, {1, 1, 0.5f, 1},
};

namespace {

// The batch being built between DebugDraw_Begin and DebugDraw_End. While open is false, vertexes
// are ignored and an end does nothing. The default capacity is the one DebugDraw_Capacity gives
// for lines, matching the default mode.
struct DebugDrawState {
    debugDrawMode_t mode = DRAW_MODE_LINES;
    float size = 1.0f;
    int capacity = 9998;
    bool open = false;
    std::vector<TessVertex> vertexes;
    int draws = 0;
};

// The state is a function-local static, so it is constructed on first use and does not depend on
// the initialisation order of other globals.
DebugDrawState& Debug() {
    static DebugDrawState state;
    return state;
}

// Maps points and lines directly and treats the rest as triangles. Quads do not reach this from
// DebugDraw_End, which splits them into triangles first.
GLenum Primitive(debugDrawMode_t mode) {
    switch (mode) {
        case DRAW_MODE_POINTS: return GL_POINTS;
        case DRAW_MODE_LINES: return GL_LINES;
        default: return GL_TRIANGLES;
    }
}

// Wide lines are refused by forward-compatible contexts.
float LineWidth(float size) {
    // Widths below one are raised to one, so a size of zero or a negative size still gives
    // glLineWidth a legal value.
    return glConfig2.glForwardCompatibleContext ? 1.0f : std::max(1.0f, size);
}

// Uses the view's world orientation, not the current one, so the vertexes given to the DebugDraw
// functions are taken as world coordinates.
Matrix4 WorldModelViewProjection() {
    const ViewParams& view = RB_State().viewParms;
    Matrix4 mvp;
    MatrixMultiply(view.projectionMatrix, view.world.modelViewMatrix, mvp);
    return mvp;
}

// The generic program with nothing optional, the white image and an
// identity texture matrix; the vertex colour passes through.
void BindDebugProgram(const Matrix4& mvp, bool vertexColor) {
    // The caller's mvp does the positioning, while the model matrix comes from the current backend
    // orientation. DebugDraw_Begin therefore resets that orientation to the world before calling
    // this.
    GL_BindProgram(gl_genericShader, 0);
    gl_genericShader->SetUniform_AlphaThreshold(1.5f);
    float modulate[4] = {1, 1, 1, 1};
    float none[4] = {0, 0, 0, 0};
    float white[4] = {1, 1, 1, 1};
    // The two colour uniforms are set as opposites: vertex colours use a modulate of one and a
    // constant of zero, otherwise the modulate is zero and the constant is white.
    gl_genericShader->SetUniform_ColorModulate(vertexColor ? modulate : none);
    gl_genericShader->SetUniform_Color(vertexColor ? none : white);
    gl_genericShader->SetUniform_InverseLightFactor(R_MapInverseLightFactor());
    gl_genericShader->SetUniform_ColorMapBindless(GL_BindToTMU(0, R_BuiltinImages().whiteImage));
    Matrix4 identity;
    MatrixIdentity(identity);
    gl_genericShader->SetUniform_TextureMatrix(identity.data());
    gl_genericShader->SetUniform_ModelMatrix(RB_State().orientation.transformMatrix.data());
    gl_genericShader->SetUniform_ModelViewProjectionMatrix(mvp.data());
}

// Converts to bytes with rounding, so 0.5 gives 127.5 + 0.5 = 128. Values outside 0 to 1 are
// clamped, which matters for sampled light. Infinities and NaN become 0, because std::clamp would
// let NaN through and converting that to an integer is undefined.
void PackColor(const float c[4], uint8_t out[4]) {
    for (int i = 0; i < 4; i++) {
        float v = std::isfinite(c[i]) ? std::clamp(c[i], 0.0f, 1.0f) : 0.0f;
        out[i] = static_cast<uint8_t>(v * 255.0f + 0.5f);
    }
}

// Shapes of the debug visualisations, collected as lines or triangles.
class Shapes {
public:
    // The choice of lines or triangles is fixed for the life of the object, since the collected
    // vertexes only make sense for one primitive type.
    explicit Shapes(bool lines) : lines_(lines) {}

    // The corners must follow the perimeter. Lines give four edges, 8 vertexes; triangles split
    // the quad along a-c, 6 vertexes. Corners given in zigzag order would produce crossed edges
    // and overlapping triangles.
    void Quad(const Vec3& a, const Vec3& b, const Vec3& c, const Vec3& d, const float color[4]) {
        if (lines_) {
            Line(a, b, color);
            Line(b, c, color);
            Line(c, d, color);
            Line(d, a, color);
        } else {
            Triangle(a, b, c, color);
            Triangle(a, c, d, color);
        }
    }
    void Triangle(const Vec3& a, const Vec3& b, const Vec3& c, const float color[4]) {
        if (lines_) {
            Line(a, b, color);
            Line(b, c, color);
            Line(c, a, color);
        } else {
            Add(a, color);
            Add(b, color);
            Add(c, color);
        }
    }
    // The six faces of origin + [mins, maxs].
    void Box(const Vec3& origin, const Vec3& mins, const Vec3& maxs, const float color[4]) {
        // The bits of the index pick the corner: bit 0 takes the maximum x, bit 1 the maximum y,
        // bit 2 the maximum z. Corner 5 is thus maximum x, minimum y, maximum z. The quads below
        // depend on this numbering.
        Vec3 p[8];
        for (int i = 0; i < 8; i++) {
            p[i] = {origin.x + ((i & 1) ? maxs.x : mins.x), origin.y + ((i & 2) ? maxs.y : mins.y),
                    origin.z + ((i & 4) ? maxs.z : mins.z)};
        }
        Quad(p[0], p[2], p[3], p[1], color);  // bottom
        Quad(p[4], p[5], p[7], p[6], color);  // top
        Quad(p[0], p[1], p[5], p[4], color);
        Quad(p[2], p[6], p[7], p[3], color);
        Quad(p[0], p[4], p[6], p[2], color);
        Quad(p[1], p[3], p[7], p[5], color);
    }
    // A cube centred on the point; half is half its edge, so 2 gives a cube 4 units wide.
    void Marker(const Vec3& at, float half, const float color[4]) {
        Box(at, {-half, -half, -half}, {half, half, half}, color);
    }
    // The four triangles of a tetrahedron.
    void Tetra(const Vec3 p[4], const float color[4]) {
        // Each face goes through Triangle, so a tetrahedron adds 12 vertexes when filled and 24 as
        // lines.
        Triangle(p[0], p[1], p[2], color);
        Triangle(p[0], p[2], p[3], color);
        Triangle(p[0], p[3], p[1], color);
        Triangle(p[1], p[3], p[2], color);
    }
    void Line(const Vec3& a, const Vec3& b, const float color[4]) {
        Add(a, color);
        Add(b, color);
    }
    // Draws what was collected with the given transform; returns the draws.
    int Draw(const Matrix4& mvp) {
        // An empty collection costs no draw call, so callers can call this without checking
        // whether a shape was added.
        if (vertexes_.empty() || !gl_genericShader) {
            return 0;
        }
        // The program is bound again for each draw because the matrix usually differs from one
        // Shapes object to the next.
        BindDebugProgram(mvp, true);
        RB_PassDrawVertexes(lines_ ? GL_LINES : GL_TRIANGLES, vertexes_.data(), static_cast<int>(vertexes_.size()));
        // Emptying the list lets the same object collect a further batch, which ShowLightGrid
        // relies on when it flushes part way.
        vertexes_.clear();
        return 1;
    }
    size_t Count() const { return vertexes_.size(); }
    const std::vector<TessVertex>& Vertexes() const { return vertexes_; }

private:
    void Add(const Vec3& p, const float color[4]) {
        TessVertex v;
        v.xyz = p;
        PackColor(color, v.color);
        v.qtangents[3] = 32767;
        vertexes_.push_back(v);
    }
    bool lines_;
    std::vector<TessVertex> vertexes_;
};

// Non-zero values count as on, including fractions and negative numbers.
bool Show(const LegacyVar& variable) {
    return variable.Float() != 0.0f;
}

// Writes the colour into out and returns the same pointer. Level 2 gives blue; a level outside 0
// to 5, such as -1, gives grey.
const float* ShadowLodColor(int lod, float out[4]) {
    static const float colors[6][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {1, 0, 1}, {0, 1, 1}};
    if (lod >= 0 && lod < 6) {
        out[0] = colors[lod][0], out[1] = colors[lod][1], out[2] = colors[lod][2];
    } else {
        out[0] = out[1] = out[2] = 0.5f;
    }
    out[3] = 0.2f;
    return out;
}

// An exact comparison: the light code treats a vector of exact zeros as not set, so a tiny
// non-zero vector still counts as set.
bool IsZero(const Vec3& v) {
    return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f;
}

void ShowLightTransforms(const Matrix4& viewProjection) {
    // This function runs for either of two settings; the shadow level setting only changes the
    // volume colour from blue to the colour of the light's level.
    bool byLod = Show(r_showShadowLod);
    const float yellow[4] = {1, 1, 0, 1}, red[4] = {1, 0, 0, 1}, green[4] = {0, 1, 0, 1}, blue[4] = {0, 0, 1, 1},
                magenta[4] = {1, 0, 1, 1};
    // Passing null starts the walk and passing the previous group continues it, so a light is
    // drawn per group and not per interaction.
    for (interaction_t* ia = R_NextLightGroup(nullptr); ia; ia = R_NextLightGroup(ia)) {
        trRefLight_t* light = ia->light;
        if (!light) {
            continue;
        }
        float color[4] = {0, 0, 1, 0.2f};
        if (byLod) {
            ShadowLodColor(light->shadowLOD, color);
        }
        Matrix4 mvp;
        // Shapes are built in the light's own space, and this matrix carries them through the
        // light's transform into the view.
        MatrixMultiply(viewProjection, light->transformMatrix, mvp);
        Shapes volume(true);
        if (light->l.rlType == RL_PROJ) {
            // The frustum's corners in the light's space: near and far quads
            // and the sides, or a pyramid from the origin without a start.
            const refLight_t& l = light->l;
            Vec3 farCorners[4];
            // The signs go round the perimeter, as Quad requires, and neighbouring indices share
            // an edge, so (i + 1) & 3 finds the next corner with 3 wrapping to 0.
            const int signs[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
            for (int i = 0; i < 4; i++) {
                // Each far corner is the target plus or minus the right and up vectors. With
                // target (100,0,0), right (0,50,0) and up (0,0,50), index 0 gives (100,-50,-50).
                farCorners[i] = {l.projTarget.x + signs[i][0] * l.projRight.x + signs[i][1] * l.projUp.x,
                                 l.projTarget.y + signs[i][0] * l.projRight.y + signs[i][1] * l.projUp.y,
                                 l.projTarget.z + signs[i][0] * l.projRight.z + signs[i][1] * l.projUp.z};
            }
            volume.Quad(farCorners[0], farCorners[1], farCorners[2], farCorners[3], color);
            if (IsZero(l.projStart)) {
                Vec3 o{};
                for (int i = 0; i < 4; i++) {
                    volume.Triangle(o, farCorners[i], farCorners[(i + 1) & 3], color);
                }
            } else {
                // The near corners are the far ones shrunk towards the light's origin by the ratio
                // of the start and target lengths. A start of length 100 with a target of length
                // 400 gives 0.25. If the target length is zero the factor stays 1, avoiding a
                // division by zero.
                float f = 1.0f;
                float targetLength = std::sqrt(l.projTarget.x * l.projTarget.x + l.projTarget.y * l.projTarget.y +
                                               l.projTarget.z * l.projTarget.z);
                float startLength = std::sqrt(l.projStart.x * l.projStart.x + l.projStart.y * l.projStart.y +
                                              l.projStart.z * l.projStart.z);
                if (targetLength > 0.0f) {
                    f = startLength / targetLength;
                }
                Vec3 nearCorners[4];
                for (int i = 0; i < 4; i++) {
                    nearCorners[i] = {farCorners[i].x * f, farCorners[i].y * f, farCorners[i].z * f};
                }
                volume.Quad(nearCorners[0], nearCorners[1], nearCorners[2], nearCorners[3], color);
                for (int i = 0; i < 4; i++) {
                    int j = (i + 1) & 3;
                    volume.Quad(nearCorners[i], farCorners[i], farCorners[j], nearCorners[j], color);
                }
            }
            volume.Draw(mvp);
            // The markers are a separate collection drawn after the volume, so they lie over its
            // lines while the depth test is off.
            Shapes markers(true);
            // Red marks the target, green the right vector, blue the up vector, yellow the start
            // and magenta the end. Each sits at its vector measured from the light's origin, so
            // the right and up markers are not on the far quad.
            markers.Marker(l.projTarget, 2, red);
            markers.Marker(l.projRight, 2, green);
            markers.Marker(l.projUp, 2, blue);
            if (!IsZero(l.projStart)) {
                markers.Marker(l.projStart, 2, yellow);
            }
            if (!IsZero(l.projEnd)) {
                markers.Marker(l.projEnd, 2, magenta);
            }
            markers.Draw(mvp);
        } else {
            volume.Box({}, light->localBounds[0], light->localBounds[1], color);
            volume.Draw(mvp);
            // The centre is marked only when it is offset; with a zero centre it would coincide
            // with the light's origin.
            if (!IsZero(light->l.center)) {
                Shapes markers(true);
                markers.Marker(light->l.center, 2, yellow);
                markers.Draw(mvp);
            }
        }
    }
}

void ShowEntityTransforms(const Matrix4& viewProjection) {
    const trRefdef_t& rd = RB_State().refdef;
    const float blue[4] = {0, 0, 1, 1}, white[4] = {1, 1, 1, 1};
    for (int i = 0; i < rd.numEntities && rd.entities; i++) {
        const trRefEntity_t& ent = rd.entities[i];
        // Third-person entities are left out of the main view, portal level 0, but kept in views
        // through portals. Portal surfaces are left out in both.
        if (((ent.e.renderfx & RF_THIRD_PERSON) && RB_State().viewParms.portalLevel == 0) ||
            ent.e.reType == RT_PORTALSURFACE) {
            continue;
        }
        Matrix4 transform;
        // Axis and origin become a local-to-world matrix, so the local bounds can be passed on
        // untransformed and the box turns with the entity.
        MatrixFromVectors(transform, ent.e.axis[0], ent.e.axis[1], ent.e.axis[2], ent.e.origin);
        Matrix4 mvp;
        MatrixMultiply(viewProjection, transform, mvp);
        Shapes shapes(true);
        shapes.Box({}, ent.localBounds[0], ent.localBounds[1], blue);
        shapes.Marker({}, 1, white);
        shapes.Draw(mvp);
    }
}

void ShowSkeletons(const Matrix4& viewProjection) {
    const trRefdef_t& rd = RB_State().refdef;
    bool mainView = RB_State().viewParms.portalLevel == 0;
    for (int i = 0; i < rd.numEntities && rd.entities; i++) {
        const trRefEntity_t& ent = rd.entities[i];
        int fx = ent.e.renderfx;
        // Together with the next test this gives: the main view shows first-person and unflagged
        // entities, portal views show third-person and unflagged ones, and an entity with both
        // flags appears in neither.
        if ((fx & RF_THIRD_PERSON) && (mainView || (fx & RF_FIRST_PERSON))) {
            continue;
        }
        if ((fx & RF_FIRST_PERSON) && !(fx & RF_THIRD_PERSON) && !mainView) {
            continue;
        }
        const RefSkeleton& skeleton = ent.e.skeleton;
        if (skeleton.type == 0 || skeleton.numBones <= 0) {
            continue;
        }
        Matrix4 transform;
        MatrixFromVectors(transform, ent.e.axis[0], ent.e.axis[1], ent.e.axis[2], ent.e.origin);
        Matrix4 mvp;
        MatrixMultiply(viewProjection, transform, mvp);
        // Collected as filled triangles, but the caller's polygon line mode shows them as
        // wireframe.
        Shapes shapes(false);
        // At most 256 bones are drawn. The parent check uses the same limit, so a parent beyond it
        // counts as absent.
        int bones = std::min(skeleton.numBones, 256);
        float scale = skeleton.scale;
        for (int b = 0; b < bones; b++) {
            const RefBone& bone = skeleton.bones[b];
            Vec3 pos = bone.origin;
            Vec3 parent{};
            // A bone without a usable parent index is drawn from the skeleton's own origin.
            if (bone.parentIndex >= 0 && bone.parentIndex < bones) {
                parent = skeleton.bones[bone.parentIndex].origin;
            }
            // A bone at the same place as its parent has no direction, and the normalisation below
            // would divide by a zero length.
            if (pos == parent) {
                continue;
            }
            Vec3 axis{pos.x - parent.x, pos.y - parent.y, pos.z - parent.z};
            float length = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
            Vec3 dir{axis.x / length, axis.y / length, axis.z / length};
            // Two unit vectors across the bone.
            Vec3 helper = std::fabs(dir.z) < 0.9f ? Vec3{0, 0, 1} : Vec3{1, 0, 0};
            // The cross product with a helper axis gives a perpendicular. The helper switches from
            // z to x once the bone is nearly vertical, because a cross product of parallel vectors
            // is zero and could not be normalised.
            Vec3 u{dir.y * helper.z - dir.z * helper.y, dir.z * helper.x - dir.x * helper.z,
                   dir.x * helper.y - dir.y * helper.x};
            float ul = std::sqrt(u.x * u.x + u.y * u.y + u.z * u.z);
            u = {u.x / ul, u.y / ul, u.z / ul};
            Vec3 w{dir.y * u.z - dir.z * u.y, dir.z * u.x - dir.x * u.z, dir.x * u.y - dir.y * u.x};
            Vec3 ring[3];
            // Three points 120 degrees apart, a fifth of the way along the bone, at a radius of a
            // tenth of its length. A bone 10 long gets its ring 2 units from the parent with
            // radius 1.
            for (int k = 0; k < 3; k++) {
                float a = DEG2RAD(120.0f * k);
                float c = std::cos(a) * 0.1f * length, s = std::sin(a) * 0.1f * length;
                ring[k] = {parent.x + axis.x * 0.2f + u.x * c + w.x * s, parent.y + axis.y * 0.2f + u.y * c + w.y * s,
                           parent.z + axis.z * 0.2f + u.z * c + w.z * s};
            }
            // The shape is built in unscaled bone space and scaled last, so its proportions do not
            // depend on the skeleton's scale.
            auto scaled = [scale](const Vec3& v) { return Vec3{v.x * scale, v.y * scale, v.z * scale}; };
            Vec3 t1[4] = {scaled(parent), scaled(ring[0]), scaled(ring[1]), scaled(ring[2])};
            Vec3 t2[4] = {scaled(pos), scaled(ring[0]), scaled(ring[1]), scaled(ring[2])};
            // The two tetrahedra share the ring as their base: the short one points to the parent,
            // the long one to the bone, so the shape shows the direction. Colours repeat after 32
            // bones, bone 33 using entry 1.
            shapes.Tetra(t1, debugColors[b & 31]);
            shapes.Tetra(t2, debugColors[b & 31]);
        }
        shapes.Draw(mvp);
    }
}

void ShowLightScissors() {
    const ViewParams& view = RB_State().viewParms;
    // The projection covers the viewport in window pixels, so scissor rectangles can be used as
    // vertex positions without conversion.
    Matrix4 ortho = RB_PassOrtho(static_cast<float>(view.viewportX), static_cast<float>(view.viewportY),
                                 static_cast<float>(view.viewportWidth), static_cast<float>(view.viewportHeight));
    Shapes shapes(true);
    const float white[4] = {1, 1, 1, 1};
    for (int i = 0; i < view.numInteractions; i++) {
        const interaction_t& ia = view.interactions[i];
        // One is taken off the size so that the far edges fall on the last pixel inside: x 10 with
        // width 5 gives edges at 10 and 14.
        float x = ia.scissorX, y = ia.scissorY, w = ia.scissorWidth - 1.0f, h = ia.scissorHeight - 1.0f;
        shapes.Quad({x, y, 0}, {x + w, y, 0}, {x + w, y + h, 0}, {x, y + h, 0}, white);
    }
    shapes.Draw(ortho);
}

void ShowLightInteractions(const Matrix4& viewProjection) {
    const ViewParams& view = RB_State().viewParms;
    LightBatchHooks& hooks = RB_LightBatchHooks();
    const float grey[4] = {0.5f, 0.5f, 0.5f, 1}, cyan[4] = {0, 1, 1, 1}, magenta[4] = {1, 0, 1, 1},
                white[4] = {1, 1, 1, 1};
    // Remembers the colour of the latest world surface. Model and static buffer interactions reuse
    // it, so their boxes depend on the order of the interactions; until a world surface has been
    // met it is all zero.
    float last[4] = {0, 0, 0, 0};
    for (int i = 0; i < view.numInteractions; i++) {
        const interaction_t& ia = view.interactions[i];
        if (!ia.surface || !hooks.surfaceKind) {
            continue;
        }
        // The entity's matrix can differ for each interaction, so each gets its own Shapes object
        // and draw.
        Matrix4 model = LightPasses::ModelMatrix(ia.entity);
        Matrix4 mvp;
        MatrixMultiply(viewProjection, model, mvp);
        Shapes shapes(true);
        LightSurfaceKind kind = hooks.surfaceKind(ia.surface);
        Vec3 b[2];
        switch (kind) {
            case LightSurfaceKind::FACE:
            case LightSurfaceKind::GRID:
            case LightSurfaceKind::TRIANGLES: {
                // Without bounds nothing is collected, and the draw after the switch then does
                // nothing.
                if (!hooks.worldSurfaceBounds || !hooks.worldSurfaceBounds(ia.surface, b)) {
                    break;
                }
                const float* color = kind == LightSurfaceKind::FACE ? grey
                                     : kind == LightSurfaceKind::GRID ? cyan
                                                                      : magenta;
                std::memcpy(last, color, sizeof last);
                shapes.Box({}, b[0], b[1], color);
                Vec3 centre{(b[0].x + b[1].x) * 0.5f, (b[0].y + b[1].y) * 0.5f, (b[0].z + b[1].z) * 0.5f};
                shapes.Marker(centre, 1, white);
                break;
            }
            case LightSurfaceKind::MD3_PROCESSOR:
                if (ia.entity) {
                    shapes.Box({}, ia.entity->localBounds[0], ia.entity->localBounds[1], last);
                }
                break;
            case LightSurfaceKind::STATIC_BUFFER_RANGE:
                if (hooks.worldSurfaceBounds && hooks.worldSurfaceBounds(ia.surface, b)) {
                    shapes.Box({}, b[0], b[1], last);
                }
                break;
            case LightSurfaceKind::OTHER:
                break;
        }
        shapes.Draw(mvp);
    }
}

void ShowLightGrid(const Matrix4& viewProjection) {
    RB_PassTrace("--- r_showLightGrid > 0: Rendering light grid\n");
    DebugGridFrame grid;
    // Needs a world in the scene and a grid to show; otherwise it returns before the GL state is
    // touched.
    if ((RB_State().refdef.rdflags & RDF_NOWORLDMODEL) || !RB_DebugLightGridFrame(grid)) {
        return;
    }
    // Unlike the line views, this one draws filled shapes and lets them write depth.
    GL_State(GLSTATE_DEPTHMASK_TRUE);
    GL_Cull(CT_TWO_SIDED);
    const Vec3& viewOrigin = RB_State().viewParms.orientation.origin;
    Shapes shapes(false);
    for (int z = 0; z < grid.bounds[2]; z++) {
        for (int y = 0; y < grid.bounds[1]; y++) {
            for (int x = 0; x < grid.bounds[0]; x++) {
                Vec3 p;
                int cell[3] = {x, y, z};
                for (int k = 0; k < 3; k++) {
                    // The grid stores the inverse of the cell size, so the position is found by
                    // dividing: with an inverse of 1/64, cell 3 lies 192 units from the origin. An
                    // inverse of zero puts all cells of that axis at the origin.
                    float inverse = grid.inverseSize[k];
                    p[k] = grid.origin[k] + (inverse != 0.0f ? cell[k] / inverse : 0.0f);
                }
                Vec3 d{p.x - viewOrigin.x, p.y - viewOrigin.y, p.z - viewOrigin.z};
                // Compares squared distances to spare a square root; 1048576 is 1024 squared, so
                // only points within 1024 units of the eye are drawn.
                if (d.x * d.x + d.y * d.y + d.z * d.z > 1048576.0f) {
                    continue;
                }
                float point[3] = {p.x, p.y, p.z}, ambient[3], directed[3], dir[3];
                if (!R_SampleLightGrid(point, ambient, directed, dir)) {
                    continue;
                }
                // The arrow points against the sampled direction.
                Vec3 e{-dir[0], -dir[1], -dir[2]};
                Vec3 helper = std::fabs(e.z) < 0.9f ? Vec3{0, 0, 1} : Vec3{1, 0, 0};
                Vec3 u{e.y * helper.z - e.z * helper.y, e.z * helper.x - e.x * helper.z,
                       e.x * helper.y - e.y * helper.x};
                float ul = std::sqrt(u.x * u.x + u.y * u.y + u.z * u.z);
                // A sample with a zero direction gives a zero cross product and is left out, since
                // dividing by this length would yield NaN positions.
                if (ul == 0.0f) {
                    continue;
                }
                u = {u.x / ul, u.y / ul, u.z / ul};
                Vec3 w{e.y * u.z - e.z * u.y, e.z * u.x - e.x * u.z, e.x * u.y - e.y * u.x};
                Vec3 ring[3];
                for (int k = 0; k < 3; k++) {
                    float a = DEG2RAD(120.0f * k);
                    float c = std::cos(a) * 0.8f, s = std::sin(a) * 0.8f;
                    // The ring sits 1.6 units along the arrow with radius 0.8 and the tip is at 8,
                    // the same proportions as a bone in ShowSkeletons.
                    ring[k] = {p.x + e.x * 1.6f + u.x * c + w.x * s, p.y + e.y * 1.6f + u.y * c + w.y * s,
                               p.z + e.z * 1.6f + u.z * c + w.z * s};
                }
                float ambientColor[4] = {ambient[0], ambient[1], ambient[2], 1};
                float directedColor[4] = {directed[0], directed[1], directed[2], 1};
                Vec3 t1[4] = {p, ring[0], ring[1], ring[2]};
                Vec3 tip{p.x + e.x * 8.0f, p.y + e.y * 8.0f, p.z + e.z * 8.0f};
                Vec3 t2[4] = {tip, ring[0], ring[1], ring[2]};
                // The short end at the grid point shows the ambient colour and the long end the
                // directed colour.
                shapes.Tetra(t1, ambientColor);
                shapes.Tetra(t2, directedColor);
                // Each point adds 24 vertexes, so a batch goes out at 9024, after 376 points. This
                // bounds the size of a single draw on large grids.
                if (shapes.Count() > 9000) {
                    shapes.Draw(viewProjection);
                }
            }
        }
    }
    shapes.Draw(viewProjection);
}

// A box of half size 8 at each probe spot, shaded by the reflection
// program with the spot's cube map as seen from the spot itself; then the
// two probes nearest to the eye outlined, the nearest in green.
void ShowCubeProbes(const Matrix4& viewProjection) {
    int mode = r_showCubeProbes.Get();
    if (!RB_ReflectionProbesReady() || (RB_State().refdef.rdflags & (RDF_NOWORLDMODEL | RDF_NOCUBEMAP)) ||
        !gl_reflectionShader) {
        return;
    }
    // Setting 2 asks for the unique list of spots; the nearest-probe lookup below gets the
    // opposite flag, so both use the same selection.
    bool unique = mode == 2;
    GL_State(0);
    GL_Cull(CT_TWO_SIDED);
    GLShader_reflection* program = gl_reflectionShader;
    program->GLCompileMacro_USE_HEIGHTMAP_IN_NORMALMAP::SetEnabled(false);
    program->GLCompileMacro_USE_RELIEF_MAPPING::SetEnabled(false);
    program->GLCompileMacro_USE_VERTEX_SKINNING::SetEnabled(false);
    program->GLCompileMacro_USE_VERTEX_ANIMATION::SetEnabled(false);
    GL_BindProgram(program, 0);
    Matrix4 identity;
    MatrixIdentity(identity);
    // The boxes are built at world positions, so the model matrix is the identity.
    program->SetUniform_ModelMatrix(identity.data());
    program->SetUniform_ModelViewProjectionMatrix(viewProjection.data());
    program->SetUniform_TextureMatrix(identity.data());
    program->SetUniform_InverseLightFactor(R_MapInverseLightFactor());
    GL_BindToTMU(1, R_BuiltinImages().flatImage);
    const float white[4] = {1, 1, 1, 1};
    for (const ReflectionProbeSpot& spot : R_ReflectionProbeSpots(unique)) {
        Shapes box(false);
        box.Marker(spot.position, 8.0f, white);
        // A spot with no cube map gets the black one, so it does not show the map left bound by
        // the spot before.
        GL_BindToTMU(0, spot.cubemap ? spot.cubemap : R_BuiltinImages().blackCubeImage);
        // Moves the shader's eye to the probe for each box, so this uniform and the cube map must
        // both be set before the box is drawn.
        program->SetUniform_ViewOrigin(&spot.position.x);
        // Sent directly and not through Shapes::Draw, which would bind the generic program in
        // place of the reflection program.
        RB_PassDrawVertexes(GL_TRIANGLES, box.Vertexes().data(), static_cast<int>(box.Count()));
    }
    ReflectionProbeSpot nearest[2];
    float weights[2];
    int found = R_NearestCubeProbes(RB_State().viewParms.orientation.origin, nearest, weights, 2, !unique);
    // With the depth function at always, the outlines show even where something stands in front of
    // them.
    GL_State(GLSTATE_POLYMODE_LINE | GLSTATE_DEPTHFUNC_ALWAYS);
    Shapes outlines(true);
    const float colors[2][4] = {{0, 1, 0, 1}, {1, 0, 0, 1}};
    for (int i = 0; i < found; i++) {
        // Half size 9 puts the outline one unit outside the box of half size 8. Index 0 takes the
        // first colour, green, and index 1 red.
        outlines.Marker(nearest[i].position, 9.0f, colors[i]);
    }
    outlines.Draw(viewProjection);
}

// The boxes of the nodes and leaves the last walk visited: inner nodes in
// yellow when visible, else blue (none with setting 2); leaves with
// surfaces in green when visible, else red (none with setting 3), pulled
// forward by the polygon offset so that they win over their parents.
void DrawNodeBoxes(const std::vector<VisitedNodeBox>& boxes, int mode, const Matrix4& mvp) {
    const float yellow[4] = {1, 1, 0, 1}, blue[4] = {0, 0, 1, 1}, green[4] = {0, 1, 0, 1}, red[4] = {1, 0, 0, 1};
    // Inner nodes and leaves are kept apart so that the leaves are drawn after all inner boxes. In
    // the inset, where the depth function is always, this order alone decides which lines stay
    // visible.
    Shapes inner(true), leaves(true);
    for (const VisitedNodeBox& b : boxes) {
        if (!b.leaf && mode != 2) {
            inner.Box({0, 0, 0}, b.mins, b.maxs, b.visible ? yellow : blue);
        } else if (b.leaf && mode != 3 && b.hasSurfaces) {
            leaves.Box({0, 0, 0}, b.mins, b.maxs, b.visible ? green : red);
        }
    }
    inner.Draw(mvp);
    glEnable(GL_POLYGON_OFFSET_LINE);
    GL_PolygonOffset(RB_Float(RB_Vars().r_offsetFactor, -1.0f), RB_Float(RB_Vars().r_offsetUnits, -2.0f));
    leaves.Draw(mvp);
    glDisable(GL_POLYGON_OFFSET_LINE);
}

// The view's frustum from its origin to its far distance: four sides in
// cyan, the near end in blue and the far end in green.
void AddFrustum(Shapes& shapes) {
    const ViewParams& view = RB_State().viewParms;
    const trRefdef_t& rd = RB_State().refdef;
    const Vec3& o = view.orientation.origin;
    const Vec3* axis = view.orientation.axis;
    // The half extent at distance d is d times the tangent of half the angle: a 90 degree field of
    // view gives a tangent of 1, so at distance 100 the side is 100 from the axis.
    float tx = std::tan(DEG2RAD(rd.fov_x) * 0.5f), ty = std::tan(DEG2RAD(rd.fov_y) * 0.5f);
    // The lower limits keep both ends in front of the eye when the view's near or far distance is
    // zero or negative.
    float distances[2] = {std::max(view.zNear, 1.0f), std::max(view.zFar, 2.0f)};
    Vec3 corners[2][4];
    for (int end = 0; end < 2; end++) {
        float d = distances[end];
        const float signs[4][2] = {{1, 1}, {-1, 1}, {-1, -1}, {1, -1}};
        for (int k = 0; k < 4; k++) {
            // Both ends use the same corner order, so corner k of the near end and corner k of the
            // far end lie on one edge of the frustum, which the side quads rely on.
            corners[end][k] = o + axis[0] * d + axis[1] * (signs[k][0] * d * tx) + axis[2] * (signs[k][1] * d * ty);
        }
    }
    const float cyan[4] = {0, 1, 1, 1}, blue[4] = {0, 0, 1, 1}, green[4] = {0, 1, 0, 1};
    for (int k = 0; k < 4; k++) {
        shapes.Quad(corners[0][k], corners[0][(k + 1) % 4], corners[1][(k + 1) % 4], corners[1][k], cyan);
    }
    shapes.Quad(corners[0][0], corners[0][1], corners[0][2], corners[0][3], blue);
    shapes.Quad(corners[1][0], corners[1][1], corners[1][2], corners[1][3], green);
}

void ShowBspNodes(const Matrix4& viewProjection) {
    // The setting is truncated to an integer: 0.5 turns the view on yet gives mode 0, which like 1
    // shows both nodes and leaves.
    int mode = static_cast<int>(r_showBspNodes.Float());
    Vec3 worldMins, worldMaxs;
    if ((RB_State().refdef.rdflags & RDF_NOWORLDMODEL) || !R_WorldBounds(worldMins, worldMaxs)) {
        return;
    }
    // Fetched once and used for both the main view and the inset, so the two show the same walk.
    std::vector<VisitedNodeBox> boxes = R_VisitedNodeBoxes();
    GL_State(GLSTATE_POLYMODE_LINE);
    GL_Cull(CT_TWO_SIDED);
    DrawNodeBoxes(boxes, mode, viewProjection);

    // The inset: the same boxes and the frustum seen from straight above,
    // in a black square of the window.
    const int x = 20, y = 90, size = 300;
    RB_PassViewport(x, y, size, size);
    // Depth writes must be on before the clear, because glClear leaves the depth buffer alone
    // while the depth mask is off.
    GL_State(GLSTATE_DEPTHMASK_TRUE);
    GL_ClearColor(0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    float halfX = (worldMaxs.x - worldMins.x) * 0.5f, halfY = (worldMaxs.y - worldMins.y) * 0.5f;
    // The larger half extent serves both axes, so the map is not distorted, and 5 percent is added
    // as a margin: a world of 4000 by 2000 gives 2000 * 1.05 = 2100. The minimum of 1 keeps the
    // projection valid for a world without extent.
    float half = std::max({halfX, halfY, 1.0f}) * 1.05f;
    float cx = (worldMins.x + worldMaxs.x) * 0.5f, cy = (worldMins.y + worldMaxs.y) * 0.5f;
    // Looking down -z: world x to the right, y up, the highest point nearest.
    Matrix4 above;
    // The depth range is the negated height. Heights from -100 to 500 give near -501 and far 101;
    // the extra unit at each end keeps the range from being empty in a flat world.
    MatrixOrthoProjection(above, cx - half, cx + half, cy - half, cy + half, -worldMaxs.z - 1.0f,
                          -worldMins.z + 1.0f);
    GL_State(GLSTATE_POLYMODE_LINE | GLSTATE_DEPTHFUNC_ALWAYS);
    Shapes frustum(true);
    AddFrustum(frustum);
    // The frustum goes first, so the node boxes drawn next with the depth function at always cover
    // it where they cross.
    frustum.Draw(above);
    DrawNodeBoxes(boxes, mode, above);
    const ViewParams& view = RB_State().viewParms;
    // The inset changed the viewport, so the view's own rectangles are put back for whatever is
    // drawn next.
    GL_SetViewport(view.viewportX, view.viewportY, view.viewportWidth, view.viewportHeight);
    GL_SetScissor(view.scissorX, view.scissorY, view.scissorWidth, view.scissorHeight);
}

// Passes the calls of a replayed bot stream on to the DebugDraw functions. It holds no state; the
// batch lives in the shared state.
class DebugDrawSink : public BotDebugDrawSink {
public:
    void Begin(int kind, float size) override {
        // The kind is a plain integer from the stream, so it is limited to 0 to 3 before the cast
        // to the mode type.
        DebugDraw_Begin(static_cast<debugDrawMode_t>(std::clamp(kind, 0, 3)), size);
    }
    void End() override { DebugDraw_End(); }
    void DepthMask(bool mask) override { GL_DepthMask(mask); }
    void Vertex(const Vec3& position, uint32_t color, const float* st) override {
        float p[3] = {position.x, position.y, position.z};
        DebugDraw_Vertex(p, color, st);
    }
};

}  // namespace

// Each limit is a multiple of its primitive's vertex count: 9998 by 2, 9996 by 4, 9999 by 3. A
// full batch therefore ends on a whole primitive, and the flush in DebugDraw_Vertex never cuts one
// in two.
int DebugDraw_Capacity(debugDrawMode_t mode) {
    switch (mode) {
        case DRAW_MODE_LINES: return 9998;
        case DRAW_MODE_QUADS: return 9996;
        default: return 9999;
    }
}

void DebugDraw_Begin(debugDrawMode_t mode, float size) {
    // Ends the pending tessellation before the state, orientation and program change below, so
    // that its surfaces are not drawn with the debug setup.
    Tess_End();
    DebugDrawState& d = Debug();
    d.mode = mode;
    d.size = std::isfinite(size) ? size : 1.0f;
    d.capacity = DebugDraw_Capacity(mode);
    // Starting again without an end discards the vertexes collected so far; only DebugDraw_End
    // draws them.
    d.vertexes.clear();
    d.vertexes.reserve(static_cast<size_t>(d.capacity));
    d.open = true;
    if (mode == DRAW_MODE_POINTS) {
        glPointSize(std::max(1.0f, d.size));
    } else if (mode == DRAW_MODE_LINES) {
        glLineWidth(LineWidth(d.size));
    }
    if (gl_genericShader) {
        GL_State(GLSTATE_SRCBLEND_SRC_ALPHA | GLSTATE_DSTBLEND_ONE_MINUS_SRC_ALPHA);
        GL_Cull(CT_FRONT_SIDED);
        BackEndState& state = RB_State();
        // This has to come before BindDebugProgram, which reads the model matrix from the
        // orientation.
        state.orientation = state.viewParms.world;
        BindDebugProgram(WorldModelViewProjection(), true);
    }
}

void DebugDraw_Vertex(const float position[3], uint32_t color, const float texCoords[2]) {
    DebugDrawState& d = Debug();
    // Vertexes outside a begin and end pair are dropped silently.
    if (!d.open) {
        return;
    }
    // A full batch is drawn and a new one begun with the same mode and size, so callers can send
    // more vertexes than the capacity allows without noticing.
    if (static_cast<int>(d.vertexes.size()) >= d.capacity) {
        debugDrawMode_t mode = d.mode;
        float size = d.size;
        DebugDraw_End();
        DebugDraw_Begin(mode, size);
    }
    TessVertex v;
    v.xyz = {position[0], position[1], position[2]};
    // The four bytes are copied in memory order, so the first byte of the integer in memory
    // becomes the first colour component; on a little-endian machine that is the lowest byte.
    std::memcpy(v.color, &color, 4);
    if (texCoords) {
        v.texCoords[0] = texCoords[0];
        v.texCoords[1] = texCoords[1];
    }
    v.qtangents[3] = 32767;
    d.vertexes.push_back(v);
}

void DebugDraw_End() {
    DebugDrawState& d = Debug();
    // Makes a second end harmless, which RB_ReplayBotDebugDraw counts on.
    if (!d.open) {
        return;
    }
    d.open = false;
    if (!d.vertexes.empty() && gl_genericShader) {
        if (d.mode == DRAW_MODE_QUADS) {
            // Each four vertexes are one quad: two triangles.
            std::vector<TessVertex> triangles;
            // The integer division drops an incomplete last quad: 10 vertexes give 2 quads, drawn
            // as 12 triangle vertexes.
            size_t quads = d.vertexes.size() / 4;
            triangles.reserve(quads * 6);
            for (size_t q = 0; q < quads; q++) {
                const TessVertex* v = &d.vertexes[q * 4];
                for (int k : {0, 1, 2, 0, 2, 3}) {
                    triangles.push_back(v[k]);
                }
            }
            if (RB_PassDrawVertexes(GL_TRIANGLES, triangles.data(), static_cast<int>(triangles.size()))) {
                d.draws++;
            }
        } else if (RB_PassDrawVertexes(Primitive(d.mode), d.vertexes.data(), static_cast<int>(d.vertexes.size()))) {
            d.draws++;
        }
    }
    d.vertexes.clear();
    // Line width and point size are global GL state, so both return to 1 whichever mode was used.
    glLineWidth(1.0f);
    glPointSize(1.0f);
}

// Counts the batches that DebugDraw_End drew successfully. It grows without being reset here and
// leaves out draws made through Shapes, so compare two readings to measure an interval.
int DebugDraw_DrawCount() {
    return Debug().draws;
}

void RB_ReplayBotDebugDraw(const std::vector<char>& stream) {
    DebugDrawSink sink;
    R_ReplayBotDebugDraw(stream, &sink);
    // Closes and draws a batch that the stream left open; if the stream ended its last batch, this
    // does nothing.
    DebugDraw_End();
}

void RB_RenderDebugUtils() {
    RB_PassTrace("--- RB_RenderDebugUtils ---\n");
    if (!gl_genericShader) {
        return;
    }
    const ViewParams& view = RB_State().viewParms;
    Matrix4 viewProjection;
    // Computed once and shared by the world-space views; the scissor view makes its own pixel
    // projection instead.
    MatrixMultiply(view.projectionMatrix, view.world.modelViewMatrix, viewProjection);
    // Applied again before each line view, since the one before may have changed the state.
    // Without the depth test these lines show through walls. The light grid, cube probe and node
    // views set their own state.
    auto lineState = [] {
        GL_State(GLSTATE_POLYMODE_LINE | GLSTATE_DEPTHTEST_DISABLE);
        GL_Cull(CT_TWO_SIDED);
    };
    // Either setting starts the same function, which checks the shadow level setting itself to
    // choose its colours.
    if (Show(r_showLightTransforms) || Show(r_showShadowLod)) {
        lineState();
        ShowLightTransforms(viewProjection);
    }
    if (Show(r_showEntityTransforms)) {
        lineState();
        ShowEntityTransforms(viewProjection);
    }
    if (Show(r_showSkeleton)) {
        lineState();
        ShowSkeletons(viewProjection);
    }
    if (Show(r_showLightInteractions)) {
        lineState();
        ShowLightInteractions(viewProjection);
    }
    if (Show(r_showLightScissors)) {
        lineState();
        ShowLightScissors();
    }
    if (Show(r_showLightGrid)) {
        ShowLightGrid(viewProjection);
    }
    if ((r_showCubeProbes.Get() != 0)) {
        ShowCubeProbes(viewProjection);
    }
    if (Show(r_showBspNodes)) {
        ShowBspNodes(viewProjection);
    }
    // Leaves a known state with depth writes on, whichever views ran before.
    GL_State(GLSTATE_DEPTHMASK_TRUE);
    RB_PASS_CHECK_ERRORS();
}
