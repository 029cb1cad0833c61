/* Motion blur along the camera's movement. */

uniform sampler2D u_ColorMap;
uniform sampler2D u_DepthMap;
uniform vec3 u_blurVec;

#if __VERSION__ > 120
out vec4 outputColor;
#elif !defined(outputColor)
#define outputColor gl_FragColor
#endif

void main() {
	vec2 st = gl_FragCoord.st / r_FBufSize;
	float depth = texture2D(u_DepthMap, st).x;
	if (depth >= 1.0) {
		outputColor = texture2D(u_ColorMap, st);
		return;
	}
	depth = depth / (1.0 - depth);
	vec3 start = vec3(2.0 * st - 1.0, 1.0) * depth;
	vec3 end = start + u_blurVec;
	vec4 color = vec4(0.0);
	float total = 0.0;
	float weight = 1.0;
	for (int i = 0; i < 6; ++i) {
		vec3 p = mix(start, end, 0.1 * float(i));
		p /= p.z;
		color += weight * texture2D(u_ColorMap, 0.5 * p.xy + 0.5);
		total += weight;
		weight *= 0.5;
	}
	outputColor = color / total;
}
