/*
 * Picks the program permutation for a shader's active macros and a deform index, building it on
 * first use, and binds it. FindOrBuild is the common path of GL_BindProgram and SelectPermutation;
 * it either returns a record with a program or throws. BindVertexAttribs works out the attributes
 * for the same active macros.
 */
#include "core/core.h"
#include "renderer/programs/Build.h"
#include "renderer/programs/GLShader.h"
#include "renderer/programs/ProgramServices.h"

namespace {

GLShaderProgram& FindOrBuild(GLShader& shader, int deformIndex) {
    uint32_t n = shader.MacroCount();
    // Keeps the low n bits: n = 3 gives mask 7. n must stay below 32 for the shift.
    uint32_t m = shader.activeMacros & ((1u << n) - 1);
    size_t p = shader.PermutationIndex(deformIndex);
    if (p >= shader.permutations.size() || !shader.permutations[p].program) {
        GLSL_BuildPermutation(*shader.registry, shader, m, deformIndex);
    }
    // GLSL_BuildPermutation returns silently for a rejected combination, so the table is checked
    // again.
    if (p >= shader.permutations.size() || !shader.permutations[p].program) {
        std::string macros;
        for (const GLCompileMacro* macro : shader.compileMacros) {
            if (shader.activeMacros & macro->bit) {
                macros += macro->MacroName();
                macros += ' ';
            }
        }
        ThrowShaderException(
            fmt::sprintf("Invalid shader configuration: shader = '%s', macros = '%s'", shader.name, macros));
    }
    return shader.permutations[p];
}

}  // namespace

void GL_BindProgram(GLShader* shader, int deformIndex) {
    GLShaderProgram& record = FindOrBuild(*shader, deformIndex);
    // Taken after the build, which may resize the table and move its records.
    shader->selectedPermutation = &record;
    if (GLSLServices::TraceEnabled()) {
        std::string macros;
        shader->GetMacroNames(shader->activeMacros, macros);
        GLSLServices::LogTraceComment(
            fmt::sprintf("--- GL_BindProgram( name = '%s', macros = '%s' ) ---\n", shader->name, macros));
    }
    GLSLServices::BindProgramCached(&record);
}

GLuint GLShader::SelectPermutation(int deformIndex) { return FindOrBuild(*this, deformIndex).program; }

uint32_t GLShader::BindVertexAttribs() const {
    // Starts from the fixed and runtime attributes, then adds what each active macro needs.
    uint32_t mask = vertexAttribsRequired | vertexAttribsRuntime;
    for (const GLCompileMacro* macro : compileMacros) {
        if (activeMacros & macro->bit) {
            mask |= macro->RequiredVertexAttribs();
        }
    }
    return GLSLServices::VertexAttribPointers(mask);
}
