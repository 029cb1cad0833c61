/* One textured, coloured shader stage. */

#insert vertexSimple_vp
#insert vertexSkinning_vp
#insert vertexAnimation_vp

uniform mat4 u_TextureMatrix;
uniform vec3 u_ViewOrigin;
uniform float u_Time;
uniform vec4 u_ColorModulate;
uniform vec4 u_Color;
#if defined(USE_TCGEN_ENVIRONMENT)
uniform mat4 u_ModelMatrix;
#endif
uniform mat4 u_ModelViewProjectionMatrix;
#if defined(USE_DEPTH_FADE)
uniform float u_DepthScale;
OUT(smooth) vec2 var_FadeDepth;
#endif

OUT(smooth) vec2 var_TexCoords;
OUT(smooth) vec4 var_Color;

void main() {
#insert material_vp

	vec4 position;
	localBasis LB;
	vec4 color;
	vec2 texCoord, lmCoord;
	VertexFetch(position, LB, color, texCoord, lmCoord);

	// u_ColorModulate selects the vertex colour (1), its inverse (-1) or
	// nothing (0); u_Color adds the constant part.
	color = color * u_ColorModulate + u_Color;

	DeformVertex(position, LB.normal, texCoord, color, u_Time);

	gl_Position = u_ModelViewProjectionMatrix * position;

#if defined(USE_TCGEN_ENVIRONMENT)
	vec3 p = mat3(u_ModelMatrix) * position.xyz;
	vec3 viewer = normalize(u_ViewOrigin - p);
	float d = dot(LB.normal, viewer);
	vec3 reflected = 2.0 * d * LB.normal - viewer;
	var_TexCoords = vec2(0.5) + vec2(0.5, -0.5) * reflected.yz;
#elif defined(USE_TCGEN_LIGHTMAP)
	var_TexCoords = (u_TextureMatrix * vec4(lmCoord, 0.0, 1.0)).xy;
#else
	var_TexCoords = (u_TextureMatrix * vec4(texCoord, 0.0, 1.0)).xy;
#endif

#if defined(USE_DEPTH_FADE)
	vec4 fade = u_ModelViewProjectionMatrix * (position - u_DepthScale * vec4(LB.normal, 0.0));
	var_FadeDepth = fade.zw;
#endif

	var_Color = color;
}
