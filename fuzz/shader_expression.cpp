// The stage-expression parser and evaluator over arbitrary text.
#include <string>

#include "renderer/resources/ShaderInternal.h"

// Parses up to four expressions in turn through one shared cursor and evaluates each, trapping
// first if its operation count is out of range.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    const char* cursor = text.c_str();
    // Empty input, or input starting with a NUL byte, parses nothing.
    for (int i = 0; i < 4 && *cursor; i++) {
        ShaderExpression exp;
        R_ParseShaderExpression(&cursor, &exp);
        if (exp.numOps < 0 || exp.numOps > MAX_EXPRESSION_OPS) {
            __builtin_trap();
        }
        R_EvalShaderExpression(&exp, 1.0f, "fuzz");
    }
    return 0;
}
