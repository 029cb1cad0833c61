/* Lit world surfaces and models: light map, deluxe map or light grid. */

#if !defined(USE_BSP_SURFACE)
#define USE_MODEL_SURFACE
#endif
#if !defined(USE_GRID_LIGHTING)
#define USE_LIGHT_MAPPING
#endif

#insert vertexSimple_vp
#insert vertexSkinning_vp
#insert vertexAnimation_vp

uniform mat4 u_TextureMatrix;
#if defined(USE_MODEL_SURFACE)
uniform mat4 u_ModelMatrix;
#endif
uniform mat4 u_ModelViewProjectionMatrix;
uniform float u_Time;
uniform vec4 u_ColorModulate;
uniform vec4 u_Color;

OUT(smooth) vec3 var_Position;
OUT(smooth) vec2 var_TexCoords;
#if defined(USE_LIGHT_MAPPING) || defined(USE_DELUXE_MAPPING)
OUT(smooth) vec2 var_TexLight;
#endif
OUT(smooth) vec3 var_Tangent;
OUT(smooth) vec3 var_Binormal;
OUT(smooth) vec3 var_Normal;
OUT(smooth) vec4 var_Color;

void main() {
#insert material_vp

	vec4 position;
	localBasis LB;
	vec4 color;
	vec2 texCoord, lmCoord;
	VertexFetch(position, LB, color, texCoord, lmCoord);
	color = color * u_ColorModulate + u_Color;
	DeformVertex(position, LB.normal, texCoord, color, u_Time);
	gl_Position = u_ModelViewProjectionMatrix * position;

#if defined(USE_BSP_SURFACE)
	var_Position = position.xyz;
	var_Tangent = LB.tangent;
	var_Binormal = LB.binormal;
	var_Normal = LB.normal;
#else
	var_Position = (u_ModelMatrix * position).xyz;
	var_Tangent = (u_ModelMatrix * vec4(LB.tangent, 0.0)).xyz;
	var_Binormal = (u_ModelMatrix * vec4(LB.binormal, 0.0)).xyz;
	var_Normal = (u_ModelMatrix * vec4(LB.normal, 0.0)).xyz;
#endif

#if defined(USE_LIGHT_MAPPING) || defined(USE_DELUXE_MAPPING)
	var_TexLight = lmCoord;
#endif
	var_TexCoords = (u_TextureMatrix * vec4(texCoord, 0.0, 1.0)).st;
	var_Color = color;
}
