/* Depth statistics of 4 x 4 pixel blocks: (largest non-sky depth, smallest
   depth, mean and deviation of the non-sky depths); sky only gives
   (99999, 99999, 99999, 0). */

uniform sampler2D u_DepthMap;
uniform vec3 u_zFar;

IN(flat) vec3 unprojectionParams;

DECLARE_OUTPUT(vec4)

vec4 ViewDepth(vec4 d) {
	return unprojectionParams.x / (unprojectionParams.y * d - unprojectionParams.z);
}

void main() {
	vec2 p = 1.0 / r_FBufSize;
	vec2 st = gl_FragCoord.st * 4.0 * p;
	vec4 d[4];
#if defined(HAVE_ARB_texture_gather)
	d[0] = textureGather(u_DepthMap, st + vec2(-1.0, -1.0) * p);
	d[1] = textureGather(u_DepthMap, st + vec2(-1.0, 1.0) * p);
	d[2] = textureGather(u_DepthMap, st + vec2(1.0, 1.0) * p);
	d[3] = textureGather(u_DepthMap, st + vec2(1.0, -1.0) * p);
#else
	d[0] = vec4(texture2D(u_DepthMap, st + vec2(-1.5, -0.5) * p).x, texture2D(u_DepthMap, st + vec2(-0.5, -0.5) * p).x,
	            texture2D(u_DepthMap, st + vec2(-0.5, -1.5) * p).x, texture2D(u_DepthMap, st + vec2(-1.5, -1.5) * p).x);
	d[1] = vec4(texture2D(u_DepthMap, st + vec2(-1.5, 1.5) * p).x, texture2D(u_DepthMap, st + vec2(-0.5, 1.5) * p).x,
	            texture2D(u_DepthMap, st + vec2(-0.5, 0.5) * p).x, texture2D(u_DepthMap, st + vec2(-1.5, 0.5) * p).x);
	d[2] = vec4(texture2D(u_DepthMap, st + vec2(0.5, 1.5) * p).x, texture2D(u_DepthMap, st + vec2(1.5, 1.5) * p).x,
	            texture2D(u_DepthMap, st + vec2(1.5, 0.5) * p).x, texture2D(u_DepthMap, st + vec2(0.5, 0.5) * p).x);
	d[3] = vec4(texture2D(u_DepthMap, st + vec2(0.5, -0.5) * p).x, texture2D(u_DepthMap, st + vec2(1.5, -0.5) * p).x,
	            texture2D(u_DepthMap, st + vec2(1.5, -1.5) * p).x, texture2D(u_DepthMap, st + vec2(0.5, -1.5) * p).x);
#endif
	vec4 mask[4];
	float n = 0.0;
	for (int i = 0; i < 4; ++i) {
		mask[i] = step(d[i], vec4(0.99999994));
		n += dot(mask[i], vec4(1.0));
	}
	if (n == 0.0) {
		outputColor = vec4(99999.0, 99999.0, 99999.0, 0.0);
		return;
	}
	float maxDepth = 0.0;
	float minDepth = 99999.0;
	float sum = 0.0;
	for (int i = 0; i < 4; ++i) {
		d[i] = ViewDepth(d[i]);
		vec4 masked = d[i] * mask[i];
		maxDepth = max(maxDepth, max(max(masked.x, masked.y), max(masked.z, masked.w)));
		minDepth = min(minDepth, min(min(d[i].x, d[i].y), min(d[i].z, d[i].w)));
		sum += dot(masked, vec4(1.0));
	}
	float mean = sum / n;
	float variance = 0.0;
	for (int i = 0; i < 4; ++i) {
		vec4 diff = (d[i] - mean) * mask[i];
		variance += dot(diff, diff);
	}
	outputColor = vec4(maxDepth, minDepth, mean, sqrt(variance / n));
}
