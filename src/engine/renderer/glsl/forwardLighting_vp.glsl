/* One dynamic light drawn as an additive pass. */

#insert vertexSimple_vp
#insert vertexSkinning_vp
#insert vertexAnimation_vp

uniform mat4 u_TextureMatrix;
uniform mat4 u_LightAttenuationMatrix;
uniform mat4 u_ModelMatrix;
uniform mat4 u_ModelViewProjectionMatrix;
uniform vec4 u_ColorModulate;
uniform vec4 u_Color;
uniform float u_Time;

OUT(smooth) vec3 var_Position;
OUT(smooth) vec2 var_TexCoords;
OUT(smooth) vec4 var_TexAttenuation;
OUT(smooth) vec4 var_Tangent;
OUT(smooth) vec4 var_Binormal;
OUT(smooth) vec4 var_Normal;
OUT(smooth) vec4 var_Color;

void main() {
	vec4 position;
	localBasis LB;
	vec4 color;
	vec2 texCoord, lmCoord;
	VertexFetch(position, LB, color, texCoord, lmCoord);
	color = color * u_ColorModulate + u_Color;
	DeformVertex(position, LB.normal, texCoord, color, u_Time);
	gl_Position = u_ModelViewProjectionMatrix * position;

	var_Position = (u_ModelMatrix * position).xyz;
	var_Tangent = vec4(mat3(u_ModelMatrix) * LB.tangent, 0.0);
	var_Binormal = vec4(mat3(u_ModelMatrix) * LB.binormal, 0.0);
	var_Normal = vec4(mat3(u_ModelMatrix) * LB.normal, 0.0);
	var_TexAttenuation = u_LightAttenuationMatrix * position;
	var_TexCoords = (u_TextureMatrix * vec4(texCoord, 0.0, 1.0)).st;
	var_Color = color;
}
