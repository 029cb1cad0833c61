/* Screen-space ambient occlusion from the depth buffer alone: the horizon
   angle between opposite depth samples around each pixel. */

uniform sampler2D u_DepthMap;
uniform vec3 u_UnprojectionParams;
uniform vec3 u_zFar;

#if __VERSION__ > 120
out vec4 outputColor;
#elif !defined(outputColor)
#define outputColor gl_FragColor
#endif

vec4 ViewDepth(vec4 d) {
	return u_UnprojectionParams.x / (u_UnprojectionParams.y * d - u_UnprojectionParams.z);
}

#if defined(HAVE_ARB_texture_gather)
void main() {
	vec2 scale = 1.0 / r_FBufSize;
	float centreValue = texture2D(u_DepthMap, gl_FragCoord.xy * scale).x;
	if (centreValue >= 1.0) {
		discard;
	}
	float c = ViewDepth(vec4(centreValue)).x;
	float spread = max(1.0, 100.0 / c);

	vec4 pairs[6];
	pairs[0] = vec4(0.5, 1.5, 1.5, -0.5);
	pairs[1] = vec4(0.5, 4.5, 3.5, 2.5);
	pairs[2] = vec4(4.5, -0.5, 2.5, -3.5);
	pairs[3] = vec4(0.5, 7.5, 3.5, 5.5);
	pairs[4] = vec4(6.5, 2.5, 7.5, -0.5);
	pairs[5] = vec4(5.5, -3.5, 2.5, -6.5);
	vec2 pixel = floor(gl_FragCoord.xy);
	bool odd = mod(pixel.x - pixel.y, 2.0) != 0.0;

	float occlusion = 0.0;
	float total = 0.0;
	for (int i = 0; i < 6; ++i) {
		vec2 o = spread * (odd ? pairs[i].xy : pairs[i].zw);
		vec4 D1 = vec4(c) - ViewDepth(textureGather(u_DepthMap, (gl_FragCoord.xy + o) * scale));
		vec4 D2 = vec4(c) - ViewDepth(textureGather(u_DepthMap, (gl_FragCoord.xy - o) * scale)).zwxy;
		vec4 x = vec4(-0.5, 0.5, 0.5, -0.5) + o.x;
		vec4 y = vec4(0.5, 0.5, -0.5, -0.5) + o.y;
		vec4 w = 1.0 / sqrt(x * x + y * y);
		vec4 dX = c * x * u_zFar.x;
		vec4 dY = c * y * u_zFar.y;
		vec4 d2 = dX * dX + dY * dY;
		vec4 mask = step(vec4(0.0), D1 + D2) * step(D1, vec4(15.0)) * step(D2, vec4(15.0));
		vec4 cosine = (D1 * D2 - d2) / (sqrt(D1 * D1 + d2) * sqrt(D2 * D2 + d2));
		occlusion += dot(w, mask * (0.5 * cosine + 0.5));
		total += dot(w, vec4(1.0));
	}
	float result = total > 0.0 ? occlusion / total : 0.0;
	outputColor = vec4(clamp(1.0 - result, 0.0, 1.0));
}
#else
void main() {
	outputColor = vec4(1.0);
}
#endif
