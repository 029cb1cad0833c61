/* Depth of casters into a shadow map, in the form the shadow technique
   reads back. */

uniform sampler2D u_ColorMap;
uniform float u_AlphaThreshold;
uniform vec3 u_LightOrigin;
uniform float u_LightRadius;

IN(smooth) vec3 var_Position;
IN(smooth) vec2 var_TexCoords;
IN(smooth) vec4 var_Color;

DECLARE_OUTPUT(vec4)

#if defined(EVSM)
vec4 ShadowDepthToEVSM(float depth) {
	depth = 2.0 * depth - 1.0;
	float pos = exp(r_EVSMExponents.x * depth);
	float neg = -exp(-r_EVSMExponents.y * depth);
	return vec4(pos, pos * pos, neg, neg * neg);
}
#endif

void main() {
	vec4 color = texture2D(u_ColorMap, var_TexCoords);
	if (abs(color.a + u_AlphaThreshold) <= 1.0) {
		discard;
	}

#if defined(LIGHT_DIRECTIONAL)
	float distance = gl_FragCoord.z;
#else
	float distance = length(var_Position - u_LightOrigin) / u_LightRadius;
#endif

#if defined(ESM)
#if defined(HAVE_ARB_texture_rg)
	outputColor = vec4(distance, 0.0, 0.0, 0.0);
#else
	outputColor = vec4(0.0, 0.0, 0.0, distance);
#endif
#elif defined(VSM)
	vec2 moments = vec2(distance, distance * distance);
#if defined(VSM_CLAMP)
	moments = moments * 0.5 + 0.5;
#endif
#if defined(HAVE_ARB_texture_rg)
	outputColor = vec4(moments, 0.0, 0.0);
#else
	outputColor = vec4(moments.y, 0.0, 0.0, moments.x);
#endif
#elif defined(EVSM)
#if defined(r_EVSMPostProcess)
#if defined(HAVE_ARB_texture_rg)
	outputColor = vec4(distance, 0.0, 0.0, 0.0);
#else
	outputColor = vec4(0.0, 0.0, 0.0, distance);
#endif
#else
	outputColor = ShadowDepthToEVSM(distance);
#endif
#else
	outputColor = vec4(0.0, 0.0, 0.0, 0.0);
#endif
}
