// The program-side view of a material record: a struct in the placed order
// of the program's per-surface uniforms, the buffer block that holds one per
// material slot, accessors that make each uniform name read the record, and
// the program's source with its own uniform declarations taken out.

#include <fmt/printf.h>

#include "renderer/programs/MaterialLayout.h"

namespace {

std::string ArraySuffix(const MaterialUniform& u) {
    return u.arraySize > 0 ? fmt::sprintf("[ %d ]", u.arraySize) : std::string();
}

}  // namespace

std::string R_MaterialDeclarationSource(const std::vector<MaterialUniform>& uniforms, uint32_t materialSize,
                                        uint32_t padding, const std::string& source) {
    if (materialSize == 0) {
        return source;
    }
    std::string text = "\nstruct Material {\n";
    for (const MaterialUniform& u : uniforms) {
        if (u.global) {
            continue;
        }
        text += u.texture ? "  uvec2 " + u.name : "  " + u.type + " " + u.name;
        text += ArraySuffix(u);
        text += ";\n";
        if (u.std430Size == 3) {
            text += "  int " + u.name + "_padding;\n";
        }
    }
    for (uint32_t i = 0; i < padding; i++) {
        text += fmt::sprintf("  int material_padding%u;\n", i);
    }
    text += "};\n\n";
    text += "layout(std430, binding = 0) readonly buffer materialsSSBO {\n  Material materials[];\n};\n\n";

    for (const MaterialUniform& u : uniforms) {
        if (u.global) {
            continue;
        }
        text += "#define " + u.name;
        if (u.texture) {
            text += "_initial uvec2(";
        }
        text += " materials[baseInstance]." + u.name;
        if (u.texture) {
            text += " )";
        }
        text += "\n";
    }
    text += "\n";
    for (const MaterialUniform& u : uniforms) {
        if (u.global) {
            text += "uniform " + u.type + " " + u.name + ArraySuffix(u) + ";\n";
        }
    }
    text += "\n";

    std::string filtered;
    size_t start = 0;
    while (start < source.size()) {
        size_t nl = source.find('\n', start);
        size_t end = nl == std::string::npos ? source.size() : nl;
        std::string_view line(source.data() + start, end - start);
        start = end + 1;
        if (line.find("uniform") != std::string_view::npos && line.find(';') != std::string_view::npos) {
            continue;
        }
        filtered.append(line);
        filtered += '\n';
    }
    return "#define USE_MATERIAL_SYSTEM\n" + text + filtered;
}
