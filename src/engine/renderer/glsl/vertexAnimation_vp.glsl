/* Vertex fetch of key-frame animated geometry, blended between two frames.
   Positions are stored scaled by 1/512. */

#if defined(USE_VERTEX_ANIMATION)
IN vec3 attr_Position2;
IN vec4 attr_QTangent2;

uniform float u_VertexInterpolation;

void VertexFetch(out vec4 position, out localBasis LB, out vec4 color, out vec2 texCoord, out vec2 lmCoord) {
	localBasis frame1, frame2;
	QTangentToLocalBasis(attr_QTangent, frame1);
	QTangentToLocalBasis(attr_QTangent2, frame2);
	float f = u_VertexInterpolation;
	position = vec4(512.0 * mix(attr_Position, attr_Position2, f), 1.0);
	LB.normal = normalize(mix(frame1.normal, frame2.normal, f));
	LB.tangent = normalize(mix(frame1.tangent, frame2.tangent, f));
	LB.binormal = normalize(mix(frame1.binormal, frame2.binormal, f));
	color = attr_Color;
	texCoord = attr_TexCoord0;
	lmCoord = attr_TexCoord0;
}
#endif
