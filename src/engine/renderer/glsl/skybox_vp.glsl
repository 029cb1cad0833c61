/* Sky box with an optional cloud layer. */

IN vec3 attr_Position;

uniform mat4 u_ModelViewProjectionMatrix;

OUT(smooth) vec3 var_Position;

void main() {
	gl_Position = u_ModelViewProjectionMatrix * vec4(attr_Position, 1.0);
	var_Position = attr_Position;
}
