/*
 * Takes a uniform value from its setter to GL or to a stored copy, and later copies stored values
 * into a material buffer. Scalars, short vectors and the single matrix share one path, which
 * compares against the program's cache before it sends; arrays and samplers skip that comparison.
 * The material writers read the members, which outside the samplers are filled only in programs
 * that store, so a value must be set before it is written. Each writer returns the position of the
 * next value, so calls chain over one buffer. The last two setters first derive their value from
 * render state numbers.
 */
#include "renderer/programs/Uniforms.h"

#include <cstring>

#include "core/core.h"
#include "renderer/gl/Vars.h"
#include "renderer/programs/GLSLCaps.h"
#include "renderer/programs/ProgramServices.h"
#include "renderer/programs/UniformClasses.h"

namespace {

// Callers test TraceEnabled() first, so no string is formatted while tracing is off.
void Trace(const std::string& text) { GLSLServices::LogTraceComment(text); }

// How the program's cache compares a value with the one it holds: element
// by element as GL does (0.0 and -0.0 are the same), or bit for bit.
enum class Compare { VALUES, BITS };

template <typename T, size_t N, Compare C>
bool SameAsCached(const uint8_t* entry, const T* v) {
    if constexpr (C == Compare::BITS) {
        // Here 0.0 and -0.0 differ, while a NaN matches a NaN of the same bits and is not sent
        // twice.
        return memcmp(entry, v, sizeof(T) * N) == 0;
    } else {
        // The entry is a plain byte pointer, so it is copied into a typed array instead of being
        // cast, which keeps alignment and aliasing rules intact.
        T cached[N];
        memcpy(cached, entry, sizeof cached);
        for (size_t i = 0; i < N; ++i) {
            // A NaN differs even from itself, so a value holding one is sent on every call.
            if (cached[i] != v[i]) {
                return false;
            }
        }
        return true;
    }
}

// The path of every cached kind: while the program only records values (for
// the material system) the value is stored; otherwise it goes to GL unless
// the program's cache already holds it.
template <typename T, size_t N, Compare C, typename Entry, typename Send>
void SetThroughCache(bool storesOnly, Entry cacheEntry, T* stored, const T* v, Send send) {
    // Returning here means a storing program touches neither the cache nor GL: cacheEntry and send
    // are not called.
    if (storesOnly) {
        memcpy(stored, v, sizeof(T) * N);
        return;
    }
    uint8_t* entry = cacheEntry();
    // Without an entry the value is dropped: it is not sent, and `stored` keeps what it had.
    if (!entry || SameAsCached<T, N, C>(entry, v)) {
        return;
    }
    // Entry and GL state must change together. A value given to GL by another route would leave
    // the entry stale, and a later Set of the old value would be skipped.
    memcpy(entry, v, sizeof(T) * N);
    send();
}

// A material value: `size` bytes of the value, then the next slot `stride`
// bytes on.
uint8_t* WriteValue(uint8_t* p, const void* value, size_t size, size_t stride) {
    // Bytes between `size` and `stride` are not touched, so the buffer keeps whatever it held
    // there.
    memcpy(p, value, size);
    return p + stride;
}

}  // namespace

void GLUniform1i::Set(int value) {
    // The trace comes before the cache check, so a call that ends up sending nothing is logged
    // too.
    if (GLSLServices::TraceEnabled()) {
        Trace(fmt::sprintf("GLSL_SetUniform1i( %s, shader: %s, value: %d ) ---\n", name, owner->name, value));
    }
    // Location() sits inside the lambda and is therefore asked for only when a value is really
    // sent.
    SetThroughCache<int, 1, Compare::VALUES>(
        StoresOnly(), [this] { return CacheEntry(); }, &value_, &value, [&] { glUniform1i(Location(), value); });
}

uint8_t* GLUniform1i::WriteMaterialValue(uint8_t* p) const { return WriteValue(p, &value_, 4, 4); }

void GLUniform1ui::Set(uint32_t value) {
    if (GLSLServices::TraceEnabled()) {
        Trace(fmt::sprintf("GLSL_SetUniform1ui( %s, shader: %s, value: %u ) ---\n", name, owner->name, value));
    }
    SetThroughCache<uint32_t, 1, Compare::VALUES>(
        StoresOnly(), [this] { return CacheEntry(); }, &value_, &value, [&] { glUniform1ui(Location(), value); });
}

uint8_t* GLUniform1ui::WriteMaterialValue(uint8_t* p) const { return WriteValue(p, &value_, 4, 4); }

uint8_t* GLUniform1Bool::WriteMaterialValue(uint8_t* p) const {
    // Only the low byte goes out. The slot still takes four bytes, and the other three stay as
    // they were.
    uint8_t byte = static_cast<uint8_t>(Value() & 0xff);
    return WriteValue(p, &byte, 1, 4);
}

void GLUniform1f::Set(float value) {
    if (GLSLServices::TraceEnabled()) {
        Trace(fmt::sprintf("GLSL_SetUniform1f( %s, shader: %s, value: %f ) ---\n", name, owner->name, value));
    }
    SetThroughCache<float, 1, Compare::VALUES>(
        StoresOnly(), [this] { return CacheEntry(); }, &value_, &value, [&] { glUniform1f(Location(), value); });
}

uint8_t* GLUniform1f::WriteMaterialValue(uint8_t* p) const { return WriteValue(p, &value_, 4, 4); }

void GLUniform2f::Set(const float* v) {
    if (GLSLServices::TraceEnabled()) {
        Trace(fmt::sprintf("GLSL_SetUniform2f( %s, shader: %s, value: [ %f, %f ] ) ---\n", name, owner->name, v[0],
                           v[1]));
    }
    // `v` must point at two floats. It is read only during the call, since the lambda runs before
    // SetThroughCache returns.
    SetThroughCache<float, 2, Compare::VALUES>(
        StoresOnly(), [this] { return CacheEntry(); }, value_, v, [&] { glUniform2f(Location(), v[0], v[1]); });
}

uint8_t* GLUniform2f::WriteMaterialValue(uint8_t* p) const { return WriteValue(p, value_, 8, 8); }

void GLUniform3f::Set(const float* v) {
    if (GLSLServices::TraceEnabled()) {
        Trace(fmt::sprintf("GLSL_SetUniform3f( %s, shader: %s, value: [ %f, %f, %f ] ) ---\n", name, owner->name,
                           v[0], v[1], v[2]));
    }
    SetThroughCache<float, 3, Compare::VALUES>(StoresOnly(), [this] { return CacheEntry(); }, value_, v,
                                               [&] { glUniform3f(Location(), v[0], v[1], v[2]); });
}

// std430 aligns a vec3 to four words: the fourth is left as it was.
uint8_t* GLUniform3f::WriteMaterialValue(uint8_t* p) const { return WriteValue(p, value_, 12, 16); }

void GLUniform4f::Set(const float* v) {
    if (GLSLServices::TraceEnabled()) {
        Trace(fmt::sprintf("GLSL_SetUniform4f( %s, shader: %s, value: [ %f, %f, %f, %f ] ) ---\n", name,
                           owner->name, v[0], v[1], v[2], v[3]));
    }
    // Bit patterns: -0.0 after 0.0 is sent again.
    SetThroughCache<float, 4, Compare::BITS>(StoresOnly(), [this] { return CacheEntry(); }, value_, v,
                                             [&] { glUniform4f(Location(), v[0], v[1], v[2], v[3]); });
}

uint8_t* GLUniform4f::WriteMaterialValue(uint8_t* p) const { return WriteValue(p, value_, 16, 16); }

void GLUniform4fv::Set(int numV, const float* v) {
    if (GLSLServices::TraceEnabled()) {
        Trace(fmt::sprintf("GLSL_SetUniform4fv( %s, shader: %s, numV: %d ) ---\n", name, owner->name, numV));
    }
    // A zero or negative count leaves both the stored array and GL alone; it would also become a
    // huge size in the cast below.
    if (numV <= 0) {
        return;
    }
    // Extra elements are cut off, which keeps the copy below inside value_.
    if (numV > arrayLength) {
        numV = arrayLength;
    }
    if (StoresOnly()) {
        // An element is four floats, 16 bytes: numV 3 copies 48 bytes. Elements past numV keep
        // their earlier values.
        memcpy(value_.data(), v, static_cast<size_t>(numV) * 16);
        return;
    }
    // No comparison with earlier values happens here, so a selected program gets the array on
    // every call.
    if (Selected()) {
        glUniform4fv(Location(), numV, v);
    }
}

uint8_t* GLUniform4fv::WriteMaterialValue(uint8_t* p) const {
    // The whole declared array is written, however few elements the last Set gave: a count of 3
    // takes 12 floats, 48 bytes.
    size_t bytes = value_.size() * sizeof(float);
    return WriteValue(p, value_.data(), bytes, bytes);
}

GLUniformMatrix4f::GLUniformMatrix4f(GLShader* owner_, const char* name_, bool global_)
    : GLUniform(owner_, name_, "mat4", 16, 4, global_) {
    for (int i = 0; i < 16; ++i) {
        // Indexes 0, 5, 10 and 15 form the diagonal, so the matrix starts as the identity.
        value_[i] = (i % 5 == 0) ? 1.0f : 0.0f;
    }
}

void GLUniformMatrix4f::Set(const float* m, bool transpose) {
    if (GLSLServices::TraceEnabled()) {
        Trace(fmt::sprintf("GLSL_SetUniformMatrix4f( %s, shader: %s, transpose: %d, [ %f, %f, %f, %f, %f, %f, %f, "
                           "%f, %f, %f, %f, %f, %f, %f, %f, %f ] ) ---\n",
                           name, owner->name, transpose ? 1 : 0, m[0], m[1], m[2], m[3], m[4], m[5], m[6], m[7],
                           m[8], m[9], m[10], m[11], m[12], m[13], m[14], m[15]));
    }
    // All 16 floats are compared, and one changed element sends the whole matrix again.
    SetThroughCache<float, 16, Compare::VALUES>(
        StoresOnly(), [this] { return CacheEntry(); }, value_, m,
        [&] { glUniformMatrix4fv(Location(), 1, transpose ? GL_TRUE : GL_FALSE, m); });
}

uint8_t* GLUniformMatrix4f::WriteMaterialValue(uint8_t* p) const { return WriteValue(p, value_, 64, 64); }

void GLUniformMatrix4fv::Set(int numMatrices, bool transpose, const float* m) {
    if (GLSLServices::TraceEnabled()) {
        Trace(fmt::sprintf("GLSL_SetUniformMatrix4fv( %s, shader: %s, numMatrices: %d, transpose: %d ) ---\n", name,
                           owner->name, numMatrices, transpose ? 1 : 0));
    }
    if (numMatrices <= 0) {
        return;
    }
    if (numMatrices > arrayLength) {
        numMatrices = arrayLength;
    }
    if (StoresOnly()) {
        // A matrix is 16 floats, 64 bytes. The floats are stored in the order given.
        memcpy(value_.data(), m, static_cast<size_t>(numMatrices) * 64);
        return;
    }
    if (Selected()) {
        glUniformMatrix4fv(Location(), numMatrices, transpose ? GL_TRUE : GL_FALSE, m);
    }
}

uint8_t* GLUniformMatrix4fv::WriteMaterialValue(uint8_t* p) const {
    size_t bytes = value_.size() * sizeof(float);
    return WriteValue(p, value_.data(), bytes, bytes);
}

// The sizes are fixed at construction from bindlessTexturesAvailable, so the capability record
// must be filled before any sampler uniform is created.
GLUniformSampler::GLUniformSampler(GLShader* owner_, const char* name_, const char* type_, bool global_)
    : GLUniform(owner_, name_, type_, glslCaps().bindlessTexturesAvailable ? 2 : 1,
                glslCaps().bindlessTexturesAvailable ? 2 : 1, global_, 0, true) {}

void GLUniformSampler::SetHandle(uint64_t handle) {
    // Unlike the other setters, this one stores its value in every program, whether or not it is
    // also sent.
    handle_ = handle;
    // A material-system program sends only its global samplers here; the handles of the others
    // reach the buffer through WriteMaterialValue. The last test covers a driver without the entry
    // point.
    if (glslCaps().usingBindlessTextures && (global || !owner->isMaterialSystem) && Selected() &&
        glUniformHandleui64ARB) {
        glUniformHandleui64ARB(Location(), handle);
    }
}

uint8_t* GLUniformSampler::WriteMaterialValue(uint8_t* p) const {
    // With bindless textures in use the slot is the 64-bit handle; otherwise it is one 32-bit
    // word, and the writer moves on by 4 instead of 8.
    if (glslCaps().usingBindlessTextures) {
        return WriteValue(p, &handle_, 8, 8);
    }
    return WriteValue(p, &value_, 4, 4);
}

// Encodes the alpha test as one number t, where a fragment is discarded when |alpha + t| <= 1. The
// three masked bits choose the test, and the examples below take alpha in [0, 1].
void u_AlphaThreshold::SetUniform_AlphaTest(uint32_t stateBits) {
    // Scales the entity alpha so that 255 becomes about 1.0.
    float a = static_cast<float>(GLSLServices::CurrentEntityAlpha()) * 0.003921569f;
    float threshold;
    switch (stateBits & 0x3800000u) {
    case 0x0800000u:
        // With t = 1.0 only alpha 0 is discarded; with 0.5 everything up to alpha 0.5 is.
        threshold = Renderer::r_dpBlend.Get() ? 0.5f : 1.0f;
        break;
    case 0x1000000u:
        // |alpha - 1.5| <= 1 holds from alpha 0.5 upward, so the lower half is kept.
        threshold = -1.5f;
        break;
    case 0x1800000u:
        // |alpha + 0.5| <= 1 holds up to alpha 0.5, so the upper half is kept.
        threshold = 0.5f;
        break;
    case 0x2000000u:
        // |alpha + t| <= 1 with t = -1 - a holds for alpha in [a, 2 + a]:
        // alpha at least a is discarded, alpha below a kept.
        threshold = -1.0f - a;
        break;
    case 0x2800000u:
        // The opposite of the case above: alpha up to a is discarded. For a = 0.5 this gives 0.5,
        // the same as the fixed threshold.
        threshold = 1.0f - a;
        break;
    default:
        // The condition would need alpha <= -0.5, so nothing is discarded.
        threshold = 1.5f;
        break;
    }
    Set(threshold);
}

// Sets the uniform and also the program's ATTR_COLOR bit, so the two agree on whether vertex
// colours are used.
void u_ColorModulate::SetUniform_ColorModulate(int colorGen, int alphaGen) {
    if (GLSLServices::TraceEnabled()) {
        Trace(fmt::sprintf(
            "--- u_ColorModulate::SetUniform_ColorModulate( program = %s, colorGen = %s, alphaGen = %s ) ---\n",
            owner->name, std::to_string(colorGen), std::to_string(alphaGen)));
    }
    // Modes not tested below leave their part at 0. For example, colorGen 5 with alphaGen 4 gives
    // {1, 1, 1, -1}.
    float v[4] = {0, 0, 0, 0};
    bool needsColor = false;
    if (colorGen == 5) {
        v[0] = v[1] = v[2] = 1.0f;
        needsColor = true;
    } else if (colorGen == 6) {
        v[0] = v[1] = v[2] = -1.0f;
        needsColor = true;
    }
    if (alphaGen == 3) {
        v[3] = 1.0f;
        needsColor = true;
    } else if (alphaGen == 4) {
        v[3] = -1.0f;
        needsColor = true;
    }
    // The bit is set or cleared on every call, even when Set then finds the value cached, so
    // nothing lingers from the previous call.
    if (needsColor) {
        owner->vertexAttribsRuntime |= ATTR_COLOR;
    } else {
        owner->vertexAttribsRuntime &= ~ATTR_COLOR;
    }
    Set(v);
}
