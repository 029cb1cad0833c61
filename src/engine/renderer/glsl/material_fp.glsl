/* Material-system adaptation of fragment stages, inserted at the start of
   main. With bindless textures the samplers are not uniforms any more: each
   is built here, under the uniform's own name, from the 64-bit handle the
   surface's material record holds. Each including program defines its
   marker macro. */

#if defined(USE_MATERIAL_SYSTEM) && defined(HAVE_ARB_bindless_texture)

#if defined(GENERIC_GLSL)
	sampler2D u_ColorMap = sampler2D(u_ColorMap_initial);
#if defined(USE_DEPTH_FADE)
	sampler2D u_DepthMap = sampler2D(u_DepthMap_initial);
#endif
#endif

#if defined(FOGQUAKE3_GLSL)
	sampler2D u_ColorMap = sampler2D(u_ColorMap_initial);
#endif

#if defined(LIGHTMAPPING_GLSL)
	sampler2D u_DiffuseMap = sampler2D(u_DiffuseMap_initial);
	sampler2D u_MaterialMap = sampler2D(u_MaterialMap_initial);
	sampler2D u_GlowMap = sampler2D(u_GlowMap_initial);
	sampler2D u_LightMap = sampler2D(u_LightMap_initial);
	sampler3D u_LightGrid1 = sampler3D(u_LightGrid1_initial);
	sampler2D u_DeluxeMap = sampler2D(u_DeluxeMap_initial);
	sampler3D u_LightGrid2 = sampler3D(u_LightGrid2_initial);
#endif

#if defined(COMPUTELIGHT_GLSL)
	usampler3D u_LightTiles = usampler3D(u_LightTiles_initial);
#endif

#if defined(LIQUID_GLSL)
	sampler2D u_PortalMap = sampler2D(u_PortalMap_initial);
	sampler2D u_DepthMap = sampler2D(u_DepthMap_initial);
	sampler3D u_LightGrid1 = sampler3D(u_LightGrid1_initial);
	sampler3D u_LightGrid2 = sampler3D(u_LightGrid2_initial);
#endif

#if defined(REFLECTION_CB_GLSL)
	samplerCube u_ColorMapCube = samplerCube(u_ColorMapCube_initial);
#endif

#if defined(RELIEFMAPPING_GLSL)
#if defined(r_normalMapping) || defined(USE_HEIGHTMAP_IN_NORMALMAP)
	sampler2D u_NormalMap = sampler2D(u_NormalMap_initial);
#endif
#if defined(USE_HEIGHTMAP_IN_NORMALMAP)
	sampler2D u_HeightMap = sampler2D(u_NormalMap_initial);
#else
	sampler2D u_HeightMap = sampler2D(u_HeightMap_initial);
#endif
#endif

#if defined(SKYBOX_GLSL)
	samplerCube u_ColorMapCube = samplerCube(u_ColorMapCube_initial);
	sampler2D u_CloudMap = sampler2D(u_CloudMap_initial);
#endif

#else

#if defined(RELIEFMAPPING_GLSL) && defined(USE_HEIGHTMAP_IN_NORMALMAP)
#define u_HeightMap u_NormalMap
#endif

#endif
