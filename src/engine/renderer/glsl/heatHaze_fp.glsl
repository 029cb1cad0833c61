/* Heat-haze distortion of what lies behind the surface. */

#insert reliefMapping_fp

uniform sampler2D u_CurrentMap;
#if defined(USE_MATERIAL_SYSTEM)
uniform float u_DeformEnable;
#endif

IN(smooth) vec2 var_TexCoords;
IN(smooth) float var_Deform;

DECLARE_OUTPUT(vec4)

void main() {
	vec3 normal = NormalInTangentSpace(var_TexCoords);
	float deform = var_Deform;
#if defined(USE_MATERIAL_SYSTEM)
	deform *= u_DeformEnable;
#endif
	vec2 st = gl_FragCoord.st / r_FBufSize + normal.xy * deform;
	st = clamp(st, 0.0, 1.0);
	outputColor = texture2D(u_CurrentMap, st);
}
