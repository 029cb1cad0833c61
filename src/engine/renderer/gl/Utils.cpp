// GL error reports, the cached polygon mode and clear colour, and the
// vector and tangent-frame utilities every layer uses.

#include <cmath>
#include <utility>

#include "renderer/gl/gl.h"
#include "renderer/gl/GLState.h"
#include "renderer/gl/Vars.h"

using namespace Renderer;

namespace {

// Drains and logs GL errors, filters redundant state calls, and does the vector maths behind
// tangent frames. GL_PolygonMode and GL_ClearColor share the cache from GL_StateCache and reach GL
// only when the request differs from it. R_TriangleTangents derives two texture directions from a
// triangle, and R_BuildTangentFrame turns such directions and a normal into a quaternion of four
// 16-bit integers whose sign tells whether the frame is mirrored.
float Length2(const Vec3& v) {
    return DotProduct(v, v);
}

Vec3 Normalized(Vec3 v) {
    R_NormalizeVector3(v);
    return v;
}

// Null means the code is not listed; GL_ReportErrors then prints it in hexadecimal.
const char* GLErrorName(GLenum error) {
    switch (error) {
        case GL_INVALID_ENUM: return "GL_INVALID_ENUM";
        case GL_INVALID_VALUE: return "GL_INVALID_VALUE";
        case GL_INVALID_OPERATION: return "GL_INVALID_OPERATION";
        case GL_STACK_OVERFLOW: return "GL_STACK_OVERFLOW";
        case GL_STACK_UNDERFLOW: return "GL_STACK_UNDERFLOW";
        case GL_OUT_OF_MEMORY: return "GL_OUT_OF_MEMORY";
        case GL_INVALID_FRAMEBUFFER_OPERATION: return "GL_INVALID_FRAMEBUFFER_OPERATION";
        case GL_TABLE_TOO_LARGE: return "GL_TABLE_TOO_LARGE";
        default: return nullptr;
    }
}

}  // namespace

void GL_ReportErrors(const char* file, int line) {
    if (IntOf(Vars().r_checkGLErrors) <= 0) {
        return;
    }
    // One glGetError call returns and clears a single error, and several may be pending, so the
    // loop runs until GL_NO_ERROR.
    for (GLenum error = glGetError(); error != GL_NO_ERROR; error = glGetError()) {
        const char* name = GLErrorName(error);
        std::string text = name ? name : fmt::sprintf("0x%X", error);
        Log::Warn("OpenGL error %s detected at %s:%d", text, file, line);
    }
}

// Skipping relies on the cache matching GL: a direct glPolygonMode call that bypasses it could
// make a needed change here look redundant.
void GL_PolygonMode(GLenum mode) {
    GLStateCache& cache = GL_StateCache();
    if (cache.polygonFace == GL_FRONT_AND_BACK && cache.polygonMode == mode) {
        return;
    }
    cache.polygonFace = GL_FRONT_AND_BACK;
    cache.polygonMode = mode;
    glPolygonMode(GL_FRONT_AND_BACK, mode);
}

void GL_ClearColor(float r, float g, float b) {
    GLStateCache& cache = GL_StateCache();
    // Alpha is compared too, because the cache may hold a value other than the 1.0 set here.
    if (cache.clearColor[0] == r && cache.clearColor[1] == g && cache.clearColor[2] == b && cache.clearColor[3] == 1.0f) {
        return;
    }
    cache.clearColor[0] = r;
    cache.clearColor[1] = g;
    cache.clearColor[2] = b;
    cache.clearColor[3] = 1.0f;
    glClearColor(r, g, b, 1.0f);
}

// Returns the length from before scaling. A zero vector stays unchanged and returns 0, which lets
// a caller detect it.
float R_NormalizeVector3(Vec3& v) {
    float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    if (length != 0.0f) {
        float inverse = 1.0f / length;
        v.x *= inverse;
        v.y *= inverse;
        v.z *= inverse;
    }
    return length;
}

void R_FastNormalizeVector3(Vec3& v) {
    float lengthSquared = v.x * v.x + v.y * v.y + v.z * v.z;
    if (lengthSquared != 0.0f) {
        float inverse = 1.0f / std::sqrt(lengthSquared);
        v.x *= inverse;
        v.y *= inverse;
        v.z *= inverse;
    }
}

void R_TriangleTangents(Vec3& tangent, Vec3& binormal, const Vec3 xyz[3], const float st[3][2]) {
    float du1 = st[1][0] - st[0][0], dv1 = st[1][1] - st[0][1];
    float du2 = st[2][0] - st[0][0], dv2 = st[2][1] - st[0][1];
    // A negative determinant means the texture runs mirrored across the triangle. Negating the
    // four deltas flips both results, standing in for the division by that determinant; its size
    // is lost in normalising anyway. With edges along x and y and du1 = -1, dv2 = 1, the tangent
    // becomes -x and the binormal +y.
    if (dv2 * du1 - du2 * dv1 < 0.0f) {
        du1 = -du1, dv1 = -dv1, du2 = -du2, dv2 = -dv2;
    }
    Vec3 e1 = xyz[1] - xyz[0], e2 = xyz[2] - xyz[0];
    tangent = e1 * dv2 - e2 * dv1;
    binormal = e2 * du1 - e1 * du2;
    R_NormalizeVector3(tangent);
    R_NormalizeVector3(binormal);
}

// The operand order sets the facing: a at the origin, b on +x and c on +y give -z. Collinear
// points give a zero vector.
Vec3 R_PlaneNormalFromPoints(const Vec3& a, const Vec3& b, const Vec3& c) {
    Vec3 n = CrossProduct(c - a, b - a);
    R_NormalizeVector3(n);
    return n;
}

void R_BuildTangentFrame(const Vec3& tangent, const Vec3& binormal, const Vec3& normal, int16_t q[4]) {
    constexpr float EPS = 0.001f;
    Vec3 N = normal;
    // EPS is held against squared lengths, so it rejects vectors shorter than about 0.032.
    if (Length2(N) < EPS) {
        N = Normalized(CrossProduct(tangent, binormal));
    }
    // Removes the part along N. N is not rescaled here, so a usable normal is expected to arrive
    // at unit length.
    Vec3 T = tangent - N * DotProduct(tangent, N);
    Vec3 B = binormal - N * DotProduct(binormal, N);
    bool badT = Length2(T) < EPS, badB = Length2(B) < EPS;
    if (badT && badB) {
        VectorPerpendicular(T, N);
        B = CrossProduct(N, T);
    } else if (badT) {
        B = Normalized(B);
        T = CrossProduct(B, N);
    } else if (badB) {
        T = Normalized(T);
        B = CrossProduct(N, T);
    } else {
        T = Normalized(T);
        B = Normalized(B);
        // S is the bisector of T and B; opposite vectors cancel out, so a perpendicular in the
        // plane replaces it.
        Vec3 S = T + B;
        if (Length2(S) < EPS) {
            S = CrossProduct(T, N);
        } else {
            S = Normalized(S);
        }
        // P and Q point to either side of S at right angles, so S + P and S + Q lie 45 degrees
        // from it. T at 0 and B at 60 degrees become -15 and 75, sharing the correction equally.
        Vec3 P = B - S * DotProduct(S, B);
        Vec3 Q = T - S * DotProduct(S, T);
        if (Length2(P) < EPS) {
            P = CrossProduct(S, N);
            Q = CrossProduct(N, S);
        }
        P = Normalized(P);
        Q = Normalized(Q);
        B = Normalized(S + P);
        T = Normalized(S + Q);
    }
    // A quaternion can express only a rotation, so a left-handed frame has B flipped here and is
    // marked by the sign at the end.
    bool mirrored = DotProduct(CrossProduct(T, B), N) < 0.0f;
    if (mirrored) {
        B = -B;
    }
    // The rotation taking the axes to T, B and N (its columns), as the
    // vertex programs unpack it: the unit z axis rotated is the normal.
    float m[3][3] = {{T.x, B.x, N.x}, {T.y, B.y, N.y}, {T.z, B.z, N.z}};
    float trace = m[0][0] + m[1][1] + m[2][2];
    float x, y, z, w;
    // The branches pick a component that is well away from zero to divide by. The identity has
    // trace 3, giving s = 0.25 and w = 1.
    if (trace > 0.0f) {
        float s = 0.5f / std::sqrt(trace + 1.0f);
        w = 0.25f / s;
        x = (m[2][1] - m[1][2]) * s;
        y = (m[0][2] - m[2][0]) * s;
        z = (m[1][0] - m[0][1]) * s;
    } else if (m[0][0] > m[1][1] && m[0][0] > m[2][2]) {
        float s = 2.0f * std::sqrt(1.0f + m[0][0] - m[1][1] - m[2][2]);
        w = (m[2][1] - m[1][2]) / s;
        x = 0.25f * s;
        y = (m[0][1] + m[1][0]) / s;
        z = (m[0][2] + m[2][0]) / s;
    } else if (m[1][1] > m[2][2]) {
        float s = 2.0f * std::sqrt(1.0f + m[1][1] - m[0][0] - m[2][2]);
        w = (m[0][2] - m[2][0]) / s;
        x = (m[0][1] + m[1][0]) / s;
        y = 0.25f * s;
        z = (m[1][2] + m[2][1]) / s;
    } else {
        float s = 2.0f * std::sqrt(1.0f + m[2][2] - m[0][0] - m[1][1]);
        w = (m[1][0] - m[0][1]) / s;
        x = (m[0][2] + m[2][0]) / s;
        y = (m[1][2] + m[2][1]) / s;
        z = 0.25f * s;
    }
    // q and -q are the same rotation, so w is made non-negative first, leaving its sign free to
    // carry the mirroring.
    if (w < 0.0f) {
        x = -x, y = -y, z = -z, w = -w;
    }
    float values[4] = {x, y, z, w};
    for (int i = 0; i < 4; i++) {
        q[i] = static_cast<int16_t>(std::nearbyint(std::clamp(values[i], -1.0f, 1.0f) * 32767.0f));
    }
    // Zero has no sign to flip, so w takes the smallest step instead; without it a mirrored
    // half-turn would lose its mark.
    if (q[3] == 0) {
        q[3] = 1;
    }
    // Negation keeps the rotation and makes w negative. The clamp above bounds values to 32767
    // either way, so it cannot overflow.
    if (mirrored) {
        for (int i = 0; i < 4; i++) {
            q[i] = static_cast<int16_t>(-q[i]);
        }
    }
}
