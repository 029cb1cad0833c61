// Until the shader code evaluates expressions, every expression gives its
// default value. Weak, so the shader code's definitions take their place.

#include "renderer/resources/resources.h"

__attribute__((weak)) ShaderExpressionContext& R_ShaderExpressionContext() {
    static ShaderExpressionContext context;
    return context;
}

__attribute__((weak)) float R_EvalShaderExpression(const ShaderExpression*, float defaultValue, const char*) {
    return defaultValue;
}
