/* Heat-haze distortion of what lies behind the surface. */

#insert vertexSimple_vp
#insert vertexSkinning_vp
#insert vertexAnimation_vp

uniform mat4 u_TextureMatrix;
uniform mat4 u_ProjectionMatrixTranspose;
uniform mat4 u_ModelViewMatrixTranspose;
uniform mat4 u_ModelViewProjectionMatrix;
uniform float u_DeformMagnitude;
uniform float u_Time;

OUT(smooth) vec2 var_TexCoords;
OUT(smooth) float var_Deform;

void main() {
	vec4 position;
	localBasis LB;
	vec4 color;
	vec2 texCoord, lmCoord;
	VertexFetch(position, LB, color, texCoord, lmCoord);
	DeformVertex(position, LB.normal, texCoord, color, u_Time);
	gl_Position = u_ModelViewProjectionMatrix * position;
	var_TexCoords = (u_TextureMatrix * vec4(texCoord, 0.0, 1.0)).st;

	// The distortion shrinks with distance and is capped near the viewer.
	vec4 v = vec4(1.0, 0.0, dot(u_ModelViewMatrixTranspose[2], position), 1.0);
	float d1 = dot(u_ProjectionMatrixTranspose[0], v);
	float d2 = dot(u_ProjectionMatrixTranspose[3], v);
	var_Deform = min(d1 / max(d2, 1.0), 0.02) * u_DeformMagnitude;
}
