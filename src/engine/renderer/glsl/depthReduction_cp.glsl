/* One level of the maximum-depth pyramid: level 0 copied from the frame's
   depth texture, every other level the largest of the texels it covers in
   the level above. An odd source size leaves a last column or row that the
   halved level would drop; the texel next to it takes it in. */

layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;

layout(binding = 0) uniform sampler2D depthTextureInitial;
layout(r32f, binding = 1) uniform readonly image2D depthImageIn;
layout(r32f, binding = 2) uniform writeonly image2D depthImageOut;

uniform uint u_ViewWidth;
uniform uint u_ViewHeight;
uniform bool u_InitialDepthLevel;

void main() {
	const uint x = gl_GlobalInvocationID.x;
	const uint y = gl_GlobalInvocationID.y;
	if (x >= u_ViewWidth || y >= u_ViewHeight) {
		return;
	}
	const ivec2 position = ivec2(x, y);

	if (u_InitialDepthLevel) {
		float depth = texelFetch(depthTextureInitial, position, 0).r;
		imageStore(depthImageOut, position, vec4(depth, 0.0, 0.0, 0.0));
		return;
	}

	const ivec2 source = position * 2;
	float depth = max(max(imageLoad(depthImageIn, source).r, imageLoad(depthImageIn, source + ivec2(1, 0)).r),
		max(imageLoad(depthImageIn, source + ivec2(0, 1)).r, imageLoad(depthImageIn, source + ivec2(1, 1)).r));

	const bool oddWidth = (u_ViewWidth & 1u) != 0u;
	const bool oddHeight = (u_ViewHeight & 1u) != 0u;
	if (oddWidth) {
		depth = max(depth, max(imageLoad(depthImageIn, source + ivec2(2, 0)).r,
			imageLoad(depthImageIn, source + ivec2(2, 1)).r));
	}
	if (oddHeight) {
		depth = max(depth, max(imageLoad(depthImageIn, source + ivec2(0, 2)).r,
			imageLoad(depthImageIn, source + ivec2(1, 2)).r));
	}
	if (oddWidth && oddHeight) {
		depth = max(depth, imageLoad(depthImageIn, source + ivec2(2, 2)).r);
	}

	imageStore(depthImageOut, position, vec4(depth, 0.0, 0.0, 0.0));
}
