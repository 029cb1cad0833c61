/* Fog volumes of the map format. */

#insert vertexSimple_vp
#insert vertexSkinning_vp
#insert vertexAnimation_vp

uniform vec4 u_ColorModulate;
uniform vec4 u_Color;
uniform mat4 u_ModelMatrix;
uniform mat4 u_ModelViewProjectionMatrix;
uniform vec4 u_FogDistanceVector;
uniform vec4 u_FogDepthVector;
uniform float u_FogEyeT;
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
	color = u_Color;
	DeformVertex(position, LB.normal, texCoord, color, u_Time);
	gl_Position = u_ModelViewProjectionMatrix * position;
	var_Position = (u_ModelMatrix * position).xyz;

	float s = dot(position.xyz, u_FogDistanceVector.xyz) + u_FogDistanceVector.w;
	float t = dot(position.xyz, u_FogDepthVector.xyz) + u_FogDepthVector.w;

	// Row 1/32 of the fog texture is unfogged; outside the fog the
	// distance is cut at the fog plane.
	if (u_FogEyeT < 0.0) {
		if (t < 1.0) {
			t = 1.0 / 32.0;
		} else {
			t = 1.0 / 32.0 + 30.0 / 32.0 * t / (t - u_FogEyeT);
		}
	} else {
		if (t < 0.0) {
			t = 1.0 / 32.0;
		} else {
			t = 31.0 / 32.0;
		}
	}

	var_TexCoords = vec2(s, t);
	var_Color = color;
}
