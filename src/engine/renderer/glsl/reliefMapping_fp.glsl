/* Normal-map decoding and relief mapping, shared by the lit programs. */

#if defined(USE_MATERIAL_SYSTEM) && defined(HAVE_ARB_bindless_texture)
/* The material record holds the maps' handles (see material_fp). */
#if defined(r_normalMapping) || defined(USE_HEIGHTMAP_IN_NORMALMAP)
#define u_NormalMap sampler2D(u_NormalMap_initial)
#endif
#if defined(USE_RELIEF_MAPPING) && !defined(USE_HEIGHTMAP_IN_NORMALMAP)
#define u_HeightMap sampler2D(u_HeightMap_initial)
#endif
#else
#if defined(r_normalMapping) || defined(USE_HEIGHTMAP_IN_NORMALMAP)
uniform sampler2D u_NormalMap;
#endif
#if defined(USE_RELIEF_MAPPING) && !defined(USE_HEIGHTMAP_IN_NORMALMAP)
uniform sampler2D u_HeightMap;
#endif
#endif
#if defined(r_normalMapping)
uniform vec3 u_NormalScale;
#endif
#if defined(USE_RELIEF_MAPPING)
uniform float u_ReliefDepthScale;
uniform float u_ReliefOffsetBias;
#endif

// The maps use the convention +X -Y +Z.
vec3 NormalInTangentSpace(vec2 uv) {
	vec3 n;
#if defined(r_normalMapping)
#if defined(USE_HEIGHTMAP_IN_NORMALMAP)
	// The alpha channel holds the height.
	n = 2.0 * texture2D(u_NormalMap, uv).rgb - 1.0;
#else
	// X may live in alpha with red at 1 (DXT5-packed maps); plain RGB
	// maps have alpha 1, so the product is right for both.
	n = texture2D(u_NormalMap, uv).rga;
	n.x *= n.z;
	n.xy = 2.0 * n.xy - 1.0;
	n.z = sqrt(max(0.0, 1.0 - dot(n.xy, n.xy)));
#endif
	if (u_NormalScale.z != 0.0) {
		n *= u_NormalScale;
	}
#else
	n = vec3(0.0, 0.0, 1.0);
#endif
	n.y = -n.y;
	return n;
}

vec3 NormalInWorldSpace(vec2 uv, mat3 tangentToWorld) {
	return normalize(tangentToWorld * NormalInTangentSpace(uv));
}

#if defined(USE_RELIEF_MAPPING)
float ReliefHeight(vec2 uv) {
#if defined(USE_HEIGHTMAP_IN_NORMALMAP)
	return texture2D(u_NormalMap, uv).a;
#else
	return texture2D(u_HeightMap, uv).g;
#endif
}

// Offset of the texture coordinate where the view ray meets the height
// field: a linear search in 16 steps, then 6 halvings.
vec2 ReliefTexOffset(vec2 uv, vec3 viewDir, mat3 tangentToWorld) {
	vec3 t = normalize(viewDir * tangentToWorld);
	vec2 displacement = t.xy * -u_ReliefDepthScale / t.z;
	float depthStep = 1.0 / 16.0;
	float x = 0.0;
	float best = 1.0;
	for (int i = 0; i < 15; ++i) {
		x += depthStep;
		float surface = (1.0 - u_ReliefOffsetBias) - ReliefHeight(uv + displacement * x);
		if (best > 0.996 && x >= surface) {
			best = x;
			break;
		}
	}
	x = best;
	for (int i = 0; i < 6; ++i) {
		depthStep *= 0.5;
		float surface = (1.0 - u_ReliefOffsetBias) - ReliefHeight(uv + displacement * x);
		if (x >= surface) {
			best = x;
			x -= 2.0 * depthStep;
		}
		x += depthStep;
	}
	return best * displacement;
}
#endif
