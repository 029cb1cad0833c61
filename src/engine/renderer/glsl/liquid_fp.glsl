/* Liquid surfaces: refraction, reflection, fog and a light-grid highlight. */

#insert computeLight_fp
#insert reliefMapping_fp

uniform sampler2D u_CurrentMap;
uniform sampler2D u_PortalMap;
uniform sampler2D u_DepthMap;
uniform sampler3D u_LightGrid1;
uniform sampler3D u_LightGrid2;
uniform vec3 u_ViewOrigin;
uniform float u_FogDensity;
uniform vec3 u_FogColor;
uniform float u_RefractionIndex;
uniform float u_FresnelPower;
uniform float u_FresnelScale;
uniform float u_FresnelBias;
uniform mat4 u_ModelMatrix;
uniform mat4 u_UnprojectMatrix;
uniform vec3 u_LightGridOrigin;
uniform vec3 u_LightGridScale;

IN(smooth) vec3 var_Position;
IN(smooth) vec2 var_TexCoords;
IN(smooth) vec3 var_Tangent;
IN(smooth) vec3 var_Binormal;
IN(smooth) vec3 var_Normal;

DECLARE_OUTPUT(vec4)

void main() {
	vec3 viewDir = normalize(u_ViewOrigin - var_Position);
	mat3 tangentToWorld = mat3(var_Tangent, var_Binormal, var_Normal);
	if (gl_FrontFacing) {
		tangentToWorld = -tangentToWorld;
	}
	vec2 screen = gl_FragCoord.st / r_FBufSize;
	vec2 texCoords = var_TexCoords;
#if defined(USE_RELIEF_MAPPING)
	vec2 offset = ReliefTexOffset(texCoords, viewDir, tangentToWorld);
	screen += offset;
	texCoords += offset;
#endif
	vec3 normal = NormalInWorldSpace(texCoords, tangentToWorld);

	float fresnel = clamp(u_FresnelBias + pow(1.0 - dot(viewDir, normal), u_FresnelPower) * u_FresnelScale, 0.0, 1.0);

#if defined(r_liquidMapping)
	vec3 refraction = texture2D(u_CurrentMap, screen).rgb;
	vec4 reflection = vec4(texture2D(u_PortalMap, screen).rgb, 1.0);
#else
	vec3 refraction = vec3(0.7);
	vec4 reflection = vec4(0.7, 0.7, 0.7, 1.0);
#endif
	vec4 color = vec4(mix(refraction, reflection.rgb, fresnel), 1.0);

	if (u_FogDensity > 0.0) {
		float depth = texture2D(u_DepthMap, screen).x;
		vec4 P = u_UnprojectMatrix * vec4(gl_FragCoord.xy, depth, 1.0);
		P.xyz /= P.w;
		float e = abs(distance(P.xyz, var_Position)) * u_FogDensity;
		color.rgb = mix(u_FogColor, color.rgb, exp2(-e));
	}

	// Only the specular highlight of the grid light is added.
	vec3 gridPosition = (var_Position - u_LightGridOrigin) * u_LightGridScale;
	vec3 ambientColor, lightColor;
	ReadLightGrid(texture3D(u_LightGrid1, gridPosition), ambientColor, lightColor);
	vec3 lightDir = normalize(texture3D(u_LightGrid2, gridPosition).xyz - (128.0 / 255.0));
	computeDeluxeLight(lightDir, normal, viewDir, lightColor, vec4(0.0, 0.0, 0.0, 1.0), reflection, color);

	outputColor = color;
#if defined(r_showNormalMaps)
	outputColor = vec4(0.5 * normal + 0.5, 1.0);
#endif
}
