/* Portal and mirror surfaces that fade with distance. */

uniform sampler2D u_CurrentMap;
uniform float u_InversePortalRange;

IN(smooth) vec3 var_Position;
IN(smooth) vec4 var_Color;
IN(smooth) vec2 var_TexCoords;

DECLARE_OUTPUT(vec4)

void main() {
	vec4 color = texture2D(u_CurrentMap, var_TexCoords) * var_Color;
	color.a = clamp(length(var_Position) * u_InversePortalRange, 0.0, 1.0);
	outputColor = color;
}
