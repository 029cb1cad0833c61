/*
 * Implements the shared machinery of GLSL program objects: registration of their parts, macro
 * bits, permutation numbering and the lifetime of GL names. Uniforms, blocks and macros add
 * themselves to their owner while being constructed, and later reach GL through the owner's
 * selected permutation. Macro switches change the owner's active bits; the permutation index is
 * computed from those bits and the deform index. The registry owns the programs and the deform
 * shaders, and tells a release with a live context from the teardown at process exit.
 */
#include "renderer/programs/GLShader.h"

#include "core/core.h"
#include "renderer/programs/GLSLCaps.h"

void ThrowShaderException(const std::string& message) { throw ShaderException(message); }

GLShaderProgram::GLShaderProgram(GLShaderProgram&& other) noexcept
    : program(std::move(other.program)),
      vertexShader(std::move(other.vertexShader)),
      fragmentShader(std::move(other.fragmentShader)),
      computeShader(std::move(other.computeShader)),
      attribs(other.attribs),
      uniformLocations(std::move(other.uniformLocations)),
      uniformBlockIndexes(std::move(other.uniformBlockIndexes)),
      uniformCache(std::move(other.uniformCache)) {}

// The old GL objects are released before the new ones are taken over. The self-check matters
// because Release would otherwise empty the source as well.
GLShaderProgram& GLShaderProgram::operator=(GLShaderProgram&& other) noexcept {
    if (this != &other) {
        Release();
        program = std::move(other.program);
        vertexShader = std::move(other.vertexShader);
        fragmentShader = std::move(other.fragmentShader);
        computeShader = std::move(other.computeShader);
        attribs = other.attribs;
        uniformLocations = std::move(other.uniformLocations);
        uniformBlockIndexes = std::move(other.uniformBlockIndexes);
        uniformCache = std::move(other.uniformCache);
    }
    return *this;
}

GLShaderProgram::~GLShaderProgram() { Release(); }

// Clearing the location array makes a uniform's Location return -1 for a released permutation. The
// attribs value is left as it is.
void GLShaderProgram::Release() {
    program.Reset();
    vertexShader.Reset();
    fragmentShader.Reset();
    computeShader.Reset();
    uniformLocations.clear();
    uniformBlockIndexes.clear();
    uniformCache.clear();
}

GLShaderRegistry::GLShaderRegistry() = default;

GLShaderRegistry::~GLShaderRegistry() {
    // At process exit the GL context is gone; the driver frees its objects
    // with it, so only the memory is given back.
    buildQueue.clear();
    // The names must be forgotten before programs.clear(), because destroying a permutation calls
    // Release, which would reset handles that still hold a name.
    for (auto& program : programs) {
        for (GLShaderProgram& p : program->permutations) {
            p.program.Forget();
            p.vertexShader.Forget();
            p.fragmentShader.Forget();
            p.computeShader.Forget();
        }
    }
    programs.clear();
    for (GLShaderObject& shader : deformShaders) {
        shader.Forget();
    }
}

// For use while the GL context is alive. The queue holds plain pointers into the program list and
// so is emptied first; the step map holds positions in the deform list and goes with it. Headers
// and the driver checksum stay.
void GLShaderRegistry::Release() {
    buildQueue.clear();
    programs.clear();
    for (GLShaderObject& shader : deformShaders) {
        shader.Reset();
    }
    deformShaders.clear();
    deformStepMap.clear();
    totalBuildTime = 0;
}

GLShaderRegistry& shaderRegistry() {
    static GLShaderRegistry registry;
    return registry;
}

// Registration is in the body, after the fields are set, because the owner reads isTexture to
// count samplers. The owner's GLShader part must already be constructed.
GLUniform::GLUniform(GLShader* owner_, const char* name_, const char* type_, uint32_t size, uint32_t alignment,
                     bool global_, int arrayLength_, bool isTexture_)
    : owner(owner_),
      name(name_),
      type(type_),
      std430Size(size),
      std430Alignment(alignment),
      global(global_),
      arrayLength(arrayLength_),
      isTexture(isTexture_) {
    owner->RegisterUniform(this);
}

// In a material system program a non-global uniform is kept for the material buffer; other
// uniforms go to GL.
bool GLUniform::StoresOnly() const { return owner->isMaterialSystem && !global; }

GLShaderProgram* GLUniform::Selected() const { return owner->selectedPermutation; }

// GL silently ignores a uniform call with location -1, so a missing permutation or slot is
// harmless to callers.
GLint GLUniform::Location() const {
    const GLShaderProgram* p = owner->selectedPermutation;
    if (!p || locationSlot >= p->uniformLocations.size()) {
        return -1;
    }
    return p->uniformLocations[locationSlot];
}

// Null means no permutation is selected or the value would run past the cache: offset 12 with size
// 4 needs at least 16 bytes. The pointer is good until that cache vector is resized or released.
uint8_t* GLUniform::CacheEntry() const {
    GLShaderProgram* p = owner->selectedPermutation;
    if (!p || cacheOffset + MaterialValueSize() > p->uniformCache.size()) {
        return nullptr;
    }
    return p->uniformCache.data() + cacheOffset;
}

GLUniformBlock::GLUniformBlock(GLShader* owner_, const char* name_) : owner(owner_), name(name_) {
    owner->RegisterUniformBlock(this);
}

void GLUniformBlock::BindBuffer(GLuint buffer) const {
    const GLShaderProgram* p = owner->selectedPermutation;
    if (!p || blockIndex >= p->uniformBlockIndexes.size()) {
        return;
    }
    GLuint index = p->uniformBlockIndexes[blockIndex];
    // A block that isn't active in the linked program has GL_INVALID_INDEX and is skipped.
    if (index != GL_INVALID_INDEX) {
        glBindBufferBase(GL_UNIFORM_BUFFER, index, buffer);
    }
}

// The bit comes from the count before this macro is added: the first gets 1, the third gets 4.
// Registering earlier would shift it by one place.
GLCompileMacro::GLCompileMacro(GLShader* owner_)
    : bit(1u << owner_->compileMacros.size()), owner(owner_) {
    owner->RegisterCompileMacro(this);
}

bool GLCompileMacro::ConflictsWith(uint32_t, const std::vector<GLCompileMacro*>&) const { return false; }

bool GLCompileMacro::LacksRequirement(uint32_t, const std::vector<GLCompileMacro*>&) const { return false; }

// Changes the owner's bits and nothing in GL, so the switch takes effect at the next permutation
// lookup. Conflicts are not checked here but in GetMacroNames.
void GLCompileMacro::SetEnabled(bool enable) {
    if (enable && !(owner->activeMacros & bit)) {
        owner->activeMacros |= bit;
    } else if (!enable && (owner->activeMacros & bit)) {
        owner->activeMacros &= ~bit;
    }
}

bool GLCompileMacro::IsEnabled() const { return (owner->activeMacros & bit) != 0; }

// Lets a macro's conflict or requirement test ask about other macros by kind, as their bit
// positions differ from program to program.
bool GLCompileMacro::AnySet(uint32_t bits, const std::vector<GLCompileMacro*>& macros,
                            std::initializer_list<int> kinds) {
    for (const GLCompileMacro* macro : macros) {
        if (!(bits & macro->bit)) {
            continue;
        }
        for (int kind : kinds) {
            if (macro->MacroKind() == kind) {
                return true;
            }
        }
    }
    return false;
}

GLShader::GLShader(std::string name_, std::string sourceName_, uint32_t vertexAttribs, bool materialSystem,
                   bool hasVertex, bool hasFragment, bool hasCompute)
    : name(std::move(name_)),
      sourceName(std::move(sourceName_)),
      isMaterialSystem(materialSystem),
      vertexAttribsRequired(vertexAttribs),
      registry(&shaderRegistry()),
      hasVertexShader(hasVertex),
      hasFragmentShader(hasFragment),
      hasComputeShader(hasCompute) {}

// The short form uses the name as source name too and marks the program as outside the material
// system.
GLShader::GLShader(std::string name_, uint32_t vertexAttribs, bool hasVertex, bool hasFragment, bool hasCompute)
    : GLShader(name_, name_, vertexAttribs, false, hasVertex, hasFragment, hasCompute) {}

void GLShader::AppendProgramMacros(std::string&) const {}

void GLShader::BindSamplerUnits(GLShaderProgram&) const {}

void GLShader::RegisterUniform(GLUniform* uniform) {
    uniforms.push_back(uniform);
    samplerCount += uniform->isTexture ? 1 : 0;
}

void GLShader::RegisterUniformBlock(GLUniformBlock* block) { uniformBlocks.push_back(block); }

void GLShader::RegisterCompileMacro(GLCompileMacro* macro) {
    // Tested before the push, so ten macros fit and the highest bit is 1 << 9.
    if (compileMacros.size() >= MAX_SHADER_MACROS) {
        Sys::Drop("Can't register more than %u compile macros for a single shader",
                  static_cast<unsigned>(MAX_SHADER_MACROS));
    }
    compileMacros.push_back(macro);
}

// Bits 5 give the names of the first and third macro, each followed by a blank. On false, out may
// hold the names gathered so far and shouldn't be used.
bool GLShader::GetMacroNames(uint32_t bits, std::string& out) const {
    out.clear();
    for (const GLCompileMacro* macro : compileMacros) {
        if (!(bits & macro->bit)) {
            continue;
        }
        if (macro->ConflictsWith(bits, compileMacros) || macro->LacksRequirement(bits, compileMacros)) {
            return false;
        }
        out += macro->MacroName();
        out += ' ';
    }
    return true;
}

// Macro bits are the low part and the deform index the high part. With 3 macros, active bits 5 and
// deform index 2 the result is 5 + 2 * 8 = 21. The deform index must not be negative, as it is
// cast to unsigned.
uint32_t GLShader::PermutationIndex(int deformIndex) const {
    uint32_t n = MacroCount();
    uint32_t m = activeMacros & ((1u << n) - 1);
    return m + static_cast<uint32_t>(deformIndex) * (1u << n);
}


// Writes the values in the order of the uniforms list, so that order has to match the record's
// layout. Returns the position after the last value.
uint8_t* GLShader::WriteUniformsToMaterialBuffer(uint8_t* p) const {
    // Without bindless handles the samplers stay GL uniforms and have no
    // place in the record (its layout leaves them out the same way).
    bool handles = glslCaps().usingBindlessTextures;
    for (const GLUniform* uniform : uniforms) {
        if (!uniform->global && (handles || !uniform->isTexture)) {
            p = uniform->WriteMaterialValue(p);
        }
    }
    return p;
}

#include "renderer/programs/CompileMacros.h"

// Ignores the other bits: without skinning support, GetMacroNames rejects each combination that
// contains this macro.
bool GLCompileMacro_USE_VERTEX_SKINNING::LacksRequirement(uint32_t, const std::vector<GLCompileMacro*>&) const {
    return !glslCaps().vboVertexSkinningAvailable;
}
