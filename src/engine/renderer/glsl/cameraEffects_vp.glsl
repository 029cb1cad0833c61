/* The final colour pass: light factor, colour grading and gamma. */

IN vec3 attr_Position;
IN vec4 attr_TexCoord0;

uniform mat4 u_ModelViewProjectionMatrix;
uniform mat4 u_TextureMatrix;

OUT(smooth) vec2 var_TexCoords;

void main() {
	gl_Position = u_ModelViewProjectionMatrix * vec4(attr_Position, 1.0);
	var_TexCoords = (u_TextureMatrix * vec4(attr_TexCoord0.xy, 0.0, 1.0)).st;
}
