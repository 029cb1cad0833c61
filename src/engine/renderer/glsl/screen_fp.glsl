/* A texture copied to the screen. */

uniform sampler2D u_CurrentMap;

IN(smooth) vec4 var_Color;

DECLARE_OUTPUT(vec4)

void main() {
	outputColor = texture2D(u_CurrentMap, gl_FragCoord.st / r_FBufSize) * var_Color;
}
