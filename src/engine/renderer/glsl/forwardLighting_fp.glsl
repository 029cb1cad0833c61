/* One dynamic light drawn as an additive pass: point light with cube
   shadow maps, projected light (LIGHT_PROJ) or sun with parallel-split
   shadow maps (LIGHT_DIRECTIONAL). */

#insert computeLight_fp
#insert reliefMapping_fp

uniform sampler2D u_DiffuseMap;
uniform sampler2D u_MaterialMap;
uniform sampler2D u_AttenuationMapXY;
uniform sampler2D u_AttenuationMapZ;
uniform sampler2D u_RandomMap;

#if defined(LIGHT_DIRECTIONAL)
uniform sampler2D u_ShadowMap0;
uniform sampler2D u_ShadowMap1;
uniform sampler2D u_ShadowMap2;
uniform sampler2D u_ShadowMap3;
uniform sampler2D u_ShadowMap4;
uniform sampler2D u_ShadowClipMap0;
uniform sampler2D u_ShadowClipMap1;
uniform sampler2D u_ShadowClipMap2;
uniform sampler2D u_ShadowClipMap3;
uniform sampler2D u_ShadowClipMap4;
uniform vec3 u_LightDir;
uniform vec4 u_ShadowParallelSplitDistances;
uniform mat4 u_ViewMatrix;
#elif defined(LIGHT_PROJ)
uniform sampler2D u_ShadowMap0;
uniform sampler2D u_ShadowClipMap0;
uniform vec3 u_LightOrigin;
#else
uniform samplerCube u_ShadowMap;
uniform samplerCube u_ShadowClipMap;
uniform vec3 u_LightOrigin;
#endif

uniform vec3 u_ViewOrigin;
uniform vec3 u_LightColor;
uniform float u_InverseLightFactor;
uniform float u_LightRadius;
uniform float u_LightScale;
uniform float u_AlphaThreshold;
uniform float u_ShadowTexelSize;
uniform float u_ShadowBlur;
uniform mat4 u_ShadowMatrix[MAX_SHADOWMAPS];

IN(smooth) vec3 var_Position;
IN(smooth) vec2 var_TexCoords;
IN(smooth) vec4 var_TexAttenuation;
IN(smooth) vec4 var_Tangent;
IN(smooth) vec4 var_Binormal;
IN(smooth) vec4 var_Normal;
IN(smooth) vec4 var_Color;

DECLARE_OUTPUT(vec4)

#if defined(USE_SHADOWING)

#if defined(HAVE_ARB_texture_rg)
#define SWIZ1 r
#define SWIZ2 rg
#else
#define SWIZ1 a
#define SWIZ2 ar
#endif

float Rand(vec2 co) {
	return fract(sin(dot(co, vec2(12.9898, 78.233))) * 43758.5453);
}

vec3 RandomVec3(vec2 uv) {
	float r = Rand(uv);
	float angle = 2.0 * M_PI * r;
	return normalize(vec3(cos(angle), sin(angle), r));
}

void SamplingFrame(vec3 forward, out vec3 right, out vec3 up) {
	right = vec3(forward.z, -forward.x, forward.y);
	right -= forward * dot(right, forward);
	right = normalize(right);
	up = cross(right, forward);
}

#if defined(VSM) || defined(EVSM)
float ChebyshevUpperBound(vec2 moments, float t, float minVariance) {
	float variance = max(moments.y - moments.x * moments.x, max(minVariance, VSM_EPSILON));
	float d = t - moments.x;
	float pMax = variance / (variance + d * d);
#if defined(r_lightBleedReduction)
	pMax = clamp((pMax - r_lightBleedReduction) / (1.0 - r_lightBleedReduction), 0.0, 1.0);
#endif
	return t <= moments.x ? 1.0 : pMax;
}
#endif

#if defined(EVSM)
vec2 WarpDepth(float depth) {
	depth = 2.0 * depth - 1.0;
	float pos = exp(r_EVSMExponents.x * depth);
	float neg = -exp(-r_EVSMExponents.y * depth);
	return vec2(pos, neg);
}

vec4 ShadowDepthToEVSM(float depth) {
	vec2 warped = WarpDepth(depth);
	return vec4(warped.x, warped.x * warped.x, warped.y, warped.y * warped.y);
}
#endif

vec4 FixShadowMoments(vec4 moments) {
#if defined(EVSM) && !defined(r_EVSMPostProcess)
	return moments;
#else
	return vec4(moments.SWIZ2, moments.SWIZ2);
#endif
}

#if defined(LIGHT_DIRECTIONAL)
// The first split whose distance exceeds the camera distance, else the last.
int ShadowSplit(vec3 P) {
	int split = 0;
#if defined(r_parallelShadowSplits_1) || defined(r_parallelShadowSplits_2) || defined(r_parallelShadowSplits_3) || defined(r_parallelShadowSplits_4)
	float cameraDistance = -(u_ViewMatrix * vec4(P, 1.0)).z;
#if defined(r_parallelShadowSplits_1)
	const int splits = 1;
#elif defined(r_parallelShadowSplits_2)
	const int splits = 2;
#elif defined(r_parallelShadowSplits_3)
	const int splits = 3;
#else
	const int splits = 4;
#endif
	vec4 distances = u_ShadowParallelSplitDistances;
	if (cameraDistance < distances.x) split = 0;
	else if (splits < 2 || cameraDistance < distances.y) split = 1;
	else if (splits < 3 || cameraDistance < distances.z) split = 2;
	else if (splits < 4 || cameraDistance < distances.w) split = 3;
	else split = 4;
#endif
	return split;
}
void FetchShadowMoments(vec3 P, out vec4 shadowVert, out vec4 moments, out vec4 shadowClipMoments) {
	int split = ShadowSplit(P);
	shadowVert = u_ShadowMatrix[split] * vec4(P, 1.0);
	vec3 coord = shadowVert.xyw;
	if (split == 0) {
		moments = texture2DProj(u_ShadowMap0, coord);
		shadowClipMoments = texture2DProj(u_ShadowClipMap0, coord);
	} else if (split == 1) {
		moments = texture2DProj(u_ShadowMap1, coord);
		shadowClipMoments = texture2DProj(u_ShadowClipMap1, coord);
	} else if (split == 2) {
		moments = texture2DProj(u_ShadowMap2, coord);
		shadowClipMoments = texture2DProj(u_ShadowClipMap2, coord);
	} else if (split == 3) {
		moments = texture2DProj(u_ShadowMap3, coord);
		shadowClipMoments = texture2DProj(u_ShadowClipMap3, coord);
	} else {
		moments = texture2DProj(u_ShadowMap4, coord);
		shadowClipMoments = texture2DProj(u_ShadowClipMap4, coord);
	}
	moments = FixShadowMoments(moments);
	shadowClipMoments = FixShadowMoments(shadowClipMoments);
#if defined(EVSM) && defined(r_EVSMPostProcess)
	moments = ShadowDepthToEVSM(moments.x);
	shadowClipMoments = ShadowDepthToEVSM(shadowClipMoments.x);
#endif
}

#else
void FetchShadowMoments(vec3 coord, out vec4 moments, out vec4 shadowClipMoments) {
#if defined(LIGHT_PROJ)
	moments = texture2D(u_ShadowMap0, coord.xy);
	shadowClipMoments = texture2D(u_ShadowClipMap0, coord.xy);
#else
	moments = textureCube(u_ShadowMap, coord);
	shadowClipMoments = textureCube(u_ShadowClipMap, coord);
#endif
#if defined(EVSM) && defined(r_EVSMPostProcess)
	moments = ShadowDepthToEVSM(moments.SWIZ1);
	shadowClipMoments = ShadowDepthToEVSM(shadowClipMoments.SWIZ1);
#else
	moments = FixShadowMoments(moments);
	shadowClipMoments = FixShadowMoments(shadowClipMoments);
#endif
}

#if defined(r_PCFSamples)
void PCF(vec3 coord, vec3 forward, float filterWidth, out vec4 moments, out vec4 shadowClipMoments) {
	vec3 right, up;
	SamplingFrame(forward, right, up);
	moments = vec4(0.0);
	shadowClipMoments = vec4(0.0);
	float samples = r_PCFSamples;
	for (float i = 0.0; i < samples; i += 1.0) {
		for (float j = 0.0; j < samples; j += 1.0) {
			vec3 offset = RandomVec3(gl_FragCoord.st / r_FBufSize + vec2(i, j)) * filterWidth;
			vec4 m, c;
#if defined(LIGHT_PROJ)
			FetchShadowMoments(vec3(coord.xy + offset.xy, 0.0), m, c);
#else
			FetchShadowMoments(coord + right * offset.x + up * offset.y, m, c);
#endif
			moments += m;
			shadowClipMoments += c;
		}
	}
	moments /= samples * samples;
	shadowClipMoments /= samples * samples;
}
#endif
#endif

float ShadowTest(float t, vec4 moments, vec4 shadowClipMoments) {
	float shadow = 1.0;
#if defined(ESM)
	if (t <= 1.0) {
		shadow = step(t, moments.x);
		if (u_LightScale < 0.0) {
			shadow = (1.0 - shadow) * step(t, shadowClipMoments.x);
		}
	}
#elif defined(VSM)
#if defined(VSM_CLAMP)
	moments = 2.0 * (moments - 0.5);
	shadowClipMoments = 2.0 * (shadowClipMoments - 0.5);
#endif
	shadow = ChebyshevUpperBound(moments.xy, t, VSM_EPSILON);
	if (u_LightScale < 0.0) {
		shadow = (1.0 - shadow) * ChebyshevUpperBound(shadowClipMoments.xy, t, VSM_EPSILON);
	}
#elif defined(EVSM)
	vec2 warped = WarpDepth(t);
	vec2 depthScale = VSM_EPSILON * r_EVSMExponents * warped;
	vec2 minVariance = depthScale * depthScale;
	shadow = min(ChebyshevUpperBound(moments.xy, warped.x, minVariance.x), ChebyshevUpperBound(moments.zw, warped.y, minVariance.y));
	if (u_LightScale < 0.0) {
		float clip = min(ChebyshevUpperBound(shadowClipMoments.xy, warped.x, minVariance.x), ChebyshevUpperBound(shadowClipMoments.zw, warped.y, minVariance.y));
		shadow = (1.0 - shadow) * (1.0 - clip);
	}
#endif
	return shadow;
}

#if defined(r_debugShadowMaps) && defined(HAVE_EXT_gpu_shader4) && (defined(ESM) || defined(EVSM))
vec4 ShadowDebug(float t, vec4 moments, float shadow) {
	vec4 debug = vec4(0.0, 0.0, 0.0, 1.0);
#if defined(EVSM)
	vec2 warped = WarpDepth(t);
	if ((r_debugShadowMaps & 1) != 0) debug.r = moments.x;
	if ((r_debugShadowMaps & 2) != 0) debug.g = moments.z;
#else
	if ((r_debugShadowMaps & 1) != 0) debug.r = moments.x;
	if ((r_debugShadowMaps & 2) != 0) debug.g = -(moments.x - t);
#endif
	if ((r_debugShadowMaps & 4) != 0) debug.b = shadow;
	return debug;
}
#endif

#endif

void main() {
	float shadow = 1.0;
#if defined(USE_SHADOWING)
	const float bias = 0.010;
	vec4 moments, shadowClipMoments;
	float t;
#if defined(LIGHT_DIRECTIONAL)
	vec4 shadowVert;
	FetchShadowMoments(var_Position, shadowVert, moments, shadowClipMoments);
	t = shadowVert.z - bias;
#if defined(r_showParallelShadowSplits)
	int split = ShadowSplit(var_Position);
	vec4 splitColors[5];
	splitColors[0] = vec4(1.0, 0.0, 0.0, 1.0);
	splitColors[1] = vec4(0.0, 1.0, 0.0, 1.0);
	splitColors[2] = vec4(0.0, 0.0, 1.0, 1.0);
	splitColors[3] = vec4(1.0, 1.0, 0.0, 1.0);
	splitColors[4] = vec4(1.0, 0.0, 1.0, 1.0);
#if defined(r_parallelShadowSplits_1)
	const int lastSplit = 1;
#elif defined(r_parallelShadowSplits_2)
	const int lastSplit = 2;
#elif defined(r_parallelShadowSplits_3)
	const int lastSplit = 3;
#elif defined(r_parallelShadowSplits_4)
	const int lastSplit = 4;
#else
	const int lastSplit = 0;
#endif
	outputColor = split == lastSplit ? splitColors[4] : splitColors[split];
	return;
#endif
#elif defined(LIGHT_PROJ)
	vec4 shadowVert = u_ShadowMatrix[0] * vec4(var_Position, 1.0);
	t = length(var_Position - u_LightOrigin) / u_LightRadius - bias;
	if (t >= 1.0) {
		discard;
	}
#if defined(r_PCFSamples)
	PCF(vec3(shadowVert.xy / shadowVert.w, 0.0), vec3(0.0, 0.0, 1.0), u_ShadowTexelSize * u_ShadowBlur, moments, shadowClipMoments);
#else
	FetchShadowMoments(vec3(shadowVert.xy / shadowVert.w, 0.0), moments, shadowClipMoments);
#endif
#else
	vec3 ray = var_Position - u_LightOrigin;
	t = length(ray) / u_LightRadius - bias;
#if defined(r_PCFSamples)
	PCF(ray, normalize(ray), u_ShadowTexelSize * u_ShadowBlur * length(ray), moments, shadowClipMoments);
#else
	FetchShadowMoments(ray, moments, shadowClipMoments);
#endif
#endif
	shadow = ShadowTest(t, moments, shadowClipMoments);
#if defined(r_debugShadowMaps)
#if defined(HAVE_EXT_gpu_shader4) && (defined(ESM) || defined(EVSM))
	outputColor = ShadowDebug(t, moments, shadow);
#endif
	return;
#endif
	if (shadow <= 0.0) {
		discard;
	}
#endif

#if defined(LIGHT_DIRECTIONAL)
	vec3 lightDir = u_LightDir;
#else
	vec3 lightDir = normalize(u_LightOrigin - var_Position);
#endif
	vec3 viewDir = normalize(u_ViewOrigin - var_Position);
	mat3 tangentToWorld = mat3(var_Tangent.xyz, var_Binormal.xyz, var_Normal.xyz);
	vec2 texCoords = var_TexCoords;
#if defined(USE_RELIEF_MAPPING)
	texCoords += ReliefTexOffset(texCoords, viewDir, tangentToWorld);
#endif
	vec3 H = normalize(lightDir + viewDir);

	vec3 normal = NormalInWorldSpace(texCoords, tangentToWorld);
	float NdotL = clamp(dot(normal, lightDir), 0.0, 1.0);

	vec4 diffuse = texture2D(u_DiffuseMap, texCoords);
	if (abs(diffuse.a + u_AlphaThreshold) <= 1.0) {
		discard;
	}
	diffuse.rgb *= u_LightColor * NdotL;

	vec4 color = diffuse;
#if defined(r_specularMapping) && !defined(r_physicalMapping)
	color.rgb += computeSpecularity(u_LightColor, texture2D(u_MaterialMap, texCoords), clamp(dot(normal, H), 0.0, 1.0));
#endif

#if !defined(LIGHT_DIRECTIONAL)
#if defined(LIGHT_PROJ)
	vec3 attenuationXY = texture2DProj(u_AttenuationMapXY, var_TexAttenuation.xyw).rgb;
	vec3 attenuationZ = texture2D(u_AttenuationMapZ, vec2(var_TexAttenuation.z + 0.5, 0.0)).rgb;
#else
	vec3 attenuationXY = texture2D(u_AttenuationMapXY, var_TexAttenuation.xy).rgb;
	vec3 attenuationZ = texture2D(u_AttenuationMapZ, vec2(var_TexAttenuation.z, 0.0)).rgb;
#endif
	color.rgb *= attenuationXY * attenuationZ;
#endif
	color.rgb *= abs(u_LightScale) * u_InverseLightFactor * shadow * var_Color.rgb;
	if (u_LightScale < 0.0) {
		color.rgb = vec3(clamp(dot(color.rgb, vec3(0.3333)), 0.3, 0.7));
	}
	outputColor = color;
}
