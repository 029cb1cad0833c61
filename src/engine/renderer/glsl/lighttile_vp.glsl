/* One point per light tile: its texel in the light-tile image, and its
   centre in the view's device coordinates for the tile's volume. */

IN vec2 attr_Position;
IN vec2 attr_TexCoord0;

OUT(smooth) vec2 var_TexCoords;
OUT(smooth) vec2 var_Position;

void main() {
	gl_Position = vec4(attr_Position, 0.0, 1.0);
	gl_PointSize = 1.0;
	var_Position = attr_Position;
	var_TexCoords = attr_TexCoord0;
}
