#pragma once

// The program-side view of a material record: the declaration text a
// material-system program gets for its per-surface uniforms.

#include <cstdint>
#include <string>
#include <vector>

// The declaration of a material-system program's per-surface record.
struct MaterialUniform {
    std::string name;
    std::string type;
    bool global = false;
    bool texture = false;
    int arraySize = 0;
    uint32_t std430Size = 1;
};
// uniforms in the program's placed order (non-global first). With material
// size 0 the source is returned unchanged.
std::string R_MaterialDeclarationSource(const std::vector<MaterialUniform>& uniforms, uint32_t materialSize,
                                        uint32_t padding, const std::string& source);
