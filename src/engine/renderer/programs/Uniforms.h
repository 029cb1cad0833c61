/*
 * Gives each GLSL type a class over GLUniform that pairs a typed setter with a typed stored value.
 * The constructors tell the base the GLSL type name and its size and alignment in words. Set
 * either stores or sends, and WriteMaterialValue later copies the stored value into a buffer and
 * returns where the next one goes. Value() reads the stored member, so in a program that sends
 * straight to GL it does not follow Set. The inline functions at the end only forward to the
 * setters.
 */
#pragma once

// The uniform kinds: how a value reaches GL (skipped when the permutation's
// value cache already holds it), how material-system programs only store it
// for the material buffer, and the trace line of each setter.
//
// Threads: the thread that owns the GL context; the program's selected
// permutation must be the one bound.

#include <array>
#include <cstdint>
#include <vector>

#include "renderer/programs/GLShader.h"

// Also the base of the bool kind, which reuses its setter, cache comparison and stored int.
class GLUniform1i : public GLUniform {
public:
    GLUniform1i(GLShader* owner, const char* name, bool global) : GLUniform(owner, name, "int", 1, 1, global) {}
    void Set(int value);
    int Value() const { return value_; }
    uint8_t* WriteMaterialValue(uint8_t* p) const override;
    uint32_t MaterialValueSize() const override { return 4; }

protected:
    // Lets a derived kind pass its own GLSL type name while keeping the one-word layout.
    GLUniform1i(GLShader* owner, const char* name, const char* type, bool global)
        : GLUniform(owner, name, type, 1, 1, global) {}
    int value_ = 0;
};

// Kept apart from the int kind because GL raises an error when glUniform1i is used on a uint
// uniform.
class GLUniform1ui : public GLUniform {
public:
    GLUniform1ui(GLShader* owner, const char* name, bool global) : GLUniform(owner, name, "uint", 1, 1, global) {}
    void Set(uint32_t value);
    uint32_t Value() const { return value_; }
    uint8_t* WriteMaterialValue(uint8_t* p) const override;
    uint32_t MaterialValueSize() const override { return 4; }

private:
    uint32_t value_ = 0;
};

// Set through the integer operation; writes one byte into the material
// buffer and advances four.
class GLUniform1Bool : public GLUniform1i {
public:
    GLUniform1Bool(GLShader* owner, const char* name, bool global) : GLUniform1i(owner, name, "bool", global) {}
    // Hides the int setter rather than overriding it, as Set is not virtual. A call through a
    // GLUniform1i pointer, as in GLSL_SetUniform1i, therefore stores or sends the int as it is,
    // without the reduction to 0 or 1.
    void Set(bool value) { GLUniform1i::Set(value ? 1 : 0); }
    uint8_t* WriteMaterialValue(uint8_t* p) const override;
};

class GLUniform1f : public GLUniform {
public:
    GLUniform1f(GLShader* owner, const char* name, bool global) : GLUniform(owner, name, "float", 1, 1, global) {}
    void Set(float value);
    float Value() const { return value_; }
    uint8_t* WriteMaterialValue(uint8_t* p) const override;
    uint32_t MaterialValueSize() const override { return 4; }

private:
    float value_ = 0.0f;
};

class GLUniform2f : public GLUniform {
public:
    // The unnamed flag is accepted but ignored: the base is told false, so a vec2 is not
    // registered as global.
    GLUniform2f(GLShader* owner, const char* name, bool = false) : GLUniform(owner, name, "vec2", 2, 2, false) {}
    void Set(const float* v);
    const float* Value() const { return value_; }
    uint8_t* WriteMaterialValue(uint8_t* p) const override;
    uint32_t MaterialValueSize() const override { return 8; }

private:
    float value_[2] = {0, 0};
};

class GLUniform3f : public GLUniform {
public:
    // Three words of data with an alignment of four, unlike the other vectors, where both numbers
    // are equal.
    GLUniform3f(GLShader* owner, const char* name, bool global) : GLUniform(owner, name, "vec3", 3, 4, global) {}
    void Set(const float* v);
    const float* Value() const { return value_; }
    uint8_t* WriteMaterialValue(uint8_t* p) const override;
    // Counts the value alone; WriteMaterialValue moves on by 16.
    uint32_t MaterialValueSize() const override { return 12; }

private:
    float value_[3] = {0, 0, 0};
};

class GLUniform4f : public GLUniform {
public:
    // As with the vec2, the flag is ignored and the base is told false.
    GLUniform4f(GLShader* owner, const char* name, bool = false) : GLUniform(owner, name, "vec4", 4, 4, false) {}
    void Set(const float* v);
    // Points into the object, so it is valid only as long as the uniform and shows later stored
    // values.
    const float* Value() const { return value_; }
    uint8_t* WriteMaterialValue(uint8_t* p) const override;
    uint32_t MaterialValueSize() const override { return 16; }

private:
    float value_[4] = {0, 0, 0, 0};
};

class GLUniform4fv : public GLUniform {
public:
    // The same count goes to the base and sizes the storage, four floats per element: a count of 4
    // gives 16 floats, all zero. It must not be negative, as the cast would turn it into a huge
    // size.
    GLUniform4fv(GLShader* owner, const char* name, int count)
        : GLUniform(owner, name, "vec4", 4, 4, false, count), value_(static_cast<size_t>(count) * 4, 0.0f) {}
    // Sends numV elements; stores at most the declared count.
    void Set(int numV, const float* v);
    const float* Value() const { return value_.data(); }
    uint8_t* WriteMaterialValue(uint8_t* p) const override;

private:
    // Sized once in the constructor; Set copies into it and does not resize it.
    std::vector<float> value_;
};

class GLUniformMatrix4f : public GLUniform {
public:
    GLUniformMatrix4f(GLShader* owner, const char* name, bool global);
    // `m` must point at 16 floats. The flag is passed on to GL when the matrix is sent; a storing
    // program copies the floats as given.
    void Set(const float* m, bool transpose = false);
    const float* Value() const { return value_; }
    uint8_t* WriteMaterialValue(uint8_t* p) const override;
    uint32_t MaterialValueSize() const override { return 64; }

private:
    // Has no initialiser here because the constructor fills it with the identity.
    float value_[16];
};

class GLUniformMatrix4fv : public GLUniform {
public:
    // Elements start as all zeros, not as the identity the single matrix starts with.
    GLUniformMatrix4fv(GLShader* owner, const char* name, int count)
        : GLUniform(owner, name, "mat4", 16, 4, false, count), value_(static_cast<size_t>(count) * 16, 0.0f) {}
    // Counts above the declared length are cut to it, and counts of zero or less do nothing. `m`
    // must hold 16 floats for each matrix that remains.
    void Set(int numMatrices, bool transpose, const float* m);
    const float* Value() const { return value_.data(); }
    uint8_t* WriteMaterialValue(uint8_t* p) const override;

private:
    std::vector<float> value_;
};

// Holds a 64-bit texture handle instead of a number to be compared: SetHandle stores it each time,
// and sends it only while bindless textures are in use.
class GLUniformSampler : public GLUniform {
public:
    GLUniformSampler(GLShader* owner, const char* name, const char* type, bool global);
    void SetHandle(uint64_t handle);
    // Returns the last handle set in any kind of program, unlike Value() of the other kinds.
    uint64_t Handle() const { return handle_; }
    uint8_t* WriteMaterialValue(uint8_t* p) const override;
    uint32_t MaterialValueSize() const override { return 8; }

private:
    uint64_t handle_ = 0;
    uint32_t value_ = 0;
};

// This and the sampler kinds below differ only in the GLSL type name they pass on; storing,
// sending and writing come from GLUniformSampler.
class GLUniformSampler2D : public GLUniformSampler {
public:
    GLUniformSampler2D(GLShader* owner, const char* name, bool global)
        : GLUniformSampler(owner, name, "sampler2D", global) {}
};
class GLUniformSampler3D : public GLUniformSampler {
public:
    GLUniformSampler3D(GLShader* owner, const char* name, bool global)
        : GLUniformSampler(owner, name, "sampler3D", global) {}
};

// The tile lists hold light numbers: an integer texture.
class GLUniformUSampler3D : public GLUniformSampler {
public:
    GLUniformUSampler3D(GLShader* owner, const char* name, bool global)
        : GLUniformSampler(owner, name, "usampler3D", global) {}
};
class GLUniformSamplerCube : public GLUniformSampler {
public:
    GLUniformSamplerCube(GLShader* owner, const char* name, bool global)
        : GLUniformSampler(owner, name, "samplerCube", global) {}
};

// The setters by their system names.
inline void GLSL_SetUniform1i(GLUniform1i* u, int v) { u->Set(v); }
inline void GLSL_SetUniform1ui(GLUniform1ui* u, uint32_t v) { u->Set(v); }
inline void GLSL_SetUniform1f(GLUniform1f* u, float v) { u->Set(v); }
inline void GLSL_SetUniform2f(GLUniform2f* u, const float* v) { u->Set(v); }
inline void GLSL_SetUniform3f(GLUniform3f* u, const float* v) { u->Set(v); }
inline void GLSL_SetUniform4f(GLUniform4f* u, const float* v) { u->Set(v); }
// `v` must hold four floats for each element that is used.
inline void GLSL_SetUniform4fv(GLUniform4fv* u, int numV, const float* v) { u->Set(numV, v); }
// Takes the flag before the matrix, the reverse of GLUniformMatrix4f::Set.
inline void GLSL_SetUniformMatrix4f(GLUniformMatrix4f* u, bool transpose, const float* m) { u->Set(m, transpose); }
inline void GLSL_SetUniformMatrix4fv(GLUniformMatrix4fv* u, int n, bool transpose, const float* m) {
    u->Set(n, transpose, m);
}
// Unlike the other setters, SetHandle writes no trace line.
inline void GLSL_SetUniformHandle64(GLUniformSampler* u, uint64_t handle) { u->SetHandle(handle); }
