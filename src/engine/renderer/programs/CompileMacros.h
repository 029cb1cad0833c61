/*
 * Builds one small GLCompileMacro subclass per shader compile switch. A begin piece opens the
 * class with its name, kind and setter, optional pieces add the conflict test and the needed
 * vertex attributes, and an end piece closes it. Program classes list these types as template
 * arguments, and their setters hand the flag to SetEnabled().
 */
#pragma once

// The fifteen compile macros: their names, kinds, the pairs that exclude
// each other, the one outside requirement (GPU vertex skinning) and the
// vertex attributes each needs.

#include "renderer/programs/GLShader.h"

// Values run from 0 to 14 without gaps. MacroKind() forms the enumerator by pasting MACRO_ onto
// the class's name, so the two spellings must match.
enum GLCompileMacroKind : int {
    MACRO_USE_BSP_SURFACE = 0,
    MACRO_USE_VERTEX_SKINNING = 1,
    MACRO_USE_VERTEX_ANIMATION = 2,
    MACRO_USE_TCGEN_ENVIRONMENT = 3,
    MACRO_USE_TCGEN_LIGHTMAP = 4,
    MACRO_USE_DELUXE_MAPPING = 5,
    MACRO_USE_GRID_LIGHTING = 6,
    MACRO_USE_GRID_DELUXE_MAPPING = 7,
    MACRO_USE_HEIGHTMAP_IN_NORMALMAP = 8,
    MACRO_USE_RELIEF_MAPPING = 9,
    MACRO_USE_REFLECTIVE_SPECULAR = 10,
    MACRO_USE_SHADOWING = 11,
    MACRO_LIGHT_DIRECTIONAL = 12,
    MACRO_USE_DEPTH_FADE = 13,
    MACRO_USE_PHYSICAL_MAPPING = 14,
};

// USE_SHADOWING, for example, yields GLCompileMacro_USE_SHADOWING with the name "USE_SHADOWING",
// kind 11 and SetMacro_USE_SHADOWING(). The class body stays open for the pieces that follow.
#define KORVAN_MACRO_BEGIN(Name)                                                        \
    class GLCompileMacro_##Name : public GLCompileMacro {                               \
    public:                                                                             \
        explicit GLCompileMacro_##Name(GLShader* shader) : GLCompileMacro(shader) {}    \
        const char* MacroName() const override { return #Name; }                        \
        int MacroKind() const override { return MACRO_##Name; }                         \
        void SetMacro_##Name(bool enable) { SetEnabled(enable); }

// Variadic so that one macro can exclude several kinds. A class without this piece keeps the base
// behaviour.
#define KORVAN_MACRO_CONFLICTS(...)                                                             \
    bool ConflictsWith(uint32_t bits, const std::vector<GLCompileMacro*>& macros) const override { \
        return AnySet(bits, macros, {__VA_ARGS__});                                              \
    }

// Takes a mask, so flags can be joined, as vertex animation does with two.
#define KORVAN_MACRO_ATTRIBS(bits) \
    uint32_t RequiredVertexAttribs() const override { return bits; }

// Closes the body that the begin piece opened.
#define KORVAN_MACRO_END \
    }                    \
    ;

// Grid deluxe mapping names this kind in return, so either class detects the pair.
KORVAN_MACRO_BEGIN(USE_BSP_SURFACE)
KORVAN_MACRO_CONFLICTS(MACRO_USE_GRID_DELUXE_MAPPING)
KORVAN_MACRO_END

KORVAN_MACRO_BEGIN(USE_VERTEX_SKINNING)
KORVAN_MACRO_CONFLICTS(MACRO_USE_VERTEX_ANIMATION)
KORVAN_MACRO_ATTRIBS(ATTR_BONE_FACTORS)
bool LacksRequirement(uint32_t bits, const std::vector<GLCompileMacro*>& macros) const override;
// The requirement test is declared without a body, unlike the generated members.
KORVAN_MACRO_END

KORVAN_MACRO_BEGIN(USE_VERTEX_ANIMATION)
KORVAN_MACRO_CONFLICTS(MACRO_USE_VERTEX_SKINNING)
KORVAN_MACRO_ATTRIBS(ATTR_POSITION2 | ATTR_QTANGENT2)
KORVAN_MACRO_END

KORVAN_MACRO_BEGIN(USE_TCGEN_ENVIRONMENT)
KORVAN_MACRO_CONFLICTS(MACRO_USE_TCGEN_LIGHTMAP)
KORVAN_MACRO_ATTRIBS(ATTR_QTANGENT)
KORVAN_MACRO_END

KORVAN_MACRO_BEGIN(USE_TCGEN_LIGHTMAP)
KORVAN_MACRO_CONFLICTS(MACRO_USE_TCGEN_ENVIRONMENT)
KORVAN_MACRO_END

KORVAN_MACRO_BEGIN(USE_DELUXE_MAPPING)
KORVAN_MACRO_CONFLICTS(MACRO_USE_GRID_LIGHTING, MACRO_USE_GRID_DELUXE_MAPPING)
KORVAN_MACRO_END

KORVAN_MACRO_BEGIN(USE_GRID_LIGHTING)
KORVAN_MACRO_CONFLICTS(MACRO_USE_DELUXE_MAPPING)
KORVAN_MACRO_END

KORVAN_MACRO_BEGIN(USE_GRID_DELUXE_MAPPING)
KORVAN_MACRO_CONFLICTS(MACRO_USE_DELUXE_MAPPING, MACRO_USE_BSP_SURFACE)
KORVAN_MACRO_END

KORVAN_MACRO_BEGIN(USE_HEIGHTMAP_IN_NORMALMAP)
KORVAN_MACRO_END

KORVAN_MACRO_BEGIN(USE_RELIEF_MAPPING)
KORVAN_MACRO_END

KORVAN_MACRO_BEGIN(USE_REFLECTIVE_SPECULAR)
KORVAN_MACRO_CONFLICTS(MACRO_USE_PHYSICAL_MAPPING)
KORVAN_MACRO_END

KORVAN_MACRO_BEGIN(USE_SHADOWING)
KORVAN_MACRO_END

KORVAN_MACRO_BEGIN(LIGHT_DIRECTIONAL)
KORVAN_MACRO_END

KORVAN_MACRO_BEGIN(USE_DEPTH_FADE)
KORVAN_MACRO_END

KORVAN_MACRO_BEGIN(USE_PHYSICAL_MAPPING)
KORVAN_MACRO_END

#undef KORVAN_MACRO_BEGIN
#undef KORVAN_MACRO_CONFLICTS
#undef KORVAN_MACRO_ATTRIBS
#undef KORVAN_MACRO_END
