/* Lit world surfaces and models: light map, deluxe map or light grid, with
   normal, specular, physical, relief, glow and reflective mapping and the
   tiled dynamic lights. */

#define LIGHTMAPPING_GLSL

#insert computeLight_fp
#insert reliefMapping_fp

uniform sampler2D u_DiffuseMap;
#if defined(r_specularMapping) || defined(r_physicalMapping)
uniform sampler2D u_MaterialMap;
#endif
#if defined(r_glowMapping)
uniform sampler2D u_GlowMap;
#endif
uniform float u_AlphaThreshold;
uniform float u_InverseLightFactor;
uniform vec3 u_ViewOrigin;

#if defined(USE_LIGHT_MAPPING)
uniform sampler2D u_LightMap;
#endif
#if defined(USE_DELUXE_MAPPING)
uniform sampler2D u_DeluxeMap;
#endif
#if defined(USE_GRID_LIGHTING) || defined(USE_GRID_DELUXE_MAPPING)
uniform vec3 u_LightGridOrigin;
uniform vec3 u_LightGridScale;
#endif
#if defined(USE_GRID_LIGHTING)
uniform sampler3D u_LightGrid1;
#endif
#if defined(USE_GRID_DELUXE_MAPPING)
uniform sampler3D u_LightGrid2;
#endif
#if defined(USE_MATERIAL_SYSTEM)
uniform bool u_ShowTris;
uniform vec3 u_MaterialColour;
#endif

IN(smooth) vec3 var_Position;
IN(smooth) vec2 var_TexCoords;
#if defined(USE_LIGHT_MAPPING) || defined(USE_DELUXE_MAPPING)
IN(smooth) vec2 var_TexLight;
#endif
IN(smooth) vec3 var_Tangent;
IN(smooth) vec3 var_Binormal;
IN(smooth) vec3 var_Normal;
IN(smooth) vec4 var_Color;

DECLARE_OUTPUT(vec4)

void main() {
#insert material_fp

#if defined(USE_MATERIAL_SYSTEM)
	if (u_ShowTris) {
		outputColor = vec4(0.0, 0.0, 1.0, 1.0);
		return;
	}
#endif

	vec3 viewDir = normalize(u_ViewOrigin - var_Position);
	mat3 tangentToWorld = mat3(var_Tangent, var_Binormal, var_Normal);
	vec2 texCoords = var_TexCoords;
#if defined(USE_RELIEF_MAPPING)
	texCoords += ReliefTexOffset(texCoords, viewDir, tangentToWorld);
#endif

	vec4 diffuse = texture2D(u_DiffuseMap, texCoords) * var_Color;
	if (abs(diffuse.a + u_AlphaThreshold) <= 1.0) {
		discard;
	}

	vec3 normal = NormalInWorldSpace(texCoords, tangentToWorld);
#if defined(r_specularMapping) || defined(r_physicalMapping)
	vec4 material = texture2D(u_MaterialMap, texCoords);
#else
	vec4 material = vec4(0.0, 0.0, 0.0, 1.0);
#endif

	vec4 color;
	color.a = diffuse.a;

#if defined(USE_GRID_LIGHTING) || defined(USE_GRID_DELUXE_MAPPING)
	vec3 gridPosition = (var_Position - u_LightGridOrigin) * u_LightGridScale;
#endif

#if defined(USE_DELUXE_MAPPING)
	vec4 deluxe = texture2D(u_DeluxeMap, var_TexLight);
	vec3 lightDir = normalize(2.0 * deluxe.xyz - 1.0);
#elif defined(USE_GRID_DELUXE_MAPPING)
	vec3 lightDir = normalize(texture3D(u_LightGrid2, gridPosition).xyz - (128.0 / 255.0));
#endif

	vec3 ambientColor = vec3(0.0);
#if defined(USE_LIGHT_MAPPING)
	vec4 lightMapTexel = texture2D(u_LightMap, var_TexLight);
	vec3 lightColor = lightMapTexel.rgb;
	color.rgb = vec3(0.0);
#else
	vec3 lightColor;
	ReadLightGrid(texture3D(u_LightGrid1, gridPosition), ambientColor, lightColor);
	color.rgb = ambientColor * r_AmbientScale * diffuse.rgb;
#endif

#if defined(USE_LIGHT_MAPPING) && defined(USE_DELUXE_MAPPING)
	// Light maps hold light already multiplied by the cosine; the bound
	// keeps grazing light from blowing up.
	lightColor /= clamp(dot(normalize(var_Normal), lightDir), 0.3, 1.0);
#endif

#if defined(USE_DELUXE_MAPPING) || defined(USE_GRID_DELUXE_MAPPING)
	computeDeluxeLight(lightDir, normal, viewDir, lightColor, diffuse, material, color);
#else
	computeLight(lightColor, diffuse, color);
#endif

#if defined(r_realtimeLighting) && r_realtimeLightingRenderer == 1
	int tileLights = computeDynamicLights(var_Position, normal, viewDir, diffuse, material, color);
#endif

#if defined(r_rimLighting) && defined(USE_MODEL_SURFACE) && defined(USE_GRID_LIGHTING)
	float rim = pow(1.0 - clamp(dot(normal, viewDir), 0.0, 1.0), r_RimExponent);
	color.rgb += 0.7 * 0.2 * ambientColor * rim * rim;
#endif

	// Positive: a lit surface; negative: an emissive one.
	if (u_InverseLightFactor > 0.0) {
		color.rgb *= u_InverseLightFactor;
	}

#if defined(r_glowMapping)
	vec3 glow = texture2D(u_GlowMap, texCoords).rgb;
	if (u_InverseLightFactor < 0.0) {
		glow *= -u_InverseLightFactor;
	}
	color.rgb += glow;
#endif

	outputColor = color;

#if defined(r_showLightTiles) && defined(r_realtimeLighting) && r_realtimeLightingRenderer == 1
	if (tileLights > 0) {
		float share = float(tileLights) / float(u_numLights);
		outputColor = vec4(share, share, share, 1.0);
	}
#endif

#if defined(r_showNormalMaps)
	outputColor = vec4(0.5 * normal + 0.5, 1.0);
#elif defined(r_showMaterialMaps)
	outputColor = material;
#elif defined(r_showLightMaps) && defined(USE_LIGHT_MAPPING)
	outputColor = lightMapTexel;
#elif defined(r_showDeluxeMaps) && defined(USE_DELUXE_MAPPING)
	outputColor = deluxe;
#elif defined(r_showReflectionMaps) && defined(USE_REFLECTIVE_SPECULAR)
	vec3 reflected = reflect(-viewDir, normal);
	outputColor = vec4(mix(textureCube(u_EnvironmentMap0, reflected), textureCube(u_EnvironmentMap1, reflected), u_EnvironmentInterpolation).rgb, 1.0);
	if (u_InverseLightFactor < 0.0) {
		outputColor.rgb *= -u_InverseLightFactor;
	}
#elif defined(r_showVertexColors)
#if defined(USE_BSP_SURFACE)
	outputColor = vec4(1.0, 1.0, 1.0, diffuse.a) * var_Color;
#else
	outputColor.rgb = vec3(0.0);
#endif
#elif defined(USE_MATERIAL_SYSTEM) && defined(r_showGlobalMaterials)
	outputColor.rgb = u_MaterialColour + lightColor * u_MaterialColour;
	if (u_InverseLightFactor < 0.0) {
		outputColor.rgb *= -u_InverseLightFactor;
	}
#endif
}
