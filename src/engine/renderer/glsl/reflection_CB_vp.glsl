/* Reflections from cube maps. */

#insert vertexSimple_vp
#insert vertexSkinning_vp
#insert vertexAnimation_vp

uniform mat4 u_TextureMatrix;
uniform mat4 u_ModelMatrix;
uniform mat4 u_ModelViewProjectionMatrix;
uniform float u_Time;
#if defined(r_showCubeProbes)
uniform vec3 u_CameraPosition;
#endif

OUT(smooth) vec3 var_Position;
OUT(smooth) vec2 var_TexCoords;
OUT(smooth) vec3 var_Tangent;
OUT(smooth) vec3 var_Binormal;
OUT(smooth) vec3 var_Normal;

void main() {
	vec4 position;
	localBasis LB;
	vec4 color;
	vec2 texCoord, lmCoord;
	VertexFetch(position, LB, color, texCoord, lmCoord);
	DeformVertex(position, LB.normal, texCoord, color, u_Time);
	gl_Position = u_ModelViewProjectionMatrix * position;
#if defined(r_showCubeProbes)
	var_Position = (u_ModelMatrix * (position - vec4(u_CameraPosition, 0.0))).xyz;
#else
	var_Position = (u_ModelMatrix * position).xyz;
#endif
	var_Tangent = (u_ModelMatrix * vec4(LB.tangent, 0.0)).xyz;
	var_Binormal = (u_ModelMatrix * vec4(LB.binormal, 0.0)).xyz;
	var_Normal = (u_ModelMatrix * vec4(LB.normal, 0.0)).xyz;
	var_TexCoords = (u_TextureMatrix * vec4(texCoord, 0.0, 1.0)).st;
}
