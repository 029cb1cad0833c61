/* Global fog over the depth buffer, drawn over the screen. */

uniform sampler2D u_ColorMap;
uniform sampler2D u_DepthMap;
uniform float u_InverseLightFactor;
uniform vec3 u_ViewOrigin;
uniform vec4 u_FogDistanceVector;
uniform vec4 u_FogDepthVector;
uniform vec4 u_Color;
uniform mat4 u_ViewMatrix;
uniform mat4 u_UnprojectMatrix;

#if __VERSION__ > 120
out vec4 outputColor;
#elif !defined(outputColor)
#define outputColor gl_FragColor
#endif

void main() {
	vec2 st = gl_FragCoord.st / r_FBufSize;
	float depth = texture2D(u_DepthMap, st).x;
	vec4 P = u_UnprojectMatrix * vec4(gl_FragCoord.xy, depth, 1.0);
	P.xyz /= P.w;
	vec2 fogCoord = vec2(dot(P.xyz, u_FogDistanceVector.xyz) + u_FogDistanceVector.w, 1.0);
	vec4 color = texture2D(u_ColorMap, fogCoord);
	color.rgb *= u_InverseLightFactor;
	outputColor = u_Color * color;
}
