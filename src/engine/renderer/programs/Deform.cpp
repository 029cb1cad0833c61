/*
 * Turns a list of deform stages into one line of GLSL macro calls and compiles a vertex shader for
 * it. That line is also the lookup key, so stage lists that print the same text share one shader
 * object. The index handed back counts into the registry's deform shader list, so that list and
 * the step map have to grow and be cleared together.
 */
#include "renderer/programs/Deform.h"

#include "core/core.h"
#include "renderer/programs/Build.h"
#include "renderer/programs/GLShader.h"
#include "renderer/programs/Sources.h"

namespace {

const char* const waveStepNames[] = {"DSTEP_NONE",     "DSTEP_SIN",          "DSTEP_SQUARE", "DSTEP_TRIANGLE",
                                     "DSTEP_SAWTOOTH", "DSTEP_INV_SAWTOOTH", "DSTEP_NOISE"};

// An index outside 0 to 6 gives the first name, which keeps the array read in range.
const char* WaveStep(int func) {
    if (func < 0 || func > 6) {
        return waveStepNames[0];
    }
    return waveStepNames[func];
}

double D(float f) { return static_cast<double>(f); }

}  // namespace

// The %f format writes a decimal point and six decimals, so numbers read as GLSL floats and stages
// that differ only beyond the sixth decimal give the same key. An unknown type adds nothing, and a
// count of 0 leaves a define without steps.
std::string GLSL_DeformStepText(const GLSLDeformStage* stages, int count) {
    std::string text;
    text.reserve(256);
    text = "#define DEFORM_STEPS ";
    for (int i = 0; i < count; ++i) {
        const GLSLDeformStage& s = stages[i];
        switch (s.type) {
        case 1:
            text += "DSTEP_LOAD_POS(1.0, 1.0, 1.0) ";
            text += fmt::sprintf("%s(%f, %f, %f) ", WaveStep(s.waveFunc), D(s.phase), D(s.spread), D(s.frequency));
            text += "DSTEP_LOAD_NORM(1.0, 1.0, 1.0) ";
            text += fmt::sprintf("DSTEP_MODIFY_POS(%f, %f, 1.0) ", D(s.base), D(s.amplitude));
            break;
        case 2:
            text += "DSTEP_LOAD_POS(1.0, 1.0, 1.0) ";
            text += fmt::sprintf("DSTEP_NOISE(0.0, 0.0, %f) ", D(s.frequency));
            text += fmt::sprintf("DSTEP_MODIFY_NORM(0.0, %f, 1.0) ", D(0.98f * s.amplitude));
            break;
        case 3:
            text += "DSTEP_LOAD_TC(1.0, 0.0, 0.0) ";
            // The speed is scaled down before printing: 500 becomes 0.500000.
            text += fmt::sprintf("DSTEP_SIN(0.0, %f, %f) ", D(s.bulgeWidth), D(0.001f * s.bulgeSpeed));
            text += "DSTEP_LOAD_NORM(1.0, 1.0, 1.0) ";
            text += fmt::sprintf("DSTEP_MODIFY_POS(0.0, %f, 1.0) ", D(s.bulgeHeight));
            break;
        case 4:
            text += fmt::sprintf("%s(%f, 0.0, %f) ", WaveStep(s.waveFunc), D(s.phase), D(s.frequency));
            text += fmt::sprintf("DSTEP_LOAD_VEC(%f, %f, %f) ", D(s.moveVector[0]), D(s.moveVector[1]),
                                 D(s.moveVector[2]));
            text += fmt::sprintf("DSTEP_MODIFY_POS(%f, %f, 1.0) ", D(s.base), D(s.amplitude));
            break;
        case 5:
            text += "DSTEP_LOAD_POS(1.0, 1.0, 1.0) ";
            text += fmt::sprintf("DSTEP_ROTGROW(%f, %f, %f) ", D(s.moveVector[0]), D(s.moveVector[1]),
                                 D(s.moveVector[2]));
            text += "DSTEP_LOAD_COLOR(1.0, 1.0, 1.0) ";
            text += "DSTEP_MODIFY_COLOR(-1.0, 1.0, 0.0) ";
            break;
        default:
            break;
        }
    }
    return text;
}

int GLSL_GetOrBuildDeformShader(const GLSLDeformStage* stages, int count) {
    GLShaderRegistry& registry = shaderRegistry();
    std::string steps = GLSL_DeformStepText(stages, count);
    auto it = registry.deformStepMap.find(steps);
    // The map stores index plus one, so a stored 0 counts as missing.
    if (it != registry.deformStepMap.end() && it->second > 0) {
        return it->second - 1;
    }
    // The #line directive restarts numbering, so compile messages don't count the text in front of
    // the loaded source.
    std::string text = steps + "\n#line 0\n" + GLSL_LoadShaderText("deformVertexes_vp.glsl");
    const GLHeader* headers[] = {&registry.versionDeclaration, &registry.vertexHeader};
    // Pushing before the size is read makes the first shader store 1 and return 0.
    registry.deformShaders.push_back(GLSL_CompileShaderStage("deformVertexes", text, headers, 2, GL_VERTEX_SHADER));
    int length = static_cast<int>(registry.deformShaders.size());
    registry.deformStepMap[steps] = length;
    return length - 1;
}
