/* DeformVertex for one list of deform steps. DEFORM_STEPS, defined in front
   of this text, expands to the steps; each works on a vector `work`: the
   LOAD steps fill work.xyz, the wave steps compute work.a, the MODIFY steps
   add (X + Y * work.a) * work.xyz. */

#define DEFORM_SPREAD dot(work.xyz, vec3(1.0))
#define DEFORM_ARG(X, Y, Z) ((X) + (Y) * DEFORM_SPREAD + (Z) * time)

#define DSTEP_LOAD_POS(X, Y, Z) work.xyz = pos.xyz * vec3(X, Y, Z);
#define DSTEP_LOAD_NORM(X, Y, Z) work.xyz = normal.xyz * vec3(X, Y, Z);
#define DSTEP_LOAD_COLOR(X, Y, Z) work.xyz = color.xyz * vec3(X, Y, Z);
#define DSTEP_LOAD_TC(X, Y, Z) work.xyz = vec3(st, 1.0) * vec3(X, Y, Z);
#define DSTEP_LOAD_VEC(X, Y, Z) work.xyz = vec3(X, Y, Z);
#define DSTEP_MODIFY_POS(X, Y, Z) pos.xyz += ((X) + (Y) * work.a) * work.xyz;
#define DSTEP_MODIFY_NORM(X, Y, Z) normal += ((X) + (Y) * work.a) * work.xyz; normal = normalize(normal);
#define DSTEP_MODIFY_COLOR(X, Y, Z) color.xyz += ((X) + (Y) * work.a) * work.xyz;
#define DSTEP_SIN(X, Y, Z) work.a = sin(6.28318530718 * DEFORM_ARG(X, Y, Z));
#define DSTEP_SQUARE(X, Y, Z) work.a = sign(sin(6.28318530718 * DEFORM_ARG(X, Y, Z)));
#define DSTEP_TRIANGLE(X, Y, Z) work.a = 1.0 - abs(4.0 * fract(DEFORM_ARG(X, Y, Z) + 0.25) - 2.0);
#define DSTEP_SAWTOOTH(X, Y, Z) work.a = fract(DEFORM_ARG(X, Y, Z));
#define DSTEP_INV_SAWTOOTH(X, Y, Z) work.a = 1.0 - fract(DEFORM_ARG(X, Y, Z));
#define DSTEP_NOISE(X, Y, Z) work = noise4(vec4((Y) * work.xyz, (Z) * time));
#define DSTEP_ROTGROW(X, Y, Z) if (work.z > (X) * time) { work.a = 0.0; } else { work.a = 0.5 * sin((Y) * atan(pos.y, pos.x) + (Z) * time) + 0.5; }

void DeformVertex(inout vec4 pos, inout vec3 normal, inout vec2 st, inout vec4 color, in float time) {
	vec4 work = vec4(0.0);
	DEFORM_STEPS
}
