/* Culls every surface of the world (and every portal) for one view: against
   the frustum's side and near planes, and, in the main view, against the
   maximum-depth pyramid of the last frame. A visible surface enables its
   commands for this view-frame; a portal records its distance, or -1.0 when
   it cannot be seen. */

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

#insert common_cp

layout(binding = 0) uniform sampler2D depthImage;

layout(std430, binding = 1) readonly restrict buffer surfaceDescriptorsSSBO {
	SurfaceDescriptor surfaces[];
};

layout(std430, binding = 2) writeonly restrict buffer surfaceCommandsSSBO {
	SurfaceCommand surfaceCommands[];
};

layout(std430, binding = 5) restrict buffer portalSurfacesSSBO {
	PortalSurface portalSurfaces[];
};

#if defined(r_materialDebug)
layout(std430, binding = 10) writeonly restrict buffer debugSSBO {
	uvec4 debug[];
};
#endif

uniform uint u_Frame;
uniform uint u_ViewID;
uniform uint u_TotalDrawSurfs;
uniform uint u_SurfaceCommandsOffset;
uniform vec4 u_Frustum[6];
uniform bool u_UseFrustumCulling;
uniform bool u_UseOcclusionCulling;
uniform vec3 u_CameraPosition;
uniform mat4 u_ModelViewMatrix;
uniform uint u_FirstPortalGroup;
uniform uint u_TotalPortals;
uniform uint u_ViewWidth;
uniform uint u_ViewHeight;
uniform float u_P00;
uniform float u_P11;

/* The extent of a view-space sphere along one screen axis (x or y), before
   the projection's scale; the whole axis when the sphere reaches round. */
vec2 ProjectAxis(float c, float z, float cr, float crz, float czr2) {
	float r2 = c * c + czr2;
	if (r2 < 0.0) {
		return vec2(-1.0, 1.0);
	}
	float v = sqrt(r2);
	return vec2((v * c - crz) / (v * z + cr), (v * c + crz) / (v * z - cr));
}

/* The screen box of a view-space sphere; false when the sphere reaches the
   near plane, where its projection is unbounded. */
bool ProjectSphere(vec3 center, float radius, out vec4 box) {
	if (-center.z - radius < r_zNear) {
		return false;
	}

	vec3 cr = center * radius;
	float czr2 = center.z * center.z - radius * radius;
	vec2 x = ProjectAxis(center.x, center.z, cr.x, cr.z, czr2);
	vec2 y = ProjectAxis(center.y, center.z, cr.y, cr.z, czr2);

	box = vec4(x.x * u_P00, y.x * u_P11, x.y * u_P00, y.y * u_P11);
	box = box.xwzy * vec4(0.5, -0.5, 0.5, -0.5) + vec4(0.5);
	float x0 = min(1.0 - box.x, 1.0 - box.z);
	float x1 = max(1.0 - box.x, 1.0 - box.z);
	box.x = x0;
	box.z = x1;
	return true;
}

bool CullSphere(BoundingSphere sphere) {
	bool culled = false;
	if (u_UseFrustumCulling) {
		/* The far plane (5) is left out: the world's far end is the view's. */
		for (int i = 0; i < 5; i++) {
			if (dot(u_Frustum[i].xyz, sphere.origin) - u_Frustum[i].w < -sphere.radius) {
				culled = true;
			}
		}
	}

	if (u_UseOcclusionCulling && u_ViewID == 0u && !culled) {
		vec3 center = (u_ModelViewMatrix * vec4(sphere.origin, 1.0)).xyz;
		vec4 box;
		if (ProjectSphere(center, sphere.radius, box)) {
			vec2 viewSize = vec2(u_ViewWidth, u_ViewHeight);
			float width = clamp((box.z - box.x) * viewSize.x, 0.0, viewSize.x);
			float height = clamp((box.w - box.y) * viewSize.y, 0.0, viewSize.y);
			/* A footprint under one texel reads level 0. */
			int level = int(floor(log2(max(max(width, height), 1.0))));

			uvec2 levelSize = uvec2(u_ViewWidth >> uint(level), u_ViewHeight >> uint(level));
			levelSize = max(levelSize, uvec2(1u));
			vec2 size = vec2(levelSize);
			vec2 s = size * (box.xy + box.zw) * 0.5;
			ivec2 f = ivec2(clamp(s, vec2(0.0), size));
			ivec2 d = ivec2(fract(s.x) >= 0.5 ? 1 : -1, fract(s.y) >= 0.5 ? 1 : -1);
			ivec2 last = ivec2(levelSize) - ivec2(1);

			float depth = texelFetch(depthImage, clamp(f, ivec2(0), last), level).r;
			depth = max(depth, texelFetch(depthImage, clamp(f + ivec2(d.x, 0), ivec2(0), last), level).r);
			depth = max(depth, texelFetch(depthImage, clamp(f + ivec2(0, d.y), ivec2(0), last), level).r);
			depth = max(depth, texelFetch(depthImage, clamp(f + d, ivec2(0), last), level).r);

			culled = 1.0 + r_zNear / (center.z + sphere.radius) > depth;
		}
	}
	return culled;
}

void ProcessPortal(uint portalID) {
	uint element = portalID + (u_Frame * MAX_VIEWS + u_ViewID) * u_TotalPortals;
	PortalSurface portal = portalSurfaces[element];
	if (CullSphere(portal.boundingSphere)) {
		portalSurfaces[element].distance = -1.0;
	} else {
		portalSurfaces[element].distance = distance(u_CameraPosition, portal.boundingSphere.origin);
	}
}

void main() {
	const uint groupID = GLOBAL_GROUP_ID;
	const uint globalID = GLOBAL_INVOCATION_ID;

	if (groupID >= u_FirstPortalGroup) {
		uint portalID = globalID - 64u * u_FirstPortalGroup;
		if (portalID < u_TotalPortals) {
			ProcessPortal(portalID);
		}
		return;
	}

	if (globalID >= u_TotalDrawSurfs) {
		return;
	}

	SurfaceDescriptor surface = surfaces[globalID];
	bool culled = CullSphere(surface.boundingSphere);

#if defined(r_materialDebug)
	debug[globalID * 5u] = uvec4(culled ? 1u : 0u, 0u, 0u, 0u);
	uvec4 ids = uvec4(0u);
#endif

	for (uint i = 0u; i < MAX_SURFACE_COMMANDS; i++) {
		const uint id = surface.surfaceCommandIDs[i];
		if (id == 0u) {
			break;
		}
		surfaceCommands[id - 1u + u_SurfaceCommandsOffset].enabled = !culled;
#if defined(r_materialDebug)
		if (i < 4u) {
			ids[i] = id;
		}
#endif
	}

#if defined(r_materialDebug)
	debug[globalID * 5u + 1u] = ids;
#endif
}
