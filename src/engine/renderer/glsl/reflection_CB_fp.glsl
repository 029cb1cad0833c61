/* Reflections from cube maps. */

#insert reliefMapping_fp

uniform samplerCube u_ColorMapCube;
uniform vec3 u_ViewOrigin;
uniform mat4 u_ModelMatrix;
uniform float u_InverseLightFactor;

IN(smooth) vec3 var_Position;
IN(smooth) vec2 var_TexCoords;
IN(smooth) vec3 var_Tangent;
IN(smooth) vec3 var_Binormal;
IN(smooth) vec3 var_Normal;

DECLARE_OUTPUT(vec4)

void main() {
#if defined(r_showCubeProbes)
	vec4 color = textureCube(u_ColorMapCube, normalize(var_Position));
	color.rgb *= u_InverseLightFactor;
	outputColor = color;
#else
	// From the eye towards the surface.
	vec3 viewDir = normalize(var_Position - u_ViewOrigin);
	mat3 tangentToWorld = mat3(var_Tangent, var_Binormal, var_Normal);
	vec2 texCoords = var_TexCoords;
#if defined(USE_RELIEF_MAPPING)
	texCoords += ReliefTexOffset(texCoords, -viewDir, tangentToWorld);
#endif
	vec3 normal = NormalInWorldSpace(texCoords, tangentToWorld);
	outputColor = textureCube(u_ColorMapCube, reflect(viewDir, normal));
#endif
}
