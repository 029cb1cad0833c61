/* FXAA anti-aliasing of the finished frame. */

uniform sampler2D u_ColorMap;

#if __VERSION__ > 120
out vec4 outputColor;
#elif !defined(outputColor)
#define outputColor gl_FragColor
#endif

#insert fxaa3_11_fp

void main() {
	outputColor = FxaaPixelShader(gl_FragCoord.xy / r_FBufSize, u_ColorMap, vec2(1.0) / r_FBufSize, 0.75, 0.166, 0.0625);
}
