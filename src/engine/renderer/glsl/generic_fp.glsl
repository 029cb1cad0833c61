/* One textured, coloured shader stage. */

#define GENERIC_GLSL

uniform sampler2D u_ColorMap;
uniform float u_AlphaThreshold;
#if !defined(GENERIC_2D)
uniform float u_InverseLightFactor;
#endif
#if defined(USE_DEPTH_FADE)
uniform sampler2D u_DepthMap;
IN(smooth) vec2 var_FadeDepth;
#endif
#if defined(USE_MATERIAL_SYSTEM)
uniform bool u_ShowTris;
uniform vec3 u_MaterialColour;
#endif

IN(smooth) vec2 var_TexCoords;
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

	vec4 color = texture2D(u_ColorMap, var_TexCoords);

	// One test for every alpha function: the threshold places the kept
	// range outside [-1, 1] after the shift.
	if (abs(color.a + u_AlphaThreshold) <= 1.0) {
		discard;
	}

#if defined(USE_DEPTH_FADE)
	float depth = texture2D(u_DepthMap, gl_FragCoord.xy / r_FBufSize).x;
	float fadeDepth = 0.5 * var_FadeDepth.x / var_FadeDepth.y + 0.5;
	color.a *= smoothstep(gl_FragCoord.z, fadeDepth, depth);
#endif

	color *= var_Color;
#if !defined(GENERIC_2D)
	color.rgb *= u_InverseLightFactor;
#endif

	outputColor = color;

#if defined(GENERIC_2D)
	gl_FragDepth = 0.0;
#endif

#if defined(r_showVertexColors) && !defined(GENERIC_2D)
	outputColor = vec4(0.0, 0.0, 0.0, 0.0);
#elif defined(USE_MATERIAL_SYSTEM) && defined(r_showGlobalMaterials)
	outputColor.rgb = u_MaterialColour;
#if !defined(GENERIC_2D) && !defined(USE_DEPTH_FADE)
	outputColor.rgb *= u_InverseLightFactor;
#endif
#endif
}
