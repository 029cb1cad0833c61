#pragma once

// The class model of GLSL programs: a program class derives from GLShader
// and from one small class per uniform, uniform block, deform stage and
// compile macro; each of those registers itself with the program object
// while it is constructed, so declaration order fixes the uniform numbering
// and the macro bits.
//
// Ownership: a program object owns its permutation records and the GL
// objects in them; uniforms, blocks and macros are parts of the program
// object and end with it. Program objects are owned by the registry.
// Threads: constructed on the main thread while the render thread is idle,
// used afterwards only by the thread that owns the GL context.

#include <GL/glew.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "renderer/gl/GLObjects.h"
#include "renderer/gl/GLState.h"

class ShaderException : public std::runtime_error {
public:
    explicit ShaderException(const std::string& message) : std::runtime_error(message) {}
};

[[noreturn]] void ThrowShaderException(const std::string& message);


constexpr int MAX_SHADER_MACROS = 10;

// One built permutation. Deform permutations link the shader objects of
// their deform-0 sibling and keep none of their own, so each GL name here
// has exactly one owner.
struct GLShaderProgram {
    GLProgram program;
    GLShaderObject vertexShader;
    GLShaderObject fragmentShader;
    GLShaderObject computeShader;
    uint32_t attribs = 0;
    std::vector<GLint> uniformLocations;
    std::vector<GLuint> uniformBlockIndexes;
    std::vector<uint8_t> uniformCache;

    GLShaderProgram() = default;
    GLShaderProgram(GLShaderProgram&& other) noexcept;
    GLShaderProgram& operator=(GLShaderProgram&& other) noexcept;
    GLShaderProgram(const GLShaderProgram&) = delete;
    GLShaderProgram& operator=(const GLShaderProgram&) = delete;
    ~GLShaderProgram();
    // Deletes every GL object and forgets the arrays.
    void Release();
};

struct GLHeader {
    std::string name;
    std::string text;
    uint32_t lineCount = 0;
};

class GLShader;

class GLShaderRegistry {
public:
    GLShaderRegistry();
    GLShaderRegistry(const GLShaderRegistry&) = delete;
    GLShaderRegistry& operator=(const GLShaderRegistry&) = delete;
    ~GLShaderRegistry();

    // Destroys every program, deform vertex shader and queue entry and sets
    // the build time to 0 (the caller clears the global handles).
    void Release();

    std::deque<GLShader*> buildQueue;
    std::vector<std::unique_ptr<GLShader>> programs;
    std::vector<GLShaderObject> deformShaders;
    std::unordered_map<std::string, int> deformStepMap;
    int totalBuildTime = 0;
    uint32_t driverChecksum = 0;
    bool cacheInvalidated = false;

    GLHeader versionDeclaration{"GLVersionDeclaration", "", 0};
    GLHeader computeVersionDeclaration{"GLComputeVersionDeclaration", "", 0};
    GLHeader compatHeader{"GLCompatHeader", "", 0};
    GLHeader vertexHeader{"GLVertexHeader", "", 0};
    GLHeader fragmentHeader{"GLFragmentHeader", "", 0};
    GLHeader computeHeader{"GLComputeHeader", "", 0};
    GLHeader worldHeader{"GLWorldHeader", "", 0};
    GLHeader engineConstants{"GLEngineConstants", "", 0};
};

GLShaderRegistry& shaderRegistry();

class GLUniform {
public:
    GLUniform(const GLUniform&) = delete;
    GLUniform& operator=(const GLUniform&) = delete;
    virtual ~GLUniform() = default;
    // Copies the stored value to p; returns the position after it.
    virtual uint8_t* WriteMaterialValue(uint8_t* p) const { return p; }
    virtual uint32_t MaterialValueSize() const { return 0; }

    GLShader* owner;
    std::string name;
    std::string type;
    uint32_t std430Size;
    uint32_t std430Alignment;
    bool global;
    int arrayLength;
    bool isTexture;
    uint32_t cacheOffset = 0;
    uint32_t locationSlot = 0;

protected:
    GLUniform(GLShader* owner, const char* name, const char* type, uint32_t size, uint32_t alignment, bool global,
              int arrayLength = 0, bool isTexture = false);

    // True when the value only goes to the stored copy (material buffer).
    bool StoresOnly() const;
    // The selected permutation, or null when none is.
    GLShaderProgram* Selected() const;
    GLint Location() const;
    uint8_t* CacheEntry() const;
};

class GLUniformBlock {
public:
    GLUniformBlock(GLShader* owner, const char* name);
    GLUniformBlock(const GLUniformBlock&) = delete;
    GLUniformBlock& operator=(const GLUniformBlock&) = delete;
    // Binds the buffer at the binding point equal to the block index.
    void BindBuffer(GLuint buffer) const;

    GLShader* owner;
    std::string name;
    uint32_t blockIndex = 0;
};

class GLCompileMacro {
public:
    GLCompileMacro(const GLCompileMacro&) = delete;
    GLCompileMacro& operator=(const GLCompileMacro&) = delete;
    virtual const char* MacroName() const = 0;
    virtual int MacroKind() const = 0;
    virtual bool ConflictsWith(uint32_t bits, const std::vector<GLCompileMacro*>& macros) const;
    virtual bool LacksRequirement(uint32_t bits, const std::vector<GLCompileMacro*>& macros) const;
    virtual uint32_t RequiredVertexAttribs() const { return 0; }
    virtual ~GLCompileMacro() = default;

    void SetEnabled(bool enable);
    bool IsEnabled() const;

    uint32_t bit;
    GLShader* owner;

protected:
    explicit GLCompileMacro(GLShader* owner);
    // True when a macro of one of the kinds has its bit set.
    static bool AnySet(uint32_t bits, const std::vector<GLCompileMacro*>& macros, std::initializer_list<int> kinds);
};

class GLShader {
public:
    GLShader(std::string name, std::string sourceName, uint32_t vertexAttribs, bool materialSystem,
             bool hasVertex, bool hasFragment, bool hasCompute);
    GLShader(std::string name, uint32_t vertexAttribs, bool hasVertex, bool hasFragment, bool hasCompute);
    GLShader(const GLShader&) = delete;
    GLShader& operator=(const GLShader&) = delete;
    virtual ~GLShader() = default;

    virtual void AppendProgramMacros(std::string& macros) const;
    virtual void BindSamplerUnits(GLShaderProgram& program) const;

    // The macro text of the bits; false for an invalid combination.
    bool GetMacroNames(uint32_t bits, std::string& out) const;
    // Selects (building when missing) the permutation of the active macros
    // and deform index; throws ShaderException. Returns the program object.
    GLuint SelectPermutation(int deformIndex);
    uint32_t BindVertexAttribs() const;
    uint8_t* WriteUniformsToMaterialBuffer(uint8_t* p) const;

    uint32_t MacroCount() const { return static_cast<uint32_t>(compileMacros.size()); }
    // p = m + d * 2^n for the active macros.
    uint32_t PermutationIndex(int deformIndex) const;

    void RegisterUniform(GLUniform* uniform);
    void RegisterUniformBlock(GLUniformBlock* block);
    void RegisterCompileMacro(GLCompileMacro* macro);

    std::string name;
    std::string sourceName;
    bool isMaterialSystem;
    uint32_t materialStructSize = 0;
    uint32_t materialStructPadding = 0;
    uint32_t samplerCount = 0;
    uint32_t activeMacros = 0;
    uint32_t sourceChecksum = 0;
    GLShaderProgram* selectedPermutation = nullptr;
    uint32_t vertexAttribsRequired;
    uint32_t vertexAttribsRuntime = 0;
    GLShaderRegistry* registry;
    bool hasVertexShader;
    std::string vertexShaderText;
    bool hasFragmentShader;
    std::string fragmentShaderText;
    bool hasComputeShader;
    std::string computeShaderText;
    // A deque: growing it keeps every record where it is, so the selected
    // permutation and the current GL program stay valid.
    std::deque<GLShaderProgram> permutations;
    uint32_t uniformCacheSize = 0;
    std::vector<GLUniform*> uniforms;
    std::vector<GLUniformBlock*> uniformBlocks;
    std::vector<GLCompileMacro*> compileMacros;
};

// A program class: GLShader first, then its members in declaration order.
template <typename... Members>
class GLProgramClass : public GLShader, public Members... {
protected:
    template <typename... Args>
    explicit GLProgramClass(Args&&... args) : GLShader(std::forward<Args>(args)...), Members(this)... {}
};

// Makes the permutation current in GL and in the program; builds it when
// missing. Throws ShaderException.
void GL_BindProgram(GLShader* shader, int deformIndex);
