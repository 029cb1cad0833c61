/* Lighting mathematics shared by the lit programs: light-grid texels,
   static and deluxe light, physically based shading and the tiled
   dynamic lights. */

#if !defined(USE_BSP_SURFACE)
#define USE_MODEL_SURFACE
#endif
#if !defined(USE_GRID_LIGHTING)
#define USE_LIGHT_MAPPING
#endif

#if defined(r_specularMapping) && !defined(r_physicalMapping)
uniform vec2 u_SpecularExponent;
#endif

#if defined(USE_REFLECTIVE_SPECULAR)
uniform samplerCube u_EnvironmentMap0;
uniform samplerCube u_EnvironmentMap1;
uniform float u_EnvironmentInterpolation;
#endif

// Alpha splits the texel into ambient (2a) and directed (2 - 2a) light.
void ReadLightGrid(in vec4 texel, out vec3 ambientColor, out vec3 lightColor) {
	float ambientScale = 2.0 * texel.a;
	float directedScale = 2.0 - ambientScale;
	ambientColor = ambientScale * texel.rgb;
	lightColor = directedScale * texel.rgb;
}

#if defined(r_specularMapping) && !defined(r_physicalMapping)
vec3 computeSpecularity(vec3 lightColor, vec4 materialColor, float NdotH) {
	return lightColor * materialColor.rgb * pow(NdotH, u_SpecularExponent.x * materialColor.a + u_SpecularExponent.y) * r_SpecularScale;
}
#endif

void computeLight(in vec3 lightColor, in vec4 diffuseColor, inout vec4 color) {
	color.rgb += lightColor * diffuseColor.rgb;
}

void computeDeluxeLight(vec3 lightDir, vec3 normal, vec3 viewDir, vec3 lightColor, vec4 diffuseColor, vec4 materialColor, inout vec4 color) {
	vec3 H = normalize(lightDir + viewDir);
	float NdotH = clamp(dot(normal, H), 0.0, 1.0);
	float NdotL = dot(normal, lightDir);
#if defined(r_halfLambertLighting) && defined(USE_MODEL_SURFACE)
	NdotL = 0.5 * NdotL + 0.5;
	NdotL *= NdotL;
#endif
	NdotL = clamp(NdotL, 0.0, 1.0);

#if defined(r_physicalMapping)
	float roughness = materialColor.g;
	float metalness = materialColor.b;
	float NdotV = clamp(dot(normal, viewDir), 0.0, 1.0);
	float alpha = roughness * roughness;
	float k = 0.125 * (roughness + 1.0) * (roughness + 1.0);
	// Bounded away from 0/0 for a perfectly smooth surface facing H.
	float D = alpha / max(NdotH * NdotH * (alpha * alpha - 1.0) + 1.0, 0.0001);
	D *= D;
	vec3 F0 = mix(vec3(0.04), diffuseColor.rgb, metalness);
	vec3 F = F0 + (vec3(1.0) - F0) * pow(1.0 - NdotH, 5.0);
	float G = NdotL / (NdotL * (1.0 - k) + k) * NdotV / (NdotV * (1.0 - k) + k);
	vec3 diffuseBRDF = NdotL * diffuseColor.rgb * (1.0 - metalness);
	vec3 specularBRDF = D * F * G / max(4.0 * NdotL * NdotV, 0.0001);
	color.rgb += (diffuseBRDF + specularBRDF) * lightColor * NdotL;
	color.a = mix(diffuseColor.a, 1.0, pow(1.0 - NdotV, 5.0));
#else
#if defined(USE_REFLECTIVE_SPECULAR)
	vec3 reflected = reflect(-viewDir, normal);
	vec4 envColor = mix(textureCube(u_EnvironmentMap0, reflected), textureCube(u_EnvironmentMap1, reflected), u_EnvironmentInterpolation);
	materialColor.rgb *= envColor.rgb;
#endif
	color.rgb += lightColor * NdotL * diffuseColor.rgb;
#if defined(r_specularMapping)
	color.rgb += computeSpecularity(lightColor, materialColor, NdotH);
#endif
#endif
}

#if defined(r_realtimeLighting) && r_realtimeLightingRenderer == 1
struct Light {
	vec3 center;
	float radius;
	vec3 color;
	float type;
	vec3 direction;
	float angle;
};

layout(std140) uniform u_Lights {
	Light lights[MAX_REF_LIGHTS];
};

uniform int u_numLights;
#if defined(USE_MATERIAL_SYSTEM) && defined(HAVE_ARB_bindless_texture)
/* The material record holds the tiles' handle (see material_fp). */
#define u_LightTiles usampler3D(u_LightTiles_initial)
#else
uniform usampler3D u_LightTiles;
#endif

void computeDynamicLight(int index, vec3 P, vec3 normal, vec3 viewDir, vec4 diffuse, vec4 material, inout vec4 color) {
	Light light = lights[index];
	vec3 L;
	float attenuation;
	if (light.type == 2.0) {
		L = light.direction;
		attenuation = 1.0;
	} else {
		L = light.center - P;
		float t = 1.0 + 2.57 * length(L) / light.radius;
		attenuation = 1.0 / (t * t);
		L = normalize(L);
		if (light.type == 1.0 && dot(L, light.direction) <= light.angle) {
			attenuation = 0.0;
		}
	}
	computeDeluxeLight(L, normal, viewDir, attenuation * attenuation * light.color, diffuse, material, color);
}

// Each texel holds up to 16 light numbers, four bytes per channel from the
// lowest up; 0 ends the layer's list and v stands for light (v - 1) * 4 + layer.
int computeDynamicLights(vec3 P, vec3 normal, vec3 viewDir, vec4 diffuse, vec4 material, inout vec4 color) {
	vec2 tile = floor(gl_FragCoord.xy / float(TILE_SIZE)) + 0.5;
	int count = 0;
	for (int layer = 0; layer < 4; ++layer) {
		uvec4 texel = texture3D(u_LightTiles, vec3(tile * r_tileStep, (float(layer) + 0.5) / 4.0));
		for (int slot = 0; slot < 16; ++slot) {
			uint channel = texel[slot / 4];
			int v = int((channel >> uint(8 * (slot - 4 * (slot / 4)))) & 0xFFu);
			if (v == 0) {
				break;
			}
			computeDynamicLight((v - 1) * 4 + layer, P, normal, viewDir, diffuse, material, color);
			++count;
		}
	}
	return count;
}
#endif
