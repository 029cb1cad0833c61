/* One point per light tile, at the tile centre in device coordinates. */

IN vec2 attr_Position;
IN vec2 attr_TexCoord0;

OUT(smooth) vec2 var_TexCoords;

void main() {
	gl_Position = vec4(attr_Position, 0.0, 1.0);
	gl_PointSize = 1.0;
	var_TexCoords = attr_Position;
}
