/* Vertex fetch of skinned geometry: up to four bone influences per vertex. */

#if defined(USE_VERTEX_SKINNING)
IN vec4 attr_BoneFactors;

// Two vec4 per bone: the rotation quaternion, then translation and scale.
uniform vec4 u_Bones[2 * MAX_GLSL_BONES];

// A factor packs 256 * weight8 + boneIndex; the element index is 2 * bone.
void AddInfluence(in float factor, in localBasis inLB, inout vec4 position, inout localBasis LB) {
	float weight = floor(factor / 256.0) / 255.0;
	int index = int(fract(factor / 256.0) * 512.0);
	vec4 quat = u_Bones[index];
	vec4 trans = u_Bones[index + 1];
	position.xyz += weight * (QuatTransVec(quat, attr_Position) * trans.w + trans.xyz);
	LB.normal += weight * QuatTransVec(quat, inLB.normal);
	LB.tangent += weight * QuatTransVec(quat, inLB.tangent);
	LB.binormal += weight * QuatTransVec(quat, inLB.binormal);
}

void VertexFetch(out vec4 position, out localBasis LB, out vec4 color, out vec2 texCoord, out vec2 lmCoord) {
	localBasis inLB;
	QTangentToLocalBasis(attr_QTangent, inLB);
	position = vec4(0.0);
	LB.normal = vec3(0.0);
	LB.tangent = vec3(0.0);
	LB.binormal = vec3(0.0);
	AddInfluence(attr_BoneFactors.x, inLB, position, LB);
	AddInfluence(attr_BoneFactors.y, inLB, position, LB);
	AddInfluence(attr_BoneFactors.z, inLB, position, LB);
	AddInfluence(attr_BoneFactors.w, inLB, position, LB);
	position.w = 1.0;
	LB.normal = normalize(LB.normal);
	LB.tangent = normalize(LB.tangent);
	LB.binormal = normalize(LB.binormal);
	color = attr_Color;
	texCoord = attr_TexCoord0;
	lmCoord = attr_TexCoord0;
}
#endif
