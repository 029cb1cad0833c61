/* Depth statistics of 4 x 4 pixel blocks. */

IN vec3 attr_Position;

uniform mat4 u_ModelViewProjectionMatrix;
uniform vec3 u_zFar;

// View depth of a depth-buffer value d is a / (b * d - c).
OUT(flat) vec3 unprojectionParams;

void main() {
	gl_Position = u_ModelViewProjectionMatrix * vec4(attr_Position, 1.0);
	unprojectionParams.x = -r_zNear * u_zFar.z;
	unprojectionParams.y = 2.0 * (u_zFar.z - r_zNear);
	unprojectionParams.z = 2.0 * u_zFar.z - r_zNear;
}
