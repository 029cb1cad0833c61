/* Depth of casters into a shadow map. */

#insert vertexSimple_vp
#insert vertexSkinning_vp
#insert vertexAnimation_vp

uniform vec4 u_Color;
uniform mat4 u_TextureMatrix;
uniform mat4 u_ModelMatrix;
uniform mat4 u_ModelViewProjectionMatrix;
uniform float u_Time;

OUT(smooth) vec3 var_Position;
OUT(smooth) vec2 var_TexCoords;
OUT(smooth) vec4 var_Color;

void main() {
	vec4 position;
	localBasis LB;
	vec4 color;
	vec2 texCoord, lmCoord;
	VertexFetch(position, LB, color, texCoord, lmCoord);
	DeformVertex(position, LB.normal, texCoord, color, u_Time);
	gl_Position = u_ModelViewProjectionMatrix * position;
#if defined(LIGHT_DIRECTIONAL)
	var_Position = gl_Position.xyz / gl_Position.w;
#else
	var_Position = (u_ModelMatrix * position).xyz;
#endif
	var_TexCoords = (u_TextureMatrix * vec4(texCoord, 0.0, 1.0)).st;
	var_Color = u_Color;
}
