/* Portal and mirror surfaces that fade with distance. */

IN vec3 attr_Position;
IN vec4 attr_Color;
IN vec4 attr_TexCoord0;

uniform mat4 u_ModelViewMatrix;
uniform mat4 u_ModelViewProjectionMatrix;

OUT(smooth) vec3 var_Position;
OUT(smooth) vec4 var_Color;
OUT(smooth) vec2 var_TexCoords;

void main() {
	gl_Position = u_ModelViewProjectionMatrix * vec4(attr_Position, 1.0);
	var_Position = (u_ModelViewMatrix * vec4(attr_Position, 1.0)).xyz;
	var_Color = attr_Color;
	var_TexCoords = attr_TexCoord0.xy;
}
