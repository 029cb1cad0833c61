/*
 * Turns one macro line per GLSL program into a class and declares a global pointer to each. The
 * types listed after a class name (uniforms, the deform stage, compile macros) become the template
 * arguments of its GLProgramClass base, so the list fixes which members the program registers.
 * What remains program-specific is a constructor and two overrides, one for sampler units and one
 * for extra macro text. The renderer works through the pointers, which do not own their objects. A
 * new program therefore needs a class line, a pointer and a reset in GLSL_ClearProgramHandles().
 */
#pragma once

// Every GLSL program class of the renderer, with its members in
// registration order, and the global handle through which the back end
// reaches each one (null while the program is not created).

#include "renderer/programs/CompileMacros.h"
#include "renderer/programs/UniformClasses.h"

// The first argument names the class and the rest pass unchanged into the base's template list.
// KORVAN_PROGRAM(GLShader_fxaa, u_ColorMap, u_ModelViewProjectionMatrix) gives GLShader_fxaa
// deriving from GLProgramClass<u_ColorMap, u_ModelViewProjectionMatrix>. The list order is part of
// that base type, so swapping two entries yields a different base and a different registration
// order. The overrides are declared for every program, so each class must define both, even where
// there is little to do. The closing semicolon is in the macro, which is why the uses below have
// none.
#define KORVAN_PROGRAM(Class, ...)                        \
    class Class : public GLProgramClass<__VA_ARGS__> {   \
    public:                                               \
        Class();                                          \
        void BindSamplerUnits(GLShaderProgram& program) const override; \
        void AppendProgramMacros(std::string& macros) const override;   \
    };

// Both blur classes list the same four members and so share one base instantiation, yet they stay
// distinct types with their own constructor and overrides. Some entries in these lists belong
// together. A class with USE_VERTEX_SKINNING also lists u_Bones, one with USE_VERTEX_ANIMATION
// lists u_VertexInterpolation, one with USE_RELIEF_MAPPING lists u_HeightMap, u_ReliefDepthScale
// and u_ReliefOffsetBias, and one with USE_DEPTH_FADE lists u_DepthMap and u_DepthScale. Keep
// these sets whole when adding or removing a member.
KORVAN_PROGRAM(GLShader_blurX, u_ColorMap, u_ModelViewProjectionMatrix, u_DeformMagnitude, u_TexScale)
KORVAN_PROGRAM(GLShader_blurY, u_ColorMap, u_ModelViewProjectionMatrix, u_DeformMagnitude, u_TexScale)
KORVAN_PROGRAM(GLShader_cameraEffects, u_ColorMap3D, u_CurrentMap, u_ColorModulate, u_TextureMatrix,
               u_ModelViewProjectionMatrix, u_LightFactor, u_DeformMagnitude, u_InverseGamma)
KORVAN_PROGRAM(GLShader_clearSurfaces, u_Frame)
KORVAN_PROGRAM(GLShader_contrast, u_ColorMap, u_ModelViewProjectionMatrix, u_InverseLightFactor)
KORVAN_PROGRAM(GLShader_cull, u_Frame, u_ViewID, u_TotalDrawSurfs, u_SurfaceCommandsOffset, u_Frustum,
               u_UseFrustumCulling, u_UseOcclusionCulling, u_CameraPosition, u_ModelViewMatrix, u_FirstPortalGroup,
               u_TotalPortals, u_ViewWidth, u_ViewHeight, u_P00, u_P11)
KORVAN_PROGRAM(GLShader_debugShadowMap, u_CurrentMap, u_ModelViewProjectionMatrix)
KORVAN_PROGRAM(GLShader_depthReduction, u_ViewWidth, u_ViewHeight, u_InitialDepthLevel)
KORVAN_PROGRAM(GLShader_depthtile1, u_DepthMap, u_ModelViewProjectionMatrix, u_zFar)
KORVAN_PROGRAM(GLShader_depthtile2, u_DepthMap, u_ModelViewProjectionMatrix)
KORVAN_PROGRAM(GLShader_fogGlobal, u_ColorMap, u_DepthMap, u_ViewOrigin, u_ViewMatrix, u_ModelViewProjectionMatrix,
               u_UnprojectMatrix, u_InverseLightFactor, u_Color, u_FogDistanceVector, u_FogDepthVector)
KORVAN_PROGRAM(GLShader_fogQuake3, u_ColorMap, u_ModelMatrix, u_ModelViewProjectionMatrix, u_InverseLightFactor,
               u_Color, u_Bones, u_VertexInterpolation, u_FogDistanceVector, u_FogDepthVector, u_FogEyeT,
               GLDeformStage, GLCompileMacro_USE_VERTEX_SKINNING, GLCompileMacro_USE_VERTEX_ANIMATION)
KORVAN_PROGRAM(GLShader_fogQuake3Material, u_ColorMap, u_ModelMatrix, u_ModelViewProjectionMatrix,
               u_InverseLightFactor, u_Color, u_VertexInterpolation, u_FogDistanceVector, u_FogDepthVector,
               u_FogEyeT, GLDeformStage, GLCompileMacro_USE_VERTEX_ANIMATION)
KORVAN_PROGRAM(GLShader_forwardLighting_directionalSun, u_DiffuseMap, u_NormalMap, u_MaterialMap, u_ShadowMap0,
               u_ShadowMap1, u_ShadowMap2, u_ShadowMap3, u_ShadowMap4, u_ShadowClipMap0, u_ShadowClipMap1,
               u_ShadowClipMap2, u_ShadowClipMap3, u_ShadowClipMap4, u_HeightMap, u_TextureMatrix,
               u_SpecularExponent, u_AlphaThreshold, u_ColorModulate, u_Color, u_ViewOrigin, u_LightDir,
               u_LightColor, u_InverseLightFactor, u_LightRadius, u_LightScale, u_LightAttenuationMatrix,
               u_ShadowTexelSize, u_ShadowBlur, u_ShadowMatrix, u_ShadowParallelSplitDistances, u_ModelMatrix,
               u_ViewMatrix, u_ModelViewProjectionMatrix, u_Bones, u_VertexInterpolation, u_ReliefDepthScale,
               u_ReliefOffsetBias, u_NormalScale, GLDeformStage, GLCompileMacro_USE_VERTEX_SKINNING,
               GLCompileMacro_USE_VERTEX_ANIMATION, GLCompileMacro_USE_HEIGHTMAP_IN_NORMALMAP,
               GLCompileMacro_USE_RELIEF_MAPPING, GLCompileMacro_USE_SHADOWING)
KORVAN_PROGRAM(GLShader_forwardLighting_omniXYZ, u_DiffuseMap, u_NormalMap, u_MaterialMap, u_AttenuationMapXY,
               u_AttenuationMapZ, u_ShadowMap, u_ShadowClipMap, u_RandomMap, u_HeightMap, u_TextureMatrix,
               u_SpecularExponent, u_AlphaThreshold, u_ColorModulate, u_Color, u_ViewOrigin, u_LightOrigin,
               u_LightColor, u_InverseLightFactor, u_LightRadius, u_LightScale, u_LightAttenuationMatrix,
               u_ShadowTexelSize, u_ShadowBlur, u_ModelMatrix, u_ModelViewProjectionMatrix, u_Bones,
               u_VertexInterpolation, u_ReliefDepthScale, u_ReliefOffsetBias, u_NormalScale, GLDeformStage,
               GLCompileMacro_USE_VERTEX_SKINNING, GLCompileMacro_USE_VERTEX_ANIMATION,
               GLCompileMacro_USE_HEIGHTMAP_IN_NORMALMAP, GLCompileMacro_USE_RELIEF_MAPPING,
               GLCompileMacro_USE_SHADOWING)
KORVAN_PROGRAM(GLShader_forwardLighting_projXYZ, u_DiffuseMap, u_NormalMap, u_MaterialMap, u_AttenuationMapXY,
               u_AttenuationMapZ, u_ShadowMap0, u_ShadowClipMap0, u_RandomMap, u_HeightMap, u_TextureMatrix,
               u_SpecularExponent, u_AlphaThreshold, u_ColorModulate, u_Color, u_ViewOrigin, u_LightOrigin,
               u_LightColor, u_InverseLightFactor, u_LightRadius, u_LightScale, u_LightAttenuationMatrix,
               u_ShadowTexelSize, u_ShadowBlur, u_ShadowMatrix, u_ModelMatrix, u_ModelViewProjectionMatrix, u_Bones,
               u_VertexInterpolation, u_ReliefDepthScale, u_ReliefOffsetBias, u_NormalScale, GLDeformStage,
               GLCompileMacro_USE_VERTEX_SKINNING, GLCompileMacro_USE_VERTEX_ANIMATION,
               GLCompileMacro_USE_HEIGHTMAP_IN_NORMALMAP, GLCompileMacro_USE_RELIEF_MAPPING,
               GLCompileMacro_USE_SHADOWING)
KORVAN_PROGRAM(GLShader_fxaa, u_ColorMap, u_ModelViewProjectionMatrix)
KORVAN_PROGRAM(GLShader_generic, u_ColorMap, u_DepthMap, u_TextureMatrix, u_ViewOrigin, u_ViewUp, u_AlphaThreshold,
               u_ModelMatrix, u_ModelViewProjectionMatrix, u_InverseLightFactor, u_ColorModulate, u_Color, u_Bones,
               u_VertexInterpolation, u_DepthScale, GLDeformStage, GLCompileMacro_USE_VERTEX_SKINNING,
               GLCompileMacro_USE_VERTEX_ANIMATION, GLCompileMacro_USE_TCGEN_ENVIRONMENT,
               GLCompileMacro_USE_TCGEN_LIGHTMAP, GLCompileMacro_USE_DEPTH_FADE)
KORVAN_PROGRAM(GLShader_generic2D, u_ColorMap, u_DepthMap, u_TextureMatrix, u_AlphaThreshold, u_ModelMatrix,
               u_ModelViewProjectionMatrix, u_ColorModulate, u_Color, u_DepthScale, GLDeformStage,
               GLCompileMacro_USE_DEPTH_FADE)
KORVAN_PROGRAM(GLShader_genericMaterial, u_ColorMap, u_DepthMap, u_TextureMatrix, u_ViewOrigin, u_ViewUp,
               u_AlphaThreshold, u_ModelMatrix, u_ModelViewProjectionMatrix, u_InverseLightFactor, u_ColorModulate,
               u_Color, u_VertexInterpolation, u_DepthScale, u_ShowTris, u_MaterialColour, GLDeformStage,
               GLCompileMacro_USE_VERTEX_ANIMATION, GLCompileMacro_USE_TCGEN_ENVIRONMENT,
               GLCompileMacro_USE_TCGEN_LIGHTMAP, GLCompileMacro_USE_DEPTH_FADE)
KORVAN_PROGRAM(GLShader_heatHaze, u_CurrentMap, u_NormalMap, u_HeightMap, u_TextureMatrix, u_ViewOrigin, u_ViewUp,
               u_DeformMagnitude, u_ModelMatrix, u_ModelViewProjectionMatrix, u_ModelViewMatrixTranspose,
               u_ProjectionMatrixTranspose, u_ColorModulate, u_Color, u_Bones, u_NormalScale, u_VertexInterpolation,
               GLDeformStage, GLCompileMacro_USE_VERTEX_SKINNING, GLCompileMacro_USE_VERTEX_ANIMATION)
KORVAN_PROGRAM(GLShader_heatHazeMaterial, u_CurrentMap, u_NormalMap, u_HeightMap, u_TextureMatrix, u_ViewOrigin,
               u_ViewUp, u_DeformEnable, u_DeformMagnitude, u_ModelMatrix, u_ModelViewProjectionMatrix,
               u_ModelViewMatrixTranspose, u_ProjectionMatrixTranspose, u_ColorModulate, u_Color, u_NormalScale,
               u_VertexInterpolation, GLDeformStage, GLCompileMacro_USE_VERTEX_ANIMATION)
KORVAN_PROGRAM(GLShader_lightMapping, u_DiffuseMap, u_NormalMap, u_HeightMap, u_MaterialMap, u_LightMap, u_DeluxeMap,
               u_GlowMap, u_EnvironmentMap0, u_EnvironmentMap1, u_LightGrid1, u_LightGrid2, u_LightTiles,
               u_TextureMatrix, u_SpecularExponent, u_ColorModulate, u_Color, u_AlphaThreshold, u_ViewOrigin,
               u_ModelMatrix, u_ModelViewProjectionMatrix, u_InverseLightFactor, u_Bones, u_VertexInterpolation,
               u_ReliefDepthScale, u_ReliefOffsetBias, u_NormalScale, u_EnvironmentInterpolation, u_LightGridOrigin,
               u_LightGridScale, u_numLights, u_Lights, GLDeformStage, GLCompileMacro_USE_BSP_SURFACE,
               GLCompileMacro_USE_VERTEX_SKINNING, GLCompileMacro_USE_VERTEX_ANIMATION,
               GLCompileMacro_USE_DELUXE_MAPPING, GLCompileMacro_USE_GRID_LIGHTING,
               GLCompileMacro_USE_GRID_DELUXE_MAPPING, GLCompileMacro_USE_HEIGHTMAP_IN_NORMALMAP,
               GLCompileMacro_USE_RELIEF_MAPPING, GLCompileMacro_USE_REFLECTIVE_SPECULAR,
               GLCompileMacro_USE_PHYSICAL_MAPPING)
KORVAN_PROGRAM(GLShader_lightMappingMaterial, u_DiffuseMap, u_NormalMap, u_HeightMap, u_MaterialMap, u_LightMap,
               u_DeluxeMap, u_GlowMap, u_EnvironmentMap0, u_EnvironmentMap1, u_LightGrid1, u_LightGrid2, u_LightTiles,
               u_TextureMatrix, u_SpecularExponent, u_ColorModulate, u_Color, u_AlphaThreshold, u_ViewOrigin,
               u_ModelMatrix, u_ModelViewProjectionMatrix, u_InverseLightFactor, u_VertexInterpolation,
               u_ReliefDepthScale, u_ReliefOffsetBias, u_NormalScale, u_EnvironmentInterpolation, u_LightGridOrigin,
               u_LightGridScale, u_numLights, u_Lights, u_ShowTris, u_MaterialColour, GLDeformStage,
               GLCompileMacro_USE_BSP_SURFACE, GLCompileMacro_USE_VERTEX_ANIMATION,
               GLCompileMacro_USE_DELUXE_MAPPING, GLCompileMacro_USE_GRID_LIGHTING,
               GLCompileMacro_USE_GRID_DELUXE_MAPPING, GLCompileMacro_USE_HEIGHTMAP_IN_NORMALMAP,
               GLCompileMacro_USE_RELIEF_MAPPING, GLCompileMacro_USE_REFLECTIVE_SPECULAR,
               GLCompileMacro_USE_PHYSICAL_MAPPING)
KORVAN_PROGRAM(GLShader_lighttile, u_DepthMap, u_Lights, u_numLights, u_lightLayer, u_ModelMatrix, u_zFar)
KORVAN_PROGRAM(GLShader_liquid, u_CurrentMap, u_DepthMap, u_NormalMap, u_PortalMap, u_LightGrid1, u_LightGrid2,
               u_HeightMap, u_TextureMatrix, u_ViewOrigin, u_RefractionIndex, u_ModelMatrix,
               u_ModelViewProjectionMatrix, u_UnprojectMatrix, u_FresnelPower, u_FresnelScale, u_FresnelBias,
               u_ReliefDepthScale, u_ReliefOffsetBias, u_NormalScale, u_FogDensity, u_FogColor, u_SpecularExponent,
               u_LightGridOrigin, u_LightGridScale, GLCompileMacro_USE_HEIGHTMAP_IN_NORMALMAP,
               GLCompileMacro_USE_RELIEF_MAPPING)
KORVAN_PROGRAM(GLShader_liquidMaterial, u_CurrentMap, u_DepthMap, u_NormalMap, u_PortalMap, u_LightGrid1,
               u_LightGrid2, u_HeightMap, u_TextureMatrix, u_ViewOrigin, u_RefractionIndex, u_ModelMatrix,
               u_ModelViewProjectionMatrix, u_UnprojectMatrix, u_FresnelPower, u_FresnelScale, u_FresnelBias,
               u_ReliefDepthScale, u_ReliefOffsetBias, u_NormalScale, u_FogDensity, u_FogColor, u_LightTiles,
               u_SpecularExponent, u_LightGridOrigin, u_LightGridScale, GLCompileMacro_USE_HEIGHTMAP_IN_NORMALMAP,
               GLCompileMacro_USE_RELIEF_MAPPING)
KORVAN_PROGRAM(GLShader_motionblur, u_ColorMap, u_DepthMap, u_ModelViewProjectionMatrix, u_blurVec)
KORVAN_PROGRAM(GLShader_portal, u_CurrentMap, u_ModelViewMatrix, u_ModelViewProjectionMatrix, u_InversePortalRange)
KORVAN_PROGRAM(GLShader_processSurfaces, u_Frame, u_ViewID, u_SurfaceCommandsOffset)
KORVAN_PROGRAM(GLShader_reflection, u_ColorMapCube, u_NormalMap, u_HeightMap, u_TextureMatrix, u_ViewOrigin,
               u_ModelMatrix, u_ModelViewProjectionMatrix, u_Bones, u_ReliefDepthScale, u_ReliefOffsetBias,
               u_NormalScale, u_VertexInterpolation, u_CameraPosition, u_InverseLightFactor, GLDeformStage,
               GLCompileMacro_USE_VERTEX_SKINNING, GLCompileMacro_USE_VERTEX_ANIMATION,
               GLCompileMacro_USE_HEIGHTMAP_IN_NORMALMAP, GLCompileMacro_USE_RELIEF_MAPPING)
KORVAN_PROGRAM(GLShader_reflectionMaterial, u_ColorMapCube, u_NormalMap, u_HeightMap, u_TextureMatrix, u_ViewOrigin,
               u_ModelMatrix, u_ModelViewProjectionMatrix, u_ReliefDepthScale, u_ReliefOffsetBias, u_NormalScale,
               u_VertexInterpolation, u_CameraPosition, u_InverseLightFactor, GLDeformStage,
               GLCompileMacro_USE_VERTEX_ANIMATION, GLCompileMacro_USE_HEIGHTMAP_IN_NORMALMAP,
               GLCompileMacro_USE_RELIEF_MAPPING)
KORVAN_PROGRAM(GLShader_screen, u_CurrentMap, u_ModelViewProjectionMatrix)
KORVAN_PROGRAM(GLShader_screenMaterial, u_CurrentMap, u_ModelViewProjectionMatrix)
KORVAN_PROGRAM(GLShader_shadowFill, u_ColorMap, u_TextureMatrix, u_ViewOrigin, u_AlphaThreshold, u_LightOrigin,
               u_LightRadius, u_ModelMatrix, u_ModelViewProjectionMatrix, u_Color, u_Bones, u_VertexInterpolation,
               GLDeformStage, GLCompileMacro_USE_VERTEX_SKINNING, GLCompileMacro_USE_VERTEX_ANIMATION,
               GLCompileMacro_LIGHT_DIRECTIONAL)
KORVAN_PROGRAM(GLShader_skybox, u_ColorMapCube, u_CloudMap, u_TextureMatrix, u_ViewOrigin, u_CloudHeight,
               u_UseCloudMap, u_AlphaThreshold, u_ModelMatrix, u_ModelViewProjectionMatrix, u_InverseLightFactor)
KORVAN_PROGRAM(GLShader_skyboxMaterial, u_ColorMapCube, u_CloudMap, u_TextureMatrix, u_ViewOrigin, u_CloudHeight,
               u_UseCloudMap, u_AlphaThreshold, u_ModelMatrix, u_ModelViewProjectionMatrix, u_InverseLightFactor)
KORVAN_PROGRAM(GLShader_ssao, u_DepthMap, u_ModelViewProjectionMatrix, u_UnprojectionParams, u_zFar)

#undef KORVAN_PROGRAM

// The global handles.
extern GLShader_blurX* gl_blurXShader;
// Test a handle before using it, since it may be null. As the pointer does not keep its object
// alive, it has to be cleared when the registry lets the object go, or it would dangle.
extern GLShader_blurY* gl_blurYShader;
extern GLShader_cameraEffects* gl_cameraEffectsShader;
// u_Frame is its sole member and is also listed by the cull and processSurfaces programs. A GL
// uniform value belongs to one program object, so setting it here does not reach the other two.
extern GLShader_clearSurfaces* gl_clearSurfacesShader;
extern GLShader_contrast* gl_contrastShader;
// Frustum and occlusion culling are switched by uniforms, not compile macros, so changing either
// needs no other compiled variant. There is no u_ModelViewProjectionMatrix; the class lists
// u_ModelViewMatrix, u_P00 and u_P11 instead.
extern GLShader_cull* gl_cullShader;
extern GLShader_debugShadowMap* gl_debugShadowMapShader;
// Lists neither a map nor a matrix: its inputs are the view size, which cull lists too, and
// u_InitialDepthLevel.
extern GLShader_depthReduction* gl_depthReductionShader;
// Differs from depthtile2 in its member list by u_zFar alone, so code that sets u_zFar cannot be
// shared between the two handles.
extern GLShader_depthtile1* gl_depthtile1Shader;
extern GLShader_depthtile2* gl_depthtile2Shader;
// Unlike the two fogQuake3 programs it has no deform stage and no compile macros, and it lists
// u_DepthMap and u_UnprojectMatrix, which they lack.
extern GLShader_fogGlobal* gl_fogGlobalShader;
// Its two macros exclude each other, so 3 of the 2 x 2 = 4 settings remain: neither, skinning, or
// vertex animation.
extern GLShader_fogQuake3* gl_fogQuake3Shader;
// None of the Material classes lists u_Bones or USE_VERTEX_SKINNING. With vertex animation as the
// one macro left, this program has 2 settings where the plain one has 3.
extern GLShader_fogQuake3Material* gl_fogQuake3ShaderMaterial;
// Lists five numbered pairs of shadow map and clip map, 0 to 4, with
// u_ShadowParallelSplitDistances. The light is given by u_LightDir, where the omni and proj
// programs list u_LightOrigin and two attenuation maps.
extern GLShader_forwardLighting_directionalSun* gl_forwardLightingShader_directionalSun;
// Uses the unnumbered u_ShadowMap and u_ShadowClipMap and has no u_ShadowMatrix, unlike the other
// two forward lighting programs.
extern GLShader_forwardLighting_omniXYZ* gl_forwardLightingShader_omniXYZ;
// Takes the numbered pair u_ShadowMap0 and u_ShadowClipMap0 plus u_ShadowMatrix; apart from these
// its members match omniXYZ. All three forward programs have the same five macros: 3 skinning or
// animation choices x 2 x 2 x 2 = 24 valid settings out of 32.
extern GLShader_forwardLighting_projXYZ* gl_forwardLightingShader_projXYZ;
extern GLShader_fxaa* gl_fxaaShader;
// Five macros give 32 settings, of which 18 hold no excluded pair: 3 for skinning and animation, 3
// for the two texture coordinate sources, 2 for depth fade.
extern GLShader_generic* gl_genericShader;
// Keeps the deform stage but has neither skinning nor vertex animation, so depth fade is its one
// macro and there are 2 settings.
extern GLShader_generic2D* gl_generic2DShader;
// Without skinning the count is 2 x 3 x 2 = 12 of 16. It adds u_ShowTris and u_MaterialColour,
// which the plain generic program does not have.
extern GLShader_genericMaterial* gl_genericShaderMaterial;
extern GLShader_heatHaze* gl_heatHazeShader;
// Adds u_DeformEnable, which the plain heatHaze class lacks.
extern GLShader_heatHazeMaterial* gl_heatHazeShaderMaterial;
// The widest set of variants here: ten macros, 1024 settings. Skinning and animation leave 3, the
// height map and relief switches 4, reflective against physical 3, and the BSP, deluxe, grid and
// grid deluxe group 8, so 3 x 4 x 3 x 8 = 288 are free of conflicts. One more independent macro
// would double that.
extern GLShader_lightMapping* gl_lightMappingShader;
// Dropping skinning leaves 2 x 4 x 3 x 8 = 192 valid settings out of 512.
extern GLShader_lightMappingMaterial* gl_lightMappingShaderMaterial;
extern GLShader_lighttile* gl_lighttileShader;
extern GLShader_liquid* gl_liquidShader;
// Its member list is that of the plain liquid program plus u_LightTiles. Both have two independent
// macros, so all 4 settings are valid.
extern GLShader_liquidMaterial* gl_liquidShaderMaterial;
extern GLShader_motionblur* gl_motionblurShader;
extern GLShader_portal* gl_portalShader;
// Shares u_Frame, u_ViewID and u_SurfaceCommandsOffset with cull; each program needs its own
// values set.
extern GLShader_processSurfaces* gl_processSurfacesShader;
// Four macros with one excluded pair leave 3 x 2 x 2 = 12 of 16 settings; the Material class has
// 8.
extern GLShader_reflection* gl_reflectionShader;
extern GLShader_reflectionMaterial* gl_reflectionShaderMaterial;
extern GLShader_screen* gl_screenShader;
// Same member list as the plain screen program, but an unrelated pointer type, so one handle
// cannot be assigned to the other.
extern GLShader_screenMaterial* gl_screenShaderMaterial;
// The one program with LIGHT_DIRECTIONAL. Combined with the 3 skinning or animation choices it
// gives 6 valid settings out of 8.
extern GLShader_shadowFill* gl_shadowFillShader;
extern GLShader_skybox* gl_skyboxShader;
// Lists the same members in the same order as the plain skybox. u_UseCloudMap is a uniform, so the
// cloud layer adds no compiled variant.
extern GLShader_skyboxMaterial* gl_skyboxShaderMaterial;
extern GLShader_ssao* gl_ssaoShader;

// Sets every handle to null (the objects are owned by the registry).
void GLSL_ClearProgramHandles();
