/* Bright pass of bloom, into a target a quarter of the screen size. */

uniform sampler2D u_ColorMap;
uniform float u_InverseLightFactor;

#if __VERSION__ > 120
out vec4 outputColor;
#elif !defined(outputColor)
#define outputColor gl_FragColor
#endif

// Only what is brighter than 0.71 contributes.
vec4 BrightPass(vec4 color) {
	float luminance = dot(vec4(0.2125, 0.7154, 0.0721, 0.0), color);
	return color * max(luminance - 0.71, 0.0) / (1.0 - 0.71);
}

void main() {
	vec2 scale = 1.0 / r_FBufSize;
	vec2 st = gl_FragCoord.st * scale * 4.0;
	vec4 color = BrightPass(texture2D(u_ColorMap, st + vec2(-1.0, -1.0) * scale));
	color += BrightPass(texture2D(u_ColorMap, st + vec2(-1.0, 1.0) * scale));
	color += BrightPass(texture2D(u_ColorMap, st + vec2(1.0, -1.0) * scale));
	color += BrightPass(texture2D(u_ColorMap, st + vec2(1.0, 1.0) * scale));
	color *= 0.25;
	color.rgb *= u_InverseLightFactor;
	outputColor = color;
}
