/* Separable Gaussian blur, binomial weights 1 6 15 20 15 6 1. */

uniform sampler2D u_ColorMap;
uniform float u_DeformMagnitude;
uniform vec2 u_TexScale;

#if __VERSION__ > 120
out vec4 outputColor;
#elif !defined(outputColor)
#define outputColor gl_FragColor
#endif

void main() {
	vec2 st = gl_FragCoord.st * u_TexScale;
	float weights[7];
	weights[0] = 1.0;
	weights[1] = 6.0;
	weights[2] = 15.0;
	weights[3] = 20.0;
	weights[4] = 15.0;
	weights[5] = 6.0;
	weights[6] = 1.0;
	vec4 sum = vec4(0.0);
	for (int i = 0; i < 7; ++i) {
		float t = float(i - 3);
		sum += weights[i] * texture2D(u_ColorMap, st + vec2(0.0, t) * u_TexScale * u_DeformMagnitude);
	}
	outputColor = sum / 64.0;
}
