/* Depth statistics of light tiles from those of 4 x 4 pixel blocks. */

uniform sampler2D u_DepthMap;

DECLARE_OUTPUT(vec4)

void main() {
	vec2 s = r_tileStep;
	vec2 st = gl_FragCoord.st * s;
	float maxDepth = 0.0;
	float minDepth = 99999.0;
	float meanSum = 0.0;
	float deviationSum = 0.0;
	float count = 0.0;
	for (int i = 0; i < 4; ++i) {
		for (int j = 0; j < 4; ++j) {
			vec2 offset = vec2(-0.375 + 0.25 * float(i), -0.375 + 0.25 * float(j));
			vec4 data = texture2D(u_DepthMap, st + offset * s);
			if (data.y >= 99999.0) {
				continue;
			}
			maxDepth = max(maxDepth, data.x);
			minDepth = min(minDepth, data.y);
			meanSum += data.z;
			deviationSum += data.w;
			count += 1.0;
		}
	}
	if (count > 0.0) {
		meanSum /= count;
		deviationSum /= count;
	}
	outputColor = vec4(maxDepth, minDepth, meanSum, deviationSum);
}
