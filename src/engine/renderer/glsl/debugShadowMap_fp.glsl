/* A shadow map shown on screen. */

uniform sampler2D u_CurrentMap;

IN(smooth) vec2 var_TexCoords;

DECLARE_OUTPUT(vec4)

void main() {
	vec4 texel = texture2D(u_CurrentMap, var_TexCoords);
#if defined(HAVE_ARB_texture_rg)
	float first = texel.r;
#else
	float first = texel.a;
#endif
#if defined(ESM)
	outputColor = vec4(first, 0.0, 0.0, 1.0);
#elif defined(VSM)
	outputColor = vec4(first, 0.0, 0.0, 1.0);
#elif defined(EVSM)
#if defined(r_EVSMPostProcess)
	outputColor = vec4(texel.r, 0.0, 0.0, 1.0);
#else
	outputColor = vec4(log(texel.b), 0.0, 0.0, 1.0);
#endif
#else
	discard;
#endif
}
