/* Liquid surfaces: refraction, reflection, fog and a light-grid highlight. */

#insert vertexSimple_vp

uniform mat4 u_TextureMatrix;
uniform mat4 u_ModelMatrix;
uniform mat4 u_ModelViewProjectionMatrix;

OUT(smooth) vec3 var_Position;
OUT(smooth) vec2 var_TexCoords;
OUT(smooth) vec3 var_Tangent;
OUT(smooth) vec3 var_Binormal;
OUT(smooth) vec3 var_Normal;

void main() {
	localBasis LB;
	QTangentToLocalBasis(attr_QTangent, LB);
	gl_Position = u_ModelViewProjectionMatrix * vec4(attr_Position, 1.0);
	var_Position = (u_ModelMatrix * vec4(attr_Position, 1.0)).xyz;
	var_Tangent = (u_ModelMatrix * vec4(LB.tangent, 0.0)).xyz;
	var_Binormal = (u_ModelMatrix * vec4(LB.binormal, 0.0)).xyz;
	var_Normal = (u_ModelMatrix * vec4(LB.normal, 0.0)).xyz;
	var_TexCoords = (u_TextureMatrix * vec4(attr_TexCoord0.xy, 0.0, 1.0)).st;
}
