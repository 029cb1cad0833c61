/*
 * Generates a small class for each GLSL uniform, so that a program class gains the uniform and its
 * setter by deriving from it. Four macros write the plain cases: the class name becomes the string
 * handed to the base class, and the setter passes its arguments on to the base's Set or SetHandle.
 * The Global flag matters later, when GLSL_PrepareProgram decides which uniforms of a
 * material-system program stay outside the per-surface record. A few classes are written out by
 * hand. The macros are undefined at the end, so a new uniform has to be added above that point.
 */
#pragma once

// Every uniform class: the class name is the GLSL identifier, and each
// passes the same values in every program that declares it. The setter
// name (SetUniform_ and the name without "u_") is unique across classes, so
// it can be called on the program object directly.

#include <utility>

#include "renderer/programs/Uniforms.h"

// #Class turns the class name into the GLSL name, so renaming the class also changes the
// identifier the shader must declare. Short is a separate argument because the preprocessor cannot
// cut "u_" off a name. The setter is a template that forwards whatever it is given: the accepted
// arguments are those of Kind's Set, and a wrong call is reported inside the setter's body, not at
// its signature.
#define KORVAN_UNIFORM(Class, Short, Kind, Global)                                               \
    class Class : public Kind {                                                                  \
    public:                                                                                      \
        explicit Class(GLShader* shader) : Kind(shader, #Class, Global) {}                       \
        template <typename... A>                                                                 \
        void SetUniform_##Short(A&&... a) {                                                      \
            this->Set(std::forward<A>(a)...);                                                    \
        }                                                                                        \
    };

// Differs from KORVAN_UNIFORM in the last constructor argument, which is an element count where
// the other macro passes the Global flag. An entry made with it therefore cannot say whether the
// uniform is global; that is left to the base. Kind has to be a base whose constructor takes a
// count in that place, such as GLUniform4fv.
#define KORVAN_UNIFORM_ARRAY(Class, Short, Kind, Count)                                          \
    class Class : public Kind {                                                                  \
    public:                                                                                      \
        explicit Class(GLShader* shader) : Kind(shader, #Class, Count) {}                        \
        template <typename... A>                                                                 \
        void SetUniform_##Short(A&&... a) {                                                      \
            this->Set(std::forward<A>(a)...);                                                    \
        }                                                                                        \
    };

// The generated setter takes a 64-bit handle and carries the suffix Bindless, as in
// SetUniform_ColorMapBindless; the macro adds none for a texture unit. Passing false for Global
// does not settle where a sampler goes: MaterialGlobal also treats a texture as global while
// glslCaps().usingBindlessTextures is off, so it enters the material record only when handles can
// be used.
#define KORVAN_SAMPLER(Class, Short, Kind, Global)                                               \
    class Class : public Kind {                                                                  \
    public:                                                                                      \
        explicit Class(GLShader* shader) : Kind(shader, #Class, Global) {}                       \
        void SetUniform_##Short##Bindless(uint64_t handle) { this->SetHandle(handle); }          \
    };

// Derives from GLUniformSampler directly and so has to name the GLSL type itself, which
// KORVAN_SAMPLER leaves to its Kind. The resulting classes are not GLUniformSampler2D objects, and
// code that asks for that type will not accept them.
#define KORVAN_SAMPLER_2D_BASE(Class, Short, Global)                                             \
    class Class : public GLUniformSampler {                                                      \
    public:                                                                                      \
        explicit Class(GLShader* shader) : GLUniformSampler(shader, #Class, "sampler2D", Global) {} \
        void SetUniform_##Short##Bindless(uint64_t handle) { this->SetHandle(handle); }          \
    };

// Expands to a class u_lightLayer based on GLUniform1i, constructed with the name "u_lightLayer"
// and Global false, with the setter SetUniform_lightLayer. The macro body ends in its own
// semicolon, which is why these entries carry none.
KORVAN_UNIFORM(u_lightLayer, lightLayer, GLUniform1i, false)

class u_numLights : public GLUniform1i {
public:
    explicit u_numLights(GLShader* shader) : GLUniform1i(shader, "u_numLights", true) {}
    // The parameter is a fixed int, so an argument is converted at the call; a setter made by the
    // macro would hand it on in its own type.
    void SetUniform_numLights(int value) { Set(value); }
};

// Among these unsigned and Bool entries, u_TotalDrawSurfs and the five Bool ones pass true. In a
// material-system program LayOutMaterialValues puts such uniforms behind those of the record and
// leaves them out of materialStructSize, so switching a flag from false to true shrinks the record
// of a program that has the uniform.
KORVAN_UNIFORM(u_FirstPortalGroup, FirstPortalGroup, GLUniform1ui, false)
KORVAN_UNIFORM(u_Frame, Frame, GLUniform1ui, false)
KORVAN_UNIFORM(u_SurfaceCommandsOffset, SurfaceCommandsOffset, GLUniform1ui, false)
KORVAN_UNIFORM(u_TotalDrawSurfs, TotalDrawSurfs, GLUniform1ui, true)
KORVAN_UNIFORM(u_TotalPortals, TotalPortals, GLUniform1ui, false)
KORVAN_UNIFORM(u_ViewHeight, ViewHeight, GLUniform1ui, false)
KORVAN_UNIFORM(u_ViewID, ViewID, GLUniform1ui, false)
KORVAN_UNIFORM(u_ViewWidth, ViewWidth, GLUniform1ui, false)

KORVAN_UNIFORM(u_InitialDepthLevel, InitialDepthLevel, GLUniform1Bool, true)
KORVAN_UNIFORM(u_ShowTris, ShowTris, GLUniform1Bool, true)
KORVAN_UNIFORM(u_UseCloudMap, UseCloudMap, GLUniform1Bool, true)
KORVAN_UNIFORM(u_UseFrustumCulling, UseFrustumCulling, GLUniform1Bool, true)
KORVAN_UNIFORM(u_UseOcclusionCulling, UseOcclusionCulling, GLUniform1Bool, true)

class u_AlphaThreshold : public GLUniform1f {
public:
    // The macro generates a single setter, so a uniform with a second one, here
    // SetUniform_AlphaTest, has to be spelled out.
    explicit u_AlphaThreshold(GLShader* shader) : GLUniform1f(shader, "u_AlphaThreshold", false) {}
    void SetUniform_AlphaThreshold(float value) { Set(value); }
    // The threshold of the alpha-test field of the GL state bits.
    void SetUniform_AlphaTest(uint32_t stateBits);
};

// The order of these entries has no influence on the material record; placement follows
// program.uniforms and the alignments. For the three-component ones further down, a std430Size of
// 3 is counted as 4 words by UniformWords, so with false such a uniform adds 4 words to the
// record, and with true it adds none.
KORVAN_UNIFORM(u_CloudHeight, CloudHeight, GLUniform1f, false)
KORVAN_UNIFORM(u_DeformEnable, DeformEnable, GLUniform1f, true)
KORVAN_UNIFORM(u_DeformMagnitude, DeformMagnitude, GLUniform1f, false)
KORVAN_UNIFORM(u_DepthScale, DepthScale, GLUniform1f, false)
KORVAN_UNIFORM(u_EnvironmentInterpolation, EnvironmentInterpolation, GLUniform1f, true)
KORVAN_UNIFORM(u_FogDensity, FogDensity, GLUniform1f, false)
KORVAN_UNIFORM(u_FogEyeT, FogEyeT, GLUniform1f, false)
KORVAN_UNIFORM(u_FresnelBias, FresnelBias, GLUniform1f, false)
KORVAN_UNIFORM(u_FresnelPower, FresnelPower, GLUniform1f, false)
KORVAN_UNIFORM(u_FresnelScale, FresnelScale, GLUniform1f, false)
KORVAN_UNIFORM(u_InverseGamma, InverseGamma, GLUniform1f, false)
KORVAN_UNIFORM(u_InverseLightFactor, InverseLightFactor, GLUniform1f, false)
KORVAN_UNIFORM(u_InversePortalRange, InversePortalRange, GLUniform1f, false)
KORVAN_UNIFORM(u_LightFactor, LightFactor, GLUniform1f, false)
KORVAN_UNIFORM(u_LightRadius, LightRadius, GLUniform1f, false)
KORVAN_UNIFORM(u_LightScale, LightScale, GLUniform1f, false)
KORVAN_UNIFORM(u_P00, P00, GLUniform1f, false)
KORVAN_UNIFORM(u_P11, P11, GLUniform1f, false)
KORVAN_UNIFORM(u_RefractionIndex, RefractionIndex, GLUniform1f, false)
KORVAN_UNIFORM(u_ReliefDepthScale, ReliefDepthScale, GLUniform1f, false)
KORVAN_UNIFORM(u_ReliefOffsetBias, ReliefOffsetBias, GLUniform1f, false)
KORVAN_UNIFORM(u_ShadowBlur, ShadowBlur, GLUniform1f, false)
KORVAN_UNIFORM(u_ShadowTexelSize, ShadowTexelSize, GLUniform1f, false)
KORVAN_UNIFORM(u_Time, Time, GLUniform1f, false)
KORVAN_UNIFORM(u_VertexInterpolation, VertexInterpolation, GLUniform1f, false)

KORVAN_UNIFORM(u_SpecularExponent, SpecularExponent, GLUniform2f, false)
KORVAN_UNIFORM(u_TexScale, TexScale, GLUniform2f, false)

KORVAN_UNIFORM(u_blurVec, blurVec, GLUniform3f, false)
KORVAN_UNIFORM(u_CameraPosition, CameraPosition, GLUniform3f, false)
KORVAN_UNIFORM(u_FogColor, FogColor, GLUniform3f, false)
KORVAN_UNIFORM(u_LightColor, LightColor, GLUniform3f, false)
KORVAN_UNIFORM(u_LightDir, LightDir, GLUniform3f, false)
KORVAN_UNIFORM(u_LightGridOrigin, LightGridOrigin, GLUniform3f, true)
KORVAN_UNIFORM(u_LightGridScale, LightGridScale, GLUniform3f, true)
KORVAN_UNIFORM(u_LightOrigin, LightOrigin, GLUniform3f, false)
KORVAN_UNIFORM(u_MaterialColour, MaterialColour, GLUniform3f, true)
KORVAN_UNIFORM(u_NormalScale, NormalScale, GLUniform3f, false)
KORVAN_UNIFORM(u_UnprojectionParams, UnprojectionParams, GLUniform3f, false)
KORVAN_UNIFORM(u_ViewOrigin, ViewOrigin, GLUniform3f, true)
KORVAN_UNIFORM(u_ViewUp, ViewUp, GLUniform3f, true)
KORVAN_UNIFORM(u_zFar, zFar, GLUniform3f, false)

KORVAN_UNIFORM(u_Color, Color, GLUniform4f, false)

class u_ColorModulate : public GLUniform4f {
public:
    explicit u_ColorModulate(GLShader* shader) : GLUniform4f(shader, "u_ColorModulate", false) {}
    // The two overloads can share a name because they stand in one class and differ in their
    // parameters. The same setter name in two separate base classes of a program would make the
    // call ambiguous, whatever the parameters.
    void SetUniform_ColorModulate(const float* v) { Set(v); }
    // (1, 1, 1) for the vertex colour, -1 for its inverse, 0 otherwise; the
    // same for alpha. Adds or removes attr_Color in the run-time attributes.
    void SetUniform_ColorModulate(int colorGen, int alphaGen);
};

// The array entries below fix their lengths here: 256 for u_Bones, 6 for u_Frustum and 5 for
// u_ShadowMatrix. Of the samplers after them, u_CurrentMap, u_EnvironmentMap0 and
// u_EnvironmentMap1 pass true and stay outside the record even with bindless textures. Numbered
// samplers such as u_ShadowMap0 to u_ShadowMap4 are separate classes with a setter each, not
// elements of one array.
KORVAN_UNIFORM(u_FogDepthVector, FogDepthVector, GLUniform4f, false)
KORVAN_UNIFORM(u_FogDistanceVector, FogDistanceVector, GLUniform4f, false)
KORVAN_UNIFORM(u_ShadowParallelSplitDistances, ShadowParallelSplitDistances, GLUniform4f, false)

KORVAN_UNIFORM_ARRAY(u_Bones, Bones, GLUniform4fv, 256)
KORVAN_UNIFORM_ARRAY(u_Frustum, Frustum, GLUniform4fv, 6)

KORVAN_UNIFORM(u_LightAttenuationMatrix, LightAttenuationMatrix, GLUniformMatrix4f, false)
KORVAN_UNIFORM(u_ModelMatrix, ModelMatrix, GLUniformMatrix4f, true)
KORVAN_UNIFORM(u_ModelViewMatrix, ModelViewMatrix, GLUniformMatrix4f, false)
KORVAN_UNIFORM(u_ModelViewMatrixTranspose, ModelViewMatrixTranspose, GLUniformMatrix4f, true)
KORVAN_UNIFORM(u_ModelViewProjectionMatrix, ModelViewProjectionMatrix, GLUniformMatrix4f, true)
KORVAN_UNIFORM(u_ProjectionMatrixTranspose, ProjectionMatrixTranspose, GLUniformMatrix4f, true)
KORVAN_UNIFORM(u_TextureMatrix, TextureMatrix, GLUniformMatrix4f, false)
KORVAN_UNIFORM(u_UnprojectMatrix, UnprojectMatrix, GLUniformMatrix4f, false)
KORVAN_UNIFORM(u_ViewMatrix, ViewMatrix, GLUniformMatrix4f, false)

KORVAN_UNIFORM_ARRAY(u_ShadowMatrix, ShadowMatrix, GLUniformMatrix4fv, 5)

KORVAN_SAMPLER_2D_BASE(u_DeluxeMap, DeluxeMap, false)
KORVAN_SAMPLER_2D_BASE(u_LightMap, LightMap, false)

KORVAN_SAMPLER(u_AttenuationMapXY, AttenuationMapXY, GLUniformSampler2D, false)
KORVAN_SAMPLER(u_AttenuationMapZ, AttenuationMapZ, GLUniformSampler2D, false)
KORVAN_SAMPLER(u_CloudMap, CloudMap, GLUniformSampler2D, false)
KORVAN_SAMPLER(u_ColorMap, ColorMap, GLUniformSampler2D, false)
KORVAN_SAMPLER(u_CurrentMap, CurrentMap, GLUniformSampler2D, true)
KORVAN_SAMPLER(u_DepthMap, DepthMap, GLUniformSampler2D, false)
KORVAN_SAMPLER(u_DiffuseMap, DiffuseMap, GLUniformSampler2D, false)
KORVAN_SAMPLER(u_GlowMap, GlowMap, GLUniformSampler2D, false)
KORVAN_SAMPLER(u_HeightMap, HeightMap, GLUniformSampler2D, false)
KORVAN_SAMPLER(u_MaterialMap, MaterialMap, GLUniformSampler2D, false)
KORVAN_SAMPLER(u_NormalMap, NormalMap, GLUniformSampler2D, false)
KORVAN_SAMPLER(u_PortalMap, PortalMap, GLUniformSampler2D, false)
KORVAN_SAMPLER(u_RandomMap, RandomMap, GLUniformSampler2D, false)
KORVAN_SAMPLER(u_ShadowClipMap, ShadowClipMap, GLUniformSampler2D, false)
KORVAN_SAMPLER(u_ShadowClipMap0, ShadowClipMap0, GLUniformSampler2D, false)
KORVAN_SAMPLER(u_ShadowClipMap1, ShadowClipMap1, GLUniformSampler2D, false)
KORVAN_SAMPLER(u_ShadowClipMap2, ShadowClipMap2, GLUniformSampler2D, false)
KORVAN_SAMPLER(u_ShadowClipMap3, ShadowClipMap3, GLUniformSampler2D, false)
KORVAN_SAMPLER(u_ShadowClipMap4, ShadowClipMap4, GLUniformSampler2D, false)
KORVAN_SAMPLER(u_ShadowMap, ShadowMap, GLUniformSampler2D, false)
KORVAN_SAMPLER(u_ShadowMap0, ShadowMap0, GLUniformSampler2D, false)
KORVAN_SAMPLER(u_ShadowMap1, ShadowMap1, GLUniformSampler2D, false)
KORVAN_SAMPLER(u_ShadowMap2, ShadowMap2, GLUniformSampler2D, false)
KORVAN_SAMPLER(u_ShadowMap3, ShadowMap3, GLUniformSampler2D, false)
KORVAN_SAMPLER(u_ShadowMap4, ShadowMap4, GLUniformSampler2D, false)

KORVAN_SAMPLER(u_ColorMap3D, ColorMap3D, GLUniformSampler3D, false)
KORVAN_SAMPLER(u_LightGrid1, LightGrid1, GLUniformSampler3D, false)
KORVAN_SAMPLER(u_LightGrid2, LightGrid2, GLUniformSampler3D, false)
KORVAN_SAMPLER(u_LightTiles, LightTiles, GLUniformUSampler3D, false)

KORVAN_SAMPLER(u_ColorMapCube, ColorMapCube, GLUniformSamplerCube, false)
KORVAN_SAMPLER(u_EnvironmentMap0, EnvironmentMap0, GLUniformSamplerCube, true)
KORVAN_SAMPLER(u_EnvironmentMap1, EnvironmentMap1, GLUniformSamplerCube, true)

class u_Lights : public GLUniformBlock {
public:
    // Blocks are kept apart from plain uniforms: GLSL_PrepareProgram numbers program.uniformBlocks
    // on its own and assigns them only a blockIndex, with no location slot and no offset in the
    // uniform cache. The setter accordingly takes a GL buffer to bind, not values.
    explicit u_Lights(GLShader* shader) : GLUniformBlock(shader, "u_Lights") {}
    void SetUniformBlock_Lights(GLuint buffer) { BindBuffer(buffer); }
};

// Gives a program the u_Time uniform its deform vertex functions read.
class GLDeformStage : public u_Time {
public:
    // The name passed on is still "u_Time", and SetUniform_Time is inherited. The inheritance is
    // not virtual, so a program that derives from this class must not list u_Time as a base too:
    // it would hold two copies of the uniform, and a call to SetUniform_Time would be ambiguous.
    explicit GLDeformStage(GLShader* shader) : u_Time(shader) {}
};

#undef KORVAN_UNIFORM
#undef KORVAN_UNIFORM_ARRAY
#undef KORVAN_SAMPLER
#undef KORVAN_SAMPLER_2D_BASE
