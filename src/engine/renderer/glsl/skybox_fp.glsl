/* Sky box with an optional cloud layer on a sphere of radius 4096. */

uniform samplerCube u_ColorMapCube;
uniform sampler2D u_CloudMap;
uniform bool u_UseCloudMap;
uniform float u_CloudHeight;
uniform mat4 u_TextureMatrix;
uniform float u_AlphaThreshold;
uniform float u_InverseLightFactor;

IN(smooth) vec3 var_Position;

DECLARE_OUTPUT(vec4)

void main() {
	vec3 r = normalize(var_Position);
	vec4 color;
	if (!u_UseCloudMap) {
		color = textureCube(u_ColorMapCube, r);
	} else {
		const float radius = 4096.0;
		float h = u_CloudHeight;
		r *= (0.5 * dot(r, r)) * (-2.0 * r.z * radius + 2.0 * sqrt(r.z * r.z * radius * radius + 2.0 * r.x * r.x * radius * h + r.x * r.x * h * h + 2.0 * r.y * r.y * radius * h + r.y * r.y * h * h + 2.0 * r.z * r.z * radius * h + r.z * r.z * h * h));
		r.z += radius;
		r = normalize(r);
		vec2 st = (u_TextureMatrix * vec4(acos(r.x), acos(r.y), 0.0, 1.0)).xy;
		color = texture2D(u_CloudMap, st);
	}
	if (abs(color.a + u_AlphaThreshold) <= 1.0) {
		discard;
	}
	color.rgb *= u_InverseLightFactor;
	outputColor = color;
}
