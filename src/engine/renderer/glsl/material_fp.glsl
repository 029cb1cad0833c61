/* Material-system adaptation of fragment stages, inserted at the start of
   main. With bindless textures the samplers are not uniforms any more: each
   uniform's own name becomes the sampler built from the 64-bit handle the
   surface's material record holds. The names are macros, not variables of
   main, so that they read the record wherever they are used; the shared
   parts included before main (light computation, relief mapping) name
   their own samplers the same way. Each including program defines its
   marker macro. */

#if defined(USE_MATERIAL_SYSTEM) && defined(HAVE_ARB_bindless_texture)

#if defined(GENERIC_GLSL)
#define u_ColorMap sampler2D(u_ColorMap_initial)
#if defined(USE_DEPTH_FADE)
#define u_DepthMap sampler2D(u_DepthMap_initial)
#endif
#endif

#if defined(FOGQUAKE3_GLSL)
#define u_ColorMap sampler2D(u_ColorMap_initial)
#endif

#if defined(LIGHTMAPPING_GLSL)
#define u_DiffuseMap sampler2D(u_DiffuseMap_initial)
#define u_MaterialMap sampler2D(u_MaterialMap_initial)
#define u_GlowMap sampler2D(u_GlowMap_initial)
#define u_LightMap sampler2D(u_LightMap_initial)
#define u_LightGrid1 sampler3D(u_LightGrid1_initial)
#define u_DeluxeMap sampler2D(u_DeluxeMap_initial)
#define u_LightGrid2 sampler3D(u_LightGrid2_initial)
#endif

#if defined(LIQUID_GLSL)
#define u_PortalMap sampler2D(u_PortalMap_initial)
#define u_DepthMap sampler2D(u_DepthMap_initial)
#define u_LightGrid1 sampler3D(u_LightGrid1_initial)
#define u_LightGrid2 sampler3D(u_LightGrid2_initial)
#endif

#if defined(REFLECTION_CB_GLSL)
#define u_ColorMapCube samplerCube(u_ColorMapCube_initial)
#endif

#if defined(SKYBOX_GLSL)
#define u_ColorMapCube samplerCube(u_ColorMapCube_initial)
#define u_CloudMap sampler2D(u_CloudMap_initial)
#endif

#endif
