/* Zeroes the draw counters of one frame (64 materials x 10 views) before the
   cull of that frame counts into them. */

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

layout(std430, binding = 4) writeonly buffer atomicCommandCountersBuffer {
	uint atomicCommandCounters[MAX_COMMAND_COUNTERS * MAX_VIEWFRAMES];
};

uniform uint u_Frame;

void main() {
	uint id = gl_GlobalInvocationID.x;
	if (id >= MAX_COMMAND_COUNTERS * MAX_VIEWS) {
		return;
	}
	atomicCommandCounters[id + MAX_COMMAND_COUNTERS * MAX_VIEWS * u_Frame] = 0u;
}
