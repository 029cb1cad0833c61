/* Packs the enabled surface commands of every material into GL indirect
   draw commands for one view-frame. One work group per batch of 64
   commands; the material's counter hands out the places, one atomic per
   subgroup where subgroups are offered. */

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

#insert common_cp

#if defined(HAVE_KHR_shader_subgroup_basic) && defined(HAVE_KHR_shader_subgroup_arithmetic) \
	&& defined(HAVE_KHR_shader_subgroup_ballot) && defined(HAVE_ARB_shader_atomic_counter_ops)
#define SUBGROUP_COMPACTION
#endif

layout(std430, binding = 2) readonly restrict buffer surfaceCommandsSSBO {
	SurfaceCommand surfaceCommands[];
};

layout(std430, binding = 3) writeonly restrict buffer culledCommandsSSBO {
	GLIndirectCommand culledCommands[];
};

layout(std140, binding = 0) uniform ub_SurfaceBatches {
	uvec4 surfaceBatches[MAX_SURFACE_COMMAND_BATCHES / 2];
};

layout(binding = 4) uniform atomic_uint atomicCommandCounters[MAX_COMMAND_COUNTERS * MAX_VIEWFRAMES];

uniform uint u_Frame;
uniform uint u_ViewID;
uniform uint u_SurfaceCommandsOffset;

GLIndirectCommand Indirect(in SurfaceCommand command) {
	GLIndirectCommand indirect;
	indirect.count = command.drawCommand.count;
	indirect.instanceCount = 1u;
	indirect.firstIndex = command.drawCommand.firstIndex;
	indirect.baseVertex = 0;
	indirect.baseInstance = command.drawCommand.baseInstance;
	return indirect;
}

void AddDrawCommand(in uint commandID, in uvec2 materialID) {
	SurfaceCommand command = surfaceCommands[commandID + u_SurfaceCommandsOffset];
	const uint counter = materialID.x + MAX_COMMAND_COUNTERS * (MAX_VIEWS * u_Frame + u_ViewID);
	const uint materialStart = materialID.y * 64u + u_SurfaceCommandsOffset;

#if defined(SUBGROUP_COMPACTION)
	const uint enabledCount = subgroupAdd(command.enabled ? 1u : 0u);
	uint base = 0u;
	if (subgroupElect()) {
		base = atomicCounterAdd(atomicCommandCounters[counter], enabledCount);
	}
	base = subgroupBroadcastFirst(base);
	const uint lane = subgroupBallotExclusiveBitCount(subgroupBallot(command.enabled));
	if (command.enabled) {
		culledCommands[base + lane + materialStart] = Indirect(command);
	}
#else
	if (command.enabled) {
		culledCommands[atomicCounterIncrement(atomicCommandCounters[counter]) + materialStart] = Indirect(command);
	}
#endif
}

void main() {
	const uint globalID = GLOBAL_INVOCATION_ID;
	const uvec2 materialID = UVEC2_FROM_UVEC4_ARRAY(surfaceBatches, gl_WorkGroupID.x);
	AddDrawCommand(globalID, materialID);
}
