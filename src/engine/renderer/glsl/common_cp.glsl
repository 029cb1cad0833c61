/* Records shared by the material-system compute passes: the byte layouts
   the CPU writes (surface descriptors, surface commands, portal spheres) and
   the indexing helpers for arrays packed into uvec4s. */

#define UINT_FROM_UVEC4_ARRAY(array, id) array[(id) / 4][(id) % 4]
#define UVEC2_FROM_UVEC4_ARRAY(array, id) ((id) % 2 == 0 ? array[(id) / 2].xy : array[(id) / 2].zw)

#define GLOBAL_GROUP_ID (gl_WorkGroupID.z * gl_NumWorkGroups.x * gl_NumWorkGroups.y \
	+ gl_WorkGroupID.y * gl_NumWorkGroups.x + gl_WorkGroupID.x)
#define GLOBAL_INVOCATION_ID (gl_GlobalInvocationID.z * gl_NumWorkGroups.x * gl_WorkGroupSize.x \
	* gl_NumWorkGroups.y * gl_WorkGroupSize.y \
	+ gl_GlobalInvocationID.y * gl_NumWorkGroups.x * gl_WorkGroupSize.x + gl_GlobalInvocationID.x)

struct BoundingSphere {
	vec3 origin;
	float radius;
};

struct SurfaceDescriptor {
	BoundingSphere boundingSphere;
	uint surfaceCommandIDs[MAX_SURFACE_COMMANDS];
};

struct PortalSurface {
	BoundingSphere boundingSphere;
	uint drawSurfID;
	float distance;
	vec2 padding;
};

struct GLIndirectCommand {
	uint count;
	uint instanceCount;
	uint firstIndex;
	int baseVertex;
	uint baseInstance;
};

struct IndirectCompactCommand {
	uint count;
	uint firstIndex;
	uint baseInstance;
};

struct SurfaceCommand {
	bool enabled;
	IndirectCompactCommand drawCommand;
};
