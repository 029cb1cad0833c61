/* The final colour pass: light factor, colour grading and gamma. */

uniform sampler2D u_CurrentMap;
#if defined(r_colorGrading)
uniform sampler3D u_ColorMap3D;
#endif
uniform vec4 u_ColorModulate;
uniform float u_LightFactor;
uniform float u_InverseGamma;

IN(smooth) vec2 var_TexCoords;

#if __VERSION__ > 120
out vec4 outputColor;
#elif !defined(outputColor)
#define outputColor gl_FragColor
#endif

void main() {
	vec2 st = gl_FragCoord.st / r_FBufSize;
	vec4 color = texture2D(u_CurrentMap, st);
	color.rgb *= u_LightFactor;
	color = clamp(color, 0.0, 1.0);

#if defined(r_colorGrading)
	// Four 16x16x16 tables stacked along z, mixed by the weights. A table
	// of weight 0 adds nothing, so it is not read: a scene mostly has one.
	vec3 q = color.rgb * (15.0 / 16.0) + 0.5 / 16.0;
	q.z *= 0.25;
	vec3 graded = vec3(0.0);
	if (u_ColorModulate.x != 0.0) {
		graded += u_ColorModulate.x * texture3D(u_ColorMap3D, q).rgb;
	}
	if (u_ColorModulate.y != 0.0) {
		graded += u_ColorModulate.y * texture3D(u_ColorMap3D, q + vec3(0.0, 0.0, 0.25)).rgb;
	}
	if (u_ColorModulate.z != 0.0) {
		graded += u_ColorModulate.z * texture3D(u_ColorMap3D, q + vec3(0.0, 0.0, 0.5)).rgb;
	}
	if (u_ColorModulate.w != 0.0) {
		graded += u_ColorModulate.w * texture3D(u_ColorMap3D, q + vec3(0.0, 0.0, 0.75)).rgb;
	}
	color.rgb = graded;
#endif

	// A gamma of 1 leaves the colour as it is.
	if (u_InverseGamma != 1.0) {
		color.xyz = pow(color.xyz, vec3(u_InverseGamma));
	}
	outputColor = color;
}
