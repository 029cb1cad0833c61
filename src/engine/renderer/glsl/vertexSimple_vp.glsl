/* Vertex fetch of unanimated geometry, and the tangent-frame helpers every
   vertex fetch shares. */

IN vec3 attr_Position;
IN vec4 attr_Color;
IN vec4 attr_QTangent;
#if defined(USE_VERTEX_SKINNING) || defined(USE_VERTEX_ANIMATION)
IN vec2 attr_TexCoord0;
#else
IN vec4 attr_TexCoord0;
#endif

struct localBasis {
	vec3 normal;
	vec3 tangent;
	vec3 binormal;
};

// Rotation of v by the unit quaternion q.
vec3 QuatTransVec(in vec4 q, in vec3 v) {
	vec3 t = 2.0 * cross(q.xyz, v);
	return v + q.w * t + cross(q.xyz, t);
}

// The sign of w carries the handedness of the tangent frame.
void QTangentToLocalBasis(in vec4 q, out localBasis LB) {
	LB.normal = QuatTransVec(q, vec3(0.0, 0.0, 1.0));
	LB.tangent = QuatTransVec(q, vec3(1.0, 0.0, 0.0)) * sign(q.w);
	LB.binormal = QuatTransVec(q, vec3(0.0, 1.0, 0.0));
}

// Defined by the deform vertex program linked with every vertex stage.
void DeformVertex(inout vec4 pos, inout vec3 normal, inout vec2 st, inout vec4 color, in float time);

#if !defined(USE_VERTEX_SKINNING) && !defined(USE_VERTEX_ANIMATION)
void VertexFetch(out vec4 position, out localBasis LB, out vec4 color, out vec2 texCoord, out vec2 lmCoord) {
	position = vec4(attr_Position, 1.0);
	QTangentToLocalBasis(attr_QTangent, LB);
	color = attr_Color;
	texCoord = attr_TexCoord0.xy;
	lmCoord = attr_TexCoord0.zw;
}
#endif
