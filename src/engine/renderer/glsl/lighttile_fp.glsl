/* The lights touching one tile's view-space volume, written into one layer
   of the light-tile texture: four 8-bit numbers per channel, each push
   shifting its channel left; n stands for light (n - 1) * 4 + layer. */

struct Light {
	vec3 center;
	float radius;
	vec3 color;
	float type;
	vec3 direction;
	float angle;
};

layout(std140) uniform u_Lights {
	Light lights[MAX_REF_LIGHTS];
};

uniform int u_numLights;
uniform mat4 u_ModelMatrix;
uniform sampler2D u_DepthMap;
uniform int u_lightLayer;
uniform vec3 u_zFar;

IN(smooth) vec2 var_TexCoords;
IN(smooth) vec2 var_Position;

#if __VERSION__ > 120
out uvec4 outputColor;
#else
varying out uvec4 outputColor;
#endif

void PushLight(inout uvec4 texel, inout int count, int number) {
	uint value = uint(number);
	int channel = count / 4;
	if (channel == 0) texel.x = (texel.x << 8u) | value;
	else if (channel == 1) texel.y = (texel.y << 8u) | value;
	else if (channel == 2) texel.z = (texel.z << 8u) | value;
	else texel.w = (texel.w << 8u) | value;
	++count;
}

void main() {
	vec2 p = var_TexCoords;
	vec2 depths = texture2D(u_DepthMap, 0.5 * var_Position + 0.5).xy;
	float maxDepth = depths.x;
	float minDepth = depths.y;

	vec3 bottomLeft = u_zFar * vec3(p.x - r_tileStep.x, p.y - r_tileStep.y, -1.0);
	vec3 bottomRight = u_zFar * vec3(p.x + r_tileStep.x, p.y - r_tileStep.y, -1.0);
	vec3 topRight = u_zFar * vec3(p.x + r_tileStep.x, p.y + r_tileStep.y, -1.0);
	vec3 topLeft = u_zFar * vec3(p.x - r_tileStep.x, p.y + r_tileStep.y, -1.0);

	vec4 planes[6];
	planes[0] = vec4(normalize(cross(bottomLeft, bottomRight)), 0.0);
	planes[1] = vec4(normalize(cross(bottomRight, topRight)), 0.0);
	planes[2] = vec4(normalize(cross(topRight, topLeft)), 0.0);
	planes[3] = vec4(normalize(cross(topLeft, bottomLeft)), 0.0);
	planes[4] = vec4(0.0, 0.0, 1.0, minDepth);
	planes[5] = vec4(0.0, 0.0, -1.0, -maxDepth);

	uvec4 texel = uvec4(0u);
	int count = 0;
	for (int i = u_lightLayer; i < u_numLights; i += 4) {
		vec3 centre = (u_ModelMatrix * vec4(lights[i].center, 1.0)).xyz;
		float radius = max(2.0 * lights[i].radius, 64.0);
		// The sphere is cut down by every plane it crosses.
		for (int k = 0; k < 6; ++k) {
			float d = dot(planes[k], vec4(centre, 1.0));
			if (d >= radius) {
				radius = 0.0;
				break;
			}
			if (d >= 0.0) {
				centre -= d * planes[k].xyz;
				radius = sqrt(radius * radius - d * d);
			}
		}
		if (radius > 0.0) {
			PushLight(texel, count, i / 4 + 1);
			if (count >= 16) {
				break;
			}
		}
	}
	outputColor = texel;
}
